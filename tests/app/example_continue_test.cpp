// The example's run continued by its own recipe: basin.ctl over a first
// part, then basin_continue.ctl from the state that part left in output/.
// Split at moments of the four seasons, every output of the second part
// equals the one run over both parts, byte for byte; a state from another
// configuration is refused, and one from another date is warned about.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/end_state_stage.h"
#include "support/example_switches.h"
#include "support/test_support.h"
#include "support/warm_start.h"

namespace app_example_continue_test {

using namespace testsupport;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

struct Moment {
    int Hour, Day, Month, Year;
    long Key() const { return Year * 93000L + Month * 7750L + Day * 250L + Hour; }
};

// The control text with [model_time] from `start` to `end`.
std::string WithPeriod(const std::string& control, const Moment& start, const Moment& end) {
    auto line = [](int value) { return std::to_string(value) + "\n"; };
    const std::string period = "[model_time]\n" + line(start.Hour) + line(start.Day) + line(start.Month) +
                               line(start.Year) + line(end.Hour) + line(end.Day) + line(end.Month) + line(end.Year);
    const std::string replaced = std::regex_replace(control, std::regex(R"(\[model_time\]\n(.*\n){8})"), period,
                                                    std::regex_constants::format_first_only);
    EXPECT_NE(replaced, control) << "no [model_time] to set";
    return replaced;
}

// A copy of the example (inputs, both control files, both output
// directories) with `edit` applied to each control text.
template <typename Edit>
void CopyExample(const TempDir& dir, Edit edit) {
    std::filesystem::copy(BasinDir + "/input", dir.file("input"), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir.file("output"));
    std::filesystem::create_directories(dir.file("output_continued"));
    for (const char* name : {"basin.ctl", "basin_continue.ctl"})
        WriteFile(dir.file(name), edit(ReadFile(BasinDir + "/" + name), std::string(name) == "basin.ctl"));
}

RunResult RunExample(const TempDir& dir, const std::string& control) {
    return RunRuvex(dir.path(), {control}, "OMP_NUM_THREADS=2");
}

// The rows of a dated table from `from` on: (rows, whether it is a table).
std::pair<std::vector<std::string>, bool> RowsFrom(const std::string& text, const Moment& from) {
    std::istringstream in(text);
    std::vector<std::string> rows;
    // A table without rows yet: its header names the run's own control file.
    bool dated = text.rfind("YY\t", 0) == 0;
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream words(row);
        long y = 0, m = 0, d = 0, h = 0;
        if (!(words >> y >> m >> d >> h) || y < 1900 || y > 2100 || m < 1 || m > 12) continue;
        dated = true;
        if (y * 93000L + m * 7750L + d * 250L + h >= from.Key()) rows.push_back(row);
    }
    return {rows, dated};
}

// The date of a row (its first four fields), or of a moment.
std::string DateOf(const std::string& row) {
    std::istringstream words(row);
    long y = 0, m = 0, d = 0, h = 0;
    words >> y >> m >> d >> h;
    return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d) + " " + std::to_string(h);
}
std::string DateOf(const Moment& at) {
    return std::to_string(at.Year) + "-" + std::to_string(at.Month) + "-" + std::to_string(at.Day) + " " +
           std::to_string(at.Hour);
}

// A daily sum or mean grid ("<prefix>_YYMM.DDs" or "...m") of a day before
// `resume`, or of its day when the first part began it: the continued run
// does not write the one and writes the other over its own steps.
bool DailyGridBefore(const std::string& name, const Moment& resume) {
    std::smatch match;
    if (!std::regex_search(name, match, std::regex(R"(_(\d\d)(\d\d)\.(\d\d)[sm]$)"))) return false;
    const Moment day{resume.Hour, std::stoi(match[3]), std::stoi(match[2]), 2000 + std::stoi(match[1])};
    const Moment resumeDay{resume.Hour, resume.Day, resume.Month, resume.Year};
    return day.Key() < resumeDay.Key() || (day.Key() == resumeDay.Key() && resume.Hour != 1);
}

// Every output of the run continued in `parts` (in output_continued/) equals
// the one run's in `whole` from `resume` on, apart from sums and means over a
// run's own steps. Returns the number of files compared; counts the
// vegetation-period outputs in `vegetationOutputs`.
int ExpectSecondPartEqualsOneRun(const TempDir& whole, const TempDir& parts, const Moment& resume,
                                 int* vegetationOutputs) {
    const std::map<std::string, std::string> expected = OutputFiles(whole);
    std::map<std::string, std::string> got;
    for (const auto& entry : std::filesystem::directory_iterator(parts.file("output_continued")))
        got[entry.path().filename().string()] = ReadFile(entry.path().string());
    int compared = 0;
    for (const auto& [name, text] : expected) {
        const std::string extension = std::filesystem::path(name).extension().string();
        // Sums and means over a run's own steps; the set-up's derived grids
        // and the code and fixed-head grids, which the continuing run takes
        // from input/ (it writes nothing back there).
        const bool vegetationPeriod = name.find("_vegper.") != std::string::npos;
        if (vegetationPeriod) ++*vegetationOutputs;
        if (((extension == ".sum" || extension == ".mit") && !vegetationPeriod) || DailyGridBefore(name, resume) ||
            name.find(".$") != std::string::npos ||
            name == "landuse.asc" || name == "soils.asc" || name == "gw_fixed_head_2.asc" ||
            name == endstate::RecordFileName)
            continue;
        const auto other = got.find(name);
        if (other == got.end()) {
            ADD_FAILURE() << name << " is missing after the continued run";
            continue;
        }
        const auto [rows, dated] = RowsFrom(text, resume);
        if (!dated) {
            EXPECT_TRUE(text == other->second) << name << " differs after the continued run";
            ++compared;
            continue;
        }
        const auto [otherRows, otherDated] = RowsFrom(other->second, resume);
        // A row over several steps that the first part began (a daily row of
        // a split within a day) holds the continued run's steps of it alone:
        // the one run's date, values of its own. The rows after it are the
        // one run's.
        if (resume.Hour != 1 && !rows.empty() && DateOf(rows.front()) != DateOf(resume)) {
            if (otherRows.empty()) {
                ADD_FAILURE() << name << " has no rows after the continued run";
                continue;
            }
            EXPECT_EQ(DateOf(otherRows.front()), DateOf(rows.front())) << name << ": rows misplaced";
            EXPECT_EQ(std::vector<std::string>(otherRows.begin() + 1, otherRows.end()),
                      std::vector<std::string>(rows.begin() + 1, rows.end()))
                << name;
        } else {
            EXPECT_EQ(rows, otherRows) << name;
        }
        ++compared;
    }
    return compared;
}

