// The snow time step: a degree-day winter by hand, the water balance of the
// snow cover for every method, slides by hand, tracers, permafrost, hydrologic
// response units, thread invariance and a warm start.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "setup/tracer_ini.h"
#include "support/water_balance.h"
#include "surface/snow_fixture.h"

namespace surface_snow_step_test {

using namespace snowtest;

namespace {

// Sets every zone cell of a grid.
void Fill(SnowFixture& f, double** grid, double value) {
    for (int r = 1; r <= f.rows; ++r)
        for (int c = 1; c <= f.cols; ++c)
            if (f.table[1].Data[r][c] != -9999) grid[r][c] = value;
}

// Methods whose runs this file treats as moving snow between cells: for them the water balance is
// checked over the basin, not per cell.
bool SlideMethod(int m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
// Methods that the water-balance test leaves out at the daily interval of 1440 minutes.
bool DepositionMethod(int m) { return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14; }

// Every input any method may ask for.
void AddAllInputs(SnowFixture& f) {
    // Precipitation 0 and temperature 0, as in the other calls of AddInputs (precipitation first,
    // then temperature); the tests overwrite the grids they vary.
    f.AddInputs(0, 0);
    f.Add("temperature_night", 0);
    f.Add("wind_speed", 2);
    f.Add("vapor_pressure", 5);
    f.Add("cloudiness", 0.5);
    f.Add("air_humidity", 0.7);
    f.Add("AspectCorrectedGlobalRadiation", 200);
    f.Add("snow_evaporation", 0);
    // Four slide shares of 0.25 each, so a cell's shares sum to 1 before any normalisation.
    for (int k = 1; k <= 4; ++k) f.Add("slidefraction" + std::to_string(k), 0.25);
    f.Add("slope_angle", 40);
    f.Add("deposition_index", 0.2);
}

// Draws in [0, 1) from a fixed seed (a linear congruential sequence), the
// same on every machine.
struct Draws {
    // The whole state of the sequence; reseeding with the same value replays the same draws, which
    // the tests rely on to give every run identical inputs.
    unsigned seed;
    double operator()() {
        // Unsigned arithmetic wraps modulo 2^32, so the step is defined and the same on every
        // platform.
        seed = seed * 1103515245u + 12345u;
        // The low 8 bits are dropped because the low bits of a power-of-two-modulus congruential
        // sequence repeat with short periods; the result lies in 0, 0.0001, ..., 0.9999.
        return static_cast<double>((seed >> 8) % 10000) / 10000.0;
    }
};

// The inputs of a dry hour at -5 degC and the slides' grids (shares, slope
// and capacity 0, for the test to set), and a section with the slides
// (method 8) that move a fifth of the snow of a steep cell.
SnowSection AddSlides(SnowFixture& f) {
    // No precipitation, so only the slides change the storages.
    f.AddInputs(0, -5);
    for (int k = 1; k <= 4; ++k) f.Add("slidefraction" + std::to_string(k), 0);
    f.Add("slope_angle", 0);
    f.Add("max_deposition", 0);
    SnowSection section;
    // Key 59, the slide threshold, is not set here; the reference walk in
    // SlidesZoneByZoneAreOneWalk treats cells of 30 degrees or more as steep.
    section.Set(1, "8");
    section.Set(60, "0.2");
    return section;
}

// Statistics and grids of `tracer` written to the fixture's "out" directory.
void WriteTracerToOut(SnowFixture& f, TracerInfo& tracer) {
    // The path ends in a slash because the output files are placed directly inside this directory.
    tracer.path = f.dir.file("out") + "/";
    tracer.statext = "sta";
    tracer.gridext = "grd";
}

}  // namespace

// Method 1 by hand: ten cold days of snow, then a dry day at +5 degC.
TEST(SnowStep, DegreeDayByHand) {
    // One cell in zone 1 at elevation 500.
    SnowFixture f(1, 1, {{1}}, {{500}});
    f.AddInputs(0, 0);
    SnowSection section;  // method 1, transzone 0, T0R 0, T0 0, CWH 0.1, C0 3
    auto model = f.Make(section, 60);
    double** p = f.Grid("precipitation");
    double** t = f.Grid("temperature");
    double** out = f.Grid("snowcover_outflow");
    for (int day = 1; day <= 10; ++day)
        for (int hour = 1; hour <= 24; ++hour) {
            // 10/24 mm per hour adds up to 10 mm a day; at -5 degC all of it falls as snow and
            // nothing melts, so ten days store 100 mm of solid snow.
            p[1][1] = 10.0 / 24;
            t[1][1] = -5;
            model->RunTimeStep(hour, day, 1, 2020);
            ASSERT_EQ(out[1][1], 0);
        }
    EXPECT_NEAR(f.Grid("snowstorage_solid")[1][1], 100, 1e-12);
    EXPECT_EQ(f.Grid("snowstorage_liquid")[1][1], 0);
    double sum = 0;
    for (int hour = 1; hour <= 24; ++hour) {
        p[1][1] = 0;
        t[1][1] = 5;
        model->RunTimeStep(hour, 11, 1, 2020);
        // Melt is 3 mm/degC/day x 5 degC = 15 mm a day, 0.625 mm an hour, moved from solid to
        // liquid; the pack holds 0.1 x solid. After hour h the liquid is 0.625h and the capacity
        // is 0.1(100 - 0.625h), first exceeded at h = 15: 9.375 - 9.0625 = 0.3125. Each later hour
        // releases the melt plus the capacity lost, 0.625 + 0.0625 = 0.6875.
        const double expected = hour < 15 ? 0 : (hour == 15 ? 0.3125 : 0.6875);
        EXPECT_NEAR(out[1][1], expected, 1e-12) << "hour " << hour;
        sum += out[1][1];
    }
    // 0.3125 + 9 x 0.6875 = 6.5 mm over the day.
    EXPECT_NEAR(sum, 6.5, 1e-12);
    // 15 hours of 0.625 mm melt leave 85 mm solid, which holds 8.5 mm liquid; 85 + 8.5 = 100 -
    // 6.5.
    EXPECT_NEAR(f.Grid("snowstorage_solid")[1][1], 85, 1e-12);
    EXPECT_NEAR(f.Grid("snowstorage_liquid")[1][1], 8.5, 1e-12);
    EXPECT_NEAR(f.Grid("snow_storage_total")[1][1], 93.5, 1e-12);
    EXPECT_NEAR(f.Grid("melt_from_snowcover")[1][1], 0.6875, 1e-12);
}

// A prescribed surface temperature below 100 is read in degC: -10 and
// 263.16 K start the pack's iteration at the same point, 263.15 K elsewhere.
TEST(SnowStep, PrescribedSurfaceTemperature) {
    // Builds a fresh fixture for each value, so the three runs share no state and differ only in
    // the prescribed surface temperature.
    auto run = [](double prescribed) {
        SnowFixture f(1, 1, {{1}}, {{800}});
        AddAllInputs(f);
        f.Grid("temperature")[1][1] = -6;
        f.Add("surfacetemperature", prescribed);
        SnowSection section;
        section.Set(1, "5");
        auto model = f.Make(section, 60);
        // The storage is set after Make, so this value and not the one from the set-up is the
        // pack's starting state.
        f.Grid("snowstorage_solid")[1][1] = 40;
        model->RunTimeStep(1, 5, 1, 2020);
        return std::vector<double>{f.Grid("snowstorage_solid")[1][1], f.Grid("snowtemp")[1][1],
                                   f.Grid("surftemp")[1][1], f.Grid("snow_evaporation")[1][1]};
    };
    // The vectors are compared element by element with exact equality, so the first two runs must
    // match bit for bit.
    const auto celsius = run(-10), kelvin = run(263.16), below = run(263.15);
    EXPECT_EQ(celsius, kelvin);
    EXPECT_NE(kelvin, below);
    // Every output must be a real number and not the -9999 missing-value marker.
    for (double v : celsius) EXPECT_TRUE(std::isfinite(v) && v != -9999) << v;
}

// In every cell and step: snowfall + rain = change of the total storage +
// outflow + snow evaporation; with slides the same over the basin, and the
// released mass equals deposition + mobile mass.
TEST(SnowStep, WaterBalanceOfEveryMethod) {
    // A twelve-step forcing that crosses 0 degC several times; the 36 steps below cycle through it
    // three times.
    const double temperatures[] = {-8, -4, -1, 0.5, 2, 5, 8, -3, 1, 6, -12, 3};
    const double precipitation[] = {5, 0, 3, 2, 0, 4, 0, 1, 6, 0, 2, 8};
    double worstCell = 0, worstBasin = 0;
    for (int interval : {60, 1440}) {
        for (int method = 1; method <= 14; ++method) {
            // Methods in DepositionMethod are run only at the hourly interval.
            if (interval == 1440 && DepositionMethod(method)) continue;
            SCOPED_TRACE("method " + std::to_string(method) + ", " + std::to_string(interval) + " min");
            // A 2 x 3 grid with two interlocking zones and different elevations.
            SnowFixture f(2, 3, {{1, 1, 2}, {1, 2, 2}}, {{900, 1000, 1100}, {950, 1050, 1200}});
            AddAllInputs(f);
            // Extreme values in single cells (strong radiation, zero humidity, a negative
            // deposition index) push those cells into edge cases of the energy-based methods.
            f.Grid("AspectCorrectedGlobalRadiation")[1][2] = 600;
            f.Grid("air_humidity")[2][3] = 0;
            f.Grid("deposition_index")[2][2] = -0.1;
            SnowSection section;
            section.Set(1, std::to_string(method));
            // Keys 2, 3, 59 and 60 hold the transition zone, T0R, the slide threshold in degrees
            // and the released fraction.
            section.Set(2, "1");    // transzone
            section.Set(3, "0.5");  // T0R
            section.Set(59, "30");  // slides from 30 degrees
            section.Set(60, "0.05");
            auto model = f.Make(section, interval);
            // The balance runs over the 2 x 3 grid, counting only cells whose zone is not -9999.
            testsupport::WaterBalance wb(2, 3);
            wb.Mask(f.table[1].Data);
            double** total = f.Grid("snow_storage_total");
            for (int step = 0; step < 36; ++step) {
                const int k = step % 12;
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c) {
                        // Gradients across rows and columns give each cell a different
                        // temperature, so cells fall on different sides of the rain-snow
                        // transition in the same step.
                        f.Grid("temperature")[r][c] = temperatures[k] + 0.7 * c - 0.4 * r;
                        f.Grid("temperature_night")[r][c] = temperatures[k] - 3 + 0.2 * c;
                        f.Grid("precipitation")[r][c] = precipitation[k] * (1 + 0.1 * r);
                    }
                // Reset before every step, so a value left from the previous step is not counted
                // again as an outflow.
                Fill(f, f.Grid("snow_evaporation"), 0);
                wb.BeginStep();
                // The storage is read before the step, the fluxes and the end storage after it.
                wb.Storage(total);
                // Hourly steps run hours 1 to 24 and then move to the next day; daily steps use
                // hour 24 and advance one day per step.
                if (interval == 60)
                    model->RunTimeStep(step % 24 + 1, 1 + step / 24, 2, 2020);
                else
                    model->RunTimeStep(24, 1 + step, 2, 2020);
                // Snowfall and rainfall are the inputs; outflow and snow evaporation are the
                // outputs.
                wb.In(f.Grid("snow_fraction"));
                wb.In(f.Grid("rain_fraction"));
                wb.Out(f.Grid("snowcover_outflow"));
                wb.Out(f.Grid("snow_evaporation"));
                wb.EndStorage(total);
                if (SlideMethod(method)) {
                    // Slides move snow between cells, so only the sum over the basin has to
                    // balance.
                    const double basin = wb.BasinResidual();
                    worstBasin = std::max(worstBasin, std::fabs(basin));
                    EXPECT_NEAR(basin, 0, 1e-12);
                    double released = 0, settled = 0;
                    for (int r = 1; r <= 2; ++r)
                        for (int c = 1; c <= 3; ++c) {
                            released += f.Grid("input_mass")[r][c];
                            settled += f.Grid("deposition")[r][c] + f.Grid("mobile_mass")[r][c];
                        }
                    // Every millimetre released by a steep cell must end up either deposited or
                    // still mobile.
                    EXPECT_NEAR(released, settled, 1e-12);
                    // The tolerance is so large that per-cell residuals caused by slid snow are
                    // not flagged.
                    wb.Check(1e30);
                } else {
                    for (int r = 1; r <= 2; ++r)
                        for (int c = 1; c <= 3; ++c) worstCell = std::max(worstCell, std::fabs(wb.Residual(r, c)));
                    // Check returns an empty string when every cell's residual is within 1e-12.
                    EXPECT_EQ(wb.Check(1e-12), "");
                }
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c) {
                        // Neither storage may ever become negative, at any method or interval.
                        ASSERT_GE(f.Grid("snowstorage_liquid")[r][c], 0);
                        ASSERT_GE(f.Grid("snowstorage_solid")[r][c], 0);
                    }
            }
            double snow = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) snow += wb.TotalOut(r, c);
            EXPECT_GT(snow, 0);  // something left the pack
        }
    }
    // Printed for information only; the cell figure comes from methods without slides, the basin
    // figure from methods with slides.
    std::printf("largest residual: cell %.3g mm, basin %.3g mm\n", worstCell, worstBasin);
}

