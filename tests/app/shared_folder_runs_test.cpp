// Many runs started from one folder, each with its own control file and
// output folder, never touch each other: two control files started together
// again and again leave each output folder as a lone run leaves it, and the
// files they both write in the working folder (the water-level tables, the
// log) are whole. The lock of an output folder is real or the run is refused
// before it writes anything; a program refused at the lock removes nothing;
// the list of the files a killed set-up kept aside names them relative to
// its folder, so a copied project folder never reaches back into the
// original; a grid is never written through a link put in its place after
// the set-up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/file_uses.h"
#include "framework/run_lock.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace app_shared_folder_runs_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

// The example, cold, over `period`, writing into `output`; `otherChannel`
// widens the main channel of subbasin 3, so that the run's water-level table
// of that channel and its discharges differ.
std::string Control(const RunPeriod& period, const std::string& output = "output/", bool otherChannel = false) {
    std::string control = WithRunPeriod(ColdStart(ReadFile(BasinDir + "/basin.ctl")), period);
    ReplaceOnce(control, "$set $out = output/", "$set $out = " + output);
    if (otherChannel) ReplaceOnce(control, "OL 3 kh = 2 kv = 10 bm = 4 ", "OL 3 kh = 2 kv = 10 bm = 5 ");
    return control;
}

const RunPeriod FewHours{1, 1, 1, 2019, 6, 1, 1, 2019};
const RunPeriod OneDay{1, 1, 1, 2019, 24, 1, 1, 2019};

// Every file under `root` by its path relative to it, but the diagnostics
// and console files of the runs (which are each run's own) and `skipped`.
std::map<std::string, std::string> Tree(const std::string& root, const std::vector<std::string>& skipped = {}) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".xml" || name.substr(name.size() - 4) == ".txt") &&
            it.depth() == 0) {
            continue;
        }
        if (std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
            if (fs::is_directory(fs::symlink_status(it->path()))) it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_symlink(status)) {
            files[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            files[relative] = ReadFile(it->path().string());
        } else if (!fs::is_directory(status)) {
            files[relative] = "(special)";
        }
    }
    return files;
}

// The names under `root` that a set-up keeps aside or writes for a moment.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(fileuses::KeptSuffix) != std::string::npos || name.find("$list") != std::string::npos ||
            name.find(fileuses::PartSuffix) != std::string::npos || name.find(".$tmp") != std::string::npos) {
            left.push_back(fs::relative(entry.path(), root).string());
        }
    }
    return left;
}

// The water-level tables in the working folder, by name.
std::map<std::string, std::string> Tables(const TempDir& dir) {
    std::map<std::string, std::string> tables;
    for (const auto& [name, content] : FolderFiles(dir.path())) {
        if (name.rfind("wq_tab", 0) == 0) tables[name] = content;
    }
    return tables;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void EmptyFolder(const TempDir& dir, const std::string& name) {
    fs::remove_all(dir.file(name));
    fs::create_directories(dir.file(name));
}

}  // namespace

