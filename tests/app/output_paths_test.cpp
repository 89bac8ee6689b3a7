// Runs of the example basin in a folder that holds the outputs of an earlier
// run, with an output named (or led by a link, or by "-diagfile:") onto a
// file the run reads, onto another output or onto a folder. Each run is
// refused during its set-up with the output's code and a FATAL message; every
// input and every earlier output is byte for byte what it was, and nothing
// is left aside. A run killed while it keeps files aside loses none of them:
// the next run puts them back first.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_output_paths_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

// The example over two days of 2019, cold.
std::string Control() {
    return WithRunPeriod(ColdStart(ReadFile(BasinDir + "/basin.ctl")), {1, 1, 1, 2019, 24, 2, 1, 2019});
}

// Files that every run rewrites whatever happens to it.
bool RewrittenByEveryRun(const std::string& relative) {
    return relative == "Ruvex_Diag.xml" || relative == "modell_0.log" ||
           relative.find(".$$$") != std::string::npos || relative == "console.log";
}

// Every file under `root` by its path relative to it, but the ones every run
// rewrites.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        if (!RewrittenByEveryRun(relative)) files[relative] = ReadFile(entry.path().string());
    }
    return files;
}

// Names left behind by a set-up that kept files aside.
std::vector<std::string> LeftAside(const std::string& root) {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".$kept") != std::string::npos || name.find("$list") != std::string::npos) {
            left.push_back(fs::relative(entry.path(), root).string());
        }
    }
    return left;
}

// The folder of one finished run of the example: its input, its control
// file and everything it wrote; made once.
const std::map<std::string, std::string>& EarlierRun() {
    static const std::map<std::string, std::string> files = [] {
        TempDir dir;
        fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        WriteFile(dir.file("basin.ctl"), Control());
        const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return Tree(dir.path());
    }();
    return files;
}

// A folder holding the earlier run's files, with the control file edited.
void PrepareFolder(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [name, content] : EarlierRun()) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        WriteFile(dir.file(name), content);
    }
    std::string control = Control();
    for (const auto& [from, to] : edits) ReplaceOnce(control, from, to);
    WriteFile(dir.file("basin.ctl"), control);
}

// Every file of the earlier run as it was (but `replaced`), and nothing
// left aside.
void ExpectEarlierFilesKept(const TempDir& dir, const std::string& replaced = "") {
    const std::map<std::string, std::string> now = Tree(dir.path());
    for (const auto& [name, content] : EarlierRun()) {
        if (name == replaced || name == "basin.ctl") continue;
        const auto found = now.find(name);
        ASSERT_NE(found, now.end()) << name << " is gone";
        EXPECT_TRUE(found->second == content) << name << " was changed";
    }
    EXPECT_EQ(LeftAside(dir.path()), std::vector<std::string>{});
}

struct PathCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;  // text replaced in the control file
    std::vector<std::string> options;                        // on the command line before the control file
    std::string link;    // "name=target": a symbolic link put in place of the file `name` first
    std::string folder;  // a folder put in place of this file first
    std::string file;    // "name=content": a file made first
    int code;
    std::vector<std::string> messages;  // parts of the console's FATAL lines
};

void RunCase(const PathCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PrepareFolder(dir, c.edits);
    std::string replaced;
    if (!c.link.empty()) {
        const size_t equals = c.link.find('=');
        replaced = c.link.substr(0, equals);
        fs::remove(dir.file(replaced));
        fs::create_symlink(dir.file(c.link.substr(equals + 1)), dir.file(replaced));
    }
    if (!c.folder.empty()) {
        replaced = c.folder;
        fs::remove(dir.file(c.folder));
        fs::create_directories(dir.file(c.folder));
    }
    if (!c.file.empty()) {
        const size_t equals = c.file.find('=');
        WriteFile(dir.file(c.file.substr(0, equals)), c.file.substr(equals + 1));
    }
    const std::string control = ReadFile(dir.file("basin.ctl"));
    std::vector<std::string> arguments = c.options;
    arguments.push_back("basin.ctl");

    const RunResult run = RunRuvex(dir.path(), arguments);
    EXPECT_EQ(run.exitCode, c.code & 0xff) << run.output;
    // The FATAL line begins with the first part and holds the others.
    const size_t fatal = run.output.find("FATAL: " + c.messages.front());
    ASSERT_NE(fatal, std::string::npos) << "missing: " << c.messages.front() << "\n" << run.output;
    const std::string line = run.output.substr(fatal, run.output.find('\n', fatal) - fatal);
    for (const std::string& message : c.messages) {
        EXPECT_NE(line.find(message), std::string::npos) << "missing: " << message << "\n" << line;
    }
    if (c.code != 320) {
        EXPECT_NE(run.output.find("the run ended with exit code " + std::to_string(c.code)), std::string::npos)
            << run.output;
        // Refused before the first step.
        EXPECT_EQ(run.output.find("of the run done"), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadFile(dir.file("basin.ctl")), control);
    if (!c.file.empty()) {
        const size_t equals = c.file.find('=');
        EXPECT_EQ(ReadFile(dir.file(c.file.substr(0, equals))), c.file.substr(equals + 1));
        fs::remove(dir.file(c.file.substr(0, equals)));
    }
    ExpectEarlierFilesKept(dir, replaced);
    EXPECT_FALSE(FileExists(dir.file("output/ruvex_end_state.$commit")));
}

const char* const Reads = ", a file the run reads; give the output another name or directory";

}  // namespace

