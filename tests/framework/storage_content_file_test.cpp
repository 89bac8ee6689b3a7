/*
 * Tests the staged writing of a state file and the strict reading of a section's numbers.
 * StorageContentStage hands out a C stream for a target from Create or Append, and each write goes
 * to a staged copy named by StagedName; the target changes only at Commit, in one step. If the
 * stage is destroyed without a Commit, the old target stays and the staged copy is gone. Failed
 * opens and renames throw 18 and log a write error. StorageSectionReader first finds a section
 * header, then ReadNumbers takes an exact count of values, throwing 71 with the label and file
 * name in its message.
 */
#include "framework/storage_content_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "support/test_support.h"

namespace framework_storage_content_file_test {

using namespace testsupport;

// Create starts from empty content, so "[old_state]" is dropped, and each later Append adds after
// it in call order.
TEST(StorageContentFile, SectionsAppearOnlyAfterTheLastOne) {
    TempDir dir;
    const std::string target = dir.file("state.txt");
    WriteFile(target, "[old_state]\n1\n");
    StorageContentStage stage;
    std::fputs("[routing_model]\n1 2 3\n", stage.Create(target, nullptr));
    std::fputs("[unsatzon_model]\n4\n", stage.Append(target, nullptr));
    std::fputs("[snow_model]\n5\n", stage.Append(target, nullptr));
    EXPECT_EQ(ReadFile(target), "[old_state]\n1\n");  // nothing visible before the commit
    stage.Commit(nullptr);
    EXPECT_EQ(ReadFile(target), "[routing_model]\n1 2 3\n[unsatzon_model]\n4\n[snow_model]\n5\n");
    EXPECT_FALSE(FileExists(StorageContentStage::StagedName(target)));
}

// Append with no Create before it continues from what the target already holds.
TEST(StorageContentFile, AppendingContinuesAnEarlierFile) {
    TempDir dir;
    const std::string target = dir.file("state.txt");
    WriteFile(target, "[unsatzon_model]\n4\n");
    StorageContentStage stage;
    std::fputs("[snow_model]\n5\n", stage.Append(target, nullptr));
    stage.Commit(nullptr);
    EXPECT_EQ(ReadFile(target), "[unsatzon_model]\n4\n[snow_model]\n5\n");
}

// Leaving this block destroys the stage without a Commit.
TEST(StorageContentFile, AnAbortedTeardownLeavesTheOldFile) {
    TempDir dir;
    const std::string target = dir.file("state.txt");
    WriteFile(target, "complete state\n");
    {
        StorageContentStage stage;
        std::fputs("[routing_model]\nhalf", stage.Create(target, nullptr));
        // no commit: an error ended the teardown
    }
    EXPECT_EQ(ReadFile(target), "complete state\n");
    EXPECT_FALSE(FileExists(StorageContentStage::StagedName(target)));
}

TEST(StorageContentFile, FailuresAreFatal) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer(dir.file("d.xml"), DiagDebug, console);
    StorageContentStage stage;
    try {
        // The parent directory does not exist, so Create throws 18 and returns nothing.
        stage.Create(dir.file("no/such/dir/state.txt"), &writer);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    // a rename onto a directory fails: the staged copy is removed
    std::filesystem::create_directories(dir.file("state_dir/inner"));
    // Create succeeds even though the target is a non-empty directory, because the writes go to
    // the staged copy; the failure comes only from the rename at Commit.
    std::fputs("x\n", stage.Create(dir.file("state_dir"), &writer));
    try {
        stage.Commit(&writer);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    EXPECT_FALSE(FileExists(StorageContentStage::StagedName(dir.file("state_dir"))));
    EXPECT_NE(console.str().find("write error"), std::string::npos);
}

// A value of a state section is one whole number: a number with a damaged
// byte is no 6.9, a value too many is no match; a comment in parentheses may
// follow the values, directly or after a blank.
TEST(StorageContentFile, SectionValuesAreWholeNumbers) {
    TempDir dir;
    struct Case {
        const char* line;
        int code;
    };
    // Exactly two values must be read: a stray byte inside or after a number, hexadecimal, a third
    // value, a decimal comma or a lone value each give 71, while a comment in parentheses is
    // allowed with or without a blank before it.
    const Case cases[] = {
        {"6.9 1", 0},           {"6.9 1 (a comment)", 0}, {"6.9 1(a comment)", 0},
        {"6.9\x84" "890 1", 71}, {"6.9 1\x84", 71},        {"6.9 0x1", 71},
        {"6.9 1 2", 71},        {"6.9,5 1", 71},          {"6.9", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(dir.file("state.txt"), std::string("[section]\n") + c.line + "\n");
        std::ostringstream console;
        DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
        StorageSectionReader reader(dir.file("state.txt"), &writer);
        ASSERT_TRUE(reader.FindSection("[section]"));
        // Both slots start at 0, so after a success the exact comparison with 6.9 and 1 shows that
        // both values were written.
        double values[2] = {0, 0};
        int code = 0;
        try {
            reader.ReadNumbers("two values", 2, values);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << console.str();
        if (c.code == 0) {
            EXPECT_EQ(values[0], 6.9);
            EXPECT_EQ(values[1], 1);
        } else {
            // A refusal must name both the label passed to ReadNumbers and the file, so that a
            // user can find the bad line.
            EXPECT_NE(console.str().find("two values"), std::string::npos) << console.str();
            EXPECT_NE(console.str().find("state.txt"), std::string::npos) << console.str();
        }
    }
}

}  // namespace framework_storage_content_file_test
