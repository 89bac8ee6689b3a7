// Every file a run writes is named in the manual's chapter on outputs: a
// short run of the example basin (which has every sub-model on) and the
// tutorial's last step, each file's name checked against the names and name
// patterns of that chapter.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace docs_outputs_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

// The backticked words of the manual's chapter "5. Outputs" that may name a
// file: "qg.sta", "gw_head_<L>.asc", "<control file>_0.$$$". A part in angle
// brackets stands for any text; a word with blanks outside them, or with
// fewer than four characters of its own, names no file.
std::vector<std::regex> NamesInTheOutputsChapter(std::string* chapter) {
    std::ifstream in(SourceRoot / "docs" / "manual.md");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t begin = text.find("\n## 5. Outputs");
    const size_t end = begin == std::string::npos ? begin : text.find("\n## ", begin + 5);
    if (begin == std::string::npos) return {};
    *chapter = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::vector<std::regex> names;
    const std::regex quoted("`([^`\n]+)`");
    for (std::sregex_iterator it(chapter->begin(), chapter->end(), quoted), stop; it != stop; ++it) {
        const std::string word = (*it)[1].str();
        const std::string literal = std::regex_replace(word, std::regex("<[^>]*>"), "");
        if (literal.size() < 4 || literal.find_first_of(" \t") != std::string::npos) continue;
        std::string pattern;
        for (size_t k = 0; k < word.size(); ++k) {
            const char c = word[k];
            if (c == '<') {
                const size_t close = word.find('>', k);
                if (close != std::string::npos) {
                    pattern += ".+";
                    k = close;
                    continue;
                }
            }
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
        names.emplace_back(pattern);
    }
    return names;
}

// The name a grid had before its write code added a date, a period or a
// statistic: "gwn_1900.sum" and "gwn.sum" come from "gwn.<ext>",
// "theta_20190101.001" from "theta.<ext>"; the layers' copies
// ("etp_Layer_1.sta") from the name without "_Layer_<N>".
std::string WithoutWriteCodeTail(std::string name) {
    static const std::regex tails[] = {
        std::regex(R"(^(.+)_\d{8}\.\d{3}(_\d{3})?$)"),   // every step, dated
        std::regex(R"(^(.+)_00\d\d_vegper\.(sum|mit)$)"),  // vegetation period
        std::regex(R"(^(.+)_\d{4}\.(sum|mit)$)"),          // year, month
        std::regex(R"(^(.+)_\d{4}\.\d\d[sm]$)"),           // day
        std::regex(R"(^(.+)\.(sum|mit|min|max|filled)$)"),  // run
    };
    for (const auto& tail : tails) {
        std::smatch m;
        if (std::regex_match(name, m, tail)) return m[1].str() + ".<ext>";
    }
    return name;
}

// The files of `directory` (and of its output/ folder) that the chapter does
// not name, one per line; the control files and the input folder aside.
std::string FilesTheManualDoesNotName(const std::string& directory, const std::vector<std::regex>& names,
                                      const std::string& chapter) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() || entry.path().extension() == ".ctl") continue;
        files.push_back(name);
    }
    if (fs::exists(fs::path(directory) / "output")) {
        for (const auto& entry : fs::directory_iterator(fs::path(directory) / "output"))
            files.push_back(entry.path().filename().string());
    }
    const bool layersNamed = chapter.find("_Layer_<N>") != std::string::npos;
    auto named = [&](const std::string& file) {
        for (const auto& name : names)
            if (std::regex_match(file, name)) return true;
        return false;
    };
    std::string missing;
    std::set<std::string> seen;
    for (const std::string& file : files) {
        std::string stem = file;
        if (layersNamed) stem = std::regex_replace(stem, std::regex(R"(_Layer_\d+)"), "");
        const std::string base = WithoutWriteCodeTail(stem);
        bool found = named(file) || named(stem);
        if (!found && base != stem) {
            // Any extension of the grid's own name: "gwn.asc" for "gwn.<ext>".
            const std::string withoutExtension = base.substr(0, base.size() - 6);
            for (const char* extension : {".asc", ".stk", ".bin", ".txt", ".grd"})
                found = found || named(withoutExtension + extension);
        }
        if (!found && seen.insert(file).second) missing += "\n  " + file;
    }
    return missing;
}

}  // namespace

TEST(ManualOutputs, EveryFileOfTheExampleAndOfTheTutorialIsNamed) {
    std::string chapter;
    const auto names = NamesInTheOutputsChapter(&chapter);
    ASSERT_GT(names.size(), 50u) << "the chapter \"5. Outputs\" of docs/manual.md names too few files";

    // Two days of the example from its spun-up state, as basin.ctl runs it.
    {
        TempDir dir;
        const std::string basin = (SourceRoot / "examples" / "basin").string();
        fs::copy(basin + "/input", dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        const std::string control = ReadFile(basin + "/basin.ctl");
        const std::regex endOfRun(R"(\[model_time\]\n(.*\n){4}24 .*\n31 .*\n12 .*\n2020 .*\n)");
        const std::string shortened = std::regex_replace(control, endOfRun, "[model_time]\n1\n1\n1\n2019\n24\n2\n1\n2019\n");
        ASSERT_NE(shortened, control) << "the model time of the example basin has moved";
        WriteFile(dir.file("basin.ctl"), shortened);
        const auto run = RunRuvex(dir.path(), {"basin.ctl"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(FilesTheManualDoesNotName(dir.path(), names, chapter), "")
            << "files of the example that docs/manual.md, chapter 5, does not name:";
    }
    // The tutorial's last step, which has the most sub-models on.
    {
        TempDir dir;
        const fs::path tutorial = SourceRoot / "docs" / "tutorial";
        fs::copy(tutorial / "input", dir.file("input"), fs::copy_options::recursive);
        fs::copy_file(tutorial / "step5_routing.ctl", dir.file("step5_routing.ctl"));
        fs::create_directories(dir.file("output"));
        const auto run = RunRuvex(dir.path(), {"step5_routing.ctl"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(FilesTheManualDoesNotName(dir.path(), names, chapter), "")
            << "files of the tutorial that docs/manual.md, chapter 5, does not name:";
    }
}

}  // namespace docs_outputs_test
