// The solutes of a column moved with the water worked out once for all of
// them (one kept object, set for columns of changing size) against each
// solute moved with its water worked out anew, over generated columns in
// both formulations: every stored value, the aquifer and every load bit for
// bit. Solutes held as concentrations also with the water set without the
// shares only solutes held as amounts use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "soil/unsatzon_tracer_physics.h"
#include "support/test_support.h"

namespace soil_unsatzon_tracer_shared_test {

using namespace unsatzon;

namespace {

using testsupport::SameBits;

}  // namespace

TEST(SoilTracerSharedWater, EachSoluteMovesAsItWouldAlone) {
    std::mt19937 random(47);
    std::uniform_real_distribution<double> u(0, 1);
    auto chance = [&](double p) { return u(random) < p; };
    // Kept from column to column, as a row's work keeps it; the second one
    // set as for columns whose solutes are all held as concentrations.
    TracerStepWater shared, concentrationsOnly;
    for (int trial = 0; trial < 1500; ++trial) {
        const int L = 1 + (trial * 7) % 9;
        const size_t n = static_cast<size_t>(L) + 1;
        const double tau = 1000 * (60 + 600 * u(random));
        std::vector<double> dz(n), before(n), start(n), after(n), sat(n, 0.45), q(n), inter(n, 0.0), ri(n, 0.0),
            ex(n, 0.0), cap(n, 0.0), bf(n, 0.0), macro(n, 0.0);
        for (size_t j = 1; j < n; ++j) {
            dz[j] = 0.05 + 0.2 * u(random);
            before[j] = chance(0.05) ? 0.0 : 0.45 * u(random);
            // Water that arrived or left before the solver, or none.
            if (chance(0.3)) macro[j] = (chance(0.8) ? 2e-7 : -2e-8) * u(random);
            if (chance(0.2)) cap[j] = (chance(0.8) ? 1e-7 : -1e-8) * u(random);
            if (chance(0.2)) bf[j] = (chance(0.8) ? 1e-7 : -1e-8) * u(random);
            start[j] = chance(0.05) ? 0.0 : std::max(0.0, before[j] + (2 * u(random) - 1) * 0.05);
            after[j] = chance(0.03) ? 0.0 : chance(0.1) ? start[j] : 0.45 * u(random);
            if (chance(0.4)) inter[j] = (chance(0.9) ? 1e-7 : -1e-8) * u(random);
            if (chance(0.2)) ri[j] = (2 * u(random) - 1) * 1e-7;
            if (chance(0.2)) ex[j] = (chance(0.9) ? 1e-7 : -1e-8) * u(random);
        }
        // Fluxes of either sign, some large enough that a layer cannot serve
        // its outflows from its own water.
        for (size_t j = 0; j < n; ++j) q[j] = chance(0.1) ? 0.0 : (u(random) - 0.6) * (chance(0.2) ? 2e-4 : 2e-7);
        if (chance(0.2)) cap[0] = 1e-8 * u(random);
        TracerColumnWater w;
        w.Layers = L;
        w.GroundwaterLayer = 1 + trial % L;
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
        w.Rain = chance(0.3) ? 0.0 : 20 * u(random);
        w.SurfaceSilting = chance(0.2) ? 3 * u(random) : 0.0;
        w.DirectSilting = chance(0.2) ? 2 * u(random) : 0.0;
        w.PondStart = chance(0.4) ? 5 * u(random) : 0.0;
        w.SurfaceLeft = chance(0.1) ? 0.0 : std::max(0.0, w.PondStart + w.Rain + w.SurfaceSilting - u(random));
        w.PondEnd = chance(0.5) ? 3 * u(random) : 0.0;
        w.DirectRunoff = chance(0.3) ? 0.0 : 10 * u(random) + w.DirectSilting;

        shared.Set(w);
        concentrationsOnly.Set(w, false);
        // Solutes of both formulations, capped or not, decaying or not, with
        // and without an aquifer.
        for (int solute = 0; solute < 4; ++solute) {
            TracerKind kind;
            kind.Evaporating = solute % 2 == 0;
            kind.MaxConc = chance(0.3) ? 0.5 * u(random) : 100;
            kind.Decay = chance(0.3) ? 0.9 + 0.1 * u(random) : 1.0;
            TracerInflowConcentrations in;
            in.Input = 3 * u(random);
            in.Silting = 2 * u(random);
            in.Supply = u(random);
            in.River = 4 * u(random);
            w.AquiferWater = chance(0.4) ? 50 * u(random) : 0.0;
            std::vector<double> U(n), scratch(3 * n, 0.0), sharedScratch(3 * n, 0.0);
            U[0] = kind.Evaporating ? 2 * u(random) : w.PondStart * u(random);
            for (size_t j = 1; j < n; ++j)
                U[j] = kind.Evaporating ? 2 * u(random) : 2 * u(random) * 1000 * before[j] * dz[j];
            std::vector<double> alone = U, together = U;
            const double aquifer0 = 3 * u(random);
            double aquiferAlone = aquifer0, aquiferTogether = aquifer0;
            double* aquiferPointer = w.AquiferWater > 0 ? &aquiferAlone : nullptr;
            const TracerColumnLoads a = TransportTracerColumn(w, in, kind, alone, aquiferPointer, scratch);
            const TracerColumnLoads b = TransportTracerColumn(
                w, shared, in, kind, together, aquiferPointer ? &aquiferTogether : nullptr, sharedScratch);
            SCOPED_TRACE(::testing::Message() << "trial " << trial << ", solute " << solute);
            for (size_t j = 0; j < n; ++j) EXPECT_TRUE(SameBits(alone[j], together[j])) << "level " << j;
            EXPECT_TRUE(SameBits(aquiferAlone, aquiferTogether));
            const double fieldsA[] = {a.Input, a.Supply,  a.River, a.Direct, a.Interflow, a.Baseflow,
                                      a.Exfiltration, a.Deep, a.Evapotranspiration, a.Decay, a.Aquifer};
            const double fieldsB[] = {b.Input, b.Supply,  b.River, b.Direct, b.Interflow, b.Baseflow,
                                      b.Exfiltration, b.Deep, b.Evapotranspiration, b.Decay, b.Aquifer};
            for (size_t k = 0; k < std::size(fieldsA); ++k) EXPECT_TRUE(SameBits(fieldsA[k], fieldsB[k])) << "load " << k;
            if (!kind.Evaporating) continue;
            // A solute held as concentrations needs none of the shares that
            // only solutes held as amounts use.
            std::vector<double> lean = U;
            double aquiferLean = aquifer0;
            const TracerColumnLoads c = TransportTracerColumn(
                w, concentrationsOnly, in, kind, lean, aquiferPointer ? &aquiferLean : nullptr, sharedScratch);
            for (size_t j = 0; j < n; ++j) EXPECT_TRUE(SameBits(alone[j], lean[j])) << "level " << j;
            EXPECT_TRUE(SameBits(aquiferAlone, aquiferLean));
            const double fieldsC[] = {c.Input, c.Supply,  c.River, c.Direct, c.Interflow, c.Baseflow,
                                      c.Exfiltration, c.Deep, c.Evapotranspiration, c.Decay, c.Aquifer};
            for (size_t k = 0; k < std::size(fieldsA); ++k) EXPECT_TRUE(SameBits(fieldsA[k], fieldsC[k])) << "load " << k;
        }
    }
}

}  // namespace soil_unsatzon_tracer_shared_test
