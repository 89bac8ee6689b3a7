#pragma once
// The application stepped in this process on a control file in a given
// directory: the working directory moves into it for the run's relative
// paths and comes back however the run ends; the console and diagnostics
// are kept for the failure messages.

#include <filesystem>
#include <sstream>
#include <string>

#include "app/modapuzr.h"
#include "framework/diagnostics_writer.h"
#include "setup/defltuzr.h"

namespace balance {

class ModelRun {
public:
    // A run in an existing directory, its diagnostics written to
    // `diagnostics` there.
    explicit ModelRun(const std::string& directory, const std::string& diagnostics = "diag.xml")
        : Writer(directory + "/" + diagnostics, DiagDebug, Console) {
        std::filesystem::current_path(directory);
    }
    ~ModelRun() {
        App.AfterTimeStep = nullptr;
        // A run whose set-up did not finish (refused at the lock of its
        // folders, say) is not cleared as a finished one: it writes nothing.
        if (App.InitComplete) App.ClearMemory();
        // Still holding the run's folders: only the copy this run wrote.
        if (!RemoveCompiledCopy.empty()) defaultini::RemoveOwnCompiledCopy(RemoveCompiledCopy);
        std::filesystem::current_path(Previous);
    }
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    // Set-up of the control file in the run's directory: 0, or the code the
    // set-up ended with.
    int Init(const std::string& controlFile = "basin.ctl") {
        std::string program = "ruvex", file = controlFile;
        char* argv[] = {program.data(), file.data(), nullptr};
        try {
            App.init(&Writer, 2, argv, 1);
        } catch (int thrown) {
            return thrown;
        }
        return 0;
    }
    // The time loop: 0, or the code the run ended with.
    int Run() {
        try {
            App.run();
        } catch (int thrown) {
            return thrown;
        }
        return 0;
    }

private:
    std::filesystem::path Previous = std::filesystem::current_path();

public:
    std::ostringstream Console;
    // The compiled control file (as the run names it) to remove at the end,
    // when this run wrote it.
    std::string RemoveCompiledCopy;
    DiagnosticsWriter Writer;
    ModellApplication App;
};

}  // namespace balance
