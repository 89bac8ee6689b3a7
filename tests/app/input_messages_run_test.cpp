// Whole runs of the example basin, a few hours long, with one input changed
// in a way that used to pass without a word or with a message that named the
// wrong file: a NUL byte in the control file, values of "[output_interval]",
// station values beyond the limits of the results, a warm start that leaves
// a store unread, a series that ends early, files that cannot be opened or
// are not what they claim to be. Each case ends with its code and a FATAL
// entry naming the file and the cause, or runs to its end with a WARNING.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_input_messages_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every line of a text file after its first `keep` lines for which `change`
// returns a replacement.
void RewriteLines(const std::string& path, const std::function<std::string(int, const std::string&)>& change) {
    const std::string text = ReadFile(path);
    std::string out;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += change(++number, text.substr(start, end - start));
        start = end + 1;
    }
    WriteFile(path, out);
}

// A station row with every value turned by `f`; other lines as they are.
std::string StationRow(const std::string& line, const std::function<double(double)>& f) {
    if (line.empty() || line[0] < '0' || line[0] > '9') return line + "\n";
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < line.size()) {
        const size_t next = line.find(' ', at);
        tokens.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    std::string out;
    for (size_t k = 0; k < tokens.size(); ++k) {
        std::string token = tokens[k];
        if (k >= 4) {
            char number[64];
            std::snprintf(number, sizeof number, "%.2f", f(std::stod(token)));
            token = number;
        }
        out += (k ? " " : "") + token;
    }
    return out + "\n";
}

void RunCases(const std::vector<ExampleCase>& cases) {
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ExampleRun run = RunExampleCase(c);
        // Data that end early end the run as a finished one, with its own code
        // and a WARNING.
        const bool finished = c.code == 0 || c.code == 55;
        const std::string entries = DiagEntries(run.diagnostics, finished ? 2 : 1);
        if (finished) {
            EXPECT_NE(run.result.output.find("reached end of simulation"), std::string::npos) << run.result.output;
            EXPECT_NE(run.result.output.find("exitcode " + std::to_string(c.code)), std::string::npos)
                << run.result.output;
        } else {
            ExpectAborted(entries, c.code);
        }
        ExpectEachIn(entries, c.messages);
    }
}

}  // namespace

// A NUL byte cuts no value short: the compiler refuses the line. The values
// of "[output_interval]" and the storage statistics line are whole numbers.
TEST(InputMessagesRun, ControlFileLines) {
    using namespace std::string_literals;
    RunCases({
        {"NUL byte inside a number",
         {{"24                         # log interval", "8\0\"0\"                      # log interval"s}},
         nullptr,
         17,
         {"error in control file basin.ctl, line ", "holds a NUL byte at character 2 (after \"8\")"}},
        {"NUL byte inside a file name",
         {{"irrigation_gw.sta 2001", "irrigatio\0n_gw.sta 2001"s}},
         nullptr,
         17,
         {"holds a NUL byte at character 10 (after \"irrigatio\")"}},
        {"min_to_int_end nan",
         {{"0                          # minutes from the hour", "nan                        # minutes"}},
         nullptr,
         17,
         {"min_to_int_end", "the value nan lies outside 0 to", "basin.ctl, line 37"}},
        {"min_to_int_end inf",
         {{"0                          # minutes from the hour", "inf                        # minutes"}},
         nullptr,
         17,
         {"min_to_int_end", "the value inf lies outside"}},
        {"warning switch 1.5",
         {{"0                          # warnings of the meteorological inputs", "1.5 # warnings"}},
         nullptr,
         17,
         {"warning switch", "the value 1.5 is not a whole number"}},
        {"storage statistics code with a letter",
         {{"sr_storage.sta 2001", "sr_storage.sta 2024e"}},
         nullptr,
         17,
         {"storage statistics code after the file name sr_storage.sta", "the value 2024e is not a whole number",
          "basin.ctl, line "}},
        {"min_to_int_end -1 is taken as 0",
         {{"0                          # minutes from the hour", "-1                         # minutes"}},
         nullptr,
         0,
         {"[output_interval], min_to_int_end (", "basin.ctl, line 37): -1 is taken as 0"}},
        {"output unit 5 is taken as 0",
         {{"1                          # output unit", "5                          # output unit"}},
         nullptr,
         0,
         {"output unit (", "): 5 is taken as 0"}},
    });
}

