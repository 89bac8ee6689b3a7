#pragma once
// Per-zone time series of one grid-valued quantity. In every time step the
// owner hands in each cell with its zone rank; every `interval` steps one row
// with the area-weighted mean (or sum) of every zone and of the whole basin is
// buffered, and the buffer is appended to a tab-separated text file when it is
// full, on request and at the end. The statistic registers its latest values
// in the application's statistics table.
//
// The mode code: thousands = mode, remainder = steps per row; 1000 or less
// switches the statistic off.
//   1 total mean            2 every zone and the total, means
//   3 total sum             4 every zone and the total, sums
//   5 listed zones and total, means   6 listed zones and total, sums
//   7 and above: the total only, accumulated like the sums

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics_table.h"
#include "framework/zonalstatistic_rows.h"
#include "framework/zonetable.h"

class DiagnosticsWriter;

// One buffered output line of a time series.
struct DatedRow {
    int64_t Year = 0;
    int64_t Month = 0;
    int64_t Day = 0;
    int64_t Hour = 0;
    double* Values = nullptr;  // 1-based
};

class zonalstatistic {
public:
    // Buffered bytes of row data per file.
    static constexpr int64_t BufferBytes = 2097152;
    // Rows buffered by the total-only modes.
    static constexpr int64_t TotalOnlyCapacity = 43690;
    static constexpr double Missing = -9999.0;

