// Lookups in the hydraulic and freezing tables of a soil type. They run for
// every cell, layer and sub-step from parallel loops: they read the record
// only, never allocate, and keep every index inside its table whatever the
// input (a NaN input gives a NaN result).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "parameters/soil.h"
#include "parameters/soil_physics.h"

namespace {

constexpr int N = SoilType::TablePoints;
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

// Index j (1..29) with axis[j] < x and axis[j+1] >= x on the rising axis.
int SearchRising(const double* axis, double x) {
    // Binary search over the table indexes 1..N: a probe whose value is at or above x moves hi
    // down, otherwise lo moves up, so at the end hi is the last index whose value is below x (0 if
    // none is).
    int lo = 1, hi = N;
    while (lo <= hi) {
        const int probe = (lo + hi) >> 1;  // lo <= hi, both in 1..30
        if (axis[probe] >= x) {
            hi = probe - 1;
        } else {
            lo = probe + 1;
        }
    }
    // The clamp keeps both j and j+1 inside 1..N. For example, x at or below axis[1] ends with hi
    // = 0 and gives 1, and x above axis[N] ends with hi = N and gives N - 1. A NaN x fails every
    // >= test, so it ends at N - 1 too.
    return std::clamp(hi, 1, N - 1);
}

// This never returns, so no caller goes on to read freezing tables that were never filled.
[[noreturn]] void FreezingTablesMissing(int code, int layer) {
    std::fprintf(stderr, "%s:%d: freezing tables of soil type %d, layer %d are used before they were made\n",
                 __FILE__, __LINE__, code, layer);
    std::abort();
}

}  // namespace

double SoilType::SuctionFromTheta(int layer, double theta) const {
    CheckLayer(layer, __FILE__, __LINE__);
    // Each layer owns a slice of the flat table with stride Row. Only indexes 1..N of the slice
    // are read.
    const double* w = &WaterContentSuction[static_cast<size_t>(layer) * Row];
    // Water content falls as suction rises, so w[1] is the wettest point and w[N] the driest.
    // Drier than w[N] gives the largest suction, and wetter than w[1] gives zero suction.
    if (theta <= w[N]) return SuctionAxis[N];
    if (theta >= w[1]) return 0;
    const int j = SoilType::FallingInterval(w, theta);
    // The weight is 1 at w[j] and 0 at w[j+1]. For example, with w[j] = 0.4, w[j+1] = 0.3 and
    // theta = 0.35, the weight is 0.5, which gives the mean of the two suctions.
    const double weight = (theta - w[j + 1]) / (w[j] - w[j + 1]);
    return SuctionAxis[j] * weight + SuctionAxis[j + 1] * (1 - weight);
}

double SoilType::KrelFromTheta(int layer, double a, double b) const {
    // The overload takes the hint by reference and starts here from 0. Whatever it writes back is
    // dropped.
    int noHint = 0;
    return KrelFromTheta(layer, a, b, noHint);
}

double SoilType::KrelFromTheta(int layer, double a, double b, int& hint) const {
    return RowsThrough(layer).Krel(layer, a, b, hint);
}

double SoilType::ThetaFromSuction(int layer, double suctionHead) const {
    CheckLayer(layer, __FILE__, __LINE__);
    // An exact match with the field-capacity suction returns the stored per-layer content instead
    // of an interpolated one.
    if (suctionHead == FieldCapacitySuction) return FieldCapacityContent[static_cast<size_t>(layer)];
    return ThetaFromSuctionInTable(layer, suctionHead);
}

double SoilType::ThetaFromSuctionInTable(int layer, double suctionHead) const {
    const double* w = &WaterContentSuction[static_cast<size_t>(layer) * Row];
    // Suctions outside the rising axis are clamped to the end water contents. A NaN suction passes
    // both tests and gives a NaN weight below.
    if (suctionHead >= SuctionAxis[N]) return w[N];
    if (suctionHead <= SuctionAxis[1]) return w[1];
    const int j = SearchRising(SuctionAxis, suctionHead);
    const double gap = SuctionAxis[j + 1] - SuctionAxis[j];
    // Points closer than 1 mm are not interpolated.
    if (gap < 0.001) return w[j];
    // For example, with axis points 1 and 3 and a suction of 1.5, the weight is 0.25, which gives
    // 0.75·w[j] + 0.25·w[j+1].
    const double weight = (suctionHead - SuctionAxis[j]) / gap;
    return w[j] * (1 - weight) + w[j + 1] * weight;
}

// Inline in its two callers, the heat steps' per-layer loops, so that its
// results stay in registers.
[[gnu::always_inline]] inline SoilType::FreezingPlace SoilType::FindFreezingPlace(int layer, double temperature,
                                                                                 double theta, size_t& row, int& k,
                                                                                 double& fraction) const {
    // The per-layer flag must be set before any freezing table of that layer is read.
    if (FreezingMade[layer] == 0) FreezingTablesMissing(Code, layer);
    const int nf = FreezingSteps;
    // The same row offset is used in FreezingShift, UnfrozenFraction and UnfrozenSlope.
    row = static_cast<size_t>(layer) * FreezingRow();
    const double* z = &FreezingShift[row];

    // Shift of the freezing point with the relative saturation of the layer.
    const double r = (theta - theta_res[layer]) / (theta_sat[layer] - theta_res[layer]) * nf;
    if (std::isnan(r)) return FreezingPlace::NotANumber;
    const double shift = FreezingShiftAt(z, nf, r);

    const double shifted = temperature + shift;
    // A NaN shifted value fails the >= test, so the NaN check has to follow it.
    if (shifted >= 0) return FreezingPlace::Unfrozen;
    if (std::isnan(shifted)) return FreezingPlace::NotANumber;
    // The position is 0 at 0 degrees and nf at FreezingMinTemperature. For example, with a minimum
    // of -10, nf 20 and shifted -2.5, it is 5. The call sets k and returns the weight toward k+1.
    fraction = FreezingTablePlace(shifted * nf / FreezingMinTemperature, nf, k);
    return FreezingPlace::Table;
}

