// Tracers through the routing: the linear storages behind every sub-channel
// keep their water's tracer, every sub-channel's tracer load closes step by
// step while the rivers rise, dry out and come back, and water at one
// concentration leaves every outlet at that concentration; the same through
// a reservoir that withdraws, releases by its rules and stops releasing.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "routing/abfluss_route.h"
#include "routing/reservoir.h"
#include "routing/routing_harness.h"
#include "support/element_balance.h"

namespace routing_routing_tracer_test {

using namespace routingtest;

TEST(RoutingKernels, LinearStorageConcentrationByHand) {
    struct Case {
        const char* name;
        double x, cIn, yOld, k, cStore, expected;
    } cases[] = {
        // k = 0.5 holds as much as its last outflow: 2 at 1 and 2 at 4.
        {"stored water and inflow mix", 2, 4, 2, 0.5, 1, 2.5},
        {"no inflow keeps the store's concentration", 0, 9, 2, 0.5, 3, 3},
        {"an empty store takes the inflow's", 2, 4, 0, 0.5, 1, 4},
        {"no water at all keeps the store's", 0, 4, 0, 0.5, 7, 7},
        {"k = 0 holds nothing: the inflow passes", 2, 4, 5, 0, 1, 4},
        // k = 0.75 holds three times its outflow: 3 at 2 with 1 at 6.
        {"k = 0.75", 1, 6, 1, 0.75, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(LinearStorageConcentration(c.x, c.cIn, c.yOld, c.k, c.cStore), c.expected);
    }
    // The load closes: held before + inflow = held after + outflow, all at
    // the new concentration for what is held after and what leaves.
    const double k = 0.8, yOld = 1.5, x = 0.7, cStore = 2, cIn = 5;
    const double yNew = (1 - k) * x + k * yOld;
    const double c = LinearStorageConcentration(x, cIn, yOld, k, cStore);
    EXPECT_NEAR(k / (1 - k) * yOld * cStore + x * cIn, (k / (1 - k) * yNew + yNew) * c, 1e-12);
}

namespace {

std::vector<Subbasin> SteadySubbasins() { return {{1, 0.1}, {2, 0.1}, {3, 0.1}, {20, 0.3}, {30, 0.4}}; }

// Routing with two tracers: tracer 1 changes with time, tracer 2 is 1 in
// every runoff.
struct TracerRun {
    RoutingHarness h;
    std::unique_ptr<abflussmodellklasse> routing;
    std::vector<double> water, varying, uniform;
    double* qg[3];

    TracerRun(const std::string& control, std::vector<Subbasin> subbasins, double q) : h(std::move(subbasins)) {
        int status = -1;
        routing = h.Build(control, &status, 2);
        EXPECT_EQ(status, 0) << h.Console();
        water.assign(static_cast<size_t>(h.Subbasins.Count + 1), q);
        varying.assign(water.size(), 2.0);
        uniform.assign(water.size(), 1.0);
        qg[0] = water.data();
        qg[1] = varying.data();
        qg[2] = uniform.data();
        routing->SetQg(qg);
        routing->InitRouting();
    }
    ~TracerRun() {
        if (routing) routing->DeleteModule();
    }
};

// Outflow concentration of tracer t of sub-channel `sigma` in sub-interval
// s: its two storages' outflows at their concentrations.
double OutflowConcentration(const wqtab& w, int t, int sigma, int s) {
    const size_t ks = static_cast<size_t>(sigma), k = static_cast<size_t>(s), kt = static_cast<size_t>(t);
    const double m = w.QausMain[ks][k], f = w.QausPlain[ks][k];
    return m + f > 0 ? (m * w.ConcMain[kt][ks][k] + f * w.ConcPlain[kt][ks][k]) / (m + f) : 0.0;
}

// Tracer t held by sub-channel `sigma` of channel e (water times
// concentration, element units): its elements in transit and its two
// storages.
double SubChannelLoad(routingclass& d, int e, int sigma, int t, const StorageElementArrays& E, int index) {
    const wqtab& w = d.Tables[static_cast<size_t>(e)];
    const int Ns = d.SubIntervals;
    const int b = (sigma - 1) * d.BlockLength(e) + 1;
    const size_t ks = static_cast<size_t>(sigma), kt = static_cast<size_t>(t), ki = static_cast<size_t>(index);
    double load = w.Correction[0][ks] * w.Correction[kt][ks];
    for (int p = b + Ns; p <= w.FillPosition[ks]; ++p)
        load += E[0][ki][static_cast<size_t>(p)] * E[kt][ki][static_cast<size_t>(p)];
    const double kh = d.RetentionMain[static_cast<size_t>(e)], kv = d.RetentionPlain[static_cast<size_t>(e)];
    for (int s = 1; s <= Ns; ++s) {
        const size_t k = static_cast<size_t>(s);
        load += TwoLinearStoragesContent(w.QausMain[ks][k], 0, kh, kv) * w.ConcMain[kt][ks][k];
        load += TwoLinearStoragesContent(0, w.QausPlain[ks][k], kh, kv) * w.ConcPlain[kt][ks][k];
    }
    return load;
}

}  // namespace

// Every sub-channel of both descriptions: tracer load in = out + change of
// what its elements and storages hold, step by step, while the runoff rises
// into the flood plains, stops altogether for a day and comes back; and
// runoff at concentration 1 leaves every sub-channel and outlet at 1.
TEST(RoutingTracers, EverySubChannelKeepsItsTracer) {
    struct Case {
        const char* name;
        std::string control;
    } cases[] = {
        {"two OL per description", ControlText("steady.ctl")},
        {"SUMTRIB", SumtribControl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracerRun run(c.control, SteadySubbasins(), 0.05);
        abflussmodellklasse& r = *run.routing;
        std::vector<std::string> names;
        const std::vector<SubChannel> elements = SubChannels(r, &names);
        ASSERT_GT(elements.size(), 4u);
        testsupport::ElementBalance balance(names);
        int dry = 0;
        for (int step = 1; step <= 160; ++step) {
            // A wave, a day without any runoff, and a second wave.
            double q = 0.01 + 0.4 * std::pow(1 + std::sin(step / 6.0), 3);
            if (step > 60 && step <= 84) q = 0;
            for (size_t i = 1; i < run.water.size(); ++i) {
                run.water[i] = q * (1 + 0.1 * static_cast<double>(i));
                run.varying[i] = 2 + std::sin(step / 5.0 + static_cast<double>(i));
            }
            balance.BeginStep();
            for (size_t x = 0; x < elements.size(); ++x) {
                const SubChannel& el = elements[x];
                routingclass& d = *r.Descriptions[static_cast<size_t>(el.k)];
                balance.Storage(x, SubChannelLoad(d, el.e, el.sigma, 1, r.StorageElements, el.index));
            }
            r.RunTimeStep(step % 24, 1, 1, 2020);
            double*** Fs = r.SubIntervalFlows.Rows();
            double** F = r.StepFlows.Rows();
            for (size_t x = 0; x < elements.size(); ++x) {
                const SubChannel& el = elements[x];
                routingclass& d = *r.Descriptions[static_cast<size_t>(el.k)];
                const wqtab& w = d.Tables[static_cast<size_t>(el.e)];
                const int S = static_cast<int>(w.S);
                for (int s = 1; s <= d.SubIntervals; ++s) {
                    const size_t k = static_cast<size_t>(s);
                    const double in = el.sigma == S ? Fs[0][s][el.index] * Fs[1][s][el.index]
                                                    : w.Qaus[static_cast<size_t>(el.sigma + 1)][k] *
                                                          OutflowConcentration(w, 1, el.sigma + 1, s);
                    balance.In(x, in);
                    balance.Out(x, w.Qaus[static_cast<size_t>(el.sigma)][k] * OutflowConcentration(w, 1, el.sigma, s));
                    if (w.Qaus[static_cast<size_t>(el.sigma)][k] > 0) {
                        ASSERT_NEAR(OutflowConcentration(w, 2, el.sigma, s), 1.0, 1e-12)
                            << names[x] << " step " << step;
                    }
                }
                balance.EndStorage(x, SubChannelLoad(d, el.e, el.sigma, 1, r.StorageElements, el.index));
            }
            ASSERT_EQ(balance.Check(1e-12), "");
            for (int code : {3, 30}) {
                const int g = run.h.Rank(code);
                if (F[0][g] > 0) {
                    ASSERT_NEAR(F[2][g], 1.0, 1e-12) << "outlet " << code << " step " << step;
                } else {
                    ++dry;
                }
            }
        }
        // Every outlet still carried water through the day without runoff:
        // the storages drained at their water's concentration.
        EXPECT_EQ(dry, 0);
    }
}

namespace {

std::vector<Subbasin> ReservoirSubbasins() { return {{1, 0.1}, {2, 0.1}, {3, 0.1}, {20, 0.3}, {30, 0.4}}; }

}  // namespace

// A reservoir whose release switches off and on by its rules (hours 6 to 20
// on working days in autumn) and that runs nearly dry: tracer 2 at 1 in
// every runoff stays 1 in the reservoir, its release and both outlets;
// tracer 1 closes the reservoir's load step by step: held before + inflow =
// held after + release.
TEST(RoutingTracers, ReservoirKeepsItsTracerWhileTheReleaseSwitches) {
    TracerRun run(ControlText("reservoir.ctl", {{"C0 = 0 0 0", "C0 = 3 1 0"}}), ReservoirSubbasins(), 0.02);
    abflussmodellklasse& r = *run.routing;
    routingclass& d = *r.Descriptions[1];
    ASSERT_EQ(d.Reservoirs.size(), 2u);
    SP_class& sp = *d.Reservoirs[1];
    EXPECT_EQ(sp.State[2], 1.0);
    testsupport::ElementBalance balance({"reservoir"});
    int stopped = 0, released = 0;
    // Autumn: day 300 onwards, 2001-10-27 is a Saturday.
    int day = 27, month = 10, hour = 0;
    for (int step = 1; step <= 24 * 8; ++step) {
        const double q = step % 48 < 24 ? 0.3 : 0.0;
        for (size_t i = 1; i < run.water.size(); ++i) {
            run.water[i] = q;
            run.varying[i] = 2 + std::sin(step / 7.0);
        }
        if (++hour > 23) {
            hour = 0;
            if (++day > 31) {
                day = 1;
                ++month;
            }
        }
        const double before = sp.State[0] * sp.State[1];
        const double releaseBefore = sp.Outflow;
        r.RunTimeStep(hour, day, month, 2001);
        double** F = r.StepFlows.Rows();
        const double u = 3600;
        balance.BeginStep();
        balance.Storage(0, before);
        // The reservoir mixed its inflow at the outlet's routed concentration.
        balance.In(0, sp.Qin.m3 * sp.InflowConcentration[1]);
        balance.Out(0, sp.Outflow * u * sp.State[1]);
        balance.EndStorage(0, sp.State[0] * sp.State[1]);
        ASSERT_EQ(balance.Check(1e-12), "") << "step " << step;
        ASSERT_NEAR(sp.State[2], 1.0, 1e-12) << "step " << step;
        for (int code : {3, 30}) {
            const int g = run.h.Rank(code);
            if (F[0][g] > 0) {
                ASSERT_NEAR(F[2][g], 1.0, 1e-12) << "outlet " << code << " step " << step;
            }
        }
        if (releaseBefore > 0 && sp.Outflow == 0) ++stopped;
        if (releaseBefore == 0 && sp.Outflow > 0) ++released;
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(released, 0);
}

}  // namespace routing_routing_tracer_test
