// One sub-step of surface routing: the take-over of the soil model's direct
// runoff, then iterations of an adaptive sub time step in two parallel
// phases, the fluxes of every cell and the exchange of water between cells.

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <omp.h>

#include "framework/diagnostics_writer.h"
#include "framework/parallel_rows.h"
#include "framework/tracer_info.h"
#include "framework/zonetable.h"
#include "lateral/surfrout.h"
#include "parameters/landuse.h"

using namespace surfrout;

namespace {

std::pair<int32_t, int32_t> ColumnRange(const RowExtent* extents, int32_t row, int32_t ncols) {
    if (!extents) return {1, ncols};
    return {std::max<int32_t>(1, extents[row].first), std::min<int32_t>(ncols, extents[row].last)};
}

}  // namespace

bool surfaceroutingclass::ExistingNeighbour(int32_t row, int32_t col, int d) const {
    const int32_t r = row + RowOffset[d], c = col + ColOffset[d];
    if (r < 1 || r > NRows || c < 1 || c > NCols) return false;
    return ZoneGrid[r][c] != NoData;
}

uint8_t surfaceroutingclass::ExistingNeighbours(int32_t row, int32_t col) const {
    uint8_t bits = 0;
    if (row > 1 && row < NRows && col > 1 && col < NCols) {
        for (int d = 1; d <= 8; ++d)
            if (ZoneGrid[row + RowOffset[d]][col + ColOffset[d]] != NoData) bits |= static_cast<uint8_t>(1u << (d - 1));
    } else {
        for (int d = 1; d <= 8; ++d)
            if (ExistingNeighbour(row, col, d)) bits |= static_cast<uint8_t>(1u << (d - 1));
    }
    return bits;
}

bool surfaceroutingclass::ValidNeighbour(int32_t row, int32_t col, int d) const {
    const int32_t r = row + RowOffset[d], c = col + ColOffset[d];
    if (r < 1 || r > NRows || c < 1 || c > NCols) return false;
    return ZoneGrid[r][c] > 0;
}

// Methods 1 and 2 route over the bed: depths do not enter their geometry.
double surfaceroutingclass::OwnDepthForGeometry(int32_t row, int32_t col) const {
    return FlowpathMethod >= 3 ? Depth[row][col] : 0.0;
}

double surfaceroutingclass::NeighbourDepth(int32_t row, int32_t col, int d) const {
    if (FlowpathMethod < 3 || !ValidNeighbour(row, col, d)) return 0.0;
    return Depth[row + RowOffset[d]][col + ColOffset[d]];
}

int surfaceroutingclass::LanduseOf(int32_t row, int32_t col) const {
    for (int k = LayerCount; k >= 1; --k) {
        const double position = Landuse[static_cast<size_t>(k)][row][col];
        if (position != -9999 && position >= 1 && position <= Settings.LanduseCount) return k;
    }
    return 0;
}

void surfaceroutingclass::CheckLanduse() {
    for (int32_t i = 1; i <= NRows; ++i) {
        const auto [first, last] = ColumnRange(RowExtents, i, NCols);
        for (int32_t j = first; j <= last; ++j) {
            if (!IsModelCell(i, j) || (Settings.LanduseTable && LanduseOf(i, j) > 0)) continue;
            if (Writer) {
                *Writer << "FATAL: the cell in row " << i << ", column " << j << " has no land use in any layer of "
                        << "the land-use grids; " << ModuleName << " needs the flow resistance of every cell"
                        << "[end-entry]";
            }
            throw 33;
        }
    }
}

int surfaceroutingclass::SteepestWaterSurfaceSlope(int32_t row, int32_t col, double* slope, double* angle) {
    *slope = 0;
    *angle = 0;
    if (IsRiverCell(row, col)) return 1;
    Neighbourhood cell;
    cell.H[0] = Elevation[row][col] + OwnDepthForGeometry(row, col);
    cell.z[0] = Elevation[row][col];
    bool interior = row > 1 && row < NRows && col > 1 && col < NCols;
    for (int d = 1; d <= 8; ++d) {
        cell.valid[d] = ValidNeighbour(row, col, d);
        interior = interior && cell.valid[d];
        if (cell.valid[d]) {
            const double z = Elevation[row + RowOffset[d]][col + ColOffset[d]];
            cell.z[d] = z;
            cell.H[d] = z + NeighbourDepth(row, col, d);
        }
    }
    cell.interior = interior;
    const SlopeAndAspect s = SteepestSlope(cell, CellSize);
    *slope = s.slope;
    *angle = s.angle;
    return interior ? 2 : 3;
}