// The values of a row after its date.
std::vector<double> ValuesOf(const std::string& row) {
    std::istringstream words(row);
    std::vector<double> values;
    double value;
    for (int field = 0; words >> value; ++field)
        if (field >= 4) values.push_back(value);
    return values;
}

// A split within a day: the first part's last daily row (its steps of the
// day) and the continued run's first (the rest of the day) make the one
// run's row of that day: daily means of hourly values, weighted by the
// hours each part saw, and daily sums added.
void ExpectPartialRowsMakeTheDay(const TempDir& whole, const TempDir& parts, const Moment& resume) {
    const double firstHours = resume.Hour - 1, secondHours = 25 - resume.Hour;
    const Moment dayEnd{24, resume.Day, resume.Month, resume.Year};
    for (const auto& [name, mean] : {std::pair<std::string, bool>{"etr.sta", true}, {"precipitation.sta", false}}) {
        SCOPED_TRACE(name);
        const auto [oneRows, oneDated] = RowsFrom(ReadFile(whole.file("output/" + name)), dayEnd);
        const auto [firstRows, firstDated] = RowsFrom(ReadFile(parts.file("output/" + name)), Moment{1, 1, 1, 1900});
        const auto [secondRows, secondDated] =
            RowsFrom(ReadFile(parts.file("output_continued/" + name)), Moment{1, 1, 1, 1900});
        ASSERT_FALSE(oneRows.empty());
        ASSERT_FALSE(firstRows.empty());
        ASSERT_FALSE(secondRows.empty());
        EXPECT_EQ(DateOf(firstRows.back()), DateOf(Moment{resume.Hour - 1, resume.Day, resume.Month, resume.Year}));
        EXPECT_EQ(DateOf(secondRows.front()), DateOf(dayEnd));
        const std::vector<double> day = ValuesOf(oneRows.front()), first = ValuesOf(firstRows.back()),
                                  second = ValuesOf(secondRows.front());
        ASSERT_EQ(first.size(), day.size());
        ASSERT_EQ(second.size(), day.size());
        for (size_t c = 0; c < day.size(); ++c) {
            // Five decimals in the file: each value within 5e-6.
            if (mean) EXPECT_NEAR(first[c] * firstHours + second[c] * secondHours, day[c] * 24, 24 * 1e-5) << c;
            else EXPECT_NEAR(first[c] + second[c], day[c], 2e-5) << c;
        }
    }
}

struct Split {
    const char* Name;
    Moment Start, Resume, End;  // first step of each part, last step of the run
    Moment FirstEnd;            // last step of the first part
    bool DynamicGlacier;        // the glacier that changes its extent on 30 September
    int VegetationWriteDay;     // > 0: the meadow's vegetation period from 15 April to 15 September,
                                // written on this day of the year as sums and means of etr and etp
};

void PrintTo(const Split& split, std::ostream* out) { *out << split.Name; }

std::string ForSplit(const Split& split, const std::string& control) {
    // Daily means of the temperature grid, beside the daily rows.
    std::string text = SetWriteCodesAfter(control, {"temperature.asc"}, 80);
    if (split.VegetationWriteDay > 0) {
        ReplaceOnce(text, "  SoilTillage = 105 280;\n",
                    "  SoilTillage = 105 280;\n  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 5;\n"
                    "  JDVegetationResetForBalance = 1; JDVegetationWriteForBalance = " +
                        std::to_string(split.VegetationWriteDay) + ";\n");
        text = SetWriteCodesAfter(text, {"etr.asc"}, 1000);
        text = SetWriteCodesAfter(text, {"etp.asc"}, 2000);
    }
    if (!split.DynamicGlacier) return text;
    // The example's start state holds a glacier of fixed extent: the first
    // part starts cold.
    // The continuing run reads the glacier's extent back from the state.
    const size_t at = text.find("../input/ice_firn.asc ");
    if (at != std::string::npos) text.replace(at, 9, "");
    return WithDynamicGlacier(ColdStart(text));
}

class ExampleContinue : public ::testing::TestWithParam<Split> {};

TEST_P(ExampleContinue, SecondPartEqualsOneRun) {
    const Split& s = GetParam();
    TempDir whole, parts;
    CopyExample(whole, [&](const std::string& text, bool first) {
        return first ? WithPeriod(ForSplit(s, text), s.Start, s.End) : text;
    });
    CopyExample(parts, [&](const std::string& text, bool first) {
        return first ? WithPeriod(ForSplit(s, text), s.Start, s.FirstEnd) : WithPeriod(ForSplit(s, text), s.Resume, s.End);
    });
    if (HasFatalFailure()) return;
    const RunResult one = RunExample(whole, "basin.ctl");
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const RunResult first = RunExample(parts, "basin.ctl");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const RunResult second = RunExample(parts, "basin_continue.ctl");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    // The state belongs to the step before, and nothing falls back to a cold value.
    for (const char* warning : {"belongs to", "carries neither", "no section", "no baseflow deficit", "no albedo"})
        EXPECT_EQ(second.output.find(warning), std::string::npos) << warning << "\n" << second.output;

    int vegetationOutputs = 0;
    EXPECT_GT(ExpectSecondPartEqualsOneRun(whole, parts, s.Resume, &vegetationOutputs), 40);
    if (s.Resume.Hour != 1) ExpectPartialRowsMakeTheDay(whole, parts, s.Resume);
    // Sums and means of etr and etp, of the whole stand and of each layer.
    if (s.VegetationWriteDay > 0) {
        EXPECT_EQ(vegetationOutputs, 6);
    }
}

