// Statistics of the example basin that a user reads: the snow's exchange with
// the air under the energy balance, and the last rows of a run that ends
// inside a day.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace app_example_statistics_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

// The example from a cold start (`cold` false: from its shipped state), from
// hour 1 of `startDay` to hour `endHour` of `endDay` (January 2019), with the
// statistics lines `from` replaced by `to`.
void WriteBasin(const TempDir& dir, int startDay, int endDay, int endHour,
                const std::vector<std::pair<std::string, std::string>>& lines, bool cold = true) {
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    std::string control = ReadFile(BasinDir + "/basin.ctl");
    if (cold) control = ColdStart(control);
    const std::regex runTime(R"(\[model_time\]\n(.*\n){8})");
    const std::string window = "[model_time]\n1\n" + std::to_string(startDay) + "\n1\n2019\n" +
                               std::to_string(endHour) + "\n" + std::to_string(endDay) + "\n1\n2019\n";
    const std::string timed = std::regex_replace(control, runTime, window);
    ASSERT_NE(timed, control) << "the model time of the example basin has moved";
    control = timed;
    for (const auto& [from, to] : lines) {
        const size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    }
    WriteFile(dir.file("basin.ctl"), control);
}

// The rows of a statistics file: date (year, month, day, hour) and values.
struct Row {
    std::vector<int> date;
    std::vector<double> values;
};

std::vector<Row> Rows(const std::string& path) {
    std::vector<Row> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    for (int k = 0; k < 3 && std::getline(in, line); ++k) {
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Row row;
        int part = 0;
        for (int k = 0; k < 4 && words >> part; ++k) row.date.push_back(part);
        double value = 0;
        while (words >> value) row.values.push_back(value);
        if (row.date.size() == 4 && !row.values.empty()) rows.push_back(row);
    }
    return rows;
}

}  // namespace

// With the energy-balance snow method the snow evaporates (or takes up
// condensation) in the snow model, after the evapotranspiration's own snow
// step: its statistic holds the exchange the total real evapotranspiration
// counts, not 0. In the subbasins without glacier the total is interception,
// snow and soil evaporation and the transpiration of both layers. The
// example's first snow falls on 7 January (the days before are dry).
TEST(ExampleStatistics, SnowEvaporationOfTheEnergyBalanceIsWhatTheTotalCounts) {
    TempDir dir;
    const int firstDay = testsupport::RunsInstrumented() ? 7 : 1, lastDay = testsupport::RunsInstrumented() ? 8 : 7;
    const int days = lastDay - firstDay + 1;
    WriteBasin(dir, firstDay, lastDay, 24,
               {{"evar.sta 0                 # statistics: off", "evar.sta 2024"},
                {"snowevap.sta 0             # statistics: off", "snowevap.sta 2024"}});
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::vector<Row>> files;
    for (const char* name : {"snowevap.sta", "etr.sta", "interception_evaporation.sta", "evar.sta",
                             "etr_Layer_1.sta", "etr_Layer_2.sta"}) {
        files[name] = Rows(dir.file(std::string("output/") + name));
        ASSERT_EQ(files[name].size(), static_cast<size_t>(days)) << name;
    }
    double largest = 0;
    for (int day = 0; day < days; ++day) {
        // Subbasins 1 and 2 (the first two columns) hold no glacier.
        for (int zone = 0; zone < 2; ++zone) {
            auto value = [&](const char* name) { return files[name][day].values.at(static_cast<size_t>(zone)); };
            const double counted = value("etr.sta") - value("interception_evaporation.sta") - value("evar.sta") -
                                   value("etr_Layer_1.sta") - value("etr_Layer_2.sta");
            EXPECT_NEAR(value("snowevap.sta"), counted, 2e-4) << "day " << firstDay + day << ", subbasin " << zone + 1;
            largest = std::max(largest, std::fabs(value("snowevap.sta")));
        }
    }
    EXPECT_GT(largest, 1e-3) << "the snow exchanged no water with the air in January";
}

