// What the application calls on the snow model besides its step: the grids it
// hands around, lakes, tracers, the snow section of the storage content file,
// flushing and teardown.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/diagnostics_writer.h"
#include "framework/exchange.h"
#include "framework/whole_number.h"
#include "framework/gridtable.h"
#include "framework/state_checks.h"
#include "framework/storage_content_file.h"
#include "framework/zonalstatistic.h"
#include "framework/string_helpers.h"
#include "setup/tracer_ini.h"
#include "surface/snowmod.h"
#include "surface/snowmod_physics.h"
#include "framework/system_reason.h"

namespace {

}  // namespace

void schneemodellklasse::SetCorrectedRadiationGrid(double** grid) {
    // With the model off, the given grid is not taken.
    if (Method != 0) correctedRadiationGrid = grid;
}

// With the model off, callers get no snow storage and method 0.
double** schneemodellklasse::GetSnowStorageGrid() { return Method == 0 ? nullptr : solidStorageGrid; }

int schneemodellklasse::GetSnowMethod() { return Method == 0 ? 0 : method; }

double schneemodellklasse::SeasonalMeltFactor(int day, int month) {
    // The factor follows the mean and amplitude at the day of the year, counted with DaysPerMonth.
    return snowphys::SeasonalFactor(rmfMean, rmfAmplitude, snowphys::DayOfYear(day, month, DaysPerMonth));
}

// Without glaciers both radiation factors stay at 0.
double schneemodellklasse::SeasonalIceRadiationFactor(int day, int month) {
    return snowphys::SeasonalFactor(aiceMean, aiceAmplitude, snowphys::DayOfYear(day, month, DaysPerMonth));
}

double schneemodellklasse::SeasonalSnowRadiationFactor(int day, int month) {
    return snowphys::SeasonalFactor(asnowMean, asnowAmplitude, snowphys::DayOfYear(day, month, DaysPerMonth));
}

double schneemodellklasse::SaturationVapourPressureIce(double t) { return snowphys::SaturationVapourPressureIce(t); }

// Reads the lake switch from the given control file section. This happens only when a lake_codes
// grid exists; without one, a note is written and lakes stay off. With lakes on, the ponding
// storage comes from the water store or a found grid. If neither is there, the run ends.
void schneemodellklasse::InitLakes(const std::string& sectionName, WaterStore ponding) {
    if (FindGrid("lake_codes") <= 0) {
        if (Writer) {
            *Writer << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                    << "Lake modelling is switched off for " << ModuleName << "."
                    << "[end-entry]";
        }
        return;
    }
    FILE* file = std::fopen(ControlFilePath.c_str(), "rt");
    if (!file) ThrowFatal("FATAL: error opening " + ControlFilePath + LastSystemReason(), 28);
    {
        // The lent object belongs to this block only, which ends before the file is closed below.
        LentControlFile lent(*this, file);
        // The section name is cut to 1200 characters.
        const std::string section = sectionName.substr(0, 1200);
        try {
            FindSection(section, true);
            ReadValue(file, "%d", &lakeFlag, "flow control parameter for " + section);
        } catch (...) {
            // The file is closed before the read error goes on up.
            std::fclose(file);
            throw;
        }
        // An HRU grid switches lakes off whatever the control file says.
        if (hruGrid) lakeFlag = 0;
        if (lakeFlag != 0) {
            lakeCodesGrid = OptionalGrid("lake_codes");
            pondingStorageGrid = ponding.Grid();
            if (!pondingStorageGrid) pondingStorageGrid = OptionalGrid("ponding_storage_top");
            if (!pondingStorageGrid) {
                std::fclose(file);
                ThrowFatal(std::string("FATAL: \n\n=======================================\n") +
                               "!!!! ERROR !!!! \n\n" + "\nLAKE-grid was found, but no POND-Grid. For using lakes," +
                               "\nboth grids as well as the MAXPOND grid must be present." +
                               "\n\n=======================================\n",
                           28);
            }
        }
    }
    if (std::fclose(file) != 0) {
        ThrowFatal("FATAL: error closing " + ControlFilePath + "after reading initialization method for " +
                       sectionName,
                   11);
    }
}

