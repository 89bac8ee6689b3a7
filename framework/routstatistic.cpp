/*
 * Writes routed discharge per subbasin on top of zonalstatistic. The constructor narrows the
 * columns to subbasins and sizes a second set of observed buffers. WriteHeader writes the header
 * lines, registers the routed entry and claims the next table slot for the observed series, which
 * the routing fills through ObservedValues. Each step, CloseRoutedStep buffers one row per
 * interval. At the run's end, WriteEfficiency flushes the last rows and appends four criterion
 * tables per time shift. Close drops the observed entry before the base class releases the rest.
 */
#include "framework/routstatistic.h"

#include <cmath>
#include <limits>
#include <new>

#include "framework/diagnostics_writer.h"
#include "framework/signals.h"

namespace {

// Separates the four efficiency tables and closes the last one.
constexpr const char* TableRule = "----------------------\n";

// Labels of the four tables: at shift 0 and at the other shifts.
constexpr const char* TableLabels[4][2] = {
    {"LIN. R-SQUARE\t%d", "lin. R-square\t%d"},
    {"LOG. R-SQUARE\t%d", "log. R-square\t%d"},
    {"COEFF.VAR.LIN\t%d", "coeff.var.lin\t%d"},
    {"COEFF.VAR.LOG\t%d", "coeff.var.log\t%d"},
};

}  // namespace

double ObservedVariance(double count, double sum, double sumSquares) {
    // A NaN count also fails this test and yields 0.
    if (!(count > 2)) return 0.0;
    const double spread = sumSquares - sum * sum / count;
    // R and S^2 / M each carry a rounding error of up to about M eps R, so a
    // constant series leaves a small spread of either sign instead of 0 (its
    // criteria would come out near -1e13): such a spread is no variance.
    if (!(std::fabs(spread) > 2 * (count + 1) * std::numeric_limits<double>::epsilon() * std::fabs(sumSquares))) {
        return 0.0;
    }
    // Observations 1, 2, 3 give M 3, S 6, R 14 and a spread of 14 - 12 = 2. That is far above the
    // tolerance of about 2.5e-14, so the variance is 2 / 2 = 1.
    return spread / (count - 1);
}

namespace {

// The variance of the observations when the sums support a criterion, else 0.
double UsableVariance(const double* sums) {
    // Null sums or fewer than 3 pairs leave no variance, so both criteria come out as
    // EfficiencyMissing.
    if (!sums || !(sums[PairCount] >= 3)) return 0.0;
    const double variance = ObservedVariance(sums[ObservedCount], sums[ObservedSum], sums[ObservedSquares]);
    return variance > 0 ? variance : 0.0;
}

}  // namespace

// Q / (N - 1) is compared with the observed variance. With Q 2, N 3 and variance 1 the result is 1
// - 1 = 0, and Q 0 gives 1.
double EfficiencyRSquare(const double* sums) {
    const double variance = UsableVariance(sums);
    if (variance == 0) return EfficiencyMissing;
    const double n = sums[PairCount];
    return 1.0 - (sums[DeviationSquares] / (n - 1)) / variance;
}

double EfficiencyCoefficient(const double* sums) {
    const double variance = UsableVariance(sums);
    if (variance == 0) return EfficiencyMissing;
    const double n = sums[PairCount];
    const double d = sums[DeviationSum];
    // Subtracting D^2 / N removes a constant bias. A simulation off by c everywhere has Q = N c^2
    // and D = N c, so the numerator is 0 and the criterion is 1.
    return 1.0 - ((sums[DeviationSquares] - d * d / n) / (n - 1)) / variance;
}

// Without a table: the base class gets a null table and 0 entries, so WriteHeader registers no
// observed entry.
routstatistic::routstatistic(int* status, DiagnosticsWriter* writer, double** relCellArea, int gridRows,
                             int gridCols, ZoneRecord* zones, const double* weights, int zoneCount, int modeCode,
                             int precision, std::string& fileName, const std::string& outputDirectory,
                             int listedCount, const int* listedCodes)
    : routstatistic(status, writer, nullptr, 0, relCellArea, gridRows, gridCols, zones, weights, zoneCount,
                    modeCode, precision, fileName, outputDirectory, listedCount, listedCodes) {}

