// The passes of a sub-step on random grids (zones with holes, glacier
// shares, frozen ground, cell sizes, two tracers, one of them radioactive)
// against the plain per-cell computations, bit for bit: the face
// transmissivities, the flows, the balance residuals, the mixed
// concentrations and the balance volumes of the sub-step.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "gwflow_fixture.h"
#include "lateral/gwflow_physics.h"
#include "support/test_support.h"

namespace lateral_gwflow_step_test {

using namespace gwtest;

namespace {

constexpr double Nodata = -9999;

using testsupport::SameBits;

// The plain computations, from the grids the sub-step leaves and the start
// values it had.
struct Plain {
    gwflowclass& m;
    double** frozen;  // layer 1's frozen part [m], or null

    double Width(bool x, int r, int c) const { return x ? m.WidthX(r, c) : m.WidthY(r, c); }
    bool Model(int r, int c) const { return m.ModelCell(r, c); }
    double Glacier(int r, int c) const { return m.GlacierOf(r, c); }

    double Thickness(int k, int r, int c) const {
        if (Glacier(r, c) >= 1) return 0;
        const double t = m.Thickness[k][r][c];
        if (k == 1 && frozen && frozen[r][c] > Nodata) return std::max(t - frozen[r][c], 0.0);
        return t;
    }
    // The face towards the next column (x) or row, from the start heads.
    double Face(int k, int r, int c, bool x) const {
        if (!Model(r, c) || Glacier(r, c) >= 1) return 0;
        const int nr = x ? r : r + 1, nc = x ? c + 1 : c;
        double** hs = m.HeadStart[k];
        double** top = m.Top[k];
        double** kk = x ? m.Kx[k] : m.Ky[k];
        const gwflow::FaceSide cell{gwflow::CellTransmissivity(hs[r][c], top[r][c], Thickness(k, r, c),
                                                               m.Thickness[k][r][c], kk[r][c], Glacier(r, c), x),
                                    hs[r][c], kk[r][c], Glacier(r, c)};
        const bool usable = nr <= m.NRows && nc <= m.NCols && Model(nr, nc) &&
                            (m.Method != 3 || m.ZoneGrid[nr][nc] == m.ZoneGrid[r][c]) && Glacier(nr, nc) < 1;
        gwflow::FaceSide next;
        if (usable) {
            next = {gwflow::CellTransmissivity(hs[nr][nc], top[nr][nc], Thickness(k, nr, nc),
                                               m.Thickness[k][nr][nc], kk[nr][nc], Glacier(nr, nc), false),
                    hs[nr][nc], kk[nr][nc], Glacier(nr, nc)};
        }
        return gwflow::FaceTransmissivity(cell, next, usable);
    }
    // The flow towards the next column (x) or row [m/s], of a cell in the zones.
    double Flow(int k, int r, int c, bool x) const {
        if (Glacier(r, c) >= 1) return 0;
        const int nr = x ? r : r + 1, nc = x ? c + 1 : c;
        if (nr > m.NRows || nc > m.NCols) return 0;
        if (m.ZoneGrid[nr][nc] <= Nodata) return Nodata;
        if (Glacier(nr, nc) >= 1) return 0;
        return (m.Head[k][r][c] - m.Head[k][nr][nc]) * (x ? m.Kx : m.Ky)[k][r][c] / Width(x, r, c);
    }
    // The lateral volumes N, E, S, W of a cell [m3], with the faces' flows.
    void Volumes(int k, int r, int c, double dt, double q[4], double marker[4]) const {
        const int nr[4] = {r - 1, r, r + 1, r}, nc[4] = {c, c + 1, c, c - 1};
        const bool inside[4] = {r > 1, c < m.NCols, r < m.NRows, c > 1};
        for (int x = 0; x < 4; ++x) {
            q[x] = marker[x] = 0;
            if (!inside[x] || m.ZoneGrid[nr[x]][nc[x]] == Nodata) continue;
            const bool ns = x % 2 == 0;
            const int fr = x == 0 ? r - 1 : r, fc = x == 3 ? c - 1 : c;
            marker[x] = ns ? m.FlowY[k][fr][fc] : m.FlowX[k][fr][fc];
            if (marker[x] == Nodata) continue;
            const double face = ns ? m.TransY[k][fr][fc] : m.TransX[k][fr][fc];
            const double width = (Width(ns, r, c) + Width(ns, nr[x], nc[x])) / 2;
            const double distance = (Width(!ns, r, c) + Width(!ns, nr[x], nc[x])) / 2;
            q[x] = (m.Head[k][nr[x]][nc[x]] - m.Head[k][r][c]) / distance * face * width * dt;
        }
    }
};

// How a random sub-step runs: on the default team or on a team of the given
// size, and with patches of fixed heads that share one value (equal heads on
// both sides of a face, signed zeros among them).
struct Variant {
    int threads = 0;  // 0: the default team, the passes serial on small grids
    bool fixedPatches = false;
};

// One random sub-step of case n against the plain cells.
void ExpectPlainSubStep(testsupport::RandomCases& random, int n, const Variant& variant) {
    const int rows = 5 + static_cast<int>(random.Next() % 5), cols = 4 + static_cast<int>(random.Next() % 7);
    const bool sizes = n % 2 == 1, frozenGround = n % 4 < 2;
    Fixture f(rows, cols, 2, n % 3 == 0 ? cols / 2 + 1 : 0);
    f.Add("GlacierizedCells", 0);
    double** frozen = nullptr;
    if (frozenGround) {
        f.Add("ThawDepthTMod", 0);
        frozen = f.Add("frozenSoilInGroundwater", 0);
    }
    // The table from the surface to below the soil: some cells confined.
    f.FillRandomAquifers(random, sizes, frozen, true);
    double** zone = f.Grid("zone_grid");
    if (variant.fixedPatches) {
        // Blocks of 2 x 3 cells in both layers, each of one value.
        const double values[] = {0.0, -0.0, 83.25, 84.5};
        for (int k = 1; k <= 2; ++k) {
            double** fixed = f.Grid("gw_boundary_fix_h_" + std::to_string(k));
            for (int patch = 0; patch < 3; ++patch) {
                const int r0 = 1 + static_cast<int>(random.Next() % static_cast<uint64_t>(rows));
                const int c0 = 1 + static_cast<int>(random.Next() % static_cast<uint64_t>(cols));
                const double value = values[random.Next() % 4];
                for (int r = r0; r < r0 + 2 && r <= rows; ++r)
                    for (int c = c0; c < c0 + 3 && c <= cols; ++c) fixed[r][c] = value;
            }
        }
    }
    Section s;
    s.method = n % 3 == 0 ? 3 : 1;
    s.maxSweeps = 3;
    s.sor = n % 2 == 0 ? 0.0 : 1.3;
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    if (variant.threads > 0) f.model->AlwaysParallel = true;
    std::vector<TracerInfo> tracers = f.TwoTracers();
    tracers[2].radioactive = 1;
    tracers[2].half_time = 0.1;
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    // Random heads in layer 2 and concentrations (the first step makes
    // layer 1's heads from the table).
    std::vector<std::vector<double>> start(3);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            if (zone[r][c] == Nodata) {
                m.Head[1][r][c] = m.Head[2][r][c] = 50;  // marked again by the sub-step
                continue;
            }
            m.Head[2][r][c] = m.Top[2][r][c] + random.Uniform(-2, 1);
            for (int t = 1; t <= 2; ++t)
                for (int k = 1; k <= 2; ++k) m.Concentration[t][k][r][c] = random.Uniform(0, 10);
        }
    }
    // Every concentration as the sub-step starts from it: decayed in the
    // model's cells.
    std::vector<std::vector<std::vector<double>>> before(3, std::vector<std::vector<double>>(3));
    for (int t = 1; t <= 2; ++t) {
        for (int k = 1; k <= 2; ++k) {
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= cols; ++c) {
                    double v = m.Concentration[t][k][r][c];
                    if (t == 2 && m.ModelCell(r, c) && m.GlacierOf(r, c) < 1) v *= m.DecayPerSubStep[2];
                    before[t][k].push_back(v);
                }
            }
        }
    }
    auto at = [&](int r, int c) { return static_cast<size_t>((r - 1) * cols + c - 1); };
    const double fixedBefore = m.StepFixedHeadVolume, residualBefore = m.StepResidualVolume;
    // The water the lower layer's mixing holds as the sub-step starts [m].
    std::vector<double> waterBefore;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) waterBefore.push_back(m.MixingWater[2][r][c]);
    f.Step();

    const Plain plain{m, frozen};
    const double dt = 3600;
    // The water a lower cell's mixing held, its flows in and out, and
    // where its inflows come from.
    struct Flows {
        double held = 0, inflow = 0, outflow = 0;
        std::vector<std::pair<int, size_t>> from;  // layer, cell
        std::vector<double> volume;
    };
    auto flowsOf = [&](int k, int r, int c) {
        Flows f;
        const double area = m.WidthX(r, c) * m.WidthY(r, c);
        double q[4], marker[4];
        plain.Volumes(k, r, c, dt, q, marker);
        const double up = k > 1 ? -m.Leak[k - 1][r][c] * area * dt : 0.0;
        const double down = k < 2 ? m.Leak[k][r][c] * area * dt : 0.0;
        const std::pair<int, size_t> sources[6] = {{k, at(std::max(r - 1, 1), c)}, {k, at(r, std::min(c + 1, cols))},
                                                   {k, at(std::min(r + 1, rows), c)}, {k, at(r, std::max(c - 1, 1))},
                                                   {k - 1, at(r, c)}, {k + 1, at(r, c)}};
        const double volumes[6] = {q[0], q[1], q[2], q[3], up, down};
        f.held = k > 1 ? waterBefore[at(r, c)] * area : 0.0;
        for (int i = 0; i < 6; ++i) {
            if (volumes[i] > 0) {
                f.inflow += volumes[i];
                f.from.push_back(sources[i]);
                f.volume.push_back(volumes[i]);
            } else {
                f.outflow -= volumes[i];
            }
        }
        return f;
    };
    // What the lower layer's cells' flows carry: their own concentration,
    // or the limiter's where they take more than the cell held, worked out
    // over and over until nothing changes.
    std::vector<std::vector<double>> carried(3);
    for (int t = 1; t <= 2; ++t) carried[t] = before[t][2];
    for (int t = 1; t <= 2; ++t) {
        for (bool changed = true; changed;) {
            changed = false;
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= cols; ++c) {
                    if (zone[r][c] == Nodata || m.GlacierOf(r, c) >= 1 || m.FixedHead[2][r][c] != Nodata) continue;
                    const Flows f = flowsOf(2, r, c);
                    if (!(f.outflow > std::max(f.held, 0.0))) continue;
                    double load = 0;
                    for (size_t i = 0; i < f.from.size(); ++i)
                        load += (f.from[i].first == 2 ? carried[t][f.from[i].second] : before[t][1][f.from[i].second]) *
                                f.volume[i];
                    const double limited = gwflow::LimitedOutflowConcentration(before[t][2][at(r, c)], f.held, f.inflow,
                                                                               load, f.outflow);
                    if (limited != carried[t][at(r, c)]) {
                        carried[t][at(r, c)] = limited;
                        changed = true;
                    }
                }
            }
        }
    }
    for (int k = 1; k <= 2; ++k) {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                SCOPED_TRACE(testing::Message() << "layer " << k << " cell " << r << "," << c);
                // The plain faces take the start heads, which a fixed head sets anew.
                if (!variant.fixedPatches) {
                    EXPECT_TRUE(SameBits(m.TransX[k][r][c], plain.Face(k, r, c, true)));
                    EXPECT_TRUE(SameBits(m.TransY[k][r][c], plain.Face(k, r, c, false)));
                }
                const double z = zone[r][c];
                if (z == Nodata) {
                    EXPECT_EQ(m.Head[k][r][c], Nodata);
                    continue;
                }
                EXPECT_TRUE(SameBits(m.FlowX[k][r][c], plain.Flow(k, r, c, true)));
                EXPECT_TRUE(SameBits(m.FlowY[k][r][c], plain.Flow(k, r, c, false)));
                double expectedBalance = 0;
                std::vector<double> mixed(3);
                if (m.GlacierOf(r, c) >= 1) {
                    for (int t = 1; t <= 2; ++t) mixed[t] = before[t][k][at(r, c)];
                } else {
                    const double area = m.WidthX(r, c) * m.WidthY(r, c);
                    const double ho = m.HeadStart[k][r][c], head = m.Head[k][r][c];
                    const double top = m.Top[k][r][c], thick = m.Thickness[k][r][c];
                    const double mo = ho < top ? ho - top + thick : thick;
                    // The first layer mixes with its saturated thickness,
                    // the lower one with the water its mixing carries.
                    const double volume =
                        k > 1 ? waterBefore[at(r, c)] * area : m.MixingCoeff(r, c) * area * std::max(mo, 0.0);
                    const bool fixed = m.FixedHead[k][r][c] != Nodata;
                    double q[4], marker[4];
                    plain.Volumes(k, r, c, dt, q, marker);
                    const double up = k > 1 ? -m.Leak[k - 1][r][c] * area * dt : 0.0;
                    const double down = k < 2 ? m.Leak[k][r][c] * area * dt : 0.0;
                    const double net = q[0] + q[1] + q[2] + q[3] + up + down;
                    expectedBalance =
                        gwflow::BalanceResidual(head, ho, m.SolverStorage(k, r, c), net, area);
                    const Flows flows = flowsOf(k, r, c);
                    for (int t = 1; t <= 2; ++t) {
                        // Inflows bring what the cell they leave carries:
                        // the first layer its concentration before its
                        // mixing, the lower layer the limiter's.
                        const double c0 = before[t][k][at(r, c)];
                        double inLoad = 0;
                        for (size_t i = 0; i < flows.from.size(); ++i) {
                            const auto [layer, from] = flows.from[i];
                            inLoad += (layer == 2 ? carried[t][from] : before[t][1][from]) * flows.volume[i];
                        }
                        const double sent = k == 2 ? carried[t][at(r, c)] : c0;
                        const double loads = inLoad - sent * flows.outflow;
                        if (k == 1 || fixed) {
                            mixed[t] = gwflow::MixedConcentration(c0, volume, loads, volume + net);
                        } else {
                            mixed[t] = gwflow::LimitedMixedConcentration(c0, volume, flows.inflow, inLoad, flows.outflow);
                        }
                    }
                    if (k > 1) {
                        const double water = fixed ? waterBefore[at(r, c)] : std::max(volume + net, 0.0) / area;
                        EXPECT_TRUE(SameBits(m.MixingWater[2][r][c], water)) << m.MixingWater[2][r][c] << " against "
                                                                             << water;
                    }
                }
                EXPECT_TRUE(SameBits(m.Balance[k][r][c], expectedBalance))
                    << m.Balance[k][r][c] << " against " << expectedBalance;
                for (int t = 1; t <= 2; ++t)
                    EXPECT_TRUE(SameBits(m.Concentration[t][k][r][c], mixed[t])) << "tracer " << t << ": " << m.Concentration[t][k][r][c] << " against " << mixed[t];
            }
        }
    }
    // The balances as volumes [m3] of the fixed heads and of the other cells
    // outside glaciers, per row in column order, the rows folded in order.
    double fixedVolume = fixedBefore, residualVolume = residualBefore;
    for (int k = 1; k <= 2; ++k) {
        for (int r = 1; r <= rows; ++r) {
            double rowFixed = 0, rowResidual = 0;
            for (int c = 1; c <= cols; ++c) {
                const double balance = m.Balance[k][r][c];
                if (!m.ModelCell(r, c) || m.GlacierOf(r, c) >= 1 || !std::isfinite(balance) || balance == Nodata)
                    continue;
                const double volume = balance * m.WidthX(r, c) * m.WidthY(r, c) / 1000;
                (m.FixedHead[k][r][c] != Nodata ? rowFixed : rowResidual) += volume;
            }
            fixedVolume += rowFixed;
            residualVolume += rowResidual;
        }
    }
    EXPECT_TRUE(SameBits(m.StepFixedHeadVolume, fixedVolume)) << m.StepFixedHeadVolume << " against " << fixedVolume;
    EXPECT_TRUE(SameBits(m.StepResidualVolume, residualVolume))
        << m.StepResidualVolume << " against " << residualVolume;
    m.ReleaseTracers();
}

TEST(GroundwaterSubStep, FacesBalancesAndMixingAsThePlainCellsBitForBitOnRandomGrids) {
    testsupport::RandomCases random(0x5851f42d4c957f2dULL);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        ExpectPlainSubStep(random, n, Variant{});
    }
}

// The balances sum their rows' volumes as they go: on teams of one to five
// threads, with holes, glaciers and zone borders between the cells, and with
// fixed heads, whose volumes are summed apart.
TEST(GroundwaterSubStep, BalancesAndTheirVolumesAsThePlainCellsBitForBitOnRandomGridsTeamsAndFixedHeads) {
    testsupport::RandomCases random(0x1f83d9abfb41bd6bULL);
    const int defaultThreads = omp_get_max_threads();
    for (int n = 0; n < 10; ++n) {
        const Variant variant{1 + n % 5, n % 4 != 3};
        SCOPED_TRACE(testing::Message() << "case " << n << ", " << variant.threads << " threads");
        omp_set_num_threads(variant.threads);
        ExpectPlainSubStep(random, n, variant);
    }
    omp_set_num_threads(defaultThreads);
}

}  // namespace

}  // namespace lateral_gwflow_step_test
