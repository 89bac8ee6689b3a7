/*
 * Drives routstatistic, which writes routed values per subbasin, through the order of calls it
 * needs. That order is construction over three subbasins with a statistics table and a diagnostics
 * writer, then WriteHeader, then one ResetStep, zone-sum and CloseRoutedStep round per routing
 * step, then WriteEfficiency and Close. Each case reads the written Q.txt back and compares its
 * three header lines, aggregated rows and four efficiency tables as exact text. Each case also
 * checks which table entries the statistic claims and frees. EfficiencyRSquare,
 * EfficiencyCoefficient and ObservedVariance are checked directly on hand-made pair sums.
 */
#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "support/test_support.h"

namespace framework_routstatistic_test {

using namespace testsupport;

namespace {

// getline drops the final newline without making an empty element, so lines.back() is the last
// written line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Three subbasins with the codes 1, 2 and 3 and the weights 0.25, 0.35, 0.4.
const double kWeights[] = {1.0, 0.25, 0.35, 0.4};

// Index 0 stays a default record so the subbasins sit at 1 to 3, in the same 1-based layout as
// kWeights; zonenwert i is the code that appears quoted in the header.
std::vector<ZoneRecord> Subbasins() {
    std::vector<ZoneRecord> zones(4);
    for (int i = 1; i <= 3; ++i) {
        zones[i].zonenwert = i;
        zones[i].rel = 0.1 * i;
    }
    return zones;
}

class RoutStatisticTest : public ::testing::Test {
protected:
    // The writer gets diag.xml in the temporary directory, a level and the Console stream. The
    // table has one entry more than the count Make passes by default, and tests treat an entry
    // with ValueCount 0 as free.
    RoutStatisticTest() : Writer(Dir.file("diag.xml"), DiagDebug, Console), Table(StatisticsTableSize + 1) {}

    std::unique_ptr<routstatistic> Make(int code, std::vector<ZoneRecord>& zones, const std::vector<int>& listed = {},
                                        int entries = StatisticsTableSize) {
        int status = -1;
        // Index 0 stays 0 and the listed codes follow from 1, so the list {1, 3} arrives as {0, 1,
        // 3}; an empty list gives a single 0 and a count of 0.
        std::vector<int> codes(listed.size() + 1, 0);
        std::copy(listed.begin(), listed.end(), codes.begin() + 1);
        std::string fileName = "Q.txt";
        // The output file is the directory path, a slash and Q.txt, the name every test reads
        // back; zones and kWeights are read for 3 subbasins.
        auto statistic = std::make_unique<routstatistic>(&status, &Writer, Table.data(), entries, nullptr, 1, 1,
                                                         zones.data(), kWeights, 3, code, 5, fileName,
                                                         Dir.path() + "/", static_cast<int>(listed.size()),
                                                         codes.data());
        // status starts at -1, so a constructor that never reports leaves this check failing.
        EXPECT_EQ(status, 0);
        return statistic;
    }

    // One routing step: subbasin i carries 10 i + step.
    static void RoutingStep(routstatistic& statistic, int step) {
        // RoutingStep adds to sx with +=, yet each row shows only 10 i + step, so a step's sums
        // start from zero again.
        statistic.ResetStep();
        ZoneRecord* zones = statistic.GetZones();
        for (int i = 1; i <= 3; ++i) {
            // With n = 1 the step value of subbasin i is 10 i + step: step 1 gives 11, 21 and 31,
            // the first row for code 2001.
            zones[i].sx += 10.0 * i + step;
            zones[i].n += 1;
            zones[i].RelCellSum += 1;
        }
        // These arguments appear in each row as year 2001, month 3, day 4, with the step as the
        // hour.
        statistic.CloseRoutedStep(2001, 3, 4, step);
    }

