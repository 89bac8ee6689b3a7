#include "framework/exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace framework_exchange_test {

using namespace testsupport;

// The decay every component applies: a half-life of h days leaves half after
// h days, whatever the span is cut into; it is the one expression each
// component's outputs were written with, bit for bit.
TEST(Exchange, DecayFactorHalvesOverTheHalfLife) {
    struct Case {
        double minutes, halfLifeDays, expected;
    };
    const Case cases[] = {
        {1440, 1, 0.5},
        {14400, 10, 0.5},
        {720, 1, std::sqrt(0.5)},
        {2880, 1, 0.25},
        {0, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minutes << " min, " << c.halfLifeDays << " d");
        const double f = DecayFactor(c.minutes, c.halfLifeDays);
        EXPECT_NEAR(f, c.expected, 1e-9);
        EXPECT_EQ(f, std::exp(-(c.minutes / 60.0 / 24.0) / (1.442695041111 * c.halfLifeDays)));
    }
    // A day in hourly steps gives the same half.
    EXPECT_NEAR(std::pow(DecayFactor(60, 1), 24), DecayFactor(1440, 1), 4e-15);  // 24 roundings
}

TEST(Exchange, MixedConcentrationWeighsBothWatersByTheirSize) {
    struct Case {
        double x1, x2, w1, w2, expected;
    };
    const Case cases[] = {
        {1, 3, 1, 1, 2},     // equal parts
        {2, 4, 1, 3, 3.5},   // weighted
        {1, 3, -1, 1, 2},    // a withdrawal counts by its size
        {5, 7, 2, 0, 5},     // nothing added: the first water
        {2, 4, 0, 0, 0},     // no water at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << " " << c.x2 << " " << c.w1 << " " << c.w2);
        EXPECT_DOUBLE_EQ(MixedConcentration(c.x1, c.x2, c.w1, c.w2), c.expected);
    }
}

TEST(Exchange, SaturatedZoneWaterLosesTheBaseflowOfTheSubStep) {
    EXPECT_DOUBLE_EQ(SaturatedZoneWaterAfter(100, 1e-6, 3600), 96.4);   // 1e-6 m/s for an hour: 3.6 mm
    EXPECT_DOUBLE_EQ(SaturatedZoneWaterAfter(100, -1e-6, 3600), 103.6); // water taken from the flows
    EXPECT_DOUBLE_EQ(SaturatedZoneWaterAfter(5, 0, 3600), 5);
}

// Released grids leave the grid table and the list; a grid found elsewhere
// (entry 0) and a stack with its level grid go just as well.
TEST(Exchange, ReleaseOwnGridsFreesEntriesAndMemory) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    modelobject owner{&writer, ""};
    owner.ModuleName = "exchange_test";
    std::unique_ptr<MemoryGrid[]> table = CreateGridTable();
    owner.GridTable = table.get();
    owner.NRows = 2;
    owner.NCols = 3;

    double** stored = owner.matrix(1, 2, 1, 3, 2);
    owner.StoreGrid(5, "own.asc", stored, nullptr, 1, "own_grid", 0, 1, 2);
    GridStack stack = owner.matrix3d(1, 2, 1, 3, 4, 2);
    double** level = owner.matrix(1, 2, 1, 3, 2);
    owner.StoreGrid(6, "stack.asc", level, stack, 4, "own_stack", 0, 1, 2);
    double** unlisted = owner.matrix(1, 2, 1, 3, 2);

    std::vector<OwnGrid> grids{{5, stored}, {6, level, stack, 4}, {0, unlisted}};
    ReleaseOwnGrids(owner, grids);
    EXPECT_TRUE(grids.empty());
    for (int index : {5, 6}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(table[index].Data, nullptr);
        EXPECT_EQ(table[index].Stack, nullptr);
        EXPECT_TRUE(table[index].InternalName.empty());
    }
    // Releasing an empty list again does nothing.
    ReleaseOwnGrids(owner, grids);
    EXPECT_TRUE(grids.empty());
}

