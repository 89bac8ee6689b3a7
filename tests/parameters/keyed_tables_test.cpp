// The land-use, multilayer and soil tables refuse what they used to take
// silently: values beyond what they mean, keys that are unknown or given
// twice, required keys missing (named), lists not of one value per fix point
// or horizon, entries beyond the section's count. Each case ends with its
// code and a message naming the key or value and its line, or a WARNING.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "parameters/landuse_table.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/soil_reader.h"
#include "support/test_support.h"

namespace parameters_keyed_tables_test {

using namespace testsupport;

namespace {

// Collects what one read of a control file left behind, so a case can check both how the reader
// ended and what it reported, in the order the diagnostics file holds them.
struct Outcome {
    int code = 0;          // the thrown code, 0 when the table was read
    std::string messages;  // FATAL, ERROR and WARNING entries, one a line
};

// Runs `read` on a control file holding `text`.
Outcome Read(const std::string& text, const std::function<void(modelobject&, FILE*)>& read) {
    // Each read gets its own temporary directory for the control file and the diagnostics file, so
    // no case sees the files of another.
    TempDir dir;
    const std::string path = dir.file("model.ctl");
    WriteFile(path, text);
    Outcome result;
    // The writer's console output is caught here and never looked at; only the diagnostics file is
    // checked below.
    std::ostringstream console;
    {
        // The writer and the reader live in an inner block that ends before the diagnostics file
        // is read, so the file is finished by then.
        DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
        modelobject reader(&writer, path);
        reader.ModuleName = "defaults";
        // The file is opened once and handed both to the reader as its ControlFile and to `read`
        // as its argument, because the multilayer and soil readers take the file while the
        // land-use reader goes through the reader alone.
        FILE* file = std::fopen(path.c_str(), "r");
        EXPECT_NE(file, nullptr);
        reader.ControlFile = file;
        // The readers end a failed read by throwing an int code; catching it keeps the code and
        // lets the cleanup below run, so a failing case does not leave the file open.
        try {
            read(reader, file);
        } catch (int code) {
            result.code = code;
        }
        // The reader's pointer is cleared before the stream is closed, so the reader holds no
        // closed stream when it is destroyed at the end of the block.
        reader.ControlFile = nullptr;
        std::fclose(file);
        // Closing the writer finishes diag.xml before the block ends and the file is parsed.
        writer.Close();
    }
    // Each diagnostic line becomes plain text with its level in front, so expected parts can be
    // found by a substring search.
    for (const DiagLine& line : DiagLines(ReadFile(dir.file("diag.xml")))) {
        // The writer was opened at DiagDebug, so lines with levels numbered past DiagWarning are
        // dropped here; without that, the clean tables could never give the empty message string
        // their checks expect.
        if (line.level > DiagWarning) continue;
        const char* level = line.level == DiagFatal ? "FATAL: " : line.level == DiagError ? "ERROR: " : "WARNING: ";
        // Descriptions are escaped in the XML file; unescaping restores characters such as the
        // double quotes that the expected texts contain.
        result.messages += level + XmlUnescaped(line.description) + "\n";
    }
    return result;
}

// One variant of a table and what reading it must produce; `what` names the case in failure
// traces.
struct Case {
    const char* what;
    std::string text;
    int code;                           // 0: read, with a WARNING among the messages
    std::vector<std::string> messages;  // parts of the messages
};

// Runs each case through Read and checks three things: the thrown code, that a case read without
// error still warned, and that every expected part occurs somewhere in the messages, in any order.
// Every failure prints all messages.
void RunCases(const std::vector<Case>& cases, const std::function<void(modelobject&, FILE*)>& read) {
    for (const Case& c : cases) {
        // All cases share one loop, so the trace adds the case's name to each failure raised in
        // this iteration.
        SCOPED_TRACE(c.what);
        const Outcome out = Read(c.text, read);
        EXPECT_EQ(out.code, c.code) << out.messages;
        // A case read without error must still have warned; otherwise a table that silently took
        // the changed value would pass.
        if (c.code == 0) {
            EXPECT_NE(out.messages.find("WARNING"), std::string::npos) << out.messages;
        }
        for (const std::string& m : c.messages) {
            EXPECT_NE(out.messages.find(m), std::string::npos) << "missing: " << m << "\n" << out.messages;
        }
    }
}

// Only the first match is replaced; a pattern not found fails the test and leaves the text
// unchanged. For example, Replaced(Meadow, "}\n", "} IntercepCap = 0.9;\n") changes only the
// class's closing brace, the first "}\n" in Meadow.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A land-use table of one class of method 2 whose keys begin on line 4.
const std::string Meadow =
    "[landuse_table]\n"
    "1\n"
    "11 meadow method = VariableDayCount {\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.3;\n"
    "  JulDays = 100 250;\n"
    "  Albedo = 0.2 0.3; rsc = 80 60; LAI = 1 3; Z0 = 0.02 0.05; VCF = 0.5 0.9; RootDepth = 200 300;\n"
    "  AltDep = 0.025 -0.025;\n"
    "}\n"
    "[soil_table]\n";

// The FILE* argument goes unused: the land-use table is read through the reader, whose ControlFile
// Read has set.
void ReadLanduse(modelobject& reader, FILE*) { ReadLanduseTable(reader, 2); }

}  // namespace

TEST(KeyedTables, LanduseValuesKeysAndCounts) {
    const std::string file = "model.ctl, line ";
    const std::vector<Case> cases = {
        {"albedo above 1", Replaced(Meadow, "Albedo = 0.2 0.3", "Albedo = 0.2 1.5"), 29,
         {"the value 1.5 of \"Albedo\" (fix point 2) must lie within 0 to 1", file + "6",
          "landuse table code 11: some values could not be read"}},
        {"negative leaf area", Replaced(Meadow, "LAI = 1 3", "LAI = -1.5 3"), 29,
         {"the value -1.5 of \"LAI\" (fix point 1) must not be negative", file + "6"}},
        {"roughness 0", Replaced(Meadow, "Z0 = 0.02 0.05", "Z0 = 0 0.05"), 29,
         {"the value 0 of \"Z0\" (fix point 1) must be above 0 m"}},
        {"coverage above 1", Replaced(Meadow, "VCF = 0.5 0.9", "VCF = 0.5 1.2"), 29, {"\"VCF\" (fix point 2)"}},
        {"negative resistance", Replaced(Meadow, "rsc = 80 60", "rsc = 80 -60"), 29, {"of \"rsc\" (fix point 2)"}},
        {"day 0", Replaced(Meadow, "JulDays = 100 250", "JulDays = 0 250"), 29,
         {"the day 0 of \"JulDays\" (fix point 1) must lie within 1 to 366", file + "5"}},
        {"day 367", Replaced(Meadow, "JulDays = 100 250", "JulDays = 100 367"), 29, {"the day 367 of \"JulDays\""}},
        {"days not rising", Replaced(Meadow, "JulDays = 100 250", "JulDays = 250 100"), 29,
         {"the day 100 of \"JulDays\" (fix point 2) comes before the day 250"}},
        {"negative day of method 2 is kept", Replaced(Meadow, "JulDays = 100 250", "JulDays = -1 250"), 0,
         {"WARNING", "the day -1 of \"JulDays\" (fix point 1) is kept"}},
        {"a day given twice is a step", Replaced(Meadow, "JulDays = 100 250", "JulDays = 100 100"), 0,
         {"WARNING: landuse table code 11: fix points 1 and 2 of \"JulDays\" stand on the same day 100 (", file +
          "5): the values jump there from the one fix point to the other in one step"}},
        {"a day given twice in the old format",
         "[landuse_table]\n1\n12 meadow 0.2 100 200 130 140 150 160 170 180 190 110 120 90 100 200 200 300 1 2 3 4 "
         "0.01 0.02 0.03 0.04 0.1 0.2 0.3 0.4 100 200 300 400 1.5 3.45\n",
         0, {"fix points 2 and 3 of \"JulDays\" stand on the same day 200 (", file + "3)"}},
        {"a key after the closing brace", Replaced(Meadow, "}\n", "} IntercepCap = 0.9;\n"), 29,
         {"the text \"IntercepCap = 0.9;\" stands after the closing \"}\", where nothing is read (", file + "8)"}},
        {"interception capacity below 0", Replaced(Meadow, "IntercepCap = 0.3", "IntercepCap = -0.5"), 29,
         {"the value -0.5 of \"IntercepCap\" must be -1 (not given) or not negative"}},
        {"share above 1", Replaced(Meadow, "TReduWet = 0.95", "TReduWet = 1.95"), 29, {"\"TReduWet\""}},
        {"tillage days not rising", Replaced(Meadow, "}\n", "SoilTillage = 280 105;}\n"), 29,
         {"of \"SoilTillage\" (day 2)"}},
        {"misspelt key", Replaced(Meadow, "IntercepCap", "IntercptCap"), 29,
         {"the key \"IntercptCap\" is not known (", file + "4)", "some values could not be read"}},
        {"key given twice", Replaced(Meadow, "AltDep", "LAI = 2 2; AltDep"), 29,
         {"the key \"LAI\" is given twice (", file + "6, and again at ", file + "7)"}},
        {"a piece that is no key = value", Replaced(Meadow, "AltDep", "Albedo 0.1; AltDep"), 29,
         {"the text \"Albedo 0.1\" is no key = value"}},
        {"required key missing is named", Replaced(Meadow, "HReduDry = 3.45;", ""), 29,
         {"the key \"HReduDry\" is missing (entry from ", "some values could not be read"}},
        {"required list missing is named", Replaced(Meadow, "VCF = 0.5 0.9;", ""), 29,
         {"the key \"VCF\" is missing"}},
        {"key of another method", Replaced(Meadow, "AltDep", "F* = 200; AltDep"), 0,
         {"WARNING", "the key \"F*\" is not read for method VariableDayCount", file + "7"}},
        {"class code with a comma", Replaced(Meadow, "11 meadow", "11,5 meadow"), 29,
         {"the code of the class is not one whole number"}},
        {"class beyond the count", Replaced(Meadow, "[soil_table]", "12 forest method = VariableDayCount {}\n[soil_table]"),
         29, {file + "9 holds an entry beyond the count of 1 classes"}},
        {"old entry with albedo 1.5",
         "[landuse_table]\n1\n12 meadow 1.5 100 200 130 140 150 160 170 180 190 110 120 90 100 150 250 300 1 2 3 4 "
         "0.01 0.02 0.03 0.04 0.1 0.2 0.3 0.4 100 200 300 400 1.5 3.45\n",
         29, {"the value 1.5 of \"Albedo\" (fix point 1)", file + "3", "landuse table code 12: some values"}},
        {"old entry with days not rising",
         "[landuse_table]\n1\n12 meadow 0.2 100 200 130 140 150 160 170 180 190 110 120 90 100 250 150 300 1 2 3 4 "
         "0.01 0.02 0.03 0.04 0.1 0.2 0.3 0.4 100 200 300 400 1.5 3.45\n",
         29, {"the day 150 of \"JulDays\" (fix point 3) comes before the day 250"}},
    };
    // Every case here uses ReadLanduse.
    RunCases(cases, ReadLanduse);
    // The unchanged table is read without a word.
    const Outcome plain = Read(Meadow, ReadLanduse);
    // The unchanged table must read with code 0 and no message at all, so any warning a case
    // expects comes from its change and not from the baseline.
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.messages, "");
}