    TempDir Dir;
    std::ostringstream Console;
    DiagnosticsWriter Writer;
    std::vector<StatisticsTableEntry> Table;
};

TEST_F(RoutStatisticTest, RowsHaveOneColumnPerSubbasinAndNoTotal) {
    struct Case {
        int code;
        std::vector<int> listed;
        std::string line1, line3;
        std::vector<std::string> rows;
        int64_t valueCount;
    };
    const std::string all = "\t\"1\"\t\"2\"\t\"3\"";
    const std::string allWeights = "\t0.2500000\t0.3500000\t0.4000000";
    // Over four hourly steps the rows show: 2001 each step, 2002 the mean of two steps (11.5 from
    // 11 and 12), 4002 their sum (23), 5002 and 6002 only the listed subbasins, and 1002 and 3001
    // the date columns alone. valueCount is one more than the printed columns.
    const std::vector<Case> cases = {
        {2001, {}, all, allWeights,
         {"2001\t 3\t 4\t 1\t11.00000\t21.00000\t31.00000", "2001\t 3\t 4\t 2\t12.00000\t22.00000\t32.00000",
          "2001\t 3\t 4\t 3\t13.00000\t23.00000\t33.00000", "2001\t 3\t 4\t 4\t14.00000\t24.00000\t34.00000"},
         4},
        {2002, {}, all, allWeights,
         {"2001\t 3\t 4\t 2\t11.50000\t21.50000\t31.50000", "2001\t 3\t 4\t 4\t13.50000\t23.50000\t33.50000"}, 4},
        {4002, {}, all, allWeights,
         {"2001\t 3\t 4\t 2\t23.00000\t43.00000\t63.00000", "2001\t 3\t 4\t 4\t27.00000\t47.00000\t67.00000"}, 4},
        {5002, {3}, "\t\"3\"", "\t0.4000000", {"2001\t 3\t 4\t 2\t31.50000", "2001\t 3\t 4\t 4\t33.50000"}, 2},
        {6002, {1, 3}, "\t\"1\"\t\"3\"", "\t0.2500000\t0.4000000",
         {"2001\t 3\t 4\t 2\t23.00000\t63.00000", "2001\t 3\t 4\t 4\t27.00000\t67.00000"}, 3},
        {1002, {}, "", "", {"2001\t 3\t 4\t 2", "2001\t 3\t 4\t 4"}, 1},
        {3001, {}, "", "", {"2001\t 3\t 4\t 1", "2001\t 3\t 4\t 2", "2001\t 3\t 4\t 3", "2001\t 3\t 4\t 4"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Each case starts from free entries, whatever the previous statistic left claimed.
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        auto zones = Subbasins();
        auto statistic = Make(c.code, zones, c.listed);
        statistic->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model");
        for (int step = 1; step <= 4; ++step) RoutingStep(*statistic, step);
        // Readers use the values 1 to count - 1: every column is visible.
        EXPECT_EQ(Table[0].ValueCount, c.valueCount);
        // Table[1] is the observed entry that follows the routed one, and it gets the same count.
        EXPECT_EQ(Table[1].ValueCount, c.valueCount);
        statistic->Close();
        const auto lines = Lines(ReadFile(Dir.file("Q.txt")));
        // The three header lines are the quoted codes of the printed subbasins, the title with
        // _submodel: and the model name appended, and the weights with seven decimals.
        ASSERT_EQ(lines.size(), 3 + c.rows.size());
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH" + c.line1);
        EXPECT_EQ(lines[1], "routed discharge [ m3 per sec ] _submodel:routing_model");
        EXPECT_EQ(lines[2], "--\t--\t--\t--" + c.line3);
        for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(lines[3 + r], c.rows[r]);
    }
}

// Rows of 6 hours from hour 4 to hour 14: the steps 4 to 6 make the first
// row (the interval's end at hour 6), then one full row at hour 12, then the
// steps 13 and 14 a last row, which goes before the efficiency tables. Means
// of 10 i + hour; sums of those over the row's steps.
TEST_F(RoutStatisticTest, RowsLieOnTheCalendarWithAFirstAndALastPartialRow) {
    struct Case {
        int code;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {2006,
         {"2001\t 3\t 4\t 6\t15.00000\t25.00000\t35.00000", "2001\t 3\t 4\t12\t19.50000\t29.50000\t39.50000",
          "2001\t 3\t 4\t14\t23.50000\t33.50000\t43.50000"}},
        {4006,
         {"2001\t 3\t 4\t 6\t45.00000\t75.00000\t105.00000",
          "2001\t 3\t 4\t12\t117.00000\t177.00000\t237.00000",
          "2001\t 3\t 4\t14\t47.00000\t67.00000\t87.00000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        auto zones = Subbasins();
        auto statistic = Make(c.code, zones);
        statistic->WriteHeader("Q", "routing_model");
        // Eleven steps. For subbasin 1 under 2006: 14, 15 and 16 give a mean of 15 at hour 6,
        // steps 7 to 12 give 19.5 at hour 12, and 23 and 24 give 23.5 at hour 14. Under 4006 the
        // sums are 45, 117 and 47.
        for (int step = 4; step <= 14; ++step) RoutingStep(*statistic, step);
        // With null sum arrays the tables are still written, holding missing values; the pending
        // row at hour 14 goes out ahead of them.
        statistic->WriteEfficiency(nullptr, nullptr);
        statistic->Close();
        const auto lines = Lines(ReadFile(Dir.file("Q.txt")));
        ASSERT_GT(lines.size(), 3 + c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(lines[3 + r], c.rows[r]);
        // A separator right after the three rows shows the partial row came before the tables; the
        // last line shows Close appends nothing.
        EXPECT_EQ(lines[3 + c.rows.size()], "----------------------");
        EXPECT_EQ(lines.back(), "----------------------") << "no row after the tables";
    }
}

TEST_F(RoutStatisticTest, CloseStepOfARoutedStatisticAddsNoTotal) {
    auto zones = Subbasins();
    auto statistic = Make(2001, zones);
    statistic->WriteHeader("Q", "routing_model");
    statistic->ResetStep();
    for (int i = 1; i <= 3; ++i) {
        zones[i].sx = i;
        zones[i].n = zones[i].RelCellSum = 1;
    }
    // CloseStep on a routed statistic gives the same columns as CloseRoutedStep: the three values
    // and no extra total column.
    statistic->CloseStep(2001, 1, 1, 0);
    statistic->Close();
    EXPECT_EQ(Lines(ReadFile(Dir.file("Q.txt")))[3], "2001\t 1\t 1\t 0\t1.00000\t2.00000\t3.00000");
}

TEST_F(RoutStatisticTest, ObservedEntryFollowsTheRoutedEntry) {
    Table[0].ValueCount = 2;  // taken by another statistic
    auto zones = Subbasins();
    auto statistic = Make(2001, zones);
    // WriteHeader returns the observed entry's index. Here it is 2, because entry 0 is taken and
    // the routed entry moves to 1.
    EXPECT_EQ(statistic->WriteHeader("Q", "routing_model"), 2);
    EXPECT_EQ(statistic->GetTableIndex(), 1);
    const StatisticsTableEntry& observed = Table[2];
    EXPECT_EQ(observed.ValueCount, 4);
    EXPECT_STREQ(observed.NameText, "observed Runoff");
    EXPECT_STREQ(Table[1].NameText, "Q_submodel:routing_model");
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(observed.ColumnCodes[j], j);
        EXPECT_EQ(observed.AreaFractions[j], kWeights[j]);
        EXPECT_EQ(Table[1].AreaFractions[j], kWeights[j]);
    }
    // ObservedValues points straight into the observed entry's CurrentValues, so a write through
    // it shows up in the table.
    ASSERT_EQ(statistic->ObservedValues(), observed.CurrentValues);
    statistic->ObservedValues()[3] = 7.5;
    EXPECT_EQ(observed.CurrentValues[3], 7.5);
    RoutingStep(*statistic, 1);
    // After one step the routed entry holds 10 x 3 + 1 for subbasin 3.
    EXPECT_EQ(Table[1].CurrentValues[3], 31.0);
    statistic->Close();
    // Close frees both entries it claimed, leaving a null CurrentValues, and leaves the other
    // statistic's entry as it was.
    EXPECT_EQ(Table[1].ValueCount, 0);
    EXPECT_EQ(Table[2].ValueCount, 0);
    EXPECT_EQ(Table[2].CurrentValues, nullptr);
    EXPECT_EQ(Table[0].ValueCount, 2);
}

TEST_F(RoutStatisticTest, NoObservedEntryWhenTheNextEntryIsTakenOrMissing) {
    {
        SCOPED_TRACE("the routed entry takes the last one");
        auto zones = Subbasins();
        // With entries = 1 there is room for the routed entry at 0 only, so no observed entry is
        // made and WriteHeader returns 0.
        auto statistic = Make(2001, zones, {}, 1);
        EXPECT_EQ(statistic->WriteHeader("Q", "routing_model"), 0);
        EXPECT_EQ(statistic->GetTableIndex(), 0);
        EXPECT_EQ(statistic->ObservedValues(), nullptr);
        EXPECT_EQ(Table[1].ValueCount, 0);
        statistic->Close();
    }
    {
        SCOPED_TRACE("the next entry is in use");
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        // A taken next entry is left unchanged, and the statistic goes on without an observed
        // entry.
        Table[1].ValueCount = 3;
        auto zones = Subbasins();
        auto statistic = Make(2001, zones);
        EXPECT_EQ(statistic->WriteHeader("Q", "routing_model"), 0);
        EXPECT_EQ(statistic->GetTableIndex(), 0);
        EXPECT_EQ(statistic->ObservedValues(), nullptr);
        EXPECT_EQ(Table[1].ValueCount, 3);
        EXPECT_EQ(Table[1].CurrentValues, nullptr);
        statistic->Close();
    }
    {
        SCOPED_TRACE("off");
        std::fill(Table.begin(), Table.end(), StatisticsTableEntry{});
        // The earlier cases wrote Q.txt into the same directory; removing it lets the later check
        // show that code 1000 creates no file.
        std::remove(Dir.file("Q.txt").c_str());
        auto zones = Subbasins();
        auto statistic = Make(1000, zones);
        EXPECT_EQ(statistic->WriteHeader("Q", "routing_model"), 0);
        EXPECT_EQ(statistic->ObservedValues(), nullptr);
        // With the statistic off, WriteEfficiency and Close still run, without writing a file or
        // claiming an entry.
        statistic->WriteEfficiency(nullptr, nullptr);
        statistic->Close();
        EXPECT_FALSE(FileExists(Dir.file("Q.txt")));
        EXPECT_EQ(Table[0].ValueCount, 0);
    }
}

// Sums of the pairs: N, D, Q, M, S, R.
std::vector<double> PairSums(const std::vector<double>& observed, const std::vector<double>& simulated) {
    // Every pair counts once for N and once for M here, so both equal the number of pairs; D sums
    // simulated minus observed.
    std::vector<double> s(6, 0.0);
    for (size_t i = 0; i < observed.size(); ++i) {
        const double d = simulated[i] - observed[i];
        s[0] += 1;
        s[1] += d;
        s[2] += d * d;
        s[3] += 1;
        s[4] += observed[i];
        s[5] += observed[i] * observed[i];
    }
    return s;
}

TEST(EfficiencyKernels, NashSutcliffeAndBiasFreeForms) {
    struct Case {
        const char* what;
        std::vector<double> sums;
        double rSquare, coefficient;
    };
    // The expected values follow R-square = 1 - (Q / (N - 1)) / variance, with variance = (R - S^2
    // / M) / (M - 1), and the coefficient with Q - D^2 / N in place of Q. For bias 1, Q = 5 and N
    // = 5 give 1 - (5/4)/2.5 = 0.5.
    const std::vector<double> obs = {1, 2, 3, 4, 5};  // variance 2.5
    // Ten days of hourly values: a constant series leaves R - S^2 / M at a
    // rounding remainder, not at 0; a small real spread must still count.
    const auto repeated = [](double value) { return std::vector<double>(240, value); };
    // +-0.5 around 1e6 (a variance of 2.5e-13 of the mean square, every sum
    // exact); the simulation +-0.75, deviations +-0.25: 1 - 0.0625 / 0.25.
    std::vector<double> nearlyFlat(240), nearlyFlatSimulated(240);
    for (size_t i = 0; i < nearlyFlat.size(); ++i) {
        nearlyFlat[i] = 1e6 + (i % 2 == 0 ? 0.5 : -0.5);
        nearlyFlatSimulated[i] = 1e6 + (i % 2 == 0 ? 0.75 : -0.75);
    }
    const std::vector<Case> cases = {
        // A constant bias of +1: Nash-Sutcliffe 1 - 5/10; without the bias a perfect fit.
        {"bias 1", PairSums(obs, {2, 3, 4, 5, 6}), 0.5, 1.0},
        {"perfect", PairSums(obs, obs), 1.0, 1.0},
        // Deviations 1, 0, 0, 0, -1: 1 - (2/4)/2.5 for both.
        {"unbiased noise", PairSums(obs, {2, 2, 3, 4, 4}), 0.8, 0.8},
        // Deviations 0, 1, 0, 1, 1: 1 - (3/4)/2.5 and 1 - ((3 - 9/5)/4)/2.5.
        {"biased noise", PairSums(obs, {1, 3, 3, 5, 6}), 0.7, 0.88},
        {"two pairs", PairSums({1, 3}, {1, 3}), -9999, -9999},
        {"no pairs", std::vector<double>(6, 0.0), -9999, -9999},
        {"constant observations", PairSums({3, 3, 3, 3}, {3, 4, 2, 3}), -9999, -9999},
        {"two observations", {5, 0, 1, 2, 4, 10}, -9999, -9999},
        {"constant 0.3 m3/s", PairSums(repeated(0.3), repeated(0.05)), -9999, -9999},
        {"constant logarithm of 0.3", PairSums(repeated(std::log(0.3)), repeated(std::log(0.05))), -9999, -9999},
        {"constant 1e6", PairSums(repeated(1e6), repeated(2e6)), -9999, -9999},
        {"spread of 0.5 around 1e6", PairSums(nearlyFlat, nearlyFlatSimulated), 0.75, 0.75},
    };
    // -9999 marks a missing efficiency: two pairs or none, two observations, observations without
    // spread, or constant series whose variance is only a rounding remainder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(EfficiencyRSquare(c.sums.data()), c.rSquare, 1e-12);
        EXPECT_NEAR(EfficiencyCoefficient(c.sums.data()), c.coefficient, 1e-12);
    }
    EXPECT_EQ(EfficiencyRSquare(nullptr), -9999);
    EXPECT_DOUBLE_EQ(ObservedVariance(5, 15, 55), 2.5);
    // ObservedVariance takes M, S and R: (55 - 15^2/5) / 4 = 2.5. With two observations it gives
    // 0, where (5 - 4.5) / 1 would be 0.5.
    EXPECT_EQ(ObservedVariance(2, 3, 5), 0.0);
}

TEST_F(RoutStatisticTest, EfficiencyTablesFollowTheRowsWithShiftsInOrder) {
    // Sums per shift index k (shift k - 10), linear: subbasin 1 has N = M = 5,
    // variance 2.5, D = 2 and Q = k + 1, so R-square = 1 - (k + 1)/10 and the
    // coefficient 1 - (k + 0.2)/10; subbasin 2 has only two pairs, subbasin 3
    // constant observations. Logarithmic: subbasin 1 has Q = 21 - k.
    std::vector<std::vector<double>> linear(21, std::vector<double>(24, 0.0));
    std::vector<std::vector<double>> logarithmic(21, std::vector<double>(24, 0.0));
    for (int k = 0; k < 21; ++k) {
        for (auto* sums : {&linear[k], &logarithmic[k]}) {
            double* s = sums->data();
            s[6 + 0] = 5, s[6 + 1] = 2, s[6 + 3] = 5, s[6 + 4] = 15, s[6 + 5] = 55;
            s[12 + 0] = 2, s[12 + 2] = 1, s[12 + 3] = 2, s[12 + 4] = 3, s[12 + 5] = 5;
            s[18 + 0] = 5, s[18 + 2] = 3, s[18 + 3] = 5, s[18 + 4] = 10, s[18 + 5] = 20;
        }
        linear[k][6 + 2] = k + 1;
        logarithmic[k][6 + 2] = 21 - k;
    }
    // L and G hold one pointer per shift, linear and logarithmic, in the form WriteEfficiency
    // takes.
    std::vector<const double*> L, G;
    for (int k = 0; k < 21; ++k) {
        L.push_back(linear[k].data());
        G.push_back(logarithmic[k].data());
    }

    auto format = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "\t%.4f", v);
        return std::string(text);
    };
    struct Case {
        int code;
        std::vector<int> listed;
        std::vector<int> columns;  // subbasins printed
    };
    // Code 5001 prints only the listed subbasins 1 and 3, and 1001 prints the labels and shifts
    // with no value columns.
    for (const Case& c : std::vector<Case>{{2001, {}, {1, 2, 3}}, {5001, {1, 3}, {1, 3}}, {1001, {}, {}}}) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        auto zones = Subbasins();
        auto statistic = Make(c.code, zones, c.listed);
        statistic->WriteHeader("Q", "routing_model");
        RoutingStep(*statistic, 1);
        RoutingStep(*statistic, 2);
        statistic->WriteEfficiency(L.data(), G.data());
        const auto lines = Lines(ReadFile(Dir.file("Q.txt")));
        // Three header lines, two step rows, four tables each made of a separator and 21 shift
        // lines, and a closing separator: 94 lines.
        ASSERT_EQ(lines.size(), 3u + 2u + 4u * 22u + 1u);
        const char* labels[4][2] = {{"LIN. R-SQUARE", "lin. R-square"},
                                    {"LOG. R-SQUARE", "log. R-square"},
                                    {"COEFF.VAR.LIN", "coeff.var.lin"},
                                    {"COEFF.VAR.LOG", "coeff.var.log"}};
        for (int table = 0; table < 4; ++table) {
            const size_t first = 5 + table * 22;
            EXPECT_EQ(lines[first], "----------------------");
            for (int k = 0; k < 21; ++k) {
                const int shift = k - 10;
                // At k = 10 in the linear tables q is 11, so R-square is 1 - 11/10 = -0.1 and the
                // coefficient is 1 - 10.2/10 = -0.02.
                const double q = table % 2 == 0 ? k + 1 : 21 - k;
                const double value = table < 2 ? 1 - q / 10 : 1 - (q - 0.8) / 10;
                // Only the zero-shift line carries the upper-case label.
                std::string expected = std::string(labels[table][shift == 0 ? 0 : 1]) + "\t" + std::to_string(shift);
                // Subbasin 2, with only two pairs, and subbasin 3, with constant observations,
                // print -9999.
                for (int column : c.columns) expected += column == 1 ? format(value) : "\t-9999.0000";
                EXPECT_EQ(lines[first + 1 + k], expected);
            }
        }
        EXPECT_EQ(lines.back(), "----------------------");
        EXPECT_EQ(lines[3].substr(0, 13), "2001\t 3\t 4\t 1") << "the buffered rows come first";
        EXPECT_EQ(lines[4].substr(0, 13), "2001\t 3\t 4\t 2");
        // The zero-shift linear coefficients stay in the zone table, printed or not.
        EXPECT_NEAR(zones[1].sx, 1 - (10 + 0.2) / 10, 1e-12);
        EXPECT_EQ(zones[2].sx, -9999);
        EXPECT_EQ(zones[3].sx, -9999);
        // WriteEfficiency also sets n to 1 for every subbasin.
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(zones[i].n, 1);
        statistic->Close();
        EXPECT_EQ(Lines(ReadFile(Dir.file("Q.txt"))).size(), lines.size()) << "nothing is written after the tables";
    }
}

TEST_F(RoutStatisticTest, MissingSumsGiveMissingEfficiencies) {
    auto zones = Subbasins();
    auto statistic = Make(2001, zones);
    statistic->WriteHeader("Q", "routing_model");
    statistic->WriteEfficiency(nullptr, nullptr);
    const auto lines = Lines(ReadFile(Dir.file("Q.txt")));
    ASSERT_EQ(lines.size(), 3u + 89u);
    // With null sums and no step rows, the first table starts after the header. Its shift -10 line
    // and its zero-shift line carry -9999 in all three columns.
    EXPECT_EQ(lines[4], "lin. R-square\t-10\t-9999.0000\t-9999.0000\t-9999.0000");
    EXPECT_EQ(lines[14], "LIN. R-SQUARE\t0\t-9999.0000\t-9999.0000\t-9999.0000");
}

}  // namespace

}  // namespace framework_routstatistic_test
