#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "framework/signals.h"
#include "framework/zonalstatistic_clock.h"
#include "support/test_support.h"

namespace framework_zonalstatistic_test {

using namespace testsupport;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A 1-based matrix with its own storage.
struct TestGrid {
    TestGrid(int rows, int cols, double fill) : Data(rows + 1, std::vector<double>(cols + 1, fill)), Rows(rows + 1) {
        for (int r = 0; r <= rows; ++r) Rows[r] = Data[r].data();
    }
    double** get() { return Rows.data(); }
    std::vector<std::vector<double>> Data;
    std::vector<double*> Rows;
};

// One cell handed to a statistic: row, column, zone rank, value.
struct Cell {
    int row, col, zone;
    double value;
};

// Three zones with the codes 10, 20 and 30 on a grid of 2 x 3 cells.
const std::vector<Cell> kCells = {{1, 1, 1, 2}, {1, 2, 1, 4}, {1, 3, 2, 6}, {2, 1, 2, 10}, {2, 2, 3, 1}, {2, 3, 3, 3}};

std::vector<ZoneRecord> ThreeZones() {
    std::vector<ZoneRecord> zones(4);
    zones[0].rel = 12.5;
    const double codes[] = {0, 10, 20, 30};
    const double rel[] = {0, 0.2, 0.3, 0.5};
    for (int i = 1; i <= 3; ++i) {
        zones[i].zonenwert = codes[i];
        zones[i].rel = rel[i];
        zones[i].n = zones[i].sx = zones[i].RelCellSum = 99;  // the statistic clears them
    }
    return zones;
}

// Two zones, codes 10 and 20, of half the basin each.
std::vector<ZoneRecord> TwoHalfZones() {
    std::vector<ZoneRecord> zones(3);
    zones[1].zonenwert = 10;
    zones[2].zonenwert = 20;
    zones[1].rel = zones[2].rel = 0.5;
    return zones;
}

// Three steps over TwoHalfZones: zone 1 (code 10) changes its cells, sums 4,
// 5, 6 over 2, 1, 3 cells; zone 2 (code 20) keeps one cell: 10, 20, 30.
const std::vector<std::vector<Cell>> kShiftingSteps = {
    {{1, 1, 1, 1}, {1, 2, 1, 3}, {2, 1, 2, 10}},
    {{1, 1, 1, 5}, {2, 1, 2, 20}},
    {{1, 1, 1, 2}, {1, 2, 1, 2}, {1, 3, 1, 2}, {2, 1, 2, 30}},
};

class ZonalStatisticTest : public ::testing::Test {
protected:
    ZonalStatisticTest() : Writer(Dir.file("diag.xml"), DiagDebug, Console), Table(StatisticsTableSize + 1) {}

    std::unique_ptr<zonalstatistic> Make(int code, std::vector<ZoneRecord>& zones, double** rca = nullptr,
                                         const std::vector<int>& listed = {}, int precision = 4,
                                         const std::string& name = "stat.txt", int* statusOut = nullptr) {
        int status = -1;
        std::vector<int> codes(listed.size() + 1, 0);
        std::copy(listed.begin(), listed.end(), codes.begin() + 1);
        std::string fileName = name;
        auto statistic = std::make_unique<zonalstatistic>(
            &status, &Writer, Table.data(), StatisticsTableSize, rca, 2, 3, zones.data(),
            static_cast<int>(zones.size()) - 1, code, precision, fileName, Dir.path() + "/",
            static_cast<int>(listed.size()), codes.data());
        if (statusOut) *statusOut = status;
        else EXPECT_EQ(status, 0);
        return statistic;
    }

    static void Step(zonalstatistic& statistic, const std::vector<Cell>& cells, int64_t hour) {
        statistic.ResetStep();
        for (const Cell& c : cells) statistic.AddValue(c.row, c.col, c.zone, c.value, 1.0);
        statistic.CloseStep(2000, 1, 1, hour);
    }

    TempDir Dir;
    std::ostringstream Console;
    DiagnosticsWriter Writer;
    std::vector<StatisticsTableEntry> Table;
};

// Restores the SIGINT disposition that a test changes.
class SigintGuard {
public:
    SigintGuard() { sigaction(SIGINT, nullptr, &Saved); }
    ~SigintGuard() { sigaction(SIGINT, &Saved, nullptr); }
    static void (*Current())(int) {
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    }

private:
    struct sigaction Saved {};
};

TEST_F(ZonalStatisticTest, ModesWriteHeaderAndZoneMeansWithAndWithoutCellAreas) {
    // Cell areas 1, 0.5, 1 / 0.25, 0.8, missing (counts as 1).
    // Without areas: zone means 6/2, 16/2, 4/2 and total 26/6.
    // With areas: 4/1.5, 8.5/1.25, 3.8/1.8 and total 16.3/4.55.
    struct Case {
        int code;
        std::vector<int> listed;
        bool areas;
        std::string line1, line3, row;
        int64_t valueCount;
    };
    const std::string all = "\t\"10\"\t\"20\"\t\"30\"";
    const std::string allRel = "\t0.2000000\t0.3000000\t0.5000000";
    const std::vector<Case> cases = {
        {1001, {}, false, "", "", "\t4.3333", 2},
        {2001, {}, false, all, allRel, "\t3.0000\t8.0000\t2.0000\t4.3333", 4},
        {3001, {}, false, "", "", "\t4.3333", 2},
        {4001, {}, false, all, allRel, "\t3.0000\t8.0000\t2.0000\t4.3333", 4},
        {5001, {10, 30}, false, "\t\"10\"\t\"30\"", "\t0.2000000\t0.5000000", "\t3.0000\t2.0000\t4.3333", 3},
        {6001, {20}, false, "\t\"20\"", "\t0.3000000", "\t8.0000\t4.3333", 2},
        {1001, {}, true, "", "", "\t3.5824", 2},
        {2001, {}, true, all, allRel, "\t2.6667\t6.8000\t2.1111\t3.5824", 4},
        {4001, {}, true, all, allRel, "\t2.6667\t6.8000\t2.1111\t3.5824", 4},
        {5001, {20, 30}, true, "\t\"20\"\t\"30\"", "\t0.3000000\t0.5000000", "\t6.8000\t2.1111\t3.5824", 3},
        {6001, {10}, true, "\t\"10\"", "\t0.2000000", "\t2.6667\t3.5824", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + (c.areas ? " with areas" : " without areas"));
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        TestGrid areas(2, 3, 1.0);
        areas.Data[1][2] = 0.5;
        areas.Data[2][1] = 0.25;
        areas.Data[2][2] = 0.8;
        areas.Data[2][3] = -9999;
        auto zones = ThreeZones();
        auto statistic = Make(c.code, zones, c.areas ? areas.get() : nullptr, c.listed);
        EXPECT_EQ(statistic->WriteHeader("Name", "Sub"), 0);
        Step(*statistic, kCells, 7);
        Step(*statistic, kCells, 8);
        EXPECT_EQ(Table[0].ValueCount, c.valueCount);
        statistic->Close();
        const auto lines = Lines(ReadFile(Dir.file("stat.txt")));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH" + c.line1 + "\ttot_average");
        EXPECT_EQ(lines[1], "Name_submodel:Sub");
        EXPECT_EQ(lines[2], "--\t--\t--\t--" + c.line3 + "\t1.0000");
        EXPECT_EQ(lines[3], "2000\t 1\t 1\t 7" + c.row);
        EXPECT_EQ(lines[4], "2000\t 1\t 1\t 8" + c.row);
        EXPECT_FALSE(statistic->IsOn()) << "a closed statistic is off";
    }
}

TEST_F(ZonalStatisticTest, IntervalsGiveAreaWeightedMeansAndSums) {
    struct Case {
        int code;
        std::vector<int> listed;
        std::string row;
    };
    // Means: 15/6, 60/3, total 75/9. Sums: 15 / last cells 3, 60 / 1, total 75 / 4.
    const std::vector<Case> cases = {
        {1003, {}, "\t8.3333"},
        {2003, {}, "\t2.5000\t20.0000\t8.3333"},
        {3003, {}, "\t18.7500"},
        {4003, {}, "\t5.0000\t60.0000\t18.7500"},
        {5003, {20}, "\t20.0000\t8.3333"},
        {6003, {20}, "\t60.0000\t18.7500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        std::vector<ZoneRecord> zones = TwoHalfZones();
        auto statistic = Make(c.code, zones, nullptr, c.listed);
        statistic->WriteHeader("Name", "Sub");
        for (int repeat = 0; repeat < 2; ++repeat) {
            for (size_t s = 0; s < kShiftingSteps.size(); ++s)
                Step(*statistic, kShiftingSteps[s], int64_t(repeat * 3 + s + 1));
        }
        statistic->Close();
        const auto lines = Lines(ReadFile(Dir.file("stat.txt")));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], "2000\t 1\t 1\t 3" + c.row);
        EXPECT_EQ(lines[4], "2000\t 1\t 1\t 6" + c.row);
    }
}

