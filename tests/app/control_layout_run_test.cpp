// Whole runs of the real executable on control files laid out as users and
// generators write them: sections one after the other without a blank line,
// comment and blank lines between the lines, CR LF line ends, tabs between
// the words. Each layout of the example basin and of every step of the
// tutorial gives the outputs of the file as shipped, byte for byte; the
// sections read line by line up to their end ("[output_interval]"'s keys,
// "[unsatzon_tuning]") end at the next section's header as at a blank line.
// Then the guards of the set-up, case by case on the example basin: what
// is sound runs (with the outputs its meaning implies), what is not is
// refused naming the file and the line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace app_control_layout_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

// The lines of `text`, each with its line end ("" for a last line without).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// Every blank line removed: each section follows the one before directly.
std::string WithoutBlankLines(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text))
        if (!Blank(line)) out += line;
    return out;
}

// A comment line after every line, and blank and comment lines doubled
// between the sections.
std::string WithCommentLines(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        out += line;
        if (line.empty() || line.back() != '\n' || line.rfind("$set", 0) == 0) continue;
        out += Blank(line) ? "\n# between two sections\n\n" : "# a comment between two lines\n";
    }
    return out;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Lines indented by a tab and their words separated by tabs (a blank before
// "=" stays: the tracer keys are written "statcode =").
std::string WithTabs(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        if (Blank(line) || line[0] == '#' || line[0] == '$') {
            out += line;
            continue;
        }
        std::string changed = "\t";
        size_t k = line.find_first_not_of(" \t");
        while (k < line.size()) {
            if (line[k] != ' ') {
                changed += line[k++];
                continue;
            }
            const size_t next = line.find_first_not_of(' ', k);
            const bool inside = next != std::string::npos && line[next] != '=' && line[next] != '\n';
            changed += inside ? std::string("\t") : line.substr(k, (next == std::string::npos ? line.size() : next) - k);
            k = next == std::string::npos ? line.size() : next;
        }
        out += changed;
    }
    return out;
}

struct Layout {
    const char* what;
    std::function<std::string(const std::string&)> change;
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"without blank lines", WithoutBlankLines},
        {"with comment and blank lines between the lines", WithCommentLines},
        {"with CR LF line ends", WithCrLf},
        {"with tabs", WithTabs},
        {"without blank lines, with tabs and CR LF line ends",
         [](const std::string& text) { return WithCrLf(WithTabs(WithoutBlankLines(text))); }},
    };
    return layouts;
}

struct Outputs {
    RunResult result;
    std::map<std::string, std::string> files;
};

Outputs RunIn(const fs::path& input, const std::string& control) {
    TempDir dir;
    fs::copy(input, dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("run.ctl"), control);
    Outputs run;
    run.result = RunRuvex(dir.path(), {"run.ctl"});
    run.files = OutputFiles(dir);
    return run;
}

// Every layout of `control` gives the outputs of `control` itself.
void EveryLayoutAsShipped(const fs::path& input, const std::string& control) {
    const Outputs shipped = RunIn(input, control);
    ASSERT_EQ(shipped.result.exitCode, 0) << shipped.result.output;
    ASSERT_FALSE(shipped.files.empty());
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.what);
        const Outputs run = RunIn(input, layout.change(control));
        ASSERT_EQ(run.result.exitCode, 0) << run.result.output;
        ExpectSameOutputs(run.files, shipped.files);
    }
}

}  // namespace

