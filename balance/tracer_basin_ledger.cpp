// The tracer ledger of a basin or a subbasin: the terms of one tracer over
// the stores of the land surface and the soil, down to the runoff handed to
// the routing and the exchange with the aquifer (see basin_ledger.h).
//
// Loads are concentration x m3. A tracer that evaporates is held as a
// concentration and converted with the water held beside it; the others are
// held as amounts (concentration x mm). The soil columns are booked from the
// soil model's own account of every iteration step (its tracer observer):
// what entered the columns from the aquifer below the groundwater table, what
// they gave it, what evaporated and decayed there. The other stores are read
// from their grids after each step; what decayed in them is what they held
// after the step before times one less the decay factor of their model.
//
// One book per tracer works out every term of every cell once per step, in
// one pass over the rows (threads over rows, the rows' sums folded in row
// order), and sums them per subbasin; the ledgers of the basin and of its
// subbasins read their terms from it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "balance/basin_ledger.h"
#include "balance/model_access.h"

namespace testsupport {

namespace {

double** GridNamed(ModellApplication& app, const std::string& name) {
    const int k = FindGridEntry(app.GridTable.get(), name, true);
    return k > 0 ? app.GridTable[k].Data : nullptr;
}

std::string Printed(const char* format, int k, const char* module) {
    char text[96];
    std::snprintf(text, sizeof text, format, k, module);
    return text;
}

// Load held by a flow-time queue of a subbasin behind its outlet zone and by
// the linear storage behind it [concentration x mm x weight].
double QueueLoad(const unsatzon::FlowTimeQueues& q, int tracer, int s, int subSteps) {
    if (!q.Allocated() || tracer > q.Tracers()) return 0;
    const unsatzon::FlowTimeZone* water = q.Zones(0, s);
    const unsatzon::FlowTimeZone* load = q.Zones(tracer, s);
    double held = 0;
    for (int z = 2; z <= q.ZoneCount(s); ++z)
        if (load[z].RelCellSum > 0) held += water[z].sx / subSteps * load[z].sx / load[z].RelCellSum;
    return held;
}

// The terms a cell contributes to, in concentration x m3.
enum CellTerm : int {
    Rain,
    IrrigationWater,  // from groundwater
    SurfaceIrrigationWater,
    OutsideIrrigationWater,
    OnGlacier,
    IrrigationOnGlacier,
    FromAquifer,
    SetFromAquifer,
    River,
    ToAquifer,
    SoilEvaporated,
    SoilDecayed,
    AquiferBelowDecayed,
    SoilPumped,
    SoilInput,
    SoilDirect,
    SoilInterflow,
    SoilExfiltrated,
    SoilBaseflow,
    SnowEvaporated,
    InterceptionEvaporated,
    SnowDecayed,
    InterceptionDecayed,
    SurfaceDecayed,
    SlidesNet,
    SlidOntoGlacier,
    SurfaceNet,
    SnowHeld,
    InterceptionHeld,
    SurfaceHeld,
    SoilHeld,
    PumpsOwe,
    TermCount
};

// One tracer's terms of every cell of the soil model's subbasins, per step.
class TracerBook {
public:
    TracerBook(ModellApplication& app, int tracer);
    // Term `term` of step `index` (0: the state before the first step) over
    // subbasin `subbasin` (0: all of them).
    double Sum(int64_t index, int term, int subbasin) {
        Ensure(index);
        const size_t width = static_cast<size_t>(Subbasins) + 1;
        return Sums[static_cast<size_t>(term) * width + static_cast<size_t>(subbasin)];
    }
    void Ensure(int64_t index) {
        if (index != Computed) Compute(index);
        Computed = index;
    }

