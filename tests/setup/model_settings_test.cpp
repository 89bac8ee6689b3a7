// Model-wide sections: output control with its key lines, output list,
// coordinates, meteorological inputs, model time, radiation correction and
// sub-steps.

#include <string>
#include <vector>

#include "setup/defltuzr.h"
#include "setup/model_time.h"
#include "setup_fixture.h"

namespace setup_model_settings_test {

using namespace testsupport;

namespace {

// A control file of the model-wide sections; each piece can be replaced.
struct ControlText {
    std::string outputInterval = "[output_interval]\n24   log interval\n0\n1\n60\nWriteAsciiGrids = 1\n\n";
    // A count followed by that many subbasin codes, which must ascend strictly; the reader stores
    // them from index 1, as codes 3 and 7 here.
    std::string outputList = "[output_list]\n2\n3\n7\n";
    // These lines are, in order, latitude, longitude, reference meridian and time shift, matching
    // the checks in the first reading test.
    std::string coordinates = "[coordinates]\n47.5\n8.25\n15\n1\n";
    // This count must match the number of names in the next piece, because the names are read one
    // per line until the count is reached.
    std::string meteoCount = "[meteo_data_count]\n2\n";
    std::string meteoNames = "[meteo_names]\ntemperature\nprecipitation\n";
    std::string modelTime = "[model_time]\n0\n1\n1\n2001\n24\n31\n12\n2002\n";
    // The radiation correction section is required. Tests append other sections or names to this
    // piece so that they land at the end of the file.
    std::string rest = "[radiation_correction]\n1 60\n";

    // The pieces are joined in a fixed order, so replacing one piece never shifts the sections
    // that come before it.
    std::string Text() const {
        return outputInterval + outputList + coordinates + meteoCount + meteoNames + modelTime + rest;
    }
};

class ModelSettingsTest : public setuptest::SetupFixture {
protected:
    // Status is declared before Setup, so it already holds -1 when the constructor writes its
    // result through the pointer. If Status were declared after Setup, its initializer would
    // overwrite the 0 that the constructor reports.
    ModelSettingsTest() : Setup(&Status, Writer.get(), Dir.file("run.ctl"), nullptr, 200, 2, nullptr) {}

    // Writes the text, points the setup at it and resets Received so no field from an earlier case
    // survives. It returns the code thrown by ReadOutputControl, or 0 when nothing is thrown.
    int ReadOutput(const ControlText& control) {
        const std::string path = Write("run.ctl", control.Text());
        Setup.ControlFilePath = path;
        Received = ModelSettings{};
        return ThrownCode([&] { Setup.ReadOutputControl(path, Received); });
    }

    // Only the model-time piece varies. ReadModelTime takes no arguments; it reads the file at
    // ControlFilePath and stores the dates in Setup.Settings.
    int ReadTime(const std::string& modelTime) {
        ControlText control;
        control.modelTime = modelTime;
        Setup.ControlFilePath = Write("run.ctl", control.Text());
        return ThrownCode([&] { Setup.ReadModelTime(); });
    }

