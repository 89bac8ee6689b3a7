/*
 * Reads one station file: a four-line header (any first line, then the altitudes, x and y
 * coordinates after a fixed number of labels), a line of station names, and then dated rows with
 * one value per station. ReadStationDescription parses the header and fixes the station count;
 * FindStartDate then scans to the row of the start date, takes its values, learns the record step
 * and sizes a row buffer. FillStationBuffer reopens the file at the kept position and reads up to
 * a buffer of rows, checking order, hour convention and step; NextStationRecord hands them out one
 * at a time, refilling when the buffer is used up. ResetToStart moves the kept position back to
 * the start row. Arrays indexed by station hold station i at index i, with slot 0 unused.
 */
#include "forcing/meteoint_files_station.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "forcing/meteoint_files_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/system_reason.h"

using namespace meteofiles;

namespace {

// Wraps a token in single quotes for the messages.
std::string Quoted(std::string_view token) {
    std::string text(1, '\'');
    text.append(token);
    text.push_back('\'');
    return text;
}

[[noreturn]] void NegativeColumnCount(DiagnosticsWriter* writer, const std::string& fileName, int64_t columns) {
    *writer << "FATAL: \nerror reading " << fileName << ": the number of additional columns (" << columns
            << ") is negative[end-entry]";
    throw MeteoFileErrorCode;
}

// Reads one header line; a missing line is malformed.
void HeaderLine(DiagnosticsWriter* writer, PositionedFile& file, const std::string& fileName, int64_t line,
                std::string& text) {
    // A read error is reported as such; a clean end of file here is a malformed header.
    if (file.ReadLine(text)) return;
    if (file.Failed()) ReadFailure(writer, fileName);
    FormatError(writer, fileName, LineText(line), "the file ends before the station altitudes and coordinates");
}

// Reads n numbers after the labels of a header line into values[1..n].
void HeaderNumbers(DiagnosticsWriter* writer, const std::string& fileName, int64_t line,
                   const std::vector<std::string_view>& tokens, size_t labels, int64_t n, const char* what,
                   std::vector<double>& values) {
    const size_t count = static_cast<size_t>(n);
    // Worked: 4 labels and 3 stations need 7 tokens; a line of 6 tokens reports that it holds 2 of
    // 3.
    if (tokens.size() < labels + count) {
        const size_t found = tokens.size() > labels ? tokens.size() - labels : 0;
        FormatError(writer, fileName, LineText(line),
                    "the line holds " + std::to_string(found) + " " + what + " of " + std::to_string(n) + " stations");
    }
    for (size_t i = 1; i <= count; ++i) {
        const std::string_view token = tokens[labels + i - 1];
        double v = 0;
        // Header numbers must be finite; a NaN or infinity is rejected, not taken as missing.
        if (!ParseNumber(token, v) || !std::isfinite(v)) {
            FormatError(writer, fileName, LineText(line),
                        std::string(what) + " of station " + std::to_string(i) + ", " + Quoted(token) +
                            ", is not a number");
        }
        values[i] = v;
    }
    // A number beyond the stations of the altitude line means that line
    // lacks one: the station would be dropped without a word.
    double extra = 0;
    // Only a number counts as one too many; trailing text after the stations is tolerated.
    if (tokens.size() > labels + count && ParseNumber(tokens[labels + count], extra)) {
        FormatError(writer, fileName, LineText(line),
                    "the line holds more " + std::string(what) + "s than the " + std::to_string(n) +
                        " station altitudes of line 2 (" + Quoted(tokens[labels + count]) + " is one too many)");
    }
}

// -99, -999, -9999, -99.9 and the like: the usual markers of a missing value.
bool LooksLikeMissingMarker(double v) {
    // Worked: -999 prints as 999.000000, trailing zeros and the point are dropped, leaving 999,
    // which holds only nines and dots, so true; -99.9 leaves 99.9, true; -123 gives false; -98 and
    // NaN fail this first test.
    if (!(v <= -99)) return false;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", -v);
    std::string digits(text);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (!digits.empty() && digits.back() == '.') digits.pop_back();
    return digits.find_first_not_of("9.") == std::string::npos;
}

std::string OrderProblem(const MeteoDate& date, const MeteoDate& previous) {
    return "the date " + DateText(date) + " does not follow the date " + DateText(previous) + " of the row before";
}

}  // namespace

