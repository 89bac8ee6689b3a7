// The routing's terms of the water ledger, and what both ledgers read of
// the routing: whether the basin's ledger goes on to the outlet, its
// channels' and reservoirs' content (see ledger_sections.h).

#include <algorithm>
#include <functional>

#include "balance/ledger_sections.h"
#include "routing/abfluss_route.h"

namespace balance {

namespace {

using Kind = BasinLedger::Kind;


// A reservoir takes its inflow in m3/s with the factor 16.6666667 and gives
// its release back in mm with 0.06: the inflow gains 2e-9 of itself.
void AddReservoirWater(BasinLedger& ledger, const RoutingLedgerView& routing) {
    using Reservoir = ReservoirLedgerView;
    ledger.Add("reservoir inflow conversion", Kind::In, ReservoirSum(routing, [](const Reservoir& r) {
                   return r.InflowM3() - r.InflowM3() / (16.6666667 * 0.06);
               }));
    ledger.Add("precipitation on reservoirs", Kind::In,
               ReservoirSum(routing, [](const Reservoir& r) { return r.PrecipitationM3(); }));
    ledger.Add("groundwater into reservoirs", Kind::In,
               ReservoirSum(routing, [](const Reservoir& r) { return r.GroundwaterM3(); }));
    ledger.Add("reservoir evaporation", Kind::Out, ReservoirSum(routing, [](const Reservoir& r) { return r.EvaporationM3(); }));
    ledger.Add("reservoirs", Kind::Store, ReservoirSum(routing, [](const Reservoir& r) {
                   return r.State().empty() ? 0.0 : r.State()[0];
               }));
}

// The basin's outlets, its channels and reservoirs, the inflows from files
// and the abstractions.
void AddRoutedWater(BasinLedger& ledger, const RoutingLedgerView& routing, const std::vector<int>& feeding) {
    ledger.Add("outlet discharge", Kind::Out, [routing, feeding] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d) {
            const ChannelNetworkLedgerView description = routing.Description(d);
            if (std::find(feeding.begin(), feeding.end(), description.OutletCode()) != feeding.end()) continue;
            const int g = description.RankOf(description.OutletCode());
            sum += routing.StepFlows()[0][g] * OutletFactor(routing, d);
        }
        return sum;
    });
    // An inflow from a file enters its channel in mm over the channel's
    // area [km2].
    ledger.Add("inflows from files", Kind::In, [routing] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d) {
            const ChannelNetworkLedgerView description = routing.Description(d);
            for (int e = 1; e <= description.ChannelCount(); ++e)
                if (description.IsZL(e))
                    sum += description.StepFlows()[0][description.IndexOf(e)] * description.ChannelArea(e) * 1000;
        }
        return sum;
    });
    ledger.Add("abstractions", Kind::Out, [routing] { return routing.LastStep().Abstractions; });
    ledger.Add("channels", Kind::Store, [routing] { return ChannelsHeld(routing, 0); });
    // What the rivers gave to the fields and to the soil in the step, and
    // the withdrawals they still owe to the following steps: water the land
    // received before the rivers gave it up.
    ledger.Add("irrigation taken from the rivers", Kind::Transfer,
               [routing] { return routing.LastStep().IrrigationFromRivers; });
    ledger.Add("withdrawals owed by the rivers", Kind::Store, [routing] { return -routing.CarriedWithdrawalVolume(); });
    if (HasReservoirs(routing)) AddReservoirWater(ledger, routing);
}

}  // namespace

bool RoutedToTheOutlet(const RoutingLedgerView& routing, bool withoutLakes, std::vector<int>& feeding) {
    bool routed = routing.OutputUnit() == 1 && routing.DescriptionCount() > 0;
    for (int d = 1; routed && d <= routing.DescriptionCount(); ++d) {
        const ChannelNetworkLedgerView description = routing.Description(d);
        const ElementCounts& counts = description.Counts();
        routed = counts.SUMTRIB == 0 && counts.Ampersand == 0;
        for (int z = 1; z <= counts.ZL; ++z) routed = routed && description.InflowMode(z) == 4;
        for (int a = 1; a <= counts.AL; ++a)
            routed = routed && description.AbstractionLeavesTheBasin(a) && counts.SP == 0;
        if (withoutLakes) routed = routed && !description.HasLake();
        for (int e = 1; e <= counts.OL; ++e) feeding.push_back(description.Code(e));
    }
    return routed;
}