TEST_F(ZonalStatisticTest, ARunThatEndsInsideAnIntervalWritesItsLastStepsAsARowOfTheirOwn) {
    // Intervals of three steps; the run ends two steps into the third, and a
    // step opened after them is never closed (a run that failed in it).
    struct Case {
        int code;
        std::vector<int> listed;
        std::string full, partial;
    };
    // The last two steps: means 9/3 and 30/2, total 39/5; sums 9 and 30 over
    // the last step's one cell each, total 39/2.
    const std::vector<Case> cases = {
        {1003, {}, "\t8.3333", "\t7.8000"},
        {2003, {}, "\t2.5000\t20.0000\t8.3333", "\t3.0000\t15.0000\t7.8000"},
        {4003, {}, "\t5.0000\t60.0000\t18.7500", "\t9.0000\t30.0000\t19.5000"},
        {6003, {20}, "\t60.0000\t18.7500", "\t30.0000\t19.5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        std::vector<ZoneRecord> zones = TwoHalfZones();
        auto statistic = Make(c.code, zones, nullptr, c.listed);
        statistic->WriteHeader("Name", "Sub");
        for (size_t s = 0; s < kShiftingSteps.size(); ++s) Step(*statistic, kShiftingSteps[s], int64_t(s + 1));
        Step(*statistic, kShiftingSteps[0], 4);
        Step(*statistic, kShiftingSteps[1], 5);
        statistic->ResetStep();
        statistic->AddValue(1, 1, 1, 1000, 1.0);
        statistic->Close();
        const auto lines = Lines(ReadFile(Dir.file("stat.txt")));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], "2000\t 1\t 1\t 3" + c.full);
        EXPECT_EQ(lines[4], "2000\t 1\t 1\t 5" + c.partial) << "dated by the last step the run closed";
    }
    // A run that ends with its interval writes no row more; one step a row
    // never has a partial row.
    for (int code : {2003, 2001}) {
        std::vector<ZoneRecord> zones(3);
        zones[1].zonenwert = 10;
        zones[2].zonenwert = 20;
        auto statistic = Make(code, zones);
        statistic->WriteHeader("Name", "Sub");
        for (size_t s = 0; s < kShiftingSteps.size(); ++s) Step(*statistic, kShiftingSteps[s], int64_t(s + 1));
        statistic->Close();
        EXPECT_EQ(Lines(ReadFile(Dir.file("stat.txt"))).size(), code == 2003 ? 4u : 6u) << code;
    }
}

TEST_F(ZonalStatisticTest, ZonesWithoutWeightShowZeroNotNan) {
    // Zone 1 has cells whose areas are all 0; zone 3 has no cell at all.
    TestGrid areas(2, 3, 1.0);
    areas.Data[1][1] = areas.Data[1][2] = 0.0;
    auto zones = ThreeZones();
    auto statistic = Make(2001, zones, areas.get());
    statistic->WriteHeader("Name", "Sub");
    Step(*statistic, {{1, 1, 1, 5}, {1, 2, 1, 7}, {1, 3, 2, 6}}, 1);
    const double* values = statistic->GetCurrentValues();
    EXPECT_EQ(values[1], 0.0);
    EXPECT_EQ(values[2], 6.0);
    EXPECT_EQ(values[3], 0.0);
    EXPECT_EQ(values[4], 6.0);
    statistic->Close();
    EXPECT_EQ(Lines(ReadFile(Dir.file("stat.txt")))[3], "2000\t 1\t 1\t 1\t0.0000\t6.0000\t0.0000\t6.0000");
}

TEST_F(ZonalStatisticTest, OffStatisticDoesNothingAndIntervalZeroWritesNoRows) {
    for (int code : {-5, 0, 1000}) {
        auto zones = ThreeZones();
        auto statistic = Make(code, zones);
        EXPECT_TRUE(statistic->IsReady());
        EXPECT_FALSE(statistic->IsOn());
        EXPECT_EQ(statistic->WriteHeader("Name", "Sub"), -1);
        statistic->ResetStep();
        statistic->AddValue(1, 1, 77, 1.0, 1.0);  // not even checked while off
        statistic->CloseStep(2000, 1, 1, 1);
        statistic->Flush();
        statistic->Close();
        EXPECT_FALSE(FileExists(Dir.file("stat.txt")));
        EXPECT_EQ(Table[0].ValueCount, 0);
        EXPECT_EQ(zones[1].n, 99) << "an off statistic leaves the zone table alone";
    }
    auto zones = ThreeZones();
    auto statistic = Make(2000, zones);
    statistic->WriteHeader("Name", "Sub");
    for (int h = 1; h <= 5; ++h) Step(*statistic, kCells, h);
    statistic->Close();
    EXPECT_EQ(Lines(ReadFile(Dir.file("stat.txt"))).size(), 3u);
}