// Slides by hand on a row "1 -9999 1 1": the hole has an elevation but no
// zone, and no cell reaches across it.
TEST(SnowStep, SlidesByHand) {
    // Column 2 is a hole: it has an elevation of 150 but zone -9999.
    SnowFixture f(1, 4, {{1, -9999, 1, 1}}, {{100, 150, 200, 300}});
    f.AddInputs(0, -5);
    // Only share 2, which points to the left neighbour (the reference walk in the next test uses
    // the order up, left, right, down), is 1, so each cell would send all its released snow to the
    // left.
    for (int k = 1; k <= 4; ++k) f.Add("slidefraction" + std::to_string(k), k == 2 ? 1 : 0);
    f.Add("slope_angle", 10);
    f.Add("max_deposition", 0.5);
    SnowSection section;
    section.Set(1, "8");
    // A threshold of 1 degree makes every cell at 10 degrees steep; each cell then releases 0.01 x
    // 100 = 1 mm.
    section.Set(59, "1");
    section.Set(60, "0.01");
    auto model = f.Make(section, 60);
    // Solid and total are both set because the test writes the state grids directly; liquid stays
    // 0.
    Fill(f, f.Grid("snowstorage_solid"), 100);
    Fill(f, f.Grid("snow_storage_total"), 100);
    model->RunTimeStep(1, 5, 1, 2020);
    double** input = f.Grid("input_mass");
    double** mobile = f.Grid("mobile_mass");
    double** deposition = f.Grid("deposition");
    double** total = f.Grid("snow_storage_total");
    // The hole keeps the marker and receives nothing.
    EXPECT_EQ(input[1][2], -9999);
    // Cell 1 has no left neighbour and cell 3's left neighbour is the hole, so both keep their 1
    // mm as mobile mass. Cell 4 sends its 1 mm to cell 3, which deposits 0.5 (its capacity) and
    // passes the other 0.5 into its mobile mass: 1 + 0.5 = 1.5.
    for (int c : {1, 3, 4}) EXPECT_NEAR(input[1][c], 1, 1e-12) << c;
    EXPECT_NEAR(mobile[1][1], 1, 1e-12);
    EXPECT_NEAR(deposition[1][3], 0.5, 1e-12);
    EXPECT_NEAR(mobile[1][3], 1.5, 1e-12);
    EXPECT_NEAR(mobile[1][4], 0, 1e-12);
    // Cell 1: 99 + 1 = 100. Cell 3: 99 + 0.5 + 1.5 = 101. Cell 4: 99 + 0 = 99. The sum of 300 is
    // preserved.
    EXPECT_NEAR(total[1][1], 100, 1e-12);
    EXPECT_NEAR(total[1][3], 101, 1e-12);
    EXPECT_NEAR(total[1][4], 99, 1e-12);
    EXPECT_NEAR(total[1][1] + total[1][3] + total[1][4], 300, 1e-12);
    EXPECT_NEAR(f.Grid("snowstorage_solid")[1][3], 101, 1e-12);
}

