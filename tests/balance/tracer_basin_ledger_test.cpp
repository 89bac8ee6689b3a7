// The tracer ledgers of the whole example basin and of each of its
// subbasins, the application stepped in this process: for every tracer, what
// entered with the precipitation, the irrigation water and the inflows from
// files, what left at the outlet, with the abstractions, by evaporation and
// decay, and the change of every store (the land surface, the soil, the
// aquifer's layers, and for the basin the channels and the reservoir) close
// in every step and over the run, with the tracers held as concentrations
// and as amounts.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "support/example_basin_copy.h"
#include "soil/unsatzon.h"
#include "balance/basin_ledger.h"
#include "support/in_process_run.h"
#include "support/test_support.h"

namespace balance_tracer_basin_ledger_test {

using namespace testsupport;
using balance::BasinLedger;

namespace {

// Every tracer line of the section "[substance_transport]" of `control`
// held as an amount (" evaporating " becomes " non_evaporating "), and the
// tritium's half-life `halfLife` days, short enough that what decays in every
// store counts.
std::string Tracers(std::string control, bool amounts, const std::string& halfLife) {
    const size_t begin = control.find("[substance_transport]");
    const size_t end = control.find("\n\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return "";
    std::string section = control.substr(begin, end - begin);
    for (size_t at; amounts && (at = section.find(" evaporating ")) != std::string::npos;)
        section.replace(at, 13, " non_evaporating ");
    const std::string half = "half_time = 4493 d";
    const size_t at = section.find(half);
    if (at == std::string::npos) return "";
    section.replace(at, half.size(), "half_time = " + halfLife + " d");
    control.replace(begin, end - begin, section);
    return control;
}

// The model time from hour 1 of `day`.`month`.`year` over `hours` hourly steps
// (within the month).
std::string ModelTime(int day, int month, int year, int hours) {
    const std::string date = std::to_string(month) + "\n" + std::to_string(year) + "\n";
    return "1\n" + std::to_string(day) + "\n" + date + std::to_string((hours - 1) % 24 + 1) + "\n" +
           std::to_string(day + (hours - 1) / 24) + "\n" + date + "\n";
}

struct Case {
    const char* Name;
    bool Warm;  // from the example's spun-up state (1 January 2019 only), else cold
    int Day, Month, Year, Hours;
    // What the case shows, checked on the ledgers of one tracer (basin first,
    // then the subbasins) outside the shortened runs of the instrumented build.
    std::function<void(const std::vector<BasinLedger>&, int tracer)> Shows;
    // A change to the example's control file, if any.
    std::function<void(std::string&)> Edit = nullptr;
    // A change to the example's inputs, if any.
    std::function<void(const TempDir&)> Prepare = nullptr;
    // The basin's water ledger closes as well, to 1e-9 of the precipitation.
    bool WaterCloses = false;
};

// The grid "irrigation_codes" with code 1 (pumped from groundwater) on every
// cell of the glacier of "ice_firn" as well.
void PumpOnTheGlacier(const TempDir& dir) {
    std::istringstream codes(ReadFile(dir.file("input/irrigation.asc")));
    std::istringstream ice(ReadFile(dir.file("input/ice_firn.asc")));
    std::ostringstream out;
    std::string line, iceLine;
    int glacier = 0;
    for (int k = 0; std::getline(codes, line) && std::getline(ice, iceLine); ++k) {
        if (k < 6) {
            out << line << "\n";
            continue;
        }
        std::istringstream a(line), b(iceLine);
        std::string code, firn;
        for (int column = 0; a >> code && b >> firn; ++column) {
            if (std::stod(firn) > 0) {
                code = "1";
                ++glacier;
            }
            out << (column ? " " : "") << code;
        }
        out << "\n";
    }
    ASSERT_GT(glacier, 0);
    WriteFile(dir.file("input/irrigation.asc"), out.str());
}

// What the fields received from groundwater is what the pumps and, for the
// pumping no column gave, the baseflow gave up, with what both still owe.
// With `owing`, the baseflow could not give all of it and owes the rest.
void FieldsReceiveWhatIsGivenUp(const std::vector<BasinLedger>& ledgers, bool owing) {
    const BasinLedger& basin = ledgers[0];
    const double received = basin.TotalOf("irrigation water");
    const double pumped = basin.TotalOf("pumped from the saturated zone for irrigation");
    const double baseflow = basin.TotalOf("given up by the baseflow for pumping no column gave");
    // The stores hold the debts negated: their change is what is owed less.
    const double owed = -basin.TotalOf("irrigation tracer owed by the pumps") -
                        basin.TotalOf("irrigation tracer owed by the baseflow");
    std::printf("fields received %.9g, pumps gave up %.9g, the baseflow %.9g, owed %.9g\n", received, pumped,
                baseflow, owed);
    EXPECT_GT(received, 0);
    EXPECT_GT(baseflow, 0);
    EXPECT_NEAR(received, pumped + baseflow + owed, 1e-9 * received);
    if (owing) {
        EXPECT_GT(owed, 1e-3 * received);
    }
}

// Without the groundwater model the subbasin's baseflow gives all the water
// irrigated from groundwater, and gives up the load the fields received.
void BaseflowGivesUpWhatTheFieldsReceive(const std::vector<BasinLedger>& ledgers, bool owing) {
    const BasinLedger& basin = ledgers[0];
    const double received = basin.TotalOf("irrigation water");
    const double baseflow = basin.TotalOf("given up by the baseflow for irrigation from groundwater");
    const double owed = -basin.TotalOf("irrigation tracer owed by the baseflow");
    std::printf("fields received %.9g, the baseflow gave up %.9g, owed %.9g\n", received, baseflow, owed);
    EXPECT_GT(received, 0);
    EXPECT_GT(baseflow, 0);
    EXPECT_NEAR(received, baseflow + owed, 1e-9 * received);
    if (owing) {
        EXPECT_GT(owed, 1e-3 * received);
    }
}

void WithoutGroundwaterModel(std::string& control) {
    ReplaceOnce(control, "[groundwater_flow]\n1 ", "[groundwater_flow]\n0 ");
}

double SumOver(const std::vector<BasinLedger>& ledgers, const std::string& term, bool absolute) {
    double sum = 0;
    for (size_t s = 1; s < ledgers.size(); ++s)
        sum += absolute ? std::fabs(ledgers[s].TotalOf(term)) : ledgers[s].TotalOf(term);
    return sum;
}

const int Shortened = testsupport::RunsInstrumented() ? 6 : 0;

const Case Cases[] = {
    // The first snowfall of 2019 from a cold start: snow falls, slides off
    // the steep cells (some onto the glacier, whose snow holds no tracer),
    // evaporates and condenses; the tritium decays in every store.
    {"SnowSlidesAndDecayInJanuary", false, 7, 1, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int tracer) {
         const BasinLedger& basin = ledgers[0];
         EXPECT_GT(basin.TotalOf("precipitation"), 0);
         EXPECT_GT(basin.LargestOf("snow"), 0);
         EXPECT_GT(SumOver(ledgers, "snow slides: in less out", true), 0);
         // Below the soil: the aquifer's layers exchange tracer with each
         // other and across the subbasins' borders, the groundwater gives it
         // to the channels through the soil of their cells, and the channels
         // carry it to the outlet.
         EXPECT_NE(basin.TotalOf("aquifer: from layer 2 up into layer 1"), 0);
         EXPECT_GT(basin.TotalOf("baseflow handed on"), 0);
         EXPECT_GT(SumOver(ledgers, "aquifer tracer across the border", true), 0);
         EXPECT_GT(basin.TotalOf("outlet discharge"), 0);
         if (tracer == 2) {
             EXPECT_GT(basin.TotalOf("decayed in the snow"), 0);
             EXPECT_GT(basin.TotalOf("decayed in the soil"), 0);
             EXPECT_GT(basin.TotalOf("decayed in the aquifer"), 0);
         }
     }},
    // The downpour of 20 May 2020 from a cold start: water on the surface
    // runs from one subbasin's cells onto another's, with its tracers.
    {"SurfaceWaterAcrossSubbasinBordersInMay", false, 20, 5, 2020, 14,
     [](const std::vector<BasinLedger>& ledgers, int) {
         const double crossed = SumOver(ledgers, "surface water across the border", true);
         EXPECT_GT(crossed, 0);
         EXPECT_NEAR(SumOver(ledgers, "surface water across the border", false), 0, 1e-9 * crossed);
     }},
    // July with the higher meadows irrigated from the groundwater whenever
    // their soil suction passes 0.1 m: the pumped water leaves the soil
    // columns' saturated zone with its tracer, and the irrigation water
    // brings the tracer of its source onto the land.
    {"PumpingForIrrigationInJuly", false, 10, 7, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int) {
         const BasinLedger& basin = ledgers[0];
         const double pumped = basin.TotalOf("pumped from the saturated zone for irrigation");
         const double received = basin.TotalOf("irrigation water");
         std::printf("fields received %.9g, pumps gave up %.9g\n", received, pumped);
         EXPECT_GT(pumped, 0);
         // The load the fields receive is the load the pumps give up.
         EXPECT_NEAR(received, pumped, 1e-9 * pumped);
     },
     [](std::string& control) { ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 3 1 0.1 0.05"); }},
    // A July day with the glacier's cells irrigated from groundwater as
    // well: a glacier has no column to pump from, so the subbasin's baseflow
    // stands in for that water, and gives up the load the fields received.
    {"PumpingOnTheGlacierInJuly", false, 10, 7, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int) { FieldsReceiveWhatIsGivenUp(ledgers, false); },
     [](std::string& control) {
         ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 7 10 20");
     },
     PumpOnTheGlacier},
    // The same with far more water than the baseflow carries: it hands on
    // no load and owes the rest.
    {"PumpingOnTheGlacierBeyondTheBaseflowInJuly", false, 10, 7, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int) { FieldsReceiveWhatIsGivenUp(ledgers, true); },
     [](std::string& control) {
         ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 7 10 3000");
     },
     PumpOnTheGlacier},
    // The glacier and the meadows irrigated from groundwater without the
    // groundwater model: the subbasin's baseflow gives the water, the
    // glacier's share included, and the load the fields received with it.
    {"IrrigationFromTheBaseflowInJuly", false, 10, 7, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int) { BaseflowGivesUpWhatTheFieldsReceive(ledgers, false); },
     [](std::string& control) {
         WithoutGroundwaterModel(control);
         ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 7 10 20");
     },
     PumpOnTheGlacier, true},
    // The same with far more water than the baseflow carries: it hands on
    // no load and owes the rest.
    {"IrrigationBeyondTheBaseflowInJuly", false, 10, 7, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int) { BaseflowGivesUpWhatTheFieldsReceive(ledgers, true); },
     [](std::string& control) {
         WithoutGroundwaterModel(control);
         ReplaceOnce(control, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 7 10 3000");
     },
     PumpOnTheGlacier, true},
    // The downpour with the aquifer's first layer 3 m thick, deeper than the
    // soil columns: their saturated zones mix with the water below them, and
    // the groundwater table moves between horizons of other porosity.
    {"AquiferBelowTheColumnsInMay", false, 20, 5, 2020, 14,
     [](const std::vector<BasinLedger>& ledgers, int) {
         EXPECT_GT(ledgers[0].LargestOf("aquifer below the soil columns"), 0);
     },
     [](std::string& control) {
         ReplaceOnce(control, "aquifer_thickness_1.asc aquifer_thickness_1 0 1", "aquifer_thickness_1.asc aquifer_thickness_1 0 3");
     }},
    // The first day of 2019 from a cold start: the lower layer starts at the
    // soil's water table, above its top, and gives up the water it holds
    // above it through the soil to the channels. Its tracer goes with that
    // water: the layer's load falls. Its mixing makes no tracer: where the
    // flows drain a cell beyond its water they pass on what entered it, and
    // what the solver gives beyond the water of the mixing and of the
    // soil's saturated zone is a trace of what the layer gives.
    {"ColdLowerLayerAboveItsTopInJanuary", false, 1, 1, 2019, 24,
     [](const std::vector<BasinLedger>& ledgers, int tracer) {
         const BasinLedger& basin = ledgers[0];
         const double given = basin.TotalOf("aquifer layer 2");
         const double beyond = basin.TotalOf("aquifer: what flows took beyond what a cell held");
         const double residual = basin.TotalOf("aquifer solver residual water");
         std::printf("tracer %d: lower layer's load changed by %.6g, flows took %.6g beyond what the saturated "
                     "zones held, solver's residual water %.6g\n",
                     tracer, given, beyond, residual);
         EXPECT_LT(given, 0);
         EXPECT_LT(std::fabs(beyond), 1e-3 * std::fabs(given));
         EXPECT_LT(std::fabs(residual), 1e-3 * std::fabs(given));
     }},
};

