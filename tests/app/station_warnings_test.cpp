// Station data that the interpolation cannot use as meant, named while the
// run goes on: a station that lies beyond every cell's reach or cannot be in
// the grid's projection (named at the set-up with its distance), station
// values beyond the limits of the results (named at the first step that
// crosses a limit, and summed up at the end), and a grid given under the
// name of water a switched-off sub-model hands on (named at the set-up). A
// run that takes such a station or grid by name only gives the outputs of
// the run without it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_station_warnings_test {

using namespace testsupport;

namespace {

using Change = FileChange;

std::string Unchanged(const std::string& text) { return text; }

// Each line of a station file changed: `header(k, line)` for lines 2 to 5,
// `row(line)` for the records after them.
Change EachStationLine(std::function<std::string(int, const std::string&)> header,
                       std::function<std::string(const std::string&)> row) {
    return [header, row](const std::string& text) {
        std::istringstream in(text);
        std::string out, line;
        for (int k = 1; std::getline(in, line); ++k) out += (k == 1 ? line : k <= 5 ? header(k, line) : row(line)) + "\n";
        return out;
    };
}

// A sixth station given in degrees, about 630 km from the grid in metres,
// its values those of the first station (so that no record changes from
// equal values at every station to unequal ones).
Change StationInDegrees() {
    return EachStationLine(
        [](int k, const std::string& line) {
            const char* added[] = {"", "", " 500", " 11.6", " 47.3", " Lakeside"};
            return line + added[k];
        },
        [](const std::string& line) {
            std::istringstream words(line);
            std::string y, m, d, h, first;
            words >> y >> m >> d >> h >> first;
            return line + " " + first;
        });
}

// Every value of a record shifted by `offset` or scaled by `factor`.
Change EachValue(double factor, double offset) {
    return EachStationLine([](int, const std::string& line) { return line; },
                           [factor, offset](const std::string& line) {
                               std::istringstream words(line);
                               std::ostringstream out;
                               std::string date;
                               for (int k = 0; k < 4 && words >> date; ++k) out << date << " ";
                               for (double v; words >> v;) out << std::setprecision(10) << v * factor + offset << " ";
                               return out.str();
                           });
}

struct BasinRun {
    RunResult result;
    std::vector<std::string> entries;  // the diagnostics' entries, in order
    std::map<std::string, std::string> outputs;
};

// The example basin over its first day, cold, with its control text changed
// by `edit` and each file of `files` by its change.
BasinRun RunBasin(const Change& edit, const std::map<std::string, Change>& files = {}) {
    const ExampleRun example = RunEditedExample(
        edit(ExampleControlOver(OneDay)),
        {.files = [&files](const TempDir& dir) { ChangeFiles(dir, {files.begin(), files.end()}); }, .outputs = true});
    BasinRun run;
    run.result = example.result;
    for (const DiagLine& line : DiagLines(example.diagnostics)) run.entries.push_back(XmlUnescaped(line.description));
    run.outputs = example.outputs;
    return run;
}

// The position of the first entry that holds every one of `texts`; -1 when
// none does.
long EntryWith(const BasinRun& run, const std::vector<std::string>& texts) {
    for (size_t k = 0; k < run.entries.size(); ++k) {
        bool all = true;
        for (const std::string& t : texts) all = all && run.entries[k].find(t) != std::string::npos;
        if (all) return static_cast<long>(k);
    }
    return -1;
}

std::string AllEntries(const BasinRun& run) {
    std::string text;
    for (const std::string& e : run.entries) text += e + "\n";
    return text;
}

}  // namespace

TEST(StationWarnings, AStationOffTheGridIsNamedWithItsDistanceAndTakesNoPart) {
    const BasinRun plain = RunBasin(Unchanged);
    ASSERT_EQ(plain.result.exitCode, 0) << plain.result.output;
    const BasinRun degrees = RunBasin(Unchanged, {{"input/precipitation.dat", StationInDegrees()}});
    ASSERT_EQ(degrees.result.exitCode, 0) << degrees.result.output;
    const long at = EntryWith(degrees, {"precipitation: station 6 of input/precipitation.dat (x=11.6, y=47.3) lies ",
                                        " m from the nearest cell of the grid, beyond the maximum distance of 50000 m: "
                                        "it takes no part in the interpolation",
                                        "look like degrees of longitude and latitude"});
    EXPECT_GE(at, 0) << AllEntries(degrees);
    // At the set-up, before the first step.
    EXPECT_LT(at, EntryWith(degrees, {"reached end of simulation"}));
    // On the console as well.
    EXPECT_NE(degrees.result.output.find("WARNING: precipitation: station 6 of input/precipitation.dat"),
              std::string::npos);
    // The distance: the grid's corner (600000, 200000) is the nearest any
    // cell can be, so the station lies at least 630 km off.
    const std::string& entry = degrees.entries[static_cast<size_t>(at)];
    const size_t lies = entry.find(") lies ") + 7;
    const double distance = std::stod(entry.substr(lies));
    EXPECT_GT(distance, std::hypot(600000 - 11.6, 200000 - 47.3));
    EXPECT_LT(distance, 700000);
    // No other station is named.
    EXPECT_EQ(EntryWith(degrees, {"station 5 of"}), -1);
    EXPECT_EQ(EntryWith(plain, {"m from the nearest cell of the grid"}), -1) << AllEntries(plain);
    ExpectSameOutputs(degrees.outputs, plain.outputs);

    // The nearest station takes any distance: a station that far off is
    // named by its distance as well.
    const BasinRun nearest = RunBasin(Unchanged, {{"input/temperature.dat", StationInDegrees()}});
    EXPECT_EQ(nearest.result.exitCode, 0) << nearest.result.output;
    EXPECT_GE(EntryWith(nearest, {"temperature: station 6 of input/temperature.dat (x=11.6, y=47.3) lies ",
                                  "ten times the grid's extent, at least 100 km): its coordinates cannot be in the "
                                  "grid's projection"}),
              0)
        << AllEntries(nearest);
}

