/*
 * Implements the helpers the tests share. They cover a temporary directory removed with its
 * contents, file reading and writing, and running ruvex or another program through the shell with
 * its output captured. They also include a small XML well-formedness check, a parser for the
 * diagnostics file, text edits of control files (switches, standard-grid lists, model time, cold
 * start) and readers that turn statistics and grid text into rows of doubles. Control-text edits
 * search the whole text and return a new one. Missing markers make the standard-grid edits throw
 * and make WithRunPeriod, WithJanuaryRiverIrrigation and ReplaceOnce record a gtest failure.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvex_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // When this throws, no TempDir exists, so the destructor does not run.
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    Path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are swallowed so that the destructor never throws, for example when a test has
    // already removed the directory.
    std::filesystem::remove_all(Path, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
    // Binary mode avoids newline translation. A file that cannot be opened or written makes the
    // stream check below throw.
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ColdStart(std::string control) {
    // Only the first occurrence of `from` is replaced; a text without it stays unchanged.
    const auto replace = [&control](const std::string& from, const std::string& to) {
        const size_t at = control.find(from);
        if (at != std::string::npos) control.replace(at, from.size(), to);
    };
    replace("$set $warm = 1", "$set $warm = 0");
    // Each read switch as the example wrote it before it kept a state, so
    // that tests find the switches they turn on by their lines.
    const std::string cold = "0                          # ";
    const std::string warm = "$warm                      # ";
    const std::pair<const char*, const char*> switches[] = {
        {"read at a warm start\n", ""},
        {"snow state grids: read at a warm start", "state grids are not read: a cold start"},
        {"glacier grids: read at a warm start", "glacier grids are not read: a cold start"},
        {"storages: read at a warm start", "storages start empty"},
        {"silting-up state grids: read at a warm start", "state grids start at 0"},
        {"read mode of the state grids: 1 at a warm start", "read mode of the state grids: cold start"},
        {"storages: read from the storage content file at a warm start",
         "start from empty storages (1 = read the storage content file)"},
        {"start heads: read at a warm start (0: from the soil model's table)",
         "start heads: computed from the soil model's table (1 = read)"},
    };
    for (const auto& [from, to] : switches) {
        // An entry with an empty replacement turns its whole line into "0\n". The others keep the
        // padded "0" and the "# " and swap the comment: "$warm ... # storages: read at a warm
        // start" becomes "0 ... # storages start empty".
        const std::string was = *to ? cold + to : "0\n";
        replace(warm + from, was);
    }
    return control;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
// This wraps the text in POSIX shell single quotes; an embedded quote closes, escapes and reopens
// them, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}
}  // namespace

RunResult RunRuvex(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& environment) {
    return RunProgram(RUVEX_BINARY, directory, arguments, environment);
}

RunResult RunProgram(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& arguments, const std::string& environment) {
    // The command has the form cd 'dir' && env 'NAME=value' ... 'program' 'args'. env sets the
    // variables for the program alone; a failed cd skips the program and gives a non-zero exit.
    std::string command = "cd " + Quote(directory) + " && env";
    for (const auto& entry : DefaultRunEnvironment(environment)) command += " " + Quote(entry);
    command += " " + Quote(program);
    for (const auto& a : arguments) command += " " + Quote(a);
    // Standard error is merged into the captured output, and standard input is closed so that a
    // prompt cannot block the test.
    command += " 2>&1 </dev/null";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, the result keeps exitCode -1 and empty output.
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A program killed by a signal gets 128 plus the signal number, as in a shell; for example,
    // SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string XmlProblem(const std::string& text) {
    size_t i = 0;
    std::vector<std::string> open;
    bool rootSeen = false;
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.'; };
    // Forbidden control bytes are checked over the whole text before any parsing.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "forbidden control byte";
    }
    // Only the five named entities pass, so a numeric reference such as "&#10;" counts as a bad
    // entity; a raw ">" is allowed.
    auto checkEntities = [](const std::string& s) -> std::string {
        for (size_t k = 0; k < s.size(); ++k) {
            if (s[k] == '<') return "raw < in text or attribute";
            if (s[k] == '&') {
                static const char* entities[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
                bool ok = false;
                for (const char* e : entities) {
                    if (s.compare(k, std::strlen(e), e) == 0) ok = true;
                }
                if (!ok) return "bad entity";
            }
        }
        return "";
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            size_t next = text.find('<', i);
            std::string chunk = text.substr(i, next == std::string::npos ? std::string::npos : next - i);
            // Whitespace may stand before and after the root element; any other text at depth 0 is
            // an error.
            if (open.empty() && chunk.find_first_not_of(" \t\r\n") != std::string::npos) return "text outside root";
            auto p = checkEntities(chunk);
            if (!p.empty()) return p;
            if (next == std::string::npos) break;
            i = next;
            continue;
        }
        // The declaration is skipped up to "?>" wherever it stands, without checking its content.
        if (text.compare(i, 5, "<?xml") == 0) {
            size_t end = text.find("?>", i);
            if (end == std::string::npos) return "unterminated declaration";
            i = end + 2;
            continue;
        }
        if (text.compare(i, 2, "</") == 0) {
            size_t end = text.find('>', i);
            if (end == std::string::npos) return "unterminated end tag";
            // The end-tag name runs verbatim to ">", so "</a >" does not match an open "a".
            std::string name = text.substr(i + 2, end - i - 2);
            if (open.empty() || open.back() != name) return "mismatched end tag " + name;
            open.pop_back();
            i = end + 1;
            continue;
        }
        size_t k = i + 1;
        while (k < text.size() && isNameChar(text[k])) ++k;
        std::string name = text.substr(i + 1, k - i - 1);
        // Comments, doctypes and CDATA start with "<!", which has no name characters, so they are
        // reported here.
        if (name.empty()) return "empty tag name";
        // A start tag at depth 0 after the root is already closed is a second root.
        if (open.empty()) {
            if (rootSeen) return "second root element";
            rootSeen = true;
        }
        while (true) {
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            if (k >= text.size()) return "unterminated tag " + name;
            // A self-closing tag is never pushed, so it needs no end tag.
            if (text.compare(k, 2, "/>") == 0) {
                k += 2;
                break;
            }
            if (text[k] == '>') {
                open.push_back(name);
                ++k;
                break;
            }
            size_t a = k;
            while (k < text.size() && isNameChar(text[k])) ++k;
            if (k == a) return "bad attribute in " + name;
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            if (k >= text.size() || text[k] != '=') return "attribute without = in " + name;
            ++k;
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            // Single or double quotes are accepted; the value runs to the next quote of the same
            // kind, and its entities are checked.
            if (k >= text.size() || (text[k] != '"' && text[k] != '\'')) return "unquoted attribute in " + name;
            char q = text[k];
            size_t end = text.find(q, k + 1);
            if (end == std::string::npos) return "unterminated attribute in " + name;
            auto p = checkEntities(text.substr(k + 1, end - k - 1));
            if (!p.empty()) return p;
            k = end + 1;
        }
        i = k;
    }
    if (!open.empty()) return "unclosed element " + open.back();
    if (!rootSeen) return "no root element";
    return "";
}

std::string XmlUnescaped(std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // The search resumes one past the replaced character, so a character just produced is not
        // rescanned.
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, entity.size(), c);
        }
    }
    return text;
}

std::vector<DiagLine> DiagLines(const std::string& xml) {
    std::vector<DiagLine> lines;
    // Only lines written exactly in this form match: level before description, one digit, and a
    // blank after "description=". Other lines are skipped without error.
    static const std::regex pattern("<line level=\"([0-9])\" description= \"([^\"]*)\"/>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), pattern); it != std::sregex_iterator(); ++it) {
        lines.push_back({std::stoi((*it)[1]), (*it)[2]});
    }
    return lines;
}

std::string TestDataPath(const std::string& name) { return std::string(RUVEX_TEST_DATA) + "/" + name; }

std::string SetSectionSwitch(const std::string& control, const std::string& section, int value) {
    const std::string header = "[" + section + "]\n";
    // The header must stand on its own line; only its first occurrence is changed.
    const size_t at = control.find(header);
    if (at == std::string::npos) return control;
    const size_t begin = at + header.size();
    size_t end = begin;
    while (end < control.size() && control[end] != ' ' && control[end] != '\t' && control[end] != '\n') ++end;
    return control.substr(0, begin) + std::to_string(value) + control.substr(end);
}

std::string WithJanuaryRiverIrrigation(const std::string& control) {
    const std::string rule = "\n2 fields_river ";
    const size_t at = control.find(rule);
    // EXPECT_NE records the failure but goes on, so the check below returns the text unchanged.
    EXPECT_NE(at, std::string::npos) << "the example has no river-irrigated fields";
    if (at == std::string::npos) return control;
    // The rule line is replaced from its leading newline up to, but not including, its own ending
    // newline.
    const size_t end = control.find('\n', at + 1);
    return control.substr(0, at) + "\n2 fields_river 1 2 0 0 6 1 1 3 1 2 3 1 3 3 1 4 3 1 5 3 1 6 3" +
           control.substr(end);
}

namespace {

// The standard-grid list of a control text: where its count stands and where
// the list ends (the blank line after the last grid).
struct StandardGridList {
    // countBegin is where the number stands, countEnd is the first blank after it (so a comment
    // after the count is kept), and listEnd is the start of the line after the last grid.
    size_t countBegin = std::string::npos, countEnd = 0, listEnd = 0;
    int count = 0;
};

StandardGridList FindStandardGrids(const std::string& control) {
    StandardGridList list;
    const std::string header = "[standard_grids]\n";
    const size_t at = control.find(header);
    if (at == std::string::npos) throw std::runtime_error("no [standard_grids] in the control text");
    list.countBegin = at + header.size();
    // atoi reads the leading digits of the count line; a non-number gives 0.
    list.count = std::atoi(control.c_str() + list.countBegin);
    list.countEnd = control.find_first_of(" \t\n", list.countBegin);
    size_t line = control.find('\n', list.countBegin) + 1;
    // Each grid is taken to fill exactly one line. With a count of 2, listEnd is the start of the
    // line after the second grid.
    for (int k = 0; k < list.count; ++k) line = control.find('\n', line) + 1;
    list.listEnd = line;
    return list;
}

}  // namespace

std::string AddStandardGrids(const std::string& control, const std::string& lines) {
    const StandardGridList list = FindStandardGrids(control);
    // Added lines are counted by their newlines, so a last line without one is added to the text
    // but not to the count.
    const int added = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    return control.substr(0, list.countBegin) + std::to_string(list.count + added) +
           control.substr(list.countEnd, list.listEnd - list.countEnd) + lines + control.substr(list.listEnd);
}

std::string RemoveStandardGrids(const std::string& control, const std::vector<std::string>& files) {
    const StandardGridList list = FindStandardGrids(control);
    const size_t first = control.find('\n', list.countBegin) + 1;
    std::string kept;
    int removed = 0;
    for (size_t line = first; line < list.listEnd;) {
        const size_t next = control.find('\n', line) + 1;
        const std::string text = control.substr(line, next - line);
        bool drop = false;
        // The match is the file name plus a blank at the start of the line, so "glacier.asc" drops
        // neither "glacier_codes.asc" nor "glacier.asc2"; names that are not listed remove
        // nothing.
        for (const auto& file : files) drop = drop || text.rfind(file + " ", 0) == 0;
        if (drop) ++removed;
        else kept += text;
        line = next;
    }
    // The count line's tail, from countEnd to the start of the first grid, is kept, followed by
    // the surviving grid lines.
    return control.substr(0, list.countBegin) + std::to_string(list.count - removed) +
           control.substr(list.countEnd, first - list.countEnd) + kept + control.substr(list.listEnd);
}

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // ASSERT_NE returns from this void function on failure, leaving `text` unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

std::map<std::string, std::string> FolderFiles(const std::string& path) {
    std::map<std::string, std::string> files;
    // Only direct entries are read, keyed by file name, so the map is sorted by name.
    for (const auto& entry : std::filesystem::directory_iterator(path))
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

std::map<std::string, std::string> OutputFiles(const TempDir& dir) { return FolderFiles(dir.file("output")); }

std::vector<std::vector<double>> StatisticsValueRows(const std::string& path) {
    return ValueRowsOfText(ReadFile(path));
}

std::vector<std::vector<double>> ValueRowsOfText(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        // The three header lines are skipped.
        if (n < 3) continue;
        std::istringstream values(line);
        std::vector<double> row;
        double v = 0;
        while (values >> v) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// The path is relative to the compile-time test data directory.
std::string ExampleBasinDir() { return std::string(RUVEX_TEST_DATA) + "/../../examples/basin"; }

void CopyExampleInput(const TempDir& dir) {
    std::filesystem::copy(ExampleBasinDir() + "/input", dir.file("input"), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir.file("output"));
}

std::string WithRunPeriod(const std::string& control, const RunPeriod& p) {
    std::string lines = "[model_time]\n";
    for (int value : {p.StartHour, p.StartDay, p.StartMonth, p.StartYear, p.EndHour, p.EndDay, p.EndMonth, p.EndYear})
        lines += std::to_string(value) + "\n";
    // The pattern matches the header and the next eight lines, whatever they hold; only the first
    // match is replaced. A section with fewer lines leaves the text unchanged, which the check
    // below reports.
    const std::string timed = std::regex_replace(control, std::regex(R"(\[model_time\]\n(.*\n){8})"), lines,
                                                 std::regex_constants::format_first_only);
    EXPECT_NE(timed, control) << "the control text has no [model_time] of eight lines";
    return timed;
}

std::vector<std::vector<double>> RowsOfYear(const std::string& path, const std::string& year) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        // The line must start with `year`; fields that are not numbers become 0 through strtod.
        if (line.rfind(year, 0) != 0) continue;
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; fields >> field;) row.push_back(std::strtod(field.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

std::string UniformGrid(const std::string& text, const std::string& value) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    // The six header lines are copied as they are.
    for (int k = 0; k < 6 && std::getline(in, line); ++k) out << line << "\n";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int k = 0;
        // Nodata is recognised only when spelled "-9999", and fields are rejoined with single
        // blanks.
        for (std::string field; fields >> field; ++k) out << (k ? " " : "") << (field == "-9999" ? field : value);
        out << "\n";
    }
    return out.str();
}

std::string SpringAtOne(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    // The spring file has one header line.
    std::getline(in, line);
    out << line << "\n";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> values;
        for (std::string field; fields >> field;) values.push_back(field);
        // The sixth and seventh fields, counted from 1, are set to "1"; rows with fewer than seven
        // fields are only rejoined.
        if (values.size() >= 7) values[5] = values[6] = "1";
        for (size_t k = 0; k < values.size(); ++k) out << (k ? " " : "") << values[k];
        out << "\n";
    }
    return out.str();
}

std::vector<double> GridValues(const std::string& asciiGrid) {
    std::istringstream grid(asciiGrid);
    std::string key;
    double value = 0;
    // This reads the six key–value pairs of the header.
    for (int i = 0; i < 6; ++i) grid >> key >> value;
    std::vector<double> values;
    while (grid >> value)
        if (value != -9999) values.push_back(value);
    return values;
}

}  // namespace testsupport