const std::vector<Split> Splits =
    testsupport::RunsInstrumented()
        // Under the sanitizers: whole days, as few as the split needs.
        ? std::vector<Split>{
              {"NewYear", {1, 31, 12, 2019}, {1, 1, 1, 2020}, {24, 1, 1, 2020}, {24, 31, 12, 2019}, false, 0},
              // The continued part runs past one day of its own steps, so
              // that its daily rows fall on other hours than the one run's.
              {"SummerNoon", {1, 14, 7, 2019}, {13, 14, 7, 2019}, {24, 15, 7, 2019}, {12, 14, 7, 2019}, false, 196},
          }
        : std::vector<Split>{
              {"NewYear", {1, 30, 12, 2019}, {1, 1, 1, 2020}, {24, 2, 1, 2020}, {24, 31, 12, 2019}, false, 0},
              {"Spring", {1, 30, 3, 2019}, {1, 1, 4, 2019}, {24, 2, 4, 2019}, {24, 31, 3, 2019}, false, 0},
              // Inside the meadow's vegetation period, written on 15 July (day 196).
              {"SummerNoon", {1, 13, 7, 2019}, {13, 14, 7, 2019}, {24, 15, 7, 2019}, {12, 14, 7, 2019}, false, 196},
              {"AutumnAfterGlacierUpdate", {1, 29, 9, 2019}, {1, 1, 10, 2019}, {24, 2, 10, 2019},
               {24, 30, 9, 2019}, true, 0},
          };

INSTANTIATE_TEST_SUITE_P(Seasons, ExampleContinue, ::testing::ValuesIn(Splits),
                         [](const ::testing::TestParamInfo<Split>& info) { return info.param.Name; });

// The meadow's season starts by the weather of each cell: after its reset on
// 7 April it sums the daily mean temperatures above 0 (weighted by the soil's
// moisture) until they pass a threshold set by the cold days counted, and its
// fix points follow that start. The alpine pasture's second fix point waits
// for a sum of 30 degree-days above -5. The forest's understorey is meadow,
// so both land-use layers carry the phenology.
std::string WithDynamicPhenology(const std::string& control) {
    std::string text = control;
    ReplaceOnce(text, "11 meadow method = VariableDayCount {", "11 meadow method = DynamicPhenology_4 {");
    ReplaceOnce(text, "  JulDays = 15 105 135 166 258 319;\n",
                "  JulDays = 15 60 -1 30 258 319;\n"
                "  F* = 30; DP1_t1_dorm = 52; DP1_T_Bf = 5; JDReset_TStart = 97; maxStartJDforDP1 = 160;\n"
                "  DP4_t0_dorm = 300; DP4_t1_dorm = 90; DP4_T0 = 5; DP4_T1 = 0; DP4_Par_a = 15; DP4_Par_b = -1;\n"
                "  DP4_T_xylstop = 8; DP4_t_xs1 = 250; DP4_SPSLF = 5; StressFactorDynPhen = 1;\n");
    ReplaceOnce(text, "31 alpine_pasture method = VariableDayCount {", "31 alpine_pasture method = DynamicPhenology_3 {");
    ReplaceOnce(text, "  JulDays = 15 135 166 196 244 288;\n",
                "  JulDays = 1 110 166 196 244 366; ForcingThreshold = -1 30 -1 -1 -1 -1;\n"
                "  DP1_t1_dorm = 1; DP1_T_Bf = -5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n");
    return text;
}

