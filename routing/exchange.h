#pragma once
// The routing's side of the exchange of river water with irrigation and with
// the soil model: which subbasins gave their withdrawal in this step, and the
// withdrawals that a river could not supply, carried into the next step.

#include <algorithm>
#include <cstddef>
#include <vector>

// Takes up to `rate` [mm per step] from one sub-interval flow `q` without
// driving it below 0; returns the part that could not be taken.
double WithdrawAtMost(double& q, double rate);

// The irrigation's withdrawal from one river over the sub-intervals of a
// step: the water the fields received, which the river gives up now, each
// sub-interval at the concentration its water has (so the water left keeps
// it).
//   q[s], c[t][s]: the sub-interval flows [mm per step] and the tracers'
//                  concentrations, s = 1..Ns, t = 1..T (the flows changed
//                  in place);
//   rate:          the water asked of every sub-interval [mm per step].
// Returns, as means over the sub-intervals, the water given, the water not
// given and in `Loads[t]` the loads given.
struct RiverIrrigationTake {
    double Water = 0;           // mean water given [mm per step]
    double Unmet = 0;           // mean water not given [mm per step]
    std::vector<double> Loads;  // 1..T: mean load given [concentration x mm per step]
};
RiverIrrigationTake TakeIrrigationFromRiver(double*** Fs, int i, int subIntervals, int tracers, double rate);

// Gives `load` of tracer t [concentration x mm per step, a mean over the
// sub-intervals] to the fields from the water river i still holds, as tracer
// alone: every sub-interval's concentration shifts by the same amount, and
// none falls below 0 (a negative `load` returns tracer to the river). Returns
// the part that the river could not settle (all of it when it holds no
// water).
double SettleIrrigationLoad(double*** Fs, int i, int subIntervals, int t, double load);

// What the withdrawals of one step took out of the rivers [m3]: measured on
// the flows themselves, for balances over the network.
struct WithdrawnVolumes {
    double IrrigationFromRivers = 0;
    double SoilFromRivers = 0;
    double Abstractions = 0;  // from outlets without a reservoir
    // The tracers' loads [concentration x m3] of the same withdrawals, per
    // tracer 1..T (empty until a withdrawal books one).
    std::vector<double> IrrigationLoads, SoilLoads, AbstractionLoads;
    // Adds `volume` [m3] at `concentration` of tracer t to `loads`.
    static void Book(std::vector<double>& loads, int t, double volume, double concentration) {
        if (loads.size() <= static_cast<size_t>(t)) loads.resize(static_cast<size_t>(t) + 1, 0.0);
        loads[static_cast<size_t>(t)] += volume * concentration;
    }
};

struct RiverExchange {
    // Per subbasin 1..n.
    std::vector<char> Taken;                 // irrigation withdrawal made in this step
    std::vector<double> IrrigationDeficit;   // carried irrigation withdrawal [mm per step over the subbasin]
    std::vector<double> SoilDeficit;         // carried soil withdrawal [mm per step over the river-flow area]
    std::vector<double> ReservoirDepth;      // delivered irrigation its reservoir supplies [mm over the subbasin]
    // Per tracer 1..T and subbasin 1..n: the concentration of the river
    // water the fields received in this step (what the river offered in the
    // step before), and the pending irrigation load [concentration x mm per
    // step over the subbasin]: the load the fields received that the rivers
    // have not given yet. It is the load of the water the rivers still owe,
    // and where the river water that was left could not take the difference
    // between what the fields received and what the river gave, that
    // difference (below 0: tracer the rivers gave beyond what the fields
    // received, returned to them with their next water).
    std::vector<std::vector<double>> Offered, PendingIrrigationLoad;

    void Resize(int n, int tracers = 0) {
        Taken.assign(static_cast<size_t>(n) + 1, 0);
        IrrigationDeficit.assign(static_cast<size_t>(n) + 1, 0.0);
        SoilDeficit.assign(static_cast<size_t>(n) + 1, 0.0);
        ReservoirDepth.assign(static_cast<size_t>(n) + 1, 0.0);
        const std::vector<double> perSubbasin(static_cast<size_t>(n) + 1, 0.0);
        Offered.assign(static_cast<size_t>(std::max(tracers, 0)) + 1, perSubbasin);
        PendingIrrigationLoad.assign(static_cast<size_t>(std::max(tracers, 0)) + 1, perSubbasin);
    }
    // Sizes the tracer tables for `tracers` when they are smaller.
    void EnsureTracers(int tracers) {
        const size_t rows = static_cast<size_t>(std::max(tracers, 0)) + 1;
        const std::vector<double> perSubbasin(Taken.size(), 0.0);
        if (Offered.size() < rows) Offered.resize(rows, perSubbasin);
        if (PendingIrrigationLoad.size() < rows) PendingIrrigationLoad.resize(rows, perSubbasin);
    }
    int TracerCount() const { return Offered.empty() ? 0 : static_cast<int>(Offered.size()) - 1; }
    bool Empty() const { return Taken.empty(); }

    WithdrawnVolumes LastStep;

};
