// A run that stops and goes on from its own state must continue the solutes
// bit for bit: a piece of the example basin with the snow, the interception,
// the soil model and the groundwater model carrying the example's two
// tracers, run in one go and split into a first run and a warm start.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/example_basin_copy.h"
#include "soil/unsatzon.h"
#include "support/in_process_run.h"
#include "support/test_support.h"
#include "support/warm_start.h"

namespace app_example_warm_start_tracers_test {

using namespace testsupport;

namespace {

const int LastDay = testsupport::RunsInstrumented() ? 2 : 3;

constexpr int FirstRow = 15, FirstColumn = 18, Rows = 12, Columns = 20;

struct Piece {
    const char* Name;
    const char* TracerKind;  // "evaporating" or "non_evaporating"
    bool Glacier;            // a small fixed glacier on "ice_firn"
    // The glacier's cells are irrigated from groundwater on 1 January: the
    // baseflow stands in for that water and ends the day owing its load.
    bool Pumping = false;
    // The pumps of one column owe a load after the last step of 1 January.
    bool PumpsOwe = false;
    // Without the groundwater model: the baseflow gives all the water
    // irrigated from groundwater, and its load.
    bool NoAquifer = false;
};

// The grid `text` (ASCII grid, six header lines) with the piece's glacier,
// rows 6 to 8 and columns 13 to 16, set to `value(row)`.
std::string OnTheGlacier(const std::string& text, const std::function<std::string(int)>& value) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    for (int row = -5; std::getline(in, line); ++row) {
        if (row >= 6 && row <= 8) {
            std::istringstream cells(line);
            std::string cell, changed;
            for (int column = 1; cells >> cell; ++column)
                changed += (column > 1 ? " " : "") + (column >= 13 && column <= 16 ? value(row) : cell);
            line = changed;
        }
        out << line << "\n";
    }
    return out.str();
}

// January 2019 from hour 1 of `startDay` to hour 24 of `endDay`, the
// groundwater model on unless the piece runs without it; with a `stateDirectory`, every sub-model reads its
// state from there.
void WriteBasin(const TempDir& dir, const Piece& piece, int startDay, int endDay, const std::string& stateDirectory) {
    testsupport::CopyExampleInput(dir);
    testsupport::CropExampleGrids(dir, FirstRow, FirstColumn, Rows, Columns);
    std::string control = testsupport::ExampleControl(24, endDay, 1, startDay, 1);
    ASSERT_FALSE(control.empty());
    control = SetSectionSwitch(control, "special_output", 0);
    control = SetSectionSwitch(control, "groundwater_flow", piece.NoAquifer ? 0 : 1);
    ReplaceOnce(control, "30 40                      # control point", "0 0");
    const std::string kind = piece.TracerKind;
    if (kind != "evaporating") {
        ReplaceOnce(control, "Chloride non_radioactive non_evaporating", "Chloride non_radioactive " + kind);
        ReplaceOnce(control, "half_time = 4493 d evaporating", "half_time = 4493 d " + kind);
    }
    std::vector<std::pair<std::string, std::string>> stateGrids{
        {"snowstorage_solid.asc", "3"}, {"snowstorage_liquid.asc", "3"}, {"snow_age.asc", "3"},
        {"snowtemp.asc", "3"},          {"surftemp.asc", "3"},           {"days_snow.asc", "23"}};
    std::vector<std::string> readSwitches{"state grids are not read", "storages start empty",
                                          "read mode of the state grids", "start heads"};
    if (piece.Glacier) {
        control = AddStandardGrids(
            control, "ice_firn.asc ice_firn fillcode = 0 writecode = 0 statfile = ice_firn.sta statcode = 0\n");
        for (const char* grid : {"firn_WE_stack.asc", "glacier_mass_balance_old.asc", "glacier_snowstorage_solid.asc",
                                 "glacier_snowstorage_liquid.asc", "glacier_surftemp.asc", "glacier_snowtemp.asc"})
            stateGrids.emplace_back(grid, "3");
        readSwitches.emplace_back("glacier grids are not read");
        // A small glacier in the piece: ice in rows 6 and 7, firn in row 8,
        // columns 13 to 16; with pumping, its cells irrigated from
        // groundwater (code 1) as well.
        WriteFile(dir.file("input/ice_firn.asc"), OnTheGlacier(ReadFile(dir.file("input/ice_firn.asc")),
                                                               [](int row) { return row < 8 ? "1" : "2"; }));
        if (piece.Pumping)
            WriteFile(dir.file("input/irrigation.asc"),
                      OnTheGlacier(ReadFile(dir.file("input/irrigation.asc")), [](int) { return "1"; }));
    }
    if (piece.Pumping) ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 1 1 60");
    for (const auto& [grid, code] : stateGrids) control = SetWriteCodesAfter(control, {grid}, std::stoi(code));
    if (!stateDirectory.empty()) {
        ReplaceOnce(control, "InitialStateDirectory = $in", "InitialStateDirectory = " + stateDirectory + "/");
        for (const std::string& comment : readSwitches) SwitchReadOn(control, comment);
    }
    WriteFile(dir.file("basin.ctl"), control);
}

void RunBasin(const TempDir& dir) {
    const RunResult run = RunRuvex(dir.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

// A run from 1 January in this process whose pumps of the first model cell
// with a soil column owe `owed` (concentration x mm) of each tracer after the
// last step of that day, as a column whose saturated zone held less than its
// fields received would.
void RunOwing(const TempDir& dir, double owed) {
    InProcessRun run(dir);
    ASSERT_EQ(run.Init(), 0) << run.Console.str();
    unsatzonmodellklasse* soil = run.App.UnsaturatedZone;
    int steps = 0;
    run.App.AfterTimeStep = [&] {
        if (++steps != 24) return;
        for (int i = 1; i <= soil->NRows; ++i)
            for (int j = 1; j <= soil->NCols; ++j) {
                if (!soil->OwnModelCell(i, j) || soil->SubbasinRankOfCell(i, j) < 1) continue;
                const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(soil->NCols) + 1) + j;
                for (size_t k = 1; k < soil->SoilTracers.size(); ++k) soil->SoilTracers[k].PumpOwed[cell] = owed * k;
                return;
            }
    };
    ASSERT_EQ(run.Run(), 0) << run.Console.str();
}

std::vector<std::vector<double>> RowsFromDay(const std::string& path, int day) {
    std::vector<std::vector<double>> rows;
    for (const std::vector<double>& row : StatisticsValueRows(path))
        if (row.size() > 2 && row[2] >= day) rows.push_back(row);
    return rows;
}

void PrintTo(const Piece& piece, std::ostream* out) { *out << piece.Name; }

class ExampleWarmStartTracers : public ::testing::TestWithParam<Piece> {};

TEST_P(ExampleWarmStartTracers, SplitRunEqualsContinuousRun) {
    const Piece& piece = GetParam();
    TempDir whole, first, state, warm;
    WriteBasin(whole, piece, 1, LastDay, "");
    WriteBasin(first, piece, 1, 1, "");
    if (HasFatalFailure()) return;
    if (piece.PumpsOwe) {
        RunOwing(whole, 0.75);
        RunOwing(first, 0.75);
    } else {
        RunBasin(whole);
        RunBasin(first);
    }
    if (HasFatalFailure()) return;
    FillStateDirectory(first, state);
    const std::string storage = state.file("storage_content.txt_0");
    const std::string saved = ReadFile(storage);
    const char* owedLine = piece.PumpsOwe  ? "(irrigation loads owed by the pumps of cell)"
                           : piece.Pumping ? "(irrigation loads owed by the baseflow of subbasin)"
                                           : nullptr;
    if (owedLine) {
        EXPECT_NE(saved.find(owedLine), std::string::npos) << saved;
    }
    WriteBasin(warm, piece, 2, LastDay, state.path());
    RunBasin(warm);
    if (HasFatalFailure()) return;

    const std::map<std::string, std::string> expected = OutputFiles(whole);
    const std::map<std::string, std::string> got = OutputFiles(warm);
    int grids = 0, statistics = 0;
    for (const auto& [name, text] : expected) {
        // The solutes, and the snow temperatures that drive the melt they leave with.
        const bool temperature = name.rfind("snowtemp.", 0) == 0 || name.rfind("surftemp.", 0) == 0;
        if (name.rfind("tracer_", 0) != 0 && !temperature) continue;
        const auto other = got.find(name);
        ASSERT_NE(other, got.end()) << name;
        const std::string extension = std::filesystem::path(name).extension().string();
        if (extension == ".asc") {
            ++grids;
            EXPECT_TRUE(text == other->second) << name << " differs after the warm start";
        } else if (extension == ".sta") {
            const auto rows = RowsFromDay(whole.file("output/") + name, 2);
            EXPECT_FALSE(rows.empty()) << name;
            if (!rows.empty()) ++statistics;
            EXPECT_EQ(rows, RowsFromDay(warm.file("output/") + name, 2)) << name;
        }
    }
    // The snow, interception, soil and both groundwater layers' states and
    // statistics, for each of the two tracers, and the two temperatures
    // (without the groundwater model no layers).
    EXPECT_GE(grids, piece.NoAquifer ? 8 : 12);
    EXPECT_GE(statistics, 10);
    if (!owedLine) return;

    // A state written before the owed loads were kept still reads (and
    // then owes nothing: the solutes go on otherwise); a line of them that
    // names no model cell or subbasin is refused. The changed state is read
    // unchecked.
    std::filesystem::remove(state.file("ruvex_end_state.txt"));
    std::string older, line;
    std::istringstream in(saved);
    while (std::getline(in, line))
        if (line.find("(irrigation loads owed by") == std::string::npos) older += line + "\n";
    WriteFile(storage, older);
    TempDir olderWarm;
    WriteBasin(olderWarm, piece, 2, LastDay, state.path());
    RunBasin(olderWarm);
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> forgotten = OutputFiles(olderWarm);
    int differ = 0;
    for (const auto& [name, text] : expected) {
        if (name.rfind("tracer_", 0) != 0 || !forgotten.count(name)) continue;
        if (std::filesystem::path(name).extension() == ".asc")
            differ += forgotten.at(name) != text;
        else
            differ += RowsFromDay(whole.file("output/") + name, 2) != RowsFromDay(olderWarm.file("output/") + name, 2);
    }
    // However short the continued run (a day when instrumented, when a
    // debt may not yet reach any output), the load it was not told of is
    // missing from what its end state owes.
    const auto owedLines = [](const std::map<std::string, std::string>& files) {
        std::string lines, line;
        const auto found = files.find("storage_content.txt_0");
        std::istringstream text(found == files.end() ? std::string() : found->second);
        while (std::getline(text, line))
            if (line.find("(irrigation loads owed by") != std::string::npos) lines += line + "\n";
        return lines;
    };
    differ += owedLines(forgotten) != owedLines(got);
    EXPECT_GT(differ, 0);
    std::string broken = saved;
    const size_t at = broken.find(owedLine);
    ASSERT_NE(at, std::string::npos);
    const size_t begin = broken.rfind('\n', at) + 1;
    broken.replace(begin, broken.find(' ', begin) - begin, "999");
    WriteFile(storage, broken);
    TempDir brokenWarm;
    WriteBasin(brokenWarm, piece, 2, LastDay, state.path());
    const RunResult run = RunRuvex(brokenWarm.path(), {"basin.ctl"}, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run.exitCode, 71) << run.output;
    EXPECT_NE(run.output.find("FATAL: error in storage file content reading owed irrigation loads in"),
              std::string::npos)
        << run.output;
}

// Solutes that stay behind when water evaporates and solutes that leave with
// it; and a few glacier cells, which keep no snow pack of their own and so no
// snow temperature.
INSTANTIATE_TEST_SUITE_P(Pieces, ExampleWarmStartTracers,
                         ::testing::Values(Piece{"Evaporating", "evaporating", false},
                                           Piece{"NonEvaporating", "non_evaporating", false},
                                           Piece{"Glacier", "evaporating", true},
                                           Piece{"PumpingOnTheGlacier", "evaporating", true, true},
                                           Piece{"IrrigationFromTheBaseflow", "non_evaporating", true, true, false, true},
                                           Piece{"PumpsOweEvaporating", "evaporating", false, false, true},
                                           Piece{"PumpsOweNonEvaporating", "non_evaporating", false, false, true}),
                         [](const ::testing::TestParamInfo<Piece>& info) { return info.param.Name; });

}  // namespace

}  // namespace app_example_warm_start_tracers_test
