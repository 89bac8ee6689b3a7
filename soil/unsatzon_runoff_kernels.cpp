// Kernels of the runoff per subbasin: flow-time zones, single linear storages
// and the baseflow law.

#include <cmath>

#include "soil/unsatzon_runoff.h"

namespace unsatzon {

int FlowTimeZoneIndex(double seconds, double stepMinutes, double noData, bool* missing) {
    *missing = false;
    if (seconds == noData || !std::isfinite(seconds) || seconds < 0) {
        *missing = true;
        return 1;
    }
    const double zone = std::ceil(seconds / 60 / stepMinutes);
    // A travel time of 0 reaches the outlet in the step it starts.
    if (!(zone >= 1)) return 1;
    if (zone > MaxFlowTimeZones) return MaxFlowTimeZones + 1;
    return static_cast<int>(zone);
}

double StorageFactor(double stepMinutes, double recessionMinutes, bool bypassed) {
    if (bypassed) return 0.0;
    return std::exp(-stepMinutes / recessionMinutes);
}

double StorageConcentration(double inflow, double inflowConcentration, double previousOutflow,
                            double previousConcentration, double m) {
    const double k = StorageOutflow(inflow, previousOutflow, m);
    if (!(k > 0)) return 0.0;
    return (inflow * inflowConcentration * (1 - m) + previousOutflow * previousConcentration * m) / k;
}

double BaselineBaseflow(double q0, double groundwaterDistance, double kelsqlat) {
    // A kelsqlat given as 0 is stored as an infinite reciprocal: the whole Q0
    // flows while the water table is at or above its reference, none below
    // (0 times infinity would make a NaN of it).
    if (std::isinf(kelsqlat)) return groundwaterDistance < 0 ? 0.0 : q0;
    return q0 * std::exp(groundwaterDistance * kelsqlat);
}

}  // namespace unsatzon