class TracerBasinLedger : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(TracerBasinLedger, EveryTracerClosesInTheBasinAndEverySubbasin) {
    const Case& c = Cases[std::get<0>(GetParam())];
    const bool amounts = std::get<1>(GetParam());
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    const int hours = Shortened > 0 ? Shortened : c.Hours;
    const std::string example = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    std::string control = testsupport::WithModelTimeLines(c.Warm ? example : ColdStart(example),
                                                       ModelTime(c.Day, c.Month, c.Year, hours));
    control = Tracers(control, amounts, "2");
    ASSERT_FALSE(control.empty());
    if (c.Edit) c.Edit(control);
    if (c.Prepare) c.Prepare(dir);
    if (HasFatalFailure()) return;
    WriteFile(dir.file("basin.ctl"), control);

    struct OneThread {
        int Previous = omp_get_max_threads();
        OneThread() { omp_set_num_threads(1); }
        ~OneThread() { omp_set_num_threads(Previous); }
    } threads;
    InProcessRun process(dir);
    ASSERT_EQ(process.Init(), 0) << process.Console.str();
    ModellApplication& app = process.App;
    ASSERT_EQ(app.TracerCount, 2);
    const int subbasins = static_cast<int>(app.UnsaturatedZone->SubbasinCellWeight.size()) - 1;
    ASSERT_EQ(subbasins, 3);
    // Per tracer the ledgers of the basin and of its subbasins (these down
    // to the runoff they hand to the routing).
    std::vector<std::vector<BasinLedger>> ledgers(2);
    for (int t = 1; t <= 2; ++t)
        for (int s = 0; s <= subbasins; ++s)
            ledgers[static_cast<size_t>(t - 1)].push_back(BasinLedger::ForTracer(app, t, s));
    for (auto& set : ledgers)
        for (BasinLedger& ledger : set) ledger.Open();
    std::vector<BasinLedger> water;
    if (c.WaterCloses) {
        water.emplace_back(app);
        water.back().Open();
    }
    // The largest residual of a step per ledger: a quiet step moves so
    // little that the round-off of the large stores' contents is a
    // noticeable share of it, so each step is held against what moved over
    // the run.
    std::vector<std::vector<double>> worst(2, std::vector<double>(static_cast<size_t>(subbasins) + 1, 0.0));
    app.AfterTimeStep = [&] {
        for (size_t t = 0; t < ledgers.size(); ++t)
            for (size_t s = 0; s < ledgers[t].size(); ++s) {
                ledgers[t][s].BookStep();
                worst[t][s] = std::max(worst[t][s], std::fabs(ledgers[t][s].StepResidual()));
            }
        for (BasinLedger& ledger : water) ledger.BookStep();
    };
    const int code = process.Run();
    app.AfterTimeStep = nullptr;
    ASSERT_EQ(code, 0) << process.Console.str();