void surfaceroutingclass::OutflowWeights(int32_t row, int32_t col, int* kind, int iteration, double slope,
                                         double angle) {
    if (*kind == 0 || *kind == 1) return;
    double* w = Weights[row][col];
    double* v = Velocity[row][col];
    double old[9];
    for (int d = 1; d <= 8; ++d) {
        old[d] = w[d];
        w[d] = 0;
    }
    const double H = Elevation[row][col] + OwnDepthForGeometry(row, col);
    double drop[9] = {};
    bool existing[9] = {};
    for (int d = 1; d <= 8; ++d) {
        existing[d] = ExistingNeighbour(row, col, d);
        if (existing[d]) drop[d] = H - (Elevation[row + RowOffset[d]][col + ColOffset[d]] + NeighbourDepth(row, col, d));
    }
    bool byAngle = false;
    if (slope != 0 && *kind == 2) {
        double split[9];
        const int main = WeightsByAngle(angle, Curvature[row][col], FlowpathMethod, split);
        v[0] = main;
        double sum = 0;
        for (int d = 1; d <= 8; ++d) {
            if (split[d] > 0 && drop[d] < 0) split[d] = 0;
            sum += split[d];
        }
        if (sum != 0) {
            for (int d = 1; d <= 8; ++d) w[d] = split[d] / sum;
            byAngle = true;
        } else {
            *kind = 3;
        }
    }
    if (!byAngle) {
        double split[9];
        v[0] = WeightsByDrops(drop, existing, FlowpathMethod, split);
        for (int d = 1; d <= 8; ++d) w[d] = split[d];
    }
    v[9] = Surface[row][col] / 1000 + Elevation[row][col];
    w[0] = 0;
    if (iteration > 0) {
        int same = 0;
        for (int d = 1; d <= 8; ++d)
            if (std::fabs(w[d] - old[d]) <= 0.01) ++same;
        w[0] = same;
    }
}

bool surfaceroutingclass::DirectionalVelocityAndFlux(int32_t row, int32_t col, int iteration, int mark) {
    double* w = Weights[row][col];
    double* v = Velocity[row][col];
    double* q = Fluxes[row][col];
    const bool recompute = w[0] < 8 || iteration == 0 || iteration == mark || FlowpathMethod == 5;
    bool still = false;
    if (recompute) {
        const double y = Depth[row][col];
        // Only water that flows feels the resistance of the land use: a
        // cell without depth, or without a direction to flow, needs none.
        bool flows = false;
        if (y > 0)
            for (int d = 1; d <= 8; ++d) flows = flows || w[d] > 0;
        if (!flows) {
            // Every direction has no velocity and no flux, as computing them gives.
            for (int d = 1; d <= 8; ++d) v[d] = q[d] = 0;
            q[0] = 0;
            still = true;
        } else {
            Resistance r;
            if (FlowpathMethod <= 4) {
                const int layer = LanduseOf(row, col);
                if (layer > 0) {
                    const LanduseType& use =
                        Settings.LanduseTable[static_cast<int>(Landuse[static_cast<size_t>(layer)][row][col])];
                    const int day = static_cast<int>(StepDay), month = static_cast<int>(StepMonth);
                    const int year = static_cast<int>(StepYear);
                    r.cultivation = use.GetSRCultivation();
                    r.kst = use.GetSRKST();
                    use.GetSRRoughCoeff1(&r.rough1[0], &r.rough1[1], &r.rough1[2]);
                    use.GetSRRoughCoeff2(&r.rough2[0], &r.rough2[1], &r.rough2[2]);
                    if (r.cultivation == 1)
                        r.residueCover = use.GetSRResidCovrgAtDate(nullptr, day, month, year, LayerCount,
                                                                   Elevation[row][col], row, col);
                    if (r.cultivation == 2) {
                        r.stemDiameter = use.GetSRStemDiameterAtDate(nullptr, day, month, year, layer,
                                                                     Elevation[row][col], row, col);
                        r.cropDistX = use.GetSRCropDistX();
                        r.cropDistY = use.GetSRCropDistY();
                        r.dragHighRe = use.GetSRCWR();
                    }
                }
            }
            const double H = Elevation[row][col] + OwnDepthForGeometry(row, col);
            double sum = 0;
            for (int d = 1; d <= 8; ++d) {
                DirectionFlow f;
                if (w[d] > 0 && y > 0) {
                    const double length = (d % 2 == 0) ? Diagonal * CellSize : CellSize;
                    const double zd = Elevation[row + RowOffset[d]][col + ColOffset[d]];
                    const double s = (H - (zd + NeighbourDepth(row, col, d))) / length;
                    if (FlowpathMethod == 5)
                        f = CappedFlow(y, s, length, CellSize, Controls.dtMin);
                    else
                        f = ResistedFlow(r, Controls, v[d], w[d], y, s, CellSize, CriticalShear[row][col]);
                }
                v[d] = f.velocity;
                q[d] = f.flux;
                sum += f.flux;
            }
            // No more than the cell's water may leave in the longest sub time step.
            if (FlowpathMethod <= 4 && sum > 0) {
                const double Z = CellSize * CellSize * y / Controls.dtMax / sum;
                if (Z < 1)
                    for (int d = 1; d <= 8; ++d)
                        if (q[d] > 0) q[d] *= Z;
            }
            q[0] = sum;
        }
    }
    const int main = static_cast<int>(v[0]);
    if (main >= 1 && main <= 8) q[0] = q[main];
    return still;
}

