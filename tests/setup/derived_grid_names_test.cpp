#include "setup/derived_grid_names.h"

#include <gtest/gtest.h>

namespace setup_derived_grid_names_test {

namespace {

TEST(DerivedGridFileName, ReplacesTheExtensionOrAppendsAndDropsTheFolder) {
    struct Case {
        const char* source;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"dem.asc", SlopeAngleSuffix, "dem.$sl"},
        {"dem", SlopeAspectSuffix, "dem.$ex"},
        {"zones.", Regions2Suffix, "zones.$r2"},
        // Named in the output directory, whatever folder the source lies in.
        {"grids/zones.v2.asc", CellSizeXSuffix, "zones.v2.$csx"},
        {"/data/zones.bin", CoordYSuffix, "zones.$cy"},
        {"../input/zones.asc", RelCellAreaSuffix, "zones.$rca"},
        {"./zones", CoordXSuffix, "zones.$cx"},
        // A "." in a directory is not an extension of the file.
        {"run.2024/zones", RelCellAreaSuffix, "zones.$rca"},
        {"../data/regions", Weights1Suffix, "regions.$w1"},
    };
    for (const Case& c : cases) EXPECT_EQ(DerivedGridFileName(c.source, c.suffix), c.expected) << c.source;
}

}  // namespace

}  // namespace setup_derived_grid_names_test
