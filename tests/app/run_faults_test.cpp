// The real executable under the faults a user meets: a file-size limit with
// SIGXFSZ at its default action, a file that is a link to /dev/full, an
// output folder that is missing or cannot be written, an unwritable
// diagnostics path, and Ctrl-C or SIGTERM during the set-up, in the last step
// and while the end state is written. Each case checks the exit code, the
// console's FATAL or WARNING line (it names the file and the system's
// reason), that every finished step's rows are kept, and that the end state
// is whole or absent. Signals are sent when the run has said (on its console)
// that it has reached the moment; nothing waits for a fixed time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";
const int Days = 3;

// The example started cold over the first three days of 2019, with the
// progress line every `logHours` hours.
std::string Example(int logHours) {
    std::string control = ColdStart(ReadFile(BasinDir + "/basin.ctl"));
    ReplaceOnce(control, "24                         # end hour\n31                         # end day\n"
                         "12                         # end month\n2020",
                "24\n" + std::to_string(Days) + "\n1\n2019");
    ReplaceOnce(control, "24                         # log interval [h]",
                std::to_string(logHours) + "                         # log interval [h]");
    return control;
}

// The state files of the end state (each written only by the teardown).
const char* const StateFiles[] = {"storage_content.txt_0", "surfrout_state.txt_0"};

enum class EndState { Whole, Absent };

struct Case {
    std::string name;
    int logHours = 24;
    // Prepares the folder (the example is in place) and the arguments.
    std::function<void(const TempDir&, std::vector<std::string>&)> prepare;
    long long fileSizeLimit = -1;
    std::string environment;
    int signal = 0;
    std::string signalWhen;  // the console text after which the signal is sent
    int code = 0;
    std::vector<std::string> console;  // texts of the console's FATAL or WARNING line
    int rows = Days;                   // daily statistics rows kept (-1: no output at all)
    EndState endState = EndState::Absent;
};

// The line of the console that holds `text`.
std::string LineWith(const std::string& output, const std::string& text) {
    const size_t at = output.find(text);
    if (at == std::string::npos) return std::string();
    const size_t begin = output.rfind('\n', at);
    const size_t end = output.find('\n', at);
    return output.substr(begin == std::string::npos ? 0 : begin + 1,
                         end == std::string::npos ? std::string::npos : end - begin - 1);
}

void CheckEveryMessageLine(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* word : {"FATAL", "WARNING"}) {
            const size_t at = line.find(std::string(word) + ":");
            if (at != std::string::npos) EXPECT_EQ(at, 0u) << "not at the start of its line: " << line;
        }
    }
}

void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("basin.ctl"), Example(c.logHours));
    std::vector<std::string> arguments{"basin.ctl"};
    if (c.prepare) c.prepare(dir, arguments);

    std::string environment = "OMP_NUM_THREADS=2 " + c.environment;
    ChildProcess child(RUVEX_BINARY, arguments, dir.path(), dir.file("console.txt"),
                       DefaultRunEnvironment(environment), c.fileSizeLimit);
    ASSERT_TRUE(child.Started());
    child.CloseInput();  // no terminal
    if (c.signal != 0) {
        ASSERT_TRUE(child.WaitForOutput(c.signalWhen)) << child.Output();
        ASSERT_TRUE(child.Signal(c.signal)) << "the run ended before the signal:\n" << child.Output();
    }
    const int code = child.Wait();
    const std::string output = child.Output();
    EXPECT_EQ(code, c.code) << output;
    CheckEveryMessageLine(output);
    if (!c.console.empty()) {
        const std::string line = LineWith(output, c.console.front());
        EXPECT_TRUE(line.rfind("FATAL: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0) << output;
        for (const std::string& text : c.console) EXPECT_NE(line.find(text), std::string::npos) << text << "\n" << output;
    }

    if (c.rows < 0) {
        // Stopped in the set-up: nothing but the diagnostics.
        EXPECT_TRUE(fs::is_empty(dir.file("output"))) << output;
        EXPECT_FALSE(FileExists(dir.file("modell_0.log")));
    } else if (fs::is_directory(dir.file("output"))) {
        const auto rows = StatisticsValueRows(dir.file("output/etp.sta"));
        EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows)) << ReadFile(dir.file("output/etp.sta"));
        if (c.rows == Days) {
            EXPECT_NE(ReadFile(dir.file("output/Qrouted.sta")).find("\n2019\t 1\t 3\t24\t"), std::string::npos);
        }
    }
    if (fs::is_directory(dir.file("output"))) {
        for (const char* name : StateFiles) {
            EXPECT_EQ(FileExists(dir.file(std::string("output/") + name)), c.endState == EndState::Whole) << name;
        }
        for (const auto& entry : fs::directory_iterator(dir.file("output"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".$tmp"), std::string::npos) << name;
            EXPECT_EQ(name.find(".$commit"), std::string::npos) << name;
        }
    }
}

}  // namespace