void surfaceroutingclass::ComputeFluxesRow(int32_t row, int iteration, int mark, double dt) {
    const auto [first, last] = ColumnRange(RowExtents, row, NCols);
    ColumnSpan span;
    for (int32_t col = first; col <= last; ++col) {
        if (!IsModelCell(row, col)) continue;
        CellWeights(row, col, iteration);
        if (DirectionalVelocityAndFlux(row, col, iteration, mark)) continue;
        if (span.First > span.Last) span.First = col;
        span.Last = col;
    }
    // Fluxes this pass does not write may be anything.
    if (!ShortStillExchange || RowForeignCells[static_cast<size_t>(row)]) span = ColumnSpan{0, NCols + 1};
    FlowSpans[static_cast<size_t>(row)] = span;
    if (dt > 0) {
        const auto [from, to] = FlowColumns(row);
        LimitOutflowRow(row, dt, from, to);
    }
}

std::pair<int32_t, int32_t> surfaceroutingclass::FlowColumns(int32_t row) const {
    const auto [first, last] = ColumnRange(RowExtents, row, NCols);
    const ColumnSpan span = FlowSpans[static_cast<size_t>(row)];
    return {std::max(first, span.First), std::min(last, span.Last)};
}

void surfaceroutingclass::CellWeights(int32_t row, int32_t col, int iteration) {
    BedGeometry* kept = nullptr;
    if (!BedGeometries.empty()) {
        kept = &BedGeometries[static_cast<size_t>(row) * static_cast<size_t>(NCols + 2) + static_cast<size_t>(col)];
        if (kept->Main == RiverCellGeometry) return;
        if (kept->Main != UnknownGeometry) {
            // The weights in the stack are the ones OutflowWeights would
            // write again: only the main direction, the water surface and
            // the count of unchanged weights are set.
            double* w = Weights[row][col];
            double* v = Velocity[row][col];
            v[0] = kept->Main;
            v[9] = Surface[row][col] / 1000 + Elevation[row][col];
            w[0] = iteration > 0 ? kept->Same : 0;
            return;
        }
    }
    double slope = 0, angle = 0;
    int kind = SteepestWaterSurfaceSlope(row, col, &slope, &angle);
    OutflowWeights(row, col, &kind, iteration, slope, angle);
    if (!kept) return;
    if (kind == 1) {
        kept->Main = RiverCellGeometry;
        return;
    }
    const double* w = Weights[row][col];
    // Later iterations find every finite weight unchanged.
    int same = 0;
    for (int d = 1; d <= 8; ++d)
        if (std::isfinite(w[d])) ++same;
    kept->Main = static_cast<int8_t>(Velocity[row][col][0]);
    kept->Same = static_cast<int8_t>(same);
}

