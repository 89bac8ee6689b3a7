// Runs of the example basin with an output named so that it lands on a file
// the run reads (an input grid, the spring's inflow file, a state) or on the
// file of another output. Each is refused during the set-up with the code of
// the output's section and a FATAL entry naming both uses; every input file
// is byte for byte what it was. A name with "../" that meets no other file
// stays allowed. Under a file-size limit, a grid that cannot be written whole
// is not left under its name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace app_output_collision_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string BasinDir = std::string(RUVEX_TEST_DATA) + "/../../examples/basin";

struct CollisionCase {
    const char* what;
    const char* control;  // the example's control file the case starts from
    std::vector<std::pair<std::string, std::string>> edits;  // text replaced in it
    int code;
    std::vector<std::string> messages;  // parts of the FATAL entries
    std::string link;                   // "name=target": a symbolic link made in the run's folder first
};

// Every file of the example's input/, by name.
std::map<std::string, std::string> InputFiles(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
}

std::string FatalLines(const std::string& diagnostics) {
    std::string fatal;
    for (const DiagLine& line : DiagLines(diagnostics)) {
        if (line.level <= 1) fatal += XmlUnescaped(line.description) + "\n";
    }
    return fatal;
}

// The example over two days of 2019, cold for basin.ctl; the continuing
// file over the two days after them.
std::string Control(const std::string& name) {
    const std::string text = ReadFile(BasinDir + "/" + name);
    if (name == "basin.ctl") return WithRunPeriod(ColdStart(text), {1, 1, 1, 2019, 24, 2, 1, 2019});
    return WithRunPeriod(text, {1, 3, 1, 2019, 24, 4, 1, 2019});
}

void RunCase(const CollisionCase& c, const std::map<std::string, std::string>& inputs) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    fs::create_directories(dir.file("output_continued"));
    std::string control = Control(c.control);
    for (const auto& [from, to] : c.edits) ReplaceOnce(control, from, to);
    WriteFile(dir.file(c.control), control);
    if (!c.link.empty()) {
        const size_t equals = c.link.find('=');
        fs::create_symlink(dir.file(c.link.substr(equals + 1)), dir.file(c.link.substr(0, equals)));
    }
    const std::string controlBefore = ReadFile(dir.file(c.control));

    const RunResult run = RunRuvex(dir.path(), {c.control});
    EXPECT_EQ(run.exitCode, c.code & 0xff) << run.output;
    const std::string fatal = FatalLines(ReadFile(dir.file("Ruvex_Diag.xml")));
    if (c.code != 0) {
        EXPECT_NE(fatal.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos)
            << fatal;
    } else {
        EXPECT_EQ(fatal, "") << run.output;
    }
    for (const std::string& message : c.messages) {
        EXPECT_NE(fatal.find(message), std::string::npos) << "missing: " << message << "\n" << fatal;
    }
    // Every input as it was; the control file too.
    for (const auto& [name, content] : inputs) {
        ASSERT_TRUE(FileExists(dir.file("input/" + name))) << name;
        EXPECT_TRUE(ReadFile(dir.file("input/" + name)) == content) << "input/" << name << " was changed";
    }
    EXPECT_EQ(ReadFile(dir.file(c.control)), controlBefore);
}

const char* const Refused = ", a file the run reads; give the output another name or directory";

}  // namespace

// An output over a file the run reads.
TEST(OutputCollision, AnOutputOverAnInputIsRefusedAndTheInputKept) {
    const std::map<std::string, std::string> inputs = InputFiles(BasinDir + "/input");
    const std::vector<CollisionCase> cases = {
        {"a continuing run's land-use grid, named from the state directory, with write code 3",
         "basin_continue.ctl",
         {{"../input/landuse.asc landuse fillcode = 0 writecode = 0",
           "../input/landuse.asc landuse fillcode = 0 writecode = 3"}},
         17,
         {"the grid \"landuse\" of defaults (write code 3) would write over the grid ../input/landuse.asc "
          "read by defaults: output_continued/../input/landuse.asc is ",
          "/input/landuse.asc", Refused},
         ""},
        {"the abstraction file named as the spring's inflow file",
         "basin.ctl",
         {{"AL 1 = extern abstraction_1.txt", "AL 1 = extern ../input/inflow_1.txt"}},
         44,
         {"the file of abstraction 1 (routing description of TG 1, on line ",
          ") would write over the file of inflow 1 (routing description of TG 1, on line ",
          "output/../input/inflow_1.txt is ", "/input/inflow_1.txt", Refused},
         ""},
        {"the abstraction file through a symbolic link to the inflow file",
         "basin.ctl",
         {{"AL 1 = extern abstraction_1.txt", "AL 1 = extern linked.txt"}},
         44,
         {"the file of abstraction 1 (", "would write over the file of inflow 1 (",
          "output/linked.txt is ", "/input/inflow_1.txt", Refused},
         "output/linked.txt=input/inflow_1.txt"},
        {"the control point file of the groundwater named as the observed discharge",
         "basin.ctl",
         {{"gw_control_point.txt       # control point file", "../input/observed_discharge.txt"}},
         17,
         {"the control point file of [groundwater_flow] would write over the observed discharge file of "
          "[routing_model]",
          Refused},
         ""},
        {"a warm start that writes its end state over the state it reads",
         "basin.ctl",
         {{"DefaultOutputDirectory = $out", "DefaultOutputDirectory = $in"}, {"$set $warm = 0", "$set $warm = 1"}},
         17,
         {"would write over the grid landuse.asc read by defaults: input/landuse.asc is ", Refused},
         ""},
    };
    for (const CollisionCase& c : cases) RunCase(c, inputs);
}

