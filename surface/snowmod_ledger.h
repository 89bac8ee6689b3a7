#pragma once
// What the balance program reads of the snow model, read-only: the packs on
// and off the glacier, the firn, the melt, the glacier's runoff storages and
// each tracer's store, input, decay and slides. A null view stands for a
// snow model that is off.

#include <vector>

#include "framework/ledger_view.h"
#include "surface/etpetr.h"
#include "surface/snowmod.h"

class SnowLedgerView : public LedgerView<schneemodellklasse> {
public:
    using LedgerView::LedgerView;

    // The precipitation the snow model takes [mm], and whether its method
    // evaporates the pack within its own step.
    double** Precipitation() const { return M->precipitationGrid; }
    bool EvaporatesThePack() const { return SnowMethodEvaporates(M->GetSnowMethod()); }

    // The packs [mm]: of the cell (total, solid, liquid), of the glacier part
    // of a glacier that moves, the glacier's extent, its firn, the melt of
    // its ice and firn and the snow's evaporation.
    double** TotalStorage() const { return M->totalStorageGrid; }
    double** SolidStorage() const { return M->solidStorageGrid; }
    double** LiquidStorage() const { return M->liquidStorageGrid; }
    double** GlacierSolidStorage() const { return M->glacierSolidStorageGrid; }
    double** GlacierLiquidStorage() const { return M->glacierLiquidStorageGrid; }
    double** GlacierFraction() const { return M->glacierFractionGrid; }
    double** Firn() const { return M->firnWEGrid; }
    double** MeltFromIce() const { return M->meltFromIceGrid; }
    double** MeltFromFirn() const { return M->meltFromFirnGrid; }
    double** SnowEvaporation() const { return M->snowEvaporationGrid; }
    // The glacier's runoff storages: whether it keeps them, and what those of
    // subbasin rank `s` hold [mm x weight].
    bool HasGlacierRunoffStorages() const { return !M->Qice_els.empty(); }
    double StoredGlacierRunoff(int s) const { return M->StoredGlacierRunoff(s); }

    // Tracers 1..T (entry 0 unused): the store, the concentration of the
    // input, the decay factor per step, and the loads of a cell's slides.
    const std::vector<TracerStorageRecord>& TracerStorage() const { return M->TracerStorage; }
    const std::vector<double**>& TracerInput() const { return M->TracerInput; }
    const std::vector<double>& TracerDecay() const { return M->TracerDecay; }
    void SlideTracerLoads(int r, int c, int tracer, double* released, double* received) const {
        M->SlideTracerLoads(r, c, tracer, released, received);
    }
};
