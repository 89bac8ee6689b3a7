/*
 * Maps the lines of compiled control files back to the lines a user wrote, splits text into words
 * at white space and parses them as numbers, integers or plain words, reads and peeks lines from a
 * stream, and owns streams for the length of one read. The line maps live in one function-local
 * list that RecordSourceLines, SourceLine and SourceFile share and search by compiled path. Every
 * scanner skips leading white space, cuts the next word at white space, and accepts it only when
 * the whole word parses, except ScanDoublePrefix, which takes the word's longest parsing start.
 * PeekFilledLine, and LeftoverValueLine through it, put the stream back where it was, so a reader
 * can look ahead before reading the line itself.
 */
#include "framework/control_text.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cmath>

#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "framework/string_helpers.h"
#include "framework/whole_number.h"
#include "framework/system_reason.h"

namespace controltext {

namespace {
// One compiled file's map: Lines[k - 1] is the source line of compiled line k.
struct LineOrigin {
    std::string CompiledPath;
    std::string SourcePath;
    std::vector<int> Lines;
};
// A function-local static, built on first use and kept for the rest of the run.
std::vector<LineOrigin>& LineOrigins() {
    static std::vector<LineOrigin> origins;
    return origins;
}
}  // namespace

// A path already recorded gets its map replaced instead of a second entry, so the lookups, which
// stop at the first match, see the newest map.
void RecordSourceLines(const std::string& compiledPath, const std::string& sourcePath, std::vector<int> sourceLines) {
    for (LineOrigin& origin : LineOrigins()) {
        if (origin.CompiledPath != compiledPath) continue;
        origin.SourcePath = sourcePath;
        origin.Lines = std::move(sourceLines);
        return;
    }
    LineOrigins().push_back({compiledPath, sourcePath, std::move(sourceLines)});
}

std::string SourceLine(const std::string& compiledPath, long compiledLine) {
    for (const LineOrigin& origin : LineOrigins()) {
        if (origin.CompiledPath != compiledPath) continue;
        if (compiledLine >= 1 && static_cast<size_t>(compiledLine) <= origin.Lines.size()) {
            return origin.SourcePath + ", line " + std::to_string(origin.Lines[static_cast<size_t>(compiledLine) - 1]);
        }
        break;
    }
    return compiledPath + ", line " + std::to_string(compiledLine);
}

std::string SourceFile(const std::string& compiledPath) {
    for (const LineOrigin& origin : LineOrigins()) {
        if (origin.CompiledPath == compiledPath) return origin.SourcePath;
    }
    return compiledPath;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool ReadLine(FILE* stream, std::string& line, modelobject& reporter, const std::string& path) {
    line.clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // ferror is checked after the loop, so a failure partway through a line still reaches the
    // report instead of passing for the end of the file.
    if (std::ferror(stream)) reporter.ReadError(path, 1);
    return !line.empty();
}

namespace {
size_t SkipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    return pos;
}
}  // namespace

namespace {
// "nan", "inf" or "infinity" in any letter case, with an optional sign: read
// as what they name, so that the callers can refuse them as no finite
// number by name.
bool NonFiniteWord(std::string_view word, double* value) {
    // The sign comes off before the lower-case compare and goes back on at the end, so "-INF"
    // gives negative infinity.
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan") {
        *value = std::nan("");
    } else if (lower == "inf" || lower == "infinity") {
        *value = HUGE_VAL;
    } else {
        // A decimal number beyond the range of a double ("1e999"): read as
        // the infinity it overflows to.
        if (lower.empty() || lower.find_first_not_of("0123456789.e+-") != std::string::npos) return false;
        // strtod must take the whole word and overflow: "1e999" gives HUGE_VAL and is kept, while
        // a finite word such as "1.5" is refused here.
        char* end = nullptr;
        const double v = std::strtod(lower.c_str(), &end);
        if (end != lower.c_str() + lower.size() || std::isfinite(v)) return false;
        *value = v;
    }
    if (negative) *value = -*value;
    return true;
}
}  // namespace

bool ScanDouble(std::string_view text, double* value, size_t* end) {
    const size_t start = SkipSpace(text, 0);
    size_t stop = start;
    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
    const std::string_view word = text.substr(start, stop - start);
    // The non-finite names are tried only when ParseWholeNumber refuses the word.
    if (!ParseWholeNumber(word, value) && !NonFiniteWord(word, value)) return false;
    if (end) *end = stop;
    return true;
}

bool ScanDoublePrefix(std::string_view text, double* value, size_t* end) {
    const size_t start = SkipSpace(text, 0);
    if (start >= text.size()) return false;
    size_t stop = start;
    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
    // The longest run at the start of the word that is a number.
    for (size_t length = stop - start; length > 0; --length) {
        // The length shrinks by one from the word's end: for "5mg/l" lengths 5 to 2 fail and "5"
        // parses, so end lands just after the 5.
        if (ParseWholeNumber(text.substr(start, length), value) || NonFiniteWord(text.substr(start, length), value)) {
            if (end) *end = start + length;
            return true;
        }
    }
    return false;
}

