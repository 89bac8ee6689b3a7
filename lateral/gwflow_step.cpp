// One sub-step of the groundwater model: leakage, start values,
// transmissivities, the sweeps of every layer, flows, the hand-over of
// "baseflow", balances with the tracer mixing, and the control point.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include <omp.h>

#include "framework/diagnostics_writer.h"
#include "framework/parallel_rows.h"
#include "framework/exchange.h"
#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"
#include "lateral/gwflow_physics.h"

namespace {
constexpr double MissingNeighbour = -8888;
}  // namespace

void gwflowclass::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    // The sub-steps of one step share its date: the gains sum over them.
    const int64_t date = ((year * 13 + month) * 32 + day) * 25 + hour;
    const bool newStep = date != GainDate;
    GainDate = date;
    const double dt = SubStepSeconds();
    SizeRowPartials();
    const size_t cells = (static_cast<size_t>(std::max(NRows, 0)) + 1) * (static_cast<size_t>(std::max(NCols, 0)) + 1);
    const size_t tracers = Concentration.size();
    LayerBefore.resize(tracers);
    for (auto& layers : LayerBefore) {
        layers.resize(static_cast<size_t>(std::max(Layers, 0)) + 1);
        for (auto& grid : layers) grid.resize(cells);
    }
    OutflowConcentration.resize(tracers);
    for (auto& layers : OutflowConcentration) {
        layers.resize(static_cast<size_t>(std::max(Layers, 0)) + 1);
        for (auto& grid : layers)
            if (grid.size() != cells) grid.assign(cells, 0.0);
    }
    TracerIntoFirstLayer.resize(tracers);
    for (auto& grid : TracerIntoFirstLayer)
        if (newStep || grid.size() != cells) grid.assign(cells, 0.0);
    for (auto* gains : {&TracerFixedHeadGain, &TracerLeftWhereDry}) {
        gains->resize(tracers);
        for (auto& layers : *gains) {
            layers.resize(static_cast<size_t>(std::max(Layers, 0)) + 1);
            for (auto& grid : layers)
                if (newStep || grid.size() != cells) grid.assign(cells, 0.0);
        }
    }
    TracerResidualWater.resize(tracers);
    for (auto& grid : TracerResidualWater)
        if (newStep || grid.size() != cells) grid.assign(cells, 0.0);
#pragma omp parallel if (Parallel())
    SubStepInTeam(dt);
    PassSerial += PassesPerSubStep();
    for (int k = 1; k <= Layers; ++k) {
        SweepSerial += Solutions[static_cast<size_t>(k)].Sweeps;
        FinishLayer(k, Solutions[static_cast<size_t>(k)]);
    }
    FoldStepBalances();
    RecordControlPoint();
}

void gwflowclass::SizeRowPartials() {
    SizeFaceShapes();
    const size_t rows = static_cast<size_t>(std::max(NRows, 0)) + 1;
    const size_t layers = static_cast<size_t>(std::max(Layers, 0)) + 1;
    SweepPartials.assign(static_cast<size_t>(SweepRing) * rows, SweepPartial{});
    OscillationPartials.assign(layers * rows, OscillationPartial{});
    Solutions.assign(layers, LayerSolution{});
    RowFixedVolume.assign(layers * rows, 0.0);
    RowResidualVolume.assign(layers * rows, 0.0);
    RowDryVolume.assign(layers * rows, 0.0);
    RowDryCells.assign(layers * rows, 0);
    RowDrainedCells.assign(layers * rows, {});
    const size_t cells = static_cast<size_t>(std::max(NRows, 0)) * static_cast<size_t>(std::max(NCols, 0));
    if (SweepCells.size() != cells) SweepCells.resize(cells);
    if (SweepCellCount.size() != rows) SweepCellCount.assign(rows, 0);
    // One beyond the last row: an even last row has no odd row below it.
    if (RowMarkCount != rows + 1) {
        SweepRowDone = std::make_unique<std::atomic<int64_t>[]>(rows + 1);
        for (size_t r = 0; r <= rows; ++r) SweepRowDone[r].store(SweepSerial, std::memory_order_relaxed);
        RowPassDone = std::make_unique<std::atomic<int64_t>[]>(rows + 1);
        for (size_t r = 0; r <= rows; ++r) RowPassDone[r].store(PassSerial, std::memory_order_relaxed);
        RowMarkCount = rows + 1;
    }
}

void gwflowclass::SplitRowsIntoBlocks(int threads) {
    RowBlockStart = RowBlocksOfEqualCost(NRows, threads, [this](int32_t r) {
        // The passes look at every column of a row; a look costs about a
        // ninth of a model cell (sample counts per thread, 8 threads, the
        // 400 x 300 valley).
        int64_t cost = 1 + NCols / 9;
        for (int32_t c = 1; c <= NCols; ++c) cost += ModelCell(r, c) ? 1 : 0;
        return cost;
    });
    // Every thread has finished every sweep so far (the team is new).
    ThreadSweepDone = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(threads));
    for (size_t t = 0; t < static_cast<size_t>(threads); ++t)
        ThreadSweepDone[t].store(SweepSerial, std::memory_order_relaxed);
}

std::pair<int32_t, int32_t> gwflowclass::OwnRowBlock() {
    // Every thread reads the size before any thread may change it (after
    // the barrier), so the team agrees; a team of the last size meets no
    // barrier here.
    if (RowBlockStart.size() != static_cast<size_t>(omp_get_num_threads()) + 1) {
#pragma omp barrier
#pragma omp single
        SplitRowsIntoBlocks(omp_get_num_threads());
    }
    const size_t t = static_cast<size_t>(omp_get_thread_num());
    return {RowBlockStart[t], RowBlockStart[t + 1]};
}

