// Values of the routing, surface routing and groundwater inputs that once
// crashed the model, stalled its start or ran on into nan: a copy of the
// example basin with one value changed ends at set-up or in its first step
// with the input's code, a message naming the file and the value, and no
// crash.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_routing_input_refusal_test {

using namespace testsupport;

namespace {

struct Edit {
    std::string file;  // "basin.ctl" or a file under the basin directory
    std::string from, to;
};

// The example basin over one day, cold, with the edits applied; every edit
// must match.
ExampleRun RunEdited(const std::vector<Edit>& edits) {
    return RunEditedExample(ExampleControlOver(OneDay), {[&edits](const TempDir& dir) {
                                for (const Edit& e : edits) ReplaceInFile(dir.file(e.file), e.from, e.to);
                            }});
}

}  // namespace

TEST(RoutingInputRefusal, EachBadValueEndsWithItsCode) {
    const std::string gauge = "1                          # gauge descriptors\n";
    const std::string channel = "I = 0.08 L = 2600 A = 13.26";
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        int code;
        std::string message;
    } cases[] = {
        // Once a crash: the second pass skipped a fixed number of lines.
        {"gauge descriptor count twice", {{"basin.ctl", gauge, gauge + gauge}}, 17,
         "error reading a column number for column indexing in routing model ("},
        // Once an initial routing without end.
        {"channel area 0", {{"basin.ctl", channel, "I = 0.08 L = 2600 A = 0"}}, 17,
         "error in routing description 2 (TG 1), element 1: the catchment area of the channel 0 lies outside (0, "
         "1e+07] (description on line "},
        {"channel area -0", {{"basin.ctl", channel, "I = 0.08 L = 2600 A = -0"}}, 17,
         "the catchment area of the channel -0 lies outside"},
        {"channel area 1e-9", {{"basin.ctl", channel, "I = 0.08 L = 2600 A = 1e-9"}}, 17,
         "routing description 2 (TG 1), element 1: the travel time through the channel at the lowest specific "
         "discharge, 22515.2 h, is longer than 10000 routing steps"},
        {"channel area 1e-14", {{"basin.ctl", channel, "I = 0.08 L = 2600 A = 1e-14"}}, 17,
         "the travel time through the channel at the lowest specific discharge, 2.25155e+06 h"},
        {"channel length -1", {{"basin.ctl", channel, "I = 0.08 L = -1 A = 13.26"}}, 17,
         "the channel length -1 lies outside (0, 1e+07]"},
        {"channel value nan", {{"basin.ctl", channel, "I = nan L = 2600 A = 13.26"}}, 17,
         "for the slope ("},
        {"sub-intervals 222222222", {{"basin.ctl", "1 1500 50 2 ", "1 1500 50 222222222 "}}, 17,
         "the number of time sub-intervals per routing step 222222222 in line 3 of [routing_model]"},
        // Reservoir start values and its rule table.
        {"reservoir V0 1e300", {{"basin.ctl", "V0 = 100000", "V0 = 1e300"}}, 35,
         "for reservoir 1: the initial volume V0 = 1e+300 lies outside 0 to 1e+13 m3"},
        {"reservoir rows beyond any integer", {{"basin.ctl", "4 90 273 ", "99999999999999999999 90 273 "}}, 34,
         "section [abstraction_rule_reservoir_1] in control file: the number of rows is too large"},
        // The inflow series, read in the first step.
        {"inflow 1e300", {{"input/inflow_1.txt", "2019 1 1 5 0.0400", "2019 1 1 5 1e300"}}, 39,
         "the discharge [m3/s] 1.0000000000000001e+300 of inflow 1 in input/inflow_1.txt, column 5, row of "
         "2019.1.1, 5. h, lies outside 0 to 1e+06"},
        {"inflow -1", {{"input/inflow_1.txt", "2019 1 1 5 0.0400", "2019 1 1 5 -1"}}, 39,
         "the discharge [m3/s] -1 of inflow 1 in input/inflow_1.txt"},
        // A row that is no row of numbers ends the file's rows early.
        {"inflow 0.0400x", {{"input/inflow_1.txt", "2019 1 1 5 0.0400", "2019 1 1 5 0.0400x"}}, 39,
         "for inflow 1;reached end of file!;line 6 of the file could not be read"},
        {"inflow concentration 1e300", {{"input/inflow_1.txt", "2019 1 1 5 0.0400 3.000", "2019 1 1 5 0.0400 1e300"}},
         39, "the concentration of tracer 1 1.0000000000000001e+300 of inflow 1 in input/inflow_1.txt, column 6"},
        // Surface routing and groundwater controls.
        {"longest surface sub-step 0.01 s", {{"basin.ctl", "1200                       # longest sub time step",
                                              "0.01                       # longest sub time step"}},
         17, "maximum sub time step [s] in ; SurfaceRoutingModel: the value 0.01 lies outside 1 to 1000000"},
        {"surface wake tolerance line left out",
         {{"basin.ctl", "0.0001                     # iteration error of the wake length [m]\n", ""}}, 17,
         "maximum iteration steps for A_NL in ; SurfaceRoutingModel: the value 0.000001 is not a whole number"},
        {"groundwater relaxation 1e300", {{"basin.ctl", "0                          # relaxation: 0 = adaptive",
                                           "1e300                      # relaxation"}},
         17, "sor-parameter in ; groundwater_flow: the value 1.0000000000000001e+300 lies outside 0 to"},
    };
    // Under the sanitizers a case that repeats a check with a milder value is
    // left out: each check and message stays, with its most extreme value.
    const std::set<std::string> milder{"channel area -0", "channel area 1e-9", "inflow -1"};
    for (const Case& c : cases) {
        if (RunsInstrumented() && milder.count(c.what) > 0) continue;
        SCOPED_TRACE(c.what);
        const ExampleRun edited = RunEdited(c.edits);
        const RunResult& run = edited.result;
        EXPECT_EQ(run.exitCode, c.code & 0xff) << run.output;
        // The diagnostics file keeps quotes as entities: the messages above
        // are matched without them.
        bool named = false, aborted = false;
        for (const DiagLine& line : DiagLines(edited.diagnostics)) {
            if (line.description.find(c.message) != std::string::npos) named = true;
            if (line.description == "Program aborted with exit code " + std::to_string(c.code)) aborted = true;
        }
        EXPECT_TRUE(named) << run.output;
        EXPECT_TRUE(aborted) << run.output;
    }
}

