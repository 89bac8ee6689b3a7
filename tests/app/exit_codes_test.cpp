// What the manual's exit-code table promises, run through the real program on
// the tutorial's basin: for each way a run ends, the exit code, the console
// line that the manual's row for the code gives, and the closing line (the
// last console line) with the full code, how the run ended, whether its rows
// and its end state were kept, and the control files not run.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace app_exit_codes_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

std::string Manual() {
    std::ifstream in(SourceRoot / "docs" / "manual.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows of the manual's exit-code table whose first cell names `code` (a
// cell such as "| 129, 143 |" or "| 44 to 46 |" counts for each of its codes).
std::string ManualRows(const std::string& manual, int code) {
    const size_t table = manual.find("| code | the FATAL entry says | usual cause |");
    if (table == std::string::npos) return "";
    std::istringstream lines(manual.substr(table));
    std::string line, rows;
    while (std::getline(lines, line)) {
        if (line.empty()) break;
        if (line.rfind("| ", 0) != 0) continue;
        const std::string first = line.substr(2, line.find(" |", 2) - 2);
        // "98", "129, 143", "44 to 46"
        std::istringstream codes(first);
        std::string word;
        while (std::getline(codes, word, ',')) {
            int low = 0, high = 0;
            char to[3] = {};
            std::istringstream range(word);
            if (!(range >> low)) continue;
            if (range >> to[0] >> to[1] && to[0] == 't' && to[1] == 'o' && range >> high) {
                if (low <= code && code <= high) rows += line + "\n";
            } else if (low == code) {
                rows += line + "\n";
            }
        }
    }
    return rows;
}

// The last line of the console text.
std::string LastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// A copy of the tutorial's basin with its controls.
void Tutorial(const TempDir& dir) {
    const fs::path tutorial = SourceRoot / "docs" / "tutorial";
    fs::copy(tutorial / "input", dir.file("input"), fs::copy_options::recursive);
    for (const char* control : {"step1_grids.ctl", "step5_routing.ctl"}) {
        fs::copy_file(tutorial / control, dir.file(control));
    }
    fs::create_directories(dir.file("output"));
}

void KeepLines(const std::string& path, int lines) {
    std::istringstream in(ReadFile(path));
    std::string line, kept;
    for (int k = 0; k < lines && std::getline(in, line); ++k) kept += line + "\n";
    WriteFile(path, kept);
}

struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> arguments;
    int signal;          // sent after the first day's progress line (0: none)
    const char* answer;  // to the Ctrl-C menu (null: none)
    int code;            // the full code
    std::string console;  // a console line of the manual's row for the code
    std::vector<std::string> closing;  // parts of the closing line
    int whileAsked = 0;                // a signal sent while the menu waits for its answer
};

}  // namespace

