// Comparison of routed with observed discharge: the observed-discharge file,
// its window of 21 steps around the current one (each row the observation of
// its own date, also before the run's start, or missing), the efficiency
// sums per shift and subbasin, the substitution of observed for routed
// discharge, and the efficiency tables at the end of the run.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/calendar.h"
#include "framework/control_text.h"
#include "framework/routstatistic.h"
#include "routing/abfluss.h"
#include "routing/routing_files.h"

namespace {

constexpr uint64_t ObservedBufferBytes = 1000000;
constexpr double Missing = -9999;
// More than any river carries [m3/s] (or mm per step in the output unit 0):
// a value above it is a broken number, not an observation.
constexpr double MaxObserved = 1e6;

int FullYear(int64_t year) { return static_cast<int>(year < 1000 ? year + 1900 : year); }

// Minutes from 1970-01-01 00:00 to a date (proleptic Gregorian calendar).
int64_t MinuteOf(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return DaysFrom1970(year, month, day) * 1440 + hour * 60;
}

}  // namespace

void abflussmodellklasse::SetUpObservedDischarge() {
    RowsPastEnd = 10;
    ObservedWindow = nullptr;
    const int n = Subbasins.Count;
    SubstituteMm.assign(static_cast<size_t>(n) + 1, -1.0);
    ObservedReader = std::make_unique<TimeSeriesTableReader>();
    // "none" names no file: the routing runs without comparison.
    const bool named = ObservedFileName != "none";
    if (named) ObservedFileName = routingfiles::InputPath(Writer, InputDirectory, ObservedFileName, "observed discharge file");
    if (named) fileuses::NoteRead(ObservedFileName, "the observed discharge file of [routing_model]", Writer);
    ObservedHeaderLines = named ? ObservedReader->Open(ObservedFileName, 0, ObservedBufferBytes) : 0;
    const int status = named ? ObservedReader->GetStatus() : TimeSeriesTableReader::NotOpened;
    if (status == TimeSeriesTableReader::CannotOpen && named) {
        // A comparison the user asked for is not dropped without a word.
        if (Writer) {
            *Writer << "FATAL: error opening the observed discharge file " << ObservedFileName
                    << " named in [routing_model] (a relative name is taken in the input directory " << InputDirectory
                    << "); write none when there is no file" << "[end-entry]";
        }
        throw ObservedFileMissingCode;
    }
    if (status == TimeSeriesTableReader::CannotOpen || status == TimeSeriesTableReader::NotOpened) {
        if (Writer) {
            // "none" is the documented way to say there is no observed
            // series: no error, so the note is for the diagnostics file only.
            if (ObservedFileName == "none") Writer->FileOnly();
            *Writer << "INFO: error opening " << ObservedFileName
                    << "\nRouting will be done without comparison to observed discharge data!" << "[end-entry]";
        }
        ObservedReader.reset();
        return;
    }
    if (status == TimeSeriesTableReader::BadData) {
        if (Writer) {
            *Writer << "FATAL: error analysing or reading " << ObservedFileName << " at row "
                    << ObservedReader->GetBadRow() << " (line " << ObservedReader->GetBadLine() << ")"
                    << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
                    << "[end-entry]";
        }
        throw 203;
    }
    const std::string note = ObservedReader->RecordLikeHeaderNote();
    if (!note.empty() && Writer) *Writer << "WARNING: " << note << "[end-entry]";
    const int V = static_cast<int>(ObservedReader->GetColumnCount());
    ObservedColumns = V;
    DropGaugesBeyondTheFile();
    ObservedRows.assign(21 * static_cast<size_t>(V + 1), Missing);
    ObservedRowPointers.assign(21, nullptr);
    for (size_t r = 0; r < 21; ++r) ObservedRowPointers[r] = ObservedRows.data() + r * static_cast<size_t>(V + 1);
    ObservedWindow = ObservedRowPointers.data();
    // Every row once, before the window is filled: a row with a date far off
    // would otherwise hold back the rows after it without a word.
    ScanObservedRows();
    RowsPastEnd = 0;
    ObservedReader->SetRow(0);
    ObservedRowNumber = 1;
    ObservedCheckedRow = 0;
    // Row r: the observation of the step r - 10 steps from the start, the
    // ten steps before the start included, where the file has them. Only
    // rows from the start on count as filled past the file's end.
    const int64_t start = MinuteOf(Settings.StartYear, Settings.StartMonth, Settings.StartDay, Settings.StartHour);
    for (int r = 0; r <= 20; ++r) {
        if (r == 10) RowsPastEnd = 0;
        FillObservedRow(ObservedWindow[r], start + static_cast<int64_t>(std::llround((r - 10) * TimeInterval)));
    }
    SetSubstitutes();
}

