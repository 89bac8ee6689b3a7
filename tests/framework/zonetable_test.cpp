/*
 * Tests the zone ranking on small hand-built grids: every code is rounded, checked against the
 * range 0 to 32767, and given a rank in ascending code order, with per-zone cell counts and
 * weights and a basin record at index 0. TestGrid provides the 1-based `double**` layout that
 * RankZoneGrid and DeriveRowExtents take. The ZoneRanking fixture supplies full row extents by
 * default and turns thrown int codes into return values. Both ranking kinds are run where they
 * should agree. The console and diagnostics file are searched for the messages each failure
 * writes.
 */
#include "framework/zonetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "support/test_support.h"

namespace framework_zonetable_test {

using namespace testsupport;

namespace {

// No-data value passed to every ranking call; it is also TestGrid's default fill, so a grid built
// from a size alone has no valid cell.
constexpr double Missing = -9999;

// A 1-based grid [1..rows][1..cols]; row 0 and column 0 exist but are unused.
class TestGrid {
public:
    // One contiguous vector of (rows+1)*(cols+1) cells keeps row 0 and column 0 addressable; e.g.
    // 2 rows by 3 columns take 12 cells, with row i starting at cell i*4.
    TestGrid(int32_t rows, int32_t cols, double fill = Missing)
        : Rows(rows), Cols(cols), Cells(static_cast<size_t>(rows + 1) * (cols + 1), fill), RowPointers(rows + 1) {
        // The row pointers are set once here and stay valid only while Cells is never resized.
        for (int32_t i = 0; i <= rows; ++i) RowPointers[i] = &Cells[static_cast<size_t>(i) * (cols + 1)];
    }
    // Rows given top to bottom, columns left to right.
    TestGrid(std::initializer_list<std::initializer_list<double>> rows)
        : TestGrid(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows.begin()->size())) {
        // The column count comes from the first row; a shorter later row leaves its remaining
        // cells at Missing.
        int32_t i = 1;
        for (const auto& row : rows) {
            int32_t j = 1;
            for (double v : row) RowPointers[i][j++] = v;
            ++i;
        }
    }
    // A copy would carry row pointers into the source's cells, so only moves are allowed.
    TestGrid(const TestGrid&) = delete;
    TestGrid(TestGrid&&) = default;  // the row pointers keep pointing into the moved cells
    // Exposes the pointer-per-row form the ranking functions index as grid[i][j].
    double** data() { return RowPointers.data(); }
    double& at(int32_t i, int32_t j) { return RowPointers[i][j]; }
    const int32_t Rows, Cols;

private:
    std::vector<double> Cells;
    std::vector<double*> RowPointers;
};

// Row extents that cover every column of every row.
std::vector<RowExtent> FullExtents(int32_t rows, int32_t cols) {
    // Entry 0 stays default-constructed because rows are numbered from 1.
    std::vector<RowExtent> e(rows + 1);
    for (int32_t i = 1; i <= rows; ++i) e[i] = {1, cols};
    return e;
}

class ZoneRanking : public ::testing::Test {
protected:
    // Diagnostics go to diag.xml in the temporary directory at debug level, and console text is
    // collected in Console for the message checks.
    ZoneRanking() : Writer(Dir.file("diag.xml"), DiagDebug, Console) {}

    // `full` outlives the RankZoneGrid call, so `e` may point into it. The names "zones.asc" and
    // "unsatzon_model" are the ones the expected messages quote.
    ZoneTable Rank(ZoneRankingKind kind, TestGrid& grid, const std::vector<RowExtent>* extents = nullptr,
                   double** relativeArea = nullptr, double cellSize = 1000) {
        std::vector<RowExtent> full = FullExtents(grid.Rows, grid.Cols);
        const RowExtent* e = extents ? extents->data() : full.data();
        return RankZoneGrid(kind, grid.data(), grid.Rows, grid.Cols, e, Missing, cellSize, relativeArea, &Writer,
                            "zones.asc", "unsatzon_model");
    }

