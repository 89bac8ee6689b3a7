// The balance program on the example basin in the configurations a user may
// choose: cold from 15 to 16 May 2019, two days of rain, with every sub-model
// on and with one after the other switched off (the snow with its glacier,
// the interception, both with and without the silting-up, the glacier, the
// silting-up, surface routing, the groundwater model, the irrigation, the
// radiation correction, the soil heat, the routing). In each the water
// ledger books the precipitation that the first sub-model receiving it takes
// (the snow model, without it the interception, without both the silting-up
// or the soil), so that the ledger of the basin and of every subbasin
// closes, and so does every tracer's: the program ends with 0. Without the
// snow model the example's glacier cells are taken out as well: the snow
// model alone melts a glacier and carries its water on, so a run that keeps
// them without it is refused at the start.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin_copy.h"
#include "support/example_switches.h"
#include "support/test_support.h"

namespace balance_configurations_test {

using namespace testsupport;

namespace {

struct Configuration {
    const char* Name;
    std::vector<std::string> Off;  // sections switched off, with what depends on them
    bool Glacier = true;           // false: "ice_firn" without a glacier cell
};

const Configuration Configurations[] = {
    {"AllOn", {}},
    {"SnowOff", {"snow_model", "ice_firn"}, false},
    {"InterceptionOff", {"interception_model"}},
    {"SnowAndInterceptionOff", {"snow_model", "ice_firn", "interception_model"}, false},
    {"SnowInterceptionAndSiltingUpOff", {"snow_model", "ice_firn", "interception_model", "SiltingUpModel"}, false},
    {"GlacierOff", {}, false},
    {"SiltingUpOff", {"SiltingUpModel"}},
    {"SurfaceRoutingOff", {"SurfaceRoutingModel"}},
    {"GroundwaterOff", {"groundwater_flow"}},
    {"IrrigationOff", {"irrigation"}},
    {"RadiationCorrectionOff", {"radiation_correction"}},
    {"SoilHeatOff", {"heat_transfer"}},
    {"RoutingOff", {"routing_model"}},
};

// The number in the line of a ledger's table that starts with `label`,
// after the table headed `title` (0 when there is none).
double TableValue(const std::string& output, const std::string& title, const std::string& label) {
    const size_t table = output.find(title + ", ");
    if (table == std::string::npos) return 0;
    const size_t line = output.find("\n" + label + " ", table);
    if (line == std::string::npos) return 0;
    const std::regex number(R"(-?[0-9.]+(e[-+][0-9]+)?)");
    const std::string rest = output.substr(line + 1 + label.size(), 80);
    std::smatch m;
    return std::regex_search(rest, m, number) ? std::stod(m[0].str()) : 0.0;
}

// The grid "ice_firn" of `dir` without a glacier cell.
void NoGlacier(const TempDir& dir) {
    const std::string path = dir.file("input/ice_firn.asc");
    WriteFile(path, UniformGrid(ReadFile(path), "-9999"));
}

class BalanceConfigurations : public ::testing::TestWithParam<size_t> {};

TEST_P(BalanceConfigurations, PrecipitationIsBookedAndEveryLedgerCloses) {
    const Configuration& configuration = Configurations[GetParam()];
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    if (!configuration.Glacier) NoGlacier(dir);
    const std::string example = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    const std::string control = testsupport::WithModelTimeLines(
        SwitchOffWithDependents(ColdStart(example), configuration.Off), "1\n15\n5\n2019\n24\n16\n5\n2019\n\n");
    WriteFile(dir.file("basin.ctl"), control);

    const RunResult run = RunProgram(RuvexBalancePath(), dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the ledgers of the basin and its subbasins close"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("do NOT close"), std::string::npos) << run.output;
    // Rain fell on both days: the basin's and every subbasin's ledger books
    // it, whichever sub-model takes it.
    for (const char* ledger : {"basin", "subbasin 1", "subbasin 2", "subbasin 3"}) {
        SCOPED_TRACE(ledger);
        EXPECT_GT(TableValue(run.output, ledger, "precipitation"), 10.0) << run.output;
        std::printf("%s, %s: residual %.3e mm, residual / precipitation %.3e\n", configuration.Name, ledger,
                    TableValue(run.output, ledger, "residual (in - out - change)"),
                    TableValue(run.output, ledger, "residual / precipitation"));
    }
}

// The snow model off with the example's glacier cells kept: the run is
// refused before its first step, naming the grid, a glacier cell and the
// section, and the balance program passes the refusal on.
TEST(BalanceConfigurationsRefused, SnowOffWithGlacierCells) {
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    const std::string example = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    const std::string control = testsupport::WithModelTimeLines(
        SwitchOffWithDependents(ColdStart(example), {"snow_model", "ice_firn"}), "1\n15\n5\n2019\n24\n16\n5\n2019\n\n");
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult balance = RunProgram(RuvexBalancePath(), dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(balance.exitCode, 2) << balance.output;
    EXPECT_NE(balance.output.find("the set-up of basin.ctl ended with code 17"), std::string::npos) << balance.output;
    {
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
        EXPECT_EQ(run.exitCode, 17) << run.output;
        EXPECT_NE(run.output.find("FATAL: the grid \"ice_firn\" (file \"ice_firn.asc\") puts a glacier on the cell "
                                  "of row "),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("but [snow_model] is off: only the snow model melts a glacier and carries its water "
                                  "on"),
                  std::string::npos)
            << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Example, BalanceConfigurations, ::testing::Range<size_t>(0, std::size(Configurations)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Configurations[info.param].Name);
                         });

}  // namespace

}  // namespace balance_configurations_test
