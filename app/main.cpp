// Program entry: reads the options, creates the diagnostics writer, writes the
// banner and runs every control file of the command line in turn.

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <locale>
#include <new>
#include <string>

#include "app/modapuzr.h"
#include "app/modapuzr_menu.h"
#include "framework/build_stamp.h"
#include "framework/diagnostics_writer.h"
#include "framework/parallel_rows.h"
#include "framework/signals.h"

namespace {

const char* const DiagLevelOption = "-diaglevel:";
const char* const DiagFileOption = "-diagfile:";

// A write to the diagnostics file failed.
constexpr int DiagnosticsWriteError = 18;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsOption(const char* argument) {
    return StartsWith(argument, DiagLevelOption) || StartsWith(argument, DiagFileOption) ||
           std::strcmp(argument, "-dumpmode") == 0 || std::strcmp(argument, "-closeAfterDump") == 0;
}

std::string VersionText() {
    std::string text = std::string("1.0 $Date: 2026-12-10 $, compiled at ") + RuvexBuildStamp();
    std::string clean;
    for (char c : text) {
        if (c != '$') clean += c;
    }
    return clean;
}

void WriteBanner(DiagnosticsWriter& writer) {
    writer << std::string(76, '-').c_str() << "[end-entry]";
    writer << "Ruvex-QOR (OpenMP) " << "[end-entry]";
    writer << "64-bit Version on Linux " << "[end-entry]";
    writer << ("Version: " + VersionText()).c_str() << "[end-entry]";
    writer << "Ruvex: a spatially distributed, deterministic hydrological model for river basins.\n"
           << "Water balance of land surface, soil and aquifer, with discharge routing.\n"
           << std::string(75, '-').c_str() << "[end-entry]";
}

std::string UsageText(const char* program) {
    return std::string(program ? program : "ruvex") +
           " <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] [-diagfile:<diagnostics_file> "
           "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode [-closeAfterDump]]\n";
}

const char* const HelpText =
    "Runs the model for each control file in turn.\n"
    "  -diagfile:<file>   the diagnostics file (XML); default: Ruvex_Diag.xml beside the first control file\n"
    "  -diaglevel:<level> the messages that go to the diagnostics file (default DEBUG: all)\n"
    "  -dumpmode, -closeAfterDump   write the soil model's dump (and stop after it)\n"
    "  -h, --help         this text;  --version  the version\n"
    "The console shows the progress line of the run, and every message that needs\n"
    "you on standard error, beginning with \"FATAL:\" (the run ends) or \"WARNING:\"\n"
    "(it goes on). The exit code of a failed run is in the manual's table.\n";

// The diagnostics file when no "-diagfile:" names one: Ruvex_Diag.xml in the
// directory of the first control file.
std::string DefaultDiagnosticsFile(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        if (IsOption(argv[n])) continue;
        const std::string control = argv[n];
        const size_t slash = control.find_last_of('/');
        return slash == std::string::npos ? std::string() : control.substr(0, slash + 1) + "Ruvex_Diag.xml";
    }
    return std::string();
}

// The diagnostics file could not be written to: said on the console (the
// file cannot hold it), with the code of a failed write.
int ReportDiagnosticsFailure(const DiagnosticsWriter& writer, int exitCode) {
    if (!writer.Failed()) return exitCode;
    std::cerr << "FATAL: write error " << writer.FileName() << " ! (" << DiagnosticsWriteError
              << "): " << writer.FailureReason() << "\n";
    std::cerr.flush();
    return exitCode != 0 ? exitCode : DiagnosticsWriteError;
}

// Before every other initialisation of the program: Ctrl-C, SIGTERM and
// SIGHUP wait (blocked, kept pending) until their handlers are in place.
[[gnu::constructor(101)]] void HoldSignalsFromTheStart() { HoldSignals(); }

const char* SignalName(int code) { return code == 128 + SIGHUP ? "SIGHUP" : "SIGTERM"; }