// A cell gives away no more than its water in one sub time step: its
// neighbours receive exactly what it loses.
void surfaceroutingclass::LimitOutflowRow(int32_t row, double dt, int32_t first, int32_t last) {
    const double area = CellSize * CellSize;
    for (int32_t col = first; col <= last; ++col) {
        if (!IsModelCell(row, col)) continue;
        double* q = Fluxes[row][col];
        double sum = 0;
        for (int d = 1; d <= 8; ++d)
            if (q[d] > 0) sum += q[d];
        if (!(sum > 0)) continue;
        const double available = std::max(0.0, Surface[row][col]) * area / (1000 * dt);
        if (sum <= available) continue;
        const double factor = available / sum;
        for (int d = 0; d <= 8; ++d)
            if (q[d] > 0) q[d] *= factor;
    }
}

double surfaceroutingclass::ShortestTravelTimeRow(int32_t row, int32_t first, int32_t last) const {
    double tmin = NoFlow;
    for (int32_t j = first; j <= last; ++j) {
        if (!IsModelCell(row, j)) continue;
        for (int d = 1; d <= 8; ++d) {
            const double v = Velocity[row][j][d];
            if (Weights[row][j][d] > 0.0001 && v > 0.00001) tmin = std::min(tmin, CellSize / v);
        }
    }
    return tmin;
}

// A minimum: the same over the rows in any grouping.
double surfaceroutingclass::ShortestTravelTime() {
    double tmin = NoFlow;
    for (int32_t i = 1; i <= NRows; ++i) {
        const auto [first, last] = ColumnRange(RowExtents, i, NCols);
        tmin = std::min(tmin, ShortestTravelTimeRow(i, first, last));
    }
    return tmin;
}

void surfaceroutingclass::GatherInflow(int32_t row, int32_t col, double dt, double* loads) {
    double in = 0;
    for (int k = 1; k <= TracerCount; ++k) loads[k] = 0;
    const unsigned bits =
        NeighbourBits[static_cast<size_t>(row) * static_cast<size_t>(NCols + 2) + static_cast<size_t>(col)];
    // No flux adds +0 or -0 to the sums, which start at +0 and so never are
    // -0: they stay as they are unless a concentration is not finite.
    if (bits == 0xFFu && SnapshotFinite[static_cast<size_t>(row) - 1] && SnapshotFinite[static_cast<size_t>(row)] &&
        SnapshotFinite[static_cast<size_t>(row) + 1]) {
        // All eight neighbours, every start concentration finite: every flux
        // goes into the inflow in direction order, a zero one changing
        // nothing; only the tracer loads skip it. Direction d takes the
        // neighbour's flux towards the cell, Opposite(d).
        double flux[9] = {0};
        for (int d = 1; d <= 8; ++d) flux[d] = Fluxes[row + RowOffset[d]][col + ColOffset[d]][Opposite(d)];
        for (int d = 1; d <= 8; ++d) in += flux[d];
        if (TracerCount > 0) {
            for (int d = 1; d <= 8; ++d) {
                if (flux[d] == 0) continue;
                const int32_t r = row + RowOffset[d], c = col + ColOffset[d];
                for (int k = 1; k <= TracerCount; ++k)
                    loads[k] += flux[d] * TracerSnapshot[static_cast<size_t>(k)][r][c];
            }
        }
    } else {
        for (int d = 1; d <= 8; ++d) {
            if (!(bits & (1u << (d - 1)))) continue;
            const int32_t r = row + RowOffset[d], c = col + ColOffset[d];
            const double flux = Fluxes[r][c][Opposite(d)];
            if (flux == 0 && SnapshotFinite[static_cast<size_t>(r)]) continue;
            in += flux;
            for (int k = 1; k <= TracerCount; ++k) loads[k] += flux * TracerSnapshot[static_cast<size_t>(k)][r][c];
        }
    }
    double out = 0;
    const double* q = Fluxes[row][col];
    for (int d = 1; d <= 8; ++d)
        if (q[d] > 0) out += q[d];
    QIn[row][col] = in * dt;
    QOut[row][col] = out * dt;
    for (int k = 1; k <= TracerCount; ++k) loads[k] *= 1000 * dt;
}

