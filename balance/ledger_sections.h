#pragma once
// The sections a ledger is built from, each a function that adds the terms
// of one part of the model to a ledger, and what they share: the cells a
// ledger counts and the sums over them. The water ledger's sections are in
// water_*.cpp, the tracer ledger's in tracer_*.cpp.

#include <functional>
#include <memory>
#include <vector>

#include "balance/basin_ledger.h"
#include "balance/model_parts.h"

namespace balance {

// The cells of a ledger and the sums over them.
struct LedgerScope {
    ModelParts Parts;
    int Subbasin = 0;  // a rank of the soil model's subbasins; 0: the basin
    double NoData = 0;
    std::shared_ptr<const std::vector<LedgerCell>> Cells;

    // mm of `grid` on the ice-free part, on the glacier part and on the
    // whole of the cells, to m3, read when the term is read.
    std::function<double()> IceFree(double** grid) const;
    std::function<double()> OnGlacier(double** grid) const;
    std::function<double()> WholeCell(double** grid) const;
    // mm per subbasin rank times the weight of its cells, to m3.
    std::function<double()> PerSubbasin(std::function<double(int)> mmTimesWeight) const;
};

// The scope of the ledger of `subbasin` (0: the basin); its area is added
// to `area`.
LedgerScope ScopeOf(ModellApplication& app, int subbasin, double& area);

// A grid value that is a number and not nodata, else 0.
double Valid(double** grid, int r, int c, double noData);

// A value per cell of the soil model's grid, shared by the terms that copy
// it.
class CellValues {
public:
    explicit CellValues(const SoilLedgerView& soil);
    double At(int r, int c) const { return (*Values)[Index(r, c)]; }
    double& Of(int r, int c) const { return (*Values)[Index(r, c)]; }
    void Clear() const;

private:
    size_t Index(int r, int c) const { return static_cast<size_t>(r * (Cols + 2) + c); }
    int Cols = 0;
    std::shared_ptr<std::vector<double>> Values;
};

// What every iteration step of the soil columns reported from now on of one
// kind, summed per cell [mm over the ice-free part]: the water pumped for
// irrigation (with what the column could not give), the baseflow drained,
// the groundwater given to the channels.
enum class StepField { Pumped, Baseflow, RiverExfiltration };
CellValues WatchIterationSteps(const SoilLedgerView& soil, StepField field);

// --- The water ledger (m3) ---------------------------------------------------
// Entering: the precipitation, the irrigation's water by its origin, the
// glaciers' melt from outside the ledger.
void AddPrecipitation(BasinLedger& ledger, const LedgerScope& scope);
void AddIrrigation(BasinLedger& ledger, const LedgerScope& scope);
void AddGlacierMelt(BasinLedger& ledger, const LedgerScope& scope);
// The groundwater model's fixed heads and solver residual, and its flows
// across a subbasin's border; `bordered`: a subbasin's ledger that the
// groundwater model joins (one sub-step per step).
void AddGroundwaterSources(BasinLedger& ledger, const LedgerScope& scope, bool bordered);
void AddSurfaceAcrossTheBorder(BasinLedger& ledger, const LedgerScope& scope);
// Leaving: evaporation and transpiration; the routing to the outlet, or
// the runoff handed to it.
void AddEvaporation(BasinLedger& ledger, const LedgerScope& scope);
void AddRoutingWater(BasinLedger& ledger, const LedgerScope& scope);
// Stores: snow, interception, soil, ponds, the water on the surface and
// the runoff queues; what the soil and the aquifer exchange.
void AddSurfaceAndSoilStores(BasinLedger& ledger, const LedgerScope& scope);
void AddGroundwaterExchange(BasinLedger& ledger, const LedgerScope& scope);

// What flowed in every groundwater layer in the step across the faces
// between `cells` and the model's other cells [m3], each face's water
// weighted with weight(layer, giving row, giving column) (1 for the water, a
// concentration for a tracer), as the groundwater model's balance takes it.
double GroundwaterAcrossTheBorder(const GroundwaterLedgerView& groundwater, const std::vector<LedgerCell>& cells, int rows, int cols,
                                  const std::function<double(size_t, int, int)>& weight);

// --- The routing, for both ledgers -------------------------------------------
// Whether the basin's ledger goes on through the routing: it reports in
// m3/s and routes its channels as "OL" elements, with inflows from files
// and abstractions to outside the basin at outlets without a reservoir
// (`withoutLakes`: and no reservoir is a lake). `feeding` gets the outlet
// codes that a channel carries on.
bool RoutedToTheOutlet(const RoutingLedgerView& routing, bool withoutLakes, std::vector<int>& feeding);
// m3 per mm over the area of description `d`'s outlet.
double OutletFactor(const RoutingLedgerView& routing, int d);
// What the routing's channels hold [m3; of a tracer, concentration x m3]:
// per sub-channel the flows of its filled translation elements and its two
// linear storages per sub-interval, each a rate over the step for one
// sub-interval; of a tracer (tracer > 0) each at its own concentration.
double ChannelsHeld(const RoutingLedgerView& routing, size_t tracer);
bool HasReservoirs(const RoutingLedgerView& routing);
// A term of every reservoir of the network, summed in the network's order.
std::function<double()> ReservoirSum(RoutingLedgerView routing,
                                     std::function<double(const ReservoirLedgerView&)> term);

// --- The tracer ledger (concentration x m3) ----------------------------------
// The aquifer's stores and the tracer it carries across a subbasin's
// border, and for the basin the routing's channels, reservoirs, inflows,
// withdrawals and outlet.
void AddAquiferTracer(BasinLedger& ledger, const LedgerScope& scope, int tracer);
void AddRoutingTracer(BasinLedger& ledger, const LedgerScope& scope, int tracer);

}  // namespace balance
