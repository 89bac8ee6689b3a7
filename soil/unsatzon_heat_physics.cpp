/*
 * Turns the state of a soil column into heat: per-layer conductivities, the latent-heat term of
 * freezing water, and two ways to step the temperatures. The explicit path runs HeatFluxes, then
 * TemperatureChange, then ApplyTemperatureChange; the last needs the fluxes and start temperatures
 * of the same step for its limiter. The implicit path takes the lower boundary from
 * LowerBoundaryValue into an ImplicitHeatStep. SolveHeatConduction then sets up and eliminates
 * each tridiagonal row in one downward pass and back-substitutes upward. The caller keeps a
 * ConductivityMemo per layer between calls; RememberedLayerConductivity returns the same bits as
 * LayerConductivity while skipping powers whose inputs have not changed.
 */
#include "soil/unsatzon_heat_physics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace unsatzon {

double LayerConductivity(double phi, double theta, double f, double lambdaS, double lambdaW, double lambdaI) {
    // A liquid share of 0.99 or more counts as unfrozen: no ice factor is applied, and in the
    // nearly saturated branch the water exponent becomes phi instead of f theta.
    const bool frozen = f < 0.99;
    if (phi - theta < 0.01) {
        if (frozen)
            return std::pow(lambdaS, 1 - phi) * std::pow(lambdaW, f * theta) * std::pow(lambdaI, (1 - f) * theta);
        return std::pow(lambdaS, 1 - phi) * std::pow(lambdaW, phi);
    }
    // For example phi 0.4 and theta 0.2 give e = 0.8, so the dry soil's exponent is 0.6 / 0.8 =
    // 0.75 and air fills the remaining 0.2 of the pores.
    const double e = theta + (1 - phi);
    double solid = e * std::pow(lambdaS, (1 - phi) / e) * std::pow(lambdaW, f * theta / e);
    if (frozen) solid *= std::pow(lambdaI, (1 - f) * theta / e);
    return AirConductivity * (phi - theta) + solid;
}

namespace {

// The same argument, bit for bit (so that 0 and -0 count apart).
bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// lambdaS^((1-phi)/e), kept with phi, theta and lambdaS: below saturation
// e = theta + (1 - phi) (the caller's e, of the same phi and theta); for the
// nearly saturated layer theta 0 and e 1, as (1-phi)/1 is 1-phi bit for bit.
double SolidPower(SolidPowerMemo& m, double phi, double theta, double e, double lambdaS) {
    // The memo starts invalid, so the first call always computes; afterwards pow runs again only
    // when theta, phi or lambdaS differs in any bit.
    if (!(m.valid && Same(m.theta, theta) && Same(m.phi, phi) && Same(m.lambdaS, lambdaS))) {
        m.value = std::pow(lambdaS, (1 - phi) / e);
        m.theta = theta;
        m.phi = phi;
        m.lambdaS = lambdaS;
        m.valid = true;
    }
    return m.value;
}

}  // namespace

// Takes the same branches as LayerConductivity with the same operand order, so its results match
// LayerConductivity's bits; only the powers that depend on slowly changing inputs are read from
// the memo.
double RememberedLayerConductivity(ConductivityMemo& m, double phi, double theta, double f, double lambdaS,
                                   double lambdaW, double lambdaI) {
    // LayerConductivity term by term, in its branches.
    const bool frozen = f < 0.99;
    if (phi - theta < 0.01) {
        if (!frozen) {
            // The unfrozen nearly saturated value uses neither theta, f nor lambdaI, so phi,
            // lambdaS and lambdaW are the whole key.
            if (!(m.saturatedValid && Same(m.saturatedPhi, phi) && Same(m.saturatedLambdaS, lambdaS) &&
                  Same(m.saturatedLambdaW, lambdaW))) {
                m.saturatedValue = LayerConductivity(phi, theta, f, lambdaS, lambdaW, lambdaI);
                m.saturatedPhi = phi;
                m.saturatedLambdaS = lambdaS;
                m.saturatedLambdaW = lambdaW;
                m.saturatedValid = true;
            }
            return m.saturatedValue;
        }
        // Keying on theta 0 and e 1 lets this memo change only with phi and lambdaS. (1 - phi) /
        // 1.0 equals 1 - phi exactly, so the power matches LayerConductivity's.
        return SolidPower(m.saturatedSolid, phi, 0.0, 1.0, lambdaS) * std::pow(lambdaW, f * theta) *
               std::pow(lambdaI, (1 - f) * theta);
    }
    const double e = theta + (1 - phi);
    // This memo keys on theta as well, because e, and with it the exponent, follows theta. It
    // stays valid across heat steps in which only the frost moves.
    double solid = e * SolidPower(m.solid, phi, theta, e, lambdaS) * std::pow(lambdaW, f * theta / e);
    if (frozen) solid *= std::pow(lambdaI, (1 - f) * theta / e);
    return AirConductivity * (phi - theta) + solid;
}

