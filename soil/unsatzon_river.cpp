/*
 * Exchanges water between a soil column and the river of its cell, and keeps the model's river
 * accounts per subbasin. Each call of RiverExchange takes one direction. When the water table H
 * lies above the river bed B, groundwater drains into the river from the layers between them.
 * Otherwise river water fills free pore space in layers between the bed and the river surface. The
 * river link grid is checked once at set-up; each step, PrepareRiverQuota clears the per-cell
 * RiverWithdrawal grid and sets each subbasin's quota, and BookRiverWithdrawals adds what the
 * cells took to their subbasin's flow table.
 */
#include "soil/unsatzon_river.h"

#include <algorithm>

#include "parameters/soil.h"

namespace unsatzon {

// Returns the first 1-based layer whose summed thickness reaches depth; index 0 of layerThickness
// is skipped. Thicknesses 0.2, 0.3, 0.5 and depth 0.4 give 0.2, then 0.5 ≥ 0.4, so layer 2. A
// depth below all layers gives the last layer; no layers gives 1.
int RiverBedLayer(std::span<const double> layerThickness, int layers, double depth) {
    if (layers <= 0) return 1;
    double sum = 0;
    for (int k = 1; k <= layers; ++k) {
        sum += layerThickness[k];
        if (sum >= depth) return k;
    }
    return layers;
}

bool RiverExchange(const SoilType& soil, SoilColumn& c, const RiverCell& river, double groundwaterDistance,
                   double dt) {
    const int n = c.LayerCount;
    // The per-layer rates are cleared before any early return, so a call that exchanges nothing
    // leaves zeros in them.
    for (int k = 1; k <= n; ++k) c.riverInfiltration[k] = c.riverExfiltration[k] = 0;
    if (!(river.depth > 0) || !(river.width > 0) || !(river.cellSize > 0) || !(dt > 0)) return false;
    // Keeps the groundwater layer within 1..n, and at 1 for a column without layers.
    const int g = std::clamp(c.GroundwaterLayer, 1, std::max(1, n));
    const int L = RiverBedLayer(c.layerThickness, n, river.depth);
    const double top = c.boundaryElevation[0];
    // boundaryElevation[0] is the surface, so H is the water-table elevation and B the river-bed
    // elevation.
    const double H = top + groundwaterDistance;
    const double B = top - river.depth;
    const double K = river.kolmation;
    const double area = river.cellSize * river.cellSize;

    if (H > B) {
        c.riverInfiltrationTotal = 0;
        const double X = H - B;
        // Seepage per cell: K·X·width/cellSize; K 1e-6, X 2, width 10, cellSize 100 give 2e-7. It
        // is 0 without a positive kolmation.
        const double F = K > 0 ? K * X * river.width / river.cellSize : 0.0;
        c.riverExfiltrationTotal = F;
        // Water that can drain per metre: the groundwater layer's mean content over the step, less
        // the content ThetaFromSuction gives at 3.45.
        const double drainable = (c.thetaStart[g] + c.thetaIter[g]) / 2 - soil.ThetaFromSuction(g, 3.45);
        double rest = F;
        // Each layer gives at most what is still owed and never a negative amount.
        auto take = [&](int k, double amount) {
            const double t = std::min(rest, std::max(0.0, amount));
            c.riverExfiltration[k] += t;
            rest -= t;
        };
        // boundaryElevation[k] is the lower edge of layer k. Layer g drains from H down to its
        // lower edge, the full layers between drain whole, and layer L drains from its upper edge
        // down to B.
        if (g < L) {
            take(g, (H - c.boundaryElevation[g]) * drainable / dt);
            for (int k = g + 1; k <= L - 1; ++k) take(k, c.layerThickness[k] * drainable / dt);
            take(L, (c.boundaryElevation[L - 1] - B) * drainable / dt);
        } else {
            take(L, X * drainable / dt);
        }
        // Whatever the layers could not give is taken off the total, so the total equals the sum
        // of the layer rates.
        if (rest > 0) c.riverExfiltrationTotal -= rest;
        return false;
    }

    c.riverExfiltrationTotal = 0;
    if (!river.infiltration) return false;
    // The water depth is the cross-section (flow / speed) over the width. For example, 20 m³/s at
    // 1 m/s in a 10 m wide river gives 2 m. A speed of 0 gives a depth of 0.
    const double depthInRiver = (river.speed > 0 ? river.flowm3s / river.speed : 0.0) / river.width;
    // The head the river pushes against: the water table while it lies above the bed layer, else
    // the bed layer's hydraulic head.
    const double reference = g < L ? H : c.hydraulicHead[L];
    double I = K > 0 ? (B + depthInRiver - reference) * K * river.width * river.cellSize : 0.0;
    I = std::max(0.0, I);
    I = std::min(I, std::max(0.0, river.available));
    c.riverInfiltrationTotal = I / area;
    if (!(c.riverInfiltrationTotal > 0)) return false;

    // Z is the depth from the surface to the river water. M is the layer below the one holding
    // that surface: n + 1 when Z lies below all layers, and 1 when the river is full to the top.
    const double Z = river.depth - depthInRiver;
    int M = 1;
    if (Z > 0 && n > 0) {
        M = n + 1;
        double sum = 0;
        for (int k = 1; k <= n; ++k) {
            sum += c.layerThickness[k];
            if (sum >= Z) {
                M = k + 1;
                break;
            }
        }
        M = std::min(M, n + 1);
    }
    double rest = I / area;
    bool entered = false;
    auto give = [&](int k) {
        // Free pore space of layer k per step: saturated content less the step's mean content,
        // times thickness, over dt.
        const double room = (c.thetaSat[k] - (c.thetaStart[k] + c.thetaIter[k]) / 2) * c.layerThickness[k] / dt;
        const double t = std::min(rest, std::max(0.0, room));
        if (t > 0) entered = true;
        c.riverInfiltration[k] += t;
        rest -= t;
    };
    // When the bed layer is not above the groundwater layer, layers L..g are filled first, then
    // the layers above the bed upward, while water remains.
    if (g >= L)
        for (int k = L; k <= g && rest > 0; ++k) give(k);
    for (int k = L - 1; k >= M + 1 && rest > 0; --k) give(k);
    if (rest > 0) c.riverInfiltrationTotal -= rest;
    // True only when at least one layer took river water.
    return entered;
}

}  // namespace unsatzon

