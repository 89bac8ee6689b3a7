// Mistakes in the meteorological series, the stations and the routing inputs
// that once ran to a wrong result with exit code 0: a copy of the example
// basin, run for one or two days with one mistake made, ends with the
// input's code and a message naming the file, the line and the value, or
// runs on with a WARNING that says what was taken.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_series_input_test {

using namespace testsupport;

namespace {

const std::vector<std::string> SeriesFiles = {"input/temperature.dat", "input/precipitation.dat",
                                              "input/air_humidity.dat", "input/wind_speed.dat",
                                              "input/global_radiation.dat"};

// One change of a file of the copy ("basin.ctl" or a file under the basin).
struct Edit {
    std::vector<std::string> files;
    std::function<std::string(const std::string&)> change;
};

// The text with `from` replaced by `to` once; `from` must occur.
std::function<std::string(const std::string&)> Replace(std::string from, std::string to) {
    return [from, to](const std::string& text) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at == std::string::npos) return text;
        return text.substr(0, at) + to + text.substr(at + from.size());
    };
}

// The lines that begin with `prefix` changed by `change` (an empty result
// drops the line); at least one line must begin with it.
std::function<std::string(const std::string&)> EachLine(std::string prefix,
                                                        std::function<std::string(const std::string&)> change) {
    return [prefix, change](const std::string& text) {
        std::istringstream in(text);
        std::string line, out;
        bool found = false;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0) {
                found = true;
                line = change(line);
                if (line.empty()) continue;
            }
            out += line + "\n";
        }
        EXPECT_TRUE(found) << prefix;
        return out;
    };
}

// Everything after the line that begins with `prefix` dropped.
std::function<std::string(const std::string&)> CutAfter(std::string prefix) {
    return [prefix](const std::string& text) {
        const size_t at = text.find("\n" + prefix);
        EXPECT_NE(at, std::string::npos) << prefix;
        return at == std::string::npos ? text : text.substr(0, text.find('\n', at + 1) + 1);
    };
}

// A cold-started copy of the example basin from 1 January 2019 for `days`
// days, with the edits applied, run.
ExampleRun RunBasin(int days, const std::vector<Edit>& edits) {
    return RunEditedExample(ExampleControlOver({1, 1, 1, 2019, 24, days, 1, 2019}), {[&edits](const TempDir& dir) {
                                for (const Edit& e : edits) {
                                    for (const std::string& file : e.files)
                                        WriteFile(dir.file(file), e.change(ReadFile(dir.file(file))));
                                }
                            }});
}

struct Case {
    const char* what;
    int days;
    std::vector<Edit> edits;
    int code;                           // the exit code
    std::vector<std::string> messages;  // each in one entry of the diagnostics
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExampleRun basin = RunBasin(c.days, c.edits);
        const RunResult& run = basin.result;
        EXPECT_EQ(run.exitCode, c.code & 0xff) << run.output;
        std::vector<DiagLine> lines = DiagLines(basin.diagnostics);
        std::string entries;  // the warnings and errors, for a failure's report
        for (DiagLine& line : lines) {
            line.description = XmlUnescaped(line.description);
            if (line.level <= 2)
                entries += line.description + "\n";
        }
        for (const std::string& message : c.messages) {
            bool named = false;
            for (const DiagLine& line : lines) named = named || line.description.find(message) != std::string::npos;
            EXPECT_TRUE(named) << message << "\n" << entries;
        }
        bool aborted = false;
        for (const DiagLine& line : lines)
            aborted = aborted || line.description == "Program aborted with exit code " + std::to_string(c.code);
        EXPECT_EQ(aborted, c.code != 0 && c.code != 55) << run.output;
    }
}

std::string Row(int day, int hour) { return "2019 1 " + std::to_string(day) + " " + std::to_string(hour) + " "; }

}  // namespace

