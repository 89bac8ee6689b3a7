// One tracer's book (see tracer_book.h): every term of every cell once per
// step, in one pass over the rows (threads over rows, the rows' sums folded
// in row order), summed per subbasin. Loads are concentration x m3.
//
// A tracer that evaporates is held as a concentration and converted with
// the water held beside it; the others are held as amounts (concentration
// x mm). The soil columns are booked from the soil model's own account of
// every iteration step (its tracer observer): what entered the columns from
// the aquifer below the groundwater table, what they gave it, what
// evaporated and decayed there. The other stores are read from their grids
// after each step; what decayed in them is what they held after the step
// before times one less the decay factor of their model.

#include "balance/tracer_book.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "app/modapuzr.h"
#include "balance/basin_ledger.h"
#include "framework/tracer_info.h"
#include "parameters/soil.h"
#include "setup/irrigation_table.h"
#include "soil/unsatzon_tracer_physics.h"

namespace balance {

namespace {

std::string Printed(const char* format, int k, const char* module) {
    char text[96];
    std::snprintf(text, sizeof text, format, k, module);
    return text;
}

}  // namespace

TracerBook::TracerBook(const ModelParts& parts, int tracer)
    : App(*parts.App), Parts(parts), Soil(parts.Soil), Tracer(tracer), K(static_cast<size_t>(tracer)) {
    Evaporating = parts.Evaporating(tracer);
    Radioactive = parts.Radioactive(tracer);
    FindStores();
    double area = 0;
    std::vector<LedgerCell> cells = LedgerCells(Soil, 0, area);
    Subbasins = static_cast<int>(Soil.SubbasinCellWeight().size()) - 1;
    for (const LedgerCell& cell : cells)
        Cells.push_back({cell.r, cell.c, Soil.SubbasinRankOfCell(cell.r, cell.c), cell.area / 1000, cell.glacier});
    // Blocks of whole rows (the cells come in row order).
    for (size_t i = 0; i < Cells.size(); ++i)
        if (i == 0 || Cells[i].r != Cells[i - 1].r) RowBegin.push_back(i);
    RowBegin.push_back(Cells.size());
    PreviousSnow.assign(Cells.size(), 0.0);
    PreviousSnowConcentration.assign(Cells.size(), 0.0);
    PreviousInterception.assign(Cells.size(), 0.0);
    PreviousSurface.assign(Cells.size(), 0.0);
    WatchColumns();
    Sums.assign(static_cast<size_t>(TermCount) * static_cast<size_t>(Subbasins + 1), 0.0);
}

// The stores that hold the tracer and the grids of the water that reaches
// the land with its concentration.
void TracerBook::FindStores() {
    const int tracer = Tracer;
    Snow = Parts.Snow;
    if (Snow && !(K < Snow.TracerStorage().size() && Snow.TracerStorage()[K].StorageGrid)) Snow = SnowLedgerView();
    Interception = Parts.Interception;
    if (Interception && !(K < Interception.TracerStorage().size() && Interception.TracerStorage()[K].StorageGrid))
        Interception = InterceptionLedgerView();
    Silting = Parts.SiltingUp;
    Surface = Parts.Surface;
    SurfaceConc = GridNamed(App, Printed("concstor_tracer_%d_%s", tracer, "SiltingUpModel"));
    RainConcentration = GridNamed(App, Printed("concflux_tracer_%d_%s", tracer, "input"));
    IrrigationAmounts = Parts.IrrigationAmounts;
    if (Snow && K < Snow.TracerInput().size() && Snow.TracerInput()[K]) {
        InputWater = Snow.Precipitation();
        InputConcentration = Snow.TracerInput()[K];
    } else if (!Snow) {
        // The interception, without it the soil, then takes the
        // precipitation at the irrigation's mixed concentration, or the
        // rain's.
        InputWater = Parts.Precipitation;
        InputConcentration = GridNamed(App, Printed("concflux_tracer_%d_%s", tracer, "irrigation"));
        if (!InputConcentration) InputConcentration = RainConcentration;
        if (!InputWater) InputConcentration = nullptr;
    }
    SnowEvaporatesItself = Snow && Snow.EvaporatesThePack();
    HasIrrigationWater = InputConcentration && IrrigationAmounts && RainConcentration &&
                         InputConcentration != RainConcentration;
    if (Radioactive) {
        if (Snow && K < Snow.TracerDecay().size()) SnowDecay = Snow.TracerDecay()[K];
        if (Interception) InterceptionDecay = Interception.TracerDecayFactor(tracer);
        if (Silting && K < Silting.TracerDecay().size()) SiltingDecay = Silting.TracerDecay()[K];
    }
}

// The soil columns' account of every iteration step, from the soil model's
// tracer observer.
void TracerBook::WatchColumns() {
    const int tracer = Tracer;
    const size_t size = static_cast<size_t>(Soil.Rows() + 2) * static_cast<size_t>(Soil.Cols() + 2);
    Column = std::make_shared<Columns>();
    for (auto* v : {&Column->fromAquifer, &Column->toAquifer, &Column->set, &Column->evaporated, &Column->decayed,
                    &Column->aquiferDecayed, &Column->pumped,
                    &Column->river, &Column->lastAfter, &Column->exfiltrated, &Column->interflow, &Column->direct,
                    &Column->input, &Column->baseflow})
        v->assign(size, 0.0);
    Column->known.assign(size, 0);
    // With the groundwater model the water drained at the groundwater table
    // is the aquifer's flow out of the column: it leaves the ledger with its
    // load. Without, it is the subbasins' baseflow.
    const bool aquifer = Soil.GroundwaterActive();
    std::shared_ptr<Columns> columns = Column;
    const int cols = Soil.Cols();
    Soil.WatchTracerSteps([columns, tracer, aquifer, cols](const SoilLedgerView::TracerStepRecord& record) {
        if (record.Tracer != tracer) return;
        const size_t i = static_cast<size_t>(record.Row) * static_cast<size_t>(cols + 2) + record.Column;
        const unsatzon::TracerColumnLoads& l = record.Loads;
        Columns& m = *columns;
        // The layers below the groundwater table are set from the aquifer at
        // the start of an iteration step: what that changed is the amount the
        // step starts with less the amount the step before ended with.
        if (m.known[i]) m.set[i] += record.Before - m.lastAfter[i];
        m.lastAfter[i] = record.After;
        m.known[i] = 1;
        m.fromAquifer[i] += l.Supply;
        m.toAquifer[i] += l.Deep + l.Aquifer + (aquifer ? l.Baseflow - l.Pumped : 0.0);
        m.pumped[i] += l.Pumped;
        m.evaporated[i] += l.Evapotranspiration;
        m.decayed[i] += l.Decay;
        m.aquiferDecayed[i] += l.AquiferDecay;
        m.river[i] += l.River;
        m.exfiltrated[i] += l.Exfiltration;
        m.baseflow[i] += l.Baseflow;
        m.interflow[i] += l.Interflow;
        m.direct[i] += l.Direct;
        m.input[i] += l.Input;
    });
}

size_t TracerBook::At(int r, int c) const {
    return static_cast<size_t>(r) * static_cast<size_t>(Soil.Cols() + 2) + c;
}

int TracerBook::IrrigationTerm(int r, int c) const {
    double** codes = Soil.IrrigationCodes();
    const IrrigationRule* rules = Soil.IrrigationRules();
    const double position = codes ? codes[r][c] : 0;
    if (!rules || !(position >= 1 && position <= rules[0].Code)) return OutsideIrrigationWater;
    const int origin = rules[static_cast<int>(position)].Origin;
    return origin == 1 ? IrrigationWater : origin == 2 ? SurfaceIrrigationWater : OutsideIrrigationWater;
}

void TracerBook::CellTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta) {
    if (step && InputConcentration) InputTerms(cell, v);
    if (step) ColumnTerms(cell, v);
    PumpTerms(cell, v);
    if (Snow) SnowTerms(cell, step, v);
    if (Interception) InterceptionTerms(cell, step, v);
    SurfaceTerms(cell, step, v);
    SoilTerms(cell, step, v, theta);
}