// The slides run zone by zone on several threads; the result must be that
// of one walk over all cells in elevation order, bit for bit. Three zones
// interlock on a grid with holes, equal elevations, shares of zero, flat
// cells and small capacities, so that snow moves on over several cells.
TEST(SnowStep, SlidesZoneByZoneAreOneWalk) {
    // Set before any model is built, with overwrite set to 1, and not restored, so later tests in
    // the same process see it too.
    setenv("RUVEX_PARALLEL_MIN_CELLS", "1", 1);
    const int R = 23, C = 29;
    std::vector<std::vector<double>> zones(R, std::vector<double>(C, 1));
    std::vector<std::vector<double>> dem(R, std::vector<double>(C, 0));
    Draws next{12345};
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            zones[r][c] = (r / 4 + c / 5 + (r * c) % 3 == 0 ? 1 : 0) % 3 + 1;
            // Cells where (7r + 11c) is a multiple of 17 become holes.
            if ((r * 7 + c * 11) % 17 == 0) zones[r][c] = -9999;
            // rising from cell to cell along the rows, pairs of equal height, a few bumps
            dem[r][c] = 1000 + 30.0 * r + c / 2 + ((r * c) % 7 == 0 ? 5 : 0);
        }
    struct Grids {
        std::vector<std::vector<double>> solid, liquid, total, input, mobile, deposition;
    };
    // Copies a 1-based grid into a vector of (R+1) x (C+1) elements, leaving row 0 and column 0 at
    // zero.
    auto copy = [&](double** grid) {
        std::vector<std::vector<double>> v(R + 1, std::vector<double>(C + 1, 0));
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) v[r][c] = grid[r][c];
        return v;
    };
    Grids reference;
    bool haveReference = false;
    // The reference is computed during the first pass, which runs on one thread; the runs on 3 and
    // 8 threads must reproduce it exactly.
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        SnowFixture f(R, C, zones, dem);
        const SnowSection section = AddSlides(f);
        auto model = f.Make(section, 60);
        // Reseeding gives every thread count the same inputs in the same order.
        next = Draws{12345};
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) {
                if (zones[r - 1][c - 1] == -9999) continue;
                // A zero share costs one draw and a non-zero share two, so the order of these
                // statements fixes the whole sequence; about a fifth of the shares are zero.
                for (int k = 1; k <= 4; ++k) f.Grid("slidefraction" + std::to_string(k))[r][c] = next() < 0.2 ? 0 : next();
                f.Grid("slope_angle")[r][c] = 60 * next();
                f.Grid("max_deposition")[r][c] = 0.5 * next();
                // About a tenth of the cells start without snow; a cell holds liquid only if it
                // holds solid snow.
                const double solid = next() < 0.1 ? 0 : 100 * next(), liquid = solid > 0 ? 10 * next() : 0;
                f.Grid("snowstorage_solid")[r][c] = solid;
                f.Grid("snowstorage_liquid")[r][c] = liquid;
                f.Grid("snow_storage_total")[r][c] = solid + liquid;
            }
        if (!haveReference) {
            // One walk over all cells in the order the order grids give.
            auto solid = copy(f.Grid("snowstorage_solid")), liquid = copy(f.Grid("snowstorage_liquid"));
            auto total = copy(f.Grid("snow_storage_total"));
            std::vector<std::vector<double>> input(R + 1, std::vector<double>(C + 1, 0)), mobile = input,
                                             deposition = input;
            // Element (pr, pc) of these two grids holds the row and column of a cell in walk
            // order; -9999 marks a slot that holds no cell.
            double** orderRow = f.Grid("elev_order_row");
            double** orderCol = f.Grid("elev_order_col");
            double** zone = f.table[1].Data;
            double** capacity = f.Grid("max_deposition");
            for (int pr = 1; pr <= R; ++pr)
                for (int pc = 1; pc <= C; ++pc) {
                    if (orderRow[pr][pc] == -9999) continue;
                    const int i = static_cast<int>(orderRow[pr][pc]), j = static_cast<int>(orderCol[pr][pc]);
                    // Neighbours up, left, right and down, in the order of slidefraction1 to
                    // slidefraction4.
                    const int ni[4] = {i - 1, i, i, i + 1}, nj[4] = {j, j - 1, j + 1, j};
                    double share[4] = {}, sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        // A share counts only if the neighbour lies inside the grid and belongs to
                        // the same zone; shares are then normalised to sum to 1.
                        if (ni[k] >= 1 && ni[k] <= R && nj[k] >= 1 && nj[k] <= C && zone[ni[k]][nj[k]] != -9999 &&
                            zone[ni[k]][nj[k]] == zone[i][j])
                            share[k] = f.Grid("slidefraction" + std::to_string(k + 1))[i][j];
                        sum += share[k];
                    }
                    if (sum > 0)
                        for (double& x : share) x /= sum;
                    // A steep cell with snow releases 0.2 of its total, and the liquid keeps its
                    // proportion: total 50 with 5 liquid gives input 10, kept 40, liquid 4, solid
                    // 36.
                    if (total[i][j] > 0 && f.Grid("slope_angle")[i][j] >= 30) {
                        const double t = total[i][j], kept = t - 0.2 * t;
                        input[i][j] += t * 0.2 * 1.0;
                        liquid[i][j] = liquid[i][j] / t * kept;
                        solid[i][j] = kept - liquid[i][j];
                        total[i][j] = kept;
                    }
                    // What leaves is the cell's own release plus the mass that has already arrived
                    // from cells earlier in the walk.
                    const double m = input[i][j] + mobile[i][j];
                    // A cell without any outlet keeps all of it as mobile mass.
                    if (!(sum > 0)) {
                        mobile[i][j] = m;
                        continue;
                    }
                    mobile[i][j] = 0;
                    // Each neighbour's deposit is capped at its capacity, and the excess becomes
                    // that neighbour's mobile mass: with capacity 0.3, a deposit of 0.5 leaves 0.2
                    // mobile. The excess moves on only when the neighbour comes later in the walk.
                    for (int k = 0; k < 4; ++k) {
                        const double amount = share[k] * m;
                        if (!(amount > 0)) continue;
                        double& d = deposition[ni[k]][nj[k]];
                        d += amount;
                        if (d > capacity[ni[k]][nj[k]]) {
                            mobile[ni[k]][nj[k]] += d - capacity[ni[k]][nj[k]];
                            d = capacity[ni[k]][nj[k]];
                        }
                    }
                }
            // A second pass adds deposition and mobile mass back to the storages. An empty cell
            // receives everything as solid; otherwise the liquid keeps its share. For example,
            // total 40 with 4 liquid plus 10 gives 50, with 5 liquid and 45 solid.
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    if (zone[r][c] == -9999) continue;
                    const double a = deposition[r][c] + mobile[r][c];
                    if (total[r][c] <= 0) {
                        liquid[r][c] = 0;
                        solid[r][c] = total[r][c] = a;
                    } else {
                        const double next = total[r][c] + a;
                        liquid[r][c] = liquid[r][c] / total[r][c] * next;
                        solid[r][c] = next - liquid[r][c];
                        total[r][c] = next;
                    }
                }
            reference = {solid, liquid, total, input, mobile, deposition};
            haveReference = true;
        }
        // Only the slides run here, not the whole time step.
        model->SnowSlides();
        const std::pair<const char*, const std::vector<std::vector<double>>*> expected[] = {
            {"snowstorage_solid", &reference.solid}, {"snowstorage_liquid", &reference.liquid},
            {"snow_storage_total", &reference.total}, {"input_mass", &reference.input},
            {"mobile_mass", &reference.mobile},       {"deposition", &reference.deposition}};
        for (const auto& [name, values] : expected)
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    if (zones[r - 1][c - 1] == -9999) continue;
                    // memcmp compares raw bits, so even a difference in the last bit or in the
                    // sign of zero fails the test.
                    ASSERT_EQ(std::memcmp(&f.Grid(name)[r][c], &(*values)[r][c], sizeof(double)), 0)
                        << name << " (" << r << "," << c << ")";
                }
    }
    // Restores one thread per processor for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
}

