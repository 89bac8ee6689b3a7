// The tracer ledger of a basin or a subbasin: the terms of one tracer over
// the stores of the land surface and the soil, down to the runoff handed to
// the routing and the exchange with the aquifer (see basin_ledger.h).
//
// Loads are concentration x m3. A tracer that evaporates is held as a
// concentration and converted with the water held beside it; the others are
// held as amounts (concentration x mm). The soil columns are booked from the
// soil model's own account of every iteration step (its tracer observer):
// what entered the columns from the aquifer below the groundwater table, what
// they gave it, what evaporated and decayed there. The other stores are read
// from their grids before and after each step.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "framework/gridtable.h"
#include "framework/tracer_info.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_runoff.h"
#include "soil/unsatzon_tracer_physics.h"
#include "support/basin_ledger.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace testsupport {

namespace {

double** GridNamed(ModellApplication& app, const std::string& name) {
    const int k = FindGridEntry(app.GridTable.get(), name, true);
    return k > 0 ? app.GridTable[k].Data : nullptr;
}

std::string Printed(const char* format, int k, const char* module) {
    char text[96];
    std::snprintf(text, sizeof text, format, k, module);
    return text;
}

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

}  // namespace

BasinLedger BasinLedger::ForTracer(ModellApplication& app, int tracer, int subbasin) {
    BasinLedger ledger;
    ledger.Unit = "concentration x mm";
    unsatzonmodellklasse* soil = app.UnsaturatedZone;
    if (!soil || !soil->WaterInput || tracer < 1 || static_cast<size_t>(tracer) >= soil->SoilTracers.size())
        return ledger;
    const size_t k = static_cast<size_t>(tracer);
    const bool evaporating = app.Tracers && app.Tracers[tracer].evaporating != 0;
    const double cellArea = soil->CellSize * soil->CellSize;

    using Cell = LedgerCell;
    auto cells = std::make_shared<std::vector<Cell>>(LedgerCells(*soil, subbasin, ledger.BasinArea));
    // Sum over the cells of a load in concentration x mm over `share` of the cell.
    auto overCells = [cells](auto value) {
        return [cells, value] {
            double sum = 0;
            for (const Cell& k : *cells) sum += value(k.r, k.c, k.glacier) * k.area;
            return sum / 1000;
        };
    };
    auto perSubbasin = [soil, cellArea, subbasin](auto mmTimesWeight) {
        return [soil, cellArea, subbasin, mmTimesWeight] {
            double sum = 0;
            for (size_t s = 1; s < soil->SubbasinCellWeight.size(); ++s)
                if (subbasin == 0 || static_cast<int>(s) == subbasin) sum += mmTimesWeight(static_cast<int>(s));
            return sum * cellArea / 1000;
        };
    };

    schneemodellklasse* snow = app.Snow && app.Snow->GetMethod() > 0 ? app.Snow : nullptr;
    interzeptionsmodellklasse* interception =
        app.Interception && app.Interception->GetMethod() > 0 ? app.Interception : nullptr;
    siltingupclass* silting = app.SiltingUp && app.SiltingUp->GetMethod() > 0 ? app.SiltingUp : nullptr;
    surfaceroutingclass* surface =
        app.SurfaceRouting && app.SurfaceRouting->GetMethod() > 0 ? app.SurfaceRouting : nullptr;

    // --- Entering ---------------------------------------------------------
    // The snow model takes the tracer of the precipitation (and of the
    // irrigation water added to it) on the cells without glacier; on a
    // glacier cell the precipitation carries none.
    if (snow && k < snow->TracerStorage.size() && snow->TracerStorage[k].StorageGrid && k < snow->TracerInput.size() &&
        snow->TracerInput[k]) {
        double** input = snow->TracerInput[k];
        double** p = snow->precipitationGrid;
        ledger.Add("precipitation", Kind::In, overCells([input, p](int r, int c, double g) {
                       return g > 0 || !(p[r][c] > 0) ? 0.0 : p[r][c] * input[r][c];
                   }));
    }

    // The soil columns' own account of every iteration step, per cell (a
    // cell is stepped by one thread only). The values below the groundwater
    // table are set from the aquifer at the start of an iteration step:
    // what that changed is the difference between the amount a step starts
    // with and the amount the step before ended with.
    const int cols = soil->NCols;
    auto at = [cols](int r, int c) { return static_cast<size_t>(r) * static_cast<size_t>(cols + 2) + c; };
    const size_t size = static_cast<size_t>(soil->NRows + 2) * static_cast<size_t>(cols + 2);
    struct ColumnTerms {
        std::vector<double> fromAquifer, toAquifer, set, evaporated, decayed, river, lastAfter, exfiltrated, interflow,
            direct, input, baseflow;
        std::vector<char> known;
    };
    auto columns = std::make_shared<ColumnTerms>();
    for (auto* v : {&columns->fromAquifer, &columns->toAquifer, &columns->set, &columns->evaporated,
                    &columns->decayed, &columns->river, &columns->lastAfter, &columns->exfiltrated,
                    &columns->interflow, &columns->direct, &columns->input, &columns->baseflow})
        v->assign(size, 0.0);
    columns->known.assign(size, 0);
    {
        auto previous = soil->TracerObserver;
        // With the groundwater model the water drained at the groundwater
        // table is the aquifer's flow out of the column: it leaves the ledger
        // with its load. Without, it is the subbasins' baseflow.
        const bool aquifer = soil->GroundwaterActive == 1;
        soil->TracerObserver = [previous, columns, at, tracer,
                                aquifer](const unsatzonmodellklasse::TracerStepRecord& record) {
            if (previous) previous(record);
            if (record.Tracer != tracer) return;
            const size_t i = at(record.Row, record.Column);
            const unsatzon::TracerColumnLoads& l = record.Loads;
            if (columns->known[i]) columns->set[i] += record.Before - columns->lastAfter[i];
            columns->lastAfter[i] = record.After;
            columns->known[i] = 1;
            columns->fromAquifer[i] += l.Supply;
            columns->toAquifer[i] += l.Deep + l.Aquifer + (aquifer ? l.Baseflow : 0.0);
            columns->evaporated[i] += l.Evapotranspiration;
            columns->decayed[i] += l.Decay;
            columns->river[i] += l.River;
            columns->exfiltrated[i] += l.Exfiltration;
            columns->baseflow[i] += l.Baseflow;
            columns->interflow[i] += l.Interflow;
            columns->direct[i] += l.Direct;
            columns->input[i] += l.Input;
        };
    }
    // Before the first step every column's amount is where its first
    // iteration step starts from, unless the aquifer sets it.
    ledger.OpenActions.push_back([soil, cells, columns, at, k, evaporating] {
        const int L = soil->maxLayers;
        auto& st = soil->SoilTracers[k];
        for (const Cell& cell : *cells) {
            if (cell.glacier >= 1 || !st.Stack) continue;
            std::vector<double> theta(static_cast<size_t>(L) + 1, 0.0);
            for (int l = 1; l <= L; ++l) theta[static_cast<size_t>(l)] = soil->Theta[cell.r][cell.c][l];
            const double pond = soil->PondingStorage ? soil->PondingStorage[cell.r][cell.c] : 0.0;
            const size_t i = at(cell.r, cell.c);
            columns->lastAfter[i] = unsatzon::TracerColumnAmount(
                std::span<const double>(st.Stack[cell.r][cell.c], static_cast<size_t>(L) + 1), evaporating, theta,
                soil->CellSoil(cell.r, cell.c).thickness, L, pond);
            columns->known[i] = 1;
        }
    });
    // A column's term over its ice-free part, emptied once read.
    auto columnTerm = [cells, columns, at](std::vector<double> ColumnTerms::*member) {
        return [cells, columns, at, member] {
            std::vector<double>& v = (*columns).*member;
            double sum = 0;
            for (const Cell& k : *cells) {
                const size_t i = at(k.r, k.c);
                sum += v[i] * (1 - k.glacier) * k.area / 1000;
                v[i] = 0;
            }
            return sum;
        };
    };
    ledger.Add("from the aquifer into the soil", Kind::In, columnTerm(&ColumnTerms::fromAquifer));
    ledger.Add("soil set from the aquifer", Kind::In, columnTerm(&ColumnTerms::set));
    ledger.Add("river infiltration into the soil", Kind::In, columnTerm(&ColumnTerms::river));
    ledger.Add("from the soil into the aquifer", Kind::Out, columnTerm(&ColumnTerms::toAquifer));
    ledger.Add("evaporated from the soil", Kind::Out, columnTerm(&ColumnTerms::evaporated));
    ledger.Add("decayed in the soil", Kind::Out, columnTerm(&ColumnTerms::decayed));
    // What the columns took in and handed on within the ledger.
    ledger.Add("soil: water input", Kind::Transfer, columnTerm(&ColumnTerms::input));
    ledger.Add("soil: direct runoff", Kind::Transfer, columnTerm(&ColumnTerms::direct));
    ledger.Add("soil: interflow", Kind::Transfer, columnTerm(&ColumnTerms::interflow));
    ledger.Add("soil: exfiltration", Kind::Transfer, columnTerm(&ColumnTerms::exfiltrated));
    ledger.Add("soil: baseflow", Kind::Transfer, columnTerm(&ColumnTerms::baseflow));
    {
        RunoffTable qb = soil->GetQBb();
        ledger.Add("baseflow handed on", Kind::Transfer, perSubbasin([soil, qb, tracer](int s) {
                       return qb[0][s] * qb[tracer][s] * soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   }));
    }

    // Evaporation from the snow and from the interception storage takes a
    // tracer held as a concentration along at the store's concentration.
    if (evaporating && snow && snow->snowEvaporationGrid && k < snow->TracerStorage.size() &&
        snow->TracerStorage[k].StorageGrid) {
        double** conc = snow->TracerStorage[k].StorageGrid;
        double** e = snow->snowEvaporationGrid;
        ledger.Add("evaporated from the snow (- condensed)", Kind::Out, overCells([conc, e](int r, int c, double g) {
                       return g > 0 ? 0.0 : e[r][c] * conc[r][c];
                   }));
    }
    if (evaporating && interception && k < interception->TracerStorage.size() &&
        interception->TracerStorage[k].StorageGrid && !interception->Evaporation.empty()) {
        double** conc = interception->TracerStorage[k].StorageGrid;
        double** e = interception->Evaporation[0];
        ledger.Add("evaporated from the interception", Kind::Out, overCells([conc, e](int r, int c, double g) {
                       return e[r][c] * conc[r][c] * (1 - g);
                   }));
    }

    // --- Leaving to the routing --------------------------------------------
    RunoffTable table = surface ? surface->GetQg() : soil->GetQg();
    ledger.Add("runoff to the routing", Kind::Out, perSubbasin([soil, table, tracer](int s) {
                   return table[0][s] * table[tracer][s] * soil->SubbasinCellWeight[static_cast<size_t>(s)];
               }));

    // --- Stores -------------------------------------------------------------
    if (snow && k < snow->TracerStorage.size() && snow->TracerStorage[k].StorageGrid) {
        double** stored = snow->TracerStorage[k].StorageGrid;
        double** water = snow->totalStorageGrid;
        ledger.Add("snow", Kind::Store, overCells([stored, water, evaporating](int r, int c, double g) {
                       if (g > 0) return 0.0;
                       return evaporating ? stored[r][c] * water[r][c] : stored[r][c];
                   }));
    }
    if (interception && k < interception->TracerStorage.size() && interception->TracerStorage[k].StorageGrid) {
        double** stored = interception->TracerStorage[k].StorageGrid;
        double** water = interception->Storage.empty() ? nullptr : interception->Storage[0];
        ledger.Add("interception", Kind::Store, overCells([stored, water, evaporating](int r, int c, double g) {
                       return (evaporating ? stored[r][c] * (water ? water[r][c] : 0.0) : stored[r][c]) * (1 - g);
                   }));
    }
    // The water on the surface: with surface routing its concentration is
    // the silting-up model's storage (or surface routing's own grid);
    // without it the silting-up model keeps no water there, only what a
    // tracer held as an amount could not take along.
    double** surfaceConc = GridNamed(app, Printed("concstor_tracer_%d_%s", tracer, "SiltingUpModel"));
    if (surface && surfaceConc) {
        double** water = surface->Surface;
        ledger.Add("water on the surface", Kind::Store, overCells([surfaceConc, water](int r, int c, double) {
                       return water[r][c] * surfaceConc[r][c];
                   }));
    } else if (silting && surfaceConc && !evaporating) {
        ledger.Add("silting-up surface", Kind::Store, overCells([surfaceConc](int r, int c, double g) {
                       return surfaceConc[r][c] * (1 - g);
                   }));
    }
    {
        // The amount a column holds, worked out once per step for the
        // ledgers of the basin and of its subbasins alike.
        struct Held {
            int64_t Stamp = -1;
            std::vector<double> Amount;
        };
        static std::vector<std::shared_ptr<Held>> shared;
        if (shared.size() <= k) shared.resize(k + 1);
        if (!shared[k]) shared[k] = std::make_shared<Held>();
        std::shared_ptr<Held> held = shared[k];
        ModellApplication* application = &app;
        auto& st = soil->SoilTracers[k];
        ledger.Add("soil columns and ponds", Kind::Store,
                   [soil, &st, evaporating, held, application, at, size, cells] {
                       const int64_t stamp = ((application->CurrentYear * 13 + application->CurrentMonth) * 32 +
                                              application->CurrentDay) * 25 + application->CurrentHour;
                       const int L = soil->maxLayers;
                       if (held->Stamp != stamp || held->Amount.size() != size) {
                           held->Stamp = stamp;
                           held->Amount.assign(size, 0.0);
                           std::vector<double> theta(static_cast<size_t>(L) + 1, 0.0);
                           for (int r = 1; r <= soil->NRows; ++r)
                               for (int c = 1; c <= soil->NCols; ++c) {
                                   if (!st.Stack || !soil->OwnModelCell(r, c) || soil->SubbasinRankOfCell(r, c) < 1)
                                       continue;
                                   for (int l = 1; l <= L; ++l) theta[static_cast<size_t>(l)] = soil->Theta[r][c][l];
                                   const double pond = soil->PondingStorage ? soil->PondingStorage[r][c] : 0.0;
                                   held->Amount[at(r, c)] = unsatzon::TracerColumnAmount(
                                       std::span<const double>(st.Stack[r][c], static_cast<size_t>(L) + 1),
                                       evaporating, theta, soil->CellSoil(r, c).thickness, L, pond);
                               }
                       }
                       double sum = 0;
                       for (const Cell& cell : *cells)
                           if (cell.glacier < 1) sum += (1 - cell.glacier) * held->Amount[at(cell.r, cell.c)] * cell.area;
                       return sum / 1000;
                   });
    }
    // A zone's water reaches the outlet over the subbasin's cell weight, S
    // times; the linear storages hold q B / (1 - B) at their concentration.
    ledger.Add("soil runoff zones and storages", Kind::Store, perSubbasin([soil, tracer](int s) {
                   const int S = std::max(1, soil->SubSteps);
                   double held = QueueLoad(soil->zoneFZT_QD, tracer, s, S) + QueueLoad(soil->zoneFZT_QI, tracer, s, S);
                   const bool bypassed = soil->SurfaceRoutingActive != 0;
                   auto content = [&](ExchangeTable<double>& table, const std::vector<double>& recession) {
                       double** rows = table.Rows();
                       if (!rows) return 0.0;
                       const double m = unsatzon::StorageFactor(soil->TimeInterval, recession[static_cast<size_t>(s)],
                                                                bypassed);
                       return unsatzon::StorageContent(rows[0][s] * rows[tracer][s], m);
                   };
                   held += (content(soil->QDd, soil->kelsqd) + content(soil->QIi, soil->kelsqi)) *
                           soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   return held;
               }));
    if (surface) {
        ledger.Add("surface routing zones and storages", Kind::Store, perSubbasin([surface, soil, tracer](int s) {
                       const int S = std::max(1, soil->GetSubSteps());
                       double held = QueueLoad(surface->zoneFZT_QD, tracer, s, S) +
                                     QueueLoad(surface->zoneFZT_QI, tracer, s, S);
                       auto content = [&](ExchangeTable<double>& table, const double* kk) {
                           double** rows = table.Rows();
                           if (!rows || !kk) return 0.0;
                           const double B = std::exp(-surface->TimeInterval / kk[s]);
                           return B < 1 ? rows[0][s] * rows[tracer][s] * B / (1 - B) : 0.0;
                       };
                       return held + (content(surface->QDd, surface->Kelsqd) + content(surface->QIi, surface->Kelsqi)) *
                                         soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   }));
    }
    AddTracerRoutingTerms(ledger, app, tracer, subbasin);
    return ledger;
}

}  // namespace testsupport
