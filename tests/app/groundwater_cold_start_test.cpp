// A cold start with the groundwater model on puts every layer at the soil's
// water table; the lower layer then starts above its top and drains that
// water from the first steps on, most of it within days. The run says so in one WARNING naming the layer
// and its cells; a warm start from a spun-up state says nothing of the kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "support/example_basin_copy.h"
#include "support/test_support.h"

namespace app_groundwater_cold_start_test {

using namespace testsupport;

namespace {

// The WARNING lines of a run's diagnostics that speak of layers above their top.
std::vector<std::string> AboveTopWarnings(const TempDir& dir) {
    std::vector<std::string> found;
    for (const DiagLine& line : DiagLines(ReadFile(dir.file("Ruvex_Diag.xml")))) {
        const std::string text = XmlUnescaped(line.description);
        if (line.level == DiagWarning && text.find("above the top of") != std::string::npos)
            found.push_back(text);
    }
    return found;
}

// The values of an ESRI ASCII grid after its six header lines.
std::vector<double> ValuesOfGrid(const std::string& text) {
    std::istringstream in(text);
    std::string key, value;
    for (int k = 0; k < 6; ++k) in >> key >> value;
    std::vector<double> values;
    double v = 0;
    while (in >> v) values.push_back(v);
    return values;
}

const std::string FirstHour = "1\n1\n1\n2019\n1\n1\n1\n2019\n\n";

}  // namespace

// A window of the example (rows 15 to 26, columns 18 to 37, no glacier)
// from a cold start: the soil's table lies within each column, so the lower
// layer's top, at the column's foot, lies below it in every cell of the
// basin.
TEST(GroundwaterColdStart, OneWarningNamesTheLayersAboveTheirTopAndTheirCells) {
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    testsupport::CropExampleGrids(dir, 15, 18, 12, 20);
    std::string control = testsupport::ExampleControlWithTime(FirstHour);
    ASSERT_FALSE(control.empty());
    // The control point lies outside the window.
    ReplaceOnce(control, "\n30 40 ", "\n0 0 ");
    control = SetSectionSwitch(control, "special_output", 0);
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::vector<double> zones = ValuesOfGrid(ReadFile(dir.file("input/zones.asc")));
    const int cells = static_cast<int>(std::count_if(zones.begin(), zones.end(), [](double z) { return z != -9999; }));
    ASSERT_GT(cells, 0);

    const std::vector<std::string> warnings = AboveTopWarnings(dir);
    ASSERT_EQ(warnings.size(), 1u) << run.output;
    const std::string& text = warnings[0];
    EXPECT_NE(text.find("groundwater_flow"), std::string::npos) << text;
    const std::string named = "above the top of layer 2 in " + std::to_string(cells) + " cells (by up to ";
    const size_t at = text.find(named);
    ASSERT_NE(at, std::string::npos) << text;
    // At most the deeper soil's 1.8 m.
    const double height = std::stod(text.substr(at + named.size()));
    EXPECT_GT(height, 0.01) << text;
    EXPECT_LE(height, 1.8) << text;
    EXPECT_EQ(text.find("layer 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Spin the model up"), std::string::npos) << text;
}

// The whole example from its shipped, spun-up state: no such WARNING.
TEST(GroundwaterColdStart, AWarmStartSaysNothingOfIt) {
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    std::string control = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    control = testsupport::WithModelTimeLines(control, FirstHour);
    ASSERT_FALSE(control.empty());
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(AboveTopWarnings(dir).empty());
}

// A state written before the model kept the water of the lower layer's
// tracer mixing: the warm start says so in one WARNING naming the file,
// takes that water from the heads and writes it with the end state.
TEST(GroundwaterColdStart, AStateWithoutTheMixingWaterStartsItFromTheHeads) {
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    std::remove(dir.file("input/gw_head_2_mixing_water.asc").c_str());
    std::string control = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    control = testsupport::WithModelTimeLines(control, FirstHour);
    ASSERT_FALSE(control.empty());
    WriteFile(dir.file("basin.ctl"), control);
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> warnings;
    for (const DiagLine& line : DiagLines(ReadFile(dir.file("Ruvex_Diag.xml")))) {
        const std::string text = XmlUnescaped(line.description);
        if (line.level == DiagWarning && text.find("gw_head_2_mixing_water.asc") != std::string::npos)
            warnings.push_back(text);
    }
    ASSERT_EQ(warnings.size(), 1u) << run.output;
    EXPECT_NE(warnings[0].find("the water the tracer mixing of layer 2 holds: it starts from the layer's heads"),
              std::string::npos)
        << warnings[0];
    EXPECT_TRUE(FileExists(dir.file("output/gw_head_2_mixing_water.asc")));
}

}  // namespace app_groundwater_cold_start_test
