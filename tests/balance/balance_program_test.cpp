// The balance program of `make balance` on a copy of the example basin, cold
// for a day or two: every way it cannot run or the run fails ends with a
// message and exit code 2, a run that ends before the end of its
// "[model_time]" is no balance, and -non_evaporating holds every tracer as
// an amount however its line of "[substance_transport]" is written. The
// copy of the control file it runs, and the model's compiled copy of that,
// never stand in the run's directory, however the run ends.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace balance_balance_program_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

// A cold copy of the example from 1 to `lastDay` January 2019, `edit` applied
// to its control text.
template <typename Edit>
void PrepareBasin(const TempDir& dir, int lastDay, Edit edit) {
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    const std::string control = ColdStart(ReadFile(BasinDir + "/basin.ctl"));
    const std::regex modelTime(R"(\[model_time\]\n(.*\n){8})");
    const std::string period =
        "[model_time]\n1\n1\n1\n2019\n24\n" + std::to_string(lastDay) + "\n1\n2019\n";
    const std::string shortened = std::regex_replace(control, modelTime, period);
    ASSERT_NE(shortened, control) << "the model time of the example basin has moved";
    WriteFile(dir.file("basin.ctl"), edit(shortened));
}

std::string Unchanged(const std::string& text) { return text; }

struct BalanceCase {
    const char* What;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::vector<std::string> Messages;    // each in the output
    std::vector<std::string> Absent = {};  // none in the output
};

void ExpectCase(const TempDir& dir, const BalanceCase& c) {
    SCOPED_TRACE(c.What);
    const RunResult run = RunProgram(RuvexBalancePath(), dir.path(), c.Arguments, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run.exitCode, c.ExitCode) << run.output;
    for (const std::string& message : c.Messages)
        EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << run.output;
    for (const std::string& message : c.Absent)
        EXPECT_EQ(run.output.find(message), std::string::npos) << message << "\n" << run.output;
    // It never ends by an uncaught exception.
    EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
}

TEST(BalanceProgram, EveryFailureEndsWithAMessageAndCode2) {
    TempDir dir;
    PrepareBasin(dir, 1, Unchanged);
    if (HasFatalFailure()) return;
    const BalanceCase cases[] = {
        {"a directory that is not there", {"basin.ctl", "nothere"}, 2, {"ruvex_balance: no directory nothere"}},
        {"a control file that is not there", {"missing.ctl"}, 2, {"ruvex_balance: no control file ./missing.ctl"}},
        {"an unknown option", {"-fast", "basin.ctl"}, 2, {"usage: ruvex_balance"}},
        {"a date that is not one", {"-until", "2019-01-01x", "basin.ctl"}, 2, {"usage: ruvex_balance"}},
        {"year 0", {"-until", "0-01-01", "basin.ctl"}, 2, {"-until 0-01-01 has no year from 1000 to 9999", "usage:"}},
        {"a negative year", {"-until", "-5-01-01", "basin.ctl"}, 2, {"-until -5-01-01 is no date YYYY-MM-DD"}},
        {"a year beyond int", {"-until", "2147483648-01-01", "basin.ctl"}, 2,
         {"-until 2147483648-01-01 is no date YYYY-MM-DD"}},
        {"a year alone", {"-until", "2019", "basin.ctl"}, 2, {"-until 2019 is no date YYYY-MM-DD"}},
        {"month 13", {"-until", "2019-13-01", "basin.ctl"}, 2, {"-until 2019-13-01 has no month from 1 to 12"}},
        {"29 February of a common year", {"-until", "2019-02-29", "basin.ctl"}, 2,
         {"-until 2019-02-29 is no day of the calendar: month 2 of 2019 has the days 1 to 28"}},
        {"31 April", {"-until", "2019-04-31", "basin.ctl"}, 2, {"month 4 of 2019 has the days 1 to 30"}},
        {"a day after the run's end", {"-until", "2019-01-02", "basin.ctl"}, 2,
         {"-until 2019-1-2 lies after the end of [model_time]", "it can only end a run earlier"}},
        {"too many arguments", {"basin.ctl", ".", "more"}, 2, {"usage: ruvex_balance"}},
    };
    for (const BalanceCase& c : cases) ExpectCase(dir, c);
}

// Data that end at noon of the second day: the model ends early (55), and
// the ledgers of 36 of the 48 steps are no balance of the run.
TEST(BalanceProgram, ARunThatEndsEarlyIsAFailure) {
    TempDir dir;
    PrepareBasin(dir, 2, Unchanged);
    if (HasFatalFailure()) return;
    for (const char* name : {"temperature.dat", "precipitation.dat", "air_humidity.dat", "wind_speed.dat",
                             "global_radiation.dat"}) {
        const std::string text = ReadFile(dir.file(std::string("input/") + name));
        const size_t at = text.find("\n2019 1 2 12 ");
        ASSERT_NE(at, std::string::npos) << name;
        WriteFile(dir.file(std::string("input/") + name), text.substr(0, text.find('\n', at + 1) + 1));
    }
    ExpectCase(dir, {"data that end early", {"basin.ctl"}, 2, {"ended with code 55 after 36 steps"},
                     {"the ledgers of the basin and its subbasins"}});
}

