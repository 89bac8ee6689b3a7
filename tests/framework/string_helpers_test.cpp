/*
 * Tests the text helpers of the framework in three groups. The first splits text at a set of
 * delimiter characters while keeping quoted pieces whole, finds substrings and cuts a string in
 * place. The second holds the fast number writers (single values, runs of values and grid rows),
 * each compared with std::to_chars' plain shortest round-trip text over a dense run of integers,
 * chosen edge values and random bit patterns. The third holds the strict parsers, which accept one
 * whole decimal number or integer per token and leave the output untouched on refusal, and a
 * tokenizer that walks the blank-separated words of a line.
 */
#include "framework/string_helpers.h"
#include "framework/whole_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace framework_string_helpers_test {

namespace {

using Pieces = std::vector<std::string>;

// Runs of delimiters yield no empty pieces, and the quote characters stay part of their piece.
TEST(SplitString, CutsAtDelimitersAndKeepsQuotedPiecesWhole) {
    struct Case {
        std::string text;
        std::string delimiters;
        Pieces pieces;
    };
    const Case cases[] = {
        {" a, b;;c ", "\t ;,", {"a", "b", "c"}},
        {"x \"a b\" y", " ", {"x", "\"a b\"", "y"}},
        {"\"a;b\";c", ";", {"\"a;b\"", "c"}},
        // An escaped quote does not close the piece; an escaped backslash does not escape it.
        {"\"a\\\" b\" c", " ", {"\"a\\\" b\"", "c"}},
        {"\"a\\\\\" b", " ", {"\"a\\\\\"", "b"}},
        // Without a closing quote the piece runs to the end of the text.
        {"x \"a b", " ", {"x", "\"a b"}},
        // A quote among the delimiters is a delimiter like any other.
        {"x\"y\"z", "\"", {"x", "y", "z"}},
        // The character after the closing quote is passed over.
        {"\"a\"b c", " ", {"\"a\"", "c"}},
        {"\n1\t2\n", "\n\t ;,", {"1", "2"}},
        {"", " ", {}},
        {" ;, ", "\t ;,", {}},
        {"whole", "", {"whole"}},
    };
    for (const Case& c : cases) {
        Pieces list;
        EXPECT_EQ(SplitString(c.text, c.delimiters, list), c.pieces.size()) << c.text;
        EXPECT_EQ(list, c.pieces) << c.text;
    }
}

// The returned count is the list's size after appending, not the number of new pieces: 1 kept plus
// 3 new gives 4.
TEST(SplitString, AppendsToTheListAndReturnsItsSize) {
    Pieces list = {"kept"};
    EXPECT_EQ(SplitString(" a, b;;c ", "\t ;,", list), 4u);
    EXPECT_EQ(list, (Pieces{"kept", "a", "b", "c"}));
}

// Zero stands both for a match at the very start and for no match, as "grid" and ".gif" show;
// "a.b.c" gives the first dot at 1.
TEST(FindSubstringOffset, GivesTheOffsetOrZero) {
    EXPECT_EQ(FindSubstringOffset("grid.asc", ".asc"), 4);
    EXPECT_EQ(FindSubstringOffset("a.b.c", "."), 1);
    EXPECT_EQ(FindSubstringOffset("grid.asc", "grid"), 0);
    EXPECT_EQ(FindSubstringOffset("grid.asc", ".gif"), 0);
    EXPECT_EQ(FindSubstringOffset("", "x"), 0);
}

// With start 1 and length 3, "abcdefg" keeps indices 1 through 4, "bcde"; a length past the end is
// clipped, a start equal to the size leaves "", and a negative start or length leaves the text
// unchanged.
TEST(CutSubstring, KeepsLengthPlusOneCharactersFromStart) {
    struct Case {
        std::string text;
        long start, length;
        std::string kept;
    };
    const Case cases[] = {
        {"abcdefg", 1, 3, "bcde"},  {"abcdefg", 0, 0, "a"},      {"abcdefg", 4, 10, "efg"},
        {"abcdefg", 6, 0, "g"},     {"abcdefg", 7, 0, ""},       {"abcdefg", -1, 3, "abcdefg"},
        {"abcdefg", 1, -1, "abcdefg"}, {std::string(3000, 'x') + "yz", 3000, 1, "yz"},
    };
    for (const Case& c : cases) {
        std::string buffer = c.text;
        std::string& result = CutSubstring(buffer, c.start, c.length);
        // The result must be a reference to the buffer passed in, not a copy.
        EXPECT_EQ(&result, &buffer);
        EXPECT_EQ(buffer, c.kept) << c.text << " " << c.start << " " << c.length;
    }
}


// The plain shortest text, as the writers had it before the cheaper paths.
std::string PlainShortest(double value) {
    // to_chars with no format gives the shortest text that reads back to the same double; 64 bytes
    // is more than any such text needs.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Failures print the raw bits, because the text alone hides a NaN's payload and the sign of zero.
std::string Bits(double value) { return std::to_string(std::bit_cast<uint64_t>(value)); }

// Values whose text the whole-number path or its edges decide: the limits of
// the path, its neighbours, signed zeros, what no number is and the ends of
// the range.
std::vector<double> EdgeValues() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, -9999.0, 1.0, -1.0, 99999.0, -99999.0, 100000.0, -100000.0,
                                  100001.0, 99999.5, -99999.5, 0.5, -0.5, 1e5 - 1e-11, 123456.0, 1e6, 1e15,
                                  9007199254740992.0, 9223372036854775808.0, 1e22, 1e23, 4294967296.0,
                                  2147483648.0, -2147483649.0, 1e-7, 12345.678, 1.5e-300, inf, -inf,
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                  std::bit_cast<double>(uint64_t{0x7ff8000000000123}),
                                  std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest()};
    // For each magnitude and each sign this adds the neighbour one step toward zero and the one
    // step away from it, since s * 2 lies farther out with the same sign: 100000 gives one value
    // just below and one just above.
    for (double v : {1.0, 10.0, 99999.0, 100000.0, 65536.0}) {
        for (double s : {v, -v}) {
            values.push_back(std::nextafter(s, 0.0));
            values.push_back(std::nextafter(s, s * 2));
        }
    }
    return values;
}

