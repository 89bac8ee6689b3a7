// One run to an output folder at a time: a second run into a folder that a
// live run writes into (the same control file started twice, another control
// file with the same output folder, a warm start from the folder the live run
// writes its state into) is refused at once and leaves the first run's
// outputs as a lone run's; a killed run blocks nothing; the warm-start recipe
// of the example writes nothing into its input folder, which may be
// read-only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/run_lock.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace app_run_lock_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

const RunPeriod FirstDay{1, 1, 1, 2019, 24, 1, 1, 2019};
const RunPeriod SecondDay{1, 2, 1, 2019, 24, 2, 1, 2019};

// The example's inputs in `dir`, the empty output folders of both control
// files, and the control files over one day each: basin.ctl the first day
// (cold), continue.ctl the second day from the state of the first.
void CopyExample(const TempDir& dir) {
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    fs::create_directories(dir.file("output_continued"));
    const std::string first = WithRunPeriod(ColdStart(ReadFile(BasinDir + "/basin.ctl")), FirstDay);
    WriteFile(dir.file("basin.ctl"), first);
    WriteFile(dir.file("other.ctl"), first);
    WriteFile(dir.file("continue.ctl"), WithRunPeriod(ReadFile(BasinDir + "/basin_continue.ctl"), SecondDay));
}

// The end state's write pauses (the run holds its folder) until a Ctrl-C,
// after which the run finishes its end state and ends with 99.
std::vector<std::string> PausedRun() { return DefaultRunEnvironment("RUVEX_STAGE_WAIT_AFTER=3"); }

}  // namespace

TEST(RunLock, ASecondRunIntoAFolderInUseIsRefusedAtOnce) {
    IgnoreSigpipe();
    TempDir dir;
    CopyExample(dir);
    // The first day alone, for comparison.
    const RunResult lone = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(lone.exitCode, 0) << lone.output;
    const auto loneOutputs = FolderFiles(dir.file("output"));
    ASSERT_TRUE(loneOutputs.count(runlock::LockFileName));

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {"the same job again", {"basin.ctl"},
         "FATAL: the diagnostics file Ruvex_Diag.xml is in use by another run"},
        {"the same control file with a diagnostics file of its own", {"basin.ctl", "-diagfile:second.xml"},
         "FATAL: the output folder output/ is in use by another run"},
        {"another control file into the same folder", {"other.ctl", "-diagfile:second.xml"},
         "FATAL: the output folder output/ is in use by another run"},
        {"a warm start from the state the live run writes", {"continue.ctl", "-diagfile:second.xml"},
         "FATAL: the state folder output/ (InitialStateDirectory) is being written by another run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.file("output"));
        fs::create_directories(dir.file("output"));
        fs::remove(dir.file("other.ctl_0.$$$"));
        ChildProcess first(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("first.txt"), PausedRun());
        ASSERT_TRUE(first.Started());
        ASSERT_TRUE(first.WaitForOutput("end state write paused")) << first.Output();

        const RunResult second = RunRuvex(dir.path(), c.arguments);
        EXPECT_EQ(second.exitCode, runlock::FolderInUse) << second.output;
        EXPECT_NE(second.output.find(std::string(c.message) + " (process " + std::to_string(first.ProcessId()) + ")"),
                  std::string::npos)
            << second.output;
        // Refused before it wrote anything: no compiled copy of its own, no
        // statistics begun in the folders, nothing kept aside.
        EXPECT_FALSE(FileExists(dir.file("other.ctl_0.$$$")));
        EXPECT_TRUE(FolderFiles(dir.file("output_continued")).empty());
        for (const auto& [name, content] : FolderFiles(dir.file("output"))) {
            EXPECT_EQ(name.find(".$kept"), std::string::npos) << name;
        }

        ASSERT_TRUE(first.Signal(SIGINT));
        EXPECT_EQ(first.Wait(), 99) << first.Output();
        EXPECT_TRUE(FolderFiles(dir.file("output")) == loneOutputs) << "the first run's outputs differ from a lone run's";
        // The first run's diagnostics are whole: begun once, closed at its end.
        const std::string diagnostics = ReadFile(dir.file("Ruvex_Diag.xml"));
        EXPECT_EQ(diagnostics.find("Ruvex start at"), diagnostics.rfind("Ruvex start at")) << diagnostics;
        EXPECT_NE(diagnostics.find("Ruvex start at"), std::string::npos);
        EXPECT_TRUE(diagnostics.size() > 8 && diagnostics.compare(diagnostics.size() - 8, 8, "</Diag>\n") == 0)
            << diagnostics.substr(diagnostics.size() > 300 ? diagnostics.size() - 300 : 0);
    }
}

TEST(RunLock, AKilledRunBlocksNoLaterRun) {
    IgnoreSigpipe();
    TempDir dir;
    CopyExample(dir);
    {
        ChildProcess killed(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("killed.txt"), PausedRun());
        ASSERT_TRUE(killed.Started());
        ASSERT_TRUE(killed.WaitForOutput("end state write paused")) << killed.Output();
        ASSERT_TRUE(killed.Signal(SIGKILL));
        ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
    }
    ASSERT_TRUE(FileExists(dir.file(std::string("output/") + runlock::LockFileName)));
    const RunResult next = RunRuvex(dir.path(), {"basin.ctl"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    // The warm start from that state, and both control files in one
    // process, one after the other, each holding its own folder.
    const RunResult both = RunRuvex(dir.path(), {"basin.ctl", "continue.ctl"});
    EXPECT_EQ(both.exitCode, 0) << both.output;
}

TEST(RunLock, TheWarmStartRecipeWritesNothingIntoItsInputFolder) {
    TempDir dir;
    CopyExample(dir);
    const RunResult first = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto inputs = FolderFiles(dir.file("input"));

    // Read-only where permissions bind (not for root); the folder's content
    // is compared in any case.
    fs::permissions(dir.file("input"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const RunResult continued = RunRuvex(dir.path(), {"continue.ctl"});
    fs::permissions(dir.file("input"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(continued.exitCode, 0) << continued.output;
    EXPECT_TRUE(FolderFiles(dir.file("input")) == inputs) << "the continued run wrote into input/";
    // The grids the set-up derives from ../input/zones.asc and ../input/dem.asc
    // are in the output folder.
    for (const char* name : {"zones.$rca", "zones.$cx", "dem.$sl", "dem.$ex"}) {
        EXPECT_TRUE(FileExists(dir.file(std::string("output_continued/") + name))) << name;
    }
}

}  // namespace app_run_lock_test
