/*
 * Checks DiagnosticsWriter, which collects streamed text into entries ended by an "[end-entry]"
 * marker or by the next prefixed text. A leading "FATAL: ", "ERROR: ", "WARNING: ", "INFO: ",
 * "DEBUG: " or "SKIP: " picks the level and is stripped. Each entry goes to the console and to an
 * XML file framed by a start line and a finish line, and the file is filtered by the writer's
 * maximum level. The tests capture the console in string streams and read the file back only after
 * the writer is destroyed.
 */
#include "framework/diagnostics_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/test_support.h"

namespace framework_diagnostics_writer_test {

using namespace testsupport;

namespace {

// Holds everything one writer produced: the console text and the whole XML file.
struct Captured {
    std::string console;
    std::string xml;
};

// Runs `write` against a writer at `level` and returns console and file.
template <typename F> Captured Capture(int level, F write) {
    TempDir dir;
    std::ostringstream console;
    {
        // The inner scope ends the writer's life before ReadFile, so the finish line and closing
        // tag are already written when the file is read.
        DiagnosticsWriter writer(dir.file("diag.xml"), level, console);
        write(writer);
    }
    return {console.str(), ReadFile(dir.file("diag.xml"))};
}

// The entries between the start and finish lines.
std::vector<DiagLine> Entries(const std::string& xml) {
    auto lines = DiagLines(xml);
    EXPECT_GE(lines.size(), 2u);
    // Drops the first and last lines, the start and finish lines of the frame, and keeps only the
    // caller's entries.
    return std::vector<DiagLine>(lines.begin() + 1, lines.end() - 1);
}

}  // namespace

TEST(DiagnosticsWriter, FileFrameAndLevels) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        // The prefix sets level 0 and is removed, and the number joins the same entry, giving
        // "broken 17".
        w << "FATAL: broken " << 17 << "[end-entry]";
        w << "plain text" << "[end-entry]";
        w << "WARNING: careful" << "[end-entry]";
    });
    EXPECT_EQ(XmlProblem(c.xml), "");
    EXPECT_EQ(c.xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n", 0), 0u);
    EXPECT_NE(c.xml.find("<Diag version=\"1.2\""), std::string::npos);
    auto lines = DiagLines(c.xml);
    // Five lines are expected: the start line, the three entries and the finish line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].description.rfind("Ruvex start at ", 0), 0u);
    EXPECT_EQ(lines[4].description.rfind("Ruvex finished at ", 0), 0u);
    EXPECT_EQ(lines[1].level, 0);
    EXPECT_EQ(lines[1].description, "broken 17");
    // Text without a known prefix is stored at level 4.
    EXPECT_EQ(lines[2].level, 4);
    EXPECT_EQ(lines[2].description, "plain text");
    EXPECT_EQ(lines[3].level, 2);
    // With a single console stream, every entry appears there without its prefix, one per line.
    EXPECT_EQ(c.console, "broken 17\nplain text\ncareful\n");
    EXPECT_NE(c.xml.find("</Diag>\n"), std::string::npos);
}

TEST(DiagnosticsWriter, MaximumLevelFiltersFileOnly) {
    // At DiagFatal only the level-0 entry reaches the file, yet the console still receives all
    // four, including the SKIP entry and the one that starts with a number.
    auto c = Capture(DiagFatal, [](DiagnosticsWriter& w) {
        w << "INFO: hidden" << "[end-entry]";
        w << "FATAL: shown" << "[end-entry]";
        w << 42 << " starts a debug entry" << "[end-entry]";
        w << "SKIP: menu prompt" << "[end-entry]";
    });
    EXPECT_EQ(XmlProblem(c.xml), "");
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].description, "shown");
    EXPECT_EQ(c.console, "hidden\nshown\n42 starts a debug entry\nmenu prompt\n");
}