// Prepares the tracers when the model is on. A nonzero status from the base set-up is thrown as an
// int.
void schneemodellklasse::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                     int statisticsTableSize) {
    *status = 0;
    if (Method == 0) return;
    teilmodellklasse::InitTracers(status, n, table, statisticsTable, statisticsTableSize);
    if (*status != 0) throw *status;
    // Both tables are indexed 1..n, and slot 0 is unused. A negative n is treated as 0. The
    // defaults are a factor of 1 (no decay) and no input grid.
    TracerDecay.assign(static_cast<size_t>(std::max(n, 0)) + 1, 1.0);
    TracerInput.assign(static_cast<size_t>(std::max(n, 0)) + 1, nullptr);
    for (int i = 1; i <= n; ++i) {
        const TracerInfo& tracer = table[i];
        if (tracer.radioactive)
            TracerDecay[static_cast<size_t>(i)] =
                DecayFactor(TimeInterval, tracer.half_time);
        TracerInput[static_cast<size_t>(i)] = TracerInflow.Grid(i);
        // A tracer without an input grid is reported. ComputeRow then uses an input concentration
        // of 0 for it.
        if (!TracerInput[static_cast<size_t>(i)])
            ReportNoneOfGrids(
                {TracerFluxName(i, "irrigation"), TracerFluxName(i, "input"), "\x01no grid bears this name"});
    }
}

void schneemodellklasse::ReleaseTracers() {
    if (Method != 0) teilmodellklasse::ReleaseTracers();
    // The input table is cleared even with the model off.
    TracerInput.clear();
}

void schneemodellklasse::SetGlacierRunoffTarget(RunoffTable qg) {
    if (Method == 0) return;
    runoffTarget = qg;
    // Status 1 makes DeleteModule write the storage content.
    SetStatus(1);
}

void schneemodellklasse::ReadStorageContent(const std::string* fileName, int readMode) {
    if (Method == 0) return;
    // Modes 2 and 4, or no file name, skip the storage content entirely. Otherwise the name is
    // kept so WriteStorageContent can write the section later.
    if (!fileName || readMode == 2 || readMode == 4) return;
    storageFileName = std::make_unique<std::string>(*fileName);
    // Without glaciers there is nothing to read; the section is still written.
    if (readMode == 0 || Qice_els.empty() || Qfirn_els.empty() || Qsnow_els.empty()) return;

    const std::string path = InDirectory(InputDirectory, *fileName);
    statecheck::RequireStateOf(*this, *fileName);
    // The run was asked to go on from a state: a state that is not there
    // ends it rather than starting the glaciers cold without a word.
    auto missing = [&](const std::string& text, int code) {
        // A note is written first, then the code is thrown.
        if (Writer) *Writer << "FATAL: (snow model) " << text << "[end-entry]";
        throw code;
    };
    storageFile = std::fopen(path.c_str(), "rt");
    if (!storageFile) missing("error opening storage content file " + path + LastSystemReason(), 64);
    statecheck::NoteStateFile(path);
    // Closer closes the file on every exit, throws included, and clears storageFile.
    struct Closer {
        FILE*& file;
        ~Closer() {
            if (file) std::fclose(file);
            file = nullptr;
        }
    } closer{storageFile};
    std::string line;
    bool found = false;
    // The file is read character by character until a line contains snow_model. The check after
    // the loop also accepts a last line without a newline.
    for (int ch; !found && (ch = std::fgetc(storageFile)) != EOF;) {
        if (ch != '\n') {
            line += static_cast<char>(ch);
            continue;
        }
        found = line.find("snow_model") != std::string::npos;
        line.clear();
    }
    if (!found && line.find("snow_model") != std::string::npos) found = true;
    if (!found) {
        // Closed here, so Closer finds nullptr.
        std::fclose(storageFile);
        storageFile = nullptr;
        missing("error in storage file content reading: the section [snow_model] is missing in " + path, 71);
    }
    // Every value is checked: a section cut short ends the run naming the
    // value that was expected.
    const int n = Subbasins.Count;
    // A count or code: one whole token holding an integer ("2.5" is none).
    auto readInteger = [&](const std::string& description, int) {
        return static_cast<int>(statecheck::ReadWholeValue(Writer, storageFile, path, "[snow_model] " + description,
                                                            -2147483647.0, 2147483647.0));
    };
    const int count = readInteger("number of subbasins", n);
    statecheck::RequireLineEnd(Writer, storageFile, path, "[snow_model] the number of subbasins");
    // The subbasin count in the file must equal the run's.
    if (count != n) StorageMismatchError("number of subbasins", n, count);
    std::vector<double>* arrays[3] = {&Qice_els, &Qfirn_els, &Qsnow_els};
    const char* names[3] = {"Qice_els", "Qfirn_els", "Qsnow_els"};
    // Each subbasin has three lines: ice, firn and snow. Each line holds exactly two values: the
    // code, which must equal i, and an outflow from 0 to MaxDischarge.
    for (int i = 1; i <= n; ++i) {
        for (int k = 0; k < 3; ++k) {
            // The line holds the subbasin's code and the one value, then its
            // comment.
            std::string line;
            ReadRestOfLine(storageFile, &line);
            std::vector<double> v;
            const std::string what = std::string(names[k]) + " of subbasin " + std::to_string(i);
            const bool read = statecheck::LineValues(line, &v);
            if (read && v.empty()) StorageMismatchError("subbasin code", i, NoData);
            if (!read || v.size() != 2)
                StorageMismatchError("number of values (subbasin code and " + what + ")", 2,
                                     static_cast<double>(v.size()));
            if (!statecheck::WholeWithin(v[0], i, i)) StorageMismatchError("subbasin code", i, v[0]);
            // A storage's outflow: finite and not negative.
            statecheck::CheckValue(Writer, path, "[snow_model] " + what, v[1], {0, statecheck::MaxDischarge}, 71);
            (*arrays[k])[static_cast<size_t>(i)] = v[1];
        }
    }
}

