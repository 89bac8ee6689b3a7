// Whole runs of the real executable on control files laid out as users and
// generators write them: sections one after the other without a blank line,
// comment and blank lines between the lines, CR LF line ends, tabs between
// the words. Each layout of the example basin and of every step of the
// tutorial gives the outputs of the file as shipped, byte for byte; the
// sections read line by line up to their end ("[output_interval]"'s keys,
// "[unsatzon_tuning]") end at the next section's header as at a blank line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace app_control_layout_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

// The lines of `text`, each with its line end ("" for a last line without).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// Every blank line removed: each section follows the one before directly.
std::string WithoutBlankLines(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text))
        if (!Blank(line)) out += line;
    return out;
}

// A comment line after every line, and blank and comment lines doubled
// between the sections.
std::string WithCommentLines(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        out += line;
        if (line.empty() || line.back() != '\n' || line.rfind("$set", 0) == 0) continue;
        out += Blank(line) ? "\n# between two sections\n\n" : "# a comment between two lines\n";
    }
    return out;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Lines indented by a tab and their words separated by tabs (a blank before
// "=" stays: the tracer keys are written "statcode =").
std::string WithTabs(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        if (Blank(line) || line[0] == '#' || line[0] == '$') {
            out += line;
            continue;
        }
        std::string changed = "\t";
        size_t k = line.find_first_not_of(" \t");
        while (k < line.size()) {
            if (line[k] != ' ') {
                changed += line[k++];
                continue;
            }
            const size_t next = line.find_first_not_of(' ', k);
            const bool inside = next != std::string::npos && line[next] != '=' && line[next] != '\n';
            changed += inside ? std::string("\t") : line.substr(k, (next == std::string::npos ? line.size() : next) - k);
            k = next == std::string::npos ? line.size() : next;
        }
        out += changed;
    }
    return out;
}

struct Layout {
    const char* what;
    std::function<std::string(const std::string&)> change;
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"without blank lines", WithoutBlankLines},
        {"with comment and blank lines between the lines", WithCommentLines},
        {"with CR LF line ends", WithCrLf},
        {"with tabs", WithTabs},
        {"without blank lines, with tabs and CR LF line ends",
         [](const std::string& text) { return WithCrLf(WithTabs(WithoutBlankLines(text))); }},
    };
    return layouts;
}

struct Outputs {
    RunResult result;
    std::map<std::string, std::string> files;
};

Outputs RunIn(const fs::path& input, const std::string& control) {
    TempDir dir;
    fs::copy(input, dir.file("input"), fs::copy_options::recursive);
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("run.ctl"), control);
    Outputs run;
    run.result = RunRuvex(dir.path(), {"run.ctl"});
    run.files = OutputFiles(dir);
    return run;
}

// Every layout of `control` gives the outputs of `control` itself.
void EveryLayoutAsShipped(const fs::path& input, const std::string& control) {
    const Outputs shipped = RunIn(input, control);
    ASSERT_EQ(shipped.result.exitCode, 0) << shipped.result.output;
    ASSERT_FALSE(shipped.files.empty());
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.what);
        const Outputs run = RunIn(input, layout.change(control));
        ASSERT_EQ(run.result.exitCode, 0) << run.result.output;
        EXPECT_EQ(run.files.size(), shipped.files.size());
        for (const auto& [name, content] : shipped.files) {
            const auto it = run.files.find(name);
            if (it == run.files.end()) {
                ADD_FAILURE() << "no output " << name;
                continue;
            }
            EXPECT_TRUE(it->second == content) << "the output " << name << " differs";
        }
    }
}

}  // namespace

// The example basin, three hours from its spun-up state, and every step of
// the tutorial over its first day.
TEST(ControlLayoutRun, EveryLayoutGivesTheOutputsAsShipped) {
    {
        SCOPED_TRACE("examples/basin/basin.ctl");
        const std::string control =
            WithRunPeriod(ReadFile(ExampleBasinDir() + "/basin.ctl"), {1, 1, 1, 2019, 3, 1, 1, 2019});
        EveryLayoutAsShipped(fs::path(ExampleBasinDir()) / "input", control);
    }
    const fs::path tutorial = SourceRoot / "docs" / "tutorial";
    std::vector<std::string> steps;
    for (const auto& entry : fs::directory_iterator(tutorial)) {
        const std::string name = entry.path().filename().string();
        // The continuation needs the state of a first part.
        if (entry.path().extension() == ".ctl" && name.find("continue") == std::string::npos) steps.push_back(name);
    }
    ASSERT_GE(steps.size(), 5u);
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        const std::string control = WithRunPeriod(ReadFile((tutorial / step).string()), {1, 1, 3, 2020, 24, 1, 3, 2020});
        EveryLayoutAsShipped(tutorial / "input", control);
    }
}

}  // namespace app_control_layout_run_test
