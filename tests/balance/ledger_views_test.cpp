// The balance program reads the sub-models through the read-only view each
// sub-model's folder gives it (`*_ledger.h`) and calls the model's kernels:
// no ledger names a sub-model's class or includes its header, so a member a
// sub-model renames or hides breaks only its view. model_parts.cpp, which
// makes the views from the application's sub-models, may see the classes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace balance_ledger_views_test {

namespace fs = std::filesystem;

namespace {

const fs::path SourceRoot = fs::path(RUVEX_TEST_DATA) / ".." / "..";

// The sub-models' folders and the headers of theirs a ledger may include
// beside the views: kernels on plain values.
const std::set<std::string> SubModelFolders = {"soil", "surface", "lateral", "routing"};
const std::set<std::string> KernelHeaders = {"soil/unsatzon_runoff.h", "routing/abfluss_route.h"};

// Whether a ledger file may include `header` (a quoted include).
bool LedgerMayInclude(const std::string& header) {
    const size_t slash = header.find('/');
    if (slash == std::string::npos || !SubModelFolders.count(header.substr(0, slash))) return true;
    const auto endsWith = [&header](const std::string& tail) {
        return header.size() > tail.size() && header.compare(header.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("_ledger.h") || endsWith("_physics.h") || KernelHeaders.count(header) > 0;
}

}  // namespace

TEST(BalanceLedgerViews, TheRuleTakesViewsAndKernelsAndRefusesTheClasses) {
    struct Case {
        const char* Header;
        bool Allowed;
    };
    const Case cases[] = {
        {"soil/unsatzon_ledger.h", true},        {"routing/abfluss_ledger.h", true},
        {"soil/unsatzon_tracer_physics.h", true}, {"soil/unsatzon_runoff.h", true},
        {"routing/abfluss_route.h", true},       {"framework/exchange.h", true},
        {"app/modapuzr.h", true},                {"balance/ledger_sections.h", true},
        {"soil/unsatzon.h", false},              {"surface/snowmod.h", false},
        {"lateral/gwflow.h", false},             {"routing/abfluss_routingclass.h", false},
        {"routing/reservoir.h", false},          {"lateral/irrigate.h", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LedgerMayInclude(c.Header), c.Allowed) << c.Header;
}

TEST(BalanceLedgerViews, NoLedgerIncludesOrNamesASubModelClass) {
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex className(
        R"re(\b(unsatzonmodellklasse|schneemodellklasse|verdunstungsmodellklasse|interzeptionsmodellklasse|siltingupclass|surfaceroutingclass|gwflowclass|abflussmodellklasse|irrigationclass|routingclass|SP_class|AL_class)\b)re");
    std::string offenders;
    int scanned = 0;
    for (const auto& entry : fs::directory_iterator(SourceRoot / "balance")) {
        const std::string extension = entry.path().extension().string();
        const std::string name = entry.path().filename().string();
        if ((extension != ".h" && extension != ".cpp") || name == "model_parts.cpp") continue;
        ++scanned;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            const bool badInclude = std::regex_search(line, m, quoted) && !LedgerMayInclude(m[1].str());
            if (badInclude || std::regex_search(line, className))
                offenders += "balance/" + name + ":" + std::to_string(number) + ": " + line + "\n";
        }
    }
    EXPECT_GT(scanned, 10) << "the balance program's sources were not found under " << SourceRoot;
    EXPECT_TRUE(offenders.empty()) << "read a sub-model through its view (*_ledger.h):\n" << offenders;
}

// Every view stands beside its sub-model and includes nothing of the
// balance program.
TEST(BalanceLedgerViews, EveryViewStandsBesideItsSubModel) {
    const char* const views[] = {"soil/unsatzon_ledger.h",   "surface/snowmod_ledger.h", "surface/interzep_ledger.h",
                                 "surface/etpetr_ledger.h",  "lateral/surfrout_ledger.h", "lateral/siltingup_ledger.h",
                                 "lateral/gwflow_ledger.h",  "routing/abfluss_ledger.h"};
    for (const char* view : views) {
        std::ifstream in(SourceRoot / view);
        ASSERT_TRUE(in) << view;
        std::string line;
        while (std::getline(in, line)) EXPECT_EQ(line.find("\"balance/"), std::string::npos) << view << ": " << line;
    }
}

}  // namespace balance_ledger_views_test
