// The soil model's control-file sections: "[unsatzon_model]" line by line,
// "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]", and the thermal
// tables of the soil table when heat is modelled.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridfiles.h"
#include "framework/gridtable.h"
#include "framework/control_text.h"
#include "framework/handover_grids.h"
#include "framework/keyed_block.h"
#include "framework/whole_number.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "framework/system_reason.h"

namespace {

// Reads the soil model's control-file settings in a fixed line order, checks them, and on a bad
// value logs a FATAL entry and throws an integer code. ReadModelSection reads the model section's
// switches, output names with their write codes, and the control cell. ReadHeatSection,
// ReadTuningSection (through ReadTuningLines) and ReadPermafrostSection each look for their own
// section and return early when it is absent or switched off. ReadPermafrostSection reopens the
// control file by its path and closes it again through CloseSectionFile. PrepareThermalTables
// fills unset per-layer thermal values of each soil type from the heat-section values before
// building its tables, so those values must already have been read. The description tables are the
// labels for error messages, indexed in reading order.
const char* const StatisticsDescriptions[unsatzonmodellklasse::StatisticsLines] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// Row 0 is an empty placeholder so the loop over slots 1 to 24 can index this table directly; each
// row pairs the label of the name line with the label of its write-code line.
const char* const GridDescriptions[25][2] = {
    {"", ""},
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Besides labelling errors, each text is trimmed in ReadModelSection to name the file when its use
// is claimed.
const char* const PointDescriptions[unsatzonmodellklasse::PointFiles] = {
    "Name of the Qbottom-file in ",   "Name of the Theta-file in ",      "Name of the hhyd-file in ",
    "Name of the Otherdata file in ", "Name of the etr-detail file in ", "Name of the interflow file in "};

}  // namespace

// Every value is read in the order its line appears in the section, and each reader reports the
// given description if the read fails.
void unsatzonmodellklasse::ReadModelSection() {
    FILE* f = ControlFile;
    auto integer = [&](int& target, const char* description) {
        ReadValue(f, "%d", &target, description, &LineBuffer);
    };
    auto real = [&](double& target, const char* description) {
        ReadValue(f, "%lf", &target, description, &LineBuffer);
    };
    // The name is read as a single word, so a missing or empty name is reported through
    // ControlFileError before the code is read.
    auto nameAndCode = [&](NamedCode& target, const char* description) {
        if (!ReadWord(f, &target.Name)) ControlFileError(description, ModuleName);
        ReadValue(f, "%d", &target.Code, description, &LineBuffer);
    };

    integer(solverMethod, " methode of ");
    integer(surfaceWaterInteraction, " surface water interaction parameter of ");
    integer(pondSwitch, " pond parameter of ");
    integer(drainageSwitch, " drainage parameter of ");
    integer(claySwitch, " clay parameter ");
    // The clay conductivity must lie between 0 and 1.
    ReadValueInRange(f, &ksatClay, 0, 1, " k_sat. for clay  ", &LineBuffer);
    real(ini_gw_level, " ini_gw_level  ");
    // The cold start divides the layer count by it.
    if (!(ini_gw_level > 0)) ControlFileError(" ini_gw_level  ", ModuleName);
    // One name-and-code pair for each statistics output, in the order of StatisticsDescriptions.
    for (int i = 0; i < StatisticsLines; ++i) nameAndCode(StatisticsFiles[i], StatisticsDescriptions[i]);
    // GridFiles slots 1 to 24 match description rows 1 to 24; row 0 and slot 0 are never read.
    for (int k = 1; k <= 24; ++k) {
        ReadValue(f, "%s", &GridFiles[k].Name, GridDescriptions[k][0], &LineBuffer);
        integer(GridFiles[k].Code, GridDescriptions[k][1]);
    }
    // Both values come from one line, read as row then column.
    ReadTwoValues(f, "%d%d", &controlRow, &controlColumn, "control_row/column for control point in ", &LineBuffer);
    for (int i = 0; i < PointFiles; ++i) {
        ReadValue(f, "%s", &PointFileNames[i], PointDescriptions[i], &LineBuffer);
        PrefixDirectory(OutputDirectory, PointFileNames[i]);
        std::string use = PointDescriptions[i];  // "Name of the Theta-file in "
        // Strips the 12-character "Name of the " and the trailing " in ". For example, "Name of
        // the Theta-file in " has 26 characters, so substr(12, 10) gives "Theta-file".
        use = use.substr(12, use.size() - 16);
        // Registers the output path with a description of the form "the Theta-file of
        // [unsatzon_model]".
        fileuses::Claim(PointFileNames[i], "the " + use + " of [unsatzon_model]", 17, Writer, &PointFileNames[i]);
    }

    // Logs an out-of-range control-cell index and throws the given code: 8 for the row, 9 for the
    // column.
    const auto pointError = [&](const char* what, int value, int limit, const char* tail, int code) {
        if (Writer) {
            *Writer << "FATAL: in modul " << ModuleName << ":\n"
                    << what << " index (" << value << ") for output-cell must be between " << 1 << " and " << limit
                    << tail << "[end-entry]";
        }
        throw code;
    };
    // A row of 0 is accepted and means no control point. Otherwise the row must be from 1 to
    // NRows.
    if (controlRow < 0 || controlRow > NRows) pointError("row", controlRow, NRows, " (Input as row col) or 0 0 ", 8);
    // A control row needs a column of the grid: the grids count from 1.
    const int lowestColumn = controlRow > 0 ? 1 : 0;
    // For example, row 0 with column 0 passes, but row 3 with column 0 fails with code 9.
    if (controlColumn < lowestColumn || controlColumn > NCols)
        pointError("column", controlColumn, NCols, " (Input as row col) ", 9);
    // Only solver methods 2 and 3 are accepted; any other value throws 91.
    if (solverMethod != 2 && solverMethod != 3) {
        if (Writer) {
            *Writer << "FATAL: in modul " << ModuleName << ":\n"
                    << "invalid method (" << solverMethod << ")\n"
                    << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                       "Differences with dynamically calculated timestep\n"
                    << "[end-entry]";
        }
        throw 91;
    }
}

// Does nothing when no file is open. The handle is cleared before the result is checked, so a
// failed close is not attempted again; a failure throws 11.
void unsatzonmodellklasse::CloseSectionFile() {
    if (!ControlFile) return;
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) {
            *Writer << "FATAL: control file " << "\"" << ControlFilePath << "\"" << " cannot be closed"
                    << "[end-entry]";
        }
        throw 11;
    }
}