// A scenario batch: two control files of one folder, each into its own
// output folder, started together twenty times.
TEST(SharedFolderRuns, TwoControlFilesStartedTogetherEachWriteALoneRunsOutputs) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    EmptyFolder(dir, "out_a");
    EmptyFolder(dir, "out_b");
    WriteFile(dir.file("a.ctl"), Control(FewHours, "out_a/"));
    WriteFile(dir.file("b.ctl"), Control(FewHours, "out_b/", true));
    const auto inputs = Tree(dir.file("input"));

    // Each alone first.
    struct Lone {
        std::map<std::string, std::string> outputs, tables;
        std::string log;
    };
    auto lone = [&dir](const std::string& control, const std::string& output) {
        fs::remove(dir.file("modell_0.log"));
        for (const auto& [name, content] : Tables(dir)) fs::remove(dir.file(name));
        const RunResult run = RunRuvex(dir.path(), {control, "-diagfile:" + control + ".xml"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return Lone{FolderFiles(dir.file(output)), Tables(dir), ReadFile(dir.file("modell_0.log"))};
    };
    const Lone a = lone("a.ctl", "out_a");
    const Lone b = lone("b.ctl", "out_b");
    ASSERT_NE(a.outputs, b.outputs);
    ASSERT_NE(a.tables, b.tables) << "the two runs' water-level tables should differ";
    ASSERT_TRUE(a.outputs.count(runlock::LockFileName));
    const std::string copyA = ReadFile(dir.file("a.ctl_0.$$$"));
    const std::string copyB = ReadFile(dir.file("b.ctl_0.$$$"));

    const int rounds = RunsInstrumented() ? 4 : 20;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EmptyFolder(dir, "out_a");
        EmptyFolder(dir, "out_b");
        fs::remove(dir.file("modell_0.log"));
        {
            ChildProcess first(RuvexBinaryPath(), {"a.ctl", "-diagfile:a.ctl.xml"}, dir.path(), dir.file("a.txt"),
                               DefaultRunEnvironment());
            ChildProcess second(RuvexBinaryPath(), {"b.ctl", "-diagfile:b.ctl.xml"}, dir.path(), dir.file("b.txt"),
                                DefaultRunEnvironment());
            ASSERT_TRUE(first.Started() && second.Started());
            ASSERT_EQ(first.Wait(), 0) << first.Output();
            ASSERT_EQ(second.Wait(), 0) << second.Output();
            // Neither put back nor found anything of the other's.
            for (const ChildProcess* child : {&first, &second}) {
                EXPECT_EQ(child->Output().find("got back its earlier content"), std::string::npos) << child->Output();
                EXPECT_EQ(child->Output().find("kept aside"), std::string::npos) << child->Output();
            }
        }
        EXPECT_TRUE(FolderFiles(dir.file("out_a")) == a.outputs) << "out_a differs from a lone run's";
        EXPECT_TRUE(FolderFiles(dir.file("out_b")) == b.outputs) << "out_b differs from a lone run's";
        EXPECT_EQ(ReadFile(dir.file("a.ctl_0.$$$")), copyA);
        EXPECT_EQ(ReadFile(dir.file("b.ctl_0.$$$")), copyB);
        // Each table is whole: one run's or the other's, never a mix.
        const auto tables = Tables(dir);
        EXPECT_EQ(tables.size(), a.tables.size());
        for (const auto& [name, content] : tables) {
            EXPECT_TRUE(content == a.tables.at(name) || content == b.tables.at(name)) << name << " is mixed";
        }
        // The log holds both runs' lines, none cut into by the other's.
        EXPECT_EQ(SortedLines(ReadFile(dir.file("modell_0.log"))), SortedLines(a.log + b.log));
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
        EXPECT_TRUE(Tree(dir.file("input")) == inputs) << "an input was changed";
        if (::testing::Test::HasFailure()) break;
    }
}

