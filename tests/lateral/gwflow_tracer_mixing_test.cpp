// The groundwater model's tracer mixing keeps the tracer its flows move: on
// a row of three cells with two layers, water flowing sideways in the first
// layer and leaking between the layers, up or down, the load every cell and
// layer holds after a sub-step (its concentration times the water it mixed
// into) is what all of them held before. Also when the soil model rewrites
// the first layer's storage coefficient after the set-up, as it does every
// sub-step: the mixing keeps the volumes it started with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "gwflow_fixture.h"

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
    // concentration times the water its mixing starts with.
    auto startVolume = [&](int layer, int c) {
        const double top = m.Top[layer][1][c], thick = m.Thickness[layer][1][c];
        const double ho = m.HeadStart[layer][1][c];
        const double mo = ho < top ? ho - top + thick : thick;
        const double area = m.WidthX(1, c) * m.WidthY(1, c);
        // Above its top the lower layer holds its own storage coefficient's
        // water besides, which it gives up first.
        const double confined = layer > 1 && ho > top ? m.StorageCoeff[layer][1][c] * area * (ho - top) : 0.0;
        return m.MixingCoeff(1, c) * area * std::max(mo, 0.0) + confined;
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
                after += m.Concentration[t][layer][1][c] * (startVolume(layer, c) + net);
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

}  // namespace
