// The example basin as a user tries it: started cold in January 2019 with
// every source of both tracers at concentration 1 (the rain grids, the
// spring's columns of the inflow file, the soil's and the aquifer's start,
// the reservoir's start) and no decay, run by the executable. All water of
// the basin then comes from sources at 1, so no concentration written can
// fall below 1; a tracer that leaves with the evaporating water stays at 1.
// The glacier's water carries no tracer: the subbasin that holds the glacier
// (3) runs off below 1 by its glacier share, and is left to the tracer
// ledger of `make balance`.
//
// Checked here, in both formulations: the hourly concentrations the snow
// model, the interception, the silting-up, the soil model, surface routing
// and both aquifer layers write per subbasin, the routing's subbasins, the
// reservoir and the abstraction at the outlet. Water condensing on the snow
// brings no tracer and dilutes one held as an amount: held as amounts, the
// snow and what lies downstream of it are checked with the air so dry
// (10 % at every station) that the snow only gives off vapour.
// Where a statistic has no water to average it writes 0; those rows are
// left out, and every file must still give values.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_tracer_sources_at_one_test {

using namespace testsupport;

namespace {

// The text with the fields of every row after the first `header` rows
// replaced by what `value(position from 0, field)` gives.
std::string RewriteFields(const std::string& text, int header,
                          const std::function<std::string(int, const std::string&)>& value) {
    std::istringstream in(text);
    std::ostringstream out;
    int line = 0;
    for (std::string row; std::getline(in, row); ++line) {
        if (line < header) {
            out << row << "\n";
            continue;
        }
        std::istringstream fields(row);
        int k = 0;
        for (std::string field; fields >> field; ++k) out << (k ? " " : "") << value(k, field);
        out << "\n";
    }
    return out.str();
}

// The example cold from `firstDay` to `lastDay` January 2019 with every
// tracer source at 1, no decay, the tracers held as `formulation`, hourly
// tracer statistics.
void WriteExperiment(const TempDir& dir, const std::string& formulation, int firstDay, int lastDay, bool dryAir) {
    CopyExampleInput(dir);
    if (dryAir) {
        // Every station's relative humidity at 10 %: the snow gives off
        // vapour and takes none on.
        const std::string humidity = dir.file("input/air_humidity.dat");
        WriteFile(humidity, RewriteFields(ReadFile(humidity), 5, [](int k, const std::string& field) {
                      return k < 4 ? field : std::string("10");
                  }));
    }
    std::string control =
        WithRunPeriod(ColdStart(ReadFile(ExampleBasinDir() + "/basin.ctl")), {1, firstDay, 1, 2019, 24, lastDay, 1, 2019});
    const std::regex tracer(R"((\n\w+) (non_)?radioactive (half_time = \S+ d )?(non_)?evaporating (.*) soilini = \S+ gwini = \S+ statcode = \d+)");
    const std::string changed = std::regex_replace(control, tracer,
                                                   "$1 non_radioactive " + formulation +
                                                       " $5 soilini = 1 gwini = 1 statcode = 2001");
    ASSERT_NE(changed, control) << "the tracer lines of the example basin have changed";
    control = changed;
    const std::string reservoir = std::regex_replace(control, std::regex(R"(C0 = 0 0 0 0 0 0 0 0 0)"),
                                                     "C0 = 1 1 1 1 1 1 1 1 1");
    ASSERT_NE(reservoir, control) << "the reservoir's start concentrations have changed";
    WriteFile(dir.file("basin.ctl"), reservoir);
    for (const char* grid : {"input/tracer_1_input.asc", "input/tracer_2_input.asc"})
        WriteFile(dir.file(grid), UniformGrid(ReadFile(dir.file(grid)), "1"));
    WriteFile(dir.file("input/inflow_1.txt"), SpringAtOne(ReadFile(dir.file("input/inflow_1.txt"))));
}

// The value rows of a statistics or table file of the run, as numbers.
std::vector<std::vector<double>> DataRows(const std::string& path) { return RowsOfYear(path, "2019"); }

// The files print six significant digits.
constexpr double Printed = 5e-6;

struct Check {
    int Values = 0;
    double Lowest = 1e300, Highest = -1e300;
    std::string Where;
    void Add(double c, const std::string& where) {
        ++Values;
        if (c < Lowest) Lowest = c, Where = where;
        Highest = std::max(Highest, c);
    }
};

}  // namespace