StationDescription ReadStationDescription(DiagnosticsWriter* writer, const std::string& inputName,
                                          const std::string& fileName, int64_t additionalColumns) {
    *writer << "reading station description for " << inputName << " from " << fileName << " ...[end-entry]";
    // Checked before the file is opened, since the count sets the number of labels.
    if (additionalColumns < 0) NegativeColumnCount(writer, fileName, additionalColumns);
    PositionedFile file;
    if (!file.Open(fileName)) {
        const std::string reason = OpenFailureReason(fileName, errno);
        *writer << "FATAL: \nerror opening " << fileName << reason << "[end-entry]";
        throw MeteoFileErrorCode;
    }
    // Each header line and data row starts with 4 tokens plus the additional columns before the
    // first station.
    const size_t labels = 4 + static_cast<size_t>(additionalColumns);
    std::string text;
    std::vector<std::string_view> tokens;
    HeaderLine(writer, file, fileName, 1, text);

    // Line 2: the station count is the count of numbers after the labels.
    HeaderLine(writer, file, fileName, 2, text);
    SplitTokens(text, tokens);
    int64_t n = 0;
    // Counting stops at the first non-number: with 4 labels the line a b c d 100 200 x gives 2
    // stations.
    for (size_t i = labels; i < tokens.size(); ++i) {
        double v = 0;
        if (!ParseNumber(tokens[i], v) || !std::isfinite(v)) break;
        ++n;
    }
    if (n == 0) {
        FormatError(writer, fileName, LineText(2),
                    "no station altitude follows the " + std::to_string(labels) + " labels of the line");
    }
    StationDescription description;
    description.StationCount = n;
    // One slot more than the stations, since station i is kept at index i.
    description.Altitude.assign(static_cast<size_t>(n) + 1, 0.0);
    description.X.assign(static_cast<size_t>(n) + 1, 0.0);
    description.Y.assign(static_cast<size_t>(n) + 1, 0.0);
    HeaderNumbers(writer, fileName, 2, tokens, labels, n, "altitude", description.Altitude);
    *writer << " (" << n << ") Stationen [end-entry]";

    HeaderLine(writer, file, fileName, 3, text);
    SplitTokens(text, tokens);
    HeaderNumbers(writer, fileName, 3, tokens, labels, n, "x coordinate", description.X);
    HeaderLine(writer, file, fileName, 4, text);
    SplitTokens(text, tokens);
    HeaderNumbers(writer, fileName, 4, tokens, labels, n, "y coordinate", description.Y);
    // A header line given twice shifts the lines after it: the coordinates
    // would repeat the line above them.
    if (description.X == description.Altitude) {
        FormatError(writer, fileName, LineText(3), "the x coordinates repeat the altitudes of line 2");
    }
    if (description.Y == description.X) {
        FormatError(writer, fileName, LineText(4), "the y coordinates repeat the x coordinates of line 3");
    }
    CloseChecked(writer, file, fileName);
    return description;
}

StationFileReader::StationFileReader(DiagnosticsWriter* writer, std::string inputName, std::string fileName,
                                     int64_t additionalColumns, double noDataBound, int64_t bufferBytes)
    : Writer(writer),
      InputName(std::move(inputName)),
      FileNameText(std::move(fileName)),
      ExtraColumns(additionalColumns),
      NoDataBound(noDataBound),
      BufferBytes(bufferBytes) {}

void StationFileReader::ReadStationDescription() {
    Description = ::ReadStationDescription(Writer, InputName, FileNameText, ExtraColumns);
    // Every station starts as missing until a row is read.
    CurrentValues.assign(static_cast<size_t>(Description.StationCount) + 1, Invalid());
}