// The passes of a sub-step. A thread works on one block of neighbouring rows
// in every pass, so that what a row reads of its neighbours mostly lies in
// the thread's own cache; each row writes only its own cells and partials,
// and the results do not depend on the blocks. A pass reads at most the rows
// next to a row, so a thread waits only for the rows next to its block: the
// first and the last row of every block note the pass the block has finished
// (RowPassDone), and before a pass a thread waits for the row above and the
// row below its block where that pass reads them or overwrites what the
// other thread's pass still reads. The sweeps order their rows by marks of
// their own (SweepInTeam).
void gwflowclass::SubStepInTeam(double dt) {
    const size_t rows = static_cast<size_t>(NRows) + 1;
    const auto [begin, end] = OwnRowBlock();
    const bool any = begin < end, above = any && begin > 1, below = any && end <= NRows;
    const int64_t base = PassSerial;
    auto finished = [&, begin = begin, end = end](int64_t pass) {
        if (!any) return;
        RowPassDone[static_cast<size_t>(begin)].store(base + pass, std::memory_order_release);
        RowPassDone[static_cast<size_t>(end - 1)].store(base + pass, std::memory_order_release);
    };
    auto waitAbove = [&, begin = begin](int64_t pass) {
        if (above) WaitForRow(RowPassDone[static_cast<size_t>(begin - 1)], base + pass);
    };
    auto waitBelow = [&, end = end](int64_t pass) {
        if (below) WaitForRow(RowPassDone[static_cast<size_t>(end)], base + pass);
    };
    for (int32_t r = begin; r < end; ++r) {
        // The leakage takes the heads the sub-step starts from.
        for (int k = 1; k < Layers; ++k) ComputeLeakageRows(k, r);
        for (int k = 1; k <= Layers; ++k) StartIterationRows(k, r);
    }
    finished(StartPass);
    // The faces towards the next row take its start heads.
    waitBelow(StartPass);
    for (int k = 1; k <= Layers; ++k) ComputeTransmissivitiesRows(k, begin, end);
    finished(TransmissivityPass);
    // The sweeps read the faces of the row above, and change the heads that
    // the row above reads for its faces. The rows below wait for this
    // block's faces alike; later the sweeps' own marks order the rows.
    waitAbove(TransmissivityPass);
    int64_t serial = SweepSerial;
    for (int k = 1; k <= Layers; ++k) {
        const LayerSolution solution = SolveLayerInTeam(k, dt, &serial, begin, end);
#pragma omp master
        Solutions[static_cast<size_t>(k)] = solution;
        // Reads only what the sweeps of this layer left in the thread's own
        // rows; only a logged line shows the oscillations.
        OscillationPartial* oscillations = OscillationPartials.data() + static_cast<size_t>(k) * rows;
        if (SolverLogged())
            for (int32_t r = begin; r < end; ++r) OscillationRow(k, r, oscillations);
    }
    // After the last sweep of a layer every thread waited for the whole team
    // to finish it: every head is final.
    for (int32_t r = begin; r < end; ++r) {
        for (int k = 1; k <= Layers; ++k) ComputeFlowsRows(k, r);
        BaseflowRow(dt, r);
    }
    finished(FlowPass);
    // The balances read the flows of the row above.
    waitAbove(FlowPass);
    if (TracerCount > 0 && Layers >= 2) {
        // The concentrations the lower layers' flows carry, which the
        // balances of every layer take: the whole team's before any.
        for (int k = 2; k <= Layers; ++k)
            for (int32_t r = begin; r < end; ++r) NoteOutflowsRow(k, dt, r);
#pragma omp barrier
#pragma omp single
        LimitDrainedCells();
    }
    for (int k = 1; k <= Layers; ++k) {
        for (int32_t r = begin; r < end; ++r) ComputeBalancesRows(k, dt, r);
        finished(FlowPass + k);
        // Finishing a layer changes the heads and concentrations of its rows
        // that the balances of the rows next to the block read: those
        // balances are done first. The next layer's balances read this
        // layer at their own cells alone, which this thread finished just
        // now.
        waitAbove(FlowPass + k);
        waitBelow(FlowPass + k);
        for (int32_t r = begin; r < end; ++r) FinishBalancesRow(k, r);
    }
}

void gwflowclass::BaseflowRow(double dt, int32_t r) {
    for (int32_t c = 1; c <= NCols; ++c) {
        if (!ModelCell(r, c)) continue;
        BaseflowGrid[r][c] =
            GlacierOf(r, c) < 1 ? (HeadStart[1][r][c] - Head[1][r][c]) * StorageCoeff[1][r][c] / dt : 0.0;
    }
}

void gwflowclass::FinishBalancesRow(int k, int32_t r) {
    // The tracers' rows of this layer: concentrations and mixed values.
    thread_local std::vector<std::pair<double*, const double*>> mixed;
    mixed.clear();
    for (int t = 1; t <= TracerCount && static_cast<size_t>(t) < Concentration.size(); ++t) {
        mixed.emplace_back(Concentration[static_cast<size_t>(t)][static_cast<size_t>(k)][r],
                           TracerTemporary[static_cast<size_t>(t)][r]);
    }
    const double noData = NoData;
    const double* zone = ZoneGrid[r];
    const double* regions = Regions ? Regions[r] : nullptr;
    double* head = Head[k][r];
    const size_t row = static_cast<size_t>(r) * (static_cast<size_t>(NCols) + 1);
    for (int32_t c = 1; c <= NCols; ++c) {
        if (regions && regions[c] != ProcessNumber) continue;
        const bool inside = zone[c] > noData;
        if (!inside) head[c] = noData;
        size_t t = 1;
        for (const auto& [conc, temporary] : mixed) {
            if (t < LayerBefore.size()) LayerBefore[t][static_cast<size_t>(k)][row + static_cast<size_t>(c)] = conc[c];
            conc[c] = inside ? temporary[c] : noData;
            ++t;
        }
    }
}

double gwflowclass::MixingVolume(int k, int32_t row, int32_t col, double head) const {
    const double top = Top[k][row][col], m = Thickness[k][row][col];
    const double saturated = head < top ? head - top + m : m;
    const double area = WidthX(row, col) * WidthY(row, col);
    double volume = MixingCoeff(row, col) * area * std::max(saturated, 0.0);
    // Above its top a lower layer holds, under pressure, the water of its own
    // storage coefficient besides, which it gives up as its head falls (the
    // solver's storage while the layer is confined).
    if (k > 1 && head > top) volume += StorageCoeff[k][row][col] * area * (head - top);
    return volume;
}

void gwflowclass::FoldStepBalances() {
    const size_t rows = static_cast<size_t>(NRows) + 1;
    for (int k = 1; k <= Layers; ++k) {
        for (size_t r = 1; r < rows; ++r) {
            StepFixedHeadVolume += RowFixedVolume[static_cast<size_t>(k) * rows + r];
            StepResidualVolume += RowResidualVolume[static_cast<size_t>(k) * rows + r];
            DryMixingVolume += RowDryVolume[static_cast<size_t>(k) * rows + r];
            DryMixingCells += RowDryCells[static_cast<size_t>(k) * rows + r];
        }
    }
}