TEST(SeriesInput, RecordsThatDoNotFollowTheModelsClockAreRefused) {
    RunCases({
        // All series end at noon of the second day: every step up to their
        // last record is run, then the run ends with its own code.
        {"series end before the end date", 2, {{SeriesFiles, CutAfter(Row(2, 12))}}, 55,
         // One WARNING names them all.
         {"the data of temperature end with the record of 2.1.2019 12 h in input/temperature.dat; the data "
          "of ",
          "; the data of global_radiation end with the record of 2.1.2019 12 h in input/global_radiation.dat, before "
          "the end date 2.1.2019 24 h of [model_time]: the run ended there, with exit code 55"}},
        {"one series ends early", 2, {{{"input/wind_speed.dat"}, CutAfter(Row(2, 12))}}, 55,
         {"the data of wind_speed end with the record of 2.1.2019 12 h in input/wind_speed.dat, before the end date "
          "2.1.2019 24 h of [model_time]"}},
        {"an hour 0 in a file of hours 1 to 24", 2,
         {{{"input/temperature.dat"}, EachLine(Row(1, 24), [](const std::string& line) {
               return Row(2, 0) + line.substr(Row(1, 24).size());
           })}},
         49, {"error reading input/temperature.dat, line 29: the hour 0 breaks the model's hour convention"}},
        {"the same hour missing from every series", 1, {{SeriesFiles, EachLine(Row(1, 6), [](auto&) { return ""; })}},
         49,
         {"error reading input/temperature.dat, line 11: the date 1.1.2019 7 follows the date 1.1.2019 5 of the "
          "record before by 2 h, but the records step by 1 h: a record is missing"}},
        {"a row given twice", 1,
         {{{"input/precipitation.dat"}, EachLine(Row(1, 6), [](const std::string& line) {
               return line + "\n" + line;
           })}},
         49, {"error reading input/precipitation.dat, line 12: the date 1.1.2019 6 does not follow the date"}},
        {"two rows swapped", 1,
         {{{"input/wind_speed.dat"}, Replace("\n" + Row(1, 6), "\n" + Row(1, 99))},
          {{"input/wind_speed.dat"}, Replace("\n" + Row(1, 7), "\n" + Row(1, 6))},
          {{"input/wind_speed.dat"}, Replace("\n" + Row(1, 99), "\n" + Row(1, 7))}},
         49, {"error reading input/wind_speed.dat, line 11: the date 1.1.2019 7 follows the date 1.1.2019 5 of the "
              "record before by 2 h, but the records step by 1 h: a record is missing"}},
        {"a day that does not exist", 1,
         {{{"input/temperature.dat"}, Replace("\n" + Row(1, 6), "\n2019 2 30 6 ")}}, 49,
         {"error reading input/temperature.dat, line 11: the day 30 lies outside 1 to 28"}},
        // The routing at 30 min on hourly records ran each hour once with
        // half an hour's step.
        {"a sub-model step shorter than the records' step", 1,
         {{{"basin.ctl"}, Replace("[routing_model]\n1                          # on\n60 ",
                                  "[routing_model]\n1                          # on\n30 ")}},
         63,
         {"the time step of 30 minutes in [routing_model] is shorter than the step of 60 minutes between the "
          "records of temperature (input/temperature.dat)"}},
    });
}

TEST(SeriesInput, StationsThatCannotServeACellAreRefusedOrNamed) {
    RunCases({
        {"a value more than there are stations", 1,
         {{{"input/precipitation.dat"}, EachLine(Row(1, 5), [](const std::string& line) { return line + " 0.4"; })}},
         49,
         {"error reading input/precipitation.dat, line 10: the row holds more values than the 5 stations of the "
          "header ('0.4' is value 6)"}},
        // Every station missing: the cells have no value, and the run ends
        // in that step, naming it.
        {"a gap at every station", 1,
         {{{"input/temperature.dat"}, EachLine(Row(1, 5), [](const std::string&) {
               return Row(1, 5) + "-9999 -9999 -9999 -9999 -9999";
           })}},
         73,
         {"temperature, step 1.1.2019 5 h: ", " cells have no value (the first at row ",
          "no station of input/temperature.dat holds a value in the record of 1.1.2019 5 h"}},
        {"a value equal to the negative nodata bound", 1,
         {{{"basin.ctl"}, Replace("9998                       # station nodata bound",
                                  "9999                       # station nodata bound")},
          {{"input/temperature.dat"}, EachLine(Row(1, 5), [](const std::string&) {
               return Row(1, 5) + "-9999 -4.6 -5.9 -6.1 -10.5";
           })}},
         0,
         {"input/temperature.dat, line 10: the value -9999 of station 1 equals the negative station nodata "
          "bound of temperature and is taken as a value"}},
        // Coordinates in degrees, some 600 km from the grid in metres: the
        // inverse distance of precipitation reaches no cell, and the run
        // ends at the set-up.
        {"station coordinates in degrees", 1,
         {{{"input/temperature.dat", "input/precipitation.dat"},
           Replace("YY MM DD HH 600450 604050 603850 606050 606550\nYY MM DD HH 203050 203350 204450 202950 201550",
                   "YY MM DD HH 8.1 8.2 8.3 8.4 8.5\nYY MM DD HH 47.1 47.2 47.3 47.4 47.5")}},
         73,
         {"temperature: method 12 takes the stations of input/temperature.dat at any distance: ",
          " cells lie farther than the maximum distance of 50000 m from every station (up to ",
          "precipitation: ", " cells have no station of input/precipitation.dat within the maximum "
          "distance of 50000 m; their value is missing in every step",
          " cells have no station of input/precipitation.dat within the maximum distance of 50000 m of "
          "[precipitation] (the first at row "}},
    });
}

