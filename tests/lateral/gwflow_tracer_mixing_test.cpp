// The groundwater model's tracer mixing keeps the tracer its flows move: on
// a row of three cells with two layers, water flowing sideways in the first
// layer and leaking between the layers, up or down, the load every cell and
// layer holds after a sub-step (its concentration times the water it mixed
// into) is what all of them held before. Also when the soil model rewrites
// the first layer's storage coefficient after the set-up, as it does every
// sub-step: the mixing keeps the volumes it started with. A lower layer
// that a cold start leaves above its top carries the water its mixing holds
// over the sub-steps: a uniform concentration stays uniform while the layer
// drains, and its tracer changes only by the loads its flows carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "gwflow_fixture.h"

namespace lateral_gwflow_tracer_mixing_test {

using namespace gwtest;

namespace {

struct MixingCase {
    const char* name;
    double layer2Head;          // of every cell [m above the surface]
    double rewrittenCoefficient;  // the first layer's storage coefficient after the set-up (0: kept)
};

class GroundwaterTracerMixing : public testing::TestWithParam<MixingCase> {};

TEST_P(GroundwaterTracerMixing, EveryLoadTheFlowsMoveArrives) {
    const MixingCase& k = GetParam();
    Fixture f(1, 3, 2);
    // The first layer's table falls from the first cell to the last, so its
    // water flows towards the last column; the second layer lies above or
    // below the first layer's table.
    double** distance = f.Grid("groundwater_distance");
    distance[1][1] = -0.5;
    distance[1][2] = -1.0;
    distance[1][3] = -1.5;
    f.Fill("gw_kolmation_1", 1e-5);
    Section s;
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    std::vector<TracerInfo> tracers = f.TwoTracers();
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    if (k.rewrittenCoefficient > 0) f.Fill("gw_storage_coeff_1", k.rewrittenCoefficient);
    for (int c = 1; c <= 3; ++c) {
        m.Head[2][1][c] = Fixture::Surface + k.layer2Head;
        for (int t = 1; t <= 2; ++t) {
            m.Concentration[t][1][1][c] = t * (1.0 + c);       // differs along the row
            m.Concentration[t][2][1][c] = t * (10.0 + 3 * c);  // and from the layer above
        }
    }
    // What every cell and layer holds as the sub-step starts from it: its
    // concentration times the water its mixing starts with, in the first
    // layer its saturated thickness, in the second the water its mixing
    // carries.
    std::vector<double> water2(4, 0.0);
    for (int c = 1; c <= 3; ++c) water2[static_cast<size_t>(c)] = m.MixingWaterVolume(2, 1, c);
    auto startVolume = [&](int layer, int c) {
        if (layer > 1) return water2[static_cast<size_t>(c)];
        const double top = m.Top[layer][1][c], thick = m.Thickness[layer][1][c];
        const double ho = m.HeadStart[layer][1][c];
        const double mo = ho < top ? ho - top + thick : thick;
        return m.MixingCoeff(1, c) * m.WidthX(1, c) * m.WidthY(1, c) * std::max(mo, 0.0);
    };
    std::vector<double> before(3, 0.0);
    std::vector<std::vector<double>> startConc(3, std::vector<double>(10, 0.0));
    for (int t = 1; t <= 2; ++t)
        for (int layer = 1; layer <= 2; ++layer)
            for (int c = 1; c <= 3; ++c) startConc[static_cast<size_t>(t)][static_cast<size_t>(layer * 3 + c)] =
                m.Concentration[t][layer][1][c];
    f.Step();
    // The sub-step's start heads are known only now (layer 1 from the table).
    for (int t = 1; t <= 2; ++t)
        for (int layer = 1; layer <= 2; ++layer)
            for (int c = 1; c <= 3; ++c)
                before[static_cast<size_t>(t)] +=
                    startConc[static_cast<size_t>(t)][static_cast<size_t>(layer * 3 + c)] * startVolume(layer, c);
    const double leak = m.Leak[1][1][1];
    ASSERT_NE(leak, 0) << "the layers exchange no water";
    EXPECT_EQ(leak > 0, k.layer2Head > -1) << "the leakage goes the wrong way for the case";
    ASSERT_GT(m.FlowX[1][1][1], 0) << "no water flows sideways in the first layer";
    for (int t = 1; t <= 2; ++t) {
        // After it: the water each mixed into is what it started with and
        // what its flows brought, its balance residual aside.
        double after = 0, scale = 0;
        for (int layer = 1; layer <= 2; ++layer) {
            for (int c = 1; c <= 3; ++c) {
                const double area = m.WidthX(1, c) * m.WidthY(1, c);
                const double net = ((m.Head[layer][1][c] - m.HeadStart[layer][1][c]) * m.SolverStorage(layer, 1, c) -
                                    m.Balance[layer][1][c] / 1000) *
                                   area;
                // The second layer's mixing carries its water on.
                const double held = layer > 1 ? m.MixingWaterVolume(2, 1, c) : startVolume(layer, c) + net;
                if (layer > 1) {
                    EXPECT_NEAR(held, startVolume(layer, c) + net, 1e-9 * std::fabs(net) + 1e-9);
                }
                after += m.Concentration[t][layer][1][c] * held;
                scale = std::max(scale, std::fabs(m.Concentration[t][layer][1][c] * net));
            }
        }
        ASSERT_GT(scale, 0);
        EXPECT_NEAR(after, before[static_cast<size_t>(t)], 1e-9 * scale) << "tracer " << t;
    }
    m.ReleaseTracers();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroundwaterTracerMixing,
    testing::Values(MixingCase{"LeakingUp", 5, 0}, MixingCase{"LeakingDown", -8, 0},
                    MixingCase{"LeakingDownCoefficientRewritten", -8, 0.3},
                    MixingCase{"LeakingUpCoefficientRewritten", 5, 0.3}),
    [](const testing::TestParamInfo<MixingCase>& info) { return std::string(info.param.name); });

// A row of five cells, the lower layer started 1 m above its top (the soil's
// table) and draining up into the first layer, whose table falls along the
// row. Over twenty sub-steps, with the first layer's storage coefficient
// rewritten after the set-up as the soil does: the lower layer's tracer is
// what it held less what its leakage carried up and what its lateral flows
// carried out of the row (none: the row is closed), to round-off; a uniform
// concentration in both layers stays uniform to round-off.
struct CarriedCase {
    const char* name;
    bool uniform;
};

class GroundwaterMixingWater : public testing::TestWithParam<CarriedCase> {};

TEST_P(GroundwaterMixingWater, LowerLayerAboveItsTopKeepsItsTracer) {
    const CarriedCase& k = GetParam();
    Fixture f(1, 5, 2);
    double** distance = f.Grid("groundwater_distance");
    for (int c = 1; c <= 5; ++c) distance[1][c] = -0.2 - 0.3 * c;
    f.Fill("gw_kolmation_1", 1e-5);
    Section s;
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    std::vector<TracerInfo> tracers = f.TwoTracers();
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    for (int c = 1; c <= 5; ++c) {
        ASSERT_GT(m.Head[2][1][c], m.Top[2][1][c]) << "the lower layer starts below its top";
        // The cold start's water: the saturated thickness and what the layer
        // holds above its top.
        EXPECT_DOUBLE_EQ(m.MixingWaterVolume(2, 1, c), m.MixingVolume(2, 1, c, m.Head[2][1][c]));
        for (int t = 1; t <= 2; ++t) {
            m.Concentration[t][1][1][c] = k.uniform ? 7.0 * t : t * (1.0 + c);
            m.Concentration[t][2][1][c] = k.uniform ? 7.0 * t : t * (10.0 + 3 * c);
        }
    }
    auto held = [&](int t) {
        double sum = 0;
        for (int c = 1; c <= 5; ++c) sum += m.Concentration[t][2][1][c] * m.MixingWaterVolume(2, 1, c);
        return sum;
    };
    const double start2 = m.Head[2][1][1];
    std::vector<double> expected(3, 0.0);
    for (int t = 1; t <= 2; ++t) expected[static_cast<size_t>(t)] = held(t);
    for (int step = 1; step <= 20; ++step) {
        // The soil rewrites the first layer's coefficient every sub-step.
        f.Fill("gw_storage_coeff_1", step % 2 ? 0.25 : 0.05);
        f.Step(step);
        for (int t = 1; t <= 2; ++t) {
            double up = 0;
            for (int c = 1; c <= 5; ++c) up += m.TracerIntoFirstLayer[static_cast<size_t>(t)][static_cast<size_t>(6 + c)];
            expected[static_cast<size_t>(t)] -= up;
            for (const auto& layer : m.TracerLeftWhereDry[static_cast<size_t>(t)])
                for (double v : layer) EXPECT_EQ(v, 0);
            EXPECT_NEAR(held(t), expected[static_cast<size_t>(t)], 1e-12 * expected[static_cast<size_t>(t)])
                << "tracer " << t << " sub-step " << step;
            if (k.uniform) {
                for (int layer = 1; layer <= 2; ++layer)
                    for (int c = 1; c <= 5; ++c)
                        EXPECT_NEAR(m.Concentration[t][layer][1][c], 7.0 * t, 1e-12 * 7 * t)
                            << "layer " << layer << " cell " << c << " sub-step " << step;
            }
        }
    }
    EXPECT_LT(m.Head[2][1][1], start2) << "the lower layer did not drain";
    EXPECT_EQ(m.DryMixingCells, 0);
    m.ReleaseTracers();
}

INSTANTIATE_TEST_SUITE_P(Cases, GroundwaterMixingWater,
                         testing::Values(CarriedCase{"Uniform", true}, CarriedCase{"Varied", false}),
                         [](const testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.name); });

// A row of five cells whose lower layer's table falls along the row, and
// whose mixing holds almost no water in cells 3 and 4: their flows take
// more than they hold and pass on what enters them. The lower layer's
// tracer is what it held, its solver's residual water aside; every
// concentration stays between the lowest and the highest it started with
// (the plain upwind scheme sends the emptied cells far beyond both); a
// uniform concentration stays uniform.
class GroundwaterLimiter : public testing::TestWithParam<CarriedCase> {};

TEST_P(GroundwaterLimiter, CellsDrainedBeyondTheirWaterPassOnWhatEntersThem) {
    const CarriedCase& k = GetParam();
    Fixture f(1, 5, 2);
    Section s;
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    std::vector<TracerInfo> tracers = f.TwoTracers();
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    const double area = m.WidthX(1, 1) * m.WidthY(1, 1);
    for (int c = 1; c <= 5; ++c) {
        m.Head[2][1][c] = m.Top[2][1][c] - 1 - 0.5 * c;
        m.MixingWater[2][1][c] = c == 3 || c == 4 ? 1e-5 : m.MixingVolume(2, 1, c, m.Head[2][1][c]) / area;
        for (int t = 1; t <= 2; ++t) {
            m.Concentration[t][1][1][c] = 7.0 * t;
            m.Concentration[t][2][1][c] = k.uniform ? 7.0 * t : t * (1.0 + 2 * c);
        }
    }
    auto held = [&](int t) {
        double sum = 0;
        for (int c = 1; c <= 5; ++c) sum += m.Concentration[t][2][1][c] * m.MixingWaterVolume(2, 1, c);
        return sum;
    };
    std::vector<double> before(3, 0.0);
    for (int t = 1; t <= 2; ++t) before[static_cast<size_t>(t)] = held(t);
    const std::vector<double> water = {0, m.MixingWaterVolume(2, 1, 3), m.MixingWaterVolume(2, 1, 4)};
    f.Step();
    // The drained cells' outflows to the east took more than they held.
    for (int c = 3; c <= 4; ++c) {
        const double out = (m.Head[2][1][c] - m.Head[2][1][c + 1]) * m.TransX[2][1][c] * 3600;
        ASSERT_GT(out, 10 * water[static_cast<size_t>(c - 2)]) << "cell " << c << " is not drained";
    }
    for (int t = 1; t <= 2; ++t) {
        SCOPED_TRACE(testing::Message() << "tracer " << t);
        double residual = 0;
        for (double v : m.TracerResidualWater[static_cast<size_t>(t)]) residual += v;
        EXPECT_NEAR(held(t), before[static_cast<size_t>(t)] + residual, 1e-12 * before[static_cast<size_t>(t)]);
        const double lowest = k.uniform ? 7.0 * t : 3.0 * t, highest = k.uniform ? 7.0 * t : 11.0 * t;
        for (int c = 1; c <= 5; ++c) {
            const double conc = m.Concentration[t][2][1][c];
            EXPECT_GE(conc, lowest * (1 - 1e-12)) << "cell " << c;
            EXPECT_LE(conc, highest * (1 + 1e-12)) << "cell " << c;
        }
    }
    m.ReleaseTracers();
}

INSTANTIATE_TEST_SUITE_P(Cases, GroundwaterLimiter,
                         testing::Values(CarriedCase{"Uniform", true}, CarriedCase{"Varied", false}),
                         [](const testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace lateral_gwflow_tracer_mixing_test
