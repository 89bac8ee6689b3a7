// Whole runs of the real executable on the example basin with one mistake in
// a keyed section: the output control, the soil model's tuning, the
// irrigation table and an abstraction's rule. A refused section ends the run
// at set-up with the section's code and a message naming the key or value
// and the line of the control file the user wrote; an accepted one gives a
// WARNING where it skips a line, and every output is the same as that of the
// run without the mistake.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_keyed_sections_run_test {

using namespace testsupport;

namespace {

using Edits = ControlEdits;

// One edited run of the example: the edits are applied to a fresh BaseControl, then the exit code,
// the message parts and the line they name are checked; for an accepted run, the outputs are
// compared with those of a reference run.
struct RunCase {
    const char* what;
    Edits edits;   // changes of the control text, in order
    int code;      // 0: the run ends normally
    std::vector<std::string> messages;  // in the FATAL, ERROR and WARNING entries
    std::string lineOf;  // text whose line (after the changes) the messages name
    Edits same = {};  // accepted: the run whose outputs it gives (none: the base run)
};

// The abstraction of the example by a rule of two seasons.
const char* const AbstractionRule =
    "\n[abstraction_rule_abstraction_1]\n"
    "3 90 273                   # rows, day keys\n"
    "0     0     0              # discharge [m3/s], abstraction [m3/s]\n"
    "1     0.1   0.05\n"
    "10    0.5   0.2\n"
    "TargetCap = -1 -1\n";

// Replaces the example's fixed extern abstraction, so AL 1 takes its rule from the
// [abstraction_rule_abstraction_1] section that BaseControl appends; the AbstractionRules cases
// edit that section.
const char* const RuleAbstraction = "AL 1 = extern_with_rule abstraction_1.txt";

// Built anew for each case and each reference, so the edits of one case never carry over into the
// next.
std::string BaseControl() {
    std::string control = ExampleControlOver(OneDay);
    ReplaceOnce(control, "AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s", RuleAbstraction);
    return control + AbstractionRule;
}

// Each case is run on its own; only cases with code 0 go on to the output comparison.
void RunCases(const std::vector<RunCase>& cases) {
    // Keyed by the whole reference control text, so cases with equal `same` edits (most often {},
    // the base control) share one reference run instead of running it again.
    std::map<std::string, std::map<std::string, std::string>> references;
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string control = Edited(BaseControl(), c.edits);
        // The outputs are collected for every run, since whether a case is compared is only known
        // from its code.
        const ExampleRun run = RunEditedExample(control, {.outputs = true});
        EXPECT_EQ(run.result.exitCode, c.code) << run.result.output;
        ExpectMessagesNamingLine(run.messages, c.messages, control, c.lineOf);
        // "reached end of simulation" must appear exactly when code is 0: a refused run that got
        // past set-up fails here, and so does an accepted run that stopped early.
        const bool ended = run.result.output.find("reached end of simulation") != std::string::npos;
        EXPECT_EQ(ended, c.code == 0) << run.result.output;
        if (c.code != 0) continue;
        // An empty `same` leaves the base control unchanged, so the reference is the run without
        // the mistake.
        const std::string reference = Edited(BaseControl(), c.same);
        if (references.find(reference) == references.end()) {
            const ExampleRun base = RunEditedExample(reference, {.outputs = true});
            // An ASSERT failure returns from RunCases, so the cases after this one in the list are
            // not run.
            ASSERT_EQ(base.result.exitCode, 0) << base.result.output;
            references[reference] = base.outputs;
        }
        // Example: "a line of text among the keys" skips its line with a WARNING, and its outputs
        // must equal those of the base run.
        ExpectSameOutputs(run.outputs, references[reference]);
    }
}

// Used only as the prefix of the first output-control message; the other cases check the key part
// alone.
const std::string ControlFault = "error in control file, [output_interval]: ";

}  // namespace

