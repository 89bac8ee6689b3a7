// The pumping capacity below the groundwater table and the external table
// level: kernels on one column, and the passes over the grid.

#include "soil/unsatzon_gwtable.h"

#include <algorithm>
#include <vector>

#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"

namespace unsatzon {

// Sums the drainable water of the layers from the groundwater layer (at least layer 1) through
// layer layers-1, leaving the bottom layer out. Each layer adds 1000 × thickness × (saturated −
// field-capacity content); e.g. thickness 0.5 with 0.40 and 0.30 adds 50. A groundwater layer at
// or past layers gives 0.
double PumpingCapacity(int groundwaterLayer, int layers, std::span<const double> layerThickness,
                       std::span<const double> thetaSat, std::span<const double> thetaFc) {
    double sum = 0;
    for (int k = std::max(1, groundwaterLayer); k <= layers - 1; ++k)
        sum += 1000 * layerThickness[k] * (thetaSat[k] - thetaFc[k]);
    return sum;
}

// Moves the table head from H to E and changes theta so the layers it crosses drain by their
// drainable share when it falls, or fill to saturation when it rises. e[k] is the head at the
// bottom of layer k, falling with k, and e[0] is the surface. Returns the level actually reached,
// the layer holding it and 1000 × the change in column storage.
ExternalTableMove MoveTableTo(int groundwaterLayer, int layers, double H, double E,
                              std::span<const double> e, std::span<const double> layerThickness,
                              std::span<const double> thetaSat, std::span<const double> thetaFc,
                              std::span<double> theta) {
    const int n = layers;
    const int g = std::clamp(groundwaterLayer, 1, n);
    double before = 0;
    // Column storage before the move; the same sum after clamping gives the balance.
    for (int k = 1; k <= n; ++k) before += theta[k] * layerThickness[k];
    ExternalTableMove move;
    // Takes the drainable content of a height of layer k out of its theta; e.g. thickness 0.5, sat
    // − fc 0.1 and length 0.25 lower theta by 0.05. Zero-thickness layers and non-positive lengths
    // are left alone.
    auto lower = [&](int k, double length) {
        if (layerThickness[k] > 0 && length > 0) theta[k] -= (thetaSat[k] - thetaFc[k]) * length / layerThickness[k];
    };
    if (E < H) {
        // m becomes the first layer from g downward whose bottom lies at or below E.
        int m = 0;
        for (int k = g; k <= n; ++k) {
            if (e[k] <= E) {
                m = k;
                break;
            }
        }
        // No layer bottom reaches E, so the level stops at the bottom of layer n and the returned
        // table is that head.
        if (m == 0) {
            E = e[n];
            m = n;
        }
        if (m == g) {
            lower(g, H - E);
        } else {
            // Drains layer g from H to its bottom, every layer between whole, then layer m from
            // its top e[m-1] down to E.
            lower(g, H - e[g]);
            for (int k = g + 1; k <= m - 1; ++k) lower(k, layerThickness[k]);
            lower(m, e[m - 1] - E);
        }
        move.layer = m;
    } else {
        const double rise = E - H;
        int v = g;
        // E stands above the top of layer g: the search climbs to the layer whose top is at or
        // above E and whose bottom is below it; when none is found (E above the surface) v stays
        // 1.
        if (g > 1 && E > e[g - 1]) {
            v = 1;
            for (int k = g - 1; k >= 1; --k) {
                if (e[k - 1] >= E && e[k] < E) {
                    v = k;
                    break;
                }
            }
            // Layers g up to v+1 fill completely; layer v fills by the share of its height lying
            // between its bottom and E.
            theta[g] = thetaSat[g];
            for (int k = v + 1; k <= g - 1; ++k) theta[k] = thetaSat[k];
            if (layerThickness[v] > 0)
                theta[v] += (thetaSat[v] - theta[v]) * std::max(0.0, E - e[v]) / layerThickness[v];
        } else if (layerThickness[g] > 0) {
            // A rise inside layer g fills its unsaturated part in proportion to the rise over the
            // layer thickness.
            theta[g] += (thetaSat[g] - theta[g]) * rise / layerThickness[g];
        }
        move.layer = v;
    }
    // A level above the surface or a table outside its layer would push a
    // layer past saturation (or a drained one below empty).
    double after = 0;
    for (int k = 1; k <= n; ++k) {
        theta[k] = std::clamp(theta[k], 0.0, std::max(0.0, thetaSat[k]));
        after += theta[k] * layerThickness[k];
    }
    move.table = E;
    // Positive when the move added water to the column.
    move.balance = 1000 * (after - before);
    return move;
}

}  // namespace unsatzon

