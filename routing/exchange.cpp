// River water for irrigation and the soil model: the bookkeeping at the start
// of the routing step, the withdrawals at the tributaries and outlets of each
// description, and the availability passed down the network.

#include "routing/exchange.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/zonetable.h"
#include "framework/diagnostics_writer.h"
#include "routing/abfluss.h"
#include "routing/abfluss_routingclass.h"
#include "routing/reservoir.h"
#include "framework/exchange.h"
#include "framework/state_checks.h"
#include "framework/string_helpers.h"

double WithdrawAtMost(double& q, double rate) {
    if (!(rate > 0)) return 0.0;
    const double taken = std::min(std::max(q, 0.0), rate);
    q -= taken;
    return rate - taken;
}

RiverIrrigationTake TakeIrrigationFromRiver(double*** Fs, int i, int subIntervals, int tracers, double rate) {
    RiverIrrigationTake take;
    take.Loads.assign(static_cast<size_t>(std::max(tracers, 0)) + 1, 0.0);
    if (!(rate > 0) || subIntervals < 1) return take;
    double given = 0, unmet = 0;
    for (int s = 1; s <= subIntervals; ++s) {
        double& q = Fs[0][s][i];
        const double taken = std::min(std::max(q, 0.0), rate);
        q -= taken;
        unmet += rate - taken;
        given += taken;
        for (int t = 1; t <= tracers; ++t) take.Loads[static_cast<size_t>(t)] += taken * Fs[t][s][i];
    }
    take.Water = given / subIntervals;
    take.Unmet = unmet / subIntervals;
    for (double& load : take.Loads) load /= subIntervals;
    return take;
}

double SettleIrrigationLoad(double*** Fs, int i, int subIntervals, int t, double load) {
    if (load == 0 || subIntervals < 1) return load;
    double water = 0;
    for (int s = 1; s <= subIntervals; ++s) water += std::max(Fs[0][s][i], 0.0);
    if (!(water > 0)) return load;
    // The same shift of concentration in every sub-interval that holds water.
    const double shift = load * subIntervals / water;
    double settled = 0;
    for (int s = 1; s <= subIntervals; ++s) {
        const double q = std::max(Fs[0][s][i], 0.0);
        if (!(q > 0)) continue;
        double& c = Fs[t][s][i];
        const double change = std::min(shift, c);  // never below 0
        c -= change;
        settled += q * change;
    }
    return load - settled / subIntervals;
}

namespace {

// Mean irrigation demand of a demand record [mm per step over the subbasin].
double MeanDemand(const ZoneRecord& r) { return r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0; }

}  // namespace

// At the start of a step: availability cleared, the demand records turned
// into the river demand of each subbasin (the delivered mean less what its
// reservoir supplies).
void abflussmodellklasse::BeginExchangeStep() {
    const int n = Subbasins.Count;
    if (!IrrigationDemand || n < 1 || Exchange.Empty()) return;
    double** maxirrig = MaxIrrig.Rows();
    double** fromReservoirs = MaxIrrigFromReservoirs.Rows();
    Exchange.EnsureTracers(RoutingTracerCount);
    for (int i = 1; i <= n; ++i) {
        // The fields received the river water of this step at the
        // concentration offered in the step before.
        for (int t = 1; t <= RoutingTracerCount; ++t)
            Exchange.Offered[static_cast<size_t>(t)][static_cast<size_t>(i)] = maxirrig[t][i];
        for (int t = 0; t <= RoutingTracerCount; ++t) maxirrig[t][i] = 0.0;
        IrrigationDemand[i].sx = MeanDemand(IrrigationDemand[i]);
        Exchange.Taken[static_cast<size_t>(i)] = 0;
    }
    // The reservoir at a subbasin's outlet supplies at most what it offered
    // and at most what was delivered; the river the rest.
    for (int i = 1; i <= n; ++i) {
        const double mean = std::max(0.0, IrrigationDemand[i].sx);
        const double fromReservoir = std::min(std::max(0.0, fromReservoirs[0][i]), mean);
        Exchange.ReservoirDepth[static_cast<size_t>(i)] = fromReservoir;
        IrrigationDemand[i].sx = mean - fromReservoir;
    }
}

