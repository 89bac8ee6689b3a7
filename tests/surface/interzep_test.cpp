// Interception: the kernels against hand values, whole cells of one and three
// vegetation layers, the water and tracer balance of every cell and step, and
// the zone means of the statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "setup/tracer_ini.h"
#include "support/test_support.h"
#include "support/water_balance.h"
#include "surface/interzep.h"
#include "surface/interzep_physics.h"

namespace surface_interzep_test {

using namespace testsupport;

namespace {

// Each kernel is checked against numbers worked out by hand. Capacity takes IntercepCap times the
// leaf area index when IntercepCap is given, here 0.3 * 4 = 1.2 with the SIdicke of 0.5 ignored; a
// negative IntercepCap falls back to SIdicke * LAI, 0.3 * 2 = 0.6. A LAI of -9999 gives 0.
TEST(InterceptionKernels, HandValues) {
    EXPECT_DOUBLE_EQ(interzep::Capacity(-1, 0.3, 2), 0.6);  // no IntercepCap: SIdicke
    EXPECT_DOUBLE_EQ(interzep::Capacity(0.3, 0.5, 4), 1.2);
    EXPECT_DOUBLE_EQ(interzep::Capacity(0, 0.5, 4), 0.0);    // an IntercepCap of 0 holds nothing
    EXPECT_DOUBLE_EQ(interzep::Capacity(0.3, 0.5, -9999), 0.0);

    // One FillStorage case: the four inputs, then the expected throughfall, storage after and
    // overflow.
    struct Fill {
        double input, coverage, storage, capacity;
        double throughfall, stored, overflow;
    };
    // Worked case with half cover: of 10 mm, 5 fall straight through and 5 reach the leaves; 1.2
    // fill the capacity and the other 3.8 overflow, so throughfall is 5 + 3.8 = 8.8. Overflow
    // counts only what reached the leaves and spilled, so with full cover it equals throughfall.
    const Fill fills[] = {
        {10, 1, 0, 0.6, 9.4, 0.6, 9.4},    // full cover: all beyond the capacity falls through
        {10, 0, 0.2, 0.6, 10, 0.2, 0},     // no cover: the storage never changes
        {2, 0.5, 0, 1.2, 1, 1, 0},         // below the capacity
        {10, 0.5, 0, 1.2, 8.8, 1.2, 3.8},  // half cover with overflow
        {1, 1, 0.6, 0.6, 1, 0.6, 1},       // full storage
        {4, 1.5, 0, 10, 0, 4, 0},          // a cover above 1 counts as 1
    };
    for (const Fill& f : fills) {
        const auto r = interzep::FillStorage(f.input, f.coverage, f.storage, f.capacity);
        EXPECT_NEAR(r.throughfall, f.throughfall, 1e-12) << f.input << " " << f.coverage;
        EXPECT_NEAR(r.storage, f.stored, 1e-12);
        EXPECT_NEAR(r.overflow, f.overflow, 1e-12);
        // Whatever the case, input plus old storage must equal throughfall plus new storage, so
        // FillStorage neither loses nor creates water.
        EXPECT_NEAR(f.input + f.storage, r.throughfall + r.storage, 1e-12);
    }

    // Method 1 uses EvaporateByTranspiration and reads only potTranspiration; method 2 uses
    // EvaporateByInterception and also reads potInterception. The last four fields are the
    // expected results.
    struct Evaporation {
        int method;
        double storage, potInterception, potTranspiration;
        double evaporation, stored, potAfter, totalReduction;
    };
    // Method 1 evaporates min(storage, potential) and takes that amount from the transpiration
    // potential, e.g. 0.6 and 0.25 give 0.25 evaporated, 0.35 left. Method 2 evaporates
    // min(storage, potInterception) and lowers transpiration by that amount, floored at 0: E 0.5
    // against 0.3 leaves 0 and a reduction of 0.3, against 1.0 leaves 0.5.
    const Evaporation rules[] = {
        {1, 0.6, 0, 0.25, 0.25, 0.35, 0, 0.25},   // the potential is smaller: the rest stays stored
        {1, 0.2, 0, 0.25, 0.2, 0, 0.05, 0.2},     // the storage is smaller: it empties
        {2, 0.6, 0.5, 0.3, 0.5, 0.1, 0, 0.3},     // transpiration lowered by at most E, never below 0
        {2, 0.6, 0.5, 1.0, 0.5, 0.1, 0.5, 0.5},
        {2, 0.2, 0.5, 1.0, 0.2, 0, 0.8, 0.2},
        {1, 0.4, 0, -1, 0, 0.4, 0, 0},            // a negative potential takes nothing
    };
    for (const Evaporation& e : rules) {
        // The method number only picks the kernel; both return the same four result fields, so one
        // set of checks covers both.
        const auto r = e.method == 1 ? interzep::EvaporateByTranspiration(e.storage, e.potTranspiration)
                                     : interzep::EvaporateByInterception(e.storage, e.potInterception,
                                                                         e.potTranspiration);
        SCOPED_TRACE(testing::Message() << "method " << e.method << ", storage " << e.storage);
        EXPECT_NEAR(r.evaporation, e.evaporation, 1e-12);
        EXPECT_NEAR(r.storage, e.stored, 1e-12);
        // potTranspiration is the transpiration potential left after interception evaporation has
        // been served.
        EXPECT_NEAR(r.potTranspiration, e.potAfter, 1e-12);
        // totalReduction is how much the transpiration potential actually fell, which is below the
        // evaporation when the potential hits 0 first.
        EXPECT_NEAR(r.totalReduction, e.totalReduction, 1e-12);
    }
}

// A 3 x 4 grid, zones 7 (columns 1, 2) and 9 (columns 3, 4); cell (3, 4)
// lies outside the basin. The land-use table has entry 1 without
// IntercepCap and entry 2 with IntercepCap 0.3.
struct InterceptionFixture {
    // The fixture owns the temporary directory; the control file, the diagnostics and any
    // statistics files are written there.
    TempDir dir;
    // Console text from the writer, searched by the error tests for the expected messages.
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    // The grid table the model reads its inputs from and registers its outputs in; Add puts grids
    // here by name.
    std::unique_ptr<MemoryGrid[]> table = CreateGridTable();
    // The statistics table handed to the model; the extra zeroed slot lets entry lookups scan all
    // StatisticsTableSize slots.
    StatisticsTableEntry statistics[StatisticsTableSize + 1] = {};
    ModelSettings settings;
    // Three zone records. ZoneCount is 2 and zoneRank maps codes 7 and 9 to ranks 1 and 2, so the
    // zone means come in CurrentValues[1], [2], with [3] as the mean over both.
    std::vector<ZoneRecord> zones{ZoneRecord{0, 0, 0, 0.11, 0}, ZoneRecord{6, 6, 7, 0.5, 6},
                                  ZoneRecord{5, 5, 9, 0.5, 5}};
    std::vector<int> zoneRank = std::vector<int>(10, 0);
    // Landuse entries are filled at indices 1 and 2; index 0 stays default.
    std::vector<LanduseType> landuse = std::vector<LanduseType>(3);
    std::vector<MultilayerLanduseType> multilayer;
    memory_handling memory;
    // Every matrix made by Add, kept so the destructor can free it.
    std::vector<double**> grids;
    // The water handed to the model; the input's "precipitation" unless set.
    std::optional<WaterFlux> water;
    int layers;

