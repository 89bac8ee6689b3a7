#pragma once
// What the sub-models hand each other, in one place: the subbasin table, the
// runoff and exchange tables, the river-flow records, the tables between the
// routing and irrigation, the water a component hands on and its
// concentration grids, and the two formulas every component applies alike
// (the decay of a radioactive tracer over a time span and the mixing of two
// waters). The application wires them once when it builds the sub-models; no
// sub-model reaches into another's headers for them.
//
// Also here: the grids a component made itself, released with it.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zonetable.h"

class modelobject;
struct MemoryGrid;

// Rows 0..rows-1 of `columns` values each, carved from one zero-filled block.
// Rows() hands the table out as row pointers (null while it is not allocated);
// the owner keeps it until Release.
template <typename T>
class ExchangeTable {
public:
    void Allocate(int rows, int columns) {
        Block.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), T{});
        RowPointers.assign(static_cast<size_t>(rows), nullptr);
        for (int r = 0; r < rows; ++r)
            RowPointers[static_cast<size_t>(r)] = Block.data() + static_cast<size_t>(r) * columns;
    }
    void Release() {
        Block.clear();
        Block.shrink_to_fit();
        RowPointers.clear();
        RowPointers.shrink_to_fit();
    }
    T** Rows() { return RowPointers.empty() ? nullptr : RowPointers.data(); }
    const T* const* Rows() const { return RowPointers.empty() ? nullptr : RowPointers.data(); }

private:
    std::vector<T> Block;
    std::vector<T*> RowPointers;
};

// Runoff per subbasin (`Qg`, `QD`, `QI`, `QBb`): row 0 water [mm per step],
// rows 1..T the tracer concentrations; columns 0..n by subbasin rank (column
// 0 unused).
using RunoffTable = double**;

// One record per subbasin rank 1..n (record 0 unused). The routing fills the
// flows and what it still owes the soil columns, the soil columns add their
// river withdrawal, irrigation lowers the flows. It exists only while the
// soil model and the groundwater model are on.
struct riverflow_table {
    double flow_mm[10] = {};  // routed outflow: [0] water [mm per step], [1..9] tracer concentrations
    double flowm3s = 0;       // discharge [m3/s]
    double speed = 0;         // flow velocity [m/s]
    double area = 0;          // channel catchment area [km2]
    double withdrawn = 0;     // river water taken in the step [m3/s]
    double reserved = 0;      // kept 0
    int32_t description = 0;  // routing description that routes the subbasin; 0: not routed
    int32_t channel = 0;      // channel index within that description
    double carried = 0;       // river water the routing still owes the soil columns from earlier steps [m3/s]
};

// The soil model's zone table of subbasins, handed to irrigation, groundwater
// and routing in place of the application's zone table. A view: the records
// and the code-to-rank table stay owned by whoever built them.
struct SubbasinTable {
    ZoneRecord* Records = nullptr;  // ranks 0..Count; record 0 holds the total area [km2] in `rel`
    int* CodeToRank = nullptr;      // codes 0..LargestCode
    int Count = 0;                  // number of subbasins n
    int LargestCode = 0;
};

// `maxirrig` and `maxirrigFromReservoirs`: rows 0..T (0 water [mm per step],
// 1..T tracer concentrations), columns 0..n by subbasin rank.
using IrrigationAvailability = double**;
// `RoutingTargetTable`: [0] the tributary list (2n+1 entries), [1] the target
// subbasin of each subbasin (n+1), [2] the description whose outlet a
// subbasin is (n+1).
using RoutingTargetTable = int**;
// `abfrel`: [0][i] area fraction of subbasin i ([0][0] total area [km2]),
// [1][i] the area factor of its values.
using AreaFractionTable = double**;
// `IrrigationDemandTable`: the zone records 0..n of the surface-water
// statistic; [2] code and [3] area fraction copied from the subbasin table.
using IrrigationDemandTable = ZoneRecord*;