void schneemodellklasse::WriteStorageContent(bool append) {
    // Writes only when ReadStorageContent kept a file name.
    if (!storageFileName) return;
    const std::string path = InDirectory(OutputDirectory, *storageFileName);
    const int n = Subbasins.Count;
    std::string text = "[snow_model]\n" + std::to_string(n) + " (number of subasins)\n";
    auto value = [](const std::vector<double>& v, int i) {
        // A subbasin beyond a table's size is written as 0.
        return static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : 0.0;
    };
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i) + "\t";
        text += id + ShortestText(value(Qice_els, i)) + "(TG code and Qice_slr value)\n";
        text += id + ShortestText(value(Qfirn_els, i)) + "(TG code and Qfirn_slr value)\n";
        text += id + ShortestText(value(Qsnow_els, i)) + "(TG code and Qsnow_slr value)\n";
    }
    text += "\n";

    StorageContentStage own;
    // A shared stage is used when present. Otherwise an own stage is committed right after the
    // write.
    StorageContentStage& stage = StorageStage ? *StorageStage : own;
    storageFile = append ? stage.Append(path, Writer) : stage.Create(path, Writer);
    const bool written = std::fwrite(text.data(), 1, text.size(), storageFile) == text.size();
    // The stage owns the file, so the pointer is dropped right away.
    storageFile = nullptr;
    if (!written) ThrowFatal("FATAL: error writing storage content file " + path, 18);
    if (!StorageStage) own.Commit(Writer);
}

void schneemodellklasse::StorageMismatchError(const std::string& description, double run, double file) {
    if (Writer) {
        *Writer << "FATAL: (snow model) error in storage file content reading " << description
                << ":\nvalue in actual control is:   " << run << "\nbut value in storage file is: " << file
                << "\nRuvex throws..." << "[end-entry]";
    }
    // Every mismatch ends the run with code 71 after the report.
    throw 71;
}