void surfaceroutingclass::ApplyFluxesRow(int32_t row, double dt) {
    const auto [first, last] = ColumnRange(RowExtents, row, NCols);
    const double area = CellSize * CellSize;
    double loads[10] = {};
    // The columns whose cells may have a flux of their own or from a neighbour.
    int32_t flowFirst = NCols + 2, flowLast = -1;
    for (int32_t r = row - 1; r <= row + 1; ++r) {
        const ColumnSpan span = FlowSpans[static_cast<size_t>(r)];
        if (span.First > span.Last) continue;
        flowFirst = std::min(flowFirst, span.First - 1);
        flowLast = std::max(flowLast, span.Last + 1);
    }
    for (int32_t col = first; col <= last; ++col) {
        if (!IsModelCell(row, col)) continue;
        double& S = Surface[row][col];
        // Without flux the inflow and outflow are +0; without water the
        // cell keeps none after the exchange, and its concentrations become
        // 0 whatever the tracer loads.
        const bool still = (col < flowFirst || col > flowLast) && !(S > 0);
        if (still) {
            QIn[row][col] = 0.0 * dt;
            QOut[row][col] = 0.0 * dt;
        } else {
            GatherInflow(row, col, dt, loads);
        }
        double& in = QIn[row][col];
        double& out = QOut[row][col];
        in = in * 1000 / area;
        out = out * 1000 / area;
        const size_t grid = static_cast<size_t>(NRows + 2) * static_cast<size_t>(NCols + 2);
        const size_t at = static_cast<size_t>(row) * static_cast<size_t>(NCols + 2) + static_cast<size_t>(col);
        if (!still) {
            for (int k = 1; k <= TracerCount; ++k) {
                double& c = TracerStorage[static_cast<size_t>(k)].StorageGrid[row][col];
                const double net = loads[k] / area - c * out;
                TracerNetInflow[static_cast<size_t>(k - 1) * grid + at] += net;
                c = net + S * c;
            }
        }
        S = S + in - out;
        if (S < 0) {
            out += S;
            S = 0;
        }
        NetInflow[at] += in - out;
        for (int k = 1; k <= TracerCount; ++k) {
            double& c = TracerStorage[static_cast<size_t>(k)].StorageGrid[row][col];
            c = S > 0 ? c / S : 0.0;
        }
        if (IsRiverCell(row, col)) {
            DirectFlow[row][col] += S;
            for (int k = 1; k <= TracerCount; ++k) {
                double& c = TracerStorage[static_cast<size_t>(k)].StorageGrid[row][col];
                TracerQD[static_cast<size_t>(k)][row][col] += c * S;
                c = 0;
            }
            S = 0;
            Depth[row][col] = 0;
        } else {
            DirectFlow[row][col] = 0;
            for (int k = 1; k <= TracerCount; ++k) TracerQD[static_cast<size_t>(k)][row][col] = 0;
            Depth[row][col] = S / 1000;
        }
    }
}

double surfaceroutingclass::IceFreeShare(int32_t row, int32_t col) const {
    if (!IceShare) return 1.0;
    const double g = IceShare[row][col];
    return g == NoData || !std::isfinite(g) ? 1.0 : 1.0 - std::clamp(g, 0.0, 1.0);
}