// The snow model (without it the interception or the soil) takes the
// tracer of the precipitation (with the irrigation water added to it) on
// the cells without glacier; on a glacier cell the precipitation's tracer
// is dropped. The irrigation water that came to the land from the rivers,
// the reservoirs or the aquifer enters the ledger with its load even there.
void TracerBook::InputTerms(const Cell& cell, double* v) const {
    const int r = cell.r, c = cell.c;
    const double g = cell.glacier, w = cell.weight;
    const double p = InputWater[r][c];
    if (!(p > 0)) return;
    const double load = p * InputConcentration[r][c];
    double rain = load;
    if (HasIrrigationWater) {
        const double a = IrrigationAmounts[r][c];
        if (std::isfinite(a) && a != Soil.NoData() && a > 0) rain = std::max(p - a, 0.0) * RainConcentration[r][c];
    }
    v[IrrigationTerm(r, c)] += (load - rain) * w;
    if (g > 0) {
        v[OnGlacier] += rain * w;
        v[IrrigationOnGlacier] += (load - rain) * w;
    } else {
        v[Rain] += rain * w;
    }
}

// The soil columns' account over the ice-free part, emptied once read.
void TracerBook::ColumnTerms(const Cell& cell, double* v) {
    const size_t i = At(cell.r, cell.c);
    Columns& m = *Column;
    const double f = (1 - cell.glacier) * cell.weight;
    auto take = [&](std::vector<double>& values, int term) {
        v[term] += values[i] * f;
        values[i] = 0;
    };
    take(m.fromAquifer, FromAquifer);
    take(m.set, SetFromAquifer);
    take(m.river, River);
    take(m.toAquifer, ToAquifer);
    take(m.evaporated, SoilEvaporated);
    take(m.decayed, SoilDecayed);
    take(m.aquiferDecayed, AquiferBelowDecayed);
    take(m.pumped, SoilPumped);
    take(m.input, SoilInput);
    take(m.direct, SoilDirect);
    take(m.interflow, SoilInterflow);
    take(m.exfiltrated, SoilExfiltrated);
    take(m.baseflow, SoilBaseflow);
}

