// The tracer ledger's terms below the land surface and the soil: the
// aquifer's layers, the tracer the groundwater carries across a subbasin's
// border, and, for the basin, the routing's channels and reservoirs with the
// inflows from files, the abstractions, the withdrawals and the outlet (see
// basin_ledger.h).
//
// With the aquifer in the ledger the soil's exchange with it becomes a move
// within the ledger, and with the routing in it so does the runoff handed to
// the routing: those terms are kept for the reader as transfers.
//
// The aquifer's first layer is the columns' saturated zone: the layers from
// the groundwater table down, which the soil's store holds, and the water
// below the column that the zone mixes with (the column's aquifer depth
// times the pore volume the soil model mixes with), at the zone's
// concentration. Between the groundwater model's sub-step and the columns'
// next one the layer's concentration also carries what its flows brought.
// A deeper layer holds the water its mixing holds (the model keeps it with
// its state) at the layer's concentration. Loads are concentration x m3.
//
// A subbasin's ledger ends at the runoff handed to the routing, as its water
// ledger does: the routing's stores and terms are the basin's alone.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "balance/ledger_sections.h"
#include "framework/tracer_info.h"

namespace balance {

namespace {

using Kind = BasinLedger::Kind;

// The water below the column that the saturated zone of cell (r, c) mixes
// with [mm], as the soil model's transport takes it.
double AquiferWaterBelowColumn(const SoilLedgerView& soil, int r, int c, bool evaporating) {
    const int L = soil.MaxLayers();
    double** level = soil.GroundwaterLevel();
    const int g = level ? static_cast<int>(level[r][c]) : L;
    return soil.AquiferWaterBelow(r, c, evaporating, g);
}

// What the first layer holds beyond the soil columns' layers [concentration
// x m3]: the water below the columns at the saturated zones'
// concentrations, and what the groundwater model's flows brought since the
// columns' last step, which it mixed into the saturated zones' water and
// the columns take on at their next step.
double FirstLayerHeld(const SoilLedgerView& soil, const std::vector<LedgerCell>& cells, double** c1, bool evaporating,
                      size_t t) {
    double sum = 0;
    const std::vector<SoilTracer>& tracers = soil.SoilTracers();
    const bool held = t < tracers.size() && tracers[t].Stack;
    for (const LedgerCell& k : cells) {
        if (k.glacier >= 1) continue;
        const double own = held ? soil.SaturatedZoneConcentration(tracers[t], evaporating, k.r, k.c) : c1[k.r][k.c];
        const double brought = held ? soil.AquiferLoadDue(tracers[t], evaporating, k.r, k.c, own) : 0.0;
        sum += (own * AquiferWaterBelowColumn(soil, k.r, k.c, evaporating) * (1 - k.glacier) + brought) * k.area / 1000;
    }
    return sum;
}

// The water a deeper layer's mixing holds [m3].
double LayerVolume(const GroundwaterLedgerView& gw, int k, int r, int c) { return gw.MixingWaterVolume(k, r, c); }

// The sum over the ledger's cells of a per-cell grid of the groundwater
// model ((NCols + 1) x row + column).
double SumOverCells(const GroundwaterLedgerView& gw, const std::vector<LedgerCell>& cells,
                    const std::vector<double>& grid) {
    double sum = 0;
    for (const LedgerCell& k : cells) {
        const size_t i = static_cast<size_t>(k.r) * (static_cast<size_t>(gw.Cols()) + 1) + static_cast<size_t>(k.c);
        if (i < grid.size()) sum += grid[i];
    }
    return sum;
}

// The aquifer's layers: the first below the soil columns, the deeper ones
// at their concentrations in the water their mixing holds.
void AddAquiferLayers(BasinLedger& ledger, const LedgerScope& scope, const GroundwaterLedgerView& gw, size_t t) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const bool evaporating = scope.Parts.Evaporating(static_cast<int>(t));
    double** c1 = gw.Concentration()[t][1];
    ledger.Add("aquifer below the soil columns", Kind::Store, [soil, cells = scope.Cells, c1, evaporating, t] {
        return FirstLayerHeld(soil, *cells, c1, evaporating, t);
    });
    for (int layer = 2; layer <= gw.Layers(); ++layer) {
        double** conc = gw.Concentration()[t][static_cast<size_t>(layer)];
        ledger.Add("aquifer layer " + std::to_string(layer), Kind::Store, [gw, cells = scope.Cells, conc, layer] {
            double sum = 0;
            for (const LedgerCell& k : *cells) {
                if (!gw.ModelCell(k.r, k.c) || gw.GlacierOf(k.r, k.c) >= 1) continue;
                sum += conc[k.r][k.c] * LayerVolume(gw, layer, k.r, k.c);
            }
            return sum;
        });
    }
}

// Tracer the mixing gives or takes beyond the flows between the cells: at a
// fixed head, where the flows took all the water of the soil's saturated
// zone and more, and with the solver's residual water (below the first
// layer: what a cell's flows took beyond the water its mixing held and was
// brought); and what rose from layer 2 into layer 1.
void AddAquiferGains(BasinLedger& ledger, const LedgerScope& scope, const GroundwaterLedgerView& gw, size_t t) {
    using Gains = const std::vector<std::vector<std::vector<double>>>& (GroundwaterLedgerView::*)() const;
    auto perLayer = [gw, cells = scope.Cells, t](Gains gains) {
        return [gw, cells, t, gains] {
            double sum = 0;
            const auto& all = (gw.*gains)();
            if (t >= all.size()) return sum;
            for (const std::vector<double>& layer : all[t]) sum += SumOverCells(gw, *cells, layer);
            return sum;
        };
    };
    ledger.Add("aquifer fixed heads", Kind::In, perLayer(&GroundwaterLedgerView::TracerFixedHeadGain));
    ledger.Add("aquifer: what flows took beyond what a cell held", Kind::In,
               perLayer(&GroundwaterLedgerView::TracerLeftWhereDry));
    ledger.Add("aquifer solver residual water", Kind::In, [gw, cells = scope.Cells, t] {
        const auto& residual = gw.TracerResidualWater();
        return t < residual.size() ? SumOverCells(gw, *cells, residual[t]) : 0.0;
    });
    if (gw.Layers() >= 2)
        ledger.Add("aquifer: from layer 2 up into layer 1", Kind::Transfer, [gw, cells = scope.Cells, t] {
            const auto& risen = gw.TracerIntoFirstLayer();
            return t < risen.size() ? SumOverCells(gw, *cells, risen[t]) : 0.0;
        });
}

// Decay, once per sub-step at the start of it, of what every layer held:
// read from the concentrations the step before ended with.
void AddAquiferDecay(BasinLedger& ledger, const LedgerScope& scope, const GroundwaterLedgerView& gw, size_t t) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const bool evaporating = scope.Parts.Evaporating(static_cast<int>(t));
    // Per layer and cell the load held where the step began.
    auto held = std::make_shared<std::vector<std::vector<double>>>();
    auto remember = [gw, cells = scope.Cells, held, t, soil, evaporating] {
        const std::vector<double**>& concentration = gw.Concentration()[t];
        held->assign(static_cast<size_t>(gw.Layers()) + 1, std::vector<double>(cells->size(), 0.0));
        for (size_t i = 0; i < cells->size(); ++i) {
            const LedgerCell& k = (*cells)[i];
            if (!gw.ModelCell(k.r, k.c) || gw.GlacierOf(k.r, k.c) >= 1) continue;
            // The first layer decays with the soil's saturated zone when the
            // soil holds it.
            if (!gw.SoilHoldsFirstLayer())
                (*held)[1][i] = concentration[1][k.r][k.c] * AquiferWaterBelowColumn(soil, k.r, k.c, evaporating) *
                                (1 - k.glacier) * k.area / 1000;
            for (int layer = 2; layer <= gw.Layers(); ++layer)
                (*held)[static_cast<size_t>(layer)][i] =
                    concentration[static_cast<size_t>(layer)][k.r][k.c] * LayerVolume(gw, layer, k.r, k.c);
        }
    };
    ledger.OnOpen(remember);
    const double factor = gw.DecayPerSubStep()[t];
    ledger.Add("decayed in the aquifer", Kind::Out, [held, remember, factor] {
        double sum = 0;
        for (const std::vector<double>& layer : *held)
            for (double load : layer) sum += load;
        remember();
        return sum * (1 - factor);
    });
}