    // Lays out a 3 x 4 grid with 100 m cells and registers every input grid the model reads, for
    // layers 1..layerCount. Layer 0 appears only among the potential and real transpiration grids,
    // where it holds the cell total.
    explicit InterceptionFixture(int layerCount) : layers(layerCount) {
        settings.NRows = 3;
        settings.NCols = 4;
        settings.FirstRow = 1;
        settings.LastRow = 3;
        settings.CellSize = 100;
        settings.NoData = -9999;
        settings.Zones = zones.data();
        settings.ZoneCount = 2;
        settings.ZoneRank = zoneRank.data();
        settings.MaxZoneCode = 9;
        zoneRank[7] = 1;
        zoneRank[9] = 2;
        const std::string lists =
            "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n  JulDays = 15 300; LAI = 1 1; AltDep = 0 0; Albedo = 0.2 0.2; rsc = 50 50; Z0 = 0.1 0.1;\n"
            "  VCF = 1 1; RootDepth = 0.5 0.5;\n";
        // Both entries share the same parameter lists; only the forest entry adds IntercepCap 0.3.
        // In the tests, a landuse grid value of 2 gets 0.3 per LAI and a value of 1 gets SIdicke
        // per LAI.
        landuse[1].ParseEntry(nullptr, "11 meadow method = VariableDayCount {\n" + lists + "}\n", "VariableDayCount");
        landuse[2].ParseEntry(nullptr, "21 forest method = VariableDayCount {\n" + lists + "  IntercepCap = 0.3;\n}\n",
                              "VariableDayCount");
        settings.LanduseTable = landuse.data();
        settings.LanduseCount = 2;
        // The multilayer table is only set for more than one layer; its entry 1 gets code 1 and
        // the fixture's layer count.
        if (layers > 1) {
            multilayer.resize(2);
            multilayer[1].Code = 1;
            multilayer[1].LayerCount = layers;
            settings.MultilayerLanduseTable = multilayer.data();
            settings.MultilayerLanduseCount = 1;
        }
        // Columns 1 and 2 keep zone 7, columns 3 and 4 get zone 9.
        double** zone = Add("zone_grid", 7);
        for (int r = 1; r <= 3; ++r)
            for (int c = 3; c <= 4; ++c) zone[r][c] = 9;
        // Marks cell (3, 4) as outside the basin; Fill and every loop in the tests skip it.
        zone[3][4] = -9999;
        Add("[elevation_model]", 500);
        Add("precipitation", 0);
        // One landuse, LAI and cover grid per vegetation layer, with defaults LAI 2 and full
        // cover, so a cell holds 0.6 mm with SIdicke 0.3.
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            Add("landuse" + n, 1);
            Add("leaf_area_index" + n, 2);
            Add("vegetation_coverage_degree" + n, 1);
        }
        // The loop starts at 0 so layer 0 gets its own transpiration and potential grids, which
        // the model reads as the cell total.
        for (int k = 0; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            Add("pot_transpiration" + n, 0);
            Add("potential_InterceptionEvap" + n, 0);
            Add("real_transpiration" + n, 0);
        }
    }
    // Only the matrices from Add are freed; grids the model registered itself are left to the
    // model.
    ~InterceptionFixture() {
        for (double** grid : grids) memory.free_matrix(grid, 1, 3, 1, 4);
    }
    // Allocates a 1-based 3 x 4 matrix, fills every cell including (3, 4) with `value`, and stores
    // it in the next free table entry under `name`, marked as used.
    double** Add(const std::string& name, double value) {
        double** grid = memory.matrix(1, 3, 1, 4, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) grid[r][c] = value;
        grids.push_back(grid);
        MemoryGrid& entry = table[FindFreeGridEntry(table.get())];
        entry.Data = grid;
        entry.InternalName = name;
        entry.EverUsed = true;
        return grid;
    }
    double** Grid(const std::string& name) {
        // FindGridEntry is called with its third argument true; an index of 0 or below counts as
        // not found and gives nullptr.
        const int index = FindGridEntry(table.get(), name, true);
        return index > 0 ? table[index].Data : nullptr;
    }
    double** Grid(const std::string& stem, int k) { return Grid(stem + std::to_string(k)); }
    // `statCode` switches the statistics of throughfall, evaporation and
    // storage on, written to the fixture's directory.
    std::unique_ptr<interzeptionsmodellklasse> Make(int method, double siDicke = 0.3, int statCode = 0) {
        // Writes a complete interception section and builds the model from it. Each construction
        // reads the section again, so settings and water changed before the call take effect.
        std::ostringstream text;
        // Statistics files get the directory prefix only when their output is on; with statCode 0
        // the bare names are written.
        const std::string at = statCode > 0 ? dir.path() + "/" : "";
        // Section order: switch, interval, method, then name, flag and statistics line for
        // throughfall, evaporation and storage, then SIdicke and the read mode.
        text << "[interception_model]\n1 switch\n60 interval\n" << method << " method\ntf.grd\n0\n"
             << at << "tf.sta " << statCode << "\nei.grd\n0\n" << at << "ei.sta " << statCode << "\nsi.grd\n0\n"
             << at << "si.sta " << statCode << "\n" << siDicke << " SIdicke\n0 read mode\n";
        WriteFile(dir.file("model.ctl"), text.str());
        settings.CompiledControlFile = dir.file("model.ctl");
        int status = -1;
        // The water flux is chosen when the model is built: the fixture's `water` if a test set
        // it, otherwise the input's precipitation through InputWaterFlux.
        auto model = std::make_unique<interzeptionsmodellklasse>(&status, &writer, statistics, StatisticsTableSize,
                                                                 "interception_model", settings, table.get(),
                                                                 water ? *water : InputWaterFlux(table.get()));
        EXPECT_EQ(status, 0);
        return model;
    }
    // Sets a whole grid to `value` in the active cells.
    void Fill(double** grid, double value) {
        // Leaves (3, 4) alone, so a value written here never replaces the nodata outside the
        // basin.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                if (!(r == 3 && c == 4)) grid[r][c] = value;
    }
};

// The cases computed by hand, on cell (2, 2).
TEST(Interception, HandCases) {
    // One vegetation layer's inputs; the same value goes to every active cell.
    struct Layer {
        double landuse, lai, cover, potTranspiration, potInterception;
    };
    // A hand case: the layers' inputs and the expected layer 0 results on cell (2, 2).
    struct Case {
        const char* what;
        int method;
        std::vector<Layer> layers;  // index 0 unused
        double throughfall0, storage0, evaporation0;
        double potTranspiration1;     // afterwards
        // The expected fall of layer 0's potential.
        double potTranspiration0Drop; // what layer 0's potential lost
    };
    const double absent = -9999;
    // Three-layer trace, 10 mm of rain: layer 1 (cap 0.3*4 = 1.2, half cover) stores 1.2 and
    // passes 8.8; absent layer 2 holds nothing; layer 3 (cap 0.3) stores 0.3 and passes 8.5. Layer
    // 1 then evaporates its 0.2 potential, leaving 1.0 + 0.3 = 1.3 stored.
    const Case cases[] = {
        {"method 1, no IntercepCap", 1, {{}, {1, 2, 1, 0.25, 0}}, 9.4, 0.35, 0.25, 0, 0.25},
        {"method 2", 2, {{}, {1, 2, 1, 0.3, 0.5}}, 9.4, 0.1, 0.5, 0, 0.3},
        {"no cover", 1, {{}, {1, 2, 0, 0.25, 0}}, 10, 0, 0, 0.25, 0},
        {"three layers, the middle one absent", 1,
         {{}, {2, 4, 0.5, 0.2, 0}, {absent, 3, 1, 0.5, 0}, {2, 1, 1, 0, 0}}, 8.5, 1.3, 0.2, 0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 of the layer list is a placeholder, so the layer count is one less than its
        // size.
        const int layers = static_cast<int>(c.layers.size()) - 1;
        InterceptionFixture f(layers);
        f.Fill(f.Grid("precipitation"), 10);
        double tp0 = 0;
        for (int k = 1; k <= layers; ++k) {
            f.Fill(f.Grid("landuse", k), c.layers[k].landuse);
            f.Fill(f.Grid("leaf_area_index", k), c.layers[k].lai);
            f.Fill(f.Grid("vegetation_coverage_degree", k), c.layers[k].cover);
            f.Fill(f.Grid("pot_transpiration", k), c.layers[k].potTranspiration);
            f.Fill(f.Grid("potential_InterceptionEvap", k), c.layers[k].potInterception);
            tp0 += c.layers[k].potTranspiration;
        }
        // Layer 0's potential is the sum of the layers' potentials plus 0.7, so only the
        // interception part must come off it; in the three-layer case the absent layer's 0.5 is in
        // the sum but not taken off.
        tp0 += 0.7;  // a soil evaporation share in the total
        f.Fill(f.Grid("pot_transpiration0"), tp0);
        auto model = f.Make(c.method);
        model->RunTimeStep(1, 2, 6, 2020);
        EXPECT_NEAR(f.Grid("throughfall0")[2][2], c.throughfall0, 1e-12);
        EXPECT_NEAR(f.Grid("interception_storage0")[2][2], c.storage0, 1e-12);
        EXPECT_NEAR(f.Grid("interception_evaporation0")[2][2], c.evaporation0, 1e-12);
        EXPECT_NEAR(f.Grid("pot_transpiration1")[2][2], c.potTranspiration1, 1e-12);
        // Layer 0's potential must drop by exactly the evaporation that was served from
        // transpiration.
        EXPECT_NEAR(f.Grid("pot_transpiration0")[2][2], tp0 - c.potTranspiration0Drop, 1e-12);
        // With one layer the cell's throughfall is that layer's throughfall.
        if (layers == 1) {
            EXPECT_DOUBLE_EQ(f.Grid("throughfall1")[2][2], c.throughfall0);
        }
        // outside the basin the fluxes are nodata
        EXPECT_EQ(f.Grid("throughfall0")[3][4], -9999);
        EXPECT_EQ(f.Grid("interception_evaporation0")[3][4], -9999);
    }
}

// The canopy takes the water it is handed, whatever else the grid table
// holds: a grid named "snowcover_outflow" there is no longer taken before
// the input. Handed nothing, it names what it could have taken (code 33).
TEST(Interception, TakesTheWaterItIsHanded) {
    // Where the model's water comes from: the snow's outflow grid, the input, or an empty
    // WaterFlux.
    enum class Hand { Snow, Input, Nothing };
    struct Case {
        const char* what;
        Hand hand;
        double throughfall0;
        int code;
    };
    // Each case expects a throughfall on cell (2, 2) or, with code non-zero, a construction that
    // throws that code.
    const Case cases[] = {
        {"the snow's outflow", Hand::Snow, 9.4, 0},
        {"the input, a grid named snowcover_outflow aside", Hand::Input, 9.4, 0},
        {"nothing", Hand::Nothing, 0, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterceptionFixture f(1);
        f.Fill(f.Grid("pot_transpiration1"), 0.25);
        f.Fill(f.Grid("pot_transpiration0"), 0.95);
        // A grid with this name sits in the table in every case at 0; if the model read it the
        // throughfall would be 0 and not 9.4.
        double** named = f.Add("snowcover_outflow", 0);
        double** snow = f.Add("outflow of the snow", 0);
        // Only the source handed to the model carries 10 mm; 10 mm on 0.6 mm of capacity gives 9.4
        // throughfall.
        f.Fill(c.hand == Hand::Snow ? snow : f.Grid("precipitation"), 10);
        f.water = c.hand == Hand::Snow ? WaterFlux(snow) : c.hand == Hand::Input ? InputWaterFlux(f.table.get())
                                                                                 : WaterFlux();
        // With no water the constructor throws an int; the code and the console message are
        // checked and the step is skipped.
        if (c.code != 0) {
            int code = 0;
            try {
                f.Make(1);
            } catch (int thrown) {
                code = thrown;
            }
            EXPECT_EQ(code, c.code);
            EXPECT_NE(f.console.str().find("Wether snowcover_outflow, precipitation or ungueltiger_Name \nwhere "
                                           "found in memory,\nOne of these data sets has to be present within "
                                           "interception_model"),
                      std::string::npos)
                << f.console.str();
            continue;
        }
        auto model = f.Make(1);
        model->RunTimeStep(1, 2, 6, 2020);
        EXPECT_NEAR(f.Grid("throughfall0")[2][2], c.throughfall0, 1e-12);
        // The named grid is never written.
        EXPECT_EQ(named[2][2], 0);
        // The water the model passes on must be the very throughfall0 grid, compared by address.
        EXPECT_EQ(model->HandedOnWater().Grid(), f.Grid("throughfall0"));
    }
}

// A glacier fraction of 1 holds nothing and lets nothing through; a fraction
// of 0.5 leaves the cell's water to interception.
TEST(Interception, GlacierCells) {
    // With one layer, LAI 2 and SIdicke 0.3 the capacity is 0.6 mm against 4 mm of precipitation.
    InterceptionFixture f(1);
    f.Fill(f.Grid("precipitation"), 4);
    f.Fill(f.Grid("pot_transpiration1"), 0.1);
    double** glacier = f.Add("GlacierizedCells", 0);
    glacier[1][1] = 1;
    glacier[1][2] = 0.5;
    auto model = f.Make(1);
    model->RunTimeStep(1, 2, 6, 2020);
    // A fully glacierized cell yields zero throughfall, storage and evaporation.
    EXPECT_EQ(f.Grid("throughfall0")[1][1], 0);
    EXPECT_EQ(f.Grid("interception_storage0")[1][1], 0);
    EXPECT_EQ(f.Grid("interception_evaporation1")[1][1], 0);
    // The half-glacier cell is not scaled: 4 - 0.6 = 3.4 falls through, and the 0.6 stored loses
    // 0.1 to evaporation, leaving 0.5.
    EXPECT_NEAR(f.Grid("throughfall0")[1][2], 3.4, 1e-12);
    EXPECT_NEAR(f.Grid("interception_storage0")[1][2], 0.5, 1e-12);
}

// Thirty steps of changing input and potentials: every cell closes its
// balance in every step, and a conservative tracer keeps its load.
TEST(Interception, WaterBalanceOfEveryCellAndStep) {
    // Each variant pairs a layer count with an evaporation method; all four are run.
    struct Variant {
        int layers;
        int method;
    };
    double largest = 0;
    for (const Variant v : {Variant{1, 1}, Variant{1, 2}, Variant{3, 1}, Variant{3, 2}}) {
        SCOPED_TRACE(testing::Message() << v.layers << " layers, method " << v.method);
        InterceptionFixture f(v.layers);
        double** precipitation = f.Grid("precipitation");
        for (int k = 1; k <= v.layers; ++k) {
            double** lai = f.Grid("leaf_area_index", k);
            double** cover = f.Grid("vegetation_coverage_degree", k);
            double** landuse = f.Grid("landuse", k);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    // LAI and cover change with row, column and layer, so neighbouring cells
                    // differ in capacity and some reach full cover.
                    lai[r][c] = 0.5 + 0.7 * r + 0.3 * c + k;
                    cover[r][c] = 0.2 * c + 0.05 * k;
                    landuse[r][c] = (r + c + k) % 2 + 1;
                }
            // With three layers the middle one is absent everywhere, so its storage must stay at
            // 0.
            if (k == 2) f.Fill(landuse, -9999);  // the middle layer is absent
        }
        // Concentration of tracer 1 in the input water.
        double** conc = f.Add("concflux_tracer_1_input", 0);
        auto model = f.Make(v.method, 0.25);
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "cl_";
        tracers[1].path = f.dir.path() + "/";
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracers[1].max_conc = 1e9;
        // Tracer inflow is set before InitTracers.
        model->SetTracerInflow(InputTracerFlux(f.table.get(), 1));
        int status = -1;
        model->InitTracers(&status, 1, tracers.data(), f.statistics, StatisticsTableSize);
        ASSERT_EQ(status, 0);
        double** storage0 = f.Grid("interception_storage0");
        double** throughfall0 = f.Grid("throughfall0");
        double** evaporation0 = f.Grid("interception_evaporation0");
        // the layers of a canopy keep one load between them
        double** load = f.Grid("concstor_tracer_1_interception_model");
        double** outflow = f.Grid("concflux_tracer_1_interception_model");
        // Two per-cell balances masked by the zone grid: one for water in mm, one for the tracer
        // load.
        WaterBalance water(3, 4), tracer(3, 4);
        water.Mask(f.Grid("zone_grid"));
        tracer.Mask(f.Grid("zone_grid"));
        for (int step = 1; step <= 30; ++step) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    if (r == 3 && c == 4) continue;
                    // The phase cycles through 0..10 over steps and cells, so a cell is dry for
                    // phases 0..3 and wet otherwise, and it sees both in the 30 steps.
                    const int phase = (step * 7 + r * 3 + c) % 11;
                    precipitation[r][c] = phase < 4 ? 0 : 0.37 * phase * (1 + 0.1 * r);
                    // Every ninth step gives 26-28 mm, far over any capacity, so the overflow path
                    // is tested too.
                    if (step % 9 == 0) precipitation[r][c] = 25 + r;  // a heavy shower
                    if (conc) conc[r][c] = 0.5 + 0.1 * ((step + c) % 5);
                    for (int k = 0; k <= v.layers; ++k) {
                        f.Grid("pot_transpiration", k)[r][c] = 0.05 * ((step + k + r) % 6);
                        f.Grid("potential_InterceptionEvap", k)[r][c] = 0.04 * ((step + 2 * k + c) % 7);
                    }
                }
            // The step's opening storage and input are recorded before the model runs; after it,
            // outputs and closing storage close the balance.
            water.BeginStep();
            water.Storage(storage0);
            water.In(precipitation);
            tracer.BeginStep();
            // Tracer input per cell is concentration times precipitation.
            if (load) {
                tracer.Storage(load);
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        if (!(r == 3 && c == 4)) tracer.InCell(r, c, conc[r][c] * precipitation[r][c]);
            }
            model->RunTimeStep(step % 24 + 1, 3, 6, 2020);
            water.Out(throughfall0);
            water.Out(evaporation0);
            water.EndStorage(storage0);
            // Check returns an empty report when every cell closes within 1e-12 mm; otherwise the
            // report names the failing cells.
            const std::string report = water.Check(1e-12);
            ASSERT_EQ(report, "");
            largest = std::max(largest, water.LargestResidual());
            if (load) {
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        if (!(r == 3 && c == 4)) tracer.OutCell(r, c, outflow[r][c] * throughfall0[r][c]);
                tracer.EndStorage(load);
                ASSERT_EQ(tracer.Check(1e-12), "");
            }
            // the storage never exceeds the capacity of its cell and layer
            for (int k = 1; k <= v.layers; ++k)
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c) {
                        if (r == 3 && c == 4) continue;
                        const double position = f.Grid("landuse", k)[r][c];
                        // The capacity rule of the fixture: landuse value 2 takes IntercepCap 0.3
                        // per LAI, value 1 takes SIdicke 0.25, an absent layer holds 0.
                        const double perLai = position == 2 ? 0.3 : 0.25;
                        const double cap = position == -9999 ? 0 : perLai * f.Grid("leaf_area_index", k)[r][c];
                        ASSERT_LE(f.Grid("interception_storage", k)[r][c], cap + 1e-12);
                    }
        }
        // the run held water: storage, evaporation and overflow all happened
        EXPECT_GT(water.TotalOut(2, 2), 0);
        model->ReleaseTracers();
        model->DeleteModule();
        // DeleteModule takes the model's grids from the table, so throughfall0 can no longer be
        // found.
        EXPECT_EQ(f.Grid("throughfall0"), nullptr);
    }
    std::printf("largest interception balance residual: %.3g mm\n", largest);
}

