#pragma once
// The flow-time queues through which runoff travels to the outlet of its
// subbasin, shared by the soil model and surface routing.
//
// A flow-time queue holds per subbasin the zones 1..Z (index 0 belongs to no
// zone); zone k holds what reaches the outlet k - 1 steps later. A sub-step
// adds weighted runoff to the zone of each cell, the outlet value of a step is
// sx / RelCellSum of zone 1, and the queue moves one zone towards the outlet
// at the start of every step.

#include <cstddef>
#include <vector>

namespace flowtime {

// One zone of a flow-time queue (the field order is that of the storage
// content file).
struct FlowTimeZone {
    double n = 0;          // count of what was added (cells or cell fractions)
    double sx = 0;         // weighted runoff (water) or load (tracers) in the zone
    double zonenwert = 0;  // the zone number
    double rel = 0;        // share of the subbasin's cell weight in this zone
    double RelCellSum = 0; // weights belonging to sx
};

// The largest zone a travel time can have.
constexpr int MaxFlowTimeZones = 100000;

// What leaves zone 1 in a step: sx / RelCellSum, 0 without weight.
inline double OutletValue(const FlowTimeZone& outlet) {
    return outlet.RelCellSum != 0 ? outlet.sx / outlet.RelCellSum : 0.0;
}

// The flow-time queues of one runoff component: per tracer 0..T and subbasin
// 1..n the zones 0..maxzeit[s], in one block.
class FlowTimeQueues {
public:
    // `zones` per subbasin rank 0..n (rank 0 unused); every record zeroed.
    void Allocate(const std::vector<int>& zones, int tracers);
    void Release();
    bool Allocated() const { return !Records.empty(); }
    // Zones 0..ZoneCount(s) of subbasin s for tracer t.
    FlowTimeZone* Zones(int tracer, int subbasin) {
        return Records.data() + static_cast<size_t>(tracer) * PerTracer + Offsets[static_cast<size_t>(subbasin)];
    }
    const FlowTimeZone* Zones(int tracer, int subbasin) const {
        return Records.data() + static_cast<size_t>(tracer) * PerTracer + Offsets[static_cast<size_t>(subbasin)];
    }
    int ZoneCount(int subbasin) const { return ZoneCounts[static_cast<size_t>(subbasin)]; }
    int Subbasins() const { return static_cast<int>(ZoneCounts.size()) - 1; }
    int Tracers() const { return TracerRows - 1; }
    // Moves every queue one zone towards the outlet: n, sx and RelCellSum of
    // zone k go to zone k - 1, the last zone is cleared (zonenwert and rel
    // stay). With one zone this clears zone 1.
    void Advance();

private:
    std::vector<FlowTimeZone> Records;
    std::vector<size_t> Offsets;  // per subbasin, within one tracer's block
    std::vector<int> ZoneCounts;  // per subbasin
    size_t PerTracer = 0;
    int TracerRows = 0;
};

// Prefill of a cold start, water only: after it each zone carries the weight
// of all cells at or beyond it, counted `subSteps` times as the sub-steps of a
// step count the cells that add to a zone:
//   n(k) = S sum_{j>=k} n(j),  RelCellSum(k) = S sum_{j>=k} RelCellSum(j).
void PrefillQueue(FlowTimeZone* zones, int zoneCount, int subSteps);

}  // namespace flowtime