// The readers of the reservoir rules, the observed discharge and the
// silting-up expressions: what once ran on with a changed result and no word
// ends with the reader's code and a message naming the file, line and value,
// or, where the value is accepted, runs on with a WARNING naming it.
TEST(RoutingInputRefusal, RulesObservationsAndExpressions) {
    const std::string method = "sdisp.sta 2024             # method 1";
    const std::string readCode = "# state grids start at 0\n";
    auto expressions = [&](const std::string& block) {
        return std::vector<Edit>{{"basin.ctl", method, "3\n" + method}, {"basin.ctl", readCode, readCode + block}};
    };
    const std::string gauge = "1 1                        # subbasin 1";
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        int code;  // 0: the run goes on with a WARNING
        std::string message;
    } cases[] = {
        {"rule row count 3 with 4 rows", {{"basin.ctl", "4 90 273 365 ", "3 90 273 365 "}}, 34,
         "section [abstraction_rule_reservoir_1] in control file: the line \"300000   1.5   1.0   1.0\" holds numbers "
         "where the WeekDays line is read: the table has more rows than the 3 its first line gives (basin.ctl, line "
         "841)"},
        {"rule release -0.4 m3/s", {{"basin.ctl", "50000    0.05", "50000    -0.4"}}, 34,
         "row 2: the release -0.4 m3/s of column 1 is negative (basin.ctl, line 839)"},
        {"rule WeekDays digit 8", {{"basin.ctl", "WeekDays = 1234567", "WeekDays = 1234568"}}, 34,
         "the WeekDays value 1234568 of column 1 is no week-day mask"},
        {"rule start_hour 25", {{"basin.ctl", "start_hour = 0 6 6", "start_hour = 25 6 6"}}, 34,
         "the start_hour value 25 of column 1 is not an hour of the day (0 to 24) (basin.ctl, line 843)"},
        {"observed hours 0 to 23", {{"input/observed_discharge.txt", "2019 1 1 1 0.250", "2019 1 1 0 0.250"}}, 203,
         "observed_discharge.txt at row 1 (line 2): the hour 0 of the date 1.1.2019 0 h breaks the model's hour "
         "convention"},
        {"gauge on no subbasin", {{"basin.ctl", gauge, "9 1                        # subbasin 9"}}, 17,
         "the value 9 is the code of no subbasin (basin.ctl, line 818)"},
        {"gauge beyond the file", {{"basin.ctl", gauge, "1 2                        # subbasin 1"}}, 0,
         "the gauge column 2 of subbasin 1 (basin.ctl, line 818) lies beyond the 1 value column of"},
        {"silting-up V given twice", expressions("SiltingUpExpressions\n{\n  Z = 0.01;\n  W = 20;\n  V = 5;\n  V = 6;\n}\n"),
         17, "[SiltingUpModel] (basin.ctl, line 602): the expression \"V=6\" assigns V again"},
        {"silting-up without V", expressions("SiltingUpExpressions\n{\n  Z = 0.01;\n  W = 20;\n}\n"), 0,
         "no expression of SiltingUpExpressions assigns V: the infiltration capacity is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExampleRun edited = RunEdited(c.edits);
        const RunResult& run = edited.result;
        EXPECT_EQ(run.exitCode, c.code & 0xff) << run.output;
        bool named = false, aborted = false;
        for (const DiagLine& line : DiagLines(edited.diagnostics)) {
            const bool level = line.level == (c.code == 0 ? 2 : 0);
            if (level && XmlUnescaped(line.description).find(c.message) != std::string::npos) named = true;
            if (line.description.find("Program aborted with exit code") != std::string::npos) aborted = true;
        }
        EXPECT_TRUE(named) << run.output;
        EXPECT_EQ(aborted, c.code != 0) << run.output;
    }
}

}  // namespace app_routing_input_refusal_test