// Across a subbasin's border each face carries the concentration the cell
// the water comes from held before the mixing, as the mixing takes it.
void AddAquiferBorder(BasinLedger& ledger, const LedgerScope& scope, const GroundwaterLedgerView& gw, size_t t) {
    const int rows = scope.Parts.Soil.Rows(), cols = scope.Parts.Soil.Cols();
    ledger.Add("aquifer tracer across the border", Kind::In, [gw, cells = scope.Cells, rows, cols, t] {
        return GroundwaterAcrossTheBorder(gw, *cells, rows, cols, [gw, t, cols](size_t k, int r, int c) {
            const std::vector<double>& before = gw.LayerBefore()[t][k];
            const size_t cell = static_cast<size_t>(r) * (static_cast<size_t>(cols) + 1) + static_cast<size_t>(c);
            return cell < before.size() ? before[cell] : gw.Concentration()[t][k][r][c];
        });
    });
}

// Loads of the routing's channels: the runoff they received, the inflows
// from files, the outlets, the abstractions and withdrawals, the decay and
// what the channels hold.
void AddChannelTracer(BasinLedger& ledger, const LedgerScope& scope, const RoutingLedgerView& routing, int tt,
                      const std::vector<int>& feeding) {
    {
        // The runoff the routing received: what the land handed on.
        const SoilLedgerView& s = scope.Parts.Soil;
        RunoffTable table = scope.Parts.Surface ? scope.Parts.Surface.Runoff() : s.Runoff();
        const double cellArea = s.CellSize() * s.CellSize();
        ledger.Add("runoff into the channels", Kind::Transfer, [s, table, tt, cellArea] {
            const std::vector<double>& weight = s.SubbasinCellWeight();
            double sum = 0;
            for (size_t k = 1; k < weight.size(); ++k) sum += table[0][k] * table[tt][k] * weight[k];
            return sum * cellArea / 1000;
        });
    }
    ledger.Add("inflows from files", Kind::In, [routing, tt] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d) {
            const ChannelNetworkLedgerView description = routing.Description(d);
            double** flows = description.StepFlows();
            for (int e = 1; e <= description.ChannelCount(); ++e)
                if (description.IsZL(e)) {
                    const int i = description.IndexOf(e);
                    sum += flows[0][i] * flows[tt][i] * description.ChannelArea(e) * 1000;
                }
        }
        return sum;
    });
    ledger.Add("outlet discharge", Kind::Out, [routing, feeding, tt] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d) {
            const ChannelNetworkLedgerView description = routing.Description(d);
            if (std::find(feeding.begin(), feeding.end(), description.OutletCode()) != feeding.end()) continue;
            const int g = description.RankOf(description.OutletCode());
            double*** Fs = description.SubIntervalFlows();
            const int Ns = description.SubIntervals();
            double load = 0;
            for (int s = 1; s <= Ns; ++s) load += Fs[0][s][g] * Fs[tt][s][g];
            sum += load / Ns * OutletFactor(routing, d);
        }
        return sum;
    });
    auto stepLoad = [routing, tt](std::vector<double> WithdrawnVolumes::*member) {
        return [routing, tt, member] {
            const std::vector<double>& loads = routing.LastStep().*member;
            return static_cast<size_t>(tt) < loads.size() ? loads[static_cast<size_t>(tt)] : 0.0;
        };
    };
    ledger.Add("abstractions", Kind::Out, stepLoad(&WithdrawnVolumes::AbstractionLoads));
    ledger.Add("irrigation taken from the rivers", Kind::Out, stepLoad(&WithdrawnVolumes::IrrigationLoads));
    ledger.Add("river water taken by the soil", Kind::Out, stepLoad(&WithdrawnVolumes::SoilLoads));
    // A channel's loads in its own unit (per sub-interval, over the
    // channel's area or its share of the outlet's) to m3.
    auto channelFactor = [routing](int d, int e) {
        const ChannelNetworkLedgerView description = routing.Description(d);
        double** abfrel = routing.Abfrel();
        const int i = description.IndexOf(e);
        const int Ns = description.SubIntervals();
        if (description.IsZL(e)) return description.ChannelArea(e) * 1000 / Ns;
        return abfrel[1][i] != 0 ? description.Weight(e) / abfrel[1][i] * OutletFactor(routing, d) / Ns : 0.0;
    };
    ledger.Add("decayed in the channels", Kind::Out, [routing, channelFactor, tt] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d) {
            const ChannelNetworkLedgerView description = routing.Description(d);
            const std::vector<std::vector<double>>& decayedPerChannel = description.TranslationDecayed();
            for (int e = 1; e <= description.ChannelCount(); ++e) {
                if (static_cast<size_t>(e) >= decayedPerChannel.size()) continue;
                const std::vector<double>& decayed = decayedPerChannel[static_cast<size_t>(e)];
                if (static_cast<size_t>(tt) < decayed.size())
                    sum += decayed[static_cast<size_t>(tt)] * channelFactor(d, e);
            }
        }
        return sum;
    });
    ledger.Add("channels", Kind::Store, [routing, tt] { return ChannelsHeld(routing, static_cast<size_t>(tt)); });
}