TEST(DiagnosticsWriter, EscapingAndDashes) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        w << "ERROR: a & b < c > d 'e' \"f\"" << "[end-entry]";
        w << "line one\nline two ------ end" << "[end-entry]";
        w << "ERROR:\nno prefix" << "[end-entry]";
        w << "INFO: file " << std::string("dir/<odd&name>.asc") << "[end-entry]";
    });
    EXPECT_EQ(XmlProblem(c.xml), "");
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 4u);
    // All five XML special characters are escaped in the file.
    EXPECT_EQ(e[0].description, "a &amp; b &lt; c &gt; d &apos;e&apos; &quot;f&quot;");
    // In the file, a newline becomes ';' and a run of dashes shrinks to "--"; the console keeps
    // the text as written.
    EXPECT_EQ(e[1].description, "line one;line two -- end");
    EXPECT_EQ(e[2].level, 4);
    // "ERROR:" followed by a newline instead of a space is not a prefix, so the entry stays at
    // level 4 and keeps the word.
    EXPECT_EQ(e[2].description, "ERROR:;no prefix");
    EXPECT_EQ(e[3].description, "file dir/&lt;odd&amp;name&gt;.asc");
    EXPECT_NE(c.console.find("line one\nline two ------ end\n"), std::string::npos);
}

TEST(DiagnosticsWriter, OpenEntriesAreClosedByAnyPrefix) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        w << "DEBUG: waiting for file x...";  // no end marker
        w << "SKIP: choose: " << "[end-entry]";
        w << "INFO: unterminated";
        w << "ERROR: next" << "[end-entry]";
        w << "DEBUG: left open at the end";
    });
    EXPECT_EQ(XmlProblem(c.xml), "") << c.xml;
    auto e = Entries(c.xml);
    // Each unterminated entry is closed by the next prefixed text, and the last one is closed when
    // the writer ends. The SKIP entry never reaches the file, which is why four entries remain.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].description, "waiting for file x...");
    EXPECT_EQ(e[1].description, "unterminated");
    EXPECT_EQ(e[2].description, "next");
    EXPECT_EQ(e[3].description, "left open at the end");
}

TEST(DiagnosticsWriter, MarkerInsideStringValueIsPlainText) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        // The marker inside a std::string value is kept as text; only the marker streamed on its
        // own ends the entry.
        w << "INFO: reading " << std::string("odd[end-entry]name.asc") << " now" << "[end-entry]";
    });
    EXPECT_EQ(XmlProblem(c.xml), "") << c.xml;
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].description, "reading odd[end-entry]name.asc now");
}

TEST(DiagnosticsWriter, ForbiddenBytesAreReplaced) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        // Control bytes, the byte 0xff and a lone '\x02' character each become '?'.
        w << "INFO: bad " << std::string("a\x01" "b\x1f" "c\xff" "d") << " and " << '\x02' << "[end-entry]";
        w << "INFO: umlaut \xc3\xa4 stays" << "[end-entry]";
    });
    EXPECT_EQ(XmlProblem(c.xml), "") << c.xml;
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].description, "bad a?b?c?d and ?");
    // A valid two-byte UTF-8 sequence passes through unchanged.
    EXPECT_EQ(e[1].description, "umlaut \xc3\xa4 stays");
}

TEST(DiagnosticsWriter, LoneMarkerWritesEmptyDebugEntry) {
    // A marker with nothing before it still produces an empty level-4 entry and an empty console
    // line.
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) { w << "[end-entry]"; });
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].level, 4);
    EXPECT_EQ(e[0].description, "");
    EXPECT_EQ(c.console, "\n");
}

TEST(DiagnosticsWriter, NumbersAndWidth) {
    auto c = Capture(DiagDebug, [](DiagnosticsWriter& w) {
        // A double is printed with six significant digits, so 3.14159265 becomes 3.14159.
        w << "INFO: value " << 3.14159265 << " count " << 12L << " [";
        w.SetWidth(5);
        // The width of 5 pads the 7 to "    7", while the following "]" is printed unpadded.
        w << 7 << "]" << "[end-entry]";
    });
    auto e = Entries(c.xml);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].description, "value 3.14159 count 12 [    7]");
    EXPECT_EQ(c.console, "value 3.14159 count 12 [    7]\n");
}

