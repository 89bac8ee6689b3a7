#pragma once
// What the balance program reads of the routing, read-only: the flows of
// the step and of its sub-intervals, the channels' translation elements and
// linear storages, the reservoirs' terms, the exchange with the land and the
// area fractions that turn a subbasin's mm into m3. A null view stands for a
// routing that is off.

#include <cstddef>
#include <functional>
#include <vector>

#include "framework/ledger_view.h"
#include "routing/abfluss.h"
#include "routing/abfluss_routingclass.h"
#include "routing/abfluss_wqtable.h"
#include "routing/abstraction.h"
#include "routing/exchange.h"
#include "routing/reservoir.h"

// One reservoir: its terms of the step [m3], what it holds (water, then
// each tracer's concentration) and each tracer's loads of the step.
class ReservoirLedgerView {
public:
    explicit ReservoirLedgerView(const SP_class& reservoir) : R(&reservoir) {}
    double InflowM3() const { return R->Qin.m3; }
    double PrecipitationM3() const { return R->PREC.m3; }
    double GroundwaterM3() const { return R->QGW.m3; }
    double EvaporationM3() const { return R->ETR.m3; }
    const std::vector<double>& State() const { return R->State; }
    const std::vector<double>& InflowConcentration() const { return R->InflowConcentration; }
    const std::vector<double>& DecayedLoad() const { return R->DecayedLoad; }
    const std::vector<double>& IrrigationLoad() const { return R->IrrigationLoad; }
    const std::vector<double>& AbstractionLoad() const { return R->AbstractionLoad; }

private:
    const SP_class* R;
};

// One routing description (a channel network to one outlet): its elements
// 1..K by kind, their areas, weights, tables and stores.
class ChannelNetworkLedgerView {
public:
    explicit ChannelNetworkLedgerView(const routingclass& description) : D(&description) {}

    const ElementCounts& Counts() const { return D->Counts; }
    int ChannelCount() const { return D->ChannelCount; }
    int OutletCode() const { return D->OutletCode; }
    int Code(int e) const { return D->Code[static_cast<size_t>(e)]; }
    int RankOf(int code) const { return D->RankOf(code); }
    bool IsZL(int e) const { return D->IsZL(e); }
    int IndexOf(int e) const { return D->IndexOf(e); }
    int InflowMode(int z) const { return D->InflowMode[static_cast<size_t>(z)]; }
    // Whether abstraction a is there and takes its water out of the basin.
    bool AbstractionLeavesTheBasin(int a) const {
        const AL_class* abstraction = D->Abstractions[static_cast<size_t>(a)].get();
        return abstraction && !abstraction->IsInternal();
    }
    double AreaFactor() const { return D->AreaFactor; }
    double ChannelArea(int e) const { return D->ChannelArea[static_cast<size_t>(e)]; }  // [km2]
    double Weight(int e) const { return D->Weights[static_cast<size_t>(e)]; }

    // Flows of the step and of its sub-intervals 1..Ns ([tracer][rank],
    // [tracer][sub-interval][rank]); the translation elements, the channels'
    // tables and retention factors, and what decayed in them.
    double** StepFlows() const { return D->StepFlows; }
    double*** SubIntervalFlows() const { return D->SubIntervalFlows; }
    int SubIntervals() const { return D->SubIntervals; }
    const StorageElementArrays* Storage() const { return D->Storage; }
    const wqtab& Table(int e) const { return D->Tables[static_cast<size_t>(e)]; }
    int BlockLength(int e) const { return D->BlockLength(e); }
    double RetentionMain(int e) const { return D->RetentionMain[static_cast<size_t>(e)]; }
    double RetentionPlain(int e) const { return D->RetentionPlain[static_cast<size_t>(e)]; }
    const std::vector<std::vector<double>>& TranslationDecayed() const { return D->TranslationDecayed; }

    // The reservoirs in the description's order.
    bool HasLake() const {
        for (const auto& reservoir : D->Reservoirs)
            if (reservoir && reservoir->LakeFlag != 0) return true;
        return false;
    }
    void EachReservoir(const std::function<void(const ReservoirLedgerView&)>& visit) const {
        for (const auto& reservoir : D->Reservoirs)
            if (reservoir) visit(ReservoirLedgerView(*reservoir));
    }

private:
    const routingclass* D;
};

class RoutingLedgerView : public LedgerView<abflussmodellklasse> {
public:
    using LedgerView::LedgerView;

    // The channel networks 1..D, the unit of the outputs (1: m3/s) and the
    // tracers the routing carries.
    int DescriptionCount() const { return M->DescriptionCount; }
    ChannelNetworkLedgerView Description(int d) const {
        return ChannelNetworkLedgerView(*M->Descriptions[static_cast<size_t>(d)]);
    }
    int OutputUnit() const { return M->OutputUnit; }
    int RoutingTracerCount() const { return M->RoutingTracerCount; }
    // The flows of the step per outlet rank [mm] and the area fractions.
    double** StepFlows() const { return M->StepFlows.Rows(); }
    AreaFractionTable Abfrel() const { return M->GetAbfrel(); }
    // What the rivers gave up in the last step, what they still owe [m3] and
    // the load of tracer t the fields received before the rivers gave it.
    const WithdrawnVolumes& LastStep() const { return M->Exchange.LastStep; }
    double CarriedWithdrawalVolume() const { return M->CarriedWithdrawalVolume(); }
    double PendingIrrigationLoad(int t) const { return M->PendingIrrigationLoad(t); }
};
