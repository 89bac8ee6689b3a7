// The water ledger's terms of what the soil columns and the aquifer
// exchange, the aquifer's layers below the columns, and the groundwater
// that crosses a subbasin's border (see ledger_sections.h).

#include <cmath>

#include "balance/ledger_sections.h"

namespace balance {

namespace {

using Kind = BasinLedger::Kind;

// The soil columns drain what the groundwater model took from its first
// layer; a column that could not give it all (one dry down to its residual
// content) would leave the water the groundwater model moved on to enter
// the basin from nowhere. It is what the groundwater model asked for at the
// end of the step before [m/s over the cell] less what the columns'
// iteration steps drained.
void AddWhatTheSoilCouldNotGive(BasinLedger& ledger, const LedgerScope& scope) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const CellValues drained = WatchIterationSteps(soil, StepField::Baseflow);
    const CellValues asked(soil);
    auto ask = [soil, cells = scope.Cells, noData = scope.NoData, asked, drained] {
        for (const LedgerCell& k : *cells) {
            asked.Of(k.r, k.c) = Valid(soil.Baseflow(), k.r, k.c, noData);
            drained.Of(k.r, k.c) = 0;
        }
    };
    ledger.OnOpen(ask);
    const double seconds = scope.Parts.Groundwater.SubStepSeconds();
    ledger.Add("groundwater the soil could not give", Kind::In, [cells = scope.Cells, asked, drained, ask, seconds] {
        double sum = 0;
        for (const LedgerCell& k : *cells) {
            if (k.glacier >= 1) continue;
            sum += asked.At(k.r, k.c) * seconds * k.area - drained.At(k.r, k.c) / 1000 * (1 - k.glacier) * k.area;
        }
        ask();
        return sum;
    });
}

}  // namespace

void AddGroundwaterExchange(BasinLedger& ledger, const LedgerScope& scope) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const GroundwaterLedgerView& groundwater = scope.Parts.Groundwater;
    if (groundwater && soil.Baseflow()) {
        // What the groundwater model moved out of its first layer in the
        // last sub-step, which the soil columns drain in the next one.
        const double seconds = groundwater.SubStepSeconds();
        ledger.Add("groundwater flow due from the soil", Kind::Store,
                   [soil, cells = scope.Cells, noData = scope.NoData, seconds] {
                       double sum = 0;
                       for (const LedgerCell& k : *cells) sum -= Valid(soil.Baseflow(), k.r, k.c, noData) * seconds * k.area;
                       return sum;
                   });
    }
    if (groundwater && soil.Baseflow() && soil.GetSubSteps() == 1) AddWhatTheSoilCouldNotGive(ledger, scope);
    if (soil.GroundwaterActive() && soil.SurfaceWaterInteraction() > 0) {
        // Groundwater that the soil columns of the channel cells gave to the
        // channels: it leaves the soil columns and joins the subbasins'
        // baseflow, so it moves within the ledger.
        const CellValues given = WatchIterationSteps(soil, StepField::RiverExfiltration);
        ledger.OnOpen([given] { given.Clear(); });
        ledger.Add("groundwater into the channels", Kind::Transfer, [cells = scope.Cells, given] {
            double sum = 0;
            for (const LedgerCell& k : *cells) sum += given.At(k.r, k.c) / 1000 * (1 - k.glacier) * k.area;
            given.Clear();
            return sum;
        });
    }
    if (!groundwater) return;
    // Layer 1 is the soil column; a layer below holds what its sub-steps
    // stored, each head change times the coefficient the solver took.
    for (int k = 2; k <= groundwater.Layers(); ++k) {
        ledger.Add("groundwater layer " + std::to_string(k), Kind::Store,
                   [groundwater, cells = scope.Cells, noData = scope.NoData, k] {
                       const size_t kk = static_cast<size_t>(k);
                       double sum = 0;
                       for (const LedgerCell& cell : *cells) {
                           const double width = groundwater.WidthX(cell.r, cell.c) * groundwater.WidthY(cell.r, cell.c);
                           sum += Valid(groundwater.StoredWater(kk), cell.r, cell.c, noData) * width;
                       }
                       return sum;
                   });
    }
}

double GroundwaterAcrossTheBorder(const GroundwaterLedgerView& groundwater, const std::vector<LedgerCell>& cells, int rows, int cols,
                                  const std::function<double(size_t, int, int)>& weight) {
    std::vector<char> member(static_cast<size_t>((rows + 2) * (cols + 2)), 0);
    for (const LedgerCell& cell : cells) member[static_cast<size_t>(cell.r * (cols + 2) + cell.c)] = 1;
    const double noData = groundwater.NoData();
    const double dt = groundwater.SubStepSeconds();
    double** zone = groundwater.ZoneGrid();
    double sum = 0;
    for (int k = 1; k <= groundwater.Layers(); ++k) {
        const size_t kk = static_cast<size_t>(k);
        double** h = groundwater.Head(kk);
        double** flowX = groundwater.FlowX(kk);
        double** flowY = groundwater.FlowY(kk);
        double** transX = groundwater.TransX(kk);
        double** transY = groundwater.TransY(kk);
        for (const LedgerCell& cell : cells) {
            const int r = cell.r, c = cell.c;
            if (zone[r][c] == noData || zone[r][c] < noData || groundwater.GlacierOf(r, c) >= 1) continue;
            const double dx = groundwater.WidthX(r, c), dy = groundwater.WidthY(r, c);
            // North, east, south, west, each with the face's flow marker and
            // transmissivity.
            const int nr[4] = {r - 1, r, r + 1, r};
            const int nc[4] = {c, c + 1, c, c - 1};
            const bool inside[4] = {r > 1, c < cols, r < rows, c > 1};
            for (int x = 0; x < 4; ++x) {
                if (!inside[x] || member[static_cast<size_t>(nr[x] * (cols + 2) + nc[x])]) continue;
                if (zone[nr[x]][nc[x]] == noData) continue;
                double marker = 0, face = 0;
                switch (x) {
                    case 0: marker = flowY[r - 1][c], face = transY[r - 1][c]; break;
                    case 1: marker = flowX[r][c], face = transX[r][c]; break;
                    case 2: marker = flowY[r][c], face = transY[r][c]; break;
                    default: marker = flowX[r][c - 1], face = transX[r][c - 1]; break;
                }
                if (marker == noData) continue;
                const bool northSouth = x % 2 == 0;
                const double width =
                    ((northSouth ? dx : dy) +
                     (northSouth ? groundwater.WidthX(nr[x], nc[x]) : groundwater.WidthY(nr[x], nc[x]))) /
                    2;
                const double distance =
                    ((northSouth ? dy : dx) +
                     (northSouth ? groundwater.WidthY(nr[x], nc[x]) : groundwater.WidthX(nr[x], nc[x]))) /
                    2;
                const double q = (h[nr[x]][nc[x]] - h[r][c]) / distance * face * width * dt;
                // North and west: a positive marker brings the neighbour's
                // water; east and south the reverse.
                const bool fromNeighbour = (x == 0 || x == 3) ? marker > 0 : !(marker > 0);
                sum += fromNeighbour ? weight(kk, nr[x], nc[x]) * q : weight(kk, r, c) * q;
            }
        }
    }
    return sum;
}

}  // namespace balance