// A run from hour 1 of 1 January to hour 12 of 2 January: every daily
// statistic ends with a row of the twelve hours of 2 January, dated by its
// last step; its means and sums are those of the hourly rows of the same
// hours.
TEST(ExampleStatistics, ARunThatEndsInsideADayWritesThePartialDayAsARow) {
    const std::vector<std::pair<std::string, std::string>> daily;
    const std::vector<std::pair<std::string, std::string>> hourly{
        {"temperature.sta 2024", "temperature.sta 2001"}, {"precipitation.sta 4024", "precipitation.sta 4001"}};
    TempDir byDay, byHour;
    WriteBasin(byDay, 1, 2, 12, daily);
    WriteBasin(byHour, 1, 2, 12, hourly);
    for (const TempDir* dir : {&byDay, &byHour}) {
        const RunResult run = RunRuvex(dir->path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    struct Case {
        const char* name;
        bool mean;
    };
    for (const Case& c : {Case{"temperature.sta", true}, Case{"precipitation.sta", false}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Row> days = Rows(byDay.file(std::string("output/") + c.name));
        const std::vector<Row> hours = Rows(byHour.file(std::string("output/") + c.name));
        ASSERT_EQ(days.size(), 2u);
        ASSERT_EQ(hours.size(), 36u);
        EXPECT_EQ(days[0].date, (std::vector<int>{2019, 1, 1, 24}));
        EXPECT_EQ(days[1].date, (std::vector<int>{2019, 1, 2, 12}));
        for (size_t column = 0; column < days[1].values.size(); ++column) {
            double sum = 0;
            for (size_t h = 24; h < 36; ++h) sum += hours[h].values.at(column);
            const double expected = c.mean ? sum / 12 : sum;
            EXPECT_NEAR(days[1].values[column], expected, 1e-3 + 1e-4 * std::fabs(expected)) << "column " << column;
        }
    }
    // The rain of the twelve hours is in the file.
    double rain = 0;
    for (size_t h = 24; h < 36; ++h) rain += Rows(byHour.file("output/precipitation.sta"))[h].values.back();
    EXPECT_NEAR(Rows(byDay.file("output/precipitation.sta"))[1].values.back(), rain, 1e-3);
}

// The balance from the outputs alone: a run of days closes to 0.5 % of its
// rain, from a cold start to 2 % (1.2 %: the channels, filled at the start
// from the first runoff, and what the soil lost in the first hour, before its
// first row, are in the residual), whatever
// the statistics codes say (sums or means per day or per step), with the
// aquifer's balance grids summed over the run, and from a cold start; what
// the outputs cannot give is refused with a message that says why: a run
// that ends inside a day, and a cold start whose aquifer's start is in no
// output.
TEST(ExampleStatistics, TheBalanceFromTheOutputsClosesARunOfDaysAndRefusesWhatTheOutputsCannotGive) {
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"})
        if (FileExists(candidate)) python = candidate;
    if (python.empty()) GTEST_SKIP() << "no python3";
    const std::string tool = BasinDir + "/../../tools/balance_from_outputs.py";
    // Rain on 7 and 10 January; the sanitizer build takes 9 to 11 January,
    // rain on the 10th. The example's storages are written every step and
    // its aquifer has no fixed heads and one storage coefficient, so that its
    // start and end heads give its change at a warm start.
    const int firstDay = testsupport::RunsInstrumented() ? 9 : 6, lastDay = 11;
    using Lines = std::vector<std::pair<std::string, std::string>>;
    const Lines asShipped;
    // Evapotranspiration as daily sums, precipitation and the discharge as
    // daily means, and the aquifer's balance grids summed over the run.
    const Lines otherCodes{{"etr.sta 2024 ", "etr.sta 4024 "},
                           {"precipitation.sta 4024 ", "precipitation.sta 2024 "},
                           {"Qrouted.sta 2001 ", "Qrouted.sta 2024 "},
                           {"deltagw.asc                # grid or stack 17\n23", "deltagw.asc\n13"},
                           {"gw_balance_1.asc           # balance residual [mm]\n23", "gw_balance_1.asc\n13"},
                           {"gw_balance_2.asc\n23", "gw_balance_2.asc\n13"}};
    // A cold start without the groundwater model, whose cold-started lower
    // layer drains for a year.
    const Lines noAquifer{{"[groundwater_flow]\n1 ", "[groundwater_flow]\n0 "}};
    struct Case {
        const char* name;
        int endDay, endHour;
        const Lines& lines;
        bool cold;
        int code;
        const char* says;
        const char* limit = "0.005";
    };
    for (const Case& c :
         {Case{"shipped state", lastDay, 24, asShipped, false, 0, "residual / precipitation"},
          Case{"other statistics codes", lastDay, 24, otherCodes, false, 0, "residual / precipitation"},
          // The channels, in no output, start from what the first runoff
          // fills them with, and the soil's storage is known only after the
          // first hour: the residual holds both.
          Case{"cold start", lastDay, 24, noAquifer, true, 0, "residual / precipitation", "0.02"},
          Case{"cold start, yearly sums", firstDay, 24, asShipped, true, 2, "a cold start of the groundwater model"},
          Case{"partial day", firstDay, 12, asShipped, false, 2,
               "only a run from the first step of a day to the last step of a day"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBasin(dir, firstDay, c.endDay, c.endHour, c.lines, c.cold);
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ChildProcess balance(python, {tool, "--limit", c.limit, "output", "basin.ctl"}, dir.path(),
                             dir.file("balance.txt"));
        ASSERT_TRUE(balance.Started());
        EXPECT_EQ(balance.Wait(), c.code) << balance.Output();
        EXPECT_NE(balance.Output().find(c.says), std::string::npos) << balance.Output();
    }
}

}  // namespace app_example_statistics_test
