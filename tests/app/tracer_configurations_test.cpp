// The tracers of the example basin in the configurations a user may choose:
// the downpour of 20 May 2020 from a cold start with one sub-model after the
// other switched off (the silting-up, surface routing, the groundwater
// model, the irrigation, the snow, the glacier, the interception, the
// radiation correction, the soil heat, the routing), with a lake grid whose
// lakes are switched off and with a spin-up section that builds no response
// units, every tracer source at
// concentration 1 (the rain, the soil's and the aquifer's start, the spring,
// the reservoir's start) and no decay, in both formulations; and on 15 May,
// when the valley's meadows are watered from the rivers, with every
// sub-model on and with the glacier off, and with fields that all but empty
// the rivers. In each:
// - the ledger of every tracer closes, for the basin and every subbasin, in
//   every step and over the run (see balance/basin_ledger.h);
// - where every water is at 1, what the fields received from the rivers,
//   the reservoirs and the aquifer is the load those gave up;
// - all water comes from sources at 1: held as a concentration, the runoff
//   every subbasin without glacier hands to the routing is at 1; held as an
//   amount, the tracer of evaporated water stays behind, so it is at 1 or
//   above. The glacier's water carries no tracer: subbasin 3 runs off below
//   1 by its glacier share. On 15 May so do subbasin 1, whose fields take
//   river water that carries the glacier's outflow, and subbasin 2, into
//   which surface water of subbasin 3 flows; held as a concentration, no
//   subbasin's runoff rises above 1 all the same. With the glacier off no
//   subbasin falls below 1, and the routed water at every subbasin's outlet
//   is at 1 as well.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "lateral/irrigate.h"
#include "lateral/surfrout.h"
#include "routing/abfluss.h"
#include "support/example_basin_copy.h"
#include "soil/unsatzon.h"
#include "balance/basin_ledger.h"
#include "support/example_switches.h"
#include "support/in_process_run.h"
#include "support/test_support.h"

namespace app_tracer_configurations_test {

using namespace testsupport;
using balance::BasinLedger;

namespace {

struct Configuration {
    const char* Name;
    std::function<std::string(const std::string&)> Edit;
    bool Glacier = true;  // the glacier of subbasin 3 is on
    std::function<void(const TempDir&)> Prepare = nullptr;  // a change to the inputs
    // On 15 May, when the fields of every subbasin are watered from the
    // rivers, instead of 20 May.
    bool RiverIrrigation = false;
    // Every cell watered from groundwater (the ledger books it as a move, so
    // it closes only where the fields' load is what was given up).
    bool GroundwaterIrrigation = false;

