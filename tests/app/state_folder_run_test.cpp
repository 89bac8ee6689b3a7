// A warm start whose state folder (InitialStateDirectory) holds no state
// written by a run, such as a continuation still pointing at the input
// folder, ends at the first state file it cannot open (21, as any grid that
// cannot be opened) with the system's reason, the folder as the
// InitialStateDirectory it was read from and that the folder holds no record
// of an end state either. A folder with a record, or a state without one,
// is read as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_state_folder_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path Tutorial = fs::path(RUVEX_TEST_DATA) / ".." / ".." / "docs" / "tutorial";
const RunPeriod ThreeHours{1, 1, 1, 2019, 3, 1, 1, 2019};

// Removes the example's spun-up state from input/: its record and every
// file the record lists.
void RemoveState(const TempDir& dir) {
    std::istringstream record(ReadFile(dir.file("input/ruvex_end_state.txt")));
    std::string line;
    for (int k = 1; std::getline(record, line); ++k) {
        if (k <= 7) continue;  // the record's own lines
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) fs::remove(dir.file("input/" + line.substr(blank + 1)));
    }
    fs::remove(dir.file("input/ruvex_end_state.txt"));
}

struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> prepare;  // the control file's name
    int code;
    std::vector<std::string> messages;
};

}  // namespace

TEST(StateFolderRun, AFolderWithoutAnyStateIsNamedWhenItsFirstFileIsMissing) {
    const std::string example = ReadFile(ExampleBasinDir() + "/basin.ctl");
    const std::vector<Case> cases = {
        {"the tutorial's continuation reading input/ as its state folder",
         [](const TempDir& dir) {
             fs::copy(Tutorial / "input", dir.file("input"), fs::copy_options::recursive);
             fs::create_directories(dir.file("output_continued"));
             std::string control = ReadFile((Tutorial / "step6_continue.ctl").string());
             ReplaceOnce(control, "$set $in = output/", "$set $in = input/");
             // The inputs now lie in the state folder itself.
             for (size_t at; (at = control.find("../input/")) != std::string::npos;) control.erase(at, 9);
             WriteFile(dir.file("continue.ctl"), control);
             return std::string("continue.ctl");
         },
         21,
         {"FATAL: still error opening input/snowstorage_solid.asc - no retry.\nNo such file or directory; snow_model "
          "reads input/ as its InitialStateDirectory ([output_interval]), where a warm start takes its state from",
          "; input/ holds no state written by a run (no record of an end state input/ruvex_end_state.txt either): "
          "set InitialStateDirectory to the output folder of the run to go on from, or start cold",
          "the run ended with exit code 21: continue.ctl failed in its set-up (code 21), no step was run"}},
        {"the example's warm start from an input folder without its state",
         [&](const TempDir& dir) {
             CopyExampleInput(dir);
             RemoveState(dir);
             WriteFile(dir.file("basin.ctl"), WithRunPeriod(example, ThreeHours));
             return std::string("basin.ctl");
         },
         21,
         {"FATAL: still error opening input/surfstor.asc - no retry.\nNo such file or directory; defaults reads "
          "input/ as its InitialStateDirectory ([output_interval]), where the variable grids read at the start (read "
          "flag 1) and a warm start's state come from; input/ holds no state written by a run (no record of an end "
          "state input/ruvex_end_state.txt either)",
          "the run ended with exit code 21"}},
        // Its sound neighbours.
        {"the example's state without its record",
         [&](const TempDir& dir) {
             CopyExampleInput(dir);
             fs::remove(dir.file("input/ruvex_end_state.txt"));
             WriteFile(dir.file("basin.ctl"), WithRunPeriod(example, ThreeHours));
             return std::string("basin.ctl");
         },
         0,
         {"WARNING: the state in input/ has no record of the run that wrote it", "the run ended with exit code 0"}},
        {"a cold start from the input folder without a state",
         [&](const TempDir& dir) {
             CopyExampleInput(dir);
             RemoveState(dir);
             WriteFile(dir.file("basin.ctl"), WithRunPeriod(ColdStart(example), ThreeHours));
             return std::string("basin.ctl");
         },
         0,
         {"the run ended with exit code 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string control = c.prepare(dir);
        const RunResult run = RunRuvex(dir.path(), {control});
        EXPECT_EQ(run.exitCode, c.code) << run.output;
        for (const std::string& message : c.messages)
            EXPECT_NE(run.output.find(message), std::string::npos) << "missing: " << message << "\n" << run.output;
        // One FATAL line, the note only where the folder holds no state.
        EXPECT_EQ(run.output.find("holds no state"), run.output.rfind("holds no state")) << run.output;
        if (c.code == 0) {
            EXPECT_EQ(run.output.find("holds no state"), std::string::npos) << run.output;
        }
    }
}

}  // namespace app_state_folder_run_test