// Station values beyond the limits of the results are replaced as the section
// says, and each input says how many, from when, and by which limit; a
// missing-value marker within the station nodata bound is named once.
TEST(InputMessagesRun, StationValuesBeyondTheLimits) {
    RunCases({
        {"temperatures in kelvin",
         {},
         [](const TempDir& dir) {
             RewriteLines(dir.file("input/temperature.dat"),
                          [](int, const std::string& line) {
                              return StationRow(line, [](double v) { return v + 273.15; });
                          });
         },
         0,
         {"temperature.dat): 6459 values in 3 steps, the first on 1.1.2019 1 h, "
          "lay above the upper limit 60 of the results and were replaced by 60; the highest was 271.719"}},
        {"humidity in per cent with the scaling factor 1",
         {{"0.01                       # scaling factor: % to 1/1", "1                          # scaling factor"}},
         nullptr,
         0,
         {"air_humidity.dat): ", "first on 1.1.2019 1 h",
          "lay above the upper limit 1 of the results and were replaced by 1"}},
        {"-999 as a missing value",
         {},
         [](const TempDir& dir) {
             RewriteLines(dir.file("input/temperature.dat"), [](int number, const std::string& line) {
                 return number == 7 ? StationRow(line, [](double) { return -999; }) : line + "\n";
             });
         },
         0,
         {"temperature.dat, line 7: the value -999 of station 1 looks like a missing-value marker but lies "
          "within the station nodata bound 9998 of temperature",
          "temperature.dat): 2153 values in 1 step, the first on 1.1.2019 2 h, lay "
          "below the lower limit -60 of the results and were replaced by -60; the lowest was -1005.97"}},
    });
}

// A warm start whose sub-models leave their stored stores unread says so,
// naming the stores and their files.
TEST(InputMessagesRun, WarmStartWithAStoreLeftUnread) {
    RunCases({
        {"snow read switch 0",
         {{"$warm                      # snow state grids", "0                          # snow state grids"}},
         nullptr,
         0,
         {"snow_model: the run starts warm (the soil model reads its state), but the read switch of "
          "[snow_model] leaves these stored stores unread, so they start anew: solid snow storage (input/"},
         true},
        {"surface routing and groundwater read switches 0",
         {{"$warm                      # storages: read from the storage content file",
           "0                          # storages"},
          {"$warm                      # start heads", "0                          # start heads"}},
         nullptr,
         0,
         {"surface storages (storage content file) (input/surfrout_state.txt_0)",
          "groundwater head of layer 1 (input/gw_head_1.asc)"},
         true},
        {"interception and silting-up read switches 0",
         {{"$warm                      # storages: read at a warm start", "0 # storages"},
          {"$warm                      # silting-up state grids", "0 # silting-up state grids"}},
         nullptr,
         0,
         {"interception storage (input/interception_storage.asc), interception storage of layer 1 (input/",
          "disposition (input/disposition.asc), rain pause (input/rainpause.asc)"},
         true},
    });
}

