// The example basin from a cold start with every source of both tracers at
// concentration 1 (the rain grids, the spring, the soil and the aquifer at
// the start, the reservoir's first water), neither decaying: tracer 1 held as
// a concentration ("evaporating"), tracer 2 as an amount ("non_evaporating").
// Every water of the basin then comes from sources at 1, so what the
// reservoir, the abstraction at the outlet and the routed rivers write can
// only be 1 or above (evaporation leaves a tracer behind).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace routing_tracer_basin_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string TracerLine(const std::string& name, const std::string& kind) {
    return name + " non_radioactive " + kind +
           " min_conc = 0 max_conc = 1e9 mg/l soilini = 1 gwini = 1 statcode = 2001 gridcode = 3 path = tracer_ "
           "statext = sta gridext = asc";
}

}  // namespace

// One run for the suite, made by the first test that needs it: the example
// cold for three weeks of January 2019, without its glacier.
class TracerBasin : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    // The run's folder; the test fails when the run could not be made.
    static const TempDir& Run() {
        if (!Dir) MakeRun();
        EXPECT_EQ(Problem, "");
        return *Dir;
    }

private:
    static void MakeRun() {
        Dir = new TempDir;
        TempDir& dir = *Dir;
        const std::string basin = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";
        fs::copy(basin + "/input", dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        for (const char* grid : {"input/tracer_1_input.asc", "input/tracer_2_input.asc"})
            WriteFile(dir.file(grid), UniformGrid(ReadFile(dir.file(grid)), "1"));
        WriteFile(dir.file("input/inflow_1.txt"), SpringAtOne(ReadFile(dir.file("input/inflow_1.txt"))));
        // No glacier: its ice melts without a tracer, which would lower the
        // concentrations below 1 by its share.
        WriteFile(dir.file("input/ice_firn.asc"), UniformGrid(ReadFile(dir.file("input/ice_firn.asc")), "0"));

        std::string control = ColdStart(ReadFile(basin + "/basin.ctl"));
        const std::regex endOfRun(R"(\[model_time\]\n(.*\n){4}24 .*\n31 .*\n12 .*\n2020 .*\n)");
        const std::string shortened =
            std::regex_replace(control, endOfRun, "[model_time]\n1\n1\n1\n2019\n24\n21\n1\n2019\n");
        if (shortened == control) Problem = "the model time of the example basin has moved";
        control = shortened;
        const std::regex chloride(R"(\nChloride [^\n]*\n)");
        const std::regex tritium(R"(\nTritium [^\n]*\n)");
        if (!std::regex_search(control, chloride) || !std::regex_search(control, tritium))
            Problem = "the example's tracers have changed";
        control = std::regex_replace(control, chloride, "\n" + TracerLine("Chloride", "evaporating") + "\n");
        control = std::regex_replace(control, tritium, "\n" + TracerLine("Tritium", "non_evaporating") + "\n");
        const std::string noInitial = "C0 = 0 0 0 0 0 0 0 0 0";
        if (control.find(noInitial) == std::string::npos) {
            Problem = "the reservoir's C0 has changed";
        } else {
            control.replace(control.find(noInitial), noInitial.size(), "C0 = 1 1 0 0 0 0 0 0 0");
        }
        WriteFile(dir.file("basin.ctl"), control);
        if (!Problem.empty()) return;
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
        if (run.exitCode != 0) Problem = "the run ended with code " + std::to_string(run.exitCode) + ":\n" + run.output;
    }

    static TempDir* Dir;
    static std::string Problem;
};

TempDir* TracerBasin::Dir = nullptr;
std::string TracerBasin::Problem;

// The aquifer's layers in both formulations: no value is taken for another
// kind (an amount for a concentration would start in the thousands), and
// the tracer held as an amount stays at 1 or above (the soil's evaporation
// can only enrich the water that reaches it).
TEST_F(TracerBasin, AquiferLayersHoldConcentrations) {
    const TempDir& dir = Run();
    for (const char* name : {"output/tracer_chlgrou1.sta", "output/tracer_chlgrou2.sta", "output/tracer_trigrou1.sta",
                             "output/tracer_trigrou2.sta"}) {
        SCOPED_TRACE(name);
        const bool amount = std::string(name).find("_tri") != std::string::npos;
        const auto rows = StatisticsValueRows(dir.file(name));
        ASSERT_EQ(rows.size(), 21u * 24u);
        for (size_t j = 0; j < rows.size(); ++j)
            for (size_t c = 4; c < rows[j].size(); ++c) {
                if (amount) {
                    ASSERT_GE(rows[j][c], 1 - 1e-9) << "row " << j + 1 << ", column " << c + 1;
                }
                ASSERT_GE(rows[j][c], 0.99) << "row " << j + 1 << ", column " << c + 1;
                ASSERT_LE(rows[j][c], 1.01) << "row " << j + 1 << ", column " << c + 1;
            }
    }
}

// The reservoir, the abstraction at the outlet (which writes the outlet's
// concentrations every hour, whatever it takes), the routed rivers and the
// aquifer's tracer held as a concentration.
TEST_F(TracerBasin, RiversReservoirAndAbstractionStayAtOneOrAbove) {
    const TempDir& dir = Run();
    struct Series {
        const char* what;
        std::string file;
        size_t first;  // column of tracer 1
    } series[] = {
        {"reservoir", "output/reservoir_1.txt", 34},
        {"abstraction at the outlet", "output/abstraction_1.txt", 5},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(s.what);
        const auto rows = StatisticsValueRows(dir.file(s.file));
        ASSERT_EQ(rows.size(), 21u * 24u);
        for (size_t j = 0; j < rows.size(); ++j) {
            ASSERT_GE(rows[j].size(), s.first + 2);
            for (size_t t = 0; t < 2; ++t)
                EXPECT_GE(rows[j][s.first + t], 1 - 1e-9) << "tracer " << t + 1 << ", record " << j + 1;
        }
    }
    for (const char* name : {"output/tracer_chlgrou1.sta", "output/tracer_chlgrou2.sta"}) {
        SCOPED_TRACE(name);
        for (const auto& row : StatisticsValueRows(dir.file(name)))
            for (size_t c = 4; c < row.size(); ++c) EXPECT_GE(row[c], 1 - 1e-9);
    }
    // The routed concentrations of every subbasin, where water flows.
    const auto routed = StatisticsValueRows(dir.file("output/Qrouted.sta"));
    for (const char* name : {"output/tracer_chlrouti.sta", "output/tracer_trirouti.sta"}) {
        SCOPED_TRACE(name);
        const auto rows = StatisticsValueRows(dir.file(name));
        // The routed discharge's file goes on with the efficiencies of the
        // comparison with the observed discharge.
        ASSERT_EQ(rows.size(), 21u * 24u);
        ASSERT_GE(routed.size(), rows.size());
        for (size_t j = 0; j < rows.size(); ++j)
            for (size_t c = 4; c < rows[j].size() && c < routed[j].size(); ++c)
                if (routed[j][c] > 0) {
                    EXPECT_GE(rows[j][c], 1 - 1e-9) << "row " << j + 1 << ", column " << c + 1;
                }
    }
}

}  // namespace routing_tracer_basin_test