    // Whether the runoff of subbasin `s` may carry the glacier's water.
    bool TakesGlacierWater(int s) const { return Glacier && (s == 3 || RiverIrrigation); }
};

// The grid "ice_firn" without a glacier cell.
void NoGlacier(const TempDir& dir) {
    const std::string path = dir.file("input/ice_firn.asc");
    WriteFile(path, UniformGrid(ReadFile(path), "-9999"));
}

// The grid "lake_codes" for the lakes that are switched off.
void LakeGrid(const TempDir& dir) {
    WriteFile(dir.file("input/lake_codes.asc"), LakeCodesGrid(ReadFile(dir.file("input/zones.asc"))));
}

std::string Off(const std::string& control, const std::string& section) {
    return SwitchOffWithDependents(control, {section});
}

// Every cell, the glacier's among them, watered from groundwater with 60 mm
// on 20 May: the pumps give it, and the baseflow where no column does (a
// glacier's water, or every cell's without the groundwater model).
std::string Pumping(const std::string& control) {
    std::string changed = control;
    ReplaceOnce(changed, "1 meadow_pump 3 1 4 2.5", "1 meadow_pump 1 1 0 0 1 5 20 60");
    return changed;
}
void PumpEverywhere(const TempDir& dir) {
    WriteFile(dir.file("input/irrigation.asc"), UniformGrid(ReadFile(dir.file("input/irrigation.asc")), "1"));
}

// The valley's meadows asking 200 mm a day of the rivers on 15 May: the
// rivers are all but emptied.
std::string ThirstyFields(const std::string& control) {
    std::string changed = control;
    ReplaceOnce(changed, "2 fields_river 1 2 0 0 9 5 15 10 ", "2 fields_river 1 2 0 0 9 5 15 200 ");
    return changed;
}

// The evapotranspiration is not among them: the soil model and the
// interception take its potential transpiration, the snow's energy balance
// its cloudiness, and without it the run ends at the start.
const Configuration Configurations[] = {
    {"AllOn", [](const std::string& c) { return c; }},
    {"SiltingUpOff", [](const std::string& c) { return Off(c, "SiltingUpModel"); }},
    {"SurfaceRoutingOff", [](const std::string& c) { return Off(c, "SurfaceRoutingModel"); }},
    {"GroundwaterOff", [](const std::string& c) { return Off(c, "groundwater_flow"); }},
    {"IrrigationOff", [](const std::string& c) { return Off(c, "irrigation"); }},
    {"SnowOff", [](const std::string& c) { return Off(Off(c, "snow_model"), "ice_firn"); }, false, NoGlacier},
    {"GlacierOff", [](const std::string& c) { return c; }, false, NoGlacier},
    {"InterceptionOff", [](const std::string& c) { return Off(c, "interception_model"); }},
    {"RadiationCorrectionOff", [](const std::string& c) { return Off(c, "radiation_correction"); }},
    {"SoilHeatOff", [](const std::string& c) { return Off(c, "heat_transfer"); }},
    {"RoutingOff", [](const std::string& c) { return Off(c, "routing_model"); }},
    {"LakesOff", [](const std::string& c) { return WithLakesOff(c); }, true, LakeGrid},
    {"ResponseUnitsOff", [](const std::string& c) { return WithoutResponseUnits(c); }},
    {"RiverIrrigation", [](const std::string& c) { return c; }, true, nullptr, true},
    {"RiverIrrigationGlacierOff", [](const std::string& c) { return c; }, false, NoGlacier, true},
    {"GroundwaterIrrigation", Pumping, true, PumpEverywhere, false, true},
    {"GroundwaterIrrigationWithoutTheGroundwaterModel",
     [](const std::string& c) { return Pumping(Off(c, "groundwater_flow")); }, true, PumpEverywhere, false, true},
    {"GroundwaterIrrigationWithoutTheGroundwaterModelGlacierOff",
     [](const std::string& c) { return Pumping(Off(c, "groundwater_flow")); }, false,
     [](const TempDir& dir) {
         NoGlacier(dir);
         PumpEverywhere(dir);
     },
     false, true},
    {"RiverIrrigationEmptyingTheRiversGlacierOff", ThirstyFields, false, NoGlacier, true},
};

// The tracer lines with every source at 1, no decay, held as `formulation`.
std::string TracersAtOne(const std::string& control, const std::string& formulation) {
    const std::regex tracer(
        R"((\n\w+) (non_)?radioactive (half_time = \S+ d )?(non_)?evaporating (.*) soilini = \S+ gwini = \S+)");
    const std::string changed =
        std::regex_replace(control, tracer, "$1 non_radioactive " + formulation + " $5 soilini = 1 gwini = 1");
    const std::string reservoir =
        std::regex_replace(changed, std::regex(R"(C0 = 0 0 0 0 0 0 0 0 0)"), "C0 = 1 1 1 1 1 1 1 1 1");
    return changed == control || reservoir == changed ? "" : reservoir;
}

const int Hours = testsupport::RunsInstrumented() ? 4 : 14;

class TracerConfigurations : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(TracerConfigurations, EveryLedgerClosesAndSourcesAtOneGiveRunoffAtOne) {
    const Configuration& configuration = Configurations[std::get<0>(GetParam())];
    const bool amounts = std::get<1>(GetParam());
    TempDir dir;
    testsupport::CopyExampleInput(dir);
    for (const char* grid : {"input/tracer_1_input.asc", "input/tracer_2_input.asc"})
        WriteFile(dir.file(grid), UniformGrid(ReadFile(dir.file(grid)), "1"));
    WriteFile(dir.file("input/inflow_1.txt"), SpringAtOne(ReadFile(dir.file("input/inflow_1.txt"))));
    if (configuration.Prepare) configuration.Prepare(dir);
    const std::string example = ReadFile((testsupport::ExampleBasin() / "basin.ctl").string());
    std::string control = TracersAtOne(ColdStart(example), amounts ? "non_evaporating" : "evaporating");
    ASSERT_FALSE(control.empty()) << "the tracer lines or the reservoir of the example basin have changed";
    const std::string day = configuration.RiverIrrigation ? "15" : "20";
    control = testsupport::WithModelTimeLines(
        configuration.Edit(control), "1\n" + day + "\n5\n2020\n" + std::to_string(Hours) + "\n" + day + "\n5\n2020\n\n");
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
    unsatzonmodellklasse* soil = app.UnsaturatedZone;
    const int subbasins = static_cast<int>(soil->SubbasinCellWeight.size()) - 1;
    ASSERT_EQ(subbasins, 3);
    std::vector<std::vector<BasinLedger>> ledgers(2);
    for (int t = 1; t <= 2; ++t)
        for (int s = 0; s <= subbasins; ++s)
            ledgers[static_cast<size_t>(t - 1)].push_back(BasinLedger::ForTracer(app, t, s));
    for (auto& set : ledgers)
        for (BasinLedger& ledger : set) ledger.Open();
    std::vector<std::vector<double>> worst(2, std::vector<double>(static_cast<size_t>(subbasins) + 1, 0.0));
    const bool surface = app.SurfaceRouting && app.SurfaceRouting->GetMethod() > 0;
    const bool routing = app.Routing && app.Routing->GetMethod() > 0;
    // The lowest concentration of the runoff handed on over the steps and
    // the subbasins without the glacier's water, the highest over all
    // subbasins, and the same of the routed water.
    double lowest = 1e300, highest = -1e300, routedLowest = 1e300, routedHighest = -1e300;
    int values = 0, routedValues = 0;
    std::string where;
    const bool irrigation = app.Irrigation && app.Irrigation->GetMethod() > 0 && soil->IrrigationAmounts;
    double fieldLowest = 1e300, fieldHighest = -1e300;
    int fieldValues = 0;
    app.AfterTimeStep = [&] {
        for (size_t t = 0; t < ledgers.size(); ++t)
            for (size_t s = 0; s < ledgers[t].size(); ++s) {
                ledgers[t][s].BookStep();
                worst[t][s] = std::max(worst[t][s], std::fabs(ledgers[t][s].StepResidual()));
            }
        RunoffTable q = surface ? app.SurfaceRouting->GetQg() : soil->GetQg();
        for (int s = 1; s <= subbasins; ++s) {
            if (!(q[0][s] > 1e-9)) continue;
            for (int t = 1; t <= 2; ++t) {
                highest = std::max(highest, q[t][s]);
                if (configuration.TakesGlacierWater(s)) continue;
                ++values;
                if (q[t][s] < lowest) where = "subbasin " + std::to_string(s) + ", tracer " + std::to_string(t);
                lowest = std::min(lowest, q[t][s]);
            }
        }
        // The fields' water, rain and irrigation together, where they were
        // irrigated.
        if (irrigation && !configuration.Glacier) {
            for (int t = 1; t <= 2; ++t) {
                double** flux = app.Irrigation->TracerStorage[static_cast<size_t>(t)].FluxGrid;
                for (int r = 1; r <= soil->NRows; ++r)
                    for (int c = 1; c <= soil->NCols; ++c) {
                        if (!(soil->IrrigationAmounts[r][c] > 0)) continue;
                        ++fieldValues;
                        fieldLowest = std::min(fieldLowest, flux[r][c]);
                        fieldHighest = std::max(fieldHighest, flux[r][c]);
                    }
            }
        }
        if (routing && !configuration.Glacier) {
            double** f = app.Routing->StepFlows.Rows();
            for (int s = 1; s <= subbasins; ++s) {
                if (!(f[0][s] > 1e-9)) continue;
                for (int t = 1; t <= 2; ++t) {
                    ++routedValues;
                    routedLowest = std::min(routedLowest, f[t][s]);
                    routedHighest = std::max(routedHighest, f[t][s]);
                }
            }
        }
    };
    const int code = process.Run();
    app.AfterTimeStep = nullptr;
    ASSERT_EQ(code, 0) << process.Console.str();
    std::printf("%s, %s: runoff %.9g .. %.9g, routed %.9g .. %.9g, fields %.9g .. %.9g\n", configuration.Name,
                amounts ? "amounts" : "concentrations", lowest, highest, routedLowest, routedHighest, fieldLowest,
                fieldHighest);