void surfaceroutingclass::TakeOverRow(int32_t i) {
    const auto [first, last] = ColumnRange(RowExtents, i, NCols);
    const size_t grid = static_cast<size_t>(NRows + 2) * static_cast<size_t>(NCols + 2);
    // Existing cells outside the row's columns, or of another region.
    bool foreign = false;
    for (int32_t j = 1; j < std::min(first, NCols + 1); ++j) foreign = foreign || ZoneGrid[i][j] != NoData;
    for (int32_t j = std::max(last + 1, 1); j <= NCols; ++j) foreign = foreign || ZoneGrid[i][j] != NoData;
    for (int32_t j = first; j <= last; ++j) {
        if (!IsModelCell(i, j)) {
            foreign = foreign || ZoneGrid[i][j] != NoData;
            continue;
        }
        // With the silting-up model the soil takes its direct runoff and
        // not the surface storage: what lies on the surface stays there,
        // with its tracers.
        // The soil model's direct runoff is in mm over the cell's ice-free
        // part, the surface water in mm over the whole cell. A cell all
        // glacier has no soil column to take the water that flowed onto
        // it: the water stays on the surface and flows on.
        double& S = Surface[i][j];
        const double iceFree = IceFreeShare(i, j);
        const double kept = SiltingUpRunoff || iceFree <= 0 ? S : 0.0;
        const double runoff = DirectFlow[i][j];
        const double direct = runoff * iceFree;
        S = kept + direct;
        Depth[i][j] = S / 1000;
        for (int k = 1; k <= TracerCount; ++k) {
            double& qd = TracerQD[static_cast<size_t>(k)][i][j];
            double& surface = TracerSurface[static_cast<size_t>(k)][i][j];
            const double factor = ConcentrationsFromSiltingUp ? 1.0 : TracerDecay[static_cast<size_t>(k)];
            // The soil model hands an evaporating tracer's direct runoff
            // as a concentration and any other tracer's as an amount
            // (concentration x mm); on the surface both are concentrations.
            const bool evaporating = Tracers && Tracers[k].evaporating;
            const double concentration = evaporating ? qd : (runoff > 0 ? qd / runoff : 0.0);
            // The water kept on the surface brings the concentration it
            // had at the end of the last sub-step.
            const double mixed = kept > 0 ? (kept * surface + direct * concentration) / S : concentration;
            TracerStorage[static_cast<size_t>(k)].StorageGrid[i][j] = mixed * factor;
            if (factor != 1)
                TracerDecayed[static_cast<size_t>(k - 1) * grid + static_cast<size_t>(i) * static_cast<size_t>(NCols + 2) +
                              static_cast<size_t>(j)] += S * mixed * (1 - factor);
            surface = 0;
            qd = 0;
        }
        DirectFlow[i][j] = 0;
        NeighbourBits[static_cast<size_t>(i) * static_cast<size_t>(NCols + 2) + static_cast<size_t>(j)] =
            ExistingNeighbours(i, j);
    }
    RowForeignCells[static_cast<size_t>(i)] = foreign;
}

// The concentrations every cell starts an exchange with: a cell takes its
// neighbours' from here while they change their own.
void surfaceroutingclass::SnapshotRow(int32_t row) {
    bool finite = true;
    for (int k = 1; k <= TracerCount; ++k) {
        const double* from = TracerStorage[static_cast<size_t>(k)].StorageGrid[row];
        std::copy(from + 1, from + NCols + 1, TracerSnapshot[static_cast<size_t>(k)][row] + 1);
        // Every column is looked at: a test without a branch per value.
        for (int32_t c = 1; c <= NCols; ++c) finite &= std::isfinite(from[c]);
    }
    SnapshotFinite[static_cast<size_t>(row)] = finite;
}

void surfaceroutingclass::RunTimeStep(int64_t, int64_t, int64_t, int64_t) {
    if (Method == 0) return;
    RowShortest.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, NoFlow);
    SnapshotFinite.resize(static_cast<size_t>(std::max(NRows, 0)) + 2);
    const size_t gridSize = static_cast<size_t>(std::max(NRows, 0) + 2) * static_cast<size_t>(std::max(NCols, 0) + 2);
    if (NetInflow.size() != gridSize || TracerNetInflow.size() != gridSize * static_cast<size_t>(std::max(TracerCount, 0)))
        ClearStepFlows();
    if (NeighbourBits.size() != gridSize) NeighbourBits.assign(gridSize, 0);
    // Rows 0 and NRows + 1 keep no flux.
    FlowSpans.resize(static_cast<size_t>(std::max(NRows, 0)) + 2);
    RowForeignCells.resize(static_cast<size_t>(std::max(NRows, 0)) + 2);
    const bool bed = KeepBedGeometry && FlowpathMethod < 3;
    if (!bed)
        BedGeometries.clear();
    else if (BedGeometries.size() != gridSize)
        BedGeometries.assign(gridSize, BedGeometry{});
    const size_t marks = static_cast<size_t>(std::max(NRows, 0)) + 2;
    if (RowMarksSize != marks) {
        FluxesDone = std::make_unique<std::atomic<int64_t>[]>(marks);
        ExchangeDone = std::make_unique<std::atomic<int64_t>[]>(marks);
        for (size_t r = 0; r < marks; ++r) {
            FluxesDone[r].store(IterationSerial, std::memory_order_relaxed);
            ExchangeDone[r].store(IterationSerial, std::memory_order_relaxed);
        }
        RowMarksSize = marks;
    }
    PrepareZoneCells();
    const bool threads = WorthThreads(static_cast<int64_t>(NRows) * NCols);
