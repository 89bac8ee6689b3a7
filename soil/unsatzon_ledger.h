#pragma once
// What the balance program reads of the soil model, read-only: the cells and
// subbasins, the columns' stores and fluxes, the runoff queues and storages,
// and the hooks through which it follows every iteration step. A view holds
// no state of its own; a null view stands for a soil model that is off.

#include <functional>
#include <vector>

#include "framework/ledger_view.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_runoff.h"

class SoilLedgerView : public LedgerView<unsatzonmodellklasse> {
public:
    using LedgerView::LedgerView;
    // The model a view shows, as a key (a book per model).
    const void* Identity() const { return M; }

    // Cells and subbasins.
    int Rows() const { return M->NRows; }
    int Cols() const { return M->NCols; }
    double NoData() const { return M->NoData; }
    double CellSize() const { return M->CellSize; }
    bool OwnModelCell(int r, int c) const { return M->OwnModelCell(r, c); }
    int SubbasinRankOfCell(int r, int c) const { return M->SubbasinRankOfCell(r, c); }
    double CellWeight(int r, int c) const { return M->CellWeight(r, c); }
    double GlacierShare(int r, int c) const { return M->GlacierShare(r, c); }
    // Per subbasin rank 1..S (entry 0 unused).
    const std::vector<double>& SubbasinCellWeight() const { return M->SubbasinCellWeight; }

    // Steps and switches.
    int GetSubSteps() const { return M->GetSubSteps(); }
    int SubSteps() const { return M->SubSteps; }
    double TimeInterval() const { return M->TimeInterval; }  // [min]
    bool TakesWater() const { return M->WaterInput != nullptr; }
    bool GroundwaterActive() const { return M->GroundwaterActive == 1; }
    int SurfaceWaterInteraction() const { return M->surfaceWaterInteraction; }
    bool SurfaceRoutingActive() const { return M->SurfaceRoutingActive != 0; }
    int MaxLayers() const { return M->maxLayers; }
    int VegetationLayers() const { return M->vegetationLayers; }

    // Stores and fluxes of the columns [mm; Theta a volume share].
    GridStack Theta() const { return M->Theta; }
    const SoilType& CellSoil(int r, int c) const { return M->CellSoil(r, c); }
    double** PondingStorage() const { return M->PondingStorage; }
    double** Baseflow() const { return M->Baseflow; }
    double** RealEvaporation() const { return M->RealEvaporation; }
    double** RealTranspiration(int layer) const { return M->RealTranspiration[static_cast<size_t>(layer)]; }
    double** GroundwaterLevel() const { return M->GroundwaterLevel; }

    // Irrigation: the grid of amounts, the code of every cell's rule and
    // the rules (entry 0 holds their count in `Code`).
    double** IrrigationAmounts() const { return M->IrrigationAmounts; }
    double** IrrigationCodes() const { return M->IrrigationCodes; }
    const IrrigationRule* IrrigationRules() const { return M->irrigationRules; }

    // Tracers 1..T (entry 0 unused) and what the saturated zone mixes with.
    const std::vector<SoilTracer>& SoilTracers() const { return M->SoilTracers; }
    double SaturatedZoneConcentration(const SoilTracer& t, bool evaporating, int r, int c) const {
        return M->SaturatedZoneConcentration(t, evaporating, r, c);
    }
    double AquiferLoadDue(const SoilTracer& t, bool evaporating, int r, int c, double own) const {
        return M->AquiferLoadDue(t, evaporating, r, c, own);
    }
    double AquiferWaterBelow(int r, int c, bool evaporating, int g) const {
        return M->AquiferWaterBelow(r, c, evaporating, g);
    }

    // Runoff: the travel-time queues, the two linear storages behind them
    // with their recession constants [min], the tables handed on, and what
    // a subbasin's zones and storages hold [mm].
    const unsatzon::FlowTimeQueues& QueueQD() const { return M->zoneFZT_QD; }
    const unsatzon::FlowTimeQueues& QueueQI() const { return M->zoneFZT_QI; }
    const ExchangeTable<double>& StorageQD() const { return M->QDd; }
    const ExchangeTable<double>& StorageQI() const { return M->QIi; }
    const std::vector<double>& RecessionQD() const { return M->kelsqd; }
    const std::vector<double>& RecessionQI() const { return M->kelsqi; }
    RunoffTable Runoff() const { return M->GetQg(); }
    RunoffTable HandedBaseflow() const { return M->GetQBb(); }
    double StoredRunoff(int s) const { return M->StoredRunoff(s); }

    // Hooks: `watch` sees every iteration step of a column (after the
    // observers set before it).
    using IterationStepRecord = unsatzonmodellklasse::IterationStepRecord;
    using TracerStepRecord = unsatzonmodellklasse::TracerStepRecord;
    void WatchIterationSteps(std::function<void(const IterationStepRecord&)> watch) const {
        M->StepObserver = [previous = M->StepObserver, watch](const IterationStepRecord& record) {
            if (previous) previous(record);
            watch(record);
        };
    }
    void WatchTracerSteps(std::function<void(const TracerStepRecord&)> watch) const {
        M->TracerObserver = [previous = M->TracerObserver, watch](const TracerStepRecord& record) {
            if (previous) previous(record);
            watch(record);
        };
    }
};
