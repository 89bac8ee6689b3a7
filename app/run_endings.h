#pragma once
// The closing line of the program: after everything else it writes, one line
// on the console gives the exit code and, for every control file of the
// command line, how its run ended, whether the rows of its finished steps
// are in the statistics files and whether its end state was written, or that
// it was not run. Whatever the way the program ends (a normal end, a Ctrl-C
// answer, data that end early, a failure, a diagnostics file that cannot be
// written), it writes this line once.

#include <string>
#include <vector>

// What the statistics files hold of a run's steps.
enum class RowsKept {
    None,      // no step was run
    Every,     // every finished step's rows
    Buffered,  // what was written before; the rows still buffered are dropped
    Unsure,    // a write of the buffered rows failed (the FATAL line says which)
};

struct RunEnding {
    std::string Control;  // the control file as given
    bool Ran = false;     // false: the control file was not run
    int Code = 0;
    std::string How;  // how the run ended, in a few words
    RowsKept Rows = RowsKept::None;
    bool StateWritten = false;
};

// The control files of the command line, in order.
void SetControlFiles(const std::vector<std::string>& controls);
// The diagnostics file named in the closing line (empty: none was created).
void SetDiagnosticsFile(const std::string& name);
// The ending of the run of control file `index` (0-based).
void SetRunEnding(size_t index, const RunEnding& ending);
// The index of the run in progress (the one a Ctrl-C answer "cancel now"
// ends), or -1.
void SetRunInProgress(int index);
// The ending of the run in progress (nothing when none is).
void EndRunInProgress(int code, const std::string& how, RowsKept rows, bool stateWritten);

// The closing line for `exitCode` with `why` when the program ended before or
// between the runs (empty otherwise): every run that ended, every later
// control file named as not run. Written once, on standard error when the
// code is not 0, else on standard output; later calls write nothing.
std::string ClosingLine(int exitCode, const std::string& why = "");
void WriteClosingLine(int exitCode, const std::string& why = "");