#pragma omp parallel if (threads)
    RouteInTeam();
    // A cell that changed its zone (or the first sub-step) sorts the cells
    // anew before the zone sums; else the team has added them already.
    if (!ZoneCellsCurrent()) {
        BuildZoneCells();
#pragma omp parallel if (threads)
        AddZoneSumsInTeam();
    }
    RethrowZoneSumFailure();
}

void surfaceroutingclass::SplitRowsIntoBlocks(int threads) {
    RowBlockStart = RowBlocksOfEqualCost(NRows, threads, [this](int32_t row) {
        const auto [first, last] = ColumnRange(RowExtents, row, NCols);
        // Every row copies its concentrations over all columns and looks at
        // its columns; on the 400 x 300 valley a row cost about as much as
        // 15 model cells more (sample counts per thread, 8 threads).
        int64_t cost = 1 + NCols / 25;
        for (int32_t col = first; col <= last; ++col) cost += IsModelCell(row, col) ? 1 : 0;
        return cost;
    });
}

std::pair<int32_t, int32_t> surfaceroutingclass::OwnRowBlock() const {
    const size_t t = static_cast<size_t>(omp_get_thread_num());
    return {RowBlockStart[t], RowBlockStart[t + 1]};
}

// Every thread keeps the iteration's bookkeeping itself and reaches the same
// values: the shortest travel time is a minimum, the same in any grouping.
// Within an iteration the fluxes of a cell's neighbours (and the
// concentrations they start with) are complete before the cell takes their
// water, and a cell computes its next fluxes only when its neighbours have
// taken their water (with the fluxes and concentrations it is about to
// replace) and have their new depths.
//
// A thread works on one block of neighbouring rows in every pass: a cell's
// neighbours then mostly lie in rows the same thread wrote in the pass before,
// in its own cache. Only the rows at the ends of a block wait, for the rows
// next to them in the blocks of other threads (each row notes the iteration
// it has finished); the first iteration, whose shortest travel time comes
// from all rows, ends its passes at barriers. Each row writes only its own
// cells, so the results do not depend on the blocks.
void surfaceroutingclass::RouteInTeam() {
    // Every thread reads the size before any thread may change it (after
    // the barrier), so the team agrees; a team of the last size meets no
    // barrier here.
    if (RowBlockStart.size() != static_cast<size_t>(omp_get_num_threads()) + 1) {
#pragma omp barrier
#pragma omp single
        SplitRowsIntoBlocks(omp_get_num_threads());
    }
    const auto [begin, end] = OwnRowBlock();
    // Marks of the rows next to the block; rows 0 and NRows + 1 have none.
    const bool above = begin > 1 && begin < end, below = end <= NRows && begin < end;
    int64_t serial = IterationSerial;
    for (int32_t row = begin; row < end; ++row) TakeOverRow(row);
    // The take-over counts as the exchange of an iteration before the first:
    // the first fluxes wait for the new depths of the rows next to the block.
    ++serial;
    if (begin < end) {
        ExchangeDone[static_cast<size_t>(begin)].store(serial, std::memory_order_release);
        ExchangeDone[static_cast<size_t>(end - 1)].store(serial, std::memory_order_release);
    }
    const double T = TimeInterval / std::max(1, SubSteps) * 60;
    if (T - 0.5 * Controls.dtMin > 0) {
        int iteration = 0;
        double mark = 0, elapsed = 0, dt = 0, iterations = 1;
        do {
            const int markNow = static_cast<int>(mark);
            const double limit = iteration > 0 ? dt : 0.0;
            const bool first = iteration == 0;
            ++serial;
            if (above) WaitForRow(ExchangeDone[static_cast<size_t>(begin - 1)], serial - 1);
            if (below) WaitForRow(ExchangeDone[static_cast<size_t>(end)], serial - 1);
            for (int32_t row = begin; row < end; ++row) {
                ComputeFluxesRow(row, iteration, markNow, limit);
                if (first) {
                    // A cell outside the row's flow span has no velocity.
                    const auto [from, to] = FlowColumns(row);
                    RowShortest[static_cast<size_t>(row)] = ShortestTravelTimeRow(row, from, to);
                }
                SnapshotRow(row);
            }
            if (first) {
#pragma omp barrier
                double tmin = NoFlow;
                for (int32_t row = 1; row <= NRows; ++row) tmin = std::min(tmin, RowShortest[static_cast<size_t>(row)]);
                dt = SubTimeStep(T, tmin, Controls.dtMin, Controls.dtMax, &iterations);
                for (int32_t row = begin; row < end; ++row) {
                    const auto [from, to] = FlowColumns(row);
                    LimitOutflowRow(row, dt, from, to);
                }
            }
            if (begin < end) {
                FluxesDone[static_cast<size_t>(begin)].store(serial, std::memory_order_release);
                FluxesDone[static_cast<size_t>(end - 1)].store(serial, std::memory_order_release);
            }
            if (iteration == markNow) mark = std::floor(mark + iterations / (T / Controls.dtMax));
            ++iteration;
            if (above) WaitForRow(FluxesDone[static_cast<size_t>(begin - 1)], serial);
            if (below) WaitForRow(FluxesDone[static_cast<size_t>(end)], serial);
            for (int32_t row = begin; row < end; ++row) ApplyFluxesRow(row, dt);
            if (begin < end) {
                ExchangeDone[static_cast<size_t>(begin)].store(serial, std::memory_order_release);
                ExchangeDone[static_cast<size_t>(end - 1)].store(serial, std::memory_order_release);
            }
            elapsed += dt;
        } while (elapsed < T - 0.5 * Controls.dtMin);
    }
    // Closing a cell changes none of what the last exchange of the rows next
    // to the block reads (their own cells, and the fluxes and start
    // concentrations of this block).
    for (int32_t row = begin; row < end; ++row) CloseCellsRow(row);
#pragma omp barrier
    // Every thread took its serial from the member before the barrier.
#pragma omp master
    IterationSerial = serial;
    // Every thread sees the same notes after the barrier.
    if (ZoneCellsCurrent()) AddZoneSumsInTeam();
}