double SoilType::FreezingLookup(const std::vector<double>& table, int layer, double temperature, double theta,
                                double unfrozenValue) const {
    size_t row = 0;
    int k = 0;
    double fraction = 0;
    switch (FindFreezingPlace(layer, temperature, theta, row, k, fraction)) {
    case FreezingPlace::NotANumber:
        return NotANumber;
    case FreezingPlace::Unfrozen:
        return unfrozenValue;
    case FreezingPlace::Table:
        break;
    }
    const double* t = &table[row];
    return t[k + 1] * fraction + t[k] * (1 - fraction);
}

void SoilType::CalcUnfrozenFraction(double* out, const double* temperature, const double* theta) const {
    // A null temperature array leaves the outputs untouched. Layers are 1-based, so the arrays
    // need LayerCount+1 entries.
    if (!temperature) return;
    // Checking only the highest layer once covers the whole loop over 1..LayerCount.
    if (LayerCount > 0) CheckLayer(LayerCount, __FILE__, __LINE__);
    for (int l = 1; l <= LayerCount; ++l) {
        const double t = temperature[l];
        // Above 0 the layer is fully unfrozen and at or below the table minimum fully frozen, both
        // without a table read. A NaN temperature fails both tests and reaches the lookup.
        if (t > 0) {
            out[l] = 1;
        } else if (t <= FreezingMinTemperature) {
            out[l] = 0;
        } else {
            out[l] = FreezingLookup(UnfrozenFraction, l, t, theta[l], 1);
        }
    }
}

void SoilType::CalcFreezingSlope(double* out, const double* temperature, const double* theta) const {
    if (!temperature) return;
    if (LayerCount > 0) CheckLayer(LayerCount, __FILE__, __LINE__);
    for (int l = 1; l <= LayerCount; ++l) {
        const double t = temperature[l];
        // Exactly at FreezingMinTemperature the slope is still looked up. Only colder values are
        // forced to 0.
        if (t > 0 || t < FreezingMinTemperature) {
            out[l] = 0;
        } else {
            out[l] = FreezingLookup(UnfrozenSlope, l, t, theta[l], 0);
        }
    }
}

void SoilType::CalcUnfrozenFractionAndSlope(double* fraction, double* slope, const double* temperature,
                                            const double* theta) const {
    if (!temperature) return;
    if (LayerCount > 0) CheckLayer(LayerCount, __FILE__, __LINE__);
    for (int l = 1; l <= LayerCount; ++l) {
        const double t = temperature[l];
        if (t > 0) {
            fraction[l] = 1;
            slope[l] = 0;
            continue;
        }
        // The fraction is 0 from the coldest temperature of the tables down,
        // the slope only below it.
        const bool fractionLooked = !(t <= FreezingMinTemperature);
        const bool slopeLooked = !(t < FreezingMinTemperature);
        if (!fractionLooked) fraction[l] = 0;
        if (!slopeLooked) slope[l] = 0;
        // When both values are fixed, the search is skipped.
        if (!fractionLooked && !slopeLooked) continue;
        size_t row = 0;
        int k = 0;
        double w = 0;
        // The two tables share row, k and weight, so one search serves both interpolations.
        switch (FindFreezingPlace(l, t, theta[l], row, k, w)) {
        case FreezingPlace::NotANumber:
            // Only outputs that were not already fixed by the temperature tests are written.
            if (fractionLooked) fraction[l] = NotANumber;
            if (slopeLooked) slope[l] = NotANumber;
            break;
        case FreezingPlace::Unfrozen:
            if (fractionLooked) fraction[l] = 1;
            if (slopeLooked) slope[l] = 0;
            break;
        case FreezingPlace::Table: {
            const double* f = &UnfrozenFraction[row];
            const double* s = &UnfrozenSlope[row];
            if (fractionLooked) fraction[l] = f[k + 1] * w + f[k] * (1 - w);
            if (slopeLooked) slope[l] = s[k + 1] * w + s[k] * (1 - w);
            break;
        }
        }
    }
}

void SoilType::CalcHeatCapacity(const double* temperature, double* out, const double* unfrozenFraction,
                                const double* addend, const double* theta, double waterDensity,
                                double waterCapacity, double iceCapacity0, double iceCapacity20) const {
    if (LayerCount > 0) CheckLayer(LayerCount, __FILE__, __LINE__);
    for (int l = 1; l <= LayerCount; ++l)
        out[l] = LayerHeatCapacity(l, temperature[l], unfrozenFraction[l], addend[l], theta[l], waterDensity,
                                   waterCapacity, iceCapacity0, iceCapacity20);
}

double SoilType::LayerHeatCapacity(int layer, double temperature, double unfrozenFraction, double addend,
                                   double theta, double waterDensity, double waterCapacity, double iceCapacity0,
                                   double iceCapacity20) const {
    // Ice heat capacity at this temperature comes from the two given capacities. The layer's dry
    // density and dry heat capacity then enter the volumetric sum with the water, the unfrozen
    // fraction and the addend.
    const double ice = soilphysics::IceHeatCapacity(temperature, iceCapacity0, iceCapacity20);
    return soilphysics::VolumetricHeatCapacity(theta, waterDensity, unfrozenFraction, waterCapacity, ice,
                                               DryDensity[layer], DryHeatCapacity[layer], addend);
}
