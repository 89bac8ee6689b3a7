/*
 * Carries the time loop's answers to Ctrl-C, signals to end and the coupled program, all through
 * the global CtrlCState and TerminationSignal. CheckCtrlC at the start of a step clears the Ctrl-C
 * state and, for a 1, opens the menu through ShowCtrlCMenu and CtrlCMenu; the answer 2 leads to
 * CancelNow, which records the run's ending and ends the process. A coupled step begins with
 * CouplingWait, which blocks in WaitForFile until the semaphore file appears, then reads the
 * incoming grids. It ends with CouplingExchange, which writes the outgoing data and then the
 * semaphore file through WriteSemaphoreFile. Both compare the step's date with the date of the
 * last wait kept in CouplingProgress.
 */
#include "app/modapuzr_menu.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include "app/run_endings.h"
#include "framework/diagnostics_writer.h"
#include "framework/signals.h"
#include "setup/defltuzr_coupling.h"

namespace {

// Without a stream in the hooks the answers come from standard input; a test sets Console to feed
// them.
std::istream& ConsoleOf(const RunHooks& hooks) { return hooks.Console ? *hooks.Console : std::cin; }

// The hour is not compared, so the 'H' rhythm checks it on its own and 'D' ignores it.
bool SameDay(const CouplingProgress& last, const StepDate& date) {
    return date.Year == last.LastCouplingYear && date.Month == last.LastCouplingMonth &&
           date.Day == last.LastCouplingDay;
}

bool SameMonth(const CouplingProgress& last, const StepDate& date) {
    return date.Year == last.LastCouplingYear && date.Month == last.LastCouplingMonth;
}

// The temporary file is removed before the entry and the throw, so no half-written semaphore file
// stays behind; it never returns, so callers need no return after it.
[[noreturn]] void SemaphoreFailure(DiagnosticsWriter* writer, const std::string& text, const std::string& temporary,
                                   int code) {
    std::remove(temporary.c_str());
    if (writer) *writer << text << "[end-entry]";
    throw code;
}

}  // namespace

// Leading whitespace, newlines included, is skipped, so a newline left over from an earlier answer
// is passed over: " 3\n" gives 3 and "x" gives 0; "12" gives 1 and leaves the 2 for the next read.
int ReadMenuAnswer(std::istream& console) {
    char answer = 0;
    if (!(console >> std::skipws >> answer)) return MenuAnswerEndOfInput;
    return std::isdigit(static_cast<unsigned char>(answer)) ? answer - '0' : 0;
}

int CtrlCMenu(const RunHooks& hooks) {
    if (hooks.Writer) {
        *hooks.Writer << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
                         "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
                         "buffers and go on\n\nchoose one of the above options: "
                      << "[end-entry]";
    }
    int answer = ReadMenuAnswer(ConsoleOf(hooks));
    if (answer == MenuAnswerEndOfInput) {
        // Nobody can answer (a batch job): stop cleanly and keep everything.
        if (hooks.Writer) {
            *hooks.Writer << "WARNING: no answer from the console (end of input): taking 1, the run ends after this "
                             "step with all grids, buffers and the end state written"
                          << "[end-entry]";
        }
        answer = 1;
    }
    // The raw answer is stored first; the cases below overwrite it with 0, or with 99 after answer
    // 1.
    CtrlCState = answer;
    switch (answer) {
    case 0:
        break;
    case 1: {
        // The inputs stop first, so ActualDate reads the record at which they stopped and the end
        // date is set to it.
        if (hooks.StopInputsAtActualDate) hooks.StopInputsAtActualDate();
        StepDate date;
        // Without an input there is no record to stop at; the run ends after
        // its one step all the same.
        if (hooks.ActualDate && hooks.ActualDate(date) && hooks.SetEndDate) {
            hooks.SetEndDate(date.Year, date.Month, date.Day, date.Hour);
        }
        CtrlCState = CtrlCCancelAtEndOfStep;
        break;
    }
    case 2:
        // This returns before ArmCtrlCHandler, so the handler is not armed again; the caller goes
        // on to CancelNow.
        return CtrlCCancelNow;
    case 3:
        if (hooks.FlushOutputs) hooks.FlushOutputs();
        // After the flush the state is cleared and the step continues as after answer 0.
        CtrlCState = 0;
        break;
    // This catches the digits 4 to 9, which count as "continue"; non-digits have already become 0.
    default:
        CtrlCState = 0;
        break;
    }
    ArmCtrlCHandler();
    // Only answer 1, including a console at end of input, gives 99.
    return CtrlCState == CtrlCCancelAtEndOfStep ? CtrlCCancelAtEndOfStep : 0;
}

