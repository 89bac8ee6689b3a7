// Soil heat in the cell step: the trial over the model step that sets the
// number of heat steps, one heat step after an iteration step, the thaw
// depth, and the first temperature profile.

#include "soil/unsatzon_heat.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <cstring>
#include <span>

#include "framework/gridtable.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_heat_physics.h"

namespace unsatzon {

// Sizes every work vector to at least two entries so index 1 exists even for zero layers; unfrozen
// starts at 1 so properties taken before any frost pass treat the column as fully liquid.
HeatWork::HeatWork(int layers) {
    const size_t n1 = static_cast<size_t>(std::max(layers, 1)) + 1;
    for (auto* v : {&unfrozen, &conductivity, &slope, &capacity, &flux, &change, &start, &trial, &a, &b, &c, &r,
                    &frostSlope})
        v->assign(n1, 0.0);
    std::fill(unfrozen.begin(), unfrozen.end(), 1.0);
    conductivityMemo.assign(n1, ConductivityMemo{});
}

// Copies the freezing tables of each layer of soil into frostLayers; on any failure (no layers,
// more layers than the work vectors hold, no freezing steps, a table not ready) it returns false
// and leaves frostSoil null. Resetting frostKept makes the next pass recompute every layer.
bool HeatWork::PrepareFrostLayers(const SoilType& soil) {
    frostSoil = nullptr;
    frostKept = nullptr;
    const int layers = soil.LayerCount;
    if (layers < 1 || static_cast<size_t>(layers) >= unfrozen.size() || soil.FreezingSteps < 1) return false;
    frostLayers.resize(static_cast<size_t>(layers) + 1);
    for (int l = 1; l <= layers; ++l) {
        if (!soil.FreezingTablesReady(l)) return false;
        const size_t k = static_cast<size_t>(l);
        FrostLayer& f = frostLayers[k];
        f.fraction = soil.UnfrozenFractionTable(l);
        f.slope = soil.UnfrozenSlopeTable(l);
        f.shift = soil.FreezingShiftTable(l);
        f.thetaRes = soil.theta_res[k];
        f.range = soil.theta_sat[k] - soil.theta_res[k];
        f.shiftKept = false;
    }
    frostSoil = &soil;
    return true;
}

namespace {

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

// Writes the unfrozen fraction and its slope for each layer into unfrozen and frostSlope. When the
// layer tables cannot be prepared it uses the soil's own routine, and retries the preparation on
// every call. A layer whose temperature and theta are bitwise those of the last completed pass for
// the same soil keeps its outputs.
void HeatWork::UnfrozenFractionAndSlope(const SoilType& soil, const double* T, const double* theta) {
    // A null temperature column leaves the outputs as they are.
    if (!T) return;
    if (frostSoil != &soil && !PrepareFrostLayers(soil)) {
        soil.CalcUnfrozenFractionAndSlope(unfrozen.data(), frostSlope.data(), T, theta);
        return;
    }
    const int layers = soil.LayerCount;
    const bool kept = frostKept == &soil;
    const int nf = soil.FreezingSteps;
    const double coldest = soil.FreezingMinTemperature;
    constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();
    FrostLayer* frost = frostLayers.data();
    double* fractionOut = unfrozen.data();
    double* slopeOut = frostSlope.data();
    for (int k = 1; k <= layers; ++k) {
        FrostLayer& f = frost[k];
        const double t = T[k], w = theta[k];
        if (kept && SameBits(f.T, t) && SameBits(f.theta, w)) continue;
        f.T = t;
        f.theta = w;
        if (t > 0) {
            fractionOut[k] = 1;
            slopeOut[k] = 0;
            continue;
        }
        // The fraction is 0 from the coldest temperature of the tables down,
        // the slope only below it.
        const bool fractionLooked = !(t <= coldest);
        const bool slopeLooked = !(t < coldest);
        if (!fractionLooked) fractionOut[k] = 0;
        if (!slopeLooked) slopeOut[k] = 0;
        if (!fractionLooked && !slopeLooked) continue;
        // Shift of the freezing point with the relative saturation (not a
        // number when the saturation is not: the shifted temperature is not
        // one either).
        double shift;
        if (f.shiftKept && SameBits(f.shiftTheta, w)) {
            shift = f.shiftValue;
        } else {
            // The table is indexed by relative saturation scaled to nf steps; the result is kept
            // per layer and reused while theta is bitwise unchanged.
            shift = FreezingShiftAt(f.shift, nf, (w - f.thetaRes) / f.range * nf);
            f.shiftTheta = w;
            f.shiftValue = shift;
            f.shiftKept = true;
        }
        const double shifted = t + shift;
        if (shifted >= 0) {
            if (fractionLooked) fractionOut[k] = 1;
            if (slopeLooked) slopeOut[k] = 0;
            continue;
        }
        if (std::isnan(shifted)) {
            if (fractionLooked) fractionOut[k] = NotANumber;
            if (slopeLooked) slopeOut[k] = NotANumber;
            continue;
        }
        int j;
        // shifted and coldest are both negative, so the index runs from 0 at the freezing point to
        // nf at coldest; j is the lower table entry and part the share toward j+1, e.g. part 0.25
        // gives 0.75·f[j] + 0.25·f[j+1].
        const double part = FreezingTablePlace(shifted * nf / coldest, nf, j);
        if (fractionLooked) fractionOut[k] = f.fraction[j + 1] * part + f.fraction[j] * (1 - part);
        if (slopeLooked) slopeOut[k] = f.slope[j + 1] * part + f.slope[j] * (1 - part);
    }
    // Marks the cache complete for this soil only after every layer was handled.
    frostKept = &soil;
}

// Sets layers 1..layers (bounded by the vector size) of both outputs to NaN and drops the cache,
// so the next pass recomputes every layer; entry 0 is not touched.
void HeatWork::ForgetUnfrozenFractions(int layers) {
    frostKept = nullptr;
    const size_t end = std::min(static_cast<size_t>(std::max(layers, 0)) + 1, unfrozen.size());
    for (size_t k = 1; k < end; ++k) unfrozen[k] = frostSlope[k] = std::numeric_limits<double>::quiet_NaN();
}

// Raises the count of heat steps from 1 while a step is longer than longest, or while the trial
// change exceeds s quarters of the air-to-top difference and a step is still longer than shortest.
// E.g. 3600 s, longest 900 and a small trial change give 4. The count stays below
// floor(stepSeconds), at most 1e6.
int HeatStepCount(double trialChange, double airTemperature, double topTemperature, double stepSeconds,
                  double shortest, double longest) {
    const int most = static_cast<int>(std::clamp(std::floor(stepSeconds), 1.0, 1e6));
    int s = 1;
    while (s < most && ((std::fabs(trialChange) > std::fabs((airTemperature - topTemperature) * 0.25 * s) &&
                         stepSeconds / s > shortest) ||
                        stepSeconds / s > longest))
        ++s;
    return s;
}

// For each layer, finds the temperature at which the unfrozen fraction table first falls to
// unfrozenShare, with table entry k standing for −k/per, per being a tenth of the number of
// freezing steps. E.g. 20 steps (per 2) and entry 3 the first at or below the share give −1.5. If
// entry 1 already qualifies or there is at most one step the point is −1/per (−1 when per is 0);
// if no entry qualifies it is the tables' coldest temperature.
void FreezingPointsOfSoil(const SoilType& soil, int layers, double unfrozenShare, double* out) {
    const int N = soil.FreezingSteps;
    const double per = N / 10.0;
    for (int l = 1; l <= layers; ++l) {
        double tf = -1 / (per > 0 ? per : 1);
        if (N > 1) {
            const double* table = soil.UnfrozenFractionTable(l);
            if (!(table[1] <= unfrozenShare)) {
                tf = soil.FreezingMinTemperature;
                for (int k = 2; k <= N; ++k) {
                    if (table[k] <= unfrozenShare) {
                        tf = -k / per;
                        break;
                    }
                }
            }
        }
        out[l] = tf;
    }
    // Entry 0 repeats layer 1 (0 for an empty column).
    out[0] = layers >= 1 ? out[1] : 0;
}

// Returns the freezing points for an exact match of soil, layer count and share, checking the last
// hit first; a miss computes and appends a new entry, and entries are never removed.
const double* FreezingPointCache::Of(const SoilType& soil, int layers, double unfrozenShare) {
    auto matches = [&](const Entry& e) {
        return e.soil == &soil && e.layers == layers && e.share == unfrozenShare;
    };
    if (Last < Entries.size() && matches(Entries[Last])) return Entries[Last].points.data();
    for (size_t k = 0; k < Entries.size(); ++k) {
        if (matches(Entries[k])) {
            Last = k;
            return Entries[k].points.data();
        }
    }
    Entry entry{&soil, layers, unfrozenShare, std::vector<double>(static_cast<size_t>(std::max(layers, 0)) + 1)};
    FreezingPointsOfSoil(soil, layers, unfrozenShare, entry.points.data());
    Entries.push_back(std::move(entry));
    Last = Entries.size() - 1;
    return Entries[Last].points.data();
}

// Returns the depth of the deepest thawed-over-frozen boundary, interpolated linearly between the
// mid-heights of the two layers, as a difference from z[0] in the same sense as z[l] − z[0]. E.g.
// z 0, −0.2, −0.4, T 2 and −2, Tf 0 give mid-heights −0.1 and −0.3 and a depth of −0.2. It is 0
// when no such boundary exists.
double ThawDepthOfColumn(int layers, const double* T, const double* Tf, double lowerTemperature, const double* z) {
    const int n = layers;
    double depth = 0;
    for (int i = 1; i <= n - 1; ++i) {
        if (T[i] > Tf[i] && Tf[i] >= T[i + 1]) {
            const double zi = (z[i - 1] + z[i]) / 2, zj = (z[i] + z[i + 1]) / 2;
            const double at = zi + (Tf[i] - T[i]) * (zj - zi) / (T[i + 1] - T[i]);
            depth = at - z[0];
        }
    }
    // A thawed bottom layer over a lower boundary at or below its freezing point puts the boundary
    // at the bottom of the column, overriding any found above.
    if (n >= 1 && T[n] > Tf[n] && lowerTemperature <= Tf[n]) depth = z[n] - z[0];
    return depth;
}

}  // namespace unsatzon

// Picks the n-factor in order: the land use's dated value (only when its fix-point tables are long
// enough), then its freezing or thawing value chosen by the sign of the air temperature, then the
// model-wide freezing or thawing value; a negative result at any stage falls through to the next.
// Land use 0 or no table goes straight to the model-wide value.
double unsatzonmodellklasse::CellNFactor(int landuse, double airTemperature) const {
    double nf = -1;
    if (landuse >= 1 && Settings.LanduseTable) {
        const LanduseType& use = Settings.LanduseTable[landuse];
        const size_t points = static_cast<size_t>(std::max(0, use.FixPointCount));
        if (points >= 1 && use.NFactor.size() > points && use.JulDays.size() > points && use.AltDep.size() > points)
            nf = use.GetNFactorAtDate(nullptr, static_cast<int>(StepDay), static_cast<int>(StepMonth),
                                      static_cast<int>(StepYear));
        if (nf < 0) nf = airTemperature < 0 ? use.GetNfFreezing() : use.GetNfThawing();
    }
    if (nf < 0) nf = airTemperature < 0 ? dTModNFactorFreezing : dTModNFactorThawing;
    return nf;
}

// The order matters: the unfrozen fractions feed conductivity, latent heat and capacity, and
// LatentHeat works on the slope copied from frostSlope, which CalcHeatCapacity then reads. Only
// the soil's own layers get a fresh slope.
void unsatzonmodellklasse::HeatProperties(const SoilType& soil, const double* T, const double* theta,
                                          unsatzon::HeatWork& h) const {
    const int n = maxLayers;
    const size_t n1 = static_cast<size_t>(n) + 1;
    h.UnfrozenFractionAndSlope(soil, T, theta);
    std::copy(h.frostSlope.begin() + 1, h.frostSlope.begin() + std::max(soil.LayerCount, 0) + 1, h.slope.begin() + 1);
    unsatzon::ThermalConductivity(h.conductivity, n, std::span<const double>(soil.theta_sat.data(), n1),
                                  std::span<const double>(soil.DryThermalConduct.data(), n1), h.unfrozen,
                                  std::span<const double>(theta, n1), dTModLamWat, dTModLamIce,
                                  h.conductivityMemo);
    unsatzon::LatentHeat(n, std::span<const double>(theta, n1), std::span<const double>(soil.theta_res.data(), n1),
                         dTModLatHeat, dTModRhoWater, h.slope);
    soil.CalcHeatCapacity(T, h.capacity.data(), h.unfrozen.data(), h.slope.data(), theta, dTModRhoWater,
                          dTModCWater, dTModCIce0, dTModCIce20);
}

// Returns the change of layer 1 over one whole model step, from which the number of heat steps is
// chosen.
double unsatzonmodellklasse::HeatTrial(int i, int j, const SoilType& soil, const double* theta, double nFactor,
                                       unsatzon::HeatWork& h) const {
    const int n = maxLayers;
    const double* T = SoilTemperature[i][j];
    // The short path needs layer 2 for the flux below layer 1, and every model layer present in
    // the soil.
    if (!DumpMode && n >= 2 && soil.LayerCount >= n) {
        // Only layer 1's change is wanted, from its conductivity and heat
        // capacity; the water step still needs every layer's unfrozen
        // fraction. (A dump writes the whole trial column.)
        const size_t n1 = static_cast<size_t>(n) + 1;
        h.UnfrozenFractionAndSlope(soil, T, theta);
        std::copy(h.frostSlope.begin() + 1, h.frostSlope.begin() + soil.LayerCount + 1, h.slope.begin() + 1);
        unsatzon::ThermalConductivity(h.conductivity, 1, std::span<const double>(soil.theta_sat.data(), n1),
                                      std::span<const double>(soil.DryThermalConduct.data(), n1), h.unfrozen,
                                      std::span<const double>(theta, n1), dTModLamWat, dTModLamIce,
                                      h.conductivityMemo);
        unsatzon::LatentHeat(1, std::span<const double>(theta, n1), std::span<const double>(soil.theta_res.data(), n1),
                             dTModLatHeat, dTModRhoWater, h.slope);
        const double C1 = soil.LayerHeatCapacity(1, T[1], h.unfrozen[1], h.slope[1], theta[1], dTModRhoWater,
                                                 dTModCWater, dTModCIce0, dTModCIce20);
        // The step length is 60 × TimeInterval seconds.
        return unsatzon::TopLayerTemperatureChange(h.conductivity[1], C1, soil.thickness[1], soil.thickness[2], T[1],
                                                   T[2], AirTemperature[i][j], nFactor,
                                                   static_cast<long>(60 * TimeInterval));
    }
    HeatProperties(soil, T, theta, h);
    // The trial works on a copy, so SoilTemperature is left unchanged.
    std::copy(T, T + n + 1, h.trial.begin());
    unsatzon::HeatFluxes(h.flux, n, h.conductivity, std::span<const double>(soil.thickness.data(), n + 1), h.trial,
                         LowerBoundaryTemperature[i][j], AirTemperature[i][j], nFactor);
    unsatzon::TemperatureChange(h.change, n, h.flux, std::span<const double>(soil.thickness.data(), n + 1),
                                h.capacity, static_cast<long>(60 * TimeInterval));
    return h.change[1];
}

// Advances the column temperatures by one heat step of the given seconds.
void unsatzonmodellklasse::HeatStep(int i, int j, const SoilType& soil, const double* theta, const double* waterFlux,
                                    const double* macroporeInflow, double nFactor, double seconds, bool last,
                                    unsatzon::HeatWork& h) const {
    const int n = maxLayers;
    const size_t n1 = static_cast<size_t>(n) + 1;
    double* T = SoilTemperature[i][j];
    HeatProperties(soil, T, theta, h);
    std::copy(T, T + n + 1, h.start.begin());
    const double air = AirTemperature[i][j];
    const double low = LowerBoundaryTemperature[i][j];
    std::span<const double> dz(soil.thickness.data(), n1);
    // Methods up to 10 step explicitly from the start profile; higher ones solve implicitly with
    // the work vectors a, b, c and r, adding advection with the water and macropore fluxes from
    // method 12 on.
    if (heatMethod <= 10) {
        unsatzon::HeatFluxes(h.flux, n, h.conductivity, dz, h.start, low, air, nFactor);
        unsatzon::TemperatureChange(h.change, n, h.flux, dz, h.capacity, static_cast<long>(seconds));
        unsatzon::ApplyTemperatureChange(n, std::span<double>(T, n1), h.start, h.change, h.flux, true, low, air);
    } else {
        unsatzon::ImplicitHeatStep s;
        s.dt = seconds;
        s.nFactor = nFactor;
        s.airTemperature = air;
        // Water entering under a snow cover is taken at 0, otherwise at the air temperature.
        s.inflowTemperature = SnowStorage && SnowStorage[i][j] > 0 ? 0.0 : air;
        // With a lower heat-flux grid the boundary value comes from that flux, otherwise from the
        // lower boundary temperature, using the bottom layer's thickness, conductivity and start
        // temperature.
        s.lowerValue = unsatzon::LowerBoundaryValue(HeatFluxLowerGrid != nullptr, low,
                                                    HeatFluxLowerGrid ? HeatFluxLowerGrid[i][j] : 0.0, dz[n],
                                                    h.conductivity[static_cast<size_t>(n)], h.start[n1 - 1]);
        s.advection = heatMethod >= 12;
        unsatzon::SolveHeatConduction(n, h.conductivity, h.capacity, dz, s, h.start,
                                      std::span<const double>(macroporeInflow, n1),
                                      std::span<const double>(waterFlux, n1), h.a, h.b, h.c, h.r,
                                      std::span<double>(T, n1));
    }
    // The liquid share the next water step sees (with the slope a following
    // heat step of the same water step takes from here); the last heat step
    // of the sub-step has no water step after it.
    if (last)
        h.ForgetUnfrozenFractions(soil.LayerCount);
    else
        h.UnfrozenFractionAndSlope(soil, T, theta);
}

// Stores the thaw depth and, when groundwater runs, the summed thickness of the layers from the
// groundwater layer down that are at or below their freezing point and whose bottom lies below the
// thaw depth.
void unsatzonmodellklasse::ThawDepthOfCell(int i, int j, const SoilType& soil, int g, unsatzon::HeatWork& h) {
    const int n = maxLayers;
    // Freezing points are cached per soil, for the share set by dTModSEForStat.
    const double* freezingPoint = h.freezingPoints.Of(soil, n, dTModSEForStat);
    const double* T = SoilTemperature[i][j];
    const double* z = GeodeticHeads[i][j];
    const double depth = unsatzon::ThawDepthOfColumn(n, T, freezingPoint, LowerBoundaryTemperature[i][j], z);
    if (ThawDepth) ThawDepth[i][j] = depth;
    if (FrozenSoilInGroundwater && GroundwaterActive == 1) {
        double frozen = 0;
        for (int l = std::max(1, g); l <= n; ++l)
            if (T[l] <= freezingPoint[l] && z[l] - z[0] < depth)
                frozen += soil.thickness[static_cast<size_t>(l)];
        FrozenSoilInGroundwater[i][j] = frozen;
    }
}

// The flux grid is looked up on every call when the option is set; the lower temperature grid only
// while not yet found.
void unsatzonmodellklasse::PrepareHeat() {
    if (heatTransferSwitch <= 0 || heatMethod <= 0) return;
    HeatFluxLowerGrid = HeatFluxLowerBoundary ? OptionalGrid("HeatFlux_Lower_Boundary_Condition") : nullptr;
    if (!LowerBoundaryTemperature) LowerBoundaryTemperature = OptionalGrid("T_Lower_Boundary_Condition");
}

// Runs once: the flag is cleared before the loop, so later calls return at once.
void unsatzonmodellklasse::SetInitialTemperatureProfile() {
    if (!InitialTemperatureProfile || heatTransferSwitch <= 0 || !SoilTemperature) return;
    InitialTemperatureProfile = 0;
    const int n = maxLayers;
    const size_t n1 = static_cast<size_t>(n) + 1;
    const int first = std::max(1, FirstRow), last = std::min(LastRow, NRows);
    for (int i = first; i <= last; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            double* T = SoilTemperature[i][j];
            // Cells outside this process, or any cell when a boundary grid is missing, get NoData
            // in layers 1..n; entry 0 is untouched.
            if (!OwnModelCell(i, j) || !LowerBoundaryTemperature || !AirTemperature) {
                for (int k = 1; k <= n; ++k) T[k] = NoData;
                continue;
            }
            unsatzon::InitialTemperatureProfile(n, std::span<const double>(GeodeticHeads[i][j], n1),
                                                LowerBoundaryTemperature[i][j], AirTemperature[i][j],
                                                std::span<double>(T, n1));
        }
    }
}