// A link in output/ with an output's name, to an input read after the output
// is opened: the input keeps its content.
TEST(OutputPaths, ALinkFromAnOutputToALaterInputIsRefusedAndTheInputKept) {
    const std::vector<PathCase> cases = {
        {"the abstraction file, a link to the observed discharge",
         {},
         {},
         "output/abstraction_1.txt=input/observed_discharge.txt",
         "",
         "",
         44,
         {"the file of abstraction 1 (", "would write over the observed discharge file of [routing_model]", Reads}},
        {"the temperature's statistics, a link to the spring's inflow file",
         {},
         {},
         "output/temperature.sta=input/inflow_1.txt",
         "",
         "",
         17,
         {"the statistic ", "would write over the file of inflow 1 (", Reads}},
    };
    for (const PathCase& c : cases) RunCase(c);
}

// "-diagfile:" naming a file that holds no diagnostics: the file is left as
// it is, the program ends with 320 before any run.
TEST(OutputPaths, ADiagnosticsFileNamedAsAnInputIsRefusedAndTheInputKept) {
    for (const char* name : {"basin.ctl", "input/precipitation.dat", "input/zones.asc", "input/storage_content.txt_0",
                             "output/temperature.sta"}) {
        const PathCase c{name,
                         {},
                         {std::string("-diagfile:") + name},
                         "",
                         "",
                         "",
                         320,
                         {std::string("cannot create the diagnostics file ") + name +
                          ": the file is there and holds no diagnostics"}};
        RunCase(c);
    }
}

// Names taken from a date (yearly sums, dated snapshots) are claimed at the
// set-up like every other output name.
TEST(OutputPaths, ADatedOrYearlyGridNamedLikeAnotherOutputIsRefused) {
    const std::pair<std::string, std::string> yearlySum = {
        "landuse.asc landuse fillcode = 0 writecode = 3", "landuse.asc landuse fillcode = 0 writecode = 23"};
    const std::pair<std::string, std::string> yearlySnapshot = {
        "landuse.asc landuse fillcode = 0 writecode = 3", "landuse.asc landuse fillcode = 0 writecode = 7"};
    const char* const grid = "the grid \"landuse\" of defaults (write code ";
    const std::vector<PathCase> cases = {
        {"the reservoir file named as the land use's sum of 2019",
         {yearlySum, {"SP 1 file = reservoir_1.txt", "SP 1 file = landuse_1900.sum"}},
         {},
         "",
         "",
         "",
         35,
         {"the file of reservoir 1 (", grid, "output/landuse_... are taken from the date write the same file "
                                             "output/landuse_1900.sum"}},
        {"the point output named as the land use's snapshot of the year's end",
         {yearlySnapshot, {"filename = points.txt;", "filename = landuse_20191231.024;"}},
         {},
         "",
         "",
         "",
         104,
         {"the point output \"two_points_of_the_example_basin\" of [special_output] and ", grid,
          "write the same file output/landuse_20191231.024"}},
        {"the soil types' statistics named as the land use's sum of 2019",
         {yearlySum, {"statfile = soil_types.sta", "statfile = landuse_1900.sum"}},
         {},
         "",
         "",
         "",
         17,
         {"the statistic ", grid, "write the same file output/landuse_1900.sum"}},
    };
    for (const PathCase& c : cases) RunCase(c);
}

// The program's own files are claimed as well: the end state's record, the
// soil's lower boundary grid, the routing's water-level tables.
TEST(OutputPaths, AnOutputNamedAsOneOfTheProgramsOwnFilesIsRefused) {
    const std::vector<PathCase> cases = {
        {"the reservoir file named as the end state's record",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = ruvex_end_state.txt"}},
         {},
         "",
         "",
         "",
         35,
         {"the file of reservoir 1 (", "and the end state's file ruvex_end_state.txt write the same file"}},
        {"the reservoir file named as the soil's lower boundary temperature grid",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = T_Lower_Boundary_Condition"}},
         {},
         "",
         "",
         "",
         35,
         {"the file of reservoir 1 (", "and the grid T_Lower_Boundary_Condition written by",
          "write the same file output/T_Lower_Boundary_Condition"}},
        {"the reservoir file named as a water-level table of the routing",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = ../wq_table.002"}},
         {},
         "",
         "",
         "",
         15,
         {"the waterlevel-discharge table wq_table.002 of [routing_model] and the file of reservoir 1 (",
          "write the same file wq_table.002 ("}},
    };
    for (const PathCase& c : cases) RunCase(c);
}