void gwflowclass::ComputeLeakageRows(int k, int32_t r) {
    for (int32_t c = 1; c <= NCols; ++c) {
        if (Regions && Regions[r][c] != ProcessNumber) continue;
        if (ZoneGrid[r][c] == NoData || GlacierOf(r, c) >= 1) {
            Leak[k][r][c] = 0;
            continue;
        }
        // A cell without a leakage coefficient exchanges nothing.
        const double kolmation = Kolmation[k][r][c] > NoData ? Kolmation[k][r][c] : 0.0;
        Leak[k][r][c] = gwflow::Leakage(Head[k][r][c], Head[k + 1][r][c], Top[k + 1][r][c], kolmation);
    }
}

void gwflowclass::StartIterationRows(int k, int32_t r) {
    double** h = Head[k];
    double** hs = HeadStart[k];
    double** hp = HeadPrevious[k];
    double** hi = HeadIterate[k];
    // The rows of the radioactive tracers' concentrations and their decay
    // factors [per sub-step].
    thread_local std::vector<std::pair<double*, double>> decaying;
    decaying.clear();
    // The first layer's tracer decays with the soil's saturated zone.
    const int decayingTracers = k == 1 && FirstLayerWater ? 0 : TracerCount;
    for (int t = 1; t <= decayingTracers && static_cast<size_t>(t) < DecayPerSubStep.size(); ++t) {
        if (Tracers[t].radioactive) decaying.emplace_back(
            Concentration[static_cast<size_t>(t)][static_cast<size_t>(k)][r], DecayPerSubStep[static_cast<size_t>(t)]);
    }
    for (int32_t c = 1; c <= NCols; ++c) {
        if (!ModelCell(r, c) || GlacierOf(r, c) >= 1) continue;
        hp[r][c] = hs[r][c];
        if (k == 1) h[r][c] = StartHeadOf(r, c);
        hi[r][c] = h[r][c];
        hs[r][c] = h[r][c];
        for (const auto& [conc, factor] : decaying) conc[c] *= factor;
    }
}

// --- Transmissivities ----------------------------------------------------------

double gwflowclass::EffectiveThickness(int k, int32_t r, int32_t c) const {
    if (GlacierOf(r, c) >= 1) return 0;
    const double m = Thickness[k][r][c];
    if (k != 1) return m;
    if (FrozenSoil) {
        const double f = FrozenSoil[r][c];
        if (f > NoData) return std::max(m - f, 0.0);
    } else if (Permafrost) {
        // The thaw depth is positive: frozen ground below it carries no water.
        const double d = Permafrost[r][c];
        if (d > NoData) return std::min(m, d);
    }
    return m;
}

void gwflowclass::ComputeTransmissivitiesRows(int k, int32_t begin, int32_t end) {
    // What the faces take of a cell of the model outside glaciers, looked at
    // once: a row's cells serve its own faces and, kept, the faces of the
    // row above (nothing in this pass changes them).
    struct Side {
        gwflow::CellTransmissivities t;
        double head = 0, kx = 0, ky = 0, glacier = 0;
        bool usable = false;
    };
    thread_local std::vector<Side> rowA, rowB;
    const size_t width = static_cast<size_t>(NCols) + 2;
    if (rowA.size() < width) rowA.resize(width);
    if (rowB.size() < width) rowB.resize(width);
    Side* own = rowA.data();
    Side* following = rowB.data();
    double** h = Head[k];
    double** top = Top[k];
    double** m = Thickness[k];
    auto sides = [&](int32_t r, Side* row) {
        for (int32_t c = 1; c <= NCols; ++c) {
            Side& s = row[c];
            const double g = GlacierOf(r, c);
            s.usable = ModelCell(r, c) && g < 1;
            if (!s.usable) continue;
            s.head = h[r][c];
            s.kx = Kx[k][r][c];
            s.ky = Ky[k][r][c];
            s.glacier = g;
            s.t = gwflow::CellSides(s.head, top[r][c], EffectiveThickness(k, r, c), m[r][c], s.kx, s.ky, g);
        }
        row[NCols + 1].usable = false;
    };
    if (begin < end) sides(begin, own);
    for (int32_t r = begin; r < end; ++r) {
        const bool below = r < NRows;
        if (below) sides(r + 1, following);
        const double* zone = ZoneGrid[r];
        const double* zoneBelow = below ? ZoneGrid[r + 1] : nullptr;
        double* transX = TransX[k][r];
        double* transY = TransY[k][r];
        for (int32_t c = 1; c <= NCols; ++c) {
            const Side& cell = own[c];
            if (!cell.usable) {
                transX[c] = transY[c] = 0;
                continue;
            }
            // Another zone stops the flow with method 3. Towards the next
            // column the cell's own value takes "<=".
            {
                const Side& n = own[c + 1];
                const bool ok = n.usable && (Method != 3 || zone[c + 1] == zone[c]);
                gwflow::FaceSide side;
                if (ok) side = {n.t.xExclusive, n.head, n.kx, n.glacier};
                transX[c] = gwflow::FaceTransmissivity({cell.t.xInclusive, cell.head, cell.kx, cell.glacier}, side, ok);
            }
            {
                const Side& n = following[c];
                const bool ok = below && n.usable && (Method != 3 || zoneBelow[c] == zone[c]);
                gwflow::FaceSide side;
                if (ok) side = {n.t.yExclusive, n.head, n.ky, n.glacier};
                transY[c] = gwflow::FaceTransmissivity({cell.t.yExclusive, cell.head, cell.ky, cell.glacier}, side, ok);
            }
        }
        ConductancesRow(k, r);
        std::swap(own, following);
    }
}

void gwflowclass::SizeFaceShapes() {
    const size_t stride = static_cast<size_t>(NCols) + 1;
    const size_t cells = (static_cast<size_t>(NRows) + 1) * stride;
    if (FaceShapeX.size() == cells) return;
    FaceShapeX.assign(cells, 0.0);
    FaceShapeY.assign(cells, 0.0);
    for (int32_t r = 1; r <= NRows; ++r) {
        for (int32_t c = 1; c <= NCols; ++c) {
            const double dx = WidthX(r, c), dy = WidthY(r, c);
            const size_t at = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
            if (c < NCols) FaceShapeX[at] = gwflow::FaceShape(dy, WidthY(r, c + 1), dx, WidthX(r, c + 1));
            if (r < NRows) FaceShapeY[at] = gwflow::FaceShape(dx, WidthX(r + 1, c), dy, WidthY(r + 1, c));
        }
    }
}

