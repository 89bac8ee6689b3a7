/*
 * Gathers what the ledgers read of a run into one ModelParts. PartsOf wraps each sub-model in its
 * ledger view only when it exists and its method is above zero, so an absent or switched-off
 * sub-model gives a null view. It then picks the irrigation and precipitation grids and the tracer
 * count. The tracer checks and GridNamed read the application's tracer table and grid table
 * directly.
 */
#include "balance/model_parts.h"

#include "app/modapuzr.h"
#include "framework/exchange.h"
#include "framework/gridtable.h"
#include "framework/tracer_info.h"
#include "lateral/irrigate.h"

namespace balance {

namespace {

// The sub-model when it is on, else null.
template <typename Model>
Model* IfOn(Model* model) {
    // The null test comes first, so GetMethod is never called on a missing model; a method of zero
    // or below counts as off.
    return model && model->GetMethod() > 0 ? model : nullptr;
}

}  // namespace

bool ModelParts::Evaporating(int tracer) const {
    // Tracer 0, negative indices and any index above TracerCount give false; with no tracer table
    // TracerCount stays 0, so every index is refused.
    return App && App->Tracers && tracer >= 1 && tracer <= TracerCount && App->Tracers[tracer].evaporating != 0;
}

bool ModelParts::Radioactive(int tracer) const {
    return App && App->Tracers && tracer >= 1 && tracer <= TracerCount && App->Tracers[tracer].radioactive != 0;
}

ModelParts PartsOf(ModellApplication& app) {
    ModelParts parts;
    parts.App = &app;
    parts.Soil = SoilLedgerView(IfOn(app.UnsaturatedZone));
    parts.Snow = SnowLedgerView(IfOn(app.Snow));
    parts.Evapotranspiration = EvapotranspirationLedgerView(IfOn(app.Evapotranspiration));
    parts.Interception = InterceptionLedgerView(IfOn(app.Interception));
    parts.SiltingUp = SiltingUpLedgerView(IfOn(app.SiltingUp));
    parts.Surface = SurfaceRoutingLedgerView(IfOn(app.SurfaceRouting));
    parts.Groundwater = GroundwaterLedgerView(IfOn(app.Groundwater));
    parts.Routing = RoutingLedgerView(IfOn(app.Routing));
    // The irrigation grid is taken only when both the soil and the irrigation are on; otherwise it
    // stays null.
    if (parts.Soil && IfOn(app.Irrigation)) parts.IrrigationAmounts = parts.Soil.IrrigationAmounts();
    // Without the snow model the interception, and without it the soil,
    // takes the input's grid, as the application wires them.
    parts.Precipitation =
        parts.Snow ? parts.Snow.Precipitation() : InputWaterFlux(app.GridTable.get()).Grid();
    parts.TracerCount = app.Tracers ? app.TracerCount : 0;
    return parts;
}

double** GridNamed(ModellApplication& app, const std::string& name) {
    const int k = FindGridEntry(app.GridTable.get(), name, true);
    // Only a positive entry index counts as found; zero or below gives null.
    return k > 0 ? app.GridTable[k].Data : nullptr;
}

}  // namespace balance