TEST_F(ZonalStatisticTest, ListedCodesMustExistInAscendingOrder) {
    struct Case {
        std::vector<int> listed;
        int status;
        std::string missing;
        int used;
    };
    const std::vector<Case> cases = {
        {{10, 30}, 0, "", 2},
        {{10, 20, 30, 40}, 0, "", 3},  // only the first n codes are used
        {{30, 10}, 1, "(10)", 0},
        {{30, 20}, 1, "(20)", 0},
        {{20, 20}, 1, "(20)", 0},
        {{15}, 1, "(15)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.listed));
        Console.str("");
        auto zones = ThreeZones();
        int status = -1;
        auto statistic = Make(5001, zones, nullptr, c.listed, 4, "stat.txt", &status);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(statistic->ListedCountUsed(), c.used);
        } else {
            EXPECT_NE(Console.str().find("there is a code in the output list which no zone exists for " + c.missing),
                      std::string::npos)
                << Console.str();
            EXPECT_FALSE(statistic->IsReady());
            EXPECT_EQ(statistic->WriteHeader("Name", "Sub"), -1);
        }
    }
}

TEST_F(ZonalStatisticTest, TableEntrySharesValuesAndIsClearedOnClose) {
    Table[0].ValueCount = 5;  // taken by someone else
    auto zones = ThreeZones();
    auto statistic = Make(2001, zones);
    EXPECT_EQ(statistic->WriteHeader("Air temp", "defaults"), 1);
    const StatisticsTableEntry& entry = Table[1];
    EXPECT_EQ(entry.ValueCount, 4);
    EXPECT_STREQ(entry.NameText, "Air temp_submodel:defaults");
    EXPECT_EQ(entry.ColumnCodes[1], 10);
    EXPECT_EQ(entry.ColumnCodes[3], 30);
    EXPECT_EQ(entry.ColumnCodes[4], 0);
    EXPECT_EQ(entry.AreaFractions[2], 0.3);
    EXPECT_EQ(entry.AreaFractions[4], 1.0);
    Step(*statistic, kCells, 1);
    EXPECT_EQ(entry.CurrentValues[2], 8.0);
    EXPECT_EQ(entry.ReaderSums[2], 0.0);
    statistic->Close();
    EXPECT_EQ(Table[1].ValueCount, 0);
    EXPECT_EQ(Table[1].CurrentValues, nullptr);
    EXPECT_EQ(Table[1].NameText, nullptr);
    EXPECT_EQ(Table[0].ValueCount, 5);
}

TEST_F(ZonalStatisticTest, FullTableLeavesStatisticUnregisteredButWritten) {
    for (auto& e : Table) e.ValueCount = 1;
    auto zones = ThreeZones();
    auto statistic = Make(2001, zones);
    EXPECT_EQ(statistic->WriteHeader("Name", "Sub"), -1);
    Step(*statistic, kCells, 1);
    statistic->Close();
    EXPECT_EQ(Lines(ReadFile(Dir.file("stat.txt"))).size(), 4u);
    EXPECT_EQ(Table[200].ValueCount, 1) << "the spare entry is never used";
}

TEST_F(ZonalStatisticTest, BufferingGivesTheSameFileAsWritingEveryRow) {
    // 2000 zones: (2001 x 8 + 32) bytes per row leave room for 130 rows.
    const int n = 2000;
    std::vector<ZoneRecord> zonesA(n + 1), zonesB(n + 1);
    for (int i = 1; i <= n; ++i) {
        zonesA[i].zonenwert = zonesB[i].zonenwert = i;
        zonesA[i].rel = zonesB[i].rel = 1.0 / n;
    }
    auto buffered = Make(2001, zonesA, nullptr, {}, 3, "buffered.txt");
    auto direct = Make(2001, zonesB, nullptr, {}, 3, "direct.txt");
    EXPECT_EQ(buffered->GetCapacity(), 130);
    buffered->WriteHeader("Name", "Sub");
    direct->WriteHeader("Name", "Sub");
    for (int step = 1; step <= 300; ++step) {
        for (zonalstatistic* s : {buffered.get(), direct.get()}) {
            s->ResetStep();
            for (int i = 1; i <= n; ++i) s->AddValue(1, 1, i, step * 0.5 + i, 1.0);
            s->CloseStep(2001, 2, step % 28 + 1, step % 24);
        }
        direct->Flush();
        if (step == 130) {
            EXPECT_EQ(buffered->GetRowsInUse(), 0) << "a full buffer is written at once";
            EXPECT_EQ(Lines(ReadFile(Dir.file("buffered.txt"))).size(), 133u);
        }
    }
    buffered->Close();
    direct->Close();
    const std::string a = ReadFile(Dir.file("buffered.txt"));
    EXPECT_EQ(Lines(a).size(), 303u);
    EXPECT_EQ(a, ReadFile(Dir.file("direct.txt")));

    auto zones = ThreeZones();
    EXPECT_EQ(Make(1001, zones)->GetCapacity(), 43690);
    EXPECT_EQ(Make(3001, zones)->GetCapacity(), 43690);
}

TEST_F(ZonalStatisticTest, PrecisionSelectsDecimalsOrSixSignificantDigits) {
    for (auto [precision, expected] : std::vector<std::pair<int, std::string>>{
             {3, "\t0.000"}, {99, "\t0.000123457"}, {0, "\t0"}, {7, "\t0.0001235"}}) {
        auto zones = ThreeZones();
        auto statistic = Make(1001, zones, nullptr, {}, precision);
        statistic->WriteHeader("Name", "Sub");
        Step(*statistic, {{1, 1, 1, 0.000123456789}}, 1);
        statistic->Close();
        EXPECT_EQ(Lines(ReadFile(Dir.file("stat.txt")))[3], "2000\t 1\t 1\t 1" + expected);
    }
}

TEST_F(ZonalStatisticTest, RelativeNamesGetTheOutputDirectory) {
    auto zones = ThreeZones();
    int status = -1;
    std::string relative = "rel.txt";
    std::string absolute = Dir.file("abs.txt");
    zonalstatistic a(&status, &Writer, nullptr, 0, 0, zones.data(), 3, 2001, 4, relative, Dir.path() + "/", 0,
                     nullptr);
    zonalstatistic b(&status, &Writer, nullptr, 0, 0, zones.data(), 3, 2001, 4, absolute, "/nonexistent/", 0,
                     nullptr);
    EXPECT_EQ(relative, Dir.file("rel.txt"));
    EXPECT_EQ(absolute, Dir.file("abs.txt"));
    a.WriteHeader("A", "Sub", nullptr, 0);
    b.WriteHeader("B", "Sub", nullptr, 0);
    EXPECT_TRUE(FileExists(relative));
    EXPECT_TRUE(FileExists(absolute));
}