// The zone means of every statistic, layers and tracers, over rows that mix
// zones, glacier shares of 0, 0.5 and 1 and a cell outside the basin: each
// cell counts its value with the ice-free weight 1 - e (a tracer its
// concentration with the stored water, both kinds of tracer) and 0 with the
// glacier weight e.
TEST(Interception, ZoneMeansOfEveryStatistic) {
    // Two layers, so layer 0's totals and two layer grids are all averaged.
    InterceptionFixture f(2);
    double** glacier = f.Add("GlacierizedCells", 0);
    glacier[1][2] = 0.5;
    glacier[2][3] = 1;
    glacier[3][1] = 0.25;
    // Index 0 stays unused so that conc[n] matches tracer number n.
    double** conc[3] = {nullptr, f.Add("concflux_tracer_1_input", 0), f.Add("concflux_tracer_2_input", 0)};
    // Statistics code 2001 turns on the throughfall, evaporation and storage statistics and writes
    // them into the fixture's directory.
    auto model = f.Make(1, 0.25, 2001);
    std::vector<TracerInfo> tracers(3);
    for (int n = 1; n <= 2; ++n) {
        tracers[n].name = n == 1 ? "cl_" : "o18";
        // Tracer 2 is evaporating, and its load grid is read straight as a concentration; tracer
        // 1's load is an amount.
        tracers[n].evaporating = n == 2;
        tracers[n].path = f.dir.path() + "/";
        tracers[n].statext = "sta";
        tracers[n].gridext = "grd";
        tracers[n].max_conc = 1e9;
        tracers[n].statcode = 2001;
    }
    int status = -1;
    model->SetTracerInflow(InputTracerFlux(f.table.get(), 2));
    model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0);
    // Returns the first statistics entry whose name starts with `name`, or nullptr.
    auto entry = [&](const std::string& name) -> const StatisticsTableEntry* {
        for (int i = 0; i < StatisticsTableSize; ++i)
            if (f.statistics[i].NameText && std::string(f.statistics[i].NameText).rfind(name, 0) == 0)
                return &f.statistics[i];
        return nullptr;
    };
    for (int step = 1; step <= 3; ++step) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                f.Grid("precipitation")[r][c] = 0.3 * ((step + r * c) % 5);
                f.Grid("pot_transpiration1")[r][c] = 0.02 * ((step + r + 2 * c) % 4);
                // Layer 2 is absent in every cell with (r + c) divisible by 3, so the means mix
                // present and absent layers.
                f.Grid("landuse2")[r][c] = (r + c) % 3 == 0 ? -9999 : 2;
                for (int n = 1; n <= 2; ++n) conc[n][r][c] = 0.5 * n + 0.1 * ((step + r + c) % 3);
            }
        model->RunTimeStep(step, 3, 6, 2020);
        // value and weight per cell, in row order, for zones 1 and 2
        auto check = [&](const std::string& name, auto valueAndWeights) {
            SCOPED_TRACE(name);
            const StatisticsTableEntry* e = entry(name);
            ASSERT_NE(e, nullptr);
            double sx[3] = {}, weight[3] = {};
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    if (r == 3 && c == 4) continue;
                    const int zone = c <= 2 ? 1 : 2;
                    // A cell can give two pairs, one for its ice-free part and one for its glacier
                    // part.
                    for (const auto& [value, w] : valueAndWeights(r, c, glacier[r][c])) {
                        sx[zone] += value * w;
                        weight[zone] += w;
                    }
                }
            for (int zone = 1; zone <= 2; ++zone)
                EXPECT_NEAR(e->CurrentValues[zone], sx[zone] / weight[zone], 1e-12) << "zone " << zone;
            // The overall value is the pooled mean, not the average of the two zone means.
            EXPECT_NEAR(e->CurrentValues[3], (sx[1] + sx[2]) / (weight[1] + weight[2]), 1e-12);
        };
        using Pairs = std::vector<std::pair<double, double>>;
        // Grid stem and statistics name prefix for each flux; the prefix is completed with the
        // layer number and an underscore.
        const char* stems[3][2] = {{"interception_evaporation", "interception_evaporation_in_mm_layer_"},
                                   {"interception_storage", "interception_storage_in_mm_layer_"},
                                   {"throughfall", "throughfall_in_mm_layer_"}};
        for (const auto& stem : stems) {
            for (int k = 0; k <= 2; ++k) {
                double** grid = f.Grid(stem[0], k);
                check(stem[1] + std::to_string(k) + "_", [&](int r, int c, double e) {
                    Pairs pairs;
                    // Layer 0 always counts its value with weight 1 - e, even on a fully
                    // glacierized cell; a layer grid is skipped when e is 1, and the glacier part
                    // adds 0 with weight e. For e = 0.5 the cell adds value * 0.5 + 0 * 0.5.
                    if (e < 1 || k == 0) pairs.push_back({grid[r][c], 1 - e});
                    if (e > 0) pairs.push_back({0.0, e});
                    return pairs;
                });
            }
        }
        double** storage0 = f.Grid("interception_storage0");
        for (int n = 1; n <= 2; ++n) {
            double** load = f.Grid("concstor_tracer_" + std::to_string(n) + "_interception_model");
            // Tracer 1 is held as an amount: its concentration is the amount
            // over the water stored with it.
            check("tracer concentration for tracer " + std::to_string(n), [&](int r, int c, double e) {
                const double s = storage0[r][c];
                // Tracer 1's concentration is load over layer 0 storage, 0 when nothing is stored.
                const double concentration = n == 2 ? load[r][c] : s > 0 ? load[r][c] / s : 0.0;
                Pairs pairs;
                // Both pairs are weighted by the stored water, so a cell with a glacier share
                // strictly between 0 and 1 is entered twice with the same weight.
                if (e < 1) pairs.push_back({concentration, s});
                if (e > 0) pairs.push_back({concentration, s});
                return pairs;
            });
        }
    }
    model->ReleaseTracers();
}

