// The cells a ledger counts and the sums over them (see ledger_sections.h).

#include <algorithm>
#include <cmath>

#include "balance/ledger_sections.h"

namespace balance {

double Valid(double** grid, int r, int c, double noData) {
    // A missing grid adds nothing, so a term built on a grid that a sub-model never allocated
    // reads as 0.
    if (!grid) return 0;
    const double v = grid[r][c];
    return std::isfinite(v) && v != noData ? v : 0.0;
}

std::vector<LedgerCell> LedgerCells(const SoilLedgerView& soil, int subbasin, double& area) {
    const double cellArea = soil.CellSize() * soil.CellSize();
    std::vector<LedgerCell> cells;
    for (int r = 1; r <= soil.Rows(); ++r) {
        for (int c = 1; c <= soil.Cols(); ++c) {
            const int rank = soil.SubbasinRankOfCell(r, c);
            // Cells off the soil model's own grid, or outside every subbasin (rank below 1), never
            // count; with a rank given, only that subbasin's cells count.
            if (!soil.OwnModelCell(r, c) || rank < 1 || (subbasin > 0 && rank != subbasin)) continue;
            // The weight scales the full cell area, so a cell of weight 0.5 on a 100 m grid counts
            // 5000 m2.
            const double a = cellArea * soil.CellWeight(r, c);
            cells.push_back({r, c, a, soil.GlacierShare(r, c)});
            area += a;
        }
    }
    return cells;
}

LedgerScope ScopeOf(ModellApplication& app, int subbasin, double& area) {
    LedgerScope scope;
    scope.Parts = PartsOf(app);
    scope.Subbasin = subbasin;
    scope.NoData = scope.Parts.Soil ? scope.Parts.Soil.NoData() : 0;
    // The cell list is shared, so every term's closure keeps it alive after the scope is gone.
    scope.Cells = std::make_shared<const std::vector<LedgerCell>>(
        scope.Parts.Soil ? LedgerCells(scope.Parts.Soil, subbasin, area) : std::vector<LedgerCell>{});
    return scope;
}

std::function<double()> LedgerScope::IceFree(double** grid) const {
    // The grid pointer is captured now but read each time the term is read, so the value follows
    // the current step.
    return [cells = Cells, noData = NoData, grid] {
        double sum = 0;
        for (const LedgerCell& k : *cells) sum += Valid(grid, k.r, k.c, noData) * (1 - k.glacier) * k.area;
        // mm times m2 over 1000 gives m3: 10 mm on 10000 m2 with glacier share 0.25 gives 10 ×
        // 0.75 × 10000 / 1000 = 75 m3 here and 25 m3 on the glacier part.
        return sum / 1000;
    };
}

std::function<double()> LedgerScope::OnGlacier(double** grid) const {
    return [cells = Cells, noData = NoData, grid] {
        double sum = 0;
        for (const LedgerCell& k : *cells) sum += Valid(grid, k.r, k.c, noData) * k.glacier * k.area;
        return sum / 1000;
    };
}

std::function<double()> LedgerScope::WholeCell(double** grid) const {
    return [cells = Cells, noData = NoData, grid] {
        double sum = 0;
        for (const LedgerCell& k : *cells) sum += Valid(grid, k.r, k.c, noData) * k.area;
        return sum / 1000;
    };
}

std::function<double()> LedgerScope::PerSubbasin(std::function<double(int)> mmTimesWeight) const {
    return [model = Parts.Soil, subbasin = Subbasin, mmTimesWeight] {
        double sum = 0;
        // Index 0 of the weight list is skipped, so ranks run from 1 like the subbasins.
        for (size_t s = 1; s < model.SubbasinCellWeight().size(); ++s)
            if (subbasin == 0 || static_cast<int>(s) == subbasin) sum += mmTimesWeight(static_cast<int>(s));
        return sum * model.CellSize() * model.CellSize() / 1000;
    };
}

CellValues::CellValues(const SoilLedgerView& soil)
    : Cols(soil.Cols()),
      Values(std::make_shared<std::vector<double>>(static_cast<size_t>((soil.Rows() + 2) * (soil.Cols() + 2)), 0.0)) {}

void CellValues::Clear() const { std::fill(Values->begin(), Values->end(), 0.0); }

CellValues WatchIterationSteps(const SoilLedgerView& soil, StepField field) {
    CellValues sums(soil);
    // The observer holds a copy of `sums`; both share one vector, so what it adds shows in the
    // returned values until Clear().
    soil.WatchIterationSteps([sums, field](const SoilLedgerView::IterationStepRecord& record) {
        sums.Of(record.Row, record.Column) += field == StepField::Pumped     ? record.Pumped + record.PumpingShortfall
                                              : field == StepField::Baseflow ? record.Baseflow
                                                                             : record.RiverExfiltration;
    });
    return sums;
}

}  // namespace balance
