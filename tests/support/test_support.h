#pragma once
// Helpers shared by the tests: temporary directories, files, running the real
// executable and checking the diagnostics file.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The int code a call throws, 0 when it returns.
template <typename F>
int ThrownCode(F&& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Two doubles equal bit for bit (a NaN equals itself, 0 is not -0).
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return Path; }
    std::string file(const std::string& name) const { return Path + "/" + name; }

private:
    std::string Path;
};

// Cases drawn at random from a fixed seed (xorshift), the same on every
// machine and standard library.
class RandomCases {
public:
    explicit RandomCases(uint64_t seed) : State(seed) {}
    uint64_t Next() {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    }
    // Uniform in [low, high).
    double Uniform(double low, double high) {
        return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1p-53;
    }

private:
    uint64_t State;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The example basin's control text started cold: every sub-model from its
// empty storages (the aquifer at the soil's water table) instead of the
// spun-up state kept in input/, which fits only the whole example's raster,
// subbasins and sub-models.
std::string ColdStart(std::string control);

// The example basin's directory (examples/basin).
std::string ExampleBasinDir();

// A copy of the example basin's input/ in `dir`, and an empty output/ there.
void CopyExampleInput(const TempDir& dir);

// A run period for "[model_time]": first and last step, each hour, day,
// month, year.
struct RunPeriod {
    int StartHour, StartDay, StartMonth, StartYear;
    int EndHour, EndDay, EndMonth, EndYear;
};

// The control text with its "[model_time]" set to `period`; a text without
// that section fails the test.
std::string WithRunPeriod(const std::string& control, const RunPeriod& period);

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs the ruvex executable in `directory` with the arguments (shell-quoted).
// `environment` holds "NAME=value" entries separated by blanks; the thread
// settings of DefaultRunEnvironment apply where it sets none.
RunResult RunRuvex(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& environment = "");
// The programs of the build these tests belong to: the instrumented tests
// run the instrumented programs.
const char* RuvexBinaryPath();
const char* RuvexBalancePath();
// True in the instrumented test program, which shortens runs of many
// simulated days (an order of magnitude slower there); what they check stays
// the same.
bool RunsInstrumented();

// The same for another program of the build (the balance program, say).
RunResult RunProgram(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& arguments, const std::string& environment = "");

// A minimal XML well-formedness check: one root element, properly nested
// tags, quoted attributes, only the predefined entities, no forbidden bytes.
// Returns an empty string when the text is well-formed, else the reason.
std::string XmlProblem(const std::string& text);

// The description attributes of the <line> elements of a diagnostics file,
// with their levels.
struct DiagLine {
    int level;
    std::string description;
};
std::vector<DiagLine> DiagLines(const std::string& xml);
// A description attribute with its XML entities turned back into characters.
std::string XmlUnescaped(std::string text);

std::string TestDataPath(const std::string& name);

// The control text with the on-switch (the first word after the "[section]"
// line) of `section` set to `value`; unchanged when the section is absent.
// Every file of the directory `path` by name, with its contents.
std::map<std::string, std::string> FolderFiles(const std::string& path);
// Every file of the run's "output" directory by name, with its contents.
std::map<std::string, std::string> OutputFiles(const TempDir& dir);
// The rows of a statistics file after its three header lines, as numbers:
// year, month, day, hour, then the columns.
std::vector<std::vector<double>> StatisticsValueRows(const std::string& path);
// The same rows of a statistics or balance file's text.
std::vector<std::vector<double>> ValueRowsOfText(const std::string& text);
// The value rows of a statistics or table file whatever its header: every
// line that starts with `year` (a year of the run), as numbers.
std::vector<std::vector<double>> RowsOfYear(const std::string& path, const std::string& year);

// The values of an ESRI ASCII grid's text after its six header lines, without
// the cells that hold -9999.
std::vector<double> GridValues(const std::string& asciiGrid);

// An ESRI ASCII grid's text with every value of its data rows that is not
// nodata set to `value`.
std::string UniformGrid(const std::string& text, const std::string& value);

// The text of the example's spring file with its two tracer columns (after
// the date and the discharge) at 1.
std::string SpringAtOne(const std::string& text);

// Replaces the first `from` in `text` by `to`; a `from` that is not there
// fails the test.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to);

std::string SetSectionSwitch(const std::string& control, const std::string& section, int value);

// The example's control text with its river-irrigated fields (irrigation
// code 2) watered 3 mm a day on 1 to 6 January from the rivers instead of in
// summer, for short runs at the start of the example's time that need river
// irrigation. A text without that rule fails the test.
std::string WithJanuaryRiverIrrigation(const std::string& control);

// The control text with `lines` (each ending in a newline) added after the
// last of its standard grids, and the count in front of them raised to match.
std::string AddStandardGrids(const std::string& control, const std::string& lines);

// The control text without the standard grids whose line starts with one of
// `files` (for example "glacier.asc"), the count lowered to match.
std::string RemoveStandardGrids(const std::string& control, const std::vector<std::string>& files);

}  // namespace testsupport