// The conductances of the faces towards the next column and row, from the
// transmissivities of this row: both cells of a face use its one
// conductance, whatever their sizes (the mean width and distance of a face
// are the same from either side). The faces' shapes stay over the run.
void gwflowclass::ConductancesRow(int k, int32_t r) {
    double* cx = ConductX[k][r];
    double* cy = ConductY[k][r];
    const double* tx = TransX[k][r];
    const double* ty = TransY[k][r];
    const size_t at = static_cast<size_t>(r) * (static_cast<size_t>(NCols) + 1);
    const double* shapeX = FaceShapeX.data() + at;
    const double* shapeY = FaceShapeY.data() + at;
    for (int32_t c = 1; c <= NCols; ++c) {
        cx[c] = c < NCols ? gwflow::ShapedConductance(shapeX[c], tx[c]) : 0.0;
        cy[c] = r < NRows ? gwflow::ShapedConductance(shapeY[c], ty[c]) : 0.0;
    }
}

// --- Solver --------------------------------------------------------------------

// The first sweep of a layer in a sub-step notes the row's cells that the
// sweeps change, each with what stays the same over the sweeps (the
// conductances, the cell's own start head and coefficients); every sweep
// then goes through the noted cells in column order. The start heads of the
// neighbours are read anew in every sweep: a fixed head sets its cell's.
void gwflowclass::NoteSweepCellsRow(int k, double dt, int32_t r) {
    double** hs = HeadStart[k];
    double** top = Top[k];
    double** conductX = ConductX[k];
    double** conductY = ConductY[k];
    SweepCell* cells = SweepCells.data() + static_cast<size_t>(r - 1) * static_cast<size_t>(NCols);
    int32_t count = 0;
    for (int32_t c = 1; c <= NCols; ++c) {
        if (!ModelCell(r, c) || !(ZoneGrid[r][c] > NoData) || GlacierOf(r, c) >= 1) continue;
        SweepCell& cell = cells[count++];
        cell.Col = c;
        cell.Fixed = FixedHead[k][r][c];
        if (cell.Fixed != NoData) continue;
        const double ho = hs[r][c];
        const double dx = WidthX(r, c), dy = WidthY(r, c);
        gwflow::CellEquation e;
        // The faces' conductances of this sub-step (ConductancesRow).
        e.conductance[0] = r > 1 ? conductY[r - 1][c] : 0.0;
        e.conductance[1] = c < NCols ? conductX[r][c] : 0.0;
        e.conductance[2] = r < NRows ? conductY[r][c] : 0.0;
        e.conductance[3] = c > 1 ? conductX[r][c - 1] : 0.0;
        e.ownStart = ho;
        e.storage = SolverStorage(k, r, c);
        e.leakage = Leak[k][r][c] - (k > 1 ? Leak[k - 1][r][c] : 0.0);
        const double q = FixedInflow[k][r][c];
        e.inflow = q > NoData ? q : 0.0;
        e.area = dx * dy;
        e.dt = dt;
        e.alpha = Alpha;
        cell.Constants = gwflow::PrepareCell(e);
        cell.Confined = ho >= top[r][c];
    }
    SweepCellCount[static_cast<size_t>(r)] = count;
}

// One cell of a row's sweep; a row's state is its own, so that two rows of
// one colour can go through their cells side by side.
struct gwflowclass::RowSweep {
    const SweepCell* Cells = nullptr;
    int32_t Count = 0, At = 0, Row = 0;
    gwflow::LargestChange Largest;
    double RelaxSum = 0, RelaxCount = 0;
    int64_t Unsolvable = 0;
};

inline void gwflowclass::SweepNextCell(int k, RowSweep& s) {
    const SweepCell& cell = s.Cells[s.At++];
    double** h = Head[k];
    double** hs = HeadStart[k];
    const int32_t r = s.Row, c = cell.Col;
    if (cell.Fixed != NoData) {
        h[r][c] = hs[r][c] = HeadPrevious[k][r][c] = cell.Fixed;
        return;
    }
    if (!cell.Constants.solvable) {
        // Nothing acts on the cell: its head stays.
        ++s.Unsolvable;
        return;
    }
    const double h0 = h[r][c];
    const int32_t nr[4] = {r - 1, r, r + 1, r};
    const int32_t nc[4] = {c, c + 1, c, c - 1};
    double startHead[4], currentHead[4];
    // No face (also at the grid's edge): the cell's own head.
    for (int x = 0; x < 4; ++x) {
        const bool face = cell.Constants.conductance[x] != 0;
        startHead[x] = face ? hs[nr[x]][nc[x]] : h0;
        currentHead[x] = face ? h[nr[x]][nc[x]] : h0;
    }
    const double hGS = gwflow::GaussSeidelValue(cell.Constants, Alpha, startHead, currentHead);
    s.Largest.Add(std::fabs(hGS - h0), cell.Confined);
    h[r][c] = hGS;
    if (AdaptiveRelaxation) {
        double& hi = HeadIterate[k][r][c];
        const double w = gwflow::AdaptiveFactor(hGS, h0, hi);
        h[r][c] = h0 + w * (hGS - h0);
        hi = h0;
        s.RelaxSum += w;
        s.RelaxCount += 1;
    } else if (SorParameter != 1) {
        h[r][c] = h0 + SorParameter * (hGS - h0);
    }
}

// Up to SweepLanes rows of one colour: each reads only rows of the other
// colour, so going through their cells side by side (the next cell of a row
// waits for the one before it) changes nothing but the time.
void gwflowclass::SorSweepRows(int k, double dt, const int32_t* rows, int n, SweepPartial* partials, bool first) {
    RowSweep lanes[SweepLanes];
    for (int i = 0; i < n; ++i) {
        const int32_t row = rows[i];
        if (first) NoteSweepCellsRow(k, dt, row);
        lanes[i].Row = row;
        lanes[i].Cells = SweepCells.data() + static_cast<size_t>(row - 1) * static_cast<size_t>(NCols);
        lanes[i].Count = SweepCellCount[static_cast<size_t>(row)];
    }
    for (bool any = true; any;) {
        any = false;
        for (int i = 0; i < n; ++i) {
            if (lanes[i].At >= lanes[i].Count) continue;
            SweepNextCell(k, lanes[i]);
            any = true;
        }
    }
    for (int i = 0; i < n; ++i) {
        const RowSweep& l = lanes[i];
        partials[l.Row] = SweepPartial{l.Largest.Value(), l.RelaxSum, l.RelaxCount, l.Unsolvable};
    }
}