    ModellApplication& App;
    unsatzonmodellklasse* Soil;
    int Tracer;
    size_t K;
    bool Evaporating, Radioactive;
    schneemodellklasse* Snow = nullptr;
    interzeptionsmodellklasse* Interception = nullptr;
    siltingupclass* Silting = nullptr;
    surfaceroutingclass* Surface = nullptr;
    double** SurfaceConc = nullptr;      // the silting-up model's storage of the surface water
    double** RainConcentration = nullptr;
    double** IrrigationAmounts = nullptr;
    // The water that reaches the land and its concentration: the snow
    // model's input, or without it the interception's.
    double** InputWater = nullptr;
    double** InputConcentration = nullptr;
    bool HasIrrigationWater = false;     // the input has the irrigation's mixed concentration
    // The term of the irrigation water of cell (r, c) by the origin of its
    // rule: groundwater (1), surface water from the rivers and the
    // reservoirs (2), or outside the basin.
    int IrrigationTerm(int r, int c) const {
        const double position = Soil->IrrigationCodes ? Soil->IrrigationCodes[r][c] : 0;
        if (!Soil->irrigationRules || !(position >= 1 && position <= Soil->irrigationRules[0].Code))
            return OutsideIrrigationWater;
        const int origin = Soil->irrigationRules[static_cast<int>(position)].Origin;
        return origin == 1 ? IrrigationWater : origin == 2 ? SurfaceIrrigationWater : OutsideIrrigationWater;
    }

private:
    struct Cell {
        int r, c, rank;
        double weight, glacier;  // area / 1000 [m2 -> m3 per mm], glacier share
    };
    // The soil columns' account, per cell, written by the soil model's
    // observer during a step (a cell is stepped by one thread only).
    struct Columns {
        std::vector<double> fromAquifer, toAquifer, set, evaporated, decayed, aquiferDecayed, pumped, river, lastAfter,
            exfiltrated, interflow, direct, input, baseflow;
        std::vector<char> known;
    };
    size_t At(int r, int c) const { return static_cast<size_t>(r) * static_cast<size_t>(Soil->NCols + 2) + c; }
    void Compute(int64_t index);
    void CellTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta);