// The load the pumps still owe the fields they irrigated.
void TracerBook::PumpTerms(const Cell& cell, double* v) const {
    if (K >= Soil.SoilTracers().size()) return;
    const std::vector<double>& owed = Soil.SoilTracers()[K].PumpOwed;
    const size_t at = static_cast<size_t>(cell.r) * (static_cast<size_t>(Soil.Cols()) + 1) + static_cast<size_t>(cell.c);
    if (at < owed.size()) v[PumpsOwe] -= owed[at] * (1 - cell.glacier) * cell.weight;
}

void TracerBook::SnowTerms(const Cell& cell, bool step, double* v) {
    const int r = cell.r, c = cell.c;
    const double g = cell.glacier, w = cell.weight;
    const size_t n = static_cast<size_t>(&cell - Cells.data());
    const TracerStorageRecord& record = Snow.TracerStorage()[K];
    double** stored = record.StorageGrid;
    const double held = g > 0 ? 0.0 : (Evaporating ? stored[r][c] * Snow.TotalStorage()[r][c] : stored[r][c]);
    if (step) {
        // A tracer held as a concentration leaves with the evaporating snow
        // (and comes with the condensing water). A snow method that
        // evaporates the pack itself does so within its cell step, at the
        // pack's concentration after the decay and the new snow, before any
        // slide; with any other the evapotranspiration takes the snow
        // evaporation before the snow model's step, at the concentration the
        // step before left, and only the rest of the pack decays.
        double evaporated = 0;
        if (Evaporating && g == 0 && Snow.SnowEvaporation()) {
            const double E = Snow.SnowEvaporation()[r][c];
            if (!SnowEvaporatesItself)
                evaporated = E * PreviousSnowConcentration[n];
            else if (record.FluxGrid)
                evaporated = E * record.FluxGrid[r][c];
        }
        v[SnowEvaporated] += evaporated * w;
        const double beforeDecay = SnowEvaporatesItself ? PreviousSnow[n] : PreviousSnow[n] - evaporated;
        v[SnowDecayed] += beforeDecay * (1 - SnowDecay) * w;
        double released = 0, received = 0;
        Snow.SlideTracerLoads(r, c, Tracer, &released, &received);
        v[SlidesNet] += (received - released) * w;
        if (g > 0) v[SlidOntoGlacier] += received * w;
    }
    v[SnowHeld] += held * w;
    PreviousSnow[n] = held;
    PreviousSnowConcentration[n] = g > 0 || !Evaporating ? 0.0 : stored[r][c];
}

void TracerBook::InterceptionTerms(const Cell& cell, bool step, double* v) {
    const int r = cell.r, c = cell.c;
    const double iceFree = 1 - cell.glacier, w = cell.weight;
    const size_t n = static_cast<size_t>(&cell - Cells.data());
    double** stored = Interception.TracerStorage()[K].StorageGrid;
    double** water = Interception.Storage();
    const double held = (Evaporating ? stored[r][c] * (water ? water[r][c] : 0.0) : stored[r][c]) * iceFree;
    if (step) {
        v[InterceptionDecayed] += PreviousInterception[n] * (1 - InterceptionDecay) * w;
        if (Evaporating && Interception.KeepsEvaporation())
            v[InterceptionEvaporated] += Interception.Evaporation()[r][c] * stored[r][c] * iceFree * w;
    }
    v[InterceptionHeld] += held * w;
    PreviousInterception[n] = held;
}

