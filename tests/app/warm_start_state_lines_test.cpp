// Every line of a state is read by one rule, and the grids a state keeps in
// text are checked like input grids. Each case starts the example's first
// three hours from its own spun-up state (input/) with one line or cell of
// the state edited: a damaged line or cell is refused with code 71 naming
// the file and the line (and the cell); its sound neighbours (the same line
// with another comment, other spellings of the same values, a value edited
// within its range, the unedited state) run to 0 and put no inf or nan into
// any statistics file.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_warm_start_state_lines_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char* const Surface = "surfrout_state.txt_0";
const char* const Content = "storage_content.txt_0";

using Edit = std::function<void(std::string&)>;

Edit Replace(const std::string& from, const std::string& to) {
    return [=](std::string& text) { ReplaceOnce(text, from, to); };
}

// The lines of `text` (without their ends).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The index of the line that begins with `head` (the head of a grid block).
size_t Head(const std::vector<std::string>& lines, const std::string& head) {
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].rfind(head, 0) == 0) return k;
    ADD_FAILURE() << "no line begins with " << head;
    return 0;
}

// Cell (row, column) of the grid block under the line beginning with `head`
// made `value`.
Edit Cell(const std::string& head, int row, int column, const std::string& value) {
    return [=](std::string& text) {
        std::vector<std::string> lines = Lines(text);
        std::string& line = lines[Head(lines, head) + static_cast<size_t>(row)];
        std::istringstream in(line);
        std::vector<std::string> values;
        for (std::string v; in >> v;) values.push_back(v);
        ASSERT_LT(static_cast<size_t>(column - 1), values.size());
        values[static_cast<size_t>(column - 1)] = value;
        line.clear();
        for (const std::string& v : values) line += (line.empty() ? "" : " ") + v;
        text = Joined(lines);
    };
}

// Rows `a` and `b` of the grid block under `head` swapped.
Edit Swap(const std::string& head, int a, int b) {
    return [=](std::string& text) {
        std::vector<std::string> lines = Lines(text);
        const size_t at = Head(lines, head);
        std::swap(lines[at + static_cast<size_t>(a)], lines[at + static_cast<size_t>(b)]);
        text = Joined(lines);
    };
}

struct Case {
    std::string name;
    std::string file;  // of the state, in input/
    Edit edit;
    int code;
    std::vector<std::string> messages;  // each in the console
};

// A statistics value that is no number, named with its file.
std::string NoNumberIn(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".sta") continue;
        std::istringstream in(ReadFile(entry.path().string()));
        for (std::string word; in >> word;) {
            std::string lower;
            for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "inf" || lower == "-inf" || lower == "nan" || lower == "-nan")
                return entry.path().filename().string() + ": " + word;
        }
    }
    return std::string();
}

}  // namespace