// Read mode 1 starts every layer's storage from its own file.
TEST(Interception, StoragesReadFromFiles) {
    InterceptionFixture f(1);
    const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    WriteFile(f.dir.file("si.asc"), header + "0.1 0.2 0.3 0.4\n0.5 0.6 0.7 0.8\n0.9 1.0 1.1 -9999\n");
    // Per-layer files are the layer 0 file's name with "_Layer_1" before the extension; the nodata
    // cell matches the one outside the basin.
    WriteFile(f.dir.file("si_Layer_1.asc"), header + "1 2 3 4\n5 6 7 8\n9 10 11 -9999\n");
    // Here the lines carry no descriptions except the read mode, and the storage line names the
    // file to read, not an output name.
    WriteFile(f.dir.file("model.ctl"), "[interception_model]\n1\n60\n1\ntf.grd\n0\ntf.sta 0\nei.grd\n0\nei.sta 0\n" +
                                           f.dir.file("si.asc") + "\n0\nsi.sta 0\n0.3\n1 read mode\n");
    f.settings.CompiledControlFile = f.dir.file("model.ctl");
    int status = -1;
    interzeptionsmodellklasse model(&status, &f.writer, f.statistics, StatisticsTableSize, "interception_model",
                                    f.settings, f.table.get(), InputWaterFlux(f.table.get()));
    // Cell (2, 3) is row 2, column 3 of each file: 0.7 for the total and 7 for layer 1, so each is
    // read from its own file.
    EXPECT_DOUBLE_EQ(f.Grid("interception_storage0")[2][3], 0.7);
    EXPECT_DOUBLE_EQ(f.Grid("interception_storage1")[2][3], 7);
}

