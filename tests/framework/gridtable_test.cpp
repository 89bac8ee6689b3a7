/*
 * Exercises the grid table, a fixed array of MemoryGrid entries that a modelobject fills by index,
 * searches by name and releases. The fixture builds a diagnostics writer that echoes into a
 * console stream, a fresh table from CreateGridTable, and a model object of 2 rows by 3 columns
 * that points at that table. Grids made by NewGrid are kept in a list and freed only in TearDown,
 * after every entry still holding an aggregate grid has been released through the model. The tests
 * cover the preset entries, how a write code is split into digits that decide which aggregate
 * grids exist, how lookups walk the table, the index limits, and the error codes 12 and 33 with
 * their console messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace framework_gridtable_test {

using namespace testsupport;

namespace {

using testsupport::ThrownCode;

// Each test starts from an untouched table, so index 1 is the first free entry unless a test fills
// it.
class GridTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The console stream receives the echoed messages that the tests later search for text.
        writer = std::make_unique<DiagnosticsWriter>(dir.file("diag.xml"), DiagDebug, console);
        table = CreateGridTable();
        // The last argument is the temporary directory with a trailing slash, so files the model
        // writes (such as filled.asc.filled) land there.
        model = std::make_unique<modelobject>(writer.get(), "", true, false, "", dir.path() + "/");
        model->ModuleName = "tablecheck";
        model->GridTable = table.get();
        // These sizes match the 1..2 by 1..3 grids that NewGrid allocates.
        model->NCols = 3;
        model->NRows = 2;
    }
    void TearDown() override {
        // An entry that still has a Sum, Min, Max or Veg grid is released through the model so
        // those grids are freed; the data grids are freed afterwards from the list.
        for (int i = 1; i <= LastGridIndex; ++i) {
            if (table[i].SumGrid || table[i].MinGrid || table[i].MaxGrid || table[i].VegGrid) model->ReleaseGrid(i);
        }
        for (double** g : grids) model->free_matrix(g, 1, 2, 1, 3);
    }
    double** NewGrid(double value = 1) {
        // Rows 1..2 and columns 1..3 are used, and every cell is set to the given value.
        double** g = model->matrix(1, 2, 1, 3, 2);
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j) g[i][j] = value;
        // Recording the grid here lets TearDown free it whether or not a store took it.
        grids.push_back(g);
        return g;
    }
    void Store(int index, const std::string& name, int writeCode = 0) {
        // The file name is the name plus ".asc", and the same name becomes the internal name that
        // lookups match.
        model->StoreGrid(index, name + ".asc", NewGrid(), nullptr, 1, name, writeCode, 1, 2);
    }

    TempDir dir;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsWriter> writer;
    // The array reaches at least index 1000, but index 0 and anything above the last usable entry
    // are never handed out.
    std::unique_ptr<MemoryGrid[]> table;
    std::unique_ptr<modelobject> model;
    std::vector<double**> grids;
};

// Entries 0, 1, 500 and 1000 are sampled; each carries the same presets and counts as free.
TEST_F(GridTableTest, FreshTableHoldsPresetEntries) {
    for (int i : {0, 1, 500, 1000}) {
        const MemoryGrid& e = table[i];
        EXPECT_EQ(e.Data, nullptr);
        EXPECT_EQ(e.NumLevels, 1);
        EXPECT_EQ(e.StepCount, 1.0);
        EXPECT_EQ(e.PeriodicityCount, -1);
        EXPECT_EQ(e.PeriodicityOffset, -1);
        EXPECT_TRUE(e.Persistent);
        EXPECT_EQ(e.ReadCode, 1);
        EXPECT_EQ(e.UnitsDigit, 0);
        EXPECT_TRUE(e.InternalName.empty());
        EXPECT_TRUE(GridEntryFree(e));
    }
    // Entry 0 is never offered, so the lowest free index is 1.
    EXPECT_EQ(FindFreeGridEntry(table.get()), 1);
}

TEST_F(GridTableTest, StoreSplitsWriteCodeAndReleaseFreesAggregates) {
    struct Case {
        int code, units, tens, minFlag, maxFlag, thousands;
    };
    // The digits come from the code read right to left. For example, 1315 gives units 5, tens 1,
    // hundreds 3 and thousands 1. A hundreds digit of 1 sets only MinFlag (100), 2 sets only
    // MaxFlag (200), and 3 sets both. Other hundreds digits, such as 4 in 460 or 9 in 9999, set
    // neither flag.
    const Case cases[] = {{1315, 5, 1, 1, 1, 1}, {100, 0, 0, 1, 0, 0}, {200, 0, 0, 0, 1, 0},
                          {460, 0, 6, 0, 0, 0},  {9999, 9, 9, 0, 0, 9}, {2, 2, 0, 0, 0, 0}};
    int index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Store(index, "g" + std::to_string(index), c.code);
        const MemoryGrid& e = table[index];
        EXPECT_EQ(e.UnitsDigit, c.units);
        EXPECT_EQ(e.TensDigit, c.tens);
        EXPECT_EQ(e.MinFlag, c.minFlag);
        EXPECT_EQ(e.MaxFlag, c.maxFlag);
        EXPECT_EQ(e.ThousandsDigit, c.thousands);
        // A sum grid exists exactly when the tens digit is nonzero, and a Veg grid exactly when
        // the thousands digit is nonzero.
        EXPECT_EQ(e.SumGrid != nullptr, c.tens != 0);
        EXPECT_EQ(e.MinGrid != nullptr, c.minFlag == 1);
        EXPECT_EQ(e.MaxGrid != nullptr, c.maxFlag == 1);
        EXPECT_EQ(e.VegGrid != nullptr, c.thousands != 0);
        // Storing resets StepCount from its preset 1 to 0.
        EXPECT_EQ(e.StepCount, 0.0);
        // With no output name given before, the file name is taken as the output name and marked
        // as owned.
        EXPECT_EQ(e.OutputName, e.FileName);
        EXPECT_EQ(e.OutputNameOwned, 1);
        if (e.SumGrid) {
            EXPECT_EQ(e.SumFileName, e.FileName);
        }
        ++index;
    }

    // Release clears the grids and the names, but the entry stays marked as used.
    model->ReleaseGrid(1);
    const MemoryGrid& e = table[1];
    EXPECT_EQ(e.SumGrid, nullptr);
    EXPECT_EQ(e.MinGrid, nullptr);
    EXPECT_EQ(e.MaxGrid, nullptr);
    EXPECT_EQ(e.VegGrid, nullptr);
    EXPECT_EQ(e.Data, nullptr);
    EXPECT_TRUE(e.FileName.empty());
    EXPECT_TRUE(e.InternalName.empty());
    EXPECT_TRUE(e.OutputName.empty());
    EXPECT_EQ(e.TensDigit, 1);  // the digits stay
    // A released entry is not counted free, so FindFreeGridEntry never reuses it.
    EXPECT_FALSE(GridEntryFree(e));
    model->ReleaseGrid(1);  // a second release finds nothing to free
}

// An output name set before storing survives both the store and the release, and it is marked as
// not owned.
TEST_F(GridTableTest, StoreKeepsAnOutputNameGivenBefore) {
    table[3].OutputName = "given.out";
    Store(3, "x");
    EXPECT_EQ(table[3].OutputName, "given.out");
    EXPECT_EQ(table[3].OutputNameOwned, 0);
    model->ReleaseGrid(3);
    EXPECT_EQ(table[3].OutputName, "given.out");
}

// Lookups walk from entry 1 and stop at an entry that was never used, so a grid behind an empty
// entry 1 is not seen. FindGrid returns 0, and the other two lookups throw 33.
TEST_F(GridTableTest, NothingIsFoundBeforeEntryOne) {
    Store(2, "elevation");
    EXPECT_EQ(model->FindGrid("elevation"), 0);
    EXPECT_EQ(ThrownCode([&] { model->GetGridIndex("elevation"); }), 33);
    EXPECT_EQ(ThrownCode([&] { model->FindOneOfThreeGrids("a", "b", "elevation"); }), 33);
}

// Entry 2 is released but has been used, so the walk passes over it and reaches entry 3. The next
// free index is then 4.
TEST_F(GridTableTest, ReleasedEntryDoesNotHideLaterEntries) {
    Store(1, "zones");
    Store(2, "precipitation");
    Store(3, "temperature");
    model->ReleaseGrid(2);
    EXPECT_EQ(model->FindGrid("temperature"), 3);
    EXPECT_EQ(model->GetGridIndex("temperature"), 3);
    EXPECT_EQ(model->FindOneOfThreeGrids("precipitation", "x", "temperature"), 3);
    EXPECT_EQ(model->FindGrid("precipitation"), 0);
    // A released entry is not handed out again as free.
    EXPECT_EQ(FindFreeGridEntry(table.get()), 4);
}

// FindGrid needs data, so it skips the entry with null data, while GetGridIndex matches on the
// name alone and returns 2.
TEST_F(GridTableTest, EntryWithoutDataIsSkippedByFindGridOnly) {
    Store(1, "zones");
    model->StoreGrid(2, "firn.stk", nullptr, nullptr, 3, "firn_stack", 0, 1, 2);
    Store(3, "snow");
    EXPECT_EQ(model->FindGrid("firn_stack"), 0);
    EXPECT_EQ(model->FindGrid("snow"), 3);
    EXPECT_EQ(model->GetGridIndex("firn_stack"), 2);
}

// Setting only a file name is enough to make an entry used.
TEST_F(GridTableTest, SetUpEntriesNamedDirectlyAreNotFree) {
    // The set-up fills file names and identifiers before it reads the grids.
    table[1].FileName = "zone.asc";
    table[1].InternalName = "[zone_grid]";
    table[2].FileName = "dem.asc";
    EXPECT_EQ(FindFreeGridEntry(table.get()), 3);
    EXPECT_EQ(model->GetGridIndex("[zone_grid]"), 1);
}

// Marking every entry used lets the walk reach entry 999, the last usable one, and leaves no free
// entry.
TEST_F(GridTableTest, LastUsableEntryAndIndexLimits) {
    for (int i = 1; i <= LastGridIndex; ++i) table[i].EverUsed = true;
    Store(999, "last");
    EXPECT_EQ(model->FindGrid("last"), 999);
    EXPECT_EQ(model->GetGridIndex("last"), 999);
    EXPECT_EQ(FindFreeGridEntry(table.get()), NoFreeGridEntry);

    // Entry 1000 lies outside the walk, so even with a name and data it is not found.
    table[1000].InternalName = "beyond";
    table[1000].Data = NewGrid();
    EXPECT_EQ(model->FindGrid("beyond"), 0);

    // Each of these indexes is refused by both store and release with code 12.
    for (int index : {1000, 1001, 0, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ThrownCode([&] { Store(index, "x"); }), 12);
        EXPECT_EQ(ThrownCode([&] { model->ReleaseGrid(index); }), 12);
    }
    EXPECT_NE(console.str().find("no free grid in memory,(max. 1000)!"), std::string::npos);
}

// The missing-grid messages are compared character for character, spelling included. The console
// is cleared between checks so that each search sees only its own message.
TEST_F(GridTableTest, MissingGridMessages) {
    Store(1, "zones");
    EXPECT_EQ(ThrownCode([&] { model->GetGridIndex("radiation"); }), 33);
    EXPECT_NE(console.str().find("\n---------------- !!! ERROR !!!  --------------------------\nradiation not found "
                                 "in memory,\nThese data are needed within tablecheck \nif they are interpolated "
                                 "data, please specify an interpolator for\nradiation in the control file or read it "
                                 "in as a standardfile,\n"),
              std::string::npos)
        << console.str();

    console.str("");
    EXPECT_EQ(ThrownCode([&] { model->FindOneOfFourGrids("a", "b", "c", "d"); }), 33);
    EXPECT_NE(console.str().find("Wether a, b, c or d \nwhere found in memory,\nOne of these data sets has to be "
                                 "present within tablecheck \nIf the data are to be interpolated, please specify an "
                                 "interpolatior for\na, b, c or d in the control file,\nor read it as a standard grid "
                                 "\n"),
              std::string::npos)
        << console.str();

    console.str("");
    EXPECT_EQ(ThrownCode([&] { model->FindOneOfThreeGrids("a", "b", "c"); }), 33);
    EXPECT_NE(console.str().find("Wether a, b or c \nwhere found in memory,\nOne of these data sets has to be "
                                 "present within tablecheck \nIf the data are to be interpolated, please specify an "
                                 "interpolatior for\na, b or c in the control file,\nor read it as a standard grid "
                                 "\n"),
              std::string::npos)
        << console.str();

    // The names are tried in the order given, and the first one found wins. "a" at index 3 beats
    // "zones" at 1, and "b" at 2 beats "a".
    Store(2, "b");
    Store(3, "a");
    EXPECT_EQ(model->FindOneOfThreeGrids("a", "b", "zones"), 3);
    EXPECT_EQ(model->FindOneOfFourGrids("x", "y", "b", "a"), 2);
}

// A units digit of 8 writes a snapshot named after the file plus ".filled" at store time, and it
// does not write the file itself.
TEST_F(GridTableTest, UnitsDigitEightWritesTheFilledSnapshotAtOnce) {
    Store(1, "zones");
    Store(2, "filled", 8);
    EXPECT_TRUE(FileExists(dir.file("filled.asc.filled")));
    EXPECT_FALSE(FileExists(dir.file("filled.asc")));
}

}  // namespace

}  // namespace framework_gridtable_test