// The example basin, three hours from its spun-up state, and every step of
// the tutorial over its first day.
TEST(ControlLayoutRun, EveryLayoutGivesTheOutputsAsShipped) {
    {
        SCOPED_TRACE("examples/basin/basin.ctl");
        const std::string control =
            WithRunPeriod(ReadFile(ExampleBasinDir() + "/basin.ctl"), {1, 1, 1, 2019, 3, 1, 1, 2019});
        EveryLayoutAsShipped(fs::path(ExampleBasinDir()) / "input", control);
    }
    const fs::path tutorial = SourceRoot / "docs" / "tutorial";
    std::vector<std::string> steps;
    for (const auto& entry : fs::directory_iterator(tutorial)) {
        const std::string name = entry.path().filename().string();
        // The continuation needs the state of a first part.
        if (entry.path().extension() == ".ctl" && name.find("continue") == std::string::npos) steps.push_back(name);
    }
    ASSERT_GE(steps.size(), 5u);
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        const std::string control = WithRunPeriod(ReadFile((tutorial / step).string()), {1, 1, 3, 2020, 24, 1, 3, 2020});
        EveryLayoutAsShipped(tutorial / "input", control);
    }
}

namespace {

using Edits = ControlEdits;

struct GuardCase {
    const char* what;
    Edits edits;                        // changes of the control text, in order ("" from: appended)
    int code;                           // 0: the run ends normally
    std::vector<std::string> messages;  // in the FATAL, ERROR and WARNING entries
    std::string lineOf;                 // text whose line (after the changes) the messages name
    bool sameAsBase = false;            // accepted: the outputs of the unchanged control file
};

const std::string RiverRule = "2 fields_river 1 2 ";

// The example from its cold start over three hours, its fields irrigated in
// January, and an empty tuning section before its last one.
std::string GuardBase() {
    std::string control = WithJanuaryRiverIrrigation(ExampleControlOver(ThreeHours));
    ReplaceOnce(control, "[special_output]", "[unsatzon_tuning]\nmax_iterations = 100\n\n[special_output]");
    return control;
}

ExampleRun RunExample(const std::string& control) { return RunEditedExample(control, {.outputs = true}); }

void RunGuardCases(const std::vector<GuardCase>& cases) {
    std::map<std::string, std::string> base;
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string control = Edited(GuardBase(), c.edits);
        const ExampleRun run = RunExample(control);
        EXPECT_EQ(run.result.exitCode, c.code) << run.result.output;
        ExpectMessagesNamingLine(run.messages, c.messages, control, c.lineOf);
        if (!c.sameAsBase) continue;
        if (base.empty()) {
            const ExampleRun reference = RunExample(GuardBase());
            ASSERT_EQ(reference.result.exitCode, 0) << reference.result.output;
            base = reference.outputs;
        }
        ExpectSameOutputs(run.outputs, base);
    }
}

}  // namespace

// A section read line by line ends at the next section's header.
TEST(SetupGuardsRun, SectionsEndAtTheNextHeader) {
    const std::vector<GuardCase> cases = {
        {"the output keys directly before the output list",
         {{"DefaultOutputDirectory = $out\n\n[output_list]", "DefaultOutputDirectory = $out\n[output_list]"}}, 0, {},
         "", true},
        {"the tuning keys directly before the next section",
         {{"max_iterations = 100\n\n[special_output]", "max_iterations = 100\n[special_output]"}}, 0, {}, "", true},
        {"comment lines among the output keys",
         {{"WriteAsciiGrids = 1\n", "# the grids as text\nWriteAsciiGrids = 1\n# and the state\n"}}, 0, {}, "",
         true},
        {"a key after the blank line is still refused",
         {{"DefaultOutputDirectory = $out\n", "DefaultOutputDirectory = $out\n\nWriteDoubleGrids = 1\n"}}, 17,
         {"stands after the blank line that ends the key lines and would not be read"}, "WriteDoubleGrids"},
        {"a tuning key after the blank line is still refused",
         {{"max_iterations = 100\n\n", "max_iterations = 100\n\nmax_error = 1e-6\n"}}, 17,
         {"stands after the blank line that ends the section and would not be read"}, "max_error = 1e-6"},
    };
    RunGuardCases(cases);
}

