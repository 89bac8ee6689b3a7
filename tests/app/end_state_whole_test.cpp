// Every way a run can end leaves its output directory with one whole end
// state: all files of one run and date, as its record lists them, or the
// state of the run before untouched. Each case runs the example's second day
// over the complete state of its first day and ends it one way: finished,
// data that end early (55), SIGTERM and Ctrl-C after the first step, a
// malformed record after the first step. A warm start refuses a state whose
// files come from two runs, naming the file, and reads a state without a
// record (an earlier version's) with a WARNING. Signals sent the moment the
// program starts never let it finish as if nothing had come.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/end_state_stage.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace app_end_state_whole_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";
const char* const Inputs[] = {"temperature.dat", "precipitation.dat", "air_humidity.dat", "wind_speed.dat",
                              "global_radiation.dat"};

// The example started cold over one day of January 2019, a progress line
// every hour.
std::string OneDay(int day) {
    std::string control = WithRunPeriod(ColdStart(ReadFile(BasinDir + "/basin.ctl")), {1, day, 1, 2019, 24, day, 1, 2019});
    ReplaceOnce(control, "24                         # log interval [h]", "1                         # log interval [h]");
    return control;
}

struct Record {
    std::string Run, LastStep;
    std::map<std::string, std::string> Prints;
};

Record ReadRecord(const std::string& directory) {
    Record record;
    std::istringstream lines(ReadFile(directory + "/" + endstate::RecordFileName));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ruvex end state");
    std::getline(lines, line);
    record.Run = line;
    std::getline(lines, line);
    record.LastStep = line;
    while (std::getline(lines, line)) {
        // What the state stands on, then its files.
        if (line.rfind("models ", 0) == 0 || line.rfind("elevation model ", 0) == 0 ||
            line.rfind("soil heat ", 0) == 0 || line.rfind("tracers", 0) == 0)
            continue;
        record.Prints[line.substr(17)] = line.substr(0, 16);
    }
    return record;
}

// The directory holds one whole state: every file its record lists, with the
// content recorded, and nothing staged.
Record ExpectWhole(const std::string& directory) {
    EXPECT_TRUE(FileExists(directory + "/" + endstate::RecordFileName)) << directory;
    const Record record = ReadRecord(directory);
    EXPECT_GT(record.Prints.size(), 10u);
    for (const auto& [name, print] : record.Prints) {
        EXPECT_EQ(endstate::Fingerprint(directory + "/" + name), print) << name << " is not the recorded one";
    }
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".$tmp"), std::string::npos) << name;
        EXPECT_EQ(name.find(".$commit"), std::string::npos) << name;
    }
    return record;
}

enum class After { NewState, OldState };

struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;  // on the copy of input/
    int signal = 0;                                // sent once the first step is logged
    int code = 0;
    std::string console;  // a text of the console's FATAL or WARNING line
    After after = After::OldState;
};

// The data of every input end with the record of 2 January 2019, 12 h.
void CutInputsAtNoon(const TempDir& dir) {
    for (const char* name : Inputs) {
        const std::string path = dir.file(std::string("input/") + name);
        std::string text = ReadFile(path);
        const size_t at = text.find("\n2019 1 2 13 ");
        ASSERT_NE(at, std::string::npos) << name;
        WriteFile(path, text.substr(0, at + 1));
    }
}

// The temperature of 2 January 2019, 6 h, at the first station is no number.
void SpoilTemperatureAtSix(const TempDir& dir) {
    const std::string path = dir.file("input/temperature.dat");
    std::string text = ReadFile(path);
    const size_t at = text.find("\n2019 1 2 6 ");
    ASSERT_NE(at, std::string::npos);
    const size_t value = at + std::string("\n2019 1 2 6 ").size();
    text.replace(value, text.find(' ', value) - value, "x");
    WriteFile(path, text);
}

}  // namespace