// Opens the control file afresh at its beginning. A failed open logs the system's reason and
// throws 28.
void unsatzonmodellklasse::ReopenControlFile() {
    CloseSectionFile();
    ControlFile = std::fopen(ControlFilePath.c_str(), "r");
    if (!ControlFile) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening " << ControlFilePath << reason << "[end-entry]";
        throw 28;
    }
}

void unsatzonmodellklasse::ReadHeatSection() {
    // Leaves every heat setting unchanged when the section is not found.
    if (!FindSection("[heat_transfer]", false)) return;
    FILE* f = ControlFile;
    auto integer = [&](int& target, const char* description) {
        ReadValue(f, "%d", &target, description, &LineBuffer);
    };
    integer(heatTransferSwitch, "");
    // With a switch of 0 or below, nothing more is read and the dTMod fields keep their previous
    // values.
    if (heatTransferSwitch <= 0) return;
    integer(heatMethod, " method of heat transfer modelling ");
    // Two lines are read and discarded so that the lines after them stay in step.
    int unused = 0;
    integer(unused, "");
    integer(unused, "");
    // Each value within its physical range: temperatures [degC], a lapse rate
    // [K/m], heat capacities [J/(kg K)], densities [kg/m3], conductivities
    // [W/(m K)] and the latent heat [J/kg] above 0, steps [s] above 0.
    auto ranged = [&](double& target, double lowest, double highest, const char* description) {
        ReadValueInRange(f, &target, lowest, highest, description, &LineBuffer);
    };
    // Used as the lower bound wherever a value must be above 0.
    constexpr double Positive = 1e-300;
    ranged(dTModLowBoundBase, -100, 100, " dTModLowBoundBase ");
    ranged(dTModLapseRate, -0.1, 0.1, " dTModLapseRate ");
    ranged(dTModCDrySoil, Positive, 1e5, " dTModCDrySoil ");
    ranged(dTModRhoDrySoil, Positive, 1e5, " dTModRhoDrySoil ");
    ranged(dTModLamDrySoil, Positive, 1e3, " dTModLamDrySoil ");
    // The minimum conductivity factor of frozen soil lies in 0 to 1.
    ranged(dTModKmin, 0, 1, " dTModKmin ");
    ranged(dTModLamWat, Positive, 1e3, " dTModLamWat ");
    ranged(dTModLamIce, Positive, 1e3, " dTModLamIce ");
    ranged(dTModCWater, Positive, 1e5, " dTModCWater ");
    ranged(dTModCIce20, Positive, 1e5, " dTModCIce20 ");
    ranged(dTModCIce0, Positive, 1e5, " dTModCIce0 ");
    ranged(dTModLatHeat, Positive, 1e7, " dTModLatHeat ");
    ranged(dTModRhoWater, Positive, 1e5, " dTModRhoWater ");
    ranged(dTModFactor, Positive, 1e3, " dTModFactor ");
    ranged(dTModSEForStat, 0, 1e3, " dTModSEForStat ");
    // The heat step divides the model step by these: they must be positive.
    ranged(dTModShortestStep, Positive, 1e7, " dTModShortestStep ");
    ranged(dTModLongestStep, Positive, 1e7, " dTModLongestStep ");
    // Both n-factors lie in 0 to 10.
    ranged(dTModNFactorFreezing, 0, 10, " dTModNFactorFreezing ");
    ranged(dTModNFactorThawing, 0, 10, " dTModNFactorThawing ");
    // Like the point files, the temperature file goes to the output directory and is claimed under
    // its own description.
    ReadValue(f, "%s", &TemperatureFileName, "Name of the temperature-file in ", &LineBuffer);
    PrefixDirectory(OutputDirectory, TemperatureFileName);
    fileuses::Claim(TemperatureFileName, "the temperature file of [heat_transfer]", 17, Writer, &TemperatureFileName);
    // The statistics name is read as a word and its code on the next read, as nameAndCode does in
    // the model section.
    if (!ReadWord(f, &TemperatureStatistics.Name)) ControlFileError("name of the temperstatfiles in ", ModuleName);
    integer(TemperatureStatistics.Code, "name of the temperstatfiles in ");
    ReadValue(f, "%s", &TemperatureStack.Name, "name of the temper-stacks in ", &LineBuffer);
    integer(TemperatureStack.Code, "Writecode temper in ");
    ReadValue(f, "%s", &ThawDepthGrid.Name, "name of the thawdepth-grid (heat-tr.mod.) in ", &LineBuffer);
    integer(ThawDepthGrid.Code, "Writecode thawdepth (heat-tr.mod.) in ");
}

