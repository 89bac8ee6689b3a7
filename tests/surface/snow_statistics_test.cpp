// The snow model's glacier, temperature and tracer statistics of a step
// against the plain sums of its cells, added one by one in row order, bit for
// bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "surface/snow_fixture.h"
#include "support/test_support.h"
#include "support/zone_records.h"

namespace surface_snow_statistics_test {

using namespace snowtest;

namespace {

// A statistic of the model beside its plain twin, which gets the cells one
// by one on copies of the zone records.
struct Twin {
    // The model's statistic; Twin only reads it and never deletes it.
    zonalstatistic* Model = nullptr;
    // Records written by the plain twin, compared with the model's zones after every step.
    std::vector<ZoneRecord> Zones;
    std::unique_ptr<zonalstatistic> Plain;
    // Feeds one cell's value and weight to the plain twin in the caller's order; the summation
    // order decides the bit-for-bit result.
    void Add(int r, int c, int zone, double value, double weight) {
        if (Plain) Plain->AddToRow(r, c, zone, value, weight);
    }
};

}  // namespace

// Random zones with holes, cell areas (one of them +inf in a trial) and
// glacier shares (most cells ice-free, the others partly or wholly glacier)
// on a dynamic glacier under the energy balance: the snow without glaciers
// per zone, the melt, firn and mass balance per subbasin (ice-free cells as
// 0), the snow and surface temperatures where known, and the tracers in the
// snow of ice-free cells (concentrations weighted with the snow's water).
TEST(SnowStatistics, ZoneSumsOfAStepEqualThePlainCellSumsBitForBit) {
    testsupport::RandomCases random(0xbb67ae8584caa73bULL);
    // A 7 by 11 grid, larger than the setup tests, so zones and subbasins hold many cells.
    const int R = 7, C = 11;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<std::vector<double>> zones(R, std::vector<double>(C)), dem(R, std::vector<double>(C));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                // About one cell in nine becomes a hole, but 0-based (2,3) is kept because trial 3
                // puts the infinite area there.
                const bool hole = random.Next() % 9 == 0 && !(r == 2 && c == 3);  // (3, 4) holds the +inf
                // Zone = 1 + (c + r/3)/4 with integer division: r=0, c=0 gives 1; r=6, c=10 gives
                // 4.
                zones[r][c] = hole ? -9999 : 1 + static_cast<double>((c + r / 3) / 4);
                dem[r][c] = 2450 + random.Uniform(0, 300);
            }
        SnowFixture f(R, C, zones, dem);
        f.AddGlacierWeather();
        double** fraction = f.Add("GlacierizedCells", 0);
        double** codes = f.Add("GlacierCodes", 0);
        double** area = f.Add("RelCellArea", 1);
        double** zone = f.Grid("zone_grid");
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) {
                if (zone[r][c] == -9999) continue;
                // Only trial 3 gets +inf, at cell (3,4); other areas are drawn between 0.2 and 3.
                area[r][c] = trial == 3 && r == 3 && c == 4 ? HUGE_VAL : random.Uniform(0.2, 3);
                const uint64_t kind = random.Next() % 8;
                // Kinds 0 to 4 (five in eight) stay ice-free, kind 5 is wholly glacier, kinds 6
                // and 7 get a share from 0.05 to 1; the infinite-area cell is always ice-free.
                fraction[r][c] = kind < 5 || std::isinf(area[r][c]) ? 0.0 : kind == 5 ? 1.0 : random.Uniform(0.05, 1);
                // Glacier cells carry their zone as glacier code; ice-free cells carry 0.
                codes[r][c] = fraction[r][c] > 0 ? zone[r][c] : 0;
            }
        SnowSection snow;
        snow.Set(1, "5");
        snow.Set(44, "stemp.sta 2001");
        snow.Set(47, "sftemp.sta 2001");
        std::string ice = "[ice_firn]\n";
        {
            // Ice and firn section, one entry per line; as in the setup tests, a "name.sta 2001"
            // entry switches that statistics file on and "name.sta 0" leaves it off.
            const char* const lines[] = {
                "11",         "7",           "5",          "4",         "2",          "0.01",     "0.02",
                "0.005",      "0.01",        "10",         "0",         "5",          "0",        "0",
                "0",          "firnmelt.asc", "0",         "qfirn.sta 2001", "icemelt.asc", "0", "qice.sta 2001",
                "qglac.sta 0", "qsgl.sta 2001", "0",       "3 2500 0.5", "30 9",      "28.5 1.36 5 0",
                "firn.stack", "0",           "firn.sta 2001", "gmb.asc", "0",          "ogmb.asc", "0",
                "gmb1.sta 2001", "gmb2.sta 2001", "1",     "nog.sta 2001", "gs.asc", "0",          "gl.asc",
                "0",          "gt.asc",      "0",          "gm.asc",    "0",          "gst.asc",  "0",
                "gtt.asc",    "0",           "ge.asc",     "0"};
            for (const char* line : lines) ice += std::string(line) + "\n";
        }
        std::unique_ptr<schneemodellklasse> model;
        try {
            model = f.Make(snow, 60, ice);
        } catch (int code) {
            FAIL() << code << f.Diagnostics();
        }
        schneemodellklasse& m = *model;
        // Tracer inflow concentrations are added after the model exists and are wired in before
        // InitTracers.
        f.Add("concflux_tracer_1_input", 2);
        f.Add("concflux_tracer_2_input", 0.5);
        // Index 0 stays unused so tracers are numbered from 1, like the stores and TracerStorage.
        std::vector<TracerInfo> tracers(3);
        for (int i = 1; i <= 2; ++i) {
            tracers[static_cast<size_t>(i)].name = i == 1 ? "eva" : "con";
            // Only the first tracer evaporates.
            tracers[static_cast<size_t>(i)].evaporating = i == 1;
            tracers[static_cast<size_t>(i)].max_conc = 1e9;
            tracers[static_cast<size_t>(i)].statcode = 2001;
            tracers[static_cast<size_t>(i)].path = f.dir.file("out") + "/";
            tracers[static_cast<size_t>(i)].statext = "sta";
            tracers[static_cast<size_t>(i)].gridext = "grd";
        }
        int status = 0;
        model->SetTracerInflow(InputTracerFlux(f.table.get(), 2));
        model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
        ASSERT_EQ(status, 0);
        // Null at index 0 keeps the 1-based indexing of the tracer loop.
        double** stores[3] = {nullptr, f.Grid("concstor_tracer_1_snow_model"), f.Grid("concstor_tracer_2_snow_model")};
        // 0 no glacier, 1 firn, 2 ice, 3 snow on ice, 4 firn water, 5 mass balance, 6 of the glacier part,
        // 7 snow temperature, 8 surface temperature, 9 and 10 the tracers.
        zonalstatistic* statistics[] = {m.statSnowStorageNoGlacier, m.statFirnMelt,
                                        m.statIceMelt,              m.statSnowOnIceMelt,
                                        m.statFirnWE,               m.statMassBalance,
                                        m.statMassBalanceGlacier,   m.statSnowTemp,
                                        m.statSurfTemp,             m.TracerStorage[1].Statistics.get(),
                                        m.TracerStorage[2].Statistics.get()};
        std::vector<Twin> twins(std::size(statistics));
        for (size_t k = 0; k < twins.size(); ++k) {
            Twin& t = twins[k];
            t.Model = statistics[k];
            ASSERT_TRUE(t.Model && t.Model->IsOn()) << k;
            status = -1;
            // The twin mirrors the model's statistic, weights cells by the same area grid and
            // writes into t.Zones and its own plain<k>.txt file.
            t.Plain = testsupport::PlainTwin(*t.Model, t.Zones, &status, &f.writer, area, R, C,
                                             "plain" + std::to_string(k) + ".txt", f.dir.path() + "/");
            ASSERT_EQ(status, 0);
        }
        int unknownTemperatures = 0, glacierCells = 0;
        for (int step = 0; step < 24; ++step) {
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    if (zone[r][c] == -9999) continue;
                    // A daily swing of ±7 degrees plus noise makes cells freeze and melt within
                    // the 24 steps; about a third of the cells get precipitation.
                    f.Grid("temperature")[r][c] = 7 * std::sin(step * 0.4 + r) + random.Uniform(-2, 2);
                    f.Grid("precipitation")[r][c] = random.Next() % 3 == 0 ? random.Uniform(0, 3) : 0;
                }
            // Resetting before the model's step makes both sides gather exactly this step.
            for (Twin& t : twins) t.Plain->ResetStep();
            model->RunTimeStep(step + 1, 2, 7, 2020);
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    if (zone[r][c] == -9999) continue;
                    const int z = m.ZoneRankOfCell(r, c);
                    const double g = m.GlacierShare(r, c);
                    // Snow without glaciers: the ice-free part adds the water with weight 1 - g,
                    // and the glacier part adds 0 with weight g.
                    twins[0].Add(r, c, z, m.solidStorageGrid[r][c] + m.liquidStorageGrid[r][c], 1 - g);
                    twins[0].Add(r, c, z, 0, g);
                    for (int k : {7, 8}) {
                        const double temperature = (k == 7 ? m.snowTempGrid : m.surfTempGrid)[r][c];
                        // -9999 marks an unknown temperature; the +1 margin keeps the comparison
                        // off the exact nodata value, and such cells are skipped and counted.
                        if (temperature > -9999 + 1) twins[static_cast<size_t>(k)].Add(r, c, z, temperature, 1);
                        else ++unknownTemperatures;
                    }
                    const double water = m.solidStorageGrid[r][c] + m.liquidStorageGrid[r][c];
                    // Both tracers as concentrations weighted with the water:
                    // the second is held as an amount.
                    if (!(g > 0))
                        for (int i = 1; i <= 2; ++i) {
                            const double value =
                                i == 1 ? stores[i][r][c] : (water > 0 ? stores[i][r][c] / water : 0.0);
                            twins[static_cast<size_t>(8 + i)].Add(r, c, z, value, water);
                        }
                    const int s = m.SubbasinPosition(r, c);
                    // Cells outside any subbasin take no part in the glacier statistics.
                    if (s <= 0) continue;
                    if (g <= 0) {
                        // An ice-free subbasin cell adds 0 with weight 1 to statistics 1 to 5, but
                        // not to statistic 6, which covers only the glacier part.
                        for (int k = 1; k <= 5; ++k) twins[static_cast<size_t>(k)].Add(r, c, s, 0, 1);
                        continue;
                    }
                    ++glacierCells;
                    const double pack = m.glacierSnowMeltGrid[r][c];
                    // Where firn exists the pack melt counts as firn melt, otherwise as
                    // snow-on-ice melt. With no firn, melts = {firn melt, ice melt, pack}.
                    const double firnShare = m.firnWEGrid[r][c] > 0 ? 1.0 : 0.0;
                    const double melts[3] = {m.meltFromFirnGrid[r][c] + firnShare * pack, m.meltFromIceGrid[r][c],
                                             (1 - firnShare) * pack};
                    for (int k = 1; k <= 3; ++k) {
                        twins[static_cast<size_t>(k)].Add(r, c, s, melts[k - 1], g);
                        // For g = 0.4 the melt enters with weight 0.4 and a 0 with weight 0.6.
                        twins[static_cast<size_t>(k)].Add(r, c, s, 0, 1 - g);
                    }
                    const double balance = m.massBalanceGrid[r][c];
                    twins[4].Add(r, c, s, m.firnWEGrid[r][c], g);
                    twins[5].Add(r, c, s, balance, g);
                    // Statistic 6 gets the balance with weight g and no ice-free zero.
                    twins[6].Add(r, c, s, balance, g);
                    twins[4].Add(r, c, s, 0, 1 - g);
                    twins[5].Add(r, c, s, 0, 1 - g);
                }
            for (size_t k = 0; k < twins.size(); ++k) {
                Twin& t = twins[k];
                // Arguments are year, month, day and hour; the twin's records must then equal the
                // model's bit for bit.
                t.Plain->CloseStep(2020, 7, 2, step + 1);
                testsupport::ExpectSameZoneRecords(t.Model->GetZones(), t.Zones,
                                                   "statistic " + std::to_string(k) + " step " + std::to_string(step));
            }
        }
        // These counts show the random trial really reached glacier cells and unknown
        // temperatures.
        EXPECT_GT(glacierCells, 0);
        EXPECT_GT(unknownTemperatures, 0);
        // Tracers are released before the model is destroyed at the end of the trial.
        model->ReleaseTracers();
    }
}

}  // namespace surface_snow_statistics_test
