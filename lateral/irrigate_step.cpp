// The irrigation step: the demand of every cell, the limitation of the
// surface-water amounts by the routing's availability, and the irrigated
// water added to precipitation.

#include <algorithm>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "lateral/irrigate.h"
#include "lateral/irrigate_rules.h"
#include "parameters/soil.h"
#include "setup/irrigation_table.h"

namespace {

// Origin codes of a rule: 1 takes groundwater, 2 takes surface water. Any other origin, including
// 0 for a cell without a rule, is treated in ApplyRow as water from outside the basin.
constexpr int FromGroundwater = 1;
constexpr int FromSurfaceWater = 2;

}  // namespace

// The code grid holds a position in IrrigationTable. A position not above 0 (NaN included), a
// position above RuleCount, or a rule whose Method is not above 0 yields nullptr, which every pass
// treats as an unirrigated cell. A code of 2.7 with RuleCount 3 passes the check and truncates to
// rule 2.
const IrrigationRule* irrigationclass::RuleOf(int row, int col) const {
    if (!IrrigationTable || !IrrigationCodes) return nullptr;
    const double position = IrrigationCodes[row][col];
    if (!(position > 0) || position > RuleCount) return nullptr;
    const IrrigationRule& rule = IrrigationTable[static_cast<int>(position)];
    return rule.Method > 0 ? &rule : nullptr;
}

// First pass of a step; rows run in parallel, so a call writes only its own row of Amounts and
// row-local partials. Each subbasin cell feeds the groundwater statistic its pumped amount with
// weight 1 (0 for surface-water and unirrigated cells). It also feeds DemandRows its surface
// amount, weighted by the cell's relative area.
void irrigationclass::DemandRow(int row, int64_t month, int64_t day) {
    const RowExtent& extent = RowExtents[row];
    for (int col = extent.first; col <= extent.last; ++col) {
        const double zone = ZoneGrid[row][col];
        if (!(zone > NoData)) {
            // NoData marks the cell as outside the grid for ScaleRow, ApplyRow and the written
            // amount grid.
            Amounts[row][col] = NoData;
            continue;
        }
        const int rank = SubbasinRank(zone);
        double area = 1.0;
        // Without a relative-area grid, or where it is missing, a cell counts with area 1.
        if (RelCellArea && RelCellArea[row][col] > zonalstatistic::Missing) area = RelCellArea[row][col];
        const IrrigationRule* rule = RuleOf(row, col);
        double amount = 0.0;
        double surface = 0.0;
        if (!rule) {
            if (rank >= 1) GroundwaterStatistics->AddToRow(row, col, rank, 0.0, 1.0);
        } else {
            irrigate::CellWater cell;
            // Amounts still holds the previous step's value here, which RuleAmount may keep as the
            // starting amount.
            cell.Previous = Amounts[row][col];
            cell.SB1 = SB1[row][col];
            cell.SBLow = SBLow[row][col];
            cell.SBHigh = SBHigh[row][col];
            cell.EtrToEtp = EtrToEtp[row][col];
            cell.RootDepth = RootDepth[row][col];
            if (SoilTypes && Settings.SoilTable) {
                const double soil = SoilTypes[row][col];
                // A soil code outside 1..SoilCount leaves ProfileDepth at 0, which RefillAmount
                // treats as an unknown depth.
                if (soil >= 1 && soil <= Settings.SoilCount)
                    cell.ProfileDepth = Settings.SoilTable[static_cast<int>(soil)].TotalDepth;
            }
            amount = irrigate::RuleAmount(*rule, cell, TimeInterval, month, day, NoData);
            if (rule->Origin == FromGroundwater) {
                const double pumping = MaxPumping[row][col];
                // Groundwater is capped by the pumping grid, and a NoData or negative pumping
                // value allows nothing. A rule asking 5 mm with pumping 3 gives 3 mm; with pumping
                // NoData it gives 0.
                amount = std::min(amount, pumping > NoData ? std::max(0.0, pumping) : 0.0);
                if (rank >= 1) GroundwaterStatistics->AddToRow(row, col, rank, amount, 1.0);
            } else if (rule->Origin == FromSurfaceWater) {
                // Outside every subbasin no river can deliver.
                if (rank < 1) amount = 0.0;
                if (rank >= 1) GroundwaterStatistics->AddToRow(row, col, rank, 0.0, 1.0);
                // Only surface-water amounts enter the demand. Other origins keep their full rule
                // amount and add 0.
                surface = amount;
            }
        }
        // This overwrites the previous amount that CellWater.Previous was copied from.
        Amounts[row][col] = amount;
        // The demand is a mean over the whole subbasin, so that the mean
        // times the subbasin's area is the water its cells receive.
        if (rank >= 1) DemandRows.Add(row, rank, surface, 1.0, area);
    }
}

