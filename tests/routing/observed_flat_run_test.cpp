// The efficiency tables of a run against an observed series: where the
// series has no variance the criteria are undefined and every one of them is
// written as -9999 (a constant series once gave about -1e13 from the rounding
// remainder of its sums); a series that varies gives values of at most 1.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace routing_observed_flat_run_test {

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path Tutorial = fs::path(RUVEX_TEST_DATA) / ".." / ".." / "docs" / "tutorial";

// The hourly series of the tutorial's ten days (1 to 10 March 2020), the
// value of each hour given by `value` (hour 0 to 239).
template <class Value>
std::string ObservedFile(Value value) {
    std::ostringstream text;
    text << "YY MM DD HH outlet\n";
    for (int k = 0; k < 240; ++k) text << "2020 3 " << 1 + k / 24 << " " << 1 + k % 24 << " " << value(k) << "\n";
    return text.str();
}

// The rows of the four tables after the statistics rows: label, shift, and
// the value of the gauged subbasin (the outlet, the last column).
struct TableRow {
    std::string label;
    int shift = 0;
    double value = 0;
};

const std::set<std::string> Labels = {"LIN. R-SQUARE", "lin. R-square", "LOG. R-SQUARE", "log. R-square",
                                      "COEFF.VAR.LIN", "coeff.var.lin", "COEFF.VAR.LOG", "coeff.var.log"};

std::vector<TableRow> EfficiencyRows(const std::string& file) {
    std::vector<TableRow> rows;
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || !Labels.count(line.substr(0, tab))) continue;
        std::istringstream fields(line.substr(tab + 1));
        TableRow row{line.substr(0, tab)};
        fields >> row.shift;
        double v = 0;
        while (fields >> v) row.value = v;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(ObservedDischargeRun, EfficienciesOfASeriesWithoutVarianceAreMissing) {
    const struct Case {
        const char* what;
        std::string observed;
        bool missing;  // every criterion -9999
    } cases[] = {
        {"constant 0.3 m3/s", ObservedFile([](int) { return 0.3; }), true},
        {"constant 1 m3/s (logarithm 0)", ObservedFile([](int) { return 1; }), true},
        {"a daily wave", ObservedFile([](int k) { return 0.1 + 0.05 * std::sin(k * 2 * M_PI / 24); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::copy(Tutorial / "input", dir.file("input"), fs::copy_options::recursive);
        fs::create_directories(dir.file("output"));
        WriteFile(dir.file("input/observed.txt"), c.observed);
        std::string control = ReadFile((Tutorial / "step5_routing.ctl").string());
        const std::string none = "none                       # observed discharge (none: no gauge columns below)\n"
                                 "0                          # gauge descriptors\n";
        const size_t at = control.find(none);
        ASSERT_NE(at, std::string::npos) << "the tutorial's routing section has changed";
        control.replace(at, none.size(), "observed.txt\n1\n2 1                        # the outlet: column 1\n");
        WriteFile(dir.file("run.ctl"), control);
        const auto run = RunRuvex(dir.path(), {"run.ctl"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto rows = EfficiencyRows(ReadFile(dir.file("output/Qrouted.sta")));
        ASSERT_EQ(rows.size(), 4u * 21u);
        for (const TableRow& row : rows) {
            SCOPED_TRACE(row.label + " " + std::to_string(row.shift));
            if (c.missing) {
                EXPECT_EQ(row.value, -9999);
            } else {
                EXPECT_LE(row.value, 1.0);
                EXPECT_GT(row.value, -1e3);
            }
        }
    }
}

}  // namespace routing_observed_flat_run_test
