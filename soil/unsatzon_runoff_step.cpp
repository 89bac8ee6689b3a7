// The sums of a sub-step after the cell loop: the cells' direct runoff and
// interflow into the flow-time zones of their subbasins, the subbasin
// baseflow and the zonal statistics, gathered per grid row in one pass and
// folded in row order, so that every sum is the same on any number of threads.

#include <algorithm>
#include <cmath>

#include "framework/invariant.h"
#include "framework/parallel_rows.h"
#include "setup/irrigation_table.h"
#include "soil/unsatzon.h"

namespace {

// The partial of `subbasin` and `zone` in a row's list, appended when new;
// `lastHit` is the index found last.
[[gnu::noinline]] unsatzon::RunoffPartial& FindPartial(std::vector<unsatzon::RunoffPartial>& partials,
                                                       size_t& lastHit, int subbasin, int zone) {
    for (size_t i = 0; i < partials.size(); ++i) {
        if (partials[i].Subbasin == subbasin && partials[i].Zone == zone) {
            lastHit = i;
            return partials[i];
        }
    }
    partials.push_back(unsatzon::RunoffPartial{});
    partials.back().Subbasin = subbasin;
    partials.back().Zone = zone;
    lastHit = partials.size() - 1;
    return partials.back();
}

// `FindPartial` for the common case, the partial of the cell before, here.
inline unsatzon::RunoffPartial& PartialOf(std::vector<unsatzon::RunoffPartial>& partials, size_t& lastHit,
                                          int subbasin, int zone) {
    if (lastHit < partials.size() && partials[lastHit].Subbasin == subbasin && partials[lastHit].Zone == zone)
        return partials[lastHit];
    return FindPartial(partials, lastHit, subbasin, zone);
}

// Neighbouring cells of one subbasin in a row, columns first to last;
// `Glacier`: a cell of the run has a glacier share.
struct RunoffRun {
    int Subbasin, First, Last;
    bool Glacier;
};

}  // namespace

bool unsatzonmodellklasse::IrrigatedFromGroundwater(int row, int column) const {
    if (!irrigationRules || !IrrigationCodes || !IrrigationAmounts) return false;
    const double position = IrrigationCodes[row][column];
    if (!(position >= 1 && position <= irrigationRules[0].Code)) return false;
    return irrigationRules[static_cast<int>(position)].Origin == 1;
}

double unsatzonmodellklasse::IrrigationFromGroundwater(int row, int column) const {
    if (!IrrigatedFromGroundwater(row, column)) return 0;
    const double amount = IrrigationAmounts[row][column];
    return std::isfinite(amount) && amount > 0 ? amount : 0.0;
}

double unsatzonmodellklasse::GroundwaterPumping(int row, int column) const {
    return GroundwaterActive == 1 ? IrrigationFromGroundwater(row, column) : 0.0;
}

double unsatzonmodellklasse::BaseflowIrrigation(int row, int column) const {
    return GroundwaterActive == 1 ? 0.0 : IrrigationFromGroundwater(row, column);
}

void unsatzonmodellklasse::PreparePumping() {
    if (GroundwaterActive != 1 || !irrigationRules || !IrrigationCodes || !IrrigationAmounts) {
        PumpingShortfall.clear();
        return;
    }
    PumpingShortfall.assign(static_cast<size_t>(NRows + 1) * static_cast<size_t>(NCols + 1), 0.0);
}

