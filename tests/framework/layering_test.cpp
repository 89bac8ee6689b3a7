// The ground floor includes nothing from above it: the files of framework/
// include only each other and the system's headers, so that every subsystem
// can build on the framework without the framework depending on any of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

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