TEST(RunFaults, EachFaultEndsInItsDocumentedWay) {
    IgnoreSigpipe();
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = {
        {"file-size limit in the end-state write, SIGXFSZ at its default",
         24, nullptr, 200000, "", 0, "", 18,
         {"FATAL: write error ", "File too large"}, Days, EndState::Absent},
        {"statistics file linked to /dev/full",
         24, [](const TempDir& dir, std::vector<std::string>&) {
             fs::create_symlink("/dev/full", dir.file("output/etp.sta"));
         },
         -1, "", 0, "", 18, {"FATAL: write error ", "etp.sta", "No space left on device"}, -1, EndState::Absent},
        {"modell_0.log linked to /dev/full",
         24, [](const TempDir& dir, std::vector<std::string>&) {
             fs::create_symlink("/dev/full", dir.file("modell_0.log"));
         },
         -1, "", 0, "", 18, {"FATAL: write error modell_0.log", "No space left on device"}, 0, EndState::Absent},
        {"missing output folder",
         24, [](const TempDir& dir, std::vector<std::string>&) { fs::remove_all(dir.file("output")); },
         -1, "", 0, "", 26, {"FATAL: ", "output/", "No such file or directory"}, 0, EndState::Absent},
        {root ? "output folder under a plain file" : "read-only output folder",
         24, [root](const TempDir& dir, std::vector<std::string>&) {
             if (root) {
                 // Root writes into a read-only folder; a folder that is a
                 // plain file refuses every user.
                 fs::remove_all(dir.file("output"));
                 WriteFile(dir.file("output"), "not a folder\n");
             } else {
                 fs::permissions(dir.file("output"), fs::perms::owner_read | fs::perms::owner_exec);
             }
         },
         -1, "", 0, "", 26, {"FATAL: ", "output/", root ? "Not a directory" : "Permission denied"}, 0,
         EndState::Absent},
        {"unwritable diagnostics path",
         24, [](const TempDir&, std::vector<std::string>& arguments) {
             arguments.push_back("-diagfile:no_such_folder/diag.xml");
         },
         -1, "", 0, "", 320, {"FATAL: cannot create the diagnostics file no_such_folder/diag.xml",
                              "No such file or directory"}, -1, EndState::Absent},
        {"Ctrl-C during the set-up", 24, nullptr, -1, "", SIGINT, "initializing module evapotranspiration", 130,
         {"FATAL: Ctrl-C during the set-up of basin.ctl"}, -1, EndState::Absent},
        {"SIGTERM during the set-up", 24, nullptr, -1, "", SIGTERM, "initializing module evapotranspiration", 143,
         {"FATAL: the run was told to end by SIGTERM during the set-up"}, -1, EndState::Absent},
        {"Ctrl-C in the last step", 1, nullptr, -1, "", SIGINT, "run 3.1.2019 23. h", 99,
         {"WARNING: Ctrl-C "}, Days, EndState::Whole},
        {"SIGTERM in the last step", 1, nullptr, -1, "", SIGTERM, "run 3.1.2019 23. h", 143,
         {"FATAL: the run was told to end by SIGTERM"}, Days, EndState::Absent},
        {"Ctrl-C during the end-state write", 24, nullptr, -1, "RUVEX_STAGE_WAIT_AFTER=3", SIGINT,
         "end state write paused", 99,
         {"WARNING: Ctrl-C while the run wrote its end state: the end state was written whole"}, Days,
         EndState::Whole},
        {"SIGTERM during the end-state write", 24, nullptr, -1, "RUVEX_STAGE_WAIT_AFTER=3", SIGTERM,
         "end state write paused", 143, {"FATAL: the run was told to end by SIGTERM"}, Days, EndState::Absent},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST(RunFaults, HelpAndVersionAreNoControlFiles) {
    TempDir dir;
    for (const char* option : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(option);
        const RunResult r = RunRuvex(dir.path(), {option});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(option) == "--version" ? "Ruvex 1.0" : "-closeAfterDump"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("clsoe"), std::string::npos);
    }
    // No diagnostics file for a question about the program.
    EXPECT_FALSE(FileExists(dir.file("Ruvex_Diag.xml")));
}

TEST(RunFaults, DiagnosticsGoBesideTheControlFile) {
    TempDir dir;
    fs::create_directories(dir.file("runs"));
    WriteFile(dir.file("runs/missing_input.ctl"), "[output_interval]\n");
    const RunResult r = RunRuvex(dir.path(), {"runs/missing_input.ctl"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(FileExists(dir.file("runs/Ruvex_Diag.xml")));
    EXPECT_FALSE(FileExists(dir.file("Ruvex_Diag.xml")));
    // The console: the failure's own FATAL line and where the diagnostics
    // are, not the chain of the code through the program.
    EXPECT_EQ(r.output.find("caught"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the diagnostics are in runs/Ruvex_Diag.xml"), std::string::npos) << r.output;
    const std::string xml = ReadFile(dir.file("runs/Ruvex_Diag.xml"));
    EXPECT_NE(xml.find("caught at top level!"), std::string::npos);
    EXPECT_NE(xml.find("Program aborted with exit code " + std::to_string(r.exitCode)), std::string::npos);
}