    std::vector<Cell> Cells;
    std::vector<size_t> RowBegin;  // cells of row block b: RowBegin[b] .. RowBegin[b + 1] - 1
    int Subbasins = 0;
    std::shared_ptr<Columns> Column;
    std::vector<double> PreviousSnow, PreviousInterception, PreviousSurface;  // per cell of Cells
    std::vector<double> Partial, Sums;
    int64_t Computed = -1;
    double SnowDecay = 1, InterceptionDecay = 1, SiltingDecay = 1;
};

TracerBook::TracerBook(ModellApplication& app, int tracer)
    : App(app), Soil(app.UnsaturatedZone), Tracer(tracer), K(static_cast<size_t>(tracer)) {
    Evaporating = app.Tracers && app.Tracers[tracer].evaporating != 0;
    Radioactive = app.Tracers && app.Tracers[tracer].radioactive != 0;
    Snow = app.Snow && app.Snow->GetMethod() > 0 ? app.Snow : nullptr;
    if (Snow && !(K < Snow->TracerStorage.size() && Snow->TracerStorage[K].StorageGrid)) Snow = nullptr;
    Interception = app.Interception && app.Interception->GetMethod() > 0 ? app.Interception : nullptr;
    if (Interception && !(K < Interception->TracerStorage.size() && Interception->TracerStorage[K].StorageGrid))
        Interception = nullptr;
    Silting = app.SiltingUp && app.SiltingUp->GetMethod() > 0 ? app.SiltingUp : nullptr;
    Surface = app.SurfaceRouting && app.SurfaceRouting->GetMethod() > 0 ? app.SurfaceRouting : nullptr;
    SurfaceConc = GridNamed(app, Printed("concstor_tracer_%d_%s", tracer, "SiltingUpModel"));
    RainConcentration = GridNamed(app, Printed("concflux_tracer_%d_%s", tracer, "input"));
    if (app.Irrigation && app.Irrigation->GetMethod() > 0) IrrigationAmounts = Soil->IrrigationAmounts;
    if (Snow && K < Snow->TracerInput.size() && Snow->TracerInput[K]) {
        InputWater = Snow->precipitationGrid;
        InputConcentration = Snow->TracerInput[K];
    } else if (!Snow && Interception) {
        // The interception then takes the precipitation at the irrigation's
        // mixed concentration, or the rain's.
        InputWater = GridNamed(app, "precipitation");
        InputConcentration = GridNamed(app, Printed("concflux_tracer_%d_%s", tracer, "irrigation"));
        if (!InputConcentration) InputConcentration = RainConcentration;
        if (!InputWater) InputConcentration = nullptr;
    }
    HasIrrigationWater = InputConcentration && IrrigationAmounts && RainConcentration &&
                         InputConcentration != RainConcentration;
    if (Radioactive) {
        if (Snow && K < Snow->TracerDecay.size()) SnowDecay = Snow->TracerDecay[K];
        if (Interception) InterceptionDecay = Interception->TracerDecayFactor(tracer);
        if (Silting && K < Silting->TracerDecay.size()) SiltingDecay = Silting->TracerDecay[K];
    }

    double area = 0;
    std::vector<LedgerCell> cells = LedgerCells(*Soil, 0, area);
    Subbasins = static_cast<int>(Soil->SubbasinCellWeight.size()) - 1;
    for (const LedgerCell& cell : cells)
        Cells.push_back({cell.r, cell.c, Soil->SubbasinRankOfCell(cell.r, cell.c), cell.area / 1000, cell.glacier});
    // Blocks of whole rows (the cells come in row order).
    for (size_t i = 0; i < Cells.size(); ++i)
        if (i == 0 || Cells[i].r != Cells[i - 1].r) RowBegin.push_back(i);
    RowBegin.push_back(Cells.size());
    PreviousSnow.assign(Cells.size(), 0.0);
    PreviousInterception.assign(Cells.size(), 0.0);
    PreviousSurface.assign(Cells.size(), 0.0);

    const size_t size = static_cast<size_t>(Soil->NRows + 2) * static_cast<size_t>(Soil->NCols + 2);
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
    const bool aquifer = Soil->GroundwaterActive == 1;
    auto previous = Soil->TracerObserver;
    std::shared_ptr<Columns> columns = Column;
    const int cols = Soil->NCols;
    Soil->TracerObserver = [previous, columns, tracer, aquifer,
                            cols](const unsatzonmodellklasse::TracerStepRecord& record) {
        if (previous) previous(record);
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
    };
    Sums.assign(static_cast<size_t>(TermCount) * static_cast<size_t>(Subbasins + 1), 0.0);
}

void TracerBook::CellTerms(const Cell& cell, bool step, double* v, std::vector<double>& theta) {
    const int r = cell.r, c = cell.c;
    const double g = cell.glacier, iceFree = 1 - g, w = cell.weight;
    const size_t i = At(r, c);
    const size_t n = static_cast<size_t>(&cell - Cells.data());
    const double noData = Soil->NoData;

    if (step && InputConcentration) {
        // The snow model (without it the interception) takes the tracer of
        // the precipitation (with the irrigation water added to it) on the
        // cells without glacier; on a glacier cell the precipitation's
        // tracer is dropped.
        // The irrigation water that came to the land from the rivers, the
        // reservoirs or the aquifer enters the ledger with its load even there.
        const double p = InputWater[r][c];
        if (p > 0) {
            const double load = p * InputConcentration[r][c];
            double rain = load;
            if (HasIrrigationWater) {
                const double a = IrrigationAmounts[r][c];
                if (std::isfinite(a) && a != noData && a > 0) rain = std::max(p - a, 0.0) * RainConcentration[r][c];
            }
            v[IrrigationTerm(r, c)] += (load - rain) * w;
            if (g > 0) {
                v[OnGlacier] += rain * w;
                v[IrrigationOnGlacier] += (load - rain) * w;
            } else {
                v[Rain] += rain * w;
            }
        }
    }

    // The soil columns' account over the ice-free part, emptied once read.
    if (step) {
        Columns& m = *Column;
        const double f = iceFree * w;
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
    if (K < Soil->SoilTracers.size()) {
        const std::vector<double>& owed = Soil->SoilTracers[K].PumpOwed;
        const size_t cell = static_cast<size_t>(r) * (static_cast<size_t>(Soil->NCols) + 1) + static_cast<size_t>(c);
        if (cell < owed.size()) v[PumpsOwe] -= owed[cell] * iceFree * w;
    }

    if (Snow) {
        const TracerStorageRecord& record = Snow->TracerStorage[K];
        double** stored = record.StorageGrid;
        const double held = g > 0 ? 0.0 : (Evaporating ? stored[r][c] * Snow->totalStorageGrid[r][c] : stored[r][c]);
        if (step) {
            v[SnowDecayed] += PreviousSnow[n] * (1 - SnowDecay) * w;
            // A tracer held as a concentration leaves with the evaporating
            // snow (and comes with the condensing water) at the pack's
            // concentration of the cell step, before any slide.
            if (Evaporating && g == 0 && Snow->snowEvaporationGrid && record.FluxGrid)
                v[SnowEvaporated] += Snow->snowEvaporationGrid[r][c] * record.FluxGrid[r][c] * w;
            double released = 0, received = 0;
            Snow->SlideTracerLoads(r, c, Tracer, &released, &received);
            v[SlidesNet] += (received - released) * w;
            if (g > 0) v[SlidOntoGlacier] += received * w;
        }
        v[SnowHeld] += held * w;
        PreviousSnow[n] = held;
    }

    if (Interception) {
        double** stored = Interception->TracerStorage[K].StorageGrid;
        double** water = Interception->Storage.empty() ? nullptr : Interception->Storage[0];
        const double held = (Evaporating ? stored[r][c] * (water ? water[r][c] : 0.0) : stored[r][c]) * iceFree;
        if (step) {
            v[InterceptionDecayed] += PreviousInterception[n] * (1 - InterceptionDecay) * w;
            if (Evaporating && !Interception->Evaporation.empty())
                v[InterceptionEvaporated] += Interception->Evaporation[0][r][c] * stored[r][c] * iceFree * w;
        }
        v[InterceptionHeld] += held * w;
        PreviousInterception[n] = held;
    }

    // The water on the surface: with surface routing its concentration is
    // the silting-up model's storage (or surface routing's own grid) over
    // the whole cell; without it the silting-up model keeps no water there,
    // only what a tracer held as an amount could not take along.
    double held = 0;
    bool surfaceHeld = false;
    if (Surface && SurfaceConc) {
        held = Surface->Surface[r][c] * SurfaceConc[r][c];
        surfaceHeld = true;
    } else if (Silting && SurfaceConc && !Evaporating) {
        held = SurfaceConc[r][c] * iceFree;
        surfaceHeld = true;
    }
    if (step && surfaceHeld && Silting && g < 1) v[SurfaceDecayed] += PreviousSurface[n] * (1 - SiltingDecay) * w;
    if (step && Surface) {
        v[SurfaceDecayed] += Surface->StepTracerDecayed(Tracer, r, c) * w;
        v[SurfaceNet] += Surface->StepTracerNetInflow(Tracer, r, c) * w;
    }
    v[SurfaceHeld] += held * w;
    PreviousSurface[n] = held;

    // The amount a column holds, with its pond.
    auto& st = Soil->SoilTracers[K];
    if (g < 1 && st.Stack) {
        const int L = Soil->maxLayers;
        for (int l = 1; l <= L; ++l) theta[static_cast<size_t>(l)] = Soil->Theta[r][c][l];
        const double pond = Soil->PondingStorage ? Soil->PondingStorage[r][c] : 0.0;
        const double amount =
            unsatzon::TracerColumnAmount(std::span<const double>(st.Stack[r][c], static_cast<size_t>(L) + 1),
                                         Evaporating, theta, Soil->CellSoil(r, c).thickness, L, pond);
        v[SoilHeld] += amount * iceFree * w;
        if (!step) {
            // Before the first step every column's amount is where its
            // first iteration step starts from, unless the aquifer sets it.
            Column->lastAfter[i] = amount;
            Column->known[i] = 1;
        }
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
    const int L = Soil->maxLayers;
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

// The book of tracer `tracer` of `app`, shared by the ledgers of the basin
// and of its subbasins.
std::shared_ptr<TracerBook> BookOf(ModellApplication& app, int tracer) {
    static std::map<std::pair<const unsatzonmodellklasse*, int>, std::weak_ptr<TracerBook>> books;
    const auto key = std::make_pair(static_cast<const unsatzonmodellklasse*>(app.UnsaturatedZone), tracer);
    if (std::shared_ptr<TracerBook> book = books[key].lock()) {
        if (&book->App == &app) return book;
    }
    auto book = std::make_shared<TracerBook>(app, tracer);
    books[key] = book;
    return book;
}

}  // namespace

BasinLedger BasinLedger::ForTracer(ModellApplication& app, int tracer, int subbasin, bool belowTheSoil) {
    BasinLedger ledger;
    ledger.Unit = "concentration x mm";
    unsatzonmodellklasse* soil = app.UnsaturatedZone;
    if (!soil || !soil->WaterInput || tracer < 1 || static_cast<size_t>(tracer) >= soil->SoilTracers.size())
        return ledger;
    LedgerCells(*soil, subbasin, ledger.BasinArea);
    std::shared_ptr<TracerBook> book = BookOf(app, tracer);
    auto index = std::make_shared<int64_t>(0);
    ledger.OpenActions.push_back([book, index] {
        *index = 0;
        book->Ensure(0);
    });
    ledger.StepActions.push_back([index] { ++*index; });
    auto term = [book, index, subbasin](int which) {
        return [book, index, subbasin, which] { return book->Sum(*index, which, subbasin); };
    };
    const bool evaporating = book->Evaporating;
    auto perSubbasin = [soil, subbasin](std::function<double(int)> mmTimesWeight) {
        return PerSubbasin(*soil, subbasin, std::move(mmTimesWeight));
    };
    // The load a runoff table gives per subbasin: its water times the
    // tracer's concentration.
    auto tableLoad = [&perSubbasin, soil, tracer](RunoffTable table) {
        return perSubbasin([soil, table, tracer](int s) {
            return table[0][s] * table[tracer][s] * soil->SubbasinCellWeight[static_cast<size_t>(s)];
        });
    };
    surfaceroutingclass* surface = book->Surface;

    // --- Entering -----------------------------------------------------------
    if (book->InputConcentration) {
        ledger.Add("precipitation", Kind::In, term(Rain));
        if (book->HasIrrigationWater) {
            ledger.Add("irrigation water", Kind::In, term(IrrigationWater));
            ledger.Add("irrigation water from the rivers and the reservoirs", Kind::In, term(SurfaceIrrigationWater));
            ledger.Add("irrigation water from outside the basin", Kind::In, term(OutsideIrrigationWater));
        }
        // On a glacier cell the snow holds no tracer: the rain's never
        // enters, the irrigation water's is dropped there.
        ledger.Add("precipitation on glaciers (tracer dropped)", Kind::Transfer, term(OnGlacier));
    }
    ledger.Add("from the aquifer into the soil", Kind::In, term(FromAquifer));
    ledger.Add("soil set from the aquifer", Kind::In, term(SetFromAquifer));
    ledger.Add("river infiltration into the soil", Kind::In, term(River));
    if (book->Snow) ledger.Add("snow slides: in less out", Kind::In, term(SlidesNet));
    if (surface) ledger.Add("surface water across the border", Kind::In, term(SurfaceNet));

    // --- Leaving ------------------------------------------------------------
    ledger.Add("runoff to the routing", Kind::Out, tableLoad(surface ? surface->GetQg() : soil->GetQg()));
    ledger.Add("from the soil into the aquifer", Kind::Out, term(ToAquifer));
    // Water pumped for irrigation leaves the saturated zone with the load the
    // fields received: the two move within the basin, with what the pumps
    // still owe as a store, so that the ledger closes only when they cross.
    if (book->IrrigationAmounts) {
        const bool aquifer = soil->GroundwaterActive == 1;
        if (aquifer) {
            ledger.Add("pumped from the saturated zone for irrigation", Kind::Transfer, term(SoilPumped));
            ledger.Add("irrigation tracer owed by the pumps", Kind::Store, term(PumpsOwe));
        }
        // Pumping that no column could give (a glacier's, or beyond what a
        // column held) came out of the subbasin's baseflow, and without the
        // groundwater model all of it: so does its load.
        const size_t k = static_cast<size_t>(tracer);
        ledger.Add(aquifer ? "given up by the baseflow for pumping no column gave"
                           : "given up by the baseflow for irrigation from groundwater",
                   Kind::Transfer,
                   perSubbasin([soil, k](int s) {
                       return soil->SoilTracers[k].StandInGiven[static_cast<size_t>(s)] *
                              soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   }));
        ledger.Add("irrigation tracer owed by the baseflow", Kind::Store, perSubbasin([soil, k](int s) {
                       return -soil->SoilTracers[k].StandInOwed[static_cast<size_t>(s)] *
                              soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   }));
        for (BasinLedger::Term& t : ledger.TermList)
            if (t.Name == "irrigation water") t.kind = Kind::Transfer;
    }
    ledger.Add("evaporated from the soil", Kind::Out, term(SoilEvaporated));
    // Evaporation from the snow and from the interception storage takes a
    // tracer held as a concentration along at the store's concentration.
    if (evaporating && book->Snow && book->Snow->snowEvaporationGrid)
        ledger.Add("evaporated from the snow (- condensed)", Kind::Out, term(SnowEvaporated));
    if (evaporating && book->Interception && !book->Interception->Evaporation.empty())
        ledger.Add("evaporated from the interception", Kind::Out, term(InterceptionEvaporated));
    ledger.Add("decayed in the soil", Kind::Out, term(SoilDecayed));
    if (book->Radioactive) {
        if (book->Snow) ledger.Add("decayed in the snow", Kind::Out, term(SnowDecayed));
        if (book->Interception) ledger.Add("decayed in the interception", Kind::Out, term(InterceptionDecayed));
        ledger.Add("decayed on the surface", Kind::Out, term(SurfaceDecayed));
    }
    if (book->HasIrrigationWater)
        ledger.Add("irrigation water on glaciers (tracer dropped)", Kind::Out, term(IrrigationOnGlacier));
    if (book->Snow) ledger.Add("snow slid onto glaciers (tracer dropped)", Kind::Out, term(SlidOntoGlacier));

    // What the columns took in and handed on within the ledger.
    ledger.Add("soil: water input", Kind::Transfer, term(SoilInput));
    ledger.Add("soil: direct runoff", Kind::Transfer, term(SoilDirect));
    ledger.Add("soil: interflow", Kind::Transfer, term(SoilInterflow));
    ledger.Add("soil: exfiltration", Kind::Transfer, term(SoilExfiltrated));
    ledger.Add("soil: baseflow", Kind::Transfer, term(SoilBaseflow));
    ledger.Add("baseflow handed on", Kind::Transfer, tableLoad(soil->GetQBb()));

    // --- Stores -------------------------------------------------------------
    if (book->Snow) ledger.Add("snow", Kind::Store, term(SnowHeld));
    if (book->Interception) ledger.Add("interception", Kind::Store, term(InterceptionHeld));
    if (surface && book->SurfaceConc)
        ledger.Add("water on the surface", Kind::Store, term(SurfaceHeld));
    else if (book->Silting && book->SurfaceConc && !evaporating)
        ledger.Add("silting-up surface", Kind::Store, term(SurfaceHeld));
    ledger.Add("soil columns and ponds", Kind::Store, term(SoilHeld));
    // A zone's water reaches the outlet over the subbasin's cell weight, S
    // times; the linear storages hold q B / (1 - B) at their concentration.
    ledger.Add("soil runoff zones and storages", Kind::Store, perSubbasin([soil, tracer](int s) {
                   const int S = std::max(1, soil->SubSteps);
                   double held = QueueLoad(soil->zoneFZT_QD, tracer, s, S) + QueueLoad(soil->zoneFZT_QI, tracer, s, S);
                   const bool bypassed = soil->SurfaceRoutingActive != 0;
                   auto content = [&](ExchangeTable<double>& table, const std::vector<double>& recession) {
                       double** rows = table.Rows();
                       if (!rows) return 0.0;
                       const double m = unsatzon::StorageFactor(soil->TimeInterval, recession[static_cast<size_t>(s)],
                                                                bypassed);
                       return unsatzon::StorageContent(rows[0][s] * rows[tracer][s], m);
                   };
                   held += (content(soil->QDd, soil->kelsqd) + content(soil->QIi, soil->kelsqi)) *
                           soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   return held;
               }));
    if (surface) {
        ledger.Add("surface routing zones and storages", Kind::Store, perSubbasin([surface, soil, tracer](int s) {
                       const int S = std::max(1, soil->GetSubSteps());
                       double held = QueueLoad(surface->zoneFZT_QD, tracer, s, S) +
                                     QueueLoad(surface->zoneFZT_QI, tracer, s, S);
                       auto content = [&](ExchangeTable<double>& table, const double* kk) {
                           double** rows = table.Rows();
                           if (!rows || !kk) return 0.0;
                           const double B = std::exp(-surface->TimeInterval / kk[s]);
                           return B < 1 ? rows[0][s] * rows[tracer][s] * B / (1 - B) : 0.0;
                       };
                       return held + (content(surface->QDd, surface->Kelsqd) + content(surface->QIi, surface->Kelsqi)) *
                                         soil->SubbasinCellWeight[static_cast<size_t>(s)];
                   }));
    }
    if (belowTheSoil) {
        // The aquifer's water below the columns decays with them.
        if (book->Radioactive) ledger.Add("decayed in the aquifer below the columns", Kind::Out, term(AquiferBelowDecayed));
        AddTracerRoutingTerms(ledger, app, tracer, subbasin);
    }
    return ledger;
}

}  // namespace testsupport