TEST_F(ZonalStatisticTest, FailingOpenWriteOrCloseIsFatal) {
    auto zones = ThreeZones();
    auto missingDir = Make(2001, zones, nullptr, {}, 4, "nodir/stat.txt");
    try {
        missingDir->WriteHeader("Name", "Sub");
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 15);
    }
    EXPECT_NE(Console.str().find("error opening"), std::string::npos);

    // /dev/full accepts the open and fails when the data reach it: a failed
    // write (of what the buffer held), named with the system's reason.
    auto full = Make(2001, zones, nullptr, {}, 4, "/dev/full");
    try {
        full->WriteHeader("Name", "Sub");
        ADD_FAILURE() << "header reported as written";
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    EXPECT_NE(Console.str().find("write error /dev/full ! (28): No space left on device"), std::string::npos)
        << Console.str();
    for (int step = 1; step <= 500; ++step) {
        full->ResetStep();
        full->AddValue(1, 1, 1, 1.0, 1.0);
        full->CloseStep(2000, 1, 1, 1);
    }
    try {
        full->Flush();
        ADD_FAILURE() << "rows reported as written";
    } catch (int code) {
        EXPECT_TRUE(code == 16 || code == 18) << code;
    }
    const auto diag = Writer.FileName();
    Writer.Close();
    int fatal = 0;
    for (const auto& line : DiagLines(ReadFile(diag))) fatal += line.level == 0;
    EXPECT_EQ(fatal, 3);
}

TEST_F(ZonalStatisticTest, ZoneRankOutsideTheTableIsFatal) {
    auto zones = ThreeZones();
    auto statistic = Make(2001, zones);
    statistic->ResetStep();
    for (int zone : {-1, 4}) {
        try {
            statistic->AddValue(1, 1, zone, 1.0, 1.0);
            ADD_FAILURE() << "zone " << zone << " accepted";
        } catch (int code) {
            EXPECT_EQ(code, 3);
        }
    }
    statistic->AddValue(1, 1, 0, 5.0, 1.0);  // cells outside any zone go to record 0
    EXPECT_EQ(zones[0].sx, 5.0);
}

TEST_F(ZonalStatisticTest, SigintIsIgnoredWhileWritingThenArmedAgain) {
    SigintGuard guard;
    auto zones = ThreeZones();
    auto statistic = Make(2001, zones);
    ArmCtrlCHandler();
    statistic->WriteHeader("Name", "Sub");
    EXPECT_EQ(SigintGuard::Current(), &OnCtrlC) << "headers leave the handler armed: Ctrl-C never kills";
    Step(*statistic, kCells, 1);
    statistic->Flush();
    EXPECT_EQ(SigintGuard::Current(), &OnCtrlC) << "rows arm the Ctrl-C handler again";
}

}  // namespace

// Sums gathered per row in a parallel loop and folded in row order give the
// same file on any number of threads, and the same means as cell by cell.
TEST_F(ZonalStatisticTest, RowSumsFromParallelLoopsAreTheSameOnAnyThreadCount) {
    const int rows = 40, cols = 25;
    TestGrid areas(rows, cols, 1.0);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) areas.Data[r][c] = (r * 7 + c) % 5 == 0 ? -9999 : 0.1 + 0.01 * ((r + c) % 9);
    auto zoneOf = [](int r, int c) { return 1 + (r / 7 + c / 9) % 3; };
    auto valueOf = [](int r, int c, int s) { return 0.1 * r + 0.37 * c + 1.0 / (s + r + 3.0); };
    std::string files[4];
    const int threads[4] = {0, 1, 3, 8};  // 0: cell by cell with AddValue
    for (int k = 0; k < 4; ++k) {
        std::vector<ZoneRecord> zones = ThreeZones();
        int status = -1;
        std::string name = "rows" + std::to_string(k) + ".txt";
        zonalstatistic statistic(&status, &Writer, areas.get(), rows, cols, zones.data(), 3, 2002, 98, name,
                                 Dir.path() + "/", 0, nullptr);
        ASSERT_EQ(status, 0);
        statistic.WriteHeader("Name", "Sub");
        for (int s = 1; s <= 6; ++s) {
            statistic.ResetStep();
            if (threads[k] == 0) {
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) statistic.AddValue(r, c, zoneOf(r, c), valueOf(r, c, s), 1.0);
            } else {
#pragma omp parallel for schedule(static) num_threads(threads[k])
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) statistic.AddToRow(r, c, zoneOf(r, c), valueOf(r, c, s), 1.0);
            }
            statistic.CloseStep(2000, 1, 1, s);
        }
        statistic.Close();
        files[k] = ReadFile(name);
    }
    const auto serial = Lines(files[0]);
    const auto rowwise = Lines(files[1]);
    ASSERT_EQ(serial.size(), 6u);
    ASSERT_EQ(rowwise.size(), serial.size());
    // Cell by cell and row by row differ at most in the last digits.
    for (size_t line = 3; line < serial.size(); ++line) {
        std::istringstream a(serial[line]), b(rowwise[line]);
        double x, y;
        int fields = 0;
        while (a >> x && b >> y) {
            EXPECT_NEAR(x, y, 1e-12 * std::max(1.0, std::abs(x))) << serial[line];
            ++fields;
        }
        EXPECT_EQ(fields, 8);
    }
    EXPECT_EQ(files[2], files[1]);
    EXPECT_EQ(files[3], files[1]);
}

// A zone out of range in the parallel loop (the first beyond the last zone,
// or below 0) is raised after it, for the lowest row, with the code of the
// cell-by-cell path.
TEST_F(ZonalStatisticTest, ZoneOutOfRangeInRowSumsIsFatalAfterTheLoop) {
    std::vector<ZoneRecord> zones = ThreeZones();
    auto statistic = Make(2001, zones);
    statistic->WriteHeader("Name", "Sub");
    statistic->ResetStep();
#pragma omp parallel for schedule(static) num_threads(2)
    for (int r = 1; r <= 2; ++r) statistic->AddToRow(r, 1, r == 1 ? 4 : -2, 1.0, 1.0);
    try {
        statistic->CloseStep(2000, 1, 1, 1);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 3);
    }
    Writer.Close();
    EXPECT_NE(ReadFile(Dir.file("diag.xml")).find("zone index 4 outside 0 to 3"), std::string::npos);
}