void unsatzonmodellklasse::AddRunoffToFlowTimeZones() {
    if (!zoneFZT_QD.Allocated()) return;
    if (RowRunoff.size() != static_cast<size_t>(NRows) + 1) RowRunoff.assign(static_cast<size_t>(NRows) + 1, {});
    const double S = SubSteps > 0 ? SubSteps : 1;
    const bool zoned = FlowTimes && SurfaceRoutingActive == 0;
    const bool groundwater = GroundwaterActive == 1;
    const bool resizing = Statistics[wIMMO] && GlacierFractionOld && GlacierFraction;

    // The statistics' values: a grid's value times a factor (the sub-steps
    // S, or 1), as it is (factor null), or 0 without a grid.
    struct Statistic {
        int Index;
        double** Grid;
        const double* Factor;
    };
    const double one = 1;
    const Statistic statistics[] = {{wSB_1, SB1, nullptr},
                                    {wSB_2, SB2, nullptr},
                                    {wROOT, RootGrid, nullptr},
                                    {wINFEX, InfiltrationExcess, &S},
                                    {wGWN, GroundwaterRecharge, &S},
                                    {wMACRO, MacroporeInfiltration, &S},
                                    {wSUBSTEPS, NumberOfSubsteps, &one},
                                    {wINFILT, TotalInfiltration, &S},
                                    {wGWSTAND, GroundwaterDistance, nullptr},
                                    {wGWIN, RiverInfiltration, &S},
                                    {wGWEX, RiverExfiltration, &S},
                                    {wPOND, PondingStorage, &one},
                                    {wQDRAIN, DrainageFlow, &S}};

#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int r = 1; r <= NRows; ++r) {
        std::vector<unsatzon::RunoffPartial>& partials = RowRunoff[static_cast<size_t>(r)];
        partials.clear();
        size_t lastHit = 0;
        const auto [first, last] = ValidColumns(r);
        // The statistics take the row's cells in runs of neighbouring cells
        // of one subbasin, each cell split by its glacier share: per
        // statistic the same values in the same column order as cell by cell.
        thread_local std::vector<double> shares, resizedRow, scaled, zeros;
        thread_local std::vector<RunoffRun> runs;
        if (shares.size() < static_cast<size_t>(NCols) + 1) {
            shares.resize(static_cast<size_t>(NCols) + 1);
            scaled.resize(static_cast<size_t>(NCols) + 1);
            zeros.assign(static_cast<size_t>(NCols) + 1, 0.0);
        }
        if (resizing && resizedRow.size() < static_cast<size_t>(NCols) + 1)
            resizedRow.resize(static_cast<size_t>(NCols) + 1);
        runs.clear();
        for (int c = first; c <= last; ++c) {
            if (!OwnModelCell(r, c)) continue;
            const int s = SubbasinRankOfCell(r, c);
            if (s < 1) continue;
            if (!runs.empty() && runs.back().Subbasin == s && runs.back().Last == c - 1)
                runs.back().Last = c;
            else
                runs.push_back(RunoffRun{s, c, c, false});
            const double g = GlacierShare(r, c);
            shares[static_cast<size_t>(c)] = g;
            if (g != 0) runs.back().Glacier = true;
            const double w = 1 - g;
            const double A = CellWeight(r, c);
            // Without the groundwater model, the water irrigated from
            // groundwater in the step [mm over the whole cell]; 0 for a
            // cell without (or without a valid amount).
            const double fromBaseflow = groundwater ? 0.0 : BaseflowIrrigation(r, c);
            const int k = zoned ? static_cast<int>(FlowTimes[r][c]) : 1;
            unsatzon::RunoffPartial& p = PartialOf(partials, lastHit, s, k);
            if (resizing) {
                double resized = 0;
                const double before = GlacierFractionOld[r][c], now = GlacierFraction[r][c];
                if (before != now && before >= 0 && now >= 0) resized = (before - now) * SB2[r][c];
                resizedRow[static_cast<size_t>(c)] = resized;
            }
            if (g < 1) {
                p.DirectN += w;
                p.DirectSx += A * DirectFlow[r][c] * w * S;
                p.DirectWeight += A * w;
                p.InterN += w;
                p.InterSx += A * InterFlow[r][c] * w * S;
                p.InterWeight += A * w;
                if (!SoilTracers.empty()) AddTracerRunoff(p, r, c, A, w);
                // The groundwater irrigation of the step left the groundwater
                // and not the river: the sub-step's share (mm) leaves its baseflow.
                double base = 0;
                if (groundwater) {
                    base = RiverExfiltration ? S * RiverExfiltration[r][c] : 0.0;
                } else {
                    double b = Baseflow[r][c];
                    if (fromBaseflow > 0) b -= fromBaseflow / S;
                    base = S * b;
                }
                p.BaseSum += A * w * base;
                p.BaseWeight += A * w;
            }
            // Without the groundwater model the water irrigated from
            // groundwater leaves the baseflow: the ice-free part's above, the
            // glacier's share, which has no column, here, so that the
            // subbasin gives all the water the whole cell received. The
            // baseflow gives up the load the fields received with it, which
            // on a glacier's share the snow drops.
            const auto standIn = [&](double water) {
                p.BaseStandIn += water;
                if (!SoilTracers.empty()) AddStandInLoad(p, r, c, water);
            };
            if (fromBaseflow > 0) {
                if (g > 0) p.BaseSum -= A * g * fromBaseflow;
                standIn(A * fromBaseflow);
            }
            // Pumping that the column could not give leaves the baseflow,
            // as it does without the groundwater model.
            if (!PumpingShortfall.empty()) {
                const double shortfall =
                    PumpingShortfall[static_cast<size_t>(r) * static_cast<size_t>(NCols + 1) + static_cast<size_t>(c)];
                if (shortfall != 0) {
                    p.BaseSum -= A * S * shortfall;
                    // The fields received that water at the irrigation's
                    // concentration: the baseflow gives up its load too.
                    standIn(A * S * shortfall);
                }
            }
            if (g > 0) {
                p.DirectN += g;
                p.DirectWeight += A * g;
                p.InterN += g;
                p.InterWeight += A * g;
                p.BaseWeight += A * g;
            }
        }
        for (const RunoffRun& run : runs) {
            if (!run.Glacier) {
                // Ice-free cells (g = 0) add only their value, with the
                // weight 1 - 0 = 1: the split's sums without looking at the
                // shares. Values scaled by the sub-steps are scaled once per
                // run; a factor 1 changes no sum and is left out.
                for (const Statistic& statistic : statistics) {
                    zonalstatistic* st = Statistics[statistic.Index];
                    if (st && st->IsOn()) {
                        const double* values = zeros.data();
                        if (statistic.Grid && (!statistic.Factor || *statistic.Factor == 1)) {
                            values = statistic.Grid[r];
                        } else if (statistic.Grid) {
                            const double factor = *statistic.Factor;
                            const double* grid = statistic.Grid[r];
                            for (int c = run.First; c <= run.Last; ++c)
                                scaled[static_cast<size_t>(c)] = factor * grid[c];
                            values = scaled.data();
                        }
                        st->AddRunToRow(r, run.Subbasin, values, run.First, run.Last, 1.0);
                    }
                    if (statistic.Index == wSB_2 && resizing)
                        Statistics[wIMMO]->AddRunToRow(r, run.Subbasin, resizedRow.data(), run.First, run.Last, 1.0);
                }
                if (heatMethod > 0 && Statistics[wTHAW])
                    Statistics[wTHAW]->AddRunToRow(r, run.Subbasin, ThawDepth ? ThawDepth[r] : zeros.data(), run.First,
                                                   run.Last, 1.0);
                continue;
            }
            for (const Statistic& statistic : statistics) {
                if (zonalstatistic* st = Statistics[statistic.Index]) {
                    st->AddSplitRunToRow(r, run.Subbasin, statistic.Grid ? statistic.Grid[r] : nullptr,
                                         statistic.Factor, nullptr, true, shares.data(), run.First, run.Last);
                }
                // The glacier change follows the second store.
                if (statistic.Index == wSB_2 && resizing)
                    Statistics[wIMMO]->AddSplitRunToRow(r, run.Subbasin, resizedRow.data(), nullptr,
                                                        resizedRow.data(), true, shares.data(), run.First, run.Last);
            }
            if (heatMethod > 0 && Statistics[wTHAW])
                Statistics[wTHAW]->AddSplitRunToRow(r, run.Subbasin, ThawDepth ? ThawDepth[r] : nullptr, &one,
                                                    nullptr, false, shares.data(), run.First, run.Last);
        }
    }

    for (int r = 1; r <= NRows; ++r) {
        for (const unsatzon::RunoffPartial& p : RowRunoff[static_cast<size_t>(r)]) {
            RUVEX_INVARIANT(p.Zone >= 1 && p.Zone <= zoneFZT_QD.ZoneCount(p.Subbasin),
                            "flow-time zone outside the queue of its subbasin");
            unsatzon::FlowTimeZone& d = zoneFZT_QD.Zones(0, p.Subbasin)[p.Zone];
            unsatzon::FlowTimeZone& i = zoneFZT_QI.Zones(0, p.Subbasin)[p.Zone];
            d.n += p.DirectN;
            d.sx += p.DirectSx;
            d.RelCellSum += p.DirectWeight;
            i.n += p.InterN;
            i.sx += p.InterSx;
            i.RelCellSum += p.InterWeight;
            BaseflowSum[static_cast<size_t>(p.Subbasin)] += p.BaseSum;
            BaseflowWeight[static_cast<size_t>(p.Subbasin)] += p.BaseWeight;
            BaseflowStandIn[static_cast<size_t>(p.Subbasin)] += p.BaseStandIn;
            if (!SoilTracers.empty()) FoldTracerRunoff(p);
        }
    }
}