// Split at noon of the day on which the meadow's season may start: the
// day's mean temperature is half summed.
TEST(ExampleContinuePhenology, SecondPartEqualsOneRun) {
    const Moment start{1, 7, 4, 2019}, firstEnd{12, 9, 4, 2019}, resume{13, 9, 4, 2019}, end{24, 10, 4, 2019};
    TempDir whole, parts;
    CopyExample(whole, [&](const std::string& text, bool first) {
        return first ? WithPeriod(WithDynamicPhenology(text), start, end) : text;
    });
    CopyExample(parts, [&](const std::string& text, bool first) {
        return WithPeriod(WithDynamicPhenology(text), first ? start : resume, first ? firstEnd : end);
    });
    if (HasFatalFailure()) return;
    const RunResult one = RunExample(whole, "basin.ctl");
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const RunResult first = RunExample(parts, "basin.ctl");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string state = ReadFile(parts.file("output/storage_content.txt_0"));
    ASSERT_NE(state.find("[dynamic_phenology]"), std::string::npos);
    const RunResult second = RunExample(parts, "basin_continue.ctl");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output.find("no section"), std::string::npos) << second.output;
    int vegetationOutputs = 0;
    EXPECT_GT(ExpectSecondPartEqualsOneRun(whole, parts, resume, &vegetationOutputs), 40);

    // The same state read by runs that differ from it, for one step each.
    const size_t section = state.find("[dynamic_phenology]");
    const std::string withoutSection = state.substr(0, section) + state.substr(state.find("\n\n", section) + 2);
    const Moment oneStep{14, 9, 4, 2019};
    const struct {
        const char* name;
        std::string state;
        bool dynamic;  // the continuing run has dynamic phenology
        int exitCode;
        const char* message;
    } cases[] = {
        {"an older state without the section", withoutSection, true, 0,
         "no section [dynamic_phenology] in output/storage_content.txt_0: the dynamic phenology starts "
         "from the values of the start date"},
        {"a run without dynamic phenology", state, false, 71, "value in actual control is:   (none in this run)"},
        {"another number of fix points", std::regex_replace(state, std::regex(R"(\n(60 80 2) 6 )"), "\n$1 7 "), true,
         71, "value in actual control is:   60 80 2 6\nbut value in storage file is: 60 80 2 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(parts.file("output/storage_content.txt_0"), c.state);
        // A state changed by hand goes without the record of the run that wrote it.
        std::filesystem::remove(parts.file(std::string("output/") + endstate::RecordFileName));
        std::string control = ReadFile(BasinDir + "/basin_continue.ctl");
        WriteFile(parts.file("basin_continue.ctl"),
                  WithPeriod(c.dynamic ? WithDynamicPhenology(control) : control, resume, oneStep));
        const RunResult run = RunExample(parts, "basin_continue.ctl");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// A state and the run that continues it, changed in one way each.
struct Change {
    const char* Name;
    const char* StateFile;  // empty: the changes are made to basin_continue.ctl
    std::vector<std::pair<std::string, std::string>> Edits;
    int ExitCode;
    const char* Message;  // a part of the output that names what does not fit
    // A damage done to the state file (after the edits); it may empty the
    // text to RemoveFile, which deletes the file.
    std::function<void(std::string&)> Damage = nullptr;
};

const char* const RemoveFile = "\x01remove";

void PrintTo(const Change& change, std::ostream* out) { *out << change.Name; }

// The first part, two steps of 1 April 2019, run once for every case.
class ExampleContinueChanged : public ::testing::TestWithParam<Change> {
protected:
    static void SetUpTestSuite() {
        First = new TempDir;
        const Moment start{1, 1, 4, 2019}, firstEnd{2, 1, 4, 2019}, resume{3, 1, 4, 2019}, end{4, 1, 4, 2019};
        CopyExample(*First, [&](const std::string& text, bool first) {
            return first ? WithPeriod(text, start, firstEnd) : WithPeriod(text, resume, end);
        });
        FirstRun = RunExample(*First, "basin.ctl");
    }
    static void TearDownTestSuite() {
        delete First;
        First = nullptr;
    }
    static TempDir* First;
    static RunResult FirstRun;
};
TempDir* ExampleContinueChanged::First = nullptr;
RunResult ExampleContinueChanged::FirstRun;

TEST_P(ExampleContinueChanged, IsRefusedOrWarned) {
    const Change& c = GetParam();
    ASSERT_EQ(FirstRun.exitCode, 0) << FirstRun.output;
    TempDir dir;
    std::filesystem::copy(First->path(), dir.path(), std::filesystem::copy_options::recursive);
    const std::string target = std::string(c.StateFile).empty() ? dir.file("basin_continue.ctl")
                                                                : dir.file("output/") + c.StateFile;
    std::string text = ReadFile(target);
    for (const auto& [from, to] : c.Edits) ReplaceOnce(text, from, to);
    if (c.Damage) c.Damage(text);
    if (text == RemoveFile) {
        std::filesystem::remove(target);
    } else {
        WriteFile(target, text);
    }
    // A state file changed by hand goes without the record of the run that
    // wrote the state (a control file changed by hand keeps it).
    if (!std::string(c.StateFile).empty()) {
        std::filesystem::remove(dir.file(std::string("output/") + endstate::RecordFileName));
    }
    const RunResult second = RunExample(dir, "basin_continue.ctl");
    EXPECT_EQ(second.exitCode, c.ExitCode) << second.output;
    EXPECT_NE(second.output.find(c.Message), std::string::npos) << second.output;
}

const Change Changes[] = {
    {"LayerThickness", "", {{"thickness = 0.1 0.3 0.5;", "thickness = 0.1 0.3 0.6;"}}, 71,
     "thickness of layer 5 of soil 3 [m]"},
    {"LayerCount",
     "",
     {{"layers = 2 2 2;\n  thickness = 0.1 0.3 0.5;", "layers = 2 2 3;\n  thickness = 0.1 0.3 0.5;"},
      {"layers = 2 2 2;\n  thickness = 0.1 0.24 0.3;", "layers = 2 2 3;\n  thickness = 0.1 0.24 0.3;"}},
     13,
     "wrong number of levels in stack theta.stk"},
    {"TracerCount",
     "",
     {{"[substance_transport]\n2 ", "[substance_transport]\n1 "},
      {"Tritium radioactive half_time = 4493 d evaporating min_conc = 0 max_conc = 100 mg/l soilini = 7 gwini = 5 "
       "statcode = 2024 gridcode = 3 path = tracer_ statext = sta gridext = asc\n",
       ""}},
     71,
     "tracers"},
    // A state of concentrations is not read as amounts, nor the reverse.
    {"TracerHeldAsAmounts",
     "",
     {{"Chloride non_radioactive non_evaporating", "Chloride non_radioactive evaporating"}},
     71,
     "tracers \"chl 0 tri 1\", this run's \"chl 1 tri 1\"): tracer \"chl\" is held as concentrations in this run, "
     "the other way in the state"},
    {"Subbasins", "storage_content.txt_0", {{"1\t2\t3\t(code)", "1\t2\t4\t(code)"}}, 71, "subbasin code"},
    // Every section with tracer blocks names its tracers and how each is
    // held: a block is read into the run's tracer of its name, and a state
    // without that record, or with a tracer the run lacks or holds the other
    // way, is refused.
    {"SoilTracersNotRecorded",
     "storage_content.txt_0",
     {{"snowmelt)\n2 chl 0 tri 1 (number", "snowmelt)\n2 (number"}},
     71,
     "the tracers of the section [unsatzon_model] in output/storage_content.txt_0: the state does not record its "
     "tracers by name and how each is held"},
    {"RoutingTracersNotRecorded",
     "storage_content.txt_0",
     {{"[routing_model]\n2 chl 0 tri 1 (number of tracers, each one's name and how it is held: 1 as concentrations "
       "(evaporating), 0 as amounts)\n",
       "[routing_model]\n"}},
     71,
     "the tracers of the section [routing_model] in output/storage_content.txt_0: the state does not record"},
    {"SurfaceRoutingTracersNotRecorded",
     "surfrout_state.txt_0",
     {{"2 chl 0 tri 1 (number", "2 (number"}},
     71,
     "the tracers of the section [SurfaceRoutingModel] in output/surfrout_state.txt_0: the state does not record"},
    {"SoilStateOfAnotherTracer",
     "storage_content.txt_0",
     {{"snowmelt)\n2 chl 0 tri 1 (number", "snowmelt)\n2 chl 0 sod 1 (number"}},
     71,
     "[unsatzon_model] in output/storage_content.txt_0: the state holds tracer \"sod\", which [substance_transport] "
     "of this run does not name"},
    {"RoutingStateOfAnotherTracer",
     "storage_content.txt_0",
     {{"[routing_model]\n2 chl 0 tri 1", "[routing_model]\n2 cl_ 0 tri 1"}},
     71,
     "[routing_model] in output/storage_content.txt_0: the state holds tracer \"cl_\""},
    {"SurfaceRoutingStateHeldAsAmounts",
     "surfrout_state.txt_0",
     {{"2 chl 0 tri 1 (number", "2 chl 0 tri 0 (number"}},
     71,
     "reading tracer 2 (tri), held as concentrations (evaporating, 1) or as amounts (0):\nvalue in actual control "
     "is:   1\nbut value in storage file is: 0\n(section [SurfaceRoutingModel]"},
    {"TracerRecordedTwice",
     "storage_content.txt_0",
     {{"snowmelt)\n2 chl 0 tri 1 (number", "snowmelt)\n2 chl 0 chl 0 (number"}},
     71,
     "[unsatzon_model] in output/storage_content.txt_0: tracer \"chl\" is recorded twice"},
    {"GridSize", "snowstorage_solid.asc", {{"ncols\t80", "ncols\t79"}}, 24, "output/snowstorage_solid.asc"},
    {"StateOfAnotherDate", "storage_content.txt_0", {{"2019 4 1 2 (date", "2019 3 31 2 (date"}}, 0,
     "belongs to 31.3.2019 2. h, but this run starts at 1.4.2019 3. h"},
    {"StartAtAnotherDate", "", {{"[model_time]\n3\n", "[model_time]\n4\n"}}, 0,
     "belongs to 1.4.2019 2. h, but this run starts at 1.4.2019 4. h"},
    // A state written before the date and the soil layers were recorded.
    {"OlderStateWithoutDateAndLayers",
     "storage_content.txt_0",
     {{"2019 4 1 2 (date of the state: year, month, day, hour of its last step)\n2 (soil types)\n"
       "3 6 0.1 0.1 0.3 0.3 0.5 0.5 (soil code, number of layers, their thicknesses [m])\n"
       "7 6 0.1 0.1 0.24 0.24 0.3 0.3 (soil code, number of layers, their thicknesses [m])\n"
       "2 0 1 (tracers, each held as concentrations (evaporating): 1, as amounts: 0)\n",
       ""}},
     0,
     "carries neither the date of its state nor the soil layers"},
    {"OlderStateWithoutVegetationPeriod", "storage_content.txt_0", {{"[vegetation_period]", "[other]"}}, 0,
     "no section [vegetation_period] in"},
};

INSTANTIATE_TEST_SUITE_P(Configurations, ExampleContinueChanged, ::testing::ValuesIn(Changes),
                         [](const ::testing::TestParamInfo<Change>& info) { return info.param.Name; });

// The value of the first cell of a text grid (six header lines) or stack
// (twelve, one value per line) whose `level` holds a value other than
// nodata, replaced by `change` of it.
std::function<void(std::string&)> FirstCell(bool stack, int level, std::function<std::string(double)> change) {
    return [=](std::string& text) {
        std::istringstream in(text);
        std::string out, line;
        int header = stack ? 12 : 6, levels = 1;
        long k = 0;
        bool done = false;
        while (std::getline(in, line)) {
            if (header > 0) {
                --header;
                if (stack && line.rfind("numlevels", 0) == 0) levels = std::stoi(line.substr(10)) + 1;
                out += line + "\n";
                continue;
            }
            std::istringstream words(line);
            std::string word, row;
            while (words >> word) {
                const double value = std::stod(word);
                if (!done && k % levels == level && value != -9999) {
                    word = change(value);
                    done = true;
                }
                ++k;
                row += (row.empty() ? "" : "\t") + word;
            }
            out += row + "\n";
        }
        EXPECT_TRUE(done) << "no cell to damage";
        text = out;
    };
}

std::function<std::string(double)> To(const std::string& value) {
    return [value](double) { return value; };
}

// The first number of the line that holds `marker`, replaced by `value`.
std::function<void(std::string&)> LineValue(const std::string& marker, const std::string& value) {
    return [=](std::string& text) {
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        const size_t start = text.rfind('\n', at) + 1;
        const size_t end = text.find_first_of(" \t", start);
        text.replace(start, end - start, value);
    };
}

// The text cut after the first `marker` (or `keep` characters before its end).
std::function<void(std::string&)> CutAfter(const std::string& marker, size_t keep = 0) {
    return [=](std::string& text) {
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        text.resize(at + marker.size() - keep);
    };
}

// The section beginning with the line `name` left out, up to its empty line.
std::function<void(std::string&)> WithoutSection(const std::string& name) {
    return [=](std::string& text) {
        const size_t at = text.find(name + "\n");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t end = text.find("\n\n", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    };
}

std::string Times(double value, double factor) {
    std::ostringstream text;
    text.precision(17);
    text << value * factor;
    return text.str();
}

// Every kind of bad value and every missing or cut state: refused with the
// code of its file and a message that names the value.
const Change Damaged[] = {
    {"SnowStorageNegative", "snowstorage_solid.asc", {}, 22, "solid snow storage [mm] of the cell in row",
     FirstCell(false, 0, To("-50"))},
    {"ThetaNegated", "theta.stk", {}, 22, "water content theta of the cell in row",
     FirstCell(true, 1, [](double v) { return Times(v, -1); })},
    {"ThetaTimesTen", "theta.stk", {}, 22, "water content theta of the cell in row",
     FirstCell(true, 2, [](double v) { return Times(v, 10); })},
    {"SoilTemperatureHuge", "temper.stk", {}, 22, "soil temperature [degC] of the cell in row",
     FirstCell(true, 1, To("1e300"))},
    {"SoilHeadHuge", "hh.stk", {}, 22, "hydraulic head [m] of the cell in row", FirstCell(true, 1, To("1e6"))},
    {"GroundwaterHeadHuge", "gw_head_1.asc", {}, 22, "groundwater head [m] of the cell in row",
     FirstCell(false, 0, To("1e6"))},
    {"KineticEnergyHuge", "kinetic_energy.asc", {}, 22, "kinetic energy [J/m2] of the cell in row",
     FirstCell(false, 0, To("1e308"))},
    {"TracerStateHuge", "tracer_chlinter.asc", {}, 22, "tracer storage of the cell in row",
     FirstCell(false, 0, To("1e308"))},
    {"SoilTracerNegative", "tracer_chlunsat.asc", {}, 22, "tracer content of the cell in row",
     FirstCell(true, 1, To("-1"))},
    {"RunoffStorageNan", "storage_content.txt_0", {}, 71, "[unsatzon_model] QDd[0][1] is nan",
     LineValue("(QDd[0][1])", "nan")},
    {"RunoffStorageInf", "storage_content.txt_0", {}, 71, "[unsatzon_model] QIi[0][2] is inf",
     LineValue("(QIi[0][2])", "inf")},
    {"RoutingOutflowHuge", "storage_content.txt_0", {}, 71, "outflow [m3/s] (position",
     LineValue("(wqtab[local tributary 1].Qaus[subchannel 1][1..2])", "2147483648")},
    {"SunshineNegative", "storage_content.txt_0", {}, 71, "[evapotranspiration] sunshine of row",
     [](std::string& text) {
         const size_t grid = text.find("(rows and columns of the sunshine grid)\n");
         ASSERT_NE(grid, std::string::npos);
         const size_t cell = text.find_first_not_of("-9 \n", text.find('\n', grid));
         const size_t end = text.find_first_of(" \n", cell);
         text.replace(cell, end - cell, "-3");
     }},
    {"SurfaceStorageNan", "surfrout_state.txt_0", {}, 71, "[SurfaceRoutingModel] QIi[0][1] is nan",
     LineValue("(QIi[0][1])", "nan")},
    // Missing or cut.
    {"SnowSectionMissing", "storage_content.txt_0", {}, 71, "the section [snow_model] is missing",
     WithoutSection("[snow_model]")},
    {"CutAfterSoilSection", "storage_content.txt_0", {}, 71, "error in storage file content reading",
     CutAfter("[unsatzon_model]\n")},
    {"SurfaceStateMissing", "surfrout_state.txt_0", {}, 64, "error opening storage content file output/surfrout",
     [](std::string& text) { text = RemoveFile; }},
    {"SurfaceStateEmpty", "surfrout_state.txt_0", {}, 71, "the section [SurfaceRoutingModel] is missing",
     [](std::string& text) { text.clear(); }},
    {"SurfaceStateLastNumberCut", "surfrout_state.txt_0", {}, 71, "flow velocities of",
     [](std::string& text) {
         // Whatever the last line holds (a velocity or a storage), its last
         // number goes.
         while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
         while (!text.empty() && text.back() != ' ' && text.back() != '\t' && text.back() != '\n') text.pop_back();
     }},
    // The sunshine of the day is this model's own addition: without it the
    // day starts anew, with a WARNING.
    {"SunshineSectionMissing", "storage_content.txt_0", {}, 0, "the mean sunshine of the day starts at its cold",
     WithoutSection("[evapotranspiration]")},
};

INSTANTIATE_TEST_SUITE_P(DamagedStates, ExampleContinueChanged, ::testing::ValuesIn(Damaged),
                         [](const ::testing::TestParamInfo<Change>& info) { return info.param.Name; });

// The last two tab-separated fields of each row swapped.
std::vector<std::string> LastTwoSwapped(std::vector<std::string> rows) {
    for (std::string& row : rows) {
        const size_t last = row.rfind('\t');
        const size_t before = row.rfind('\t', last - 1);
        if (last == std::string::npos || before == std::string::npos) continue;
        row = row.substr(0, before + 1) + row.substr(last + 1) + "\t" + row.substr(before + 1, last - before - 1);
    }
    return rows;
}

// The two lines of [substance_transport] in the other order: the continuing
// run numbers its tracers the other way round (and is given its inputs per
// tracer number in that order: the rain's concentration grids and the
// spring's columns), reads each tracer's blocks of the state by its name and
// computes the same.
TEST(ExampleContinueTracerOrder, SwappedTracerLinesReadTheSameState) {
    const Moment start{1, 1, 4, 2019}, firstEnd{2, 1, 4, 2019}, resume{3, 1, 4, 2019}, end{5, 1, 4, 2019};
    TempDir asWritten, swapped;
    for (const TempDir* dir : {&asWritten, &swapped}) {
        const bool swap = dir == &swapped;
        CopyExample(*dir, [&](const std::string& text, bool first) {
            std::string control = first ? WithPeriod(text, start, firstEnd) : WithPeriod(text, resume, end);
            if (!first && swap) {
                const size_t chloride = control.find("Chloride non_radioactive");
                const size_t tritium = control.find("Tritium radioactive");
                const size_t tritiumEnd = control.find('\n', tritium) + 1;
                EXPECT_TRUE(chloride != std::string::npos && tritium == control.find('\n', chloride) + 1);
                const std::string lines = control.substr(tritium, tritiumEnd - tritium) +
                                          control.substr(chloride, tritium - chloride);
                control.replace(chloride, tritiumEnd - chloride, lines);
                ReplaceOnce(control, "../input/tracer_1_input.asc concflux_tracer_1_input",
                            "../input/tracer_2_input.asc concflux_tracer_1_input");
                ReplaceOnce(control, "../input/tracer_2_input.asc concflux_tracer_2_input",
                            "../input/tracer_1_input.asc concflux_tracer_2_input");
                ReplaceOnce(control, "extern ../input/inflow_1.txt", "extern ../input/inflow_1_swapped.txt");
            }
            return control;
        });
        // The spring's file with its tracer columns swapped.
        std::istringstream in(ReadFile(dir->file("input/inflow_1.txt")));
        std::string swappedInflow;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
            if (w.size() == 7) std::swap(w[5], w[6]);
            for (size_t k = 0; k < w.size(); ++k) swappedInflow += (k ? " " : "") + w[k];
            swappedInflow += "\n";
        }
        WriteFile(dir->file("input/inflow_1_swapped.txt"), swappedInflow);
        if (HasFatalFailure()) return;
        const RunResult first = RunExample(*dir, "basin.ctl");
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const RunResult second = RunExample(*dir, "basin_continue.ctl");
        ASSERT_EQ(second.exitCode, 0) << second.output;
    }
    ASSERT_NE(ReadFile(swapped.file("basin_continue.ctl")).find("Tritium radioactive"),
              ReadFile(asWritten.file("basin_continue.ctl")).find("Tritium radioactive"));
    int compared = 0, tracerFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(asWritten.file("output_continued"))) {
        const std::string name = entry.path().filename().string();
        const std::string text = ReadFile(entry.path().string());
        const std::string other = ReadFile(swapped.file("output_continued/" + name));
        // The state files hold the tracers' blocks in the run's own order.
        if (name == "storage_content.txt_0" || name == "surfrout_state.txt_0") {
            EXPECT_NE(other.find("2 tri 1 chl 0 (number of tracers"), std::string::npos) << name;
            continue;
        }
        // The record of the end state fingerprints those files.
        if (name == "ruvex_end_state.txt") continue;
        if (name.rfind("tracer_", 0) == 0) ++tracerFiles;
        const auto [rows, dated] = RowsFrom(text, resume);
        if (dated) {
            // A statistics header names the tracer's number; the reservoir's
            // and the abstraction's rows end with the tracers by number.
            const bool byNumber = name == "reservoir_1.txt" || name == "abstraction_1.txt";
            const std::vector<std::string> otherRows = RowsFrom(other, resume).first;
            EXPECT_EQ(rows, byNumber ? LastTwoSwapped(otherRows) : otherRows) << name;
        } else {
            EXPECT_TRUE(text == other) << name << " differs with the tracer lines swapped";
        }
        ++compared;
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(tracerFiles, 20);
}

// The README's recipe with both tracers held as amounts, split in the melt:
// the snow of cells that melt out keeps no tracer (not a negative amount
// left by round-off, which the continuing run would refuse), and the
// continued run gives the one run's rows and end state. Both start from the
// example's state, its tritium taken as an amount as well.
TEST(ExampleContinueAmounts, SplitInTheMeltEqualsOneRun) {
    const Moment start{1, 14, 5, 2019}, firstEnd{24, 16, 5, 2019}, resume{1, 17, 5, 2019}, end{24, 17, 5, 2019};
    auto amounts = [](std::string control) {
        ReplaceOnce(control, "half_time = 4493 d evaporating", "half_time = 4493 d non_evaporating");
        return control;
    };
    TempDir whole, parts;
    CopyExample(whole, [&](const std::string& text, bool first) {
        return first ? WithPeriod(amounts(text), start, end) : text;
    });
    CopyExample(parts, [&](const std::string& text, bool first) {
        return first ? WithPeriod(amounts(text), start, firstEnd) : WithPeriod(amounts(text), resume, end);
    });
    for (const TempDir* dir : {&whole, &parts}) {
        for (const char* name : {"input/storage_content.txt_0", "input/surfrout_state.txt_0"}) {
            std::string state = ReadFile(dir->file(name));
            for (size_t at = 0; (at = state.find("2 chl 0 tri 1 (number of tracers", at)) != std::string::npos;)
                state.replace(at, 13, "2 chl 0 tri 0");
            if (state.find("2 0 1 (tracers, each held") != std::string::npos)
                ReplaceOnce(state, "2 0 1 (tracers, each held", "2 0 0 (tracers, each held");
            WriteFile(dir->file(name), state);
        }
        // The record of the end state fingerprints the files as shipped;
        // edited, they are read unchecked.
        std::filesystem::remove(dir->file("input/ruvex_end_state.txt"));
    }
    if (HasFatalFailure()) return;
    const RunResult one = RunExample(whole, "basin.ctl");
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const RunResult first = RunExample(parts, "basin.ctl");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // No cell of the snow holds a negative amount where the first part ends.
    for (const char* name : {"output/tracer_chlsnow_.asc", "output/tracer_trisnow_.asc"}) {
        std::istringstream cells(ReadFile(parts.file(name)));
        std::string word;
        for (int header = 0; header < 12 && cells >> word;) ++header;
        int negative = 0;
        while (cells >> word) negative += std::stod(word) < 0 && std::stod(word) != -9999;
        EXPECT_EQ(negative, 0) << name << ": negative tracer amounts in the snow";
    }
    const RunResult second = RunExample(parts, "basin_continue.ctl");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    for (const char* rows : {"Qrouted.sta", "reservoir_1.txt"}) {
        const auto expected = RowsFrom(ReadFile(whole.file(std::string("output/") + rows)), resume);
        const auto got = RowsFrom(ReadFile(parts.file(std::string("output_continued/") + rows)), resume);
        EXPECT_EQ(expected.first.size(), 24u) << rows;
        EXPECT_EQ(expected.first, got.first) << rows;
    }
    int vegetationOutputs = 0;
    EXPECT_GT(ExpectSecondPartEqualsOneRun(whole, parts, resume, &vegetationOutputs), 40);
}


// The valley's meadows take 200 mm a day from the rivers on 15 and 16 May
// only, from a cold start on 14 May. The fields receive the river water at
// the concentration the river offered in the step before; the river gives
// them the load they received, so nothing is pending once it owes no water:
// the state at the end (18 May) holds no pending irrigation load. A split in
// the middle of the irrigation continues the one run byte for byte, a state
// whose pending loads carry the earlier name goes on and settles them, and
// the balance program closes every ledger over the one run.
std::string WithThirstyMeadows(const std::string& control) {
    std::string text = control;
    ReplaceOnce(text, "2 fields_river 1 2 0 0 9 5 15 10 6 1 10 6 15 10 7 1 10 7 10 10 7 20 10 8 1 10 8 10 10 8 20 10",
                "2 fields_river 1 2 0 0 2 5 15 200 5 16 200");
    return text;
}

// The lines of the routing state in `path` that hold `label`.
std::vector<std::string> StateLines(const std::string& path, const std::string& label) {
    std::istringstream in(ReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(label) != std::string::npos) lines.push_back(line);
    return lines;
}

TEST(ExampleRiverIrrigation, NoLoadIsPendingOnceTheRiversOweNoWaterAndASplitEqualsOneRun) {
    const bool shortRun = testsupport::RunsInstrumented();
    const Moment start{1, shortRun ? 15 : 14, 5, 2020}, firstEnd{12, 16, 5, 2020}, resume{13, 16, 5, 2020},
        end{24, shortRun ? 17 : 18, 5, 2020};
    TempDir whole, parts;
    CopyExample(whole, [&](const std::string& text, bool first) {
        return first ? WithPeriod(WithThirstyMeadows(ColdStart(text)), start, end) : text;
    });
    CopyExample(parts, [&](const std::string& text, bool first) {
        return first ? WithPeriod(WithThirstyMeadows(ColdStart(text)), start, firstEnd)
                     : WithPeriod(WithThirstyMeadows(text), resume, end);
    });
    if (HasFatalFailure()) return;
    const RunResult one = RunExample(whole, "basin.ctl");
    ASSERT_EQ(one.exitCode, 0) << one.output;
    // The meadows were watered from the rivers on both days.
    double watered = 0;
    for (const std::string& row : RowsFrom(ReadFile(whole.file("output/irrigation_sw.sta")), start).first)
        for (double value : ValuesOf(row)) watered += value;
    EXPECT_GT(watered, 1);
    // A day after the last irrigation: the rivers owe no water, and no load.
    const std::string state = whole.file("output/storage_content.txt_0");
    for (const std::string& line : StateLines(state, "(carried irrigation and soil withdrawals of subbasin)")) {
        std::istringstream words(line);
        double subbasin = 0, irrigation = -1;
        words >> subbasin >> irrigation;
        EXPECT_EQ(irrigation, 0) << line;
    }
    EXPECT_EQ(StateLines(state, "irrigation loads of subbasin").size(), 0u) << ReadFile(state);

    const RunResult first = RunExample(parts, "basin.ctl");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const RunResult second = RunExample(parts, "basin_continue.ctl");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    int vegetationOutputs = 0;
    EXPECT_GT(ExpectSecondPartEqualsOneRun(whole, parts, resume, &vegetationOutputs), 40);

    // The state of the first part with pending loads of both signs under the
    // name earlier versions wrote: the run goes on and settles them.
    const std::string firstState = parts.file("output/storage_content.txt_0");
    std::string text = ReadFile(firstState);
    for (const std::string& pending : StateLines(firstState, "(pending irrigation loads of subbasin)"))
        text.erase(text.find(pending + "\n"), pending.size() + 1);
    // At the end of the routing section, among its carried lines.
    const size_t section = text.find("[routing_model]");
    ASSERT_NE(section, std::string::npos);
    const size_t next = text.find("\n[", section);
    text.insert(next == std::string::npos ? text.size() : next + 1,
                "1 0.25 -0.02 (carried irrigation loads of subbasin)\n");
    WriteFile(firstState, text);
    // Changed by hand: read unchecked.
    std::filesystem::remove(parts.file(std::string("output/") + endstate::RecordFileName));
    const RunResult older = RunExample(parts, "basin_continue.ctl");
    ASSERT_EQ(older.exitCode, 0) << older.output;
    EXPECT_EQ(StateLines(parts.file("output_continued/storage_content.txt_0"), "irrigation loads of subbasin").size(),
              0u);

    // Every ledger of the one run closes.
    const RunResult balance = RunProgram(RuvexBalancePath(), whole.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
}

}  // namespace

}  // namespace app_example_continue_test
