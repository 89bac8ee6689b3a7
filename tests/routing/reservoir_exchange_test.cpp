// The reservoir at a description's outlet in the exchange with irrigation:
// it gives the delivered share it offered, takes the abstractions, closes
// its balance, and carries what it could not give into the next step and
// into the saved routing state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "routing/routing_harness.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"

namespace routing_reservoir_exchange_test {

using namespace routingtest;

namespace {

// Subbasin 3 (5 km2 of 100) with a reservoir that releases nothing.
struct ReservoirExchange {
    RoutingHarness h{{{1, 0.95}, {3, 0.05}}, 100.0};
    std::unique_ptr<abflussmodellklasse> routing;
    std::vector<double> water;
    double* qg[1];
    std::vector<ZoneRecord> demand;
    int step = 0;

    ReservoirExchange(double v0, double runoff) {
        int status = -1;
        const std::string sp = "\n  SP 3 file = r3.txt V0 = " + std::to_string(v0) + " C0 = 0 0 0 0 0 0 0 0 0";
        routing = h.Build(ControlText("single.ctl", {{"TG 3 A = 100 f = 0.8", "TG 3 A = 5 f = 1.0" + sp},
                                                     {"end of the routing", "TG 1 A = 95 f = 1.0\nend of the routing"}}) +
                              "\n[abstraction_rule_reservoir_3]\n2\n0 0\n1000000000 0\n",
                          &status);
        EXPECT_EQ(status, 0) << h.Console();
        water.assign(static_cast<size_t>(h.Subbasins.Count + 1), runoff);
        qg[0] = water.data();
        routing->SetQg(qg);
        routing->InitRouting();
        demand.assign(h.Records.begin(), h.Records.end());
        for (ZoneRecord& r : demand) r.n = r.sx = r.RelCellSum = 0;
        routing->SetIrrigationDemand(demand.data());
    }
    ~ReservoirExchange() { routing->DeleteModule(); }
    SP_class& Reservoir() { return *routing->Descriptions[1]->Reservoirs[1]; }
    // One hourly step with a delivered mean of `mm` over subbasin 3.
    void Step(double mm) {
        ZoneRecord& r = demand[static_cast<size_t>(h.Rank(3))];
        r.RelCellSum = 2;
        r.sx = 2 * mm;
        ++step;
        routing->RunTimeStep(step % 24, 1 + step / 24, 1, 2020);
    }
    double& Offered() { return routing->GetMaxIrrigFromReservoirs()[0][h.Rank(3)]; }
    std::string State() {
        const std::string name = "state.txt";
        routing->ReadStorageFile(&name, 0);
        routing->WriteStorageFile();
        return h.File(name);
    }
};

}  // namespace

// With o = 2 mm offered over the 5 km2 subbasin: a delivered mean of 2 mm is
// 10000 m3 from the reservoir; the rescaled 6/11 mm is 2727.27 m3, not the
// whole offer. The river gives nothing either way.
TEST(ReservoirExchange, ReservoirGivesTheDeliveredShare) {
    struct Case {
        double delivered, volume;
    } cases[] = {{2.0, 10000.0}, {6.0 / 11.0, 6.0 / 11.0 * 5000}, {0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivered);
        ReservoirExchange run(100000, 0.0);
        run.Step(0);
        EXPECT_EQ(run.Reservoir().Irrig.m3, 0.0) << "the first step takes nothing";
        EXPECT_NEAR(run.Offered(), 100000.0 / 5000, 1e-12) << "the volume offered over the subbasin";
        run.Offered() = 2.0;
        const double before = run.Reservoir().State[0];
        run.Step(c.delivered);
        EXPECT_NEAR(run.Reservoir().Irrig.m3, c.volume, 1e-9);
        EXPECT_NEAR(before - run.Reservoir().State[0], c.volume, 1e-9);
        EXPECT_EQ(run.routing->Exchange.IrrigationDeficit[static_cast<size_t>(run.h.Rank(3))], 0.0);
        EXPECT_EQ(run.Reservoir().CarriedWithdrawal, 0.0);
    }
}

// A reservoir asked for more than it holds gives all of it and never goes
// below 0; the rest is asked again in the next step, and the balance closes
// in every step.
TEST(ReservoirExchange, ShortfallIsCarriedAndTheBalanceCloses) {
    ReservoirExchange run(4000, 0.01);
    SP_class& sp = run.Reservoir();
    double largest = 0, asked = 0, given = 0;
    const double delivered[] = {0, 2, 0, 0, 1, 0};
    for (size_t k = 0; k < std::size(delivered); ++k) {
        // The irrigation was promised more than the reservoir holds.
        if (k == 1) run.Offered() = 2.0;
        const double before = sp.State[0];
        const double offered = run.Offered();
        const double owed = sp.CarriedWithdrawal;
        run.Step(delivered[k]);
        const double residual = (sp.State[0] - before) - (sp.Qin.m3 - sp.Qout.m3 - sp.Irrig.m3 - sp.Abstr.m3);
        const double scale = std::max({1.0, before, sp.State[0], sp.Qin.m3});
        largest = std::max(largest, std::fabs(residual) / scale);
        EXPECT_LE(std::fabs(residual), 1e-12 * scale) << "step " << k + 1;
        EXPECT_GE(sp.State[0], 0.0);
        asked += k == 0 ? 0.0 : std::min(offered, delivered[k]) * 5000;
        if (owed > 0) {
            EXPECT_LT(sp.CarriedWithdrawal, owed + 1e-9) << "the inflow pays off what is owed";
        }
        given += sp.Irrig.m3 + sp.Abstr.m3;
        EXPECT_NEAR(asked - given, sp.CarriedWithdrawal, 1e-9) << "step " << k + 1;
    }
    EXPECT_GT(given, 4000.0) << "the inflow pays the carried part";
    EXPECT_GT(sp.CarriedWithdrawal, 0.0);
    std::printf("largest relative reservoir residual with withdrawals %.3g\n", largest);
}

// Saved after a step that left a shortfall, the state continues the run bit
// for bit.
TEST(ReservoirExchange, WarmStartWithACarriedShortfall) {
    auto run = [](ReservoirExchange& r, int from, int to) {
        const double delivered[] = {0, 3, 0, 0.5, 0, 0};
        for (int k = from; k < to; ++k) {
            if (k == 1) r.Offered() = 2.0;
            r.Step(delivered[k]);
        }
    };
    ReservoirExchange whole(4000, 0.01);
    run(whole, 0, 6);
    const std::string finalState = whole.State();

    ReservoirExchange first(4000, 0.01);
    run(first, 0, 2);
    ASSERT_GT(first.Reservoir().CarriedWithdrawal, 0.0);
    const std::string saved = first.State();

    ReservoirExchange second(4000, 0.01);
    testsupport::WriteFile(second.h.dir.file("state.txt"), saved);
    const std::string name = "state.txt";
    second.routing->ReadStorageFile(&name, 1);
    EXPECT_EQ(second.Reservoir().CarriedWithdrawal, first.Reservoir().CarriedWithdrawal);
    second.step = 2;
    second.Offered() = first.Offered();
    run(second, 2, 6);
    EXPECT_EQ(second.Reservoir().State[0], whole.Reservoir().State[0]);
    EXPECT_EQ(second.State(), finalState);
}

}  // namespace routing_reservoir_exchange_test