void AddReservoirTracer(BasinLedger& ledger, const RoutingLedgerView& routing, size_t kt) {
    using Reservoir = ReservoirLedgerView;
    auto at = [kt](const std::vector<double>& v) { return kt < v.size() ? v[kt] : 0.0; };
    // The inflow in m3/s gains 2e-9 of itself over the mm it came as.
    ledger.Add("reservoir inflow conversion", Kind::In, ReservoirSum(routing, [at](const Reservoir& r) {
                   return (r.InflowM3() - r.InflowM3() / (16.6666667 * 0.06)) * at(r.InflowConcentration());
               }));
    ledger.Add("decayed in the reservoirs", Kind::Out,
               ReservoirSum(routing, [at](const Reservoir& r) { return at(r.DecayedLoad()); }));
    ledger.Add("irrigation taken from the reservoirs", Kind::Out,
               ReservoirSum(routing, [at](const Reservoir& r) { return at(r.IrrigationLoad()); }));
    ledger.Add("abstractions from the reservoirs", Kind::Out,
               ReservoirSum(routing, [at](const Reservoir& r) { return at(r.AbstractionLoad()); }));
    ledger.Add("reservoirs", Kind::Store, ReservoirSum(routing, [kt](const Reservoir& r) {
                   const std::vector<double>& state = r.State();
                   return state.size() > kt ? state[0] * state[kt] : 0.0;
               }));
}

