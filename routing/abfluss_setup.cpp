// Construction of the routing model: the section's settings, the exchange
// tables, the routed-discharge statistics and the flow arrays. The routing
// descriptions themselves are read in abfluss_descriptions.cpp.

#include <cctype>
#include <cmath>
#include <cstdio>

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/routstatistic.h"
#include "framework/whole_number.h"
#include "routing/abfluss.h"
#include "routing/routing_text.h"

namespace {

// The most time sub-intervals of one routing step.
constexpr int MaxSubIntervals = 1000;

// True when the first word of the text from `from` on is a whole number: a
// value no reader takes (a comment starts with a word, or after a "#").
bool StartsWithNumber(std::string_view line, size_t from) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Copies the text from `from` on; an offset at or past the end gives an empty copy, and the
    // function then returns false.
    std::string text(from < line.size() ? line.substr(from) : std::string_view());
    // Every blank kind becomes a space before the number is read.
    for (char& c : text)
        if (blank(c)) c = ' ';
    size_t at = 0;
    while (at < text.size() && blank(text[at])) ++at;
    if (at >= text.size()) return false;
    double value = 0;
    // True only when a whole number is read and a blank or the end of the text follows it, so a
    // word such as "2nd" that glues letters to a number is not counted.
    return routingtext::ReadWholeNumber(text, at, value) && (at >= text.size() || blank(text[at]));
}

}  // namespace

// Makes one zeroed block of tracers × (subIntervals + 1) × entries doubles, with a row pointer per
// tracer and sub-interval, so Tracers[t][s][i] addresses Block[(t·(subIntervals+1) + s)·entries +
// i]. For example, 2 tracers, 3 sub-intervals and 5 entries give 40 doubles, and Tracers[1][2]
// starts at Block + 30. The pointers refer into this object's own vectors, so they hold only until
// Block is reassigned.
void SubIntervalFlowArray::Allocate(int tracers, int subIntervals, int entries) {
    const size_t t = static_cast<size_t>(tracers), s = static_cast<size_t>(subIntervals + 1),
                 n = static_cast<size_t>(entries);
    Block.assign(t * s * n, 0.0);
    Intervals.assign(t * s, nullptr);
    Tracers.assign(t, nullptr);
    for (size_t i = 0; i < t * s; ++i) Intervals[i] = Block.data() + i * n;
    for (size_t i = 0; i < t; ++i) Tracers[i] = Intervals.data() + i * s;
}

// Assigning a default object drops the block and both pointer tables together.
void SubIntervalFlowArray::Release() { *this = SubIntervalFlowArray{}; }