void CancelNow(DiagnosticsWriter* writer, const std::string& step) {
    if (writer) {
        *writer << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
        writer->Close();
    }
    // The run is recorded with its buffered rows dropped and no end state, which the closing line
    // then reports.
    EndRunInProgress(CtrlCCancelNow, "cancelled by Ctrl-C (answer 2)" + (step.empty() ? "" : " before its step of " + step),
                     RowsKept::Buffered, false);
    WriteClosingLine(CtrlCCancelNow);
    // The process exits here without the teardown, so no output buffer is flushed.
    std::exit(CtrlCCancelNow);
}

void ShowCtrlCMenu(const RunHooks& hooks) {
    // Answers 0, 1 and 3 return here; only answer 2 goes on.
    if (CtrlCMenu(hooks) != CtrlCCancelNow) return;
    StepDate date;
    std::string step;
    // The step is named from the first input's current record as "day.month.year hour h"; without
    // an input it stays empty and CancelNow names no step.
    if (hooks.ActualDate && hooks.ActualDate(date)) {
        step = std::to_string(date.Day) + "." + std::to_string(date.Month) + "." + std::to_string(date.Year) + " " +
               std::to_string(date.Hour) + " h";
    }
    CancelNow(hooks.Writer, step);
}

void CheckCtrlC(const RunHooks& hooks) {
    // Only a 1, which marks a pending Ctrl-C, opens the menu; any other non-zero value, such as a
    // 3 left by WaitForFile, is only cleared.
    const int state = CtrlCState;
    if (state != 0) CtrlCState = 0;
    if (state == 1) ShowCtrlCMenu(hooks);
}

void StopWhenTerminated(DiagnosticsWriter* writer) {
    // A code of 0 means that no signal to end has arrived.
    const int code = TerminationExitCode();
    if (code == 0) return;
    if (writer) {
        *writer << "FATAL: the run was told to end by " << (TerminationSignal == SIGHUP ? "SIGHUP" : "SIGTERM")
                << ": the finished steps are kept, the end state is not written" << "[end-entry]";
    }
    throw code;
}

void StopDuringSetUp(DiagnosticsWriter* writer, const std::string& control) {
    // Signals are checked before Ctrl-C, so when both are pending the thrown code is 128 plus the
    // signal.
    if (TerminationSignal != 0) {
        if (writer) {
            *writer << "FATAL: the run was told to end by " << (TerminationSignal == SIGHUP ? "SIGHUP" : "SIGTERM")
                    << " during the set-up of " << control << ": it stops before its first step" << "[end-entry]";
        }
        throw TerminationExitCode();
    }
    if (CtrlCState != 0) {
        if (writer) {
            *writer << "FATAL: Ctrl-C during the set-up of " << control << ": the run stops before its first step"
                    << "[end-entry]";
        }
        throw CtrlCDuringSetUp;
    }
}