TEST(TracerSourcesAtOne, EveryConcentrationWrittenStaysAtOneOrAbove) {
    // The first snow falls on 7 January: the sanitizer build takes 6 and 7
    // January (started cold on the 7th, the soil and the surface give no
    // value in two days).
    const int firstDay = testsupport::RunsInstrumented() ? 6 : 1, lastDay = testsupport::RunsInstrumented() ? 7 : 16;
    struct Case {
        std::string Formulation;
        bool DryAir;  // no water condenses on the snow
    };
    for (const Case& experiment : {Case{"evaporating", false}, Case{"non_evaporating", false},
                                   Case{"non_evaporating", true}}) {
        const std::string formulation = experiment.Formulation + (experiment.DryAir ? ", dry air" : "");
        SCOPED_TRACE(formulation);
        const bool evaporating = experiment.Formulation == "evaporating";
        // Held as amounts, the tracer of water that evaporated stays behind:
        // concentrations rise above 1, they cannot fall below it, unless
        // water condenses on the snow.
        const bool checkAll = evaporating || experiment.DryAir;
        TempDir dir;
        WriteExperiment(dir, experiment.Formulation, firstDay, lastDay, experiment.DryAir);
        if (HasFatalFailure()) return;
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Statistics per subbasin: columns 5 and 6 (subbasins 1 and 2).
        std::vector<std::string> statistics;
        for (const char* name : {"chl", "tri"})
            for (const char* model : {"snow_", "inter", "Silti", "unsat", "Surfa", "grou1", "grou2"})
                statistics.push_back(std::string("tracer_") + name + model + ".sta");
        if (checkAll)
            for (const char* name : {"chl", "tri"}) statistics.push_back(std::string("tracer_") + name + "routi.sta");
        for (const std::string& file : statistics) {
            SCOPED_TRACE(file);
            Check check;
            const auto rows = DataRows(dir.file("output/" + file));
            ASSERT_FALSE(rows.empty());
            for (const auto& row : rows) {
                ASSERT_GE(row.size(), 7u);
                for (size_t c = 4; c <= 5; ++c)
                    if (row[c] != 0)
                        check.Add(row[c], "day " + std::to_string(static_cast<int>(row[2])) + " hour " +
                                              std::to_string(static_cast<int>(row[3])) + ", subbasin " +
                                              std::to_string(c - 3));
            }
            std::printf("%s %s: %d values in %.9g .. %.9g\n", formulation.c_str(), file.c_str(), check.Values,
                        check.Lowest, check.Highest);
            // The silting-up runs off only after tillage (April), and the
            // winter's snow leaves the canopy nearly dry: they may give no
            // value; what they give is checked.
            const bool mayBeDry = file.find("Silti") != std::string::npos || file.find("inter") != std::string::npos;
            if (!mayBeDry) {
                EXPECT_GT(check.Values, 0);
            }
            if (check.Values == 0) continue;
            // Water that condenses on the snow brings no tracer: a tracer
            // held as an amount is diluted by it in the pack.
            if (!checkAll && file.find("snow_") != std::string::npos) continue;
            EXPECT_GE(check.Lowest, 1 - Printed) << check.Where;
            if (evaporating) {
                EXPECT_LE(check.Highest, 1 + Printed);
            }
        }
        if (!checkAll) continue;
        // The reservoir's and the abstraction's water: the last two columns.
        for (const char* file : {"reservoir_1.txt", "abstraction_1.txt"}) {
            SCOPED_TRACE(file);
            Check check;
            for (const auto& row : DataRows(dir.file(std::string("output/") + file)))
                for (size_t c = row.size() - 2; c < row.size(); ++c)
                    check.Add(row[c], "day " + std::to_string(static_cast<int>(row[2])) + " hour " +
                                          std::to_string(static_cast<int>(row[3])));
            std::printf("%s %s: %d values in %.9g .. %.9g\n", formulation.c_str(), file, check.Values, check.Lowest,
                        check.Highest);
            EXPECT_GT(check.Values, 0);
            EXPECT_GE(check.Lowest, 1 - 1e-9) << check.Where;
            if (evaporating) {
                EXPECT_LE(check.Highest, 1 + 1e-9) << check.Where;
            }
        }
    }
}

}  // namespace app_tracer_sources_at_one_test