// Snow that slides takes its tracers along, in both formulations: over the
// zone the load of a tracer held as a concentration (concentration x water)
// and of one held as an amount stays what it was, and a concentration that
// is the same everywhere stays so.
TEST(SnowStep, SlidesCarryTheirTracers) {
    const int R = 9, C = 11;
    std::vector<std::vector<double>> zones(R, std::vector<double>(C, 1));
    std::vector<std::vector<double>> dem(R, std::vector<double>(C, 0));
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            // Two zones split at column 5, so snow cannot slide from one to the other.
            zones[r][c] = c < 5 ? 1 : 2;
            dem[r][c] = 1000 + 30.0 * r + c / 2;
        }
    Draws next{777};
    SnowFixture f(R, C, zones, dem);
    const SnowSection section = AddSlides(f);
    f.Add("concflux_tracer_1_input", 0);
    f.Add("concflux_tracer_2_input", 0);
    f.Add("concflux_tracer_3_input", 0);
    auto model = f.Make(section, 60);
    // Entry 0 is not used; tracers are numbered from 1.
    std::vector<TracerInfo> tracers(4);
    const char* names[4] = {"", "evp", "amt", "uni"};
    for (int i = 1; i <= 3; ++i) {
        tracers[i].name = names[i];
        tracers[i].max_conc = 1e9;
        // Tracers 1 and 3 are held as concentrations and tracer 2 as an amount, which is how the
        // loads lambda below weighs them.
        tracers[i].evaporating = i != 2;
        WriteTracerToOut(f, tracers[i]);
    }
    int status = 0;
    // The inflow is handed over before InitTracers; a status of 0 means the set-up succeeded.
    model->SetTracerInflow(InputTracerFlux(f.table.get(), 3));
    model->InitTracers(&status, 3, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0);
    double** total = f.Grid("snow_storage_total");
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) {
            for (int k = 1; k <= 4; ++k) f.Grid("slidefraction" + std::to_string(k))[r][c] = next();
            f.Grid("slope_angle")[r][c] = 60 * next();
            f.Grid("max_deposition")[r][c] = 5 * next();
            const double solid = next() < 0.1 ? 0 : 100 * next();
            f.Grid("snowstorage_solid")[r][c] = solid;
            f.Grid("snowstorage_liquid")[r][c] = 0;
            total[r][c] = solid;
            // Tracer 1 has a concentration between 1 and 4, tracer 2 an amount proportional to the
            // snow, tracer 3 the same concentration in every cell.
            f.Grid("concstor_tracer_1_snow_model")[r][c] = 1 + 3 * next();
            f.Grid("concstor_tracer_2_snow_model")[r][c] = solid * (1 + 3 * next());
            f.Grid("concstor_tracer_3_snow_model")[r][c] = 2.5;
        }
    auto loads = [&](int i) {
        double** conc = f.Grid("concstor_tracer_" + std::to_string(i) + "_snow_model");
        double sum = 0;
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) sum += tracers[i].evaporating ? conc[r][c] * total[r][c] : conc[r][c];
        return sum;
    };
    // Index i - 1 of this array holds the load of tracer i.
    const double before[3] = {loads(1), loads(2), loads(3)};
    double water = 0;
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) water += total[r][c];
    model->SnowSlides();
    double moved = 0, after = 0;
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) {
            moved += f.Grid("input_mass")[r][c];
            after += total[r][c];
        }
    ASSERT_GT(moved, 0);
    // Relative tolerances, because the sums run over about a hundred cells of up to 100 mm each.
    EXPECT_NEAR(after, water, 1e-9 * water);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(loads(i), before[i - 1], 1e-12 * before[i - 1]) << names[i];
    double** uniform = f.Grid("concstor_tracer_3_snow_model");
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c)
            if (total[r][c] > 0) {
                EXPECT_NEAR(uniform[r][c], 2.5, 1e-12) << r << " " << c;
            }
    model->ReleaseTracers();
}