TEST(StationWarnings, ValuesBeyondTheLimitsAreNamedAtTheirFirstStepAndSummedAtTheEnd) {
    struct Case {
        const char* what;
        const char* file;
        double factor, offset;
        std::vector<std::string> first;  // the entry of the first step
        std::vector<std::string> sum;    // the entry at the end
    };
    const Case cases[] = {
        {"temperature in kelvin", "input/temperature.dat", 1, 273.15,
         {"temperature (station file input/temperature.dat), step 1.1.2019 1 h: ",
          " values lay above the upper limit 60 of the results and were replaced by 60"},
         {"temperature (station file input/temperature.dat): ", " values in 24 steps, the first on 1.1.2019 1 h, lay "
          "above the upper limit 60"}},
        {"humidity as a fraction", "input/air_humidity.dat", 0.01, 0,
         {"air_humidity (station file input/air_humidity.dat), step 1.1.2019 1 h: ",
          " values lay below the lower limit 0.01 of the results and were replaced by 0.01"},
         {"air_humidity (station file input/air_humidity.dat): ", " values in 24 steps, the first on 1.1.2019 1 h, "
          "lay below the lower limit 0.01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BasinRun run = RunBasin(Unchanged, {{c.file, EachValue(c.factor, c.offset)}});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
        const long first = EntryWith(run, c.first);
        ASSERT_GE(first, 0) << AllEntries(run);
        // Named in its step, before the progress entries of the day's last
        // step ...
        const long later = EntryWith(run, {"1.1.2019 24. h"});
        ASSERT_GE(later, 0) << AllEntries(run);
        EXPECT_LT(first, later);
        // ... once, and summed up at the end.
        EXPECT_EQ(EntryWith(run, {", step 1.1.2019 2 h: "}), -1);
        EXPECT_GT(EntryWith(run, c.sum), first) << AllEntries(run);
    }
}

TEST(StationWarnings, AGridUnderTheNameOfWaterASwitchedOffSubModelHandsOnIsNamed) {
    const auto interceptionOff = [](const std::string& control) {
        return SetSectionSwitch(control, "interception_model", 0);
    };
    const BasinRun plain = RunBasin(interceptionOff);
    ASSERT_EQ(plain.result.exitCode, 0) << plain.result.output;
    EXPECT_EQ(EntryWith(plain, {"is not taken by the"}), -1);

    const BasinRun given = RunBasin([&](const std::string& control) {
        return AddStandardGrids(interceptionOff(control),
                                "throughfall.asc throughfall0 fillcode = 0 readcode = 0 defaultValue = 5\n");
    });
    ASSERT_EQ(given.result.exitCode, 0) << given.result.output;
    for (const char* taker : {"soil model", "silting-up model"}) {
        EXPECT_GE(EntryWith(given, {std::string("the grid throughfall0 (throughfall.asc) is not taken by the ") + taker +
                                        ": throughfall0 is the water the interception model hands on, and the "
                                        "interception model is off; the " + taker +
                                        " takes the snowcover_outflow of the snow model instead"}),
                  0)
            << AllEntries(given);
    }
    ExpectSameOutputs(given.outputs, plain.outputs);

    // With the snow model off as well, a grid named as the snow's outflow:
    // the canopy takes the precipitation.
    const auto bothOff = [](const std::string& control) {
        return AddStandardGrids(SetSectionSwitch(control, "snow_model", 0),
                                "outflow.asc snowcover_outflow fillcode = 0 readcode = 0 defaultValue = 5\n");
    };
    // (Without its glacier: a glacier needs the snow model.)
    const BasinRun snowOff =
        RunBasin(bothOff, {{"input/ice_firn.asc", [](const std::string& grid) { return UniformGrid(grid, "-9999"); }}});
    EXPECT_GE(EntryWith(snowOff, {"the grid snowcover_outflow (outflow.asc) is not taken by the interception model: "
                                  "snowcover_outflow is the water the snow model hands on, and the snow model is off; "
                                  "the interception model takes the precipitation instead"}),
              0)
        << snowOff.result.output << AllEntries(snowOff);
}

}  // namespace app_station_warnings_test
