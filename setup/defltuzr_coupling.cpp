/*
 * Couples the model to an external model through files. GetCouplingParameters reads the
 * [ExternalCoupling] section of the control file into three lists: incoming grids, outgoing grids
 * and outgoing statistics. FindCouplingEntities must run next; it binds each list item to a
 * grid-table index or a statistics-table entry. ReadExternalGrids loads the incoming grids and
 * then renames or deletes their files and the semaphore file. AccumulateExternalOutput adds each
 * step's values to running sums, and WriteExternalOutput writes grids and statistic files by write
 * code, sharing StepCounter with it for means. Every fatal error is written to the owner's
 * diagnostics writer and then thrown as an int code.
 */
#include "setup/defltuzr_coupling.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <locale>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "framework/gridfiles.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/statistics_table.h"
#include "framework/control_text.h"

namespace {

const char* const ErrorBanner = "FATAL: -----------------error------------\n";
const char* const MissingParameterReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// rfind starting at position 0 can only match at the very beginning, so this is a prefix test. For
// example, StartsWith("SumTotal_DM", "SumTotal_D") is true.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Only these five upper-case letters pass; a lower-case letter or any other character is refused
// with code 10.
bool ValidRhythm(char rhythm) {
    return rhythm == 'I' || rhythm == 'H' || rhythm == 'D' || rhythm == 'M' || rhythm == 'Y';
}

// printf-style formatting of any length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // A null buffer makes snprintf return the length the text needs without its terminator. A
    // negative result, which marks a formatting error, gives an empty string.
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    // The size passed is one more than the string length because snprintf also writes the
    // terminating null, which lands on the terminator slot of the std::string.
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

// Inserts a period prefix between the directory and the base name; both '/' and '\' count as
// separators. For example, "out/q.asc" with 'D', 2001, 3, 7 gives
// "out/SumTotal_EndOf_Day_2001_03_07_q.asc". Any period letter other than 'D' or 'M' yields the
// year form.
std::string PeriodEndFileName(const std::string& fileName, char period, int64_t year, int64_t month, int64_t day) {
    const size_t slash = fileName.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const long y = static_cast<long>(year), m = static_cast<long>(month), d = static_cast<long>(day);
    switch (period) {
    case 'D':
        return directory + Format("SumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_", y, m, d) + base;
    case 'M':
        return directory + Format("SumTotal_EndOf_Month_%.04ld_%.02ld_", y, m) + base;
    default:
        return directory + Format("SumTotal_EndOf_Year_%.04ld_", y) + base;
    }
}

ExternalCoupling::ExternalCoupling(modelobject& owner) : Owner(owner) {}

// Only the exact codes "Sum" and "Mean" map to those cases. Any code beginning with "SumTotal",
// such as "SumTotal_DMY", is a running total. Every other code, the empty one included, is a
// snapshot.
ExternalCoupling::Aggregation ExternalCoupling::AggregationOf(const std::string& writeCode) {
    if (writeCode == "Sum") return Aggregation::Sum;
    if (writeCode == "Mean") return Aggregation::Mean;
    if (StartsWith(writeCode, "SumTotal")) return Aggregation::SumTotal;
    return Aggregation::Snapshot;
}

bool ExternalCoupling::HasExternalGWTable() const {
    for (const IncomingGrid& grid : IncomingGrids) {
        if (grid.Entity == GroundwaterTableEntity) return true;
    }
    return false;
}

// Never returns: it throws the int code, so no caller continues past a call to it.
void ExternalCoupling::Fatal(const std::string& text, int code) {
    if (Owner.Writer) *Owner.Writer << text << "[end-entry]";
    throw code;
}

void ExternalCoupling::GroupError(const std::string& what) {
    // Builds a code 10 message that names the failing group, the module and the likely cause in
    // the control file.
    Fatal(ErrorBanner + what + Owner.ModuleName + MissingParameterReason, 10);
}

int ExternalCoupling::ReadCount(const char* description) {
    int count = 0;
    Owner.ReadValue(Owner.ControlFile, "%d", &count, description);
    // A negative count is reported through ControlFileError, with the value in the message. Read
    // loops over a negative count would simply not run.
    if (count < 0) {
        Owner.ControlFileError(std::string(description) + " (the count " + std::to_string(count) +
                                   " is negative)",
                               Owner.ModuleName);
    }
    return count;
}

std::string ExternalCoupling::ReadGroupWord(const std::string& what) {
    std::string word;
    // A word missing before the end of the file ends the run with code 10.
    if (!modelobject::ReadWord(Owner.ControlFile, &word)) GroupError(what);
    return word;
}

int ExternalCoupling::ReadGroupInt(const std::string& what) {
    const std::string word = ReadGroupWord(what);
    int value = 0;
    size_t end = 0;
    // The integer must use the whole word. For example, "12a" scans to end 2, not 3, and is
    // refused.
    if (!controltext::ScanInt(word, &value, &end) || end != word.size()) GroupError(what);
    return value;
}

std::string ExternalCoupling::ReadWriteCode(const std::string& what) {
    std::string code = ReadGroupWord(what);
    // A write code longer than MaxWriteCodeLength is refused as a read error of its group.
    if (code.size() > MaxWriteCodeLength) GroupError(what);
    return code;
}

// The members are cleared first, so a section that is missing or has mode 0 leaves coupling off
// with empty lists.
void ExternalCoupling::GetCouplingParameters() {
    Mode = 0;
    IncomingGrids.clear();
    OutgoingGrids.clear();
    OutgoingStatistics.clear();
    // Opens the control file only if the owner has not already opened it; failure ends the run
    // with code 14.
    if (!Owner.ControlFile) {
        Owner.ControlFile = std::fopen(Owner.ControlFilePath.c_str(), "r");
        if (!Owner.ControlFile) Fatal("FATAL: error opening " + Owner.ControlFilePath, 14);
    }
    if (!Owner.FindSection("[ExternalCoupling]", false)) return;
    FILE* control = Owner.ControlFile;

    int mode = 0;
    Owner.ReadValue(control, "%d", &mode, "Coupling mode ");
    if (mode == 0) return;
    // Coupling with more than one process is refused with code 1009.
    if (Owner.ProcessCount > 1) {
        Fatal(std::string(ErrorBanner) +
                  "external coupling does not work when running in MPI mode with more than 1 instance (i.e. "
                  "you should use the non-MPI-version)",
              1009);
    }

    Owner.ReadValue(control, "%s", &SemaphoreFile, "name of the semaphore file ");
    Owner.ReadValue(control, "%ld", &WaitInterval, "wait interval for scanning for external grids ");
    char rhythm = 0;
    Owner.ReadValue(control, "%c", &rhythm, "Coupling mode for external grids (I, H, D, M or Y) ");
    if (!ValidRhythm(rhythm)) {
        Fatal(std::string(ErrorBanner) + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid " +
                  Owner.ModuleName + MissingParameterReason,
              10);
    }
    Rhythm = rhythm;
    Owner.ReadValue(control, "%d", &ExternalTimestep, "the external model's timestep in minutes ");

    const std::string readGroup = "error reading external (read) grid name/entity/fill code/rename code ";
    const int incoming = ReadCount("number external grids (to read)");
    // Entries are collected in local vectors and moved into the members only at the end. A throw
    // part-way through therefore leaves the members empty and Mode at 0.
    std::vector<IncomingGrid> incomingGrids;
    for (int k = 0; k < incoming; ++k) {
        IncomingGrid grid;
        grid.FileName = ReadGroupWord(readGroup);
        grid.Entity = ReadGroupWord(readGroup);
        grid.FillCode = ReadGroupInt(readGroup);
        grid.RenameCode = ReadGroupInt(readGroup);
        incomingGrids.push_back(std::move(grid));
    }
    // Skips whatever follows the last entry on its line; with a count of 0 nothing is consumed.
    if (incoming > 0) modelobject::ReadRestOfLine(control, nullptr);

    const std::string writeGroup = "error reading external (write) grid name/entity/Writecode";
    const int outgoing = ReadCount("number external grids (to write)");
    std::vector<OutgoingGrid> outgoingGrids;
    for (int k = 0; k < outgoing; ++k) {
        OutgoingGrid grid;
        grid.FileName = ReadGroupWord(writeGroup);
        grid.Entity = ReadGroupWord(writeGroup);
        grid.WriteCode = ReadWriteCode(writeGroup);
        outgoingGrids.push_back(std::move(grid));
    }
    if (outgoing > 0) modelobject::ReadRestOfLine(control, nullptr);

    const std::string statisticGroup = "error reading external (write) Statfile name/entity/writecode";
    const int statistics = ReadCount("number external Stats (to write)");
    std::vector<OutgoingStatistic> outgoingStatistics;
    for (int k = 0; k < statistics; ++k) {
        OutgoingStatistic statistic;
        statistic.FileName = ReadGroupWord(statisticGroup);
        statistic.Entity = ReadGroupWord(statisticGroup);
        statistic.WriteCode = ReadWriteCode(statisticGroup);
        outgoingStatistics.push_back(std::move(statistic));
    }
    if (statistics > 0) modelobject::ReadRestOfLine(control, nullptr);

    Owner.ReadValue(control, "%s", &OutSemaphoreFile, "semaphore file name for informing the external model ");
    Owner.ReadValue(control, "%s", &OutSemaphoreContent, "semaphore Content for informing the external model ");

    // Only grids whose code is not a snapshot get a sum matrix, since snapshots are written
    // straight from the model grid.
    for (OutgoingGrid& grid : outgoingGrids) {
        if (AggregationOf(grid.WriteCode) != Aggregation::Snapshot) AllocateAccumulator(grid.Sum);
    }
    IncomingGrids = std::move(incomingGrids);
    OutgoingGrids = std::move(outgoingGrids);
    OutgoingStatistics = std::move(outgoingStatistics);
    StepCounter = 0;
    // Mode is set last, so it becomes non-zero only after every parameter has been read.
    Mode = mode;
}

void ExternalCoupling::FindCouplingEntities(StatisticsTableEntry* table, int entries, int zoneCount) {
    Table = table;
    TableEntries = entries;
    ZoneCount = zoneCount;

    for (IncomingGrid& grid : IncomingGrids) {
        grid.GridIndex = Owner.FindGrid(grid.Entity);
        // A grid name not found in the grid table (index 0 or less) ends the run: code 1003 for
        // read grids, 1004 for write grids.
        if (grid.GridIndex <= 0) {
            Fatal(std::string(ErrorBanner) + "error looking for internal grid to read from " + grid.FileName +
                      ", with internal name \"" + grid.Entity +
                      "\"\npossible reason: internal name of the grid is wrong (case sensitive!)",
                  1003);
        }
    }
    for (OutgoingGrid& grid : OutgoingGrids) {
        grid.GridIndex = Owner.FindGrid(grid.Entity);
        if (grid.GridIndex <= 0) {
            Fatal(std::string(ErrorBanner) + "error looking for internal grid to write to " + grid.FileName +
                      " with internal name \"" + grid.Entity +
                      "\"\npossible reason: internal name of the grid is wrong (case sensitive!)",
                  1004);
        }
    }
    // The search is bounded both by the caller's entry count and by StatisticsTableSize. It also
    // stops at the first entry with ValueCount 0.
    const int limit = entries < StatisticsTableSize ? entries : StatisticsTableSize;
    for (OutgoingStatistic& statistic : OutgoingStatistics) {
        statistic.Entry = nullptr;
        for (int i = 0; table && i < limit && table[i].ValueCount != 0; ++i) {
            // Spaces in the table's name become underscores before the substring test, so an
            // entity written with underscores can match a name written with spaces. The first
            // match wins.
            std::string name = table[i].NameText ? table[i].NameText : "";
            for (char& c : name) {
                if (c == ' ') c = '_';
            }
            if (name.find(statistic.Entity) != std::string::npos) {
                statistic.Entry = &table[i];
                break;
            }
        }
        if (!statistic.Entry) {
            Fatal(std::string(ErrorBanner) + "error looking for zonal statistic with internal name \"" +
                      statistic.Entity +
                      "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)",
                  1005);
        }
        const int64_t count = statistic.Entry->ValueCount;
        // One sum per statistic value, and at least one. Index 0 is left unused because every loop
        // over values starts at 1.
        statistic.Sums.assign(static_cast<size_t>(count > 0 ? count : 1), 0.0);
    }
}

std::string ExternalCoupling::InputPath(const std::string& fileName) const {
    std::string path = fileName;
    PrefixDirectory(Owner.InputDirectory, path);
    return path;
}

std::string ExternalCoupling::OutputPath(const std::string& fileName) const {
    std::string path = fileName;
    PrefixDirectory(Owner.OutputDirectory, path);
    return path;
}

// Returns null when the grid table is missing or the index is outside the table. ReadExternalGrids
// treats null as fatal, while AddToAccumulator turns each cell of the sum into NoData.
double** ExternalCoupling::EntityGrid(int index) const {
    if (!Owner.GridTable || index < FirstGridIndex || index > LastGridIndex) return nullptr;
    return Owner.GridTable[index].Data;
}

void ExternalCoupling::ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour) {
    for (IncomingGrid& grid : IncomingGrids) {
        double** target = EntityGrid(grid.GridIndex);
        if (!target) Fatal("FATAL: error reading external grid " + grid.FileName, 1001);
        try {
            // Any std::exception from the grid reader is turned into the fatal code 1001.
            Owner.ReadGrid(grid.FileName, target, grid.FillCode, false, false, 0.0, true);
        } catch (const std::exception&) {
            Fatal("FATAL: error reading external grid " + grid.FileName, 1001);
        }
        ArmCtrlCHandler();

        // The file read is the one in the input directory; it is renamed or
        // deleted there.
        const std::string path = InputPath(grid.FileName);
        // Rename code 1 appends year, month, day, hour and processor clock ticks. For example,
        // 2001, 3, 7, hour 5 and 1234 ticks give path + "_2001_03_07_05_1234". Codes other than 0
        // and 1 leave the file untouched.
        if (grid.RenameCode == 1) {
            const std::string newName = path + Format("_%.4ld_%.2ld_%.2ld_%.2ld_%ld", static_cast<long>(year),
                                                      static_cast<long>(month), static_cast<long>(day),
                                                      static_cast<long>(hour), static_cast<long>(std::clock()));
            if (std::rename(path.c_str(), newName.c_str()) != 0) {
                Fatal("FATAL: error renaming external grid " + path + " nach " + newName, 1002);
            }
        } else if (grid.RenameCode == 0) {
            if (std::remove(path.c_str()) != 0) Fatal("FATAL: error deleting external grid " + path, 1002);
        }
    }
    // The semaphore file is removed only after every grid has been read. Its name is used as
    // given, without the input directory.
    if (std::remove(SemaphoreFile.c_str()) != 0) Fatal("FATAL: error deleting semaphore file " + SemaphoreFile, 1001);
}