// An empty value, or one out of its range, is refused in every table; a
// comment is a comment.
TEST(SetupGuardsRun, ValuesAndComments) {
    const std::vector<GuardCase> cases = {
        {"max_error 0", {{"max_iterations = 100\n", "max_iterations = 100\nmax_error = 0\n"}}, 17,
         {"the value \"0\" of max_error", "is not above 0"}, "max_error = 0"},
        {"max_error -1e-6", {{"max_iterations = 100\n", "max_iterations = 100\nmax_error = -1e-6\n"}}, 17,
         {"the value \"-1e-6\" of max_error", "is not above 0"}, "max_error = -1e-6"},
        {"max_error 1e-300 is sound", {{"max_iterations = 100\n", "max_iterations = 100\nmax_error = 1e-300\n"}}, 0,
         {}, ""},
        {"empty multilayer value", {{"k_extinct = 0.5;", "k_extinct = ;"}}, 110,
         {"the value of \"k_extinct\" is empty"}, "k_extinct"},
        {"empty multilayer value at the brace", {{"LAI_scale = 10;}", "LAI_scale = }"}}, 110,
         {"the value of \"LAI_scale\" is empty"}, "LAI_scale"},
        {"empty land-use value", {{"IntercepCap = 0.3;", "IntercepCap = ;"}}, 29, {"\"IntercepCap\""}, "IntercepCap = ;"},
        {"empty soil value", {{"FCap = 25;", "FCap = ;"}}, 29, {"\"FCap\""}, "FCap = ;"},
        {"empty statistics file of a standard grid",
         {{"statfile = landuse.sta statcode", "statfile = statcode"}}, 17,
         {"statfile of standard grid 2 (landuse)", "the value \"\" is empty"}, "statfile = statcode"},
        {"empty tracer statistics extension", {{"statext = sta gridext", "statext = gridext"}}, 56,
         {"error in statext for tracer 1", "is empty"}, "Chloride non_radioactive"},
        {"empty tracer path", {{"path = tracer_ statext = sta gridext = asc\nTritium", "path = statext = sta gridext = asc\nTritium"}},
         56, {"error in path for tracer 1", "is empty"}, "Chloride non_radioactive"},
        {"empty max_conc", {{"max_conc = 100 mg/l soilini = 2", "max_conc = soilini = 2"}}, 56,
         {"error in max_conc for tracer 1", "is empty"}, "Chloride non_radioactive"},
        {"a gauge comment that starts with a digit",
         {{"1 1                        # subbasin 1", "1 1  2nd gauge, the outlet # subbasin 1"}}, 0, {}, "", true},
        {"an offset comment that starts with a digit",
         {{"0                          # offset of the efficiency sums", "0  1st step on"}}, 0, {}, "", true},
    };
    RunGuardCases(cases);
}

// Irrigation from outside the basin (an origin other than 1 and 2) and
// irrigation without the routing.
TEST(SetupGuardsRun, IrrigationOriginsAndTheRouting) {
    const std::string routingOff = "[routing_model]\n0 ";
    const std::vector<GuardCase> cases = {
        {"origin 3", {{RiverRule, "2 fields_river 1 3 "}}, 0,
         {"irrigation rule 2 (fields_river, ", "the origin 3 is neither groundwater (1) nor surface water (2)",
          "water from outside the basin"},
         "fields_river"},
        {"origin 0", {{RiverRule, "2 fields_river 1 0 "}}, 0, {"the origin 0 is neither"}, "fields_river"},
        {"routing off, the fields from groundwater",
         {{RiverRule, "2 fields_river 1 1 "}, {"[routing_model]\n1 ", routingOff}}, 0, {}, ""},
        {"routing off, the fields from outside the basin",
         {{RiverRule, "2 fields_river 1 3 "}, {"[routing_model]\n1 ", routingOff}}, 0, {}, ""},
        {"routing off, the fields from the rivers", {{"[routing_model]\n1 ", routingOff}}, 60,
         {"if irrigation is modelled, also routing has to be modelled!",
          "the irrigation rule with code 2 (fields_river, ", "takes its water from the rivers and reservoirs (origin 2): "
          "it needs the routing model ([routing_model] switched on)"},
         "fields_river"},
    };
    RunGuardCases(cases);
}