TEST(KeyedTables, MultilayerCodesLightAndKeys) {
    const std::string head = "[multilayer_landuse]\n2\n11 meadow_stand {Landuse_Layers = 11, -9999;}\n";
    // The second stand, code 21, gets the given body; the following section header ends the table.
    auto stand = [&](const std::string& body) { return head + "21 forest_stand {" + body + "}\n[landuse_table]\n"; };
    // The read table is local and dropped, since only the code and the messages are checked.
    auto read = [](modelobject& reader, FILE* file) {
        std::vector<MultilayerLanduseType> table;
        ReadMultilayerLanduseTable(reader, file, 2, table);
    };
    const std::string file = "model.ctl, line 4";
    const std::vector<Case> cases = {
        {"stand code with a letter", head + "21abc forest_stand {Landuse_Layers = 21, 11;}\n[landuse_table]\n", 110,
         {"the code \"21abc\" is not one whole number", file}},
        {"code with a letter", stand("Landuse_Layers = 21, 11a;"), 110,
         {"the layer code \"11a\" of \"Landuse_Layers\" is not one whole number", file,
          "multilayer_landuse_table code 21: some parameters could not be read"}},
        {"code with two points", stand("Landuse_Layers = 21, 11.5.5;"), 110, {"\"11.5.5\""}},
        {"code with an exponent", stand("Landuse_Layers = 21, 11d0;"), 110, {"\"11d0\""}},
        {"a stand above itself", stand("Landuse_Layers = 21, 21;"), 110,
         {"the land use 21 of \"Landuse_Layers\" stands in layers 1 and 2", file}},
        {"negative extinction", stand("Landuse_Layers = 21, 11; k_extinct = -0.5;"), 110,
         {"the value -0.5 of \"k_extinct\" must lie within 0 to 10", file}},
        {"extinction 1e300", stand("Landuse_Layers = 21, 11; k_extinct = 1e300;"), 110,
         {"the value 1e+300 of \"k_extinct\" must lie within 0 to 10", file}},
        {"leaf area scale 0", stand("Landuse_Layers = 21, 11; LAI_scale = 0;"), 110,
         {"the value 0 of \"LAI_scale\" must lie above 0 and at most 10000 s/m", file}},
        {"leaf area scale 1e5", stand("Landuse_Layers = 21, 11; LAI_scale = 1e5;"), 110,
         {"the value 1e+05 of \"LAI_scale\" must lie above 0 and at most 10000 s/m", file}},
        {"a key after the closing brace", stand("Landuse_Layers = 21, 11;} k_extinct = 0.7;"), 110,
         {"the text \"k_extinct = 0.7;}\" stands after the closing \"}\"", file}},
        {"misspelt key", stand("Landuse_Layers = 21, 11; k_extinc = 0.5;"), 110,
         {"the key \"k_extinc\" is not known (", file + ")"}},
        {"key given twice", stand("Landuse_Layers = 21, 11; k_extinct = 0.5;\n k_extinct = 0.7;"), 110,
         {"the key \"k_extinct\" is given twice (", file + ", and again at ", "model.ctl, line 5)"}},
        {"a word among the codes", stand("Landuse_Layers = 21, forest, 11;"), 0,
         {"the piece \"forest\" of \"Landuse_Layers\" holds no code"}},
        {"stand beyond the count",
         head + "21 forest_stand {Landuse_Layers = 21, 11;}\n31 pasture {Landuse_Layers = 31, 11;}\n[landuse_table]\n",
         110, {"model.ctl, line 5 holds an entry beyond the count of 2 entries"}},
    };
    // All these cases use the same lambda.
    RunCases(cases, read);
    // The baseline sets both optional values within their ranges: k_extinct 0.5 within 0 to 10,
    // LAI_scale 10 above 0 and at most 10000.
    const Outcome plain = Read(stand("Landuse_Layers = 21, 11; k_extinct = 0.5; LAI_scale = 10;"), read);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.messages, "");
}