bool ScanWholeDouble(std::string_view word, double* value) {
    size_t end = 0;
    double v = 0;
    if (!ScanDouble(word, &v, &end)) return false;
    // Anything but white space after the first word fails the whole text: " 1.5 " passes, "1.5 2"
    // does not.
    if (SkipSpace(word, end) != word.size()) return false;
    *value = v;
    return true;
}

bool ScanInt(std::string_view text, int* value, size_t* end) {
    const size_t start = SkipSpace(text, 0);
    size_t stop = start;
    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
    long long v = 0;
    // The limits go to ParseWholeInteger, so the cast below never sees a value outside int.
    if (!ParseWholeInteger(text.substr(start, stop - start), &v, INT32_MIN, INT32_MAX)) return false;
    *value = static_cast<int>(v);
    if (end) *end = stop;
    return true;
}

bool ScanWord(std::string_view text, std::string* word, size_t* end) {
    const size_t start = SkipSpace(text, 0);
    if (start >= text.size()) return false;
    size_t stop = start;
    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
    word->assign(text.substr(start, stop - start));
    if (end) *end = stop;
    return true;
}

std::string_view SkipBlanks(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return text.substr(pos);
}

bool IsBlankLine(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

bool IsSectionHeader(std::string_view line) {
    std::string first;
    if (!ScanWord(line, &first)) return false;
    // A lone "[" is too short; "[a" fails the closing-bracket test.
    return first.size() >= 2 && first.front() == '[' && first.back() == ']';
}

bool PeekFilledLine(FILE* stream, std::string* text, std::string* first, long* line) {
    const long here = std::ftell(stream);
    // The saved position is what the lookahead goes back to; a stream whose position cannot be
    // told reports nothing found.
    if (here < 0) return false;
    bool found = false;
    for (;;) {
        text->clear();
        int c;
        while ((c = std::fgetc(stream)) != EOF && c != '\n') text->push_back(static_cast<char>(c));
        // Empty text at the end of the file means nothing was left; a blank last line without a
        // line end stops the search too.
        if (text->empty() && c == EOF) break;
        if (IsBlankLine(*text)) {
            if (c == EOF) break;
            continue;
        }
        first->clear();
        ScanWord(*text, first);
        found = true;
        break;
    }
    const long after = std::ftell(stream);
    // Clears the end-of-file flag the lookahead may have set, so the caller's next read is not
    // taken for the end.
    std::clearerr(stream);
    // The line number of the line just read: line ends up to its end.
    if (found) *line = modelobject::LineAt(stream, after - 1);
    std::fseek(stream, here, SEEK_SET);
    return found;
}

bool LeftoverValueLine(FILE* stream, std::string* word, long* line) {
    std::string text;
    std::string first;
    long at = 0;
    if (!PeekFilledLine(stream, &text, &first, &at)) return false;
    // A line of only vertical tabs or form feeds is not blank to IsBlankLine yet has no first
    // word; it is read as '[' and refused below.
    const char lead = first.empty() ? '[' : first.front();
    if (!((lead >= '0' && lead <= '9') || lead == '+' || lead == '-' || lead == '.')) return false;
    *word = first;
    *line = at;
    return true;
}

ScopedFile::~ScopedFile() {
    if (Stream) std::fclose(Stream);
}

bool ScopedFile::Open(const std::string& path, const char* mode) {
    // A stream already held is closed first, so one guard never owns two streams.
    if (Stream) std::fclose(Stream);
    Stream = std::fopen(path.c_str(), mode);
    return Stream != nullptr;
}

bool ScopedFile::Close() {
    if (!Stream) return true;
    const int result = std::fclose(Stream);
    Stream = nullptr;
    return result == 0;
}

// The caller now owns the stream and must close it; the destructor then does nothing.
FILE* ScopedFile::Release() {
    FILE* stream = Stream;
    Stream = nullptr;
    return stream;
}

ControlFileSession::ControlFileSession(modelobject& owner, const std::string& path, bool reuseOpen,
                                       const char* openFailure)
    : Owner(owner), Previous(owner.ControlFile), Path(path) {
    // A reused stream leaves Opened null, so neither the destructor nor Close restores or closes
    // anything.
    if (reuseOpen && Previous) return;
    Opened = std::fopen(path.c_str(), "r");
    if (!Opened) {
        const std::string reason = LastSystemReason();
        if (Owner.Writer) *Owner.Writer << openFailure << Path << reason << "[end-entry]";
        // Owner.ControlFile is still the previous stream here, since it is pointed at the new one
        // only after the open succeeds.
        throw 28;
    }
    Owner.ControlFile = Opened;
}

ControlFileSession::~ControlFileSession() {
    if (!Opened) return;
    // The previous stream goes back before the close, so the owner never holds a closed stream.
    Owner.ControlFile = Previous;
    std::fclose(Opened);
}

void ControlFileSession::Close() {
    if (!Opened) return;
    Owner.ControlFile = Previous;
    FILE* stream = Opened;
    // Opened is cleared before the close is checked, so the destructor after the throw does not
    // close the stream a second time.
    Opened = nullptr;
    if (std::fclose(stream) != 0) {
        if (Owner.Writer) *Owner.Writer << "FATAL: error closing " << Path << "[end-entry]";
        throw 11;
    }
}

}  // namespace controltext