TEST(DiagnosticsWriter, UnwritableFileIsFatalWithTheSystemsReason) {
    TempDir dir;
    WriteFile(dir.file("plain"), "a file, not a directory\n");
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("no/such/dir/diag.xml"), "No such file or directory"},
        {dir.file("plain/diag.xml"), "Not a directory"},
        {"/dev/full", "No space left on device"},  // opens, but no write succeeds
    };
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory is switched to the temporary one so that any fallback file would land
    // where the final check looks; it is restored before that check.
    std::filesystem::current_path(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::ostringstream out, error;
        int code = 0;
        try {
            // The fourth argument is a separate error stream, which receives the fatal message
            // while the normal output stream stays empty.
            DiagnosticsWriter writer(c.path, DiagDebug, out, error);
        } catch (int thrown) {
            code = thrown;
        }
        // Every failing path throws the int 320, and the message has the form "FATAL: " followed
        // by the path, ": " and the system's reason.
        EXPECT_EQ(code, 320);
        EXPECT_EQ(error.str().rfind("FATAL: ", 0), 0u) << error.str();
        EXPECT_NE(error.str().find(c.path + ": " + c.reason), std::string::npos) << error.str();
        EXPECT_EQ(out.str(), "");
    }
    std::filesystem::current_path(cwd);
    // Nothing falls back to the working directory.
    EXPECT_FALSE(FileExists(dir.file("Ruvex_Diag.xml")));
}

TEST(DiagnosticsWriter, ConsoleSpeaksLikeACommandLineTool) {
    TempDir dir;
    std::ostringstream out, error;
    {
        // With separate streams, FATAL, ERROR and WARNING entries go to the error stream with
        // their prefix, and all other entries go to the normal stream without it. The console also
        // drops the newline after "FATAL: ", while the file shows it as ';'.
        DiagnosticsWriter w(dir.file("diag.xml"), DiagDebug, out, error);
        w << "reading " << std::string("a.grd") << "[end-entry]";
        w << "FATAL: \nerror opening file " << std::string("b.txt") << "[end-entry]";
        w << "WARNING: " << 3 << " cells without value" << "[end-entry]";
        w << "waiting for x...";  // an open entry: a warning starts its own line
        w << "WARNING: late" << "[end-entry]";
        // FileOnly() keeps this entry off both streams but still writes it to the file.
        w.FileOnly() << "FATAL: Exception in run() caught!" << "[end-entry]";
        // In step mode, unprefixed and INFO entries stay off the console unless Visible() is used,
        // whereas SKIP and ERROR entries still appear.
        w.SetStepMode(true);
        w << "interception_model 1.1.2019 24. h (time of meteo data)" << "[end-entry]";
        w << "INFO: actual parameters" << "[end-entry]";
        w.Visible() << "run 1.1.2019 24. h: 0.1 % of the run done" << "[end-entry]";
        w << "SKIP: choose: " << "[end-entry]";
        w << "ERROR: in a step" << "[end-entry]";
        w.SetStepMode(false);
    }
    EXPECT_EQ(out.str(), "reading a.grd\nwaiting for x...\nrun 1.1.2019 24. h: 0.1 % of the run done\nchoose: \n");
    EXPECT_EQ(error.str(),
              "FATAL: error opening file b.txt\nWARNING: 3 cells without value\nWARNING: late\nERROR: in a step\n");
    // The file keeps every entry, the step's and the file-only ones included.
    const std::string xml = ReadFile(dir.file("diag.xml"));
    EXPECT_EQ(XmlProblem(xml), "");
    for (const char* text : {";error opening file b.txt", "Exception in run() caught!", "(time of meteo data)",
                             "actual parameters", "0.1 % of the run done"}) {
        EXPECT_NE(xml.find(text), std::string::npos) << text;
    }
}

TEST(DiagnosticsWriter, FailedWriteIsNoticed) {
    // /dev/full takes the open and refuses every write: the header fails at
    // once. A file that fails later (the disk fills during the run) is marked.
    std::ostringstream out, error;
    EXPECT_THROW(DiagnosticsWriter("/dev/full", DiagDebug, out, error), int);
    TempDir dir;
    DiagnosticsWriter w(dir.file("diag.xml"), DiagDebug, out, error);
    w << "fine" << "[end-entry]";
    // A writer whose writes all succeed reports no failure.
    EXPECT_FALSE(w.Failed());
}

TEST(DiagnosticsWriter, LevelOption) {
    struct Case {
        const char* text;
        int level;
    } cases[] = {{"FATAL", 0}, {"error", 1}, {"warning", 2}, {"Info", 3}, {"DEBUG", 4}, {"", 4}, {"trace", 4}};
    // Level names are matched without regard to case and map to 0 through 4; an empty or unknown
    // name gives 4.
    for (const auto& c : cases) EXPECT_EQ(ParseDiagLevel(c.text), c.level) << c.text;
}

}  // namespace framework_diagnostics_writer_test