TEST(ExitCodes, EachEndingGivesTheManualsLineAndOneClosingLine) {
    IgnoreSigpipe();
    const std::string manual = Manual();
    const std::vector<Case> cases = {
        {"a normal end", nullptr, {"step1_grids.ctl"}, 0, nullptr, 0, "the end.",
         {"step1_grids.ctl finished at its end date (last step 10.3.2020 24 h)",
          "the rows of every finished step are in the statistics files", "its end state is written"}},
        {"two control files, both run", nullptr, {"step1_grids.ctl", "step5_routing.ctl"}, 0, nullptr, 0, "the end.",
         {"step1_grids.ctl finished at its end date", "; step5_routing.ctl finished at its end date"}},
        {"no control file", nullptr, {}, 0, nullptr, 2, "usage: ", {"no control file was given"}},
        {"an unknown level", nullptr, {"step1_grids.ctl", "-diaglevel:loud"}, 0, nullptr, 2,
         "unknown diagnostics level in ", {"unknown diagnostics level in -diaglevel:loud", "not run: step1_grids.ctl"}},
        {"a missing grid, the second control file not run",
         [](const TempDir& dir) { fs::remove(dir.file("input/dem.asc")); },
         {"step1_grids.ctl", "step5_routing.ctl"}, 0, nullptr, 21, "still error opening ",
         {"step1_grids.ctl failed in its set-up (code 21), no step was run, no end state is written",
          "not run: step5_routing.ctl"}},
        {"a missing control file", nullptr, {"nothing.ctl", "step1_grids.ctl"}, 0, nullptr, 28, "error opening ",
         {"nothing.ctl failed in its set-up (code 28)", "not run: step1_grids.ctl"}},
        {"data that end before the end date",
         [](const TempDir& dir) { KeepLines(dir.file("input/temperature.txt"), 5 + 48); },
         {"step1_grids.ctl"}, 0, nullptr, 55, "end with the record of ",
         {"step1_grids.ctl stopped after its step of 2.3.2020 24 h, where the data of an input end before its end date "
          "(code 55)",
          "the rows of every finished step are in the statistics files",
          "no end state is written (the state before stays)"}},
        {"Ctrl-C, answer 1", nullptr, {"step5_routing.ctl"}, SIGINT, "1\n", 99, "exitcode 99",
         {"step5_routing.ctl stopped by Ctrl-C (answer 1) after its step of ",
          "the rows of every finished step are in the statistics files", "its end state is written"}},
        {"Ctrl-C, answer 2", nullptr, {"step5_routing.ctl"}, SIGINT, "2\n", 98,
         "program manually killed by pressing Ctrl-C and selecting 2!",
         {"step5_routing.ctl cancelled by Ctrl-C (answer 2) before its step of ",
          "the statistics files hold the rows written before, the rows still buffered are dropped",
          "no end state is written"}},
        // The menu holds the run while SIGTERM arrives; the answer 0 lets it
        // go on to the end of its step.
        {"SIGTERM", nullptr, {"step5_routing.ctl"}, SIGINT, "0\n", 143, "the run was told to end by ",
         {"step5_routing.ctl told to end by SIGTERM after its step of ",
          "the rows of every finished step are in the statistics files", "no end state is written"},
         SIGTERM},
        {"a diagnostics file that cannot be written", nullptr, {"step1_grids.ctl", "-diagfile:missing/diag.xml"}, 0,
         nullptr, 320, "cannot create the diagnostics file ",
         {"the diagnostics file missing/diag.xml cannot be written", "not run: step1_grids.ctl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string row = ManualRows(manual, c.code);
        ASSERT_NE(row, "") << "the manual's table has no row for " << c.code;
        EXPECT_NE(row.find(c.console), std::string::npos) << "the manual's row does not give " << c.console << "\n"
                                                          << row;
        TempDir dir;
        Tutorial(dir);
        if (c.prepare) c.prepare(dir);
        ChildProcess child(RuvexBinaryPath(), c.arguments, dir.path(), dir.file("console.txt"),
                           DefaultRunEnvironment());
        ASSERT_TRUE(child.Started());
        if (c.signal != 0) {
            ASSERT_TRUE(child.WaitForOutput("run 1.3.2020 24. h")) << child.Output();
            ASSERT_TRUE(child.Signal(c.signal)) << "the run ended before the signal:\n" << child.Output();
            if (c.answer) {
                ASSERT_TRUE(child.WaitForOutput("choose one of the above options: ")) << child.Output();
                if (c.whileAsked != 0) {
                    ASSERT_TRUE(child.Signal(c.whileAsked)) << child.Output();
                }
                ASSERT_TRUE(child.Write(c.answer)) << child.Output();
            }
        }
        child.CloseInput();
        // The shell sees the code modulo 256; the closing line gives it whole.
        EXPECT_EQ(child.Wait(), c.code % 256) << child.Output();
        const std::string output = child.Output();
        EXPECT_NE(output.find(c.console), std::string::npos) << output;
        const std::string closing = LastLine(output);
        EXPECT_EQ(closing.rfind("the run ended with exit code " + std::to_string(c.code) + ": ", 0), 0u) << output;
        for (const std::string& part : c.closing) {
            EXPECT_NE(closing.find(part), std::string::npos) << "missing: " << part << "\n" << closing;
        }
        // One closing line, and nothing of a finished run after a failure.
        size_t count = 0;
        for (size_t at = output.find("the run ended with exit code"); at != std::string::npos;
             at = output.find("the run ended with exit code", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << output;
        if (c.code != 0 && c.code != 55 && c.code != 99) {
            EXPECT_EQ(output.find("\nexitcode "), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("\nexitcode " + std::to_string(c.code) + "\n"), std::string::npos) << output;
        }
    }
}

// The manual's closing-line table gives, for each way a run ends, the words
// the program writes.
TEST(ExitCodes, TheManualShowsTheClosingLinesWords) {
    const std::string manual = Manual();
    for (const char* words :
         {"finished at its end date", "stopped by Ctrl-C (answer 1) after its step of <date>",
          "stopped after its step of <date>, where the data of an input end before its end date",
          "cancelled by Ctrl-C (answer 2) before its step of <date>",
          "the statistics files hold the rows written before, the rows still buffered are dropped",
          "stopped by Ctrl-C during its set-up", "failed in its set-up", "no step was run",
          "the rows of every finished step are in the statistics files", "its end state is written",
          "no end state is written (the state before stays)", "not run: <file>"}) {
        EXPECT_NE(manual.find(words), std::string::npos) << "the manual does not give: " << words;
    }
}

}  // namespace app_exit_codes_test
