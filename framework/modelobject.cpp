/*
 * Reads a sub-model's values from the control file and ends the run by throwing a numbered code
 * when a value is missing, malformed or out of range, after writing a FATAL message when a writer
 * is set. The readers work word by word on a FILE stream: ReadWord and ScanInteger push back the
 * character ending a word, and LineAt rescans from the file's start to turn a byte offset into a
 * line number while keeping the stream's position. FindSection leaves the stream after a section's
 * header, so the value readers must follow in the section's order. The file also holds weighted
 * cell statistics, and logs buffered in memory and appended to their file in one write.
 */
#include "framework/modelobject.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "framework/system_reason.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/diagnostics_writer.h"
#include "framework/zonetable.h"
#include "framework/control_text.h"

modelobject::modelobject(DiagnosticsWriter* writer, const std::string& controlFilePath, bool writeAsciiGrids,
                         bool writeDoubleGrids, const std::string& inputDirectory,
                         const std::string& outputDirectory)
    : ControlFilePath(controlFilePath),
      WriteAsciiGrids(writeAsciiGrids),
      WriteDoubleGrids(writeDoubleGrids),
      InputDirectory(inputDirectory),
      OutputDirectory(outputDirectory) {
    // The writer may be null; every message below is written only when it is set, while the throw
    // happens regardless.
    Writer = writer;
    Status = 0;
}

modelobject::~modelobject() {
    // DeleteModule and CloseControlFile null the pointer after closing, so the stream is never
    // closed twice.
    if (ControlFile) std::fclose(ControlFile);
}

// The line end is kept in `rest`; at the end of the file without one, whatever is left is
// returned. A null `rest` discards the line.
void modelobject::ReadRestOfLine(FILE* stream, std::string* rest) {
    std::string line;
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (rest) *rest = std::move(line);
}

// Leading blanks include line ends, so the word may come from a later line; false only when
// nothing but blanks remains.
bool modelobject::ReadWord(FILE* stream, std::string* word) {
    word->clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF && std::isspace(c)) {
    }
    if (c == EOF) return false;
    while (c != EOF && !std::isspace(c)) {
        word->push_back(static_cast<char>(c));
        c = std::fgetc(stream);
    }
    // The blank that ended the word is pushed back, so checks that look at the rest of the line
    // still see it.
    if (c != EOF) std::ungetc(c, stream);
    return true;
}

