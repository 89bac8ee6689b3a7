// What the faces and the sweeps of the groundwater model take once instead of
// per side or per cell, or only where it is shown, against the plain
// computations bit for bit on random values: a cell's transmissivities for
// its faces, the shape of a face from the cell sizes, the largest head change
// of a row, on random grids the faces' transmissivities and conductances of
// a sub-step on teams of one to five threads, and the oscillations of a
// logged sub-step.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gwflow_fixture.h"
#include "lateral/gwflow_physics.h"
#include "support/test_support.h"

namespace lateral_gwflow_faces_test {

using namespace gwtest;

namespace {

constexpr double Nodata = -9999;

using testsupport::SameBits;

TEST(GroundwaterKernels, CellSidesAndFaceShapesAsThePlainCellsBitForBitOnRandomValues) {
    testsupport::RandomCases random(0x9e3779b97f4a7c15ULL);
    const double glaciers[] = {0, 0, 0, 0.4, 1, Nodata};
    for (int n = 0; n < 4000; ++n) {
        const double top = random.Uniform(-50, 900);
        // Heads well below, at and next to the limit top + 0.01, and above.
        const double limit = top + 0.01;
        double head = top + random.Uniform(-12, 3);
        switch (n % 5) {
            case 0: head = limit; break;
            case 1: head = std::nextafter(limit, -1e300); break;
            case 2: head = std::nextafter(limit, 1e300); break;
            default: break;
        }
        const double full = random.Uniform(0.1, 30);
        const double effective = n % 7 == 0 ? 0.0 : random.Uniform(0, full);
        const double kx = n % 11 == 0 ? 0.0 : random.Uniform(1e-7, 1e-2), ky = random.Uniform(1e-7, 1e-2);
        const double g = glaciers[n % 6];
        const gwflow::CellTransmissivities t = gwflow::CellSides(head, top, effective, full, kx, ky, g);
        ASSERT_TRUE(SameBits(t.xInclusive, gwflow::CellTransmissivity(head, top, effective, full, kx, g, true))) << n;
        ASSERT_TRUE(SameBits(t.xExclusive, gwflow::CellTransmissivity(head, top, effective, full, kx, g, false))) << n;
        ASSERT_TRUE(SameBits(t.yExclusive, gwflow::CellTransmissivity(head, top, effective, full, ky, g, false))) << n;

        const double wa = random.Uniform(20, 200), wb = random.Uniform(20, 200);
        const double da = random.Uniform(20, 200), db = random.Uniform(20, 200);
        const double transmissivity = n % 9 == 0 ? 0.0 : t.xInclusive + random.Uniform(1e-6, 1e-2);
        const double kept = transmissivity != 0 ? gwflow::FaceShape(wa, wb, da, db) * transmissivity : 0.0;
        ASSERT_TRUE(SameBits(kept, gwflow::FaceConductance(transmissivity, wa, wb, da, db))) << n;
    }
}

TEST(GroundwaterKernels, LargestChangeOfARowAsThePlainMaximumBitForBitOnRandomSweeps) {
    testsupport::RandomCases random(0xd1b54a32d192ed03ULL);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (int n = 0; n < 3000; ++n) {
        const int cells = static_cast<int>(random.Next() % 40);
        gwflow::LargestChange kept;
        double plain = 0;
        double last = random.Uniform(0, 1e-3);
        for (int i = 0; i < cells; ++i) {
            const uint64_t pick = random.Next() % 16;
            // Head changes of both signs over many scales, ties, zeros,
            // non-numbers, infinities and subnormal steps.
            double difference = (random.Next() % 2 ? -1 : 1) * random.Uniform(0, 1) *
                                std::pow(10.0, -static_cast<double>(random.Next() % 12));
            if (pick == 0) difference = last;
            if (pick == 1) difference = 5 * last;
            if (pick == 2) difference = n % 2 ? 0.0 : -0.0;
            if (pick == 3 && n % 5 == 0) difference = nan;
            if (pick == 4 && n % 7 == 0) difference = -inf;
            if (pick == 5) difference = 4.9e-324 * static_cast<double>(random.Next() % 9);
            last = std::fabs(difference);
            const bool confined = random.Next() % 3 != 0;
            kept.Add(std::fabs(difference), confined);
            double change = std::fabs(difference);
            if (confined) change /= 5;
            if (change > plain) plain = change;
        }
        ASSERT_TRUE(SameBits(kept.Value(), plain)) << n << ": " << kept.Value() << " against " << plain;
    }
}

// The face towards the next column (x) or row from the start heads, and its
// conductance from the cell sizes, as each cell would compute them alone
// (no frozen ground).
struct PlainFace {
    gwflowclass& m;
    double Side(int k, int r, int c, bool x, bool inclusive) const {
        const double g = m.GlacierOf(r, c);
        const double effective = g >= 1 ? 0.0 : m.Thickness[k][r][c];
        return gwflow::CellTransmissivity(m.HeadStart[k][r][c], m.Top[k][r][c], effective, m.Thickness[k][r][c],
                                          (x ? m.Kx : m.Ky)[k][r][c], g, inclusive);
    }
    double Transmissivity(int k, int r, int c, bool x) const {
        if (!m.ModelCell(r, c) || m.GlacierOf(r, c) >= 1) return 0;
        const int nr = x ? r : r + 1, nc = x ? c + 1 : c;
        double** kk = x ? m.Kx[k] : m.Ky[k];
        const gwflow::FaceSide cell{Side(k, r, c, x, x), m.HeadStart[k][r][c], kk[r][c], m.GlacierOf(r, c)};
        const bool usable = nr <= m.NRows && nc <= m.NCols && m.ModelCell(nr, nc) &&
                            (m.Method != 3 || m.ZoneGrid[nr][nc] == m.ZoneGrid[r][c]) && m.GlacierOf(nr, nc) < 1;
        gwflow::FaceSide next;
        if (usable) next = {Side(k, nr, nc, x, false), m.HeadStart[k][nr][nc], kk[nr][nc], m.GlacierOf(nr, nc)};
        return gwflow::FaceTransmissivity(cell, next, usable);
    }
    double Conductance(int k, int r, int c, bool x) const {
        if (x ? c == m.NCols : r == m.NRows) return 0;
        const int nr = x ? r : r + 1, nc = x ? c + 1 : c;
        const double t = (x ? m.TransX : m.TransY)[k][r][c];
        return x ? gwflow::FaceConductance(t, m.WidthY(r, c), m.WidthY(nr, nc), m.WidthX(r, c), m.WidthX(nr, nc))
                 : gwflow::FaceConductance(t, m.WidthX(r, c), m.WidthX(nr, nc), m.WidthY(r, c), m.WidthY(nr, nc));
    }
};

TEST(GroundwaterSubStep, FaceTransmissivitiesAndConductancesAsThePlainFacesBitForBitOnRandomGridsAndTeams) {
    testsupport::RandomCases random(0x2545f4914f6cdd1dULL);
    const int defaultThreads = omp_get_max_threads();
    for (int n = 0; n < 8; ++n) {
        const int threads = 1 + n % 5;
        SCOPED_TRACE(testing::Message() << "case " << n << ", " << threads << " threads");
        omp_set_num_threads(threads);
        const int rows = 4 + static_cast<int>(random.Next() % 9), cols = 3 + static_cast<int>(random.Next() % 8);
        const bool sizes = n % 2 == 0;
        Fixture f(rows, cols, 2, n % 3 == 0 ? cols / 2 + 1 : 0);
        f.Add("GlacierizedCells", 0);
        f.FillRandomAquifers(random, sizes, nullptr, false);
        double** zone = f.Grid("zone_grid");
        Section s;
        s.method = n % 3 == 0 ? 3 : 1;
        s.maxSweeps = 3;
        ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
        gwflowclass& m = *f.model;
        m.AlwaysParallel = true;
        // Layer 2's heads around its top: confined and draining cells.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (zone[r][c] != Nodata) m.Head[2][r][c] = m.Top[2][r][c] + random.Uniform(-2, 1);
        const PlainFace plain{m};
        for (int step = 1; step <= 2; ++step) {
            f.Step(step);
            for (int k = 1; k <= 2; ++k) {
                for (int r = 1; r <= rows; ++r) {
                    for (int c = 1; c <= cols; ++c) {
                        SCOPED_TRACE(testing::Message() << "step " << step << ", layer " << k << ", cell " << r << ","
                                                        << c);
                        EXPECT_TRUE(SameBits(m.TransX[k][r][c], plain.Transmissivity(k, r, c, true)));
                        EXPECT_TRUE(SameBits(m.TransY[k][r][c], plain.Transmissivity(k, r, c, false)));
                        EXPECT_TRUE(SameBits(m.ConductX[k][r][c], plain.Conductance(k, r, c, true)));
                        EXPECT_TRUE(SameBits(m.ConductY[k][r][c], plain.Conductance(k, r, c, false)));
                    }
                }
            }
        }
    }
    omp_set_num_threads(defaultThreads);
}

// Oscillations are counted only where a solver line is logged: with a line
// every other hour, the counts of a logged sub-step against the plain count
// over the heads it leaves (row sums folded in row order), and no line and
// no counts in the others.
TEST(GroundwaterSubStep, OscillationsOfALoggedSubStepAsThePlainCountBitForBitOnRandomTables) {
    testsupport::RandomCases random(0x6a09e667f3bcc909ULL);
    const int rows = 11, cols = 9;
    Fixture f(rows, cols, 2);
    f.settings.LogInterval = 2;
    Section s;
    s.tolerance = 1e-9;
    s.sor = 0;
    s.maxSweeps = 4;
    f.Fill("gw_kolmation_1", 1e-7);
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    double** distance = f.Grid("groundwater_distance");
    int64_t counted = 0;
    for (int hour = 1; hour <= 8; ++hour) {
        SCOPED_TRACE(testing::Message() << "hour " << hour);
        // Layer 1 starts from a table that moves up and down at random.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) distance[r][c] = random.Uniform(-1.8, -0.2);
        const size_t linesBefore = f.Diagnostics().size();
        f.Step(hour);
        const bool logged = hour % 2 == 0;
        EXPECT_EQ(f.Diagnostics().find("GWlevel 2", linesBefore) != std::string::npos, logged);
        if (!logged) {
            // Nothing left over from the logged sub-step before.
            EXPECT_EQ(m.OscillatingCells, 0);
            EXPECT_EQ(m.OscillationSum, 0.0);
            EXPECT_EQ(m.OscillationMax, 0.0);
            continue;
        }
        int64_t count = 0;
        double sum = 0, largest = 0;
        for (int r = 1; r <= rows; ++r) {
            double rowSum = 0;
            for (int c = 1; c <= cols; ++c) {
                const double a = m.HeadStart[2][r][c] - m.HeadPrevious[2][r][c];
                const double b = m.Head[2][r][c] - m.HeadStart[2][r][c];
                if ((a > s.tolerance && b < -s.tolerance) || (a < -s.tolerance && b > s.tolerance)) {
                    ++count;
                    rowSum += std::fabs(b);
                    largest = std::max(largest, std::fabs(b));
                }
            }
            sum += rowSum;
        }
        EXPECT_EQ(m.OscillatingCells, count);
        EXPECT_TRUE(SameBits(m.OscillationSum, sum)) << m.OscillationSum << " against " << sum;
        EXPECT_TRUE(SameBits(m.OscillationMax, largest));
        counted += count;
    }
    EXPECT_GT(counted, 0);
}

}  // namespace

}  // namespace lateral_gwflow_faces_test
