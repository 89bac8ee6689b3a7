// Release of the grids a component made itself; the water and the tracer
// water handed on between components.

#include "framework/exchange.h"

#include <cstdio>

#include "framework/gridtable.h"
#include "framework/modelobject.h"

// Builds a tracer flux's grid-table name, e.g. tracer 2 and "input" give
// "concflux_tracer_2_input"; snprintf cuts names longer than 95 characters.
std::string TracerFluxName(int tracer, const char* component) {
    char name[96];
    std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", tracer, component);
    return name;
}

TracerFlux FirstHandedOn(int tracers, std::initializer_list<TracerFlux> sources) {
    // Entry 0 stays unused because tracers count from 1; a negative count gives one null entry.
    std::vector<double**> grids(static_cast<size_t>(tracers < 0 ? 0 : tracers) + 1, nullptr);
    // Each tracer takes the grid of the first source, in the order given, that has one; tracers no
    // source hands on stay null.
    for (int t = 1; t <= tracers; ++t)
        for (const TracerFlux& source : sources)
            if (double** grid = source.Grid(t)) {
                grids[static_cast<size_t>(t)] = grid;
                break;
            }
    return TracerFlux(std::move(grids));
}

TracerFlux InputTracerFlux(const MemoryGrid* table, int tracers) {
    std::vector<double**> grids(static_cast<size_t>(tracers < 0 ? 0 : tracers) + 1, nullptr);
    // A null table or a name not found (index not above 0) leaves that tracer's grid null.
    for (int t = 1; t <= tracers && table; ++t) {
        const int index = FindGridEntry(table, TracerFluxName(t, "input"), false);
        if (index > 0) grids[static_cast<size_t>(t)] = table[index].Data;
    }
    return TracerFlux(std::move(grids));
}

// Returns the first source with a grid set, else an empty flux.
WaterFlux FirstWaterHandedOn(std::initializer_list<WaterFlux> sources) {
    for (const WaterFlux& source : sources)
        if (source.Grid()) return source;
    return WaterFlux();
}

WaterFlux InputWaterFlux(const MemoryGrid* table) {
    const int index = FindGridEntry(table, "precipitation", true);
    return WaterFlux(index > 0 ? table[index].Data : nullptr);
}

void ReleaseOwnGrids(modelobject& owner, std::vector<OwnGrid>& grids) {
    for (OwnGrid& g : grids) {
        // The table entry is released only when the owner has a table and the grid was entered in
        // it (index above 0).
        if (owner.GridTable && g.Index > 0) owner.ReleaseGrid(g.Index);
        if (g.Stack) owner.free_matrix3d(g.Stack, 1, owner.NRows);
        if (g.Data) owner.free_matrix(g.Data, 1, owner.NRows, 1, owner.NCols);
    }
    // Emptying the list keeps a second call from freeing the same grids again.
    grids.clear();
}