// Odd rows, then even rows: a row reads only rows of the other colour, which
// no thread writes meanwhile. No barrier ends a sweep; every row notes the
// sweep it has finished (SweepRowDone, `serial` grows with every sweep of
// the run), and a row waits only for its neighbours in other threads'
// blocks (within a block the order of the rows does it):
// - an even row reads the heads its odd neighbours wrote in this sweep: it
//   waits for them to finish this sweep;
// - an odd row reads the heads its even neighbours wrote in the last sweep
//   (of this layer, or the start heads in a layer's first sweep, which the
//   team's last sweep of the layer before or the passes before the sweeps
//   ordered): it waits for them to finish the last sweep. The neighbour's
//   even row writes again only after this odd row's sweep, so what it reads
//   is not yet overwritten, and the odd row overwrites nothing the even row
//   still reads;
// - start heads, fixed heads and their previous heads (HeadStart,
//   HeadPrevious), HeadIterate, the noted cells (SweepCells,
//   SweepCellCount) and the partials of a row are written by the row's own
//   thread; only the start heads are read by the neighbour rows, and they
//   change with the heads (a fixed head) under the same marks;
// - the partials of a sweep are read by the threads that fold it after the
//   whole team has finished the sweep (SolveLayerInTeam); a set is filled
//   again SweepRing sweeps later, once every thread has finished the sweep
//   after it;
// - after a layer's last sweep every thread folds it, so the whole team has
//   finished it before anything reads the layer's heads across blocks
//   (the oscillations read the thread's own rows, the flows the next row).
void gwflowclass::SweepInTeam(int k, double dt, SweepPartial* partials, int64_t serial, int32_t begin,
                              int32_t end, bool first) {
    std::atomic<int64_t>* done = SweepRowDone.get();
    int32_t rows[SweepLanes];
    auto group = [&](int32_t r) {
        int n = 0;
        for (int32_t row = r; row < end && n < SweepLanes; row += 2) rows[n++] = row;
        return n;
    };
    auto noteDone = [&](int n) {
        for (int i = 0; i < n; ++i) done[rows[i]].store(serial, std::memory_order_release);
    };
    for (int32_t r = begin + (begin % 2 == 0 ? 1 : 0); r < end; r += 2 * SweepLanes) {
        const int n = group(r);
        if (rows[0] == begin && begin > 1) WaitForRow(done[begin - 1], serial - 1);
        if (rows[n - 1] == end - 1 && end <= NRows) WaitForRow(done[end], serial - 1);
        SorSweepRows(k, dt, rows, n, partials, first);
        noteDone(n);
    }
    for (int32_t r = begin + (begin % 2 == 0 ? 0 : 1); r < end; r += 2 * SweepLanes) {
        const int n = group(r);
        WaitForRow(done[r - 1], serial);
        for (int i = 0; i < n; ++i)
            if (rows[i] < NRows) WaitForRow(done[rows[i] + 1], serial);
        SorSweepRows(k, dt, rows, n, partials, first);
        noteDone(n);
    }
}

gwflowclass::SweepPartial gwflowclass::FoldSweep(const SweepPartial* partials) const {
    SweepPartial total;
    for (int32_t r = 1; r <= NRows; ++r) {
        const SweepPartial& row = partials[r];
        if (row.Largest > total.Largest) total.Largest = row.Largest;
        total.RelaxSum += row.RelaxSum;
        total.RelaxCount += row.RelaxCount;
        total.Unsolvable += row.Unsolvable;
    }
    return total;
}

// Every thread takes the same decision to sweep again. The largest change
// is a maximum: a thread whose own rows changed by more than the tolerance
// knows that another sweep follows (if one is left) and starts it; any
// other thread waits for the whole team to finish the sweep and folds all
// rows itself. The last sweep of a layer is thus folded by every thread,
// from the same complete set of partials, in row order. Sweeps of the run
// fill the sets of partials in turn (SweepRing of them): before a thread
// fills a set again, every thread has finished the sweep after the one that
// filled it last, so nobody folds it any more.
gwflowclass::LayerSolution gwflowclass::SolveLayerInTeam(int k, double dt, int64_t* serial, int32_t begin,
                                                         int32_t end) {
    const size_t rows = static_cast<size_t>(NRows) + 1;
    const size_t threads = RowBlockStart.size() - 1;
    std::atomic<int64_t>* team = ThreadSweepDone.get();
    auto waitForTeam = [&](int64_t sweep) {
        for (size_t t = 0; t < threads; ++t) WaitForRow(team[t], sweep);
    };
    LayerSolution solution;
    for (;;) {
        ++solution.Sweeps;
        const int64_t sweep = ++*serial;
        waitForTeam(sweep - SweepRing + 1);
        SweepPartial* partials = SweepPartials.data() + static_cast<size_t>(sweep % SweepRing) * rows;
        SweepInTeam(k, dt, partials, sweep, begin, end, solution.Sweeps == 1);
        team[static_cast<size_t>(omp_get_thread_num())].store(sweep, std::memory_order_release);
        if (solution.Sweeps < MaxSweeps) {
            double largest = 0;
            for (int32_t r = begin; r < end; ++r)
                if (partials[r].Largest > largest) largest = partials[r].Largest;
            if (largest > Tolerance) continue;
        }
        waitForTeam(sweep);
        solution.Last = FoldSweep(partials);
        if (solution.Sweeps >= MaxSweeps || solution.Last.Largest <= Tolerance) return solution;
    }
}

void gwflowclass::OscillationRow(int k, int32_t r, OscillationPartial* partials) const {
    double** h = Head[k];
    double** hs = HeadStart[k];
    double** hp = HeadPrevious[k];
    const double t = Tolerance;
    OscillationPartial row;
    for (int32_t c = 1; c <= NCols; ++c) {
        if (!ModelCell(r, c)) continue;
        const double a = hs[r][c] - hp[r][c];
        const double b = h[r][c] - hs[r][c];
        if ((a > t && b < -t) || (a < -t && b > t)) {
            ++row.Count;
            row.Sum += std::fabs(b);
            if (std::fabs(b) > row.Largest) row.Largest = std::fabs(b);
        }
    }
    partials[r] = row;
}

bool gwflowclass::SolverLogged() const {
    return LogInterval > 0 && Writer &&
           (static_cast<int64_t>(TimeShiftHours) + StepHour) % static_cast<int64_t>(LogInterval) == 0;
}