bool StationFileReader::ParseValues(const std::vector<std::string_view>& tokens, double* out,
                                    std::string& problem) {
    const size_t first = 4 + static_cast<size_t>(ExtraColumns);
    const size_t n = static_cast<size_t>(Description.StationCount);
    if (tokens.size() < first + n) {
        const size_t found = tokens.size() > first ? tokens.size() - first : 0;
        problem = "the row holds " + std::to_string(found) + " of " + std::to_string(n) + " station values";
        return false;
    }
    // Values outside the range from minus to plus the bound, and NaN, are stored as this missing
    // value.
    const double invalid = Invalid();
    for (size_t i = 1; i <= n; ++i) {
        const std::string_view token = tokens[first + i - 1];
        double v = 0;
        if (!ParseNumber(token, v)) {
            problem = "the value of station " + std::to_string(i) + ", " + Quoted(token) + ", is not a number";
            return false;
        }
        // NaN fails both comparisons; it is no value either.
        if (!(v >= -NoDataBound && v <= NoDataBound)) v = invalid;
        // A value equal to the negative bound is kept as a value; the first such station of the
        // row is noted for a warning.
        if (v == -NoDataBound && BoundValueStation == 0) BoundValueStation = static_cast<int64_t>(i);
        // Only values kept as values are tested; the first station in the row that looks like a
        // marker is noted.
        if (v != -NoDataBound && v != invalid && MarkerStation == 0 && LooksLikeMissingMarker(v)) {
            MarkerStation = static_cast<int64_t>(i);
            MarkerValue = v;
        }
        out[i] = v;
    }
    // A number after the last station's value is a value of a station that
    // the header lacks, or the row has one value too many.
    double extra = 0;
    if (tokens.size() > first + n && ParseNumber(tokens[first + n], extra)) {
        problem = "the row holds more values than the " + std::to_string(n) + " stations of the header (" +
                  Quoted(tokens[first + n]) + " is value " + std::to_string(n + 1) + ")";
        return false;
    }
    return true;
}

std::string StationFileReader::ClockProblem(const MeteoDate& date) const {
    // The step is checked only once a previous date is known, so the start row is checked for its
    // hour alone.
    std::string problem = HourConventionProblem(date, Convention);
    if (problem.empty() && HaveLastDate) problem = StepProblem(date, LastDate, StepHours);
    return problem;
}

void StationFileReader::WarnBoundValue(int64_t line) {
    const int64_t marker = MarkerStation;
    // Both notes are cleared on every call, so each row's stations are noted afresh; each warning
    // is written at most once per reader, and not at all without a writer.
    MarkerStation = 0;
    if (marker != 0 && !MarkerWarned && Writer) {
        MarkerWarned = true;
        *Writer << "WARNING: " << FileNameText << ", " << LineText(line) << ": the value " << MarkerValue
                << " of station " << marker << " looks like a missing-value marker but lies within the station "
                << "nodata bound " << NoDataBound << " of " << InputName << ", so it is taken as a value; a bound "
                << "below " << -MarkerValue << " makes it missing. Later values like it are not reported[end-entry]";
    }
    const int64_t station = BoundValueStation;
    BoundValueStation = 0;
    if (station == 0 || BoundValueWarned || !Writer) return;
    BoundValueWarned = true;
    *Writer << "WARNING: " << FileNameText << ", " << LineText(line) << ": the value " << -NoDataBound
            << " of station " << station << " equals the negative station nodata bound of " << InputName
            << " and is taken as a value (only values below " << -NoDataBound
            << " are missing); later values like it are not reported[end-entry]";
}

