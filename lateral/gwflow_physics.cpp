/*
 * Implements the per-cell groundwater kernels declared in the header. Face transmissivities and
 * conductances feed PrepareCell, whose constants are taken once per sub-step and reused by the
 * two-part GaussSeidelValue on every sweep. AdaptiveFactor then scales each sweep's change. The
 * balance, mixing and limiter functions run on the solved heads and flow volumes. The functions
 * share no state; each result depends only on its arguments.
 */
#include "lateral/gwflow_physics.h"

#include <algorithm>
#include <cmath>

#include "framework/exchange.h"

namespace gwflow {

double CellTransmissivity(double head, double top, double mEffective, double mFull, double conductivity,
                          double glacier, bool inclusive) {
    if (glacier > 0) return 0;
    // With top 100 and head 100.01, the inclusive test takes the saturated part and the exclusive
    // one the full thickness; for mEffective 5 and k 1e-4 the saturated value is (0.01 + 5) × 1e-4
    // = 5.01e-4.
    const bool partial = inclusive ? head <= top + 0.01 : head < top + 0.01;
    return partial ? (head - top + mEffective) * conductivity : mFull * conductivity;
}

CellTransmissivities CellSides(double head, double top, double mEffective, double mFull, double conductivityX,
                               double conductivityY, double glacier) {
    if (glacier > 0) return {};
    const double limit = top + 0.01;
    const double saturated = head - top + mEffective;
    // Both tests use one limit, so xInclusive and xExclusive differ only when the head equals top
    // + 0.01 exactly.
    const bool below = head < limit, atOrBelow = head <= limit;
    return {atOrBelow ? saturated * conductivityX : mFull * conductivityX,
            below ? saturated * conductivityX : mFull * conductivityX,
            below ? saturated * conductivityY : mFull * conductivityY};
}

double Leakage(double headUpper, double headLower, double topLower, double kolmation) {
    double d = 0;
    // Example with topLower 9 and headLower 8: an upper head of 10 gives d = -1 (downwards), but
    // an upper head of 8.5 gives d = 0.5, which is set to 0, so there is no exchange.
    if (headUpper < headLower || topLower <= headLower) {
        d = headLower - headUpper;
    } else {
        d = topLower - headUpper;
        if (d > 0) d = 0;
    }
    return std::clamp(d, -1.0, 1.0) * kolmation;
}

double GaussSeidelValue(const CellEquation& e, double current, bool* solvable) {
    const CellConstants k = PrepareCell(e);
    *solvable = k.solvable;
    // Returns before any division, so a zero denominator never reaches the sweep formula.
    if (!k.solvable) return current;
    return GaussSeidelValue(k, e.alpha, e.startHead, e.currentHead);
}

CellConstants PrepareCell(const CellEquation& e) {
    CellConstants k;
    const double a = e.alpha;
    double sumC = 0;
    for (int x = 0; x < 4; ++x) {
        k.conductance[x] = e.conductance[x];
        sumC += e.conductance[x];
    }
    const double q = e.storage / e.dt * e.ownStart + e.leakage;
    k.denominator = a * sumC + e.storage * e.area / e.dt;
    // The denominator is 0, for example, with no faces and no storage.
    k.solvable = (k.denominator != 0) && std::isfinite(k.denominator);
    k.source = (q + e.inflow) * e.area;
    k.startTerm = (1 - a) * e.ownStart * sumC;
    return k;
}

double GaussSeidelValue(const CellConstants& k, double a, const double startHead[4], const double currentHead[4]) {
    double weighted = 0;
    for (int x = 0; x < 4; ++x) weighted += k.conductance[x] * ((1 - a) * startHead[x] + a * currentHead[x]);
    return (k.source + weighted - k.startTerm) / k.denominator;
}

double AdaptiveFactor(double gaussSeidel, double current, double previous) {
    if (previous == current) return 1;
    // Example: gs 10.3, current 10.2, previous 10.0 gives 0.1 / 0.2 + 1 = 1.5; a reversing step
    // with gs 10.1 gives 0.5.
    double w = (gaussSeidel - current) / (current - previous) + 1;
    if (w <= 0) w = 1;
    if (w > 2) w = 2;
    return w;
}

double FaceConductance(double transmissivity, double widthA, double widthB, double distanceA, double distanceB) {
    return ShapedConductance(FaceShape(widthA, widthB, distanceA, distanceB), transmissivity);
}

double FaceShape(double widthA, double widthB, double distanceA, double distanceB) {
    const double width = (widthA + widthB) / 2, distance = (distanceA + distanceB) / 2;
    return width / distance;
}

double BalanceResidual(double head, double startHead, double storage, double netInflowVolume, double area) {
    // The factor 1000 turns metres of water into millimetres.
    return ((head - startHead) * storage - netInflowVolume / area) * 1000;
}

double MixedConcentration(double c0, double volume, double loads, double total) {
    if (total > 0) return (c0 * volume + loads) / total;
    // No positive total means the cell gave at least all it held and was brought.
    return volume > 0 ? c0 : 0.0;
}

double LimitedOutflowConcentration(double c0, double held, double inflow, double inflowLoad, double outflow) {
    held = std::max(held, 0.0);
    if (!(outflow > held)) return c0;
    if (!(inflow > 0)) return c0;
    // Example: c0 1, held 2, inflow 4 with load 8, outflow 3: (1 × 2 + 8 × 1/4) / 3 = 4/3.
    if (held + inflow > outflow) return (c0 * held + inflowLoad * ((outflow - held) / inflow)) / outflow;
    return (c0 * held + inflowLoad) / (held + inflow);
}

double LimitedMixedConcentration(double c0, double held, double inflow, double inflowLoad, double outflow) {
    held = std::max(held, 0.0);
    const double total = held + inflow - outflow;
    if (!(total > 0)) return LimitedOutflowConcentration(c0, held, inflow, inflowLoad, outflow);
    // The inflow's difference to c0 over the water that stays: no
    // cancellation of the large loads of a cell that nearly empties.
    if (!(outflow > held)) return c0 + (inflowLoad - c0 * inflow) / total;
    // The outflows took all the old water, so what stays is inflow alone, at its mean.
    return inflowLoad / inflow;
}

double StartHead(double elevation, double distance, bool pondsUsed, double ponding, bool surfaceStorageUsed,
                 double surfaceStorage) {
    const bool atSurface = std::fabs(distance) < 0.001;
    // Ponding is tested first, so it takes precedence over surface storage; both are divided by
    // 1000 to turn mm into m.
    if (pondsUsed && atSurface) return elevation + distance + ponding / 1000;
    if (surfaceStorageUsed && surfaceStorage > 0 && atSurface) return elevation + distance + surfaceStorage / 1000;
    return elevation + distance;
}

std::string OldHeadFileName(const std::string& headFileName) {
    const size_t slash = headFileName.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    const size_t point = headFileName.rfind('.');
    // A dot before the last slash is not an extension: "a.b/head" gives "a.b/head_old".
    if (point == std::string::npos || point < from) return headFileName + "_old";
    return headFileName.substr(0, point) + "_old" + headFileName.substr(point);
}

std::string MixingWaterFileName(const std::string& headFileName) {
    const size_t slash = headFileName.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    const size_t point = headFileName.rfind('.');
    if (point == std::string::npos || point < from) return headFileName + "_mixing_water";
    return headFileName.substr(0, point) + "_mixing_water" + headFileName.substr(point);
}

int64_t ControlPointCapacity(int layers) {
    const int64_t perRecord = 48 * static_cast<int64_t>(layers) + 40;
    // Example: 2 layers give 136 bytes a record and 2097152 / 136 = 15420 records.
    const int64_t capacity = 2097152 / perRecord;
    return capacity > 0 ? capacity : 1;
}

double DecayFactor(double intervalMinutes, int subSteps, double halfLifeDays) {
    // Passes one sub-step's length in minutes to the global DecayFactor.
    return ::DecayFactor(intervalMinutes / subSteps, halfLifeDays);
}

}  // namespace gwflow