TEST(SeriesInput, RoutingInputsThatLoseWaterOrObservationsAreRefused) {
    const std::string ol2 =
        "  OL 2 kh = 1.5 kv = 8 bm = 3 bf = 40 tm = 0.8 nm = 30 nf = 15 I = 0.08 L = 2600 A = 2.78\n";
    const std::string observedLine = "observed_discharge.txt        # observed discharge [m3/s], in the input directory";
    RunCases({
        {"a subbasin no description reaches", 1, {{{"basin.ctl"}, Replace(ol2, "")}}, 41,
         {"subbasin 2 of the zone grid is reached by no routing description of [routing_model] in "}},
        {"observed rows swapped", 1,
         {{{"input/observed_discharge.txt"}, Replace("\n2019 1 1 3 ", "\n2019 1 1 99 ")},
          {{"input/observed_discharge.txt"}, Replace("\n2019 1 1 4 ", "\n2019 1 1 3 ")},
          {{"input/observed_discharge.txt"}, Replace("\n2019 1 1 99 ", "\n2019 1 1 4 ")}},
         203,
         {"error analysing or reading input/observed_discharge.txt at row 4 (line 5): the date 1.1.2019 3 h comes "
          "before the date of the row before; the dates of the rows must rise"}},
        // A year written twice lies far ahead: the rows after it would
        // never be reached.
        {"an observed year written twice", 1,
         {{{"input/observed_discharge.txt"}, Replace("\n2019 1 1 3 ", "\n20192019 1 1 3 ")}}, 203,
         {"at row 4 (line 5): the date 1.1.2019 4 h comes before the date of the row before"}},
        {"an observed row repeated", 1,
         {{{"input/observed_discharge.txt"},
           EachLine("2019 1 1 2 ", [](const std::string& line) { return line + "\n" + line; })}},
         203, {"at row 3 (line 4): the date 1.1.2019 2 h repeats the date of the row before"}},
        // A line before the first that begins with a digit is a header line,
        // also when its first word is a number after signs or blanks: the run
        // goes on, with a warning naming the line.
        {"an observed record with a sign pair", 1,
         {{{"input/observed_discharge.txt"}, Replace("\n2019 1 1 1 ", "\n+-2019 1 1 1 ")}}, 0,
         {"input/observed_discharge.txt, line 2: \"+-2019 1 1 1 0.250\" begins with a number after blanks, "
          "signs or a point and is taken as a header line (every line before the first that begins with a digit is "
          "one); the records begin at line 3"}},
        {"an inflow record indented", 1, {{{"input/inflow_1.txt"}, Replace("\n2019 1 1 1 ", "\n 2019 1 1 1 ")}}, 38,
         {"input/inflow_1.txt, line 2: \" 2019 1 1 1 0.0400 3.000 5.5\" begins with a number",
          "starting date 1.1.2019, 1. h in input/inflow_1.txt not found"}},
        // A missing row is a gap: that step has no observation.
        {"an observed row missing", 1,
         {{{"input/observed_discharge.txt"}, EachLine("2019 1 1 2 ", [](const std::string&) { return ""; })}}, 0,
         {}},
        {"the observed file missing", 1, {{{"basin.ctl"}, Replace(observedLine, "missing.txt")}}, 21,
         {"error opening the observed discharge file input/missing.txt named in [routing_model] (a relative name is "
          "taken in the input directory input/)"}},
        // An older control file names it from the working directory.
        {"the observed file named from the working directory", 1,
         {{{"basin.ctl"}, Replace(observedLine, "input/observed_discharge.txt")}}, 0,
         {"the observed discharge file input/observed_discharge.txt is not in the input directory "
          "(input/input/observed_discharge.txt does not exist); the file input/observed_discharge.txt of the "
          "working directory is taken"}},
    });
}

}  // namespace app_series_input_test