// Statistics folded together, one per thread, write what they write when each
// folds in its own CloseStep; a zone out of range is raised for the first
// failed statistic of the list.
TEST_F(ZonalStatisticTest, StatisticsFoldedTogetherEqualFoldedAlone) {
    setenv("RUVEX_PARALLEL_MIN_CELLS", "1", 1);
    constexpr int count = 4;
    const int threads = omp_get_max_threads();
    std::string files[2][count];
    for (int together = 0; together < 2; ++together) {
        std::vector<std::vector<ZoneRecord>> zones(count, ThreeZones());
        std::vector<std::unique_ptr<zonalstatistic>> owned;
        std::vector<zonalstatistic*> statistics;
        for (int k = 0; k < count; ++k) {
            const std::string name = "fold" + std::to_string(together) + std::to_string(k) + ".txt";
            owned.push_back(Make(2001, zones[static_cast<size_t>(k)], nullptr, {}, 4, name));
            owned.back()->WriteHeader("Name", "Sub");
            statistics.push_back(owned.back().get());
        }
        for (int s = 1; s <= 3; ++s) {
            for (zonalstatistic* statistic : statistics) statistic->ResetStep();
#pragma omp parallel for schedule(static, 1) num_threads(2)
            for (int r = 1; r <= 2; ++r)
                for (int k = 0; k < count; ++k)
                    for (int c = 1; c <= 3; ++c)
                        statistics[static_cast<size_t>(k)]->AddToRow(r, c, 1 + (r + c + k) % 3, 0.3 * s + r + 0.7 * c * k, 1.0);
            if (together) {
                omp_set_num_threads(3);
                zonalstatistic::FoldRowsOf(statistics.data(), count);
            }
            for (zonalstatistic* statistic : statistics) statistic->CloseStep(2000, 1, 1, s);
        }
        for (int k = 0; k < count; ++k) {
            statistics[static_cast<size_t>(k)]->Close();
            files[together][k] = ReadFile(Dir.file("fold" + std::to_string(together) + std::to_string(k) + ".txt"));
        }
    }
    omp_set_num_threads(threads);
    for (int k = 0; k < count; ++k) EXPECT_EQ(files[1][k], files[0][k]) << k;

    std::vector<std::vector<ZoneRecord>> zones(3, ThreeZones());
    std::vector<std::unique_ptr<zonalstatistic>> owned;
    std::vector<zonalstatistic*> statistics;
    for (int k = 0; k < 3; ++k) {
        owned.push_back(Make(2001, zones[static_cast<size_t>(k)], nullptr, {}, 4, "bad" + std::to_string(k) + ".txt"));
        owned.back()->ResetStep();
        statistics.push_back(owned.back().get());
    }
    statistics[1]->AddToRow(1, 1, 8, 1.0, 1.0);
    statistics[2]->AddToRow(1, 1, 9, 1.0, 1.0);
    try {
        zonalstatistic::FoldRowsOf(statistics.data(), 3);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 3);
    }
    Writer.Close();
    const std::string diagnostics = ReadFile(Dir.file("diag.xml"));
    EXPECT_NE(diagnostics.find("zone index 8 outside"), std::string::npos);
    EXPECT_EQ(diagnostics.find("zone index 9 outside"), std::string::npos);
}

// The partials of two sums, zone by zone in their order, bit for bit.
static void ExpectSamePartials(const ZoneRowSums& cellwise, const ZoneRowSums& runwise, int trial) {
    std::vector<ZonePartial> a, b;
    cellwise.ForEachPartial([&](const ZonePartial& p) { a.push_back(p); });
    runwise.ForEachPartial([&](const ZonePartial& p) { b.push_back(p); });
    ASSERT_EQ(a.size(), b.size()) << "trial " << trial;
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].Zone, b[k].Zone);
        for (auto field : {&ZonePartial::Weight, &ZonePartial::Area, &ZonePartial::Sum})
            EXPECT_EQ(std::memcmp(&(a[k].*field), &(b[k].*field), sizeof(double)), 0)
                << "trial " << trial << " partial " << k << ": " << a[k].*field << " " << b[k].*field;
    }
}

// Cells added one by one give, row by row, one partial per zone in the order
// the zones first appear, with the sums of the plain rule in column order,
// bit for bit: random rows that return to earlier zones, switch rows and
// clear, with values (NaN and -0 among them), weights and areas at random. A
// zone out of range adds nothing and is the row's failure.
TEST_F(ZonalStatisticTest, CellsAddedOneByOneGiveThePlainSumsPerZoneBitForBit) {
    testsupport::RandomCases random(0x510e527fade682d1ULL);
    const int rows = 6, zoneCount = 4;
    ZoneRowSums sums;
    sums.Resize(rows, zoneCount);
    struct Expected {
        std::vector<ZonePartial> Partials;
        int BadZone = 0;
        bool Failed = false;
    };
    std::vector<Expected> expected(rows + 1);
    int zone = 1;
    for (int trial = 0; trial < 3000; ++trial) {
        if (random.Next() % 500 == 0) {
            sums.Clear();
            expected.assign(rows + 1, {});
        }
        const int row = static_cast<int>(random.Next() % (rows + 1));
        const uint64_t kind = random.Next() % 40;
        // Mostly the zone of the cell before, now and then another or one out of range.
        if (kind < 8) zone = static_cast<int>(random.Next() % (zoneCount + 1));
        const int added = kind == 0 ? zoneCount + 1 + static_cast<int>(random.Next() % 3) : kind == 1 ? -1 : zone;
        const uint64_t pick = random.Next() % 20;
        const double value = pick == 0 ? std::nan("") : pick == 1 ? -0.0 : random.Uniform(-50, 250);
        const double weight = random.Next() % 2 ? 1.0 : random.Uniform(0, 1);
        const double area = random.Uniform(0.01, 2);
        sums.Add(row, added, value, weight, area);
        Expected& e = expected[static_cast<size_t>(row)];
        if (added < 0 || added > zoneCount) {
            if (!e.Failed) e.BadZone = added;
            e.Failed = true;
            continue;
        }
        auto at = std::find_if(e.Partials.begin(), e.Partials.end(), [&](const ZonePartial& p) { return p.Zone == added; });
        if (at == e.Partials.end()) at = e.Partials.insert(e.Partials.end(), ZonePartial{added, 0, 0, 0});
        at->Weight += weight;
        at->Area += area * weight;
        at->Sum += value * area * weight;

        std::vector<ZonePartial> got, want;
        sums.ForEachPartial([&](const ZonePartial& p) { got.push_back(p); });
        for (int r = 0; r <= rows; ++r)
            for (const ZonePartial& p : expected[static_cast<size_t>(r)].Partials) want.push_back(p);
        ASSERT_EQ(got.size(), want.size()) << "trial " << trial;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].Zone, want[k].Zone) << "trial " << trial;
            for (auto field : {&ZonePartial::Weight, &ZonePartial::Area, &ZonePartial::Sum})
                ASSERT_EQ(std::memcmp(&(got[k].*field), &(want[k].*field), sizeof(double)), 0)
                    << "trial " << trial << " partial " << k << ": " << got[k].*field << " " << want[k].*field;
        }
        int badZone = 0;
        bool outOfMemory = true;
        int failedRow = -1;
        for (int r = 0; r <= rows && failedRow < 0; ++r)
            if (expected[static_cast<size_t>(r)].Failed) failedRow = r;
        ASSERT_EQ(sums.FirstFailure(&badZone, &outOfMemory), failedRow) << "trial " << trial;
        if (failedRow >= 0) {
            EXPECT_EQ(badZone, expected[static_cast<size_t>(failedRow)].BadZone);
            EXPECT_FALSE(outOfMemory);
        }
    }
}