// A conservative tracer keeps its load; a radioactive one decays in a
// snow-free cell.
TEST(SnowStep, Tracers) {
    SnowFixture f(1, 2, {{1, 1}}, {{500, 500}});
    // 2 mm of precipitation and -2 degC in every step unless overwritten below.
    f.AddInputs(2, -2);
    double** night = f.Add("temperature_night", -2);
    // Precipitation carries concentration 3 of tracer 1 and none of tracer 2.
    f.Add("concflux_tracer_1_input", 3);
    f.Add("concflux_tracer_2_input", 0);
    std::vector<TracerInfo> tracers(3);
    tracers[1].name = "con";
    tracers[1].max_conc = 1e9;
    tracers[2].name = "rad";
    tracers[2].radioactive = 1;
    tracers[2].half_time = 10;
    tracers[2].max_conc = 1e9;
    for (int i = 1; i <= 2; ++i) WriteTracerToOut(f, tracers[i]);
    auto model = f.Make(SnowSection(), 1440);
    int status = 0;
    model->SetTracerInflow(InputTracerFlux(f.table.get(), 2));
    model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0);
    double** store1 = f.Grid("concstor_tracer_1_snow_model");
    double** flux1 = f.Grid("concflux_tracer_1_snow_model");
    double** store2 = f.Grid("concstor_tracer_2_snow_model");
    // Cell 2 starts with 10 units of the radioactive tracer.
    store2[1][2] = 10;
    // 1.442695041 is close to 1/ln 2, so the factor is 2^(-1/10) per day for a half-time of 10
    // days; after ten days it amounts to one half.
    const double decay = std::exp(-1.0 / (1.442695041111 * 10));
    double** t = f.Grid("temperature");
    double** p = f.Grid("precipitation");
    for (int day = 1; day <= 20; ++day) {
        // Cell 1 builds snow for ten days and then melts at +6 degC; cell 2 stays at 20 degC
        // without precipitation, so it never holds snow.
        t[1][1] = day <= 10 ? -2 : 6;
        t[1][2] = 20;
        night[1][1] = t[1][1];
        night[1][2] = 20;
        p[1][2] = 0;
        const double before = store1[1][1];
        const double radioactive = store2[1][2];
        model->RunTimeStep(24, day, 3, 2020);
        // The inflow of tracer 1 is precipitation times its input concentration, 2 x 3 = 6 a day.
        const double in = p[1][1] * 3;
        const double out = f.Grid("snowcover_outflow")[1][1] * flux1[1][1];
        // The store changes by inflow minus outflow, so tracer 1 is held as an amount.
        EXPECT_NEAR(store1[1][1] - before, in - out, 1e-9) << day;
        EXPECT_NEAR(store2[1][2], radioactive * decay, 1e-12) << day;
    }
    // At least the last day released water, so the outflow term was tested with non-zero values.
    EXPECT_GT(f.Grid("snowcover_outflow")[1][1], 0);
    model->ReleaseTracers();
}