// --- The river exchange of the soil model ------------------------------------

#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "soil/unsatzon.h"

namespace {

// The link code appears twice in the text: once as the invalid link and once as the routing code
// that has no description.
std::string InvalidRiverLinkText(int code) {
    const std::string c = std::to_string(code);
    return "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river link \"" + c +
           "\" from the river link grid\nwhich is not valid for the current routing structure -> there is no "
           "routing \ndescription for a river with code " + c + "\n" +
           "Please check your River link grid if there are cells defined as routing link " + c +
           " and replace those values by nodata (-9999).\n" +
           "-------------------------------------------------------------\n\n";
}

}  // namespace

// Needs Subbasins, NRows and NCols set. Per-subbasin arrays have Count + 1 entries with slot 0
// unused, and RiverWithdrawal uses a row stride of NCols + 1. An own cell whose link names no
// routed subbasin is fatal (throw 199).
void unsatzonmodellklasse::InitRiverExchange() {
    RiverDepth = RiverWidth = RiverLinks = Kolmation = nullptr;
    if (surfaceWaterInteraction > 0) {
        RiverDepth = RequiredGrid("river_depth");
        RiverWidth = RequiredGrid("river_width");
        RiverLinks = RequiredGrid("river_links");
        Kolmation = RequiredGrid("kolmation");
    }
    Statistics[wGWIN] = CreateStatistics(StatisticsFiles[sGWIN], 7, "re-infiltration from rivers [mm per Zone]");
    Statistics[wGWEX] = CreateStatistics(StatisticsFiles[sGWEX], 7,
                                         "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]");
    RiverInfiltration = CreateGrid(GridFiles[18].Name, "river_infiltration", GridFiles[18].Code, 0);
    RiverExfiltration = CreateGrid(GridFiles[19].Name, "river_exfiltration", GridFiles[19].Code, 0);
    GwStorageCoeff = OptionalGrid("gw_storage_coeff_1");
    RiverFlows.assign(static_cast<size_t>(Subbasins.Count) + 1, riverflow_table{});

    // Every river link must name a routed subbasin; the cells linked to each
    // river share its remaining flow.
    const int n = Subbasins.Count;
    RiverLinkedCells.assign(static_cast<size_t>(n) + 1, 0);
    RiverQuota.assign(static_cast<size_t>(n) + 1, 0.0);
    RiverWithdrawal.assign(static_cast<size_t>(NRows + 1) * static_cast<size_t>(NCols + 1), 0.0);
    if (!RiverLinks) return;
    for (int i = 1; i <= NRows; ++i) {
        const auto [from, to] = ValidColumns(i);
        for (int j = from; j <= to; ++j) {
            if (!OwnModelCell(i, j) || !(RiverLinks[i][j] > 0)) continue;
            const double link = RiverLinks[i][j];
            // Codes above LargestCode become -1, so CodeToRank is not read past its end. For the
            // message, a large link value is capped at 2e9 so it still fits an int.
            const int code = link <= Subbasins.LargestCode ? static_cast<int>(link) : -1;
            const int rank = code >= 1 ? Subbasins.CodeToRank[code] : 0;
            if (code < 1 || rank < 1 || rank > n) {
                if (Writer) *Writer << InvalidRiverLinkText(code >= 1 ? code : static_cast<int>(std::min(link, 2e9)))
                                    << "[end-entry]";
                throw 199;
            }
            ++RiverLinkedCells[static_cast<size_t>(rank)];
        }
    }
}

