/*
 * Builds the evapotranspiration module. Unless Method is 0, the constructor reads the module's
 * control-file section, picks the input grids the chosen method needs, and creates the output
 * grids and zone statistics: one set per vegetation layer 0..LayerCount, plus the evaporation,
 * radiation and cloudiness grids. Construct calls these steps in that order because SelectInputs
 * and CreateGridsAndStatistics use EtpMethod, LayerCount and the names that ReadSection stores,
 * and ReadSection closes the control file at its end. Each fatal input writes a message to Writer,
 * when there is one, and throws an int code. Grids created here are recorded in OwnGrids and freed
 * by ReleaseAll, while grids handed in by the setters are only referenced.
 */
#include "framework/handover_grids.h"
#include "surface/etpetr.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/hru_cells.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "surface/etpetr_physics.h"
#include "framework/glacier_share.h"
#include "surface/layer_file_name.h"

namespace {

// Frames fatal messages of this module; each message puts its text between these two and
// [end-entry] after the footer.
const char* const ErrorHeader = "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
const char* const ErrorFooter = "\n\n-----------------------------------------------------------------------\n";

}  // namespace

// status is set to 0 first. With Method 0 nothing is built, and the setters then ignore their
// grids. Otherwise Construct runs under ConstructOrRelease, with ReleaseAll passed as its release
// step.
verdunstungsmodellklasse::verdunstungsmodellklasse(int* status, DiagnosticsWriter* writer,
                                                   StatisticsTableEntry* statisticsTable, int statisticsTableSize,
                                                   const std::string& sectionName, const ModelSettings& settings,
                                                   MemoryGrid* gridTable, double** correctedTemperature)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      CorrectedTemperature(correctedTemperature) {
    *status = 0;
    if (Method == 0) return;
    ConstructOrRelease([this] { Construct(); }, [this] { ReleaseAll(); });
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() { ReleaseAll(); }

void verdunstungsmodellklasse::Construct() {
    if (Writer) {
        *Writer << "file "
                << "etpetr"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    // Without MPIRegions, every cell with zone data is active in this process (see ActiveCell).
    Regions = OptionalGrid("MPIRegions");
    // LayerCount must be known before ReadSection, which refuses methods above 1 for layered
    // vegetation.
    LayerCount = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    ReadSection();
    SelectInputs();
    CreateGridsAndStatistics();
    // GlacierizedCells takes precedence; ice_firn is looked up only when that grid is absent.
    GlacierFraction = OptionalGrid("GlacierizedCells");
    if (!GlacierFraction) GlacierFraction = OptionalGrid("ice_firn");
    // HRU masters are found only when both unit grids exist, and MasterOf and
    // CopyPotentialsFromMaster rely on them.
    if (FindGrid("HydrologicResponseUnits") > 0 && FindGrid("MasterHydrologicResponseUnits") > 0) {
        UnitGrid = RequiredGrid("HydrologicResponseUnits");
        MasterGrid = RequiredGrid("MasterHydrologicResponseUnits");
        HruMasters = FindHruMasterCells(MasterGrid, NRows, NCols, NoData);
    }
}

// Reads 12 monthly values into table[1..12] and pads table[0] with December and table[13] with
// January, so each month and both its neighbours can be indexed. An unreadable value or one beyond
// ±1e6 throws 45; pec only chooses the wording of the message.
void verdunstungsmodellklasse::ReadMonthlyTable(double table[14], bool pec) {
    for (int m = 1; m <= 12; ++m) {
        std::string text;
        long line = 0;
        // Each value a whole, finite word.
        const bool read = ScanNumberWord(ControlFile, &table[m], &text, &line) == WordScan::Read &&
                          RangeFault(table[m], -1e6, 1e6).empty();
        if (!read) {
            if (Writer) {
                *Writer << ErrorHeader << "there have to be 12 (monthly) values for the "
                        << (pec ? "PEC-parameter for \nHAMON-evaporation" : "fh-parameter for \nHAUDE-evaporation")
                        << " in the control file." << ErrorFooter << "[end-entry]";
            }
            throw 45;
        }
    }
    table[0] = table[12];
    table[13] = table[1];
}

// Reads the section in the fixed order of the control file: the method, the two monthly tables,
// the coast factor, then the name, write flag and statistics name with code for each output,
// followed by the radiation, sunshine and transmissivity coefficients, the amplitude data and an
// optional cloudiness statistics line. The values are checked afterwards and the control file is
// closed.
void verdunstungsmodellklasse::ReadSection() {
    FILE* f = ControlFile;
    auto word = [&](std::string& target, const std::string& description) {
        ReadValue(f, "%s", &target, description, &LineBuffer);
    };
    auto integer = [&](int& target, const std::string& description) {
        ReadValue(f, "%d", &target, description, &LineBuffer);
    };
    // A statistics entry is a name word followed by an integer code; a name that cannot be read is
    // reported as a control-file error.
    auto statistics = [&](std::string& name, int& code, const std::string& description) {
        if (!ReadWord(f, &name)) ControlFileError(description, ModuleName);
        ReadValue(f, "%d", &code, description, &LineBuffer);
    };
    // A line of n values: a number after them is a value too many (a line
    // given twice, or the values of the next line); other text is a comment.
    auto reals = [&](double* target, int n, const std::string& description) {
        for (int i = 0; i < n; ++i) {
            ReadFloating(f, &target[i], -1e6, 1e6, description);
        }
        const long behind = std::ftell(f);
        std::string rest;
        ReadRestOfLine(f, &rest);
        std::string next;
        if (controltext::ScanWord(rest, &next)) {
            // Only the first character decides: a digit, a sign or a point marks a number.
            const char c = next.front();
            if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
                ValueRefused(description, next,
                             "is a value too many: the line holds " + std::to_string(n) +
                                 (n == 1 ? " value" : " values"),
                             behind >= 0 ? LineAt(f, behind) : 0);
            }
        }
    };

    integer(EtpMethod, "Methode fuer ");
    // Methods above 1 work only for a single vegetation layer and for daily or longer steps;
    // TimeInterval is in minutes, so 1440 is a day. Both refusals throw 44.
    if (EtpMethod > 1 && LayerCount > 1) {
        if (Writer) {
            *Writer << ErrorHeader
                    << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                       "Vegetation. Actual parameters: method: "
                    << EtpMethod << ", number of layers: " << LayerCount << ErrorFooter << "[end-entry]";
        }
        throw 44;
    }
    if (EtpMethod > 1 && TimeInterval < 1440) {
        if (Writer) {
            *Writer << ErrorHeader
                    << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor daily "
                       "time steps or larger. The actual time step is less than 1440 min.\nactual parameters: "
                       "method: "
                    << EtpMethod << ", timestep: " << TimeInterval << " minutes" << ErrorFooter << "[end-entry]";
        }
        throw 44;
    }
    ReadMonthlyTable(PecTable, true);
    ReadMonthlyTable(FhTable, false);
    ReadValue(f, "%lf", &CoastFactor, "fk - Coastfactor (WENDLING) for", &LineBuffer);
    word(EtpName, "Name of the ETP-Grids for ");
    integer(EtpWrite, "Writegrid ETP for ");
    statistics(EtpStat, EtpStatCode, "Name of ETP-stat.file for ");
    word(EtrName, "Name of the ETR-Grids for ");
    integer(EtrWrite, "Writegrid ETR for    ");
    statistics(EtrStat, EtrStatCode, "Name of the ETR-stat.file for ");
    word(EvapName, "Name of the evaporation_potential-grid for ");
    integer(EvapWrite, "Writegrid EVAP for    ");
    statistics(EvapStat, EvapStatCode, "Name of the evaporation_potential-stat.files for ");
    word(EvarName, "Name of the evaporation_real grid for ");
    integer(EvarWrite, "Writegrid evaporation real for    ");
    statistics(EvarStat, EvarStatCode, "Name of the evaporation_real-stat.files for ");
    word(SnowEvapName, "Name of the snow evaporation grid for ");
    integer(SnowEvapWrite, "Writegrid snow evaporation for    ");
    statistics(SnowEvapStat, SnowEvapStatCode, "Name of the evaporation_real-stat.files for ");
    word(EipName, "Name of the EIP-Grids for ");
    integer(EipWrite, "Writegrid ETP for ");
    statistics(EipStat, EipStatCode, "Name of EIP-stat.file for ");
    statistics(RadStat, RadStatCode, "Name of the RGEX-stat.file for ");
    reals(RadiationPoly, 4, "radiation coefficients a0, a1, a2, a3 for ");
    reals(SunshinePoly, 4, "sunshine duration coefficients CS[0..3] for ");
    // The transmissivity pair is read into a local array and then split into T0 and T1.
    double transmissivity[2] = {};
    reals(transmissivity, 2, "transmissivity T0, T1 for ");
    T0 = transmissivity[0];
    T1 = transmissivity[1];
    reals(&AmplitudeScaleHeight, 1, "scale height of the temperature amplitude for ");
    // The amplitudes go to AmplitudeTable[1..12] and are padded at both ends like the monthly
    // tables.
    reals(AmplitudeTable + 1, 12, "monthly temperature amplitudes for ");
    AmplitudeTable[0] = AmplitudeTable[12];
    AmplitudeTable[13] = AmplitudeTable[1];
    std::string dayText, variabilityText;
    // The day fraction and the annual variability must both be whole numeric words. The day
    // fraction is only loosely bounded here, and its real range is checked further down. Either
    // failure throws 10.
    const bool pairRead = ScanNumberWord(f, &DayFraction, &dayText) == WordScan::Read &&
                          RangeFault(DayFraction, -1e300, 1e300).empty() &&
                          ScanNumberWord(f, &AnnualVariability, &variabilityText) == WordScan::Read &&
                          RangeFault(AnnualVariability, -1e6, 1e6).empty();
    if (!pairRead) {
        if (Writer) {
            *Writer << "FATAL: error reading fraction for temperature amplitude for day/night\n"
                    << "or the annual variability\n"
                    << "[end-entry]";
        }
        throw 10;
    }
    // Drops the rest of the pair's line. The next line may name the cloudiness statistics and its
    // code: a line shorter than 3 characters keeps the name cloudiness with code 0, and a name
    // without a readable code gets code 0.
    ReadRestOfLine(f, nullptr);
    std::string line;
    ReadRestOfLine(f, &line);
    CloudStat = "cloudiness";
    CloudStatCode = 0;
    if (line.size() >= 3) {
        std::istringstream in(line);
        std::string name;
        int code = 0;
        if (in >> name) {
            CloudStat = name;
            if (!(in >> code)) code = 0;
            CloudStatCode = code;
        }
    }

    // The negated test also rejects a NaN fraction. The night takes the complement, so a day
    // fraction of 0.7 gives 0.3 for the night.
    if (!(DayFraction >= 0 && DayFraction <= 1)) {
        if (Writer) {
            *Writer << "FATAL: \n---------------------------- error in control file --------------------\n\nThe "
                       "splitting of the temperature amplitude between day and night\nhas to be done in a way that "
                       "the fraction for the bright day is between 0..1\nread: amplitude_fraction_day: "
                    << DayFraction << ErrorFooter << "[end-entry]";
        }
        throw 10;
    }
    NightFraction = 1 - DayFraction;
    const double a0 = RadiationPoly[0];
    // The first radiation coefficient, named the diffuse share in the message, must lie in
    // 0.05..0.5.
    if (a0 < 0.05 || a0 > 0.5) {
        if (Writer) {
            *Writer << "FATAL: fraction of diffuse radiation is too " << (a0 < 0.05 ? "small" : "large") << ": " << a0
                    << " (should be 0.05 ... 0.5)\n"
                    << "[end-entry]";
        }
        throw 10;
    }
    // The four coefficients must sum to 1 within 0.01, so 0.2 + 0.3 + 0.3 + 0.19 = 0.99 passes; a
    // NaN sum fails the negated test.
    const double sum = RadiationPoly[0] + RadiationPoly[1] + RadiationPoly[2] + RadiationPoly[3];
    if (!(std::fabs(sum - 1) <= 0.01 + 1e-12)) {
        if (Writer) {
            *Writer << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
                       "ergeben\n"
                    << " derzeitige Summe: " << RadiationPoly[0] << " + " << RadiationPoly[1] << " + "
                    << RadiationPoly[2] << " + " << RadiationPoly[3] << " = " << sum << "[end-entry]";
        }
        throw 10;
    }
    const double* cs = SunshinePoly;
    // SunshineThresholdRoot receives the sunshine coefficients and SunshineThreshold. Two of its
    // results stop the run: a relation that is not at least linear, and no root in 0..1.
    const etpetr::ThresholdResult root = etpetr::SunshineThresholdRoot(SunshinePoly, SunshineThreshold);
    if (root == etpetr::ThresholdResult::NotAtLeastLinear) {
        if (Writer) {
            *Writer << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum "
                       "a linear relationship\nbetween radiation and sunshine duration\nCS[0]="
                    << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3] << "\n\n"
                    << "[end-entry]";
        }
        throw 10;
    }
    if (root == etpetr::ThresholdResult::NoRootInUnitInterval) {
        if (Writer) {
            *Writer << "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients "
                       "for sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and "
                       "1!\nCS[0]="
                    << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
                    << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                       "----------------------------------------------------------------"
                    << "[end-entry]";
        }
        throw 10;
    }

    // The control file is closed here and ControlFile is set to null, so nothing after ReadSection
    // can read from it; a failed close throws 11.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }
}