// Permafrost: thaw under snow-free ground, refreezing under a lasting snow
// cover, nothing in a cell without a thaw coefficient.
TEST(SnowStep, Permafrost) {
    SnowFixture f(1, 2, {{1, 1}}, {{500, 500}});
    // Dry days at +5 degC keep the ground free of snow.
    f.AddInputs(0, 5);
    double** night = f.Add("temperature_night", 5);
    double** coefficient = f.Add("ThawCoeffPermaFrost", 0.1);
    // Cell 2 has no thaw coefficient and serves as the control.
    coefficient[1][2] = -9999;
    double** thaw = f.Add("PermafrostThawDepth", 0);
    double** root = f.Add("root_depth1", 0.8);
    // The section text sets up the permafrost options for this run.
    auto model = f.Make(SnowSection(), 1440, "[permafrost]\n1\n3\n5\nthaw.sta 0\n1e-9\n");
    for (int day = 1; day <= 25; ++day) model->RunTimeStep(24, day, 6, 2020);
    // After 25 snow-free days at coefficient 0.1 the expected thaw depth is 0.5, and the root
    // depth may not exceed it.
    EXPECT_NEAR(thaw[1][1], 0.5, 1e-12);
    EXPECT_LE(root[1][1], 0.5);
    EXPECT_EQ(thaw[1][2], 0);
    EXPECT_EQ(root[1][2], 0.8);
    // a snow cover lasting three days refreezes the ground
    f.Grid("temperature")[1][1] = -5;
    night[1][1] = -5;
    f.Grid("precipitation")[1][1] = 20;
    for (int day = 26; day <= 28; ++day) model->RunTimeStep(24, day, 6, 2020);
    EXPECT_EQ(thaw[1][1], 0);
    EXPECT_EQ(root[1][1], 0);
    // The count of snow-free days starts again from zero under snow.
    EXPECT_EQ(f.Grid("SnowFreeDaysGrid")[1][1], 0);
}