void ThermalConductivity(std::span<double> conductivity, int layers, std::span<const double> thetaSat,
                         std::span<const double> dryConductivity, std::span<const double> unfrozenFraction,
                         std::span<const double> theta, double lambdaW, double lambdaI,
                         std::span<ConductivityMemo> memo) {
    // The memo is used only when it has an entry for each index 0..layers, entry k serving layer
    // k; the default empty span falls through to the plain formula.
    if (memo.size() > static_cast<size_t>(std::max(layers, 0))) {
        for (int k = 1; k <= layers; ++k)
            conductivity[k] = RememberedLayerConductivity(memo[static_cast<size_t>(k)], thetaSat[k], theta[k],
                                                          unfrozenFraction[k], dryConductivity[k], lambdaW, lambdaI);
        return;
    }
    for (int k = 1; k <= layers; ++k)
        conductivity[k] = LayerConductivity(thetaSat[k], theta[k], unfrozenFraction[k], dryConductivity[k],
                                            lambdaW, lambdaI);
}

void LatentHeat(int layers, std::span<const double> theta, std::span<const double> thetaRes, double latentHeat,
                double waterDensity, std::span<double> freezingSlope) {
    // freezingSlope comes in holding the slope of the unfrozen fraction and is overwritten in
    // place. For example theta 0.3, theta_r 0.05 and slope 0.1 give L rho 0.025.
    for (int k = 1; k <= layers; ++k)
        freezingSlope[k] =
            theta[k] > thetaRes[k] ? latentHeat * waterDensity * (theta[k] - thetaRes[k]) * freezingSlope[k] : 0.0;
}

namespace {

// Heat flux [W/m2] through the surface of layer 1 (air at nFactor times its
// temperature) and between layer k and k + 1, from layer k's conductivity.
inline double SurfaceHeatFlux(double l1, double dz1, double T1, double airTemperature, double nFactor) {
    // Layer 1's centre lies dz1 / 2 below the surface, hence the factor 2. For example l1 1, dz1
    // 0.1, T1 2 and air 0 give 40 W/m2 upward.
    return -2 * l1 / dz1 * (nFactor * airTemperature - T1);
}
inline double InterfaceHeatFlux(double lk, double dzk, double dzNext, double Tk, double TNext) {
    // The distance is between layer centres, (dzk + dzNext) / 2, and the upper layer's
    // conductivity alone is used for the interface.
    return -2 * lk * (Tk - TNext) / (dzk + dzNext);
}
// Temperature change [K] of a layer over `seconds` from the fluxes at its
// top and bottom.
inline double LayerTemperatureChange(double dz, double C, double fluxTop, double fluxBottom, long seconds) {
    // Positive when more heat enters at the bottom than leaves upward at the top, as fluxes count
    // upward.
    return static_cast<double>(seconds) / (dz * C) * (fluxBottom - fluxTop);
}

}  // namespace

void HeatFluxes(std::span<double> heatFlux, int layers, std::span<const double> l, std::span<const double> dz,
                std::span<const double> T, double lowerTemperature, double airTemperature, double nFactor) {
    const int n = layers;
    if (n < 1) return;
    // For a single layer the interface loop is skipped and both boundary fluxes use layer 1.
    heatFlux[0] = SurfaceHeatFlux(l[1], dz[1], T[1], airTemperature, nFactor);
    for (int k = 1; k <= n - 1; ++k) heatFlux[k] = InterfaceHeatFlux(l[k], dz[k], dz[k + 1], T[k], T[k + 1]);
    heatFlux[n] = -2 * l[n] / dz[n] * (T[n] - lowerTemperature);
}

double TopLayerTemperatureChange(double l1, double C1, double dz1, double dz2, double T1, double T2,
                                 double airTemperature, double nFactor, long seconds) {
    // Built from the same helpers as HeatFluxes and TemperatureChange, so layer 1's change comes
    // out identical without computing the other layers.
    return LayerTemperatureChange(dz1, C1, SurfaceHeatFlux(l1, dz1, T1, airTemperature, nFactor),
                                  InterfaceHeatFlux(l1, dz1, dz2, T1, T2), seconds);
}

void TemperatureChange(std::span<double> change, int layers, std::span<const double> heatFlux,
                       std::span<const double> dz, std::span<const double> C, long seconds) {
    for (int k = 1; k <= layers; ++k)
        change[k] = LayerTemperatureChange(dz[k], C[k], heatFlux[k - 1], heatFlux[k], seconds);
}

