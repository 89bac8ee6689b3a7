/*
 * Holds the shared pieces the meteorological file readers build on: a file wrapper that counts the
 * byte offset of what it has read, so a reader can close the file and later seek back to a
 * remembered row; splitting of text lines into tokens; strict number parsing; checks of row dates
 * and of the steps between them; and reporters. The reporters write a FATAL entry to the
 * diagnostics writer and then throw an integer error code. A reader opens with OpenOrFail, reads
 * with ReadLine, splits with SplitTokens, validates dates with ParseRowDate or CheckRowDate, and
 * hands any problem to FormatError, which never returns.
 */
#include <charconv>
#include <cstdlib>
#include <string>

#include "forcing/meteoint_files_text.h"
#include "framework/calendar.h"
#include "framework/diagnostics_writer.h"
#include "framework/system_reason.h"

namespace meteofiles {

// Frees the buffer that getline grew across calls; the file is closed here only if Close has not
// already cleared the pointer.
PositionedFile::~PositionedFile() {
    if (File) std::fclose(File);
    std::free(LineBuffer);
}

// Reopening resets Offset and the failure flag, so Position and Failed describe only the new file;
// the line buffer is kept for reuse.
bool PositionedFile::Open(const std::string& path) {
    if (File) Close();
    File = std::fopen(path.c_str(), "rb");
    Offset = 0;
    ReadFailed = false;
    return File != nullptr;
}

// Offset changes only after fseeko succeeds, so a failed seek leaves the counted position as it
// was.
bool PositionedFile::Seek(int64_t position) {
    if (!File || position < 0) return false;
    if (fseeko(File, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    Offset = position;
    return true;
}

bool PositionedFile::ReadLine(std::string& line) {
    line.clear();
    if (!File) return false;
    // getline returns -1 both at end of file and on error; ferror tells them apart, so only a real
    // read error sets ReadFailed.
    const ssize_t count = getline(&LineBuffer, &LineCapacity, File);
    if (count < 0) {
        if (std::ferror(File)) ReadFailed = true;
        return false;
    }
    // Offset advances by the full count including the newline, so after each line Position is the
    // start of the next line, which the readers store to resume there.
    Offset += count;
    size_t length = static_cast<size_t>(count);
    // Only the newline is stripped; the carriage return of a CRLF line stays in the text and is
    // later skipped as a separator.
    if (length > 0 && LineBuffer[length - 1] == '\n') --length;
    line.assign(LineBuffer, length);
    return true;
}

size_t PositionedFile::ReadBytes(unsigned char* data, size_t count) {
    if (!File) return 0;
    const size_t got = std::fread(data, 1, count, File);
    Offset += static_cast<int64_t>(got);
    // A short read at end of file is not a failure; only ferror marks one, and callers detect a
    // partial record by comparing the count.
    if (got < count && std::ferror(File)) ReadFailed = true;
    return got;
}

bool PositionedFile::Failed() const { return ReadFailed; }

bool PositionedFile::Close() {
    if (!File) return true;
    // File is cleared even when fclose fails, so the destructor never closes it a second time.
    const bool ok = std::fclose(File) == 0;
    File = nullptr;
    return ok;
}

namespace {
// Whitespace other than the newline, which ReadLine has already removed.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// Runs of separators collapse, so "  1985\t1  " gives two tokens; the views point into line and
// stay valid only while it lives.
void SplitTokens(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && IsSeparator(line[i])) ++i;
        const size_t start = i;
        while (i < n && !IsSeparator(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
}

bool IsBlankLine(std::string_view line) {
    for (char c : line) {
        if (!IsSeparator(c)) return false;
    }
    return true;
}

namespace {
// std::from_chars rejects a leading plus, so a single one is dropped: "+5" becomes "5", while "+",
// "++5" and "+-5" are kept and then fail to parse.
std::string_view WithoutPlus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    return token;
}
}  // namespace

// The whole token must be consumed: "12a" or "1.5" fail instead of giving 12 or 1.
bool ParseInteger(std::string_view token, int64_t& value) {
    token = WithoutPlus(token);
    if (token.empty()) return false;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// Same strict rule as ParseInteger, applied to a double.
bool ParseNumber(std::string_view token, double& value) {
    token = WithoutPlus(token);
    if (token.empty()) return false;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// The first four tokens must be integers; range checks and the end marker are left to
// CheckRowDate.
RowDate ParseRowDate(const std::vector<std::string_view>& tokens, int64_t centuryLimit, MeteoDate& date,
                     std::string& problem) {
    static const char* const Names[4] = {"year", "month", "day", "hour"};
    if (tokens.size() < 4) {
        problem = "a row begins with year, month, day and hour, but the line holds " + std::to_string(tokens.size()) +
                  " tokens";
        return RowDate::Malformed;
    }
    int64_t parts[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseInteger(tokens[i], parts[i])) {
            problem = "the " + std::string(Names[i]) + " '" + std::string(tokens[i]) + "' is not an integer";
            return RowDate::Malformed;
        }
    }
    return CheckRowDate(parts, centuryLimit, date, problem);
}

RowDate CheckRowDate(const int64_t parts[4], int64_t centuryLimit, MeteoDate& date, std::string& problem) {
    static const char* const Names[4] = {"year", "month", "day", "hour"};
    // Zero year, month and day mark the end of the data, whatever the hour holds.
    if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0) return RowDate::EndMarker;
    int64_t year = parts[0];
    // Short years up to centuryLimit lie in the 1900s: with a limit of 99, 85 becomes 1985, while
    // 2005 stays as it is.
    if (year >= 0 && year <= centuryLimit) year += 1900;
    const int64_t lower[4] = {0, 1, 1, 0};
    int64_t upper[4] = {9999, 12, 31, 24};
    // The month is checked before the day, so DaysInMonth only ever gets a month from 1 to 12.
    for (int i = 0; i < 4; ++i) {
        const int64_t value = i == 0 ? year : parts[i];
        // The day's limit is the length of the month of the row.
        if (i == 2) upper[2] = DaysInMonth(year, parts[1]);
        if (value < lower[i] || value > upper[i]) {
            problem = "the " + std::string(Names[i]) + " " + std::to_string(parts[i]) + " lies outside " +
                      std::to_string(lower[i]) + " to " + std::to_string(upper[i]);
            return RowDate::Malformed;
        }
    }
    date = MeteoDate{year, parts[1], parts[2], parts[3]};
    return RowDate::Valid;
}

std::string DateText(const MeteoDate& date) {
    return std::to_string(date.Day) + "." + std::to_string(date.Month) + "." + std::to_string(date.Year) + " " +
           std::to_string(date.Hour);
}

// Hour 24 of a day and hour 0 of the next give the same value, so 31.1. hour 24 and 1.2. hour 0
// are 0 h apart.
int64_t DateHours(const MeteoDate& date) {
    return DaysFromMarchOfYearZero(date.Year, date.Month, date.Day) * 24 + date.Hour;
}

// Returns an empty string when the hour fits; Unchecked never fails.
std::string HourConventionProblem(const MeteoDate& date, HourConvention convention) {
    if (convention == HourConvention::EndOfStep && date.Hour == 0) {
        return "the hour 0 breaks the model's hour convention: with 0 minutes from the hour of a record to the end "
               "of its step (line 4 of [output_interval]) a record carries the hour that ends its step, 1 to 24, "
               "and midnight is hour 24 of the day before";
    }
    if (convention == HourConvention::StartOfStep && date.Hour == 24) {
        return "the hour 24 breaks the model's hour convention: with minutes from the hour of a record to the end "
               "of its step (line 4 of [output_interval]) a record carries an hour before the end of its step, 0 to "
               "23, and midnight is hour 0 of the next day";
    }
    return {};
}

// A non-positive difference is always reported; the step length is checked only when stepHours is
// positive. With a 3 h step, records at 6 h and 12 h of one day differ by 6 h, and the message
// adds that a record is missing.
std::string StepProblem(const MeteoDate& date, const MeteoDate& previous, int64_t stepHours) {
    const int64_t hours = DateHours(date) - DateHours(previous);
    if (hours <= 0) {
        return "the date " + DateText(date) + " does not follow the date " + DateText(previous) +
               " of the record before" + (hours == 0 ? " (the same hour twice)" : "");
    }
    if (stepHours > 0 && hours != stepHours) {
        return "the date " + DateText(date) + " follows the date " + DateText(previous) + " of the record before by " +
               std::to_string(hours) + " h, but the records step by " + std::to_string(stepHours) + " h" +
               (hours > stepHours ? ": a record is missing" : "");
    }
    return {};
}

// Writes the entry and throws the file error code, so callers never continue past it.
void FormatError(DiagnosticsWriter* writer, const std::string& fileName, const std::string& where,
                 const std::string& problem) {
    *writer << "FATAL: \nerror reading " << fileName << ", " << where << ": " << problem << "[end-entry]";
    throw MeteoFileErrorCode;
}

void ReadFailure(DiagnosticsWriter* writer, const std::string& fileName) {
    *writer << "FATAL: error reading " << fileName << "[end-entry]";
    throw MeteoFileErrorCode;
}

void CloseChecked(DiagnosticsWriter* writer, PositionedFile& file, const std::string& fileName) {
    if (!file.Close()) {
        *writer << "FATAL: error closing " << fileName << "[end-entry]";
        throw MeteoCloseErrorCode;
    }
}

std::string LineText(int64_t line) { return "line " + std::to_string(line); }

// Aborts instead of throwing, so the error-code handlers of the readers never see it.
void InvariantFailure(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: internal error: %s\n", file, line, condition);
    std::abort();
}

// First keeps the earliest date noted, Before the latest one before the start, and After only the
// first one after it; a date equal to the start sets neither.
void RecordSpan::Note(const MeteoDate& date, const MeteoDate& start) {
    if (!HaveFirst) {
        HaveFirst = true;
        First = date;
    }
    if (date.Key() < start.Key()) {
        HaveBefore = true;
        Before = date;
    } else if (date.Key() > start.Key() && !HaveAfter) {
        HaveAfter = true;
        After = date;
    }
}

// Picks the reason from the flags: no rows at all, every row after the start, every row before it,
// or a jump over the start.
std::string RecordSpan::Cause(const std::string& fileName) const {
    if (!HaveFirst) return "the file " + fileName + " holds no record after its header";
    if (!HaveBefore) {
        return "the records of " + fileName + " begin with " + DateText(First) +
               " h, after the start date of [model_time]: start the run on that date or later, or give the data of "
               "the days before it";
    }
    if (!HaveAfter) {
        return "the records of " + fileName + " run from " + DateText(First) + " h to " + DateText(Before) +
               " h, before the start date of [model_time]";
    }
    return "the records of " + fileName + " begin with " + DateText(First) + " h, but the record of " +
           DateText(Before) + " h is followed by that of " + DateText(After) + " h, without the start date between them";
}

void MissingStartDate(DiagnosticsWriter* writer, const std::string& fileName, const MeteoDate& start, bool progress,
                      const std::string& cause) {
    // Ends the line of progress dots before the FATAL entry.
    if (progress) *writer << "[end-entry]";
    *writer << "FATAL: \nfile " << fileName << " dosnt contain date " << start.Day << "." << start.Month << "."
            << start.Year << ", hour " << start.Hour << "(feof)!" << (cause.empty() ? "" : "\n") << cause
            << "[end-entry]";
    throw MeteoStartDateErrorCode;
}

void OpenOrFail(DiagnosticsWriter* writer, const std::string& fileName, PositionedFile& file) {
    if (file.Open(fileName)) return;
    // errno is read right after the failed fopen, before another call can overwrite it.
    const std::string reason = OpenFailureReason(fileName, errno);
    *writer << "FATAL: \nerror opening file " << fileName << reason << "[end-entry]";
    throw MeteoFileErrorCode;
}

}  // namespace meteofiles
