// A solute's iteration step against the plain computation, bit for bit on
// random columns: the water of the step worked out layer by layer, the
// solute's values at entry kept apart, every layer's start amount before the
// layers move from the top down, then the mixing of all layers' amounts and
// the decay. Both formulations, capped or not, decaying or not, with and
// without an aquifer, groundwater layers anywhere in the column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "soil/unsatzon_tracer_physics.h"
#include "support/test_support.h"

namespace soil_unsatzon_tracer_plain_test {

using namespace unsatzon;

namespace {

// Water at or below this amount counts as none: each division by a water amount is guarded by ">
// NoWater", so empty or vanishing water takes a fallback value instead of a quotient.
constexpr double NoWater = 1e-300;

using testsupport::SameBits;

// The water terms of one step [mm over the step unless said], per layer 1..L.
struct PlainWater {
    // tau turns a rate into mm over the step and beta = tau / 1000 turns it into metres. The
    // per-layer vectors have L + 1 entries, with index 0 unused for layers.
    int L = 0;
    double tau = 0, beta = 0, q0 = 0, infiltration = 0, upward = 0, macroporeWater = 0, supplyTop = 0;
    double directWater = 0, pondMixed = 0, pondTaken = 0, surfaceMacroporeShare = 0, surfaceInfiltrationShare = 0;
    double upwardRate = 0, surfaceLeftOver = 0, surfaceRest = 0, directShare = 0;
    std::vector<double> own, ownFlux, macro, supply, drained, start, after, kept, taken, drainShare, interflow,
        exfiltration;