void abflussmodellklasse::FillObservedRow(double* row, int64_t minute) {
    const int V = ObservedColumns;
    for (int j = 1; j <= V; ++j) row[j] = Missing;
    TimeSeriesTableReader& reader = *ObservedReader;
    while (reader.GetStatus() != TimeSeriesTableReader::PastLastRow) {
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        const int64_t at = MinuteOf(FullYear(y), m, d, h);
        CheckObservedRow(at, y, m, d, h);
        if (at > minute) return;  // a gap: no observation for this date
        if (at == minute) {
            for (int j = 1; j <= V; ++j) row[j] = reader.GetValue(j - 1);
            reader.NextRow();
            ++ObservedRowNumber;
            if (reader.GetStatus() == TimeSeriesTableReader::PastLastRow && Writer)
                *Writer << "INFO: end of discharge file reached!" << "[end-entry]";
            return;
        }
        reader.NextRow();
        ++ObservedRowNumber;
    }
    ++RowsPastEnd;
}

// Each row is taken by its date: a row whose date does not rise above the row
// before it would be passed over or taken for the wrong step.
void abflussmodellklasse::CheckObservedRow(int64_t minute, int year, int month, int day, int hour) {
    if (ObservedCheckedRow == ObservedRowNumber) return;
    const bool invalid = month < 1 || month > 12 || day < 1 || hour < 0 || hour > 24 ||
                         day > DaysInMonth(FullYear(year), month);
    if (invalid || (ObservedCheckedRow > 0 && minute <= ObservedLastMinute)) {
        if (Writer) {
            *Writer << "FATAL: error analysing or reading " << ObservedFileName << " at row " << ObservedRowNumber
                    << " (line " << ObservedHeaderLines + ObservedRowNumber << "): the date " << day << "." << month
                    << "." << year << " " << hour << " h";
            if (invalid) {
                *Writer << " is no date";
            } else {
                *Writer << (minute == ObservedLastMinute ? " repeats" : " comes before")
                        << " the date of the row before; the dates of the rows must rise";
            }
            *Writer << "[end-entry]";
        }
        throw 203;
    }
    ObservedCheckedRow = ObservedRowNumber;
    ObservedLastMinute = minute;
}

void abflussmodellklasse::DropGaugesBeyondTheFile() {
    const int V = ObservedColumns;
    for (size_t i = 1; i < GaugeColumns.size(); ++i) {
        int& g = GaugeColumns[i];
        if (g <= V) continue;
        if (Writer) {
            const long line = i < GaugeLines.size() ? GaugeLines[i] : 0;
            *Writer << "WARNING: the gauge column " << g << " of subbasin "
                    << static_cast<int>(Subbasins.Records ? Subbasins.Records[i].zonenwert : 0) << " ("
                    << (line > 0 ? controltext::SourceLine(ControlFilePath, line) : ControlFilePath)
                    << ") lies beyond the " << V << " value column" << (V == 1 ? "" : "s") << " of "
                    << ObservedFileName << ": the subbasin is not compared with observed discharge" << "[end-entry]";
        }
        g = 0;
    }
}

void abflussmodellklasse::ObservedRowFault(const std::string& problem) {
    if (Writer) {
        *Writer << "FATAL: error analysing or reading " << ObservedFileName << " at row " << ObservedRowNumber
                << " (line " << ObservedHeaderLines + ObservedRowNumber << "): " << problem << "[end-entry]";
    }
    throw 203;
}

// The observations of the gauged columns: finite and at most MaxObserved;
// a value at or below 0 (-9999) marks a missing one.
void abflussmodellklasse::CheckObservedValues(const TimeSeriesTableReader& scan) {
    for (size_t i = 1; i < GaugeColumns.size(); ++i) {
        const int g = GaugeColumns[i];
        if (g <= 0) continue;
        const double v = scan.GetValue(g - 1);
        if (std::isfinite(v) && v <= MaxObserved) continue;
        char text[40];
        std::snprintf(text, sizeof text, "%g", v);
        const long long subbasin = static_cast<long long>(Subbasins.Records ? Subbasins.Records[i].zonenwert : 0);
        ObservedRowFault("the value " + std::string(text) + " in column " + std::to_string(g) +
                         " (the gauge of subbasin " + std::to_string(subbasin) +
                         ") is no discharge: observations lie within 0 to 1e6, and a value at or below 0 (-9999) marks "
                         "a missing one");
    }
}

