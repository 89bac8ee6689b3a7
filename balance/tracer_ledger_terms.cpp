// The tracer ledger of a basin or a subbasin: the terms of one tracer over
// the stores of the land surface and the soil, down to the runoff handed to
// the routing and the exchange with the aquifer, and below them the
// aquifer's and the routing's (tracer_routing_ledger.cpp). Loads are
// concentration x m3; the terms of the cells come from the tracer's book
// (tracer_book.h), shared by the ledgers of the basin and its subbasins.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "balance/basin_ledger.h"
#include "balance/ledger_sections.h"
#include "balance/tracer_book.h"
#include "framework/exchange.h"
#include "soil/unsatzon_runoff.h"

namespace balance {

namespace {

using Kind = BasinLedger::Kind;

// Load held by a flow-time queue of a subbasin behind its outlet zone and by
// the linear storage behind it [concentration x mm x weight].
double QueueLoad(const unsatzon::FlowTimeQueues& q, int tracer, int s, int subSteps) {
    if (!q.Allocated() || tracer > q.Tracers()) return 0;
    const unsatzon::FlowTimeZone* water = q.Zones(0, s);
    const unsatzon::FlowTimeZone* load = q.Zones(tracer, s);
    double held = 0;
    for (int z = 2; z <= q.ZoneCount(s); ++z)
        if (load[z].RelCellSum > 0) held += water[z].sx / subSteps * load[z].sx / load[z].RelCellSum;
    return held;
}

// A tracer's ledger under construction: its book and the terms read from it.
struct TracerTerms {
    BasinLedger& Ledger;
    const LedgerScope& Scope;
    std::shared_ptr<TracerBook> Book;
    std::shared_ptr<int64_t> Index;  // of the step booked last
    int Tracer;