// `status` is set to 0 first and stays 0 when Method is 0, since routing is then off and nothing
// is read. An int thrown during construction becomes the status, and any other exception becomes
// 103.
abflussmodellklasse::abflussmodellklasse(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                                         int statisticsTableSize, const std::string& sectionName,
                                         const ModelSettings& settings, MemoryGrid* gridTable,
                                         const SubbasinTable& subbasins, int tracerCount, TracerInfo* tracers,
                                         int soilReadCode, WaterStore ponding)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      Subbasins(subbasins),
      RoutingTracerCount(tracerCount > 0 ? tracerCount : 0),
      RoutingTracers(tracers),
      SoilReadCode(soilReadCode),
      LakePonding(ponding) {
    *status = 0;
    if (Method == 0) return;
    try {
        Construct();
        if (RoutingTracers && RoutingTracerCount > 0) {
            int tracerStatus = 0;
            InitTracers(&tracerStatus, RoutingTracerCount, RoutingTracers, StatisticsTable, StatisticsTableSize);
            // A tracer failure is thrown so that it reaches the same catch as the construction
            // failures.
            if (tracerStatus != 0) throw tracerStatus;
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    // On failure the control file is closed here; a successful Construct closes it itself as its
    // last step.
    if (*status != 0 && ControlFile) {
        std::fclose(ControlFile);
        ControlFile = nullptr;
    }
}

// Frees everything without calling DeleteModule on the descriptions or closing the statistics;
// those happen only in a teardown release.
abflussmodellklasse::~abflussmodellklasse() { ReleaseAll(false); }

void abflussmodellklasse::Construct() {
    if (Writer) {
        *Writer << "file "
                << "abfluss"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    // Method 2 turns on the replacement of channel input by observed discharge.
    Substitution = Method == 2 ? 1 : 0;
    const int n = Subbasins.Count > 0 ? Subbasins.Count : 0;
    // TargetRows below points into these three vectors, so the vectors must not be resized after
    // this point; ReleaseAll clears them and nulls the pointers together.
    TargetList.assign(static_cast<size_t>(2 * n + 1), 0);
    TargetOfSubbasin.assign(static_cast<size_t>(n + 1), 0);
    DescriptionOfOutlet.assign(static_cast<size_t>(n + 1), 0);
    TargetRows[0] = TargetList.data();
    TargetRows[1] = TargetOfSubbasin.data();
    TargetRows[2] = DescriptionOfOutlet.data();
    // Area fractions from the subbasin table (entry 0: the total area),
    // area factors 1.
    Abfrel.Allocate(2, n + 1);
    // Row 0 is filled from the subbasin records, or with 0 when there are none; row 1 holds the
    // area factors.
    double** abfrel = Abfrel.Rows();
    for (int i = 0; i <= n; ++i) {
        abfrel[0][i] = Subbasins.Records ? Subbasins.Records[i].rel : 0.0;
        abfrel[1][i] = 1.0;
    }
    // GaugeColumns and GaugeLines are indexed by subbasin rank 0..n and must exist before
    // ReadSettings fills them.
    GaugeColumns.assign(static_cast<size_t>(n + 1), 0);
    GaugeLines.assign(static_cast<size_t>(n + 1), 0);
    GridReadMode = SoilReadCode;

    ReadSettings();
    // CountDescriptions sets DescriptionCount, which the next lines use to size the description
    // list; entry 0 stays unused because every loop starts at 1.
    CountDescriptions();
    // The tracer statistics of the routing are set up with the routing step.
    MaxIrrig.Allocate(RoutingTracerCount + 1, n + 1);
    // Rows run over tracers 0..T and columns over subbasin ranks 0..n.
    MaxIrrigFromReservoirs.Allocate(RoutingTracerCount + 1, n + 1);
    FurtherPerSubbasin.Allocate(1, n + 1);
    Descriptions.clear();
    Descriptions.resize(static_cast<size_t>(DescriptionCount + 1));
    ReadLakeModel("[lake_model]");

    PrecOnLakesIndex = FindFreeGridEntry(GridTable);
    // An index outside the allowed range is reset to 0, so ReleaseAll never releases a grid that
    // was not stored.
    if (PrecOnLakesIndex < FirstGridIndex || PrecOnLakesIndex > LastGridIndex) {
        PrecOnLakesIndex = 0;
        if (Writer) *Writer << "FATAL: no more free grids in memory, (max. " << 1000 << ")!" << "[end-entry]";
        throw 12;
    }
    PrecOnLakes = matrix(1, NRows, 1, NCols, NRows);
    for (int r = 1; r <= NRows; ++r)
        for (int c = 1; c <= NCols; ++c)
            if (ZoneGrid && ZoneGrid[r][c] == NoData) PrecOnLakes[r][c] = NoData;
    StoreGrid(PrecOnLakesIndex, "PrecOnLakes", PrecOnLakes, nullptr, 1, "PrecOnLakes", 0, 1, NRows);

    EfficiencyPlain.assign(static_cast<size_t>(21 * (n + 1) * 6), 0.0);
    // EfficiencyLog gets the same size as EfficiencyPlain.
    EfficiencyLog.assign(EfficiencyPlain.size(), 0.0);
    BuildDescriptions();

    // All reservoirs and abstraction rules are read description by description in one pass before
    // any description is checked, so they take their control-file text in description order.
    for (int k = 1; k <= DescriptionCount; ++k) {
        Descriptions[static_cast<size_t>(k)]->InitReservoirs(ControlFile);
        Descriptions[static_cast<size_t>(k)]->InitAbstractionRules(ControlFile);
    }
    for (int k = 1; k <= DescriptionCount; ++k) {
        routingclass& d = *Descriptions[static_cast<size_t>(k)];
        d.CheckSubbasinAreas();
        d.WriteWQTables();
        d.SetMaxIrrigTables(MaxIrrig.Rows(), MaxIrrigFromReservoirs.Rows());
    }
    // The routed statistics, the observed discharge and the closing of the control file come last,
    // after every description exists.
    CreateTablesAndStatistics();
    SetUpObservedDischarge();
    CloseControlFile();
}

void abflussmodellklasse::ReadSettings() {
    FILE* f = ControlFile;
    // Read as doubles because ReadWholeNumber yields doubles; the sub-interval count is converted
    // to int only after it has been checked.
    double qMin = 0, qMax = 0, intervals = 0, subIntervals = 0;
    ReadRestOfLine(f, &LineBuffer);
    {
        // Four whole numbers; the rest of the line is a comment.
        size_t at = 0;
        const bool read = routingtext::ReadWholeNumber(LineBuffer, at, qMin) &&
                          routingtext::ReadWholeNumber(LineBuffer, at, qMax) &&
                          routingtext::ReadWholeNumber(LineBuffer, at, intervals) &&
                          routingtext::ReadWholeNumber(LineBuffer, at, subIntervals);
        // Every table row takes logarithms of both bounds and the channel
        // step divides by the intervals: the bounds must be ordered and
        // positive.
        const bool usable = read && qMin > 0 && qMax > qMin && intervals >= 1 && intervals < 1e6 &&
                            subIntervals == std::floor(subIntervals);
        if (!usable) {
            if (Writer) {
                *Writer << "FATAL: values for min/max specific discharge and/or discharge and time interval "
                           "splitting   \nnot found in control file"
                        << "[end-entry]";
            }
            throw 17;
        }
        // Every channel holds its storage elements per sub-interval and
        // every step loops over them: at most MaxSubIntervals.
        if (!(subIntervals >= 1 && subIntervals <= MaxSubIntervals)) {
            if (Writer) {
                *Writer << "FATAL: the number of time sub-intervals per routing step " << routingtext::NumberText(subIntervals)
                        << " in line 3 of [routing_model] ("
                        << controltext::SourceLine(ControlFilePath, std::ftell(f) > 0 ? LineAt(f, std::ftell(f) - 1) : 0)
                        << ") lies outside 1 to "
                        << MaxSubIntervals << "[end-entry]";
            }
            throw 17;
        }
    }
    QMinSpecific = qMin;
    QMaxSpecific = qMax;
    WqIntervals = intervals;
    SubIntervals = static_cast<int>(subIntervals);

    if (!ReadWord(f, &QstatName)) ControlFileError("name of the Qstatfiles for ", ModuleName);
    ReadValue(f, "%d", &QstatCode, "name of the Qstatfiles for ", &LineBuffer);
    ReadValue(f, "%s", &ObservedFileName, "name of spec.discharge files for ", &LineBuffer);
    int descriptors = 0;
    ReadValue(f, "%d", &descriptors, "number column descriptors for", &LineBuffer);
    // A negative count would misplace the second pass over the descriptions.
    if (descriptors < 0) ControlFileError("number column descriptors for", ModuleName);
    DescriptorCount = descriptors;
    for (int j = 0; j < descriptors; ++j) {
        // Subbasin code and column, each a whole integer; the rest of the
        // line is a comment.
        int code = 0, column = 0;
        ReadRestOfLine(f, &LineBuffer);
        const long behind = std::ftell(f);
        // The line number is looked up at the last byte just read, which is the descriptor's own
        // line; it is 0 when no position is known.
        const long line = behind > 0 ? LineAt(f, behind - 1) : 0;
        const std::string place = line > 0 ? controltext::SourceLine(ControlFilePath, line) : ControlFilePath;
        size_t at = 0;
        double value = 0;
        // Accepts only whole values within int range, so "3.5" or 3e10 fail and the run ends with
        // code 17.
        auto integer = [&](int& target) {
            if (!routingtext::ReadWholeNumber(LineBuffer, at, value) || value != std::floor(value) ||
                std::fabs(value) > 2147483647.0)
                return false;
            target = static_cast<int>(value);
            return true;
        };
        // The word is taken before the read advances `at`, so the message can quote it.
        const std::string codeText = routingtext::TokenAt(LineBuffer, at);
        if (!integer(code)) {
            if (Writer) {
                *Writer << "FATAL: error reading a subbasin index for column indexing in routing model (\""
                        << codeText << "\" in descriptor " << j + 1 << " of " << place << ")"
                        << "[end-entry]";
            }
            throw 17;
        }
        const std::string columnText = routingtext::TokenAt(LineBuffer, at);
        if (!integer(column)) {
            if (Writer) {
                *Writer << "FATAL: error reading a column number for column indexing in routing model (\""
                        << columnText << "\" in descriptor " << j + 1 << " of " << place << ")"
                        << "[end-entry]";
            }
            throw 17;
        }
        // A gauge belongs to a subbasin and a column of the observed file
        // (0: none); a subbasin given twice would lose its first column.
        const std::string description =
            "gauge descriptor " + std::to_string(j + 1) + " (subbasin code and column of the observed discharge file)";
        // The rest of the line is a comment ("2nd gauge" as well); a rest that
        // begins with a number is a value no reader takes (a descriptor
        // written on one line with the next, or a column meant for another
        // subbasin).
        const std::string third = routingtext::TokenAt(LineBuffer, at);
        // For example, in "12 3 14" the 14 is refused; "12 3 2nd gauge" passes because "2nd" is
        // not a whole number.
        if (StartsWithNumber(LineBuffer, at)) {
            ValueRefused(description, third,
                         "is a third number on the line: a descriptor holds two (the subbasin code and its column), "
                         "one descriptor per line (a comment that begins with a number goes after a \"#\")",
                         line);
        }
        // Rank 0 marks a code that belongs to no subbasin.
        const int rank = SubbasinRank(code);
        if (rank == 0) ValueRefused(description, std::to_string(code), "is the code of no subbasin", line);
        if (column < 0) {
            ValueRefused(description, std::to_string(column),
                         "is no column of the observed discharge file (columns count from 1 after the date; 0 for "
                         "none)",
                         line);
        }
        const size_t r = static_cast<size_t>(rank);
        // GaugeLines holds the line of the first descriptor for each rank, so a positive entry
        // means the subbasin was given before.
        if (GaugeLines[r] > 0) {
            ValueRefused(description, std::to_string(code),
                         "is given twice (first in " + controltext::SourceLine(ControlFilePath, GaugeLines[r]) +
                             "): a subbasin has one gauge",
                         line);
        }
        GaugeColumns[r] = column;
        GaugeLines[r] = line;
    }
    ReadValue(f, "%d", &RSquareOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", &LineBuffer);
    // The offset stands alone on its line: a second number makes it a gauge
    // descriptor beyond the count, whose code would become the offset.
    const std::string second = routingtext::TokenAt(LineBuffer, 0);
    if (StartsWithNumber(LineBuffer, 0)) {
        const long behind = std::ftell(f);
        ValueRefused("offset of the efficiency sums (the line after the " + std::to_string(descriptors) +
                         " gauge descriptors)",
                     second,
                     "is a second number on the line: a gauge descriptor beyond their count of " +
                         std::to_string(descriptors) + "? (the offset stands alone on its line)",
                     behind > 0 ? LineAt(f, behind - 1) : 0);
    }
}

void abflussmodellklasse::CreateTablesAndStatistics() {
    const int n = Subbasins.Count > 0 ? Subbasins.Count : 0;
    int status = 0;
    if (Subbasins.Records) {
        // Routed records 0..n start as copies of the subbasin records, or as default records when
        // there are none; their n and sx are then reset to 0.
        RoutedRecords.assign(Subbasins.Records, Subbasins.Records + n + 1);
    } else {
        RoutedRecords.assign(static_cast<size_t>(n + 1), ZoneRecord{});
    }
    for (ZoneRecord& record : RoutedRecords) record.n = record.sx = 0;
    RoutedStatistics = std::make_unique<routstatistic>(
        &status, Writer, StatisticsTable, StatisticsTableSize, nullptr, 1, 1, RoutedRecords.data(), Abfrel.Rows()[0],
        n, QstatCode, 5, QstatName, OutputDirectory, Settings.OutputListCount, Settings.OutputListCodes);
    // The output unit is read before the statistics status is checked, so a statistics failure is
    // thrown only after the control file has been read past this section.
    FindSection("[output_interval]", true);
    ReadRestOfLine(ControlFile, &LineBuffer);
    OutputUnit = OutputUnitLine(ControlFile);
    if (status != 0) throw status;
    RoutedStatistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
    // Unit 0 is mm per subbasin and 1 is m3/s; any other value still runs, under a title that
    // calls it unknown.
    const char* title = OutputUnit == 0   ? "routed discharge [mm per subbasin] "
                        : OutputUnit == 1 ? "routed discharge [ m3 per sec ] "
                                          : "routed discharge (unknown measure)";
    ObservedStatisticsEntry = RoutedStatistics->WriteHeader(title, ModuleName, StatisticsTable, StatisticsTableSize);

    // Entries run over subbasin ranks 0..n followed by the inflows, so inflow z sits at n + z, as
    // IndexOf expects.
    const int entries = n + Totals.ZL + 1;
    StorageElements.assign(static_cast<size_t>(RoutingTracerCount + 1),
                           std::vector<std::vector<double>>(static_cast<size_t>(entries)));
    SubIntervalFlows.Allocate(RoutingTracerCount + 1, SubIntervals, entries);
}


// Reads two non-blank lines and takes the unit from the first word of the second. A line holding
// "=", a line starting with "[", or reaching the end of the file before a line gives unit 0. For
// example, a line "60" followed by a line "1" gives unit 1.
int OutputUnitLine(FILE* stream) {
    // Lines 2 to 4 may be left out, as the set-up reads them: blank lines
    // are skipped, and a key line or the next section ends them (unit 0).
    // A word that is no whole number counts as 0 there as well.
    std::string line;
    for (int k = 2; k <= 3; ++k) {
        for (;;) {
            line.clear();
            int c = 0;
            while ((c = std::fgetc(stream)) != EOF && c != '\n') line += static_cast<char>(c);
            // Reaching the end of the file on an empty line ends the search with unit 0; a last
            // line without a newline is still used.
            if (c == EOF && line.empty()) return 0;
            if (line.find_first_not_of(" \t\r") != std::string::npos) break;
        }
        const size_t first = line.find_first_not_of(" \t\r");
        if (line.find('=') != std::string::npos || line[first] == '[') return 0;
    }
    size_t at = 0;
    double unit = 0;
    // A word that is not whole, or is larger than 1e9 in size, gives unit 0.
    if (!ParseWholeNumber(NextToken(line, &at), &unit) || unit != std::floor(unit) || std::fabs(unit) > 1e9) return 0;
    return static_cast<int>(unit);
}

void abflussmodellklasse::SetOutputUnit(int unit) {
    // Ignored while routing is off, so a routing that was never set up keeps its unit.
    if (Method != 0) OutputUnit = unit;
}

void abflussmodellklasse::ReleaseAll(bool teardown) {
    // Only a teardown lets each description run DeleteModule and closes the statistics before they
    // are freed.
    if (teardown) {
        for (auto& d : Descriptions)
            if (d) d->DeleteModule();
        if (RoutedStatistics) RoutedStatistics->Close();
    }
    Descriptions.clear();
    RoutedStatistics.reset();
    StepFlows.Release();
    SubIntervalFlows.Release();
    StorageElements.clear();
    EfficiencyPlain.clear();
    EfficiencyLog.clear();
    GaugeColumns.clear();
    GaugeLines.clear();
    MaxIrrig.Release();
    MaxIrrigFromReservoirs.Release();
    FurtherPerSubbasin.Release();
    Abfrel.Release();
    TargetList.clear();
    TargetOfSubbasin.clear();
    DescriptionOfOutlet.clear();
    // The target pointers are nulled together with the vectors they point into.
    TargetRows[0] = TargetRows[1] = TargetRows[2] = nullptr;
    if (PrecOnLakes) {
        // The grid is taken out of the grid table only when it was stored there; the matrix is
        // then freed with the same bounds it was made with.
        if (PrecOnLakesIndex > 0 && GridTable) ReleaseGrid(PrecOnLakesIndex);
        free_matrix(PrecOnLakes, 1, NRows, 1, NCols);
        PrecOnLakes = nullptr;
        PrecOnLakesIndex = 0;
    }
}
