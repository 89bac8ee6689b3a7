/*
 * Parses and prints the numbers of control, table and state files. The parsers accept only plain
 * decimal or exponent numbers, and the token readers also take inf, infinity and nan. A token ends
 * at white space or at an opening parenthesis. The printers write each double in the shortest text
 * that reads back to the same value, with a fast path for small whole numbers. The remaining
 * helpers split text, cut strings, read lines and join paths.
 */
#include "framework/string_helpers.h"
#include "framework/whole_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {
// The six white-space characters of the C locale, tested without the locale so that parsing does
// not depend on it.
bool TokenSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

bool ParseWholeNumber(std::string_view token, double* value) {
    // Only one leading plus is removed, because from_chars takes a minus but no plus; a sign after
    // it ("+-5", "++5") is refused. Example: "+1.5e3" becomes "1.5e3" and gives 1500.
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        if (!token.empty() && (token.front() == '-' || token.front() == '+')) return false;
    }
    if (token.empty()) return false;
    // Only digits, a point, signs and an exponent letter may appear: this
    // keeps out "nan", "inf" and every other word from_chars might know.
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    double parsed = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
    // The whole token must be consumed and finite: "1.5.2" stops at the second point, and "1e999"
    // fails as out of range, so *value keeps what it held.
    if (result.ec != std::errc() || result.ptr != token.data() + token.size() || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

bool ParseWholeInteger(std::string_view token, long long* value, long long lowest, long long highest) {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    if (token.empty()) return false;
    for (const char c : token) {
        if (c < '0' || c > '9') return false;
    }
    // The magnitude is read unsigned so that the lowest value, whose magnitude is one more than
    // INT64_MAX, can be formed; a magnitude beyond 64 bits fails in from_chars.
    unsigned long long magnitude = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), magnitude);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size()) return false;
    long long parsed = 0;
    if (negative) {
        if (magnitude > static_cast<unsigned long long>(INT64_MAX) + 1) return false;
        // INT64_MIN is set directly because negating INT64_MAX + 1 as a signed number would
        // overflow. Example: "-9223372036854775808" gives INT64_MIN.
        parsed = magnitude == static_cast<unsigned long long>(INT64_MAX) + 1 ? INT64_MIN
                                                                             : -static_cast<long long>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long long>(INT64_MAX)) return false;
        parsed = static_cast<long long>(magnitude);
    }
    // The caller's bounds apply last, so "-5" with lowest 0 is refused and *value is left
    // untouched.
    if (parsed < lowest || parsed > highest) return false;
    *value = parsed;
    return true;
}

namespace {
// "inf", "infinity" or "nan" (any letter case, optional sign), as a state
// file may hold them where a value has no bound; the readers check them.
bool NonFiniteToken(std::string_view token, double* value) {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    // Letters are folded to lower case by hand, so "-INF" gives minus HUGE_VAL and "NaN" a NaN;
    // any other word, an empty token included, gives false.
    std::string lower(token);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "nan") *value = std::nan("");
    else if (lower == "inf" || lower == "infinity") *value = HUGE_VAL;
    else return false;
    if (negative) *value = -*value;
    return true;
}
}  // namespace

bool TakeWholeNumber(const char** at, double* value) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    // *at moves to the token's end only on success: "  0.5(Qice)" leaves it at the "(", and a
    // failure leaves it where it was.
    const char* start = p;
    // A comment in parentheses may follow a value directly ("0.5(Qice)").
    while (*p != '\0' && !TokenSpace(*p) && *p != '(') ++p;
    const std::string_view token(start, static_cast<size_t>(p - start));
    if (!ParseWholeNumber(token, value) && !NonFiniteToken(token, value)) return false;
    *at = p;
    return true;
}