// The smallest example runs with every sub-model off, the soil model too:
// the ledgers count the cells of the soil model's subbasins, so the program
// says there is no balance and ends with 2 (it used to crash). The example
// basin, with the soil model on, runs the same way to its ledgers.
TEST(BalanceProgram, ARunWithoutTheSoilModelHasNoBalance) {
    const std::string examples = std::string(RUVEX_TEST_DATA) + "/../../examples";
    TempDir small;
    fs::copy(examples + "/input", small.file("input"), fs::copy_options::recursive);
    fs::create_directories(small.file("output"));
    fs::copy_file(examples + "/example.ctl", small.file("example.ctl"));
    ExpectCase(small, {"the smallest example, every sub-model off",
                       {"example.ctl"},
                       2,
                       {"ruvex_balance: example.ctl runs without the soil model (\"[unsatzon_model]\" is off)"},
                       {"the ledgers of the basin and its subbasins"}});
    TempDir basin;
    PrepareBasin(basin, 1, Unchanged);
    if (HasFatalFailure()) return;
    ExpectCase(basin, {"the example basin, the soil model on",
                       {"basin.ctl"},
                       0,
                       {"the ledgers of the basin and its subbasins close"},
                       {"runs without the soil model"}});
}

// The word "evaporating" at the end of a tracer's line, and after a tab:
// the model reads both tracers as evaporating, and -non_evaporating holds
// both as amounts.
TEST(BalanceProgram, NonEvaporatingHoldsEveryTracerAsAnAmountWhereverItsWordStands) {
    TempDir dir;
    PrepareBasin(dir, 1, [](std::string text) {
        ReplaceOnce(text, "Chloride non_radioactive non_evaporating min_conc = 0",
                    "Chloride non_radioactive min_conc = 0");
        ReplaceOnce(text, "gridext = asc\nTritium", "gridext = asc evaporating\nTritium");
        ReplaceOnce(text, "half_time = 4493 d evaporating", "half_time = 4493 d\tevaporating");
        return text;
    });
    if (HasFatalFailure()) return;
    const std::string control = ReadFile(dir.file("basin.ctl"));
    ASSERT_NE(control.find("gridext = asc evaporating\n"), std::string::npos);
    ExpectCase(dir, {"as the tracers are", {"-until", "2019-01-01", "basin.ctl"}, 0,
                     {"tracer chl (evaporating), basin", "tracer tri (evaporating), basin"},
                     {"(non_evaporating)"}});
    ExpectCase(dir, {"every tracer held as an amount", {"-non_evaporating", "-until", "2019-01-01", "basin.ctl"}, 0,
                     {"the ledgers of tracer chl (non_evaporating) close", "the ledgers of tracer tri (non_evaporating) close"},
                     {"(evaporating)"}});
    // The control file itself is left as it was, and no copy stays behind.
    EXPECT_EQ(ReadFile(dir.file("basin.ctl")), control);
    EXPECT_FALSE(fs::exists(dir.file("balance_basin.ctl")));
    EXPECT_FALSE(fs::exists(dir.file("balance_basin.ctl_0.$$$")));
}

// The names in the run's directory that come from a copy of the control file.
std::vector<std::string> CopiesIn(const std::string& folder) {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("balance_basin", 0) == 0) copies.push_back(name);
    }
    return copies;
}

// A run stopped by SIGKILL unwinds nothing: the copies must not lie in the
// run's directory in the first place (they once stayed there, untracked in
// examples/basin). They go to the temporary directory, here one of the test's.
TEST(BalanceProgram, ARunKilledMidwayLeavesNoCopyInItsDirectory) {
    TempDir dir;
    PrepareBasin(dir, 3, Unchanged);
    if (HasFatalFailure()) return;
    fs::create_directories(dir.file("tmp"));
    ChildProcess child(RuvexBalancePath(), {"-non_evaporating", "basin.ctl"}, dir.path(), dir.file("balance.log"),
                       DefaultRunEnvironment("TMPDIR=" + dir.file("tmp")));
    ASSERT_TRUE(child.Started());
    // The water-level tables come after the set-up has read the compiled copy.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(dir.file("wq_table.002")) && child.Running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool killedMidway = child.Signal(SIGKILL);
    child.Wait();
    EXPECT_TRUE(CopiesIn(dir.path()).empty()) << "left in the run's directory: " << CopiesIn(dir.path()).front();
    if (killedMidway) {
        // The copy and its compiled form stood in the temporary directory.
        bool compiled = false;
        for (const auto& entry : fs::recursive_directory_iterator(dir.file("tmp")))
            compiled = compiled || entry.path().filename() == "balance_basin.ctl_0.$$$";
        EXPECT_TRUE(compiled) << child.Output();
    }
}

}  // namespace

}  // namespace balance_balance_program_test
