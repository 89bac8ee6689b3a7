// The silting-up model's construction: its section of the control file, the
// minimum rain pause per subbasin, the method-3 expressions, its grids and
// statistics, the tracer links, flush and teardown.

#include "framework/handover_grids.h"
#include "lateral/siltingup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <map>
#include <memory>
#include <utility>

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/exchange.h"
#include "framework/file_uses.h"
#include "framework/section_probe.h"
#include "framework/gridtable.h"
#include "framework/state_checks.h"
#include "framework/subbasin_groups.h"
#include "framework/whole_number.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "lateral/siltingup_parser.h"
#include "setup/tracer_ini.h"

namespace {

// Head line shared by the fatal messages of the rain-pause table.
const char* const ErrorHead = "FATAL: \n-----------------error------------\n";

// One line of the file, its line feed included; false at the end of the file
// when nothing was read.
bool ReadLine(FILE* f, std::string& line) {
    line.clear();
    int c;
    // Reading character by character keeps the line feed in the line. ReadExpressionBlock counts
    // line feeds to place expressions and to recognise a line as the file's last one.
    while ((c = std::fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An empty range, from at or past the end, counts as blank.
bool OnlyBlanks(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (!IsBlank(text[i])) return false;
    }
    return true;
}

// The integer a line begins with (blanks before it allowed), as "%d" reads it.
bool LeadingInteger(const std::string& line, int* value) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A sign must be followed by a digit, so "-x" or an empty line gives false instead of 0. Text
    // after the digits is allowed: "  3 method" yields 3.
    size_t digits = i;
    if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
    if (digits >= line.size() || !std::isdigit(static_cast<unsigned char>(line[digits]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(line.c_str() + i, &end, 10);
    // A value outside int, such as 3000000000, gives false rather than being cut down.
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

// An expression for a message: a NUL byte as \0.
std::string Shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\0') out += "\\0";
        else out.push_back(c);
    }
    return out;
}

std::string Upper(std::string_view name) {
    std::string out(name);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The names of an expression as the expression parser reads them: the name
// it assigns (a leading name followed by a lone "="), and the variables it
// reads (every other name not followed by "("), upper-cased.
void NamesOfExpression(std::string_view e, std::string* assigned, std::vector<std::string>* read) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    auto isOperator = [](char c) { return std::string_view("&|<>=+/*%^!").find(c) != std::string_view::npos; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    assigned->clear();
    read->clear();
    size_t at = 0;
    // token counts non-blank tokens, including brackets, so the assignment test needs exactly a
    // name as token 1 and "=" as token 2.
    int token = 0;
    std::string firstName;
    while (at < e.size()) {
        const char c = e[at];
        if (isBlank(c)) {
            ++at;
            continue;
        }
        ++token;
        if (isOperator(c)) {
            const size_t start = at;
            while (at < e.size() && isOperator(e[at])) ++at;
            if (token == 2 && !firstName.empty() && e.substr(start, at - start) == "=") *assigned = firstName;
        } else if (isDigit(c) || c == '.') {
            while (at < e.size() && (isDigit(e[at]) || e[at] == '.')) ++at;
            // A number may end in an exponent, so "1e5" or "2.5E-3" is skipped whole and its "e"
            // is not read as a name.
            if (at < e.size() && (e[at] == 'E' || e[at] == 'e')) {
                ++at;
                if (at < e.size() && (e[at] == '+' || e[at] == '-')) ++at;
                while (at < e.size() && isDigit(e[at])) ++at;
            }
        } else if (isNameStart(c)) {
            const size_t start = at;
            while (at < e.size() && (isNameStart(e[at]) || isDigit(e[at]))) ++at;
            size_t next = at;
            while (next < e.size() && isBlank(e[next])) ++next;
            // A name followed by "(" is a function and is not recorded; the bracket is skipped in
            // the next round.
            if (next < e.size() && e[next] == '(') continue;  // a function
            const std::string name = Upper(e.substr(start, at - start));
            if (token == 1) firstName = name;
            read->push_back(name);
        } else {
            ++at;  // "(", ")", "-" or a character the parser refuses
        }
    }
    // The assigned name is not read by its own assignment.
    if (!assigned->empty() && !read->empty() && read->front() == *assigned) read->erase(read->begin());
}

}  // namespace

// Help text added to every error about the rain-pause table, showing the group rule for codes and
// values.
const char* const siltingupclass::GroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

// Method 0 switches the model off and nothing is built. During set-up an int thrown becomes the
// status, and any other exception gives 103.
siltingupclass::siltingupclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                               int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                               MemoryGrid* gridTable, WaterFlux water)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      WaterInflow(water) {
    *status = 0;
    if (Method == 0) return;
    try {
        ConstructOrRelease([this] { Construct(); }, [this] { ReleaseAll(); });
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

siltingupclass::~siltingupclass() { ReleaseAll(); }

// Reads only the section; used by ProbeReadSwitch without building grids or statistics.
siltingupclass::siltingupclass(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly)
    : teilmodellklasse(nullptr, "SiltingUpModel", settings, gridTable, 1), StatisticsTable(nullptr),
      StatisticsTableSize(0) {
    if (Method != 0) ReadSection();
}

// Gives -1 for a switched-off model, else the read code of the state grids.
int siltingupclass::ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable) {
    return sectionprobe::ReadSwitch(
        [&] { return std::unique_ptr<siltingupclass>(new siltingupclass(settings, gridTable, SectionOnly{})); },
        [](const siltingupclass& probe) { return probe.Method == 0 ? -1 : probe.ReadCode; });
}

// When the state is not read from files (read code other than 1), names the four state grids and
// their files. Direct runoff is left out, since it is never read.
std::vector<teilmodellklasse::UnreadStore> siltingupclass::UnreadStores() const {
    if (Method == 0 || ReadCode == 1) return {};
    return {{"disposition", GridFile[Disposition]},
            {"rain pause", GridFile[RainPause]},
            {"kinetic energy", GridFile[KineticEnergy]},
            {"time since the last tillage", GridFile[TimeSinceTillage]}};
}

// Input grids are gathered first, then the section is read and the control file closed. Statistics
// and grids come last, because they need the file names, write codes and read code from the
// section.
void siltingupclass::Construct() {
    if (Writer) {
        *Writer << "file "
                << "siltingup"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    Regions = OptionalGrid("MPIRegions");
    RefuseChangingGlacier("Silting-Up");
    Elevation = RequiredGrid("[elevation_model]");
    LayerCount = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    Landuse.assign(static_cast<size_t>(LayerCount) + 1, nullptr);
    Coverage.assign(static_cast<size_t>(LayerCount) + 1, nullptr);
    for (int k = 1; k <= LayerCount; ++k) {
        Landuse[static_cast<size_t>(k)] = RequiredGrid("landuse" + std::to_string(k));
        Coverage[static_cast<size_t>(k)] = RequiredGrid("vegetation_coverage_degree" + std::to_string(k));
    }
    SoilTypes = RequiredGrid("soil_types");
    SurfaceStorage = RequiredGrid("SurfStorSiltingUp");
    IceShare = OptionalGrid("ice_firn");
    WaterInput = WaterInflow.Grid();
    if (!WaterInput) ReportNoneOfGrids({"throughfall0", "snowcover_outflow", "precipitation"});
    Infiltration = matrix(1, NRows, 1, NCols, NRows);
    for (int32_t i = 1; i <= NRows; ++i) PassOnRow(i);
    // The response-unit grids are taken only when both exist, and the master cells are derived
    // from the master grid.
    if (FindGrid("HydrologicResponseUnits") > 0 && FindGrid("MasterHydrologicResponseUnits") > 0) {
        UnitGrid = RequiredGrid("HydrologicResponseUnits");
        MasterGrid = RequiredGrid("MasterHydrologicResponseUnits");
        HruMasters = FindHruMasterCells(MasterGrid, NRows, NCols, NoData);
    }

    ReadSection();
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    // A failed close of the control file ends the set-up with 11.
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing control file \"" << ControlFilePath << "\"" << "[end-entry]";
        throw 11;
    }
    CreateStatisticsAndGrids();
}

// Fixed line order: the method and statistics lines, a name and write code for each of the five
// grids, the rain-pause table, the read code, then the parameters of method 2 or the expression
// block of method 3.
void siltingupclass::ReadSection() {
    ReadMethodAndStatistics();
    FILE* f = ControlFile;
    const char* names[GridCount] = {"silting-up-disposition-grid", "RAINPAUSE-grid", "EKIN-grid", "TSBB-grid",
                                    "QDSU-grid"};
    for (int g = 0; g < GridCount; ++g) {
        ReadValue(f, "%s", &GridFile[g], std::string("name of the ") + names[g] + ", ", &LineBuffer);
        ReadValue(f, "%d", &GridWrite[g], std::string("Writegrid for ") + names[g] + ", ", &LineBuffer);
    }
    ReadRainPauseTable();
    ReadValue(f, "%d", &ReadCode, "read control parameter for storage grids for ", &LineBuffer);
    // The read code is kept twice, as ReadCode and ReadGridsCode.
    ReadGridsCode = ReadCode;
    if (ComputationMethod == 2) {
        double* targets[8] = {&Parameters.A, &Parameters.B, &Parameters.C, &Parameters.D,
                              &Parameters.E, &Parameters.F, &Parameters.G, &Parameters.H};
        const char* descriptions[8] = {
            "parameter A for method 2 (I_0) ", "parameter B for method 2 (I_inf) ", "parameter C for method 2 (I_inf) ",
            "parameter D for method 2 (I_inf) ", "parameter E for method 2 (C_v) ", "parameter F for method 2 (C_v) ",
            "parameter G for method 2 (C_v) ",  "parameter H for method 2 (C_v) "};
        // Method 2 reads A to H in this order, one value per call.
        for (int k = 0; k < 8; ++k) ReadValue(f, "%lf", targets[k], descriptions[k], &LineBuffer);
    } else if (ComputationMethod == 3) {
        ReadExpressionBlock();
    }
    // A line given twice shifts the lines after it by one.
    if (ComputationMethod != 3) {
        // The last line expected is named, so a repeated line shows up as a leftover value at the
        // end.
        RefuseLeftoverValueLine("[SiltingUpModel]",
                                ComputationMethod == 2 ? "parameter H" : "read switch of the state grids");
    }
}

// The optional method line, then the two statistics lines. A first line that
// does not begin with an integer is the SDISP line of method 1.
void siltingupclass::ReadMethodAndStatistics() {
    FILE* f = ControlFile;
    const std::string sdisp = "name of the statistics for silting disposition SDISP ";
    const std::string qdsu = "name of the statistics for direct runoff from silting up model (QDSU) ";
    std::string line;
    // The first line decides: a leading integer is the method, and the SDISP line follows.
    // Otherwise the line is the SDISP line and the method stays 1.
    ReadLine(f, line);
    int method = 0;
    ComputationMethod = 1;
    if (LeadingInteger(line, &method)) {
        ComputationMethod = method;
        // Any method but 2 and 3 runs the built-in laws with their defaults.
        if ((method < 1 || method > 3) && Writer) {
            *Writer << "WARNING: [SiltingUpModel] (" << LinePlace(LineAt(f, std::ftell(f) - 1)) << "): the method "
                    << method << " is none of 1 to 3: the built-in laws run with their default parameters, as with "
                                 "method 1"
                    << "[end-entry]";
        }
        if (!ReadWord(f, &DispositionStatFile)) ControlFileError(sdisp, ModuleName);
        ReadValue(f, "%d", &DispositionStatCode, sdisp, &LineBuffer);
    } else {
        // The line already read holds the SDISP name and code.
        size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // The statistics file name is the first word of the line; a line without a word is an
        // error.
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        if (j == i) ControlFileError(sdisp, ModuleName);
        DispositionStatFile = line.substr(i, j - i);
        // The code is the next word, whole: "0x3" or "2024e" is no code.
        size_t at = j;
        const std::string_view code = NextToken(line, &at);
        long long value = 0;
        if (!ParseWholeInteger(code, &value, INT_MIN, INT_MAX)) ControlFileError(sdisp, ModuleName);
        DispositionStatCode = static_cast<int>(value);
    }
    if (!ReadWord(f, &RunoffStatFile)) ControlFileError(qdsu, ModuleName);
    ReadValue(f, "%d", &RunoffStatCode, qdsu, &LineBuffer);
}

// The minimum rain pause per subbasin, with the group rule of this model.
void siltingupclass::ReadRainPauseTable() {
    // Reads subbasin codes until the group list is complete, then one minimum rain pause per
    // listed code. A read that is not a number, or a code outside int or refused by the list, ends
    // the set-up with 10.
    FILE* f = ControlFile;
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    const int largest = Settings.MaxZoneCode;
    const int smallest = n > 0 ? static_cast<int>(Settings.Zones[1].zonenwert) : 0;
    SubbasinGroupList list(Settings.ZoneRank, largest, n, smallest, GroupRule::SiltingUp);
    long long previous = 0;
    while (!list.Complete()) {
        long long code = 0;
        std::string text;
        const IntegerScan scan = ScanInteger(f, INT_MIN, INT_MAX, &code, &text);
        if (scan == IntegerScan::NoNumber) {
            if (Writer) {
                *Writer << ErrorHead << "error reading code[" << previous << "] for " << ModuleName << GroupHelp
                        << "[end-entry]";
            }
            throw 10;
        }
        if (scan == IntegerScan::OutOfRange || !list.Add(static_cast<int>(code))) {
            if (Writer) {
                *Writer << ErrorHead << "error! there is no code " << text << " (from " << ControlFilePath
                        << ") for a subbasin in " << ModuleName << GroupHelp << "[end-entry]";
            }
            throw 10;
        }
        previous = code;
        // Without subbasins a single code completes the list.
        if (n == 0) break;
    }
    ReadRestOfLine(f, nullptr);
    ListedCodes = list.Marks();
    int failedRank = 0;
    // A pause below 0 days would restart the energy in every step.
    std::string negative;
    long negativeLine = 0;
    // Rejects unreadable, non-finite and negative values. A negative one keeps its word and line,
    // so the message can name the value.
    auto next = [&](double* v) {
        std::string word;
        long line = 0;
        if (ScanNumberWord(f, v, &word, &line) != WordScan::Read || !std::isfinite(*v)) return false;
        if (*v < 0) {
            negative = word;
            negativeLine = line;
            return false;
        }
        return true;
    };
    // Values are stored as read, in days, and assigned to every subbasin of their group.
    if (!AssignGroupedValues(ListedCodes, MinimumRainPause, next, [](double v) { return v; }, &failedRank)) {
        if (!negative.empty()) {
            if (Writer) {
                *Writer << ErrorHead << "the minimum rain pause " << negative << " [d] of subbasin "
                        << static_cast<int>(Settings.Zones[failedRank].zonenwert) << " in " << ModuleName
                        << " is negative (" << LinePlace(negativeLine) << ")" << "[end-entry]";
            }
            throw 10;
        }
        if (Writer) {
            *Writer << ErrorHead << "error reading RainPause[" << static_cast<int>(Settings.Zones[failedRank].zonenwert)
                    << "] for " << ModuleName << " (minimum rainpause)" << GroupHelp << "[end-entry]";
        }
        throw 10;
    }
    ReadRestOfLine(f, nullptr);
}

// The block "SiltingUpExpressions { e1; e2; ... }" after the read code.
void siltingupclass::ReadExpressionBlock() {
    // Searches for a line that begins with the keyword in its first column. The block is taken
    // only if its body holds a ";"; otherwise the search goes on with the following lines. "{"
    // must be on the keyword line or after only blank lines. The text up to "}" may span several
    // lines.
    FILE* f = ControlFile;
    const std::string keyword = "SiltingUpExpressions";
    Expressions.clear();
    ExpressionLines.clear();
    bool found = false;
    std::string line;
    long blockEnd = 0;
    while (!found) {
        const long lineStart = std::ftell(f);
        const bool read = ReadLine(f, line);
        if (read && line.compare(0, keyword.size(), keyword) == 0) {
            const long keywordLine = lineStart >= 0 ? LineAt(f, lineStart) : 0;
            std::string text = line.substr(keyword.size());
            std::string last = text;
            // Lines are added only while the latest one is blank, so text without "{" on the
            // keyword line ends the search with 400.
            while (text.find('{') == std::string::npos && OnlyBlanks(last, 0)) {
                if (!ReadLine(f, last)) break;
                text += last;
            }
            const size_t open = text.find('{');
            if (open == std::string::npos) {
                if (Writer) {
                    *Writer << "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in "
                               "control file \""
                            << ControlFilePath << "\"" << "[end-entry]";
                }
                throw 400;
            }
            while (text.find('}', open) == std::string::npos) {
                if (!ReadLine(f, last)) {
                    if (Writer) {
                        *Writer << "FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" "
                                   "in control file \""
                                << ControlFilePath << "\"" << "[end-entry]";
                    }
                    throw 401;
                }
                text += last;
            }
            const size_t close = text.find('}', open);
            // body is the text between "{" and the first "}" after it. base is body's position in
            // text, for counting line feeds.
            std::string body = text.substr(open + 1, close - open - 1);
            // The line of a piece: the keyword's line and the line ends before it.
            size_t base = open + 1;
            auto lineOf = [&](size_t at) {
                return keywordLine > 0 ? keywordLine + static_cast<long>(std::count(text.begin(), text.begin() +
                                                                                    static_cast<std::ptrdiff_t>(at), '\n'))
                                       : 0L;
            };
            if (body.find(';') != std::string::npos) {
                body += ' ';
                for (;;) {
                    size_t start = 0;
                    while (start < body.size() && IsBlank(body[start])) ++start;
                    const size_t semicolon = body.find(';', start);
                    if (semicolon == std::string::npos) {
                        // Text after the last ";" is no expression.
                        if (start < body.size()) {
                            std::string rest;
                            for (size_t i = start; i < body.size(); ++i)
                                if (!IsBlank(body[i])) rest.push_back(body[i]);
                            ExpressionWarning(lineOf(base + start),
                                              "the text \"" + Shown(rest) + "\" after the last \";\" of "
                                              "SiltingUpExpressions is not evaluated (each expression ends with \";\")");
                        }
                        break;
                    }
                    std::string piece;
                    for (size_t i = start; i < semicolon; ++i) {
                        // All blanks are removed, even inside a piece: "X = A + 1;" becomes
                        // "X=A+1".
                        if (!IsBlank(body[i])) piece.push_back(body[i]);
                    }
                    Expressions.push_back(piece);
                    ExpressionLines.push_back(lineOf(base + start));
                    // The consumed piece and its ";" leave body, and base moves on by the same
                    // count, so lineOf keeps pointing into text.
                    body.erase(0, semicolon + 1);
                    base += semicolon + 1;
                }
                found = true;
                // The file position after the block's last line, where the search for a second
                // block starts.
                blockEnd = std::ftell(f);
            }
        }
        if (found) break;
        // The search stops with 402 when nothing more can be read, or when the line holds no line
        // feed after its first character, as a last line without a line feed does.
        if (!read || line.find('\n', 1) == std::string::npos) {
            if (Writer) {
                *Writer << "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control "
                           "file \""
                        << ControlFilePath << "\"" << "[end-entry]";
            }
            throw 402;
        }
    }
    // The second batch starts with the first assignment to V: the name V
    // (either case) and a lone "=" at the start of the expression, whose
    // blanks are gone. "DEV=3" or "V==3" assign no V.
    SecondBatch = Expressions.size();
    for (size_t k = 0; k < Expressions.size(); ++k) {
        if (AssignsV(Expressions[k])) {
            SecondBatch = k;
            break;
        }
    }
    // Expressions are checked before the rest of the file is scanned for a second block.
    CheckExpressions();
    RefuseSecondExpressionBlock(blockEnd);
}

void siltingupclass::ExpressionWarning(long line, const std::string& text) {
    if (!Writer) return;
    *Writer << "WARNING: [SiltingUpModel] (" << LinePlace(line) << "): " << text << "[end-entry]";
}

// Every expression is tried once on made-up values, so that a text the
// parser cannot read ends the set-up naming its line rather than the first
// step; what the list leaves undefined or unused is named.
void siltingupclass::CheckExpressions() {
    auto place = [&](size_t k) { return LinePlace(k < ExpressionLines.size() ? ExpressionLines[k] : 0); };
    const std::string head = "FATAL: error in control file, [SiltingUpModel] (";
    for (size_t k = 0; k < Expressions.size(); ++k) {
        const std::string& e = Expressions[k];
        for (const char c : e) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                if (Writer) {
                    *Writer << head << place(k) << "): the expression \"" << Shown(e)
                            << "\" holds a control character (" << (c == '\0' ? "a NUL byte" : "not text") << ")"
                            << "[end-entry]";
                }
                throw 17;
            }
        }
    }
    const ExpressionListCheck check = CheckExpressionList(Expressions, SecondBatch);
    if (!check.Fault.empty()) {
        if (Writer) *Writer << head << place(check.FaultIndex) << "): " << check.Fault << "[end-entry]";
        throw 17;
    }
    VariableList variables;
    ExpressionParser parser(variables);
    static const char* const Provided[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                           "K", "L", "M", "N", "O", "P", "Q", "R"};
    // The names A to R are set to 1.0, so expressions reading them parse on the trial run.
    for (const char* name : Provided) variables.Set(name, 1.0);
    for (size_t k = 0; k < Expressions.size(); ++k) {
        const std::string& result = parser.Parse(Expressions[k]);
        // Only a factorial of a value that is not whole depends on the
        // values; every other error is in the text.
        if (result.find("Error") == std::string::npos || result.find("Integer value expected") != std::string::npos)
            continue;
        if (Writer) {
            *Writer << "FATAL: \n-----------------error------------\nin instance " << ModuleName << "\nexpression "
                    << Expressions[k] << " could not be parsed correctly. "
                    << "Parser message: " << result << " (" << place(k) << ")"
                    << "[end-entry]";
        }
        throw 403;
    }
    for (const auto& [k, text] : check.Notes) {
        ExpressionWarning(k < ExpressionLines.size() ? ExpressionLines[k] : 0, text);
    }
}

// A second block would never be read.
void siltingupclass::RefuseSecondExpressionBlock(long from) {
    FILE* f = ControlFile;
    // A position that cannot be reached skips the check without an error.
    if (from < 0 || std::fseek(f, from, SEEK_SET) != 0) return;
    std::string line;
    for (;;) {
        const long start = std::ftell(f);
        if (!ReadLine(f, line)) break;
        const size_t first = line.find_first_not_of(" \t");
        // The scan ends at the next section header, a line whose first non-blank character is "[".
        if (first != std::string::npos && line[first] == '[') break;
        if (line.compare(0, 20, "SiltingUpExpressions") == 0) {
            if (Writer) {
                *Writer << "FATAL: error in control file, [SiltingUpModel] (" << LinePlace(LineAt(f, start))
                        << "): SiltingUpExpressions is given twice; only the first block would be read"
                        << "[end-entry]";
            }
            throw 17;
        }
    }
    // Clears the end-of-file flag left by the scan, so the stream can be read again.
    std::clearerr(f);
}

// "<file>, line <n>" of a line of the control file, for messages.
std::string siltingupclass::LinePlace(long line) const {
    return line > 0 ? controltext::SourceLine(ControlFilePath, line) : ControlFilePath;
}

zonalstatistic* siltingupclass::CreateStatistics(const std::string& fileName, int code, const std::string& header) {
    const int zoneCount = Settings.Zones ? Settings.ZoneCount : 0;
    return CreateOwnedStatistics(ZoneKeys(Settings.Zones, zoneCount), zoneCount, StatisticsTable, StatisticsTableSize,
                                 code, 4, fileName, Settings.DefaultOutputDirectory, header, ModuleName);
}

void siltingupclass::NoFreeGrid() {
    if (Writer) {
        *Writer << "FATAL: no free grid left, allowed number of grids is (contact the author)" << 1000 << "!"
                << "[end-entry]";
    }
    // Ends the set-up with 12 when no grid-table entry is left.
    throw 12;
}

// A read grid must pass the state check, with every value from 0 up to MaxKineticEnergy for the
// kinetic energy and up to MaxWaterMm otherwise. A new grid holds 0 inside the zone grid and
// NoData outside. The grid is stored at entry and its pointer and index are kept for ReleaseAll.
double** siltingupclass::CreateGrid(int entry, GridId id, const char* internalName, bool read) {
    if (entry < FirstGridIndex || entry > LastGridIndex) NoFreeGrid();
    double** grid = nullptr;
    if (read) {
        statecheck::RequireStateOf(*this, GridFile[id]);
        ReadGrid(GridFile[id], grid, 0, true, true, 0, false);
        // The state of a warm start: none of the four can be negative.
        static const char* const what[GridCount] = {"disposition", "rain pause", "kinetic energy [J/m2]",
                                                    "time since the last tillage", "direct runoff [mm]"};
        const double top = id == KineticEnergy ? statecheck::MaxKineticEnergy : statecheck::MaxWaterMm;
        statecheck::CheckGrid(*this, statecheck::InputPath(*this, GridFile[id]), grid, what[id], {0, top});
    } else {
        grid = matrix(1, NRows, 1, NCols, NRows);
        for (int32_t i = 1; i <= NRows; ++i) {
            for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = ZoneGrid[i][j] == NoData ? NoData : 0.0;
        }
    }
    OwnData[id] = grid;
    StoreGrid(entry, GridFile[id], grid, nullptr, 1, internalName, GridWrite[id], 1, NRows);
    Grids[id] = grid;
    GridIndex[id] = entry;
    return grid;
}

void siltingupclass::CreateStatisticsAndGrids() {
    DispositionStatistics = CreateStatistics(DispositionStatFile, DispositionStatCode, "Silting_up_disposition_");
    RunoffStatistics = CreateStatistics(RunoffStatFile, RunoffStatCode, "Direct_Discharge_Silting_Up");
    const char* internal[GridCount] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                       "TimeSinceLastSoilTillage", handover::SiltingUpDirectRunoff};
    // Each grid takes the next free entry after the previous one, so the five grids never share an
    // entry; CreateGrid checks the range of each.
    int entry = FindFreeGridEntry(GridTable);
    if (entry < FirstGridIndex || entry > LastGridIndex) NoFreeGrid();
    for (int g = 0; g < GridCount; ++g) {
        if (g > 0) entry = FindFreeGridEntry(GridTable, entry + 1);
        // Direct runoff always starts at 0, even when the other state grids are read.
        CreateGrid(entry, static_cast<GridId>(g), internal[g], ReadCode == 1 && g != DirectRunoff);
    }
}

void siltingupclass::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                 int statisticsTableSize) {
    *status = 0;
    if (Method == 0) return;
    try {
        teilmodellklasse::InitTracers(status, n, table, statisticsTable, statisticsTableSize);
        if (*status != 0) throw *status;
        // All tracer arrays are indexed 1..n, with slot 0 unused. Decay stays 1 for tracers that
        // are not radioactive.
        TracerInput.assign(static_cast<size_t>(std::max(n, 0)) + 1, nullptr);
        // Grids from an earlier call are freed before the vector is refilled.
        ReleaseInfiltrationTracers();
        InfiltrationTracers.assign(static_cast<size_t>(std::max(n, 0)) + 1, nullptr);
        TracerDecay.assign(static_cast<size_t>(std::max(n, 0)) + 1, 1.0);
        for (int i = 1; i <= n; ++i) {
            TracerInput[static_cast<size_t>(i)] = TracerInflow.Grid(i);
            if (!TracerInput[static_cast<size_t>(i)])
                ReportNoneOfGrids({TracerFluxName(i, "interception_model"), TracerFluxName(i, "snow_model"),
                                   TracerFluxName(i, "irrigation"), TracerFluxName(i, "input")});
            // A missing input grid is reported before the infiltration tracer grid of that tracer
            // is allocated.
            InfiltrationTracers[static_cast<size_t>(i)] = matrix(1, NRows, 1, NCols, NRows);
            // This model's own factor over its interval.
            if (table[i].radioactive) TracerDecay[static_cast<size_t>(i)] = DecayFactor(TimeInterval, table[i].half_time);
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    // A failed set-up leaves no tracer grids behind.
    if (*status != 0) {
        // On any status other than 0, both the base tracers and the infiltration tracer grids are
        // released.
        teilmodellklasse::ReleaseTracers();
        ReleaseInfiltrationTracers();
        return;
    }
    for (int32_t i = 1; i <= NRows; ++i) PassOnRow(i);
}

void siltingupclass::ReleaseInfiltrationTracers() {
    // Each grid is set to nullptr after freeing, then the vector is emptied.
    for (double**& grid : InfiltrationTracers) {
        free_matrix(grid, 1, NRows, 1, NCols);
        grid = nullptr;
    }
    InfiltrationTracers.clear();
}

void siltingupclass::ReleaseTracers() {
    // Base tracers were set up only for a model that is on.
    if (Method != 0) teilmodellklasse::ReleaseTracers();
    ReleaseInfiltrationTracers();
}

void siltingupclass::FlushStatistics() {
    if (Method == 0) return;
    // Only statistics that exist and are switched on are flushed.
    for (zonalstatistic* s : {DispositionStatistics, RunoffStatistics}) {
        if (s && s->IsOn()) s->Flush();
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        zonalstatistic* s = TracerStorage[static_cast<size_t>(n)].Statistics.get();
        if (s && s->IsOn()) s->Flush();
    }
}

void siltingupclass::ReleaseAll() {
    ReleaseOwnedStatistics();
    DispositionStatistics = RunoffStatistics = nullptr;
    for (int g = 0; g < GridCount; ++g) {
        // Grid-table entries are released only where an index was assigned. Every pointer and
        // index is then reset, so a later call finds nothing left to release.
        if (GridTable && GridIndex[g] > 0) ReleaseGrid(GridIndex[g]);
        GridIndex[g] = 0;
        free_matrix(OwnData[g], 1, NRows, 1, NCols);
        OwnData[g] = nullptr;
        Grids[g] = nullptr;
    }
    free_matrix(Infiltration, 1, NRows, 1, NCols);
    Infiltration = nullptr;
    ReleaseInfiltrationTracers();
    MinimumRainPause.clear();
    ListedCodes.clear();
    Expressions.clear();
    Landuse.clear();
    Coverage.clear();
}

void siltingupclass::DeleteModule() {
    // The Deleted test keeps a second call from releasing again.
    if (Deleted()) return;
    if (Method != 0) ReleaseAll();
    modelobject::DeleteModule();
}

// True for "V=3", " v = X" or "V=", and false for "V==3", "V<=3", "DEV=3" or "V" alone. Blanks are
// allowed, though stored expressions have none.
bool AssignsV(std::string_view expression) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto isOperator = [](char c) { return std::string_view("&|<>=+/*%^!").find(c) != std::string_view::npos; };
    size_t at = 0;
    while (at < expression.size() && blank(expression[at])) ++at;
    if (at >= expression.size() || (expression[at] != 'V' && expression[at] != 'v')) return false;
    ++at;
    while (at < expression.size() && blank(expression[at])) ++at;
    if (at >= expression.size() || expression[at] != '=') return false;
    ++at;
    return at >= expression.size() || !isOperator(expression[at]);
}

// Tracks each assigned name until it is read. Assigning it again before any read is an error:
// "X=1;X=2" fails at index 1, while "X=1;Y=X;X=2" passes. Reads of an expression count before its
// own assignment, so "X=X+1" is a use. At the end, notes name a missing V, and a missing Z or W or
// one first assigned in the second batch.
ExpressionListCheck CheckExpressionList(const std::vector<std::string>& expressions, size_t secondBatch) {
    ExpressionListCheck check;
    const size_t n = expressions.size();
    std::map<std::string, size_t> unread;  // assigned, not read since
    std::map<std::string, size_t> firstAssigned;
    std::string assigned;
    std::vector<std::string> read;
    for (size_t k = 0; k < n; ++k) {
        // Between the batches the model takes Z and W.
        if (k == secondBatch) {
            // Z and W are taken by the model between the batches, so values assigned before count
            // as used.
            unread.erase("Z");
            unread.erase("W");
        }
        NamesOfExpression(expressions[k], &assigned, &read);
        for (const std::string& name : read) unread.erase(name);
        if (assigned.empty()) continue;
        if (const auto it = unread.find(assigned); it != unread.end()) {
            check.Fault = "the expression \"" + Shown(expressions[k]) + "\" assigns " + assigned +
                          " again, so the value of \"" + Shown(expressions[it->second]) +
                          "\" is never used; give each value once (or use it before it is assigned anew)";
            check.FaultIndex = k;
            return check;
        }
        unread[assigned] = k;
        // emplace keeps the first index of each name, which decides whether Z or W comes before
        // the first V.
        firstAssigned.emplace(assigned, k);
    }
    const auto v = firstAssigned.find("V");
    if (v == firstAssigned.end()) {
        check.Notes.emplace_back(n, "no expression of SiltingUpExpressions assigns V: the infiltration capacity is 0, "
                                    "so all water reaching the surface of a tilled cell becomes direct runoff");
    }
    const struct {
        const char* name;
        const char* meaning;
    } early[] = {{"Z", "the silting-up disposition"}, {"W", "the kinetic energy per mm of rain"}};
    for (const auto& [name, meaning] : early) {
        const auto it = firstAssigned.find(name);
        if (it == firstAssigned.end()) {
            check.Notes.emplace_back(n, std::string("no expression of SiltingUpExpressions assigns ") + name + ": " +
                                            meaning + " is 0");
        } else if (it->second >= secondBatch) {
            check.Notes.emplace_back(it->second, std::string(name) + " is first assigned in \"" +
                                                     Shown(expressions[it->second]) +
                                                     "\", after the first assignment of V: " + meaning +
                                                     " is taken before it, and is 0");
        }
    }
    return check;
}