// Method 1 (Penman/Monteith in MethodNames) and method 4 (HAUDE) need vapour pressure or humidity,
// and HAUDE uses the grids with the _14 suffix. Methods 1 and 3 use net radiation when that grid
// exists, otherwise global radiation, plus sunshine duration when present. Every method except 2
// and 4 needs radiation or sunshine. Lacking either required group throws 46.
void verdunstungsmodellklasse::SelectInputs() {
    const bool pm = EtpMethod == 1, haude = EtpMethod == 4;
    bool radiation = false, sunshine = false, vapour = false, humidity = false, pressure = false;
    std::string vapourName = "vapor_pressure", humidityName = "air_humidity";
    if (haude) {
        vapourName = "vapor_pressure_14";
        humidityName = "air_humidity_14";
    }
    if (pm || haude) {
        vapour = FindGrid(vapourName) > 0;
        humidity = FindGrid(humidityName) > 0;
    }
    if (pm) pressure = FindGrid("air_pressure") > 0;
    std::string radiationName = "global_radiation";
    if (pm || EtpMethod == 3) {
        if (FindGrid("net_radiation") > 0) {
            NetRadiation = true;
            radiation = true;
            radiationName = "net_radiation";
        } else {
            radiation = FindGrid("global_radiation") > 0;
        }
        sunshine = FindGrid("sunshine_duration") > 0;
    }
    if (EtpMethod != 2 && EtpMethod != 4 && !radiation && !sunshine) {
        if (Writer) {
            *Writer << "FATAL: --------------------------- ERROR ----------------------------------------\n"
                    << "Evapotranspiration requires at least one of the following entities\n"
                    << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
                    << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
                    << "-------------------------------------------------------------------\n"
                    << "[end-entry]";
        }
        throw 46;
    }
    if ((pm || haude) && !vapour && !humidity) {
        if (Writer) {
            *Writer << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
                    << "Evapotranspiration requires at least one of the following entities\n"
                    << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
                    << "-------------------------------------------------------------------\n"
                    << "[end-entry]";
        }
        throw 46;
    }
    // HAUDE requires temperature_14. The other methods prefer the corrected temperature passed to
    // the constructor and fall back to the temperature grid, calling ReportNoneOfGrids when
    // neither exists.
    if (haude) {
        Temperature = RequiredGrid("temperature_14");
    } else {
        Temperature = CorrectedTemperature;
        if (!Temperature) {
            const int t = FindGridEntry(GridTable, "temperature", false);
            if (t <= 0) ReportNoneOfGrids({handover::CorrectedTemperature, "temperature", "temperature"});
            Temperature = GridTable[t].Data;
        }
    }
    Elevation = RequiredGrid("[elevation_model]");

    // Per-layer grids are indexed 1..LayerCount, with slot 0 left null except for landuse. Landuse
    // grids are read only with more than one layer, and the vegetation grids only for method 1.
    const size_t layers = static_cast<size_t>(LayerCount) + 1;
    Landuse.assign(layers, nullptr);
    if (LayerCount > 1) {
        Landuse[0] = RequiredGrid("landuse");
        for (int k = 1; k <= LayerCount; ++k) Landuse[k] = RequiredGrid("landuse" + std::to_string(k));
    }
    LeafArea.assign(layers, nullptr);
    RootDepth.assign(layers, nullptr);
    Coverage.assign(layers, nullptr);
    CanopyResistance.assign(layers, nullptr);
    InterceptResistance.assign(layers, nullptr);
    Roughness.assign(layers, nullptr);
    if (pm) {
        WindSpeed = RequiredGrid("wind_speed");
        for (int k = 1; k <= LayerCount; ++k) {
            const std::string n = std::to_string(k);
            LeafArea[k] = RequiredGrid("leaf_area_index" + n);
            RootDepth[k] = RequiredGrid("root_depth" + n);
            Coverage[k] = RequiredGrid("vegetation_coverage_degree" + n);
            CanopyResistance[k] = RequiredGrid("SurfaceCanopyResistance" + n);
            InterceptResistance[k] = RequiredGrid("SurfaceIntercepResistance" + n);
            Roughness[k] = RequiredGrid("RoughnessLength" + n);
        }
        SoilResistance = RequiredGrid("SurfaceEvaporationResistance");
    }
    if (pm || EtpMethod == 3) Albedo = RequiredGrid("albedo");
    NightTemperature = Temperature;
    // Night temperature has a grid of its own only for method 1 with steps over 720 minutes;
    // otherwise it is the day temperature grid.
    if (TimeInterval > 720 && pm) NightTemperature = RequiredGrid(handover::NightTemperature);
    if (radiation) Radiation = RequiredGrid(radiationName);
    if (sunshine) Sunshine = RequiredGrid("sunshine_duration");
    if (vapour) VapourPressure = RequiredGrid(vapourName);
    if (humidity) Humidity = RequiredGrid(humidityName);
    if (pressure) AirPressure = RequiredGrid("air_pressure");
    // TimeInterval/60 turns the minute step into hours, multiplied by the Stefan-Boltzmann
    // constant 5.67e-8.
    SigmaDt = TimeInterval / 60 * 5.67e-8;
}

