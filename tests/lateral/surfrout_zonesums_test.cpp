// The flow-time zone sums of surface routing, whose sums stay in registers
// over a zone's cells, against the plain loop that adds every cell to the
// zones in memory, bit for bit on random cells, tracers and start sums.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lateral/surfrout_zonesums.h"
#include "support/test_support.h"

namespace lateral_surfrout_zonesums_test {

namespace {

using flowtime::FlowTimeZone;

struct ZoneSumCase {
    std::vector<surfrout::ZoneSumCell> Cells;
    std::vector<std::vector<double>> QD, QI;  // [tracer][cell], tracer 0 unused
    std::vector<char> Evaporating;            // [tracer]
    double NSub = 1;
    // Zone 0 the direct flow's, 1 the interflow's; then tracer k's two zones
    // at 2 k and 2 k + 1.
    std::vector<FlowTimeZone> Zones;
};

ZoneSumCase RandomZoneSumCase(testsupport::RandomCases& random, int tracers) {
    ZoneSumCase c;
    const int cells = static_cast<int>(random.Next() % 300);
    for (int n = 0; n < cells; ++n) {
        surfrout::ZoneSumCell cell;
        cell.River = random.Next() % 3 == 0;
        // Dry cells are common: zero flows add nothing but still count.
        cell.Direct = random.Next() % 4 == 0 ? 0.0 : random.Uniform(0, 5);
        cell.Inter = random.Next() % 4 == 0 ? 0.0 : random.Uniform(0, 2);
        cell.Weight = random.Uniform(0.05, 1.5);
        c.Cells.push_back(cell);
    }
    c.QD.assign(static_cast<size_t>(tracers) + 1, {});
    c.QI.assign(static_cast<size_t>(tracers) + 1, {});
    c.Evaporating.assign(static_cast<size_t>(tracers) + 1, 0);
    for (int k = 1; k <= tracers; ++k) {
        for (int n = 0; n < cells; ++n) {
            c.QD[static_cast<size_t>(k)].push_back(random.Uniform(0, 300));
            c.QI[static_cast<size_t>(k)].push_back(random.Uniform(0, 300));
        }
        c.Evaporating[static_cast<size_t>(k)] = random.Next() % 2 == 0;
    }
    c.NSub = static_cast<double>(1 + random.Next() % 12);
    for (int z = 0; z < 2 * (tracers + 1); ++z) {
        FlowTimeZone zone;
        zone.n = random.Uniform(0, 1000);
        zone.sx = random.Uniform(-10, 1e4);
        zone.zonenwert = z;
        zone.rel = random.Uniform(0, 1);
        zone.RelCellSum = random.Uniform(0, 500);
        c.Zones.push_back(zone);
    }
    return c;
}

// The loop as surface routing wrote it before: every cell straight into the
// zones' memory.
void PlainZoneSums(const ZoneSumCase& c, int tracers, std::vector<FlowTimeZone>& zones) {
    FlowTimeZone& d = zones[0];
    FlowTimeZone& f = zones[1];
    for (size_t at = 0; at < c.Cells.size(); ++at) {
        const surfrout::ZoneSumCell& cell = c.Cells[at];
        const double w = cell.Weight, direct = cell.Direct;
        if (cell.River) d.sx += w * direct * c.NSub;
        d.n += 1;
        d.RelCellSum += w;
        f.sx += w * cell.Inter * c.NSub;
        f.n += 1;
        f.RelCellSum += w;
        for (int k = 1; k <= tracers; ++k) {
            const bool evaporating = c.Evaporating[static_cast<size_t>(k)] != 0;
            if (cell.River) {
                FlowTimeZone& dk = zones[static_cast<size_t>(2 * k)];
                dk.sx += w * c.QD[static_cast<size_t>(k)][at] * direct;
                dk.n += direct;
                dk.RelCellSum += w * direct;
            }
            FlowTimeZone& ik = zones[static_cast<size_t>(2 * k + 1)];
            const double inter = cell.Inter;
            ik.sx += w * c.QI[static_cast<size_t>(k)][at] * (evaporating ? inter : 1.0);
            ik.n += inter;
            ik.RelCellSum += w * inter;
        }
    }
}

void KeptZoneSums(const ZoneSumCase& c, int tracers, std::vector<FlowTimeZone>& zones) {
    surfrout::AddCellsToZoneSums(
        0, c.Cells.size(), c.NSub, tracers, [&](size_t at) { return c.Cells[at]; },
        [&](size_t at, int k) { return c.QD[static_cast<size_t>(k)][at]; },
        [&](size_t at, int k) { return c.QI[static_cast<size_t>(k)][at]; },
        [&](int k) { return c.Evaporating[static_cast<size_t>(k)] != 0; }, zones[0], zones[1],
        [&](int k) -> FlowTimeZone& { return zones[static_cast<size_t>(2 * k)]; },
        [&](int k) -> FlowTimeZone& { return zones[static_cast<size_t>(2 * k + 1)]; });
}

}  // namespace

// No tracer, the example's two, the most kept in registers and one more
// (which adds in memory).
TEST(SurfaceRoutingZoneSums, KeptSumsAgainstPlainLoopBitForBitOnRandomZones) {
    testsupport::RandomCases random(0x5a17e55u);
    for (const int tracers : {0, 1, 2, surfrout::KeptZoneSumTracers, surfrout::KeptZoneSumTracers + 1}) {
        for (int n = 0; n < 200; ++n) {
            const ZoneSumCase c = RandomZoneSumCase(random, tracers);
            std::vector<FlowTimeZone> plain = c.Zones, kept = c.Zones;
            PlainZoneSums(c, tracers, plain);
            KeptZoneSums(c, tracers, kept);
            ASSERT_EQ(std::memcmp(plain.data(), kept.data(), plain.size() * sizeof(FlowTimeZone)), 0)
                << "tracers " << tracers << ", case " << n << ", cells " << c.Cells.size();
        }
    }
}

}  // namespace lateral_surfrout_zonesums_test
