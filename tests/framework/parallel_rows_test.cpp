/*
 * Table-driven checks of three helpers that size a parallel team from the machine's load.
 * ThreadsForLoad picks a thread count from cores and load, SpinCountForLoad picks a spin count for
 * a given team, and OtherLoad reads the load of other tasks from a load-average text.
 */
#include "framework/parallel_rows.h"

#include <gtest/gtest.h>

#include <limits>

namespace framework_parallel_rows_test {

namespace {

TEST(ThreadsForLoad, TakesTheIdleCoresAndAtLeastOne) {
    struct Case {
        int cores;
        double load;
        int threads;
    };
    // The expected counts are the cores minus the rounded load, but at least 1. For 8 cores, load
    // 0.5 gives 7, 4.9 gives 3 and 7.6 gives 1. A negative load gives all the cores, and so does
    // NaN below.
    const Case cases[] = {
        {8, 0.0, 8},  {8, 0.4, 8},   {8, 0.5, 7},  {8, 4.9, 3},   {8, 5.0, 3},        {8, 7.4, 1},
        {8, 7.6, 1},  {8, 8.0, 1},   {8, 45.0, 1}, {1, 0.0, 1},   {1, 3.0, 1},        {0, 0.0, 1},
        {-3, 2.0, 1}, {8, -1.0, 8},  {4, 1.2, 3},  {16, 2.5, 13}, {8, std::numeric_limits<double>::infinity(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadsForLoad(c.cores, c.load), c.threads) << c.cores << " cores, load " << c.load;
    EXPECT_EQ(ThreadsForLoad(8, std::numeric_limits<double>::quiet_NaN()), 8);
}

TEST(SpinCountForLoad, SpinsLongOnlyWhenTheIdleCoresHoldTheTeam) {
    struct Case {
        int cores;
        double load;
        int threads;
        int spin;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // QuietSpinCount is expected only when the team fits in the idle cores, e.g. 7 threads at load
    // 0.5 on 8 cores. A negative or NaN load here gets BusySpinCount even for one thread.
    const Case cases[] = {
        {8, 0.0, 8, QuietSpinCount},  {8, 0.4, 8, QuietSpinCount}, {8, 0.5, 8, BusySpinCount},
        {8, 0.5, 7, QuietSpinCount},  {8, 5.0, 3, QuietSpinCount}, {8, 5.0, 4, BusySpinCount},
        {8, 8.0, 1, QuietSpinCount},  {8, 8.0, 2, BusySpinCount},  {8, 45.0, 8, BusySpinCount},
        {1, 0.0, 1, QuietSpinCount},  {4, 0.0, 16, BusySpinCount}, {8, 0.0, 0, QuietSpinCount},
        {8, -1.0, 1, BusySpinCount},  {8, nan, 1, BusySpinCount},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpinCountForLoad(c.cores, c.load, c.threads), c.spin)
            << c.cores << " cores, load " << c.load << ", " << c.threads << " threads";
}

TEST(OtherLoad, TakesTheSmallerOfAverageAndTasksRunnableNow) {
    struct Case {
        const char* text;
        double load;
    };
    // The expected value is the smaller of the first field and the runnable count before the slash
    // minus the reader itself, so "3/188" leaves 2 others. A missing field or a zero count gives
    // -1.
    const Case cases[] = {
        {"5.64 4.33 1.97 3/188 14074\n", 2},   // the reader and two others run now
        {"0.80 0.50 0.20 9/400 100\n", 0.8},   // a crowd that has only just started
        {"2.00 1.00 1.00 1/100 7\n", 0},       // only the reader runs
        {"45.61 23.49 9.88 54/419 27877", 45.61},
        {"", -1},
        {"garbage", -1},
        {"1.0 1.0 1.0\n", -1},
        {"1.0 1.0 1.0 0/10 5\n", -1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(OtherLoad(c.text), c.load) << c.text;
    EXPECT_LT(OtherLoad(nullptr), 0);
}

}  // namespace

}  // namespace framework_parallel_rows_test
