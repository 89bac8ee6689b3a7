// Whole runs of the real executable on the example basin with one key or
// count of its tables changed: a misspelt or repeated key, a list short of a
// horizon, an entry beyond its count. Each run ends at set-up with the
// table's code and a message naming the key and the line of the control file
// the user wrote; a key read loosely (the tracer lines) gives a WARNING and
// the run goes on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_keyed_blocks_run_test {

using namespace testsupport;

namespace {

struct RunCase {
    const char* what;
    std::string from, to;  // one change of the control text
    int code;              // 0: the run ends normally, with a WARNING
    std::vector<std::string> messages;
    std::string lineOf;  // text whose line (after the change) the message names
};

void RunCases(const std::vector<RunCase>& cases) {
    const std::string original = ExampleControlOver(OneDay);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string control = Edited(original, {{c.from, c.to}});
        const ExampleRun run = RunEditedExample(control);
        EXPECT_EQ(run.result.exitCode, c.code) << run.result.output;
        ExpectMessagesNamingLine(run.messages, c.messages, control, c.lineOf);
        const bool ended = run.result.output.find("reached end of simulation") != std::string::npos;
        EXPECT_EQ(ended, c.code == 0) << run.result.output;
    }
}

}  // namespace

TEST(KeyedBlocksRun, UnknownRepeatedAndMissingKeysAndCounts) {
    const std::vector<RunCase> cases = {
        {"misspelt multilayer key", "k_extinct = 0.5", "k_extinc = 0.5", 110,
         {"the key \"k_extinc\" is not known", "multilayer_landuse_table code 21: some parameters could not be read"},
         "k_extinc ="},
        {"misspelt land-use key", "IntercepCap = 0.3", "IntercptCap = 0.3", 29,
         {"the key \"IntercptCap\" is not known", "landuse table code 11: some values could not be read"},
         "IntercptCap"},
        {"repeated land-use key", "  LAI = 1.5 2.5 4.0 4.5 3.0 1.5;\n",
         "  LAI = 1.5 2.5 4.0 4.5 3.0 1.5;\n  LAI = 1.5 2.5 4.0 4.5 3.0 1.5;\n", 29,
         {"the key \"LAI\" is given twice"}, ""},
        {"soil list short of a horizon", "thickness = 0.1 0.3 0.5;", "thickness = 0.1 0.3;", 29,
         {"the list \"thickness\" holds 2 values for 3 horizons", "Soil table code 3: some values could not be read"},
         "thickness = 0.1 0.3;"},
        {"required soil key missing", "  theta_sat = 0.45 0.43 0.40;\n", "\n", 29,
         {"the key \"theta_sat\" is missing", "Soil table code 3: some values could not be read"}, ""},
        {"tracer count of 1 with two lines", "2                          # tracers", "1", 56,
         {"holds a tracer beyond the number of tracers (1)"}, "Tritium radioactive"},
        {"misspelt tracer key is named and the run goes on", "gwini = 4", "gwini = 4 gwinit = 5", 0,
         {"the key \"gwinit\" is not known and is not read"}, "Chloride non_radioactive"},
    };
    RunCases(cases);
}

}  // namespace app_keyed_blocks_run_test
