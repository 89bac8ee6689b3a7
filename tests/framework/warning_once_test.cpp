// A WARNING reaches the console once per cause; the diagnostics file keeps
// every one, and the run's summary names each cause that came again with its
// count and the step of its last one.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/reported_causes.h"
#include "support/test_support.h"

namespace framework_warning_once_test {

using namespace testsupport;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(WarningOnce, EachCauseShownOnceAndCountedAtTheEnd) {
    TempDir dir;
    std::ostringstream out, error;
    {
        DiagnosticsWriter w(dir.file("diag.xml"), DiagDebug, out, error);
        // Set-up: the same text twice, and a cause named by its writer.
        w << "WARNING: the state belongs to 31.12.2020 24. h" << "[end-entry]";
        w.Cause("rain: no station in reach of a cell") << "WARNING: rain: 3 of 9 cells have no station" << "[end-entry]";
        w << "WARNING: the state belongs to 31.12.2020 24. h" << "[end-entry]";
        for (int hour = 1; hour <= 3; ++hour) {
            NoteReportStep(hour, 1, 1, 2019);
            w.Visible() << "run 1.1.2019 " << hour << ". h" << "[end-entry]";
            w << "waiting for the coupling file...";  // an open line a repeat leaves as it is
            for (int cell = 1; cell <= 2; ++cell) {
                w.Cause("rain: no station in reach of a cell")
                    << "WARNING: at x=" << 100 * cell << ", y=5 no station within the specified search radius!"
                    << "[end-entry]";
            }
            w << "found it! " << "[end-entry]";
        }
        // Another cause, first seen in a step: shown.
        w << "WARNING: temperature: 2 values lay below the lower limit" << "[end-entry]";
        // Numbers and a width are part of the text that makes the cause.
        w << "WARNING: " << 7 << " cells" << "[end-entry]";
        w << "WARNING: " << 8 << " cells" << "[end-entry]";
        w << "WARNING: " << 7 << " cells" << "[end-entry]";
        w.ReportRepeatedWarnings();
        // Summed up once: a second summary names nothing.
        w.ReportRepeatedWarnings();
    }
    const std::string console = error.str();
    EXPECT_EQ(Count(console, "WARNING: the state belongs to 31.12.2020 24. h\n"), 1u) << console;
    EXPECT_EQ(Count(console, "WARNING: rain: 3 of 9 cells have no station\n"), 1u) << console;
    EXPECT_EQ(Count(console, "specified search radius!"), 0u) << console;
    EXPECT_EQ(Count(console, "WARNING: temperature: 2 values lay below the lower limit\n"), 1u) << console;
    EXPECT_EQ(Count(console, "WARNING: 7 cells\n"), 1u) << console;
    EXPECT_EQ(Count(console, "WARNING: 8 cells\n"), 1u) << console;
    const std::string file = dir.file("diag.xml");
    EXPECT_EQ(Count(console,
                    "WARNING: the state belongs to 31.12.2020 24. h (repeated 1 more time; the diagnostics file " +
                        file + " holds each)\n"),
              1u)
        << console;
    EXPECT_EQ(Count(console, "WARNING: rain: no station in reach of a cell (repeated 6 more times, the last in the "
                             "step of 1.1.2019 3 h; the diagnostics file " +
                                 file + " holds each)\n"),
              1u)
        << console;
    EXPECT_EQ(Count(console, "WARNING: 7 cells (repeated 1 more time, the last in the step of 1.1.2019 3 h"), 1u)
        << console;
    EXPECT_EQ(Count(console, "repeated"), 3u) << console;
    // The open line is neither broken by a repeat nor lost.
    EXPECT_EQ(Count(out.str(), "waiting for the coupling file...found it! \n"), 3u) << out.str();

    // The file keeps every WARNING and no summary.
    const std::string xml = ReadFile(file);
    EXPECT_EQ(XmlProblem(xml), "");
    EXPECT_EQ(Count(xml, "specified search radius!"), 6u);
    EXPECT_EQ(Count(xml, "the state belongs to"), 2u);
    EXPECT_EQ(Count(xml, "repeated"), 0u);
}

// With one console stream (the texts of a component's messages) the rule is
// the same, and a WARNING closed by the next prefix instead of its marker is
// still shown and counted.
TEST(WarningOnce, OneStreamAndUnendedEntries) {
    TempDir dir;
    std::ostringstream console;
    {
        DiagnosticsWriter w(dir.file("diag.xml"), DiagFatal, console);
        w << "WARNING: unended";
        w << "INFO: next" << "[end-entry]";
        w << "WARNING: unended";
        w << "WARNING: ended" << "[end-entry]";
        w << "WARNING: ended" << "[end-entry]";
        w.ReportRepeatedWarnings();
    }
    EXPECT_EQ(console.str(),
              "unendednext\nended\nunended (repeated 1 more time)\nended (repeated 1 more time)\n");
    // A file that takes no WARNINGs is not said to hold them; it holds no summary.
    const std::string xml = ReadFile(dir.file("diag.xml"));
    EXPECT_EQ(Count(xml, "unended"), 0u);
}

}  // namespace framework_warning_once_test
