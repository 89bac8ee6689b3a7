// The balance harness itself: a closing bucket passes, a leaking one is named.
#include "support/water_balance.h"

#include <gtest/gtest.h>

#include <vector>

namespace framework_water_balance_test {

namespace {

// Rows and columns count from 1 over one vector, with index 0 as padding, in the double** form the
// harness takes. rows_ points into cells, so a Grid must stay where it was built.
struct Grid {
    Grid(int rows, int cols, double v) : cells((rows + 1) * (cols + 1), v), rows_(rows + 1) {
        for (int r = 0; r <= rows; ++r) rows_[r] = &cells[r * (cols + 1)];
    }
    double** data() { return rows_.data(); }
    std::vector<double> cells;
    std::vector<double*> rows_;
};

TEST(WaterBalanceHarness, BucketClosesAndLeakIsNamed) {
    Grid store(2, 3, 5.0), rain(2, 3, 2.0), out(2, 3, 0.0);
    testsupport::WaterBalance wb(2, 3);
    for (int step = 0; step < 3; ++step) {
        wb.BeginStep();
        wb.Storage(store.data());
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                // Half of what the cell holds after rain leaves, and store += rain - out closes
                // each cell exactly, so Check at 1e-12 finds nothing.
                out.data()[r][c] = 0.5 * (store.data()[r][c] + rain.data()[r][c]);
                store.data()[r][c] += rain.data()[r][c] - out.data()[r][c];
            }
        wb.In(rain.data());
        wb.Out(out.data());
        wb.EndStorage(store.data());
        EXPECT_EQ(wb.Check(1e-12), "");
    }
    // Three steps of 2.0 rain into cell (2,3).
    EXPECT_DOUBLE_EQ(wb.TotalIn(2, 3), 6.0);

    wb.BeginStep();
    wb.Storage(store.data());
    store.data()[2][1] -= 0.25;  // water lost without an outflow
    wb.In(rain.data());
    wb.EndStorage(store.data());
    // Out equal to In leaves the 0.25 lost from (2,1) unexplained in this fourth step.
    wb.Out(rain.data());
    const std::string report = wb.Check(1e-12);
    EXPECT_NE(report.find("step 4, cell (2,1)"), std::string::npos) << report;
}

TEST(WaterBalanceHarness, MaskedCellsAreSkipped) {
    Grid mask(1, 2, 1.0), in(1, 2, 1.0);
    mask.data()[1][2] = -9999.0;
    testsupport::WaterBalance wb(1, 2);
    wb.Mask(mask.data());
    wb.BeginStep();
    // Cell (1,1) gives out what it takes in and no storage is recorded, so only the masked cell's
    // 7.0 could unbalance the check.
    wb.InCell(1, 1, 1.0);
    wb.OutCell(1, 1, 1.0);
    wb.InCell(1, 2, 7.0);  // outside the basin: ignored
    EXPECT_EQ(wb.Check(1e-12), "");
}

}  // namespace

}  // namespace framework_water_balance_test