    // The code thrown by a ranking, or 0 when it succeeds.
    int ThrownCode(ZoneRankingKind kind, TestGrid& grid, double** relativeArea = nullptr) {
        // Returns the first int thrown; any other exception type escapes and fails the test.
        try {
            Rank(kind, grid, nullptr, relativeArea);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    TempDir Dir;
    std::ostringstream Console;
    DiagnosticsWriter Writer;
};

// SubModel and SetUp, for checks both kinds must pass alike.
const ZoneRankingKind BothKinds[] = {ZoneRankingKind::SubModel, ZoneRankingKind::SetUp};

TEST_F(ZoneRanking, CodesAreRankedInAscendingOrder) {
    for (ZoneRankingKind kind : BothKinds) {
        // Codes 2, 5 and 9 get ranks 1 to 3. The missing cell is skipped, leaving 5 valid cells:
        // one of code 2 and two each of 5 and 9.
        TestGrid grid{{5, 2, 9}, {9, Missing, 5}};
        const ZoneTable t = Rank(kind, grid);
        ASSERT_EQ(t.Count, 3);
        EXPECT_EQ(t.LargestCode, 9);
        ASSERT_EQ(t.Records.size(), 4u);
        EXPECT_EQ(t.Records[1].zonenwert, 2);
        EXPECT_EQ(t.Records[2].zonenwert, 5);
        EXPECT_EQ(t.Records[3].zonenwert, 9);
        // CodeToRank has LargestCode+1 entries, and codes that do not occur map to rank 0.
        EXPECT_EQ(t.CodeToRank, (std::vector<int>{0, 0, 1, 0, 0, 2, 0, 0, 0, 3}));
        // Without relative areas every cell counts 1.
        const double sx[] = {0, 1, 2, 2};
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(t.Records[k].sx, sx[k]);
            EXPECT_EQ(t.Records[k].n, sx[k]);
            EXPECT_EQ(t.Records[k].RelCellSum, sx[k]);
            EXPECT_DOUBLE_EQ(t.Records[k].rel, sx[k] / 5);
        }
        // Basin record: 5 cells of 1 km2.
        EXPECT_DOUBLE_EQ(t.Records[0].rel, 5.0);
        EXPECT_EQ(t.Records[0].n, 0);
        EXPECT_EQ(t.Records[0].sx, 0);
        EXPECT_EQ(t.Records[0].RelCellSum, 0);
        // Only the basin record's zonenwert differs between the kinds.
        EXPECT_EQ(t.Records[0].zonenwert, kind == ZoneRankingKind::SubModel ? 1 : 0);
    }
    EXPECT_NE(Console.str().find("ranking zones from zones.asc for unsatzon_model"), std::string::npos);
}

TEST_F(ZoneRanking, CellValuesRoundHalvesUpwards) {
    struct Case {
        double value;
        int code;
    };
    // 4.5 becomes 5 and -0.5 becomes 0, so halves round upwards. 32767.49 still ranks as 32767,
    // while the record keeps the unrounded value.
    const Case cases[] = {{4.5, 5}, {4.49, 4}, {-0.5, 0}, {0, 0}, {0.49, 0}, {32767, 32767}, {32767.49, 32767}};
    for (const Case& c : cases) {
        TestGrid grid{{c.value}};
        const ZoneTable t = Rank(ZoneRankingKind::SubModel, grid);
        ASSERT_EQ(t.Count, 1) << c.value;
        EXPECT_EQ(t.LargestCode, c.code) << c.value;
        EXPECT_EQ(t.CodeToRank[c.code], 1) << c.value;
        // The record keeps the value of the first cell met with the code.
        EXPECT_EQ(t.Records[1].zonenwert, c.value);
    }
    // Two values of one code form one zone.
    TestGrid grid{{4.5, 5.2, 4.49}};
    // 4.5 and 5.2 both round to code 5 and 4.49 to code 4, so rank 1 holds one cell and rank 2
    // holds two, named by 4.5, the first value met.
    const ZoneTable t = Rank(ZoneRankingKind::SetUp, grid);
    ASSERT_EQ(t.Count, 2);
    EXPECT_EQ(t.Records[1].sx, 1);
    EXPECT_EQ(t.Records[2].sx, 2);
    EXPECT_EQ(t.Records[2].zonenwert, 4.5);
}

TEST_F(ZoneRanking, RelativeAreasWeightTheCells) {
    TestGrid grid{{3, 7}};
    TestGrid area{{0.5, 0.7}};
    // sx counts cells while n and RelCellSum add the weights 0.5 and 0.7. With 1000 m cells the
    // basin area is 1.2, and each zone's rel is its weight over 1.2.
    const ZoneTable t = Rank(ZoneRankingKind::SubModel, grid, nullptr, area.data(), 1000);
    ASSERT_EQ(t.Count, 2);
    EXPECT_DOUBLE_EQ(t.Records[0].rel, 1.2);
    EXPECT_EQ(t.Records[1].sx, 1);
    EXPECT_DOUBLE_EQ(t.Records[1].n, 0.5);
    EXPECT_DOUBLE_EQ(t.Records[1].RelCellSum, 0.5);
    EXPECT_DOUBLE_EQ(t.Records[1].rel, 0.5 / 1.2);
    EXPECT_DOUBLE_EQ(t.Records[2].n, 0.7);
    EXPECT_DOUBLE_EQ(t.Records[2].rel, 0.7 / 1.2);
}

TEST_F(ZoneRanking, SubModelNeverLooksOutsideItsRowExtents) {
    // Outside the extents lie values that would end the run if they were read.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row 1 is read in columns 2 to 3, row 2 is empty (first 0, last -1) and row 3 is read in
    // columns 3 to 4. The -5, 40000, 99999 and NaN values lie only outside these extents, so four
    // cells of weight 1 give two zones of two cells and a basin of 4.
    TestGrid grid{{-5, 1, 1, 40000}, {nan, nan, nan, nan}, {99999, 99999, 2, 2}};
    TestGrid area{{nan, 1, 1, nan}, {nan, nan, nan, nan}, {nan, nan, 1, 1}};
    std::vector<RowExtent> extents = {{}, {2, 3}, {0, -1}, {3, 4}};
    const ZoneTable t = Rank(ZoneRankingKind::SubModel, grid, &extents, area.data());
    ASSERT_EQ(t.Count, 2);
    EXPECT_EQ(t.Records[1].sx, 2);
    EXPECT_EQ(t.Records[2].sx, 2);
    EXPECT_DOUBLE_EQ(t.Records[0].rel, 4.0);
    // SubModel hands back no row extents.
    EXPECT_TRUE(t.RowExtents.empty());
}

TEST_F(ZoneRanking, SetUpDerivesRowExtentsFromTheWholeGrid) {
    // Row 1's extent runs from the first to the last valid cell, 2 to 4, taking in the missing
    // column 3. All-missing row 2 gets {0, -1}, and row 3 spans 1 to 5.
    TestGrid grid{{Missing, 1, Missing, 1, Missing}, {Missing, Missing, Missing, Missing, Missing}, {2, 2, 2, 2, 2}};
    const ZoneTable t = Rank(ZoneRankingKind::SetUp, grid);
    ASSERT_EQ(t.RowExtents.size(), 4u);
    EXPECT_EQ(t.RowExtents[1].first, 2);
    EXPECT_EQ(t.RowExtents[1].last, 4);
    EXPECT_EQ(t.RowExtents[2].first, 0);
    EXPECT_EQ(t.RowExtents[2].last, -1);
    EXPECT_EQ(t.RowExtents[3].first, 1);
    EXPECT_EQ(t.RowExtents[3].last, 5);
    // A missing cell inside a row's extent is still skipped.
    EXPECT_EQ(t.Records[1].sx, 2);
    EXPECT_EQ(t.Records[2].sx, 5);

    // Deriving the extents directly must match what SetUp stored.
    const std::vector<RowExtent> derived = DeriveRowExtents(grid.data(), grid.Rows, grid.Cols, Missing);
    ASSERT_EQ(derived.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(derived[i].first, t.RowExtents[i].first);
        EXPECT_EQ(derived[i].last, t.RowExtents[i].last);
    }
}

TEST_F(ZoneRanking, CodesOutsideTheRangeEndTheRunWithCode3) {
    // 32767.5 rounds to 32768 and -0.51 to -1, so both fall just outside the range, as do NaN,
    // infinity and 1e300.
    const double bad[] = {32768, -1, 32767.5, -0.51, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e300};
    for (double value : bad) {
        for (ZoneRankingKind kind : BothKinds) {
            TestGrid grid{{1, value, 2}};
            EXPECT_EQ(ThrownCode(kind, grid), 3) << value;
        }
    }
    const std::string out = Console.str();
    // Two wordings of the range message are expected after the loop.
    EXPECT_NE(out.find("wrong zone index in zones.asc!\n Zones have to range from 0 to 32767!\n"),
              std::string::npos);
    EXPECT_NE(out.find("invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n"),
              std::string::npos);
}

TEST_F(ZoneRanking, NoValidCellOrNoWeightEndsTheRunWithCode7) {
    for (ZoneRankingKind kind : BothKinds) {
        // A grid with only missing cells, and later one whose cells all weigh 0, both end with 7.
        TestGrid empty(3, 4);
        EXPECT_EQ(ThrownCode(kind, empty), 7);
        TestGrid grid{{1, 2}};
        TestGrid zeroArea{{0, 0}};
        EXPECT_EQ(ThrownCode(kind, grid, zeroArea.data()), 7);
    }
    // A 0-by-0 grid also has no valid cell.
    TestGrid none(0, 0);
    EXPECT_EQ(ThrownCode(ZoneRankingKind::SetUp, none), 7);
    const std::string out = Console.str();
    EXPECT_NE(out.find("all cells in zones.asc are NODATA!\n"), std::string::npos);
    EXPECT_NE(out.find("all cells in the zone grid zones.asc are NODATA!\n"), std::string::npos);
    const auto lines = DiagLines(ReadFile(Dir.file("diag.xml")));
    int fatal = 0;
    for (const auto& l : lines) fatal += l.level == DiagFatal;
    // Five fatal entries: two failing grids for each of the two kinds, plus the empty SetUp grid.
    EXPECT_EQ(fatal, 5);
}

TEST_F(ZoneRanking, ZoneCountLimits) {
    // One row holding codes count-1 down to 0, each once, so the ranking must reorder them.
    auto distinct = [](int count) {
        TestGrid grid(1, count);
        for (int j = 1; j <= count; ++j) grid.at(1, j) = count - j;  // codes met in descending order
        return grid;
    };
    {
        // Exactly MaxZoneCount zones are accepted, with code 0 ranked first and the largest code
        // last.
        TestGrid grid = distinct(MaxZoneCount);
        const ZoneTable t = Rank(ZoneRankingKind::SetUp, grid);
        EXPECT_EQ(t.Count, MaxZoneCount);
        EXPECT_EQ(t.Records[1].zonenwert, 0);
        EXPECT_EQ(t.Records[MaxZoneCount].zonenwert, MaxZoneCount - 1);
        EXPECT_EQ(t.CodeToRank[MaxZoneCount - 1], MaxZoneCount);
    }
    {
        // One zone over the limit throws 4 in both kinds.
        TestGrid grid = distinct(MaxZoneCount + 1);
        EXPECT_EQ(ThrownCode(ZoneRankingKind::SetUp, grid), 4);
        EXPECT_EQ(ThrownCode(ZoneRankingKind::SubModel, grid), 4);
    }
    {
        TestGrid grid = distinct(MaxSubbasinCount);
        EXPECT_EQ(ThrownCode(ZoneRankingKind::SubModel, grid), 0);
    }
    {
        // One subbasin over MaxSubbasinCount throws 4 only for SubModel. SetUp accepts it because
        // its own limit is MaxZoneCount.
        TestGrid grid = distinct(MaxSubbasinCount + 1);
        EXPECT_EQ(ThrownCode(ZoneRankingKind::SubModel, grid), 4);
        EXPECT_EQ(ThrownCode(ZoneRankingKind::SetUp, grid), 0);
    }
    const std::string out = Console.str();
    // The two kinds punctuate the zone-limit message differently, and both forms must appear.
    EXPECT_NE(out.find("too much zones in zones.asc, (max. 16000)!\n"), std::string::npos);
    EXPECT_NE(out.find("too much zones in zones.asc, (max. 16000!)\n"), std::string::npos);
    EXPECT_NE(out.find("too much subbasins (10001) in unsatzon_model (max. 10000). Ende!\n"), std::string::npos);
}

}  // namespace

}  // namespace framework_zonetable_test
