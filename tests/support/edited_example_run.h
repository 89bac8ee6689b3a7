#pragma once
// Runs of the real executable on an edited copy of the example basin: the
// example's control text over a few hours changed by a case's edits, its
// input files changed by the case, then the exit code, the console, the
// diagnostics' entries and (when asked) the outputs for the case to check.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// Hours 1 to 3 of 1 January 2019, the first steps of the example's data.
inline const RunPeriod ThreeHours{1, 1, 1, 2019, 3, 1, 1, 2019};
// Hours 1 to 24 of 1 January 2019.
inline const RunPeriod OneDay{1, 1, 1, 2019, 24, 1, 1, 2019};

// Changes of a control text, in order: the first `from` becomes `to`; an
// empty `from` appends `to` at the end.
using ControlEdits = std::vector<std::pair<std::string, std::string>>;

// A change of a file's text.
using FileChange = std::function<std::string(const std::string&)>;

// The example's control text over `period`, started cold, or from the
// spun-up state in input/ when `warm`.
std::string ExampleControlOver(const RunPeriod& period, bool warm = false);

// `control` with `edits` made; a `from` that is not there fails the test.
std::string Edited(std::string control, const ControlEdits& edits);

// The first `from` in the file at `path` replaced by `to`; a `from` that is
// not there fails the test.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Each file (a path under the run's folder, such as "input/soils.asc")
// rewritten by its change, in order.
void ChangeFiles(const TempDir& dir, const std::vector<std::pair<std::string, FileChange>>& changes);

struct ExampleRunOptions {
    // Changes to the copied files, made after the control text is written as
    // basin.ctl.
    std::function<void(const TempDir&)> files = nullptr;
    // A folder beside the control file to start the run in (it reads
    // "../basin.ctl"); none: the run starts beside the control file.
    const char* from = nullptr;
    bool outputs = false;  // keep the files of output/
};

struct ExampleRun {
    RunResult result;  // exit code and console
    std::string diagnostics;  // the text of Ruvex_Diag.xml
    std::string messages;     // its FATAL, ERROR and WARNING entries, one a line
    std::string start;        // the folder the run started in, canonical
    std::map<std::string, std::string> outputs;  // output/ by name, when asked
};

// Runs ruvex on `control` (as basin.ctl) beside a fresh copy of the example's
// input/ and an empty output/.
ExampleRun RunEditedExample(const std::string& control, const ExampleRunOptions& options = {});

// The diagnostics' entries of level `highestLevel` or below (0 FATAL, 1
// ERROR, 2 WARNING), their entities turned back into characters, one a line.
std::string DiagEntries(const std::string& diagnostics, int highestLevel);

// The number (from 1) of the first line of `text` that holds `part`; 0 when
// none does.
long LineOf(const std::string& text, const std::string& part);
// The whole first line of `text` that holds `part`; empty when none does.
std::string LineWith(const std::string& text, const std::string& part);
// `text` with its first `mark` (if any) replaced by `value`.
std::string WithMark(std::string text, const std::string& mark, const std::string& value);
// `message` with its "%LINE%" (if any) made the number of the line of
// `control` that holds the last edit's new text.
std::string WithEditLine(const std::string& message, const std::string& control, const ControlEdits& edits);

// Each of `parts` stands in `text`; each that does not fails the test.
void ExpectEachIn(const std::string& text, const std::vector<std::string>& parts);
// Each of `messages` stands in `text`, and, where `lineOf` is not empty, the
// place "basin.ctl, line <n>" of the line of `control` that holds `lineOf`.
void ExpectMessagesNamingLine(const std::string& text, std::vector<std::string> messages, const std::string& control,
                              const std::string& lineOf);
// None of `parts` stands in `text`.
void ExpectNoneIn(const std::string& text, const std::vector<std::string>& parts);
// The diagnostics close with the full code.
void ExpectAborted(const std::string& diagnostics, int code);
// `outputs` holds every file of `reference` with the same bytes, and no
// other.
void ExpectSameOutputs(const std::map<std::string, std::string>& outputs,
                       const std::map<std::string, std::string>& reference);

// A case of a table of runs of the example over three hours.
struct ExampleCase {
    const char* what;
    ControlEdits edits;                        // of the control text
    std::function<void(const TempDir&)> files;  // changes to the input files
    int code;                                  // 0: the run ends normally
    std::vector<std::string> messages;         // where each is looked for is the table's own
    bool warm = false;                         // start from the spun-up state in input/
};

// The case's run over ThreeHours; its exit code (the low byte, as the shell
// sees it) is checked. `control` is set to the control text it ran.
ExampleRun RunExampleCase(const ExampleCase& c, std::string* control = nullptr);

}  // namespace testsupport
