#pragma once
// The solutes of one soil column over one iteration step, all of them at
// once: what the transport works out from the water alone (the share of the
// outflows each layer serves itself, the water of every layer before, at the
// start of and after the solver's step, what entered and left it before) is
// worked out once for the column, and each solute then moves with it exactly
// as TransportTracerColumn moves it alone.

#include <span>

#include "soil/unsatzon_tracer_physics.h"

namespace unsatzon {

struct TracerStepWater {
    static constexpr int MostLayers = 64;

    // Works out the column's water; false (and nothing kept) for a column of
    // more than MostLayers layers, which TransportTracerColumn moves alone.
    bool Set(const TracerColumnWater& w);

    int Layers = 0;
    double tau = 0, beta = 0, q0 = 0, infiltration = 0, upward = 0, macroporeWater = 0, supplyTop = 0;
    double directWater = 0, surfaceInput = 0, pondMixed = 0, pondTaken = 0, surfaceMacroporeShare = 0;
    double surfaceInfiltrationShare = 0, upwardRate = 0, surfaceLeftOver = 0, surfaceRest = 0, directShare = 0;
    // Per layer 1..Layers [mm over the step unless said].
    double own[MostLayers + 1];        // share of the outflows the layer's own water supplies (D)
    double ownFlux[MostLayers + 1];    // the flux at its lower boundary times D [m/s]
    double macro[MostLayers + 1], supply[MostLayers + 1], drained[MostLayers + 1];
    double before[MostLayers + 1], start[MostLayers + 1], after[MostLayers + 1];
    double kept[MostLayers + 1];       // water of the layer before that neither drained nor was taken up
    double taken[MostLayers + 1];      // taken up by roots and evaporation
    double drainShare[MostLayers + 1];  // the baseflow's share of the water it leaves (amounts)
    double interflow[MostLayers + 1], exfiltration[MostLayers + 1];  // outflows [m/s], not negative
};

// TransportTracerColumn for one solute of the column whose water `s` holds
// (set from `w`), bit for bit.
TracerColumnLoads TransportTracerWithWater(const TracerColumnWater& w, const TracerStepWater& s,
                                           const TracerInflowConcentrations& in, const TracerKind& kind,
                                           std::span<double> U, double* aquiferConc, std::span<double> scratch);

}  // namespace unsatzon