    for (int t = 1; t <= 2; ++t) {
        const std::vector<BasinLedger>& set = ledgers[static_cast<size_t>(t - 1)];
        for (size_t s = 0; s < set.size(); ++s) {
            const BasinLedger& ledger = set[s];
            SCOPED_TRACE("tracer " + std::to_string(t) + ", " + (s == 0 ? "basin" : "subbasin " + std::to_string(s)));
            EXPECT_EQ(ledger.Steps(), Hours);
            EXPECT_GT(ledger.RunScale(), 0);
            EXPECT_LT(std::fabs(ledger.RunResidual()), 1e-9 * ledger.RunScale()) << ledger.Table();
            EXPECT_LT(worst[static_cast<size_t>(t - 1)][s], 1e-9 * ledger.RunScale()) << ledger.Table();
        }
    }
    // What the fields received is what the rivers, the reservoirs, the
    // saturated zone and the baseflow gave up or still owe with the water
    // they could not give yet, where every water is at 1: held as a
    // concentration without the glacier.
    auto irrigationWater = [](const BasinLedger& basin) {
        return basin.TotalOf("irrigation water") + basin.TotalOf("irrigation water from the rivers and the reservoirs");
    };
    if (!configuration.Glacier && !amounts)
        for (int t = 1; t <= 2; ++t) {
            const BasinLedger& basin = ledgers[static_cast<size_t>(t - 1)][0];
            const double given = basin.TotalOf("irrigation taken from the rivers") +
                                 basin.TotalOf("irrigation taken from the reservoirs") +
                                 basin.TotalOf("pumped from the saturated zone for irrigation") +
                                 basin.TotalOf("given up by the baseflow for irrigation from groundwater") +
                                 basin.TotalOf("given up by the baseflow for pumping no column gave");
            // What a source could not give yet, with its water, it owes (the
            // stores hold the debts with a minus sign).
            const double owed = -basin.TotalOf("irrigation tracer owed by the pumps") -
                                basin.TotalOf("irrigation tracer owed by the baseflow") -
                                basin.TotalOf("irrigation tracer owed by the rivers");
            EXPECT_NEAR(irrigationWater(basin), given + owed, 1e-9 * basin.RunScale()) << "tracer " << t;
        }
    // The fields take the river's concentration of the step before, and the
    // routing's withdrawal gives them that load with the water, or later
    // where it still owes water: what the fields received from the rivers
    // and the reservoirs is what those gave up and what is pending, and
    // where every water is at 1 what is pending is no more than the water
    // the rivers still owe at the run's end (at concentration 1).
    if (routing && app.Irrigation && app.Irrigation->GetMethod() > 0 && !configuration.Glacier && !amounts)
        for (int t = 1; t <= 2; ++t) {
            const BasinLedger& basin = ledgers[static_cast<size_t>(t - 1)][0];
            const double received = basin.TotalOf("irrigation water from the rivers and the reservoirs");
            const double given = basin.TotalOf("irrigation taken from the rivers") +
                                 basin.TotalOf("irrigation taken from the reservoirs");
            const double pending = app.Routing->PendingIrrigationLoad(t);
            EXPECT_NEAR(received, given + pending, 1e-9 * std::max(received, given))
                << "tracer " << t << "\n" << basin.Table();
            EXPECT_LE(std::fabs(pending), app.Routing->CarriedWithdrawalVolume() + 1e-9 * received) << "tracer " << t;
        }
    if (configuration.RiverIrrigation) {
        for (int t = 1; t <= 2; ++t)
            EXPECT_GT(ledgers[static_cast<size_t>(t - 1)][0].TotalOf("irrigation water from the rivers and the reservoirs"), 0)
                << "tracer " << t;
    }
    if (configuration.GroundwaterIrrigation) {
        for (int t = 1; t <= 2; ++t)
            EXPECT_GT(ledgers[static_cast<size_t>(t - 1)][0].TotalOf("irrigation water"), 0) << "tracer " << t;
    }
    if (!amounts) {
        EXPECT_LE(highest, 1 + 1e-9);
    }
    bool anyWithoutGlacierWater = false;
    for (int s = 1; s <= subbasins; ++s) anyWithoutGlacierWater = anyWithoutGlacierWater || !configuration.TakesGlacierWater(s);
    if (anyWithoutGlacierWater) {
        ASSERT_GT(values, 0);
        EXPECT_GE(lowest, 1 - 1e-9) << where;
    }
    if (configuration.RiverIrrigation || configuration.GroundwaterIrrigation) {
        if (!configuration.Glacier) {
            ASSERT_GT(fieldValues, 0);
            EXPECT_GE(fieldLowest, 1 - 1e-9);
            if (!amounts) {
                EXPECT_LE(fieldHighest, 1 + 1e-9);
            }
        }
    }
    if (routing && !configuration.Glacier) {
        ASSERT_GT(routedValues, 0);
        EXPECT_GE(routedLowest, 1 - 1e-9);
        if (!amounts) {
            EXPECT_LE(routedHighest, 1 + 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExampleBasin, TracerConfigurations,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(Configurations)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return std::string(Configurations[std::get<0>(info.param)].Name) +
                                    (std::get<1>(info.param) ? "HeldAsAmounts" : "HeldAsConcentrations");
                         });

}  // namespace

}  // namespace app_tracer_configurations_test