TEST(ShortestChars, MatchesThePlainShortestTextOnEveryWholeNumberOfThePathAndOnEdges) {
    char text[32];
    // Every integer from -100001 to 100001 is checked; ASSERT stops at the first mismatch instead
    // of reporting thousands.
    for (int n = -100001; n <= 100001; ++n) {
        const double value = n;
        ASSERT_EQ(std::string(text, static_cast<size_t>(ShortestChars(text, value))), PlainShortest(value)) << n;
    }
    for (double value : EdgeValues()) {
        EXPECT_EQ(std::string(text, static_cast<size_t>(ShortestChars(text, value))), PlainShortest(value))
            << Bits(value);
        EXPECT_EQ(ShortestText(value), PlainShortest(value)) << Bits(value);
        std::string appended = "x";
        AppendShortest(appended, value);
        EXPECT_EQ(appended, "x" + PlainShortest(value)) << Bits(value);
    }
}

TEST(ShortestChars, MatchesThePlainShortestTextBitForBitOnRandomValues) {
    // The fixed seed makes the 400000 values the same on every run, so a failure can be reproduced
    // from its printed bits.
    testsupport::RandomCases random(0x6a09e667f3bcc909ULL);
    char text[32];
    for (int k = 0; k < 400000; ++k) {
        double value = 0;
        // Five kinds take turns by k % 5: raw bit patterns, uniform values, rounded integers,
        // values scaled by powers of two from 2^-60 to 2^59, and integers nudged one step toward a
        // random point.
        switch (k % 5) {
            case 0: value = std::bit_cast<double>(random.Next()); break;  // any bits: subnormals, NaN, inf
            case 1: value = random.Uniform(-2e5, 2e5); break;
            case 2: value = std::round(random.Uniform(-2e5, 2e5)); break;
            case 3: value = std::ldexp(random.Uniform(1, 2), static_cast<int>(random.Next() % 120) - 60); break;
            case 4: value = std::nextafter(std::round(random.Uniform(-1.2e5, 1.2e5)), random.Uniform(-2e5, 2e5)); break;
        }
        ASSERT_EQ(std::string(text, static_cast<size_t>(ShortestChars(text, value))), PlainShortest(value))
            << Bits(value);
    }
}