// After every description: the river demand an outlet's routed outflow gave
// up is added back to the availability of every subbasin below it.
void abflussmodellklasse::PushAvailability() {
    const int n = Subbasins.Count;
    if (!IrrigationDemand || n < 1) return;
    double** maxirrig = MaxIrrig.Rows();
    for (int j = 1; j <= n && static_cast<size_t>(j) < TargetList.size(); ++j) {
        const int idx = TargetList[static_cast<size_t>(j)];
        if (idx <= 0 || idx > n) continue;
        const double D = DescriptionOfOutlet[static_cast<size_t>(idx)] >= 1 ? std::max(0.0, IrrigationDemand[idx].sx)
                                                                             : 0.0;
        if (D == 0) continue;
        int guard = 0;
        for (int w = TargetOfSubbasin[static_cast<size_t>(idx)]; w > 0 && w <= n && guard <= n;
             w = TargetOfSubbasin[static_cast<size_t>(w)], ++guard) {
            const double afw = IrrigationDemand[w].rel;
            if (afw > 0) maxirrig[0][w] += IrrigationDemand[idx].rel * D / afw;
        }
    }
}

// River `sb` gives, from its sub-interval flows, the water its fields
// received (`demand` [mm over the subbasin] in this step and what it owed
// before) and the load they received with it (the water at the concentration
// the river offered in the step before, and what was pending). The water
// leaves at the river's concentration; the difference to the load due is
// settled as tracer alone with the water the river keeps, so the fields
// receive exactly what the river gives. The load of water still owed, and
// what the river could not settle, stay pending. `toFlows` turns depths over
// the subbasin into those of the flows, `volumeFactor` gives m3 per mm of
// the flows.
bool routingclass::GiveIrrigationWater(int sb, double demand, double toFlows, double volumeFactor) {
    const int T = Links.TracerCount;
    const size_t k = static_cast<size_t>(sb);
    const double rate = (demand + Exchange->IrrigationDeficit[k]) * toFlows;
    bool pending = false;
    for (int t = 1; t <= T && static_cast<size_t>(t) < Exchange->PendingIrrigationLoad.size(); ++t)
        pending = pending || Exchange->PendingIrrigationLoad[static_cast<size_t>(t)][k] != 0;
    if (!(rate > 0) && !pending) return false;
    double*** Fs = SubIntervalFlows;
    const RiverIrrigationTake take = TakeIrrigationFromRiver(Fs, sb, SubIntervals, T, std::max(rate, 0.0));
    // The share of the water owed that the river gave now.
    const double share = rate > 0 ? take.Water / rate : 1.0;
    for (int t = 1; t <= T && static_cast<size_t>(t) < Exchange->PendingIrrigationLoad.size(); ++t) {
        const size_t kt = static_cast<size_t>(t);
        double& held = Exchange->PendingIrrigationLoad[kt][k];
        const double offered = kt < Exchange->Offered.size() ? Exchange->Offered[kt][k] : 0.0;
        const double owed = (demand * offered + held) * toFlows;
        const double due = owed * share;
        const double unsettled = SettleIrrigationLoad(Fs, sb, SubIntervals, t, due - take.Loads[kt]);
        const double given = due - unsettled;
        WithdrawnVolumes::Book(Exchange->LastStep.IrrigationLoads, t, given * volumeFactor, 1.0);
        held = (owed - given) / toFlows;
    }
    Exchange->IrrigationDeficit[k] = take.Unmet / toFlows;
    Exchange->LastStep.IrrigationFromRivers += take.Water * volumeFactor;
    return true;
}

// Before routing: each tributary subbasin not yet handled in this step
// records its runoff as the river water available for irrigation and gives
// up its river demand, at most what each sub-interval holds, at the
// concentration its water has.
void routingclass::TakeUpTributaries(bool zeroDate) {
    if (!Demand || zeroDate || !Exchange || Exchange->Empty() || !MaxIrrig) return;
    const int T = Links.TracerCount;
    double*** Fs = SubIntervalFlows;
    for (int e = 1; e <= Counts.OL + Counts.SUMTRIB; ++e) {
        for (int sb : SubbasinRanksOf(e)) {
            if (sb <= 0 || Exchange->Taken[static_cast<size_t>(sb)]) continue;
            Exchange->Taken[static_cast<size_t>(sb)] = 1;
            for (int t = 0; t <= T; ++t) MaxIrrig[t][sb] = Fs[t][1][sb];
            GiveIrrigationWater(sb, Demand[sb].sx, 1.0, FlowAreaOf(sb) * 1000);
        }
    }
}

