// The key checks shared by every keyed block: unknown and repeated keys, a
// piece without "=", the keys of a loosely read line, the place named.

#include "framework/keyed_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace framework_keyed_block_test {

using namespace testsupport;
using keyedblock::FaultKind;

// CheckBraceKeys looks only inside the braces of an entry. It returns one Fault holding a kind,
// the offending text and that text's byte offset.
TEST(KeyedBlock, BraceKeysAreKnownAndGivenOnce) {
    const std::vector<std::string_view> known = {"Albedo", "LAI", "k_extinct", "ksat", "ksat_topmodel"};
    struct Case {
        const char* what;
        std::string text;
        FaultKind kind;
        std::string key;
        size_t at;  // offset of the faulty key
    };
    // Offsets count from the start of the text. In the misspelt case, "1 a {" takes 0..4, "Albedo
    // = 0.2;" takes 5..17, the line end is 18 and a blank is 19, so k_extinc starts at 20.
    const std::vector<Case> cases = {
        {"all known", "1 a {Albedo = 0.2; LAI = 1 2;}", FaultKind::None, "", 0},
        {"last value without its semicolon", "1 a {Albedo = 0.2; LAI = 1 2}", FaultKind::None, "", 0},
        {"keys before the brace are not looked at", "1 a method = X {Albedo = 1;}", FaultKind::None, "", 0},
        {"key inside a longer one is its own key", "1 a {ksat = 1; ksat_topmodel = 2;}", FaultKind::None, "", 0},
        {"misspelt", "1 a {Albedo = 0.2;\n k_extinc = 0.5;}", FaultKind::Unknown, "k_extinc", 20},
        {"repeated", "1 a {LAI = 1;\nLAI = 2;}", FaultKind::Repeated, "LAI", 14},
        {"piece without =", "1 a {Albedo 0.2;}", FaultKind::NoEquals, "Albedo 0.2", 5},
        {"case matters", "1 a {albedo = 0.2;}", FaultKind::Unknown, "albedo", 5},
        {"key after the closing brace", "1 a {Albedo = 0.2;\n} IntercptCap = 0.9;\n", FaultKind::AfterClose,
         "IntercptCap = 0.9;", 21},
        {"known key after the closing brace", "1 a {Albedo = 0.2;} LAI = 1;", FaultKind::AfterClose, "LAI = 1;", 20},
        {"blanks and line end after the closing brace", "1 a {Albedo = 0.2;\n}  \t\n", FaultKind::None, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keys match exactly and in full: case counts, and ksat does not match inside
        // ksat_topmodel.
        const keyedblock::Fault fault = keyedblock::CheckBraceKeys(c.text, known);
        EXPECT_EQ(fault.Kind, c.kind);
        // Key and offset are compared only when a fault is expected.
        if (c.kind == FaultKind::None) continue;
        EXPECT_EQ(fault.Key, c.key);
        EXPECT_EQ(fault.At, c.at);
    }
}

// The origin gives the file and the line on which the text starts. The first k_extinct sits on the
// text's second line, so it is reported as 40 + 1 = 41, and the repeat as 42.
TEST(KeyedBlock, DescriptionsNameKeyAndLine) {
    const std::string text = "21 forest {\n  k_extinct = 0.5;\n  k_extinct = 0.7;\n}";
    const keyedblock::Origin origin{"/tmp/none/model.ctl", 40};
    const keyedblock::Fault repeated = keyedblock::CheckBraceKeys(text, {"k_extinct"});
    ASSERT_EQ(repeated.Kind, FaultKind::Repeated);
    EXPECT_EQ(keyedblock::Describe(repeated, &origin, text),
              "the key \"k_extinct\" is given twice (/tmp/none/model.ctl, line 41, and again at "
              "/tmp/none/model.ctl, line 42)");
    const keyedblock::Fault unknown = keyedblock::CheckBraceKeys(text, {"LAI_scale"});
    EXPECT_EQ(keyedblock::Describe(unknown, &origin, text),
              "the key \"k_extinct\" is not known (/tmp/none/model.ctl, line 41)");
    // Without an origin, the description carries no place.
    EXPECT_EQ(keyedblock::Describe(unknown, nullptr, text), "the key \"k_extinct\" is not known");
    // Text after the closing brace is reported at the line where it stands, here the third line,
    // giving 42.
    const std::string after = "21 forest {\n  k_extinct = 0.5;\n} LAI_scale = 10;\n";
    const keyedblock::Fault behind = keyedblock::CheckBraceKeys(after, {"k_extinct", "LAI_scale"});
    EXPECT_EQ(keyedblock::Describe(behind, &origin, after),
              "the text \"LAI_scale = 10;\" stands after the closing \"}\", where nothing is read "
              "(/tmp/none/model.ctl, line 42)");
}

// Unlike the brace check, every fault on the line is returned in order. Only words followed by "="
// are checked as keys, with or without blanks around it, so "Cl", "non_radioactive" and "mg/l"
// pass.
TEST(KeyedBlock, LooseKeysOfALine) {
    const std::vector<std::string_view> known = {"min_conc", "max_conc", "statcode", "path"};
    const auto faults = keyedblock::CheckLooseKeys(
        "Cl non_radioactive min_conc = 0 max_conc=5 mg/l mn_conc = 1 statcode = 3 path = a statcode = 4", known);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].Kind, FaultKind::Unknown);
    EXPECT_EQ(faults[0].Key, "mn_conc");
    EXPECT_EQ(faults[1].Kind, FaultKind::Repeated);
    EXPECT_EQ(faults[1].Key, "statcode");
    EXPECT_TRUE(keyedblock::CheckLooseKeys("Cl min_conc = 0 path = x", known).empty());
}

// EntryBeyondCount looks past the counted entries for one more entry before the next section or
// the end of file. It reports that entry's text and file line, and it leaves the read position
// where it was.
TEST(KeyedBlock, EntriesBeyondTheCountAreFoundAndThePositionKept) {
    TempDir dir;
    const std::string path = dir.file("c.ctl");
    struct Case {
        const char* what;
        std::string rest;
        bool beyond;
        long line;
    };
    const std::vector<Case> cases = {
        {"next section", "\n\n[soil_table]\n1\n", false, 0},
        {"end of file", "\n  \n", false, 0},
        {"one more entry", "\n12 forest {x = 1;}\n[soil_table]\n", true, 3},
        {"entry on a last line without its end", "12 forest", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "11 meadow {x = 1;}\n" + c.rest);
        FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        char buffer[64];
        // Reading the one counted entry first leaves the file where a caller would call the check.
        ASSERT_NE(std::fgets(buffer, sizeof buffer, file), nullptr);
        const long before = std::ftell(file);
        std::string text;
        long line = 0;
        EXPECT_EQ(keyedblock::EntryBeyondCount(file, &text, &line), c.beyond);
        EXPECT_EQ(line, c.line);
        // The position must be unchanged, so the caller can go on reading as if nothing had been
        // peeked.
        EXPECT_EQ(std::ftell(file), before);
        std::fclose(file);
    }
}

}  // namespace framework_keyed_block_test
