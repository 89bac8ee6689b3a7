/*
 * Scans numbers and integer codes out of joined description texts by hand, then hands only the
 * accepted span to std::from_chars or ParseWholeInteger, so a number stuck to the next keyword (as
 * in "12.5TG") still reads. On failure the position stays put and TokenAt supplies the offending
 * text. KeywordAt is the shared test for where one element ends and the next begins.
 */
#include "routing/routing_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/whole_number.h"

namespace routingtext {

namespace {

// The six characters that isspace treats as blanks in the C locale, tested directly so no locale
// is consulted.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool KeywordAt(std::string_view text, size_t at) {
    for (const char* keyword : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"}) {
        const std::string_view k(keyword);
        // substr clamps at the text's end, so a keyword cut off by the end does not match; `at`
        // must not exceed text.size(), or substr throws std::out_of_range.
        if (text.substr(at, k.size()) == k) return true;
    }
    return false;
}

std::string TokenAt(std::string_view text, size_t position) {
    while (position < text.size() && IsBlank(text[position])) ++position;
    size_t stop = position;
    while (stop < text.size() && !IsBlank(text[stop])) ++stop;
    return std::string(text.substr(position, stop - position));
}

bool ReadWholeNumber(std::string_view text, size_t& position, double& value, std::string* token) {
    size_t at = position;
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
    }
    // Digits before and after the point are counted together: "5.", ".5" and "5" pass, while "."
    // or a sign alone do not.
    bool good = digits > 0;
    if (good && at < text.size() && (text[at] == 'e' || text[at] == 'E') && !KeywordAt(text, at)) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        size_t exponent = 0;
        while (at < text.size() && IsDigit(text[at])) ++at, ++exponent;
        good = exponent > 0;
    }
    if (good && at < text.size() && !IsBlank(text[at]) && !KeywordAt(text, at)) good = false;
    double v = 0;
    if (good) {
        // std::from_chars takes a leading '-' but not '+', so a '+' is stepped over. Requiring ptr
        // to reach `at` makes sure the whole scanned span was read, and an overflow such as
        // "1e999" fails through ec.
        const char* first = text.data() + start + (text[start] == '+' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(first, text.data() + at, v);
        good = ec == std::errc() && ptr == text.data() + at && std::isfinite(v);
    }
    if (!good) {
        if (token) *token = TokenAt(text, start);
        return false;
    }
    value = v;
    position = at;
    return true;
}

bool ReadWholeCode(std::string_view text, size_t& position, long long& value, std::string* token) {
    size_t at = position;
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsBlank(text[at]) && text[at] != '=' && text[at] != '&' && text[at] != '(' &&
           !KeywordAt(text, at))
        ++at;
    long long v = 0;
    if (at == start || !ParseWholeInteger(text.substr(start, at - start), &v)) {
        // A token that ends at its first character, such as an "=" or a keyword right at the
        // start, reports an empty text.
        if (token) *token = at == start ? std::string() : TokenAt(text, start);
        return false;
    }
    value = v;
    position = at;
    return true;
}

std::string NumberText(double value) {
    char buffer[64];
    // Without a format argument std::to_chars writes the shortest text that reads back exactly;
    // "?" marks a failed conversion.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
}

}  // namespace routingtext