// A cell is computed when the zone grid has data there and, if MPIRegions was found, the cell
// belongs to this process.
bool verdunstungsmodellklasse::ActiveCell(int32_t row, int32_t col) const {
    if (ZoneGrid[row][col] == NoData) return false;
    return !Regions || Regions[row][col] == ProcessNumber;
}

double verdunstungsmodellklasse::GlacierFractionOf(int32_t row, int32_t col) const {
    return GlacierShareOf(GlacierFraction, row, col);
}

// Valid only when Construct found both HRU grids, because UnitGrid and HruMasters are set only
// then.
std::pair<int32_t, int32_t> verdunstungsmodellklasse::MasterOf(int32_t row, int32_t col) const {
    return HruMasterOf(HruMasters, UnitGrid[row][col]);
}

// Gives an HRU cell the potentials of its master cell for every layer 0..LayerCount, plus
// potential evaporation, corrected radiation and cloudiness. Real transpiration and evaporation
// are not copied.
void verdunstungsmodellklasse::CopyPotentialsFromMaster(int32_t i, int32_t j) {
    const auto [r, c] = MasterOf(i, j);
    for (int k = 0; k <= LayerCount; ++k) {
        PotTranspiration[k][i][j] = PotTranspiration[k][r][c];
        PotInterception[k][i][j] = PotInterception[k][r][c];
    }
    PotEvaporation[i][j] = PotEvaporation[r][c];
    CorrectedGlobalRadiation[i][j] = CorrectedGlobalRadiation[r][c];
    Cloudiness[i][j] = Cloudiness[r][c];
}