// Fills MaxPumping on this process's rows with the drainable capacity below each cell's
// groundwater layer; nothing happens when Method is 0 or either grid is missing.
void unsatzonmodellklasse::UpdateMaxPumping() {
    if (Method == 0 || !IrrigationTable || !MaxPumping) return;
    const int n = maxLayers;
    const size_t n1 = static_cast<size_t>(n) + 1;
    const int first = std::max(1, FirstRow), last = std::min(LastRow, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = first; i <= last; ++i) {
        // Declared inside the row loop so each thread has its own buffer; index 0 stays 0.
        std::vector<double> fieldCapacity(n1, 0.0);
        const auto [from, to] = ValidColumns(i);
        for (int j = from; j <= to; ++j) {
            // Cells this process does not model get NoData.
            if (!OwnModelCell(i, j)) {
                MaxPumping[i][j] = NoData;
                continue;
            }
            const SoilType& soil = CellSoil(i, j);
            for (int k = 1; k <= n; ++k) fieldCapacity[static_cast<size_t>(k)] = soil.ThetaFromSuction(k, 3.45);
            // The stored level is truncated to a layer and clamped into 1..n.
            const int g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, n);
            MaxPumping[i][j] = unsatzon::PumpingCapacity(g, n, std::span<const double>(soil.thickness.data(), n1),
                                                         std::span<const double>(soil.theta_sat.data(), n1),
                                                         fieldCapacity);
        }
    }
}

// Replaces the groundwater table of each cell that has an external value by that value, draining
// or filling the soil water to match and recording the water added as Balance.
void unsatzonmodellklasse::ApplyExternalGWTable(int) {
    if (Method == 0) return;
    // The optional storage coefficient grid is looked up once, on the first call, even when no
    // external table is present.
    if (!ExternalTableFlag) {
        GwStorageCoeff = OptionalGrid("gw_storage_coeff_1");
        ExternalTableFlag = 1;
    }
    if (!GWTableExtern || !Balance) return;
    const int n = maxLayers;
    const size_t n1 = static_cast<size_t>(n) + 1;
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        std::vector<double> fieldCapacity(n1, 0.0);
        for (int j = 1; j <= NCols; ++j) {
            // Cells outside any subbasin get NoData in all three outputs.
            if (!(SubbasinGrid[i][j] > NoData)) {
                Balance[i][j] = Baseflow[i][j] = GroundwaterDistance[i][j] = NoData;
                continue;
            }
            // Without an external value the cell keeps its state and its balance is 0.
            if (!(GWTableExtern[i][j] > NoData)) {
                Balance[i][j] = 0;
                continue;
            }
            const SoilType& soil = CellSoil(i, j);
            for (int k = 1; k <= n; ++k) fieldCapacity[static_cast<size_t>(k)] = soil.ThetaFromSuction(k, 3.45);
            std::span<const double> e(GeodeticHeads[i][j], n1);
            // GroundwaterDistance is kept at or below 0 (see the last assignment), so adding the
            // surface head gives the old table head.
            const double H = GroundwaterDistance[i][j] + e[0];
            const int g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, n);
            const unsatzon::ExternalTableMove move = unsatzon::MoveTableTo(
                g, n, H, GWTableExtern[i][j], e, std::span<const double>(soil.thickness.data(), n1),
                std::span<const double>(soil.theta_sat.data(), n1), fieldCapacity,
                std::span<double>(Theta[i][j], n1));
            // Writes back the level MoveTableTo reached, which is held at the column bottom when E
            // lay below it.
            GWTableExtern[i][j] = move.table;
            Balance[i][j] = move.balance;
            GroundwaterLevel[i][j] = move.layer;
            Baseflow[i][j] = 0;
            // The table never stands above the soil surface.
            GroundwaterDistance[i][j] = std::min(0.0, move.table - e[0]);
        }
    }
}
