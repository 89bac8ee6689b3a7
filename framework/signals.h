#pragma once
// Signal handling of the process. The handlers only set flags and write one
// line to the console with write(2); the time loop reads the flags.

#include <csignal>

class ModellApplication;

// The application whose run is in progress, or null.
extern ModellApplication* CurrentApplication;

// Ctrl-C state of the running application: 0 nothing pending, 1 pressed and
// not yet answered, other values as set by the Ctrl-C menu.
extern volatile sig_atomic_t CtrlCState;
// 1 while an application is between the end of its set-up and its deletion.
// The handlers never touch the application; a Ctrl-C or a signal to end that
// arrives while it is 0 (during the set-up) stops the run cleanly once the
// set-up is over, before anything is written.
extern volatile sig_atomic_t ApplicationRunning;

// The signal (SIGTERM or SIGHUP) that asked the run to end, 0 while none has.
// The time loop ends the run between two steps as a fatal error does, with
// the code TerminationExitCode().
extern volatile sig_atomic_t TerminationSignal;

// 128 + the termination signal, or 0 while none has arrived.
int TerminationExitCode();

void OnCtrlC(int signalNumber);
void OnTermination(int signalNumber);
void OnFloatingPointError(int signalNumber);
void ArmCtrlCHandler();
// Writers call it after their reads and writes. Ctrl-C never kills the
// process: from the start of the program to its end it only sets the flag
// that the program examines at fixed points, so this arms the handler again.
void ResetCtrlCHandler();
// Installed once, before anything else is done: Ctrl-C, SIGTERM, SIGHUP and
// SIGFPE get their handlers, and SIGXFSZ is ignored, so that a write beyond
// the file-size limit fails (EFBIG) and is reported like any failed write
// instead of killing the process. Ctrl-C, SIGTERM and SIGHUP held back by
// HoldSignals are let through afterwards: one that arrived meanwhile is
// answered by its handler now.
void InstallSignalHandlers();
// Blocks Ctrl-C, SIGTERM and SIGHUP from the program's first instruction
// until InstallSignalHandlers: one that arrives before is kept pending, also
// across a new start of the program image (exec keeps the mask and what is
// pending), so that it is never lost and never ends the process unanswered.
void HoldSignals();
// After the program's last look at the flags: SIGTERM and SIGHUP get their
// default action back (one arriving from now on ends the process by it), and
// the code of one that has arrived before (128 + the signal) is returned, 0
// when none has.
int HandOverTerminationSignals();

// For the lifetime of a writer that must not be interrupted: a Ctrl-C is only
// noted (never dropped, never acted on at once); afterwards the disposition
// that was in force before is restored.
class CtrlCIgnored {
public:
    CtrlCIgnored();
    ~CtrlCIgnored();
    CtrlCIgnored(const CtrlCIgnored&) = delete;
    CtrlCIgnored& operator=(const CtrlCIgnored&) = delete;

private:
    struct sigaction Saved;
    bool Restorable = false;
};
