// Program entry: reads the options, creates the diagnostics writer, writes the
// banner and runs every control file of the command line in turn.

#include <omp.h>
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
#include <vector>

#include "app/modapuzr.h"
#include "app/modapuzr_menu.h"
#include "app/run_endings.h"
#include "framework/build_stamp.h"
#include "framework/diagnostics_writer.h"
#include "framework/parallel_rows.h"
#include "framework/reported_causes.h"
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

std::string DateText(const StepDate& d) {
    return std::to_string(d.Day) + "." + std::to_string(d.Month) + "." + std::to_string(d.Year) + " " +
           std::to_string(d.Hour) + " h";
}

// The console's line on the threads of the run's steps.
std::string RunThreadsText(const ModelSettings& settings) {
    const int threads = omp_get_max_threads();
    const char* given = std::getenv("OMP_NUM_THREADS");
    std::string text = std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                       (given && *given ? " (OMP_NUM_THREADS)" : " (the cores the machine's load leaves idle)");
    const int64_t all = static_cast<int64_t>(settings.NRows) * settings.NCols;
    const int64_t valid = settings.CellsPerProcess ? settings.CellsPerProcess[0] : all;
    if (threads > 1 && valid < ParallelThreshold()) {
        text += "; a pass over fewer than " + std::to_string(ParallelThreshold()) +
                " cells runs on one thread, and the basin has " + std::to_string(valid) + " valid cells of " +
                std::to_string(all);
    }
    return text;
}

// How a run that returned from its time loop and was cleared ended.
RunEnding FinishedRun(const std::string& control, const ModellApplication& application, int code) {
    RunEnding e{control, true, code, "", RowsKept::Every, application.EndedBeforeEndDate == 0};
    const std::string step = application.StepsRun > 0 ? DateText(application.LastStep) : std::string("-");
    if (application.EndedBeforeEndDate) {
        e.How = "stopped after its step of " + step + ", where the data of an input end before its end date";
    } else if (application.CtrlCInLastStep) {
        e.How = "reached its end date (Ctrl-C came in its last step, " + step + ")";
    } else if (code == CtrlCCancelAtEndOfStep) {
        e.How = "stopped by Ctrl-C (answer 1) after its step of " + step;
    } else {
        e.How = "finished at its end date (last step " + step + ")";
    }
    return e;
}