void abflussmodellklasse::ScanObservedRows() {
    TimeSeriesTableReader scan;
    scan.Open(ObservedFileName, 0, ObservedBufferBytes);
    scan.SetRow(0);
    ObservedRowNumber = 1;
    ObservedCheckedRow = 0;
    // A record's hour ends its step (1 to 24) unless the model's records
    // carry the hour that starts it (0 to 23).
    const bool endOfStep = !(Settings.MinToIntEnd > 0);
    const int64_t step = std::llround(TimeInterval);
    const bool wholeHours = step >= 60 && step % 60 == 0 && static_cast<double>(step) == TimeInterval;
    const int64_t start = MinuteOf(Settings.StartYear, Settings.StartMonth, Settings.StartDay, Settings.StartHour);
    auto dateText = [](int y, int m, int d, int h) {
        return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + " " + std::to_string(h) + " h";
    };
    int64_t previous = 0, rows = 0, shortestStep = 0, shortestRow = 0;
    int64_t gaps = 0, gapRow = 0, yearRow = 0;
    int shortYear = 0;
    std::string gapDate;
    while (scan.GetStatus() != TimeSeriesTableReader::PastLastRow) {
        int y = 0, m = 0, d = 0, h = 0;
        scan.GetDate(y, m, d, h);
        const int64_t minute = MinuteOf(FullYear(y), m, d, h);
        CheckObservedRow(minute, y, m, d, h);
        if (endOfStep ? h == 0 : h == 24) {
            ObservedRowFault("the hour " + std::to_string(h) + " of the date " + dateText(y, m, d, h) +
                             (endOfStep ? " breaks the model's hour convention: with 0 minutes from the hour of a "
                                          "record to the end of its step (line 4 of [output_interval]) a row carries "
                                          "the hour that ends its step, 1 to 24, and midnight is hour 24 of the day "
                                          "before"
                                        : " breaks the model's hour convention: with minutes from the hour of a "
                                          "record to the end of its step (line 4 of [output_interval]) a row carries "
                                          "an hour before the end of its step, 0 to 23, and midnight is hour 0 of "
                                          "the next day"));
        }
        CheckObservedValues(scan);
        if (y < 1000 && yearRow == 0) {
            yearRow = ObservedRowNumber;
            shortYear = y;
        }
        if (wholeHours && ((minute - start) % step + step) % step != 0) {
            ObservedRowFault("the date " + dateText(y, m, d, h) + " falls between the steps of the routing, which "
                             "run every " + std::to_string(step / 60) + " h from the start date");
        }
        if (rows > 0) {
            const int64_t difference = minute - previous;
            if (shortestStep == 0 || difference < shortestStep) {
                shortestStep = difference;
                shortestRow = ObservedRowNumber;
            }
            if (wholeHours && difference > step) {
                gaps += difference / step - 1;
                if (gapRow == 0) {
                    gapRow = ObservedRowNumber;
                    gapDate = dateText(y, m, d, h);
                }
            }
        }
        previous = minute;
        ++rows;
        scan.NextRow();
        ++ObservedRowNumber;
    }
    // A row that cannot be read in a later block of the file ends its rows:
    // refused as one in the first block is.
    if (scan.GetBadRow() > 0) {
        if (Writer) {
            *Writer << "FATAL: error analysing or reading " << ObservedFileName << " at row " << scan.GetBadRow()
                    << " (line " << scan.GetBadLine() << ")"
                    << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
                    << "[end-entry]";
        }
        throw 203;
    }
    // A file of a longer step than the routing's would compare only some
    // steps and shift the lags of the efficiency tables.
    if (wholeHours && rows > 1 && shortestStep > step) {
        ObservedRowNumber = shortestRow;
        ObservedRowFault("the rows step by " + std::to_string(shortestStep / 60) + " h at the shortest, the routing by " +
                         std::to_string(step / 60) + " h: the file needs a row for every step of the routing (-9999 "
                         "where there is no observation)");
    }
    if (!Writer) return;
    if (yearRow > 0) {
        *Writer << "WARNING: " << ObservedFileName << ", line " << ObservedHeaderLines + yearRow << ": the year "
                << shortYear << " is taken as " << FullYear(shortYear)
                << " (1900 is added to years below 1000); later rows like it are not reported" << "[end-entry]";
    }
    if (gaps > 0) {
        *Writer << "WARNING: " << ObservedFileName << ", line " << ObservedHeaderLines + gapRow << ": " << gaps
                << " step" << (gaps == 1 ? "" : "s") << " of the routing ha" << (gaps == 1 ? "s" : "ve")
                << " no row in the file (the first gap ends at " << gapDate
                << "); they count as missing observations" << "[end-entry]";
    }
}