// The concentration grids of the water a component hands on to the one below
// it, one per tracer 1..T (entry 0 unused): its grids
// "concflux_tracer_<t>_<component>", or the input's. A component that hands
// on no tracer water gives none.
class TracerFlux {
public:
    TracerFlux() = default;
    explicit TracerFlux(std::vector<double**> grids) : Grids(std::move(grids)) {}
    // The grid of tracer `tracer`; null when none is handed on.
    double** Grid(int tracer) const {
        return tracer >= 1 && static_cast<size_t>(tracer) < Grids.size() ? Grids[static_cast<size_t>(tracer)] : nullptr;
    }

private:
    std::vector<double**> Grids;
};

// The name "concflux_tracer_<tracer>_<component>" of a component's grid of
// the tracer water it hands on.
std::string TracerFluxName(int tracer, const char* component);

// Tracer by tracer, the grid of the first of `sources` that hands one on, in
// the order given; null where none does.
TracerFlux FirstHandedOn(int tracers, std::initializer_list<TracerFlux> sources);

// The tracers' input grids "concflux_tracer_<t>_input" of `table`, where
// they are.
TracerFlux InputTracerFlux(const MemoryGrid* table, int tracers);

// The grid of the water a component hands on to the one below it [mm per
// step], or the input's ("precipitation"). A component that is off hands on
// none.
class WaterFlux {
public:
    WaterFlux() = default;
    explicit WaterFlux(double** grid) : Data(grid) {}
    // The grid; null when none is handed on.
    double** Grid() const { return Data; }

private:
    double** Data = nullptr;
};

// The grid of the water a component holds on the ground [mm] and shares
// with the others that take from it or add to it (the soil's ponding
// storage). A component that holds none shares none.
class WaterStore {
public:
    WaterStore() = default;
    explicit WaterStore(double** grid) : Data(grid) {}
    // The grid; null when none is shared.
    double** Grid() const { return Data; }

private:
    double** Data = nullptr;
};

// The grid of the first of `sources` that hands water on, in the order
// given; none when none does.
WaterFlux FirstWaterHandedOn(std::initializer_list<WaterFlux> sources);

// The input's water grid "precipitation" of `table` (an interpolated input
// or a grid read as a standard grid), where it holds data.
WaterFlux InputWaterFlux(const MemoryGrid* table);

// The water of a soil column's saturated zone, the aquifer's first layer,
// once the columns have drained the sub-step's baseflow into the
// groundwater model's flows (or taken it from them) [mm over the cell]:
// `held` before [mm], `baseflow` [m/s] over `seconds`. The groundwater
// model mixes its first layer's loads into this water and the soil takes
// them back from it, so both work it out here.
inline double SaturatedZoneWaterAfter(double held, double baseflow, double seconds) {
    return held - 1000 * baseflow * seconds;
}

// Share of a radioactive tracer left after `minutes` for a half-life of
// `halfLifeDays` [d]:
//   f = exp(-(t / 60 / 24) / (1.442695041111 T½)),  t [min].
inline double DecayFactor(double minutes, double halfLifeDays) {
    return std::exp(-(minutes / 60 / 24) / (1.442695041111 * halfLifeDays));
}

// Concentration of two waters mixed, each counted by the size of its amount:
//   c = (x1 |w1| + x2 |w2|) / (|w1| + |w2|);  0 when both amounts are 0.
inline double MixedConcentration(double x1, double x2, double w1, double w2) {
    const double sum = std::fabs(w1) + std::fabs(w2);
    return sum == 0 ? 0.0 : (x1 * std::fabs(w1) + x2 * std::fabs(w2)) / sum;
}

// A grid (or a stack with its level grid) a component made itself: its
// grid-table entry (0: none) and its memory, released together.
struct OwnGrid {
    int Index = 0;
    double** Data = nullptr;
    GridStack Stack = nullptr;
    int Levels = 0;
    bool Halo = false;
};

// Frees every grid of `grids` (entry, stack and grid) and empties the list.
void ReleaseOwnGrids(modelobject& owner, std::vector<OwnGrid>& grids);