// The soil model's river withdrawal of the step (m3/s) from the subbasins of
// channel e, over the area its river-flow record counts the flow on.
void routingclass::SoilRiverWithdrawal(int e, bool zeroDate) {
    if (!RiverFlows || zeroDate || !Exchange || Exchange->Empty()) return;
    double*** Fs = SubIntervalFlows;
    for (int j : SubbasinRanksOf(e)) {
        if (j <= 0) continue;
        riverflow_table& record = RiverFlows[j];
        double& deficit = Exchange->SoilDeficit[static_cast<size_t>(j)];
        const double wanted = record.area > 0 ? ConvertToMm(record.withdrawn, record.area, TimeStep) : 0.0;
        const double rate = wanted + deficit;
        double unmet = 0, taken = 0;
        for (int s = 1; s <= SubIntervals; ++s) {
            const double before = Fs[0][s][j];
            unmet += WithdrawAtMost(Fs[0][s][j], rate);
            taken += before - Fs[0][s][j];
            for (int t = 1; t <= Links.TracerCount; ++t)
                WithdrawnVolumes::Book(Exchange->LastStep.SoilLoads, t,
                                       (before - Fs[0][s][j]) / SubIntervals * std::max(0.0, record.area) * 1000,
                                       Fs[t][s][j]);
        }
        deficit = unmet / SubIntervals;
        Exchange->LastStep.SoilFromRivers += taken / SubIntervals * std::max(0.0, record.area) * 1000;
    }
}

// After routing: the outlet's routed outflow is the river water available to
// its irrigation, which then gives up the outlet's river demand.
void routingclass::OutletAvailability(bool zeroDate) {
    if (!Demand || zeroDate || !Exchange || Exchange->Empty() || !MaxIrrig) return;
    const int g = RankOf(OutletCode);
    if (g <= 0 || Exchange->Taken[static_cast<size_t>(g)]) return;
    Exchange->Taken[static_cast<size_t>(g)] = 1;
    const int T = Links.TracerCount;
    double** F = StepFlows;
    double*** Fs = SubIntervalFlows;
    const double f = AreaFactor;
    const double ag = Links.Abfrel[0][g];
    const double ad = Demand[g].rel;
    if (!(ad > 0) || !(ag > 0)) return;
    MaxIrrig[0][g] = ag / ad * F[0][g] / f;
    for (int t = 1; t <= T; ++t) MaxIrrig[t][g] = F[t][g];
    // From mm over the subbasin to mm over the description's area A / f.
    const double toOutlet = ad / ag * f;
    if (!GiveIrrigationWater(g, Demand[g].sx, toOutlet, CatchmentArea / AreaFactor * 1000)) return;
    // The outflow's totals follow what its sub-intervals kept: water summed,
    // concentrations weighted by flow.
    double sum = 0;
    for (int s = 1; s <= SubIntervals; ++s) sum += Fs[0][s][g];
    F[0][g] = sum / SubIntervals;
    for (int t = 1; t <= T && sum > 0; ++t) {
        double load = 0;
        for (int s = 1; s <= SubIntervals; ++s) load += Fs[0][s][g] * Fs[t][s][g];
        F[t][g] = load / sum;
    }
}

double routingclass::FlowAreaOf(int i) const {
    double** abfrel = Links.Abfrel;
    return i > 0 && abfrel && abfrel[1][i] != 0 ? abfrel[0][0] * abfrel[0][i] / abfrel[1][i] : 0.0;
}

// The withdrawals carried into the next step [m3]: per subbasin the
// irrigation's over the subbasin and the soil model's over its river-flow
// area, and what each reservoir still owes.
double abflussmodellklasse::CarriedWithdrawalVolume() const {
    double m3 = 0;
    const int n = Subbasins.Count;
    for (int i = 1; i <= n && !Exchange.Empty(); ++i) {
        const size_t k = static_cast<size_t>(i);
        if (IrrigationDemand) m3 += Exchange.IrrigationDeficit[k] * IrrigationDemand[0].rel * IrrigationDemand[i].rel * 1000;
        if (RiverFlows) m3 += Exchange.SoilDeficit[k] * RiverFlows[i].area * 1000;
    }
    for (int k = 1; k <= DescriptionCount; ++k)
        for (const auto& reservoir : Descriptions[static_cast<size_t>(k)]->Reservoirs)
            if (reservoir) m3 += reservoir->CarriedWithdrawal;
    return m3;
}

