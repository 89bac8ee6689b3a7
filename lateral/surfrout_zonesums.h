#pragma once
// The flow-time zone sums of one zone's cells: the direct flow that reaches
// a river and the interflow of every cell, with the tracer loads they carry.

#include <cstddef>

#include "framework/flowtime_queues.h"

namespace surfrout {

// What the zone sums read of one cell.
struct ZoneSumCell {
    bool River = false;   // the cell hands its direct flow to a river
    double Direct = 0;    // direct flow of the sub-step [mm]
    double Inter = 0;     // interflow of the sub-step [mm]
    double Weight = 0;    // the cell's weight in the subbasin
};

// Tracers whose sums stay in registers; more go to the zones cell by cell.
constexpr int KeptZoneSumTracers = 8;

// Adds the cells `first` to `end` (exclusive) in their order to the direct
// flow's zone `d`, the interflow's zone `f` and, for tracers 1 to `tracers`,
// to their zones `dk(k)` and `ik(k)`. `cellAt(at)` gives a cell's values,
// `loadQD(at, k)` and `loadQI(at, k)` its tracer concentrations;
// `evaporating(k)` tells a tracer that stays behind when water evaporates.
// `nsub` turns the water of a sub-step into that of the step.
//
// A sum of a zone is a chain of additions in cell order. The zones' memory
// could be the grids the cells are read from, so a loop that adds to the
// zones directly loads and stores every sum at every cell; here the sums
// stay in registers and are stored once. The additions and their order are
// those of the direct loop.
template <typename CellAt, typename LoadQD, typename LoadQI, typename Evaporating, typename ZoneQD,
          typename ZoneQI>
void AddCellsToZoneSums(size_t first, size_t end, double nsub, int tracers, CellAt cellAt, LoadQD loadQD,
                        LoadQI loadQI, Evaporating evaporating, flowtime::FlowTimeZone& d, flowtime::FlowTimeZone& f,
                        ZoneQD dk, ZoneQI ik) {
    struct Sum {
        double sx, n, RelCellSum;
    };
    // One cell's additions, to zone records or to sums kept aside.
    auto addCells = [&](auto& ds, auto& fs, auto&& dkAt, auto&& ikAt, auto&& evaporatesAt) {
        for (size_t at = first; at < end; ++at) {
            const ZoneSumCell c = cellAt(at);
            if (c.River) ds.sx += c.Weight * c.Direct * nsub;
            ds.n += 1;
            ds.RelCellSum += c.Weight;
            fs.sx += c.Weight * c.Inter * nsub;
            fs.n += 1;
            fs.RelCellSum += c.Weight;
            for (int k = 1; k <= tracers; ++k) {
                if (c.River) {
                    auto& z = dkAt(k);
                    z.sx += c.Weight * loadQD(at, k) * c.Direct;
                    z.n += c.Direct;
                    z.RelCellSum += c.Weight * c.Direct;
                }
                auto& z = ikAt(k);
                z.sx += c.Weight * loadQI(at, k) * (evaporatesAt(k) ? c.Inter : 1.0);
                z.n += c.Inter;
                z.RelCellSum += c.Weight * c.Inter;
            }
        }
    };
    if (tracers > KeptZoneSumTracers) {
        addCells(d, f, dk, ik, evaporating);
        return;
    }
    Sum ds{d.sx, d.n, d.RelCellSum}, fs{f.sx, f.n, f.RelCellSum};
    Sum dks[KeptZoneSumTracers + 1], iks[KeptZoneSumTracers + 1];
    bool evaporates[KeptZoneSumTracers + 1] = {};
    for (int k = 1; k <= tracers; ++k) {
        const flowtime::FlowTimeZone &a = dk(k), &b = ik(k);
        dks[k] = Sum{a.sx, a.n, a.RelCellSum};
        iks[k] = Sum{b.sx, b.n, b.RelCellSum};
        evaporates[k] = evaporating(k);
    }
    addCells(
        ds, fs, [&](int k) -> Sum& { return dks[k]; }, [&](int k) -> Sum& { return iks[k]; },
        [&](int k) { return evaporates[k]; });
    d.sx = ds.sx, d.n = ds.n, d.RelCellSum = ds.RelCellSum;
    f.sx = fs.sx, f.n = fs.n, f.RelCellSum = fs.RelCellSum;
    for (int k = 1; k <= tracers; ++k) {
        flowtime::FlowTimeZone &a = dk(k), &b = ik(k);
        a.sx = dks[k].sx, a.n = dks[k].n, a.RelCellSum = dks[k].RelCellSum;
        b.sx = iks[k].sx, b.n = iks[k].n, b.RelCellSum = iks[k].RelCellSum;
    }
}

}  // namespace surfrout