// Tracer by tracer, the first source that hands a grid on gives it: a
// component hands on every tracer or none, the input only those it has.
// The soil's four sources (interception, snow, irrigation, input) follow the
// same rule.
TEST(Exchange, TracerWaterComesFromTheFirstSourceThatHandsItOn) {
    double cell[5][1] = {};
    double* rows[5][1] = {{cell[0]}, {cell[1]}, {cell[2]}, {cell[3]}, {cell[4]}};
    double** snow = rows[0];
    double** irrigation = rows[1];
    double** input1 = rows[2];
    double** input2 = rows[3];
    double** interception = rows[4];
    const TracerFlux none;
    const TracerFlux snowOn({nullptr, snow, snow});
    const TracerFlux irrigationOn({nullptr, irrigation, irrigation});
    const TracerFlux inputOf1({nullptr, input1, nullptr});
    const TracerFlux inputOfBoth({nullptr, input1, input2});
    const TracerFlux interceptionOn({nullptr, interception, interception});
    struct Case {
        const char* what;
        TracerFlux first, second, third;
        double** expected1;
        double** expected2;
        TracerFlux fourth = {};
    };
    const Case cases[] = {
        {"snow before irrigation and input", snowOn, irrigationOn, inputOfBoth, snow, snow},
        {"snow off: irrigation", none, irrigationOn, inputOfBoth, irrigation, irrigation},
        {"both off: the input", none, none, inputOfBoth, input1, input2},
        {"an input of tracer 1 only", none, none, inputOf1, input1, nullptr},
        {"nothing at all", none, none, none, nullptr, nullptr},
        {"soil: interception before snow, irrigation and input", interceptionOn, snowOn, irrigationOn, interception,
         interception, inputOfBoth},
        {"soil: interception off, snow", none, snowOn, irrigationOn, snow, snow, inputOfBoth},
        {"soil: all three off, the input", none, none, none, input1, input2, inputOfBoth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TracerFlux chosen = FirstHandedOn(2, {c.first, c.second, c.third, c.fourth});
        EXPECT_EQ(chosen.Grid(1), c.expected1);
        EXPECT_EQ(chosen.Grid(2), c.expected2);
        EXPECT_EQ(chosen.Grid(0), nullptr);
        EXPECT_EQ(chosen.Grid(3), nullptr);
    }
}

// The water a component takes from above is the first that is handed on, in
// the order of each taker: the canopy (snow, input); the silting-up, the soil
// and the lakes (interception, snow, input).
TEST(Exchange, WaterComesFromTheFirstSourceThatHandsItOn) {
    double cell[3][1] = {};
    double* rows[3][1] = {{cell[0]}, {cell[1]}, {cell[2]}};
    const WaterFlux interception(rows[0]), snow(rows[1]), input(rows[2]), none;
    struct Case {
        const char* what;
        WaterFlux first, second, third;
        double** expected;
    };
    const Case cases[] = {
        {"canopy: the snow before the input", snow, input, none, snow.Grid()},
        {"canopy: snow off, the input", none, input, none, input.Grid()},
        {"canopy: nothing", none, none, none, nullptr},
        {"below: the interception first", interception, snow, input, interception.Grid()},
        {"below: interception off, the snow", none, snow, input, snow.Grid()},
        {"below: both off, the input", none, none, input, input.Grid()},
        {"below: the interception without snow or input", interception, none, none, interception.Grid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FirstWaterHandedOn({c.first, c.second, c.third}).Grid(), c.expected);
    }
}

// The input's water is the grid "precipitation" where it holds data; an
// entry without data, or none, gives none.
TEST(Exchange, InputWaterIsThePrecipitationGrid) {
    std::unique_ptr<MemoryGrid[]> table = CreateGridTable();
    EXPECT_EQ(InputWaterFlux(table.get()).Grid(), nullptr);
    EXPECT_EQ(InputWaterFlux(nullptr).Grid(), nullptr);
    double cell[2][1] = {};
    double* rows[2][1] = {{cell[0]}, {cell[1]}};
    MemoryGrid& empty = table[FindFreeGridEntry(table.get())];
    empty.InternalName = "precipitation";
    empty.EverUsed = true;
    EXPECT_EQ(InputWaterFlux(table.get()).Grid(), nullptr);
    MemoryGrid& other = table[FindFreeGridEntry(table.get())];
    other.InternalName = "snowcover_outflow";
    other.Data = rows[0];
    other.EverUsed = true;
    MemoryGrid& precipitation = table[FindFreeGridEntry(table.get())];
    precipitation.InternalName = "precipitation";
    precipitation.Data = rows[1];
    precipitation.EverUsed = true;
    EXPECT_EQ(InputWaterFlux(table.get()).Grid(), rows[1]);
    for (MemoryGrid* entry : {&empty, &other, &precipitation}) entry->Data = nullptr;
}

// The input's grids are those of the grid table named after the tracer;
// a tracer without one has none, and a second tracer's grid is not taken
// for the first's.
TEST(Exchange, InputTracerWaterIsTheGridNamedAfterTheTracer) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    modelobject owner{&writer, ""};
    std::unique_ptr<MemoryGrid[]> table = CreateGridTable();
    owner.GridTable = table.get();
    owner.NRows = 1;
    owner.NCols = 1;
    double** second = owner.matrix(1, 1, 1, 1, 1);
    double** snow = owner.matrix(1, 1, 1, 1, 1);
    const int secondIndex = FindFreeGridEntry(table.get());
    owner.StoreGrid(secondIndex, "t2.asc", second, nullptr, 1, TracerFluxName(2, "input"), 0, 1, 1);
    const int snowIndex = FindFreeGridEntry(table.get());
    owner.StoreGrid(snowIndex, "s.asc", snow, nullptr, 1, TracerFluxName(1, "snow_model"), 0, 1, 1);
    EXPECT_EQ(TracerFluxName(2, "input"), "concflux_tracer_2_input");
    const TracerFlux input = InputTracerFlux(table.get(), 3);
    EXPECT_EQ(input.Grid(1), nullptr);
    EXPECT_EQ(input.Grid(2), second);
    EXPECT_EQ(input.Grid(3), nullptr);
    std::vector<OwnGrid> grids{{secondIndex, second}, {snowIndex, snow}};
    ReleaseOwnGrids(owner, grids);
}

}  // namespace framework_exchange_test
