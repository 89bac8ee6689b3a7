// Whole runs of the example basin, a few hours long, with one mistake each:
// an input that cannot give a cell a value ends the run (code 73) naming the
// input, the date and the cell; stations whose altitudes do not fit the
// elevation model, and a "#" written directly after a value, are named in a
// WARNING; a FATAL entry names what failed, where and why. Next to each
// refusal runs its sound neighbour, which ends normally without the message.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_input_causes_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;  // control text: from, to
    std::vector<std::pair<std::string, FileChange>> files;   // input files and their changes
    int code;                                                // 0: the run ends normally
    // Parts of the console output; "%LINE%" stands for the number of the
    // control file's line that holds the last edit's new text, "%DIR%" for
    // the folder the run starts in.
    std::vector<std::string> present;
    std::vector<std::string> absent = {};
    const char* from = nullptr;  // a folder beside the control file to start the run in
    bool warm = false;           // start from the spun-up state in input/
};

// Line `number` (from 1) of a text file changed by `change`.
FileChange Line(int number, std::function<std::string(const std::string&)> change) {
    return [number, change](const std::string& text) {
        std::istringstream in(text);
        std::string out, line;
        for (int k = 1; std::getline(in, line); ++k) {
            const std::string changed = k == number ? change(line) : line;
            if (!(k == number && changed.empty())) out += changed + "\n";
        }
        return out;
    };
}

// A station row: the date, then `values` in place of the stations' values.
std::function<std::string(const std::string&)> Values(const std::string& values) {
    return [values](const std::string& line) {
        std::istringstream words(line);
        std::string out, word;
        for (int k = 0; k < 4 && words >> word; ++k) out += word + " ";
        return out + values;
    };
}

// The four labels of a header line of a station file, then `values`.
std::function<std::string(const std::string&)> Header(const std::string& values) {
    return [values](const std::string&) { return "YY MM DD HH " + values; };
}

// A text grid with the cell of row `row`, column `col` (from 1) set to `value`.
FileChange Cell(int row, int col, const std::string& value) {
    return Line(6 + row, [col, value](const std::string& line) {
        std::istringstream words(line);
        std::string out, word;
        for (int k = 1; words >> word; ++k) out += (k > 1 ? " " : "") + (k == col ? value : word);
        return out;
    });
}

// Every value of a text grid (after its six header lines) times `factor`.
FileChange Scaled(double factor) {
    return [factor](const std::string& text) {
        std::istringstream in(text);
        std::string out, line;
        for (int k = 1; std::getline(in, line); ++k) {
            if (k <= 6) {
                out += line + "\n";
                continue;
            }
            std::istringstream words(line);
            double v = 0;
            for (bool first = true; words >> v; first = false) {
                char number[64];
                std::snprintf(number, sizeof number, "%.10g", v == -9999 ? v : v * factor);
                out += (first ? "" : " ") + std::string(number);
            }
            out += "\n";
        }
        return out;
    };
}

FileChange Replaced(const std::string& from, const std::string& to) {
    return [from, to](std::string text) {
        ReplaceOnce(text, from, to);
        return text;
    };
}

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string control = Edited(ExampleControlOver(ThreeHours, c.warm), c.edits);
        const ExampleRun run =
            RunEditedExample(control, {[&c](const TempDir& dir) { ChangeFiles(dir, c.files); }, c.from});
        EXPECT_EQ(run.result.exitCode, c.code & 0xff) << run.result.output;
        for (const std::string& message : c.present)
            ExpectEachIn(run.result.output, {WithMark(WithEditLine(message, control, c.edits), "%DIR%", run.start)});
        ExpectNoneIn(run.result.output, c.absent);
        // The diagnostics close with the full code.
        if (c.code != 0) ExpectAborted(run.diagnostics, c.code);
    }
}

const std::string AllMissing = "-9999 -9999 -9999 -9999 -9999";

}  // namespace

// Station data that leave a cell without a value end the run; a station
// missing while another serves the cell does not.
TEST(InputCausesRun, AnInputWithoutAValueEndsTheRun) {
    RunCases({
        {"every precipitation station in degrees",
         {},
         {{"input/precipitation.dat", Line(3, Header("8.1 8.2 8.3 8.4 8.5"))},
          {"input/precipitation.dat", Line(4, Header("47.1 47.2 47.3 47.4 47.5"))}},
         73,
         {"FATAL: precipitation: ",
          " cells have no station of input/precipitation.dat within the maximum distance of 50000 m of "
          "[precipitation] (the first at row 9, column 42, ",
          "so their value would be missing in every step from 1.1.2019 1 h on"}},
        {"one precipitation station in degrees, the others in reach",
         {},
         {{"input/precipitation.dat", Line(3, Header("600450 604050 8.3 606050 606550"))},
          {"input/precipitation.dat", Line(4, Header("203050 203350 47.3 202950 201550"))}},
         0,
         {"precipitation: station 3 of input/precipitation.dat (x=8.3, y=47.3) lies "},
         {"FATAL", "cells have no station"}},
        {"one hour missing at every temperature station",
         {},
         {{"input/temperature.dat", Line(7, Values(AllMissing))}},
         73,
         {"FATAL: temperature, step 1.1.2019 2 h: ", " cells have no value (the first at row 9, column 42, ",
          "no station of input/temperature.dat holds a value in the record of 1.1.2019 2 h (every value lies outside "
          "the station nodata bound 9998 of [temperature])"},
         {"replaced by -60"}},
        {"one hour missing at every precipitation station",
         {},
         {{"input/precipitation.dat", Line(8, Values(AllMissing))}},
         73,
         {"FATAL: precipitation, step 1.1.2019 3 h: ",
          "no station of input/precipitation.dat holds a value in the record of 1.1.2019 3 h"}},
        // (The sound neighbour of the altitude check as well.)
        {"one hour missing at one temperature station",
         {},
         {{"input/temperature.dat", Line(7, Values("-9999 -3.8 -5.4 -5.6 -10.3"))},
          {"input/precipitation.dat", Line(8, Values("-9999 0 0 0 0"))}},
         0,
         {},
         {"FATAL", "have no value", "cells have no valid station value", "from the elevation model"}},
    });
}

