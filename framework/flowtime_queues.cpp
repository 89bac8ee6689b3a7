// The flow-time queues: allocation, the advance of a step and the prefill
// of a cold start.

#include "framework/flowtime_queues.h"

namespace flowtime {

// Each tracer's block holds the subbasins' zones 0..Z side by side, and rank 0 gets no room. For
// example, counts {any, 2, 3} give offsets 0 and 3 and PerTracer 7, so 2 tracers make 21 records.
void FlowTimeQueues::Allocate(const std::vector<int>& zones, int tracers) {
    ZoneCounts = zones;
    if (ZoneCounts.empty()) ZoneCounts.push_back(0);
    ZoneCounts[0] = 0;
    Offsets.assign(ZoneCounts.size(), 0);
    size_t next = 0;
    for (size_t s = 1; s < ZoneCounts.size(); ++s) {
        Offsets[s] = next;
        next += static_cast<size_t>(ZoneCounts[s]) + 1;
    }
    PerTracer = next;
    // A negative tracer count still leaves row 0.
    TracerRows = (tracers > 0 ? tracers : 0) + 1;
    Records.assign(PerTracer * static_cast<size_t>(TracerRows), FlowTimeZone{});
}

void FlowTimeQueues::Release() {
    Records.clear();
    Records.shrink_to_fit();
    Offsets.clear();
    ZoneCounts.clear();
    PerTracer = 0;
    TracerRows = 0;
}

void FlowTimeQueues::Advance() {
    for (int t = 0; t < TracerRows; ++t) {
        for (int s = 1; s <= Subbasins(); ++s) {
            FlowTimeZone* z = Zones(t, s);
            const int last = ZoneCount(s);
            // Ascending k reads zone k before it is overwritten.
            for (int k = 2; k <= last; ++k) {
                z[k - 1].n = z[k].n;
                z[k - 1].sx = z[k].sx;
                z[k - 1].RelCellSum = z[k].RelCellSum;
            }
            if (last >= 1) z[last].n = z[last].sx = z[last].RelCellSum = 0;
        }
    }
}

void PrefillQueue(FlowTimeZone* zones, int zoneCount, int subSteps) {
    // Descending k turns each zone into the sum from it to the last zone, because zone k + 1
    // already holds its own sum. With n 1, 2, 3 and 2 sub-steps this gives 6, 5, 3, then 12, 10,
    // 6.
    for (int k = zoneCount - 1; k >= 1; --k) {
        zones[k].n += zones[k + 1].n;
        zones[k].RelCellSum += zones[k + 1].RelCellSum;
    }
    const double s = subSteps > 0 ? subSteps : 1;
    for (int k = 1; k <= zoneCount; ++k) {
        zones[k].n *= s;
        zones[k].RelCellSum *= s;
    }
}

}  // namespace flowtime
