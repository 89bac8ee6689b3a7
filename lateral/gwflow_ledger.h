#pragma once
// What the balance program reads of the groundwater model, read-only: its
// cells and layers, heads, face flows and transmissivities, what each layer
// stored, the cells' balance residuals and the step's fixed-head and solver
// volumes, and each tracer's concentrations, gains, decay and residual
// water. A null view stands for a groundwater model that is off.

#include <cstdint>
#include <vector>

#include "framework/ledger_view.h"
#include "lateral/gwflow.h"

class GroundwaterLedgerView : public LedgerView<gwflowclass> {
public:
    using LedgerView::LedgerView;

    // Cells and layers 1..L.
    int Layers() const { return M->Layers; }
    int Cols() const { return M->NCols; }
    double NoData() const { return M->NoData; }
    double** ZoneGrid() const { return M->ZoneGrid; }
    bool ModelCell(int32_t r, int32_t c) const { return M->ModelCell(r, c); }
    double GlacierOf(int32_t r, int32_t c) const { return M->GlacierOf(r, c); }
    double WidthX(int32_t r, int32_t c) const { return M->WidthX(r, c); }  // [m]
    double WidthY(int32_t r, int32_t c) const { return M->WidthY(r, c); }
    double SubStepSeconds() const { return M->SubStepSeconds(); }

    // Per layer (1..L): heads, face flow markers and transmissivities, the
    // water each sub-step stored [m over the cell], the fixed heads and the
    // cells' balance residuals [mm].
    double** Head(size_t k) const { return M->Head[k]; }
    double** FlowX(size_t k) const { return M->FlowX[k]; }
    double** FlowY(size_t k) const { return M->FlowY[k]; }
    double** TransX(size_t k) const { return M->TransX[k]; }
    double** TransY(size_t k) const { return M->TransY[k]; }
    double** StoredWater(size_t k) const { return M->StoredWater[k]; }
    double** FixedHead(size_t k) const { return M->FixedHead[k]; }
    double** Balance(size_t k) const { return M->Balance[k]; }
    // The step's volumes of the fixed heads and the solver's residual [m3].
    double StepFixedHeadVolume() const { return M->StepFixedHeadVolume; }
    double StepResidualVolume() const { return M->StepResidualVolume; }

    // Tracers: concentrations [tracer][layer], the water a layer's mixing
    // holds [m3], the decay factor per sub-step, the concentrations before
    // the mixing, and the per-cell gains ((NCols + 1) x row + column).
    const std::vector<std::vector<double**>>& Concentration() const { return M->Concentration; }
    double MixingWaterVolume(int k, int32_t r, int32_t c) const { return M->MixingWaterVolume(k, r, c); }
    const std::vector<double>& DecayPerSubStep() const { return M->DecayPerSubStep; }
    const std::vector<std::vector<std::vector<double>>>& LayerBefore() const { return M->LayerBefore; }
    const std::vector<std::vector<std::vector<double>>>& TracerFixedHeadGain() const { return M->TracerFixedHeadGain; }
    const std::vector<std::vector<std::vector<double>>>& TracerLeftWhereDry() const { return M->TracerLeftWhereDry; }
    const std::vector<std::vector<double>>& TracerResidualWater() const { return M->TracerResidualWater; }
    const std::vector<std::vector<double>>& TracerIntoFirstLayer() const { return M->TracerIntoFirstLayer; }
    // Whether the soil holds the first layer's water.
    bool SoilHoldsFirstLayer() const { return M->FirstLayerWater != nullptr; }
};
