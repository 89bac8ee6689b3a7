// A WARNING whose cause repeats (cells without a station in reach, in every
// step) is shown on the console once, and the run's end gives its count and
// the step of its last one; different causes each show. The diagnostics file
// keeps every one.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_support.h"

namespace app_warning_once_run_test {

using namespace testsupport;

namespace {

const RunPeriod FourHours{1, 1, 1, 2019, 4, 1, 1, 2019};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// `control` with the input `name` taken by inverse distance and the station
// regression (method 11) within `distance` metres, with the warnings of the
// meteorological inputs on.
std::string CombinedWithin(std::string control, const std::string& name, const std::string& distance) {
    const size_t section = control.find("[" + name + "]");
    std::string rest = control.substr(section);
    const size_t end = rest.find("\n[", 1);
    std::string part = rest.substr(0, end);
    const size_t methodEnd = part.find('\n', part.find('\n') + 1);
    part.replace(part.find('\n') + 1, methodEnd - part.find('\n') - 1, "11   # inverse distance and regression");
    ReplaceOnce(part, "none                       # regression file (not read by this method)",
                "500 1500 0.5 1 1000       # regression parameters");
    ReplaceOnce(part, "50000                      # maximum distance [m]", distance + "   # maximum distance [m]");
    return control.substr(0, section) + part + rest.substr(end);
}

}  // namespace

TEST(WarningOnceRun, RepeatedCauseShownOnceWithItsCountAtTheEnd) {
    TempDir dir;
    CopyExampleInput(dir);
    std::string control = WithRunPeriod(ColdStart(ReadFile(ExampleBasinDir() + "/basin.ctl")), FourHours);
    ReplaceOnce(control, "0                          # warnings of the meteorological inputs",
                "1                          # warnings of the meteorological inputs");
    control = CombinedWithin(control, "precipitation", "800");
    control = CombinedWithin(control, "air_humidity", "1200");
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
    // The regression gives the cells out of reach their value: the run ends
    // at its end date.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;

    // Each input's set-up WARNING once, the cells' own WARNINGs not at all,
    // and one summary per input with the count of the cells' WARNINGs: the
    // cells out of reach in each of the four steps.
    const std::string file = dir.file("Ruvex_Diag.xml");
    const std::string xml = ReadFile(file);
    size_t repeats = 0;
    for (const std::string name : {"precipitation", "air_humidity"}) {
        SCOPED_TRACE(name);
        const std::regex setUp("WARNING: " + name + ": ([0-9]+) of [0-9]+ cells have no station of input/" + name +
                               ".dat within the maximum distance of [0-9]+ m; they take the regression's value alone");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(out, found, setUp)) << out;
        const long cells = std::stol(found[1]);
        EXPECT_GT(cells, 0);
        EXPECT_EQ(Count(out, "WARNING: " + name + ": " + found[1].str() + " of "), 1u) << out;
        const std::string summary = "WARNING: " + name + ": no station within the specified search radius";
        EXPECT_EQ(Count(out, summary), 1u) << out;
        EXPECT_NE(out.find(summary + " (the maximum distance of "), std::string::npos) << out;
        const std::regex counted(summary + R"( \(the maximum distance of [0-9]+ m\) of a cell \(repeated ([0-9]+) )"
                                           R"(more times, the last in the step of 1\.1\.2019 4 h; the diagnostics )"
                                           R"(file Ruvex_Diag\.xml holds each\))");
        ASSERT_TRUE(std::regex_search(out, found, counted)) << out;
        EXPECT_EQ(std::stol(found[1]), 4 * cells);
        repeats += std::stoul(found[1]);
    }
    EXPECT_EQ(Count(out, "no station within the specified search radius!"), 0u) << out;
    // The file holds every cell's WARNING of every step, and no summary.
    EXPECT_EQ(Count(xml, "no station within the specified search radius!"), repeats);
    EXPECT_EQ(Count(xml, "(repeated "), 0u);
    // Another cause, the cold start's aquifer, shows too; the summaries come
    // before the closing line.
    EXPECT_EQ(Count(out, "WARNING: in modul groundwater_flow: the cold start sets"), 1u) << out;
    EXPECT_LT(out.rfind("(repeated "), out.find("the run ended with exit code 0")) << out;
}

// A WARNING that no other repeats has no summary line, and a run without a
// repeated cause shows none.
TEST(WarningOnceRun, NoSummaryWithoutRepeats) {
    TempDir dir;
    CopyExampleInput(dir);
    WriteFile(dir.file("basin.ctl"),
              WithRunPeriod(ColdStart(ReadFile(ExampleBasinDir() + "/basin.ctl")), FourHours));
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "WARNING: in modul groundwater_flow: the cold start sets"), 1u) << run.output;
    EXPECT_EQ(Count(run.output, "(repeated "), 0u) << run.output;
}

}  // namespace app_warning_once_run_test