// Messages that name the file at fault and the system's reason.
TEST(InputMessagesRun, MessagesNameTheFileAtFault) {
    RunCases({
        {"temperature ends before precipitation",
         {},
         [](const TempDir& dir) {
             RewriteLines(dir.file("input/temperature.dat"),
                          [](int number, const std::string& line) { return number <= 7 ? line + "\n" : ""; });
         },
         55,
         {"the data of temperature end with the record of 1.1.2019 2 h in input/temperature.dat, before the end date "
          "1.1.2019 3 h of [model_time], while those of precipitation, "}},
        {"station file without its names line",
         {},
         [](const TempDir& dir) {
             RewriteLines(dir.file("input/temperature.dat"),
                          [](int number, const std::string& line) { return number == 5 ? "" : line + "\n"; });
         },
         51,
         {"dosnt contain date 1.1.2019, hour 1(feof)!",
          "line 5 holds the data row of 1.1.2019 1 h where the line of the station names is expected"}},
        {"missing station file",
         {},
         [](const TempDir& dir) { fs::remove(dir.file("input/precipitation.dat")); },
         49,
         {"error opening", "precipitation.dat: No such file or directory"}},
        {"soil subbasin codes end before the largest",
         {{"1 3                        # subbasin codes", "1 2                        # subbasin codes"}},
         nullptr,
         10,
         {"error! there is no code 1", "the line of subbasin codes (", "ends with the code 2, but the list must end "
                                                                        "with the largest subbasin code 3"}},
        {"grid header in capitals",
         {},
         [](const TempDir& dir) {
             std::string grid = ReadFile(dir.file("input/soils.asc"));
             ReplaceOnce(grid, "ncols", "NCOLS");
             WriteFile(dir.file("input/soils.asc"), grid);
         },
         22,
         {"could not recognise file format", "soils.asc", "the file begins with \"NCOLS\": a text grid begins with "
                                                          "\"ncols\" in lower case"}},
        {"missing grid: one FATAL line with the reason",
         {},
         [](const TempDir& dir) { fs::remove(dir.file("input/soils.asc")); },
         21,
         {"still error opening", "soils.asc - no retry.;No such file or directory"}},
        {"compiled control file cannot be created",
         {},
         [](const TempDir& dir) { fs::create_directory(dir.file("basin.ctl_0.$$$")); },
         28,
         {"error opening basin.ctl_0.$$$: Is a directory"}},
        {"storage content file missing at a warm start",
         {},
         [](const TempDir& dir) { fs::remove(dir.file("input/storage_content.txt_0")); },
         64,
         {"error opening storage content file", "storage_content.txt_0: No such file or directory"},
         true},
    });
}

// One missing grid gives one FATAL line.
TEST(InputMessagesRun, OneFatalLinePerMissingFile) {
    const ExampleRun run = RunEditedExample(ExampleControlOver(ThreeHours),
                                            {[](const TempDir& dir) { fs::remove(dir.file("input/soils.asc")); }});
    EXPECT_EQ(run.result.exitCode, 21);
    const std::string fatal = DiagEntries(run.diagnostics, 0);
    size_t named = 0;
    for (size_t at = fatal.find("soils.asc"); at != std::string::npos; at = fatal.find("soils.asc", at + 1)) ++named;
    EXPECT_EQ(named, 1u) << fatal;
}