TEST(KeyedSectionsRun, OutputControlKeys) {
    // Expected after the first unknown-key message; it lists the four keys the section takes.
    const std::string keys = ": the keys are WriteAsciiGrids, WriteDoubleGrids, InitialStateDirectory and "
                             "DefaultOutputDirectory";
    // The trailing space in the "WriteAsciiGrid " lookups keeps them from matching text inside
    // "WriteAsciiGrids".
    const std::vector<RunCase> cases = {
        {"misspelt output directory", {{"DefaultOutputDirectory = ", "DefaultOutputDirectry = "}}, 17,
         {ControlFault + "the key \"DefaultOutputDirectry\" is not known", keys}, "DefaultOutputDirectry"},
        {"singular grid key", {{"WriteAsciiGrids = 1", "WriteAsciiGrid = 1"}}, 17,
         {"the key \"WriteAsciiGrid\" is not known"}, "WriteAsciiGrid "},
        {"lower-case grid key", {{"WriteAsciiGrids = 1", "writeasciigrids = 1"}}, 17,
         {"the key \"writeasciigrids\" is not known"}, "writeasciigrids"},
        {"grid key twice", {{"WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteAsciiGrids = 0\n"}}, 17,
         {"the key \"WriteAsciiGrids\" is given twice"}, "WriteAsciiGrids = 0"},
        {"unknown key", {{"WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nOutputFormat = 1\n"}}, 17,
         {"the key \"OutputFormat\" is not known"}, "OutputFormat"},
        {"key without =", {{"WriteAsciiGrids = 1", "WriteAsciiGrids 1"}}, 17,
         {"the key line \"WriteAsciiGrids 1\" has no \"=\""}, "WriteAsciiGrids 1"},
        {"flag that is a word", {{"WriteAsciiGrids = 1", "WriteAsciiGrids = yes"}}, 17,
         {"[output_interval], WriteAsciiGrids: the value yes is not a number (0 off, 1 on)"}, "WriteAsciiGrids"},
        {"key after the blank line", {{"DefaultOutputDirectory = $out\n", "DefaultOutputDirectory = $out\n\nWriteDoubleGrids = 1\n"}},
         17, {"the key line \"WriteDoubleGrids = 1\" stands after the blank line that ends the key lines"},
         "WriteDoubleGrids"},
        {"misspelt key where lines 2 to 4 are left out",
         {{"0                          # warnings of the meteorological inputs\n"
           "1                          # output unit\n"
           "0                          # minutes from the hour of a record to the end of its step\n"
           "WriteAsciiGrids = 1",
           "WriteAsciiGrid = 1"}},
         17, {"the key \"WriteAsciiGrid\" is not known"}, "WriteAsciiGrid "},
        {"a line of text among the keys",
         {{"WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nthe grids as text\n"}}, 0,
         {"[output_interval] (", "the line \"the grids as text\" holds no key = value and is not read"},
         "the grids as text", {}},
        {"lines 2 to 4 left out",
         {{"0                          # warnings of the meteorological inputs\n"
           "1                          # output unit\n"
           "0                          # minutes from the hour of a record to the end of its step\n",
           ""}},
         0, {"the line holds a key"}, "WriteAsciiGrids",
         {{"1                          # output unit", "0                          # output unit"}}},
    };
    RunCases(cases);
}

// Each case adds its own [unsatzon_tuning] section to the base control; every refusal ends with
// code 17.
TEST(KeyedSectionsRun, SoilTuningKeys) {
    // Only the first case checks this full prefix.
    const std::string fault = "error in control file, [unsatzon_tuning]; unsatzon_model: ";
    // The "max_iterations = 0" case is refused for its value, which shows that a last line without
    // line end is still read. The last case writes out the defaults, and its outputs must equal
    // the base run's.
    const std::vector<RunCase> cases = {
        {"misspelt key", {{"", "\n[unsatzon_tuning]\nmax_eror = 1e-6\n"}}, 17,
         {fault + "the key \"max_eror\" is not known"}, "max_eror"},
        {"number with letters", {{"", "\n[unsatzon_tuning]\nmax_iterations = 5abc\n"}}, 17,
         {"the value \"5abc\" of max_iterations"}, "5abc"},
        {"fraction of an iteration", {{"", "\n[unsatzon_tuning]\nmax_iterations = 2.5\n"}}, 17,
         {"the value \"2.5\" of max_iterations", "is not a whole number"}, "max_iterations = 2.5"},
        {"decimal comma", {{"", "\n[unsatzon_tuning]\nmax_error = 1,5e-6\n"}}, 17,
         {"the value \"1,5e-6\" of max_error", "is not a number"}, "1,5e-6"},
        {"key twice", {{"", "\n[unsatzon_tuning]\nmax_error = 1e-5\nmax_error = 1e-6\n"}}, 17,
         {"the key \"max_error\" is given twice"}, "max_error = 1e-6"},
        {"last line without line end is read", {{"", "\n[unsatzon_tuning]\nmax_iterations = 0"}}, 17,
         {"the value \"0\" of max_iterations", "is not a whole number of iterations from 1 to 10000000"},
         "max_iterations = 0"},
        {"the defaults written out, the last line without line end",
         {{"", "\n[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 100"}}, 0, {}, "", {}},
    };
    RunCases(cases);
}

