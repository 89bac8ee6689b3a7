#include "framework/signals.h"

#include <unistd.h>

ModellApplication* CurrentApplication = nullptr;
volatile sig_atomic_t CtrlCState = 0;
volatile sig_atomic_t ApplicationRunning = 0;
volatile sig_atomic_t TerminationSignal = 0;

int TerminationExitCode() { return TerminationSignal != 0 ? 128 + TerminationSignal : 0; }

namespace {

void WriteConsole(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void SetHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A read or write that the signal meets goes on: the handler only sets a
    // flag that is answered later.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void OnCtrlC(int signalNumber) {
    // Further presses are ignored until the handler is armed again.
    SetHandler(signalNumber, SIG_IGN);
    if (CtrlCState != 0) return;
    CtrlCState = 1;
    static const char message[] = "\nCntr-C pressed! please wait...\n\n";
    WriteConsole(message, sizeof message - 1);
}

void OnTermination(int signalNumber) {
    if (TerminationSignal != 0) return;
    TerminationSignal = signalNumber;
    static const char message[] = "\nsignal to end received: the run stops after the current step...\n\n";
    WriteConsole(message, sizeof message - 1);
}

void OnFloatingPointError(int /*signalNumber*/) {
    // Floating-point traps stay masked, so only integer faults arrive here;
    // returning would repeat the faulting instruction.
    static const char message[] = "floating point error\n";
    WriteConsole(message, sizeof message - 1);
    _exit(136);
}

void ArmCtrlCHandler() { SetHandler(SIGINT, OnCtrlC); }

void ResetCtrlCHandler() { SetHandler(SIGINT, OnCtrlC); }

namespace {

sigset_t HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void HoldSignals() {
    const sigset_t set = HeldSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void InstallSignalHandlers() {
    SetHandler(SIGXFSZ, SIG_IGN);
    SetHandler(SIGINT, OnCtrlC);
    SetHandler(SIGFPE, OnFloatingPointError);
    SetHandler(SIGTERM, OnTermination);
    SetHandler(SIGHUP, OnTermination);
    const sigset_t set = HeldSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int HandOverTerminationSignals() {
    // The default first: a signal that comes after the look at the flag
    // ends the process instead of being noted where nobody looks any more.
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGHUP, SIG_DFL);
    return TerminationExitCode();
}

CtrlCIgnored::CtrlCIgnored() {
    // The writer is not interrupted: the handler only notes the Ctrl-C, which
    // is answered at the next step (or after the set-up). A Ctrl-C is never
    // dropped, as it would be while SIGINT were ignored.
    struct sigaction deferred {};
    deferred.sa_handler = OnCtrlC;
    sigemptyset(&deferred.sa_mask);
    deferred.sa_flags = SA_RESTART;
    Restorable = sigaction(SIGINT, nullptr, &Saved) == 0;
    // A Ctrl-C that has already been noted keeps further presses ignored.
    if (Restorable && Saved.sa_handler != SIG_IGN) sigaction(SIGINT, &deferred, nullptr);
}

CtrlCIgnored::~CtrlCIgnored() {
    if (Restorable) sigaction(SIGINT, &Saved, nullptr);
}