// Water from outside the basin: every cell of the rule gets its amount
// unlimited from the first step on (3 mm a day: 0.125 mm an hour), and the
// balance program books the water and its tracers as an inflow from outside
// and closes its ledgers.
TEST(SetupGuardsRun, IrrigationFromOutsideTheBasinIsBooked) {
    TempDir dir;
    CopyExampleInput(dir);
    std::string control = Edited(GuardBase(), {{RiverRule, "2 fields_river 1 3 "}});
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<double> codes = GridValues(ReadFile(dir.file("input/irrigation.asc")));
    const std::vector<double> amounts = GridValues(ReadFile(dir.file("output/irrig.asc")));
    ASSERT_EQ(codes.size(), amounts.size());
    int irrigated = 0;
    for (size_t k = 0; k < codes.size(); ++k) {
        EXPECT_DOUBLE_EQ(amounts[k], codes[k] == 2 ? 0.125 : 0.0) << "cell " << k;
        irrigated += codes[k] == 2;
    }
    EXPECT_GT(irrigated, 0);

    const RunResult balance = RunProgram(RuvexBalancePath(), dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_EQ(balance.output.find("do NOT close"), std::string::npos) << balance.output;
    for (const char* term : {"\nirrigation from outside the basin ", "\nirrigation water from outside the basin "}) {
        const size_t at = balance.output.find(term);
        ASSERT_NE(at, std::string::npos) << term << "\n" << balance.output;
        EXPECT_GT(std::stod(balance.output.substr(balance.output.find("in", at + std::string(term).size()) + 2)), 0)
            << balance.output.substr(at, 80);
    }
}

// A paired rule abstraction takes nothing in a column without a capacity
// of the receiving river (no TargetCap line, or -1), as with a capacity of
// 0, and says so; a capacity of 1e9 lets it take its table's value.
TEST(SetupGuardsRun, PairedRuleAbstractionWithoutCapacity) {
    std::string control = GuardBase();
    ReplaceOnce(control, "  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n",
                "  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n  ZL 2 = intern kh = 0.5 kv = 2 bm = 1 bf = 5 "
                "tm = 0.3 nm = 25 nf = 15 I = 0.02 L = 300 A = 2\n");
    ReplaceOnce(control, "  SP 1 file", "  AL 2 = intern_with_rule\n  SP 1 file");
    const std::string rule = "\n[abstraction_rule_abstraction_2]\n2 365\n0 0\n0.01 0.05\n";
    const ExampleRun none = RunExample(control + rule);
    const ExampleRun minusOne = RunExample(control + rule + "TargetCap = -1\n");
    const ExampleRun zero = RunExample(control + rule + "TargetCap = 0\n");
    const ExampleRun unlimited = RunExample(control + rule + "TargetCap = 1e9\n");
    const std::string warning = "[abstraction_rule_abstraction_2] (basin.ctl, line " +
                                std::to_string(LineOf(control + rule, "[abstraction_rule_abstraction_2]")) +
                                "): abstraction 2 takes nothing in column 1";
    for (const ExampleRun* run : {&none, &minusOne, &zero, &unlimited}) ASSERT_EQ(run->result.exitCode, 0) << run->result.output;
    for (const ExampleRun* run : {&none, &minusOne}) {
        EXPECT_NE(run->messages.find(warning), std::string::npos) << run->messages;
        EXPECT_NE(run->messages.find("give the line \"TargetCap =\" with the capacity in m3/s"), std::string::npos);
        ExpectSameOutputs(run->outputs, zero.outputs);
    }
    EXPECT_EQ(zero.messages.find("takes nothing"), std::string::npos) << zero.messages;
    EXPECT_FALSE(unlimited.outputs.at("Qrouted.sta") == zero.outputs.at("Qrouted.sta"));
}

}  // namespace app_control_layout_run_test