bool ReadWholeNumber(FILE* file, double* value) {
    int c = std::fgetc(file);
    while (c != EOF && TokenSpace(static_cast<char>(c))) c = std::fgetc(file);
    // Nothing but white space before the end gives false without touching *value.
    if (c == EOF) return false;
    std::string token;
    while (c != EOF && !TokenSpace(static_cast<char>(c)) && c != '(') {
        token.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    // The character that ended the token goes back to the stream, so a following "(" or line end
    // stays for the next read; a token that fails to parse stays consumed.
    if (c != EOF) std::ungetc(c, file);
    return ParseWholeNumber(token, value) || NonFiniteToken(token, value);
}

std::string_view NextToken(std::string_view text, size_t* pos) {
    // When only white space remains, the result is an empty view and *pos ends at the text's end;
    // otherwise *pos stops right after the token.
    size_t p = *pos;
    while (p < text.size() && TokenSpace(text[p])) ++p;
    const size_t start = p;
    while (p < text.size() && !TokenSpace(text[p])) ++p;
    *pos = p;
    return text.substr(start, p - start);
}

size_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& list) {
    // A quote counts as a delimiter when the caller lists it; only otherwise does a leading quote
    // start a piece that runs to its closing quote across delimiters.
    const bool quotesSplit = delimiters.find('"') != std::string::npos;
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos && pos < text.size()) {
        size_t end;
        // Example with delimiters " ": the text a "b c" d gives the pieces a, "b c" with its
        // quotes, and d.
        if (text[pos] == '"' && !quotesSplit) {
            size_t close = std::string::npos;
            for (size_t k = pos + 1; k < text.size(); ++k) {
                if (text[k] != '"') continue;
                // A quote after one backslash is escaped and the search goes on; after two
                // backslashes it is the backslash that is escaped, so the quote closes.
                const bool escaped = k >= 1 && text[k - 1] == '\\' && !(k >= 2 && text[k - 2] == '\\');
                if (!escaped) {
                    close = k;
                    break;
                }
            }
            // An unclosed quote makes the rest of the text one piece and ends the split.
            if (close == std::string::npos) {
                list.push_back(text.substr(pos));
                break;
            }
            list.push_back(text.substr(pos, close - pos + 1));
            end = close + 2;  // the character after the closing quote is skipped
        } else {
            end = text.find_first_of(delimiters, pos);
            if (end == std::string::npos) end = text.size();
            list.push_back(text.substr(pos, end - pos));
        }
        if (end >= text.size()) break;
        pos = text.find_first_not_of(delimiters, end);
    }
    // The count includes any pieces the list held before the call.
    return list.size();
}

long FindSubstringOffset(const std::string& text, const std::string& pattern) {
    const size_t pos = text.find(pattern);
    return pos == std::string::npos ? 0 : static_cast<long>(pos);
}

std::string& CutSubstring(std::string& buffer, long start, long length) {
    if (start < 0 || length < 0) return buffer;
    // A start at or past the end empties the buffer.
    if (static_cast<size_t>(start) >= buffer.size()) {
        buffer.clear();
        return buffer;
    }
    // substr clamps the count to the text's end. Example: "abcdef" with start 2 and length 2 keeps
    // "cde"; with length 10 it keeps "cdef".
    buffer = buffer.substr(static_cast<size_t>(start), static_cast<size_t>(length) + 1);
    return buffer;
}

int ShortestChars(char* text, double value) {
    // NaN fails the comparison and takes the general path.
    if (std::fabs(value) < 100000.0) {
        // The cast is exact for magnitudes below 100000, and the comparison holds only for whole
        // values: 42.0 gives "42", while 0.5 goes on to to_chars.
        const int whole = static_cast<int>(value);
        if (whole == value) {
            char* p = text;
            // signbit, rather than a comparison, keeps minus zero as "-0", so it reads back with
            // its sign.
            if (std::signbit(value)) *p++ = '-';
            unsigned digits = static_cast<unsigned>(whole < 0 ? -whole : whole);
            // At most five digits reach this point, so eight places suffice.
            char reversed[8];
            int n = 0;
            do {
                reversed[n++] = static_cast<char>('0' + digits % 10);
                digits /= 10;
            } while (digits != 0);
            while (n > 0) *p++ = reversed[--n];
            return static_cast<int>(p - text);
        }
    }
    // to_chars without a format gives the shortest text that reads back to the same value. It
    // writes no terminating zero, so callers rely on the returned length. Infinities also come out
    // here.
    const auto result = std::to_chars(text, text + 32, value);
    return static_cast<int>(result.ptr - text);
}

std::string ShortestText(double value) {
    char buffer[32];
    return std::string(buffer, static_cast<size_t>(ShortestChars(buffer, value)));
}

void AppendShortest(std::string& out, double value) {
    char buffer[32];
    out.append(buffer, static_cast<size_t>(ShortestChars(buffer, value)));
}

void AppendGridRows(std::string& out, double** grid, int first, int last, int columns) {
    // One run spans all rows, so a row that begins with the value that ended the row before reuses
    // its text; a first row above the last writes nothing.
    ShortestRun run;
    for (int i = first; i <= last; ++i) {
        for (int j = 1; j <= columns; ++j) {
            if (j > 1) out += ' ';
            run.Append(out, grid[i][j]);
        }
        out += '\n';
    }
}

bool ReadTextLine(FILE* file, std::string* line) {
    line->clear();
    int ch = std::fgetc(file);
    // A file that ends in the middle of a line still yields that line with true; an empty line
    // gives true with an empty string, and a carriage return before the newline stays in the line.
    if (ch == EOF) return false;
    for (; ch != EOF && ch != '\n'; ch = std::fgetc(file)) *line += static_cast<char>(ch);
    return true;
}

bool BlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

std::string InDirectory(const std::string& directory, const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '~') return name;
    // The directory is joined without adding a separator, so it must end with one: "out/" and
    // "a.grd" give "out/a.grd"; an empty name comes back empty.
    return directory + name;
}