// The water on the surface: with surface routing its concentration is the
// silting-up model's storage (or surface routing's own grid) over the whole
// cell; without it the silting-up model keeps no water there, only what a
// tracer held as an amount could not take along.
void TracerBook::SurfaceTerms(const Cell& cell, bool step, double* v) {
    const int r = cell.r, c = cell.c;
    const double g = cell.glacier, w = cell.weight;
    const size_t n = static_cast<size_t>(&cell - Cells.data());
    double held = 0;
    bool surfaceHeld = false;
    if (Surface && SurfaceConc) {
        held = Surface.Surface()[r][c] * SurfaceConc[r][c];
        surfaceHeld = true;
    } else if (Silting && SurfaceConc && !Evaporating) {
        held = SurfaceConc[r][c] * (1 - g);
        surfaceHeld = true;
    }
    if (step && surfaceHeld && Silting && g < 1) v[SurfaceDecayed] += PreviousSurface[n] * (1 - SiltingDecay) * w;
    if (step && Surface) {
        v[SurfaceDecayed] += Surface.StepTracerDecayed(Tracer, r, c) * w;
        v[SurfaceNet] += Surface.StepTracerNetInflow(Tracer, r, c) * w;
    }
    v[SurfaceHeld] += held * w;
    PreviousSurface[n] = held;
}

// The amount a column holds, with its pond.
void TracerBook::SoilTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta) {
    const int r = cell.r, c = cell.c;
    const SoilTracer& st = Soil.SoilTracers()[K];
    if (!(cell.glacier < 1 && st.Stack)) return;
    const int L = Soil.MaxLayers();
    GridStack Theta = Soil.Theta();
    for (int l = 1; l <= L; ++l) theta[static_cast<size_t>(l)] = Theta[r][c][l];
    double** ponds = Soil.PondingStorage();
    const double pond = ponds ? ponds[r][c] : 0.0;
    const double amount = unsatzon::TracerColumnAmount(std::span<const double>(st.Stack[r][c], static_cast<size_t>(L) + 1),
                                                       Evaporating, theta, Soil.CellSoil(r, c).thickness, L, pond);
    v[SoilHeld] += amount * (1 - cell.glacier) * cell.weight;
    if (!step) {
        // Before the first step every column's amount is where its first
        // iteration step starts from, unless the aquifer sets it.
        const size_t i = At(r, c);
        Column->lastAfter[i] = amount;
        Column->known[i] = 1;
    }
}

void TracerBook::Compute(int64_t index) {
    const bool step = index > 0;
    if (!step) {
        Columns& m = *Column;
        for (auto* values : {&m.fromAquifer, &m.toAquifer, &m.set, &m.evaporated, &m.decayed, &m.river,
                             &m.exfiltrated, &m.interflow, &m.direct, &m.input, &m.baseflow})
            std::fill(values->begin(), values->end(), 0.0);
    }
    const size_t blocks = RowBegin.size() - 1;
    const size_t width = static_cast<size_t>(Subbasins) + 1;
    const size_t blockSize = static_cast<size_t>(TermCount) * width;
    Partial.assign(blocks * blockSize, 0.0);
    const int L = Soil.MaxLayers();
#pragma omp parallel
    {
        std::vector<double> theta(static_cast<size_t>(L) + 1, 0.0);
        double v[TermCount];
#pragma omp for schedule(static)
        for (size_t b = 0; b < blocks; ++b) {
            double* partial = Partial.data() + b * blockSize;
            for (size_t k = RowBegin[b]; k < RowBegin[b + 1]; ++k) {
                const Cell& cell = Cells[k];
                std::fill(v, v + TermCount, 0.0);
                CellTerms(cell, step, v, theta);
                if (cell.rank < 1 || cell.rank > Subbasins) continue;
                for (int t = 0; t < TermCount; ++t) partial[static_cast<size_t>(t) * width + cell.rank] += v[t];
            }
        }
    }
    std::fill(Sums.begin(), Sums.end(), 0.0);
    for (size_t b = 0; b < blocks; ++b)
        for (size_t k = 0; k < blockSize; ++k) Sums[k] += Partial[b * blockSize + k];
    for (size_t t = 0; t < static_cast<size_t>(TermCount); ++t) {
        double all = 0;
        for (size_t s = 1; s < width; ++s) all += Sums[t * width + s];
        Sums[t * width] = all;
    }
}

std::shared_ptr<TracerBook> BookOf(const ModelParts& parts, int tracer) {
    ModellApplication& app = *parts.App;
    static std::map<std::pair<const void*, int>, std::weak_ptr<TracerBook>> books;
    const auto key = std::make_pair(parts.Soil.Identity(), tracer);
    if (std::shared_ptr<TracerBook> book = books[key].lock()) {
        if (&book->App == &app) return book;
    }
    auto book = std::make_shared<TracerBook>(parts, tracer);
    books[key] = book;
    return book;
}

}  // namespace balance