// Second pass, run only on a shortage, with records 1..n cleared beforehand. It scales the
// surface-water cells by their subbasin's factor and adds the demand partials again, so the folded
// records hold the water actually delivered. A factor of 0.6 turns 10 mm into 6 mm.
void irrigationclass::ScaleRow(int row, const std::vector<double>& factor) {
    const RowExtent& extent = RowExtents[row];
    for (int col = extent.first; col <= extent.last; ++col) {
        const double zone = ZoneGrid[row][col];
        if (!(zone > NoData)) continue;
        const int rank = SubbasinRank(zone);
        // Cells outside every subbasin had their surface amount set to 0 in DemandRow, so there is
        // nothing to scale.
        if (rank < 1) continue;
        double area = 1.0;
        if (RelCellArea && RelCellArea[row][col] > zonalstatistic::Missing) area = RelCellArea[row][col];
        const IrrigationRule* rule = RuleOf(row, col);
        double surface = 0.0;
        if (rule && rule->Origin == FromSurfaceWater) {
            Amounts[row][col] *= factor[static_cast<size_t>(rank)];
            surface = Amounts[row][col];
        }
        DemandRows.Add(row, rank, surface, 1.0, area);
    }
}

// Third pass. It mixes each tracer's input concentration with the irrigation water's concentration
// into the tracer flux grid, then adds the amount to precipitation. It must run after any
// rescaling, since it reads the final Amounts and SurfaceConcentration.
void irrigationclass::ApplyRow(int row) {
    const RowExtent& extent = RowExtents[row];
    for (int col = extent.first; col <= extent.last; ++col) {
        if (!(ZoneGrid[row][col] > NoData)) continue;
        const double a = Amounts[row][col];
        const double p = Precipitation[row][col];
        if (TracerCount >= 1) {
            const IrrigationRule* rule = RuleOf(row, col);
            const int origin = rule ? rule->Origin : 0;
            const int rank = SubbasinRank(ZoneGrid[row][col]);
            const int zone = ZoneRankOfCell(row, col);
            for (int n = 1; n <= TracerCount; ++n) {
                TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
                double** input = static_cast<size_t>(n) < TracerInput.size() ? TracerInput[static_cast<size_t>(n)]
                                                                             : nullptr;
                if (!record.FluxGrid || !input) continue;
                const double cInput = input[row][col];
                double& flux = record.FluxGrid[row][col];
                if (a > 0) {
                    // The flux already in the grid is the default, so when no source concentration
                    // applies (mixed false) the flux stays as it was.
                    double cWater = flux;
                    bool mixed = true;
                    if (origin == FromGroundwater && static_cast<size_t>(n) < SoilConcentration.size() &&
                        SoilConcentration[static_cast<size_t>(n)]) {
                        // The concentration of pumped water is also stored per cell, in the grid
                        // reset to 0 in RunTimeStep.
                        cWater = GroundwaterConcentration(n, row, col);
                        if (static_cast<size_t>(n) < PumpedConcentration.size())
                            PumpedConcentration[static_cast<size_t>(n)][CellIndex(row, col)] = cWater;
                    } else if (origin == FromSurfaceWater && rank >= 1 &&
                               static_cast<size_t>(n) < SurfaceConcentration.size() &&
                               static_cast<size_t>(rank) < SurfaceConcentration[static_cast<size_t>(n)].size()) {
                        cWater = SurfaceConcentration[static_cast<size_t>(n)][static_cast<size_t>(rank)];
                    } else if (origin != FromGroundwater && origin != FromSurfaceWater) {
                        // Water from outside the basin comes at the
                        // concentration of the precipitation on the cell.
                        cWater = cInput;
                    } else {
                        mixed = false;
                    }
                    // Negative precipitation counts as 0 mm in the mixing.
                    if (mixed) flux = irrigate::MixedConcentration(cInput, std::max(p, 0.0), cWater, a);
                } else {
                    // Without irrigation the flux becomes the input concentration where it rains
                    // and 0 elsewhere.
                    flux = irrigate::MixedConcentration(cInput, p, 0.0, 0.0);
                }
                // The tracer statistic weights each cell's flux by all the water it receives, p +
                // a.
                if (record.Statistics && zone >= 0) record.Statistics->AddToRow(row, col, zone, flux, p + a);
            }
        }
        // A NoData precipitation stays NoData. An amount not above 0 leaves precipitation
        // unchanged.
        if (a > 0 && p > NoData) Precipitation[row][col] = p + a;
    }
}

// Adds the row partials into DemandRecords: weight into n, area into RelCellSum, surface amount
// into sx. Zones outside 1..n are dropped. Clearing the partials lets a following ScaleRow pass
// start empty.
void irrigationclass::FoldDemand() {
    const int n = static_cast<int>(DemandRecords.size()) - 1;
    DemandRows.ForEachPartial([&](const ZonePartial& partial) {
        if (partial.Zone < 1 || partial.Zone > n) return;
        ZoneRecord& record = DemandRecords[static_cast<size_t>(partial.Zone)];
        record.n += partial.Weight;
        record.RelCellSum += partial.Area;
        record.sx += partial.Sum;
    });
    DemandRows.Clear();
}

