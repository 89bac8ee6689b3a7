#pragma once
// One tracer's terms of every cell of the soil model's subbasins, worked
// out once per step for the ledgers of the basin and of its subbasins (see
// tracer_book.cpp).

#include <cstdint>
#include <memory>
#include <vector>

#include "balance/model_parts.h"

namespace balance {

// The terms a cell contributes to, in concentration x m3.
enum CellTerm : int {
    Rain,
    IrrigationWater,  // from groundwater
    SurfaceIrrigationWater,
    OutsideIrrigationWater,
    OnGlacier,
    IrrigationOnGlacier,
    FromAquifer,
    SetFromAquifer,
    River,
    ToAquifer,
    SoilEvaporated,
    SoilDecayed,
    AquiferBelowDecayed,
    SoilPumped,
    SoilInput,
    SoilDirect,
    SoilInterflow,
    SoilExfiltrated,
    SoilBaseflow,
    SnowEvaporated,
    InterceptionEvaporated,
    SnowDecayed,
    InterceptionDecayed,
    SurfaceDecayed,
    SlidesNet,
    SlidOntoGlacier,
    SurfaceNet,
    SnowHeld,
    InterceptionHeld,
    SurfaceHeld,
    SoilHeld,
    PumpsOwe,
    TermCount
};

// One tracer's terms of every cell of the soil model's subbasins, per step.
class TracerBook {
public:
    TracerBook(const ModelParts& parts, int tracer);
    // Term `term` of step `index` (0: the state before the first step) over
    // subbasin `subbasin` (0: all of them).
    double Sum(int64_t index, int term, int subbasin) {
        Ensure(index);
        const size_t width = static_cast<size_t>(Subbasins) + 1;
        return Sums[static_cast<size_t>(term) * width + static_cast<size_t>(subbasin)];
    }
    void Ensure(int64_t index) {
        if (index != Computed) Compute(index);
        Computed = index;
    }

    ModellApplication& App;
    const ModelParts Parts;
    SoilLedgerView Soil;
    int Tracer;
    size_t K;
    bool Evaporating, Radioactive;
    // The stores that hold the tracer (null views for those that do not).
    SnowLedgerView Snow;
    InterceptionLedgerView Interception;
    SiltingUpLedgerView Silting;
    SurfaceRoutingLedgerView Surface;
    double** SurfaceConc = nullptr;      // the silting-up model's storage of the surface water
    double** RainConcentration = nullptr;
    double** IrrigationAmounts = nullptr;
    // The water that reaches the land and its concentration: the snow
    // model's input, without it the interception's or the soil's.
    double** InputWater = nullptr;
    double** InputConcentration = nullptr;
    bool HasIrrigationWater = false;     // the input has the irrigation's mixed concentration
    // The term of the irrigation water of cell (r, c) by the origin of its
    // rule: groundwater (1), surface water from the rivers and the
    // reservoirs (2), or outside the basin.
    int IrrigationTerm(int r, int c) const;

private:
    struct Cell {
        int r, c, rank;
        double weight, glacier;  // area / 1000 [m2 -> m3 per mm], glacier share
    };
    // The soil columns' account, per cell, written by the soil model's
    // observer during a step (a cell is stepped by one thread only).
    struct Columns {
        std::vector<double> fromAquifer, toAquifer, set, evaporated, decayed, aquiferDecayed, pumped, river, lastAfter,
            exfiltrated, interflow, direct, input, baseflow;
        std::vector<char> known;
    };
    size_t At(int r, int c) const;
    void Compute(int64_t index);
    void FindStores();
    void WatchColumns();
    // The terms of one cell, by store: added to `v` (TermCount values); the
    // fluxes only after a step (`step`), what a store holds always.
    void CellTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta);
    void InputTerms(const Cell& cell, double* v) const;
    void ColumnTerms(const Cell& cell, double* v);
    void PumpTerms(const Cell& cell, double* v) const;
    void SnowTerms(const Cell& cell, bool step, double* v);
    void InterceptionTerms(const Cell& cell, bool step, double* v);
    void SurfaceTerms(const Cell& cell, bool step, double* v);
    void SoilTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta);

    std::vector<Cell> Cells;
    std::vector<size_t> RowBegin;  // cells of row block b: RowBegin[b] .. RowBegin[b + 1] - 1
    int Subbasins = 0;
    std::shared_ptr<Columns> Column;
    std::vector<double> PreviousSnow, PreviousInterception, PreviousSurface;  // per cell of Cells
    std::vector<double> PreviousSnowConcentration;  // per cell: the pack's, of a tracer held as one
    bool SnowEvaporatesItself = false;  // the snow method evaporates the pack within its step
    std::vector<double> Partial, Sums;
    int64_t Computed = -1;
    double SnowDecay = 1, InterceptionDecay = 1, SiltingDecay = 1;
};

// The book of tracer `tracer` of a run, shared by the ledgers of the basin
// and of its subbasins.
std::shared_ptr<TracerBook> BookOf(const ModelParts& parts, int tracer);

}  // namespace balance
