// The soil model's zone statistics of a step against the plain sums of its
// cells, bit for bit: every cell, in row order, adds its value (a flux times
// the sub-steps) with its ice-free share as weight, then 0 with its glacier
// share.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/zonalstatistic.h"
#include "soil/runoff_fixture.h"
#include "support/test_support.h"
#include "support/zone_records.h"

namespace soil_unsatzon_runoff_statistics_test {

using namespace runofftest;

namespace {

// A statistic of the model beside its plain twin, which gets the cells one
// by one on copies of the zone records.
struct Twin {
    zonalstatistic* Model = nullptr;
    double** Grid = nullptr;
    bool Flux = false;  // the value is the sub-step's flux times the sub-steps
    std::vector<ZoneRecord> Zones;
    std::unique_ptr<zonalstatistic> Plain;
};

}  // namespace

// Random values (NaN and -0 among them), cell areas and glacier shares: most
// runs of a subbasin's cells ice-free, the others with shares of 0, -0, 1,
// beyond 0 to 1 or between; 1 and 3 sub-steps.
TEST(SoilRunoffStatistics, ZoneSumsOfAStepEqualThePlainCellSumsBitForBit) {
    testsupport::RandomCases random(0x3c6ef372fe94f82bULL);
    for (int trial = 0; trial < 16; ++trial) {
        const int S = trial % 2 ? 3 : 1;
        SCOPED_TRACE("trial " + std::to_string(trial));
        Fixture f;
        double** ice = f.Add("ice_firn", 0);
        double** area = f.Add("RelCellArea", 1);
        f.Add("max_ponding_storage", 5);
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) area[r][c] = random.Uniform(0.2, 3);
        Section section;
        section.Head = "2 method\n0 surface water\n1 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini_gw_level\n";
        ASSERT_EQ(f.Make(section, S), 0) << f.Diagnostics();
        unsatzonmodellklasse& m = *f.model;
        using U = unsatzonmodellklasse;
        const struct {
            int Index;
            double** Grid;
            bool Flux;
        } table[] = {{U::wSB_1, m.SB1, false},
                     {U::wSB_2, m.SB2, false},
                     {U::wROOT, m.RootGrid, false},
                     {U::wINFEX, m.InfiltrationExcess, true},
                     {U::wGWN, m.GroundwaterRecharge, true},
                     {U::wMACRO, m.MacroporeInfiltration, true},
                     {U::wINFILT, m.TotalInfiltration, true},
                     {U::wGWSTAND, m.GroundwaterDistance, false},
                     {U::wGWIN, m.RiverInfiltration, true},
                     {U::wGWEX, m.RiverExfiltration, true},
                     {U::wPOND, m.PondingStorage, false},
                     {U::wQDRAIN, m.DrainageFlow, true}};
        std::vector<Twin> twins(std::size(table));
        int withGrid = 0;
        for (size_t k = 0; k < std::size(table); ++k) {
            Twin& t = twins[k];
            t.Model = m.Statistics[table[k].Index];
            if (!t.Model || !t.Model->IsOn()) continue;
            t.Grid = table[k].Grid;
            t.Flux = table[k].Flux;
            if (t.Grid) ++withGrid;
            int status = -1;
            t.Plain = testsupport::PlainTwin(*t.Model, t.Zones, &status, &f.writer, area, Rows, Cols,
                                             "plain" + std::to_string(k) + ".txt", f.dir.path() + "/");
            ASSERT_EQ(status, 0);
        }
        ASSERT_GE(withGrid, 8);
        ASSERT_NE(m.PondingStorage, nullptr);  // a factor 1

        for (int step = 0; step < 3; ++step) {
            // Whole runs of a subbasin's cells (columns 1 to 3, 4 to 6) ice-free or not.
            for (int r = 1; r <= Rows; ++r)
                for (int first : {1, 4}) {
                    const bool iceFree = random.Next() % 5 < 3;
                    for (int c = first; c < first + 3; ++c) {
                        const uint64_t kind = random.Next() % 7;
                        const double shares[] = {0.0, -0.0, 1.0, 1.7, -0.3, 0.0, random.Uniform(0, 1)};
                        ice[r][c] = iceFree ? 0.0 : shares[kind];
                    }
                }
            for (Twin& t : twins)
                if (t.Plain) t.Plain->ResetStep();
            f.Step([&](int) {
                for (Twin& t : twins) {
                    if (!t.Plain) continue;
                    for (int r = 1; r <= Rows; ++r)
                        for (int c = 1; c <= Cols; ++c) {
                            if (!t.Grid) continue;
                            const uint64_t pick = random.Next() % 40;
                            t.Grid[r][c] = pick == 0 ? std::nan("") : pick == 1 ? -0.0 : random.Uniform(-5, 50);
                        }
                    for (int r = 1; r <= Rows; ++r)
                        for (int c = 1; c <= Cols; ++c) {
                            const double g = m.GlacierShare(r, c);
                            const int zone = m.SubbasinRankOfCell(r, c);
                            const double value = !t.Grid ? 0.0 : t.Flux ? S * t.Grid[r][c] : t.Grid[r][c];
                            if (g < 1) t.Plain->AddToRow(r, c, zone, value, 1 - g);
                            if (g > 0) t.Plain->AddToRow(r, c, zone, 0, g);
                        }
                }
            });
            for (size_t k = 0; k < twins.size(); ++k) {
                Twin& t = twins[k];
                if (!t.Plain) continue;
                t.Plain->CloseStep(2020, 6, 1, step);
                testsupport::ExpectSameZoneRecords(t.Model->GetZones(), t.Zones,
                                                   "statistic " + std::to_string(k) + " step " + std::to_string(step));
            }
        }
    }
}

}  // namespace soil_unsatzon_runoff_statistics_test