// How a run that threw `code` ended: during its set-up (no application
// left), in its steps, or while it was cleared.
RunEnding FailedRun(const std::string& control, const ModellApplication* application, int code, bool clearing,
                    bool rowsWhole) {
    RunEnding e{control, true, code, "", RowsKept::None, false};
    const bool signal = code == 128 + SIGTERM || code == 128 + SIGHUP;
    if (!application) {
        e.How = code == CtrlCDuringSetUp ? "stopped by Ctrl-C during its set-up"
                : signal                 ? std::string("told to end by ") + SignalName(code) + " during its set-up"
                                         : "failed in its set-up";
        return e;
    }
    const std::string step = application->StepsRun > 0 ? DateText(application->LastStep) : std::string("-");
    e.Rows = rowsWhole ? RowsKept::Every : RowsKept::Unsure;
    if (application->StepsRun == 0 && !clearing) e.Rows = RowsKept::None;
    if (code == CtrlCCancelNow) {
        e.How = "cancelled by Ctrl-C (answer 2) in its step of " + step;
        e.Rows = RowsKept::Buffered;
    } else if (signal) {
        e.How = std::string("told to end by ") + SignalName(code) +
                (clearing ? " while it wrote its end state" : " after its step of " + step);
    } else {
        e.How = clearing ? "failed while it wrote its outputs and end state after its last step " + step
                         : "failed in its step of " + step;
    }
    return e;
}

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

    std::vector<std::string> controls;
    for (int n = 1; n < argc; ++n) {
        if (!IsOption(argv[n])) controls.emplace_back(argv[n]);
    }
    SetControlFiles(controls);

    DiagnosticsWriter* writer = nullptr;
    int exitCode = 0;
    // Why the program ended before or between its runs, for the closing line.
    std::string why;
    try {
        try {
            writer = new DiagnosticsWriter(diagFile, level);
        } catch (int code) {
            const std::string name = diagFile.empty() ? std::string("Ruvex_Diag.xml") : diagFile;
            why = code == DiagnosticsFileInUse ? "the diagnostics file " + name + " is in use by another run"
                                               : "the diagnostics file " + name + " cannot be written";
            throw;
        }
        SetDiagnosticsFile(writer->FileName());
        CurrentApplication = nullptr;
        WriteBanner(*writer);
        if (!unknownLevel.empty()) {
            *writer << "FATAL: \nunknown diagnostics level in " << unknownLevel
                    << " (FATAL, ERROR, WARNING, INFO or DEBUG)\n" << "[end-entry]";
            why = "unknown diagnostics level in " + unknownLevel;
            throw 2;
        }
        if (argc < 2) {
            *writer << "FATAL: \nusage: " << UsageText(argv[0]) << "[end-entry]";
            throw 2;
        }
        int runIndex = -1;
        for (int n = 1; n < argc; ++n) {
            if (IsOption(argv[n])) continue;
            ++runIndex;
            SetRunInProgress(runIndex);
            auto* application = new ModellApplication();
            ApplicationRunning = 0;
            ForgetReports();
            try {
                application->init(writer, argc, argv, n);
                StopDuringSetUp(writer, argv[n]);
            } catch (int code) {
                delete application;
                SetRunEnding(static_cast<size_t>(runIndex), FailedRun(argv[n], nullptr, code, false, false));
                throw;
            } catch (...) {
                delete application;
                throw;
            }
            // For the console only: the diagnostics of a run are the same on
            // any number of threads.
            *writer << "SKIP: the steps run on " << RunThreadsText(application->Settings) << "[end-entry]";
            CurrentApplication = application;
            ApplicationRunning = 1;
            exitCode = 0;
            // Writers of the set-up may have left SIGINT ignored.
            ArmCtrlCHandler();
            // While the steps run and the run is cleared, the console shows
            // the progress line and what needs the user.
            writer->SetStepMode(true);
            bool clearing = false;
            try {
                exitCode = application->run();
                // A signal to end after the last step: the run is not cleared
                // as a finished one, its end state is not written.
                StopWhenTerminated(writer);
                clearing = true;
                application->ClearMemory();
            } catch (int code) {
                writer->SetStepMode(false);
                ApplicationRunning = 0;
                CurrentApplication = nullptr;
                // "Cancel now" is the user's choice to leave without saving.
                const bool whole = code == CtrlCCancelNow || application->FlushAfterError();
                SetRunEnding(static_cast<size_t>(runIndex), FailedRun(argv[n], application, code, clearing, whole));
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
            writer->ReportRepeatedWarnings();
            RunEnding ending = FinishedRun(argv[n], *application, exitCode);
            delete application;
            SetRunInProgress(-1);
            if (CtrlCState == 1 && TerminationSignal == 0) {
                ending.Code = CtrlCCancelAtEndOfStep;
                ending.How += "; Ctrl-C came while it wrote its end state";
            }
            SetRunEnding(static_cast<size_t>(runIndex), ending);
            // A signal that arrived while the end state was being committed:
            // the state is whole, the remaining control files are not run.
            if (TerminationSignal != 0) {
                *writer << "FATAL: the run was told to end by " << (TerminationSignal == SIGHUP ? "SIGHUP" : "SIGTERM")
                        << " while it wrote its end state: the end state was written whole, the remaining control "
                           "files are not run"
                        << "[end-entry]";
                why = std::string("told to end by ") + SignalName(TerminationExitCode()) + " while " + argv[n] +
                      " wrote its end state";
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
            why = std::string("told to end by ") + SignalName(code) + " after the runs had finished";
            throw code;
        }
        *writer << "exitcode " << exitCode << "[end-entry]";
        *writer << "o.k.\n\nthe end." << "[end-entry]";
        writer->Close();
        exitCode = ReportDiagnosticsFailure(*writer, exitCode);
        if (writer->Failed()) why = "a write to the diagnostics file " + writer->FileName() + " failed";
        delete writer;
        WriteClosingLine(exitCode, why);
        return exitCode;
    } catch (int code) {
        if (!writer) {
            WriteClosingLine(code, why);
            return code;
        }
        writer->ReportRepeatedWarnings();
        // The chain of the thrown code is for the diagnostics file; the
        // console has had the FATAL message of the failure itself.
        writer->FileOnly() << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
        writer->FileOnly() << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        writer->Close();
        ReportDiagnosticsFailure(*writer, code);
        delete writer;
        WriteClosingLine(code, why);
        return code;
    } catch (const std::bad_alloc&) {
        if (writer) {
            writer->ReportRepeatedWarnings();
            *writer << "FATAL: memory allocation error in main (out of memory)" << "[end-entry]";
            *writer << "FATAL: Program aborted with exit code " << 81 << "[end-entry]";
            delete writer;
        }
        WriteClosingLine(81, "out of memory");
        return 81;
    } catch (const std::exception& e) {
        if (writer) {
            writer->ReportRepeatedWarnings();
            *writer << "FATAL: internal error: " << std::string(e.what()) << "[end-entry]";
            *writer << "FATAL: Program aborted with exit code " << 70 << "[end-entry]";
            delete writer;
        }
        WriteClosingLine(70, std::string("internal error: ") + e.what());
        return 70;
    }
}