bool ExternalCoupling::InsideZone(long row, long col) const {
    // The zone grid is grid-table entry 1. Without it, every cell counts as inside.
    double** zone = Owner.GridTable ? Owner.GridTable[1].Data : nullptr;
    if (!zone) return true;
    // A cell is inside when it has a row and a value above NoData.
    return zone[row] && zone[row][col] > Owner.NoData;
}

void ExternalCoupling::AllocateAccumulator(Accumulator& sum) {
    const long rows = Owner.NRows > 0 ? Owner.NRows : 0;
    const long cols = Owner.NCols > 0 ? Owner.NCols : 0;
    // One contiguous block of (rows+1)*(cols+1) values, plus row pointers, so indices 1..NRows and
    // 1..NCols are valid and row 0 and column 0 go unused. For example, 3 rows and 4 columns give
    // 20 values and 4 row pointers at offsets 0, 5, 10 and 15.
    sum.Cells.assign(static_cast<size_t>((rows + 1) * (cols + 1)), 0.0);
    sum.Rows.assign(static_cast<size_t>(rows + 1), nullptr);
    for (long i = 0; i <= rows; ++i) sum.Rows[i] = sum.Cells.data() + i * (cols + 1);
}

void ExternalCoupling::ResetAccumulator(Accumulator& sum) {
    double** cells = sum.Data();
    if (!cells) return;
    for (long i = 1; i <= Owner.NRows; ++i) {
        // Starts a new interval: cells inside the zone begin at 0, and cells outside hold NoData.
        for (long j = 1; j <= Owner.NCols; ++j) cells[i][j] = InsideZone(i, j) ? 0.0 : Owner.NoData;
    }
}