// Values that cannot mean what they say, dates that are none of the
// calendar, lines beyond a count and text where no reader looks: each is
// refused with its code, naming the user's file, line and value; values the
// model reads loosely by design run with a WARNING.
TEST(InputMessagesRun, ValuesByTheirMeaning) {
    const std::string time = "[model_time]\n1\n1\n1\n2019\n3\n1\n1\n2019\n";
    RunCases({
        {"k_extinct 1e300",
         {{"k_extinct = 0.5;", "k_extinct = 1e300;"}},
         nullptr,
         110,
         {"the value 1e+300 of \"k_extinct\" must lie within 0 to 10 (basin.ctl, line 164)"}},
        {"soil alpha 0",
         {{"alpha = 1.8 1.5 1.2;", "alpha = 0 1.5 1.2;"}},
         nullptr,
         29,
         {"Soil table code 3: layer 1: alpha (here 0 1/m) must be above 0 (basin.ctl, line 220)"}},
        {"a key after the closing brace of a land use",
         {{"-0.025 -0.025 -0.025;\n}\n21 forest", "-0.025 -0.025 -0.025;\n} IntercptCap = 0.9;\n21 forest"}},
         nullptr,
         29,
         {"landuse table code 11: the text \"IntercptCap = 0.9;\" stands after the closing \"}\", where nothing is "
          "read (basin.ctl, line 182)"}},
        {"a tracer both evaporating and not",
         {{"Chloride non_radioactive non_evaporating", "Chloride non_radioactive non_evaporating evaporating"}},
         nullptr,
         56,
         {"error reading parameters for tracer 1 (basin.ctl, line 264): the line holds both \"evaporating\" and "
          "\"non_evaporating\"; write one of them"}},
        {"a variable grid beyond the count",
         {{"16                         # number of variable grids", "15                         # number"}},
         nullptr,
         17,
         {"[variable_grids]; defaults: the value \"kolmation.asc kolmation 0 2e-5\" stands after the last of the 15 "
          "variable grids the section counts",
          "(basin.ctl, line 152)"}},
        {"a gauge descriptor of three numbers",
         {{"1 1                        # subbasin 1", "1 1 5                      # subbasin 1"}},
         nullptr,
         17,
         {"gauge descriptor 1 (subbasin code and column of the observed discharge file); routing_model: the value 5 "
          "is a third number on the line",
          "(basin.ctl, line 818)"}},
        {"a gauge descriptor beyond the count",
         {{"1 1                        # subbasin 1", "1 1                        # subbasin 1\n3 0"}},
         nullptr,
         17,
         {"offset of the efficiency sums (the line after the 1 gauge descriptors); routing_model: the value 0 is a "
          "second number on the line: a gauge descriptor beyond their count of 1?",
          "(basin.ctl, line 819)"}},
        {"an observed discharge of 1e300",
         {},
         [](const TempDir& dir) {
             RewriteLines(dir.file("input/observed_discharge.txt"), [](int number, const std::string& line) {
                 return number == 3 ? "2019 1 1 2 1e300\n" : line + "\n";
             });
         },
         203,
         {"observed_discharge.txt at row 2 (line 3): the value 1e+300 in column 1 (the gauge of subbasin 1) is no "
          "discharge"}},
        {"start day 0",
         {{time, "[model_time]\n1\n0\n1\n2019\n3\n1\n1\n2019\n"}},
         nullptr,
         17,
         {"start day in [model_time]; defaults: the value 0 is no day of month 1 of 2019 (1 to 31) (basin.ctl, "
          "line 66)"}},
        {"end month 0",
         {{time, "[model_time]\n1\n1\n1\n2019\n3\n1\n0\n2019\n"}},
         nullptr,
         17,
         {"end month in [model_time]; defaults: the value 0 is no month (1 to 12) (basin.ctl, line 71)"}},
        {"31 February",
         {{time, "[model_time]\n1\n31\n2\n2019\n3\n1\n3\n2019\n"}},
         nullptr,
         17,
         {"start day in [model_time]; defaults: the value 31 is no day of month 2 of 2019 (1 to 28) (basin.ctl, "
          "line 66)"}},
        {"a repeated fix-point day",
         {{"JulDays = 15 105 135 166 258 319;", "JulDays = 15 105 105 166 258 319;"}},
         nullptr,
         0,
         {"landuse table code 11: fix points 2 and 3 of \"JulDays\" stand on the same day 105 (basin.ctl, line 172): "
          "the values jump there from the one fix point to the other in one step"}},
        {"a catchment area ten times that of the cells",
         {{"TG 1 A = 21.53", "TG 1 A = 215.3"}},
         nullptr,
         0,
         {"Basin 1: area in contr.file: 215.3 <-> zone-grid 21.53 (adjusted to the latter): the catchment area A of "
          "TG 1 on line 822 of basin.ctl differs by more than 1 % from the area of the cells of its subbasins"}},
    });
}

// The catchment area of a routing description is replaced by that of its
// subbasins' cells: one written ten times too large, or off by a rounding,
// leaves every output as it was.
TEST(InputMessagesRun, ARoutingAreaOffLeavesTheOutputsAsTheyWere) {
    const std::string control = ExampleControlOver(ThreeHours);
    auto outputs = [&](const std::string& area) {
        const ExampleRun run = RunEditedExample(Edited(control, {{"TG 1 A = 21.53", "TG 1 A = " + area}}),
                                                {.outputs = true});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
        return run.outputs;
    };
    const std::map<std::string, std::string> asWritten = outputs("21.53");
    ASSERT_FALSE(asWritten.empty());
    for (const char* area : {"215.3", "21.6"}) {
        SCOPED_TRACE(area);
        const std::map<std::string, std::string> changed = outputs(area);
        ASSERT_EQ(changed.size(), asWritten.size());
        for (const auto& [name, text] : asWritten) EXPECT_TRUE(changed.at(name) == text) << name;
    }
}

}  // namespace app_input_messages_run_test