    // Term `which` of the book over the ledger's cells.
    std::function<double()> Term(int which) const {
        return [book = Book, index = Index, subbasin = Scope.Subbasin, which] {
            return book->Sum(*index, which, subbasin);
        };
    }
    // The load a runoff table gives per subbasin: its water times the
    // tracer's concentration.
    std::function<double()> TableLoad(RunoffTable table) const {
        return Scope.PerSubbasin([soil = Scope.Parts.Soil, table, tracer = Tracer](int s) {
            return table[0][s] * table[tracer][s] * soil.SubbasinCellWeight()[static_cast<size_t>(s)];
        });
    }
};

void AddTracerEntering(const TracerTerms& t) {
    const TracerBook& book = *t.Book;
    if (book.InputConcentration) {
        t.Ledger.Add("precipitation", Kind::In, t.Term(Rain));
        if (book.HasIrrigationWater) {
            t.Ledger.Add("irrigation water", Kind::In, t.Term(IrrigationWater));
            t.Ledger.Add("irrigation water from the rivers and the reservoirs", Kind::In, t.Term(SurfaceIrrigationWater));
            t.Ledger.Add("irrigation water from outside the basin", Kind::In, t.Term(OutsideIrrigationWater));
        }
        // On a glacier cell the snow holds no tracer: the rain's never
        // enters, the irrigation water's is dropped there.
        t.Ledger.Add("precipitation on glaciers (tracer dropped)", Kind::Transfer, t.Term(OnGlacier));
    }
    t.Ledger.Add("from the aquifer into the soil", Kind::In, t.Term(FromAquifer));
    t.Ledger.Add("soil set from the aquifer", Kind::In, t.Term(SetFromAquifer));
    t.Ledger.Add("river infiltration into the soil", Kind::In, t.Term(River));
    if (book.Snow) t.Ledger.Add("snow slides: in less out", Kind::In, t.Term(SlidesNet));
    if (book.Surface) t.Ledger.Add("surface water across the border", Kind::In, t.Term(SurfaceNet));
}

// Water pumped for irrigation leaves the saturated zone with the load the
// fields received: the two move within the basin, with what the pumps still
// owe as a store, so that the ledger closes only when they cross. Pumping
// that no column could give (a glacier's, or beyond what a column held) came
// out of the subbasin's baseflow, and without the groundwater model all of
// it: so does its load.
void AddTracerPumping(const TracerTerms& t) {
    const SoilLedgerView& soil = t.Scope.Parts.Soil;
    const bool aquifer = soil.GroundwaterActive();
    if (aquifer) {
        t.Ledger.Add("pumped from the saturated zone for irrigation", Kind::Transfer, t.Term(SoilPumped));
        t.Ledger.Add("irrigation tracer owed by the pumps", Kind::Store, t.Term(PumpsOwe));
    }
    const size_t k = static_cast<size_t>(t.Tracer);
    t.Ledger.Add(aquifer ? "given up by the baseflow for pumping no column gave"
                         : "given up by the baseflow for irrigation from groundwater",
                 Kind::Transfer, t.Scope.PerSubbasin([soil, k](int s) {
                     return soil.SoilTracers()[k].StandInGiven[static_cast<size_t>(s)] *
                            soil.SubbasinCellWeight()[static_cast<size_t>(s)];
                 }));
    t.Ledger.Add("irrigation tracer owed by the baseflow", Kind::Store, t.Scope.PerSubbasin([soil, k](int s) {
                     return -soil.SoilTracers()[k].StandInOwed[static_cast<size_t>(s)] *
                            soil.SubbasinCellWeight()[static_cast<size_t>(s)];
                 }));
    t.Ledger.Rekind("irrigation water", Kind::Transfer);
}

void AddTracerLeaving(const TracerTerms& t) {
    const TracerBook& book = *t.Book;
    const SoilLedgerView& soil = t.Scope.Parts.Soil;
    t.Ledger.Add("runoff to the routing", Kind::Out, t.TableLoad(book.Surface ? book.Surface.Runoff() : soil.Runoff()));
    t.Ledger.Add("from the soil into the aquifer", Kind::Out, t.Term(ToAquifer));
    if (book.IrrigationAmounts) AddTracerPumping(t);
    t.Ledger.Add("evaporated from the soil", Kind::Out, t.Term(SoilEvaporated));
    // Evaporation from the snow and from the interception storage takes a
    // tracer held as a concentration along at the store's concentration.
    if (book.Evaporating && book.Snow && book.Snow.SnowEvaporation())
        t.Ledger.Add("evaporated from the snow (- condensed)", Kind::Out, t.Term(SnowEvaporated));
    if (book.Evaporating && book.Interception && book.Interception.KeepsEvaporation())
        t.Ledger.Add("evaporated from the interception", Kind::Out, t.Term(InterceptionEvaporated));
    t.Ledger.Add("decayed in the soil", Kind::Out, t.Term(SoilDecayed));
    if (book.Radioactive) {
        if (book.Snow) t.Ledger.Add("decayed in the snow", Kind::Out, t.Term(SnowDecayed));
        if (book.Interception) t.Ledger.Add("decayed in the interception", Kind::Out, t.Term(InterceptionDecayed));
        t.Ledger.Add("decayed on the surface", Kind::Out, t.Term(SurfaceDecayed));
    }
    if (book.HasIrrigationWater)
        t.Ledger.Add("irrigation water on glaciers (tracer dropped)", Kind::Out, t.Term(IrrigationOnGlacier));
    if (book.Snow) t.Ledger.Add("snow slid onto glaciers (tracer dropped)", Kind::Out, t.Term(SlidOntoGlacier));
}

// What the columns took in and handed on within the ledger.
void AddTracerMoves(const TracerTerms& t) {
    t.Ledger.Add("soil: water input", Kind::Transfer, t.Term(SoilInput));
    t.Ledger.Add("soil: direct runoff", Kind::Transfer, t.Term(SoilDirect));
    t.Ledger.Add("soil: interflow", Kind::Transfer, t.Term(SoilInterflow));
    t.Ledger.Add("soil: exfiltration", Kind::Transfer, t.Term(SoilExfiltrated));
    t.Ledger.Add("soil: baseflow", Kind::Transfer, t.Term(SoilBaseflow));
    t.Ledger.Add("baseflow handed on", Kind::Transfer, t.TableLoad(t.Scope.Parts.Soil.HandedBaseflow()));
}

// A zone's water reaches the outlet over the subbasin's cell weight, S
// times; the linear storages hold what the soil model's kernel gives for
// their outflow, at their concentration.
void AddTracerRunoffStores(const TracerTerms& t) {
    const SoilLedgerView& soil = t.Scope.Parts.Soil;
    const int tracer = t.Tracer;
    t.Ledger.Add("soil runoff zones and storages", Kind::Store, t.Scope.PerSubbasin([soil, tracer](int s) {
        const int S = std::max(1, soil.SubSteps());
        double held = QueueLoad(soil.QueueQD(), tracer, s, S) + QueueLoad(soil.QueueQI(), tracer, s, S);
        const bool bypassed = soil.SurfaceRoutingActive();
        auto content = [&](const ExchangeTable<double>& table, const std::vector<double>& recession) {
            const double* const* rows = table.Rows();
            if (!rows) return 0.0;
            const double m = unsatzon::StorageFactor(soil.TimeInterval(), recession[static_cast<size_t>(s)], bypassed);
            return unsatzon::StorageContent(rows[0][s] * rows[tracer][s], m);
        };
        held += (content(soil.StorageQD(), soil.RecessionQD()) + content(soil.StorageQI(), soil.RecessionQI())) *
                soil.SubbasinCellWeight()[static_cast<size_t>(s)];
        return held;
    }));
    const SurfaceRoutingLedgerView& surface = t.Book->Surface;
    if (!surface) return;
    t.Ledger.Add("surface routing zones and storages", Kind::Store, t.Scope.PerSubbasin([surface, soil, tracer](int s) {
        const int S = std::max(1, soil.GetSubSteps());
        double held = QueueLoad(surface.QueueQD(), tracer, s, S) + QueueLoad(surface.QueueQI(), tracer, s, S);
        auto content = [&](const ExchangeTable<double>& table, const double* kk) {
            const double* const* rows = table.Rows();
            if (!rows || !kk) return 0.0;
            const double m = unsatzon::StorageFactor(surface.TimeInterval(), kk[s], false);
            return unsatzon::StorageContent(rows[0][s] * rows[tracer][s], m);
        };
        return held + (content(surface.StorageQD(), surface.RecessionQD()) +
                       content(surface.StorageQI(), surface.RecessionQI())) *
                          soil.SubbasinCellWeight()[static_cast<size_t>(s)];
    }));
}

void AddTracerStores(const TracerTerms& t) {
    const TracerBook& book = *t.Book;
    if (book.Snow) t.Ledger.Add("snow", Kind::Store, t.Term(SnowHeld));
    if (book.Interception) t.Ledger.Add("interception", Kind::Store, t.Term(InterceptionHeld));
    if (book.Surface && book.SurfaceConc)
        t.Ledger.Add("water on the surface", Kind::Store, t.Term(SurfaceHeld));
    else if (book.Silting && book.SurfaceConc && !book.Evaporating)
        t.Ledger.Add("silting-up surface", Kind::Store, t.Term(SurfaceHeld));
    t.Ledger.Add("soil columns and ponds", Kind::Store, t.Term(SoilHeld));
    AddTracerRunoffStores(t);
}

}  // namespace

BasinLedger BasinLedger::ForTracer(ModellApplication& app, int tracer, int subbasin, bool belowTheSoil) {
    BasinLedger ledger;
    ledger.Unit = "concentration x mm";
    const ModelParts parts = PartsOf(app);
    const SoilLedgerView& soil = parts.Soil;
    if (!soil || !soil.TakesWater() || tracer < 1 || static_cast<size_t>(tracer) >= soil.SoilTracers().size())
        return ledger;
    const LedgerScope scope = ScopeOf(app, subbasin, ledger.BasinArea);
    const TracerTerms terms{ledger, scope, BookOf(parts, tracer), std::make_shared<int64_t>(0), tracer};
    ledger.OnOpen([book = terms.Book, index = terms.Index] {
        *index = 0;
        book->Ensure(0);
    });
    ledger.OnStep([index = terms.Index] { ++*index; });
    AddTracerEntering(terms);
    AddTracerLeaving(terms);
    AddTracerMoves(terms);
    AddTracerStores(terms);
    if (belowTheSoil) {
        // The aquifer's water below the columns decays with them.
        if (terms.Book->Radioactive)
            ledger.Add("decayed in the aquifer below the columns", Kind::Out, terms.Term(AquiferBelowDecayed));
        AddAquiferTracer(ledger, scope, tracer);
        AddRoutingTracer(ledger, scope, tracer);
    }
    return ledger;
}

}  // namespace balance