// A run of cells of one zone adds what its cells add one by one, bit for bit:
// random rows of values (with NaN), cell areas (some missing or NaN) and
// weights, cut into runs at random. The statistic's runs that reach past its
// area grid fall back to the cells and write the same file.
TEST_F(ZonalStatisticTest, RunsOfOneZoneAddWhatTheirCellsAdd) {
    testsupport::RandomCases random(0x2545f4914f6cdd1dULL);
    auto next = [&random]() { return random.Next(); };
    auto uniform = [&random](double low, double high) { return random.Uniform(low, high); };
    const int rows = 30, cols = 40, zoneCount = 5;
    const double missing = -9999;
    std::vector<double> values(cols + 1), areas(cols + 1);
    ZoneRowSums cellwise, runwise;
    cellwise.Resize(rows, zoneCount);
    runwise.Resize(rows, zoneCount);
    for (int trial = 0; trial < 2000; ++trial) {
        const int row = 1 + trial % rows;
        if (row == 1) {
            cellwise.Clear();
            runwise.Clear();
        }
        for (int c = 1; c <= cols; ++c) {
            values[c] = next() % 97 == 0 ? std::nan("") : uniform(-50, 250);
            const uint64_t kind = next() % 11;
            areas[c] = kind == 0 ? missing : kind == 1 ? std::nan("") : uniform(0.01, 2);
        }
        const bool withAreas = trial % 3 != 0;
        const double weight = trial % 2 ? 1.0 : uniform(0, 1);
        for (int first = 1 + static_cast<int>(next() % 3); first <= cols;) {
            const int last = std::min(cols, first + static_cast<int>(next() % 9));
            const int zone = static_cast<int>(next() % (zoneCount + 1));
            for (int c = first; c <= last; ++c) {
                double area = withAreas ? areas[c] : 1.0;
                if (!(area > missing)) area = 1.0;
                cellwise.Add(row, zone, values[c], weight, area);
            }
            runwise.AddRun(row, zone, values.data(), withAreas ? areas.data() : nullptr, missing, first, last, weight);
            first = last + 1 + static_cast<int>(next() % 3);
        }
        if (row != rows) continue;
        ExpectSamePartials(cellwise, runwise, trial);
    }

    // The area grid covers 6 of the 9 columns the runs reach.
    TestGrid area(3, 6, 1.0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 6; ++c) area.Data[r][c] = uniform(0.2, 3);
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<ZoneRecord> zones = ThreeZones();
        int status = -1;
        std::string name = "runs" + std::to_string(k) + ".txt";
        zonalstatistic statistic(&status, &Writer, area.get(), 3, 6, zones.data(), 3, 2001, 98, name,
                                 Dir.path() + "/", 0, nullptr);
        ASSERT_EQ(status, 0);
        statistic.WriteHeader("Name", "Sub");
        statistic.ResetStep();
        for (int r = 1; r <= 3; ++r) {
            std::vector<double> row(10);
            for (int c = 1; c <= 9; ++c) row[c] = 0.37 * r + 1.0 / (c + 0.3);
            const int bounds[][3] = {{1, 4, 1}, {5, 9, 2}};  // first, last, zone
            for (const auto& run : bounds) {
                if (k == 0) {
                    for (int c = run[0]; c <= run[1]; ++c) statistic.AddToRow(r, c, run[2], row[c], 1.0);
                } else {
                    statistic.AddRunToRow(r, run[2], row.data(), run[0], run[1], 1.0);
                }
            }
        }
        statistic.CloseStep(2000, 1, 1, 1);
        statistic.Close();
        files[k] = ReadFile(name);
    }
    ASSERT_EQ(Lines(files[0]).size(), 4u);
    EXPECT_EQ(files[1], files[0]);
}

// Cells that add twice, their value with their ice-free weight and 0 with
// their glacier weight, add the same as two cell-by-cell adds each, bit for
// bit: random values (with NaN and -0), areas (some missing or NaN) and
// weights (0 and 1 among them), cut into runs at random.
TEST_F(ZonalStatisticTest, RunsOfPairedCellsAddWhatTheirCellsAdd) {
    testsupport::RandomCases random(0x9e3779b97f4a7c15ULL);
    const int rows = 30, cols = 40, zoneCount = 5;
    const double missing = -9999;
    std::vector<double> values(cols + 1), areas(cols + 1), weights(cols + 1), rests(cols + 1);
    ZoneRowSums cellwise, runwise;
    cellwise.Resize(rows, zoneCount);
    runwise.Resize(rows, zoneCount);
    for (int trial = 0; trial < 2000; ++trial) {
        const int row = 1 + trial % rows;
        if (row == 1) {
            cellwise.Clear();
            runwise.Clear();
        }
        for (int c = 1; c <= cols; ++c) {
            const uint64_t pick = random.Next() % 53;
            values[c] = pick == 0 ? std::nan("") : pick == 1 ? -0.0 : random.Uniform(-50, 250);
            const uint64_t kind = random.Next() % 11;
            areas[c] = kind == 0 ? missing : kind == 1 ? std::nan("") : random.Uniform(0.01, 2);
            const uint64_t share = random.Next() % 4;
            rests[c] = share == 0 ? 0.0 : share == 1 ? 1.0 : random.Uniform(0, 1);
            weights[c] = 1 - rests[c];
        }
        const bool withAreas = trial % 3 != 0;
        for (int first = 1 + static_cast<int>(random.Next() % 3); first <= cols;) {
            const int last = std::min(cols, first + static_cast<int>(random.Next() % 9));
            const int zone = static_cast<int>(random.Next() % (zoneCount + 1));
            for (int c = first; c <= last; ++c) {
                double area = withAreas ? areas[c] : 1.0;
                if (!(area > missing)) area = 1.0;
                cellwise.Add(row, zone, values[c], weights[c], area);
                cellwise.Add(row, zone, 0, rests[c], area);
            }
            runwise.AddRunPairs(row, zone, values.data(), weights.data(), rests.data(),
                                withAreas ? areas.data() : nullptr, missing, first, last);
            first = last + 1 + static_cast<int>(random.Next() % 3);
        }
        if (row != rows) continue;
        ExpectSamePartials(cellwise, runwise, trial);
    }
}