// Takes a free grid-table entry, which must lie in FirstGridIndex..LastGridIndex; otherwise
// fullMessage is written and 12 is thrown. Active cells start at activeValue and all others at
// NoData. Rows are filled in parallel only for grids large enough to be worth threads. The grid is
// registered and recorded in OwnGrids, whose last Index the callers read right after.
double** verdunstungsmodellklasse::CreateGrid(const std::string& fileName, const std::string& name, int writeCode,
                                              double activeValue, const char* fullMessage) {
    const int entry = FindFreeGridEntry(GridTable);
    if (entry < FirstGridIndex || entry > LastGridIndex) {
        if (Writer) *Writer << fullMessage << "[end-entry]";
        throw 12;
    }
    double** grid = matrix(1, NRows, 1, NCols, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(static_cast<int64_t>(NRows) * NCols))
    for (int32_t i = 1; i <= NRows; ++i) {
        for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = ActiveCell(i, j) ? activeValue : NoData;
    }
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);
    OwnGrids.push_back({entry, grid});
    return grid;
}

zonalstatistic* verdunstungsmodellklasse::CreateStatistics(const std::string& fileName, int code, int precision,
                                                           const std::string& header, const std::string& suffix) {
    // Without zones, the statistics get zero zones.
    const int zoneCount = Settings.Zones ? Settings.ZoneCount : 0;
    return CreateOwnedStatistics(ZoneKeys(Settings.Zones, zoneCount), zoneCount, StatisticsTable, StatisticsTableSize,
                                 code, precision, fileName, Settings.DefaultOutputDirectory, header, suffix);
}

