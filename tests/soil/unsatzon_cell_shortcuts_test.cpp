// Shortcuts of the soil-column cell step against the plain computation, bit
// for bit: the divisions by a single sub-step or iteration step, and the
// root uptake without the root fractions that the cell step does not read,
// and the shortest crossing time of the step lengths from kept table
// intervals.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "parameters/soil.h"
#include "soil/unsatzon_cell.h"
#include "soil/unsatzon_uptake.h"
#include "support/test_support.h"

namespace soil_unsatzon_cell_shortcuts_test {

namespace {

// Compares exact bit patterns rather than values: 0.0 and -0.0 count as different, and a NaN
// matches only a NaN with the same bits, which plain == would never accept.
uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// A value of any size and sign, now and then zero, tiny or infinite.
double AnyValue(testsupport::RandomCases& random) {
    // Three of eight draws are the special cases 0, -0 and infinity, one is subnormal, and the
    // other four are normal values of either sign.
    switch (random.Next() % 8) {
        case 0: return 0.0;
        case 1: return -0.0;
        // denorm_min is about 4.9e-324, so even a million times it (about 4.9e-318) stays below
        // the smallest normal double (about 2.2e-308).
        case 2: return std::numeric_limits<double>::denorm_min() * random.Uniform(1, 1e6);
        case 3: return std::numeric_limits<double>::infinity();
        default: {
            // A mantissa from the range 1 to 2, scaled by a power of two from 2^-100 to 2^99.
            const double x = std::ldexp(random.Uniform(1, 2), static_cast<int>(random.Next() % 200) - 100);
            return random.Next() % 2 ? x : -x;
        }
    }
}

// Layer l's retention parameters, drawn: saturated and residual contents,
// alpha, n from `leastN` to 2.5 and m = 1 - 1/n.
void DrawRetention(testsupport::RandomCases& random, SoilType& soil, int l, double leastN) {
    soil.theta_sat[l] = random.Uniform(0.3, 0.55);
    soil.theta_res[l] = random.Uniform(0.01, 0.12);
    soil.alpha[l] = random.Uniform(0.5, 5);
    soil.Par_n[l] = random.Uniform(leastN, 2.5);
    // m follows from n. For example, n = 2 gives m = 0.5, and the least n of 1.05 gives m of about
    // 0.048.
    soil.Par_m[l] = 1 - 1 / soil.Par_n[l];
}

}  // namespace

TEST(SoilCellShortcuts, DividedByAgainstPlainDivisionBitForBitOnRandomValues) {
    testsupport::RandomCases random(0x5eed0c311);
    for (int n = 0; n < 200000; ++n) {
        const double x = AnyValue(random);
        // Step counts, a glacier's ice-free share and any divisor.
        const int S = 1 + static_cast<int>(random.Next() % 3), U = 1 + static_cast<int>(random.Next() % 4);
        // share is exactly 1 in half the draws, so the division by one is met often. Otherwise it
        // is 1 minus a draw from 0 to 1.
        const double share = 1 - (random.Next() % 2 ? 0.0 : random.Uniform(0, 1));
        const double d = AnyValue(random);
        // Two successive divisions by step counts must equal x / S / U exactly, including when S
        // or U is 1.
        ASSERT_EQ(Bits(unsatzon::DividedBy(unsatzon::DividedBy(x, S), U)), Bits(x / S / U)) << x << " " << S << " " << U;
        ASSERT_EQ(Bits(unsatzon::DividedBy(x, share)), Bits(x / share)) << x << " " << share;
        // d may be zero, -0, infinite or subnormal, so the quotient can be infinite or NaN, and
        // those results must still match bit for bit.
        ASSERT_EQ(Bits(unsatzon::DividedBy(x, d)), Bits(x / d)) << x << " " << d;
        ASSERT_EQ(Bits(unsatzon::DividedBy(x, 1)), Bits(x / 1)) << x;
    }
}

TEST(SoilCellShortcuts, RootUptakeWithoutFractionsAgainstWithThemBitForBitOnRandomColumns) {
    testsupport::RandomCases random(0x2007f2ac);
    for (int n = 0; n < 3000; ++n) {
        const int layers = 1 + static_cast<int>(random.Next() % 8);
        // Every per-layer vector holds index 0 next to layers 1 to `layers`.
        const size_t n1 = static_cast<size_t>(layers) + 1;
        SoilType soil(1);
        soil.CreateLayers(layers, 0);
        // Layer 0 is drawn and tabled too, as for every other index.
        for (int l = 0; l <= layers; ++l) {
            DrawRetention(random, soil, l, 1.2);
            soil.Par_tau[l] = 0.5;
            soil.ksat[l] = 1e-5;
            soil.thickness[l] = random.Uniform(0.02, 0.6);
            soil.MakeHydraulicTables(l);
        }
        std::vector<double> theta(n1), elevation(n1);
        elevation[0] = random.Uniform(-50, 3000);
        for (size_t k = 1; k < n1; ++k) {
            // From dry to beyond saturation, where the wet stress applies.
            theta[k] = random.Uniform(0, soil.theta_sat[k] * 1.05);
            // Elevation falls from the drawn surface value by each layer's thickness in turn.
            elevation[k] = elevation[k - 1] - soil.thickness[k];
        }
        const unsatzon::RootParameters p{random.Uniform(-1, 3), random.Uniform(10, 300), random.Uniform(0.8, 1),
                                         random.Uniform(0, 1)};
        // Evaporation is zero in about a third of the columns.
        const double evaporation = random.Next() % 3 ? random.Uniform(0, 1e-7) : 0.0;
        const double depth = random.Uniform(0, 2.5), cover = random.Uniform(0, 1), rate = random.Uniform(0, 2e-7);
        const double dt = random.Uniform(60, 3600), evapMaxDepth = random.Uniform(0, 0.5);
        const int g = 1 + static_cast<int>(random.Next() % static_cast<uint64_t>(layers + 1));
        struct Run {
            std::vector<double> fraction, transpiration, etr, weight, evaporation;
            double rootDepth = 0;
            int rootLayers = 0;
        };
        // The two runs differ only in whether the fraction span is empty. Each run starts from
        // freshly zeroed vectors, with the same 1e-9 already in etr[0], so they see identical
        // inputs.
        auto run = [&](bool fractions) {
            Run r;
            for (auto* v : {&r.fraction, &r.transpiration, &r.etr, &r.weight, &r.evaporation}) v->assign(n1, 0.0);
            r.etr[0] = 1e-9;  // what earlier vegetation layers booked
            r.rootDepth = depth;
            r.rootLayers = unsatzon::RootWaterUptake(
                soil, p, evaporation, dt, evapMaxDepth, r.rootDepth, cover, rate, layers,
                std::span<const double>(soil.thickness.data(), n1), std::span<const double>(soil.theta_sat.data(), n1),
                std::span<const double>(soil.theta_res.data(), n1), theta, elevation,
                fractions ? std::span<double>(r.fraction) : std::span<double>(), r.transpiration, r.etr, r.weight,
                r.evaporation, g);
            return r;
        };
        // The fractions themselves are not compared; only the outputs that both runs fill must
        // agree.
        const Run with = run(true), without = run(false);
        ASSERT_EQ(without.rootLayers, with.rootLayers);
        ASSERT_EQ(Bits(without.rootDepth), Bits(with.rootDepth));
        for (size_t k = 0; k < n1; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(Bits(without.weight[k]), Bits(with.weight[k]));
            ASSERT_EQ(Bits(without.transpiration[k]), Bits(with.transpiration[k]));
            ASSERT_EQ(Bits(without.etr[k]), Bits(with.etr[k]));
            ASSERT_EQ(Bits(without.evaporation[k]), Bits(with.evaporation[k]));
        }
    }
}

TEST(SoilCellShortcuts, ShortestCrossingTimeAgainstPlainLookupsBitForBitOnRandomColumns) {
    testsupport::RandomCases random(0x5407e57);
    // Kept from column to column, as in a row, and now and then spoilt.
    std::vector<int> hints(10, 0);
    for (int n = 0; n < 6000; ++n) {
        // Zero layers is possible. The plain loop then never runs and the expected result stays
        // infinity.
        const int layers = static_cast<int>(random.Next() % 9);
        const size_t n1 = static_cast<size_t>(layers) + 1;
        SoilType soil(1);
        soil.CreateLayers(layers, 0);
        for (int l = 0; l <= layers; ++l) {
            DrawRetention(random, soil, l, 1.05);
            soil.Par_tau[l] = random.Uniform(-1, 1);
            // Now and then a layer that conducts nothing.
            soil.ksat[l] = random.Next() % 6 ? std::ldexp(random.Uniform(1, 2), -10 - static_cast<int>(random.Next() % 12))
                                             : (random.Next() % 2 ? 0.0 : -1e-6);
            soil.thickness[l] = random.Uniform(0.02, 0.6);
            soil.MakeHydraulicTables(l);
        }
        std::vector<double> theta(n1), unfrozen(n1);
        for (size_t k = 0; k < n1; ++k) {
            // From below residual to beyond saturation, now and then not a number.
            theta[k] = random.Next() % 50 ? random.Uniform(0, soil.theta_sat[k] * 1.05)
                                          : std::numeric_limits<double>::quiet_NaN();
            const uint64_t kind = random.Next() % 5;
            unfrozen[k] = kind == 0 ? 1.0 : kind == 1 ? random.Uniform(0, 0.5)
                                     : kind == 2 && random.Next() % 10 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                                            : random.Uniform(0, 1);
        }
        // g ranges from -2 to 9, so it can fall below, inside or above the layer range.
        const int g = static_cast<int>(random.Next() % 12) - 2;
        const bool input = random.Next() % 4 == 0;
        const bool frost = random.Next() % 2 == 0;
        if (random.Next() % 20 == 0)
            for (int& h : hints) h = static_cast<int>(random.Next() % 40) - 5;

        double plain = std::numeric_limits<double>::infinity();
        // Layer 1 is always examined, and deeper layers only while k < g. For example, g = 3
        // examines layers 1 and 2, and any g of 2 or less examines layer 1 alone. For a time of
        // thickness over krel times ksat: 0.2 m at krel 1 and 2e-4 m/s takes 1000 s.
        for (int k = 1; k <= layers && (k == 1 || k < g); ++k) {
            // std::max(0.5, NaN) returns 0.5 because 0.5 < NaN is false, so a NaN unfrozen share
            // acts as the floor of 0.5.
            const double f = frost ? std::max(0.5, unfrozen[static_cast<size_t>(k)]) : 1.0;
            // With input, krel is 1 and the layer's water content is not read.
            const double krel = input ? 1.0 : soil.KrelFromTheta(k, theta[static_cast<size_t>(k)], f);
            // The negated comparisons also reject a NaN krel, which comes from a NaN water
            // content. Such a layer is skipped and never reaches std::min.
            if (!(krel > 0) || !(soil.ksat[static_cast<size_t>(k)] > 0)) continue;
            plain = std::min(plain, soil.thickness[static_cast<size_t>(k)] / (krel * soil.ksat[static_cast<size_t>(k)]));
        }
        // Without frost, no unfrozen shares are passed. The hints carry over from the previous
        // case, as they would from column to column.
        const double kept = unsatzon::ShortestCrossingTime(soil, layers, g, input, theta.data(),
                                                           frost ? unfrozen.data() : nullptr, hints.data());
        ASSERT_EQ(Bits(kept), Bits(plain)) << "case " << n << ", layers " << layers << ", g " << g;
    }
}

}  // namespace soil_unsatzon_cell_shortcuts_test