double abflussmodellklasse::PendingIrrigationLoad(int t) const {
    double load = 0;
    const size_t kt = static_cast<size_t>(t);
    if (!IrrigationDemand || t < 1 || kt >= Exchange.PendingIrrigationLoad.size()) return load;
    for (int i = 1; i <= Subbasins.Count; ++i)
        load += Exchange.PendingIrrigationLoad[kt][static_cast<size_t>(i)] * IrrigationDemand[0].rel *
                IrrigationDemand[i].rel * 1000;
    return load;
}

// State the next step reads besides the channels: per subbasin the carried
// withdrawals and the water offered to irrigation, per internal inflow the
// flows its abstraction handed over in the last step.
void abflussmodellklasse::WriteCarriedState(std::string& out) {
    const int n = Subbasins.Count;
    char buffer[64];
    auto put = [&](double v) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, r.ptr);
        out += ' ';
    };
    for (int i = 1; i <= n && !Exchange.Empty(); ++i) {
        const double a = Exchange.IrrigationDeficit[static_cast<size_t>(i)];
        const double b = Exchange.SoilDeficit[static_cast<size_t>(i)];
        if (a == 0 && b == 0) continue;
        out += std::to_string(i) + ' ';
        put(a);
        put(b);
        out += "(carried irrigation and soil withdrawals of subbasin)\n";
    }
    // The pending irrigation loads.
    for (int i = 1; i <= n && !Exchange.Empty(); ++i) {
        bool any = false;
        for (size_t t = 1; t < Exchange.PendingIrrigationLoad.size(); ++t)
            any = any || Exchange.PendingIrrigationLoad[t][static_cast<size_t>(i)] != 0;
        if (!any) continue;
        out += std::to_string(i) + ' ';
        for (int t = 1; t <= RoutingTracerCount; ++t)
            put(static_cast<size_t>(t) < Exchange.PendingIrrigationLoad.size()
                    ? Exchange.PendingIrrigationLoad[static_cast<size_t>(t)][static_cast<size_t>(i)]
                    : 0.0);
        out += "(pending irrigation loads of subbasin)\n";
    }
    // What the rivers and reservoirs offered to irrigation in the last step:
    // the next step's irrigation draws on it before the routing runs.
    double** rivers = MaxIrrig.Rows();
    double** reservoirs = MaxIrrigFromReservoirs.Rows();
    for (int i = 1; i <= n && IrrigationDemand && rivers && reservoirs; ++i) {
        bool any = false;
        for (int t = 0; t <= RoutingTracerCount; ++t) any = any || rivers[t][i] != 0 || reservoirs[t][i] != 0;
        if (!any) continue;
        out += std::to_string(i) + ' ';
        for (int t = 0; t <= RoutingTracerCount; ++t) put(rivers[t][i]);
        for (int t = 0; t <= RoutingTracerCount; ++t) put(reservoirs[t][i]);
        out += "(irrigation availability of subbasin)\n";
    }
    double** F = StepFlows.Rows();
    double*** Fs = SubIntervalFlows.Rows();
    if (!F || !Fs) return;
    for (int k = 1; k <= DescriptionCount; ++k) {
        const routingclass& d = *Descriptions[static_cast<size_t>(k)];
        for (int z = 1; z <= d.Counts.ZL; ++z) {
            if (d.InflowMode[static_cast<size_t>(z)] != 3) continue;
            const int i = n + d.InflowNumber[static_cast<size_t>(z)];
            out += std::to_string(i) + ' ';
            for (int t = 0; t <= RoutingTracerCount; ++t) put(F[t][i]);
            for (int t = 0; t <= RoutingTracerCount; ++t)
                for (int s = 1; s <= SubIntervals; ++s) put(Fs[t][s][i]);
            out += "(flows of internal inflow)\n";
        }
    }
}