void gwflowclass::FinishLayer(int k, const LayerSolution& solution) {
    SweepCount = solution.Sweeps;
    LargestChange = solution.Last.Largest;
    RelaxationSum = solution.Last.RelaxSum;
    RelaxedCells = solution.Last.RelaxCount;
    UnsolvableCells = solution.Last.Unsolvable;
    const size_t rows = static_cast<size_t>(NRows) + 1;
    const OscillationPartial* oscillations = OscillationPartials.data() + static_cast<size_t>(k) * rows;
    OscillatingCells = 0;
    OscillationSum = 0;
    OscillationMax = 0;
    for (size_t r = 1; r < rows; ++r) {
        OscillatingCells += oscillations[r].Count;
        OscillationSum += oscillations[r].Sum;
        if (oscillations[r].Largest > OscillationMax) OscillationMax = oscillations[r].Largest;
    }
    if (SolverLogged()) {
        const double relaxation =
            AdaptiveRelaxation ? (RelaxedCells > 0 ? RelaxationSum / RelaxedCells : 0.0) : SorParameter;
        const double mean = OscillatingCells > 0 ? OscillationSum / static_cast<double>(OscillatingCells) : 0.0;
        *Writer << "GWlevel " << k << ", MPI-rank " << ProcessNumber << ", Steps " << SweepCount << " err "
                << LargestChange << ", SOR " << relaxation << ", osc. at " << static_cast<long long>(OscillatingCells)
                << " points (av: " << mean << ", max " << OscillationMax << ")" << "[end-entry]";
    }
}

// --- Flows and balances ------------------------------------------------------------

void gwflowclass::ComputeFlowsRows(int k, int32_t r) {
    const double noData = NoData;
    const double* zone = ZoneGrid[r];
    const double* zoneBelow = r < NRows ? ZoneGrid[r + 1] : nullptr;
    const double* regions = Regions ? Regions[r] : nullptr;
    const double* h = Head[k][r];
    const double* hBelow = r < NRows ? Head[k][r + 1] : nullptr;
    double* flowX = FlowX[k][r];
    double* flowY = FlowY[k][r];
    for (int32_t c = 1; c <= NCols; ++c) {
        if (regions && regions[c] != ProcessNumber) continue;
        const double z = zone[c];
        if (z == noData || GlacierOf(r, c) >= 1) {
            flowX[c] = flowY[c] = 0;
            continue;
        }
        if (c == NCols) {
            flowX[c] = 0;
        } else if (z <= noData || zone[c + 1] <= noData) {
            flowX[c] = noData;
        } else if (GlacierOf(r, c + 1) >= 1) {
            flowX[c] = 0;
        } else {
            flowX[c] = (h[c] - h[c + 1]) * Kx[k][r][c] / WidthX(r, c);
        }
        if (r == NRows) {
            flowY[c] = 0;
        } else if (z <= noData || zoneBelow[c] <= noData) {
            flowY[c] = noData;
        } else if (GlacierOf(r + 1, c) >= 1) {
            flowY[c] = 0;
        } else {
            flowY[c] = (h[c] - hBelow[c]) * Ky[k][r][c] / WidthY(r, c);
        }
    }
}

gwflowclass::CellVolumes gwflowclass::VolumesOfCell(int k, double dt, int32_t r, int32_t c) const {
    double** h = Head[k];
    double** flowX = FlowX[k];
    double** flowY = FlowY[k];
    double** transX = TransX[k];
    double** transY = TransY[k];
    const double* zoneRow = ZoneGrid[r];
    const double* zoneAbove = r > 1 ? ZoneGrid[r - 1] : nullptr;
    const double* zoneBelow = r < NRows ? ZoneGrid[r + 1] : nullptr;
    const bool sized = CellSizeX != nullptr;
    // Cells of one size: every face's mean width and centre distance is the
    // mean of the size with itself [m].
    const double uniform = (CellSize + CellSize) / 2;
    const double dx = WidthX(r, c), dy = WidthY(r, c), area = dx * dy;
    const double head = h[r][c];
    CellVolumes v;
    double* q = v.q;
    double* marker = v.marker;
    // Lateral volumes N, E, S, W [m3, positive into the cell]: none
    // across the grid's edge, from a cell outside the zones or over a
    // face without a flow. The marker is the face's flow, read where the
    // volume is taken; the face's width and centre distance as the
    // solver took them.
    if (r > 1 && zoneAbove[c] != NoData && (marker[0] = flowY[r - 1][c]) != NoData) {
        const double width = sized ? (dx + WidthX(r - 1, c)) / 2 : uniform;
        const double distance = sized ? (dy + WidthY(r - 1, c)) / 2 : uniform;
        q[0] = (h[r - 1][c] - head) / distance * transY[r - 1][c] * width * dt;
    }
    if (c < NCols && zoneRow[c + 1] != NoData && (marker[1] = flowX[r][c]) != NoData) {
        const double width = sized ? (dy + WidthY(r, c + 1)) / 2 : uniform;
        const double distance = sized ? (dx + WidthX(r, c + 1)) / 2 : uniform;
        q[1] = (h[r][c + 1] - head) / distance * transX[r][c] * width * dt;
    }
    if (r < NRows && zoneBelow[c] != NoData && (marker[2] = flowY[r][c]) != NoData) {
        const double width = sized ? (dx + WidthX(r + 1, c)) / 2 : uniform;
        const double distance = sized ? (dy + WidthY(r + 1, c)) / 2 : uniform;
        q[2] = (h[r + 1][c] - head) / distance * transY[r][c] * width * dt;
    }
    if (c > 1 && zoneRow[c - 1] != NoData && (marker[3] = flowX[r][c - 1]) != NoData) {
        const double width = sized ? (dy + WidthY(r, c - 1)) / 2 : uniform;
        const double distance = sized ? (dx + WidthX(r, c - 1)) / 2 : uniform;
        q[3] = (h[r][c - 1] - head) / distance * transX[r][c - 1] * width * dt;
    }
    v.up = k > 1 ? -Leak[k - 1][r][c] * area * dt : 0.0;
    v.down = k < Layers ? Leak[k][r][c] * area * dt : 0.0;
    return v;
}