void StationFileReader::FindStartDate(const MeteoDate& start) {
    METEOFILES_CHECK(Description.StationCount > 0);
    *Writer << "looking for starting date " << start.Day << "." << start.Month << "." << start.Year << " for "
            << InputName << " in " << FileNameText << "[end-entry]";
    PositionedFile file;
    OpenOrFail(Writer, FileNameText, file);
    // Cleared first, so a failed search leaves every station missing.
    std::fill(CurrentValues.begin(), CurrentValues.end(), Invalid());
    std::string text, problem;
    std::vector<std::string_view> tokens;
    int64_t line = 0;
    bool progress = false;
    bool headerComplete = true;
    std::string namesLine;
    for (int i = 0; i < 5 && headerComplete; ++i) {
        if (file.ReadLine(text)) {
            ++line;
            if (i == 4) namesLine = text;
        } else {
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            headerComplete = false;
        }
    }
    // The smallest key, so any first data row is in order.
    int64_t lastKey = std::numeric_limits<int64_t>::min();
    MeteoDate previous;
    RecordSpan span;
    while (headerComplete) {
        const int64_t rowPosition = file.Position();
        if (!file.ReadLine(text)) {
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            break;
        }
        ++line;
        if (IsBlankLine(text)) continue;
        SplitTokens(text, tokens);
        MeteoDate date;
        const RowDate kind = ParseRowDate(tokens, 99, date, problem);
        if (kind == RowDate::Malformed) FormatError(Writer, FileNameText, LineText(line), problem);
        if (kind == RowDate::EndMarker) break;
        // Dates must strictly increase; a repeated date is an order error too.
        if (date.Key() <= lastKey) FormatError(Writer, FileNameText, LineText(line), OrderProblem(date, previous));
        lastKey = date.Key();
        previous = date;
        span.Note(date, start);
        // Writes a dot for each row on day 1 at hour 0 or above 23, as progress during a long
        // scan.
        if ((date.Hour == 0 || date.Hour > 23) && date.Day == 1) {
            *Writer << ".";
            progress = true;
        }
        if (date == start) {
            if (!ParseValues(tokens, CurrentValues.data(), problem)) {
                FormatError(Writer, FileNameText, LineText(line), problem);
            }
            problem = HourConventionProblem(date, Convention);
            if (!problem.empty()) FormatError(Writer, FileNameText, LineText(line), problem);
            if (progress) *Writer << "[end-entry]";
            WarnBoundValue(line);
            // The position before the start row, so a rewind reads the start row again; the kept
            // position after it, so the first fill begins with the next row.
            StartRowPosition = rowPosition;
            StartRowLine = line - 1;
            KeptPosition = file.Position();
            KeptLine = line;
            // The next row must come after the start row, and its step is measured from it.
            LastKey = lastKey;
            LastDate = date;
            HaveLastDate = true;
            // The record after the start row gives the step of the records.
            StepHours = 0;
            // Peeks at the next non-blank row only to learn the step: a backward date gives 0, and
            // an unreadable row leaves 0 for the fills to learn; the kept position does not move.
            while (file.ReadLine(text)) {
                if (IsBlankLine(text)) continue;
                SplitTokens(text, tokens);
                MeteoDate next;
                if (ParseRowDate(tokens, 99, next, problem) == RowDate::Valid) {
                    StepHours = std::max<int64_t>(0, DateHours(next) - DateHours(date));
                }
                break;
            }
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            CloseChecked(Writer, file, FileNameText);

            // Bytes per buffered row: worked, 9 stations give 10 times 8 plus 32, 112 bytes, and a
            // buffer of 1000000 bytes holds 8928 rows; there is always at least one row.
            const int64_t rowBytes = (Description.StationCount + 1) * 8 + 32;
            BufferCapacity = std::max<int64_t>(1, BufferBytes / rowBytes);
            const size_t width = static_cast<size_t>(Description.StationCount) + 1;
            // Rows is indexed from 1; each row's Values points into the single RowValues block, so
            // RowValues must not be reassigned while the rows are in use.
            Rows.assign(static_cast<size_t>(BufferCapacity) + 1, StationRecord{});
            RowValues.assign(static_cast<size_t>(BufferCapacity) * width, Invalid());
            for (int64_t r = 1; r <= BufferCapacity; ++r) {
                Rows[static_cast<size_t>(r)].Values = RowValues.data() + static_cast<size_t>(r - 1) * width;
            }
            Filled = 0;
            // Filled 0 with cursor 1 makes the first NextStationRecord fill the buffer.
            Cursor = 1;
            LastBuffer = false;
            StartDate = start;
            CurrentDate = start;
            AllEqualFlag = 0;
            Started = true;
            return;
        }
        // Dates increase, so the start date cannot come later.
        if (date.Key() > start.Key()) break;
    }
    // Line 5 names the stations; a data row there means the names line is
    // missing and the row was skipped as one.
    std::string cause;
    // ParseValues writes into CurrentValues here, so they are cleared again afterwards.
    SplitTokens(namesLine, tokens);
    MeteoDate fifth;
    if (ParseRowDate(tokens, 99, fifth, problem) == RowDate::Valid &&
        ParseValues(tokens, CurrentValues.data(), problem)) {
        cause = "line 5 holds the data row of " + DateText(fifth) +
                " h where the line of the station names is expected: the names line is missing";
        std::fill(CurrentValues.begin(), CurrentValues.end(), Invalid());
    }
    // The cause from the span of dates seen is used only when the header was complete and no
    // missing names line was found.
    if (cause.empty() && headerComplete) cause = span.Cause(FileNameText);
    MissingStartDate(Writer, FileNameText, start, progress, cause);
}