void ApplyTemperatureChange(int layers, std::span<double> T, std::span<const double> start,
                            std::span<const double> change, std::span<const double> heatFlux, bool limiter,
                            double lowerTemperature, double airTemperature) {
    const int n = layers;
    for (int k = n; k >= 1; --k) {
        double t = T[k] + change[k];
        if (limiter) {
            // The bounds come from `start`, the temperatures at the beginning of the step, not
            // from neighbours already updated in this loop.
            const double U = k == 1 ? airTemperature : start[k - 1];
            const double L = k == n ? lowerTemperature : start[k + 1];
            const double Ft = heatFlux[k - 1], Fb = heatFlux[k];
            // Upward at both faces means heat comes from below, so the layer may not rise above L.
            // Leaving at both faces floors it at the lower of U and L; entering at both caps it at
            // the higher. Only from above caps it at U. For example U 5, L 3, Ft 1, Fb -1 and t =
            // 1 give 3.
            if (Ft >= 0 && Fb >= 0)
                t = std::min(t, L);
            else if (Ft >= 0)
                t = std::max(t, std::min(U, L));
            else if (Fb >= 0)
                t = std::min(t, std::max(U, L));
            else
                t = std::min(t, U);
        }
        T[k] = t;
    }
}

double LowerBoundaryValue(bool fluxBoundary, double boundaryTemperature, double heatFluxIn, double bottomThickness,
                          double bottomConductivity, double bottomStartTemperature) {
    if (!fluxBoundary) return boundaryTemperature;
    // For example q 2 W/m2, a bottom layer of 0.5 m and conductivity 1 raise the start temperature
    // by 0.5 K.
    return heatFluxIn * bottomThickness / (2 * bottomConductivity) + bottomStartTemperature;
}

namespace {

// What every row of an implicit step reads, in locals: the stores into the
// rows cannot change them.
struct HeatRowInputs {
    int n;
    // h is 2 dt, waterDt is the carried water's heat capacity times dt, and airTerm is the
    // boundary sum for inner rows.
    double h, waterDt, airTerm, nFactor, airTemperature, inflowTemperature, lowerValue;
    const double *l, *C, *dz, *T0, *macroporeInflow, *W;
};

// Row k of the implicit step, set up and eliminated against the row above
// (bAbove, cAbove, rAbove). First: k = 1, towards the air; Last: k = n,
// towards the lower boundary; Advection: the water carries heat. The
// arithmetic is the same for every row, a zero standing in for a missing
// neighbour or boundary.
template <bool First, bool Last, bool Advection>
[[gnu::always_inline]] inline void HeatRow(const HeatRowInputs& in, int k, double* a, double* b, double* c,
                                           double* r, double& bAbove, double& cAbove, double& rAbove) {
    const double* l = in.l;
    const double* C = in.C;
    const double* dz = in.dz;
    const double h = in.h;
    double ak = 0.0, ck = 0.0;
    // The upper interface uses the layer above's conductivity and the lower one uses this layer's,
    // matching InterfaceHeatFlux; both weights are negative.
    if constexpr (!First) ak = -h * l[k - 1] / ((dz[k - 1] + dz[k]) * dz[k] * C[k]);
    if constexpr (!Last) ck = -h * l[k] / ((dz[k + 1] + dz[k]) * dz[k] * C[k]);
    // With positive l, dz and C the diagonal exceeds |ak| + |ck|, and the boundary and advection
    // terms only add to it, which keeps the elimination without pivoting from meeting a zero
    // pivot.
    double bk = 1 - ak - ck;
    double rk = in.T0[k];
    double top = 0.0, bottom = 0.0;
    // A half layer to the surface with h = 2 dt gives the same 2 l1 / dz1 weight as
    // SurfaceHeatFlux.
    if constexpr (First) top = h * l[1] / (dz[1] * dz[1] * C[1]);  // towards the air
    if constexpr (Last) bottom = h * l[k] / (dz[k] * dz[k] * C[k]);  // towards the lower boundary
    if constexpr (Advection) {
        const double omega = in.waterDt / (dz[k] * C[k]);
        const double* W = in.W;
        // Upwind: W[k-1] is the flux at layer k's top, so a negative value is water coming down
        // into it; a positive W[k] is water rising into it from below.
        const double fromAbove = W[k - 1] < 0 ? -W[k - 1] * omega : 0.0;
        const double fromBelow = W[k] > 0 ? W[k] * omega : 0.0;
        if constexpr (First) {
            // Surface water joins the air weight, so it enters the right side at nFactor times the
            // air temperature, as conduction from the air does.
            top += fromAbove;  // surface water at the air's temperature
        } else {
            ak -= fromAbove;
            bk += fromAbove;
        }
        if constexpr (Last) {
            bottom += fromBelow;
        } else {
            ck -= fromBelow;
            bk += fromBelow;
        }
        // Only positive macropore inflow counts; it adds to the diagonal and brings the inflow
        // temperature.
        const double macro = in.macroporeInflow[k] > 0 ? in.macroporeInflow[k] * omega : 0.0;
        bk += macro;
        rk += macro * in.inflowTemperature;
    }
    bk += top + bottom;
    if constexpr (First || Last)
        rk += top * in.airTemperature * in.nFactor + bottom * in.lowerValue;
    else
        rk += in.airTerm;  // both zero: the same sum in every inner row
    if constexpr (!First) {
        // bAbove and rAbove are the row above's eliminated values. a[k] keeps the uneliminated ak,
        // while b[k] and r[k] are stored eliminated, as the back substitution needs them.
        const double m = ak / bAbove;
        bk -= cAbove * m;
        rk -= m * rAbove;
    }
    a[k] = ak;
    b[k] = bk;
    c[k] = ck;
    r[k] = rk;
    bAbove = bk;
    cAbove = ck;
    rAbove = rk;
}

template <bool Advection>
void SolveHeatRows(const HeatRowInputs& in, double* a, double* b, double* c, double* r, double* T) {
    const int n = in.n;
    // Each row is eliminated as soon as it is set up, so that setting up the
    // next row overlaps the divisions of the elimination.
    double bAbove = 0, cAbove = 0, rAbove = 0;
    // A single layer is both the first and the last row, so its one row carries the air and
    // lower-boundary terms and has no neighbours.
    if (n == 1) {
        HeatRow<true, true, Advection>(in, 1, a, b, c, r, bAbove, cAbove, rAbove);
    } else {
        HeatRow<true, false, Advection>(in, 1, a, b, c, r, bAbove, cAbove, rAbove);
        for (int k = 2; k < n; ++k) HeatRow<false, false, Advection>(in, k, a, b, c, r, bAbove, cAbove, rAbove);
        HeatRow<false, true, Advection>(in, n, a, b, c, r, bAbove, cAbove, rAbove);
    }
    // After the last row, its eliminated r over b is T[n]; each layer above then takes its
    // eliminated row minus c times the layer below it.
    double below = rAbove / bAbove;
    T[n] = below;
    for (int j = n - 1; j >= 1; --j) {
        below = (r[j] - c[j] * below) / b[j];
        T[j] = below;
    }
}

}  // namespace