// Two outputs of the run in one file.
TEST(OutputCollision, TwoOutputsInOneFileAreRefused) {
    const std::map<std::string, std::string> inputs = InputFiles(BasinDir + "/input");
    const std::vector<CollisionCase> cases = {
        {"the reservoir file named as the abstraction file",
         "basin.ctl",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = abstraction_1.txt"}},
         44,
         {"the file of abstraction 1 (routing description of TG 1, on line ",
          " and the file of reservoir 1 (routing description of TG 3, on line ",
          " write the same file output/abstraction_1.txt (", "); give each output its own name"},
         ""},
        {"the reservoir file named as the routed discharge statistics",
         "basin.ctl",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = Qrouted.sta"}},
         17,
         {"the statistic \"", " and the file of reservoir 1 (routing description of TG 3, on line ",
          " write the same file output/Qrouted.sta ("},
         ""},
        {"the reservoir file named as the groundwater's control point file",
         "basin.ctl",
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = gw_control_point.txt"}},
         35,
         {"the file of reservoir 1 (routing description of TG 3, on line ",
          " and the control point file of [groundwater_flow] write the same file output/gw_control_point.txt ("},
         ""},
        {"the point output named as the temperature's statistics",
         "basin.ctl",
         {{"filename = points.txt;", "filename = temperature.sta;"}},
         104,
         {"the point output \"two_points_of_the_example_basin\" of [special_output] and the statistic ",
          " write the same file output/temperature.sta ("},
         ""},
        {"two abstraction lines that write one file",
         "basin.ctl",
         {{"  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n",
           "  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n  AL 2 = extern abstraction_1.txt 0.1 0.1 0.1 "
           "m3/s\n"},
},
         44,
         {"the file of abstraction 2 (routing description of TG 1, on line ",
          " and the file of abstraction 1 (routing description of TG 1, on line ",
          " write the same file output/abstraction_1.txt ("},
         ""},
    };
    for (const CollisionCase& c : cases) RunCase(c, inputs);
}

// A name with "../" that meets no other file of the run is written there.
TEST(OutputCollision, ANameOutsideTheOutputFolderThatMeetsNothingIsWritten) {
    const std::map<std::string, std::string> inputs = InputFiles(BasinDir + "/input");
    const CollisionCase c{"the abstraction file in the run's own folder",
                          "basin.ctl",
                          {{"AL 1 = extern abstraction_1.txt", "AL 1 = extern ../abstraction_beside.txt"}},
                          0,
                          {},
                          ""};
    RunCase(c, inputs);
}

namespace {

// The number of values after the six header lines of an ASCII grid, and the
// number its header promises.
std::pair<long, long> ValueCount(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    double value = 0, columns = 0, rows = 0;
    for (int k = 0; k < 6; ++k) {
        in >> word >> value;
        if (k == 0) columns = value;
        if (k == 1) rows = value;
    }
    long count = 0;
    while (in >> value) ++count;
    return {count, static_cast<long>(columns * rows)};
}

}  // namespace

// Under a file-size limit the run ends with 18 naming the file; the grid it
// was writing is not left under its name with part of its values (nor is its
// temporary file left behind).
TEST(OutputCollision, AGridCutByTheFileSizeLimitIsNotLeftUnderItsName) {
    IgnoreSigpipe();
    TempDir dir;
    fs::copy(BasinDir + "/input", dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("basin.ctl"), Control("basin.ctl"));
    // Large enough for the diagnostics and every file before the derived
    // grids, too small for a grid of the example's 4,800 cells.
    ChildProcess child(RuvexBinaryPath(), {"basin.ctl"}, dir.path(), dir.file("console.log"), DefaultRunEnvironment(),
                       40 * 1024);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 18) << child.Output();
    const std::string fatal = FatalLines(ReadFile(dir.file("Ruvex_Diag.xml")));
    EXPECT_NE(fatal.find("write error "), std::string::npos) << fatal;
    EXPECT_NE(fatal.find("File too large"), std::string::npos) << fatal;
    int grids = 0;
    for (const char* folder : {"input", "output"}) {
        for (const auto& entry : fs::directory_iterator(dir.file(folder))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".$part"), std::string::npos) << name;
            const std::string text = ReadFile(entry.path().string());
            if (text.rfind("ncols", 0) != 0) continue;
            ++grids;
            const auto [values, cells] = ValueCount(text);
            EXPECT_EQ(values, cells) << folder << "/" << name << " is cut short";
        }
    }
    EXPECT_GT(grids, 0);
}

}  // namespace app_output_collision_test