    // `status` receives 0 on success and 1 on failure (the creator throws it).
    // `relCellArea` (1-based, may be null) weights the cells; `zones` holds the
    // records 0 to `zoneCount`, sorted by code, owned by the creator for the
    // statistic's lifetime. `fileName` gets `outputDirectory` in front when it
    // is relative and the directory is not empty; the joined name is written
    // back. `listedCodes` is 1-based with `listedCount` ascending zone codes
    // (may be null when the count is 0). The statistics table is kept for the
    // two-argument `WriteHeader`.
    zonalstatistic(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* table, int tableEntries,
                   double** relCellArea, int gridRows, int gridCols, ZoneRecord* zones, int zoneCount,
                   int modeCode, int precision, std::string& fileName, const std::string& outputDirectory,
                   int listedCount, const int* listedCodes);
    zonalstatistic(int* status, DiagnosticsWriter* writer, double** relCellArea, int gridRows, int gridCols,
                   ZoneRecord* zones, int zoneCount, int modeCode, int precision, std::string& fileName,
                   const std::string& outputDirectory, int listedCount, const int* listedCodes);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the file with a standard open mode ("wt", "a+"); FATAL code 15.
    virtual void Open(const char* mode);
    // Closes the file; FATAL code 16.
    virtual void CloseFile();
    // Appends the buffered rows to the file.
    virtual void Flush();
    // Adds one cell of zone rank 0 to n. Serial code only.
    virtual void AddValue(int row, int column, int zone, double value, double weight);
    // Adds one cell of zone rank 0 to n to the partial sums of its row, from
    // the parallel pass over the rows (see zonalstatistic_rows.h); only the
    // thread running `row` calls it. `CloseStep` folds the rows in row order.
    void AddToRow(int row, int column, int zone, double value, double weight) noexcept {
        if (Mode <= 0) return;
        double area = 1.0;
        if (RelCellArea && row >= 1 && row <= GridRows && column >= 1 && column <= GridCols) {
            const double cellArea = RelCellArea[row][column];
            if (cellArea > Missing) area = cellArea;
        }
        RowSums.Add(row, zone, value, weight, area);
    }
    // `AddToRow` for the cells `first` to `last` of `row`, all of zone `zone`,
    // with the values of the grid row `values` (indexed by column).
    void AddRunToRow(int row, int zone, const double* values, int first, int last, double weight) noexcept {
        if (Mode <= 0) return;
        const bool inside = RelCellArea && row >= 1 && row <= GridRows && first >= 1 && last <= GridCols;
        if (RelCellArea && !inside) {
            // A run reaching past the area grid: cell by cell, as `AddToRow`.
            for (int c = first; c <= last; ++c) AddToRow(row, c, zone, values[c], weight);
            return;
        }
        RowSums.AddRun(row, zone, values, inside ? RelCellArea[row] : nullptr, Missing, first, last, weight);
    }
    // `AddToRow` twice for each of the cells `first` to `last` of `row`, all
    // of zone `zone`: its value with the weight `weights[c]`, then 0 with
    // `restWeights[c]`.
    void AddRunPairsToRow(int row, int zone, const double* values, const double* weights,
                          const double* restWeights, int first, int last) noexcept {
        if (Mode <= 0) return;
        const bool inside = RelCellArea && row >= 1 && row <= GridRows && first >= 1 && last <= GridCols;
        if (RelCellArea && !inside) {
            for (int c = first; c <= last; ++c) {
                AddToRow(row, c, zone, values[c], weights[c]);
                AddToRow(row, c, zone, 0, restWeights[c]);
            }
            return;
        }
        RowSums.AddRunPairs(row, zone, values, weights, restWeights, inside ? RelCellArea[row] : nullptr, Missing,
                            first, last);
    }
    // `AddToRow` for each of the cells `first` to `last` of `row`, all of
    // zone `zone`, split by the cell's share g of another kind (0 to 1): where
    // g < 1 its value with the weight 1 - g, then, with `split`, where g > 0
    // its rest value with the weight g; see `ZoneRowSums::AddSplitRun`.
    void AddSplitRunToRow(int row, int zone, const double* values, const double* factor, const double* restValues,
                          bool split, const double* shares, int first, int last) noexcept {
        if (Mode <= 0) return;
        const bool inside = RelCellArea && row >= 1 && row <= GridRows && first >= 1 && last <= GridCols;
        if (RelCellArea && !inside) {
            for (int c = first; c <= last; ++c) {
                const double g = shares[c];
                if (g < 1) AddToRow(row, c, zone, !values ? 0.0 : factor ? *factor * values[c] : values[c], 1 - g);
                if (split && g > 0) AddToRow(row, c, zone, restValues ? restValues[c] : 0.0, g);
            }
            return;
        }
        RowSums.AddSplitRun(row, zone, values, factor, restValues, split, shares, inside ? RelCellArea[row] : nullptr,
                            Missing, first, last);
    }
    // Adds the row partials to the zone records in ascending row order and
    // clears them; FATAL code 3 for a zone out of range (the rows before the
    // lowest failed row are added by then). Serial.
    void FoldRows();
    // What a fold found wrong: the lowest failed row (-1: none), the zone out
    // of range there, or whether an allocation failed instead.
    struct FoldFailure {
        int Row = -1;
        int Zone = 0;
        bool OutOfMemory = false;
    };
    // `FoldRows` without raising: the failure is returned for
    // `RaiseFoldFailure`. Statistics of their own may fold on different
    // threads at once, each one's rows still in row order; `CloseStep` then
    // finds nothing left to fold.
    FoldFailure FoldRowsQuietly() noexcept;
    // Ends the run as `FoldRows` does for a failure; nothing when none.
    void RaiseFoldFailure(const FoldFailure& failure);
    // Folds the rows of `count` statistics, one statistic per thread when the
    // largest grid is worth threads; a failure is raised for the first
    // failed statistic of the list.
    static void FoldRowsOf(zonalstatistic* const* statistics, int count);
    // Begins a time step.
    virtual void ResetStep();
    // Ends a time step; a row is buffered at the end of every interval of
    // `interval` steps. Intervals lie on the calendar (zonalstatistic_clock.h),
    // laid end to end from a fixed day end; the step length is learnt from
    // the dates of the first two steps. A run that starts within an interval
    // writes the steps of it that it saw as a first row of its own (means or
    // sums over those steps, as a last row is), so that a run continued from
    // a saved state writes the rows a run over both parts writes. Steps
    // without a length (a single step, or steps within one hour) count rows
    // from the first step.
    virtual void CloseStep(int64_t year, int64_t month, int64_t day, int64_t hour);
    // The model's time shift [h]: a day ends where the hour of a date plus
    // the whole hours of the shift make 24 (0 until it is set).
    void SetTimeShift(double hours) { ShiftHours = static_cast<int64_t>(hours); }
    // Creates the file with its three header lines and registers the statistic
    // in the first free entry of the table. Returns the entry's index, -1 when
    // the statistic is off or no entry was free.
    virtual int WriteHeader(const std::string& name, const std::string& subModel, StatisticsTableEntry* table,
                            int entries);
    // Writes the remaining rows, clears the table entry and frees the buffers;
    // afterwards the statistic is off. Steps closed after the last row (a run
    // that ends inside an interval) become a last row of their own, dated by
    // the last of them: means or sums over those steps only.
    virtual void Close();
    // `Close` in a teardown that may run in a destructor. A finished run has
    // written every row before; rows left here belong to a run that already
    // failed, and a write that fails again was reported as FATAL by the
    // statistic: it ends nothing here, and the statistic is released all the
    // same.
    void CloseInTeardown() noexcept;

    // `WriteHeader` with the table given at construction.
    int WriteHeader(const std::string& name, const std::string& subModel);

