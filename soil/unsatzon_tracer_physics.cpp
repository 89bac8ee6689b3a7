#include "soil/unsatzon_tracer_physics.h"

#include <algorithm>
#include <cmath>

namespace unsatzon {

namespace {

// Water below this [mm] carries nothing and dilutes nothing.
constexpr double NoWater = 1e-300;

}  // namespace

double TracerDecayFactorPart(double whole, int steps) {
    if (steps <= 1) return whole;
    if (!(whole > 0)) return whole;
    return std::exp(std::log(whole) / steps);
}

double TracerDecayOfIterationStep(double perSubStep, int step, int steps) {
    return step >= steps ? perSubStep : 1.0;
}

double TracerColumnAmount(std::span<const double> U, bool evaporating, std::span<const double> theta,
                          std::span<const double> thickness, int layers, double pond) {
    double sum = evaporating ? U[0] * pond : U[0];
    for (int j = 1; j <= layers; ++j) sum += evaporating ? U[j] * 1000 * theta[j] * thickness[j] : U[j];
    return sum;
}

double MixSaturatedZone(int g, int layers, std::span<double> amounts, std::span<const double> water,
                        double aquiferWater, double* aquiferConc, double handed, double* taken) {
    const double wanted = taken ? std::max(0.0, *taken) : 0.0;
    if (taken) *taken = 0;
    if (g < 1 || g > layers) return 0;
    double V = 0, held = 0;
    for (int j = g; j <= layers; ++j) {
        V += water[j];
        held += amounts[j];
    }
    const double below = aquiferConc && aquiferWater > 0 ? aquiferWater : 0.0;
    const double before = below > 0 ? *aquiferConc * below : 0.0;
    V += below;
    // Without water nothing can mix: the amounts stay where they are.
    if (!(V > NoWater)) return 0;
    double M = held + before + handed;
    if (taken) {
        *taken = std::min(wanted, std::max(M, 0.0));
        M -= *taken;
    }
    const double c = M / V;
    double kept = 0;
    for (int j = g; j <= layers; ++j) {
        amounts[j] = c * water[j];
        kept += amounts[j];
    }
    if (!(below > 0)) {
        // Rounding of the shares goes to the groundwater layer.
        amounts[g] += M - kept;
        kept = M;
    }
    if (aquiferConc) *aquiferConc = c;
    return held - kept;
}

void TracerStepWater::Set(const TracerColumnWater& w, bool amounts) {
    const int L = w.Layers;
    const size_t n1 = static_cast<size_t>(std::max(L, 0)) + 1;
    if (own.size() < n1)
        for (std::vector<double>* a : {&own, &ownFlux, &macro, &supply, &drained, &before, &start, &after, &kept, &taken,
                                       &drainShare, &interflow, &exfiltration})
            a->resize(n1);
    Layers = L;
    tau = w.mmPerRate;
    beta = tau / 1000;
    q0 = w.interfaceFlux[0];
    infiltration = q0 < 0 ? -q0 * tau : 0.0;
    upward = q0 > 0 ? q0 * tau : 0.0;
    double macroporeSum = 0;
    for (int j = 1; j <= L; ++j) {
        macro[j] = std::max(0.0, w.macroporeInflow[j]) * tau;
        macroporeSum += macro[j];
    }
    macroporeWater = macroporeSum;
    supplyTop = std::max(0.0, w.capillarySupply[0]) * tau;
    directWater = std::max(0.0, w.DirectRunoff - w.DirectSilting);
    surfaceInput = w.Rain + w.SurfaceSilting;
    pondMixed = w.PondStart + surfaceInput;
    pondTaken = std::max(0.0, w.PondStart + surfaceInput - w.SurfaceLeft);
    surfaceLeftOver = std::max(0.0, w.SurfaceLeft - macroporeWater - infiltration);
    surfaceRest = surfaceLeftOver + upward + supplyTop;
    Amounts = amounts;
    if (amounts) {
        surfaceMacroporeShare = w.SurfaceLeft > NoWater ? std::min(1.0, macroporeWater / w.SurfaceLeft) : 0.0;
        surfaceInfiltrationShare = w.SurfaceLeft > NoWater ? std::min(1.0, infiltration / w.SurfaceLeft) : 0.0;
        upwardRate = beta * q0 / w.thickness[1];
        directShare = w.PondEnd > 0 ? directWater / (directWater + w.PondEnd) : 1.0;
    }
    // The layers' terms from locals: the stores to the arrays leave them be.
    const double t = tau, b = beta;
    double* D = own.data();
    for (int j = 1; j <= L; ++j) {
        const double q = w.interfaceFlux[j], lateral = w.layerInterflow[j], base = w.baseflowWithdrawal[j];
        const double river = w.riverExfiltration[j], dz = w.thickness[j], t0 = w.thetaStart[j];
        const double out = lateral + base - q + river;
        // A layer without outflows, or without water, serves them all itself.
        double d = 1.0;
        if (out > 0 && t0 > 0) {
            const double a = t0 * dz / b;
            if (a > 0 && a < out) d = a / out;
        }
        D[j] = d;
        ownFlux[j] = q * d;
        const double m = macro[j];
        const double up = std::max(0.0, w.capillarySupply[j]) * t;
        const double dr = std::max(0.0, base) * t;
        supply[j] = up;
        drained[j] = dr;
        const double held = 1000 * dz * w.thetaBefore[j], held0 = 1000 * dz * t0;
        before[j] = held;
        start[j] = held0;
        after[j] = 1000 * dz * w.thetaNew[j];
        const double uptake = std::max(0.0, held + m + up - dr - held0);
        taken[j] = uptake;
        kept[j] = held - dr - uptake;
        if (amounts) {
            const double left = held0 + dr - m - up;
            drainShare[j] = left > NoWater ? std::min(1.0, dr / left) : 0.0;
        }
        interflow[j] = std::max(0.0, lateral);
        exfiltration[j] = std::max(0.0, river);
    }
    own[0] = ownFlux[0] = before[0] = start[0] = after[0] = 0;
}

namespace {

// A layer's lateral and bottom loads of the step: interflow, river exchange
// (in or out), exfiltration and, at the column's last layer, the flow across
// its bottom (down: deep, up: supply).
inline void BookLayerLoads(TracerColumnLoads& loads, double interflow, double river, double exfiltration,
                           double bottom, bool lastLayer) {
    loads.Interflow += interflow;
    if (river > 0) loads.River += river; else loads.Exfiltration -= river;
    loads.Exfiltration += exfiltration;
    if (lastLayer) {
        if (bottom > 0) loads.Deep += bottom; else loads.Supply -= bottom;
    }
}

// With the groundwater model the aquifer's first layer is the saturated
// zone itself: what the column drained into it (at the groundwater table,
// but for what was pumped, and across its bottom) less what it drew from it
// stays in that zone. The water went to the groundwater model, whose flows
// take the solute on from there.
inline double HandedToAquifer(const TracerColumnWater& w, TracerColumnLoads& loads, const double* aquiferConc) {
    if (!aquiferConc) return 0;
    // A load the pumping owes leaves the mixed zone (MixPumped), not the
    // water drained at the groundwater table.
    loads.Pumped = w.PumpLoad >= 0 ? 0.0 : loads.Baseflow * w.PumpedShare;
    return loads.Baseflow - loads.Pumped + loads.Deep - loads.Supply + w.AquiferLoad;
}

// The saturated zone mixes with the aquifer below and the load handed to
// it, less the load the pumping owes when that is set.
inline double MixPumped(const TracerColumnWater& w, TracerColumnLoads& loads, int g, int L, std::span<double> amounts,
                        std::span<const double> held, double* aquiferConc) {
    const double handed = HandedToAquifer(w, loads, aquiferConc);
    if (!aquiferConc || w.PumpLoad < 0) return MixSaturatedZone(g, L, amounts, held, w.AquiferWater, aquiferConc, handed);
    double pumped = w.PumpLoad;
    const double mixed = MixSaturatedZone(g, L, amounts, held, w.AquiferWater, aquiferConc, handed, &pumped);
    loads.Pumped = pumped;
    return mixed;
}

// The aquifer's water below the column decays with the column.
inline void DecayAquiferBelow(TracerColumnLoads& loads, const TracerColumnWater& w, const TracerKind& kind,
                              double* aquiferConc) {
    if (!aquiferConc) return;
    loads.AquiferDecay += *aquiferConc * w.AquiferWater * (1 - kind.Decay);
    *aquiferConc *= kind.Decay;
}

// A solute held as concentrations. Each layer's start amount is worked out
// as the layers move from the top down; the values at entry that are read
// after their layer moved are the surface's and layer 1's.
TracerColumnLoads MoveConcentrations(const TracerColumnWater& w, const TracerStepWater& s,
                                     const TracerInflowConcentrations& in, const TracerKind& kind,
                                     std::span<double> U, double* aquiferConc, std::span<double> scratch) {
    TracerColumnLoads loads;
    const int L = s.Layers;
    const size_t n1 = static_cast<size_t>(L) + 1;
    std::span<double> amounts = scratch.subspan(0, n1);  // of the layers that mix, at the end
    const double tau = s.tau;
    const double* D = s.own.data();

    // The surface: the step's input joins the water already there.
    const double inputLoad = in.Input * w.Rain + in.Silting * w.SurfaceSilting;
    loads.Input = inputLoad + in.Silting * w.DirectSilting;
    U[0] = s.pondMixed > NoWater ? (U[0] * w.PondStart + inputLoad) / s.pondMixed : in.Input;
    loads.Evapotranspiration += U[0] * s.pondTaken;
    const double surface = U[0], first = U[1];
    const double macroporeLoad = surface * s.macroporeWater;

    // Load entering layer 1 through the surface (negative: leaving it upward).
    double IN = s.infiltration > 0 ? surface * s.infiltration : -first * s.upward;
    double above = surface;
    const int g = w.GroundwaterLayer;
    for (int j = 1; j <= L; ++j) {
        // Amount at the start of the solver's step.
        const double u = U[j];
        const double supply = s.supply[j];
        const double toLayer = s.macroporeWater > 0 ? macroporeLoad * s.macro[j] / s.macroporeWater : 0.0;
        loads.Supply += in.Supply * supply;
        loads.Baseflow += u * s.drained[j];
        loads.Evapotranspiration += u * s.taken[j];
        const double A = u * s.kept[j] + toLayer + in.Supply * supply;

        const double q = w.interfaceFlux[j];
        const double w0 = s.start[j];
        const double c0 = w0 > NoWater ? A / w0 : u;
        const bool own = D[j] > 0.99999;
        double BOT;
        if (q > 0) {
            const double below = j < L ? U[j + 1] : in.Supply;
            BOT = -below * q * tau;
        } else if (own) {
            BOT = -c0 * q * tau;
        } else {
            const double H = s.ownFlux[j];
            BOT = -above * (q - H) * tau - c0 * H * tau;
        }
        auto lateral = [&](double Y) {
            return own ? c0 * Y * tau : (Y - Y * D[j]) * above * tau + c0 * Y * D[j] * tau;
        };
        const double XIF = lateral(s.interflow[j]);
        const double XEX = lateral(s.exfiltration[j]);
        const double RI = w.riverInfiltration[j];
        const double XRI = RI > 0 ? RI * in.River * tau : RI * c0 * tau;
        const double w1 = s.after[j];
        const double amount = A + IN - BOT - XIF - XEX + XRI;
        const double c = w1 > NoWater ? amount / w1 : 0.0;
        if (!(w1 > NoWater)) loads.Exfiltration += amount;
        BookLayerLoads(loads, XIF, XRI, XEX, BOT, j == L);
        IN = BOT;
        above = c;
        // Above the groundwater layer the value goes through its amount and
        // back, as the mixed layers below do.
        const double held = c * w1;
        if (j < g) {
            U[j] = w1 > NoWater ? held / w1 : c;
        } else {
            amounts[j] = held;
            U[j] = c;
        }
    }

    // The surface: the rest of its water runs off or stays in the pond.
    const double amount = surface * s.surfaceLeftOver + first * s.upward + in.Supply * s.supplyTop;
    loads.Supply += in.Supply * s.supplyTop;
    const double c = s.surfaceRest > NoWater ? amount / s.surfaceRest : surface;
    loads.Direct += c * s.directWater;
    U[0] = c;
    loads.Direct += in.Silting * w.DirectSilting;

    // The saturated zone mixes with itself and the aquifer.
    std::span<const double> held(s.after.data(), n1);
    loads.Aquifer = MixPumped(w, loads, g, L, amounts, held, aquiferConc);
    for (int j = std::max(g, 1); j <= L; ++j) U[j] = held[j] > NoWater ? amounts[j] / held[j] : U[j];

    // Decay of everything stored.
    if (kind.Decay != 1) {
        loads.Decay += U[0] * w.PondEnd * (1 - kind.Decay);
        U[0] *= kind.Decay;
        for (int j = 1; j <= L; ++j) {
            loads.Decay += U[j] * held[j] * (1 - kind.Decay);
            U[j] *= kind.Decay;
        }
        DecayAquiferBelow(loads, w, kind, aquiferConc);
    }
    return loads;
}

// A solute held as amounts, each outflow capped at `MaxConc` times its water.
TracerColumnLoads MoveAmounts(const TracerColumnWater& w, const TracerStepWater& s,
                              const TracerInflowConcentrations& in, const TracerKind& kind, std::span<double> U,
                              double* aquiferConc, std::span<double> scratch) {
    TracerColumnLoads loads;
    const int L = s.Layers;
    const size_t n1 = static_cast<size_t>(L) + 1;
    std::span<double> A = scratch.subspan(0, n1);  // amount of each layer at the start of the step
    const double tau = s.tau;
    const double MC = std::max(kind.MaxConc, 0.0);
    const double* D = s.own.data();
    auto own = [&](int j) { return D[j] > 0.99999; };

    // The surface: the step's input joins the water already there.
    const double inputLoad = in.Input * w.Rain + in.Silting * w.SurfaceSilting;
    loads.Input = inputLoad + in.Silting * w.DirectSilting;
    U[0] += inputLoad;
    const double surface = U[0];

    // Amount of each layer at the start of the solver's step.
    double surfaceAmount = surface;
    double macroporeLoad = 0;
    if (s.macroporeWater > 0 && w.SurfaceLeft > NoWater)
        macroporeLoad = std::min(MC * s.macroporeWater, surface * s.surfaceMacroporeShare);
    for (int j = 1; j <= L; ++j) {
        const double macro = s.macro[j], supply = s.supply[j], drained = s.drained[j];
        const double toLayer = s.macroporeWater > 0 ? macroporeLoad * macro / s.macroporeWater : 0.0;
        loads.Supply += in.Supply * supply;
        double base = 0;
        if (drained > 0) {
            const double w0 = s.start[j] + drained - macro - supply;
            base = std::min(MC * drained, w0 > NoWater ? U[j] * s.drainShare[j] : U[j]);
            base = std::max(0.0, base);
        }
        loads.Baseflow += base;
        A[j] = U[j] + toLayer + in.Supply * supply - base;
    }
    surfaceAmount -= macroporeLoad;

    // Load entering layer 1 through the surface (negative: leaving it upward).
    const double infiltration = s.infiltration, upward = s.upward;
    double top = 0;
    if (infiltration > 0) {
        top = w.SurfaceLeft > NoWater ? std::min(MC * infiltration, surface * s.surfaceInfiltrationShare) : 0.0;
        top = std::max(0.0, top);
    } else if (upward > 0 && w.thetaStart[1] > 0.001) {
        top = -std::min(MC * upward, s.upwardRate * A[1] / w.thetaStart[1]);
    }
    surfaceAmount -= top;

    // The layers from the top down.
    double passConc = w.SurfaceLeft > NoWater ? surface / w.SurfaceLeft : 0.0;
    double IN = top;
    for (int j = 1; j <= L; ++j) {
        const double q = w.interfaceFlux[j];
        const double H = s.ownFlux[j];
        const double conc0 = w.thetaStart[j] > 0.001 ? A[j] / s.start[j] : 0.0;
        double BOT = 0;
        if (q > 0) {
            if (j < L) {
                const double below = w.thetaStart[j + 1] > 0.001 ? A[j + 1] / s.start[j + 1] : 0.0;
                BOT = -std::min(MC * q * tau, below * q * tau);
            } else {
                BOT = -std::min(MC * q * tau, in.Supply * q * tau);
            }
        } else if (q < 0) {
            const double P = own(j) ? conc0 * (-q) * tau : conc0 * (-H) * tau + passConc * (H - q) * tau;
            BOT = std::min(MC * (-q) * tau, std::max(0.0, P));
        }
        auto lateral = [&](double Y) {
            if (!(Y > 0)) return 0.0;
            const double P = own(j) ? conc0 * Y * tau : conc0 * Y * D[j] * tau + passConc * (Y - Y * D[j]) * tau;
            return std::min(MC * Y * tau, std::max(0.0, P));
        };
        const double XIF = lateral(s.interflow[j]);
        const double XEX = lateral(s.exfiltration[j]);
        const double RI = w.riverInfiltration[j];
        const double XRI = RI > 0 ? RI * in.River * tau : -std::min(MC * (-RI) * tau, conc0 * (-RI) * tau);
        U[j] = A[j] + IN - BOT - XIF - XEX + XRI;
        const double water = s.after[j];
        passConc = water > NoWater ? U[j] / water : 0.0;
        BookLayerLoads(loads, XIF, XRI, XEX, BOT, j == L);
        IN = BOT;
    }

    // The surface: the rest of its water runs off or stays in the pond.
    surfaceAmount += in.Supply * s.supplyTop;
    loads.Supply += in.Supply * s.supplyTop;
    double direct = 0;
    if (s.directWater > 0) direct = std::min(MC * s.directWater, std::max(0.0, surfaceAmount) * s.directShare);
    loads.Direct += direct;
    U[0] = surfaceAmount - direct;
    loads.Direct += in.Silting * w.DirectSilting;

    // The saturated zone mixes with itself and the aquifer: the stored
    // values are the amounts.
    loads.Aquifer =
        MixPumped(w, loads, w.GroundwaterLayer, L, U, std::span<const double>(s.after.data(), n1), aquiferConc);

    // Decay of everything stored.
    if (kind.Decay != 1) {
        loads.Decay += U[0] * (1 - kind.Decay);
        U[0] *= kind.Decay;
        for (int j = 1; j <= L; ++j) {
            loads.Decay += U[j] * (1 - kind.Decay);
            U[j] *= kind.Decay;
        }
        DecayAquiferBelow(loads, w, kind, aquiferConc);
    }
    return loads;
}

}  // namespace

TracerColumnLoads TransportTracerColumn(const TracerColumnWater& w, const TracerStepWater& s,
                                        const TracerInflowConcentrations& in, const TracerKind& kind,
                                        std::span<double> U, double* aquiferConc, std::span<double> scratch) {
    return kind.Evaporating ? MoveConcentrations(w, s, in, kind, U, aquiferConc, scratch)
                            : MoveAmounts(w, s, in, kind, U, aquiferConc, scratch);
}

TracerColumnLoads TransportTracerColumn(const TracerColumnWater& w, const TracerInflowConcentrations& in,
                                        const TracerKind& kind, std::span<double> U, double* aquiferConc,
                                        std::span<double> scratch) {
    TracerStepWater water;
    water.Set(w);
    return TransportTracerColumn(w, water, in, kind, U, aquiferConc, scratch);
}

}  // namespace unsatzon
