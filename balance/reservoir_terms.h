#pragma once
// The reservoirs as both ledgers see them: whether a routing network holds
// any, and a ledger term that sums one figure of the step over them all.

#include <functional>

#include "balance/model_access.h"

namespace testsupport {

inline bool HasReservoirs(const abflussmodellklasse& routing) {
    for (int d = 1; d <= routing.DescriptionCount; ++d)
        if (routing.Descriptions[static_cast<size_t>(d)]->Counts.SP > 0) return true;
    return false;
}

// A term of every reservoir of the network, summed in the network's order.
inline std::function<double()> ReservoirSum(const abflussmodellklasse* routing,
                                            std::function<double(const SP_class&)> term) {
    return [routing, term] {
        double sum = 0;
        for (int d = 1; d <= routing->DescriptionCount; ++d)
            for (const auto& reservoir : routing->Descriptions[static_cast<size_t>(d)]->Reservoirs)
                if (reservoir) sum += term(*reservoir);
        return sum;
    };
}

}  // namespace testsupport