// The section: twelve lines, each with its own description when it is missing.
TEST(Interception, SectionErrors) {
    InterceptionFixture f(1);
    // Every line up to SIdicke is valid; "x" cannot be read as a number.
    WriteFile(f.dir.file("model.ctl"),
              "[interception_model]\n1\n60\n1 method\ntf.grd\n0\ntf.sta 0\nei.grd\n0\nei.sta 0\nsi.grd\n0\nsi.sta 0\n"
              "x SIdicke\n");
    f.settings.CompiledControlFile = f.dir.file("model.ctl");
    int status = 0, code = 0;
    try {
        interzeptionsmodellklasse model(&status, &f.writer, f.statistics, StatisticsTableSize, "interception_model",
                                        f.settings, f.table.get(), InputWaterFlux(f.table.get()));
    } catch (int thrown) {
        code = thrown;
    }
    // The unreadable SIdicke makes the constructor throw 17, and its message names SIdicke.
    EXPECT_EQ(code, 17);
    EXPECT_NE(f.console.str().find("SIdicke fuer "), std::string::npos) << f.console.str();
    // The throw comes before any output grid is registered, so throughfall0 is not in the table.
    EXPECT_EQ(f.Grid("throughfall0"), nullptr);
}

}  // namespace

}  // namespace surface_interzep_test