void schneemodellklasse::ReadAndCompareStorageValue(double expected, const std::string& description) {
    double a = 0;
    if (!storageFile || !ReadWholeNumber(storageFile, &a)) StorageMismatchError(description, expected, a);
    // The difference is taken relative to the file value. A file value of 100000 accepts 100000.5,
    // whose relative difference is 5e-6. A file value of 0 must match exactly.
    if ((a != 0 && std::fabs((a - expected) / a) > 1e-5) || (a == 0 && expected != 0))
        StorageMismatchError(description, expected, a);
}

void schneemodellklasse::FlushStatistics() {
    if (Method == 0) return;
    for (zonalstatistic* s : {statOutflow, statMeltOnly, statSnowStorage, statSnowDays, statSnowAge, statSnowFraction,
                              statRainFraction, statAlbedo, statSnowTemp, statSurfTemp, statInputMass,
                              statMobileMass, statDeposition, statSnowStorageNoGlacier, statFirnMelt, statIceMelt,
                              statGlacierMelt, statSnowOnIceMelt, statFirnWE, statMassBalance,
                              statMassBalanceGlacier, statThawDepth})
        if (s && s->IsOn()) s->Flush();
    for (size_t i = 1; i < TracerStorage.size(); ++i)
        if (TracerStorage[i].Statistics && TracerStorage[i].Statistics->IsOn()) TracerStorage[i].Statistics->Flush();
}

void schneemodellklasse::ReleaseAll() {
    // The owned statistics are released first; every pointer is then cleared.
    ReleaseOwnedStatistics();
    statOutflow = statMeltOnly = statSnowDays = statSnowAge = statSnowFraction = statRainFraction = statSnowStorage =
        statAlbedo = statSnowTemp = statSurfTemp = statInputMass = statMobileMass = statDeposition = statThawDepth =
            nullptr;
    // Only the grids the snow model made; found ones stay with their owners.
    ReleaseOwnGrids(*this, OwnGrids);
    solidStorageGrid = liquidStorageGrid = totalStorageGrid = snowDaysGrid = snowAgeGrid = snowTempGrid =
        surfTempGrid = maxDepositionGrid = elevOrderRowGrid = elevOrderColGrid = inputMassGrid = mobileMassGrid =
            depositionGrid = snowFractionGrid = rainFractionGrid = snowcoverOutflowGrid = meltFromSnowcoverGrid =
                snowFreeDaysGrid = snowCoverDaysGrid = meltFromFirnGrid = meltFromIceGrid = nullptr;
    glacierFractionGrid = glacierCodeGrid = debrisGrid = glacierRadiationGrid = nullptr;
    // The firn stack is freed over rows 1..NRows.
    if (firnStack) free_matrix3d(firnStack, 1, NRows);
    firnStack = nullptr;
    firnWEGrid = massBalanceGrid = oldMassBalanceGrid = glacierSolidStorageGrid = glacierLiquidStorageGrid =
        glacierTotalStorageGrid = glacierSnowMeltGrid = glacierSnowTempGrid = glacierSurfTempGrid =
            glacierSnowEvaporationGrid = oldGlacierFractionGrid = oldGlacierCodeGrid = nullptr;
    glaciers.clear();
    glacierIndex.clear();
    Qice_els.clear();
    Qfirn_els.clear();
    Qsnow_els.clear();
    iceInflow.clear();
    firnInflow.clear();
    snowInflow.clear();
    glacierAreas.clear();
    IceSum.clear();
    FirnSum.clear();
    SnowOnIceSum.clear();
    AreaSum.clear();
    AreaSumDone = false;
    GlacierRowTerms.clear();
    // The slide walk is emptied, so SnowCellLoop builds it again if slides run later.
    Slides = SlideWalk{};
}

void schneemodellklasse::DeleteModule() {
    // A second call does nothing.
    if (Deleted()) return;
    // The storage content must be written before ReleaseAll clears the outflow tables it writes.
    // Status is set by SetGlacierRunoffTarget.
    if (Method > 0 && Status != 0) WriteStorageContent(true);
    ReleaseAll();
    storageFileName.reset();
    correctedRadiationGrid = nullptr;
    runoffTarget = nullptr;
    modelobject::DeleteModule();
}