void WaitTicks(long ticks) {
    // A non-positive pause only yields once and does not check for Ctrl-C.
    if (ticks <= 0) {
        std::this_thread::yield();
        return;
    }
    using namespace std::chrono;
    // Ticks become seconds through CLOCKS_PER_SEC. With 1000000 ticks per second, 500000 ticks
    // give 0.5 s, slept in ten 50 ms slices. The cap keeps the deadline within the range of the
    // clock's duration.
    const double seconds = std::min(static_cast<double>(ticks) / CLOCKS_PER_SEC, 1.0e9);
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    // Short slices, so that a pending Ctrl-C is answered without delay.
    constexpr auto slice = milliseconds(50);
    // A pending Ctrl-C or signal ends the pause early, and the caller deals with it.
    while (CtrlCState == 0 && TerminationSignal == 0) {
        const auto now = steady_clock::now();
        if (now >= deadline) return;
        // Each slice is the smaller of 50 ms and the time left, so the pause never runs past its
        // deadline.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, slice));
    }
}

void WaitForFile(const RunHooks& hooks, const std::string& name, long ticks) {
    DiagnosticsWriter* writer = hooks.Writer;
    // This is set when the console had no answer, and turns into a pending Ctrl-C once the file is
    // found.
    bool stopAfterWait = false;
    try {
        if (writer) writer->Visible() << "waiting for external synchronisation file " << name << "...";
        for (;;) {
            // The file only has to open for reading; it is closed at once and its content is not
            // read here.
            if (FILE* file = std::fopen(name.c_str(), "rb")) {
                std::fclose(file);
                // After a Ctrl-C question the waiting entry has been closed:
                // the answer begins an entry of its own, shown as well.
                if (writer) writer->Visible() << "found it! " << "[end-entry]";
                // The 1 makes CheckCtrlC at the next step open the menu. That menu reads the same
                // end of input and answers 1, so the run ends with everything written.
                if (stopAfterWait) CtrlCState = 1;
                return;
            }
            // A signal to end is checked at every look; its throw leaves through the catch below,
            // which logs it.
            StopWhenTerminated(writer);
            if (CtrlCState != 0) {
                CtrlCState = 0;
                if (writer) {
                    *writer << "SKIP: \n\nCtrl-C pressed while waiting for " << name
                            << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                               "buffers!\n\nchoose one of the above options: "
                            << "[end-entry]";
                }
                int answer = ReadMenuAnswer(ConsoleOf(hooks));
                if (answer == MenuAnswerEndOfInput) {
                    // Nobody can answer: the wait goes on, and the menu at the
                    // next step (which reads the same end of input) ends the
                    // run cleanly.
                    if (writer) {
                        *writer << "WARNING: no answer from the console (end of input): the run ends cleanly after "
                                   "the next step"
                                << "[end-entry]";
                    }
                    stopAfterWait = true;
                    answer = 0;
                }
                // 1 and 3 stay: the question comes again while the file is
                // missing, and a 1 left standing opens the menu at the next step.
                CtrlCState = answer > 3 ? 0 : answer;
                // The 98 is caught below, logged to the file and thrown on to the caller.
                if (answer == 2) throw CtrlCCancelNow;
                ArmCtrlCHandler();
            }
            // A pause given by the hooks replaces the built-in one, so a test can count the looks
            // without sleeping.
            if (hooks.WaitTicks) {
                hooks.WaitTicks(ticks);
            } else {
                WaitTicks(ticks);
            }
            // The handler is armed again after every pause, so the next Ctrl-C is seen at the next
            // look.
            ArmCtrlCHandler();
        }
    } catch (int) {
        // Only integer codes are caught here; they are logged to the file alone and thrown on
        // unchanged.
        if (writer) writer->FileOnly() << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
        throw;
    }
}

void WriteSemaphoreFile(const std::string& target, const std::string& text, DiagnosticsWriter* writer) {
    // The temporary file lies next to the target, so that the rename never
    // crosses file systems and the other program sees the whole file at once.
    const size_t slash = target.find_last_of('/');
    // For "out/sem" the temporary file is "out/" plus TemporarySemaphoreName. A target without a
    // slash puts it in the working directory.
    const std::string temporary =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + TemporarySemaphoreName;

    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        if (writer) *writer << "FATAL: error creating semaphore file " << temporary << "[end-entry]";
        // A failed create leaves no temporary file behind, so it throws 26 directly.
        throw 26;
    }
    // Empty text writes nothing and leaves an empty semaphore file.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        // The file is closed first, so that SemaphoreFailure can remove it.
        std::fclose(file);
        SemaphoreFailure(writer, "FATAL: write error " + temporary + " ! (18)", temporary, 18);
    }
    if (std::fclose(file) != 0) SemaphoreFailure(writer, "FATAL: error closing " + temporary, temporary, 27);
    // The rename puts the whole file in place of the target; if it fails, the temporary file is
    // removed.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        SemaphoreFailure(writer, "FATAL: error renaming semaphore file " + temporary + " to " + target, temporary,
                         1002);
    }
}