routstatistic::routstatistic(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* table, int tableEntries,
                             double** relCellArea, int gridRows, int gridCols, ZoneRecord* zones,
                             const double* weights, int zoneCount, int modeCode, int precision,
                             std::string& fileName, const std::string& outputDirectory, int listedCount,
                             const int* listedCodes)
    : zonalstatistic(status, writer, table, tableEntries, relCellArea, gridRows, gridCols, zones, zoneCount,
                     modeCode, precision, fileName, outputDirectory, listedCount, listedCodes) {
    // When the base failed or is off, the observed buffers stay empty and ObservedIndex stays -1.
    if (*status != 0 || !IsOn()) return;
    // No total column. The table's value count keeps one more than the
    // columns, so that readers (who use 1 to count - 1) see every subbasin.
    const int columns = ZoneColumnCount();
    ValuesPerRow = columns;
    ValueCount = columns + 1;
    ObsValueCount = ValueCount;
    try {
        // The routing writes observed values by subbasin rank: room for every rank.
        const size_t size = static_cast<size_t>(ZoneCount) + 2;
        ObsCurrentValues.assign(size, 0.0);
        ObsReaderSums.assign(size, 0.0);
        ObsWeights.assign(size, 0.0);
        ObsColumnCodes.assign(size, 0);
        ObsNameText = "observed Runoff";
        Weights.assign(static_cast<size_t>(ZoneCount) + 1, 0.0);
        // Index 0 is copied as well. Without given weights, each zone's rel field is used.
        for (int i = 0; i <= ZoneCount; ++i) Weights[i] = weights ? weights[i] : zones[i].rel;
    } catch (const std::bad_alloc&) {
        if (Writer) *Writer << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
        ReleaseBuffers();
        TurnOff();
        Ready = 0;
        *status = 1;
    }
}

StatisticsTableEntry routstatistic::ObservedEntry() {
    StatisticsTableEntry entry;
    entry.Year = ObsYear;
    entry.Month = ObsMonth;
    entry.Day = ObsDay;
    entry.Hour = ObsHour;
    entry.ValueCount = ObsValueCount;
    entry.CurrentValues = ObsCurrentValues.data();
    entry.ReaderSums = ObsReaderSums.data();
    entry.AreaFractions = ObsWeights.data();
    entry.NameText = ObsNameText.data();
    entry.ColumnCodes = ObsColumnCodes.data();
    return entry;
}

int routstatistic::WriteHeader(const std::string& name, const std::string& subModel, StatisticsTableEntry* table,
                               int entries) {
    if (!IsOn()) return 0;

    ClaimFileName("\"" + name + "\" of " + subModel);
    if (TableIndex < 0) NameText = name + "_submodel:" + subModel;

    const int columns = ZoneColumnCount();
    std::string codes = "YY\tMM\tDD\tHH";
    std::string weights = "--\t--\t--\t--";
    // The routed and observed entries get the same column codes and weights, so readers pair each
    // observed column with its routed one.
    for (int j = 1; j <= columns; ++j) {
        const int rank = ZoneColumnRank(j);
        const int64_t code = ZoneCode(Zones[rank]);
        AppendFormat(codes, "\t\"%.0lf\"", static_cast<double>(code));
        AppendFormat(weights, "\t%.7lf", Weights[rank]);
        CurrentValues[j] = 0;
        ObsCurrentValues[j] = 0;
        ColumnCodes[j] = ObsColumnCodes[j] = code;
        AreaFractions[j] = ObsWeights[j] = Weights[rank];
    }
    codes += "\n";
    weights += "\n";

    {
        // The guard covers opening, registering, writing and closing. The handler is reset only
        // after its scope ends.
        CtrlCIgnored quiet;
        Open("wt");
        const int index = Register(table, entries, OwnEntry());
        // The observed entry is claimed only once, only after a successful registration, and only
        // if the next slot lies inside the table and is free (ValueCount 0). Its index is
        // therefore at least 1.
        if (index >= 0 && ObservedIndex < 0 && index + 1 < entries && table[index + 1].ValueCount == 0) {
            // The entry points into this object's vectors, which are not resized while it is
            // registered. Close clears it before they are released.
            table[index + 1] = ObservedEntry();
            ObservedIndex = index + 1;
        }
        WriteText(codes + name + "_submodel:" + subModel + "\n" + weights);
        CloseFile();
    }
    ResetCtrlCHandler();
    return GetObservedTableIndex();
}

void routstatistic::CloseStep(int64_t year, int64_t month, int64_t day, int64_t hour) {
    CloseRoutedStep(year, month, day, hour);
}

