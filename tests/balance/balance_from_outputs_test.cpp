// tools/balance_from_outputs.py, the basin's water balance from a run's
// outputs alone: on folders of outputs written by hand, where every term is
// known, and on runs of the tutorial's basin by the real binary, which close
// to 1 % of their precipitation.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace balance_balance_from_outputs_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";
const std::string Tool = (SourceRoot / "tools" / "balance_from_outputs.py").string();

std::string Python() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"})
        if (FileExists(candidate)) return candidate;
    return "";
}

struct ToolResult {
    int code;
    std::string output;
};

ToolResult RunTool(const std::string& python, const TempDir& dir, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{Tool};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess tool(python, all, dir.path(), dir.file("balance.txt"));
    EXPECT_TRUE(tool.Started());
    const int code = tool.Wait();
    return {code, tool.Output()};
}

// The value of a term of the printed balance (the last number of its line),
// NAN when no line begins with it.
double Term(const std::string& output, const std::string& name) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) != 0) continue;
        const size_t last = line.find_last_of(' ');
        return std::stod(line.substr(last + 1));
    }
    return NAN;
}

// `text` with `from` replaced by `to`; a `from` that is not there fails the test.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

void Edit(const std::string& path, const std::string& from, const std::string& to) {
    WriteFile(path, Replaced(ReadFile(path), from, to));
}

// A change to one file of a folder: `from` becomes `to`.
struct FileEdit {
    std::string file, from, to;
};

}  // namespace

// A day of two subbasins (a quarter and three quarters of the basin) with
// outputs written by hand. Their runoff storages at the end: subbasin 1's
// interflow storage gives 0.1 mm a step with k = 60 min, so it holds
// 0.1 e^-1 / (1 - e^-1) = 0.058198 mm; subbasin 2's second travel-time
// zone holds 2 / 4 = 0.5 mm on its way (zone 1 has passed) and its
// direct-runoff storage gives 0.2 mm a step with k = 120 min:
// 0.2 e^-0.5 / (1 - e^-0.5) = 0.308296 mm. Over the basin 0.25 * 0.058198 +
// 0.75 * 0.808296 = 0.620772 mm. A warm start began with subbasin 2's
// direct-runoff storage giving 0.1 mm a step (0.75 * 0.154148 = 0.115611 mm),
// so the change is 0.505161 mm. With surface routing on, the soil model's
// storages pass their water on and surface routing's hold it: subbasin 1's
// direct runoff 0.1 mm a step with k = 60 min (0.058198 mm), subbasin 2's
// interflow 0.2 mm a step with k = 60 min (0.116395 mm), and the soil
// model's second zone still 0.5 mm: 0.476846 mm over the basin; a warm start
// began with subbasin 2's interflow at 0.1 mm a step (0.043649 mm), a change
// of 0.433198 mm. Its state in the folder is ignored while it is off.
TEST(BalanceFromOutputs, TakesTheTermsAsTheControlFileAndTheStatesSayAndRefusesWhatIsNotThere) {
    const std::string python = Python();
    if (python.empty()) GTEST_SKIP() << "no python3";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> control;  // run.ctl: from, to
        std::vector<FileEdit> files;
        const char* removed;                                       // a file taken away
        int code;
        const char* says;
        const char* term;
        double value;
        const char* limit = nullptr;
    };
    const std::vector<Case> cases{
        {"cold start", {}, {}, nullptr, 0, "residual / precipitation",
         "runoff storages (soil model, surface routing)", 0.621},
        {"warm start", {{"$set $warm = 0", "$set $warm = 1"}}, {}, nullptr, 0, "residual / precipitation",
         "runoff storages (soil model, surface routing)", 0.505},
        {"surface routing, cold start", {{"0                          # off", "1"}}, {}, nullptr, 0,
         "residual / precipitation", "runoff storages (soil model, surface routing)", 0.477},
        {"surface routing, warm start", {{"0                          # off", "1"}, {"$set $warm = 0", "$set $warm = 1"}},
         {}, nullptr, 0, "residual / precipitation", "runoff storages (soil model, surface routing)", 0.433},
        // The residual is 0.68 mm, 6.8 % of the rain.
        {"residual above the limit", {}, {}, nullptr, 1, "a residual exceeds 0.05 of the precipitation",
         "residual (in - out - change)", 0.679, "0.05"},
        {"residual within the limit", {}, {}, nullptr, 0, "residual / precipitation",
         "residual (in - out - change)", 0.679, "0.07"},
        // Daily sums are not means: the day's row of 10 mm is 10 mm, and a
        // daily mean of 0.41667 mm a step is 10 mm.
        {"precipitation as daily means",
         {{"precipitation.sta 4024", "precipitation.sta 2024"}},
         {{"output/precipitation.sta", "\t10.00000\t10.00000\t10.00000", "\t0.41667\t0.41667\t0.41667"}}, nullptr, 0,
         "residual / precipitation", "precipitation", 10.0},
        {"evapotranspiration as daily sums",
         {{"etr.sta 2024", "etr.sta 4024"}},
         {{"output/etr.sta", "\t0.10000\t0.10000\t0.10000", "\t2.40000\t2.40000\t2.40000"}}, nullptr, 0,
         "residual / precipitation", "real evapotranspiration", 2.4},
        {"evapotranspiration as sums of the run",
         {{"etr.sta 2024", "etr.sta 3024"}},
         {{"output/etr.sta", "\t0.10000\t0.10000\t0.10000", "\t2.40000\t2.40000\t2.40000"}}, nullptr, 0,
         "residual / precipitation", "real evapotranspiration", 2.4},
        // Refusals, each naming what the outputs cannot give.
        {"warm start without its state", {{"$set $warm = 0", "$set $warm = 1"}}, {},
         "state/storage_content.txt_0", 2, "the state the run started from", nullptr, 0},
        {"a subbasin the statistics do not know", {},
         {{"output/storage_content.txt_0", "1\t2\t(code)", "1\t3\t(code)"}}, nullptr, 2,
         "the subbasin 3 is in no column of the soil model's statistics", nullptr, 0},
        {"a cut state", {},
         {{"output/storage_content.txt_0", "0.2 (QDd[0][2])\n0 (QIi[0][2])\n", ""}}, nullptr, 2,
         "the storages of subbasin 2 are missing", nullptr, 0},
        {"a state file the control file does not name", {{"storage_content.txt ", "other_state.txt "}}, {},
         nullptr, 2, "names no state file storage_content.txt", nullptr, 0},
        {"a statistic that writes no file", {{"sb2.sta 2001", "sb2.sta 0"}}, {}, nullptr, 2,
         "the statistics file sb2.sta has the code 0", nullptr, 0},
        {"a statistic without its file", {}, {}, "output/snow_storage.sta", 2,
         "snow_storage.sta (snow storage): there is no such file", nullptr, 0},
        {"no soil model", {{"[unsatzon_model]\n1 ", "[unsatzon_model]\n0 "}}, {}, nullptr, 2,
         "the soil model is off", nullptr, 0},
        {"a run that ends inside a day", {{"24                         # end hour", "12"}}, {}, nullptr, 2,
         "only a run from the first step of a day to the last step of a day", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::copy(TestDataPath("balance_outputs"), dir.path(), fs::copy_options::recursive);
        for (const auto& [from, to] : c.control) Edit(dir.file("run.ctl"), from, to);
        for (const FileEdit& edit : c.files) Edit(dir.file(edit.file), edit.from, edit.to);
        if (c.removed) fs::remove(dir.file(c.removed));
        std::vector<std::string> arguments{"output", "run.ctl"};
        if (c.limit) arguments.insert(arguments.begin(), {"--limit", c.limit});
        const ToolResult result = RunTool(python, dir, arguments);
        EXPECT_EQ(result.code, c.code) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        if (c.term) {
            EXPECT_NEAR(Term(result.output, c.term), c.value, 1e-3) << result.output;
        }
    }
}

