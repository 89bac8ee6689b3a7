#pragma once
// Whole-token numbers: the one rule by which every reader of the model's
// text inputs (control file, grids, stacks, state files, series) takes a
// number.

#include <cstdint>
#include <cstdio>
#include <string_view>

// The one rule for a number in any text the model reads (control file,
// grids, stacks, state files, series): the whole token is one finite decimal
// number. An optional leading "+" or "-", digits with an optional point and
// exponent; nothing before or after it. "0,95", "6.9x", "0x3", "+-1", "2024e",
// "1e", "nan", "inf", a number beyond the range of a double, an empty token
// or one holding a NUL or any other byte are no numbers. `value` is left
// alone when false is returned.
bool ParseWholeNumber(std::string_view token, double* value);

// The same for an integer: an optional sign and decimal digits only, the
// whole token, within lowest..highest ("12.0", "1e3", "0x3", "12a" are none).
bool ParseWholeInteger(std::string_view token, long long* value, long long lowest = INT64_MIN,
                       long long highest = INT64_MAX);

// As strtod for one value of a line, but by the rule above: the next token
// (blanks and tabs skipped) must be one whole number ("inf" and "nan" as
// words are taken too, as strtod takes them; the caller checks them). A
// comment in parentheses may follow a value directly: "0.5(Qice)" is 0.5. On success `*at` moves
// past it; otherwise it stays and false is returned ("6.9\x84" + "890" and
// "0x3" are refused, never read as 6.9 or 0).
bool TakeWholeNumber(const char** at, double* value);

// As fscanf "%lf" by the same rule (with "inf" and "nan" as words): the
// next whitespace-delimited token of `file` must be one whole number; false at the end of the file or when it
// is none (the token is then consumed).
bool ReadWholeNumber(FILE* file, double* value);

// The token of `text` that begins at or after `*pos` (blanks, tabs, line
// ends skipped before it); `*pos` is moved past it. Empty at the end.
std::string_view NextToken(std::string_view text, size_t* pos);
