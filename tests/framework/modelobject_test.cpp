/*
 * Exercises modelobject: its control-file reading, weighted cell statistics, date keys,
 * interpolation and error reporting. Fixture writes the given text to a control file in a
 * temporary directory, opens it as ControlFile and names the module snow_model, so the messages
 * can be matched. Faults surface as thrown int codes, read through ThrownCode: 17 for control-file
 * faults, 18 for write errors and 19 for read errors. Message text is checked either on the
 * console or in the diagnostics file that xml() reads back.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "support/test_support.h"

namespace framework_modelobject_test {

using namespace testsupport;

namespace {

// A model object reading a control file with the given text.
struct Fixture {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    // The directory, console and writer are declared first, so they are built before object
    // receives the writer's address.
    modelobject object;
    explicit Fixture(const std::string& controlText) : object(&writer, dir.file("control.txt")) {
        WriteFile(dir.file("control.txt"), controlText);
        object.ModuleName = "snow_model";
        // The file is opened only after its text is written, so the reads see that text.
        object.ControlFile = std::fopen(object.ControlFilePath.c_str(), "r");
    }
    // This closes the writer before reading its file, so call it only after the last diagnostic of
    // a test.
    std::string xml() {
        writer.Close();
        return ReadFile(dir.file("d.xml"));
    }
};

using testsupport::ThrownCode;

}  // namespace

// A header counts only as the first word of a line, with leading blanks allowed. So "value [b]" is
// skipped, and the indented "[b]" with trailing text matches.
TEST(FindSection, FirstWordOfALineOnly) {
    Fixture f("[a]\n1\nvalue [b]\n  [b]  trailing text\n2\n[last]");
    EXPECT_TRUE(f.object.FindSection("[b]", true));
    int v = 0;
    // After a header matches, the rest of its line is skipped, so the next value read is the 2 on
    // the following line.
    f.object.ReadValue(f.object.ControlFile, "%d", &v, "value");
    EXPECT_EQ(v, 2);
    // Each search starts again from the top of the file, so an earlier section is still found.
    EXPECT_TRUE(f.object.FindSection("[a]", true));  // rewinds
    // a header on a last line without line end counts as missing
    EXPECT_FALSE(f.object.FindSection("[last]", false));
    EXPECT_FALSE(f.object.FindSection("[missing]", false));
    // With true, a missing section throws 17 instead of returning false.
    EXPECT_EQ(ThrownCode([&] { f.object.FindSection("[missing]", true); }), 17);
    const auto xml = f.xml();
    EXPECT_NE(xml.find("error in control file, [missing]; (EOF)not found!"), std::string::npos) << xml;
}

TEST(ReadValue, StoresValueAndKeepsRestOfLine) {
    Fixture f("12   free text here\n3.5e2 x\n7 8 pair\n");
    int i = 0;
    double d = 0;
    long a = 0, b = 0;
    std::string rest;
    // ReadValue returns the number of values read, and it hands back the rest of the line, blanks
    // and line end included.
    EXPECT_EQ(f.object.ReadValue(f.object.ControlFile, "%d", &i, "count", &rest), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(rest, "   free text here\n");
    f.object.ReadValue(f.object.ControlFile, "%lf", &d, "value", &rest);
    EXPECT_EQ(d, 350.0);
    EXPECT_EQ(f.object.ReadTwoValues(f.object.ControlFile, "%ld %ld", &a, &b, "pair", &rest), 2);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
}

TEST(ReadValue, UnreadableValueEchoesWordAndFails17) {
    Fixture f("abc def\n");
    int i = 0;
    EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%d", &i, "number of layers"); }), 17);
    // The diagnostics show the place and then the unreadable word on an entry of its own before
    // the level-0 error. The module name runs straight into "not found!".
    auto lines = DiagLines(f.xml());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].description, "--&gt; In .;  Next line in Ruvex control file: ");
    EXPECT_EQ(lines[2].description, "abc");
    EXPECT_EQ(lines[3].level, 0);
    EXPECT_EQ(lines[3].description, "error in control file, number of layers; snow_modelnot found!");
}

// Every integer of the control file is checked against the range of its
// target: no value wraps around (4294967320 read as an int is not 24).
TEST(ReadValue, IntegersBeyondTheirRangeFail17NamingTheValue) {
    struct Case {
        const char* text;
        int code;
        long long expected;  // when read
        const char* message;
    };
    const Case intCases[] = {
        {"4294967320\n", 17, 0, "count; snow_model: the value 4294967320 lies outside -2147483648 to 2147483647"},
        {"2147483648\n", 17, 0, "the value 2147483648 lies outside"},
        {"-2147483649\n", 17, 0, "the value -2147483649 lies outside"},
        {"99999999999999999999999999\n", 17, 0, "the value 99999999999999999999999999 lies outside"},
        {"2147483647 rest\n", 0, 2147483647, ""},
        {"  -2147483648\n", 0, -2147483648LL, ""},
        {"+12 # comment\n", 0, 12, ""},
        {"+12abc\n", 17, 0, "the value +12abc is not a whole number"},
        {"6o\n", 17, 0, "count; snow_model: the value 6o is not a whole number"},
    };
    for (const Case& c : intCases) {
        SCOPED_TRACE(c.text);
        Fixture f(c.text);
        int value = -1;
        // A code of 0 marks a case that reads without throwing.
        EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%d", &value, "count"); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(value, c.expected);
        } else {
            EXPECT_NE(f.console.str().find(c.message), std::string::npos) << f.console.str();
        }
    }
    // Wider targets take wider values; a 64-bit target refuses only beyond 64 bits.
    Fixture f("4294967320\n9223372036854775808\n");
    long long wide = 0;
    f.object.ReadValue(f.object.ControlFile, "%lld", &wide, "wide");
    EXPECT_EQ(wide, 4294967320LL);
    EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%lld", &wide, "wide"); }), 17);
    // The unreadable case keeps its echo.
    Fixture g("-x\n");
    int i = 0;
    EXPECT_EQ(ThrownCode([&] { g.object.ReadValue(g.object.ControlFile, "%d", &i, "count"); }), 17);
    EXPECT_NE(g.console.str().find("count; snow_modelnot found!"), std::string::npos);
}

TEST(ReadValue, FloatingPointValuesMustBeFinite) {
    // NaN, both infinities and 1e999, which overflows to infinity, are all refused with 17.
    for (const char* text : {"nan\n", "inf\n", "-Infinity\n", "1e999\n"}) {
        SCOPED_TRACE(text);
        Fixture f(text);
        double d = 0;
        EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%lf", &d, "latitude"); }), 17);
        EXPECT_NE(f.console.str().find("latitude; snow_model: the value "), std::string::npos) << f.console.str();
        EXPECT_NE(f.console.str().find("is not a finite number"), std::string::npos) << f.console.str();
    }
    Fixture f("95\n");
    double d = 0;
    f.object.ReadValue(f.object.ControlFile, "%lf", &d, "latitude");
    // The range check runs as a separate call after a successful read.
    EXPECT_EQ(ThrownCode([&] { f.object.RequireRange(d, -90, 90, "latitude"); }), 17);
    EXPECT_NE(f.console.str().find("the value 95 lies outside -90 to 90"), std::string::npos) << f.console.str();
}

// A number is a whole word: what "%lf" would read of "6o" or "3a-5" is no
// value. The entry names the file, the line, the description and the word.
TEST(ReadValue, NumbersAreWholeWords) {
    struct Case {
        const char* text;
        int code;
        double expected;
        const char* message;
    };
    // A comment or tab after the number is allowed, and blank lines before it are skipped. A word
    // that begins with a letter, as in "x6", gets the "not found!" message.
    const Case cases[] = {
        {"6 # six\n", 0, 6, ""},
        {"\n  -2.5e-3\trest\n", 0, -2.5e-3, ""},
        {"6o\n", 17, 0, "interval; snow_model: the value 6o is not a number"},
        {"3a-5\n", 17, 0, "the value 3a-5 is not a number"},
        {"1e\n", 17, 0, "the value 1e is not a number"},
        {"1e\x80\x81-7\n", 17, 0, "is not a number"},
        {"0x\n", 17, 0, "is not a number"},
        {"x6\n", 17, 0, "interval; snow_modelnot found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f(std::string("# line 1\n") + c.text);
        modelobject::ReadRestOfLine(f.object.ControlFile, nullptr);
        double d = -1;
        EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%lf", &d, "interval"); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(d, c.expected);
        } else {
            EXPECT_NE(f.console.str().find(c.message), std::string::npos) << f.console.str();
        }
    }
    // The line is that of the word in the file, after blank lines too.
    Fixture f("1\n\n\n  2x\n");
    double a = 0, b = 0;
    f.object.ReadValue(f.object.ControlFile, "%lf", &a, "first");
    EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%lf", &b, "second"); }), 17);
    EXPECT_NE(f.console.str().find(", line 4)"), std::string::npos) << f.console.str();
    // The range reader names the range.
    Fixture g("1e300\n");
    EXPECT_EQ(ThrownCode([&] { g.object.ReadValueInRange(g.object.ControlFile, &a, -24, 24, "time shift"); }), 17);
    EXPECT_NE(g.console.str().find("time shift; snow_model: the value 1e300 lies outside -24 to 24"),
              std::string::npos)
        << g.console.str();
}

// A word read with "%s" into a std::string may be of any length. The extra argument 100 caps it,
// so the second 5000-character word fails with 17.
TEST(ReadValue, WordsOfAnyLengthAndTheirLimit) {
    const std::string longWord(5000, 'x');
    Fixture f(longWord + " rest\n" + longWord + "\n");
    std::string word;
    f.object.ReadValue(f.object.ControlFile, "%s", &word, "file name");
    EXPECT_EQ(word, longWord);
    EXPECT_EQ(ThrownCode([&] { f.object.ReadValue(f.object.ControlFile, "%s", &word, "grid name", nullptr, 100); }),
              17);
}

TEST(CellStatistics, WeightedAccumulation) {
    Fixture f("");
    auto& o = f.object;
    double w, mn, mx, s, mean, sd;
    // Values at or below the threshold plus 1 are ignored, so with -9999 both -9999 and -9998
    // leave the sums unchanged.
    o.ResetCellStatistics(-9999);
    o.AddCellStatistics(5, 1);
    o.AddCellStatistics(-9999, 1);  // at or below threshold + 1: ignored
    o.AddCellStatistics(-9998, 1);
    o.GetCellStatistics(&w, &mn, &mx, &s, &mean, &sd);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(mn, 5);
    EXPECT_EQ(mx, 5);
    EXPECT_EQ(mean, 5);
    // With only one counted value, the standard deviation stays at the threshold value.
    EXPECT_EQ(sd, -9999);

    o.ResetCellStatistics(-9999);
    for (double v : {3.0, 7.0, 5.0}) o.AddCellStatistics(v, 0.5);
    o.GetCellStatistics(&w, &mn, &mx, &s, &mean, &sd);
    EXPECT_EQ(mn, 3);
    EXPECT_EQ(mx, 7);
    EXPECT_DOUBLE_EQ(w, 1.5);
    // The mean is weighted: (3 + 7 + 5) × 0.5 / 1.5 = 5.
    EXPECT_DOUBLE_EQ(mean, 5);
    // With a total weight of 1.5, the standard deviation is still left at the threshold value.
    EXPECT_EQ(sd, -9999);

    o.ResetCellStatistics(-9999);
    for (double v : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) o.AddCellStatistics(v, 1);
    o.GetCellStatistics(&w, &mn, &mx, &s, &mean, &sd);
    EXPECT_DOUBLE_EQ(mean, 5);
    // Here the squared deviations from the mean 5 sum to 9+1+1+1+0+0+4+16 = 32, and they are
    // divided by 7, one less than the total weight.
    EXPECT_NEAR(sd, std::sqrt(32.0 / 7.0), 1e-12);

    o.ResetCellStatistics(-9999);
    o.GetCellStatistics(&w, &mn, &mx, &s, &mean, &sd);
    // After a reset with nothing added, the mean reports the threshold value.
    EXPECT_EQ(mean, -9999);
}

TEST(DateKey, OrdersDates) {
    // A day step of 250 is larger than any hour up to 24, so hours never reach the next day.
    // December 31 at hour 24 gives a month part of 12·7750 + 7774 = 100774, below 101000 for
    // January 1 at hour 0 of the next year.
    EXPECT_EQ(DateKey(2016, 12, 31, 24), 2016 * 93000 + 12 * 7750 + 31 * 250 + 24);
    EXPECT_GT(DateKey(2016, 12, 31, 24), DateKey(2016, 12, 31, 23));
    EXPECT_GT(DateKey(2016, 12, 31, 24), DateKey(2016, 2, 29, 24));
    EXPECT_LT(DateKey(2016, 3, 5, 24), DateKey(2016, 3, 6, 1));
    EXPECT_LT(DateKey(2016, 12, 31, 24), DateKey(2017, 1, 1, 0));
    Fixture f("");
    f.object.SetEndDate(2016, 12, 31, 24);
    // SetEndDate stores the end as a date key, so it can be compared with other keys.
    EXPECT_EQ(f.object.EndKey, DateKey(2016, 12, 31, 24));
}

TEST(ModelObject, InterpolateAndErrors) {
    Fixture f("");
    // This is linear interpolation between (1, 10) and (3, 20) at 2. When both x values are equal,
    // the first y is returned.
    EXPECT_DOUBLE_EQ(f.object.Interpolate(1, 10, 3, 20, 2), 15);
    EXPECT_DOUBLE_EQ(f.object.Interpolate(1, 10, 1, 20, 2), 10);
    EXPECT_EQ(ThrownCode([&] { f.object.WriteError("out.asc", 3); }), 18);
    EXPECT_EQ(ThrownCode([&] { f.object.ReadError("in.asc", 4); }), 19);
    // DeleteModule logs the module's removal, and the xml check below looks for that entry.
    f.object.DeleteModule();
    const auto xml = f.xml();
    EXPECT_NE(xml.find("write error out.asc ! (3)"), std::string::npos);
    EXPECT_NE(xml.find("read error in.asc ! (4)"), std::string::npos);
    EXPECT_NE(xml.find("deleting module snow_model"), std::string::npos);
}

}  // namespace framework_modelobject_test