// Cells split by a share of another kind (a glacier) add, run by run, what
// they add cell by cell: the value with the weight 1 - g where g < 1, then
// the rest value with the weight g where g > 0. Random values (with NaN and
// -0), factors, rest values, areas (some missing or NaN) and shares (0 and 1
// among them, whole runs of 1 whose cells add nothing without the rest),
// cut into runs at random; bit for bit, the order of the zones included.
TEST_F(ZonalStatisticTest, RunsOfSplitCellsAddWhatTheirCellsAdd) {
    testsupport::RandomCases random(0x51ed270b27a4c3f9ULL);
    const int rows = 30, cols = 40, zoneCount = 5;
    const double missing = -9999;
    std::vector<double> values(cols + 1), restValues(cols + 1), areas(cols + 1), shares(cols + 1);
    ZoneRowSums cellwise, runwise;
    cellwise.Resize(rows, zoneCount);
    runwise.Resize(rows, zoneCount);
    for (int trial = 0; trial < 3000; ++trial) {
        const int row = 1 + trial % rows;
        if (row == 1) {
            cellwise.Clear();
            runwise.Clear();
        }
        const bool allIce = trial % 7 == 0;
        for (int c = 1; c <= cols; ++c) {
            const uint64_t pick = random.Next() % 53;
            values[c] = pick == 0 ? std::nan("") : pick == 1 ? -0.0 : random.Uniform(-50, 250);
            restValues[c] = pick == 2 ? -0.0 : random.Uniform(-5, 5);
            const uint64_t kind = random.Next() % 11;
            areas[c] = kind == 0 ? missing : kind == 1 ? std::nan("") : random.Uniform(0.01, 2);
            const uint64_t share = random.Next() % (allIce ? 2 : 4);
            shares[c] = share == 0 ? 1.0 : share == 1 ? (allIce ? 1.0 : 0.0) : random.Uniform(0, 1);
        }
        const bool withAreas = trial % 3 != 0;
        const bool withValues = trial % 5 != 0, withRest = trial % 4 == 1, split = trial % 6 != 2;
        const double factors[] = {1.0, 3.0, random.Uniform(0.1, 9)};
        const double* factor = trial % 4 == 3 ? nullptr : &factors[trial % 3];
        for (int first = 1 + static_cast<int>(random.Next() % 3); first <= cols;) {
            const int last = std::min(cols, first + static_cast<int>(random.Next() % 9));
            const int zone = static_cast<int>(random.Next() % (zoneCount + 1));
            for (int c = first; c <= last; ++c) {
                double area = withAreas ? areas[c] : 1.0;
                if (!(area > missing)) area = 1.0;
                const double g = shares[c];
                const double value = !withValues ? 0.0 : factor ? *factor * values[c] : values[c];
                if (g < 1) cellwise.Add(row, zone, value, 1 - g, area);
                if (split && g > 0) cellwise.Add(row, zone, withRest ? restValues[c] : 0.0, g, area);
            }
            runwise.AddSplitRun(row, zone, withValues ? values.data() : nullptr, factor,
                                withRest ? restValues.data() : nullptr, split, shares.data(),
                                withAreas ? areas.data() : nullptr, missing, first, last);
            first = last + 1 + static_cast<int>(random.Next() % 3);
        }
        if (row != rows) continue;
        ExpectSamePartials(cellwise, runwise, trial);
    }
}

// Rows that cannot be written any more (the output directory went away
// during the run): the close reports it and still releases the statistic, so
// a teardown in a destructor ends no program; the teardown's close throws
// nothing, the plain close hands the code on.
TEST_F(ZonalStatisticTest, CloseReleasesTheStatisticWhenItsRowsCannotBeWritten) {
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "close in a teardown" : "plain close");
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        const std::string sub = teardown ? "gone_teardown" : "gone_plain";
        std::filesystem::create_directory(Dir.file(sub));
        auto zones = ThreeZones();
        auto statistic = Make(2001, zones, nullptr, {}, 4, sub + "/stat.txt");
        statistic->WriteHeader("Name", "Sub");
        Step(*statistic, kCells, 1);
        const double* values = statistic->GetCurrentValues();
        auto entered = [&] {
            return std::any_of(Table.begin(), Table.end(),
                               [&](const StatisticsTableEntry& e) { return e.CurrentValues == values; });
        };
        ASSERT_TRUE(entered());
        std::filesystem::remove_all(Dir.file(sub));
        if (teardown) {
            EXPECT_NO_THROW(statistic->CloseInTeardown());
        } else {
            EXPECT_THROW(statistic->Close(), int);
        }
        EXPECT_FALSE(statistic->IsOn());
        EXPECT_FALSE(entered());
        EXPECT_NO_THROW(statistic->Close());
        EXPECT_NE(Console.str().find("error opening"), std::string::npos) << Console.str();
    }
}

// The thousands of a statistics code are its mode, 1 to 6: a code of any
// other mode is a slip and ends construction with code 17, naming the code
// and the file, instead of writing a statistic of no defined kind.
TEST_F(ZonalStatisticTest, CodeOfNoModeIsRefused) {
    for (int code : {7024, 20204, 9999}) {
        SCOPED_TRACE(code);
        Console.str("");
        auto zones = ThreeZones();
        int status = 0;
        auto statistic = Make(code, zones, nullptr, {}, 4, "stat.txt", &status);
        EXPECT_EQ(status, 17);
        EXPECT_NE(Console.str().find("the statistics code " + std::to_string(code) + " of " +
                                     "stat.txt is not one of 1001 to 6999"),
                  std::string::npos)
            << Console.str();
    }
}