    int Status = -1;
    defaultini Setup;
    ModelSettings Received;
};

TEST_F(ModelSettingsTest, ConstructorNamesTheModuleAndReportsSuccess) {
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Setup.ModuleName, "defaults");
    // The constructor reports itself on the console, and ConsoleText collects that output.
    EXPECT_NE(ConsoleText().find("file defltuzr, compiled at "), std::string::npos);
}

TEST_F(ModelSettingsTest, ReadsOutputControlListCoordinatesAndMeteoNames) {
    ControlText control;
    // Key lines may start with spaces or tabs. A line of only whitespace ends them, so the free
    // text after it is never read as a key.
    control.outputInterval =
        "[output_interval]\n6\n1\n1\n30.5\n  WriteAsciiGrids = 1\n\tWriteDoubleGrids = 2\n"
        "InitialStateDirectory = /state/in\nDefaultOutputDirectory = out/\n"
        " \t \nfree text after the keys\n";
    ASSERT_EQ(ReadOutput(control), 0) << ConsoleText();
    EXPECT_EQ(Received.LogInterval, 6);
    EXPECT_EQ(Received.SearchRadiusWarning, 1);
    // The output switch is kept on the setup rather than in the ModelSettings argument.
    EXPECT_EQ(Setup.OutputSwitch, 1);
    // Fractional minutes are kept as read.
    EXPECT_EQ(Received.MinToIntEnd, 30.5);
    // A flag is any number other than 0.
    EXPECT_TRUE(Received.WriteAsciiGrids);
    EXPECT_TRUE(Received.WriteDoubleGrids);
    // A directory without its last "/" is the directory it names.
    EXPECT_EQ(Received.InitialStateDirectory, "/state/in/");
    EXPECT_EQ(Received.DefaultOutputDirectory, "out/");
    // Key values reach both the settings passed in and the setup's own fields.
    EXPECT_TRUE(Setup.WriteAsciiGrids);
    EXPECT_TRUE(Setup.WriteDoubleGrids);
    EXPECT_EQ(Setup.InputDirectory, "/state/in/");
    EXPECT_EQ(Setup.OutputDirectory, "out/");

    ASSERT_EQ(Received.OutputListCount, 2);
    ASSERT_NE(Received.OutputListCodes, nullptr);
    // Codes start at index 1, so two codes occupy indices 1 and 2.
    EXPECT_EQ(Received.OutputListCodes[1], 3);
    EXPECT_EQ(Received.OutputListCodes[2], 7);
    EXPECT_EQ(Received.Latitude, 47.5);
    EXPECT_EQ(Received.Longitude, 8.25);
    EXPECT_EQ(Received.ReferenceMeridian, 15);
    EXPECT_EQ(Received.TimeShift, 1);
    ASSERT_EQ(Received.MeteoInputCount, 2);
    ASSERT_NE(Received.MeteoNames, nullptr);
    EXPECT_EQ(Received.MeteoNames[1], "temperature");
    EXPECT_EQ(Received.MeteoNames[2], "precipitation");
    // The reader leaves no stream open and keeps the module name.
    EXPECT_EQ(Setup.ControlFile, nullptr);
    EXPECT_EQ(Setup.ModuleName, "defaults");
}

// Holds the values expected after normalising: the warning switch, the output switch both as read
// and as used, the minutes and the ASCII-grid flag.
struct IntervalCase {
    const char* lines;  // lines 2 to 4 and what follows
    int warning;
    int outputSwitch;
    int outputSwitchRaw;
    double minToIntEnd;
    bool writeAscii;
};

TEST_F(ModelSettingsTest, OutputIntervalLinesAreNormalised) {
    const std::vector<IntervalCase> cases = {
        {"5\n5\n-60\n", 1, 0, 5, 0, false},
        {"0\n1\n30\n", 0, 1, 1, 30, false},
        {"-3   free text\n0 more text\n1440.5 text\n", 1, 0, 0, 1440.5, false},
        {"abc\n2\nx\n", 0, 0, 2, 0, false},
        {"1\n1\n0\nWriteAsciiGrids = 0.5\n", 1, 1, 1, 0, true},
        {"1\n1\n0\nsome text\nWriteAsciiGrids = 1\n", 1, 1, 1, 0, true},
        // A key line where line 3 or 4 is expected ends them; the key is read.
        {"1\n1\nWriteAsciiGrids = 1\n", 1, 1, 1, 0, true},
        {"1\nWriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", 1, 0, 0, 0, true},
        {"WriteAsciiGrids = 1\n", 0, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        ControlText control;
        control.outputInterval = std::string("[output_interval]\n1\n") + c.lines + "\n";
        ASSERT_EQ(ReadOutput(control), 0) << c.lines << ConsoleText();
        EXPECT_EQ(Received.SearchRadiusWarning, c.warning) << c.lines;
        EXPECT_EQ(Setup.OutputSwitch, c.outputSwitch) << c.lines;
        EXPECT_EQ(Setup.OutputSwitchRaw, c.outputSwitchRaw) << c.lines;
        EXPECT_EQ(Received.MinToIntEnd, c.minToIntEnd) << c.lines;
        EXPECT_EQ(Received.WriteAsciiGrids, c.writeAscii) << c.lines;
    }
    // Key lines that would set nothing or not what they say are refused.
    const struct {
        const char* lines;
        const char* fault;
    } refused[] = {
        {"1\n1\n0\nWriteAsciiGrids\n", "the key line \"WriteAsciiGrids\" has no \"=\""},
        {"1\n1\n0\nWriteAsciiGrids = yes\n", "WriteAsciiGrids: the value yes is not a number (0 off, 1 on)"},
        {"1\n1\n0\n\nWriteAsciiGrids = 1\n", "stands after the blank line that ends the key lines"},
        {"1\n1\n0\n \t\nWriteAsciiGrids = 1\n", "stands after the blank line that ends the key lines"},
        {"1\n1\n0\nWriteDoubleGrids = 1\nWriteDoubleGrids = 0\n", "the key \"WriteDoubleGrids\" is given twice"},
        {"1\n1\n0\nDefaultOutputDirectry = out/\n", "the key \"DefaultOutputDirectry\" is not known"},
        {"DefaultOutputDirectry = out/\n", "the key \"DefaultOutputDirectry\" is not known"},
    };
    for (const auto& c : refused) {
        ControlText control;
        control.outputInterval = std::string("[output_interval]\n1\n") + c.lines + "\n";
        EXPECT_EQ(ReadOutput(control), 17) << c.lines;
        EXPECT_NE(ConsoleText().find(c.fault), std::string::npos) << c.lines << ConsoleText();
    }
    // A value taken as another one is named.
    EXPECT_NE(ConsoleText().find("[output_interval], min_to_int_end ("), std::string::npos) << ConsoleText();
    EXPECT_NE(ConsoleText().find("line 5): -60 is taken as 0"), std::string::npos) << ConsoleText();
    EXPECT_NE(ConsoleText().find("warning switch ("), std::string::npos) << ConsoleText();
    // A number that is no switch or no minute count at all is refused.
    for (const char* lines : {"1\n0\nnan\n", "1\n0\ninf\n", "1\n0\n-inf\n", "1\n99999999999\n0\n", "nan\n0\n0\n",
                              "1.5\n0\n0\n"}) {
        ControlText control;
        control.outputInterval = std::string("[output_interval]\n1\n") + lines + "\n";
        EXPECT_EQ(ReadOutput(control), 17) << lines << ConsoleText();
    }
}

TEST_F(ModelSettingsTest, OutputListOfOneOrNoCodes) {
    ControlText control;
    control.outputList = "[output_list]\n1\n9\n";
    ASSERT_EQ(ReadOutput(control), 0);
    ASSERT_EQ(Received.OutputListCount, 1);
    EXPECT_EQ(Received.OutputListCodes[1], 9);

    // A count of 0 reads no codes and leaves the array null. The meteo count and names are set to
    // 0 and none at the same time, so the two stay consistent.
    control.outputList = "[output_list]\n0\n";
    control.meteoCount = "[meteo_data_count]\n0\n";
    control.meteoNames = "[meteo_names]\n";
    ASSERT_EQ(ReadOutput(control), 0);
    EXPECT_EQ(Received.OutputListCount, 0);
    EXPECT_EQ(Received.OutputListCodes, nullptr);
    EXPECT_EQ(Received.MeteoInputCount, 0);
    EXPECT_EQ(Received.MeteoNames, nullptr);
}

struct OutputErrorCase {
    const char* what;
    ControlText control;
    int code;
    const char* message;
};

// Builds the default control text with one piece, chosen through a pointer to member, replaced by
// the given text.
ControlText With(std::string ControlText::*piece, const std::string& text) {
    ControlText control;
    control.*piece = text;
    return control;
}

// Names read positionally: to run short of them they must end the file.
ControlText NamesLast(const std::string& names) {
    ControlText control;
    // The names piece is emptied and its text appended after the radiation correction, so a short
    // list runs into the end of the file rather than into the next section's header.
    control.meteoNames = "";
    control.rest += names;
    return control;
}

TEST_F(ModelSettingsTest, OutputControlChecks) {
    // The name is 201 characters long, one more than the limit of 200 named in the expected
    // message.
    const std::string longName(201, 'n');
    // Ordering faults in the output list throw 97; every other fault here throws 17. Equal
    // neighbouring codes, such as 3 and 3, count as out of order.
    const std::vector<OutputErrorCase> cases = {
        {"missing section", With(&ControlText::outputInterval, ""), 17,
         "error in control file, [output_interval]; (EOF)not found!"},
        {"unreadable log interval", With(&ControlText::outputInterval, "[output_interval]\nhourly\n"), 17,
         "error in control file, output control; not found!"},
        {"log interval 0", With(&ControlText::outputInterval, "[output_interval]\n0\n0\n0\n0\n"), 17,
         "output control: the value 0 is not allowed"},
        {"codes not ascending", With(&ControlText::outputList, "[output_list]\n2\n3\n3\n"), 97,
         "order of subbasin codes in output_list!"},
        {"codes descending", With(&ControlText::outputList, "[output_list]\n3\n1\n5\n4\n"), 97,
         "ascendend order\n.look in [output_list]"},
        {"negative list count", With(&ControlText::outputList, "[output_list]\n-1\n"), 17,
         "number of subbasins in output list: the value -1 is not allowed"},
        {"fewer codes than counted", With(&ControlText::outputList, "[output_list]\n3\n1\n2\n"), 17,
         "error in control file, codes in output-list; not found!"},
        {"unreadable latitude", With(&ControlText::coordinates, "[coordinates]\nnorth\n"), 17,
         "geographic latitude; not found!"},
        {"missing time shift", With(&ControlText::coordinates, "[coordinates]\n1\n2\n3\n"), 17,
         "time shift of data time to lokal time; not found!"},
        {"negative meteo count", With(&ControlText::meteoCount, "[meteo_data_count]\n-2\n"), 17,
         "number of meteorological variables: the value -2 is not allowed"},
        {"missing meteo names", With(&ControlText::meteoNames, ""), 17, "[meteo_names]; (EOF)not found!"},
        {"too few meteo names", NamesLast("[meteo_names]\ntemperature\n"), 17,
         "name of meteorological variable 2; not found!"},
        {"meteo name too long", With(&ControlText::meteoNames, "[meteo_names]\nt\n" + longName + "\n"), 17,
         "is longer than 200 characters"},
    };
    for (const auto& c : cases) {
        // The console is cleared for each case, so every message must come from that case alone.
        Console.str("");
        EXPECT_EQ(ReadOutput(c.control), c.code) << c.what;
        EXPECT_NE(ConsoleText().find(c.message), std::string::npos) << c.what << "\n" << ConsoleText();
        // Even on failure the reader leaves no stream open and keeps the module name.
        EXPECT_EQ(Setup.ControlFile, nullptr) << c.what;
        EXPECT_EQ(Setup.ModuleName, "defaults") << c.what;
    }
    Console.str("");
    // A control file that does not exist throws 28 rather than 17.
    EXPECT_EQ(ThrownCode([&] { Setup.ReadOutputControl(Dir.file("none.ctl"), Received); }), 28);
    EXPECT_NE(ConsoleText().find("Error opening " + Dir.file("none.ctl")), std::string::npos);
}

struct TimeCase {
    const char* what;
    const char* values;  // start hour, day, month, year; end hour, day, month, year
    ModelDate start;
    ModelDate end;
    int february;
};

// Two-digit years are years of the 1900s; every date is one of the calendar,
// February by its own year; the set-up's February is that of the end year.
TEST_F(ModelSettingsTest, ModelTimeTakesCalendarDates) {
    // Two-digit years get 1900 added: 95 becomes 1995, and an end year of 0 becomes 1900. February
    // 2004 allows the start on the 29th, but DaysPerMonth[2] follows the end year 2005 and so is
    // 28.
    const std::vector<TimeCase> cases = {
        {"two-digit start year", "0 1 1 95 24 31 12 2005", {0, 1, 1, 1995}, {24, 31, 12, 2005}, 28},
        {"two-digit end year", "1 1 1 1850 24 31 12 0", {1, 1, 1, 1850}, {24, 31, 12, 1900}, 28},
        {"29 February of a leap end year", "0 1 1 1999 24 29 2 2000", {0, 1, 1, 1999}, {24, 29, 2, 2000}, 29},
        {"start on 29 February of its own leap year", "0 29 2 2004 24 31 12 2005", {0, 29, 2, 2004},
         {24, 31, 12, 2005}, 28},
        {"last days of the months", "0 30 4 2001 24 31 12 2001", {0, 30, 4, 2001}, {24, 31, 12, 2001}, 28},
    };
    for (const auto& c : cases) {
        std::string text = "[model_time]\n";
        // Turns the space-separated values into one value per line, the layout the reader expects.
        for (char ch : std::string(c.values)) text += ch == ' ' ? '\n' : ch;
        ASSERT_EQ(ReadTime(text + "\n"), 0) << c.what << "\n" << ConsoleText();
        const ModelSettings& s = Setup.Settings;
        EXPECT_EQ((std::vector<int64_t>{s.StartHour, s.StartDay, s.StartMonth, s.StartYear}),
                  (std::vector<int64_t>{c.start.hour, c.start.day, c.start.month, c.start.year}))
            << c.what;
        EXPECT_EQ((std::vector<int64_t>{s.EndHour, s.EndDay, s.EndMonth, s.EndYear}),
                  (std::vector<int64_t>{c.end.hour, c.end.day, c.end.month, c.end.year}))
            << c.what;
        // DaysPerMonth is indexed by month from 1, so index 2 is February.
        EXPECT_EQ(Setup.DaysPerMonth[2], c.february) << c.what;
    }
}

// A date that is none of the calendar is refused, naming the value, why and
// its line, instead of being moved to the nearest date.
TEST_F(ModelSettingsTest, ModelTimeRefusesWhatIsNoDate) {
    struct Case {
        const char* what;
        const char* values;  // start hour, day, month, year; end hour, day, month, year
        const char* name;    // the refused value's name in the entry
        const char* value;   // what the entry says after "the value "
        int line;            // its line ([model_time] stands on line 22)
    };
    const std::vector<Case> cases = {
        {"start month 0", "0 1 0 2001 0 1 12 2001", "start month", "0 is no month (1 to 12)", 25},
        {"end month 13", "0 1 1 2001 0 1 13 2001", "end month", "13 is no month (1 to 12)", 29},
        {"start day 0", "0 0 4 2001 0 30 4 2001", "start day", "0 is no day of month 4 of 2001 (1 to 30)", 24},
        {"31 April", "0 1 4 2001 0 31 4 2001", "end day", "31 is no day of month 4 of 2001 (1 to 30)", 28},
        {"29 February 1900", "0 1 1 1899 24 29 2 1900", "end day", "29 is no day of month 2 of 1900 (1 to 28)", 28},
        {"31 February of a leap year", "0 31 2 2004 24 31 12 2004", "start day",
         "31 is no day of month 2 of 2004 (1 to 29)", 24},
        {"negative year", "0 1 1 -1 24 1 1 2000", "start year", "-1 is no year from 1000 to 9999", 26},
        {"five-digit year", "0 1 1 2001 24 31 12 10001", "end year", "10001 is no year", 30},
        {"hour 25", "25 1 1 2001 24 31 12 2001", "start hour", "25 lies outside the hours 0 to 24", 23},
        {"negative end hour", "0 1 1 2001 -1 31 12 2001", "end hour", "-1 lies outside the hours", 27},
        {"end before start", "1 1 1 2019 24 31 12 2018", "end of the run",
         "31.12.2018 24:00 lies before its start 01.01.2019 1:00", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "[model_time]\n";
        for (char ch : std::string(c.values)) text += ch == ' ' ? '\n' : ch;
        Console.str("");
        EXPECT_EQ(ReadTime(text + "\n"), 17);
        // The entry joins the value's name, the section, the module name and the reason.
        const std::string entry = std::string(c.name) + " in [model_time]; defaults: the value " + c.value;
        EXPECT_NE(ConsoleText().find(entry), std::string::npos) << ConsoleText();
        const std::string line = "run.ctl, line " + std::to_string(c.line) + ")";
        EXPECT_NE(ConsoleText().find(line), std::string::npos) << ConsoleText();
        EXPECT_EQ(Setup.ControlFile, nullptr);
    }
}

struct TimeErrorCase {
    const char* what;
    const char* section;
    const char* message;
};

TEST_F(ModelSettingsTest, ModelTimeChecks) {
    const std::vector<TimeErrorCase> cases = {
        {"missing section", "", "[model_time]; (EOF)not found!"},
        {"unreadable end month", "[model_time]\n0\n1\n1\n2001\n24\n31\nDec\n2001\n",
         "error in control file, end month in ; defaultsnot found!"},
        {"missing end year", "[model_time]\n0\n1\n1\n2001\n24\n31\n12\n", "end year in ; defaultsnot found!"},
        {"year beyond the range of long", "[model_time]\n0\n1\n1\n2001\n24\n31\n12\n99999999999999999999999\n",
         "end year in ; defaults: the value"},
    };
    for (const auto& c : cases) {
        Console.str("");
        EXPECT_EQ(ReadTime(c.section), 17) << c.what;
        EXPECT_NE(ConsoleText().find(c.message), std::string::npos) << c.what << "\n" << ConsoleText();
        EXPECT_EQ(Setup.ControlFile, nullptr) << c.what;
    }
}

// When the setup already holds an open stream, both readers use it and leave it open and
// unchanged.
TEST_F(ModelSettingsTest, ModelTimeUsesTheStreamTheSetupHoldsOpen) {
    ControlText control;
    Setup.ControlFilePath = Write("run.ctl", control.Text());
    FILE* open = std::fopen(Setup.ControlFilePath.c_str(), "r");
    ASSERT_NE(open, nullptr);
    Setup.ControlFile = open;
    ASSERT_EQ(ThrownCode([&] {
                  Setup.ReadModelTime();
                  Setup.ReadRadiationCorrection();
              }),
              0);
    EXPECT_EQ(Setup.ControlFile, open);
    EXPECT_EQ(Setup.Settings.EndYear, 2002);
    // The field is cleared before closing the file, so the setup never holds a closed stream.
    Setup.ControlFile = nullptr;
    std::fclose(open);
}

TEST_F(ModelSettingsTest, RadiationCorrectionSectionIsRequired) {
    ControlText control;
    Setup.ControlFilePath = Write("run.ctl", control.Text());
    EXPECT_EQ(ThrownCode([&] { Setup.ReadRadiationCorrection(); }), 0);
    // Emptying the rest removes the radiation correction section, so the reader reaches the end of
    // the file without finding it.
    control.rest = "";
    Setup.ControlFilePath = Write("run.ctl", control.Text());
    EXPECT_EQ(ThrownCode([&] { Setup.ReadRadiationCorrection(); }), 17);
    EXPECT_NE(ConsoleText().find("[radiation_correction]; (EOF)not found!"), std::string::npos);
}

struct SubstepCase {
    const char* section;
    int code;
    int substeps;
};

// A missing section gives one sub-step. A value of 0, a negative value or a value that is not a
// number is refused with code 17.
TEST_F(ModelSettingsTest, SubstepsDefaultToOneAndMustBePositive) {
    const std::vector<SubstepCase> cases = {
        {"", 0, 1},
        {"[soil_surface_groundwater_substeps]\n4  sub-steps\n", 0, 4},
        {"[soil_surface_groundwater_substeps]\n0\n", 17, 0},
        {"[soil_surface_groundwater_substeps]\n-3\n", 17, 0},
        {"[soil_surface_groundwater_substeps]\nfour\n", 17, 0},
    };
    for (const auto& c : cases) {
        ControlText control;
        control.rest += c.section;
        Setup.ControlFilePath = Write("run.ctl", control.Text());
        // Presetting -1 shows that a successful read wrote the value, including the default of 1.
        Setup.Substeps = -1;
        int substeps = -1;
        Console.str("");
        EXPECT_EQ(ThrownCode([&] { substeps = Setup.ReadSubsteps(); }), c.code) << c.section;
        if (c.code == 0) {
            EXPECT_EQ(substeps, c.substeps) << c.section;
            EXPECT_EQ(Setup.Substeps, c.substeps) << c.section;
        } else {
            EXPECT_NE(ConsoleText().find("sub step counter from [soil_surface_groundwater_substeps]"),
                      std::string::npos)
                << ConsoleText();
        }
        EXPECT_EQ(Setup.ControlFile, nullptr);
    }
}

// The first steps of a run: the control file is compiled next to itself and
// the model-wide sections are read from the copy.
TEST_F(ModelSettingsTest, CompiledControlFileFeedsTheSettings) {
    // The test data is copied into the test directory, so the compiled copy is written there next
    // to it.
    const std::string source = Write("basin.ctl", ReadFile(TestDataPath("setup/symbols.ctl")));
    Setup.ControlFilePath = source;
    ASSERT_EQ(ThrownCode([&] {
                  // The path is copied first because ControlFilePath is also the output argument:
                  // compiling rewrites it to point at the copy ending in "_0.$$$".
                  const std::string original = Setup.ControlFilePath;
                  Setup.CompileSymbols(original, Setup.ControlFilePath);
                  // The readers that follow get the compiled copy's path, not the source file's.
                  Setup.ReadOutputControl(Setup.ControlFilePath, Setup.Settings);
                  Setup.ReadModelTime();
                  Setup.ReadRadiationCorrection();
              }),
              0)
        << ConsoleText();
    EXPECT_EQ(Setup.ControlFilePath, source + "_0.$$$");
    EXPECT_EQ(ReadFile(Setup.ControlFilePath), ReadFile(TestDataPath("setup/symbols.ctl_compiled")));
    const ModelSettings& s = Setup.Settings;
    EXPECT_EQ(s.LogInterval, 24);
    EXPECT_EQ(s.MinToIntEnd, 60);
    EXPECT_EQ(s.DefaultOutputDirectory, "/data/basin/output/");
    EXPECT_EQ(s.InitialStateDirectory, "/data/basin/state/");
    EXPECT_TRUE(s.WriteAsciiGrids);
    EXPECT_FALSE(s.WriteDoubleGrids);
    ASSERT_EQ(s.MeteoInputCount, 2);
    EXPECT_EQ(s.MeteoNames[1], "temperature_1h");
    EXPECT_EQ(s.MeteoNames[2], "precipitation_1h");
    EXPECT_EQ(s.StartYear, 1995);
    EXPECT_EQ(s.EndDay, 28);
    // The compiled file must raise no diagnostic about a symbol repeating another.
    EXPECT_EQ(CountEntries(DiagInfo, "is the same as symbol"), 0);
}

}  // namespace

}  // namespace setup_model_settings_test