void gwflowclass::NoteOutflowsRow(int k, double dt, int32_t r) {
    const size_t tracers = std::min(static_cast<size_t>(std::max(TracerCount, 0)) + 1, Concentration.size());
    std::vector<DrainedCell>& drained =
        RowDrainedCells[static_cast<size_t>(k) * (static_cast<size_t>(NRows) + 1) + static_cast<size_t>(r)];
    drained.clear();
    const size_t stride = static_cast<size_t>(NCols) + 1;
    for (int32_t c = 1; c <= NCols; ++c) {
        if (Regions && Regions[r][c] != ProcessNumber) continue;
        const size_t cell = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
        for (size_t t = 1; t < tracers; ++t)
            OutflowConcentration[t][static_cast<size_t>(k)][cell] = Concentration[t][static_cast<size_t>(k)][r][c];
        const double zone = ZoneGrid[r][c];
        if (zone == NoData || zone < NoData || GlacierOf(r, c) >= 1) continue;
        // A fixed head keeps its water and gives what its flows take.
        if (FixedHead[k] && FixedHead[k][r][c] != NoData) continue;
        const CellVolumes v = VolumesOfCell(k, dt, r, c);
        DrainedCell d;
        d.Layer = k;
        d.Cell = cell;
        d.Head = Head[k][r][c];
        d.Held = MixingWaterVolume(k, r, c);
        auto add = [&](double volume, int layer, size_t from) {
            if (volume > 0) {
                d.Inflow += volume;
                d.SourceLayer[d.Sources] = layer;
                d.SourceCell[d.Sources] = from;
                d.SourceVolume[d.Sources] = volume;
                ++d.Sources;
            } else {
                d.Outflow -= volume;
            }
        };
        add(v.q[0], k, cell - stride);
        add(v.q[1], k, cell + 1);
        add(v.q[2], k, cell + stride);
        add(v.q[3], k, cell - 1);
        add(v.up, k - 1, cell);
        add(v.down, k + 1, cell);
        if (d.Outflow > std::max(d.Held, 0.0)) drained.push_back(d);
    }
}

void gwflowclass::LimitDrainedCells() {
    DrainedCells.clear();
    for (const auto& row : RowDrainedCells) DrainedCells.insert(DrainedCells.end(), row.begin(), row.end());
    if (DrainedCells.empty()) return;
    // Water flows from the higher head to the lower within a layer: a cell
    // follows the drained cells that feed it. Leakage between the lower
    // layers may close a loop, which the repeated passes settle.
    std::stable_sort(DrainedCells.begin(), DrainedCells.end(),
                     [](const DrainedCell& a, const DrainedCell& b) { return a.Head > b.Head; });
    const size_t tracers = std::min(static_cast<size_t>(std::max(TracerCount, 0)) + 1, Concentration.size());
    const size_t stride = static_cast<size_t>(NCols) + 1;
    for (size_t t = 1; t < tracers; ++t) {
        std::vector<std::vector<double>>& out = OutflowConcentration[t];
        for (int pass = 0; pass < 100; ++pass) {
            bool changed = false;
            for (const DrainedCell& d : DrainedCells) {
                double load = 0;
                for (int s = 0; s < d.Sources; ++s) {
                    const int layer = d.SourceLayer[s];
                    const size_t from = d.SourceCell[s];
                    // The first layer's flows carry its concentration.
                    const double c = layer >= 2 ? out[static_cast<size_t>(layer)][from]
                                                : Concentration[t][1][from / stride][from % stride];
                    load += c * d.SourceVolume[s];
                }
                const int32_t r = static_cast<int32_t>(d.Cell / stride), c = static_cast<int32_t>(d.Cell % stride);
                const double c0 = Concentration[t][static_cast<size_t>(d.Layer)][r][c];
                const double limited = gwflow::LimitedOutflowConcentration(c0, d.Held, d.Inflow, load, d.Outflow);
                double& now = out[static_cast<size_t>(d.Layer)][d.Cell];
                if (limited != now) {
                    now = limited;
                    changed = true;
                }
            }
            if (!changed) break;
        }
    }
}