// The observation of the current step in mm over each gauged subbasin's
// area, as the routed discharge is converted into the output unit; -1 where
// there is none to substitute.
void abflussmodellklasse::SetSubstitutes() {
    const int n = Subbasins.Count;
    for (int i = 1; i <= n; ++i) {
        double& q = SubstituteMm[static_cast<size_t>(i)];
        q = -1.0;
        const int g = GaugeColumns[static_cast<size_t>(i)];
        if (Substitution != 1 || !ObservedWindow || g <= 0) continue;
        const double v = ObservedWindow[10][g];
        if (!(v >= 0)) continue;
        q = v / RoutedDischargeFactor(i);
    }
}

double abflussmodellklasse::RoutedDischargeFactor(int i) {
    if (OutputUnit != 1) return 1.0;
    double** abfrel = Abfrel.Rows();
    const double factor = abfrel[0][0] * abfrel[0][i] * 16.6666667 / TimeInterval;
    const int k = static_cast<size_t>(i) < DescriptionOfOutlet.size() ? DescriptionOfOutlet[static_cast<size_t>(i)] : 0;
    return k > 0 ? factor / Descriptions[static_cast<size_t>(k)]->AreaFactor : factor;
}

void abflussmodellklasse::CompareObservedDischarge(int64_t year, int64_t month, int64_t day, int64_t hour) {
    if (!ObservedWindow || !ObservedReader) return;
    const int n = Subbasins.Count;
    ++ObservedSteps;
    double* series = RoutedStatistics ? RoutedStatistics->ObservedValues() : nullptr;
    const int code = QstatCode;
    const bool publish = (code >= 2000 && code <= 2999) || (code >= 4000 && code <= 4999);
    const bool firstOnly = code >= 5000 && code <= 6999;
    const size_t block = static_cast<size_t>(n + 1) * EfficiencySumCount;
    for (int j = 1; j <= n; ++j) {
        const int g = GaugeColumns[static_cast<size_t>(j)];
        // The statistics table gets the observation of the step after this one.
        const double next = g > 0 ? ObservedWindow[11][g] : Missing;
        const bool first = Settings.OutputListCount >= 1 && Settings.OutputListCodes &&
                           Settings.OutputListCodes[1] == static_cast<int>(Subbasins.Records[j].zonenwert);
        if (series && (publish || (firstOnly && first))) series[j] = next;
        if (g == 0 || ObservedSteps <= RSquareOffset) continue;
        const double s = RoutedDischarge(j);
        for (int r = 0; r <= 20; ++r) {
            const double o = ObservedWindow[r][g];
            if (!(o > 0)) continue;
            double* p = EfficiencyPlain.data() + static_cast<size_t>(r) * block + static_cast<size_t>(j) * EfficiencySumCount;
            p[ObservedCount] += 1;
            p[ObservedSum] += o;
            p[PairCount] += 1;
            p[ObservedSquares] += o * o;
            p[DeviationSum] += s - o;
            p[DeviationSquares] += (s - o) * (s - o);
            if (s > 0) {
                double* l = EfficiencyLog.data() + static_cast<size_t>(r) * block + static_cast<size_t>(j) * EfficiencySumCount;
                const double L = std::log(o);
                l[ObservedCount] += 1;
                l[ObservedSum] += L;
                l[ObservedSquares] += L * L;
                l[PairCount] += 1;
                const double G = std::log(s) - L;
                l[DeviationSum] += G;
                l[DeviationSquares] += G * G;
            }
        }
    }
    if (RowsPastEnd > 10 && Writer) {
        int y = 0, m = 0, d = 0, h = 0;
        ObservedReader->GetDate(y, m, d, h);
        *Writer << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " " << hour
                << "h not found (end of discharge file at " << d << "." << m << "." << FullYear(y) << ", " << h << "h)"
                << "[end-entry]";
    }
    // Shift: the old row 0 becomes row 20, for the step ten steps ahead.
    double* oldest = ObservedWindow[0];
    for (int r = 0; r < 20; ++r) ObservedWindow[r] = ObservedWindow[r + 1];
    ObservedWindow[20] = oldest;
    FillObservedRow(ObservedWindow[20], MinuteOf(year, month, day, hour) +
                                            static_cast<int64_t>(std::llround(11 * TimeInterval)));
    SetSubstitutes();
}

void abflussmodellklasse::WriteEfficiencyTables() {
    if (!ObservedReader || !ObservedWindow || !RoutedStatistics) return;
    const int n = Subbasins.Count;
    const size_t block = static_cast<size_t>(n + 1) * EfficiencySumCount;
    const double* plain[21];
    const double* logarithmic[21];
    for (size_t r = 0; r < 21; ++r) {
        plain[r] = EfficiencyPlain.data() + r * block;
        logarithmic[r] = EfficiencyLog.data() + r * block;
    }
    RoutedStatistics->WriteEfficiency(plain, logarithmic);
}