// The lock file of the output folder must be a plain file of this user that
// can be locked; anything else ends the run at once, before it writes
// anything; an output may not take the lock's name.
TEST(SharedFolderRuns, ALockFileThatCannotHoldTheFolderRefusesTheRunAtOnce) {
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    fs::create_directories(dir.file("elsewhere"));
    WriteFile(dir.file("basin.ctl"), Control(FewHours));
    const RunResult earlier = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.output;
    const std::string lock = dir.file(std::string("output/") + runlock::LockFileName);
    ASSERT_TRUE(FileExists(lock));
    const std::string control = ReadFile(dir.file("basin.ctl"));

    struct Case {
        const char* what;
        std::function<void()> make;
        std::string control;  // empty: basin.ctl as it is
        int code;
        std::string message;
    };
    const std::string refused = std::string("FATAL: the lock file output/") + runlock::LockFileName +
                                " cannot hold the folder for this run (";
    std::vector<Case> cases = {
        {"a folder",
         [&] {
             fs::remove(lock);
             fs::create_directories(lock);
             WriteFile(lock + "/inside.txt", "a file in the folder\n");
         },
         "", runlock::FolderInUse, refused + "it is a folder)"},
        {"a link to an input",
         [&] {
             fs::remove(lock);
             fs::create_symlink(dir.file("input/zones.asc"), lock);
         },
         "", runlock::FolderInUse, refused + "it is a symbolic link)"},
        {"a link to a lock file elsewhere",
         [&] {
             fs::remove(lock);
             WriteFile(dir.file("elsewhere/ruvex_run.lock"), "");
             fs::create_symlink(dir.file("elsewhere/ruvex_run.lock"), lock);
         },
         "", runlock::FolderInUse, refused + "it is a symbolic link)"},
        {"a pipe",
         [&] {
             fs::remove(lock);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
         },
         "", runlock::FolderInUse, refused + "it is no plain file)"},
        {"a statistics file named as the lock",
         [] {}, "statfile = ruvex_run.lock", 17,
         std::string("and the lock file ") + runlock::LockFileName + " of the output folder write the same file"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's file",
                         [&] { ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); },
                         "", runlock::FolderInUse, refused + "it belongs to another user (uid 65534))"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        if (!c.control.empty()) {
            std::string edited = control;
            ReplaceOnce(edited, "statfile = landuse.sta", c.control);
            WriteFile(dir.file("basin.ctl"), edited);
        }
        const auto before = Tree(dir.path());
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
        EXPECT_EQ(run.exitCode, c.code) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        if (c.code == runlock::FolderInUse) {
            EXPECT_NE(run.output.find("and start again"), std::string::npos) << run.output;
        }
        // Nothing written: every input, every earlier output, the compiled
        // copy (but for a run refused after the lock, which compiled its
        // control file), the tables, the log and the odd lock file as they
        // were.
        auto after = Tree(dir.path());
        if (c.code != runlock::FolderInUse) after["basin.ctl_0.$$$"] = before.at("basin.ctl_0.$$$");
        for (const auto& [name, content] : before) {
            EXPECT_TRUE(after.count(name) && after.at(name) == content) << name << " was changed";
        }
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});

        // The sound neighbour: a plain lock file (or none) and the control
        // file as it was.
        WriteFile(dir.file("basin.ctl"), control);
        fs::remove_all(lock);
        const bool none = std::string(c.what) == "a pipe";
        if (!none) WriteFile(lock, "");
        const RunResult again = RunRuvex(dir.path(), {"basin.ctl"});
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    }
    EXPECT_EQ(ReadFile(dir.file("elsewhere/ruvex_run.lock")), "");
}

// The balance program refused because a run holds the output folder removes
// nothing: the live run's compiled control file stays, and the run ends as a
// lone run.
TEST(SharedFolderRuns, TheBalanceProgramRefusedAtTheLockChangesNothing) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("basin.ctl"), Control(FewHours));
    const RunResult lone = RunRuvex(dir.path(), {"basin.ctl"});
    ASSERT_EQ(lone.exitCode, 0) << lone.output;
    const auto loneOutputs = FolderFiles(dir.file("output"));
    EmptyFolder(dir, "output");

    ChildProcess first(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("first.txt"),
                       DefaultRunEnvironment("RUVEX_STAGE_WAIT_AFTER=3"));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForOutput("end state write paused")) << first.Output();
    const auto before = Tree(dir.path(), {"first.txt"});
    ASSERT_TRUE(before.count("basin.ctl_0.$$$"));

    const RunResult balance = RunProgram(RuvexBalancePath(), dir.path(), {"basin.ctl", "."});
    EXPECT_EQ(balance.exitCode, 2) << balance.output;
    EXPECT_NE(balance.output.find("ended with code 75"), std::string::npos) << balance.output;
    EXPECT_NE(balance.output.find("the output folder output/ is in use by another run (process " +
                                  std::to_string(first.ProcessId()) + ")"),
              std::string::npos)
        << balance.output;
    auto after = Tree(dir.path(), {"first.txt"});
    EXPECT_TRUE(after == before) << "the refused balance program changed a file";

    ASSERT_TRUE(first.Signal(SIGINT));
    EXPECT_EQ(first.Wait(), 99) << first.Output();
    EXPECT_TRUE(FolderFiles(dir.file("output")) == loneOutputs) << "the live run's outputs differ from a lone run's";
    EXPECT_TRUE(FileExists(dir.file("basin.ctl_0.$$$")));
}