TEST(EndStateWhole, EveryWayOfEndingLeavesTheOldStateOrOneWholeNewOne) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("first.ctl"), OneDay(1));
    WriteFile(dir.file("second.ctl"), OneDay(2));
    const RunResult first = RunRuvex(dir.path(), {"first.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const Record old = ExpectWhole(dir.file("output"));
    EXPECT_EQ(old.LastStep, "last step 1.1.2019 24. h");
    fs::rename(dir.file("output"), dir.file("old"));
    fs::rename(dir.file("input"), dir.file("pristine"));
    const auto oldFiles = FolderFiles(dir.file("old"));

    const std::vector<Case> cases = {
        {"finished", nullptr, 0, 0, "", After::NewState},
        {"data that end early", CutInputsAtNoon, 0, 55, "WARNING: the run ended before its end date: no end state",
         After::OldState},
        {"SIGTERM after the first step", nullptr, SIGTERM, 143, "FATAL: the run was told to end by SIGTERM",
         After::OldState},
        {"Ctrl-C after the first step", nullptr, SIGINT, 99, "WARNING: no answer from the console",
         After::NewState},
        {"an error after the first step", SpoilTemperatureAtSix, 0, 49, "FATAL: ", After::OldState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("output"));
        fs::remove_all(dir.file("input"));
        fs::copy(dir.file("old"), dir.file("output"));
        fs::copy(dir.file("pristine"), dir.file("input"), fs::copy_options::recursive);
        if (c.prepare) c.prepare(dir);
        ChildProcess child(RuvexBinaryPath(), {"second.ctl"}, dir.path(), dir.file("console.txt"),
                           DefaultRunEnvironment("OMP_NUM_THREADS=2"));
        ASSERT_TRUE(child.Started());
        child.CloseInput();  // no terminal
        if (c.signal != 0) {
            ASSERT_TRUE(child.WaitForOutput("run 2.1.2019 1. h")) << child.Output();
            ASSERT_TRUE(child.Signal(c.signal)) << "the run ended before the signal:\n" << child.Output();
        }
        EXPECT_EQ(child.Wait(), c.code) << child.Output();
        const std::string output = child.Output();
        EXPECT_NE(output.find(c.console), std::string::npos) << output;
        // The second day's rows are there as far as it ran, in every case.
        EXPECT_NE(ReadFile(dir.file("output/Qrouted.sta")).find("\n2019\t 1\t 2\t 1\t"), std::string::npos);

        const Record now = ExpectWhole(dir.file("output"));
        if (c.after == After::OldState) {
            EXPECT_EQ(now.Run, old.Run);
            for (const auto& [name, print] : old.Prints) {
                EXPECT_EQ(ReadFile(dir.file("output/" + name)), oldFiles.at(name)) << name << " was changed";
            }
        } else {
            EXPECT_NE(now.Run, old.Run);
            EXPECT_NE(now.LastStep, old.LastStep);
            EXPECT_EQ(now.LastStep.rfind("last step ", 0), 0u);
            EXPECT_NE(now.LastStep.find(".1.2019"), std::string::npos);
            // The same files as the first day's state, each of the new run.
            for (const auto& [name, print] : old.Prints) EXPECT_EQ(now.Prints.count(name), 1u) << name;
            EXPECT_EQ(now.Prints.size(), old.Prints.size());
        }
    }
}

TEST(EndStateWhole, AWarmStartRefusesAStateOfTwoRunsNamingTheFile) {
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("first.ctl"), OneDay(1));
    WriteFile(dir.file("second.ctl"), OneDay(2));
    ASSERT_EQ(RunRuvex(dir.path(), {"first.ctl"}, "OMP_NUM_THREADS=2").exitCode, 0);
    fs::rename(dir.file("output"), dir.file("day1"));
    fs::create_directories(dir.file("output"));
    ASSERT_EQ(RunRuvex(dir.path(), {"second.ctl"}, "OMP_NUM_THREADS=2").exitCode, 0);
    fs::rename(dir.file("output"), dir.file("day2"));

    // The second day's state continued on 3 January, read from `state`/.
    std::string control = WithRunPeriod(ReadFile(BasinDir + "/basin_continue.ctl"), {1, 3, 1, 2019, 3, 3, 1, 2019});
    ReplaceOnce(control, "InitialStateDirectory = output/", "InitialStateDirectory = state/");
    WriteFile(dir.file("continue.ctl"), control);

    struct Mix {
        std::string name;
        std::function<void()> make;  // on state/, a copy of day2/
        int code;
        std::string console;
    };
    const std::vector<Mix> mixes = {
        {"one run's whole state", [] {}, 0, ""},
        {"a stack of the day before", [&] { fs::copy_file(dir.file("day1/hh.stk"), dir.file("state/hh.stk"),
                                                          fs::copy_options::overwrite_existing); },
         71, "FATAL: error in storage file content reading: the state file state/hh.stk is not the one recorded"},
        {"the storage content file of the day before",
         [&] { fs::copy_file(dir.file("day1/storage_content.txt_0"), dir.file("state/storage_content.txt_0"),
                             fs::copy_options::overwrite_existing); },
         71, "the state file state/storage_content.txt_0 is not the one recorded in state/ruvex_end_state.txt"},
        {"a file the record does not list",
         [&] {
             std::string record = ReadFile(dir.file("state/ruvex_end_state.txt"));
             const size_t at = record.find(" gw_head_1.asc\n");
             ASSERT_NE(at, std::string::npos);
             record.erase(at - 16, 16 + std::string(" gw_head_1.asc\n").size());
             WriteFile(dir.file("state/ruvex_end_state.txt"), record);
         },
         71, "the state file state/gw_head_1.asc is no part of the end state recorded in"},
        {"a state without a record (an earlier version's)",
         [&] { fs::remove(dir.file("state/ruvex_end_state.txt")); }, 0,
         "WARNING: the state in state/ has no record of the run that wrote it"},
    };
    for (const Mix& m : mixes) {
        SCOPED_TRACE(m.name);
        fs::remove_all(dir.file("state"));
        fs::remove_all(dir.file("output_continued"));
        fs::copy(dir.file("day2"), dir.file("state"));
        fs::create_directories(dir.file("output_continued"));
        m.make();
        const RunResult run = RunRuvex(dir.path(), {"continue.ctl"}, "OMP_NUM_THREADS=2");
        EXPECT_EQ(run.exitCode, m.code) << run.output;
        EXPECT_NE(run.output.find(m.console), std::string::npos) << run.output;
        if (m.code == 0) {
            EXPECT_EQ(run.output.find("is not the one recorded"), std::string::npos);
            // One WARNING for the whole directory at most.
            const size_t first = run.output.find("has no record of the run");
            if (first != std::string::npos) {
                EXPECT_EQ(run.output.find("has no record of the run", first + 1), std::string::npos);
            }
        } else {
            // Refused before the first step: no row of the third day.
            EXPECT_EQ(ReadFile(dir.file("output_continued/Qrouted.sta")).find("\n2019\t 1\t 3\t"), std::string::npos);
        }
    }
}