// Order of a step: reset the statistics and demand records, run the demand pass and fold it, and
// set the default surface concentrations. Then limit by availability and, on a shortage, rescale
// and fold again. Finally reset the pumped concentrations, apply the amounts, write the grid and
// close the statistics.
void irrigationclass::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (!Active() || !Amounts || !RowExtents || !ZoneGrid) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (record.Statistics) record.Statistics->ResetStep();
    }
    GroundwaterStatistics->ResetStep();
    SurfaceStatistics->ResetStep();
    for (ZoneRecord& record : DemandRecords) record.n = record.sx = record.RelCellSum = 0;
    DemandRows.Clear();

    // Rows are 1-based, so row 0 is never processed.
    const int first = std::max(FirstRow, 1);
    const int last = LastRow;
    // Threads are used only when WorthThreads accepts the grid's cell count.
    const bool parallel = WorthThreads(static_cast<int64_t>(NRows) * NCols);
#pragma omp parallel for schedule(static, 1) if (parallel)
    for (int row = first; row <= last; ++row) DemandRow(row, month, day);
    GroundwaterStatistics->FoldRows();
    FoldDemand();

    const int n = static_cast<int>(DemandRecords.size()) - 1;
    // Surface water comes from the river at its concentration unless a
    // reservoir gives part of it.
    SurfaceConcentration.assign(static_cast<size_t>(std::max(TracerCount, 0)) + 1,
                                std::vector<double>(static_cast<size_t>(std::max(n, 0)) + 1, 0.0));
    // Without a limitation, surface water carries the river concentration of MaxIrrig row t for
    // subbasin k.
    for (int t = 1; t <= TracerCount && MaxIrrig; ++t)
        for (int k = 1; k <= n; ++k)
            SurfaceConcentration[static_cast<size_t>(t)][static_cast<size_t>(k)] = MaxIrrig[t][k];
    // The limitation runs only with at least one subbasin and both availability tables present.
    if (n >= 1 && MaxIrrig && MaxIrrigFromReservoirs) {
        irrigate::ExchangeView view;
        view.Count = n;
        view.TimeStep = TimeInterval;
        view.Demand = DemandRecords.data();
        view.MaxIrrig = MaxIrrig;
        view.FromReservoirs = MaxIrrigFromReservoirs;
        view.Targets = RoutingTargets;
        view.Rivers = RiverFlows;
        const irrigate::Limitation limit = irrigate::LimitSurfaceWater(view);
        for (int t = 1; t <= TracerCount; ++t)
            for (int k = 1; k <= n; ++k) {
                const size_t i = static_cast<size_t>(k);
                SurfaceConcentration[static_cast<size_t>(t)][i] = irrigate::SurfaceWaterConcentration(
                    limit.Delivered[i], limit.Reservoir[i], MaxIrrigFromReservoirs[t][k], MaxIrrig[t][k]);
            }
        // Without a shortage every factor is 1, so the records folded in the first pass already
        // equal the delivered water.
        if (limit.Short) {
            for (int k = 1; k <= n; ++k) {
                ZoneRecord& record = DemandRecords[static_cast<size_t>(k)];
                // Only records 1..n are cleared, because FoldDemand ignores partials of zone 0.
                record.n = record.sx = record.RelCellSum = 0;
            }
#pragma omp parallel for schedule(static, 1) if (parallel)
            for (int row = first; row <= last; ++row) ScaleRow(row, limit.Factor);
            FoldDemand();
        }
    }

    if (!SoilConcentration.empty()) {
        // The size is one past the last cell's index, so every CellIndex(row, col) is a valid
        // position.
        const size_t cells = CellIndex(NRows, NCols) + 1;
        PumpedConcentration.resize(static_cast<size_t>(TracerCount) + 1);
        // Reset each step, so cells not pumping groundwater in this step hold 0.
        for (std::vector<double>& grid : PumpedConcentration) grid.assign(cells, 0.0);
    }
#pragma omp parallel for schedule(static, 1) if (parallel)
    for (int row = first; row <= last; ++row) ApplyRow(row);

    WriteGridByCode(AmountsIndex, true, false);
    GroundwaterStatistics->CloseStep(year, month, day, hour);
    // The surface-water statistic reports the water delivered in the step,
    // which is what the demand records hold.
    if (SurfaceStatistics->IsOn()) {
        // Copies the delivered demand into the surface-water statistic, up to the shorter of the
        // two record lists.
        for (size_t k = 1; k < DemandRecords.size() && k < SurfaceRecords.size(); ++k) {
            SurfaceRecords[k].n = DemandRecords[k].n;
            SurfaceRecords[k].sx = DemandRecords[k].sx;
            SurfaceRecords[k].RelCellSum = DemandRecords[k].RelCellSum;
        }
    }
    SurfaceStatistics->CloseStep(year, month, day, hour);
    // Each tracer's statistic is closed and its flux grid written after all rows are applied.
    for (int k = 1; k <= TracerCount && static_cast<size_t>(k) < TracerStorage.size(); ++k) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(k)];
        if (record.Statistics) record.Statistics->CloseStep(year, month, day, hour);
        if (record.FluxGridIndex > 0) WriteGridByCode(record.FluxGridIndex, true, false);
    }
}