// A project folder copied after a run was killed while its set-up kept files
// aside: the copy puts back its own files, the original stays as it was
// until a run there puts back its files.
TEST(SharedFolderRuns, ACopiedFolderPutsBackOnlyItsOwnKeptFiles) {
    TempDir dir;
    const std::string original = dir.file("original");
    const std::string copy = dir.file("copy");
    fs::create_directories(original + "/output");
    fs::copy(BasinDir + "/input", original + "/input", fs::copy_options::recursive);
    WriteFile(original + "/basin.ctl", Control(FewHours));
    ASSERT_EQ(RunRuvex(original, {"basin.ctl"}).exitCode, 0);
    const auto earlier = Tree(original);
    const RunResult killed = RunRuvex(original, {"basin.ctl"}, "RUVEX_KEPT_FAULT_AT=/output/Qrouted.sta");
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
    const std::string list = ReadFile(original + "/output/" + fileuses::KeptListName);
    // Named relative to the list's folder.
    EXPECT_NE(list.find("\nQrouted.sta" + std::string(fileuses::KeptSuffix) + "\tQrouted.sta\n"), std::string::npos)
        << list;
    EXPECT_EQ(list.find(original), std::string::npos) << list;

    fs::copy(original, copy, fs::copy_options::recursive);
    const auto originalAfterKill = Tree(original);
    const RunResult inCopy = RunRuvex(copy, {"basin.ctl"});
    EXPECT_EQ(inCopy.exitCode, 0) << inCopy.output;
    EXPECT_NE(inCopy.output.find("WARNING: " + copy + "/output/Qrouted.sta got back its earlier content"),
              std::string::npos)
        << inCopy.output;
    EXPECT_EQ(inCopy.output.find(original + "/"), std::string::npos) << inCopy.output;
    EXPECT_TRUE(Tree(original) == originalAfterKill) << "the run in the copy changed the original folder";
    EXPECT_EQ(Leftovers(copy), std::vector<std::string>{});

    // The original's own run puts back its files first.
    const RunResult inOriginal = RunRuvex(original, {"basin.ctl"});
    EXPECT_EQ(inOriginal.exitCode, 0) << inOriginal.output;
    EXPECT_NE(inOriginal.output.find("Qrouted.sta got back its earlier content"), std::string::npos);
    EXPECT_EQ(Leftovers(original), std::vector<std::string>{});
    EXPECT_EQ(Tree(original).size(), earlier.size());
}

// Links put in place of grids after the set-up (while the run waits at the
// Ctrl-C menu) are replaced by the grids, never written through.
TEST(SharedFolderRuns, AGridIsNeverWrittenThroughALinkPutInItsPlaceLater) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    fs::create_directories(dir.file("elsewhere"));
    std::string control = Control({1, 1, 1, 2019, 24, 2, 1, 2019});
    ReplaceOnce(control, "landuse.asc landuse fillcode = 0 writecode = 3", "landuse.asc landuse fillcode = 0 writecode = 313");
    ReplaceOnce(control, "soils.asc soil_types fillcode = 0 writecode = 3", "soils.asc soil_types fillcode = 0 writecode = 13");
    WriteFile(dir.file("basin.ctl"), control);
    const std::vector<std::string> grids = {"landuse.sum", "landuse.max", "landuse.min", "soils.sum", "landuse.asc"};
    for (const std::string& grid : grids) WriteFile(dir.file("elsewhere/" + grid), "outside " + grid + "\n");

    ChildProcess run(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("console.txt"), DefaultRunEnvironment());
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput("run 1.1.2019 24. h")) << run.Output();
    ASSERT_TRUE(run.Signal(SIGINT));
    ASSERT_TRUE(run.WaitForOutput("choose one of the above options: ")) << run.Output();
    for (const std::string& grid : grids) {
        fs::remove(dir.file("output/" + grid));
        fs::create_symlink(dir.file("elsewhere/" + grid), dir.file("output/" + grid));
    }
    ASSERT_TRUE(run.Write("0\n"));
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    for (const std::string& grid : grids) {
        SCOPED_TRACE(grid);
        EXPECT_EQ(ReadFile(dir.file("elsewhere/" + grid)), "outside " + grid + "\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("output/" + grid))));
        EXPECT_EQ(ReadFile(dir.file("output/" + grid)).rfind("ncols", 0), 0u);
    }
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

}  // namespace app_shared_folder_runs_test
