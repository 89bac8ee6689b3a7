// Glaciers of the snow model: the section "[ice_firn]" and its checks, the
// melt grids and per-subbasin writers, the glacier branch of a cell's step,
// the glacier statistics and the three linear runoff storages per subbasin.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <variant>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/state_checks.h"
#include "framework/zonalstatistic.h"
#include "framework/control_text.h"
#include "surface/glacier_physics.h"
#include "surface/snowmod.h"
#include "surface/snowmod_physics.h"
#include "framework/system_reason.h"

namespace {

// The qglac name with "_qsgl_" before its extension ("glac.out" gives
// "glac_qsgl_.out"); a name without extension gets it at its end.
std::string SnowOnIceName(const std::string& glacierName) {
    // rfind takes the last dot, so with several dots only the final extension is kept apart:
    // "glac.run.out" gives "glac.run_qsgl_.out".
    const size_t dot = glacierName.rfind('.');
    if (dot == std::string::npos) return glacierName + "_qsgl_";
    return glacierName.substr(0, dot) + "_qsgl_" + glacierName.substr(dot);
}

// Methods 11, 12 and 13 are the dynamic variants; 1 and 2 are the static ones, which take the
// whole glacier layout from one fixed grid.
bool DynamicMethod(int m) { return m == 11 || m == 12 || m == 13; }

// The values of a line are whole words; anything after them is free text.
// An integer takes its word even when a later word fails.
bool ReadLineValues(std::string_view rest, const std::vector<std::variant<int*, double*>>& targets) {
    // Targets are filled strictly in order, each from the next word of the line. A double is
    // written only after all its checks pass, so a rejected double leaves its target as it was.
    for (const auto& target : targets) {
        std::string word;
        size_t end = 0;
        // No word left on the line means a value is missing, and the caller turns this false into
        // its own fatal message.
        if (!controltext::ScanWord(rest, &word, &end)) return false;
        // Cutting off what ScanWord consumed makes the next target start right after this word.
        rest = rest.substr(end);
        if (const auto* i = std::get_if<int*>(&target)) {
            size_t digits = 0;
            // The integer must use up the whole word, so a word such as "3.5" or "12x" is rejected
            // rather than read as 3 or 12.
            if (!controltext::ScanInt(word, *i, &digits) || digits != word.size()) return false;
        } else {
            double v = 0;
            // Besides parsing, a double must be finite and at most 1e6 in magnitude: "2e7", "inf"
            // and "nan" all fail.
            if (!controltext::ScanWholeDouble(word, &v) || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
            *std::get<double*>(target) = v;
        }
    }
    return true;
}

// A line of several values and the error text when one is missing.
struct ValueLine {
    // The pointers lead into locals of the reader, so a ValueLine only lives inside that one call.
    std::vector<std::variant<int*, double*>> targets;
    std::string failure;
};

}  // namespace

// The !(g > 0) test also turns NaN into 0. Values above 1 are clamped, so the static layout code 2
// (firn) still counts as a full glacier share of 1.
double schneemodellklasse::GlacierShare(int row, int col) const {
    if (!glacierFractionGrid) return 0;
    const double g = glacierFractionGrid[row][col];
    if (!(g > 0)) return 0;
    return std::min(g, 1.0);
}

// Returns the rank of the cell's subbasin, or 0 for no grid, NoData or a code outside
// 0..LargestCode. The range test guards the CodeToRank index, and its form rejects NaN as well.
int schneemodellklasse::SubbasinPosition(int row, int col) const {
    if (!subbasinGrid) return 0;
    const double value = subbasinGrid[row][col];
    if (value == NoData) return 0;
    const double code = ZoneCodeOf(value);
    if (!(code >= 0 && code <= Subbasins.LargestCode)) return 0;
    return Subbasins.CodeToRank[static_cast<size_t>(code)];
}

// Lines of the section are consumed in sequence from ControlFile, which all the Read* helpers
// share. The calls below must therefore keep the exact order of the lines in "[ice_firn]".
void schneemodellklasse::ReadGlacierSection() {
    ControlFile = std::fopen(ControlFilePath.c_str(), "rt");
    if (!ControlFile) ThrowFatal("FATAL: error opening " + ControlFilePath + LastSystemReason(), 28);
    FindSection("[ice_firn]", true);
    ReadIntegerLine(glacierMethod, "Glacier-Method for ");
    // Only 1, 2, 11, 12 and 13 are accepted, and any other number stops the run with code 80.
    if (glacierMethod != 1 && glacierMethod != 2 && !DynamicMethod(glacierMethod)) {
        ThrowFatal("FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
                   "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
                   "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
                   "model)",
                   80);
    }
    // The debris grid is optional for every method. Without it, GlacierCell uses a debris factor
    // of 1.
    debrisGrid = OptionalGrid("debris_on_glaciers");
    // A static method needs only the share grid "ice_firn". A dynamic one needs shares and glacier
    // codes that pass the checks below.
    if (!DynamicMethod(glacierMethod)) {
        glacierFractionGrid = RequiredGrid("ice_firn");
    } else {
        CheckDynamicGlacierGrids();
    }

    // There is one slot per subbasin plus slot 0, so ranks 1..Count index directly and slot 0
    // stays unused.
    const size_t n = static_cast<size_t>(Subbasins.Count) + 1;
    Qice_els.assign(n, 0.0);
    Qfirn_els.assign(n, 0.0);
    Qsnow_els.assign(n, 0.0);
    iceInflow.assign(n, 0.0);
    firnInflow.assign(n, 0.0);
    snowInflow.assign(n, 0.0);
    // The storage lines come before the output lines in the section, so they must be read first.
    ReadGlacierStorageLines();
    ReadGlacierLines({
        {GlacierLine::Grid, &firnLine, "name of the firn grid for ", "write code for firn grid for "},
        {GlacierLine::Statistics, &firnLine, "name of the qfirn-statistic-file for "},
        {GlacierLine::Grid, &iceLine, "name of the ice grid for ", "write code for ice grid for "},
        {GlacierLine::Statistics, &iceLine, "name of the qice-statistic-file for "},
        {GlacierLine::Statistics, &glacierMeltLine, "name of the qglac-statistic-file for "},
    });
    // A static method has no line of its own for snow on ice. Its file name is derived from the
    // qglac name and shares that writer's code.
    if (DynamicMethod(glacierMethod)) {
        ReadDynamicGlacierLines();
    } else {
        snowOnIceLine.Statistics = SnowOnIceName(glacierMeltLine.Statistics);
        snowOnIceLine.StatisticsCode = glacierMeltLine.StatisticsCode;
    }
    // ControlFile is cleared before the close result is checked, so no later call can use the
    // closed handle.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) ThrowFatal("FATAL: cannot close " + ControlFilePath, 11);
    // Must run after the storage lines are read, because it derives the albedo means and
    // amplitudes from them.
    SetUpGlacierSums();
}

// A dynamic glacier needs a share and a glacier code for every glacierized
// cell, and some glacier code within the subbasins.
void schneemodellklasse::CheckDynamicGlacierGrids() {
    // Dynamic glaciers keep rows 1 through NRows, the whole grid.
    storageAllRows = true;
    storageFirstRow = 1;
    storageLastRow = NRows;
    glacierFractionGrid = RequiredGrid("GlacierizedCells");
    glacierCodeGrid = RequiredGrid("GlacierCodes");
    bool anyGlacier = false, anyCode = false;
    for (int r = 1; r <= NRows; ++r) {
        const auto [first, last] = ValidColumns(r);
        for (int c = first; c <= last; ++c) {
            // Only a positive share marks a glacier cell here, so 0, negative values and NaN all
            // count as free.
            if (glacierFractionGrid[r][c] > 0) {
                anyGlacier = true;
                if (glacierCodeGrid[r][c] == NoData) {
                    ThrowFatal("FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
                               "GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an integer "
                               "ID for each separate glacier) at row " +
                                   std::to_string(r) + " and col " + std::to_string(c),
                               80);
                }
            }
            // Only a positive code inside a subbasin counts. A grid holding nothing but zeros or
            // negative codes therefore also gets the "nodata values only" message below.
            if (subbasinGrid && subbasinGrid[r][c] != NoData && glacierCodeGrid[r][c] > 0) anyCode = true;
        }
    }
    if (!anyGlacier) {
        ThrowFatal("FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in "
                   "GlacierizedCells-grid (all nodata or equal to 0)!",
                   80);
    }
    if (!anyCode) {
        // An index of 0 or below means the grid is not in the table, and the message then shows an
        // empty file name.
        const int index = FindGrid("GlacierCodes");
        ThrowFatal(std::string("FATAL: \n----------- Fatal Error: ----------\nThe GlacierCodes grid (") +
                       (index > 0 ? GridTable[index].FileName : std::string()) + ")contains nodata values only. \n" +
                       "Dynamic glacier modelling will not be possible without \n" +
                       "distinct glacier codes for each glacier",
                   80);
    }
}

// Each entry takes one control line, except Grid, which takes two: the name and then its integer
// write code.
void schneemodellklasse::ReadGlacierLines(std::initializer_list<GlacierLine> lines) {
    for (const GlacierLine& line : lines) {
        switch (line.kind) {
        case GlacierLine::Grid:
            ReadWordLine(line.output->Grid, line.name);
            ReadIntegerLine(line.output->WriteCode, line.code);
            break;
        case GlacierLine::Statistics:
            ReadStatisticsLine(*line.output, line.name);
            break;
        case GlacierLine::Value:
            // ReadValueInRange keeps the value within lowest..highest. For Value entries the
            // output pointer is unused and may be null.
            ReadValueInRange(ControlFile, line.value, line.lowest, line.highest, line.name, &LineBuffer);
            break;
        }
    }
}

// Melt factors and storage constants finite and within what a glacier can
// show, albedos within 0 to 1; the initial storages not negative and the
// same for every subbasin.
void schneemodellklasse::ReadGlacierStorageLines() {
    // This builds a Value entry whose output and code text are null, since only the target and its
    // bounds matter for it.
    auto value = [](double* target, double lowest, double highest, const char* name) {
        return GlacierLine{GlacierLine::Value, nullptr, name, nullptr, target, lowest, highest};
    };
    // These are read in section order: the degree-day factors, MF, the four albedo limits, then
    // the three storage constants.
    ReadGlacierLines({
        value(&DDFice, 0, 1e3, "DDFice  for "),
        value(&DDFfirn, 0, 1e3, "DDFfirn for "),
        value(&DDFsnow, 0, 1e3, "DDFsnow for "),
        value(&MF, 0, 1e3, "MF  for "),
        value(&Aice_min, 0, 1, "Aice_min for "),
        value(&Aice_max, 0, 1, "Aice_max for "),
        value(&Asnow_min, 0, 1, "Asnow_min for "),
        value(&Asnow_max, 0, 1, "Asnow_max for "),
        value(&kice_els, -1e6, 1e6, "kice_els for "),
        value(&kfirn_els, -1e6, 1e6, "kfirn_els "),
        value(&ksnow_els, -1e6, 1e6, "ksnow_els for "),
    });
    // A negative constant would make the outflow grow without inflow.
    const std::pair<double, const char*> constants[] = {
        {kice_els, "kice_els"}, {kfirn_els, "kfirn_els"}, {ksnow_els, "ksnow_els"}};
    // The read above admits -1e6..1e6, so this loop is what rejects negative constants, printing
    // the value with %.17g at full precision.
    for (const auto& [k, name] : constants) {
        if (k >= 0) continue;
        char text[256];
        std::snprintf(text, sizeof text,
                      "FATAL: the storage constant %s of [ice_firn] must be 0 or above (0 means no delay). Here: %.17g",
                      name, k);
        ThrowFatal(text, 80);
    }
    // With no subbasins, Qice_els holds only slot 0. The three lines are still consumed and
    // range-checked, but into these throwaway slots.
    double unused[3] = {};
    const bool any = Qice_els.size() > 1;
    ReadGlacierLines({
        value(any ? &Qice_els[1] : &unused[0], 0, 1e6, "initial Qice_els for "),
        value(any ? &Qfirn_els[1] : &unused[1], 0, 1e6, "initial Qfirn_els "),
        value(any ? &Qsnow_els[1] : &unused[2], 0, 1e6, "initial Qsnow_els for "),
    });
    // Slot 1 holds the value read from the control file. Every later subbasin copies it, while
    // slot 0 keeps its zero.
    for (size_t i = 2; i < Qice_els.size(); ++i) {
        Qice_els[i] = Qice_els[1];
        Qfirn_els[i] = Qfirn_els[1];
        Qsnow_els[i] = Qsnow_els[1];
    }
}

// The lines only a dynamic glacier has: three lines of several values each
// (a line that lacks one is an error, not a reason to read on into the next
// line), then grids and statistics of the firn, the mass balance and the
// snow on the glacierized part of a cell.
void schneemodellklasse::ReadDynamicGlacierLines() {
    // Only dynamic methods give the snow-on-ice statistics a line of their own.
    ReadStatisticsLine(snowOnIceLine, "name of the qSnowOnGlac-statistic-file for ");
    int readGrids = 0;
    ReadIntegerLine(readGrids, "read grid parameter for glacier model ");
    const std::string head = "FATAL: \n------------- Fatal Error: -------------\n";
    int firnLevels = 0, evalDay = 0, evalMonth = 0, bands = 0, extraWeight = 0;
    double firnBase = 0, deltaFirn = 0, scaling = 0, exponent = 0;
    // Each ValueLine pairs the targets of one control line with its error text. The ints and
    // doubles are told apart by the variant type.
    const ValueLine valueLines[] = {
        {{&firnLevels, &firnBase, &deltaFirn},
         head + "Could not read the three parameters firn_levels (int),\n" +
             "firn_base (double), and deltafirnper100m (double)  \n" + "for dynamic glacier modelling "},
        {{&evalDay, &evalMonth},
         head + "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
             "and GMBEvalMonth (int 1..12) for dynamic glacier modelling "},
        {{&scaling, &exponent, &bands, &extraWeight},
         head + "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n" +
             "for Volume-Area-Relation in dynamic glacier modelling "},
    };
    // Each pass reads exactly one rest-of-line, so a value missing from it fails with that line's
    // message instead of being taken from the next line.
    for (const ValueLine& valueLine : valueLines) {
        std::string line;
        ReadRestOfLine(ControlFile, &line);
        if (!ReadLineValues(line, valueLine.targets)) ThrowFatal(valueLine.failure, 80);
    }
    // The range checks run only once all three lines have parsed. Ints are cast to double so one
    // %.17g format prints every offending value.
    const struct {
        bool ok;
        const char* name;
        const char* allowed;
        double value;
    } ranges[] = {
        {firnLevels >= 1, "firn_levels", "1 or above", static_cast<double>(firnLevels)},
        {evalDay >= 1 && evalDay <= 31, "GMBEvalDay", "within 1 to 31", static_cast<double>(evalDay)},
        {evalMonth >= 1 && evalMonth <= 12, "GMBEvalMonth", "within 1 to 12", static_cast<double>(evalMonth)},
        {scaling > 0, "VAscaling", "above 0", scaling},
        {exponent > 0, "VAexponent", "above 0", exponent},
        {bands >= 1, "numElevBands", "1 or above", static_cast<double>(bands)},
        {extraWeight >= 0, "extraWeightFactorBand0", "0 or above", static_cast<double>(extraWeight)},
    };
    for (const auto& range : ranges) {
        if (range.ok) continue;
        char number[64];
        std::snprintf(number, sizeof number, "%.17g", range.value);
        ThrowFatal(std::string("FATAL: the parameter ") + range.name + " of [ice_firn] must be " + range.allowed +
                       ". Here: " + number,
                   80);
    }
    // The members are set only after every parse and range check has passed.
    firn_levels = firnLevels;
    firn_base = firnBase;
    deltafirnper100m = deltaFirn;
    GMBEvalDay = evalDay;
    GMBEvalMonth = evalMonth;
    VAscaling = scaling;
    VAexponent = exponent;
    numElevBands = bands;
    extraWeightFactorBand0 = extraWeight;
    readGlacierGrids = readGrids;
    using L = GlacierLine;
    // The order again follows the section: the firn stack, firn and mass-balance outputs, the
    // debris factor, then the snow outputs of the glacierized part.
    ReadGlacierLines({
        {L::Grid, &firnStackLine, "name of the firn stack for ", "write code for the firn stack in "},
        {L::Statistics, &firnStatLine, "name of the firn-statistic-file for "},
        {L::Grid, &massBalanceLine, "name of the glacier mass balance grid for ",
         "write code for glacier mass balance grid in "},
        {L::Grid, &oldMassBalanceLine, "name of the glacier mass balance grid (old reference) for ",
         "write code for glacier mass balance grid (old reference) in "},
        {L::Statistics, &massBalanceStatLine, "name of the glacier mass balance statistics file (1) for "},
        {L::Statistics, &massBalanceGlacierStatLine, "name of the glacier mass balance statistics file (2) for "},
        {L::Value, nullptr, "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", nullptr,
         &globalDebrisFactor, 0, 1e3},
        {L::Statistics, &noGlacierLine, "name of the sow statistics for snow on glacier for "},
        {L::Grid, &glacierSolidLine,
         "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
        {L::Grid, &glacierLiquidLine,
         "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
        {L::Grid, &glacierTotalLine, "name of the snow storage grid (total on glacierized fraction of cell) for ",
         "write code for snow storage grid (total on glacierized fraction of cell) in "},
        {L::Grid, &glacierMeltSnowLine,
         "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
        {L::Grid, &glacierSurfTempLine,
         "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
        {L::Grid, &glacierSnowTempLine,
         "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
        {L::Grid, &glacierEvaporationLine,
         "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "},
    });
}

// The writers of the glacier melt, the albedo's mean and amplitude, the
// radiation grid and the glacierized and free cells of every subbasin.
void schneemodellklasse::SetUpGlacierSums() {
    // The same slot layout as in ReadGlacierSection: ranks 1..Count plus an unused slot 0.
    const size_t n = static_cast<size_t>(Subbasins.Count) + 1;
    statFirnMelt = MakeSubbasinStatistics(firnLine, 5, "glacier_melt_from_firn_areas__");
    statIceMelt = MakeSubbasinStatistics(iceLine, 5, "glacier_melt_from_ice_areas__");
    statSnowOnIceMelt = MakeSubbasinStatistics(snowOnIceLine, 5, "snow_melt_from_ice_areas__");
    statGlacierMelt = MakeSubbasinStatistics(glacierMeltLine, 5, "glacier_melt_total(firn+ice)__");
    statSnowStorageNoGlacier = MakeStatistics(noGlacierLine, 3, "snow_storage_in_mm_WITHOUT_GLACIERS_");

    // The amplitude is half the range and the mean is its midpoint. For example, Asnow_min 0.4 and
    // Asnow_max 0.8 give an amplitude of 0.2 and a mean of 0.6; the ice albedo works the same way.
    asnowAmplitude = (Asnow_max - Asnow_min) * 0.5;
    asnowMean = asnowAmplitude + Asnow_min;
    aiceAmplitude = (Aice_max - Aice_min) * 0.5;
    aiceMean = aiceAmplitude + Aice_min;
    // Only the radiation methods 2, 12 and 13 use glacierRadiationGrid. For the others it stays
    // unset, and GlacierCell then takes R as 0.
    if (glacierMethod == 2 || glacierMethod == 12 || glacierMethod == 13) {
        const int index =
            FindOneOfThreeGrids("global_radiation", handover::SlopeRadiationMax, "\x01no grid bears this name");
        glacierRadiationGrid = GridTable[index].Data;
    }

    // For each subbasin, glacierCells sums the shares and freeCells sums 1 minus each share. Cells
    // with shares 0.5, 1 and 0 give 1.5 and 1.5, which GlacierRunoffStorages turns into G = 0.5.
    glacierAreas.assign(n, SubbasinGlacierArea{});
    for (int r = 1; r <= NRows; ++r) {
        const auto [first, last] = ValidColumns(r);
        for (int c = first; c <= last; ++c) {
            const int s = SubbasinPosition(r, c);
            if (s <= 0) continue;
            const double g = GlacierShare(r, c);
            SubbasinGlacierArea& area = glacierAreas[static_cast<size_t>(s)];
            area.glacierCells += g;
            area.freeCells += 1 - g;
            if (g > 0) area.hasGlacier = true;
        }
    }
    // The firn and mass-balance writers exist only for dynamic glaciers, so their pointers stay as
    // they were for the static methods.
    if (DynamicGlaciers()) {
        statFirnWE = MakeSubbasinStatistics(firnStatLine, 4, "WE_in_firn_[mm_per_subbasin]");
        statMassBalance = MakeSubbasinStatistics(massBalanceStatLine, 5, "glacier_mass_balance_[mm_per_subbasin]");
        statMassBalanceGlacier =
            MakeSubbasinStatistics(massBalanceGlacierStatLine, 5, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
    }
    // AreaSumDone is false, so the first StartGlacierStatistics computes AreaSum once and then
    // reuses it.
    IceSum.assign(n, 0.0);
    FirnSum.assign(n, 0.0);
    SnowOnIceSum.assign(n, 0.0);
    AreaSum.assign(n, 0.0);
    AreaSumDone = false;
}

// The writer gets a copy of the subbasin records. With no subbasins, one default record is added
// so that it always has a zone.
zonalstatistic* schneemodellklasse::MakeSubbasinStatistics(const OutputLine& line, int precision,
                                                           const std::string& title) {
    std::vector<ZoneRecord> zones(Subbasins.Records.begin(), Subbasins.Records.end());
    if (zones.empty()) zones.assign(1, ZoneRecord{});
    return CreateOwnedStatistics(std::move(zones), Subbasins.Count, StatisticsTable, StatisticsTableSize,
                                 line.StatisticsCode, precision, line.Statistics, Settings.DefaultOutputDirectory,
                                 title, ModuleName);
}

void schneemodellklasse::CreateGlacierGrids() {
    // A melt grid starts at 0 inside the subbasins and NoData outside. It is kept in OwnGrids with
    // index 0, and its table index is returned through the pointer.
    auto meltGrid = [&](const OutputLine& line, const char* name, int* index) {
        double** grid = matrix(1, NRows, 1, NCols, NRows);
        OwnGrids.push_back({0, grid});
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c) grid[r][c] = subbasinGrid && subbasinGrid[r][c] != NoData ? 0.0 : NoData;
        *index = Register(grid, line.Grid, name, line.WriteCode);
        return grid;
    };
    meltFromFirnGrid = meltGrid(firnLine, "melt_from_firn", &meltFromFirnIndex);
    meltFromIceGrid = meltGrid(iceLine, "melt_from_ice", &meltFromIceIndex);
    if (DynamicGlaciers()) CreateDynamicGlacierGrids();
}

void schneemodellklasse::CreateDynamicGlacierGrids() {
    // Only a value of exactly 1 reads the state from files. Any other value starts from computed
    // or zero grids.
    const bool read = readGlacierGrids == 1;
    auto inSubbasin = [&](int r, int c) { return subbasinGrid && subbasinGrid[r][c] != NoData; };
    auto fresh = [&](double value) {
        double** grid = matrix(1, NRows, 1, NCols, NRows);
        OwnGrids.push_back({0, grid});
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c) grid[r][c] = inSubbasin(r, c) ? value : NoData;
        return grid;
    };

    // The firn stack: read, or levels from the elevation above the firn base.
    if (read) {
        // The stack's own level count replaces the firn_levels read from the control file, so it
        // must also be 1 or more.
        firn_levels = ReadStack(firnStackLine.Grid, firnStack);
        if (firn_levels < 1) {
            ThrowFatal("FATAL: the parameter firn_levels of [ice_firn] must be 1 or above. Here: " +
                           std::to_string(firn_levels) + " (the levels of the firn stack " + firnStackLine.Grid + ")",
                       80);
        }
        firnWEGrid = fresh(0);
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c) firnWEGrid[r][c] = firnStack[r][c][0];
    } else {
        firnStack = matrix3d(1, NRows, 1, NCols, firn_levels, NRows);
        firnWEGrid = fresh(0);
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c) {
                if (inSubbasin(r, c) && glacierFractionGrid[r][c] > 0) {
                    // Every layer gets the same depth. Elevation 3200, base 3000 and delta 0.5
                    // give (3200-3000)*0.5 = 100 per layer, so 3 levels make 300. A cell below the
                    // base gets 0.
                    const double level = std::max(0.0, (elevationGrid[r][c] - firn_base) * deltafirnper100m);
                    double sum = 0;
                    for (int k = 1; k <= firn_levels; ++k) {
                        firnStack[r][c][k] = level;
                        sum += level;
                    }
                    firnStack[r][c][0] = sum;
                    firnWEGrid[r][c] = sum;
                } else {
                    // Cells outside the subbasins or without glacier get NoData in every layer,
                    // the total included.
                    for (int k = 0; k <= firn_levels; ++k) firnStack[r][c][k] = NoData;
                    firnWEGrid[r][c] = NoData;
                }
            }
    }
    {
        // The stack takes the next free table entry. The OwnGrid of firnWEGrid, pushed with index
        // 0 by fresh, is then given this index.
        const int index = FindFreeGridEntry(GridTable, NextEntry);
        StoreGrid(index, firnStackLine.Grid, firnWEGrid, firnStack, firn_levels, "firn_WE_stack",
                  firnStackLine.WriteCode, 1, NRows);
        for (OwnGrid& own : OwnGrids)
            if (own.Data == firnWEGrid) own.Index = index;
        NextEntry = index + 1;
        firnStackIndex = index;
    }

    // Read the way the snow cover's own state grids are read.
    auto state = [&](const OutputLine& line, const char* name, int* index, bool temperature) {
        // A read grid must lie within ±MaxWaterMm, while a fresh grid starts at 0 inside the
        // subbasins.
        double** grid = read ? ReadStateGrid(line.Grid, temperature) : fresh(0);
        if (read) {
            statecheck::CheckGrid(*this, statecheck::InputPath(*this, line.Grid), grid, name,
                                  {-statecheck::MaxWaterMm, statecheck::MaxWaterMm});
        }
        *index = Register(grid, line.Grid, name, line.WriteCode);
        return grid;
    };
    if (read) {
        // A hole in one of the two mass-balance grids takes the other's value
        // at the same cell; only holes in both are filled from neighbours.
        double** raw[2] = {nullptr, nullptr};
        double** filled[2] = {nullptr, nullptr};
        const std::string* names[2] = {&massBalanceLine.Grid, &oldMassBalanceLine.Grid};
        for (int k = 0; k < 2; ++k) {
            // Each grid is read twice: raw keeps its holes, and filled (last argument true) is the
            // neighbour-filled version used only where both raw grids are NoData.
            ReadGrid(*names[k], raw[k], 0, true, false, 0.0, false);
            OwnGrids.push_back({0, raw[k]});
            ReadGrid(*names[k], filled[k], 1, true, false, 0.0, true);
            OwnGrids.push_back({0, filled[k]});
        }
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c)
                for (int k = 0; k < 2; ++k) {
                    // k = 0 is updated first. When both cells are holes, raw[0] takes filled[0],
                    // and then raw[1] takes that new raw[0] value as its "other".
                    if (raw[k][r][c] != NoData) continue;
                    const double other = raw[1 - k][r][c];
                    raw[k][r][c] = other != NoData ? other : filled[k][r][c];
                }
        massBalanceGrid = raw[0];
        oldMassBalanceGrid = raw[1];
        massBalanceIndex =
            Register(massBalanceGrid, massBalanceLine.Grid, handover::GlacierMassBalance, massBalanceLine.WriteCode);
        oldMassBalanceIndex = Register(oldMassBalanceGrid, oldMassBalanceLine.Grid, "OldGlacierMassBalance",
                                       oldMassBalanceLine.WriteCode);
    } else {
        massBalanceGrid = state(massBalanceLine, handover::GlacierMassBalance, &massBalanceIndex, false);
        oldMassBalanceGrid = state(oldMassBalanceLine, "OldGlacierMassBalance", &oldMassBalanceIndex, false);
    }
    glacierSolidStorageGrid = state(glacierSolidLine, handover::GlacierSolidSnowStorage, &glacierSolidIndex, false);
    glacierLiquidStorageGrid = state(glacierLiquidLine, "LiquidSnowStorage_onGlacier", &glacierLiquidIndex, false);
    glacierTotalStorageGrid = state(glacierTotalLine, handover::GlacierTotalSnowStorage, &glacierTotalIndex, false);
    // Snow and surface temperatures of the glacier pack are kept only when the snow model uses an
    // energy balance.
    if (EnergyBalanceMethod()) {
        glacierSurfTempGrid = state(glacierSurfTempLine, "surftemp_onGlacier", &glacierSurfTempIndex, true);
        glacierSnowTempGrid = state(glacierSnowTempLine, "snowtemp_onGlacier", &glacierSnowTempIndex, true);
    }
    // fresh puts NoData outside the subbasins, but the loop below overwrites every cell with the
    // current share and code.
    oldGlacierFractionGrid = fresh(0);
    oldGlacierCodeGrid = fresh(0);
    for (int r = 1; r <= NRows; ++r)
        for (int c = 1; c <= NCols; ++c) {
            oldGlacierFractionGrid[r][c] = glacierFractionGrid[r][c];
            oldGlacierCodeGrid[r][c] = glacierCodeGrid[r][c];
        }
    Register(oldGlacierFractionGrid, "GlacierizedCellsOld", handover::GlacierFractionOld, 0);
    Register(oldGlacierCodeGrid, "GlacierCodesOld", "GlacierCodesOld", 0);
    glacierSnowMeltGrid = fresh(0);
    glacierSnowMeltIndex =
        Register(glacierSnowMeltGrid, glacierMeltSnowLine.Grid, "SnowMelt_onGlacier", glacierMeltSnowLine.WriteCode);
    glacierSnowEvaporationGrid = fresh(0);
    glacierSnowEvaporationIndex = Register(glacierSnowEvaporationGrid, glacierEvaporationLine.Grid,
                                           handover::GlacierSnowEvaporation, glacierEvaporationLine.WriteCode);

    // The glacier list depends on firnWEGrid and both mass-balance grids, so it can be built only
    // after they exist.
    BuildGlacierList();
    for (glacierclass& glacier : glaciers) {
        glacier.VolumeFromArea();
        glacier.SetOldVolume(glacier.GetVolume());
        glacier.OldAreaFromOldVolume();
        glacier.CreateBands();
    }
    FindShrinkCandidates(-1);
}

void schneemodellklasse::BuildGlacierList() {
    // The list is rebuilt from scratch each time, and glacierIndex maps a glacier code to its
    // position in glaciers.
    glaciers.clear();
    glacierIndex.clear();
    if (!glacierFractionGrid || !DynamicGlaciers() || !glacierCodeGrid) return;
    // A cell size of 0 or below falls back to 100. The area is the size squared over 1e6, so 100
    // gives 0.01.
    const double cellSize = Settings.CellSize > 0 ? Settings.CellSize : 100.0;
    const double cellArea = cellSize * cellSize / 1e6;
    for (int r = 1; r <= NRows; ++r) {
        const auto [first, last] = ValidColumns(r);
        for (int c = first; c <= last; ++c) {
            if (!subbasinGrid || subbasinGrid[r][c] == NoData) continue;
            const double g = glacierFractionGrid[r][c];
            if (!(g > 0) || !(glacierCodeGrid[r][c] > 0)) continue;
            // Codes are truncated to int, so 3.7 joins glacier 3.
            const int code = static_cast<int>(glacierCodeGrid[r][c]);
            const int subbasin = static_cast<int>(subbasinGrid[r][c]);
            auto found = glacierIndex.find(code);
            if (found == glacierIndex.end()) {
                found = glacierIndex.emplace(code, glaciers.size()).first;
                glaciers.emplace_back(code, cellSize, 0.0, 0.0, VAscaling, VAexponent, numElevBands,
                                      extraWeightFactorBand0, subbasin);
            }
            glacierclass& glacier = glaciers[found->second];
            // The subbasin compared here is the grid's raw value cast to int, not its rank. One
            // glacier code found in two subbasins stops the run with code 84.
            if (glacier.subbasin != subbasin) {
                ThrowFatal("FATAL: \n\n=======================================\n!!!! ERROR !!!! \n\nglacier " +
                               std::to_string(code) + " is located in more than one subbasin:\n" +
                               "First cell was found in subbasin " + std::to_string(glacier.subbasin) + ",\n" +
                               "whereas the cell in row " + std::to_string(r) + " and col " + std::to_string(c) +
                               " belongs to subbasin " + std::to_string(subbasin) +
                               ".\nPlease make sure that each single glacier belongs to one specific subbasin only.",
                           84);
            }
            const double z = elevationGrid[r][c];
            // The first cell sets both the lowest and highest elevation. Later cells widen that
            // range only where firnWEGrid exists and is exactly 0.
            if (glacier.cells == 0) {
                glacier.minElevation = glacier.maxElevation = z;
            } else if (firnWEGrid && firnWEGrid[r][c] == 0) {
                glacier.minElevation = std::min(glacier.minElevation, z);
                glacier.maxElevation = std::max(glacier.maxElevation, z);
            }
            ++glacier.cells;
            glacier.area += cellArea * g;
            // The volume adds up the difference between the old and new mass balance, scaled by
            // share and area. Old 500, new 300, share 1 and area 0.01 give 200/1000*0.01 = 0.002.
            glacier.oldVolume += (oldMassBalanceGrid[r][c] - massBalanceGrid[r][c]) * g / 1000 * cellArea;
        }
    }
}

// F is taken from layer 1 downward, each layer emptied before the next is touched. With layers 100
// and 100, F = 150 leaves 0 and 50, while F = 250 leaves 0 and 0 with 50 still owed.
void schneemodellklasse::MeltFirnLevels(int row, int col, double F) {
    double r = F;
    for (int k = 1; k <= firn_levels; ++k) {
        double& level = firnStack[row][col][k];
        // A NoData layer counts as empty and is stored back as 0.
        if (level == NoData) level = 0;
        const double v = level - r;
        if (v >= 0) {
            level = v;
            r = 0;
            break;
        }
        level = 0;
        r = -v;
    }
    // What the firn could not give came from the ice: counted there only.
    if (r > 0) {
        meltFromFirnGrid[row][col] -= r;
        meltFromIceGrid[row][col] += r;
    }
    // The total in layer 0 and firnWEGrid is recounted after every call, even when F is 0.
    double sum = 0;
    for (int k = 1; k <= firn_levels; ++k) sum += firnStack[row][col][k];
    firnStack[row][col][0] = sum;
    firnWEGrid[row][col] = sum;
}

double schneemodellklasse::GlacierCell(int row, int col, double T, double* ss, double* sl, double nightWeight,
                                       double dayWeight) {
    // Daily factors are divided by the steps per day, so each step gets its own part.
    const double spd = StepsPerDay;
    const double R = glacierRadiationGrid ? glacierRadiationGrid[row][col] : 0.0;
    const bool pack = glacierSolidStorageGrid != nullptr;  // the glacier part's own pack
    // A cell outside the subbasins has no glacier pack of its own: it starts empty.
    double gss = pack ? glacierSolidStorageGrid[row][col] : 0.0;
    double gsl = pack ? glacierLiquidStorageGrid[row][col] : 0.0;
    // NoData in the glacier pack counts as no snow.
    if (gss == NoData) gss = 0;
    if (gsl == NoData) gsl = 0;
    double moved = 0, glacierMoved = 0;

    // Methods other than 13 melt both packs with the degree-day or radiation formula below.
    if (glacierMethod != 13) {
        const double P = precipitationGrid[row][col];
        // f is the share of precipitation falling as snow at T, and the rest falls as rain.
        const double f = snowphys::SnowFraction(T, T0R, transzone);
        snowFractionGrid[row][col] = f * P;
        rainFractionGrid[row][col] = (1 - f) * P;
        // The melt is judged on the storage from before this step's precipitation, so fresh snow
        // on bare ground does not melt in the step it falls.
        const double previousTotal = totalStorageGrid[row][col];
        const double previousGlacierTotal = pack ? glacierTotalStorageGrid[row][col] : 0.0;
        *ss += f * P;
        *sl += (1 - f) * P;
        // Melt happens only when T is above T0 and there was snow. With DDFsnow 4, T - T0 = 2 and
        // 24 steps per day, the degree-day form gives 4*2/24 ≈ 0.33.
        auto melt = [&](double previous) {
            if (!(T > T0) || !(previous > 0)) return 0.0;
            return glacierMethod == 1 || glacierMethod == 11 ? DDFsnow * (T - T0) / spd
                                                             : (MF / spd + Asnow * R) * (T - T0);
        };
        // Retain updates the solid and liquid storage with the melt and CWH, returns the outflow
        // and sets moved.
        const double outflow = snowphys::Retain(melt(previousTotal), CWH, ss, sl, &moved);
        snowcoverOutflowGrid[row][col] = outflow;
        // meltFromSnowcoverGrid is written only when something moved, and otherwise keeps what it
        // held before.
        if (moved > 0) meltFromSnowcoverGrid[row][col] = outflow;
        if (pack) {
            gss += f * P;
            gsl += (1 - f) * P;
            glacierSnowMeltGrid[row][col] = snowphys::Retain(melt(previousGlacierTotal), CWH, &gss, &gsl, &glacierMoved);
        }
    } else {
        // The ice-free part by the snow method, the glacier part with the
        // same partition.
        double scratchTp = 0, scratchTs = 0, scratchEvaporation = 0;
        double* tp = snowTempGrid ? &snowTempGrid[row][col] : &scratchTp;
        double* ts = surfTempGrid ? &surfTempGrid[row][col] : &scratchTs;
        double* evaporation = snowEvaporationGrid ? &snowEvaporationGrid[row][col] : &scratchEvaporation;
        double gScratchTp = 0, gScratchTs = 0;
        double* gtp = glacierSnowTempGrid ? &glacierSnowTempGrid[row][col] : &gScratchTp;
        double* gts = glacierSurfTempGrid ? &glacierSurfTempGrid[row][col] : &gScratchTs;
        // Method 13 is dynamic, so CreateDynamicGlacierGrids has created this grid, and no scratch
        // value is needed for it.
        double* gEvaporation = &glacierSnowEvaporationGrid[row][col];
        double f = 0, s = 0, gs = 0, melt = 0, glacierMelt = 0;
        // Up to 720 one call covers the step with weight 1. Longer steps add a night part at the
        // night temperature and a day part, each with its weight. Both packs share f.
        if (TimeInterval <= 720) {
            melt = CellSnowBalance(T, 1, row, col, &f, ss, sl, &s, tp, ts, evaporation, false);
            glacierMelt = CellSnowBalance(T, 1, row, col, &f, &gss, &gsl, &gs, gtp, gts, gEvaporation, true);
        } else {
            const double Tn = nightTemperatureGrid[row][col];
            melt = CellSnowBalance(Tn, nightWeight, row, col, &f, ss, sl, &s, tp, ts, evaporation, false);
            glacierMelt = CellSnowBalance(Tn, nightWeight, row, col, &f, &gss, &gsl, &gs, gtp, gts, gEvaporation, true);
            melt += CellSnowBalance(T, dayWeight, row, col, &f, ss, sl, &s, tp, ts, evaporation, false);
            glacierMelt += CellSnowBalance(T, dayWeight, row, col, &f, &gss, &gsl, &gs, gtp, gts, gEvaporation, true);
        }
        const double outflow = snowphys::Retain(melt, CWH, ss, sl, &moved);
        snowcoverOutflowGrid[row][col] = outflow;
        if (moved > 0) meltFromSnowcoverGrid[row][col] = outflow;
        glacierSnowMeltGrid[row][col] = snowphys::Retain(glacierMelt, CWH, &gss, &gsl, &glacierMoved);
    }
    if (pack) {
        glacierSolidStorageGrid[row][col] = gss;
        glacierLiquidStorageGrid[row][col] = gsl;
    }

    // Ice and firn melt once no solid snow covers them; the step's snow melt
    // on them counts against their melt. The static methods keep no glacier
    // pack: the whole cell is glacier and its own pack covers the ice.
    const double cover = pack ? gss : *ss;
    // Only a positive amount of snow melt this step is set against the ice and firn melt.
    const double mg = std::max(0.0, pack ? glacierMoved : moved);
    // Every path returns 0, so the melt reaches the caller only through the melt grids.
    if (!(T > T0) || cover > 0) return 0;
    // Without a debris grid the factor is 1. The ice melt also scales with globalDebrisFactor, and
    // the firn melt does not.
    const double phi = debrisGrid ? glacierphys::DebrisFactor(debrisGrid[row][col], NoData) : 1.0;
    const bool degreeDay = glacierMethod == 1 || glacierMethod == 11;
    // The result can be negative when the snow melt exceeds it, and it is only stored when
    // positive.
    auto iceMelt = [&]() {
        return degreeDay ? phi * globalDebrisFactor * DDFice * (T - T0) / spd - mg
                         : phi * globalDebrisFactor * glacierphys::RadiationIceMelt(MF, Aice, R, T, T0, spd, 0) - mg;
    };
    auto firnMelt = [&]() {
        return degreeDay ? glacierphys::DegreeDayIceMelt(DDFfirn, T, T0, spd, mg)
                         : glacierphys::RadiationIceMelt(MF, Asnow, R, T, T0, spd, mg);
    };
    // The static grid's raw value chooses the surface: 1 for ice and 2 for firn, while any other
    // value melts neither. Ice overwrites the grid cell, and firn adds to it.
    if (!DynamicGlaciers()) {
        const double raw = glacierFractionGrid[row][col];
        if (raw == 1) {
            const double I = iceMelt();
            if (I > 0) meltFromIceGrid[row][col] = I;
        } else if (raw == 2) {
            const double F = firnMelt();
            if (F > 0) meltFromFirnGrid[row][col] += F;
        }
        return 0;
    }
    double removal = 0;
    // A cell with firn melts firn only. Ice melts where the firn is gone.
    if (firnWEGrid[row][col] > 0) {
        const double F = firnMelt();
        if (F > 0) {
            meltFromFirnGrid[row][col] += F;
            removal = F;
        }
    } else {
        const double I = iceMelt();
        if (I > 0) meltFromIceGrid[row][col] = I;
    }
    // With removal 0 this only recounts the stack. Firn melt larger than the stack is shifted to
    // the ice grid inside.
    MeltFirnLevels(row, col, removal);
    return 0;
}

// After the slides, in the statistics pass over the rows: the snow storage
// without glaciers and the per-subbasin melt, gathered per row (see
// zonalstatistic_rows.h). The runoff storages take their inflow from private
// sums, whatever the writers' codes and intervals: every row lists its
// glacier cells' melt terms, which are added in row order at the end, cell
// by cell as one pass over the grid would add them.
std::vector<double> schneemodellklasse::SubbasinAreaSums() const {
    // Each active cell in a subbasin adds its RelCellArea, or 1 when that grid is missing or holds
    // NoData. Cells of 1, 0.8 and a NoData cell sum to 2.8.
    std::vector<double> sums(AreaSum.size(), 0.0);
    for (int r = 1; r <= NRows; ++r)
        for (int c = 1; c <= NCols; ++c) {
            if (!ActiveCell(r, c)) continue;
            const int s = SubbasinPosition(r, c);
            if (s <= 0 || static_cast<size_t>(s) >= sums.size()) continue;
            double area = 1;
            if (RelCellArea && RelCellArea[r][c] > NoData) area = RelCellArea[r][c];
            sums[static_cast<size_t>(s)] += area;
        }
    return sums;
}

void schneemodellklasse::StartGlacierStatistics() {
    // The melt sums restart every step, while AreaSum is computed only once and then kept.
    std::fill(IceSum.begin(), IceSum.end(), 0.0);
    std::fill(FirnSum.begin(), FirnSum.end(), 0.0);
    std::fill(SnowOnIceSum.begin(), SnowOnIceSum.end(), 0.0);
    if (!AreaSumDone) {
        AreaSum = SubbasinAreaSums();
        AreaSumDone = true;
    }
    // One term vector per row, index 0 unused, so each row writes only its own vector.
    GlacierRowTerms.resize(static_cast<size_t>(NRows) + 1);
    // A writer that is missing or switched off is stored as null, and the row code only tests the
    // pointer.
    auto on = [](zonalstatistic* w) { return w && w->IsOn() ? w : nullptr; };
    GlacierWriters& w = GlacierWritersOn;
    w.NoGlacier = on(statSnowStorageNoGlacier);
    // statMassBalanceGlacier is left out of Zero, so ice-free cells add nothing to it.
    zonalstatistic* zero[5] = {statFirnMelt, statIceMelt, statSnowOnIceMelt, statFirnWE, statMassBalance};
    zonalstatistic* melt[3] = {statFirnMelt, statIceMelt, statSnowOnIceMelt};
    zonalstatistic* dynamic[3] = {statFirnWE, statMassBalance, statMassBalanceGlacier};
    for (int k = 0; k < 5; ++k) w.Zero[k] = on(zero[k]);
    for (int k = 0; k < 3; ++k) w.Melt[k] = on(melt[k]);
    for (int k = 0; k < 3; ++k) w.Dynamic[k] = on(dynamic[k]);
}

// Neighbouring cells add as runs, in column order as cell by cell: the snow
// without glaciers per zone (each cell its snow with the ice-free share, then
// 0 with the glacier share), and the ice-free cells of a subbasin, 0 with the
// weight 1, to the writers that take them as 0. A glacier cell adds alone,
// after the ice-free cells before it.
bool schneemodellklasse::AddGlacierStatisticsRow(int r) {
    const GlacierWriters& writers = GlacierWritersOn;
    std::vector<GlacierMeltTerms>& terms = GlacierRowTerms[static_cast<size_t>(r)];
    terms.clear();
    bool stored = true;
    // Per thread: the cells' snow storage and glacier and ice-free shares, and zeros.
    thread_local std::vector<double> storage, shares, freeShares, zeros;
    const size_t width = static_cast<size_t>(NCols) + 1;
    // All four buffers are resized together, so the size of zeros stands for all of them.
    if (zeros.size() < width) {
        storage.resize(width);
        shares.resize(width);
        freeShares.resize(width);
        zeros.assign(width, 0.0);
    }
    // The open runs: snow per zone, and ice-free cells per subbasin.
    int snowZone = 0, snowFirst = 1, snowLast = 0;
    int freeSubbasin = 0, freeFirst = 1, freeLast = 0;
    auto closeSnowRun = [&]() {
        if (snowFirst <= snowLast)
            writers.NoGlacier->AddRunPairsToRow(r, snowZone, storage.data(), freeShares.data(), shares.data(),
                                                snowFirst, snowLast);
        // Setting snowLast below snowFirst marks the run as empty until a cell opens a new one.
        snowLast = snowFirst - 1;
    };
    auto closeFreeRun = [&]() {
        if (freeFirst <= freeLast)
            for (zonalstatistic* w : writers.Zero)
                if (w) w->AddRunToRow(r, freeSubbasin, zeros.data(), freeFirst, freeLast, 1);
        freeLast = freeFirst - 1;
    };
    for (int c = 1; c <= NCols; ++c) {
        // An inactive cell ends both runs, so a run never spans a gap in the row.
        if (!ActiveCell(r, c)) {
            if (writers.NoGlacier) closeSnowRun();
            closeFreeRun();
            continue;
        }
        const double g = GlacierShare(r, c);
        if (writers.NoGlacier) {
            const int zone = ZoneRankOfCell(r, c);
            // A new snow run starts when a cell is not adjacent to the last one or lies in another
            // zone.
            if (snowLast != c - 1 || zone != snowZone) {
                closeSnowRun();
                snowZone = zone;
                snowFirst = c;
            }
            snowLast = c;
            storage[static_cast<size_t>(c)] = solidStorageGrid[r][c] + liquidStorageGrid[r][c];
            freeShares[static_cast<size_t>(c)] = 1 - g;
            shares[static_cast<size_t>(c)] = g;
        }
        const int s = SubbasinPosition(r, c);
        if (s <= 0 || g > 0) closeFreeRun();
        if (s <= 0) continue;
        if (g <= 0) {
            if (freeLast != c - 1 || s != freeSubbasin) {
                closeFreeRun();
                freeSubbasin = s;
                freeFirst = c;
            }
            freeLast = c;
            continue;
        }
        // The same area weight as in SubbasinAreaSums, so the sums and AreaSum use the same
        // measure.
        double area = 1;
        if (RelCellArea && RelCellArea[r][c] > NoData) area = RelCellArea[r][c];
        // Snow melt of the glacier pack goes with the firn where firn
        // lies, else with the snow on the ice. A fixed glacier has no
        // pack of its own: the cell's snow cover lies on the ice, and
        // what leaves it there runs off over the ice (the soil model
        // takes water only on the ice-free share of a cell).
        const double packMelt = glacierSnowMeltGrid ? glacierSnowMeltGrid[r][c]
                                : snowcoverOutflowGrid ? snowcoverOutflowGrid[r][c]
                                                       : 0.0;
        // With firn present, the pack melt counts as firn. Pack melt 2, firn melt 3 and firn
        // present give firn 5 and snowOnIce 0.
        const double phiF = firnWEGrid && firnWEGrid[r][c] > 0 ? 1.0 : 0.0;
        const double firn = meltFromFirnGrid[r][c] + phiF * packMelt, ice = meltFromIceGrid[r][c];
        const double snowOnIce = (1 - phiF) * packMelt;
        // An allocation failure is not thrown out of the row. The false return value lets
        // FinishGlacierStatistics stop the run instead.
        try {
            // The terms are already weighted by share and area, so the sums in
            // FinishGlacierStatistics are area totals.
            terms.push_back(
                GlacierMeltTerms{static_cast<size_t>(s), firn * g * area, ice * g * area, snowOnIce * g * area});
        } catch (...) {
            stored = false;
        }
        const double values[3] = {firn, ice, snowOnIce};
        for (int w = 0; w < 3; ++w) {
            if (!writers.Melt[w]) continue;
            // A glacier cell adds its value with weight g and 0 with weight 1 - g. With g = 0.25
            // and a value of 4, that is 4 at 0.25 and 0 at 0.75.
            writers.Melt[w]->AddToRow(r, c, s, values[w], g);
            writers.Melt[w]->AddToRow(r, c, s, 0, 1 - g);
        }
        if (!DynamicGlaciers()) continue;
        double& balance = massBalanceGrid[r][c];
        // The cell's mass balance is carried across steps: this step's snow and rain are added,
        // and the pack melt and the firn and ice melt are subtracted.
        balance += snowFractionGrid[r][c] + rainFractionGrid[r][c] - packMelt - meltFromFirnGrid[r][c] -
                   meltFromIceGrid[r][c];
        if (inputMassGrid) balance += depositionGrid[r][c] + mobileMassGrid[r][c] - inputMassGrid[r][c];
        if (glacierSnowEvaporationGrid) balance -= glacierSnowEvaporationGrid[r][c];
        // Writer 0 takes the firn water equivalent, and writers 1 and 2 both take the balance.
        // Only 0 and 1 also get the zero for the ice-free share, matching Zero.
        const double dynamicValues[3] = {firnWEGrid[r][c], balance, balance};
        for (int w = 0; w < 3; ++w)
            if (writers.Dynamic[w]) writers.Dynamic[w]->AddToRow(r, c, s, dynamicValues[w], g);
        for (int w = 0; w < 2; ++w)
            if (writers.Dynamic[w]) writers.Dynamic[w]->AddToRow(r, c, s, 0, 1 - g);
    }
    if (writers.NoGlacier) closeSnowRun();
    closeFreeRun();
    return stored;
}

void schneemodellklasse::FinishGlacierStatistics(bool outOfMemory) {
    // Stops the run with code 1 when any row could not store its terms.
    if (outOfMemory) ThrowFatal("FATAL: no free memory for the glacier melt of a step", 1);
    for (int r = 1; r <= NRows; ++r)
        for (const GlacierMeltTerms& t : GlacierRowTerms[static_cast<size_t>(r)]) {
            FirnSum[t.Subbasin] += t.Firn;
            IceSum[t.Subbasin] += t.Ice;
            SnowOnIceSum[t.Subbasin] += t.SnowOnIce;
        }
}

// Inflow is the subbasin mean, the sum over AreaSum, divided by G to give water per glacier area.
// IceSum 6, area 10 and G 0.3 give 0.6, then 2. The runoff is multiplied by G again.
void schneemodellklasse::GlacierRunoffStorages() {
    const int n = Subbasins.Count;
    for (int s = 1; s <= n && static_cast<size_t>(s) < glacierAreas.size(); ++s) {
        const size_t k = static_cast<size_t>(s);
        const SubbasinGlacierArea& area = glacierAreas[k];
        // A subbasin without glacier still gets a 0 in the total-melt writer, weighted by its
        // area.
        if (!area.hasGlacier) {
            if (statGlacierMelt && statGlacierMelt->IsOn()) statGlacierMelt->AddValue(0, 0, s, 0, AreaSum[k]);
            continue;
        }
        const double cells = area.freeCells + area.glacierCells;
        const double G = cells > 0 ? area.glacierCells / cells : 0.0;
        const double a = AreaSum[k];
        iceInflow[k] = a > 0 ? IceSum[k] / a : 0.0;
        firnInflow[k] = a > 0 ? FirnSum[k] / a : 0.0;
        snowInflow[k] = a > 0 ? SnowOnIceSum[k] / a : 0.0;
        if (G > 0) {
            Qice_els[k] = glacierphys::LinearStorageStep(Qice_els[k], kice_els, iceInflow[k] / G);
            Qfirn_els[k] = glacierphys::LinearStorageStep(Qfirn_els[k], kfirn_els, firnInflow[k] / G);
            Qsnow_els[k] = glacierphys::LinearStorageStep(Qsnow_els[k], ksnow_els, snowInflow[k] / G);
        } else {
            Qice_els[k] = Qfirn_els[k] = Qsnow_els[k] = 0;
        }
        const double runoff = (Qice_els[k] + Qfirn_els[k] + Qsnow_els[k]) * G;
        if (statGlacierMelt && statGlacierMelt->IsOn()) statGlacierMelt->AddValue(0, 0, s, runoff, a);
        // The subbasin's runoff is handed on only when a target row exists.
        if (runoffTarget && runoffTarget[0]) runoffTarget[0][s] = runoff;
    }
}

double schneemodellklasse::StoredGlacierRunoff(int s) const {
    const size_t k = static_cast<size_t>(s);
    // Out-of-range subbasins and vectors not yet sized give 0.
    if (s < 1 || k >= glacierAreas.size() || k >= AreaSum.size() || k >= Qice_els.size()) return 0;
    const SubbasinGlacierArea& area = glacierAreas[k];
    const double cells = area.freeCells + area.glacierCells;
    if (!area.hasGlacier || !(cells > 0)) return 0;
    const double G = area.glacierCells / cells;
    // The water held in the three storages per glacier area is scaled back by G and the subbasin
    // area to a subbasin total, mirroring the division in GlacierRunoffStorages.
    const double held = glacierphys::StoredWater(Qice_els[k], kice_els) + glacierphys::StoredWater(Qfirn_els[k], kfirn_els) +
                        glacierphys::StoredWater(Qsnow_els[k], ksnow_els);
    // Before the first step the areas are not yet summed: a warm start's
    // storages are held all the same.
    const double a = AreaSumDone ? AreaSum[k] : SubbasinAreaSums()[k];
    return held * G * a;
}