    for (int t = 1; t <= 2; ++t) {
        const std::vector<BasinLedger>& set = ledgers[static_cast<size_t>(t - 1)];
        double runoff = 0;
        for (size_t s = 0; s < set.size(); ++s) {
            const BasinLedger& ledger = set[s];
            SCOPED_TRACE("tracer " + std::to_string(t) + ", " + (s == 0 ? "basin" : "subbasin " + std::to_string(s)));
            EXPECT_EQ(ledger.Steps(), hours);
            EXPECT_GT(ledger.RunScale(), 0);
            EXPECT_LT(std::fabs(ledger.RunResidual()), 1e-9 * ledger.RunScale()) << ledger.Table();
            EXPECT_LT(worst[static_cast<size_t>(t - 1)][s], 1e-9 * ledger.RunScale()) << ledger.Table();
            if (s > 0) runoff += ledger.TotalOf("runoff to the routing");
        }
        // The subbasins' runoff is the basin's.
        EXPECT_NEAR(runoff, set[0].TotalOf("runoff to the routing"), 1e-9 * std::fabs(runoff));
        if (Shortened == 0) c.Shows(set, t);
    }
    // The water the fields received from groundwater is what the baseflow
    // gave up: none made from nothing on the glacier's share. (The July day
    // is dry: the residual is held against what moved.)
    for (const BasinLedger& ledger : water) {
        std::printf("water ledger: residual %.6g m3 of %.6g moved\n", ledger.RunResidual(), ledger.RunScale());
        EXPECT_EQ(ledger.Steps(), hours);
        EXPECT_GT(ledger.TotalOf("irrigation within the basin"), 0);
        EXPECT_LT(std::fabs(ledger.RunResidual()), 1e-9 * ledger.RunScale()) << ledger.Table();
    }
}

INSTANTIATE_TEST_SUITE_P(ExampleBasin, TracerBasinLedger,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(Cases)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return std::string(Cases[std::get<0>(info.param)].Name) +
                                    (std::get<1>(info.param) ? "HeldAsAmounts" : "HeldAsConcentrations");
                         });

}  // namespace

}  // namespace balance_tracer_basin_ledger_test