// For tests: with RUVEX_START_PAUSE=1 the program says "start paused" on
// standard output before it may start itself anew, and waits (a minute at
// most) until a Ctrl-C or a signal to end is pending.
void PauseAtStartForTests() {
    const char* pause = std::getenv("RUVEX_START_PAUSE");
    if (!pause || std::strcmp(pause, "1") != 0) return;
    // Once: the program started anew does not pause again.
    unsetenv("RUVEX_START_PAUSE");
    static const char notice[] = "start paused\n";
    if (write(STDOUT_FILENO, notice, sizeof notice - 1) < 0) return;
    for (int i = 0; i < 6000; ++i) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, signal)) return;
        }
        usleep(10000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    PauseAtStartForTests();
    // The program may start itself anew here (the threads' wait policy); the
    // signals held since its start stay held and pending across it.
    ChooseThreadWaitPolicy(argv);
    // From here on a Ctrl-C or a signal to end only sets a flag that the
    // program answers at a defined point; one held until now is answered.
    InstallSignalHandlers();
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "-h") == 0 || std::strcmp(argv[n], "--help") == 0) {
            std::cout << "usage: " << UsageText(argv[0]) << HelpText;
            std::cout.flush();
            return HandOverTerminationSignals();
        }
        if (std::strcmp(argv[n], "--version") == 0) {
            std::cout << "Ruvex " << VersionText() << "\n";
            std::cout.flush();
            return HandOverTerminationSignals();
        }
    }
    ChooseThreadCount();
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());

    int level = DiagDebug;
    std::string diagFile;
    bool diagFileGiven = false;
    // The last level option whose text names no level (the empty text keeps
    // the default); the run is refused then.
    std::string unknownLevel;
    for (int n = 1; n < argc; ++n) {
        if (StartsWith(argv[n], DiagLevelOption)) {
            const std::string text = argv[n] + std::strlen(DiagLevelOption);
            level = ParseDiagLevel(text);
            if (!text.empty() && !IsDiagLevelName(text)) unknownLevel = argv[n];
        }
        if (StartsWith(argv[n], DiagFileOption)) {
            diagFile = argv[n] + std::strlen(DiagFileOption);
            diagFileGiven = true;
        }
    }
    if (!diagFileGiven) diagFile = DefaultDiagnosticsFile(argc, argv);

    DiagnosticsWriter* writer = nullptr;
    int exitCode = 0;
    try {
        writer = new DiagnosticsWriter(diagFile, level);
        CurrentApplication = nullptr;
        WriteBanner(*writer);
        if (!unknownLevel.empty()) {
            *writer << "FATAL: \nunknown diagnostics level in " << unknownLevel
                    << " (FATAL, ERROR, WARNING, INFO or DEBUG)\n" << "[end-entry]";
            throw 2;
        }
        if (argc < 2) {
            *writer << "FATAL: \nusage: " << UsageText(argv[0]) << "[end-entry]";
            throw 2;
        }
        for (int n = 1; n < argc; ++n) {
            if (IsOption(argv[n])) continue;
            auto* application = new ModellApplication();
            ApplicationRunning = 0;
            try {
                application->init(writer, argc, argv, n);
                StopDuringSetUp(writer, argv[n]);
            } catch (...) {
                delete application;
                throw;
            }
            CurrentApplication = application;
            ApplicationRunning = 1;
            exitCode = 0;
            // Writers of the set-up may have left SIGINT ignored.
            ArmCtrlCHandler();
            // While the steps run and the run is cleared, the console shows
            // the progress line and what needs the user.
            writer->SetStepMode(true);
            try {
                exitCode = application->run();
                // A signal to end after the last step: the run is not cleared
                // as a finished one, its end state is not written.
                StopWhenTerminated(writer);
                application->ClearMemory();
            } catch (int code) {
                writer->SetStepMode(false);
                ApplicationRunning = 0;
                CurrentApplication = nullptr;
                // "Cancel now" is the user's choice to leave without saving.
                if (code != CtrlCCancelNow) application->FlushAfterError();
                delete application;
                throw;
            } catch (...) {
                writer->SetStepMode(false);
                ApplicationRunning = 0;
                CurrentApplication = nullptr;
                application->FlushAfterError();
                delete application;
                throw;
            }
            writer->SetStepMode(false);
            ApplicationRunning = 0;
            CurrentApplication = nullptr;
            delete application;
            // A signal that arrived while the end state was being committed:
            // the state is whole, the remaining control files are not run.
            if (TerminationSignal != 0) {
                *writer << "FATAL: the run was told to end by " << (TerminationSignal == SIGHUP ? "SIGHUP" : "SIGTERM")
                        << " while it wrote its end state: the end state was written whole, the remaining control "
                           "files are not run"
                        << "[end-entry]";
                throw TerminationExitCode();
            }
            // Ctrl-C while the end state was written: the write was finished,
            // the run ends as after the answer "cancel with next interval".
            if (CtrlCState == 1) {
                *writer << "WARNING: Ctrl-C while the run wrote its end state: the end state was written whole; the "
                           "remaining control files are not run"
                        << "[end-entry]";
                exitCode = CtrlCCancelAtEndOfStep;
                break;
            }
        }
        // The last look at a signal to end: one that came after the last
        // run's own look still ends the program with its code (the end state
        // is whole); one that comes later ends it by its default action.
        if (const int code = HandOverTerminationSignals(); code != 0) {
            *writer << "FATAL: the run was told to end by " << SignalName(code)
                    << " after it had finished: its end state was written whole" << "[end-entry]";
            throw code;
        }
        *writer << "exitcode " << exitCode << "[end-entry]";
        *writer << "o.k.\n\nthe end." << "[end-entry]";
        writer->Close();
        exitCode = ReportDiagnosticsFailure(*writer, exitCode);
        delete writer;
        return exitCode;
    } catch (int code) {
        if (!writer) return code;
        // The chain of the thrown code is for the diagnostics file; the
        // console has had the FATAL message of the failure itself.
        writer->FileOnly() << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
        writer->FileOnly() << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        writer->Close();
        std::cerr << "the run ended with exit code " << code << "; the diagnostics are in " << writer->FileName()
                  << "\n";
        ReportDiagnosticsFailure(*writer, code);
        delete writer;
        return code;
    } catch (const std::bad_alloc&) {
        if (writer) {
            *writer << "FATAL: memory allocation error in main (out of memory)" << "[end-entry]";
            *writer << "FATAL: Program aborted with exit code " << 81 << "[end-entry]";
            delete writer;
        }
        return 81;
    } catch (const std::exception& e) {
        if (writer) {
            *writer << "FATAL: internal error: " << std::string(e.what()) << "[end-entry]";
            *writer << "FATAL: Program aborted with exit code " << 70 << "[end-entry]";
            delete writer;
        }
        return 70;
    }
}
