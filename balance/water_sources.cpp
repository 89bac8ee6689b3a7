// The water ledger's terms of the water that enters a basin or a subbasin:
// the precipitation, the irrigation by the origin of its water, the
// glaciers' melt, the groundwater model's sources and the flows across a
// subbasin's border (see ledger_sections.h).

#include <cmath>

#include "balance/ledger_sections.h"
#include "setup/irrigation_table.h"

namespace balance {

namespace {

// The origin of the rule that waters cell (r, c): groundwater (1), the
// rivers and the reservoirs (2), another (0 for a cell without a rule).
int IrrigationOrigin(const SoilLedgerView& soil, int r, int c) {
    double** codes = soil.IrrigationCodes();
    const IrrigationRule* rules = soil.IrrigationRules();
    const double position = codes ? codes[r][c] : 0;
    if (!rules || !(position >= 1 && position <= rules[0].Code)) return 0;
    return static_cast<int>(rules[static_cast<int>(position)].Origin);
}

// The irrigation water of the cells whose rule's origin is `from` (any
// origin but 1 and 2 for a negative `from`) [m3]: what the irrigation added
// to the precipitation where some fell.
std::function<double()> IrrigatedFrom(const LedgerScope& scope, int from) {
    return [cells = scope.Cells, noData = scope.NoData, soil = scope.Parts.Soil,
            amounts = scope.Parts.IrrigationAmounts, input = scope.Parts.Precipitation, from] {
        double sum = 0;
        for (const LedgerCell& k : *cells) {
            const double a = Valid(amounts, k.r, k.c, noData);
            const int origin = IrrigationOrigin(soil, k.r, k.c);
            const bool counted = from < 0 ? origin != 1 && origin != 2 : origin == from;
            if (a > 0 && counted && input && input[k.r][k.c] > noData) sum += a * k.area;
        }
        return sum / 1000;
    };
}

// With the groundwater model on, the columns of the fields pump the water
// irrigated from the aquifer out of their saturated zones: what their
// iteration steps pumped [mm over the ice-free part] and what they could not
// give, which the baseflow gave; a glacier has no column and its
// subbasin's baseflow gives all.
void AddPumping(BasinLedger& ledger, const LedgerScope& scope) {
    const CellValues pumped = WatchIterationSteps(scope.Parts.Soil, StepField::Pumped);
    ledger.OnOpen([pumped] { pumped.Clear(); });
    ledger.Add("irrigation pumped from the aquifer", BasinLedger::Kind::Transfer,
               [cells = scope.Cells, pumped, amounts = scope.Parts.IrrigationAmounts, soil = scope.Parts.Soil,
                noData = scope.NoData] {
                   double sum = 0;
                   for (const LedgerCell& k : *cells) {
                       if (k.glacier >= 1) {
                           const double a = Valid(amounts, k.r, k.c, noData);
                           if (a > 0 && IrrigationOrigin(soil, k.r, k.c) == 1) sum += a * k.area / 1000;
                           continue;
                       }
                       sum += pumped.At(k.r, k.c) / 1000 * (1 - k.glacier) * k.area;
                   }
                   pumped.Clear();
                   return sum;
               });
}

}  // namespace

// The precipitation less the irrigation water the irrigation added to it.
void AddPrecipitation(BasinLedger& ledger, const LedgerScope& scope) {
    if (!scope.Parts.Precipitation) return;
    ledger.Add("precipitation", BasinLedger::Kind::In,
               [input = scope.Parts.Precipitation, amounts = scope.Parts.IrrigationAmounts, cells = scope.Cells,
                noData = scope.NoData] {
                   double sum = 0;
                   for (const LedgerCell& k : *cells) {
                       const double p = input[k.r][k.c];
                       if (!(p > noData)) continue;
                       const double a = amounts ? Valid(amounts, k.r, k.c, noData) : 0.0;
                       sum += (a > 0 ? p - a : p) * k.area;
                   }
                   return sum / 1000;
               });
}

// Water from the aquifer (origin 1) and from the rivers (origin 2) only
// moves within the basin; any other origin comes from outside it. A
// subbasin's ledger ends at the routing: the rivers' water comes into it
// from outside.
void AddIrrigation(BasinLedger& ledger, const LedgerScope& scope) {
    using Kind = BasinLedger::Kind;
    if (!scope.Parts.IrrigationAmounts) return;
    if (scope.Subbasin == 0) {
        ledger.Add("irrigation within the basin", Kind::Transfer,
                   [aquifer = IrrigatedFrom(scope, 1), rivers = IrrigatedFrom(scope, 2)] { return aquifer() + rivers(); });
    } else {
        ledger.Add("irrigation from the rivers", Kind::In, IrrigatedFrom(scope, 2));
    }
    // With the groundwater model on both moves are shown, and the storages
    // close only when the aquifer gave up what the fields received. Without
    // it, the water leaves the subbasins' baseflow.
    const bool pumping = scope.Parts.Soil.GroundwaterActive();
    if (scope.Subbasin > 0 || pumping) ledger.Add("irrigation from the aquifer", Kind::Transfer, IrrigatedFrom(scope, 1));
    if (pumping) AddPumping(ledger, scope);
    ledger.Add("irrigation from outside the basin", Kind::In, IrrigatedFrom(scope, -1));
}

// The ice's melt comes from outside the ledger; so does the firn's of a
// static glacier, which keeps no firn stack.
void AddGlacierMelt(BasinLedger& ledger, const LedgerScope& scope) {
    const SnowLedgerView& snow = scope.Parts.Snow;
    if (snow && snow.MeltFromIce()) ledger.Add("glacier ice melt", BasinLedger::Kind::In, scope.OnGlacier(snow.MeltFromIce()));
    if (snow && snow.MeltFromFirn() && !snow.Firn())
        ledger.Add("glacier firn melt", BasinLedger::Kind::In, scope.OnGlacier(snow.MeltFromFirn()));
}

// What the groundwater model's cells gained beyond the flows between them
// over the step's sub-steps: the fixed heads, and what its iterative
// solution leaves. A subbasin's ledger takes the same from its cells'
// balance residuals of the step's one sub-step, with what flowed in every
// layer across the faces between its cells and the model's other cells.
void AddGroundwaterSources(BasinLedger& ledger, const LedgerScope& scope, bool bordered) {
    using Kind = BasinLedger::Kind;
    const GroundwaterLedgerView& groundwater = scope.Parts.Groundwater;
    if (!groundwater) return;
    if (!bordered) {
        ledger.Add("groundwater fixed heads", Kind::In, [groundwater] { return groundwater.StepFixedHeadVolume(); });
        ledger.Add("groundwater solver residual", Kind::In, [groundwater] { return groundwater.StepResidualVolume(); });
        return;
    }
    auto residuals = [groundwater, cells = scope.Cells](bool fixedHeads) {
        return [groundwater, cells, fixedHeads] {
            const double noData = groundwater.NoData();
            double sum = 0;
            for (int k = 1; k <= groundwater.Layers(); ++k) {
                const size_t kk = static_cast<size_t>(k);
                double** fixedHead = groundwater.FixedHead(kk);
                for (const LedgerCell& cell : *cells) {
                    if (!groundwater.ModelCell(cell.r, cell.c) || groundwater.GlacierOf(cell.r, cell.c) >= 1) continue;
                    const double balance = groundwater.Balance(kk)[cell.r][cell.c];
                    if (!std::isfinite(balance) || balance == noData) continue;
                    const bool fixed = fixedHead && fixedHead[cell.r][cell.c] != noData;
                    if (fixed == fixedHeads)
                        sum += balance * groundwater.WidthX(cell.r, cell.c) * groundwater.WidthY(cell.r, cell.c) / 1000;
                }
            }
            return sum;
        };
    };
    ledger.Add("groundwater fixed heads", Kind::In, residuals(true));
    ledger.Add("groundwater solver residual", Kind::In, residuals(false));
    const int rows = scope.Parts.Soil.Rows(), cols = scope.Parts.Soil.Cols();
    ledger.Add("groundwater across the border", Kind::In, [groundwater, cells = scope.Cells, rows, cols] {
        return GroundwaterAcrossTheBorder(groundwater, *cells, rows, cols, [](size_t, int, int) { return 1.0; });
    });
}

// Water on the surface flows between the subbasins' cells: what flowed
// onto a subbasin's cells less what flowed off them.
void AddSurfaceAcrossTheBorder(BasinLedger& ledger, const LedgerScope& scope) {
    const SurfaceRoutingLedgerView& surface = scope.Parts.Surface;
    if (scope.Subbasin == 0 || !surface) return;
    ledger.Add("surface water across the border", BasinLedger::Kind::In, [surface, cells = scope.Cells] {
        double sum = 0;
        for (const LedgerCell& k : *cells) sum += surface.StepNetInflow(k.r, k.c) * k.area;
        return sum / 1000;
    });
}

}  // namespace balance