TEST(WarmStartStateLines, EveryLineAndCellOfTheStateReadByOneRule) {
    TempDir dir;
    CopyExampleInput(dir);
    fs::rename(dir.file("input"), dir.file("pristine"));
    WriteFile(dir.file("run.ctl"),
              WithRunPeriod(ReadFile(ExampleBasinDir() + "/basin.ctl"), {1, 1, 1, 2019, 3, 1, 1, 2019}));

    const std::string surface = "FATAL: error in storage file content reading input/surfrout_state.txt_0, line ";
    const std::string content = "FATAL: error in storage file content reading ";
    const std::string leaf = "leaf_area_index1 1 60";
    const std::string sunshine = "60 80 (rows and columns of the sunshine grid)";
    const std::vector<Case> cases = {
        {"the unedited state", "", nullptr, 0, {}},
        // Surface routing's state: one line of every kind with a value too
        // many or too few, a damaged token, a value out of range, a line
        // twice, a line the section does not hold.
        {"the storage QIi with a second value", Surface,
         Replace("0.0021143917016287973 (QIi[0][1])", "0.0021143917016287973 3 (QIi[0][1])"), 71,
         {surface + "11 (\"0.0021143917016287973 3 (QIi[0][1])\"): [SurfaceRoutingModel] QIi[0][1] holds 2 values, "
                    "1 expected"}},
        {"the storage QIi without its comment", Surface,
         Replace("0.0021143917016287973 (QIi[0][1])", "0.0021143917016287973"), 71,
         {surface + "11 (\"0.0021143917016287973\"): [SurfaceRoutingModel] QIi[0][1] is cut short"}},
        {"the storage QDd 1e308", Surface, Replace("6.465067627164961e-271 (QDd[0][1])", "1e308 (QDd[0][1])"), 71,
         {surface + "10 (\"1e308 (QDd[0][1])\"): [SurfaceRoutingModel] QDd[0][1] is 1e+308, outside 0 to 10000000"}},
        {"the storage QDd 1x", Surface, Replace("6.465067627164961e-271 (QDd[0][1])", "1x (QDd[0][1])"), 71,
         {surface + "10 (\"1x (QDd[0][1])\"): [SurfaceRoutingModel] QDd[0][1] holds \"1x\", which is no number"}},
        {"a zone line with a sixth value", Surface,
         Replace("549 0 1 0.5063752276867031 549 (zoneFZT_QD", "549 0 1 0.5063752276867031 549 549 (zoneFZT_QD"), 71,
         {surface + "6 (", "number of fields for zonal statistics QD holds 6 values, 5 expected"}},
        {"a zone line with four values", Surface,
         Replace("549 0 1 0.5063752276867031 549 (zoneFZT_QD", "549 0 1 0.5063752276867031 (zoneFZT_QD"), 71,
         {surface + "6 (", "holds 4 values, 5 expected"}},
        {"a zone's cell count 1e308", Surface,
         Replace("549 0 1 0.5063752276867031 549 (zoneFZT_QD", "1e308 0 1 0.5063752276867031 549 (zoneFZT_QD"), 71,
         {surface + "6 (", "[SurfaceRoutingModel] zone.n is 1e+308, outside 0 to"}},
        {"a zone's share of its subbasin 1.5", Surface,
         Replace("549 0 1 0.5063752276867031 549 (zoneFZT_QD", "549 0 1 1.5 549 (zoneFZT_QD"), 71,
         {surface + "6 (", "[SurfaceRoutingModel] zone.rel is 1.5, outside 0 to 1"}},
        {"a zone line twice", Surface,
         Replace("3 4 (zone 3 and maxzeit)\n", "3 4 (zone 3 and maxzeit)\n3 4 (zone 3 and maxzeit)\n"), 71,
         {surface + "20 (\"3 4 (zone 3 and maxzeit)\"): [SurfaceRoutingModel] number of fields for zonal "
                    "statistics QD holds 2 values, 5 expected"}},
        {"a line of no kind after the storages", Surface,
         Replace("(QIi[0][1])\n", "(QIi[0][1])\n0.5 (a line of no kind)\n"), 71,
         {surface + "12 (\"0.5 (a line of no kind)\"): [SurfaceRoutingModel] the zone and its maxzeit holds 1 "
                    "value, 2 expected"}},
        {"the number of tracers 2x", Surface, Replace("\n2 chl 0 tri 1 (", "\n2x chl 0 tri 1 ("), 71,
         {surface + "3 (\"2x chl", "the number of tracers must be one whole value"}},
        {"the count of velocity cells with a second value", Surface,
         Replace("1 (cells with flow velocities)", "1 1 (cells with flow velocities)"), 71,
         {surface + "82 (\"1 1 (cells with flow velocities)\")", "holds 2 values, 1 expected"}},
        {"a velocity line with an eleventh value", Surface,
         Replace("0.017848620109457897 0 0\n", "0.017848620109457897 0 0 0\n"), 71,
         {surface + "83 (", "the line of the flow velocities of cell 1 of 1 holds 11 values, 10 expected"}},
        {"a line after the velocity cells", Surface,
         Replace("0.017848620109457897 0 0\n", "0.017848620109457897 0 0\n25 29 0 0 0 0 0 0 0 0\n"), 71,
         {surface + "84 (\"25 29 0 0 0 0 0 0 0 0\"): [SurfaceRoutingModel] no line of the section"}},
        // Their sound neighbours: other spellings of the same values, other
        // comments, tabs, CR line ends, the section without velocities.
        {"counts spelled 3.0 and 1e0", Surface,
         [](std::string& t) {
             ReplaceOnce(t, "3 (number of subasins)", "3.0 (number of subasins)");
             ReplaceOnce(t, "1 2 (zone 1 and maxzeit)", "1e0\t2.0   (zone 1 and maxzeit, edited by hand)");
         },
         0, {}},
        {"a value glued to its comment", Surface,
         Replace("0.0021143917016287973 (QIi[0][1])", "0.0021143917016287973(QIi[0][1])"), 0, {}},
        {"CR line ends", Surface,
         [](std::string& t) {
             std::string crlf;
             for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             t = crlf;
         },
         0, {}},
        {"a share of 1 and a storage edited within its range", Surface,
         [](std::string& t) {
             ReplaceOnce(t, "549 0 1 0.5063752276867031 549 (zoneFZT_QD", "549 0 1 1 549 (zoneFZT_QD");
             ReplaceOnce(t, "0.0021143917016287973 (QIi[0][1])", "0.5 (QIi[0][1])");
         },
         0, {}},
        {"no velocity block (an older state)", Surface,
         [](std::string& t) { t = t.substr(0, t.find("1 (cells with flow velocities)")) + "\n"; }, 0, {}},
        {"the next section after the velocities", Surface, [](std::string& t) { t += "[another_section]\n1 2 3\n"; },
         0, {}},
        // The count and code lines of the snow and soil sections by the same
        // rule: one whole number each, named with its line.
        {"the snow section's count 1x", Content, Replace("[snow_model]\n3 (", "[snow_model]\n1x ("), 71,
         {content + "input/storage_content.txt_0, line 170 (\"1x (number of subasins)\"): [snow_model] number of "
                    "subbasins must be one whole number"}},
        {"the soil section's count 1e308", Content, Replace("[unsatzon_model]\n3 (", "[unsatzon_model]\n1e308 ("), 71,
         {content + "input/storage_content.txt_0, line 75 (\"1e308 (number of subasins)\"): [unsatzon_model] "
                    "number of subbasins must be one whole number"}},
        {"a soil subbasin code 2x", Content, Replace("1\t2\t3\t(code)", "1\t2x\t3\t(code)"), 71,
         {content + "input/storage_content.txt_0, line 76 (\"1\t2x\t3\t(code)\"): [unsatzon_model] subbasin code"}},
        {"the snow and soil counts and a code spelled 3.0, 3e0 and 2.0", Content,
         [](std::string& t) {
             ReplaceOnce(t, "[snow_model]\n3 (", "[snow_model]\n3.0 (");
             ReplaceOnce(t, "[unsatzon_model]\n3 (", "[unsatzon_model]\n3e0 (");
             ReplaceOnce(t, "1\t2\t3\t(code)", "1\t2.0\t3\t(code)");
         },
         0, {}},
        // The vegetation and sunshine grids the state keeps in text: a cell
        // of the basin nodata, a value out of range, rows swapped.
        {"a leaf area cell of the basin nodata", Content, Cell(leaf, 30, 40, "-9999"), 71,
         {content + "row 30, column 40 of leaf_area_index1:",
          "but value in storage file is: nodata (-9999) in input/storage_content.txt_0, line 521"}},
        {"a leaf area of -1", Content, Cell(leaf, 30, 40, "-1"), 71,
         {content + "row 30, column 40 of leaf_area_index1:", "a value from 0 to 1e+06",
          "but value in storage file is: -1 in input/storage_content.txt_0, line 521"}},
        {"a leaf area of 1e7", Content, Cell(leaf, 30, 40, "1e7"), 71, {"but value in storage file is: 1e+07"}},
        {"a vegetation coverage of 1.2", Content, Cell("vegetation_coverage_degree1 1 60", 30, 40, "1.2"), 71,
         {content + "row 30, column 40 of vegetation_coverage_degree1:", "a value from 0 to 1"}},
        {"leaf area rows 10 and 30 swapped", Content, Swap(leaf, 10, 30), 71,
         {content + "row 30, column 1 of leaf_area_index1:", "nodata (-9999)"}},
        {"a row of leaf areas with a value too many", Content, Cell(leaf, 30, 80, "-9999 7"), 71,
         {content + "row 30 of leaf_area_index1:", "80 values"}},
        {"a sunshine cell of the basin nodata", Content, Cell(sunshine, 10, 42, "-9999"), 71,
         {content + "[evapotranspiration] sunshine of row 10, column 42 (a cell of the zone grid)",
          "nodata in input/storage_content.txt_0, line 193"}},
        {"a sunshine of -3", Content, Cell(sunshine, 10, 42, "-3"), 71,
         {content + "input/storage_content.txt_0, line 193: [evapotranspiration] sunshine of row 10, column 42 is "
                    "-3, outside 0"}},
        // Their sound neighbours.
        {"a leaf area edited within its range", Content, Cell(leaf, 30, 40, "2.5"), 0, {}},
        {"a leaf area of 0", Content, Cell(leaf, 30, 40, "0"), 0, {}},
        {"a vegetation stop of -1 (none)", Content, Cell("VegetationStop1 1 60", 30, 40, "-1"), 0, {}},
        {"leaf area rows 29 and 30 swapped (the same cells hold values)", Content, Swap(leaf, 29, 30), 0, {}},
        {"a sunshine edited within its range", Content, Cell(sunshine, 10, 42, "0.5"), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"input", "output"}) fs::remove_all(dir.file(name));
        fs::copy(dir.file("pristine"), dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        if (c.edit) {
            // A state edited by hand has no record of the run that wrote it.
            fs::remove(dir.file("input/ruvex_end_state.txt"));
            const std::string path = dir.file("input/" + c.file);
            std::string text = ReadFile(path);
            const std::string before = text;
            c.edit(text);
            ASSERT_NE(text, before);
            WriteFile(path, text);
        }
        const RunResult run = RunRuvex(dir.path(), {"run.ctl"}, "OMP_NUM_THREADS=2");
        const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        EXPECT_EQ(run.exitCode, c.code) << tail;
        for (const std::string& message : c.messages)
            EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << tail;
        if (c.code == 0) {
            EXPECT_EQ(NoNumberIn(dir.file("output")), "");
        }
    }
}

}  // namespace app_warm_start_state_lines_test
