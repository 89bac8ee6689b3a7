/*
 * Keeps one RunEnding per control file of the command line and builds the program's single closing
 * line from them. The main program names the control files and the diagnostics file, then marks
 * the run in progress. Each run's ending is set directly or, on a Ctrl-C cancel, through
 * EndRunInProgress. WriteClosingLine joins the endings into one line and writes it once.
 */
#include "app/run_endings.h"

#include <iostream>

namespace {

// These follow the command-line order; an entry's Ran stays false until its ending is set.
std::vector<RunEnding> Endings;
std::string DiagnosticsFile;
int InProgress = -1;
// This guards the once-only write.
bool Written = false;

std::string RowsText(RowsKept rows) {
    switch (rows) {
    case RowsKept::None:
        return "no step was run";
    case RowsKept::Every:
        return "the rows of every finished step are in the statistics files";
    case RowsKept::Buffered:
        return "the statistics files hold the rows written before, the rows still buffered are dropped";
    case RowsKept::Unsure:
        return "the rows still buffered could not all be written (see the FATAL line)";
    }
    // This is reached only for a value outside the enumerators.
    return "";
}

std::string Clause(const RunEnding& e) {
    std::string text = e.Control + " " + e.How;
    // A code of 0 is left out of the clause.
    if (e.Code != 0) text += " (code " + std::to_string(e.Code) + ")";
    text += ", " + RowsText(e.Rows) + ", ";
    text += e.StateWritten ? "its end state is written" : "no end state is written (the state before stays)";
    return text;
}

}  // namespace

void SetControlFiles(const std::vector<std::string>& controls) {
    // Earlier entries are dropped, so a second call starts a fresh list.
    Endings.clear();
    for (const std::string& control : controls) {
        RunEnding ending;
        ending.Control = control;
        Endings.push_back(ending);
    }
}

void SetDiagnosticsFile(const std::string& name) { DiagnosticsFile = name; }

void SetRunEnding(size_t index, const RunEnding& ending) {
    // An index past the list grows it; the entries in between are added with an empty Control.
    if (index >= Endings.size()) Endings.resize(index + 1);
    Endings[index] = ending;
    Endings[index].Ran = true;
}

void SetRunInProgress(int index) { InProgress = index; }

void EndRunInProgress(int code, const std::string& how, RowsKept rows, bool stateWritten) {
    // Nothing is recorded when no run is marked or the index lies outside the list.
    if (InProgress < 0 || static_cast<size_t>(InProgress) >= Endings.size()) return;
    const size_t index = static_cast<size_t>(InProgress);
    // The control name already recorded is kept; only the rest of the ending is replaced.
    SetRunEnding(index, RunEnding{Endings[index].Control, true, code, how, rows, stateWritten});
}

std::string ClosingLine(int exitCode, const std::string& why) {
    std::string text = "the run ended with exit code " + std::to_string(exitCode) + ":";
    std::string parts;
    // The first part is preceded by a space after the colon, each later one by "; ".
    const auto add = [&parts](const std::string& part) { parts += (parts.empty() ? " " : "; ") + part; };
    if (!why.empty()) add(why);
    std::string notRun;
    for (const RunEnding& e : Endings) {
        if (e.Ran) {
            add(Clause(e));
        } else {
            notRun += (notRun.empty() ? "" : ", ") + e.Control;
        }
    }
    // The fallback applies only when there are neither control files nor a reason.
    if (Endings.empty() && why.empty()) add("no control file was given");
    if (!notRun.empty()) add("not run: " + notRun);
    text += parts;
    if (!DiagnosticsFile.empty()) text += "; the diagnostics are in " + DiagnosticsFile;
    return text;
}

void WriteClosingLine(int exitCode, const std::string& why) {
    if (Written) return;
    Written = true;
    // Standard output is flushed first, so its earlier text comes before the line even when the
    // line goes to standard error.
    std::ostream& console = exitCode == 0 ? std::cout : std::cerr;
    std::cout.flush();
    console << ClosingLine(exitCode, why) << "\n";
    console.flush();
}