bool CouplingIntervalChanges(char rhythm, const CouplingProgress& progress, const StepDate& date) {
    switch (rhythm) {
    case 'H':
        // The initial -1 date of CouplingProgress differs from any step's date, so the first call
        // is true for every rhythm.
        return !SameDay(progress, date) || date.Hour != progress.LastCouplingHour;
    case 'D':
        return !SameDay(progress, date);
    case 'M':
        return !SameMonth(progress, date);
    case 'Y':
        return date.Year != progress.LastCouplingYear;
    default:
        // 'I' and any unknown rhythm couple at every step.
        return true;
    }
}

void CouplingWait(const RunHooks& hooks, ExternalCoupling& coupling, CouplingProgress& progress,
                  const StepDate& current) {
    if (!coupling.IsCoupled()) return;
    // The rhythm is read again at every step and kept in progress, where CouplingExchange also
    // reads it.
    progress.CouplingRhythm = coupling.GetCouplingRhythm();
    if (!CouplingIntervalChanges(progress.CouplingRhythm, progress, current)) return;

    // The last wait's date moves only after the file is found. A throw from the wait leaves it
    // unchanged.
    WaitForFile(hooks, coupling.GetSemaphoreFile(), coupling.GetWaitInterval());
    progress.LastCouplingHour = current.Hour;
    progress.LastCouplingDay = current.Day;
    progress.LastCouplingMonth = current.Month;
    progress.LastCouplingYear = current.Year;
    // The incoming grids are read for the date of the step that begins.
    coupling.ReadExternalGrids(current.Year, current.Month, current.Day, current.Hour);
    if (coupling.HasExternalGWTable() && hooks.ApplyExternalGWTable) {
        hooks.ApplyExternalGWTable(coupling.GetExternalTimestep());
    }
}

void CouplingExchange(const RunHooks& hooks, ExternalCoupling& coupling, CouplingProgress& progress,
                      StepDate& current, bool finished) {
    if (!coupling.IsCoupled()) return;
    StepDate next;
    // Current moves to the next record, so the test below asks whether the next step starts a new
    // interval; without an input it stays at the step just run.
    if (hooks.ActualDate && hooks.ActualDate(next)) current = next;
    progress.CouplingRhythm = coupling.GetCouplingRhythm();

    // Within an interval the outgoing data only accumulate; no file is written.
    if (!finished && !CouplingIntervalChanges(progress.CouplingRhythm, progress, current)) {
        coupling.AccumulateExternalOutput();
        return;
    }
    // Finished sets all three flags. With rhythm 'D', a last wait on a month's last day and a next
    // record on the first of the next month in the same year give 1, 1 and 0.
    const int dayEnded = finished || !SameDay(progress, current) ? 1 : 0;
    const int monthEnded = finished || !SameMonth(progress, current) ? 1 : 0;
    const int yearEnded = finished || current.Year != progress.LastCouplingYear ? 1 : 0;
    // The output carries the last wait's date, that of the interval that ends.
    coupling.WriteExternalOutput(progress.LastCouplingDay, progress.LastCouplingMonth, progress.LastCouplingYear,
                                 dayEnded, monthEnded, yearEnded);
    // The semaphore file comes after the output, so the other program is signalled only once the
    // data are written.
    WriteSemaphoreFile(coupling.GetOutSemaphoreFile(), coupling.GetOutSemaphoreContent(), hooks.Writer);
}
