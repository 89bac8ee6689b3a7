/*
 * Holds the irrigation rule arithmetic as free functions. RuleAmount picks a cell's step amount by
 * rule method: refilling to SBHigh, holding the previous amount, or reading a dated schedule.
 * MixedConcentration and SurfaceWaterConcentration form flow-weighted tracer means.
 * LimitSurfaceWater covers each subbasin's mean demand first from its reservoir, then from river
 * water. It subtracts what is taken from the availability and flow of the subbasins downstream
 * along the routing targets. It then returns per-subbasin supply factors and writes the reservoir
 * shares back into the routing's table.
 */
#include "lateral/irrigate_rules.h"

#include <algorithm>
#include <cmath>

#include "framework/zonetable.h"
#include "setup/irrigation_table.h"
#include "framework/exchange.h"

namespace irrigate {

double RefillAmount(double sb1, double sbHigh, double rootDepth, double profileDepth, double dtMinutes) {
    const double deficit = sbHigh - sb1;
    // A negative or NaN deficit gives 0.
    if (!(deficit > 0)) return 0.0;
    double depth = rootDepth;
    // The soil model integrates the root zone over at most the profile.
    if (profileDepth > 0 && !(depth <= profileDepth)) depth = profileDepth;
    if (!(depth > 0)) return 0.0;
    // For example, a deficit of 0.05, a depth of 0.6 and a 60-minute step give
    // 0.05*0.6*1000*60/1440 = 1.25.
    return deficit * depth * 1000.0 * dtMinutes / 1440.0;
}

double RuleAmount(const IrrigationRule& rule, const CellWater& cell, double dtMinutes, int64_t month, int64_t day,
                  double noData) {
    // A previous amount that is non-finite or at or below noData counts as 0, which means no
    // irrigation is running.
    const double keep = std::isfinite(cell.Previous) && cell.Previous > noData ? cell.Previous : 0.0;
    const bool subDaily = dtMinutes < 1440;
    auto refill = [&] { return RefillAmount(cell.SB1, cell.SBHigh, cell.RootDepth, cell.ProfileDepth, dtMinutes); };
    // A nodata water content is no water content: the soil rules stay dry.
    const bool soilKnown = cell.SB1 > noData && cell.SBHigh > noData;
    if (!soilKnown && (rule.Method == IrrigationRule::DemandEtrEtp || rule.Method == IrrigationRule::DemandSuction))
        return 0.0;
    switch (rule.Method) {
        case IrrigationRule::DemandEtrEtp:
            // Irrigation starts with a refill and, once running, keeps its amount. On sub-daily
            // steps it continues until SB1 reaches SBHigh; on daily steps it stops as soon as the
            // trigger clears.
            if (rule.MinEtrToEtp > cell.EtrToEtp) return keep == 0 ? refill() : keep;
            return subDaily && cell.SB1 < cell.SBHigh ? keep : 0.0;
        case IrrigationRule::DemandSuction:
            if (cell.SB1 < cell.SBLow) return keep == 0 ? refill() : keep;
            return !subDaily || cell.SB1 >= cell.SBHigh ? 0.0 : keep;
        case IrrigationRule::ScheduleList:
        case IrrigationRule::ScheduleText: {
            // The event count is bounded by tabcnt and by the shortest array minus its unused slot
            // 0.
            const int events = std::min<int64_t>(
                rule.tabcnt, std::min({static_cast<int64_t>(rule.Month.size()), static_cast<int64_t>(rule.Day.size()),
                                       static_cast<int64_t>(rule.Amount.size())}) - 1);
            for (int m = 1; m <= events; ++m) {
                const size_t k = static_cast<size_t>(m);
                // The daily amount is scaled to the step; for example, 24 on a 60-minute step
                // gives 1.
                if (rule.Month[k] == month && rule.Day[k] == day) return rule.Amount[k] * dtMinutes / 1440.0;
            }
            return 0.0;
        }
        default:
            // Any other method just repeats the previous amount.
            return keep;
    }
}

double MixedConcentration(double cInput, double p, double cWater, double a) {
    // Without positive water, the input concentration holds when there is input, and 0 holds when
    // there is none.
    if (!(a > 0)) return p > 0 ? cInput : 0.0;
    const double q = p + a;
    // For example, p 2 at 10 and a 1 at 4 give (20+4)/3 = 8.
    return q == 0 ? 0.0 : (cInput * p + cWater * a) / q;
}

double SurfaceWaterConcentration(double delivered, double fromReservoir, double cReservoir, double cRiver) {
    if (!(delivered > 0)) return cRiver;
    const double reservoir = std::clamp(fromReservoir, 0.0, delivered);
    // For example, delivered 4 with 1 from the reservoir at 2 and the rest at 6 gives (2+18)/4 =
    // 5.
    return (reservoir * cReservoir + (delivered - reservoir) * cRiver) / delivered;
}

double MeanDemand(const ZoneRecord& record) { return record.RelCellSum > 0 ? record.sx / record.RelCellSum : 0.0; }

namespace {

// Lowers the routed flow of a river-flow record by `m3s` and keeps the depth
// in step with it; neither goes below 0.
void LowerRiverFlow(riverflow_table& record, double m3s, double dtMinutes) {
    // A record with description 0 is left untouched.
    if (record.description == 0) return;
    record.flowm3s -= m3s;
    if (record.area > 0) record.flow_mm[0] = record.flowm3s / record.area * dtMinutes * 0.06;
    if (record.flowm3s < 0 || record.flow_mm[0] < 0) {
        record.flowm3s = 0;
        record.flow_mm[0] = 0;
    }
}

}  // namespace

Limitation LimitSurfaceWater(const ExchangeView& t) {
    const int n = t.Count;
    Limitation result;
    // Each vector has entries 0..n. Factors start at 1, so missing tables mean full supply with no
    // reservoir share.
    result.Factor.assign(static_cast<size_t>(std::max(n, 0)) + 1, 1.0);
    result.Reservoir.assign(static_cast<size_t>(std::max(n, 0)) + 1, 0.0);
    result.Delivered.assign(static_cast<size_t>(std::max(n, 0)) + 1, 0.0);
    if (n < 1 || !t.Demand || !t.MaxIrrig || !t.FromReservoirs) return result;
    const double dt = t.TimeStep;
    const double totalArea = t.Demand[0].rel;  // [km2]
    std::vector<double> mean(static_cast<size_t>(n) + 1, 0.0), J(static_cast<size_t>(n) + 1, 0.0);
    std::vector<double>& o = result.Reservoir;
    // The routing's availability row is changed in place. It is lowered downstream and then turned
    // into supply fractions.
    double* available = t.MaxIrrig[0];
    for (int k = 1; k <= n; ++k) {
        const size_t i = static_cast<size_t>(k);
        mean[i] = std::max(0.0, MeanDemand(t.Demand[k]));
        J[i] = t.FromReservoirs[0][k];
        // For example, mean 5 with J 3 gives a reservoir share of 3, which leaves a river demand
        // of 2.
        o[i] = J[i] > 0 ? std::min(mean[i], J[i]) : 0.0;
    }
    // River water, subbasin by subbasin: taken at the subbasin itself and
    // missing in every subbasin below it.
    const double toM3s = dt > 0 ? 1.0 / (dt * 0.06) : 0.0;
    for (int v = 1; v <= n; ++v) {
        const size_t i = static_cast<size_t>(v);
        const double demand = mean[i] - o[i];
        const double D = std::max(0.0, std::min(available[v], demand));
        const double area = totalArea * t.Demand[v].rel;
        if (t.Rivers) LowerRiverFlow(t.Rivers[v], D * area * toM3s, dt);
        const double afv = t.Demand[v].rel;
        int steps = 0;
        // Follows the routing targets downstream from v. The steps counter stops the walk after n
        // hops, even if the targets form a loop.
        for (int w = t.Targets ? t.Targets[1][v] : 0; w > 0 && w <= n && steps < n; w = t.Targets[1][w], ++steps) {
            const double afw = t.Demand[w].rel;
            // The taken depth is rescaled by the ratio of the two area fractions before it is
            // subtracted.
            if (afw > 0) available[w] = std::max(0.0, available[w] - afv * D / afw);
            if (t.Rivers) LowerRiverFlow(t.Rivers[w], demand * area * toM3s, dt);
        }
    }
    // Supplied fractions of the river demands.
    for (int k = 1; k <= n; ++k) {
        const size_t i = static_cast<size_t>(k);
        const double diff = mean[i] - o[i];
        if (t.Demand[k].sx > 0 && diff > 1e-8) {
            // Turns available depth into the supplied fraction of the river demand. For example,
            // 1.5 against a demand of 2 gives 0.75 and sets Short.
            available[k] /= diff;
            if (available[k] >= 1) {
                available[k] = 1;
            } else {
                result.Short = true;
            }
        } else {
            available[k] = 1;
        }
        // A reservoir that cannot cover the whole mean demand also counts as short; this includes
        // J at or below 0 with positive demand.
        if (mean[i] > J[i]) result.Short = true;
    }
    // A subbasin receives its reservoir share and the supplied part of its
    // river demand: exactly what the routing takes out of the reservoir and
    // the river for it.
    for (int k = 1; k <= n; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (mean[i] > 0) {
            const double W = std::clamp(available[k], 0.0, 1.0);
            // For example, mean 5, o 3 and W 0.75 give (3+1.5)/5 = 0.9, so 4.5 is delivered.
            result.Factor[i] = std::min(1.0, (o[i] + W * (mean[i] - o[i])) / mean[i]);
        }
        result.Delivered[i] = mean[i] * result.Factor[i];
        t.FromReservoirs[0][k] = o[i];
    }
    return result;
}

}  // namespace irrigate