// Layer 0 uses the names as read. Before each following layer, LayerFileName derives that layer's
// names from the read names and the layer number k+1. The real-transpiration statistics of layer 0
// carry the total evapotranspiration header instead of a per-layer one.
void verdunstungsmodellklasse::CreateGridsAndStatistics() {
    static const char* const MethodNames[] = {"(unknown_method)_", "(Penman/Monteith)_", "(HAMON)_", "(WENDLING)_",
                                              "(HAUDE)_"};
    // An EtpMethod outside 1..4 gets the unknown label.
    const char* methodName = EtpMethod >= 1 && EtpMethod <= 4 ? MethodNames[EtpMethod] : MethodNames[0];
    const size_t layers = static_cast<size_t>(LayerCount) + 1;
    PotTranspiration.assign(layers, nullptr);
    RealTranspiration.assign(layers, nullptr);
    PotInterception.assign(layers, nullptr);
    PotTranspirationStats.assign(layers, nullptr);
    RealTranspirationStats.assign(layers, nullptr);
    PotInterceptionStats.assign(layers, nullptr);
    PotTranspirationIndex.assign(layers, 0);
    PotInterceptionIndex.assign(layers, 0);
    RealTranspirationIndex.assign(layers, 0);

    std::string etp = EtpName, etpStat = EtpStat, eip = EipName, eipStat = EipStat, etr = EtrName, etrStat = EtrStat;
    for (int k = 0; k <= LayerCount; ++k) {
        const std::string n = std::to_string(k);
        PotTranspiration[k] =
            CreateGrid(etp, handover::PotTranspiration + n, EtpWrite, 0, "FATAL: no free grid left1000");
        PotTranspirationIndex[k] = OwnGrids.back().Index;
        PotTranspirationStats[k] =
            CreateStatistics(etpStat, EtpStatCode, 5, "pot_transpiration" + n + methodName, ModuleName);
        RealTranspiration[k] =
            CreateGrid(etr, handover::RealTranspiration + n, EtrWrite, 0, "FATAL: no free grid left of 1000!\n");
        RealTranspirationIndex[k] = OwnGrids.back().Index;
        RealTranspirationStats[k] = CreateStatistics(
            etrStat, EtrStatCode, 5,
            k == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                   : "real_transpiration" + n,
            ModuleName);
        PotInterception[k] =
            CreateGrid(eip, handover::PotInterceptionEvaporation + n, EipWrite, 0,
                       "FATAL: no free ghrid left of 1000!\n");
        PotInterceptionIndex[k] = OwnGrids.back().Index;
        PotInterceptionStats[k] =
            CreateStatistics(eipStat, EipStatCode, 5, "potential_InterceptionEvap" + n, ModuleName);
        if (k < LayerCount) {
            etp = LayerFileName(EtpName, k + 1);
            etpStat = LayerFileName(EtpStat, k + 1);
            eip = LayerFileName(EipName, k + 1);
            eipStat = LayerFileName(EipStat, k + 1);
            etr = LayerFileName(EtrName, k + 1);
            etrStat = LayerFileName(EtrStat, k + 1);
        }
    }
    const char* full = "FATAL: no free grid left of 1000!\n";
    PotEvaporation = CreateGrid(EvapName, handover::PotEvaporation, EvapWrite, 0, full);
    PotEvaporationIndex = OwnGrids.back().Index;
    RealEvaporation = CreateGrid(EvarName, handover::RealEvaporation, EvarWrite, 0, full);
    RealEvaporationIndex = OwnGrids.back().Index;
    SnowEvaporationGrid = CreateGrid(SnowEvapName, handover::SnowEvaporation, SnowEvapWrite, 0, full);
    SnowEvaporationIndex = OwnGrids.back().Index;
    CorrectedGlobalRadiation = CreateGrid("correctedradiation", handover::CorrectedGlobalRadiation, 0, 0, full);
    Cloudiness = CreateGrid("cloudiness", handover::Cloudiness, 0, 0, full);
    // SsdTemp starts at 0.5 on active cells, while the other grids start at 0.
    SsdTemp = CreateGrid("SSDTemp", "SSDTemp", 0, 0.5, full);

    PotEvaporationStats = CreateStatistics(EvapStat, EvapStatCode, 5, "potential_evaporation", "");
    RealEvaporationStats = CreateStatistics(EvarStat, EvarStatCode, 5, "real_evaporation", "");
    SnowEvaporationStats = CreateStatistics(SnowEvapStat, SnowEvapStatCode, 5, "snow_evaporation", "");
    // The radiation and cloudiness statistics use precision 2, against 5 for the others.
    RadiationStats =
        CreateStatistics(RadStat, RadStatCode, 2, "Global_Radiation_corrected_by_Exposition_", ModuleName);
    CloudinessStats = CreateStatistics(CloudStat, CloudStatCode, 2, "cloudiness", ModuleName);
}