// "i l1 .. lT (pending irrigation loads of subbasin)" (earlier "carried"): per
// tracer the load the rivers gave up for their fields that the fields have
// not yet received, no larger than the water it belongs to can carry.
void abflussmodellklasse::ReadCarriedLoads(const std::vector<double>& v,
                                           const std::function<void(const std::string&)>& bad) {
    const int T = RoutingTracerCount;
    const int i = static_cast<int>(v[0]);
    for (size_t k = 1; k < v.size(); ++k) {
        if (!(std::fabs(v[k]) <= statecheck::MaxLoad))
            bad("value " + ShortestText(v[k]) + " is no load (beyond -" + ShortestText(statecheck::MaxLoad) + " to " +
                ShortestText(statecheck::MaxLoad) + ")");
    }
    Exchange.EnsureTracers(T);
    for (int t = 1; t <= T; ++t) {
        const int k = StateTracer(t);
        const double value = v[static_cast<size_t>(t)];
        if (k >= 1 && static_cast<size_t>(k) < Exchange.PendingIrrigationLoad.size())
            Exchange.PendingIrrigationLoad[static_cast<size_t>(k)][static_cast<size_t>(i)] = value;
    }
}

bool abflussmodellklasse::ReadCarriedState(const std::string& line, const std::string& path) {
    const bool deficits = line.find("(carried irrigation and soil withdrawals") != std::string::npos;
    const bool inflow = line.find("(flows of internal inflow)") != std::string::npos;
    const bool availability = line.find("(irrigation availability of subbasin)") != std::string::npos;
    // Earlier versions wrote the pending loads as "carried" ones.
    const bool loads = line.find("(pending irrigation loads of subbasin)") != std::string::npos ||
                       line.find("(carried irrigation loads of subbasin)") != std::string::npos;
    if (!deficits && !inflow && !availability && !loads) return false;
    const int n = Subbasins.Count;
    const int T = RoutingTracerCount;
    auto bad = [&](const std::string& why) {
        if (Writer) {
            *Writer << "FATAL: error reading carried flows in file " << path << " (line \"" << line << "\"): " << why
                    << "[end-entry]";
        }
        throw 71;
    };
    // The subbasin (or internal inflow) and exactly the values its kind of
    // line holds, each a whole number; water and withdrawals are never below
    // 0. A pending irrigation load may have either sign.
    std::vector<double> v;
    if (!statecheck::LineValues(line, &v)) bad("a value is no number");
    if (v.empty()) bad("no subbasin");
    const size_t values = deficits ? 2 : loads ? static_cast<size_t>(T)
                                               : availability ? 2 * static_cast<size_t>(T + 1)
                                                              : static_cast<size_t>(T + 1) * (1 + SubIntervals);
    if (v.size() != values + 1) {
        bad(std::to_string(v.size() - 1) + " values after the " + (inflow ? "inflow" : "subbasin") + ", " +
            std::to_string(values) + " expected");
    }
    const double low = inflow ? n + 1 : 1, high = inflow ? n + Totals.ZL : n;
    if (!statecheck::WholeWithin(v[0], low, high)) {
        bad(std::string(inflow ? "internal inflow " : "subbasin ") + ShortestText(v[0]) + " is none of this run (" +
            ShortestText(low) + " to " + ShortestText(high) + ")");
    }
    for (size_t k = 1; k < v.size() && !loads; ++k)
        if (!(v[k] >= 0 && v[k] <= statecheck::MaxHuge)) bad("value " + ShortestText(v[k]) + " is below 0");
    const int i = static_cast<int>(v[0]);
    size_t at = 1;
    auto next = [&]() { return v[at++]; };
    if (deficits) {
        if (Exchange.Empty()) bad("this run carries no withdrawals");
        Exchange.IrrigationDeficit[static_cast<size_t>(i)] = next();
        Exchange.SoilDeficit[static_cast<size_t>(i)] = next();
        return true;
    }
    if (loads) {
        if (Exchange.Empty()) bad("this run carries no withdrawals");
        ReadCarriedLoads(v, bad);
        return true;
    }
    if (availability) {
        double** rivers = MaxIrrig.Rows();
        double** reservoirs = MaxIrrigFromReservoirs.Rows();
        if (!rivers || !reservoirs) bad("this run irrigates from no river");
        for (int t = 0; t <= T; ++t) rivers[StateTracer(t)][i] = next();
        for (int t = 0; t <= T; ++t) reservoirs[StateTracer(t)][i] = next();
        return true;
    }
    double** F = StepFlows.Rows();
    double*** Fs = SubIntervalFlows.Rows();
    if (!F || !Fs) bad("this run has no internal inflow");
    for (int t = 0; t <= T; ++t) F[StateTracer(t)][i] = next();
    for (int t = 0; t <= T; ++t)
        for (int s = 1; s <= SubIntervals; ++s) Fs[StateTracer(t)][s][i] = next();
    return true;
}