void SolveHeatConduction(int layers, std::span<const double> l, std::span<const double> C,
                         std::span<const double> dz, const ImplicitHeatStep& s, std::span<const double> T0,
                         std::span<const double> macroporeInflow, std::span<const double> W, std::span<double> a,
                         std::span<double> b, std::span<double> c, std::span<double> r, std::span<double> T) {
    const int n = layers;
    // With no layers nothing is written, T included.
    if (n < 1) return;
    HeatRowInputs in;
    in.n = n;
    in.h = 2 * s.dt;
    in.waterDt = WaterHeatCapacity * s.dt;
    in.nFactor = s.nFactor;
    in.airTemperature = s.airTemperature;
    in.inflowTemperature = s.inflowTemperature;
    in.lowerValue = s.lowerValue;
    const double none = 0.0;  // the boundary terms of an inner row
    in.airTerm = none * s.airTemperature * s.nFactor + none * s.lowerValue;
    in.l = l.data();
    in.C = C.data();
    in.dz = dz.data();
    in.T0 = T0.data();
    in.macroporeInflow = macroporeInflow.data();
    in.W = W.data();
    if (s.advection)
        SolveHeatRows<true>(in, a.data(), b.data(), c.data(), r.data(), T.data());
    else
        SolveHeatRows<false>(in, a.data(), b.data(), c.data(), r.data(), T.data());
}

// For example z = 0, -1, -2 with two layers: depth 2, layer 1's centre at -0.5 gives A = 0.25, so
// T1 = 0.25 Tlow + 0.75 Tair. A column of zero depth takes the air temperature throughout.
void InitialTemperatureProfile(int layers, std::span<const double> z, double lowerTemperature,
                               double airTemperature, std::span<double> T) {
    T[0] = lowerTemperature;
    const double depth = z[0] - z[layers];
    for (int k = 1; k <= layers; ++k) {
        const double A = depth != 0 ? (z[0] - (z[k - 1] + z[k]) / 2) / depth : 0.0;
        T[k] = A * lowerTemperature + (1 - A) * airTemperature;
    }
}

}  // namespace unsatzon