// Reads an optional sign and then digits; the character after them is pushed back, so "-12x" gives
// -12 and leaves "x" to be read.
modelobject::IntegerScan modelobject::ScanInteger(FILE* stream, long long lowest, long long highest,
                                                  long long* value, std::string* text) {
    int c;
    while ((c = std::fgetc(stream)) != EOF && std::isspace(c)) {
    }
    text->clear();
    if (c == '+' || c == '-') {
        text->push_back(static_cast<char>(c));
        c = std::fgetc(stream);
    }
    // Digits beyond any integer's length are kept only for the message.
    constexpr size_t MaxDigits = 40;
    size_t digits = 0;
    while (c != EOF && std::isdigit(c)) {
        if (digits < MaxDigits) text->push_back(static_cast<char>(c));
        ++digits;
        c = std::fgetc(stream);
    }
    if (c != EOF) std::ungetc(c, stream);
    // A sign with no digits also returns NoNumber, with the sign already consumed.
    if (digits == 0) return IntegerScan::NoNumber;
    if (digits > MaxDigits) {
        *text += "...";
        return IntegerScan::OutOfRange;
    }
    long long parsed = 0;
    // from_chars does not accept a leading "+", so it is stepped over; a number beyond long long
    // fails here as OutOfRange.
    const char* first = text->data() + ((*text)[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(first, text->data() + text->size(), parsed);
    if (result.ec != std::errc() || parsed < lowest || parsed > highest) return IntegerScan::OutOfRange;
    *value = parsed;
    return IntegerScan::Read;
}

// Returns 1 when a whole number was read and 0 when no digits stand at the position; every other
// case throws 17.
int modelobject::ReadInteger(FILE* stream, long long* value, long long lowest, long long highest,
                             const std::string& description) {
    std::string text;
    switch (ScanInteger(stream, lowest, highest, value, &text)) {
    case IntegerScan::Read: {
        // The digits must be the whole word: "6o" is no number.
        const int next = std::fgetc(stream);
        if (next == EOF || std::isspace(next)) {
            if (next != EOF) std::ungetc(next, stream);
            return 1;
        }
        std::ungetc(next, stream);
        std::string tail;
        // For "6o" the scan read 6 and pushed back "o"; the rest of the word is read so "6o" can
        // be quoted whole.
        ReadWord(stream, &tail);
        const long end = std::ftell(stream);
        const std::string word = text + tail;
        ValueRefused(description, word, "is not a whole number",
                     end >= 0 ? LineAt(stream, end - static_cast<long>(word.size())) : 0);
    }
    case IntegerScan::NoNumber:
        return 0;
    case IntegerScan::OutOfRange:
        break;
    }
    // Out-of-range text ends in "..." when it had more than 40 digits.
    ValueRefused(description, text, "lies outside " + std::to_string(lowest) + " to " + std::to_string(highest));
}

namespace {
std::string NumberText(double value) {
    char text[40];
    // Seventeen significant digits are enough to write any double so that it reads back unchanged.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The shortest text that reads back as `value`, in the form (with or
// without an exponent) that "%.17g" gives it: for the bounds of a range.
std::string ShortNumberText(double value) {
    // The exponent form must match the full text so bounds read as they were written: 100000 at
    // one digit gives "1e+05", refused, and is written "100000"; 0.1 gives "0.1" instead of
    // "0.10000000000000001".
    const std::string full = NumberText(value);
    const bool exponent = full.find('e') != std::string::npos;
    char text[40];
    for (int digits = 1; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if ((std::strchr(text, 'e') != nullptr) == exponent && std::strtod(text, nullptr) == value) return text;
    }
    return full;
}
}  // namespace

long modelobject::LineAt(FILE* stream, long offset) {
    const long here = std::ftell(stream);
    // Returns 0 when the position cannot be read or the file cannot be rewound, which messages
    // treat as no line.
    if (here < 0 || offset < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
    long line = 1;
    for (long k = 0; k < offset; ++k) {
        const int c = std::fgetc(stream);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    // Reading up to the end sets the stream's flags; they are cleared before the old position is
    // restored.
    std::clearerr(stream);
    std::fseek(stream, here, SEEK_SET);
    return line;
}

modelobject::WordScan modelobject::ScanNumberWord(FILE* stream, double* value, std::string* word, long* line) {
    if (line) *line = 0;
    if (!ReadWord(stream, word)) return WordScan::Missing;
    if (line) {
        const long after = std::ftell(stream);
        *line = after >= 0 ? LineAt(stream, after - static_cast<long>(word->size())) : 0;
    }
    return controltext::ScanWholeDouble(*word, value) ? WordScan::Read : WordScan::NotNumber;
}

std::string modelobject::RangeFault(double value, double lowest, double highest) {
    // NaN and infinities are refused before the range test; the bounds themselves count as inside.
    if (!std::isfinite(value)) return "is not a finite number";
    if (value >= lowest && value <= highest) return "";
    return "lies outside " + ShortNumberText(lowest) + " to " + ShortNumberText(highest);
}

void modelobject::ReadFloating(FILE* stream, double* value, double lowest, double highest,
                               const std::string& description) {
    std::string word;
    long line = 0;
    double v = 0;
    // Each failing case throws, so no case falls through into the next and `value` is written only
    // after every check passed.
    switch (ScanNumberWord(stream, &v, &word, &line)) {
    case WordScan::Missing:
        UnreadableValue(word, description);
    case WordScan::NotNumber: {
        // A word that does not even begin like a number is the plain
        // "not found" error; one with more in it names what is wrong.
        double prefix = 0;
        if (!controltext::ScanDoublePrefix(word, &prefix)) UnreadableValue(word, description);
        ValueRefused(description, word, "is not a number", line);
    }
    case WordScan::Read:
        break;
    }
    const std::string fault = RangeFault(v, lowest, highest);
    if (!fault.empty()) ValueRefused(description, word, fault, line);
    *value = v;
}

void modelobject::RequireFinite(double value, const std::string& description) {
    if (std::isfinite(value)) return;
    ValueRefused(description, NumberText(value), "is not a finite number");
}

void modelobject::RequireRange(double value, double lowest, double highest, const std::string& description) {
    if (value >= lowest && value <= highest) return;
    // Used for values already held rather than read; NaN fails both comparisons and is refused as
    // outside the range.
    ValueRefused(description, NumberText(value), "lies outside " + NumberText(lowest) + " to " + NumberText(highest));
}

void modelobject::ValueRefused(const std::string& description, const std::string& value, const std::string& why,
                               long line) {
    if (Writer) {
        *Writer << "FATAL: error in control file, " << description;
        if (!ModuleName.empty()) *Writer << "; " << ModuleName;
        *Writer << ": the value " << value << " " << why << " ("
                << (line > 0 ? controltext::SourceLine(ControlFilePath, line) : ControlFilePath) << ")"
                << "[end-entry]";
    }
    // Always throws 17; the message names the description, the module when set, the value, the
    // reason, and the line or the path alone.
    throw 17;
}

int modelobject::FinishReadValue(FILE* stream, int converted, const std::string& description, std::string* rest) {
    if (converted != 1) {
        std::string next;
        // Clears the stream's flags so the next word can still be read and quoted in the message.
        std::clearerr(stream);
        ReadWord(stream, &next);
        UnreadableValue(next, description);
    }
    // On success the rest of the line is consumed, so the next read starts on the following line.
    ReadRestOfLine(stream, rest);
    return converted;
}

int modelobject::ReadValue(FILE* stream, const char* /*format*/, std::string* target,
                           const std::string& description, std::string* rest, size_t maxLength) {
    std::string word;
    const int converted = ReadWord(stream, &word) ? 1 : 0;
    // A maxLength of 0 sets no limit.
    if (converted == 1 && maxLength > 0 && word.size() > maxLength) {
        ControlFileError(description + " (the value \"" + word + "\" is longer than " + std::to_string(maxLength) +
                             " characters)",
                         ModuleName);
    }
    // A section header where a name is expected: the section ran short (a
    // line deleted), and the header would become a file name.
    if (converted == 1 && word.size() > 2 && word.front() == '[' && word.back() == ']') {
        const long behind = std::ftell(stream);
        ValueRefused(description, word, "is the header of the next section: a line of the section is missing",
                     behind >= 0 ? LineAt(stream, behind - static_cast<long>(word.size())) : 0);
    }
    // `target` is changed only after the word passed both checks.
    if (converted == 1) *target = word;
    return FinishReadValue(stream, converted, description, rest);
}

namespace {
// Ends the run (code 17) naming both lines when the section whose header the
// control-file stream has just passed is given a second time further down.
void RefuseRepeatedSection(modelobject& reader, const std::string& sectionName) {
    // Compares the first word of each later line with the name; restores the stream to just after
    // the first header before returning or throwing.
    FILE* ControlFile = reader.ControlFile;
    // A second header of the same name would be ignored: whatever it holds
    // would silently not count. Searched on from the line after the first.
    const long resume = std::ftell(ControlFile);
    if (resume < 0) return;
    // `resume` is just past the header line's newline, so resume - 1 is that newline and LineAt
    // gives the header's own line.
    const long first = modelobject::LineAt(ControlFile, resume - 1);
    std::string word, rest;
    long second = 0;
    for (;;) {
        const long at = std::ftell(ControlFile);
        if (!modelobject::ReadWord(ControlFile, &word)) break;
        modelobject::ReadRestOfLine(ControlFile, &rest);
        if (word == sectionName) {
            // The word's own offset: after any blank lines before it.
            const long end = std::ftell(ControlFile) - static_cast<long>(rest.size());
            second = modelobject::LineAt(ControlFile, end > at ? end - 1 : at);
            break;
        }
    }
    std::clearerr(ControlFile);
    std::fseek(ControlFile, resume, SEEK_SET);
    if (second == 0) return;
    if (reader.Writer) {
        *reader.Writer << "FATAL: error in control file, " << sectionName << ": the section is given twice ("
                << controltext::SourceLine(reader.ControlFilePath, first) << " and "
                << controltext::SourceLine(reader.ControlFilePath, second) << ")" << "[end-entry]";
    }
    throw 17;
}
}  // namespace

// Rewinds on each call, so sections may be looked up in any order; only the first word of each
// line is compared, and LineBuffer keeps the rest of the header's line.
bool modelobject::FindSection(const std::string& sectionName, bool required) {
    bool found = false;
    if (ControlFile) {
        std::rewind(ControlFile);
        std::string word;
        while (ReadWord(ControlFile, &word)) {
            ReadRestOfLine(ControlFile, &LineBuffer);
            if (word == sectionName) {
                found = true;
                break;
            }
        }
        // A header on a last line without its line end counts as missing.
        if (std::feof(ControlFile)) found = false;
        if (found) RefuseRepeatedSection(*this, sectionName);
    }
    // The section name is set even when it is not found, so later messages name the section
    // sought.
    SectionName = sectionName;
    // A required section that is absent ends the run with code 17; otherwise the caller gets
    // false.
    if (!found && required) ControlFileError(sectionName, "(EOF)");
    return found;
}

void modelobject::RefuseLeftoverValueLine(const std::string& section, const std::string& last) {
    std::string word;
    long line = 0;
    // Returns silently without a control file or when controltext::LeftoverValueLine finds no
    // surplus line.
    if (!ControlFile || !controltext::LeftoverValueLine(ControlFile, &word, &line)) return;
    ValueRefused(section + ", the line after the " + last, word,
                 "is a value that no line of the section takes (a line given twice or one too many?)", line);
}

void modelobject::RequireSecondValueOnLine(FILE* stream, const std::string& description) {
    int c;
    // Skips spaces, tabs and carriage returns but not the newline, so only the current line is
    // inspected; the character found is pushed back.
    while ((c = std::fgetc(stream)) == ' ' || c == '\t' || c == '\r') {
    }
    if (c != EOF) std::ungetc(c, stream);
    if (c != '\n' && c != EOF) return;
    const long here = std::ftell(stream);
    // The position is that of the line end, so the message names the line holding the single
    // value.
    ValueRefused(description, "(none)", "is missing: the line holds one value of two", here >= 0 ? LineAt(stream, here) : 0);
}

void modelobject::UnreadableValue(const std::string& word, const std::string& description) {
    if (Writer) {
        *Writer << "--> In ." << "\n" << "  Next line in Ruvex control file: " << "[end-entry]";
        *Writer << word << "[end-entry]";
    }
    // ControlFileError always throws, so the throw after it is never executed.
    ControlFileError(description, ModuleName);
    throw 17;  // not reached: the control-file error throws
}

void modelobject::ControlFileError(const std::string& description, const std::string& detail) {
    // `detail` is written directly before "not found!": the module name, or "(EOF)" from
    // FindSection.
    if (Writer) *Writer << "FATAL: error in control file, " << description << "; " << detail << "not found!" << "[end-entry]";
    throw 17;
}

void modelobject::WriteError(const std::string& fileName, int number) {
    // The system's reason of the failed write follows the report.
    const std::string reason = LastSystemReason();
    if (Writer) *Writer << "FATAL: write error " << fileName << " ! (" << number << ")" << reason << "[end-entry]";
    throw 18;
}

void modelobject::ReadError(const std::string& fileName, int number) {
    if (Writer) *Writer << "FATAL: read error " << fileName << " ! (" << number << ")" << "[end-entry]";
    throw 19;
}

// Must precede each series of AddCellStatistics calls; the threshold stays in force for the whole
// series.
void modelobject::ResetCellStatistics(double threshold) {
    StatThreshold = threshold;
    StatWeightSum = StatMinimum = StatMaximum = StatSum = StatSumSquares = 0;
    StatHasValue = false;
}

void modelobject::AddCellStatistics(double value, double weight) {
    // Only values greater than threshold + 1 count: with threshold -9999, -9998 is skipped and
    // -9997.5 counts. NaN fails the comparison and is skipped.
    if (!(value > StatThreshold + 1)) return;
    const bool first = !StatHasValue;
    StatHasValue = true;
    StatWeightSum += weight;
    StatSum += value * weight;
    StatSumSquares += value * value * weight;
    if (first) {
        // The first counted value sets both extremes.
        StatMinimum = StatMaximum = value;
    } else if (value < StatMinimum) {
        StatMinimum = value;
    } else if (value > StatMaximum) {
        StatMaximum = value;
    }
}

void modelobject::GetCellStatistics(double* weightSum, double* minimum, double* maximum, double* sum, double* mean,
                                    double* standardDeviation) {
    *weightSum = StatWeightSum;
    *minimum = StatMinimum;
    *maximum = StatMaximum;
    *sum = StatSum;
    *mean = StatWeightSum > 0 ? StatSum / StatWeightSum : -9999;
    if (StatWeightSum > 2) {
        // A weighted sample variance: values 1, 2, 3 of weight 1 give (14 - 36/3) / 2 = 1, so the
        // standard deviation is 1. With a weight sum of 2 or less it is -9999.
        const double variance = (StatSumSquares - StatSum * StatSum / StatWeightSum) / (StatWeightSum - 1);
        *standardDeviation = variance > 0 ? std::sqrt(variance) : variance;
    } else {
        *standardDeviation = -9999;
    }
}

void modelobject::SetEndDate(int64_t year, int64_t month, int64_t day, int64_t hour) {
    EndYear = year;
    EndMonth = month;
    EndDay = day;
    EndHour = hour;
    EndKey = DateKey(year, month, day, hour);
}

void modelobject::SetLogInterval(int hours) { LogInterval = hours; }
int modelobject::GetLogInterval() { return LogInterval; }
double modelobject::GetTimeShift() { return TimeShiftHours; }

double modelobject::Interpolate(double x0, double y0, double x1, double y1, double x) {
    if (x1 == x0) return y0;
    // Linear through both points, extrapolating beyond them: (0, 10) and (2, 20) at x = 1 give 15.
    // Equal x values return y0.
    return (x - x0) / (x1 - x0) * y1 + (x1 - x) / (x1 - x0) * y0;
}

void modelobject::SetStatus(int status) { Status = status; }

void modelobject::WriteInstanceLog(int /*unused*/, const std::string& text) {
    // Only process number 0 writes; each call opens the log, adds one stamped entry and closes it.
    if (ProcessNumber != 0) return;
    const std::string name = "modell_" + std::to_string(ProcessNumber) + ".log";
    FILE* log = OpenLogFile(name);
    if (!log) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening log file " << name << reason << "[end-entry]";
        // An open failure ends the run with code 26; a failed write in CloseLogFile ends it with
        // code 18.
        throw 26;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // The stamp ends in a newline, so the entry's text stands on the line after it, after ": ".
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &local);
    std::fprintf(log, "%s: %s\n", stamp, text.c_str());
    CloseLogFile(log, name, Writer);
}

namespace {

// A log's text in memory and the file it is appended to.
struct PendingLog {
    // The descriptor the text is appended to, and the buffer and size that open_memstream keeps up
    // to date.
    int File = -1;
    char* Text = nullptr;
    size_t Size = 0;
};

// Every access to the map below takes this mutex.
std::mutex PendingLogsMutex;
std::map<FILE*, PendingLog*>& PendingLogs() {
    // A function-local static, created on first use.
    static std::map<FILE*, PendingLog*> logs;
    return logs;
}

}  // namespace

FILE* OpenLogFile(const std::string& name) {
    // Nothing reaches this file until FinishLogFile; the caller writes to the memory stream
    // returned.
    const int file = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return nullptr;
    auto* pending = new PendingLog{file, nullptr, 0};
    FILE* text = open_memstream(&pending->Text, &pending->Size);
    if (!text) {
        // errno is kept across the cleanup so the caller can report why the memory stream failed.
        const int error = errno;
        ::close(file);
        delete pending;
        errno = error;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(PendingLogsMutex);
    PendingLogs()[text] = pending;
    return text;
}

bool FinishLogFile(FILE* log) {
    PendingLog* pending = nullptr;
    {
        std::lock_guard<std::mutex> lock(PendingLogsMutex);
        const auto found = PendingLogs().find(log);
        if (found != PendingLogs().end()) {
            pending = found->second;
            PendingLogs().erase(found);
        }
    }
    errno = 0;
    // A stream not made by OpenLogFile is flushed and closed directly.
    if (!pending) {
        const bool written = std::ferror(log) == 0 && std::fflush(log) == 0;
        const int error = errno;
        const bool closed = std::fclose(log) == 0;
        if (!written) errno = error;
        return written && closed;
    }
    bool ok = std::ferror(log) == 0;
    // The memory stream is closed first, since its buffer and size are final only after that.
    ok = std::fclose(log) == 0 && ok;
    // A failed close that left errno at 0 is reported as ENOMEM.
    int error = ok ? 0 : (errno != 0 ? errno : ENOMEM);
    // One write: an append that no other process's append can cut into.
    size_t done = 0;
    while (ok && done < pending->Size) {
        const ssize_t n = ::write(pending->File, pending->Text + done, pending->Size - done);
        // An interrupted write is retried; a write of zero bytes is reported as EIO.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(pending->File) != 0 && ok) {
        ok = false;
        error = errno;
    }
    std::free(pending->Text);
    delete pending;
    // errno holds the first failure's code, or 0 on success, for the caller to report.
    errno = error;
    return ok;
}

void CloseLogFile(FILE* log, const std::string& name, DiagnosticsWriter* writer) {
    const bool done = FinishLogFile(log);
    // errno is saved straight after FinishLogFile, before the writer is used; EIO stands in when
    // it is 0.
    const int error = errno;
    if (done) return;
    if (writer) {
        *writer << "FATAL: write error " << name << " ! (" << 18 << ")" << SystemReason(error != 0 ? error : EIO)
                << "[end-entry]";
    }
    throw 18;
}

void modelobject::DeleteModule() {
    // A second call does nothing, and the debug message is written only once.
    if (ModuleDeleted) return;
    if (Writer) *Writer << "DEBUG: deleting module " << ModuleName << "[end-entry]";
    ModuleName.clear();
    ControlFilePath.clear();
    LineBuffer.clear();
    SectionName.clear();
    if (ControlFile) {
        std::fclose(ControlFile);
        ControlFile = nullptr;
    }
    ModuleDeleted = true;
}

void modelobject::SetGifGeoreference(double** mask, double originX, double originY, double cellSize) {
    GifMask = mask;
    GifOriginX = originX;
    GifOriginY = originY;
    GifCellSize = cellSize;
}

// Swaps `stream` into the reader for this object's life and puts the previous stream back in the
// destructor; the lent stream is not closed here.
LentControlFile::LentControlFile(modelobject& reader, FILE* stream) : Reader(reader), Previous(reader.ControlFile) {
    Reader.ControlFile = stream;
}

LentControlFile::~LentControlFile() { Reader.ControlFile = Previous; }

void modelobject::OpenControlFile() {
    // Does nothing when a stream is already open, including one lent by LentControlFile.
    if (ControlFile) return;
    ControlFile = std::fopen(ControlFilePath.c_str(), "r");
    if (!ControlFile) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening " << ControlFilePath << reason << "[end-entry]";
        throw 28;
    }
}

void modelobject::CloseControlFile() {
    if (!ControlFile) return;
    const int result = std::fclose(ControlFile);
    // Nulled before the check so a failed close is not attempted again; the failure throws 11.
    ControlFile = nullptr;
    if (result != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }
}

modelobject::ColumnSpan modelobject::ValidColumns(long row) const {
    // Columns are 1-based; without row extents every column of the row is valid.
    if (!RowExtents) return {1, NCols};
    // The row's extent is clamped to 1..NCols: a first of 0 and a last of NCols + 3 give 1 to
    // NCols.
    return {std::max(1, static_cast<int>(RowExtents[row].first)),
            std::min(static_cast<int>(NCols), static_cast<int>(RowExtents[row].last))};
}
