// The irrigation's withdrawal from one river's sub-interval flows: the water
// as every withdrawal takes it, each sub-interval at the concentration its
// water has, so that the water left keeps it, however little is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "routing/exchange.h"

namespace routing_irrigation_take_test {

namespace {

// One river (index 1) with two sub-intervals and one tracer.
struct River {
    std::vector<double> q{0, 0, 0}, c{0, 0, 0};
    std::vector<double*> rows0, rows1;
    std::vector<double**> tracers;
    River(double q1, double c1, double q2, double c2) {
        q = {0, q1, q2};
        c = {0, c1, c2};
        // Fs[t][s][i] with i = 1: each sub-interval row points at one value.
        static double store[2][3][2];
        for (int s = 1; s <= 2; ++s) {
            store[0][s][1] = q[static_cast<size_t>(s)];
            store[1][s][1] = c[static_cast<size_t>(s)];
        }
        rows0 = {nullptr, store[0][1], store[0][2]};
        rows1 = {nullptr, store[1][1], store[1][2]};
        tracers = {rows0.data(), rows1.data()};
    }
    double*** Fs() { return tracers.data(); }
    double Q(int s) { return tracers[0][s][1]; }
    double C(int s) { return tracers[1][s][1]; }
};

struct TakeCase {
    const char* name;
    double q1, c1, q2, c2;      // sub-interval flows [mm per step] and concentrations
    double rate;                // water asked of every sub-interval
    double water, unmet, load;  // expected means over the sub-intervals
};

const TakeCase Cases[] = {
    // 1 mm of 4 mm at 2 from each sub-interval.
    {"SomeOfTheWater", 4, 2, 4, 2, 1, 1, 0, 2},
    // Sub-intervals at different concentrations give theirs.
    {"EachAtItsOwnConcentration", 4, 1, 4, 3, 1, 1, 0, (1 + 3) / 2.0},
    // Nearly all the water: the little left keeps its concentration.
    {"NearlyAllTheWater", 4, 2, 4, 2, 3.999, 3.999, 0, 2 * 3.999},
    // Every drop of the first sub-interval goes, and all its load (3); the
    // second gives 2 mm at 2.
    {"WaterOfOneSubIntervalGone", 1, 3, 4, 2, 2, 1.5, 0.5, (3 + 4) / 2.0},
    // Nothing asked: nothing moves.
    {"NothingAsked", 4, 2, 4, 2, 0, 0, 0, 0},
};

void PrintTo(const TakeCase& k, std::ostream* os) { *os << k.name; }

class IrrigationTake : public ::testing::TestWithParam<TakeCase> {};

TEST_P(IrrigationTake, GivesTheWaterAtItsOwnConcentration) {
    const TakeCase& k = GetParam();
    River river(k.q1, k.c1, k.q2, k.c2);
    const RiverIrrigationTake take = TakeIrrigationFromRiver(river.Fs(), 1, 2, 1, k.rate);
    EXPECT_DOUBLE_EQ(take.Water, k.water);
    EXPECT_DOUBLE_EQ(take.Unmet, k.unmet);
    ASSERT_EQ(take.Loads.size(), 2u);
    EXPECT_NEAR(take.Loads[1], k.load, 1e-14);
    EXPECT_EQ(river.C(1), k.c1);
    EXPECT_EQ(river.C(2), k.c2);
    // The water as any withdrawal takes it, and the load conserved.
    const double left1 = k.q1 - std::min(k.q1, k.rate), left2 = k.q2 - std::min(k.q2, k.rate);
    EXPECT_DOUBLE_EQ(river.Q(1), left1);
    EXPECT_DOUBLE_EQ(river.Q(2), left2);
    const double before = k.q1 * k.c1 + k.q2 * k.c2;
    const double after = river.Q(1) * river.C(1) + river.Q(2) * river.C(2);
    EXPECT_NEAR(before - after, 2 * take.Loads[1], 1e-13);
}

INSTANTIATE_TEST_SUITE_P(OneRiver, IrrigationTake, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });


// The difference between the load the fields received and the load the
// water took, settled as tracer alone with the water the river keeps: every
// sub-interval's concentration shifts alike, none below 0, and what the
// river cannot settle is returned.
struct SettleCase {
    const char* name;
    double q1, c1, q2, c2;  // sub-interval flows [mm per step] and concentrations
    double load;            // mean load to give [concentration x mm per step]
    double c1After, c2After, unsettled;
};

const SettleCase Settlements[] = {
    // 0.5 over a mean of 2 mm: each concentration 0.25 lower.
    {"TracerGiven", 1, 2, 3, 2, 0.5, 1.75, 1.75, 0},
    // Returned: each 0.25 higher.
    {"TracerReturned", 1, 2, 3, 1, -0.5, 2.25, 1.25, 0},
    // A shift of 0.6 x 2 / 2.1 = 4/7: the first sub-interval (0.1 mm at 0.2)
    // gives its 0.02 and ends at 0, the second 2 x 4/7; the mean settled is
    // 0.01 + 4/7, and 0.6 - 0.01 - 4/7 = 0.13/7 is not.
    {"ConcentrationsNeverBelowZero", 0.1, 0.2, 2, 2, 0.6, 0, 10.0 / 7, 0.13 / 7},
    // A dry river settles nothing.
    {"DryRiver", 0, 2, 0, 2, 0.3, 2, 2, 0.3},
    {"NothingToSettle", 1, 2, 3, 2, 0, 2, 2, 0},
};

void PrintTo(const SettleCase& k, std::ostream* os) { *os << k.name; }

class IrrigationSettle : public ::testing::TestWithParam<SettleCase> {};

TEST_P(IrrigationSettle, ShiftsEveryConcentrationAlikeAndKeepsTheLoad) {
    const SettleCase& k = GetParam();
    River river(k.q1, k.c1, k.q2, k.c2);
    const double unsettled = SettleIrrigationLoad(river.Fs(), 1, 2, 1, k.load);
    EXPECT_NEAR(unsettled, k.unsettled, 1e-14);
    EXPECT_NEAR(river.C(1), k.c1After, 1e-14);
    EXPECT_NEAR(river.C(2), k.c2After, 1e-14);
    EXPECT_EQ(river.Q(1), k.q1);
    EXPECT_EQ(river.Q(2), k.q2);
    EXPECT_GE(river.C(1), 0);
    EXPECT_GE(river.C(2), 0);
    // What the river lost is what it settled.
    const double before = (k.q1 * k.c1 + k.q2 * k.c2) / 2;
    const double after = (river.Q(1) * river.C(1) + river.Q(2) * river.C(2)) / 2;
    EXPECT_NEAR(before - after, k.load - unsettled, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(OneRiver, IrrigationSettle, ::testing::ValuesIn(Settlements),
                         [](const ::testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace routing_irrigation_take_test
