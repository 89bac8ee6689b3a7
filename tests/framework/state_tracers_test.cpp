// The tracer record of a state section: written with the names and
// formulations of the run, matched by name when read back.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/state_tracers.h"
#include "support/test_support.h"

namespace framework_state_tracers_test {

using namespace testsupport;

namespace {

std::vector<TracerInfo> Tracers(const std::vector<std::pair<std::string, int>>& list) {
    std::vector<TracerInfo> table(list.size() + 1);
    for (size_t k = 0; k < list.size(); ++k) {
        table[k + 1].name = list[k].first;
        table[k + 1].evaporating = list[k].second;
    }
    return table;
}

TEST(StateTracers, CountLineNamesEachTracerAndHowItIsHeld) {
    const std::vector<TracerInfo> run = Tracers({{"chl", 1}, {"tri", 0}});
    EXPECT_EQ(statetracers::CountLine(2, run.data()),
              "2 chl 1 tri 0 (number of tracers, each one's name and how it is held: 1 as concentrations "
              "(evaporating), 0 as amounts)\n");
    EXPECT_EQ(statetracers::CountLine(0, nullptr), "0 (number of tracers)\n");
}

TEST(StateTracers, BlocksAreMatchedByNameOrRefused) {
    const std::vector<TracerInfo> run = Tracers({{"tri", 1}, {"chl", 1}});
    const struct {
        const char* What;
        std::string Record;
        int Count;
        std::vector<int> Order;  // empty: refused
        std::string Message;
    } cases[] = {
        {"the same order", "tri 1 chl 1 (number of tracers...)", 2, {0, 1, 2}, ""},
        {"the other order", "chl 1 tri 1 (number of tracers...)\n", 2, {0, 2, 1}, ""},
        {"no tracers", "(number of tracers)", 0, {0}, ""},
        {"no record", "(number of tracers)\n", 2, {},
         "the state does not record its tracers by name and how each is held"},
        {"a tracer the run lacks", "chl 1 sod 1 (...)", 2, {}, "the state holds tracer \"sod\", which"},
        {"one tracer twice", "chl 1 chl 1 (...)", 2, {}, "tracer \"chl\" is recorded twice"},
        {"one tracer missing", "chl 1 (...)", 2, {}, "the record names 1 tracers for 2 blocks"},
        {"held as amounts", "chl 0 tri 1 (...)", 2, {},
         "reading tracer 2 (chl), held as concentrations (evaporating, 1) or as amounts (0):\nvalue in actual "
         "control is:   1\nbut value in storage file is: 0"},
        {"a formulation that is neither", "chl 1 tri x (...)", 2, {}, "tracer \"tri\" is recorded as held neither"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        std::ostringstream console;
        int code = 0;
        std::vector<int> order;
        {
            DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
            try {
                order = statetracers::MatchRecord(&writer, "state.txt", "unsatzon_model", c.Record, c.Count,
                                                  run.data());
            } catch (int thrown) {
                code = thrown;
            }
        }
        if (c.Order.empty()) {
            EXPECT_EQ(code, 71);
            const std::string messages = console.str() + XmlUnescaped(ReadFile(dir.file("diag.xml")));
            EXPECT_NE(messages.find(c.Message), std::string::npos) << messages;
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(order, c.Order);
        }
    }
}

}  // namespace

}  // namespace framework_state_tracers_test
