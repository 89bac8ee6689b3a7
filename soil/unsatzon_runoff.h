#pragma once
// Runoff per subbasin: the flow-time zones through which the cells' direct
// runoff and interflow travel to the subbasin outlet, the single linear
// storage behind them, and the initial baseflow law.

#include <cstddef>
#include <vector>

#include "framework/flowtime_queues.h"

namespace unsatzon {

using flowtime::FlowTimeQueues;
using flowtime::FlowTimeZone;
using flowtime::MaxFlowTimeZones;
using flowtime::OutletValue;
using flowtime::PrefillQueue;

// Zone of a travel time t [s] at a step of dt [min]: max(1, ceil(t / 60 / dt)).
// A negative, non-finite or nodata travel time gives zone 1 and sets
// `missing`. Zones beyond MaxFlowTimeZones give MaxFlowTimeZones + 1.
int FlowTimeZoneIndex(double seconds, double stepMinutes, double noData, bool* missing);

// Recession factor of a single linear storage over one step:
//   m = exp(-dt / k)   (dt, k [min]); 0 when the storage is bypassed.
double StorageFactor(double stepMinutes, double recessionMinutes, bool bypassed);

// Outflow of a single linear storage with inflow q and previous outflow o
// [mm per step]:  K = q (1 - m) + m o.
inline double StorageOutflow(double inflow, double previousOutflow, double m) {
    return inflow * (1 - m) + m * previousOutflow;
}

// Water held by a single linear storage whose outflow is o [mm per step]:
//   S = o m / (1 - m); 0 for m = 0.
inline double StorageContent(double outflow, double m) { return m > 0 ? outflow * m / (1 - m) : 0.0; }

// Concentration of a storage's outflow after mixing its old water (outflow o,
// concentration co) with the inflow (q, cq); 0 when the new outflow K is not
// positive.
double StorageConcentration(double inflow, double inflowConcentration, double previousOutflow,
                            double previousConcentration, double m);

// Baseflow of a cell without a groundwater model [mm per step]:
//   Q0 exp(d kelsqlat), d the groundwater distance [m] (0 or negative),
//   kelsqlat the inverse recession constant [1/m].
double BaselineBaseflow(double q0, double groundwaterDistance, double kelsqlat);

// The sums one grid row adds to the zone of a subbasin in a sub-step, folded
// into the queues in row order after the pass over the rows.
struct RunoffPartial {
    int Subbasin = 0;
    int Zone = 0;
    double DirectN = 0, DirectSx = 0, DirectWeight = 0;
    double InterN = 0, InterSx = 0, InterWeight = 0;
    double BaseSum = 0, BaseWeight = 0;  // baseflow of the subbasin: area x weight x value, area x weight
    double BaseStandIn = 0;              // irrigation water the baseflow stood in for: area x value
    // Per solute 1..9: loads (or concentration x flow) and their flow weights.
    struct Solute {
        double DirectN = 0, DirectSx = 0, DirectWeight = 0;
        double InterN = 0, InterSx = 0, InterWeight = 0;
        double BaseSx = 0, BaseWeight = 0;
        double StandInLoad = 0;  // the stand-in water's load: area x concentration x mm
    };
    Solute Solutes[10];
};

}  // namespace unsatzon
