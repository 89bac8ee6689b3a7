#pragma once
// What the ledgers read of a run, in one place: the sub-models that are on,
// each through the read-only view its folder gives the balance (a null view
// for one that is off, so that no ledger asks twice), and the grids they
// hand each other by name. The ledgers read the model through these views
// alone.

#include <string>

#include "lateral/gwflow_ledger.h"
#include "lateral/siltingup_ledger.h"
#include "lateral/surfrout_ledger.h"
#include "routing/abfluss_ledger.h"
#include "soil/unsatzon_ledger.h"
#include "surface/etpetr_ledger.h"
#include "surface/interzep_ledger.h"
#include "surface/snowmod_ledger.h"

class ModellApplication;

namespace balance {

struct ModelParts {
    ModellApplication* App = nullptr;
    SoilLedgerView Soil;
    SnowLedgerView Snow;
    EvapotranspirationLedgerView Evapotranspiration;
    InterceptionLedgerView Interception;
    SiltingUpLedgerView SiltingUp;
    SurfaceRoutingLedgerView Surface;
    GroundwaterLedgerView Groundwater;
    RoutingLedgerView Routing;
    // The grid the irrigation writes its amounts to [mm] (null without
    // irrigation); the same water is added to the precipitation grid.
    double** IrrigationAmounts = nullptr;
    // The precipitation as the first sub-model that receives it reads it
    // [mm]: the snow model's, without it the interception's, without both
    // the soil's. All three read the grid "precipitation" with the
    // irrigation water added.
    double** Precipitation = nullptr;
    // The model's tracers (1-based).
    int TracerCount = 0;
    bool Evaporating(int tracer) const;
    bool Radioactive(int tracer) const;
};

// The parts of `app` after its set-up.
ModelParts PartsOf(ModellApplication& app);

// The grid the run registered under `name` (null when there is none).
double** GridNamed(ModellApplication& app, const std::string& name);

}  // namespace balance