// Edits the example's irrigation rows 1 and 3; every refusal ends with code 29.
TEST(KeyedSectionsRun, IrrigationTableValues) {
    const std::string pump = "1 meadow_pump 3 1 4 2.5";
    const std::string never = "3 never_irrigated 1 1 0 0 0";
    // Origin 3 is accepted with a WARNING, and its `same` repeats its own edit, so the run is
    // compared with a second run of the identical control, not with the base run.
    const std::vector<RunCase> cases = {
        {"origin 3: water from outside the basin", {{pump, "1 meadow_pump 3 3 4 2.5"}}, 0,
         {"irrigation rule 1 (meadow_pump, ", "the origin 3 is neither groundwater (1) nor surface water (2)"},
         "meadow_pump", {{pump, "1 meadow_pump 3 3 4 2.5"}}},
        {"suction -4", {{pump, "1 meadow_pump 3 1 -4 2.5"}}, 29,
         {"for irrigation code 1: psi_dry -4 or psi_wet 2.5 is negative"}, "meadow_pump"},
        {"ratio 2", {{never, "3 never_irrigated 4 1 2"}}, 29,
         {"for irrigation code 3: min(ETR/ETP) 2 is no ratio of real to potential evapotranspiration (0 to 1)"},
         "never_irrigated"},
        {"month 13, day 40", {{never, "3 never_irrigated 2 1 0 0 starting from 13 40 with 1 mm 1 times every 1 days"}},
         29, {"irrigation rule 3: the start date 13/40 (month/day) is not a date of the calendar",
              "irrigation description for irrigation type 3 is wrong"},
         "never_irrigated"},
        {"30 February", {{never, "3 never_irrigated 2 1 0 0 starting from 02 20 with 1 mm to 02 30 with 2 mm every 5 days"}},
         29, {"irrigation rule 3: the end date 2/30 (month/day) is not a date of the calendar"}, "never_irrigated"},
    };
    RunCases(cases);
}

// Every refusal ends with code 34. Replacing `keyed`, the last line of AbstractionRule, edits the
// appended rule section.
TEST(KeyedSectionsRun, AbstractionRules) {
    const std::string section = "section [abstraction_rule_abstraction_1] in control file: ";
    const std::string keyed = "TargetCap = -1 -1\n";
    // The week-day and hour lines of a rule. A rule by discharge is named for not using the
    // WeekDays line, and its outputs must equal the base run's.
    const std::string week = "TargetCap = -1 -1\nWeekDays = 1234567 12345\nstart_hour = 0 6\nstop_hour = 24 20\n";
    // Examples: "discharges that fall" puts 0.5 in row 3 after 1 in row 2. With a row count of 2,
    // the third row "10 0.5 0.2" is read where the TargetCap line is expected.
    const std::vector<RunCase> cases = {
        {"falling day keys", {{"3 90 273 ", "3 273 90 "}}, 34, {section + "the day keys are not strictly ascending"},
         "3 273 90"},
        {"discharges that fall", {{"10    0.5   0.2", "0.5   0.5   0.2"}}, 34,
         {"row 3: the discharge 0.5 m3/s is below the one of the row before; the discharges must rise"}, "0.5   0.5"},
        {"row count below the rows", {{"3 90 273 ", "2 90 273 "}}, 34,
         {"the line \"10    0.5   0.2\" holds numbers where the TargetCap line is read"}, "10    0.5"},
        {"negative abstraction", {{"1     0.1   0.05", "1     -0.1   0.05"}}, 34,
         {"row 2: the abstraction -0.1 m3/s of column 1 is negative"}, "-0.1"},
        {"misspelt capacity key", {{keyed, "TargetCapp = -1 -1\n"}}, 34, {"the key \"TargetCapp\" is unknown"},
         "TargetCapp"},
        {"stop_hour twice", {{keyed, week + "stop_hour = 23 20\n"}}, 34, {"the key \"stop_hour\" is given twice"},
         "stop_hour = 23"},
        {"hour 25", {{keyed, "TargetCap = -1 -1\nWeekDays = 1234567 12345\nstart_hour = 0 25\nstop_hour = 24 20\n"}}, 34,
         {"the start_hour value 25 of column 2 is not an hour of the day (0 to 24)"}, "start_hour = 0 25"},
        {"capacity -2", {{keyed, "TargetCap = -1 -2\n"}}, 34,
         {"the TargetCap value -2 of column 2 is no capacity: 0 or more m3/s, or -1 for none"}, "TargetCap"},
        {"the section twice", {{"", AbstractionRule}}, 34,
         {"section [abstraction_rule_abstraction_1] is given twice in the control file"}, ""},
        {"no capacity the same as a capacity of 1e9", {{keyed, "TargetCap = 1e9 1e9\n"}}, 0, {}, "", {}},
        {"week days of a rule by discharge named", {{keyed, week}}, 0,
         {"the WeekDays line is not used: an abstraction by the discharge takes on every day and at every hour"},
         "WeekDays = 1234567 12345\n", {}},
    };
    // The case "TargetCap = 1e9 1e9" must give the base outputs, which is how it shows that no
    // capacity (-1) and a capacity of 1e9 act alike here.
    RunCases(cases);
}

}  // namespace app_keyed_sections_run_test
