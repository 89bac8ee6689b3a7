// The balance program on the second part of a run split by the example's own
// recipe (basin.ctl over a first part, basin_continue.ctl from the state it
// left): every ledger opens with the stores as the state gives them, so the
// first step and the whole second part close. Each case splits where the
// stores it is about are not empty, and says so from the program's own
// tables: the glacier's runoff storages in summer, the snow in winter, the
// soil model's runoff queues, the ponds and the tracers held as amounts
// without surface routing, the firn of a glacier that changes its extent.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/example_switches.h"
#include "support/test_support.h"
#include "support/warm_start.h"

namespace balance_warm_start_ledgers_test {

using namespace testsupport;

namespace {

// The held-at-start value of store `name` in the table headed `title` (the
// first table of that title), or -1 when the table has no such store.
double HeldAtStart(const std::string& output, const std::string& title, const std::string& name) {
    const size_t table = output.find(title + ", ");
    if (table == std::string::npos) return -1;
    const size_t end = output.find("\nresidual (in - out - change)", table);
    const std::string text = output.substr(table, end == std::string::npos ? std::string::npos : end - table);
    std::smatch m;
    const std::regex row("\n" + std::regex_replace(name, std::regex(R"([()])"), R"(\$&)") +
                         R"( +change +(\S+) +(\S+) +(\S+))");
    return std::regex_search(text, m, row) ? std::stod(m[2].str()) : -1;
}

// Every tracer held as an amount.
std::string AsAmounts(std::string text) {
    ReplaceOnce(text, "half_time = 4493 d evaporating", "half_time = 4493 d non_evaporating");
    return text;
}

// The first part of the dynamic glacier starts cold (the example's state
// holds a glacier of fixed extent); the second reads the glacier's extent
// back from the state.
std::string DynamicGlacier(std::string text, bool first) {
    const size_t at = text.find("../input/ice_firn.asc ");
    if (at != std::string::npos) text.replace(at, 9, "");
    return WithDynamicGlacier(first ? ColdStart(text) : text);
}

struct Split {
    const char* Name;
    Moment Start, FirstEnd, Resume, End;
    std::function<std::string(std::string, bool first)> Edit;
    // Stores of the water's ("basin") or a tracer's ledger ("tracer chl
    // (non_evaporating), basin") that hold something where the run is split.
    std::vector<std::pair<std::string, std::string>> Held;
};

std::string FromTheExampleState(std::string text, bool) { return text; }

const Split Splits[] = {
    {"SummerGlacierRunoffReservoirAndChannels",
     {1, 30, 6, 2019}, {24, 30, 6, 2019}, {1, 1, 7, 2019}, {6, 1, 7, 2019}, FromTheExampleState,
     {{"basin", "glacier runoff storages"},
      {"subbasin 3", "glacier runoff storages"},
      {"basin", "interception"},
      {"basin", "reservoirs"},
      {"basin", "channels"},
      {"basin", "surface routing zones and storages"},
      {"tracer tri (evaporating), basin", "reservoirs"},
      {"tracer tri (evaporating), basin", "aquifer layer 2"},
      {"tracer chl (non_evaporating), basin", "interception"}}},
    {"WinterSnow",
     {1, 1, 1, 2019}, {24, 1, 1, 2019}, {1, 2, 1, 2019}, {6, 2, 1, 2019}, FromTheExampleState,
     {{"basin", "snow (ice-free part)"},
      {"basin", "snow on the glacier part"},
      {"tracer chl (non_evaporating), basin", "snow"},
      {"tracer tri (evaporating), basin", "snow"}}},
    {"SoilRunoffQueuesAndTracersAsAmounts",
     {1, 15, 5, 2019}, {24, 15, 5, 2019}, {1, 16, 5, 2019}, {6, 16, 5, 2019},
     [](std::string text, bool first) {
         text = AsAmounts(SwitchOffWithDependents(text, {"SurfaceRoutingModel"}));
         ReplaceOnce(text, "0                          # ponding\n", "1                          # ponding\n");
         text = AddStandardGrids(text, std::string(first ? "" : "../input/") +
                                           "max_ponding.asc max_ponding_storage fillcode = 0 writecode = 0 "
                                           "statfile = max_ponding.sta statcode = 0\n");
         return first ? ColdStart(text) : text;
     },
     {{"basin", "soil runoff zones and storages"},
      {"subbasin 2", "soil runoff zones and storages"},
      {"basin", "ponds"},
      {"tracer tri (non_evaporating), basin", "soil runoff zones and storages"},
      {"tracer tri (non_evaporating), basin", "interception"}}},
    {"DynamicGlacierFirn",
     {1, 15, 5, 2019}, {24, 15, 5, 2019}, {1, 16, 5, 2019}, {6, 16, 5, 2019}, DynamicGlacier,
     {{"basin", "firn"}, {"basin", "glacier runoff storages"}}},
};

void PrintTo(const Split& split, std::ostream* out) { *out << split.Name; }

class WarmStartLedgers : public ::testing::TestWithParam<Split> {};

TEST_P(WarmStartLedgers, EveryLedgerClosesFromTheStateAsRead) {
    const Split& s = GetParam();
    TempDir dir;
    CopyExampleInput(dir);
    std::filesystem::create_directories(dir.file("output_continued"));
    // Ponds of up to 20 mm where ponding is on.
    WriteFile(dir.file("input/max_ponding.asc"), UniformGrid(ReadFile(dir.file("input/zones.asc")), "20"));
    WriteFile(dir.file("basin.ctl"),
              WithPeriod(s.Edit(ReadFile(ExampleBasinDir() + "/basin.ctl"), true), s.Start, s.FirstEnd));
    WriteFile(dir.file("basin_continue.ctl"),
              WithPeriod(s.Edit(ReadFile(ExampleBasinDir() + "/basin_continue.ctl"), false), s.Resume, s.End));
    if (HasFailure()) return;
    const RunResult first = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const RunResult run = RunProgram(RuvexBalancePath(), dir.path(), {"-steps", "basin_continue.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the ledgers of the basin and its subbasins close"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("do NOT close"), std::string::npos) << run.output;
    // -steps lists no step that does not close, the first one included.
    EXPECT_EQ(run.output.find(": residual "), std::string::npos) << run.output;
    for (const auto& [title, store] : s.Held) {
        const double held = HeldAtStart(run.output, title, store);
        EXPECT_GT(held, 0.0) << title << ": " << store << " is empty at the split\n" << run.output;
        std::printf("%s, %s: %s held at start %.4f\n", s.Name, title.c_str(), store.c_str(), held);
    }
}

INSTANTIATE_TEST_SUITE_P(Example, WarmStartLedgers, ::testing::ValuesIn(Splits),
                         [](const ::testing::TestParamInfo<Split>& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace balance_warm_start_ledgers_test
