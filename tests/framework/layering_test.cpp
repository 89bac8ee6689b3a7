// The ground floor includes nothing from above it: the files of framework/
// include only each other and the system's headers, so that every subsystem
// can build on the framework without the framework depending on any of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

}  // namespace

TEST(Layering, TheFrameworkIncludesNothingFromTheSubsystemsAboveIt) {
    const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+)/)re");
    int scanned = 0;
    std::string offenders;
    for (const auto& entry : fs::directory_iterator(SourceRoot / "framework")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        ++scanned;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, include) && m[1].str() != "framework")
                offenders += "\n  framework/" + entry.path().filename().string() + ":" + std::to_string(number) + ": " +
                             line;
        }
    }
    ASSERT_GT(scanned, 10) << "the scan found no framework sources";
    EXPECT_EQ(offenders, "") << "framework files that include a subsystem above the framework:";
}

// The balance program stands beside the application: it may read every
// floor of the model, but nothing of the tests (their fixtures or GoogleTest,
// which a user's machine need not have), and no folder of the model includes
// it.
TEST(Layering, TheBalanceProgramReadsTheModelAndTheModelNeverReadsIt) {
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex angled(R"re(^\s*#\s*include\s*<([^>]+)>)re");
    const std::vector<std::string> model = {"framework", "setup",   "parameters", "forcing", "surface",
                                            "soil",      "lateral", "routing",    "app"};
    // The folder of a quoted include ("" when it names none).
    const auto folderOf = [](const std::string& path) {
        const size_t slash = path.find('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    struct Rule {
        std::string Folder;
        std::function<bool(const std::string& folder)> Allowed;  // of a quoted include
    };
    std::vector<Rule> rules = {{"balance", [&model](const std::string& folder) {
                                    return folder == "balance" ||
                                           std::find(model.begin(), model.end(), folder) != model.end();
                                }}};
    for (const std::string& folder : model)
        rules.push_back({folder, [](const std::string& included) { return included != "balance"; }});

    std::string offenders;
    for (const Rule& rule : rules) {
        int scanned = 0;
        for (const auto& entry : fs::directory_iterator(SourceRoot / rule.Folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".h" && extension != ".cpp") continue;
            ++scanned;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                const bool bad = (std::regex_search(line, m, quoted) && !rule.Allowed(folderOf(m[1].str()))) ||
                                 (std::regex_search(line, m, angled) && m[1].str().rfind("gtest/", 0) == 0);
                if (bad)
                    offenders += "\n  " + rule.Folder + "/" + entry.path().filename().string() + ":" +
                                 std::to_string(number) + ": " + line;
            }
        }
        EXPECT_GT(scanned, 0) << "the scan found no sources in " << rule.Folder << "/";
    }
    EXPECT_EQ(offenders, "") << "includes across the balance program's border:";
}