// The tutorial's basin run by the real binary: with the soil model alone and
// with the routing, its ten days close to 1 % of their precipitation from a
// cold start (the runoff storages of the soil model, which the state at the
// end holds, are in the balance), whether a flux is written as daily sums,
// daily means or sums per step. Storages written as daily means are known
// only as the means of the first and the last day: the tool says so and the
// residual misses the limit.
TEST(BalanceFromOutputs, TheTutorialsRunsCloseToOnePercent) {
    const std::string python = Python();
    if (python.empty()) GTEST_SKIP() << "no python3";
    using Lines = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        const char* step;
        Lines lines;
        int code;
        const char* says;
        const char* outflow;
    };
    const std::vector<Case> cases{
        {"soil model", "step4_soil.ctl", {}, 0, "residual / precipitation", "runoff (no routing)"},
        {"routing", "step5_routing.ctl", {}, 0, "residual / precipitation", "outlet discharge"},
        {"other statistics codes", "step5_routing.ctl",
         {{"etr.sta 4024", "etr.sta 2024"}, {"precipitation.sta 4024", "precipitation.sta 4001"}}, 0,
         "residual / precipitation", "outlet discharge"},
        {"storages as daily means", "step5_routing.ctl",
         {{"snow_storage.sta 2001", "snow_storage.sta 2024"},
          {"interception_storage.sta 2001", "interception_storage.sta 2024"},
          {"sb2.sta 2001", "sb2.sta 2024"}},
         1, "write them every step, statistics code x001, to close", "outlet discharge"},
    };
    const fs::path tutorial = SourceRoot / "docs" / "tutorial";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::copy(tutorial / "input", dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        std::string control = ReadFile((tutorial / c.step).string());
        for (const auto& [from, to] : c.lines) control = Replaced(control, from, to);
        WriteFile(dir.file(c.step), control);
        const RunResult run = RunRuvex(dir.path(), {c.step});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const ToolResult result = RunTool(python, dir, {"--limit", "0.01", "output", c.step});
        EXPECT_EQ(result.code, c.code) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_GT(Term(result.output, c.outflow), 30) << result.output;
        EXPECT_GT(Term(result.output, "runoff storages (soil model, surface routing)"), 0.3) << result.output;
        const double residual = Term(result.output, "residual / precipitation");
        if (c.code == 0) {
            EXPECT_LT(std::fabs(residual), 0.01) << result.output;
        }
    }
}

}  // namespace balance_balance_from_outputs_test