    // Every water term is derived once from the column's water here, so PlainStep reads only
    // finished numbers and never touches w's rates twice.
    explicit PlainWater(const TracerColumnWater& w) : L(w.Layers) {
        const size_t n = static_cast<size_t>(L) + 1;
        for (auto* a : {&own, &ownFlux, &macro, &supply, &drained, &start, &after, &kept, &taken, &drainShare,
                        &interflow, &exfiltration})
            a->assign(n, 0.0);
        tau = w.mmPerRate;
        beta = tau / 1000;
        q0 = w.interfaceFlux[0];
        // interfaceFlux is negative downward, so at most one of infiltration and upward is
        // nonzero: q0 = -2e-8 with tau 5e5 gives 10 mm infiltration and 0 upward.
        infiltration = q0 < 0 ? -q0 * tau : 0.0;
        upward = q0 > 0 ? q0 * tau : 0.0;
        for (int j = 1; j <= L; ++j) macroporeWater += std::max(0.0, w.macroporeInflow[j]) * tau;
        supplyTop = std::max(0.0, w.capillarySupply[0]) * tau;
        directWater = std::max(0.0, w.DirectRunoff - w.DirectSilting);
        const double surfaceInput = w.Rain + w.SurfaceSilting;
        pondMixed = w.PondStart + surfaceInput;
        // Surface water that neither stayed in SurfaceLeft nor arrived later, clamped at zero; the
        // concentration formulation charges it to Evapotranspiration.
        pondTaken = std::max(0.0, w.PondStart + surfaceInput - w.SurfaceLeft);
        // Surface water left once macropores and matrix infiltration have drawn on it, e.g.
        // SurfaceLeft 10, macropores 3, infiltration 4 leave 3.
        surfaceLeftOver = std::max(0.0, w.SurfaceLeft - macroporeWater - infiltration);
        surfaceRest = surfaceLeftOver + upward + supplyTop;
        // Shares of SurfaceLeft taken by macropores and by infiltration, capped at 1 and zero when
        // the surface holds no water.
        surfaceMacroporeShare = w.SurfaceLeft > NoWater ? std::min(1.0, macroporeWater / w.SurfaceLeft) : 0.0;
        surfaceInfiltrationShare = w.SurfaceLeft > NoWater ? std::min(1.0, infiltration / w.SurfaceLeft) : 0.0;
        // Multiplied by A[1] / thetaStart[1] this gives upward times the concentration of layer
        // 1's start water, since beta * q0 * A / (dz * theta) = upward * A / start.
        upwardRate = beta * q0 / w.thickness[1];
        // Share of the surface's end water that leaves as direct runoff: 6 mm direct over a 2 mm
        // pond gives 0.75; with no pond at the end all of it leaves.
        directShare = w.PondEnd > 0 ? directWater / (directWater + w.PondEnd) : 1.0;
        for (int j = 1; j <= L; ++j) {
            // Water leaving the layer by interflow, baseflow, its lower boundary (downward flux is
            // negative, hence the minus) and exfiltration, as a rate.
            const double out =
                w.layerInterflow[j] + w.baseflowWithdrawal[j] - w.interfaceFlux[j] + w.riverExfiltration[j];
            own[j] = 1.0;
            if (out > 0 && w.thetaStart[j] > 0) {
                // The layer's start water as a rate over the step; if it cannot cover the outflow,
                // own is the covered share, e.g. 5 mm against 20 mm out gives 0.25 and the rest
                // passes through from above.
                const double a = w.thetaStart[j] * w.thickness[j] / beta;
                if (a > 0 && a < out) own[j] = a / out;
            }
            // Part of the lower-boundary flux served by the layer's own water; the remainder, q -
            // H, carries water from above.
            ownFlux[j] = w.interfaceFlux[j] * own[j];
            macro[j] = std::max(0.0, w.macroporeInflow[j]) * tau;
            supply[j] = std::max(0.0, w.capillarySupply[j]) * tau;
            drained[j] = std::max(0.0, w.baseflowWithdrawal[j]) * tau;
            const double before = 1000 * w.thickness[j] * w.thetaBefore[j];
            start[j] = 1000 * w.thickness[j] * w.thetaStart[j];
            after[j] = 1000 * w.thickness[j] * w.thetaNew[j];
            // Water that vanished between before and start beyond macropore inflow, supply and
            // drainage: 30 mm before and 20 mm at the start with nothing else give 10 taken and 20
            // kept.
            taken[j] = std::max(0.0, before + macro[j] + supply[j] - drained[j] - start[j]);
            kept[j] = before - drained[j] - taken[j];
            // The layer's water before drainage but without macropore and capillary gains, so
            // drainShare is the drained fraction of it.
            const double w0 = start[j] + drained[j] - macro[j] - supply[j];
            drainShare[j] = w0 > NoWater ? std::min(1.0, drained[j] / w0) : 0.0;
            interflow[j] = std::max(0.0, w.layerInterflow[j]);
            exfiltration[j] = std::max(0.0, w.riverExfiltration[j]);
        }
    }
};

// Reference step in plain order: surface input, a snapshot of the entry values, each layer's start
// amount, the top boundary, layers from the top down, the surface at the end, the saturated-zone
// mixing, then decay. It updates U and the aquifer concentration in place and returns the loads.
TracerColumnLoads PlainStep(const TracerColumnWater& w, const TracerInflowConcentrations& in, const TracerKind& kind,
                            std::vector<double>& U, double* aquiferConc) {
    const PlainWater s(w);
    TracerColumnLoads loads;
    const int L = s.L;
    const size_t n1 = static_cast<size_t>(L) + 1;
    std::vector<double> U0(n1), A(n1, 0.0);
    const double tau = s.tau;
    const bool evaporating = kind.Evaporating;
    // Every outgoing load in the amount formulation is capped at MC times its water; a negative
    // MaxConc caps at zero.
    const double MC = std::max(kind.MaxConc, 0.0);
    // Shares within 1e-5 of one take the fully-own path.
    auto own = [&](int j) { return s.own[j] > 0.99999; };

    const double inputLoad = in.Input * w.Rain + in.Silting * w.SurfaceSilting;
    // The directly silted load counts as input here but never reaches the surface; it is added
    // straight to Direct at the end.
    loads.Input = inputLoad + in.Silting * w.DirectSilting;
    if (evaporating) {
        // The pond mixes with the input: 2 mm at 1 plus 8 mm of rain at 3 gives (2 + 24) / 10 =
        // 2.6; with no water it takes the input's concentration.
        U[0] = s.pondMixed > NoWater ? (U[0] * w.PondStart + inputLoad) / s.pondMixed : in.Input;
        loads.Evapotranspiration += U[0] * s.pondTaken;
    } else {
        U[0] += inputLoad;
    }
    // All start values below are read from this snapshot, so a layer already moved in the top-down
    // loop never feeds a later layer's start.
    for (size_t j = 0; j < n1; ++j) U0[j] = U[j];

    double surfaceAmount = evaporating ? 0.0 : U0[0];
    double macroporeLoad = 0;
    if (evaporating) {
        macroporeLoad = U0[0] * s.macroporeWater;
    } else if (s.macroporeWater > 0 && w.SurfaceLeft > NoWater) {
        macroporeLoad = std::min(MC * s.macroporeWater, U0[0] * s.surfaceMacroporeShare);
    }
    for (int j = 1; j <= L; ++j) {
        const double macro = s.macro[j], supply = s.supply[j], drained = s.drained[j];
        // Each layer gets the macropore load in proportion to its share of the macropore water.
        const double toLayer = s.macroporeWater > 0 ? macroporeLoad * macro / s.macroporeWater : 0.0;
        loads.Supply += in.Supply * supply;
        if (evaporating) {
            loads.Baseflow += U0[j] * drained;
            loads.Evapotranspiration += U0[j] * s.taken[j];
            // Concentrations keep only the kept water's share, so uptake leaves with its solute;
            // amounts keep U0 whole, so uptake concentrates the rest.
            A[j] = U0[j] * s.kept[j] + toLayer + in.Supply * supply;
        } else {
            double base = 0;
            if (drained > 0) {
                const double w0 = s.start[j] + drained - macro - supply;
                // Baseflow takes the drained share of the layer's amount, capped at MC times the
                // drained water and never negative.
                base = std::min(MC * drained, w0 > NoWater ? U0[j] * s.drainShare[j] : U0[j]);
                base = std::max(0.0, base);
            }
            loads.Baseflow += base;
            A[j] = U0[j] + toLayer + in.Supply * supply - base;
        }
    }
    surfaceAmount -= evaporating ? 0.0 : macroporeLoad;

    const double infiltration = s.infiltration, upward = s.upward;
    double top = 0;
    if (evaporating) {
        // Infiltration carries the surface concentration down; an upward flux carries layer 1's
        // concentration out, hence the negative sign.
        top = infiltration > 0 ? U0[0] * infiltration : -U0[1] * upward;
    } else if (infiltration > 0) {
        top = w.SurfaceLeft > NoWater ? std::min(MC * infiltration, U0[0] * s.surfaceInfiltrationShare) : 0.0;
        top = std::max(0.0, top);
    } else if (upward > 0 && w.thetaStart[1] > 0.001) {
        top = -std::min(MC * upward, s.upwardRate * A[1] / w.thetaStart[1]);
    }
    surfaceAmount -= evaporating ? 0.0 : top;

    // above is the concentration of water arriving from above and IN the load entering layer j
    // through its top; BOT, positive downward, becomes the next layer's IN.
    double above = evaporating ? U0[0] : 0.0;
    double aboveWater = 0, aboveAmount = 0;
    double IN = top;
    for (int j = 1; j <= L; ++j) {
        const double q = w.interfaceFlux[j];
        const double H = s.ownFlux[j];
        const double D = s.own[j];
        double BOT = 0, XIF = 0, XEX = 0, XRI = 0;
        const double IF = s.interflow[j], EX = s.exfiltration[j];
        const double RI = w.riverInfiltration[j];
        if (evaporating) {
            const double w0 = s.start[j];
            const double c0 = w0 > NoWater ? A[j] / w0 : U0[j];
            if (q > 0) {
                const double below = j < L ? U0[j + 1] : in.Supply;
                BOT = -below * q * tau;
            } else if (own(j)) {
                BOT = -c0 * q * tau;
            } else {
                // For a layer short of its own water, the passing part q - H carries the
                // concentration from above and H the layer's own.
                BOT = -above * (q - H) * tau - c0 * H * tau;
            }
            auto lateral = [&](double Y) {
                return own(j) ? c0 * Y * tau : (Y - Y * D) * above * tau + c0 * Y * D * tau;
            };
            XIF = lateral(IF);
            XEX = lateral(EX);
            XRI = RI > 0 ? RI * in.River * tau : RI * c0 * tau;
            const double w1 = s.after[j];
            const double amount = A[j] + IN - BOT - XIF - XEX + XRI;
            // A layer with no water at the end is emptied and its whole amount booked as
            // exfiltration, so the balance still closes.
            U[j] = w1 > NoWater ? amount / w1 : 0.0;
            if (!(w1 > NoWater)) loads.Exfiltration += amount;
            above = U[j];
        } else {
            const double conc0 = w.thetaStart[j] > 0.001 ? A[j] / s.start[j] : 0.0;
            // Layer 1 takes the surface concentration U0[0] / SurfaceLeft; lower layers take the
            // end concentration of the layer above.
            const double passConc = j == 1 ? (w.SurfaceLeft > NoWater ? U0[0] / w.SurfaceLeft : 0.0)
                                           : (aboveWater > NoWater ? aboveAmount / aboveWater : 0.0);
            if (q > 0) {
                if (j < L) {
                    const double below = w.thetaStart[j + 1] > 0.001 ? A[j + 1] / s.start[j + 1] : 0.0;
                    BOT = -std::min(MC * q * tau, below * q * tau);
                } else {
                    BOT = -std::min(MC * q * tau, in.Supply * q * tau);
                }
            } else if (q < 0) {
                // With own share 0.25, q = -20, conc0 1 and passConc 3, P = 1 x 5 + 3 x 15 = 50.
                const double P = own(j) ? conc0 * (-q) * tau : conc0 * (-H) * tau + passConc * (H - q) * tau;
                BOT = std::min(MC * (-q) * tau, std::max(0.0, P));
            }
            auto lateral = [&](double Y) {
                if (!(Y > 0)) return 0.0;
                const double P = own(j) ? conc0 * Y * tau : conc0 * Y * D * tau + passConc * (Y - Y * D) * tau;
                return std::min(MC * Y * tau, std::max(0.0, P));
            };
            XIF = lateral(IF);
            XEX = lateral(EX);
            // River infiltration brings the river's concentration; river exfiltration (negative
            // RI) removes the layer's, capped.
            XRI = RI > 0 ? RI * in.River * tau : -std::min(MC * (-RI) * tau, conc0 * (-RI) * tau);
            U[j] = A[j] + IN - BOT - XIF - XEX + XRI;
            aboveWater = s.after[j];
            aboveAmount = U[j];
        }
        loads.Interflow += XIF;
        if (XRI > 0) loads.River += XRI; else loads.Exfiltration -= XRI;
        loads.Exfiltration += XEX;
        // Only the lowest layer's lower boundary leaves the column: downward as Deep, upward as
        // supply from below.
        if (j == L) {
            if (BOT > 0) loads.Deep += BOT; else loads.Supply -= BOT;
        }
        IN = BOT;
    }

    if (evaporating) {
        // The surface's end concentration mixes the leftover surface water, layer 1's upward water
        // at its start concentration and the top supply.
        const double amount = U0[0] * s.surfaceLeftOver + U0[1] * upward + in.Supply * s.supplyTop;
        loads.Supply += in.Supply * s.supplyTop;
        const double c = s.surfaceRest > NoWater ? amount / s.surfaceRest : U0[0];
        loads.Direct += c * s.directWater;
        U[0] = c;
    } else {
        surfaceAmount += in.Supply * s.supplyTop;
        loads.Supply += in.Supply * s.supplyTop;
        double direct = 0;
        if (s.directWater > 0) direct = std::min(MC * s.directWater, std::max(0.0, surfaceAmount) * s.directShare);
        loads.Direct += direct;
        U[0] = surfaceAmount - direct;
    }
    loads.Direct += in.Silting * w.DirectSilting;

    // Every layer's amount, the mixed ones shared by water, back to the
    // stored values.
    std::vector<double> amounts(n1, 0.0);
    // Amounts are what MixSaturatedZone shares by water, so concentrations are turned into amounts
    // with the end water first.
    for (int j = 1; j <= L; ++j) amounts[j] = evaporating ? U[j] * s.after[j] : U[j];
    // With the groundwater model what the column drained into its
    // saturated zone, less what it drew from it, and what the model's flows
    // brought stay in the zone.
    if (aquiferConc) loads.Pumped = loads.Baseflow * w.PumpedShare;
    // The net load handed to the saturated zone: drained less pumped, deep percolation, less what
    // was drawn from below, plus the groundwater flows' load.
    const double handed = aquiferConc ? loads.Baseflow - loads.Pumped + loads.Deep - loads.Supply + w.AquiferLoad : 0.0;
    loads.Aquifer = MixSaturatedZone(w.GroundwaterLayer, L, amounts, s.after, w.AquiferWater, aquiferConc, handed);
    for (int j = 1; j <= L; ++j) {
        if (evaporating)
            U[j] = s.after[j] > NoWater ? amounts[j] / s.after[j] : U[j];
        else
            U[j] = amounts[j];
    }

    if (kind.Decay != 1) {
        // Held as concentration, the pond's amount is U[0] times the end pond water; held as
        // amount, U[0] is already the load.
        const double pond = evaporating ? w.PondEnd : 1.0;
        loads.Decay += U[0] * pond * (1 - kind.Decay);
        U[0] *= kind.Decay;
        for (int j = 1; j <= L; ++j) {
            const double amount = evaporating ? U[j] * s.after[j] : U[j];
            loads.Decay += amount * (1 - kind.Decay);
            U[j] *= kind.Decay;
        }
        if (aquiferConc) {
            // The aquifer's own decay is booked apart from the column's.
            loads.AquiferDecay += *aquiferConc * w.AquiferWater * (1 - kind.Decay);
            *aquiferConc *= kind.Decay;
        }
    }
    return loads;
}

// Fixed order, so the index in a failing "load k" message names one load.
std::vector<double> Fields(const TracerColumnLoads& l) {
    return {l.Input,    l.Supply, l.River, l.Direct,           l.Interflow, l.Baseflow,
            l.Exfiltration, l.Deep, l.Evapotranspiration, l.Decay, l.Aquifer, l.AquiferDecay, l.Pumped};
}

}  // namespace

// Three thousand random columns with three solutes each, checking TransportTracerColumn with its
// precomputed step water against PlainStep to the last bit.
TEST(SoilTracerStep, AgainstThePlainComputationBitForBitOnRandomColumns) {
    testsupport::RandomCases random(20261212);
    auto u = [&] { return random.Uniform(0, 1); };
    auto chance = [&](double p) { return u() < p; };
    // Kept from column to column (and from solute to solute), as a row's
    // work keeps them: arrays of an earlier, larger column stay behind.
    TracerStepWater kept;
    std::vector<double> scratch;
    for (int trial = 0; trial < 3000; ++trial) {
        // (trial * 5) % 10 is 0 for even trials and 5 for odd, so columns have 1 or 6 layers.
        const int L = 1 + (trial * 5) % 10;
        const size_t n = static_cast<size_t>(L) + 1;
        // The scratch only grows, so values from a larger earlier column stay behind its end.
        if (scratch.size() < 3 * n) scratch.assign(3 * n, 0.0);
        // tau lies between 60000 and 660000, the mm that a rate of one yields over the step.
        const double tau = 1000 * (60 + 600 * u());
        std::vector<double> dz(n), before(n), start(n), after(n), sat(n, 0.45), q(n), inter(n, 0.0), ri(n, 0.0),
            ex(n, 0.0), cap(n, 0.0), bf(n, 0.0), macro(n, 0.0);
        for (size_t j = 1; j < n; ++j) {
            dz[j] = 0.05 + 0.2 * u();
            before[j] = chance(0.05) ? 0.0 : 0.45 * u();
            if (chance(0.3)) macro[j] = (chance(0.8) ? 2e-7 : -2e-8) * u();
            if (chance(0.2)) cap[j] = (chance(0.8) ? 1e-7 : -1e-8) * u();
            if (chance(0.2)) bf[j] = (chance(0.8) ? 1e-7 : -1e-8) * u();
            // Layers dry at the start or at the end, thin films below the
            // thresholds, and layers whose water does not change.
            start[j] = chance(0.05) ? 0.0 : chance(0.03) ? 5e-4 * u() : std::max(0.0, before[j] + (2 * u() - 1) * 0.05);
            after[j] = chance(0.04) ? 0.0 : chance(0.1) ? start[j] : 0.45 * u();
            if (chance(0.4)) inter[j] = (chance(0.9) ? 1e-7 : -1e-8) * u();
            if (chance(0.2)) ri[j] = (2 * u() - 1) * 1e-7;
            if (chance(0.2)) ex[j] = (chance(0.9) ? 1e-7 : -1e-8) * u();
        }
        // Fluxes of either sign, some too large for a layer's own water.
        for (size_t j = 0; j < n; ++j) q[j] = chance(0.1) ? 0.0 : (u() - 0.6) * (chance(0.2) ? 2e-4 : 2e-7);
        if (chance(0.2)) cap[0] = 1e-8 * u();
        TracerColumnWater w;
        w.Layers = L;
        // Mostly inside the column; at its top, its bottom, or outside it now and then.
        w.GroundwaterLayer = chance(0.05) ? L + 1 : chance(0.05) ? 0 : 1 + static_cast<int>(u() * L);
        w.mmPerRate = tau;
        w.thickness = dz;
        w.thetaBefore = before;
        w.thetaStart = start;
        w.thetaNew = after;
        w.thetaSat = sat;
        w.interfaceFlux = q;
        w.layerInterflow = inter;
        w.riverInfiltration = ri;
        w.riverExfiltration = ex;
        w.capillarySupply = cap;
        w.baseflowWithdrawal = bf;
        w.macroporeInflow = macro;
        w.Rain = chance(0.3) ? 0.0 : 20 * u();
        w.SurfaceSilting = chance(0.2) ? 3 * u() : 0.0;
        w.DirectSilting = chance(0.2) ? 2 * u() : 0.0;
        w.PondStart = chance(0.4) ? 5 * u() : 0.0;
        w.SurfaceLeft = chance(0.1) ? 0.0 : std::max(0.0, w.PondStart + w.Rain + w.SurfaceSilting - u());
        w.PondEnd = chance(0.5) ? 3 * u() : 0.0;
        w.DirectRunoff = chance(0.3) ? 0.0 : 10 * u() + w.DirectSilting;

        // Columns whose solutes are all held as concentrations set the water
        // without the shares only solutes held as amounts use.
        const bool amountsToo = chance(0.6);
        kept.Set(w, amountsToo);
        for (int solute = 0; solute < 3; ++solute) {
            TracerKind kind;
            // With amountsToo, solute 1 is held as amounts and the other two as concentrations;
            // without it all three are concentrations.
            kind.Evaporating = !amountsToo || solute != 1;
            kind.MaxConc = chance(0.3) ? 0.5 * u() : 100;
            kind.Decay = chance(0.3) ? 0.9 + 0.1 * u() : 1.0;
            TracerInflowConcentrations in;
            in.Input = 3 * u();
            in.Silting = 2 * u();
            in.Supply = u();
            in.River = 4 * u();
            w.AquiferWater = chance(0.4) ? 50 * u() : 0.0;
            w.AquiferLoad = chance(0.3) ? 10 * (u() - 0.3) : 0.0;
            w.PumpedShare = chance(0.2) ? u() : 0.0;
            std::vector<double> plain(n);
            plain[0] = kind.Evaporating ? 2 * u() : w.PondStart * u();
            for (size_t j = 1; j < n; ++j)
                plain[j] = kind.Evaporating ? 2 * u() : 2 * u() * 1000 * before[j] * dz[j];
            std::vector<double> moved = plain;
            const double aquifer0 = 3 * u();
            double aquiferPlain = aquifer0, aquiferMoved = aquifer0;
            // An aquifer pointer is passed now and then even with no aquifer water.
            const bool aquifer = w.AquiferWater > 0 || chance(0.1);
            const TracerColumnLoads a = PlainStep(w, in, kind, plain, aquifer ? &aquiferPlain : nullptr);
            const TracerColumnLoads b =
                TransportTracerColumn(w, kept, in, kind, moved, aquifer ? &aquiferMoved : nullptr, scratch);
            SCOPED_TRACE(::testing::Message() << "trial " << trial << ", solute " << solute << ", layers " << L
                                              << ", groundwater layer " << w.GroundwaterLayer);
            for (size_t j = 0; j < n; ++j) EXPECT_TRUE(SameBits(plain[j], moved[j])) << "level " << j;
            EXPECT_TRUE(SameBits(aquiferPlain, aquiferMoved));
            const std::vector<double> fa = Fields(a), fb = Fields(b);
            for (size_t k = 0; k < fa.size(); ++k) EXPECT_TRUE(SameBits(fa[k], fb[k])) << "load " << k;
        }
    }
}

}  // namespace soil_unsatzon_tracer_plain_test