// Station altitudes that do not fit the elevation model at their cells.
TEST(InputCausesRun, StationAltitudesAgainstTheElevationModel) {
    RunCases({
        {"an elevation model in feet",
         {},
         {{"input/dem.asc", Scaled(3.28084)}},
         0,
         {"WARNING: temperature: the altitude of 5 stations of input/temperature.dat differs by more than 500 m "
          "from the elevation model ",
          "station 1 at 456 m, the elevation model 1495.", "(row 30, column 5)",
          "station 5 at 1995 m, the elevation model 6544.", "(row 45, column 66)",
          "is one of them in other units (feet), or are the station coordinates in another system than the grid's?",
          "WARNING: precipitation: the altitude of 5 stations of input/precipitation.dat differs"}},
        {"one station given 800 m too high",
         {},
         {{"input/temperature.dat", Line(2, Header("456 813 1809 1058 1995"))}},
         0,
         {"WARNING: temperature: the altitude of 1 station of input/temperature.dat differs by more than 500 m from "
          "the elevation model ",
          ": station 3 at 1809 m, the elevation model 1009 m (row 16, column 39); is one"},
         {"station 1 at", "of input/precipitation.dat differs"}},
        {"one station given 400 m too high",
         {},
         {{"input/temperature.dat", Line(2, Header("456 813 1409 1058 1995"))}},
         0,
         {},
         {"from the elevation model"}},
    });
}

// A "#" directly after a value costs it its last character, as the compiler's
// rule says, and a WARNING names the file, the line and what is read.
TEST(InputCausesRun, ACommentDirectlyAfterAValue) {
    const std::string lapse = "-0.0065                    # lapse rate [K/m]";
    RunCases({
        {"-0.0065# lapse rate",
         {{lapse, "-0.0065# lapse rate [K/m]"}},
         {},
         0,
         {"WARNING: control file basin.ctl, line %LINE%: the \"#\" stands directly after \"-0.0065\", and the "
          "character in front of a \"#\" ends the line: the line is read as \"-0.006\"; put a blank before the "
          "\"#\""}},
        {"-0.0065 # lapse rate", {{lapse, "-0.0065 # lapse rate [K/m]"}}, {}, 0, {}, {"stands directly after"}},
        {"-0.0065\t# lapse rate", {{lapse, "-0.0065\t# lapse rate [K/m]"}}, {}, 0, {}, {"stands directly after"}},
    });
}

// Each FATAL entry names what failed, where, and why.
TEST(InputCausesRun, FatalEntriesNameTheirCause) {
    RunCases({
        {"a run started from another working folder",
         {},
         {},
         21,
         {"zones.asc: No such file or directory", "; names are taken from the working folder %DIR%"},
         {},
         "elsewhere"},
        {"a soil grid with a nodata cell inside the basin",
         {},
         {{"input/soils.asc", Cell(30, 40, "-9999")}},
         32,
         {"FATAL: soil type -9999 in grid ", "soils.asc (soil_types)\nis not present in the control file \nthe first "
          "such cell lies at row 30, column 40 of the grid, in subbasin 3 of the zone grid, where the grid holds its "
          "nodata value: every cell of the basin needs a code"}},
        {"a land-use code missing from the table",
         {},
         {{"input/landuse.asc", Cell(30, 40, "99")}},
         311,
         {"FATAL: land use 99 in grid ", "landuse.asc (landuse)\nis not present in the multilayer-landuse-table in the "
          "control file \nthe first such cell lies at row 30, column 40 of the grid, in subbasin 3 of the zone grid\n"},
         {"where the grid holds its nodata value"}},
        {"a grid of another cell size",
         {},
         {{"input/soils.asc", Replaced("cellsize 100", "cellsize 50")}},
         24,
         {"soils.asc has not the specified grid measures", "\n80 80   (columns)\n60 60   (rows)\n",
          "\n100 50   (cell size: differs)\n-9999 -9999   (nodata value)\n(left the model's measures, from the zone "
          "grid; right the file's)"}},
        {"a start date before the data",
         {},
         {{"input/temperature.dat", Line(6, [](const std::string&) { return std::string(); })}},
         51,
         {"dosnt contain date 1.1.2019, hour 1(feof)!\nthe records of input/temperature.dat begin with 1.1.2019 2 h, "
          "after the start date of [model_time]"}},
    });
}

}  // namespace app_input_causes_run_test