void gwflowclass::ComputeBalancesRows(int k, double dt, int32_t r) {
    double** h = Head[k];
    double** hs = HeadStart[k];
    const double* zoneRow = ZoneGrid[r];
    const double* regions = Regions ? Regions[r] : nullptr;
    const size_t tracers = std::min(static_cast<size_t>(std::max(TracerCount, 0)) + 1, Concentration.size());
    // The row's balance residuals as volumes [m3], in column order: of the
    // fixed heads and of the other cells outside glaciers.
    double fixedVolume = 0, residualVolume = 0, dryVolume = 0;
    int64_t dryCells = 0;
    auto sumVolume = [&](int32_t c, double balance, double dx, double dy) {
        if (!std::isfinite(balance) || balance == NoData) return;
        const double volume = balance * dx * dy / 1000;
        const bool fixed = FixedHead[k] && FixedHead[k][r][c] != NoData;
        (fixed ? fixedVolume : residualVolume) += volume;
    };
    for (int32_t c = 1; c <= NCols; ++c) {
        if (regions && regions[c] != ProcessNumber) continue;
        const double zone = zoneRow[c];
        if (zone == NoData) continue;
        if (zone < NoData || GlacierOf(r, c) >= 1) {
            Balance[k][r][c] = 0;
            if (GlacierOf(r, c) < 1) sumVolume(c, 0.0, WidthX(r, c), WidthY(r, c));
            // Nothing mixes: the concentration stays.
            for (size_t t = 1; t < tracers; ++t) TracerTemporary[t][r][c] = Concentration[t][static_cast<size_t>(k)][r][c];
            continue;
        }
        const double dx = WidthX(r, c), dy = WidthY(r, c), area = dx * dy;
        const double ho = hs[r][c], head = h[r][c];
        // The water the mixing of a layer below the first holds [m3].
        const double volume = k > 1 ? MixingWater[static_cast<size_t>(k)][r][c] * area : 0.0;

        const CellVolumes volumes = VolumesOfCell(k, dt, r, c);
        const double* q = volumes.q;
        const double up = volumes.up, down = volumes.down;
        const double net = q[0] + q[1] + q[2] + q[3] + up + down;
        // The storage change as the solver computed it, with its coefficient.
        const double storage = SolverStorage(k, r, c);
        const double balance = gwflow::BalanceResidual(head, ho, storage, net, area);
        Balance[k][r][c] = balance;
        sumVolume(c, balance, dx, dy);
        StoredWater[k][r][c] += (head - ho) * storage;
        const size_t cell = static_cast<size_t>(r) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(c);
        const bool fixed = FixedHead[k] && FixedHead[k][r][c] != NoData;
        // Below the first layer: the mixing's water after the flows. A
        // fixed head keeps its water and gives or takes the difference; a
        // cell whose flows took more than it held ends empty.
        const double total = volume + net;
        const bool dry = k > 1 && !fixed && !(total > 0);
        if (k > 1) {
            double& water = MixingWater[static_cast<size_t>(k)][r][c];
            if (fixed) {
                // Unchanged.
            } else if (dry) {
                dryVolume -= total;
                ++dryCells;
                water = 0;
            } else {
                water = total / area;
            }
        }
        // What the soil columns will drain beyond what the flows took [m3]:
        // the solver's residual water of the first layer.
        const double residualWater = k == 1 ? -BaseflowGrid[r][c] * dt * area - net : 0.0;

        const size_t stride = static_cast<size_t>(NCols) + 1;
        for (size_t t = 1; t < tracers; ++t) {
            double** conc = Concentration[t][static_cast<size_t>(k)];
            const double c0 = conc[r][c];
            // Below the first layer a cell's flows carry the limiter's
            // concentration; the first layer's carry its own.
            const std::vector<std::vector<double>>& carried = OutflowConcentration[t];
            const double sent = k >= 2 ? carried[static_cast<size_t>(k)][cell] : c0;
            // Upwind: water entering brings the concentration its cell's
            // flows carry, water leaving the cell's own.
            double inLoad = 0, inflow = 0, outflow = 0;
            auto face = [&](double volume, auto from) {
                if (volume > 0) {
                    const double load = from() * volume;
                    inLoad += load;
                    inflow += volume;
                    return load;
                }
                outflow -= volume;
                return sent * volume;
            };
            auto lateral = [&](int32_t rr, int32_t cc) {
                return [&, rr, cc] {
                    return k >= 2 ? carried[static_cast<size_t>(k)][static_cast<size_t>(rr) * stride + static_cast<size_t>(cc)]
                                  : conc[rr][cc];
                };
            };
            face(q[0], lateral(r - 1, c));
            face(q[1], lateral(r, c + 1));
            face(q[2], lateral(r + 1, c));
            face(q[3], lateral(r, c - 1));
            if (k > 1) {
                // The layer above is mixed already: its water came at the
                // concentration its flows carried before.
                const double load = face(up, [&] {
                    return k - 1 >= 2 ? carried[static_cast<size_t>(k - 1)][cell]
                                      : LayerBefore[t][static_cast<size_t>(k - 1)][cell];
                });
                if (k == 2) TracerIntoFirstLayer[t][cell] -= load;
            }
            if (k < Layers) face(down, [&] { return carried[static_cast<size_t>(k + 1)][cell]; });
            const double loads = inLoad - sent * outflow;
            if (k == 1 && FirstLayerWater) {
                // Into the soil's saturated water; a fixed head gives or
                // takes the loads at the concentration the cell holds.
                const std::vector<double>& water = (*FirstLayerWater)[Tracers[t].evaporating ? 1 : 0];
                const double held = cell < water.size() ? std::max(water[cell], 0.0) : 0.0;
                const double then = SaturatedZoneWaterAfter(held, BaseflowGrid[r][c], dt);
                if (fixed) {
                    TracerTemporary[t][r][c] = c0;
                    TracerFixedHeadGain[t][1][cell] -= loads;
                } else if (!(then > 0)) {
                    // The flows took all the zone's water and more: the
                    // zone ends empty and what it held and was brought
                    // leaves the ledger of the cell here.
                    TracerTemporary[t][r][c] = c0;
                    TracerLeftWhereDry[t][1][cell] -= c0 * held * area / 1000 + loads;
                } else {
                    // The soil columns drain (or take) the water the head
                    // change gives, which the iterative solution leaves a
                    // little apart from what the flows moved: that water
                    // comes or goes at the cell's concentration. A zone
                    // without water before takes the water the flows bring
                    // with their loads.
                    const double unmoved = c0 * residualWater;
                    TracerResidualWater[t][cell] += unmoved;
                    // The concentration of the zone's water once the columns
                    // have taken that water on.
                    TracerTemporary[t][r][c] = (c0 * held + 1000 * (loads + unmoved) / area) / then;
                }
                continue;
            }
            if (k == 1) {
                // Without the soil's saturated water: the layer's own volume.
                const double v1 = MixingVolume(1, r, c, ho);
                TracerTemporary[t][r][c] = gwflow::MixedConcentration(c0, v1, loads, v1 + net);
                continue;
            }
            double mixed;
            if (fixed) {
                mixed = gwflow::MixedConcentration(c0, volume, loads, total);
                TracerFixedHeadGain[t][static_cast<size_t>(k)][cell] += mixed * volume - c0 * volume - loads;
            } else {
                // Outflows that take more than the cell held carry the
                // water that entered it (the limiter): the cell never gives
                // more tracer than it held and was brought.
                mixed = gwflow::LimitedMixedConcentration(c0, volume, inflow, inLoad, outflow);
                // Where they took more water than it held and was brought,
                // the solver's residual water left at that concentration.
                if (dry) TracerResidualWater[t][cell] += sent * outflow - c0 * std::max(volume, 0.0) - inLoad;
            }
            TracerTemporary[t][r][c] = mixed;
        }
    }
    const size_t at = static_cast<size_t>(k) * (static_cast<size_t>(NRows) + 1) + static_cast<size_t>(r);
    RowFixedVolume[at] = fixedVolume;
    RowResidualVolume[at] = residualVolume;
    RowDryVolume[at] = dryVolume;
    RowDryCells[at] = dryCells;
}

// --- Control point -------------------------------------------------------------------

void gwflowclass::RecordControlPoint() {
    if (ControlRow < 1 || ControlRecords.empty()) return;
    ++ControlCount;
    ControlPointRecord& record = ControlRecords[static_cast<size_t>(ControlCount)];
    record.Year = StepYear;
    record.Month = StepMonth;
    record.Day = StepDay;
    record.Hour = StepHour;
    const int32_t r = ControlRow, j = ControlColumn;
    for (int k = 1; k <= Layers; ++k) {
        double** h = Head[k];
        double* v = record.Values + 6 * (k - 1);
        v[1] = h[r][j];
        v[2] = r > 1 ? h[r - 1][j] : MissingNeighbour;
        v[3] = j < NCols ? h[r][j + 1] : MissingNeighbour;
        v[4] = r < NRows ? h[r + 1][j] : MissingNeighbour;
        v[5] = j > 1 ? h[r][j - 1] : MissingNeighbour;
        v[6] = j > 1 ? BaseflowGrid[r][j - 1] : MissingNeighbour;
    }
    if (ControlCount >= ControlCapacity) WriteControlPointFluxes();
}
