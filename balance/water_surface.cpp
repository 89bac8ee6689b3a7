// The water ledger's terms of the land surface and the soil: evaporation
// and transpiration, and the stores of the snow, the interception, the soil
// columns and their ponds, the water on the surface and the runoff queues
// (see ledger_sections.h).

#include <algorithm>
#include <cmath>

#include "balance/ledger_sections.h"
#include "framework/exchange.h"
#include "parameters/soil.h"
#include "soil/unsatzon_runoff.h"

namespace balance {

namespace {

using Kind = BasinLedger::Kind;

void AddSnowStores(BasinLedger& ledger, const LedgerScope& scope) {
    const SnowLedgerView& snow = scope.Parts.Snow;
    if (!snow) return;
    ledger.Add("snow (ice-free part)", Kind::Store, [solid = scope.IceFree(snow.SolidStorage()),
                                                      liquid = scope.IceFree(snow.LiquidStorage())] {
        return solid() + liquid();
    });
    if (snow.GlacierSolidStorage()) {
        ledger.Add("snow on the glacier part", Kind::Store,
                   [solid = scope.OnGlacier(snow.GlacierSolidStorage()),
                    liquid = scope.OnGlacier(snow.GlacierLiquidStorage())] { return solid() + liquid(); });
    } else if (snow.GlacierFraction()) {
        // A glacier of fixed extent keeps no pack of its own: the cell's
        // pack covers its ice as well.
        ledger.Add("snow on the glacier part", Kind::Store,
                   [solid = scope.OnGlacier(snow.SolidStorage()), liquid = scope.OnGlacier(snow.LiquidStorage())] {
                       return solid() + liquid();
                   });
    }
    if (snow.Firn()) ledger.Add("firn", Kind::Store, scope.OnGlacier(snow.Firn()));
    if (snow.HasGlacierRunoffStorages())
        ledger.Add("glacier runoff storages", Kind::Store,
                   scope.PerSubbasin([snow](int s) { return snow.StoredGlacierRunoff(s); }));
}

// The water every soil column holds in its layers [m3].
double SoilColumnsHeld(const SoilLedgerView& soil, const std::vector<LedgerCell>& cells) {
    double sum = 0;
    const int L = soil.MaxLayers();
    GridStack theta = soil.Theta();
    for (const LedgerCell& k : cells) {
        if (k.glacier >= 1) continue;
        const SoilType& type = soil.CellSoil(k.r, k.c);
        double water = 0;
        for (int l = 1; l <= L; ++l) water += 1000 * theta[k.r][k.c][l] * type.thickness[static_cast<size_t>(l)];
        sum += water * (1 - k.glacier) * k.area;
    }
    return sum / 1000;
}

// The surface water is in mm over the whole cell, glacier or not. The
// travel-time zones behind the outlet zone hold mm x weight x sub-steps;
// the two linear storages hold what the soil model's kernel gives for their
// outflow over the subbasin.
void AddSurfaceRoutingStores(BasinLedger& ledger, const LedgerScope& scope) {
    const SurfaceRoutingLedgerView& surface = scope.Parts.Surface;
    const SoilLedgerView& soil = scope.Parts.Soil;
    ledger.Add("water on the surface", Kind::Store, scope.WholeCell(surface.Surface()));
    ledger.Add("surface routing zones and storages", Kind::Store, scope.PerSubbasin([surface, soil](int s) {
        const double nsub = std::max(1, soil.GetSubSteps());
        double held = 0;
        for (const unsatzon::FlowTimeQueues* q : {&surface.QueueQD(), &surface.QueueQI()}) {
            if (!q->Allocated()) continue;
            const unsatzon::FlowTimeZone* z = q->Zones(0, s);
            for (int k = 2; k <= q->ZoneCount(s); ++k) held += z[k].sx / nsub;
        }
        auto content = [&](const ExchangeTable<double>& table, const double* k) {
            const double* const* rows = table.Rows();
            if (!rows || !k) return 0.0;
            return unsatzon::StorageContent(rows[0][s], unsatzon::StorageFactor(surface.TimeInterval(), k[s], false));
        };
        return held + (content(surface.StorageQD(), surface.RecessionQD()) +
                       content(surface.StorageQI(), surface.RecessionQI())) *
                          soil.SubbasinCellWeight()[static_cast<size_t>(s)];
    }));
}

}  // namespace

void AddEvaporation(BasinLedger& ledger, const LedgerScope& scope) {
    const EvapotranspirationLedgerView& etp = scope.Parts.Evapotranspiration;
    const InterceptionLedgerView& interception = scope.Parts.Interception;
    const SoilLedgerView& soil = scope.Parts.Soil;
    if (etp && etp.SnowEvaporation()) ledger.Add("snow evaporation", Kind::Out, scope.IceFree(etp.SnowEvaporation()));
    if (etp && etp.GlacierSnowEvaporation())
        ledger.Add("glacier snow evaporation", Kind::Out, scope.OnGlacier(etp.GlacierSnowEvaporation()));
    if (interception && interception.KeepsEvaporation())
        ledger.Add("interception evaporation", Kind::Out, scope.IceFree(interception.Evaporation()));
    ledger.Add("soil evaporation", Kind::Out, scope.IceFree(soil.RealEvaporation()));
    for (int v = 1; v <= soil.VegetationLayers(); ++v)
        ledger.Add("transpiration " + std::to_string(v), Kind::Out, scope.IceFree(soil.RealTranspiration(v)));
}

void AddSurfaceAndSoilStores(BasinLedger& ledger, const LedgerScope& scope) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const InterceptionLedgerView& interception = scope.Parts.Interception;
    AddSnowStores(ledger, scope);
    if (interception && interception.KeepsStorage())
        ledger.Add("interception", Kind::Store, scope.IceFree(interception.Storage()));
    ledger.Add("soil columns", Kind::Store, [soil, cells = scope.Cells] { return SoilColumnsHeld(soil, *cells); });
    if (soil.PondingStorage()) ledger.Add("ponds", Kind::Store, scope.IceFree(soil.PondingStorage()));
    if (scope.Parts.Surface) AddSurfaceRoutingStores(ledger, scope);
    ledger.Add("soil runoff zones and storages", Kind::Store, scope.PerSubbasin([soil](int s) {
        return soil.StoredRunoff(s) * soil.SubbasinCellWeight()[static_cast<size_t>(s)];
    }));
}

}  // namespace balance