TEST(KeyedTables, SoilListsKeysAndCounts) {
    const std::string loam =
        "[soil_table]\n1\n"
        "3 loam {\n"
        "  method = MultipleHorizons; layers = 2 2 2;\n"
        "  thickness = 0.1 0.3 0.5;\n"
        "  ksat = 3e-6 3e-6 2.5e-6;\n"
        "  theta_sat = 0.45 0.43 0.40; theta_res = 0.05 0.05 0.04;\n"
        "  alpha = 1.8 1.5 1.2; Par_n = 1.45 1.40 1.35; EvapMaxDepth = 0.1;\n"
        "}\n"
        "[irrigation]\n";
    // The soil table read is local and dropped; only the code and the messages count.
    auto read = [](modelobject& reader, FILE* file) {
        std::vector<SoilType> table;
        ReadSoilTable(reader, file, 2, table);
    };
    // Prefix of the location texts, completed with a line number as in the land-use test.
    const std::string file = "model.ctl, line ";
    // Each list must hold exactly one value per horizon, so 2 or 4 thickness values both fail with
    // code 29, and so does an optional list such as Par_tau given with one value.
    const std::vector<Case> cases = {
        {"two thicknesses for three horizons", Replaced(loam, "thickness = 0.1 0.3 0.5", "thickness = 0.1 0.3"), 29,
         {"the list \"thickness\" holds 2 values for 3 horizons (", file + "5)",
          "Soil table code 3: some values could not be read"}},
        {"four thicknesses for three horizons", Replaced(loam, "thickness = 0.1 0.3 0.5", "thickness = 0.1 0.3 0.5 0.5"),
         29, {"the list \"thickness\" holds 4 values for 3 horizons"}},
        {"two conductivities for three horizons", Replaced(loam, "ksat = 3e-6 3e-6 2.5e-6", "ksat = 3e-6 3e-6"), 29,
         {"the list \"ksat\" holds 2 values for 3 horizons (", file + "6)"}},
        {"optional list too short", Replaced(loam, "}\n", "Par_tau = 0.5;}\n"), 29,
         {"the list \"Par_tau\" holds 1 values for 3 horizons"}},
        {"misspelt key", Replaced(loam, "EvapMaxDepth", "EvapMaxDept"), 29,
         {"the key \"EvapMaxDept\" is not known (", file + "8)"}},
        {"key given twice", Replaced(loam, "}\n", "ksat = 1e-6 1e-6 1e-6;}\n"), 29,
         {"the key \"ksat\" is given twice (", file + "6, and again at ", file + "9)"}},
        {"required key missing is named", Replaced(loam, "theta_res = 0.05 0.05 0.04;", ""), 29,
         {"the key \"theta_res\" is missing (entry from ", file + "3)"}},
        {"thickness scaling 0", Replaced(loam, "}\n", "ThicknessScaling = 0;}\n"), 29,
         {"ThicknessScaling (here 0) must lie within"}},
        {"alpha 0", Replaced(loam, "alpha = 1.8 1.5 1.2", "alpha = 1.8 0 1.2"), 29,
         {"Soil table code 3: layer 3: alpha (here 0 1/m) must be above 0 (", file + "8)"}},
        {"soil type beyond the count", Replaced(loam, "[irrigation]", "4 sand {method = MultipleHorizons;}\n[irrigation]"),
         29, {file + "10 holds an entry beyond the count of 1 soil types"}},
    };
    // Every case here uses the soil lambda.
    RunCases(cases, read);
    // The unchanged loam entry must read with code 0 and no message at all.
    const Outcome plain = Read(loam, read);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.messages, "");
    // ksat written after ksat_topmodel is read as itself, not from ksat_topmodel.
    const Outcome after = Read(Replaced(loam, "}\n", "ksat_topmodel = 1e-4;}\n"), read);
    // ksat_topmodel begins with the text ksat, yet adding it must not report ksat as given twice
    // or raise any other message; the messages are printed if the code differs.
    EXPECT_EQ(after.code, 0) << after.messages;
    EXPECT_EQ(after.messages, "");
}

}  // namespace parameters_keyed_tables_test
