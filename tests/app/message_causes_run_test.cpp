// Runs of the example basin, a few hours long, with one slip a user makes:
// each ends with the code the manual gives and a message that names the
// user's file (and line), and what is wrong with it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_message_causes_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Keeps the first `lines` lines of a text file.
void KeepLines(const std::string& path, int lines) {
    const std::string text = ReadFile(path);
    size_t end = 0;
    for (int k = 0; k < lines && end != std::string::npos; ++k) {
        end = text.find('\n', end);
        if (end != std::string::npos) ++end;
    }
    WriteFile(path, text.substr(0, end));
}

// Puts the bytes of a UTF-8 byte-order mark in front of a file.
void PrependByteOrderMark(const std::string& path) { WriteFile(path, "\xEF\xBB\xBF" + ReadFile(path)); }

}  // namespace

TEST(MessageCausesRun, EachSlipEndsWithItsCodeAndNamesFileLineAndCause) {
    // In the messages, "%LINE%" stands for the number of the control file's
    // line that holds the last edit's new text; they are looked for in the
    // console.
    const std::vector<ExampleCase> cases = {
        // Data that end early end the run after their last record, as the
        // manual's code 55 says, whichever input it is.
        {"precipitation ends before the other inputs",
         {},
         [](const TempDir& dir) { KeepLines(dir.file("input/precipitation.dat"), 7); },
         55,
         {"the data of precipitation end with the record of 1.1.2019 2 h in input/precipitation.dat, before the end "
          "date 1.1.2019 3 h of [model_time]"}},
        {"temperature, the first input, ends before the others",
         {},
         [](const TempDir& dir) { KeepLines(dir.file("input/temperature.dat"), 7); },
         55,
         {"the data of temperature end with the record of 1.1.2019 2 h in input/temperature.dat"}},
        {"a symbol given two words",
         {{"$set $in = input/", "$set $in = my input/"}},
         nullptr,
         17,
         {"error in control file basin.ctl, line %LINE%: the symbol $in is given more than one word (\"my input/\")"}},
        {"a decimal comma in a subbasin parameter of the soil model",
         {{"0.05 0.05                  # channel network density", "0,05 0.05                  # channel density"}},
         nullptr,
         10,
         {"error reading channel network density: the value 0,05 is not a number (basin.ctl, line %LINE%)"}},
        {"a tracer's value out of its range",
         {{"soilini = 7 gwini = 5", "soilini = -7 gwini = 5"}},
         nullptr,
         56,
         {"error in soilini for tracer 2 (basin.ctl, line %LINE%): the value -7 lies below min_conc"},
         true},
        {"a grid with a byte-order mark",
         {},
         [](const TempDir& dir) { PrependByteOrderMark(dir.file("input/soils.asc")); },
         22,
         {"could not recognise file format", "input/soils.asc",
          "the file begins with a byte-order mark of UTF-8", "save it as plain text"}},
        {"the zone grid with a byte-order mark",
         {},
         [](const TempDir& dir) { PrependByteOrderMark(dir.file("input/zones.asc")); },
         22,
         {"could not recognise file format (ascii, double or double) for input/zones.asc",
          "the file begins with a byte-order mark of UTF-8"}},
        {"a state stack with a byte-order mark",
         {},
         [](const TempDir& dir) { PrependByteOrderMark(dir.file("input/hh.stk")); },
         22,
         {"for stack input/hh.stk", "the file begins with a byte-order mark of UTF-8"},
         true},
        {"an output folder that does not exist",
         {{"$set $out = output/", "$set $out = results/"}},
         nullptr,
         26,
         {"results/", "No such file or directory (the folder results/ does not exist)"}},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string control;
        const ExampleRun run = RunExampleCase(c, &control);
        for (const std::string& message : c.messages)
            ExpectEachIn(run.result.output, {WithEditLine(message, control, c.edits)});
        // The diagnostics close with the full code.
        if (c.code == 55) {
            EXPECT_NE(run.diagnostics.find("exitcode 55"), std::string::npos) << run.diagnostics;
        } else {
            ExpectAborted(run.diagnostics, c.code);
        }
    }
}

// The pause that tests ask for comes once, also when the program starts
// itself anew for the threads' wait policy.
TEST(MessageCausesRun, TheStartPauseComesOnce) {
    IgnoreSigpipe();
    TempDir dir;
    // A wait policy given from outside keeps the program from starting anew:
    // the child gets none, whatever the environment of the tests sets.
    ChildProcess child(RuvexBinaryPath(), {"--version"}, dir.path(), dir.file("console.txt"),
                       {"RUVEX_START_PAUSE=1", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT"});
    ASSERT_TRUE(child.Started());
    child.CloseInput();
    ASSERT_TRUE(child.WaitForOutput("start paused")) << child.Output();
    child.Signal(SIGINT);
    child.Wait();
    const std::string output = child.Output();
    EXPECT_NE(output.find("Ruvex "), std::string::npos) << output;
    EXPECT_EQ(output.find("start paused"), output.rfind("start paused")) << output;
}

}  // namespace app_message_causes_run_test