// Where a step falls in its interval, from a fixed day end on: hourly steps
// in days and quarters of days, daily steps in weeks (Monday to Sunday),
// a step length that does not divide the interval's start.
TEST(StatisticsClock, StepPositionInIntervalCountsFromTheCalendar) {
    struct Case {
        int64_t year, month, day, hour, shift, stepMinutes;
        int interval, position;
    };
    const Case cases[] = {
        {2019, 5, 16, 1, 0, 60, 24, 1},   {2019, 5, 16, 13, 0, 60, 24, 13}, {2019, 5, 16, 24, 0, 60, 24, 24},
        {2019, 5, 17, 0, 1, 60, 24, 1},   {2019, 5, 16, 23, 1, 60, 24, 24}, {2019, 5, 16, 14, 0, 60, 6, 2},
        {2019, 5, 16, 18, 0, 60, 6, 6},   {2019, 5, 16, 17, 1, 60, 6, 6},   {2019, 5, 16, 7, 0, 120, 3, 1},
        // 16 May 2019 is a Thursday, 19 May a Sunday, 20 May a Monday.
        {2019, 5, 16, 24, 0, 1440, 7, 4}, {2019, 5, 19, 24, 0, 1440, 7, 7}, {2019, 5, 20, 24, 0, 1440, 7, 1},
        {1999, 12, 31, 24, 0, 1440, 7, 5},
        // Steps of 25 minutes in intervals of 4: 100 minutes from 0 h.
        {2001, 1, 1, 1, 0, 25, 4, 3},
        // A single step to an interval: always its last.
        {2019, 5, 16, 13, 0, 60, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." + std::to_string(c.year) + " " +
                     std::to_string(c.hour) + " h, shift " + std::to_string(c.shift) + ", step " +
                     std::to_string(c.stepMinutes) + ", interval " + std::to_string(c.interval));
        EXPECT_EQ(StepPositionInInterval(StatisticsClockMinute(c.year, c.month, c.day, c.hour, c.shift), c.stepMinutes,
                                         c.interval),
                  c.position);
    }
}

// The step that ends t hours after 1 January 2000, 0 h: zone 1 (code 10)
// holds two cells of t and 2 t, zone 2 (code 20) one cell of 100 - t. Its
// date's hour is that of the step's end less a time shift of `shift` hours.
void HourStep(zonalstatistic& statistic, int t, int shift) {
    statistic.ResetStep();
    statistic.AddValue(1, 1, 1, t, 1.0);
    statistic.AddValue(1, 2, 1, 2.0 * t, 1.0);
    statistic.AddValue(2, 1, 2, 100.0 - t, 1.0);
    statistic.CloseStep(2000, 1, 1 + (t - 1) / 24, (t - 1) % 24 + 1 - shift);
}

// The rows of a statistic's file, after its three header lines.
std::vector<std::string> RowsOf(const std::string& file) {
    std::vector<std::string> lines = Lines(ReadFile(file));
    if (lines.size() < 3) return {};
    return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// Rows of 6 hours over two days, from the start and from a later hour: a run
// that starts within an interval writes the steps of it that it saw as its
// first row, then the rows of the run from the start, byte for byte. Its
// first row is formed as a last partial row is: means over its steps, sums
// of its steps over the cells of its last step.
TEST_F(ZonalStatisticTest, ARunThatStartsInsideAnIntervalWritesTheRowsOfARunFromTheStart) {
    struct Case {
        int code;
        int firstHour;  // the step the later run begins with, 1 to 48
        int shift;      // [h]
        std::string firstRow;  // its first row
        size_t sameFrom;       // the row of the run from the start that its second row equals
    };
    // From hour 14, 6-hour rows: steps 14 to 18 (t sums 80, 100 - t sums
    // 420); zone 1 mean 3 x 80 / 10 = 24, zone 2 420 / 5 = 84, total 660 /
    // 15 = 44; sums 240 / 2, 420, 660 / 3. With a shift of 1 h the dates
    // read an hour less and the rows close at the same steps. From hour 24:
    // one step, 36, 76, 148 / 3. From hour 7: a whole interval, 171 / 12,
    // 543 / 6, 714 / 18.
    const std::vector<Case> cases = {
        {2006, 14, 0, "2000\t 1\t 1\t18\t24.0000\t84.0000\t44.0000", 3},
        {4006, 14, 0, "2000\t 1\t 1\t18\t120.0000\t420.0000\t220.0000", 3},
        {6006, 14, 0, "2000\t 1\t 1\t18\t420.0000\t220.0000", 3},
        {2006, 14, 1, "2000\t 1\t 1\t17\t24.0000\t84.0000\t44.0000", 3},
        {2006, 24, 0, "2000\t 1\t 1\t24\t36.0000\t76.0000\t49.3333", 4},
        {2024, 24, 0, "2000\t 1\t 1\t24\t36.0000\t76.0000\t49.3333", 1},
        {2006, 7, 0, "2000\t 1\t 1\t12\t14.2500\t90.5000\t39.6667", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " from hour " + std::to_string(c.firstHour) + ", shift " +
                     std::to_string(c.shift));
        std::vector<ZoneRecord> wholeZones = TwoHalfZones(), laterZones = TwoHalfZones();
        const std::vector<int> listed = c.code / 1000 == 6 ? std::vector<int>{20} : std::vector<int>{};
        auto whole = Make(c.code, wholeZones, nullptr, listed, 4, "whole.txt");
        auto later = Make(c.code, laterZones, nullptr, listed, 4, "later.txt");
        whole->SetTimeShift(c.shift);
        later->SetTimeShift(c.shift);
        whole->WriteHeader("Name", "Sub");
        later->WriteHeader("Name", "Sub");
        for (int t = 1; t <= 48; ++t) {
            HourStep(*whole, t, c.shift);
            if (t >= c.firstHour) HourStep(*later, t, c.shift);
        }
        whole->Close();
        later->Close();
        const std::vector<std::string> wholeRows = RowsOf(Dir.file("whole.txt"));
        const std::vector<std::string> laterRows = RowsOf(Dir.file("later.txt"));
        ASSERT_GT(laterRows.size(), 1u);
        ASSERT_GT(wholeRows.size(), c.sameFrom);
        EXPECT_EQ(laterRows[0], c.firstRow);
        EXPECT_EQ(std::vector<std::string>(laterRows.begin() + 1, laterRows.end()),
                  std::vector<std::string>(wholeRows.begin() + static_cast<long>(c.sameFrom), wholeRows.end()));
    }
}

// Steps that share their hour, or a single step, have no length to place
// them on the calendar: rows count from the first step, as before.
TEST_F(ZonalStatisticTest, StepsWithoutALengthCountRowsFromTheFirstStep) {
    std::vector<ZoneRecord> zones = TwoHalfZones();
    auto statistic = Make(2003, zones);
    statistic->WriteHeader("Name", "Sub");
    for (int s = 0; s < 7; ++s) Step(*statistic, kShiftingSteps[static_cast<size_t>(s % 3)], 13);
    statistic->Close();
    const auto rows = RowsOf(Dir.file("stat.txt"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "2000\t 1\t 1\t13\t2.5000\t20.0000\t8.3333");
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2], "2000\t 1\t 1\t13\t2.0000\t10.0000\t4.6667") << "the last step alone";
}

}  // namespace framework_zonalstatistic_test