TEST(EndStateWhole, ASignalAtTheVeryStartIsNeverLost) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("basin.ctl"), OneDay(1));
    // Sent right after the start, a few times each: the program ends by the
    // signal's default action (before its handlers could exist) or with its
    // stop code, never as a finished run.
    for (int round = 0; round < 6; ++round) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal));
            // Without a wait policy set, so that the program starts itself
            // anew (with the threads' policy) as it does for a user.
            ChildProcess child(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("console.txt"),
                               {"OMP_NUM_THREADS=1"});
            ASSERT_TRUE(child.Started());
            child.CloseInput();
            const bool sent = child.Signal(signal);
            const int code = child.Wait();
            ASSERT_TRUE(sent) << child.Output();
            EXPECT_EQ(code, 128 + signal) << child.Output();
            EXPECT_FALSE(FileExists(dir.file("output/storage_content.txt_0")));
            EXPECT_EQ(child.Output().find("reached end of simulation"), std::string::npos) << child.Output();
        }
    }
}

TEST(EndStateWhole, ASignalBeforeTheProgramStartsItselfAnewIsAnswered) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("basin.ctl"), OneDay(1));
    struct Case {
        int signal, code;
        std::string fatal;
    };
    for (const Case& c : {Case{SIGTERM, 143, "FATAL: the run was told to end by SIGTERM during the set-up"},
                          Case{SIGINT, 130, "FATAL: Ctrl-C during the set-up"}}) {
        SCOPED_TRACE(c.fatal);
        // The signal comes before the program has started itself anew for
        // the threads' wait policy: it is held across the new start and
        // answered once the handlers are in place.
        ChildProcess child(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("console.txt"),
                           {"OMP_NUM_THREADS=1", "RUVEX_START_PAUSE=1"});
        ASSERT_TRUE(child.Started());
        child.CloseInput();
        ASSERT_TRUE(child.WaitForOutput("start paused")) << child.Output();
        ASSERT_TRUE(child.Signal(c.signal));
        EXPECT_EQ(child.Wait(), c.code) << child.Output();
        EXPECT_NE(child.Output().find(c.fatal), std::string::npos) << child.Output();
        EXPECT_FALSE(FileExists(dir.file("output/storage_content.txt_0")));
    }
}

}  // namespace app_end_state_whole_test