void routstatistic::CloseRoutedStep(int64_t year, int64_t month, int64_t day, int64_t hour) {
    if (!IsOn()) return;
    FoldRows();
    PlaceOnCalendar(year, month, day, hour);
    // Interval 0 never makes a row here, and Interval 1 makes one each time StepCounter reaches 1.
    const bool due = Interval > 0 && StepCounter >= Interval;
    // With Interval 24, steps 1 to 23 add into the accumulators and are saved. The 24th adds too,
    // then writes the row and clears them.
    if (Interval >= 2) {
        AddAccumulators(1);
        if (!due) {
            SaveAccumulators();
            NoteClosedStep(year, month, day, hour);
            return;
        }
    } else if (!due) {
        return;
    }

    BufferIntervalRow(year, month, day, hour);
    if (Interval >= 2) ClearAccumulators();
    StepCounter = 0;
    ClosedInInterval = 0;
    // A full row buffer is written out before it can overflow.
    if (RowsInUse >= Capacity) Flush();
}

void routstatistic::BufferIntervalRow(int64_t year, int64_t month, int64_t day, int64_t hour) {
    DatedRow* row = BeginRow(year, month, day, hour);
    // The observed entry carries the date of the last buffered row.
    ObsYear = year;
    ObsMonth = month;
    ObsDay = day;
    ObsHour = hour;

    int nextListed = 1;
    for (int i = 1; i <= ZoneCount; ++i) {
        const ZoneRecord& zone = Zones[i];
        // For n > 0 this is sx / RelCellSum: sx 12, n 4, RelCellSum 2 gives 3 * 2 = 6. No cells or
        // a zero weight sum gives 0.
        const double value =
            (zone.n > 0 && zone.RelCellSum != 0) ? (zone.sx / zone.n) * (zone.n / zone.RelCellSum) : 0.0;
        if (HasAllZoneColumns()) {
            AppendValue(row, value);
        } else if (HasListedZoneColumns() && nextListed <= ListedCount && ListedRanks[nextListed] == i) {
            AppendValue(row, value);
            ++nextListed;
        }
    }
}

void routstatistic::WriteEfficiency(const double* const* linear, const double* const* logarithmic) {
    if (!IsOn()) return;
    // The steps after the last full interval go before the tables.
    BufferPartialInterval();
    Flush();

    // Subbasin i's six sums start at 6i. A null outer or per-shift pointer yields null, and so
    // EfficiencyMissing.
    auto block = [](const double* const* sums, int shiftIndex, int rank) -> const double* {
        if (!sums || !sums[shiftIndex]) return nullptr;
        return sums[shiftIndex] + static_cast<size_t>(rank) * EfficiencySumCount;
    };

    const int columns = ZoneColumnCount();
    std::string text;
    for (int table = 0; table < 4; ++table) {
        // Tables 0 and 2 read the linear sums, 1 and 3 the logarithmic ones. Tables 0 and 1 hold
        // R-square, 2 and 3 the coefficient.
        const double* const* sums = (table % 2 == 0) ? linear : logarithmic;
        const bool coefficient = table >= 2;
        text += TableRule;
        for (int index = 0; index < EfficiencyShiftCount; ++index) {
            // Index 10 is shift 0, which gets the uppercase label.
            const int shift = index - EfficiencyMaxShift;
            AppendFormat(text, TableLabels[table][shift == 0 ? 0 : 1], shift);
            if (table == 2 && shift == 0) {
                // The zero-shift linear coefficients stay in the zone table.
                for (int i = 1; i <= ZoneCount; ++i) {
                    // With n 1, a later sx / n returns the coefficient itself. Every subbasin is
                    // filled, not only the written columns.
                    Zones[i].sx = EfficiencyCoefficient(block(sums, index, i));
                    Zones[i].n = 1;
                }
            }
            for (int j = 1; j <= columns; ++j) {
                const double* values = block(sums, index, ZoneColumnRank(j));
                const double value = coefficient ? EfficiencyCoefficient(values) : EfficiencyRSquare(values);
                // One decimal fewer than the data rows.
                AppendFormat(text, "\t%.*lf", Precision - 1, value);
            }
            text += '\n';
        }
    }
    text += TableRule;

    {
        CtrlCIgnored quiet;
        // Appends after the header and the rows written so far.
        Open("a+");
        WriteText(text);
        CloseFile();
    }
    ResetCtrlCHandler();
}

void routstatistic::Close() {
    if (!IsOn()) return;
    // The table entry is cleared while its buffers still exist. Resetting ObservedIndex makes
    // ObservedValues return null from then on.
    if (ObservedIndex > 0) ClearEntry(Table, ObservedIndex, ObsCurrentValues.data());
    ObservedIndex = -1;
    ObsCurrentValues = {};
    ObsReaderSums = {};
    ObsWeights = {};
    ObsNameText = {};
    ObsColumnCodes = {};
    zonalstatistic::Close();
}
