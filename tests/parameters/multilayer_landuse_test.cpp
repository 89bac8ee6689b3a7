/*
 * Checks how the multilayer land-use table is read from a control file and parsed entry by entry.
 * The Reader fixture writes the control text into a temporary directory, opens a stream on it and
 * calls ReadMultilayerLanduseTable, turning a thrown int into a returned code. Lines closes the
 * diagnostics writer and parses its file, so it belongs after Read. Section builds the text ahead
 * of the table: a model_time block and the announced count. The tests cover an absent section, a
 * count of zero, a full data file, constructor defaults, key and layer-list parsing of single
 * entries, and a table of refused inputs.
 */
#include "parameters/multilayer_landuse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace parameters_multilayer_landuse_test {

using namespace testsupport;

namespace {

// A set-up reader on a control file written into a fresh directory.
struct Reader {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    modelobject object{&writer, dir.file("control.txt")};
    FILE* stream = nullptr;
    std::vector<MultilayerLanduseType> table;

    explicit Reader(const std::string& controlText) {
        WriteFile(dir.file("control.txt"), controlText);
        // This name appears in the unreadable-count message as "defaultsnot found!".
        object.ModuleName = "defaults";
        // The destructor closes the stream; a failed open leaves it null, and the destructor skips
        // it.
        stream = std::fopen(object.ControlFilePath.c_str(), "r");
    }
    ~Reader() {
        if (stream) std::fclose(stream);
    }
    // The thrown code, 0 when reading succeeds.
    int Read() {
        try {
            // The object lends the stream to the reader, and the tests check afterwards that
            // ControlFile is null again.
            ReadMultilayerLanduseTable(object, stream, 2, table);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    std::vector<DiagLine> Lines() {
        // Closes the writer before reading d.xml back.
        writer.Close();
        return DiagLines(ReadFile(dir.file("d.xml")));
    }
    std::vector<std::string> Entries(int level) {
        // Keeps the descriptions at the given level in file order, so back() is the last such
        // entry.
        std::vector<std::string> found;
        for (const DiagLine& line : Lines()) {
            if (line.level == level) found.push_back(line.description);
        }
        return found;
    }
};

// The count line carries trailing text after the number, and the entries follow right after it.
std::string Section(const std::string& count, const std::string& entries) {
    return "[model_time]\n1 1 2001\n[multilayer_landuse]\n" + count + "   number of multilayer land uses\n" +
           entries;
}

}  // namespace

TEST(MultilayerLanduseTable, WithoutSectionThereIsNoTableAndNoMessage) {
    Reader r("[model_time]\n1 1 2001\n[landuse_table]\n0\n");
    EXPECT_EQ(r.Read(), 0);
    EXPECT_TRUE(r.table.empty());
    EXPECT_EQ(r.object.ControlFile, nullptr);  // the lent stream is given back
    // Every diagnostic line must have a level greater than DiagWarning, so the missing section
    // draws no warning or error.
    for (const DiagLine& line : r.Lines()) EXPECT_GT(line.level, DiagWarning) << line.description;
}

TEST(MultilayerLanduseTable, CountZeroGivesOnlyEntryZero) {
    Reader r(Section("0", "[landuse_table]\n"));
    EXPECT_EQ(r.Read(), 0);
    // Even a count of 0 yields entry 0, with code 0.
    ASSERT_EQ(r.table.size(), 1u);
    EXPECT_EQ(r.table[0].Code, 0);
}

TEST(MultilayerLanduseTable, ReadsEveryFieldOfEveryEntry) {
    Reader r(ReadFile(TestDataPath("parameters/multilayer_landuse.ctl")));
    ASSERT_EQ(r.Read(), 0);
    // Entry 0 plus the three entries of the file.
    ASSERT_EQ(r.table.size(), 4u);

    const MultilayerLanduseType& zero = r.table[0];
    // Entry 0 has code 3 and one layer, with no layer codes.
    EXPECT_EQ(zero.Code, 3);
    EXPECT_EQ(zero.LayerCount, 1);
    EXPECT_TRUE(zero.LayerCodes.empty());

    struct Expected {
        int32_t code;
        const char* name;
        std::vector<int32_t> layers;  // 0..L
        double kExtinct;
        double laiScale;
    };
    const Expected expected[] = {
        // one line, both light keys absent
        {101, "mixed_forest", {3, 10, 11, 12}, 0.3, 10},
        // blanks around the commas, a piece that is no number (with a warning)
        {102, "orchard", {3, 10, 11, 13}, 0.45, 7.5},
        // name directly before "{", absent layers, a light value that is no
        // number, a last value without ";"
        {103, "sparse", {3, 5, -9999, -9999}, 0, 12},
    };
    // Entries 1 to 3 are checked against expected[0] to expected[2]. Element 0 of each layer list
    // is the layer count, 3.
    for (size_t j = 1; j <= 3; ++j) {
        SCOPED_TRACE(j);
        const MultilayerLanduseType& m = r.table[j];
        const Expected& e = expected[j - 1];
        EXPECT_EQ(m.Code, e.code);
        // After reading, CodeCopy and LayerCodesAsRead hold the same values as Code and
        // LayerCodes.
        EXPECT_EQ(m.CodeCopy, e.code);
        EXPECT_EQ(m.Name, e.name);
        EXPECT_EQ(m.LayerCount, 3);
        EXPECT_EQ(m.LayerCodes, e.layers);
        EXPECT_EQ(m.LayerCodesAsRead, e.layers);
        EXPECT_DOUBLE_EQ(m.k_extinct, e.kExtinct);
        EXPECT_DOUBLE_EQ(m.LAI_scale, e.laiScale);
    }
    // The stream stands after the last entry.
    std::string word;
    // Reading stops right before the next section's header.
    ASSERT_TRUE(modelobject::ReadWord(r.stream, &word));
    EXPECT_EQ(word, "[landuse_table]");
}

TEST(MultilayerLanduseTable, ConstructorsGiveTheDefaults) {
    const MultilayerLanduseType plain;
    const MultilayerLanduseType coded(7);
    // Only Code takes the constructor argument; the other fields, CodeCopy included, get the same
    // defaults either way.
    EXPECT_EQ(plain.Code, 0);
    EXPECT_EQ(coded.Code, 7);
    for (const MultilayerLanduseType* m : {&plain, &coded}) {
        EXPECT_EQ(m->LayerCount, 1);
        EXPECT_EQ(m->CodeCopy, 0);
        EXPECT_TRUE(m->Name.empty());
        EXPECT_TRUE(m->LayerCodes.empty());
        EXPECT_DOUBLE_EQ(m->k_extinct, 0.3);
        EXPECT_DOUBLE_EQ(m->LAI_scale, 10);
    }
}

TEST(MultilayerLanduseTable, KeysAreWholeAndKnown) {
    // A key that only begins like a known one is no key of the table.
    MultilayerLanduseType m(1);
    try {
        // k_extinct_top begins like k_extinct but is refused with 110.
        m.ParseEntry(nullptr, "4 mix {Landuse_Layers = 1, 2; k_extinct_top = 0.6; k_extinct = 0.2;}");
        ADD_FAILURE() << "an unknown key was taken";
    } catch (int code) {
        EXPECT_EQ(code, 110);
    }
    MultilayerLanduseType n(1);
    // LAI_scale=3e1, without blanks and with an exponent, reads as 30. Two layers give {2, 1, 2},
    // with the count first.
    n.ParseEntry(nullptr, "4 mix {Landuse_Layers = 1, 2; k_extinct = 0.2; LAI_scale=3e1;}");
    EXPECT_DOUBLE_EQ(n.k_extinct, 0.2);
    EXPECT_DOUBLE_EQ(n.LAI_scale, 30);
    EXPECT_EQ(n.LayerCodes, (std::vector<int32_t>{2, 1, 2}));
}

TEST(MultilayerLanduseTable, ReadLanduseLayersSplitsAtCommasAndSemicolons) {
    MultilayerLanduseType m;
    std::vector<int32_t> codes;
    int32_t count = -1;
    std::string bad;
    std::vector<std::string> dropped;
    // An empty piece between two commas is skipped, a word that is no number goes to dropped, and
    // signed numbers are kept, giving three codes after the count.
    EXPECT_TRUE(m.ReadLanduseLayers("1 a {Landuse_Layers = +7,, grass, 8 , -3 ; }", "Landuse_Layers", codes, count,
                                    &bad, &dropped));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes, (std::vector<int32_t>{3, 7, 8, -3}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"grass"}));
    // A code with more in its word, or beyond the integer range, is not taken
    // for a smaller number.
    for (const char* word : {"8x", "11.5", "11.5.5", "11d0", "99999999999"}) {
        SCOPED_TRACE(word);
        bad.clear();
        EXPECT_FALSE(m.ReadLanduseLayers(std::string("1 a {Landuse_Layers = 7, ") + word + ";}", "Landuse_Layers",
                                         codes, count, &bad));
        EXPECT_EQ(bad, word);
    }
}