void surfaceroutingclass::FillFromNeighbours(int32_t row, int32_t col, double** grid) {
    double sum = 0;
    int count = 0;
    for (int d = 1; d <= 8; ++d) {
        const int32_t r = row + RowOffset[d], c = col + ColOffset[d];
        if (r < 1 || r > NRows || c < 1 || c > NCols || grid[r][c] == NoData) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0) grid[row][col] = sum / count;
}

void surfaceroutingclass::ComputePlanCurvature() {
    for (int32_t i = 1; i <= NRows; ++i) {
        for (int32_t j = 1; j <= NCols; ++j) {
            Curvature[i][j] = NoData;
            if (i == 1 || i == NRows || j == 1 || j == NCols) continue;
            double z[3][3];
            bool complete = true;
            for (int a = 0; a < 3 && complete; ++a)
                for (int b = 0; b < 3 && complete; ++b) {
                    z[a][b] = Elevation[i - 1 + a][j - 1 + b];
                    complete = z[a][b] != NoData;
                }
            if (complete) Curvature[i][j] = PlanCurvature(z, CellSize);
        }
    }
    for (int32_t i = 1; i <= NRows; ++i)
        for (int32_t j = 1; j <= NCols; ++j)
            if (IsModelCell(i, j) && Curvature[i][j] == NoData) FillFromNeighbours(i, j, Curvature);
}