// The surface water of the fields moves within the basin's ledger, as its
// water does: the load the fields received from the rivers and the
// reservoirs and the load those gave up for it become transfers. The fields
// receive the river's water at the concentration of the step before; the
// river gives the load they received with the water, or at the latest in
// the step after, and what it has not given yet is the pending irrigation
// load, a debt the ledger holds as a store with a minus sign.
void BookIrrigationAsMoved(BasinLedger& ledger, const RoutingLedgerView& routing, int tracer) {
    const std::string received = "irrigation water from the rivers and the reservoirs";
    if (!ledger.Has(received)) return;
    for (const char* name : {received.c_str(), "irrigation taken from the rivers", "irrigation taken from the reservoirs"})
        ledger.Rekind(name, Kind::Transfer);
    ledger.Add("irrigation tracer owed by the rivers", Kind::Store,
               [routing, tracer] { return -routing.PendingIrrigationLoad(tracer); });
}

}  // namespace

// With the aquifer in the ledger the soil's exchange with it becomes a move
// within the ledger.
void AddAquiferTracer(BasinLedger& ledger, const LedgerScope& scope, int tracer) {
    const SoilLedgerView& soil = scope.Parts.Soil;
    const GroundwaterLedgerView& gw = scope.Parts.Groundwater;
    const size_t t = static_cast<size_t>(tracer);
    if (!soil || tracer < 1) return;
    if (!(gw && soil.GroundwaterActive() && t < gw.Concentration().size() &&
          gw.Concentration()[t].size() > static_cast<size_t>(gw.Layers())))
        return;
    for (const char* name : {"from the aquifer into the soil", "soil set from the aquifer", "from the soil into the aquifer"})
        ledger.Rekind(name, Kind::Transfer);
    AddAquiferLayers(ledger, scope, gw, t);
    AddAquiferGains(ledger, scope, gw, t);
    if (scope.Parts.Radioactive(tracer) && t < gw.DecayPerSubStep().size() && gw.DecayPerSubStep()[t] != 1)
        AddAquiferDecay(ledger, scope, gw, t);
    if (scope.Subbasin > 0 && soil.GetSubSteps() == 1) AddAquiferBorder(ledger, scope, gw, t);
}

// The routing is the basin's ledger's alone; with it in the ledger the
// runoff handed to it becomes a move within the ledger.
void AddRoutingTracer(BasinLedger& ledger, const LedgerScope& scope, int tracer) {
    const RoutingLedgerView& routing = scope.Parts.Routing;
    std::vector<int> feeding;
    if (!(scope.Parts.Soil && tracer >= 1 && scope.Subbasin == 0 && routing && tracer <= routing.RoutingTracerCount() &&
          RoutedToTheOutlet(routing, true, feeding)))
        return;
    ledger.Rekind("runoff to the routing", Kind::Transfer);
    AddChannelTracer(ledger, scope, routing, tracer, feeding);
    if (HasReservoirs(routing)) AddReservoirTracer(ledger, routing, static_cast<size_t>(tracer));
    BookIrrigationAsMoved(ledger, routing, tracer);
}

}  // namespace balance