void StationFileReader::FillStationBuffer() {
    PositionedFile file;
    OpenOrFail(Writer, FileNameText, file);
    // Each fill reopens the file and seeks to where the last one stopped; the file is closed again
    // at the end of the fill.
    if (!file.Seek(KeptPosition)) ReadFailure(Writer, FileNameText);
    std::string text, problem;
    std::vector<std::string_view> tokens;
    int64_t line = KeptLine;
    Filled = 0;
    // A bad row ends the run only when it is due: the fill stops before it,
    // so that the steps of the rows before it are computed and written, and
    // the next fill, which starts with it, reports it.
    int64_t rowPosition = file.Position();
    bool stoppedBeforeBadRow = false;
    // A bad first row of a fill is reported at once; a bad later row ends the fill just before it,
    // so the rows before it are used first.
    const auto badRow = [&](const std::string& what) {
        if (Filled == 0) FormatError(Writer, FileNameText, LineText(line), what);
        stoppedBeforeBadRow = true;
    };
    while (Filled < BufferCapacity) {
        rowPosition = file.Position();
        if (!file.ReadLine(text)) {
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            // End of file: no further fill is tried.
            LastBuffer = true;
            break;
        }
        ++line;
        if (IsBlankLine(text)) continue;
        SplitTokens(text, tokens);
        MeteoDate date;
        const RowDate kind = ParseRowDate(tokens, 99, date, problem);
        if (kind == RowDate::Malformed) {
            badRow(problem);
            break;
        }
        if (kind == RowDate::EndMarker) {
            LastBuffer = true;
            break;
        }
        if (date.Key() <= LastKey) {
            const StationRecord& before = Rows[static_cast<size_t>(Filled)];
            // The date before the bad row is that of the last row filled, or the current date when
            // the fill has none yet.
            const MeteoDate previous = Filled > 0 ? MeteoDate{before.Year, before.Month, before.Day, before.Hour}
                                                  : CurrentDate;
            badRow(OrderProblem(date, previous));
            break;
        }
        problem = ClockProblem(date);
        if (!problem.empty()) {
            badRow(problem);
            break;
        }
        StationRecord& row = Rows[static_cast<size_t>(Filled) + 1];
        if (!ParseValues(tokens, row.Values, problem)) {
            badRow(problem);
            break;
        }
        WarnBoundValue(line);
        // Learns the step from the first two rows when the peek in FindStartDate could not.
        if (HaveLastDate && StepHours == 0) StepHours = DateHours(date) - DateHours(LastDate);
        LastDate = date;
        HaveLastDate = true;
        row.Year = date.Year;
        row.Month = date.Month;
        row.Day = date.Day;
        row.Hour = date.Hour;
        LastKey = date.Key();
        ++Filled;
    }
    if (stoppedBeforeBadRow) {
        // Back to the start of the bad row, so the next fill begins with it and, with nothing
        // filled yet, reports it.
        KeptPosition = rowPosition;
        KeptLine = line - 1;
    } else {
        KeptPosition = file.Position();
        KeptLine = line;
    }
    Cursor = 1;
    CloseChecked(Writer, file, FileNameText);
}

bool StationFileReader::NextStationRecord(int64_t endKey) {
    METEOFILES_CHECK(Started);
    // Once the date has reached endKey no row is taken and the date stays.
    if (CurrentDate.Key() >= endKey) return false;
    if (Cursor > Filled) {
        if (LastBuffer) return false;
        FillStationBuffer();
        if (Filled == 0) return false;  // nothing was left: the fill marked the end
    }
    const StationRecord& row = Rows[static_cast<size_t>(Cursor)];
    CurrentDate = MeteoDate{row.Year, row.Month, row.Day, row.Hour};
    const size_t n = static_cast<size_t>(Description.StationCount);
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (size_t i = 1; i <= n; ++i) {
        const double v = row.Values[i];
        CurrentValues[i] = v;
        if (v >= -NoDataBound) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // The range covers values at or above the negative bound; worked: 2 and 2 give 1, 2 and 3 give
    // 0, and a row with none gives low above high, so 1.
    AllEqualFlag = (low > high || low == high) ? 1 : 0;
    ++Cursor;
    return true;
}

void StationFileReader::ResetToStart() {
    METEOFILES_CHECK(Started);
    KeptPosition = StartRowPosition;
    KeptLine = StartRowLine;
    // A cursor past the filled rows forces the next call to refill from the start row; the cleared
    // key and date let that row pass the order and step checks, and the learned StepHours is kept.
    Cursor = Filled + 1;
    LastBuffer = false;
    LastKey = std::numeric_limits<int64_t>::min();
    HaveLastDate = false;
    CurrentDate = StartDate;
}