// Hydrologic response units: the non-master cells carry their master's
// outputs, and the slides are skipped.
TEST(SnowStep, HydrologicResponseUnits) {
    SnowFixture f(1, 3, {{1, 1, 1}}, {{500, 600, 700}});
    AddAllInputs(f);
    double** units = f.Add("HydrologicResponseUnits", 1);
    // Cells 1 and 2 belong to unit 1 and cell 3 to unit 2.
    units[1][3] = 2;
    double** masters = f.Add("MasterHydrologicResponseUnits", -9999);
    // Cell 1 is the master of unit 1 and cell 3 the master of unit 2; cell 2 is not a master.
    masters[1][1] = 1;
    masters[1][3] = 2;
    SnowSection section;
    section.Set(1, "8");
    auto model = f.Make(section, 60);
    for (int hour = 1; hour <= 24; ++hour) {
        for (int c = 1; c <= 3; ++c) {
            // Cold until hour 11 and warm afterwards, with temperature and precipitation differing
            // by column, so cell 2 would diverge from cell 1 if it were computed on its own.
            f.Grid("temperature")[1][c] = hour < 12 ? -3.0 * c : 2.0 * c;
            f.Grid("precipitation")[1][c] = c;
        }
        model->RunTimeStep(hour, 1, 1, 2020);
        for (const char* name : {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "snow_fraction",
                                 "rain_fraction", "snowcover_outflow", "snow_age", "albedo", "days_snow"})
            EXPECT_EQ(f.Grid(name)[1][2], f.Grid(name)[1][1]) << name << " hour " << hour;
        // Method 8 is set, but no mass is released, so the slides did not run.
        EXPECT_EQ(f.Grid("input_mass")[1][1], 0);
    }
    // Cell 3 is its own master and is computed from its own inputs.
    EXPECT_NE(f.Grid("snow_storage_total")[1][3], f.Grid("snow_storage_total")[1][1]);
}