void ExternalCoupling::AddToAccumulator(Accumulator& sum, double** current) {
    double** cells = sum.Data();
    if (!cells) return;
    for (long i = 1; i <= Owner.NRows; ++i) {
        const double* row = current ? current[i] : nullptr;
        for (long j = 1; j <= Owner.NCols; ++j) {
            // A missing source grid or row, or a cell outside the zone, sets the sum cell to
            // NoData instead of adding to it.
            if (row && InsideZone(i, j)) {
                cells[i][j] += row[j];
            } else {
                cells[i][j] = Owner.NoData;
            }
        }
    }
}

void ExternalCoupling::DivideAccumulator(Accumulator& sum, double divisor) {
    double** cells = sum.Data();
    if (!cells) return;
    for (long i = 1; i <= Owner.NRows; ++i) {
        for (long j = 1; j <= Owner.NCols; ++j) {
            // Only cells inside the zone are divided, so NoData outside keeps its value.
            if (InsideZone(i, j)) cells[i][j] /= divisor;
        }
    }
}

void ExternalCoupling::AccumulateExternalOutput() {
    // A running total takes every step, not only the steps that end an
    // interval, so grids of "SumTotal..." accumulate here as well.
    for (OutgoingGrid& grid : OutgoingGrids) {
        if (AggregationOf(grid.WriteCode) == Aggregation::Snapshot) continue;
        AddToAccumulator(grid.Sum, EntityGrid(grid.GridIndex));
    }
    for (OutgoingStatistic& statistic : OutgoingStatistics) {
        if (AggregationOf(statistic.WriteCode) == Aggregation::Snapshot || !statistic.Entry) continue;
        const StatisticsTableEntry& entry = *statistic.Entry;
        if (!entry.CurrentValues) continue;
        // Both ValueCount and the number of sums bound the index, so a table entry that grew after
        // binding cannot overrun Sums.
        for (int64_t k = 1; k < entry.ValueCount && k < static_cast<int64_t>(statistic.Sums.size()); ++k) {
            statistic.Sums[k] += entry.CurrentValues[k];
        }
    }
    // Counts the steps added since the last write; WriteExternalOutput reads the counter and then
    // clears it.
    ++StepCounter;
}

