// The record of the files a run reads and writes: names are compared where
// they lead ("../", links, hard links), a file the run wrote itself is read
// back, an owner may claim its file again, and a file kept aside during the
// set-up gets its content back when the run stops there.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "support/test_support.h"

namespace framework_file_uses_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Enabled {
    Enabled() { fileuses::Enable(); }
    ~Enabled() { fileuses::Disable(); }
};

int ThrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

TEST(FileUses, AnOutputOnAFileTheRunReadsIsRefusedUnderEveryNameOfIt) {
    TempDir dir;
    fs::create_directories(dir.file("input"));
    fs::create_directories(dir.file("output"));
    WriteFile(dir.file("input/grid.asc"), "ncols 1\n");
    fs::create_symlink(dir.file("input/grid.asc"), dir.file("output/link.asc"));
    fs::create_hard_link(dir.file("input/grid.asc"), dir.file("output/hard.asc"));
    struct Case {
        const char* what;
        std::string output;
        int code;
    };
    const Case cases[] = {
        {"the same name", dir.file("input/grid.asc"), 17},
        {"through ../", dir.file("output/../input/grid.asc"), 44},
        {"a symbolic link", dir.file("output/link.asc"), 35},
        {"a hard link", dir.file("output/hard.asc"), 104},
        {"another file", dir.file("output/../grid.asc"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
        Enabled run;
        fileuses::NoteRead(dir.file("input/grid.asc"), "the grid grid.asc read by test", &writer);
        EXPECT_EQ(ThrownBy([&] { fileuses::Claim(c.output, "the output", c.code, &writer, &run); }), c.code);
        if (c.code != 0) {
            EXPECT_NE(console.str().find("the output would write over the grid grid.asc read by test: " + c.output +
                                         " is "),
                      std::string::npos)
                << console.str();
        }
    }
    EXPECT_EQ(ReadFile(dir.file("input/grid.asc")), "ncols 1\n");
}

TEST(FileUses, OwnersReadBacksAndTwoWritersOfOneFile) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
    Enabled run;
    const int first = 0, second = 0;
    const std::string path = dir.file("out.txt");
    // A grid written by name.
    fileuses::ClaimByName(path, "the first output", 17, &writer, &first);
    // The owner claims again: no conflict.
    EXPECT_EQ(ThrownBy([&] { fileuses::ClaimByName(path, "the first output", 17, &writer, &first); }), 0);
    EXPECT_EQ(ThrownBy([&] { fileuses::Claim(dir.file("./out.txt"), "the second output", 65, &writer, &second); }),
              65);
    EXPECT_NE(console.str().find("the second output and the first output write the same file"), std::string::npos)
        << console.str();
    // A claimed file not yet written is no input; once written it is read back.
    EXPECT_EQ(ThrownBy([&] { fileuses::NoteRead(path, "a reader", &writer); }), 17);
    fileuses::NoteWrite(path, "the first output", 17, &writer);
    EXPECT_EQ(ThrownBy([&] { fileuses::NoteRead(path, "a reader", &writer); }), 0);
    // Released, the file is free for another writer.
    fileuses::Release(&first);
    EXPECT_EQ(ThrownBy([&] { fileuses::Claim(path, "the second output", 65, &writer, &second); }), 0);
    // The grid writers write no file that another output has claimed, and
    // no other output claims a file they wrote.
    EXPECT_EQ(ThrownBy([&] { fileuses::NoteWrite(path, "a grid", 17, &writer); }), 17);
    const std::string grid = dir.file("grid.asc");
    fileuses::NoteWrite(grid, "a grid", 17, &writer);
    EXPECT_EQ(ThrownBy([&] { fileuses::Claim(grid, "a table", 65, &writer, &second); }), 65);
}

TEST(FileUses, AFileKeptAsideDuringTheSetUpComesBackWhenTheRunStopsThere) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
    WriteFile(dir.file("kept.txt"), "earlier\n");
    WriteFile(dir.file("written.txt"), "earlier\n");
    const int owner = 0;
    {
        Enabled run;
        fileuses::Claim(dir.file("kept.txt"), "an output", 17, &writer, &owner);
        fileuses::Claim(dir.file("written.txt"), "an output", 17, &writer, &owner);
        EXPECT_FALSE(FileExists(dir.file("kept.txt")));
        WriteFile(dir.file("written.txt"), "new\n");
        // A reader later in the set-up that names it is refused; the file is
        // back as it was when the run ends.
        EXPECT_EQ(ThrownBy([&] { fileuses::NoteRead(dir.file("kept.txt"), "an input", &writer); }), 17);
    }
    EXPECT_EQ(ReadFile(dir.file("kept.txt")), "earlier\n");
    EXPECT_EQ(ReadFile(dir.file("written.txt")), "earlier\n");
    EXPECT_FALSE(FileExists(dir.file(std::string("kept.txt") + fileuses::KeptSuffix)));

    // At the end of a set-up, what the set-up wrote stays and the rest comes back.
    {
        Enabled run;
        fileuses::Claim(dir.file("kept.txt"), "an output", 17, &writer, &owner);
        fileuses::Claim(dir.file("written.txt"), "an output", 17, &writer, &owner);
        WriteFile(dir.file("written.txt"), "new\n");
        fileuses::EndSetUp();
    }
    EXPECT_EQ(ReadFile(dir.file("kept.txt")), "earlier\n");
    EXPECT_EQ(ReadFile(dir.file("written.txt")), "new\n");
    EXPECT_FALSE(FileExists(dir.file(std::string("written.txt") + fileuses::KeptSuffix)));
}

// A link put in place of a claimed file, or of a folder of its path, after
// the claim is not followed: the file it leads to stays as it was.
TEST(FileUses, AClaimedFileIsOpenedWhereTheClaimLed) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("elsewhere"));
    WriteFile(dir.file("input.txt"), "an input\n");
    WriteFile(dir.file("elsewhere/table.txt"), "another table\n");
    Enabled run;
    const int owner = 0;
    fileuses::Claim(dir.file("out/series.txt"), "a series", 17, &writer, &owner);
    fileuses::Claim(dir.file("out/table.txt"), "a table", 17, &writer, &owner);
    std::FILE* file = fileuses::OpenClaimed(dir.file("out/series.txt"), "a");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a link in place of the file",
         [&] {
             fs::remove(dir.file("out/series.txt"));
             fs::create_symlink(dir.file("input.txt"), dir.file("out/series.txt"));
         },
         dir.file("out/series.txt")},
        {"a link in place of its folder",
         [&] {
             fs::rename(dir.file("out"), dir.file("out_before"));
             fs::create_symlink(dir.file("elsewhere"), dir.file("out"));
         },
         dir.file("out/table.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        errno = 0;
        EXPECT_EQ(fileuses::OpenClaimed(c.path, "w"), nullptr);
        EXPECT_EQ(errno, ELOOP);
    }
    EXPECT_EQ(ReadFile(dir.file("input.txt")), "an input\n");
    EXPECT_EQ(ReadFile(dir.file("elsewhere/table.txt")), "another table\n");
}

}  // namespace framework_file_uses_test
