// The one rule by which a line of a state section is read: the values up to
// its comment, each token one whole number; and the check of a place (a
// row, a column, a subbasin) as an integer within its range.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/end_state_stage.h"
#include "framework/state_checks.h"

namespace framework_state_checks_test {

TEST(StateChecks, ALineIsReadAsWholeNumbersUpToItsComment) {
    struct Case {
        std::string line;
        bool read;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"2 0.5 0.3 (carried irrigation and soil withdrawals of subbasin)", true, {2, 0.5, 0.3}},
        {"1.5 0.3 (comment)", true, {1.5, 0.3}},  // read; the place is checked on its own
        {"0.5(Qice) 7", true, {0.5}},              // the comment begins at the first "("
        {"\t1\t-2e-3  \r\n", true, {1, -0.002}},
        {"(only a comment)", true, {}},
        {"", true, {}},
        {"6.9x 1 (comment)", false, {}},
        {"1 0,95 (comment)", false, {}},
        {"1 nan (comment)", false, {}},
        {"1 inf", false, {}},
        {"1 1e (comment)", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<double> values{99};
        EXPECT_EQ(statecheck::LineValues(c.line, &values), c.read);
        if (c.read) {
            EXPECT_EQ(values, c.values);
        }
    }
}

TEST(StateChecks, APlaceIsAnIntegerWithinItsRange) {
    EXPECT_TRUE(statecheck::WholeWithin(1, 1, 3));
    EXPECT_TRUE(statecheck::WholeWithin(3, 1, 3));
    EXPECT_FALSE(statecheck::WholeWithin(1.5, 1, 3));
    EXPECT_FALSE(statecheck::WholeWithin(0, 1, 3));
    EXPECT_FALSE(statecheck::WholeWithin(4, 1, 3));
    EXPECT_FALSE(statecheck::WholeWithin(std::nan(""), 1, 3));
}

TEST(StateChecks, AGridFingerprintTellsHeightsApartButNotTheirSignOfZero) {
    double row1[] = {0, 10, 20};
    double row2[] = {0, 30, 0.0};
    double* grid[] = {nullptr, row1, row2};
    const std::string print = endstate::GridFingerprint(grid, 2, 2);
    EXPECT_EQ(print.size(), 16u);
    row2[2] = -0.0;
    EXPECT_EQ(endstate::GridFingerprint(grid, 2, 2), print);
    row1[1] += 100;
    EXPECT_NE(endstate::GridFingerprint(grid, 2, 2), print);
    row1[1] -= 100;
    EXPECT_EQ(endstate::GridFingerprint(grid, 2, 2), print);
    // The same values on another raster are another elevation model.
    EXPECT_NE(endstate::GridFingerprint(grid, 1, 2), endstate::GridFingerprint(grid, 2, 1));
}

}  // namespace framework_state_checks_test