// Ignored when Method is 0, since nothing was built then. The grid is only referenced; neither
// ReleaseAll nor DeleteModule frees it.
void verdunstungsmodellklasse::SetCorrectedRadiationGrid(double** grid) {
    if (Method != 0) CorrectedRadiation = grid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
    if (Method != 0) SnowStorage = grid;
}

// Stored whatever the Method.
void verdunstungsmodellklasse::SetSnowMethod(int method) { SnowMethod = method; }


void verdunstungsmodellklasse::FlushStatistics() { FlushOwnedStatistics(); }

// Frees the statistics and owned grids, then empties the per-layer vectors and nulls each output
// pointer so none points to a freed grid. The index vectors and the input grid pointers are left
// as they are.
void verdunstungsmodellklasse::ReleaseAll() {
    ReleaseOwnedStatistics();
    ReleaseOwnGrids(*this, OwnGrids);
    PotTranspiration.clear();
    RealTranspiration.clear();
    PotInterception.clear();
    PotTranspirationStats.clear();
    RealTranspirationStats.clear();
    PotInterceptionStats.clear();
    PotEvaporation = RealEvaporation = SnowEvaporationGrid = CorrectedGlobalRadiation = Cloudiness = SsdTemp = nullptr;
    PotEvaporationStats = RealEvaporationStats = SnowEvaporationStats = RadiationStats = CloudinessStats = nullptr;
}

// Runs only once. With a nonzero Status, the storage content is written before ReleaseAll frees
// the grids. The radiation and snow grids from the setters are only dropped, not freed.
void verdunstungsmodellklasse::DeleteModule() {
    if (Deleted()) return;
    if (Status != 0) WriteStorageContent();
    ReleaseAll();
    CorrectedRadiation = nullptr;
    SnowStorage = nullptr;
    modelobject::DeleteModule();
}