double OutletFactor(const RoutingLedgerView& routing, int d) {
    const ChannelNetworkLedgerView description = routing.Description(d);
    double** abfrel = routing.Abfrel();
    const int g = description.RankOf(description.OutletCode());
    return abfrel[0][0] * abfrel[0][g] * 1000 / description.AreaFactor();
}

std::function<double()> ReservoirSum(RoutingLedgerView routing,
                                     std::function<double(const ReservoirLedgerView&)> term) {
    return [routing, term] {
        double sum = 0;
        for (int d = 1; d <= routing.DescriptionCount(); ++d)
            routing.Description(d).EachReservoir([&](const ReservoirLedgerView& reservoir) { sum += term(reservoir); });
        return sum;
    };
}

bool HasReservoirs(const RoutingLedgerView& routing) {
    for (int d = 1; d <= routing.DescriptionCount(); ++d)
        if (routing.Description(d).Counts().SP > 0) return true;
    return false;
}

// The basin's ledger goes on through the routing when it can be followed to
// the outlet; else a ledger ends at the routing's input.
void AddRoutingWater(BasinLedger& ledger, const LedgerScope& scope) {
    const RoutingLedgerView& routing = scope.Parts.Routing;
    std::vector<int> feeding;
    if (scope.Subbasin == 0 && routing && RoutedToTheOutlet(routing, false, feeding)) {
        AddRoutedWater(ledger, routing, feeding);
        return;
    }
    const SoilLedgerView& soil = scope.Parts.Soil;
    RunoffTable table = scope.Parts.Surface ? scope.Parts.Surface.Runoff() : soil.Runoff();
    ledger.Add("runoff to the routing", Kind::Out, scope.PerSubbasin([soil, table](int s) {
        return table[0][s] * soil.SubbasinCellWeight()[static_cast<size_t>(s)];
    }));
}

double ChannelsHeld(const RoutingLedgerView& routing, size_t tracer) {
    double sum = 0;
    double** abfrel = routing.Abfrel();
    for (int d = 1; d <= routing.DescriptionCount(); ++d) {
        const ChannelNetworkLedgerView description = routing.Description(d);
        const int Ns = description.SubIntervals();
        const double outletFactor = OutletFactor(routing, d);
        const StorageElementArrays* storage = description.Storage();
        for (int e = 1; e <= description.ChannelCount(); ++e) {
            const int i = description.IndexOf(e);
            if (i <= 0 || !storage || (!description.IsZL(e) && abfrel[1][i] == 0)) continue;
            if (tracer >= storage->size()) continue;
            const wqtab& w = description.Table(e);
            const std::vector<double>& E = (*storage)[0][static_cast<size_t>(i)];
            const std::vector<double>* C = tracer > 0 ? &(*storage)[tracer][static_cast<size_t>(i)] : nullptr;
            const int length = description.BlockLength(e);
            const double kh = description.RetentionMain(e), kv = description.RetentionPlain(e);
            double held = 0;
            for (int sigma = 1; sigma <= static_cast<int>(w.S); ++sigma) {
                const size_t ks = static_cast<size_t>(sigma);
                const int b = (sigma - 1) * length + 1;
                // Elements b .. b + Ns - 1 left in this step.
                for (int p = b + Ns; p <= w.FillPosition[ks]; ++p)
                    held += E[static_cast<size_t>(p)] * (C ? (*C)[static_cast<size_t>(p)] : 1.0);
                for (int k = 1; k <= Ns; ++k) {
                    const size_t kk = static_cast<size_t>(k);
                    if (C)
                        held += TwoLinearStoragesContent(w.QausMain[ks][kk], 0, kh, kv) * w.ConcMain[tracer][ks][kk] +
                                TwoLinearStoragesContent(0, w.QausPlain[ks][kk], kh, kv) * w.ConcPlain[tracer][ks][kk];
                    else
                        held += TwoLinearStoragesContent(w.QausMain[ks][kk], w.QausPlain[ks][kk], kh, kv);
                }
            }
            sum += description.IsZL(e) ? held / Ns * description.ChannelArea(e) * 1000
                                       : held / Ns * description.Weight(e) / abfrel[1][i] * outletFactor;
        }
    }
    return sum;
}

}  // namespace balance
