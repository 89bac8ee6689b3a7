// Whole runs of the example basin with one value of a sub-model section or
// table changed to something that is no value of it: a word that only begins
// like a number, a number that is not finite or lies outside what the value
// can be. Each run ends during the set-up with the code of that input and a
// FATAL entry naming the file (and line), the key and the value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/edited_example_run.h"
#include "support/test_support.h"

namespace setup_input_values_run_test {

using namespace testsupport;

namespace {

// One edit of the example control text and the outcome it must produce.
struct ValueCase {
    const char* what;
    std::string from;  // text of basin.ctl
    std::string to;    // what it becomes
    // Expected both as the exit code of the process and as the code in the abort entry.
    int code;
    std::vector<std::string> messages;  // parts of the FATAL entries
};

// Runs a copy of the example basin once per case, the case's text replaced.
void RunCases(const std::vector<ValueCase>& cases) {
    // ColdStart is applied once. Each case edits a fresh copy of this text, so edits never
    // accumulate.
    const std::string control = ColdStart(ReadFile(ExampleBasinDir() + "/basin.ctl"));
    for (const ValueCase& c : cases) {
        // Labels every failure of this case with its name.
        SCOPED_TRACE(c.what);
        const ExampleRun run = RunEditedExample(Edited(control, {{c.from, c.to}}));
        // A process exit status keeps only its low 8 bits. Every code in these cases is below 256,
        // so the mask leaves it unchanged; 110 stays 110.
        EXPECT_EQ(run.result.exitCode, c.code & 0xff) << run.result.output;
        // Both checks below search only the level-1 entries of the diagnostics.
        const std::string fatal = DiagEntries(run.diagnostics, 1);
        ExpectAborted(fatal, c.code);
        // Each listed part must appear in those entries.
        ExpectEachIn(fatal, c.messages);
        // The run must stop in the set-up, before the message of a finished simulation.
        EXPECT_EQ(run.result.output.find("reached end of simulation"), std::string::npos);
    }
}

}  // namespace

// The soil model's subbasin lines: code 10.
TEST(InputValuesRun, SoilSubbasinLines) {
    // The full line, padding and comment included, so that the edit changes only this line. The
    // first two cases both edit it, one value each.
    const std::string density = "0.05 0.05                  # channel network density";
    // Code 10 for every case here. The density is reported both as not finite and as out of range.
    RunCases({
        {"channel network density nan", density, "nan 0.05", 10,
         {"error reading channel network density: the value nan is not a finite number", "basin.ctl", "line "}},
        {"channel network density -9999", density, "0.05 -9999", 10,
         {"channel network density: the value -9999 lies outside 0 to 1000000"}},
        {"kelsqd 3a-5", "1 2                        # kelsqd", "1 3a-5", 10,
         {"error reading kelsqd: the value 3a-5 is not a number"}},
        {"snow runoff fraction 367", "0 0                        # SnowRunoff_fraction", "0 367", 10,
         {"SnowRunoff_fraction: the value 367 lies outside 0 to 1"}},
    });
}

// "[heat_transfer]", the snow and glacier sections, the coordinates, the
// model time and the variable grids: control-file values, code 17.
TEST(InputValuesRun, SectionValues) {
    // Some from texts span several lines, such as the snow time step together with the
    // [snow_model] header and its switch line, so the edit lands in the intended section rather
    // than on an equal line elsewhere.
    RunCases({
        {"lapse rate 2.1e9", "-0.007                     # dTModLapseRate", "2.1e9", 17,
         {"dTModLapseRate", "the value 2.1e9 lies outside -0.1 to 0.1", "basin.ctl", "line "}},
        {"negative conductivity", "0.58                       # dTModLamDrySoil", "-0.58", 17,
         {"dTModLamDrySoil", "the value -0.58 lies outside"}},
        {"negative heat capacity", "800                        # dTModCDrySoil", "-800", 17,
         {"dTModCDrySoil", "the value -800 lies outside"}},
        {"snow T0 -1e300", "0                          # T0: threshold", "-1e300", 17,
         {"T0 for ; snow_model: the value -1e300 lies outside -100 to 100"}},
        {"snow time step 6o", "[snow_model]\n1                          # on\n60", "[snow_model]\n1\n6o", 17,
         {"time interval for [snow_model]", "the value 6o is not a number"}},
        {"glacier initial ice storage 1e300", "0                          # initial Qice_els", "1e300", 17,
         {"initial Qice_els", "the value 1e300 lies outside 0 to 1000000"}},
        {"glacier initial firn storage -1e300", "0                          # initial Qfirn_els", "-1e300", 17,
         {"initial Qfirn_els", "the value -1e300 lies outside"}},
        {"longitude 1e300", "8.25                       # longitude", "1e300", 17,
         {"geographic longitude: the value 1e300 lies outside -180 to 360"}},
        {"reference meridian 1e300", "15                         # reference meridian", "1e300", 17,
         {"reference meridian: the value 1e300 lies outside"}},
        {"time shift 1e300", "0                          # time shift", "1e300", 17,
         {"time shift of data time to lokal time: the value 1e300 lies outside -24 to 24"}},
        {"end before the start", "2020                       # end year", "2018", 17,
         {"end of the run in [model_time]", "31.12.2018 24:00 lies before its start 01.01.2019 1:00"}},
        {"leakage coefficient 1e<bytes>-5", "gw_kolmation_1 0 1e-5", "gw_kolmation_1 0 1e\x80\x81-5", 17,
         {"default value of variable grid", "gw_kolmation_1", "is not a finite number", "line "}},
        {"conductivity default 1e300", "gw_k_x_1 0 5e-6", "gw_k_x_1 0 1e300", 17,
         {"(gw_k_x_1)", "the value 1e300 lies outside 0 to 1"}},
        {"albedo default -1e308", "albedo.asc albedo 0 0.2", "albedo.asc albedo 0 -1e308", 17,
         {"(albedo)", "the value -1e308 lies outside 0 to 1"}},
    });
}

// The soil table (code 29) and the tracer table (code 56).
TEST(InputValuesRun, TableValues) {
    // Values are reported as read. A theta_res of -2147483649 appears rounded to six significant
    // digits, -2.14748e+09. A soilini above max_conc is a tracer error, 56, not a soil error.
    RunCases({
        {"ksat 3a-5", "ksat = 3e-6 3e-6 2.5e-6;", "ksat = 3a-5 3e-6 2.5e-6;", 29,
         {"Soil table code", "the value of \"ksat\" could not be read"}},
        {"ksat 0", "ksat = 3e-6 3e-6 2.5e-6;", "ksat = 0 3e-6 2.5e-6;", 29,
         {"layer 1: ksat (here 0) must lie above 0"}},
        {"theta_res -2147483649", "theta_res = 0.05 0.05 0.04;", "theta_res = -2147483649 0.05 0.04;", 29,
         {"theta_res (here -2.14748e+09) must lie within 0 to 1"}},
        {"macropore reduction -1", "CapacityRedu = 0.8;", "CapacityRedu = -1;", 29,
         {"Soil table code 3", "CapacityRedu (here -1) must lie within 0 to 1"}},
        {"soilini above max_conc", "soilini = 2 gwini", "soilini = 2.2e23 gwini", 56,
         {"error in soilini for tracer 1", "basin.ctl", "line ", "the value 2.2e23 lies above max_conc (100 mg/l)"}},
        {"max_conc Infinity", "max_conc = 100 mg/l soilini = 2", "max_conc = Infinity soilini = 2", 56,
         {"error in max_conc for tracer 1", "the value Infinity is not a finite number"}},
        {"gwini 4x", "gwini = 4 statcode", "gwini = 4x statcode", 56,
         {"error in gwini for tracer 1", "the value 4x is not a number"}},
        {"irrigation suction 2.5x", "meadow_pump 3 1 4 2.5 ", "meadow_pump 3 1 4 2.5x ", 29,
         {"the value 2.5x is not a number"}},
    });
}

// A level option that names no level is refused before any run.
TEST(InputValuesRun, UnknownDiagnosticsLevel) {
    // The directory stays empty, and none.ctl is never written there.
    TempDir dir;
    for (const char* option : {"-diaglevel:trace", "-diaglevel:warn"}) {
        SCOPED_TRACE(option);
        // The level option alone must end the run with code 2 and name itself in the message.
        const RunResult run = RunRuvex(dir.path(), {"none.ctl", option});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(std::string("unknown diagnostics level in ") + option), std::string::npos)
            << run.output;
    }
}

