#pragma once
// The soil heat of one column inside the cell step: its work arrays, held
// per grid row by the thread that runs the row.

#include <vector>

#include "soil/unsatzon_heat_physics.h"

class SoilType;

namespace unsatzon {

// Freezing point [degC] of layers 1..layers of a soil into out[1..layers]
// (out[0] repeats layer 1): the temperature at which the unfrozen fraction
// of its table first falls to `unfrozenShare` or below, on the table's grid
// of 10 / FreezingSteps K.
void FreezingPointsOfSoil(const SoilType& soil, int layers, double unfrozenShare, double* out);

// The freezing points of every soil that one pass over a row of columns
// meets, each computed once; the soil tables must not change while it is in
// use.
class FreezingPointCache {
public:
    // layers + 1 values, as FreezingPointsOfSoil writes them.
    const double* Of(const SoilType& soil, int layers, double unfrozenShare);

private:
    struct Entry {
        const SoilType* soil;
        int layers;
        double share;
        std::vector<double> points;
    };
    std::vector<Entry> Entries;
    size_t Last = 0;
};

struct HeatWork {
    explicit HeatWork(int layers);
    std::vector<double> unfrozen, conductivity, slope, capacity, flux, change, start, trial, a, b, c, r;
    FreezingPointCache freezingPoints;
    std::vector<ConductivityMemo> conductivityMemo;  // per layer, kept from cell to cell of the row

    // soil.CalcUnfrozenFractionAndSlope into `unfrozen` and `frostSlope`
    // (layers 1..soil.LayerCount), bit for bit, layer by layer: a layer
    // whose temperature and water content are those of the last time (of
    // the same soil) keeps its values, so a heat step that follows another
    // within one water step finds the fractions the first one left, and the
    // first heat step after a water step looks up only the layers whose
    // water moved. The freezing-point shift of a layer is kept with the water
    // content it belongs to, as the heat steps of one water step share it.
    void UnfrozenFractionAndSlope(const SoilType& soil, const double* T, const double* theta);
    std::vector<double> frostSlope;  // as the soil's tables give it
    // Marks the fractions as not looked up (not a number) and keeps none:
    // after the last heat step of a cell's sub-step no one reads them, the
    // next cell's trial looks its own up.
    void ForgetUnfrozenFractions(int layers);

private:
    // The soil's freezing tables of one layer and the terms of its relative
    // saturation, with what the layer's kept values belong to.
    struct FrostLayer {
        const double* fraction = nullptr;
        const double* slope = nullptr;
        const double* shift = nullptr;
        double thetaRes = 0, range = 0;  // theta_res and theta_sat - theta_res
        double T = 0, theta = 0;         // what unfrozen and frostSlope belong to
        double shiftTheta = 0, shiftValue = 0;  // a water content and its freezing-point shift
        bool shiftKept = false;
    };
    // Prepares `frostLayers` for the soil; false when some layer's tables
    // were never made (the soil's own look-up then reports it).
    bool PrepareFrostLayers(const SoilType& soil);
    const SoilType* frostSoil = nullptr;  // the soil `frostLayers` and the kept values belong to
    const SoilType* frostKept = nullptr;  // the soil whose values unfrozen/frostSlope hold, null when none
    std::vector<FrostLayer> frostLayers;
};

// Heat steps of a model step of `stepSeconds`: more while the trial change
// of layer 1 exceeds a quarter of its distance to the air per step and the
// steps stay longer than `shortest`, or while they are longer than
// `longest`. A heat step lasts at least a second.
int HeatStepCount(double trialChange, double airTemperature, double topTemperature, double stepSeconds,
                  double shortest, double longest);

// Depth of the deepest thaw front [m, 0 or negative] from the layer
// temperatures T, freezing points Tf (per layer), the lower boundary
// temperature and the boundary elevations z.
double ThawDepthOfColumn(int layers, const double* T, const double* Tf, double lowerTemperature, const double* z);

}  // namespace unsatzon
