/*
 * Gathers values of grid cells into per-zone means for each step and writes them as dated,
 * tab-separated rows of a text file. The constructor decodes the mode code, checks the listed
 * zones and sizes the column layout and buffers. WriteHeader claims the file name, writes the
 * header and points an entry of a statistics table at the object's arrays. During a step, AddValue
 * or the per-row sums merged by FoldRows and FoldRowsOf fill the zone records. CloseStep turns the
 * records into a buffered row when the interval is due, accumulating across steps for intervals of
 * two or more. Flush appends buffered rows, and Close writes the remainder, clears the table entry
 * and frees the buffers; errors go to the DiagnosticsWriter and are thrown as int codes.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/parallel_rows.h"
#include "framework/signals.h"
#include "framework/system_reason.h"
#include "framework/zonalstatistic_clock.h"
#include "framework/zonetable.h"

namespace {

// A name starting with '/' or '~' counts as absolute and gets no output directory in front.
bool IsAbsolutePath(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '~'); }

// Row slots a statistic starts with; the block doubles from there.
constexpr int64_t FirstRowSlots = 64;

// Room for at least `slots` rows (row 0 unused) of `rowLength` values each:
// a new block holds the rows made so far, which are pointed at their new
// place. Only the rows' own pointers refer into the block.
void GrowRows(std::vector<DatedRow>& rows, std::unique_ptr<double[]>& values, int64_t rowLength, int64_t slots) {
    // The first call always allocates, because no block exists yet.
    if (values && slots <= static_cast<int64_t>(rows.capacity())) return;
    rows.reserve(static_cast<size_t>(slots));
    // The block is sized from the capacity, which reserve may make larger than asked, so every
    // reserved row has its place; values past the copied rows stay uninitialised until written.
    auto grown = std::make_unique_for_overwrite<double[]>(rows.capacity() * static_cast<size_t>(rowLength));
    if (values && !rows.empty())
        std::memcpy(grown.get(), values.get(), rows.size() * static_cast<size_t>(rowLength) * sizeof(double));
    // Row 0 gets no pointer into the block; row r points at element r * rowLength, so row 3 of
    // length 5 starts at element 15.
    for (size_t r = 1; r < rows.size(); ++r) rows[r].Values = grown.get() + static_cast<int64_t>(r) * rowLength;
    values = std::move(grown);
}

}  // namespace

void zonalstatistic::AppendFormat(std::string& text, const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length even when it cuts the text, so a result of 128 characters
    // or more is formatted again into a string of exactly that size; the list is started again
    // because the first pass used it up, and an encoding error appends nothing.
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        text.append(small, static_cast<size_t>(length));
        return;
    }
    std::string large(static_cast<size_t>(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    text.append(large.data(), static_cast<size_t>(length));
}

// Delegates with a null default table and zero entries, which WriteHeader without a table then
// passes to Register.
zonalstatistic::zonalstatistic(int* status, DiagnosticsWriter* writer, double** relCellArea, int gridRows,
                               int gridCols, ZoneRecord* zones, int zoneCount, int modeCode, int precision,
                               std::string& fileName, const std::string& outputDirectory, int listedCount,
                               const int* listedCodes)
    : zonalstatistic(status, writer, nullptr, 0, relCellArea, gridRows, gridCols, zones, zoneCount, modeCode,
                     precision, fileName, outputDirectory, listedCount, listedCodes) {}

zonalstatistic::zonalstatistic(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* table,
                               int tableEntries, double** relCellArea, int gridRows, int gridCols,
                               ZoneRecord* zones, int zoneCount, int modeCode, int precision,
                               std::string& fileName, const std::string& outputDirectory, int listedCount,
                               const int* listedCodes)
    : Writer(writer),
      Zones(zones),
      RelCellArea(relCellArea),
      GridRows(gridRows),
      GridCols(gridCols),
      ZoneCount(zoneCount),
      Precision(precision),
      OutputDirectory(outputDirectory),
      DefaultTable(table),
      DefaultTableEntries(tableEntries) {
    *status = 0;
    // Ready stays 0 on every failing path below. A code of 1000 or less turns the statistic off
    // and is not a failure: Ready becomes 1 and the status stays 0.
    Ready = 0;
    if (modeCode <= 1000) {
        Mode = -1;
        FileName = fileName;
        Ready = 1;
        return;
    }
    // A code of 3024 gives mode 3 and interval 24; 20204 gives mode 20 and is refused.
    const int mode = modeCode / 1000;
    Interval = modeCode % 1000;
    // The thousands give the mode, 1 to 6: a code such as 7024 or 20204 is
    // a slip of the keyboard, never a statistic of some other kind.
    if (mode > 6) {
        if (Writer) {
            *Writer << "FATAL: error in control file: the statistics code " << modeCode << " of " << fileName
                    << " is not one of 1001 to 6999 (the thousands give the mode 1 to 6, the rest the interval; "
                       "1000 or less is off)"
                    << "[end-entry]";
        }
        Mode = -1;
        *status = 17;
        return;
    }

    if (!zones || zoneCount < 0) {
        if (Writer) *Writer << "FATAL: no zone table for the statistics " << fileName << "[end-entry]";
        *status = 1;
        return;
    }

    // The listed count is clamped to 0 to zoneCount and is 0 without a list; listedCodes is read
    // from index 1.
    ListedCount = listedCodes ? std::min(zoneCount, std::max(listedCount, 0)) : 0;

    // fileName is the caller's string, so the caller also sees the directory in front; no
    // separator is added between the two.
    if (!OutputDirectory.empty() && !IsAbsolutePath(fileName)) fileName = OutputDirectory + fileName;
    FileName = fileName;

    try {
        // Listed codes are ascending: each one is searched after the rank of
        // the one before it, so the columns of the header and of the rows
        // always match.
        ListedCodes.assign(static_cast<size_t>(ListedCount) + 1, 0);
        ListedRanks.assign(static_cast<size_t>(ListedCount) + 1, 0);
        int previousRank = 0;
        // A code missing from the zones after the previous rank stops set-up with status 1, and so
        // does an unsorted or repeated code.
        for (int j = 1; j <= ListedCount; ++j) {
            const int code = listedCodes[j];
            ListedCodes[j] = code;
            int found = 0;
            for (int i = previousRank + 1; i <= zoneCount; ++i) {
                if (ZoneCode(zones[i]) == code) {
                    found = i;
                    break;
                }
            }
            if (found == 0) {
                if (Writer)
                    *Writer << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                            << code << ")" << "[end-entry]";
                *status = 1;
                return;
            }
            ListedRanks[j] = found;
            previousRank = found;
        }

        // The mode is set only after every listed code has been found.
        Mode = mode;
        const bool totalOnly = !HasAllZoneColumns() && !HasListedZoneColumns();
        int64_t v;
        // With neither all-zone nor listed columns, each row holds only the total: one value per
        // row and TotalOnlyCapacity rows.
        if (totalOnly) {
            v = 1;
            Capacity = TotalOnlyCapacity;
            ValueCount = 2;
        } else {
            v = HasAllZoneColumns() ? int64_t(zoneCount) + 1 : int64_t(ListedCount) + 1;
            // Each row counts v * 8 + 32 bytes of the buffer, so with v = 11 a row counts 120
            // bytes; the capacity is at least one row.
            Capacity = std::max<int64_t>(1, BufferBytes / (v * 8 + 32));
            ValueCount = v;
        }
        ValuesPerRow = v;
        BufferValuesPerRow = v;

        // The rows are made when they are first used, and their block grows
        // with them up to the capacity: a short run never holds the whole
        // buffer of every statistic (touching it all took a tenth of a large
        // basin's set-up; asking for it all made short runs slow).
        RowLength = totalOnly ? 2 : v + 1;
        RowValues.reset();
        Rows = {};
        // Row 0 plus Capacity rows is the most the block ever needs, so the first block is never
        // larger, even when it is below 64.
        GrowRows(Rows, RowValues, RowLength, std::min<int64_t>(Capacity + 1, FirstRowSlots));
        // Row 0 is a placeholder, so buffered rows are numbered from 1 and RowsInUse doubles as
        // the last row's index.
        Rows.push_back(DatedRow{});
        CurrentValues.assign(static_cast<size_t>(v) + 1, 0.0);
        ReaderSums.assign(static_cast<size_t>(v) + 1, 0.0);
        AreaFractions.assign(static_cast<size_t>(v) + 1, 0.0);
        ColumnCodes.assign(static_cast<size_t>(v) + 1, 0);

        // The zone table holds zoneCount + 1 records, zone 0 included.
        for (int i = 0; i <= zoneCount; ++i) zones[i].n = zones[i].sx = zones[i].RelCellSum = 0;
        RowSums.Resize(GridRows, zoneCount);

        // Only intervals of two steps or more keep accumulators; the later checks for empty
        // accumulators depend on this.
        if (Interval >= 2) {
            AccSx.assign(static_cast<size_t>(zoneCount) + 1, 0.0);
            AccN.assign(static_cast<size_t>(zoneCount) + 1, 0.0);
            AccRelCellSum.assign(static_cast<size_t>(zoneCount) + 1, 0.0);
        }
    } catch (const std::bad_alloc&) {
        if (Writer) *Writer << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
        // What was already made is freed; Ready stays 0.
        ReleaseBuffers();
        Mode = -1;
        *status = 1;
        return;
    }
    Ready = 1;
}

zonalstatistic::~zonalstatistic() {
    if (File) std::fclose(File);
    ReleaseFileName();
}

void zonalstatistic::ClaimFileName(const std::string& what) {
    // A claim of another file than before gives the earlier one up.
    ReleaseFileName();
    // On success the full path is kept, and ReleaseFileName releases the claim only when that path
    // is set.
    const fileuses::Conflict other = fileuses::TryClaim(FileName, what, this, true);
    if (!other.Found) {
        ClaimedPath = fileuses::FullPath(FileName);
        return;
    }
    if (!other.Statistic) fileuses::Refuse(other, FileName, "the statistic " + what, 17, Writer);
    // Two statistics in one file: the later one would overwrite the other's
    // rows or mix its own into them.
    if (Writer) {
        *Writer << "FATAL: error in control file: two statistics write the same file " << FileName << " ("
                << other.Path << "): " << other.What << " and " << what
                << " (is a line of statistics file names given twice, shifting the names after it?)"
                << "[end-entry]";
    }
    throw 17;
}

void zonalstatistic::ReleaseFileName() noexcept {
    // Without a claim nothing is released, so a second call does nothing.
    if (ClaimedPath.empty()) return;
    fileuses::Release(this);
    ClaimedPath.clear();
}

int64_t zonalstatistic::ZoneCode(const ZoneRecord& record) {
    return static_cast<int64_t>(ZoneCodeOf(record.zonenwert));
}

int zonalstatistic::ZoneColumnCount() const {
    if (HasAllZoneColumns()) return ZoneCount;
    if (HasListedZoneColumns()) return ListedCount;
    return 0;
}

int zonalstatistic::ZoneColumnRank(int column) const {
    // Column j is zone j when every zone has a column, otherwise the rank found for the j-th
    // listed code.
    return HasAllZoneColumns() ? column : ListedRanks[column];
}

void zonalstatistic::Open(const char* mode) {
    // A file still open is closed first, so Open may be called again.
    if (File) {
        std::fclose(File);
        File = nullptr;
    }
    File = fileuses::OpenClaimed(FileName.c_str(), mode);
    if (!File) {
        const std::string reason = PathReason(FileName, errno);
        if (Writer) *Writer << "FATAL: error opening \n" << FileName << reason << "[end-entry]";
        throw 15;
    }
}

void zonalstatistic::CloseFile() {
    // File is cleared before the checks, so after a throw the object holds no closed handle. A
    // failed flush throws 18 and a failed close throws 16.
    FILE* file = File;
    File = nullptr;
    if (!file) return;
    // What the buffer still holds is written first: a full disk is a failed
    // write, reported as one.
    if (std::fflush(file) != 0) {
        const int error = errno;
        std::fclose(file);
        if (Writer) {
            *Writer << "FATAL: write error " << FileName << " ! (" << error << ")" << SystemReason(error)
                    << fileuses::IncompleteNote(FileName) << "[end-entry]";
        }
        throw 18;
    }
    if (std::fclose(file) != 0) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: cannot close " << FileName << reason << "[end-entry]";
        throw 16;
    }
}

void zonalstatistic::WriteText(const std::string& text) {
    if (text.empty()) return;
    // A short write closes the file, clears File and throws 18; File must already be open.
    if (std::fwrite(text.data(), 1, text.size(), File) != text.size()) {
        const int error = errno;
        std::fclose(File);
        File = nullptr;
        if (Writer) {
            *Writer << "FATAL: write error " << FileName << " ! (" << error << ")" << SystemReason(error)
                    << fileuses::IncompleteNote(FileName) << "[end-entry]";
        }
        throw 18;
    }
}

int zonalstatistic::Register(StatisticsTableEntry* table, int entries, const StatisticsTableEntry& words) {
    if (TableIndex >= 0) return TableIndex;  // a second header keeps the first entry
    const int index = FirstFreeStatisticsEntry(table, entries);
    // -1 when the table has no free entry; the statistic still writes its file.
    if (index < 0) return -1;
    table[index] = words;
    Table = table;
    TableIndex = index;
    return index;
}

void zonalstatistic::ClearEntry(StatisticsTableEntry* table, int index, const double* values) {
    if (!table || index < 0) return;
    // The entry is cleared only while it still points at this object's values, so an entry another
    // object took over stays untouched.
    if (table[index].CurrentValues == values) table[index] = StatisticsTableEntry{};
}

// The entry points into this object's vectors; Close clears the entry before ReleaseBuffers frees
// them.
StatisticsTableEntry zonalstatistic::OwnEntry() {
    StatisticsTableEntry entry;
    entry.Year = LastYear;
    entry.Month = LastMonth;
    entry.Day = LastDay;
    entry.Hour = LastHour;
    entry.ValueCount = ValueCount;
    entry.CurrentValues = CurrentValues.data();
    entry.ReaderSums = ReaderSums.data();
    entry.AreaFractions = AreaFractions.data();
    entry.NameText = NameText.data();
    entry.ColumnCodes = ColumnCodes.data();
    return entry;
}

int zonalstatistic::WriteHeader(const std::string& name, const std::string& subModel) {
    return WriteHeader(name, subModel, DefaultTable, DefaultTableEntries);
}

int zonalstatistic::WriteHeader(const std::string& name, const std::string& subModel, StatisticsTableEntry* table,
                                int entries) {
    // -1 both when the statistic is off and when the table has no room.
    if (!IsOn()) return -1;

    ClaimFileName("\"" + name + "\" of " + subModel);

    // The name text is final before the entry points to it.
    if (TableIndex < 0) NameText = name + "_submodel:" + subModel;

    // Two zone columns with codes 10 and 20 give the first line YY MM DD HH "10" "20" tot_average;
    // the total column is columns + 1, with code 0 and fraction 1.
    const int columns = ZoneColumnCount();
    std::string codes = "YY\tMM\tDD\tHH";
    std::string fractions = "--\t--\t--\t--";
    for (int j = 1; j <= columns; ++j) {
        const ZoneRecord& zone = Zones[ZoneColumnRank(j)];
        const int64_t code = ZoneCode(zone);
        AppendFormat(codes, "\t\"%.0lf\"", static_cast<double>(code));
        AppendFormat(fractions, "\t%.7lf", zone.rel);
        CurrentValues[j] = 0;
        ReaderSums[j] = 0;
        ColumnCodes[j] = code;
        AreaFractions[j] = zone.rel;
    }
    codes += "\ttot_average\n";
    fractions += "\t1.0000\n";
    const int total = columns + 1;
    CurrentValues[total] = 0;
    ReaderSums[total] = 0;
    ColumnCodes[total] = 0;
    AreaFractions[total] = 1.0;

    int index;
    {
        // Ctrl-C is ignored while the file is truncated by "wt", registered and written;
        // ResetCtrlCHandler runs only when the block ends without a throw.
        CtrlCIgnored quiet;
        Open("wt");
        index = Register(table, entries, OwnEntry());
        WriteText(codes + name + "_submodel:" + subModel + "\n" + fractions);
        CloseFile();
    }
    ResetCtrlCHandler();
    return index;
}

void zonalstatistic::ResetStep() {
    if (!IsOn()) return;
    // Every step must start here: the records and row sums are cleared, so the step's values start
    // from zero.
    ++StepCounter;
    for (int i = 0; i <= ZoneCount; ++i) Zones[i].n = Zones[i].sx = Zones[i].RelCellSum = 0;
    RowSums.Clear();
}

// Failures come back as a value instead of a throw, so this can run inside the parallel loop; a
// Row below 0 means no failure, and the row sums are cleared either way.
zonalstatistic::FoldFailure zonalstatistic::FoldRowsQuietly() noexcept {
    FoldFailure failure;
    if (!IsOn()) return failure;
    // One pass: a failed row stops it, and the step ends with the failure.
    failure.Row = RowSums.FoldUntilFailure(
        [this](const ZonePartial& partial) {
            ZoneRecord& record = Zones[partial.Zone];
            record.n += partial.Weight;
            record.RelCellSum += partial.Area;
            record.sx += partial.Sum;
        },
        &failure.Zone, &failure.OutOfMemory);
    RowSums.Clear();
    return failure;
}

void zonalstatistic::RaiseFoldFailure(const FoldFailure& failure) {
    if (failure.Row < 0) return;
    if (failure.OutOfMemory) {
        if (Writer) *Writer << "FATAL: no free memory in zonalstatistik::AddValue " << "[end-entry]";
        throw 1;
    }
    if (Writer)
        *Writer << "FATAL: zone index " << failure.Zone << " outside 0 to " << ZoneCount << " in the statistics "
                << FileName << "[end-entry]";
    throw 3;
}

void zonalstatistic::FoldRows() { RaiseFoldFailure(FoldRowsQuietly()); }

void zonalstatistic::FoldRowsOf(zonalstatistic* const* statistics, int count) {
    if (count <= 0) return;
    std::vector<FoldFailure> failures(static_cast<size_t>(count));
    int64_t cells = 0;
    for (int k = 0; k < count; ++k) {
        // The largest grid among the statistics decides with WorthThreads whether threads pay off.
        if (statistics[k]) cells = std::max<int64_t>(cells, int64_t(statistics[k]->GridRows) * statistics[k]->GridCols);
    }
    // The rows of a statistic were summed by all threads; one thread each
    // reads them instead of the main thread reading all.
#pragma omp parallel for schedule(dynamic, 1) if (count > 1 && WorthThreads(cells))
    for (int k = 0; k < count; ++k) {
        if (statistics[k]) failures[static_cast<size_t>(k)] = statistics[k]->FoldRowsQuietly();
    }
    // Throws happen only after the parallel loop, since an exception may not leave an OpenMP
    // region; the first failing statistic in order throws, and those after it are not raised.
    for (int k = 0; k < count; ++k) {
        if (statistics[k]) statistics[k]->RaiseFoldFailure(failures[static_cast<size_t>(k)]);
    }
}

void zonalstatistic::AddValue(int row, int column, int zone, double value, double weight) {
    if (!IsOn()) return;
    if (zone < 0 || zone > ZoneCount) {
        if (Writer)
            *Writer << "FATAL: zone index " << zone << " outside 0 to " << ZoneCount << " in the statistics "
                    << FileName << "[end-entry]";
        throw 3;
    }
    ZoneRecord& record = Zones[zone];
    record.n += weight;
    // The weight always counts in n. With the cell inside the grid and its area above Missing,
    // value 2, weight 1 and area 0.5 add 1 to sx and 0.5 to RelCellSum; otherwise the area counts
    // as 1.
    if (RelCellArea && row >= 1 && row <= GridRows && column >= 1 && column <= GridCols) {
        const double area = RelCellArea[row][column];
        if (area > Missing) {
            record.RelCellSum += area * weight;
            record.sx += value * area * weight;
            return;
        }
    }
    record.RelCellSum += weight;
    record.sx += value * weight;
}

void zonalstatistic::AddAccumulators(int first) {
    // In mean modes n and area are carried over from earlier steps as well; otherwise only the sum
    // is.
    const bool all = IsMeanMode();
    for (int i = first; i <= ZoneCount; ++i) {
        Zones[i].sx += AccSx[i];
        if (all) {
            Zones[i].n += AccN[i];
            Zones[i].RelCellSum += AccRelCellSum[i];
        }
    }
}

void zonalstatistic::SaveAccumulators() {
    for (int i = 0; i <= ZoneCount; ++i) {
        AccSx[i] = Zones[i].sx;
        AccN[i] = Zones[i].n;
        AccRelCellSum[i] = Zones[i].RelCellSum;
    }
}

void zonalstatistic::ClearAccumulators() {
    std::fill(AccSx.begin(), AccSx.end(), 0.0);
    std::fill(AccN.begin(), AccN.end(), 0.0);
    std::fill(AccRelCellSum.begin(), AccRelCellSum.end(), 0.0);
}

DatedRow* zonalstatistic::BeginRow(int64_t year, int64_t month, int64_t day, int64_t hour) {
    ++RowsInUse;
    // Rows are made only when first used. A full vector doubles, up to Capacity + 1 slots and by
    // at least one: with 64 rows and a capacity of 1000 it grows to 128. Growth moves the rows, so
    // a row pointer from an earlier call may not be kept.
    while (static_cast<int64_t>(Rows.size()) <= RowsInUse) {
        if (Rows.size() == Rows.capacity()) {
            const auto size = static_cast<int64_t>(Rows.size());
            GrowRows(Rows, RowValues, RowLength, std::max(std::min(Capacity + 1, 2 * size), size + 1));
        }
        Rows.push_back(DatedRow{});
        Rows.back().Values = RowValues.get() + (static_cast<int64_t>(Rows.size()) - 1) * RowLength;
    }
    DatedRow* row = &Rows[static_cast<size_t>(RowsInUse)];
    row->Year = LastYear = year;
    row->Month = LastMonth = month;
    row->Day = LastDay = day;
    row->Hour = LastHour = hour;
    ValuesInRow = 0;
    return row;
}

void zonalstatistic::AppendValue(DatedRow* row, double value) {
    // Values beyond ValuesPerRow are dropped, and ValuesInRow indexes from 1.
    if (ValuesInRow >= ValuesPerRow) return;
    ++ValuesInRow;
    row->Values[ValuesInRow] = value;
    CurrentValues[static_cast<size_t>(ValuesInRow)] = value;
}

void zonalstatistic::CloseStep(int64_t year, int64_t month, int64_t day, int64_t hour) {
    if (!IsOn()) return;
    // The order matters: row sums are folded first, then earlier steps are added and the totals
    // saved. With interval 3, steps 1 and 2 only save totals, and at step 3 a row of all three is
    // buffered and the accumulators cleared.
    FoldRows();
    PlaceOnCalendar(year, month, day, hour);
    const bool accumulating = Interval >= 2;
    if (accumulating) AddAccumulators(0);

    // A step counter past the interval (a step opened twice) still ends the
    // interval instead of never writing again.
    const bool due = Interval > 0 && StepCounter >= Interval;
    if (accumulating) SaveAccumulators();
    if (!due) {
        NoteClosedStep(year, month, day, hour);
        return;
    }
    BufferIntervalRow(year, month, day, hour);
    if (accumulating) ClearAccumulators();
    StepCounter = 0;
    ClosedInInterval = 0;
    // A full buffer is written at once.
    if (RowsInUse >= Capacity) Flush();
}

void zonalstatistic::NoteClosedStep(int64_t year, int64_t month, int64_t day, int64_t hour) {
    ++ClosedInInterval;
    // The last closed step's time dates a row of a partial interval.
    ClosedYear = year;
    ClosedMonth = month;
    ClosedDay = day;
    ClosedHour = hour;
}

void zonalstatistic::PlaceOnCalendar(int64_t year, int64_t month, int64_t day, int64_t hour) {
    // This acts only on the first two closing steps of an interval of two or more: the first
    // stores its clock minute, and the second gives the step length from the difference.
    if (OnCalendar || Interval < 2) return;
    const int64_t end = StatisticsClockMinute(year, month, day, hour, ShiftHours);
    if (!FirstStepSeen) {
        FirstStepSeen = true;
        FirstStepEnd = end;
        return;
    }
    OnCalendar = true;
    const int64_t step = end - FirstStepEnd;
    if (step <= 0) return;  // no step length: rows count from the first step
    const int first = StepPositionInInterval(FirstStepEnd, step, Interval);
    if (first < Interval) {
        // This step, the second, follows the first in its interval.
        StepCounter = first + 1;
        return;
    }
    // The first step closed an interval: its row goes before this step's
    // sums, which the records hold alone now, begin the next interval.
    if (ClosedInInterval > 0 && !AccSx.empty()) {
        // BufferPartialInterval overwrites the records with the accumulators, so this step's
        // records are copied first and restored afterwards.
        const std::vector<ZoneRecord> thisStep(Zones, Zones + ZoneCount + 1);
        BufferPartialInterval();
        std::copy(thisStep.begin(), thisStep.end(), Zones);
        if (RowsInUse >= Capacity) Flush();
    }
    StepCounter = 1;
}

void zonalstatistic::BufferZoneRow(int64_t year, int64_t month, int64_t day, int64_t hour) {
    DatedRow* row = BeginRow(year, month, day, hour);
    double valueSum = 0, areaSum = 0;
    int nextListed = 1;
    // Zone 0 is skipped. Listed columns are matched by walking the ranks in order, which relies on
    // the ascending ranks set by the constructor.
    for (int i = 1; i <= ZoneCount; ++i) {
        const ZoneRecord& zone = Zones[i];
        // A zone whose cells all carry zero weight has no mean: it shows 0.
        const double value = (zone.n > 0 && zone.RelCellSum != 0) ? zone.sx / zone.RelCellSum : 0.0;
        valueSum += zone.sx;
        areaSum += zone.RelCellSum;
        if (HasAllZoneColumns()) {
            AppendValue(row, value);
        } else if (HasListedZoneColumns() && nextListed <= ListedCount && ListedRanks[nextListed] == i) {
            AppendValue(row, value);
            ++nextListed;
        }
    }
    // The total is the sum of all values over the sum of all areas, not a mean of zone means: sx 4
    // on area 2 and sx 1 on area 1 give 5 / 3, about 1.667.
    AppendValue(row, areaSum > 0 ? valueSum / areaSum : 0.0);
}

void zonalstatistic::BufferPartialInterval() {
    // The steps closed since the last row, as the interval's accumulators
    // hold them (a step opened but never closed is not among them).
    if (!IsOn() || !Ready || Interval < 2 || ClosedInInterval <= 0 || AccSx.empty()) return;
    for (int i = 0; i <= ZoneCount; ++i) {
        Zones[i].sx = AccSx[i];
        Zones[i].n = AccN[i];
        Zones[i].RelCellSum = AccRelCellSum[i];
    }
    BufferIntervalRow(ClosedYear, ClosedMonth, ClosedDay, ClosedHour);
    ClearAccumulators();
    StepCounter = 0;
    ClosedInInterval = 0;
}

void zonalstatistic::Flush() {
    if (!IsOn() || RowsInUse == 0) return;
    std::string text;
    // The reserve is an estimate of 16 characters for the date and 12 for each value.
    text.reserve(static_cast<size_t>(RowsInUse * (16 + ValuesPerRow * 12)));
    for (int64_t r = 1; r <= RowsInUse; ++r) {
        const DatedRow& row = Rows[static_cast<size_t>(r)];
        AppendFormat(text, "%2" PRId64 "\t%2" PRId64 "\t%2" PRId64 "\t%2" PRId64, row.Year, row.Month, row.Day,
                     row.Hour);
        for (int64_t j = 1; j <= ValuesPerRow; ++j) {
            // A precision of 3 writes 2.5 as "2.500"; above 98 six significant digits are used
            // instead.
            if (Precision <= 98) {
                AppendFormat(text, "\t%.*f", Precision, row.Values[j]);
            } else {
                AppendFormat(text, "\t%.6g", row.Values[j]);
            }
        }
        text += '\n';
    }
    {
        CtrlCIgnored quiet;
        if (Writer) *Writer << "write " << FileName;
        // "a+" appends, so rows follow the header and earlier flushes.
        Open("a+");
        WriteText(text);
        CloseFile();
        if (Writer)
            *Writer << "(" << static_cast<long long>((BufferValuesPerRow * 8 + 32) * RowsInUse) << " of "
                    << static_cast<long long>(BufferBytes) << " buffer-bytes)" << "[end-entry]";
    }
    // The handler is armed and the row count reset only after a successful write; after a throw
    // the rows stay buffered.
    ArmCtrlCHandler();
    RowsInUse = 0;
    ValuesInRow = 0;
}

void zonalstatistic::CloseInTeardown() noexcept {
    try {
        // Only int exceptions, the codes thrown here, are swallowed.
        Close();
    } catch (int) {
    }
}

void zonalstatistic::ReleaseBuffers() {
    Rows.clear();
    Rows.shrink_to_fit();
    RowValues.reset();
    CurrentValues = {};
    ReaderSums = {};
    AreaFractions = {};
    NameText = {};
    ColumnCodes = {};
    ListedRanks = {};
    AccSx = {};
    AccN = {};
    AccRelCellSum = {};
    RowSums.Resize(0, -1);
    ValueCount = 0;
    RowsInUse = 0;
    ValuesInRow = 0;
}

void zonalstatistic::Close() {
    if (!IsOn()) return;
    // Rows that cannot be written (reported as FATAL by the write) do not
    // keep the statistic open: it is released all the same, then the code
    // goes on to the caller.
    int failure = 0;
    // A run that ends inside an interval writes the steps it holds as a row
    // of their own, dated by the last of them.
    BufferPartialInterval();
    // Flush errors are held back, so the entry, claim and buffers below are released in every
    // case.
    if (RowsInUse > 0 && Ready) {
        try {
            Flush();
        } catch (int code) {
            failure = code;
        }
    }
    // No reader of the table may follow the arrays freed below.
    ClearEntry(Table, TableIndex, CurrentValues.data());
    Table = nullptr;
    TableIndex = -1;
    ReleaseFileName();
    ReleaseBuffers();
    TurnOff();
    // The code is thrown only after TurnOff, so a later Close does nothing.
    if (failure != 0) throw failure;
}