// The same run on one and on eight threads, and a warm start from the state
// grids of a run's middle, give the same bits.
TEST(SnowStep, ThreadsAndWarmStart) {
    // A degree-day method, method 5 and the slide method 8.
    for (int method : {1, 5, 8}) {
        SCOPED_TRACE(method);
        // large enough for the cell loop to run on several threads
        const int R = 45, C = 50;
        std::vector<std::vector<double>> zones(R, std::vector<double>(C, 1));
        std::vector<std::vector<double>> dem(R, std::vector<double>(C, 0));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                zones[r][c] = c < 20 ? 1 : 2;
                dem[r][c] = 800 + 37.0 * ((r * 7 + c * 3) % 11) + r;
            }
        // One hole in a corner, so the loops also meet a cell outside the zones.
        zones[0][0] = -9999;
        // The first call builds the model; later calls with the same pointer continue that model's
        // state.
        auto run = [&](int threads, int firstDay, int lastDay, bool warm, SnowFixture& f,
                       std::unique_ptr<schneemodellklasse>& model) {
            omp_set_num_threads(threads);
            if (!model) {
                AddAllInputs(f);
                SnowSection section;
                section.Set(1, std::to_string(method));
                // Key 41 switches the warm start on, reading the state grids from the fixture's in
                // directory.
                section.Set(41, warm ? "1" : "0");
                // 360-minute steps, so each day runs hours 6, 12, 18 and 24.
                model = f.Make(section, 360);
            }
            for (int day = firstDay; day <= lastDay; ++day)
                for (int hour = 6; hour <= 24; hour += 6) {
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) {
                            // Temperatures rise with the day, so snow builds first and then melts.
                            f.Grid("temperature")[r][c] = -6 + day * 0.6 + hour * 0.1 - r * 0.3 + c * 0.2;
                            // Precipitation cycles through 0, 1.5 and 3 mm.
                            f.Grid("precipitation")[r][c] = ((day + hour / 6 + r) % 3) * 1.5;
                        }
                    Fill(f, f.Grid("snow_evaporation"), 0);
                    model->RunTimeStep(hour, day, 3, 2020);
                }
        };
        const char* names[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                               "snow_age",          "snowcover_outflow",  "snow_fraction",      "albedo"};
        // the albedo is the set-up's grid, not a snow state: a warm start does not restore it
        auto same = [&](SnowFixture& a, SnowFixture& b, bool albedo = true) {
            for (const char* name : names) {
                if (!albedo && std::strcmp(name, "albedo") == 0) continue;
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c)
                        ASSERT_EQ(std::memcmp(&a.Grid(name)[r][c], &b.Grid(name)[r][c], sizeof(double)), 0)
                            << name << " (" << r << "," << c << ")";
            }
        };
        // Two independent fixtures, one run on one thread and one on eight.
        SnowFixture one(R, C, zones, dem), eight(R, C, zones, dem);
        std::unique_ptr<schneemodellklasse> m1, m8;
        run(1, 1, 12, false, one, m1);
        run(8, 1, 12, false, eight, m8);
        same(one, eight);

        // six days, the state written, six more days from it
        SnowFixture first(R, C, zones, dem);
        std::unique_ptr<schneemodellklasse> mf;
        // Days 1 to 6, after which the state grids are written into the second fixture's input
        // directory.
        run(2, 1, 6, false, first, mf);
        SnowFixture second(R, C, zones, dem);
        const char* files[] = {"ssolid.asc", "sliquid.asc", "stotal.asc", "sdays.asc", "sage.asc", "stemp.asc",
                               "sftemp.asc"};
        const char* states[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                                "snow_age", "snowtemp", "surftemp"};
        // Method 5 also writes its snow and surface temperatures; the other methods write only the
        // first five grids.
        for (int k = 0; k < (method == 5 ? 7 : 5); ++k)
            mf->WriteGrid(second.dir.file(std::string("in/") + files[k]), first.Grid(states[k]), true, false);
        std::unique_ptr<schneemodellklasse> ms;
        // The warm run continues days 7 to 12 from the files, while the first run continues from
        // its state in memory.
        run(2, 7, 12, true, second, ms);
        run(2, 7, 12, false, first, mf);
        // The two are compared for methods 1 and 8 only, without the albedo.
        if (method != 5) same(first, second, false);
        // Restores one thread per processor after each method.
        omp_set_num_threads(omp_get_num_procs());
    }
}

}  // namespace surface_snow_step_test