    bool IsOn() const { return Mode > 0; }
    bool IsReady() const { return Ready != 0; }
    int GetMode() const { return Mode; }
    int GetInterval() const { return Interval; }
    int ZoneCountUsed() const { return ZoneCount; }
    int ListedCountUsed() const { return ListedCount; }
    int64_t GetValueCount() const { return ValueCount; }
    int64_t GetCapacity() const { return Capacity; }
    int64_t GetRowsInUse() const { return RowsInUse; }
    int GetStepCounter() const { return StepCounter; }
    const std::string& GetFileName() const { return FileName; }
    ZoneRecord* GetZones() const { return Zones; }
    const double* GetCurrentValues() const { return CurrentValues.empty() ? nullptr : CurrentValues.data(); }
    // Index of the table entry that holds this statistic, or -1.
    int GetTableIndex() const { return TableIndex; }

protected:
    // Appends printf-formatted text of any length.
    static void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Buffers one row of every zone's value and the total from the zone
    // records as they stand.
    void BufferZoneRow(int64_t year, int64_t month, int64_t day, int64_t hour);
    // The row of an interval from the zone records: `BufferZoneRow` here,
    // the routed row in the routed statistic.
    virtual void BufferIntervalRow(int64_t year, int64_t month, int64_t day, int64_t hour) {
        BufferZoneRow(year, month, day, hour);
    }
    // Buffers the row of the steps closed since the last row, if any.
    void BufferPartialInterval();
    // Counts a step closed without a row, dated.
    void NoteClosedStep(int64_t year, int64_t month, int64_t day, int64_t hour);
    // Places the step counter on the calendar, from the dates of the first
    // two steps, before the step's sums join the interval's; when the first
    // step closed an interval, its row is buffered first.
    void PlaceOnCalendar(int64_t year, int64_t month, int64_t day, int64_t hour);
    // Appends one value to the row being built and to the current values.
    void AppendValue(DatedRow* row, double value);
    // Starts a new buffered row with the date.
    DatedRow* BeginRow(int64_t year, int64_t month, int64_t day, int64_t hour);
    // Zone columns of the row: every zone, the listed zones or none.
    bool HasAllZoneColumns() const { return Mode == 2 || Mode == 4; }
    bool HasListedZoneColumns() const { return Mode == 5 || Mode == 6; }
    bool IsMeanMode() const { return Mode == 1 || Mode == 2 || Mode == 5; }
    int ZoneColumnCount() const;
    // Rank of zone column j (1-based).
    int ZoneColumnRank(int column) const;
    // The integer code of a zone record.
    static int64_t ZoneCode(const ZoneRecord& record);
    // Adds the interval accumulators to records `first` to n.
    void AddAccumulators(int first);
    void SaveAccumulators();
    void ClearAccumulators();
    // Registers ten words in the first free entry; -1 when none is free.
    int Register(StatisticsTableEntry* table, int entries, const StatisticsTableEntry& words);
    // Zeroes a table entry when it still points to `values`.
    static void ClearEntry(StatisticsTableEntry* table, int index, const double* values);
    StatisticsTableEntry OwnEntry();
    // Writes text to the open file; FATAL code 18 when it fails.
    void WriteText(const std::string& text);
    // Releases what Close frees, without writing anything.
    void ReleaseBuffers();
    void TurnOff() { Mode = -1; }

    int Ready = 0;
    DiagnosticsWriter* Writer = nullptr;
    ZoneRecord* Zones = nullptr;

    std::vector<DatedRow> Rows;               // 1 to the rows used so far
    int64_t RowLength = 0;                    // values of a row in RowValues
    std::unique_ptr<double[]> RowValues;      // one block for all rows, grown with them

    int64_t LastYear = 0, LastMonth = 0, LastDay = 0, LastHour = 0;
    int64_t ValueCount = 0;
    std::vector<double> CurrentValues;
    std::vector<double> ReaderSums;
    std::vector<double> AreaFractions;
    std::string NameText;
    // The full path of the file, claimed for this statistic when its header
    // is written: a file another statistic of the run writes already is a
    // control-file error (code 17, naming the file and both statistics).
    void ClaimFileName(const std::string& what);
    void ReleaseFileName() noexcept;
    std::string ClaimedPath;
    std::vector<int64_t> ColumnCodes;

    int64_t Capacity = 0;
    int64_t RowsInUse = 0;
    int64_t ValuesInRow = 0;
    int64_t ValuesPerRow = 0;        // values written per row
    int64_t BufferValuesPerRow = 0;  // values per row that sized the buffer

    double** RelCellArea = nullptr;
    int GridRows = 0, GridCols = 0;

    int ZoneCount = 0;
    int Mode = -1;
    int Interval = 0;
    int Precision = 0;
    int ListedCount = 0;
    std::vector<int> ListedCodes;  // 1 to ListedCount
    std::vector<int> ListedRanks;  // 1 to ListedCount

    std::string FileName;
    std::string OutputDirectory;
    FILE* File = nullptr;

    int StepCounter = 0;
    // Steps closed since the last row, and the date of the last of them.
    int ClosedInInterval = 0;
    int64_t ClosedYear = 0, ClosedMonth = 0, ClosedDay = 0, ClosedHour = 0;
    // The calendar: the whole hours of the time shift, the end of the first
    // step (minutes, zonalstatistic_clock.h) and whether it was seen, and
    // whether the counter has been placed.
    int64_t ShiftHours = 0;
    int64_t FirstStepEnd = 0;
    bool FirstStepSeen = false;
    bool OnCalendar = false;
    ZoneRowSums RowSums;  // rows 0 to GridRows
    std::vector<double> AccSx, AccN, AccRelCellSum;  // 0 to n, interval 2 or more

    StatisticsTableEntry* DefaultTable = nullptr;
    int DefaultTableEntries = 0;
    StatisticsTableEntry* Table = nullptr;  // where the statistic is registered
    int TableIndex = -1;
};