// Reads key = value lines until a blank line, a section header or the end of the file. It returns
// "" on success or a message on the first fault. The outputs are written only on success; any key
// left out keeps the value passed in. Lines without "=" that name no key are only added to
// warnings.
std::string ReadTuningLines(FILE* stream, const std::string& path, double* maxError, double* maxIterations,
                            std::vector<std::string>* warnings) {
    keyedblock::KeyLineChecker keys(path, {"max_error", "max_iterations"});
    auto holdsKey = [](std::string_view text) {
        return text.find("max_error") != std::string_view::npos || text.find("max_iterations") != std::string_view::npos;
    };
    auto shown = [](std::string_view text) {
        const size_t end = text.find_last_not_of(" \t\r\n");
        return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
    };
    // The next line and the compiled line it stands on; false at the end.
    std::string line;
    long number = 0;
    // The position is taken before reading so the line number can be looked up. A final line
    // without a newline still counts, and the lambda returns false only at end of file with
    // nothing read.
    auto next = [&]() {
        const long before = std::ftell(stream);
        line.clear();
        int c;
        while ((c = std::fgetc(stream)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        number = before >= 0 ? modelobject::LineAt(stream, before) : 0;
        return c != EOF || !line.empty();
    };
    double error = *maxError, iterations = *maxIterations;
    while (next()) {
        const size_t first = line.find_first_not_of(" \t\r");
        // A blank line falls through to the scan below, which checks for keys placed after it.
        if (first == std::string::npos) break;  // an empty or blank line ends the section
        const std::string_view text = std::string_view(line).substr(first);
        // So does the next section's header: nothing after it is checked.
        if (controltext::IsSectionHeader(text)) {
            *maxError = error;
            *maxIterations = iterations;
            // A header ends the section at once, and the scan for stray keys is skipped.
            return "";
        }
        const std::string place = keyedblock::LinePlace(path, number);
        const keyedblock::KeyLine keyLine = keyedblock::SplitKeyLine(text);
        if (!keyLine.HasEquals) {
            // A line that mentions a key but has no "=" is a fault; any other line without "=" is
            // only warned about.
            if (holdsKey(text)) return "the key line \"" + shown(text) + "\" has no \"=\" (" + place + ")";
            if (warnings) warnings->push_back("the line \"" + shown(text) + "\" holds no key = value and is not read (" + place + ")");
            continue;
        }
        // keys.Check decides whether the key is accepted at this line, and any fault is returned
        // together with the list of keys.
        const std::string fault = keys.Check(keyLine.Key, number);
        if (!fault.empty()) return fault + ": the keys are " + keys.List();
        // A "#" begins a comment.
        const std::string_view valueText = keyLine.Value.substr(0, keyLine.Value.find('#'));
        size_t at = 0;
        const std::string_view token = NextToken(valueText, &at);
        const std::string_view more = NextToken(valueText, &at);
        const std::string value = "the value \"" + std::string(token) + "\" of " + keyLine.Key + " (" + place + ")";
        // For example, "max_iterations = 50 60" fails here, because the second token is "60".
        if (!more.empty()) return "the value of " + keyLine.Key + " is more than one word: \"" + shown(controltext::SkipBlanks(valueText)) + "\" (" + place + ")";
        if (keyLine.Key == "max_error") {
            if (!ParseWholeNumber(token, &error)) return value + " is not a number";
            // The tolerance of the soil-water iteration: at 0 or below no
            // iteration converges, and every step takes all its passes.
            if (!(error > 0 && error <= 1e6)) return value + " is not above 0 (a tolerance up to 1e6)";
        } else {
            long long whole = 0;
            // The count must be a whole number from 1 to 10000000. It is stored as a double in the
            // output.
            if (!ParseWholeInteger(token, &whole, 1, 10000000))
                return value + " is not a whole number of iterations from 1 to 10000000";
            iterations = static_cast<double>(whole);
        }
    }
    // A key after the blank line that ends the section would never be read.
    while (next()) {
        const size_t first = line.find_first_not_of(" \t\r");
        // Blank lines are skipped while scanning on.
        if (first == std::string::npos) continue;
        // The scan stops at the next section's header.
        if (line[first] == '[') break;
        // Lines naming neither key are ignored here.
        if (!holdsKey(line)) continue;
        return "the key line \"" + shown(std::string_view(line).substr(first)) +
               "\" stands after the blank line that ends the section and would not be read (" +
               keyedblock::LinePlace(path, number) + ")";
    }
    *maxError = error;
    *maxIterations = iterations;
    return "";
}

void unsatzonmodellklasse::ReadTuningSection() {
    if (!FindSection("[unsatzon_tuning]", false)) return;
    std::vector<std::string> warnings;
    // max_error and max_iterations are updated in place, and a key that is not given leaves its
    // previous value.
    const std::string fault = ReadTuningLines(ControlFile, ControlFilePath, &max_error, &max_iterations, &warnings);
    if (!fault.empty()) {
        if (Writer) *Writer << "FATAL: error in control file, [unsatzon_tuning]; " << ModuleName << ": " << fault << "[end-entry]";
        // Any fault ends the run with code 17, and warnings are not logged.
        throw 17;
    }
    for (const std::string& w : warnings)
        if (Writer) *Writer << "WARNING: [unsatzon_tuning]: " << w << "[end-entry]";
    // The solver iterates to this error in at most so many passes.
    RequireRange(max_error, 1e-300, 1e6, "max_error in [unsatzon_tuning]");
    // Rechecked here because a value may come from before this section rather than from the file.
    RequireRange(max_iterations, 1, 1e7, "max_iterations in [unsatzon_tuning]");
}

void unsatzonmodellklasse::ReadPermafrostSection() {
    // Runs only when heat transfer is switched off with exactly 0. The heat model handles thaw
    // otherwise.
    if (heatTransferSwitch != 0) return;
    const int thaw = FindGrid("PermafrostThawDepth");
    // Needs all three grids, each with an index above 0. Otherwise nothing is read.
    if (thaw <= 0 || FindGrid(handover::SnowFreeDays) <= 0 || FindGrid("ThawCoeffPermaFrost") <= 0) return;
    // Keeps only the data of the thaw-depth grid for later use.
    PermafrostThawDepth = GridTable[thaw].Data;
    ReopenControlFile();
    FindSection("[permafrost]", true);
    FILE* f = ControlFile;
    // The first four lines are the snow model's; they must still read.
    int integer = 0;
    double number = 0;
    std::string name;
    ReadValue(f, "%d", &integer, "permafrost switch in [permafrost]", &LineBuffer);
    ReadValue(f, "%lf", &number, "first permafrost parameter in [permafrost]", &LineBuffer);
    ReadValue(f, "%lf", &number, "second permafrost parameter in [permafrost]", &LineBuffer);
    if (!ReadWord(f, &name)) ControlFileError("permafrost grid name in [permafrost]", ModuleName);
    ReadValue(f, "%d", &integer, "permafrost grid name in [permafrost]", &LineBuffer);
    // Of the six values read, only this reduced conductivity is kept.
    ReadValue(f, "%lf", &reducedKsatPermafrost, "reduced k_sat (in m/s)", &LineBuffer);
    // Closes the reopened file, so ControlFile is null afterwards.
    CloseSectionFile();
}

// Covers soil types 1 to SoilCount and layers 0 to LayerCount inclusive. A negative value means
// unset and takes the heat-section value; for example, a DryDensity of -1 becomes dTModRhoDrySoil.
void unsatzonmodellklasse::PrepareThermalTables() {
    for (int t = 1; t <= Settings.SoilCount; ++t) {
        SoilType& soil = soilTypes[t];
        for (int l = 0; l <= soil.LayerCount; ++l) {
            if (soil.DryDensity[l] < 0) soil.DryDensity[l] = dTModRhoDrySoil;
            if (soil.DryHeatCapacity[l] < 0) soil.DryHeatCapacity[l] = dTModCDrySoil;
            if (soil.DryThermalConduct[l] < 0) soil.DryThermalConduct[l] = dTModLamDrySoil;
        }
        if (soil.KMinFrozenSoil < 0) soil.KMinFrozenSoil = dTModKmin;
        // Runs after the loop above, so that every layer's dry values are final before its tables
        // are built.
        for (int l = 0; l <= soil.LayerCount; ++l) soil.MakeFreezingTables(l, dTModFactor);
        soil.PrepareConductivityPowers(dTModLamWat);
    }
}