// A name that is a folder is refused at the set-up with the code of a failed
// write; no commit file is left to block later runs.
TEST(OutputPaths, AnOutputNamedAsAFolderIsRefusedAtTheSetUp) {
    RunCase({"the land use's end-state grid",
             {},
             {},
             "",
             "output/landuse.asc",
             "",
             18,
             {"error opening output/landuse.asc: Is a directory: the grid \"landuse\" of defaults (write code 3) "
              "cannot be written to the folder "}});
    RunCase({"the reservoir file",
             {},
             {},
             "",
             "output/reservoir_1.txt",
             "",
             65,
             {"error opening output/reservoir_1.txt: Is a directory: the file of reservoir 1 (",
              "cannot be written to the folder "}});
}

// A file kept aside by a killed run of another control file (no list names
// it for this run) is never renamed over.
TEST(OutputPaths, AKeptFileThatStandsIsNeverRenamedOver) {
    RunCase({"the temperature's statistics kept aside before",
             {},
             {},
             "",
             "",
             "output/temperature.sta.$kept=rows of a statistics file kept aside\n",
             17,
             {"the statistic \"", "would write output/temperature.sta, whose earlier content waits in ",
              "output/temperature.sta.$kept, kept aside by a run that was killed during its set-up"}});
}

// A run killed while its set-up keeps files aside, then runs refused in their
// set-up and a warm start from the folder: every earlier output and input is
// back, nothing is left aside.
TEST(OutputPaths, NothingKeptAsideIsLostAfterAKill) {
    {
        SCOPED_TRACE("killed late in the set-up, then a run refused in its set-up");
        TempDir dir;
        PrepareFolder(dir, {});
        const RunResult killed = RunRuvex(dir.path(), {"basin.ctl"}, "RUVEX_KEPT_FAULT_AT=/output/Qrouted.sta");
        ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
        ASSERT_TRUE(FileExists(dir.file("output/ruvex_kept.$list")));
        ASSERT_TRUE(FileExists(dir.file("output/Qrouted.sta.$kept")));
        std::string refused = Control();
        ReplaceOnce(refused, "AL 1 = extern abstraction_1.txt", "AL 1 = extern ../input/inflow_1.txt");
        WriteFile(dir.file("refused.ctl"), refused);
        const RunResult run = RunRuvex(dir.path(), {"refused.ctl"});
        EXPECT_EQ(run.exitCode, 44) << run.output;
        EXPECT_NE(run.output.find("WARNING: "), std::string::npos);
        ExpectEarlierFilesKept(dir);
    }
    {
        SCOPED_TRACE("killed late in the set-up, then a warm start from the folder");
        TempDir dir;
        PrepareFolder(dir, {});
        fs::create_directories(dir.file("output_continued"));
        const RunResult killed = RunRuvex(dir.path(), {"basin.ctl"}, "RUVEX_KEPT_FAULT_AT=/output/Qrouted.sta");
        ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
        WriteFile(dir.file("basin_continue.ctl"),
                  WithRunPeriod(ReadFile(BasinDir + "/basin_continue.ctl"), {1, 3, 1, 2019, 24, 3, 1, 2019}));
        const RunResult run = RunRuvex(dir.path(), {"basin_continue.ctl"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        ExpectEarlierFilesKept(dir);
    }
    {
        SCOPED_TRACE("an output named as the observed discharge, killed as it is kept aside, then run twice more");
        TempDir dir;
        PrepareFolder(dir, {{"gw_control_point.txt       # control point file", "../input/observed_discharge.txt"}});
        const RunResult killed =
            RunRuvex(dir.path(), {"basin.ctl"}, "RUVEX_KEPT_FAULT_AT=/input/observed_discharge.txt");
        ASSERT_EQ(killed.exitCode, 128 + 9) << killed.output;
        ASSERT_FALSE(FileExists(dir.file("input/observed_discharge.txt")));
        for (int n = 0; n < 2; ++n) {
            const RunResult run = RunRuvex(dir.path(), {"basin.ctl"});
            EXPECT_EQ(run.exitCode, 17) << run.output;
            EXPECT_NE(run.output.find("FATAL: the control point file of [groundwater_flow] would write over the "
                                      "observed discharge file of [routing_model]"),
                      std::string::npos)
                << run.output;
        }
        ExpectEarlierFilesKept(dir);
    }
}

}  // namespace app_output_paths_test