void ExternalCoupling::WritePeriodFiles(OutgoingGrid& grid, int64_t day, int64_t month, int64_t year, int dayEnded,
                                        int monthEnded, int yearEnded) {
    const std::string& code = grid.WriteCode;
    const bool ascii = Owner.WriteAsciiGrids, doubles = Owner.WriteDoubleGrids;
    // A prefix test: "SumTotal_D", "SumTotal_DM" and "SumTotal_DMY" all write a day file when a
    // day has ended.
    if (dayEnded && StartsWith(code, "SumTotal_D")) {
        Owner.WriteGrid(PeriodEndFileName(grid.FileName, 'D', year, month, day), grid.Sum.Data(), ascii, doubles);
    }
    // "SumTotal_M", "SumTotal_MY", "SumTotal_DM" and "SumTotal_DMY" write a month file when a
    // month has ended.
    if (monthEnded && (StartsWith(code, "SumTotal_M") || StartsWith(code, "SumTotal_DM"))) {
        Owner.WriteGrid(PeriodEndFileName(grid.FileName, 'M', year, month, day), grid.Sum.Data(), ascii, doubles);
    }
    // Year files come only from these three exact codes. The running total is never reset here, so
    // each period file holds the total since the start.
    if (yearEnded && (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY")) {
        Owner.WriteGrid(PeriodEndFileName(grid.FileName, 'Y', year, month, day), grid.Sum.Data(), ascii, doubles);
    }
}

void ExternalCoupling::WriteExternalOutput(int64_t day, int64_t month, int64_t year, int dayEnded, int monthEnded,
                                           int yearEnded) {
    // The step being written also adds its values below, so the counter counts it too. For
    // example, two accumulated steps plus this one give StepCounter 3, and the mean is the sum of
    // three values divided by 3.
    ++StepCounter;
    const bool ascii = Owner.WriteAsciiGrids, doubles = Owner.WriteDoubleGrids;
    for (OutgoingGrid& grid : OutgoingGrids) {
        double** current = EntityGrid(grid.GridIndex);
        switch (AggregationOf(grid.WriteCode)) {
        case Aggregation::Sum:
        case Aggregation::SumTotal:
            AddToAccumulator(grid.Sum, current);
            Owner.WriteGrid(grid.FileName, grid.Sum.Data(), ascii, doubles);
            WritePeriodFiles(grid, day, month, year, dayEnded, monthEnded, yearEnded);
            break;
        case Aggregation::Mean:
            AddToAccumulator(grid.Sum, current);
            DivideAccumulator(grid.Sum, StepCounter);
            Owner.WriteGrid(grid.FileName, grid.Sum.Data(), ascii, doubles);
            break;
        case Aggregation::Snapshot:
            Owner.WriteGrid(grid.FileName, current, ascii, doubles);
            break;
        }
        const Aggregation aggregation = AggregationOf(grid.WriteCode);
        // Sum and Mean start a fresh interval after writing, while SumTotal keeps running.
        if (aggregation == Aggregation::Sum || aggregation == Aggregation::Mean) ResetAccumulator(grid.Sum);
    }
    for (OutgoingStatistic& statistic : OutgoingStatistics) WriteStatisticFile(statistic);
    // Each statistic file has been written above with this step's counter, so the counter is
    // cleared only afterwards.
    StepCounter = 0;
}

void ExternalCoupling::WriteStatisticFile(OutgoingStatistic& statistic) {
    if (!statistic.Entry) return;
    const StatisticsTableEntry& entry = *statistic.Entry;
    const Aggregation aggregation = AggregationOf(statistic.WriteCode);

    std::ostringstream text;
    // The classic locale keeps the decimal point a '.' whatever the global locale is.
    text.imbue(std::locale::classic());
    const std::string name = entry.NameText ? entry.NameText : "";
    // A statistic name longer than 100 characters is cut to 100 and marked with "...".
    if (name.size() > 100) {
        text << name.substr(0, 100) << "..." << "; " << ZoneCount << " Gebiete\n";
    } else {
        text << name << "; " << ZoneCount << " zones\n";
    }
    const int64_t count = std::min<int64_t>(entry.ValueCount, static_cast<int64_t>(statistic.Sums.size()));
    // Writes one line per value, from 1 upward: the column code, a tab, then the value.
    for (int64_t k = 1; k < count; ++k) {
        const double current = entry.CurrentValues ? entry.CurrentValues[k] : 0.0;
        double value = current;
        switch (aggregation) {
        case Aggregation::Sum:
            // Sum adds the current value to the accumulated ones and then clears the sum for the
            // next interval.
            value = statistic.Sums[k] + current;
            statistic.Sums[k] = 0;
            break;
        case Aggregation::SumTotal:
            // SumTotal adds the current value and writes the running total, which is never
            // cleared.
            statistic.Sums[k] += current;
            value = statistic.Sums[k];
            break;
        case Aggregation::Mean:
            // The divisor includes the current step, because WriteExternalOutput increments
            // StepCounter before calling this.
            value = (statistic.Sums[k] + current) / StepCounter;
            statistic.Sums[k] = 0;
            break;
        case Aggregation::Snapshot:
            break;
        }
        const auto code = static_cast<unsigned long long>(entry.ColumnCodes ? entry.ColumnCodes[k] : 0);
        text << code << '\t' << value << '\n';
    }

    const std::string path = OutputPath(statistic.FileName);
    const std::string content = text.str();
    {
        // The guard lasts exactly the scope of creating, writing and closing the file; the handler
        // is re-armed after it.
        CtrlCIgnored quiet;
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) Fatal("FATAL: error creating " + path + " for writing in text mode.", 26);
        // Empty content writes nothing but still creates or truncates the file.
        if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
            std::fclose(file);
            Owner.WriteError(path, 18);
        }
        if (std::fclose(file) != 0) Fatal("FATAL: error closing " + path, 27);
    }
    ArmCtrlCHandler();
}

// Drops all coupling parameters and bindings and sets Mode to 0; the vectors also return their
// memory.
void ExternalCoupling::Release() {
    IncomingGrids.clear();
    IncomingGrids.shrink_to_fit();
    OutgoingGrids.clear();
    OutgoingGrids.shrink_to_fit();
    OutgoingStatistics.clear();
    OutgoingStatistics.shrink_to_fit();
    SemaphoreFile.clear();
    OutSemaphoreFile.clear();
    OutSemaphoreContent.clear();
    Table = nullptr;
    Mode = 0;
}
