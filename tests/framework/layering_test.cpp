// The floors of the product code run one way: framework; then parameters and
// forcing; then setup; then the sub-models (soil, surface, lateral, routing);
// then the application; then the balance program, which runs the application.
// A file includes only its own folder and the floors below its own. Folders on
// one floor include nothing of each other: what sub-models hand each other
// lives in framework/.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace framework_layering_test {

namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

// The floor of each folder of product code.
const std::map<std::string, int> Floors = {
    {"framework", 0},
    {"parameters", 1}, {"forcing", 1},
    {"setup", 2},
    {"soil", 3}, {"surface", 3}, {"lateral", 3}, {"routing", 3},
    {"app", 4},
    {"balance", 5},
};

// Folders at the top of the tree that hold no product code.
const std::set<std::string> NotProduct = {"bench", "build", "docs", "examples", "tests", "tools"};

// Why `from` may not include a header of `to`; nothing when it may.
std::optional<std::string> Breach(const std::string& from, const std::string& to) {
    if (from == to) return std::nullopt;
    const auto f = Floors.find(from), t = Floors.find(to);
    if (f == Floors.end()) return "\"" + from + "\" is on no floor";
    if (t == Floors.end()) return "\"" + to + "\" is on no floor";
    if (t->second == f->second) return "a folder on the same floor";
    if (t->second > f->second) return "a floor above";
    return std::nullopt;
}

bool IsSource(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".h" || e == ".cpp";
}

}  // namespace

TEST(Layering, TheRuleAllowsOnlyTheOwnFolderAndTheFloorsBelow) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"framework", "framework", true}, {"framework", "parameters", false}, {"framework", "soil", false},
        {"parameters", "framework", true}, {"parameters", "forcing", false}, {"parameters", "setup", false},
        {"forcing", "parameters", false},  {"setup", "parameters", true},     {"setup", "forcing", true},
        {"setup", "soil", false},          {"soil", "setup", true},           {"soil", "parameters", true},
        {"lateral", "soil", false},        {"lateral", "surface", false},     {"lateral", "routing", false},
        {"routing", "soil", false},        {"surface", "soil", false},        {"soil", "lateral", false},
        {"app", "soil", true},             {"app", "routing", true},          {"balance", "routing", true},
        {"balance", "app", true},          {"app", "balance", false},         {"soil", "app", false},
        {"soil", "balance", false},        {"soil", "newfolder", false},      {"newfolder", "framework", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!Breach(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
}

// Every folder of product code has its floor, so that a new one cannot slip
// past the scan below.
TEST(Layering, EveryFolderOfProductCodeHasAFloor) {
    std::string unplaced;
    for (const auto& dir : fs::directory_iterator(SourceRoot)) {
        if (!dir.is_directory()) continue;
        const std::string name = dir.path().filename().string();
        if (name.empty() || name[0] == '.' || NotProduct.count(name) || Floors.count(name)) continue;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (IsSource(entry.path())) {
                unplaced += " " + name;
                break;
            }
    }
    EXPECT_EQ(unplaced, "") << "folders of sources on no floor:";
}

TEST(Layering, EveryFileIncludesOnlyItsFolderAndTheFloorsBelow) {
    const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+)/)re");
    std::map<std::string, int> scanned;
    std::string offenders;
    for (const auto& [folder, floor] : Floors) {
        const fs::path dir = SourceRoot / folder;
        if (!fs::is_directory(dir)) continue;  // a floor may still be empty
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!IsSource(entry.path())) continue;
            ++scanned[folder];
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                if (const auto why = Breach(folder, m[1].str()))
                    offenders += "\n  " + folder + "/" + entry.path().filename().string() + ":" +
                                 std::to_string(number) + ": " + line + "  (" + *why + ")";
            }
        }
    }
    for (const char* folder : {"framework", "parameters", "forcing", "setup", "soil", "surface", "lateral", "routing",
                               "app"})
        EXPECT_GT(scanned[folder], 0) << "the scan found no sources in " << folder << "/";
    EXPECT_EQ(offenders, "") << "includes that break the floors:";
}

// The balance program stands on the application: it may read every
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

}  // namespace framework_layering_test