// Every refused section or entry: the code and the FATAL entry.
TEST(MultilayerLanduseTable, RefusedInputEndsWithItsCode) {
    const std::string rule110 = ": some parameters could not be read\n";
    // 200 characters, one more than the 199 a name may have.
    const std::string name200(200, 'n');
    struct Case {
        const char* what;
        std::string control;
        int code;
        std::string fatal;  // the last FATAL entry, unescaped
    };
    // Where an entry's code was read, the FATAL text names it (1, 5); otherwise it gives the
    // position of the failing entry (2). A key on a later line, or a blank line in its place,
    // gives 112. Differing layer counts give 111, and an unusable count gives 17.
    const std::vector<Case> cases = {
        {"key on the second line of its entry",
         Section("2", "1 mix\n{Landuse_Layers = 1, 2;}\n2 other {Landuse_Layers = 1, 2;}\n"), 112,
         "FATAL: multiple landuse table: parameter Landuse_Layers not found 1 mix\n"},
        {"blank line in place of an entry", Section("1", "\n1 mix {Landuse_Layers = 1, 2;}\n"), 112,
         "FATAL: multiple landuse table: parameter Landuse_Layers not found \n"},
        {"no layer code at all", Section("1", "1 mix {Landuse_Layers = forest, meadow;}\n"), 110,
         "FATAL: multilayer_landuse_table code 1" + rule110 + "1 mix {Landuse_Layers = forest, meadow;}\n"},
        {"empty layer list", Section("1", "5 mix {Landuse_Layers = ;}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 mix {Landuse_Layers = ;}\n"},
        {"key without \"=\"", Section("1", "5 mix {Landuse_Layers 1, 2;}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 mix {Landuse_Layers 1, 2;}\n"},
        {"light key without \"=\"", Section("1", "5 mix {Landuse_Layers = 1; LAI_scale}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 mix {Landuse_Layers = 1; LAI_scale}\n"},
        {"layer code out of range", Section("1", "5 mix {Landuse_Layers = 1, 4294967297;}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 mix {Landuse_Layers = 1, 4294967297;}\n"},
        {"entry without a code", Section("2", "1 a {Landuse_Layers = 1;}\nmix {Landuse_Layers = 1;}\n"), 110,
         "FATAL: multilayer_landuse_table code 2" + rule110 + "mix {Landuse_Layers = 1;}\n"},
        {"entry without a name", Section("1", "5 {Landuse_Layers = 1;}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 {Landuse_Layers = 1;}\n"},
        {"name longer than 199 characters", Section("1", "5 " + name200 + " {Landuse_Layers = 1;}\n"), 110,
         "FATAL: multilayer_landuse_table code 5" + rule110 + "5 " + name200 + " {Landuse_Layers = 1;}\n"},
        {"file ends before the announced entries", Section("3", "1 a {Landuse_Layers = 1;}\n"), 110,
         "FATAL: multilayer_landuse_table code 2" + rule110},
        {"next section before the announced entries",
         Section("2", "1 a {Landuse_Layers = 1;}\n[landuse_table]\n1\n"), 110,
         "FATAL: multilayer_landuse_table code 2" + rule110 + "[landuse_table]\n"},
        {"file ends before the closing brace", Section("1", "1 a {Landuse_Layers = 1;\n k_extinct = 0.4;\n"), 110,
         "FATAL: multilayer_landuse_table code 1" + rule110 + "1 a {Landuse_Layers = 1;\n k_extinct = 0.4;\n"},
        {"next section before the closing brace",
         Section("1", "1 a {Landuse_Layers = 1;\n[landuse_table]\n1\n5 {method = x;}\n"), 110,
         "FATAL: multilayer_landuse_table code 1" + rule110 + "1 a {Landuse_Layers = 1;\n"},
        {"a huge count with one entry", Section("2147483647", "1 a {Landuse_Layers = 1;}\n"), 110,
         "FATAL: multilayer_landuse_table code 2" + rule110},
        {"two and three layers",
         Section("2", "7 a {Landuse_Layers = 1, 2;}\n9 b {Landuse_Layers = 1, 2, 3;}\n"), 111,
         "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: "
         "multilayer-landuse type 9: 3 layers, but multilayer-landuse type 7: 2 layers)\n\n"},
        {"negative count", Section("-1", ""), 17,
         "FATAL: error in control file, number of multilayer landuse types in [multilayer_landuse] (here -1) must "
         "be between 0 and 2147483647"},
        {"unreadable count", Section("three", ""), 17,
         "FATAL: error in control file, number of multilayer landuse types in [multilayer_landuse]; defaultsnot "
         "found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.control);
        EXPECT_EQ(r.Read(), c.code);
        const auto fatal = r.Entries(DiagFatal);
        ASSERT_FALSE(fatal.empty());
        // substr(7) drops "FATAL: ", and Escape gives the form stored in the XML file.
        EXPECT_EQ(fatal.back(), DiagnosticsWriter::Escape(c.fatal.substr(7)));
        // The lent stream is given back after a refusal too.
        EXPECT_EQ(r.object.ControlFile, nullptr);
    }
}

TEST(MultilayerLanduseTable, ParseEntryRefusesTextWithoutTheLayerKey) {
    MultilayerLanduseType m(3);
    int code = 0;
    // ParseEntry throws 112 when Landuse_Layers is absent, the same code the table reader gives
    // when the key is not on the entry's line.
    try {
        m.ParseEntry(nullptr, "3 mix {k_extinct = 0.4;}");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 112);
}

}  // namespace parameters_multilayer_landuse_test
