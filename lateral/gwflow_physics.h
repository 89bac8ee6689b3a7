#pragma once
// Kernels of the layered groundwater model: transmissivities of cells and
// faces, leakage between layers, the theta-method Gauss-Seidel value of one
// cell, the adaptive relaxation factor, the balance residual of one cell and
// the start head of layer 1. Pure functions on plain values; heads and
// lengths in m, conductivities and rates in m/s, times in s.

#include <cstdint>
#include <string>

namespace gwflow {

// Transmissivity [m2/s] of one cell in one direction. While the head lies
// at most 0.01 m above the layer top (h <= top + 0.01 with `inclusive`,
// else h < top + 0.01) the saturated part counts: (h - top + mEffective) k;
// above that the full thickness: m k. A cell with any glacier share has 0.
double CellTransmissivity(double head, double top, double mEffective, double mFull, double conductivity,
                          double glacier, bool inclusive);

// A cell's transmissivities as the faces take them, from one look at its
// values (each as CellTransmissivity): towards the next column with "<="
// (the cell's own side of that face) and with "<" (the side of the face from
// the previous column), and in the row direction with "<".
struct CellTransmissivities {
    double xInclusive = 0, xExclusive = 0, yExclusive = 0;
};
CellTransmissivities CellSides(double head, double top, double mEffective, double mFull, double conductivityX,
                               double conductivityY, double glacier);

// What a face needs to know about the cell and its neighbour.
struct FaceSide {
    double transmissivity = 0;  // the side's own value (CellTransmissivity)
    double head = 0;
    double conductivity = 0;    // in the face's direction
    double glacier = 0;         // share 0..1
};

// The transmissivity of the face between a cell and its east or south
// neighbour [m2/s]: the harmonic mean of two wet sides; a dry side (0 or
// less) takes the wet side's value only when the water flows from the wet
// side to it (the wet head is higher) and the dry side conducts and is free
// of glacier; otherwise 0. `neighbourUsable` is false for a neighbour outside
// the grid or the model, or across a zone border where that stops the flow.
// (Inline: two faces of every cell of a sub-step take it.)
inline double FaceTransmissivity(const FaceSide& cell, const FaceSide& neighbour, bool neighbourUsable) {
    const double tc = cell.transmissivity;
    const double tn = neighbourUsable ? neighbour.transmissivity : 0.0;
    if (tc > 0 && tn > 0) return 2 * tc * tn / (tc + tn);
    if (tc <= 0 && tn > 0) {
        return (neighbour.head > cell.head && cell.conductivity > 0 && cell.glacier == 0) ? tn : 0.0;
    }
    if (tn <= 0 && tc > 0) {
        return (neighbourUsable && cell.head > neighbour.head && neighbour.conductivity > 0 && neighbour.glacier == 0)
                   ? tc
                   : 0.0;
    }
    return 0;
}

// Leakage from layer k + 1 into layer k [m/s, positive upwards]: the head
// difference (h_lo - h_up while the lower head is the higher one or the lower
// layer is confined, else top_lo - h_up when the upper head is at or above
// the lower top), clamped to +-1 m, times the leakage coefficient [1/s].
double Leakage(double headUpper, double headLower, double topLower, double kolmation);

// The face's mean width over the mean distance of the cell centres, as
// FaceConductance takes it: the conductance is this ratio times the face
// transmissivity (0 for none).
double FaceShape(double widthA, double widthB, double distanceA, double distanceB);

// Conductance of a face of the given shape [m2/s]: 0 without transmissivity.
inline double ShapedConductance(double shape, double transmissivity) {
    return transmissivity == 0 ? 0.0 : shape * transmissivity;
}

// Conductance of the face between two cells [m2/s]: the face transmissivity
// times the face width over the distance of the cell centres, both taken as
// the means of the two cells' values. The cells on either side of a face see
// the same number, so what leaves one enters the other also where the cell
// sizes change from row to row; with equal cells it is width / distance x T.
double FaceConductance(double transmissivity, double widthA, double widthB, double distanceA, double distanceB);

// One cell of a sweep. Neighbours in the order N, E, S, W: conductances
// C (T x width / distance, 0 where no face), the neighbours' start heads and
// current heads.
struct CellEquation {
    double conductance[4] = {0, 0, 0, 0};
    double startHead[4] = {0, 0, 0, 0};    // h_s of the neighbour
    double currentHead[4] = {0, 0, 0, 0};  // h of the neighbour
    double ownStart = 0;                   // h_s of the cell (ho)
    double storage = 0;                    // Sc
    double leakage = 0;                    // leak_k - leak_(k-1) [m/s]
    double inflow = 0;                     // fixed inflow q [m/s]
    double area = 0;                       // dx dy [m2]
    double dt = 0;                         // [s]
    double alpha = 1;                      // implicitness weight
};

// The head h that satisfies
//   Sc A (h - ho) / dt = sum_X C_X ((1 - a)(hs_X - ho) + a (h_X - h)) + (leakage + q) A
// for the neighbours' current values; `solvable` is false (and `current`
// returned) when the denominator a SumC + Sc A / dt is 0 or not finite.
double GaussSeidelValue(const CellEquation& e, double current, bool* solvable);

// GaussSeidelValue in two parts for the sweeps: what stays the same over the
// sweeps of a sub-step (the conductances, the cell's own start head and
// coefficients), taken once, and the value from the neighbours' heads of the
// sweep, with the same operations in the same order.
struct CellConstants {
    double conductance[4] = {0, 0, 0, 0};
    double source = 0;       // (q + inflow) A
    double startTerm = 0;    // (1 - a) ho SumC
    double denominator = 0;
    bool solvable = false;   // the denominator is finite and not 0
};
CellConstants PrepareCell(const CellEquation& e);
// The neighbours' start and current heads as in CellEquation; `alpha` as there.
double GaussSeidelValue(const CellConstants& k, double alpha, const double startHead[4], const double currentHead[4]);

// The largest head change of a row's sweep [m]: a confined cell's change
// counts a fifth. The confined changes are divided once, for their largest:
// a correctly rounded division by 5 never reverses an order, so the fifth of
// the largest change is the largest of the fifths. Non-numbers never count.
struct LargestChange {
    double Free = 0, Confined = 0;
    void Add(double change, bool confined) {
        double& largest = confined ? Confined : Free;
        if (change > largest) largest = change;
    }
    double Value() const {
        const double confined = Confined / 5;
        return confined > Free ? confined : Free;
    }
};

// Adaptive relaxation factor: 1 when the previous iterate equals the current
// value, else (hGS - h0) / (h0 - hPrevious) + 1, with factors at or below 0
// taken as 1 and above 2 as 2.
double AdaptiveFactor(double gaussSeidel, double current, double previous);

// Balance residual of one cell [mm]: storage change S (h - ho) minus the net
// inflow (W - V) / A of the sub-step, with W - V the lateral and vertical
// volumes [m3].
double BalanceResidual(double head, double startHead, double storage, double netInflowVolume, double area);

// The concentration after mixing: (c0 V + loads) / W. When W is not
// positive the cell gave at least what it held: water it still has (V > 0)
// is its own old water at c0; a cell that held none has 0.
double MixedConcentration(double c0, double volume, double loads, double total);

// The limiter of the tracer mixing below the first layer. A cell holds
// `held` [m3] at concentration c0; in the sub-step `inflow` [m3] enters with
// `inflowLoad` [concentration x m3] and `outflow` [m3] leaves.
// - Its outflows carry c0 while they take no more than it held. Beyond
//   that they carry the water that entered, at its concentration: c0 for
//   what it held, the inflow's mean for the rest; they never carry more
//   tracer than it held and was brought.
// - Where they take more than it held and was brought (the solver gives
//   up water its mixing no longer holds, a residual of the iterative
//   solution), they carry what it held and was brought mixed, c0 without
//   inflow; the caller books the water beyond as the solver's residual.
// A uniform concentration stays uniform.
double LimitedOutflowConcentration(double c0, double held, double inflow, double inflowLoad, double outflow);
// The concentration the cell ends with, its outflows at the concentration
// above: c0 mixed with the inflow into what stays, or the inflow's mean
// where the outflows took all the cell held. A cell left without water
// ends at the concentration its outflows carried.
double LimitedMixedConcentration(double c0, double held, double inflow, double inflowLoad, double outflow);

// Start head of layer 1 [m] from the elevation z and the groundwater distance
// d (negative below the surface); ponded water or surface storage [mm] count
// only when the table is at the surface (|d| < 0.001).
double StartHead(double elevation, double distance, bool pondsUsed, double ponding, bool surfaceStorageUsed,
                 double surfaceStorage);

// The name of the start-of-sub-step head grid: "_old" before the extension of
// the file name (a "." after the last "/"), else at the end.
std::string OldHeadFileName(const std::string& headFileName);
// The file of the water a layer's tracer mixing holds, beside its heads:
// "gw_head_2.asc" gives "gw_head_2_mixing_water.asc".
std::string MixingWaterFileName(const std::string& headFileName);

// Records of the control point buffer: 2097152 bytes at 48 L + 40 bytes a
// record, at least 1.
int64_t ControlPointCapacity(int layers);

// Decay factor of one sub-step for a half-life in days.
double DecayFactor(double intervalMinutes, int subSteps, double halfLifeDays);

}  // namespace gwflow