// Numbers that are no whole numbers, codes outside their digits, sections
// and symbols given twice, directories that are none: each refused with the
// code of its input and a FATAL entry naming the file, the line (or key) and
// the text.
TEST(InputValuesRun, MalformedControlFile) {
    // The length argument keeps the embedded NUL. 47.5, NUL, x is six characters, where a plain
    // literal would end after 47.5. The NUL is character 5, the position the expected message
    // names.
    const std::string nul("47.5\0x", 6);
    RunCases({
        {"decimal comma in the land-use table", "TReduWet = 0.95;", "TReduWet = 0,95;", 29,
         {"landuse table code", "the value of \"TReduWet\" (\" 0,95\") is not one number"}},
        {"a word inside a soil list", "theta_res = 0.05 0.05 0.04;", "theta_res = 0.05 x 0.04;", 29,
         {"Soil table code", "the value of \"theta_res\" could not be read"}},
        {"decimal comma in the last value of a soil list", "theta_res = 0.05 0.05 0.04;",
         "theta_res = 0.05 0.05 0,04;", 29, {"Soil table code", "the value of \"theta_res\" could not be read"}},
        {"decimal comma in the multilayer table", "k_extinct = 0.5;", "k_extinct = 0,5;", 110,
         {"multilayer_landuse_table code 21", "of \"k_extinct\" is not one number"}},
        {"hex write code", "landuse fillcode = 0 writecode = 3", "landuse fillcode = 0 writecode = 0x3", 17,
         {"writecode of standard grid 2 (landuse)", "the value 0x3 is not a whole number", "basin.ctl, line 83"}},
        {"sign pair of a flag", "WriteAsciiGrids = 1", "WriteAsciiGrids = +-1", 17,
         {"WriteAsciiGrids", "the value +-1 is not a number", "basin.ctl, line 38"}},
        {"letter after a statistics code", "gwn.sta 2024 ", "gwn.sta 2024e ", 17, {"2024e"}},
        {"letter after a meteorological statistics code", "temperature.sta 2024 ", "temperature.sta 2024e ", 17,
         {"statistics code after the name of the statistic result file temperature.sta; temperature: the value 2024e "
          "is not a whole number (",
          "basin.ctl, line "}},
        {"sign pair of an abstraction number", "AL 1 = extern", "AL +-1 = extern", 44,
         {"no abstraction number after \"AL\" in the routing description of TG 1 (\"+-1\"; description on line ",
          "basin.ctl)"}},
        {"decimal comma in an abstraction number", "AL 1 = extern", "AL 1,5 = extern", 44, {"(\"1,5\"; description"}},
        {"abstraction given twice", "  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n",
         "  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n  AL 1 = extern abstraction_1.txt 0.3 0.5 0.15 m3/s\n",
         44, {"the file of abstraction 1 (routing description of TG 1, on line ",
              " of basin.ctl) and the file of abstraction 1 (routing description of TG 1, on line ",
              " write the same file output/abstraction_1.txt ("}},
        {"decimal comma in a tributary code", "OL 2 kh", "OL 2,5 kh", 17,
         {"no subbasin code after \"OL\" (\"2,5\") (description on line ", "basin.ctl)"}},
        {"sign pair of an inflow number", "ZL 1 = extern", "ZL +-1 = extern", 17,
         {"no inflow number after \"ZL\" (\"+-1\")"}},
        {"decimal comma in the column of an inflow", "inflow_1.txt 1 5 kh", "inflow_1.txt 1 5,5 kh", 17,
         {"no file name, start row and column after \"extern\" (\"5,5\")"}},
        {"decimal comma in a reservoir number", "SP 1 file", "SP 1,5 file", 35,
         {"no reservoir number after \"SP\" in the routing description of TG 3 (\"1,5\"; description on line "}},
        // A positional line given twice shifts the lines after it: the last
        // line of the section is left over, or a line holds a value too many.
        {"latitude given twice", "[coordinates]\n47.5", "[coordinates]\n47.5\n47.5", 17,
         {"[coordinates], the line after the time shift: the value 0 is a value that no line of the section takes",
          "basin.ctl, line 53"}},
        {"anisotropy of an input given twice", "1                          # anisotropy b/a: isotropic\n-60",
         "1\n1                          # anisotropy b/a: isotropic\n-60", 17,
         {"[temperature], the line after the scenario switch; temperature: the value 0 is a value that no line",
          "basin.ctl, line "}},
        {"slide mass fraction given twice", "0.002                      # slideMassFrac",
         "0.002\n0.002                      # slideMassFrac", 17,
         {"[snow_model], the line after the LWOUTcorr", "the value 1 is a value that no line of the section takes"}},
        {"rain-pause subbasins given twice", "1 3                        # minimum rain pause",
         "1 3\n1 3                        # minimum rain pause", 17,
         {"[SiltingUpModel], the line after the read switch of the state grids", "is a value that no line"}},
        {"a statistics line of the soil model deleted", "substeps.sta 2024          # sub-steps per step: daily means per subbasin\n", "", 17,
         {"[heat_transfer] is the header of the next section: a line of the section is missing"}},
        {"control point without its column", "30 40                      # control point (row column)", "30", 17,
         {"control_row/column for control point fluxes in ", "the value (none) is missing: the line holds one value "
                                                             "of two", "basin.ctl, line "}},
        {"sunshine coefficients given twice", "0.072 -0.808 1.749 -0.239  # sunshine",
         "0.072 -0.808 1.749 -0.239\n0.072 -0.808 1.749 -0.239  # sunshine", 17,
         {"transmissivity T0, T1", "the value 1.749 is a value too many: the line holds 2 values", "basin.ctl, line "}},
        {"statistics code of no mode", "statfile = landuse.sta statcode = 2024", "statfile = landuse.sta statcode = 7024",
         17, {"the statistics code 7024 of", "landuse.sta", "is not one of 1001 to 6999"}},
        {"statistics code of five digits", "statfile = landuse.sta statcode = 2024",
         "statfile = landuse.sta statcode = 20204", 17, {"the statistics code 20204"}},
        {"NUL byte in a value", "[coordinates]\n47.5", "[coordinates]\n" + nul, 17,
         {"the line holds a NUL byte at character 5 (after \"47.5\")", "basin.ctl, line 49"}},
        {"section given twice", "[coordinates]\n", "[coordinates]\n47.5\n8.25\n15\n1\n[coordinates]\n", 17,
         {"error in control file, [coordinates]: the section is given twice (basin.ctl, line 48 and basin.ctl, "
          "line 53)"}},
        {"symbol set twice", "$set $out = output/\n", "$set $out = output/\n$set $out = out2/\n", 17,
         {"basin.ctl, line 31: the symbol $out is set a second time (first set at line 30)"}},
        {"output directory that is a file", "DefaultOutputDirectory = $out", "DefaultOutputDirectory = basin.ctl", 17,
         {"DefaultOutputDirectory", "the value basin.ctl is no directory", "basin.ctl, line 40"}},
        {"output directory with a blank", "DefaultOutputDirectory = $out", "DefaultOutputDirectory = out put/", 17,
         {"DefaultOutputDirectory", "\"out put/\" is more than one word"}},
        {"output-interval switch 1x", "\n0                          # warnings", "\n1x                         # warnings",
         17, {"warning switch", "the value 1x is not a number", "basin.ctl, line 35"}},
        // Two statistics in one file: a name line given twice shifts the
        // names after it.
        {"irrigation statistics name given twice",
         "irrigation_gw.sta 2001     # irrigation water from groundwater per subbasin [mm], every step\n",
         "irrigation_gw.sta 2001\nirrigation_gw.sta 2001     # irrigation water from groundwater per subbasin [mm], "
         "every step\n",
         17,
         {"error in control file: two statistics write the same file output/irrigation_gw.sta (",
          "\"irrigation water amount from groundwater [mm]\" of ",
          "\"irrigation water amount from  surface water [mm]\" of "}},
        {"glacier statistics name given twice", "qice.sta 4024              #", "qice.sta 4024\nqice.sta 4024              #",
         17,
         {"two statistics write the same file output/qice.sta (", "\"glacier_melt_from_ice_areas__\" of snow_model and "
          "\"glacier_melt_total(firn+ice)__\" of snow_model"}},
        // Point series: braces that do not pair.
        {"entity without its opening brace", "  entity {\n    ID = precipitation;",
         "  entity\n    ID = precipitation;", 104,
         {"Error in section [special_output]: an entity of file block 1 without its \"{\" (",
          "basin.ctl, line 860: \"ID = precipitation;\")"}},
        {"closing brace of an entity given twice", "    Ycoords = 202550 204050;\n  }\n  entity {\n    ID = precipitation;",
         "    Ycoords = 202550 204050;\n  }\n  }\n  entity {\n    ID = precipitation;", 104,
         {"Error in section [special_output]: a \"{\" after the last file block of \"numfiles\" (a \"}\" too many",
          "basin.ctl, line 860: \"entity {\")"}},
        {"closing brace of the file block given twice", "    Xcoords = 603050 606550;\n    Ycoords = 202550 204050;\n  }\n}",
         "    Xcoords = 603050 606550;\n    Ycoords = 202550 204050;\n  }\n}\n}", 104,
         {"a \"}\" without its \"{\" after the last file block of \"numfiles\" (", "basin.ctl, line 872: \"}\")"}},
        {"DEM nodata inside the basin", "[elevation_model]\ndem.asc",
         "[elevation_model]\n" + std::string(RUVEX_TEST_DATA) + "/setup/dem_hole.asc", 25,
         {"dem_hole.asc is a nodata cell inside the basin at row/col = "}},
    });
}

}  // namespace setup_input_values_run_test