TEST(ShortestRun, WritesEachValueAsThePlainShortestTextWhateverCameBefore) {
    // Repeats, and neighbours that compare equal but differ in their bits.
    testsupport::RandomCases random(0xbb67ae8584caa73bULL);
    std::vector<double> pool = EdgeValues();
    for (int k = 0; k < 40; ++k) pool.push_back(random.Uniform(-50, 50));
    ShortestRun run;
    std::string written, plain;
    double value = pool[0];
    for (int k = 0; k < 200000; ++k) {
        // Two times in three a new value is drawn from the pool; otherwise the previous one
        // repeats, so the run sees both repeats and changes.
        if (random.Next() % 3 != 0) value = pool[random.Next() % pool.size()];
        run.Append(written, value);
        written += ' ';
        plain += PlainShortest(value) + ' ';
    }
    EXPECT_EQ(written, plain);
    std::string grid;
    // The output begins at row[1], so row[0] never shows; 0 and -0 compare equal but must still be
    // written differently when they follow each other.
    double row[] = {0, 0.0, -0.0, -0.0, 0.0, 2.5, 2.5, -9999, -9999};
    double* rows[] = {nullptr, row};
    AppendGridRows(grid, rows, 1, 1, 8);
    EXPECT_EQ(grid, "0 -0 -0 0 2.5 2.5 -9999 -9999\n");
}

}  // namespace

namespace {

// Accepts a sign, a leading or trailing dot and an exponent; refuses a comma, hex, doubled signs,
// an exponent with no digits, trailing letters, nan and inf, overflow such as 1e999, empty or
// lone-sign tokens, a leading blank, a stray byte and an embedded NUL.
TEST(ParseWholeNumber, TakesOneWholeFiniteDecimalNumberAndNothingElse) {
    struct Case {
        std::string token;
        bool whole;
        double value;
    };
    const Case cases[] = {
        {"0.95", true, 0.95},     {"-3.4e38", true, -3.4e38}, {"+12", true, 12},  {"1.", true, 1},
        {".5", true, 0.5},        {"1e-3", true, 1e-3},       {"7E+2", true, 700},
        {"0,95", false, 0},       {"0x3", false, 0},          {"+-1", false, 0},  {"-+1", false, 0},
        {"--1", false, 0},        {"++1", false, 0},          {"2024e", false, 0}, {"1e", false, 0},
        {"6o", false, 0},         {"3a-5", false, 0},         {"nan", false, 0},  {"inf", false, 0},
        {"-inf", false, 0},       {"1e999", false, 0},        {"", false, 0},     {"+", false, 0},
        {"-", false, 0},          {".", false, 0},            {"1-2", false, 0},  {" 1", false, 0},
        {std::string("6.9\x84" "890"), false, 0}, {std::string("1\0" "5", 3), false, 0},
    };
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_EQ(ParseWholeNumber(c.token, &value), c.whole) << c.token;
        // A refused token must leave value at its preset -1.
        EXPECT_EQ(value, c.whole ? c.value : -1) << c.token;
    }
}

// The whole int64 range is accepted, INT64_MIN included, and optional bounds narrow it; one past
// INT64_MAX, or "10" against an upper bound of 9, is refused without writing value.
TEST(ParseWholeInteger, TakesDecimalDigitsWithinTheRangeOnly) {
    long long value = -1;
    EXPECT_TRUE(ParseWholeInteger("2001", &value));
    EXPECT_EQ(value, 2001);
    EXPECT_TRUE(ParseWholeInteger("-9223372036854775808", &value));
    EXPECT_EQ(value, INT64_MIN);
    EXPECT_TRUE(ParseWholeInteger("+7", &value, 0, 9));
    EXPECT_EQ(value, 7);
    value = -1;
    for (const char* token : {"12.0", "1e3", "0x3", "12a", "+-1", "", "-", "9223372036854775808", "10"}) {
        EXPECT_FALSE(ParseWholeInteger(token, &value, INT64_MIN, token == std::string("10") ? 9 : INT64_MAX))
            << token;
        EXPECT_EQ(value, -1) << token;
    }
}

TEST(NextToken, WalksTheTokensOfALine) {
    // Tabs, carriage returns and newlines separate tokens as blanks do; once the tokens are used
    // up the result is empty and pos rests at the end.
    const std::string text = "  a\tbb \r\n c";
    size_t pos = 0;
    EXPECT_EQ(NextToken(text, &pos), "a");
    EXPECT_EQ(NextToken(text, &pos), "bb");
    EXPECT_EQ(NextToken(text, &pos), "c");
    EXPECT_EQ(NextToken(text, &pos), "");
    EXPECT_EQ(pos, text.size());
}

}  // namespace

}  // namespace framework_string_helpers_test