bool unsatzonmodellklasse::RiverOfCell(int row, int column, int& rank) const {
    rank = 0;
    // Returns whether the cell may exchange water with a river at all. rank stays 0 when its link
    // is missing or above LargestCode.
    if (!RiverDepth || surfaceWaterInteraction <= 0) return false;
    // A lake cell that holds water has no river of its own; a lake flag other
    // than 0 or 1 switches the exchange off.
    if (LakesActive == 1) {
        if (LakeCodes && LakeCodes[row][column] != NoData && PondingStorage && PondingStorage[row][column] >= 1.0)
            return false;
    } else if (LakesActive != 0) {
        return false;
    }
    if (RiverLinks && RiverLinks[row][column] > 0 && RiverLinks[row][column] <= Subbasins.LargestCode)
        rank = Subbasins.CodeToRank[static_cast<int>(RiverLinks[row][column])];
    return true;
}

bool unsatzonmodellklasse::DrawsOnRiver(int row, int column) const {
    // A cell draws on its river only with the groundwater model on, interaction mode 2, and a
    // valid linked subbasin.
    if (GroundwaterActive != 1 || surfaceWaterInteraction != 2 || RiverFlows.empty() || !RiverLinks) return false;
    int rank = 0;
    return RiverOfCell(row, column, rank) && rank > 0;
}

void unsatzonmodellklasse::PrepareRiverQuota() {
    RiverRows.assign(static_cast<size_t>(NRows) + 1, 0);
    if (RiverFlows.empty() || RiverQuota.empty()) return;
    std::fill(RiverWithdrawal.begin(), RiverWithdrawal.end(), 0.0);
    for (size_t s = 1; s < RiverQuota.size(); ++s) {
        const riverflow_table& r = RiverFlows[s];
        // What the river still owes the columns from earlier steps is not
        // there to be taken again.
        RiverQuota[s] = RiverLinkedCells[s] > 0 ? std::max(0.0, r.flowm3s - r.withdrawn - r.carried) : 0.0;
    }
    if (surfaceWaterInteraction != 2 || !RiverLinks) return;
    // A row is marked when any own cell in it draws on a river; the column scan stops at the first
    // such cell.
    for (int i = std::max(1, FirstRow); i <= std::min(LastRow, NRows); ++i) {
        const auto [from, to] = ValidColumns(i);
        for (int j = from; j <= to && !RiverRows[static_cast<size_t>(i)]; ++j)
            if (OwnModelCell(i, j) && DrawsOnRiver(i, j)) RiverRows[static_cast<size_t>(i)] = 1;
    }
}

void unsatzonmodellklasse::BookRiverWithdrawals() {
    if (RiverFlows.empty() || !RiverLinks) return;
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            const double taken = RiverWithdrawal[static_cast<size_t>(i) * static_cast<size_t>(NCols + 1) + j];
            if (taken == 0) continue;
            // Each cell's withdrawal goes to the flow table of the subbasin its link names.
            const int rank = Subbasins.CodeToRank[static_cast<int>(RiverLinks[i][j])];
            RiverFlows[static_cast<size_t>(rank)].withdrawn += taken;
        }
    }
}
