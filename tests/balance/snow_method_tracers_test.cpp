// The balance program on the example basin with every kind of tracer at once
// (stable and radioactive, each held as a concentration and as an amount,
// with a half-life short enough that what decays counts) under each snow
// method, with the glacier and without it: two days of March, cold started,
// with snow and then rain, so that the packs take the tracers, lose them by
// evaporation and decay, mix with the rain and melt. Every ledger closes. The snow methods that evaporate the
// pack themselves do so within the snow model's step; with the others the
// evapotranspiration takes the snow evaporation before it, at the pack's
// concentration of the step before.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>

#include "support/example_basin_copy.h"
#include "support/test_support.h"

namespace balance_snow_method_tracers_test {

using namespace testsupport;

namespace {

// The four tracers, each with rain of its own concentration.
const char* const Tracers =
    "[substance_transport]\n"
    "4                          # tracers\n"
    "Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 2 gwini = 4 statcode = 0 "
    "gridcode = 0 path = tracer_ statext = sta gridext = asc\n"
    "Tritium radioactive half_time = 20 d evaporating min_conc = 0 max_conc = 100 mg/l soilini = 7 gwini = 5 "
    "statcode = 0 gridcode = 0 path = tracer_ statext = sta gridext = asc\n"
    "Deuterium non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 3 gwini = 1 statcode = 0 "
    "gridcode = 0 path = tracer_ statext = sta gridext = asc\n"
    "Radon radioactive half_time = 20 d non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 gwini = 6 "
    "statcode = 0 gridcode = 0 path = tracer_ statext = sta gridext = asc\n";

std::string WithFourTracers(std::string control) {
    const size_t begin = control.find("[substance_transport]\n");
    const size_t end = control.find("\n\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return "";
    control.replace(begin, end + 1 - begin, Tracers);
    return AddStandardGrids(control,
                            "tracer_3_input.asc concflux_tracer_3_input fillcode = 0 writecode = 0 statfile = "
                            "tracer_3_input.sta statcode = 0\n"
                            "tracer_4_input.asc concflux_tracer_4_input fillcode = 0 writecode = 0 statfile = "
                            "tracer_4_input.sta statcode = 0\n");
}

std::string WithSnowMethod(const std::string& control, int method) {
    const std::string line = "6                          # method: energy balance, with slides on steep cells\n";
    const size_t at = control.find(line, control.find("[snow_model]\n"));
    if (at == std::string::npos) return "";
    return control.substr(0, at) + std::to_string(method) + "                          # method\n" +
           control.substr(at + line.size());
}

// Every snow method: degree-day, temperature and wind, the two radiation
// indices (the second reads a uniform vapour pressure), the energy balance
// without and with slides, degree-day and temperature-wind with slides, and
// the methods that add drifted snow by the deposition index (7, 9, 10, 11,
// 13, 14), whose drift carries the precipitation's tracer.
const int Methods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// The spring's inflow file with a column for each of the two added
// tracers: its chloride and tritium columns once more.
void FourTracerInflow(const TempDir& dir) {
    std::istringstream in(ReadFile(dir.file("input/inflow_1.txt")));
    std::string text, line;
    while (std::getline(in, line)) {
        const size_t last = line.find_last_of(" \t");
        const size_t before = line.find_last_of(" \t", last - 1);
        text += line + line.substr(before) + "\n";
    }
    WriteFile(dir.file("input/inflow_1.txt"), text);
}

// Runs the balance program on the example under the snow method, with the
// deposition index given, and checks that every ledger closes.
void ExpectEveryLedgerCloses(int method, bool glacier, const char* depositionIndex) {
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    WriteFile(dir.file("input/tracer_3_input.asc"), UniformGrid(ReadFile(dir.file("input/tracer_1_input.asc")), "9"));
    WriteFile(dir.file("input/tracer_4_input.asc"), UniformGrid(ReadFile(dir.file("input/tracer_1_input.asc")), "5"));
    FourTracerInflow(dir);
    if (!glacier) {
        const std::string path = dir.file("input/ice_firn.asc");
        WriteFile(path, UniformGrid(ReadFile(path), "-9999"));
    }
    const std::string example = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    const std::string control = WithSnowMethod(
        WithFourTracers(testsupport::WithModelTimeLines(ColdStart(example), "1\n11\n3\n2019\n24\n12\n3\n2019\n\n")), method);
    ASSERT_FALSE(control.empty()) << "the example's tracers or snow method have moved";
    const std::string grid = ReadFile(dir.file("input/tracer_1_input.asc"));
    WriteFile(dir.file("input/deposition_index.asc"), UniformGrid(grid, depositionIndex));
    WriteFile(dir.file("input/vapor_pressure.asc"), UniformGrid(grid, "6"));
    WriteFile(dir.file("basin.ctl"),
              AddStandardGrids(control,
                               "deposition_index.asc deposition_index fillcode = 0 writecode = 0 statfile = "
                               "deposition_index.sta statcode = 0\n"
                               "vapor_pressure.asc vapor_pressure fillcode = 0 writecode = 0 statfile = "
                               "vapor_pressure.sta statcode = 0\n"));

    const RunResult run = RunProgram(RuvexBalancePath(), dir.path(), {"-steps", "basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the ledgers of the basin and its subbasins close"), std::string::npos) << run.output;
    for (const char* kind : {"chl (non_evaporating)", "tri (evaporating)", "deu (evaporating)", "rad (non_evaporating)"})
        EXPECT_NE(run.output.find(std::string("the ledgers of tracer ") + kind + " close"), std::string::npos)
            << kind << "\n" << run.output;
    EXPECT_EQ(run.output.find(": residual "), std::string::npos) << run.output;
}

class SnowMethodTracers : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SnowMethodTracers, EveryLedgerCloses) {
    const auto [method, glacier] = GetParam();
    ExpectEveryLedgerCloses(method, glacier, "1");
}

// A negative deposition index blows part of the snowfall away: that snow
// takes the precipitation's tracer with it, with slides and without.
TEST(SnowMethodTracersErosion, EveryLedgerCloses) {
    for (const int method : {7, 10}) {
        SCOPED_TRACE("method " + std::to_string(method));
        ExpectEveryLedgerCloses(method, false, "-0.5");
    }
}

INSTANTIATE_TEST_SUITE_P(Example, SnowMethodTracers,
                         ::testing::Combine(::testing::ValuesIn(Methods), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return "Method" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "WithGlacier" : "WithoutGlacier");
                         });

}  // namespace

}  // namespace balance_snow_method_tracers_test
