// The component shells: every component the application creates constructs
// from its section (on and off), answers the wiring getters, keeps the
// FATAL checks of the wiring and survives a whole construction, time loop
// and teardown in the application's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "forcing/expokorr.h"
#include "forcing/meteoint.h"
#include "forcing/meteoint_precicorr.h"
#include "forcing/meteoint_superposition.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "framework/teilmod_pointseries.h"
#include "lateral/gwflow.h"
#include "lateral/irrigate.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "routing/abfluss.h"
#include "setup/irrigation_table.h"
#include "setup/tracer_ini.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace app_component_shells_test {

using namespace testsupport;

namespace {

// The twelve sub-model sections, in the order ControlFile appends them. SectionSwitchAndGetters
// also uses this list to give every section one method.
const char* const SubModelSections[] = {
    "RegionalSuperposition", "radiation_correction", "evapotranspiration",  "snow_model", "interception_model",
    "SiltingUpModel",        "unsatzon_model",       "SurfaceRoutingModel", "irrigation", "groundwater_flow",
    "routing_model",         "special_output"};

// The section of a meteorological input that reads the station file
// "$DIR/<name>.txt" (the fixture puts its directory in place of "$DIR").
std::string MeteoSection(const std::string& name, int method) {
    // Example: MeteoSection("temperature", 4) starts "[temperature]\n4
    // method\n$DIR/temperature.txt station file\n". It then names temperature.asc as the result
    // grid and temperature.sta as the statistics file.
    return "[" + name + "]\n" + std::to_string(method) + " method\n$DIR/" + name +
           ".txt station file\nnone regression file\n" + name +
           ".asc result grid\n0 write code\n1 scaling\n" + name +
           ".sta 0 statistics\n9999 nodata\n2 idw weight\n0.5 fraction\n1e6 distance\n0 slope\n1 ratio\n"
           "-1e9\n-1e9\n1e9\n1e9\n0 no scenarios\n";
}

// The evapotranspiration lines after the switch and the interval: Hamon,
// every output and statistics off.
const char* const HamonSectionBody =
    "2 method\n1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1 fk\n"
    "etp.grd\n0\netp.sta 0\netr.grd\n0\netr.sta 0\nevap.grd\n0\nevap.sta 0\nevar.grd\n0\nevar.sta 0\n"
    "snev.grd\n0\nsnev.sta 0\neip.grd\n0\neip.sta 0\nrgex.sta 0\n0.25 0.25 0.25 0.25\n0.1 -0.5 0 0\n"
    "0.7 0.1\n1000\n4 4 4 4 4 4 4 4 4 4 4 4\n0.5 0\ncloud.sta 0\n";

// The soil model's lines after the switch and the interval: a cold start,
// every output off, both subbasins (codes 7 and 9) listed.
std::string SoilSectionBody() {
    std::string text = "2 method\n0\n0\n0\n0\n0 ksat clay\n2 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) text += "soil" + std::to_string(i) + ".sta 0\n";
    for (int i = 0; i < 24; ++i) text += "soil" + std::to_string(i) + ".grd\n0\n";
    // The "7 9" line lists the two zone codes of the fixture, the same codes that Subbasins()
    // reports.
    text += "0 0 control point\nqb.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n7 9\n1 1\n1 1\n1 1\n"
            "1 1\n1 1\n0 0\n0 readgrid\nstorage.txt\n";
    return text;
}

// The interception lines after the switch and the interval: evaporation by
// potential transpiration, every output and statistics off.
const char* const InterceptionSectionBody =
    "1 method\ntf.grd\n0\ntf.sta 0\nei.grd\n0\nei.sta 0\nsi.grd\n0\nsi.sta 0\n0.2 SIdicke\n0 read mode\n";

// The silting-up lines after the switch and the interval: method 1, every
// output off, the minimum rain pause of both subbasins (codes 7 and 9).
const char* const SiltingUpSectionBody =
    "1 method\nsdisp.sta 0\nqdsu.sta 0\ncv.grd\n0\nrp.grd\n0\nke.grd\n0\ntst.grd\n0\nqdsu.grd\n0\n7 9\n0.1 0.1\n"
    "0 read code\n";
// The surface routing's lines after the switch and the interval: every
// output and statistics off, a cold start.
const char* const SurfaceRoutingSectionBody =
    "1 flowpath method\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nv.stk\n0\nfl.stk\n0\n0.0001\n10\n0.000001\n50\n"
    "10\n1200\n0.01\n1\n0 read\nsrs.sta 0\nsr_state.txt\n";
// The groundwater lines after the switch and the interval: one layer, no
// control point, every output off.
const char* const GroundwaterSectionBody =
    "1 method\n5 maxiter\n0.001 maxerror\n1 alpha\n1 sor\n0 read\n1 layers\n0 0 control point\ncp.txt\n"
    "head1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nbal1.asc\n0\n";

// A station file with one station and one row, dated 1.1.1990 hour 1.
const char* const OneRowStationFile =
    "stations\nz z z z 500\nx x x x 1150\ny y y y 2150\nname\n1990 1 1 1 4.5\n";

// A control file with every sub-model section at the given method (1 when not
// named, 0 for the radiation correction), a meteorological input "temperature" and the precipitation
// correction. Sections named with a negative method are left out.
std::string ControlFile(const std::map<std::string, int>& methods) {
    // The temperature input always comes first, with method 4, followed by the precipitation
    // correction. SuperpositionAndPrecipitationCorrection reads the correction's numbers back,
    // finding 1.3 as SnowConstant.
    std::string text =
        MeteoSection("temperature", 4) + "[precipitation_correction]\n1\n0\n1.1\n0.01\n1.3\n0.02\n";
    // Sections are appended in the order of SubModelSections, after the temperature input and the
    // correction.
    for (const char* section : SubModelSections) {
        const auto it = methods.find(section);
        // The radiation correction and the snow model need grids these shells
        // lack; their own tests run them.
        const int fallback =
            std::string(section) == "radiation_correction" || std::string(section) == "snow_model" ? 0 : 1;
        // A named method overrides the fallback, so {"snow_model", 1} would switch snow on
        // although it is off by default.
        const int method = it == methods.end() ? fallback : it->second;
        if (method < 0) continue;
        // Evapotranspiration runs Hamon here, a daily method.
        const bool etp = std::string(section) == "evapotranspiration" && method != 0;
        // Each section starts with its method line and its interval line. The bodies below are
        // appended only for a method other than 0, so a switched-off section holds just these two
        // lines.
        text += std::string("[") + section + "]\n" + std::to_string(method) + " method\n" +
                (etp ? "1440" : "60") + " interval [min]\n";
        if (etp) text += HamonSectionBody;
        if (std::string(section) == "unsatzon_model" && method != 0) text += SoilSectionBody();
        if (std::string(section) == "interception_model" && method != 0) text += InterceptionSectionBody;
        if (std::string(section) == "SiltingUpModel" && method != 0) text += SiltingUpSectionBody;
        if (std::string(section) == "groundwater_flow" && method != 0) text += GroundwaterSectionBody;
        if (std::string(section) == "SurfaceRoutingModel" && method != 0) text += SurfaceRoutingSectionBody;
        // Zero entities: the superposition reads its count from this keyword line and then expects
        // that many blocks.
        if (std::string(section) == "RegionalSuperposition" && method != 0) text += "NumberOfEntities = 0;\n";
        if (std::string(section) == "special_output" && method != 0) text += "numfiles = 0;\n";
        if (std::string(section) == "irrigation" && method != 0) text += "irr_gw.sta 0\nirr_sw.sta 0\n";
        // A routing with each subbasin as an outlet; it reads its output unit
        // itself.
        if (std::string(section) == "routing_model" && method != 0)
            text += "1 1000 10 2\nQ.sta 0\nnone\n0\n0\nTG 7 A = 1 f = 1.0\nTG 9 A = 1 f = 1.0\n"
                    "end of the routing network\n\n[output_interval]\n24\n0\n1\n";
    }
    // The text ends with the routing's [output_interval] section only when routing is on. With
    // routing off or left out, the control file has no such section.
    return text;
}

// A 3 x 4 model grid with two zones, codes 7 and 9.
struct ShellFixture {
    // Declared first because members are built in declaration order, and the writer below needs
    // dir for its file name.
    TempDir dir;
    // Receives the writer's console text, which Console() returns for message checks.
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    std::unique_ptr<MemoryGrid[]> table = CreateGridTable();
    // Zero-initialized, with one entry beyond StatisticsTableSize.
    StatisticsTableEntry statistics[StatisticsTableSize + 1] = {};
    ModelSettings settings;
    // Entry 0 plus the two zones with codes 7 and 9. SectionSwitchAndGetters reads the routing's
    // area fractions back from these records: 0.12 from entry 0 and 0.5 for zone 9.
    std::vector<ZoneRecord> zones{ZoneRecord{0, 0, 0, 0.12, 0}, ZoneRecord{6, 6, 7, 0.5, 6},
                                  ZoneRecord{6, 6, 9, 0.5, 6}};
    // Indexed by zone code, 0 to 9. The constructor gives code 7 rank 1 and code 9 rank 2; every
    // other code keeps 0.
    std::vector<int> zoneRank = std::vector<int>(10, 0);
    memory_handling memory;
    double** zoneGrid = memory.matrix(1, 3, 1, 4, 3);

    // The grids a meteorological input needs besides the zone grid: the
    // elevation model in entry 2, "RelCellArea", "CoordX" and "CoordY".
    std::vector<double**> meteoGrids;

    explicit ShellFixture(std::string control) {
        // Each pass searches again from the start and replaces one "$DIR" with the directory path,
        // until none is left.
        for (size_t at = control.find("$DIR"); at != std::string::npos; at = control.find("$DIR"))
            control.replace(at, 4, dir.path());
        WriteFile(dir.file("model.ctl"), control);
        settings.CompiledControlFile = dir.file("model.ctl");
        settings.NRows = 3;
        settings.NCols = 4;
        settings.FirstRow = 1;
        settings.LastRow = 3;
        settings.CellSize = 100;
        settings.NoData = -9999;
        // The settings point into vectors owned by the fixture, so every component built from them
        // must be gone before the fixture is destroyed.
        settings.Zones = zones.data();
        settings.ZoneCount = 2;
        settings.ZoneRank = zoneRank.data();
        settings.MaxZoneCode = 9;
        zoneRank[7] = 1;
        zoneRank[9] = 2;
        // Comma expressions set all four fields at once. The run spans 1.1.1990 hour 1 to 2.1.1990
        // hour 0.
        settings.StartYear = 1990, settings.StartMonth = 1, settings.StartDay = 1, settings.StartHour = 1;
        settings.EndYear = 1990, settings.EndMonth = 1, settings.EndDay = 2, settings.EndHour = 0;
        // Columns 1 and 2 belong to zone 7 and columns 3 and 4 to zone 9, six cells each.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) zoneGrid[r][c] = c <= 2 ? 7 : 9;
        // Entry 1 of the grid table is the zone grid; OwnEntry always counts it as the fixture's.
        table[1].Data = zoneGrid;
        table[1].InternalName = "zone_grid";
        table[1].EverUsed = true;
    }
    // Frees the zone grid and every grid that AddMeteoGrids or AddGrid pushed onto meteoGrids. The
    // table entries that point at them are not cleared.
    ~ShellFixture() {
        memory.free_matrix(zoneGrid, 1, 3, 1, 4);
        for (double** grid : meteoGrids) memory.free_matrix(grid, 1, 3, 1, 4);
    }

    // Adds the grids of a meteorological input (entries 2 to 5) and the
    // one-row station files of the named inputs.
    void AddMeteoGrids(std::initializer_list<const char*> inputs = {"temperature"}) {
        const char* const names[] = {"[elevation_model]", "RelCellArea", "CoordX", "CoordY"};
        for (int k = 0; k < 4; ++k) {
            double** grid = memory.matrix(1, 3, 1, 4, 3);
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 4; ++c) {
                    // One value per grid for each cell, with k picking the grid. For row 1, column
                    // 2: elevation 500, area 1, x 1000 + 100 = 1100 and y 2000 + 200 = 2200. So y
                    // falls toward row 3.
                    const double values[4] = {500, 1, 1000 + 100.0 * (c - 1), 2000 + 100.0 * (3 - r)};
                    grid[r][c] = values[k];
                }
            }
            meteoGrids.push_back(grid);
            // Entries 2 to 5 are fixed rather than looked up. AddMeteoGrids must therefore run
            // before any AddGrid, which could otherwise have taken one of them.
            MemoryGrid& entry = table[2 + k];
            entry.Data = grid;
            entry.InternalName = names[k];
            entry.EverUsed = true;
        }
        // Every named input gets its own copy of the one-row station file, which its section reads
        // as $DIR/<name>.txt.
        for (const char* input : inputs) WriteFile(dir.file(std::string(input) + ".txt"), OneRowStationFile);
    }
    // A uniform grid in the next free entry, freed with the fixture.
    void AddGrid(const std::string& name, double value) {
        double** grid = memory.matrix(1, 3, 1, 4, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) grid[r][c] = value;
        meteoGrids.push_back(grid);
        // Takes the first free entry at call time. The index goes into added, so OwnEntry skips it
        // in the final check of the whole-run test.
        const int index = FindFreeGridEntry(table.get());
        MemoryGrid& entry = table[index];
        entry.Data = grid;
        entry.InternalName = name;
        entry.EverUsed = true;
        added.push_back(index);
    }
    // The land-use grids of one vegetation layer, which interception reads.
    void AddVegetationGrids() {
        // Three uniform grids for layer 1: land use 1, leaf area index 2 and coverage 0.8.
        AddGrid("landuse1", 1);
        AddGrid("leaf_area_index1", 2);
        AddGrid("vegetation_coverage_degree1", 0.8);
    }
    // What the soil model reads besides the grids of evapotranspiration: the
    // land-use and soil grids, a soil table of two layers and, with
    // `waterInput`, a precipitation grid.
    std::vector<SoilType> soils;
    std::vector<LanduseType> landuses;
    std::vector<RowExtent> extents;
    void AddSoilInputs(bool waterInput) {
        // Created as zeros, then filled through meteoGrids.back(), the grid AddGrid has just
        // pushed, with the zone codes 7 and 9.
        AddGrid("zonegrid_soilmodel", 0);
        double** zone = meteoGrids.back();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) zone[r][c] = zoneGrid[r][c];
        // Every land-use and soil grid is uniform 1, so every cell takes land use 1 and soil type
        // 1.
        for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                                 "SurfaceEvaporationResistance", "albedo", "slope_angle", "soil_types", "SurfStorSiltingUp"})
            AddGrid(name, 1);
        // SectionSwitchAndGetters registers its own precipitation grid and passes false, so the
        // name is not registered twice.
        if (waterInput) AddGrid("precipitation", 0);
        // The aquifer of the groundwater model: one layer below the soil.
        AddGrid("aquifer_thickness_1", 1);
        AddGrid("gw_k_x_1", 1e-4);
        AddGrid("gw_k_y_1", 1e-4);
        AddGrid("gw_storage_coeff_1", 0.1);
        // The value equals the nodata value of the settings, -9999.
        AddGrid("gw_boundary_fix_h_1", -9999);
        AddGrid("gw_boundary_fix_q_1", -9999);
        AddGrid("CellSizeX", settings.CellSize);
        AddGrid("CellSizeY", settings.CellSize);
        // Entry 0 stays unused; a SoilCount of 1 refers to entry 1.
        soils.assign(2, SoilType());
        soils[1].CreateLayers(2, 0);
        // Layers 0 to 2 are all filled before their hydraulic tables are built. Par_m follows 1 -
        // 1/n, so n = 1.5 gives 1/3.
        for (int l = 0; l <= 2; ++l) {
            soils[1].theta_sat[l] = 0.4;
            soils[1].theta_res[l] = 0.05;
            soils[1].alpha[l] = 2;
            soils[1].Par_n[l] = 1.5;
            soils[1].Par_m[l] = 1 - 1 / 1.5;
            soils[1].Par_tau[l] = 0.5;
            soils[1].thickness[l] = 0.3;
            soils[1].MakeHydraulicTables(l);
        }
        settings.SoilTable = soils.data();
        settings.SoilCount = 1;
        // The soil columns take the root parameters of land use 1.
        if (!settings.LanduseTable) {
            landuses.assign(2, LanduseType());
            landuses[1].TReduWet = 0.95;
            landuses[1].LimitReduWet = 0.5;
            landuses[1].HReduDry = 150;
            // Two fix points over the year, so that day values can be asked of it.
            landuses[1].FixPointCount = 2;
            landuses[1].JulDays = {0, 1, 366};
            landuses[1].ActualJulDays = {0, 1, 366};
            landuses[1].AltDep = {0, 0, 0};
            landuses[1].SR_ResidCovrg = {0, 0, 0};
            settings.LanduseTable = landuses.data();
            settings.LanduseCount = 1;
        }
        // Derived from the zone grid with -9999 as nodata. The vector stays a member because the
        // settings hold only its data pointer.
        extents = DeriveRowExtents(zoneGrid, 3, 4, -9999);
        settings.RowExtents = extents.data();
    }
    // True for the entries the fixture fills itself.
    bool OwnEntry(int index) const {
        // Entries 1 to 5 are the zone grid and the meteorological grids. An entry that holds a
        // fixture grid, or that AddGrid recorded, also counts.
        if (index >= 1 && index <= 5) return true;
        for (double** grid : meteoGrids)
            if (table[index].Data == grid) return true;
        return std::find(added.begin(), added.end(), index) != added.end();
    }
    std::vector<int> added;

    // The zone records, the ranks, two subbasins and the highest code, 9.
    SubbasinTable Subbasins() { return {zones.data(), zoneRank.data(), 2, 9}; }
    std::string Console() const { return console.str(); }
};

using testsupport::ThrownCode;

}  // namespace

// Each sub-model switches itself on and off from its section; off, every
// getter answers null, and on, the tables the wiring hands around exist.
TEST(ComponentShells, SectionSwitchAndGetters) {
    // One pass with every sub-model off and one with every sub-model on, except radiation
    // correction and snow, which stay off in both passes.
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        std::map<std::string, int> methods;
        for (const char* section : SubModelSections) methods[section] = method;
        methods["radiation_correction"] = 0;
        methods["snow_model"] = 0;
        ShellFixture f(ControlFile(methods));
        f.AddMeteoGrids();
        f.AddGrid("temperature", 5);
        f.AddGrid("precipitation", 1);
        f.AddVegetationGrids();
        // The soil inputs are added only when the sub-models are on. Precipitation is already
        // registered above, hence false.
        if (method != 0) f.AddSoilInputs(false);
        auto* st = f.statistics;
        const ModelSettings& s = f.settings;
        MemoryGrid* g = f.table.get();
        // Starts at -1, so EXPECT_EQ(status, 0) proves the constructor wrote the status.
        int status = -1;
        const bool on = method != 0;

        // Every constructor takes the status pointer, the writer, the statistics table, 200, its
        // section name, the settings and the grid table. Off or on, the status must come back 0.
        RegionalSuperposition superposition(&status, &f.writer, st, 200, "RegionalSuperposition", s, g);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(superposition.GetMethod(), method);
        expokorrklasse radiation(&status, &f.writer, st, 200, "radiation_correction", s, g);
        EXPECT_EQ(radiation.GetCorrectedRadiationGrid(), nullptr);
        verdunstungsmodellklasse evapotranspiration(&status, &f.writer, st, 200, "evapotranspiration", s, g, nullptr);
        EXPECT_EQ(evapotranspiration.GetMethod(), method);
        schneemodellklasse snow(&status, &f.writer, st, 200, "snow_model", s, g, nullptr);
        // Snow is off in both passes, so its storage grid is null and its method is 0 either way.
        EXPECT_EQ(snow.GetSnowStorageGrid(), nullptr);
        EXPECT_EQ(snow.GetSnowMethod(), 0);
        // Each list of water sources runs from the nearest upstream component down to the input
        // flux of the grid table, the order in which the application hands water on.
        interzeptionsmodellklasse interception(&status, &f.writer, st, 200, "interception_model", s, g,
                                               FirstWaterHandedOn({snow.HandedOnWater(), InputWaterFlux(g)}));
        siltingupclass silting(&status, &f.writer, st, 200, "SiltingUpModel", s, g,
                               FirstWaterHandedOn({interception.HandedOnWater(), snow.HandedOnWater(),
                                                   InputWaterFlux(g)}));
        EXPECT_EQ(silting.GetMethod(), method);

        unsatzonmodellklasse soil(&status, &f.writer, st, 200, "unsatzon_model", s, g, nullptr, 3,
                                  FirstWaterHandedOn({interception.HandedOnWater(), snow.HandedOnWater(),
                                                      InputWaterFlux(g)}),
                                  silting.HandedOnRunoff());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(soil.GetSubSteps(), 3);
        // Set before InitTracers. With groundwater active, the switched-on soil model has a
        // riverflow table; in WiringChecks, without this setting, the table is null.
        soil.GroundwaterActive = 1;
        // Zero tracers and no tracer info still create the runoff tables that the getters below
        // check.
        soil.InitTracers(&status, 0, nullptr, st, 200);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(soil.GetQg() != nullptr, on);
        EXPECT_EQ(soil.GetQBb() != nullptr, on);
        EXPECT_EQ(soil.GetKelsqd() != nullptr, on);
        EXPECT_EQ(soil.GetKelsqi() != nullptr, on);
        EXPECT_EQ(soil.GetRiverflowTable() != nullptr, on);
        EXPECT_EQ(soil.GetStorageFileName() != nullptr, on);
        // The subbasin table has two entries whether the model is on or off.
        EXPECT_EQ(soil.GetSubbasinTable().Count, 2);

        surfaceroutingclass surface(&status, &f.writer, st, 200, "SurfaceRoutingModel", s, g, 3);
        surface.InitTracers(&status, 0, nullptr, st, 200);
        EXPECT_EQ(surface.GetQg() != nullptr, on);

        // the grids the soil model creates for an irrigation table
        if (on)
            for (const char* name :
                 {"irrigation_codes", "Max_Pumping", "irrigation_amounts", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP"})
                f.AddGrid(name, 0);
        // Irrigation looks the grids added just above up while it is built, so they must be
        // registered first.
        irrigationclass irrigation(&status, &f.writer, st, 200, "irrigation", s, g, nullptr, f.Subbasins());
        EXPECT_EQ(status, 0) << f.Console();
        ZoneRecord* demand = irrigation.GetIrrigationDemand();
        ASSERT_EQ(demand != nullptr, on);
        if (on) {
            // The demand array follows the zone records: entry 2 carries zone code 9.
            EXPECT_EQ(demand[2].zonenwert, 9);
        }

        gwflowclass groundwater(&status, &f.writer, st, 200, "groundwater_flow", s, g, nullptr, f.Subbasins(), 3,
                                silting.HandedOnRunoff(), soil.SharedPonding());
        EXPECT_EQ(groundwater.GetSubSteps(), 3);

        abflussmodellklasse routing(&status, &f.writer, st, 200, "routing_model", s, g, f.Subbasins(), 2, nullptr, 0,
                                    soil.SharedPonding());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(routing.GetMaxIrrig() != nullptr, on);
        EXPECT_EQ(routing.GetMaxIrrigFromReservoirs() != nullptr, on);
        EXPECT_EQ(routing.GetRoutingTargetTable() != nullptr, on);
        ASSERT_EQ(routing.GetAbfrel() != nullptr, on);
        if (on) {
            // tracer rows 0..2, subbasin columns 0..2; area fractions with the total area in entry 0
            routing.GetMaxIrrig()[2][2] = 1;
            // Row 0 repeats the fourth fields of the zone records: 0.12 for entry 0 and 0.5 for
            // zone 9. Row 1 holds 1.0 for zone 9.
            EXPECT_DOUBLE_EQ(routing.GetAbfrel()[0][0], 0.12);
            EXPECT_DOUBLE_EQ(routing.GetAbfrel()[0][2], 0.5);
            EXPECT_DOUBLE_EQ(routing.GetAbfrel()[1][2], 1.0);
            EXPECT_EQ(routing.GetRoutingTargetTable()[0][4], 0);
        }

        SpecialOutputClass special(&status, &f.writer, st, 200, "special_output", s, g, 3);
        EXPECT_EQ(special.GetMethod(), method);
    }
}

// A missing section ends the run with code 17 for every sub-model but
// special output, which is then off.
TEST(ComponentShells, MissingSections) {
    using Make = std::function<void(ShellFixture&, int*)>;
    // Each maker builds one component from a control file that lacks its section. The component is
    // destroyed when the lambda returns, unless construction throws first.
    const std::vector<std::pair<const char*, Make>> makers = {
        {"RegionalSuperposition",
         [](ShellFixture& f, int* st) {
             RegionalSuperposition m(st, &f.writer, f.statistics, 200, "RegionalSuperposition", f.settings,
                                     f.table.get());
         }},
        {"radiation_correction",
         [](ShellFixture& f, int* st) {
             expokorrklasse m(st, &f.writer, f.statistics, 200, "radiation_correction", f.settings, f.table.get());
         }},
        {"evapotranspiration",
         [](ShellFixture& f, int* st) {
             verdunstungsmodellklasse m(st, &f.writer, f.statistics, 200, "evapotranspiration", f.settings,
                                        f.table.get(), nullptr);
         }},
        {"snow_model",
         [](ShellFixture& f, int* st) {
             schneemodellklasse m(st, &f.writer, f.statistics, 200, "snow_model", f.settings, f.table.get(),
                                  nullptr);
         }},
        {"interception_model",
         [](ShellFixture& f, int* st) {
             interzeptionsmodellklasse m(st, &f.writer, f.statistics, 200, "interception_model", f.settings,
                                         f.table.get(), InputWaterFlux(f.table.get()));
         }},
        {"SiltingUpModel",
         [](ShellFixture& f, int* st) {
             siltingupclass m(st, &f.writer, f.statistics, 200, "SiltingUpModel", f.settings, f.table.get(),
                              InputWaterFlux(f.table.get()));
         }},
        {"unsatzon_model",
         [](ShellFixture& f, int* st) {
             unsatzonmodellklasse m(st, &f.writer, f.statistics, 200, "unsatzon_model", f.settings, f.table.get(),
                                    nullptr, 1, InputWaterFlux(f.table.get()), WaterFlux());
         }},
        {"SurfaceRoutingModel",
         [](ShellFixture& f, int* st) {
             surfaceroutingclass m(st, &f.writer, f.statistics, 200, "SurfaceRoutingModel", f.settings, f.table.get(),
                                   1);
         }},
        {"irrigation",
         [](ShellFixture& f, int* st) {
             irrigationclass m(st, &f.writer, f.statistics, 200, "irrigation", f.settings, f.table.get(), nullptr,
                               f.Subbasins());
         }},
        {"groundwater_flow",
         [](ShellFixture& f, int* st) {
             gwflowclass m(st, &f.writer, f.statistics, 200, "groundwater_flow", f.settings, f.table.get(), nullptr,
                           f.Subbasins(), 1, WaterFlux(), WaterStore());
         }},
        {"routing_model",
         [](ShellFixture& f, int* st) {
             abflussmodellklasse m(st, &f.writer, f.statistics, 200, "routing_model", f.settings, f.table.get(),
                                   f.Subbasins(), 0, nullptr, 0, WaterStore());
         }},
        {"temperature",
         [](ShellFixture& f, int* st) {
             // The meteorological grids are added first, and the result grid goes into the first
             // free entry after them.
             f.AddMeteoGrids();
             meteointerpol m(st, &f.writer, f.statistics, 200, "temperature", FindFreeGridEntry(f.table.get()),
                             f.settings, f.table.get());
         }},
    };
    for (const auto& [section, make] : makers) {
        SCOPED_TRACE(section);
        // -1 leaves just this section out of the control file.
        std::map<std::string, int> methods{{section, -1}};
        std::string control = ControlFile(methods);
        // Temperature is not in SubModelSections. Cutting everything before the precipitation
        // correction removes the temperature section, which ControlFile always writes first.
        if (std::string(section) == "temperature") control.replace(0, control.find("[precipitation_correction]"), "");
        ShellFixture f(control);
        int status = 0;
        // Every maker must throw 17 and name its section in the console text.
        EXPECT_EQ(ThrownCode([&] { make(f, &status); }), 17);
        EXPECT_NE(f.Console().find(std::string("error in control file, [") + section + "]; (EOF)not found!"),
                  std::string::npos);
    }
    {
        // the precipitation correction reports its failures through the status
        ShellFixture f("[temperature]\n4\n");
        int status = 0;
        // Only a temperature section and a null input array: the correction sets status 17 instead
        // of throwing.
        precicorrclass correction(&status, &f.writer, f.statistics, 200, nullptr, nullptr, 0, f.settings,
                                  f.table.get());
        EXPECT_EQ(status, 17);
    }
    {
        // Special output without its section: status 0 and method 0. A step, a flush and a
        // deletion on the switched-off module must then run without throwing.
        ShellFixture f(ControlFile({{"special_output", -1}}));
        int status = -1;
        SpecialOutputClass special(&status, &f.writer, f.statistics, 200, "special_output", f.settings, f.table.get(),
                                   1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(special.GetMethod(), 0);
        special.Step(1, 1, 1, 1990, true, 1);
        special.Flush();
        special.DeleteModule();
    }
}

// Routing without runoff, and irrigation without the routing's tables, end
// the run during the wiring.
TEST(ComponentShells, WiringChecks) {
    {
        // Soil model and surface routing are off while routing stays on. The routing needs
        // discharges, and the switched-off soil model has none to hand over.
        ShellFixture f(ControlFile({{"unsatzon_model", 0}, {"SurfaceRoutingModel", 0}}));
        int status = 0;
        unsatzonmodellklasse soil(&status, &f.writer, f.statistics, 200, "unsatzon_model", f.settings, f.table.get(),
                                  nullptr, 1, InputWaterFlux(f.table.get()), WaterFlux());
        abflussmodellklasse routing(&status, &f.writer, f.statistics, 200, "routing_model", f.settings, f.table.get(),
                                    soil.GetSubbasinTable(), 0, nullptr, soil.ReadGridsCode,
                                    soil.SharedPonding());
        // Handing the null runoff table to a switched-on routing throws 43.
        EXPECT_EQ(ThrownCode([&] { routing.SetQg(soil.GetQg()); }), 43);
        EXPECT_NE(f.Console().find("No valid discharges for discharge routing!\nYou have to run the model including "
                                   "at least precipitation interpolation and soil model\nif discharges are wished.\n"),
                  std::string::npos);
        // Closed first, so the diagnostic file is complete before it is read back.
        f.writer.Close();
        bool fatal = false;
        for (const auto& line : DiagLines(ReadFile(f.dir.file("d.xml")))) {
            // rfind with position 0 is a prefix test: the level 0 description must start with the
            // message followed by ";".
            fatal |= line.level == 0 && line.description.rfind("No valid discharges for discharge routing!;", 0) == 0;
        }
        EXPECT_TRUE(fatal);
    }
    {
        // an on soil model hands out nothing before its tracer set-up
        ShellFixture f(ControlFile({}));
        int status = 0;
        unsatzonmodellklasse soil(&status, &f.writer, f.statistics, 200, "unsatzon_model", f.settings, f.table.get(),
                                  nullptr, 1, InputWaterFlux(f.table.get()), WaterFlux());
        // Every sub-model is on. Before InitTracers, GetQg throws 57 rather than returning null,
        // and surface routing behaves the same below.
        EXPECT_EQ(ThrownCode([&] { soil.GetQg(); }), 57);
        EXPECT_NE(f.Console().find("Qg not initialized (may be, tracer module not linked? -> programmers error!)"),
                  std::string::npos);
        soil.InitTracers(&status, 0, nullptr, f.statistics, 200);
        EXPECT_EQ(soil.GetRiverflowTable(), nullptr);  // the groundwater model is off for it
        surfaceroutingclass surface(&status, &f.writer, f.statistics, 200, "SurfaceRoutingModel", f.settings,
                                    f.table.get(), 1);
        EXPECT_EQ(ThrownCode([&] { surface.GetQg(); }), 57);
    }

    const std::string first = "if irrigation is modelled, also routing has to be modelled!";
    // One row of three zeros. In the reservoir case the max-irrigation table is therefore not
    // null, and only the reservoir table is missing.
    double row[3] = {};
    double* rows[1] = {row};
    struct Case {
        const char* what;
        std::function<void(irrigationclass&, abflussmodellklasse&)> call;
        std::string message;
    } cases[] = {
        {"routing off",
         [](irrigationclass& i, abflussmodellklasse& r) {
             i.SetMaxIrrigTables(r.GetMaxIrrig(), r.GetMaxIrrigFromReservoirs());
         },
         first + "\n(the irrigation rule with code 7 (fields, line 1) takes its water from the rivers and "
                 "reservoirs (origin 2): it needs the routing model ([routing_model] switched on)\n"},
        {"reservoir table missing",
         [&](irrigationclass& i, abflussmodellklasse&) { i.SetMaxIrrigTables(rows, nullptr); },
         first + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"target table missing",
         [](irrigationclass& i, abflussmodellklasse& r) { i.SetRoutingTargetTable(r.GetRoutingTargetTable()); },
         first + " \n(Adress of array routing-target is NULL)\n"},
        {"abfrel missing", [](irrigationclass& i, abflussmodellklasse& r) { i.SetAbfrel(r.GetAbfrel()); },
         first + " \n(Adress of array abfrel is NULL)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Routing is off, so its table getters return null, as SectionSwitchAndGetters shows for
        // method 0.
        ShellFixture f(ControlFile({{"routing_model", 0}}));
        int status = 0;
        irrigationclass irrigation(&status, &f.writer, f.statistics, 200, "irrigation", f.settings, f.table.get(),
                                   nullptr, f.Subbasins());
        abflussmodellklasse routing(&status, &f.writer, f.statistics, 200, "routing_model", f.settings, f.table.get(),
                                    f.Subbasins(), 0, nullptr, 0, WaterStore());
        // One rule takes river water: without the routing's tables it cannot.
        IrrigationRule rules[2];
        rules[0].Code = 1;
        rules[1].Code = 7;
        rules[1].Name = "fields";
        rules[1].Origin = 2;
        rules[1].Place = "line 1";
        irrigation.IrrigationTable = rules;
        // Every case throws 60, whichever table is missing.
        EXPECT_EQ(ThrownCode([&] { c.call(irrigation, routing); }), 60);
        // Set back to null, so the irrigation holds no pointer to the local array once the
        // iteration ends.
        irrigation.IrrigationTable = nullptr;
        EXPECT_NE(f.Console().find(c.message), std::string::npos) << f.Console();
    }
    {
        // irrigation that is off takes the null tables of an off routing
        ShellFixture f(ControlFile({{"routing_model", 0}, {"irrigation", 0}}));
        int status = 0;
        irrigationclass irrigation(&status, &f.writer, f.statistics, 200, "irrigation", f.settings, f.table.get(),
                                   nullptr, f.Subbasins());
        // With irrigation off, the null tables pass without throwing.
        irrigation.SetMaxIrrigTables(nullptr, nullptr);
        irrigation.SetRoutingTargetTable(nullptr);
        irrigation.SetAbfrel(nullptr);
    }
}

// A meteorological input keeps its result grid under its name in the entry
// it was given, carries the clock and checks the date of the step.
TEST(ComponentShells, MeteorologicalInput) {
    ShellFixture f(ControlFile({}));
    f.AddMeteoGrids();
    int status = -1;
    // The entry is picked before construction, and the constructor registers its result grid there
    // under the input's name.
    const int entry = FindFreeGridEntry(f.table.get());
    auto input = std::make_unique<meteointerpol>(&status, &f.writer, f.statistics, 200, "temperature", entry,
                                                 f.settings, f.table.get());
    EXPECT_EQ(status, 0);
    // 4 comes from the method line that MeteoSection wrote.
    EXPECT_EQ(input->InterpolationMethod, 4);
    EXPECT_EQ(FindGridEntry(f.table.get(), "temperature", true), entry);
    // Before any interpolation, the result grid holds the nodata value -9999.
    EXPECT_EQ(f.table[entry].Data[3][4], -9999);

    int64_t hour, day, month, year;
    input->GetActualDate(&hour, &day, &month, &year);
    // The only row of the station file, 1990 1 1 1, is the current date.
    EXPECT_EQ(DateKey(year, month, day, hour), DateKey(1990, 1, 1, 1));
    input->InterpolateStep(1, 1, 1, 1990);
    // Hour 2 does not match the row's hour 1, so the step throws 52. The message shows the
    // requested date first, then the input's date.
    EXPECT_EQ(ThrownCode([&] { input->InterpolateStep(2, 1, 1, 1990); }), 52);
    EXPECT_NE(f.Console().find("error in date columns of temperature\n\nfirst Meteo data set (this is the set from "
                               "which data is get:\n1.1.1990 2. h\n\nbut in temperature:\n1.1.1990 1. h\n"),
              std::string::npos);

    // one record: the data end with the first advance; a rewind takes it again
    EXPECT_FALSE(input->EndOfData());
    input->ReadNextStep();
    EXPECT_TRUE(input->EndOfData());
    input->ResetToStart();
    input->ReadNextStep();
    EXPECT_FALSE(input->EndOfData());
    // After StopAtActualDate, the next read ends the data even though the rewind has just
    // restarted it.
    input->StopAtActualDate();
    input->ReadNextStep();
    EXPECT_TRUE(input->EndOfData());

    input->DeleteModule();
    // Deletion removes the name from the table, so FindGridEntry then answers 0.
    EXPECT_EQ(FindGridEntry(f.table.get(), "temperature", false), 0);
    EXPECT_NE(f.Console().find("deleting interpolator for temperature"), std::string::npos);

    // Methods 0 and 13 both make the constructor throw 53 and leave the same code in status. Entry
    // 6 stays empty.
    for (const char* method : {"0", "13"}) {
        ShellFixture bad(std::string("[temperature]\n") + method + "\n");
        bad.AddMeteoGrids();
        EXPECT_EQ(ThrownCode([&] {
                      meteointerpol m(&status, &bad.writer, bad.statistics, 200, "temperature", 6, bad.settings,
                                      bad.table.get());
                  }),
                  53);
        EXPECT_EQ(status, 53);
        EXPECT_EQ(bad.table[6].Data, nullptr);
    }
}

// The superposition's entity count and blocks, and the inputs the
// precipitation correction finds.
TEST(ComponentShells, SuperpositionAndPrecipitationCorrection) {
    // Two well-formed blocks, three bad count lines that throw 133, and an unclosed block that
    // throws 17. A code of 0 means nothing was thrown.
    struct Case {
        const char* what;
        std::string body;
        int code;
        size_t entities;
    } cases[] = {
        {"two blocks",
         "NumberOfEntities = 2;\na { outputgrid = oa; writecode = 0;\noutputtable = a.txt; statcode = 0;\n}\n"
         "b {\n outputgrid = ob; writecode = 0; outputtable = b.txt; statcode = 0; }\n",
         0, 2},
        {"no keyword", "Entities = 2;\n", 133, 0},
        {"no number", "NumberOfEntities = two;\n", 133, 0},
        {"negative count", "NumberOfEntities = -1;\n", 133, 0},
        {"block not closed", "NumberOfEntities = 1;\na { x = 1;\n", 17, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Switch 1 and interval 60 come before the body of each case.
        ShellFixture f("[RegionalSuperposition]\n1\n60\n" + c.body);
        int status = 0;
        std::unique_ptr<RegionalSuperposition> superposition;
        EXPECT_EQ(ThrownCode([&] {
                      superposition = std::make_unique<RegionalSuperposition>(
                          &status, &f.writer, f.statistics, 200, "RegionalSuperposition", f.settings, f.table.get());
                  }),
                  c.code);
        if (c.code == 133) {
            EXPECT_NE(
                f.Console().find("could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"),
                std::string::npos);
        }
        // Set only when the constructor returned. With two blocks, EntityTexts holds two entries.
        if (superposition) {
            EXPECT_EQ(superposition->EntityTexts.size(), c.entities);
        }
    }

    ShellFixture f(ControlFile({}));
    int status = 0;
    // Names are indexed from 1: input 1 is the temperature, and index 0 is empty.
    std::string names[] = {"", "temperature"};
    // No input objects and no precipitation grid in the table, so the status comes back 33.
    precicorrclass withoutPrecipitation(&status, &f.writer, f.statistics, 200, nullptr, names, 1, f.settings,
                                        f.table.get());
    EXPECT_EQ(status, 33);
    const int entry = FindFreeGridEntry(f.table.get());
    // The zone grid serves as the precipitation grid; the correction needs only an entry under
    // that name.
    f.table[entry].Data = f.zoneGrid;
    f.table[entry].InternalName = "precipitation";
    f.table[entry].EverUsed = true;
    precicorrclass correction(&status, &f.writer, f.statistics, 200, nullptr, names, 1, f.settings, f.table.get());
    EXPECT_EQ(status, 0);
    // 1.3 is the fifth value of the precipitation correction section that ControlFile writes.
    EXPECT_DOUBLE_EQ(correction.SnowConstant, 1.3);
    EXPECT_EQ(correction.PrecipitationGridIndex, entry);
    // TemperatureInput is the index of "temperature" in names, 1. WindInput is -1 because no wind
    // name is given. InputMissing is true with the null input array.
    EXPECT_EQ(correction.TemperatureInput, 1);
    EXPECT_EQ(correction.WindInput, -1);
    EXPECT_TRUE(correction.InputMissing);
}

// Every component on, with one tracer and two sub-steps: construction and
// wiring, two time steps and teardown in the application's order leave the
// grid table as they found it.
TEST(ComponentShells, WholeRunInApplicationOrder) {
    // Surface routing with its section and its river grids (the last row).
    std::string control = ControlFile({}) + MeteoSection("precipitation", 1);
    // The control text also ends with a precipitation input at method 1.
    const std::string surfaceHead = "[SurfaceRoutingModel]\n1 method\n60 interval [min]\n";
    ASSERT_NE(control.find(surfaceHead), std::string::npos);
    // The new lines go directly after the head, ahead of the body ControlFile already wrote, so
    // they are the ones read first.
    control.replace(control.find(surfaceHead), surfaceHead.size(),
                    surfaceHead + "5\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nv.stk\n0\nf.stk\n0\n0.0001\n10\n"
                                  "0.000001\n50\n1\n600\n0.01\n1\n0\nsurfstate.txt\n");
    ShellFixture f(control);
    f.AddMeteoGrids({"temperature", "precipitation"});
    f.AddVegetationGrids();
    f.AddSoilInputs(false);
    for (const char* name : {"river_depth", "river_width"}) {
        f.AddGrid(name, 0);
        // Row 3 gets depth and width 1; all other rows stay 0.
        for (int c = 1; c <= 4; ++c) f.meteoGrids.back()[3][c] = 1;
    }
    f.AddGrid("river_links", 0);
    // The soil model's concentrations of its direct runoff and interflow.
    f.AddGrid("_CONC_QD_1_", 0);
    f.AddGrid("_CONC_QI_1_", 0);
    f.settings.LogInterval = 1;
    // Slot 0 is unused. Tracer 1, named abc, writes into the temporary directory with the sta and
    // grd extensions.
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "abc";
    tracers[1].path = f.dir.path() + "/";
    tracers[1].statext = "sta";
    tracers[1].gridext = "grd";
    auto* st = f.statistics;
    const ModelSettings& s = f.settings;
    MemoryGrid* g = f.table.get();
    const int n = 2;
    int status = 0;
    // A fatal assertion inside a lambda returns only from the lambda. A nonzero status therefore
    // records a failure, and the test goes on.
    auto check = [&] { ASSERT_EQ(status, 0) << f.Console(); };

    // Index 0 is empty in names, inputs and inputPointers, so input i sits at position i.
    std::string names[] = {"", "temperature", "precipitation"};
    std::vector<std::unique_ptr<meteointerpol>> inputs(3);
    std::vector<meteointerpol*> inputPointers(3, nullptr);
    for (int i = 1; i <= 2; ++i) {
        // Each input takes the first free entry when it is constructed, so temperature and
        // precipitation get different entries.
        inputs[i] = std::make_unique<meteointerpol>(&status, &f.writer, st, 200, names[i], FindFreeGridEntry(g), s, g);
        inputs[i]->SetWarnings(1);
        inputs[i]->SetTimeStep(0);
        inputs[i]->SetStatus(1);
        inputPointers[i] = inputs[i].get();
    }
    meteointerpol* temperature = inputs[1].get();
    auto superposition =
        std::make_unique<RegionalSuperposition>(&status, &f.writer, st, 200, "RegionalSuperposition", s, g);
    auto correction =
        std::make_unique<precicorrclass>(&status, &f.writer, st, 200, inputPointers.data(), names, 2, s, g);
    check();
    // Precipitation is position 2 of names. With the input pointers given, no input is missing.
    EXPECT_EQ(correction->PrecipitationInput, 2);
    EXPECT_FALSE(correction->InputMissing);
    // Radiation correction is off by ControlFile's default, so evapotranspiration and snow receive
    // its switched-off grids. The radiation grid is null, as SectionSwitchAndGetters shows.
    auto radiation = std::make_unique<expokorrklasse>(&status, &f.writer, st, 200, "radiation_correction", s, g);
    auto evapotranspiration =
        std::make_unique<verdunstungsmodellklasse>(&status, &f.writer, st, 200, "evapotranspiration", s, g,
                                                   radiation->GetCorrectedTemperatureGrid());
    evapotranspiration->SetCorrectedRadiationGrid(radiation->GetCorrectedRadiationGrid());
    auto snow = std::make_unique<schneemodellklasse>(&status, &f.writer, st, 200, "snow_model", s, g,
                                                     radiation->GetCorrectedTemperatureGrid());
    snow->SetCorrectedRadiationGrid(radiation->GetCorrectedRadiationGrid());
    // Snow is off as well, so evapotranspiration receives its null storage grid and method 0.
    evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageGrid());
    evapotranspiration->SetSnowMethod(snow->GetSnowMethod());
    auto interception =
        std::make_unique<interzeptionsmodellklasse>(&status, &f.writer, st, 200, "interception_model", s, g,
                                                    FirstWaterHandedOn({snow->HandedOnWater(), InputWaterFlux(g)}));
    auto silting = std::make_unique<siltingupclass>(
        &status, &f.writer, st, 200, "SiltingUpModel", s, g,
        FirstWaterHandedOn({interception->HandedOnWater(), snow->HandedOnWater(), InputWaterFlux(g)}));
    check();
    auto soil = std::make_unique<unsatzonmodellklasse>(
        &status, &f.writer, st, 200, "unsatzon_model", s, g, nullptr, n,
        FirstWaterHandedOn({interception->HandedOnWater(), snow->HandedOnWater(), InputWaterFlux(g)}),
        silting->HandedOnRunoff());
    check();
    soil->UpdateMaxPumping();
    soil->SetDumpMode(0, 0);
    // Both read their lake settings under "[lake_model]" and take the soil model's ponding store.
    evapotranspiration->InitLakes("[lake_model]", soil->SharedPonding());
    snow->InitLakes("[lake_model]", soil->SharedPonding());
    auto surface = std::make_unique<surfaceroutingclass>(&status, &f.writer, st, 200, "SurfaceRoutingModel", s, g, n);
    // the soil model's grids for an irrigation table, and the tracer's
    // concentration in the water input
    for (const char* name : {"irrigation_codes", "Max_Pumping", "irrigation_amounts", "SBLOW_grid", "SBHIGH_grid",
                             "ETR2ETP", "concflux_tracer_1_input"})
        f.AddGrid(name, 0);
    // The grids added just above must be registered before this constructor, which looks them up.
    auto irrigation = std::make_unique<irrigationclass>(&status, &f.writer, st, 200, "irrigation", s, g, nullptr,
                                                        soil->GetSubbasinTable());
    auto groundwater = std::make_unique<gwflowclass>(&status, &f.writer, st, 200, "groundwater_flow", s, g, nullptr,
                                                     soil->GetSubbasinTable(), n, silting->HandedOnRunoff(),
                                                     soil->SharedPonding());
    check();
    evapotranspiration->SetSubSteps(n);
    // Set before the soil model's InitTracers in the loop below. The riverflow table then exists
    // for groundwater, routing and irrigation later on.
    soil->GroundwaterActive = groundwater->GetMethod() != 0 ? 1 : 0;
    // Each takes the tracer water of the first component above it that hands
    // some on, as the application hands it.
    const TracerFlux input = InputTracerFlux(g, 1);
    // The order matters: a component's HandedOnTracers is read only after its own InitTracers has
    // run in an earlier iteration. So snow takes irrigation's tracers, interception takes snow's,
    // and so on.
    for (teilmodellklasse* model :
         std::initializer_list<teilmodellklasse*>{irrigation.get(), snow.get(), interception.get(), silting.get(),
                                                  groundwater.get(), soil.get(), surface.get()}) {
        // FirstHandedOn is asked for tracer 1, the same count the InitTracers call below passes.
        if (model == snow.get()) snow->SetTracerInflow(FirstHandedOn(1, {irrigation->HandedOnTracers(), input}));
        if (model == interception.get())
            interception->SetTracerInflow(
                FirstHandedOn(1, {snow->HandedOnTracers(), irrigation->HandedOnTracers(), input}));
        if (model == silting.get())
            silting->SetTracerInflow(FirstHandedOn(1, {interception->HandedOnTracers(), snow->HandedOnTracers(),
                                                       irrigation->HandedOnTracers(), input}));
        if (model == soil.get()) {
            soil->SetTracerInflow(FirstHandedOn(1, {interception->HandedOnTracers(), snow->HandedOnTracers(),
                                                    irrigation->HandedOnTracers(), input}));
            soil->SetSiltingUpTracers(silting->HandedOnTracers());
        }
        model->InitTracers(&status, 1, tracers.data(), st, 200);
        check();
    }
    // Interception registered its tracer storage grid during InitTracers.
    EXPECT_GT(FindGridEntry(g, "concstor_tracer_1_interception_model", true), 0);
    // Constructed after the tracer set-up, with one tracer and the soil model's read code.
    auto routing =
        std::make_unique<abflussmodellklasse>(&status, &f.writer, st, 200, "routing_model", s, g,
                                              soil->GetSubbasinTable(), 1, tracers.data(), soil->ReadGridsCode,
                                              soil->SharedPonding());
    check();
    // Surface routing takes the soil model's tables. Once the soil model knows surface routing is
    // active, the routing's runoff input comes from surface routing.
    surface->SetQBb(soil->GetQBb());
    surface->SetKelsqd(soil->GetKelsqd());
    surface->SetKelsqi(soil->GetKelsqi());
    soil->SetSurfaceRoutingActive(1);
    routing->SetQg(surface->GetQg());
    EXPECT_EQ(routing->Qg, surface->GetQg());  // surface routing's runoff, not the soil model's
    EXPECT_NE(routing->Qg, soil->GetQg());
    routing->LinkLakeGrids(
        FirstWaterHandedOn({interception->HandedOnWater(), snow->HandedOnWater(), InputWaterFlux(g)}));
    // InitRouting runs before the irrigation demand and the riverflow tables are handed over.
    routing->InitRouting();
    routing->SetIrrigationDemand(irrigation->GetIrrigationDemand());
    groundwater->SetRiverflowTable(soil->GetRiverflowTable());
    routing->SetRiverflowTable(soil->GetRiverflowTable());
    routing->ReadStorageFile(soil->GetStorageFileName(), soil->ReadGridsCode);
    routing->SetStatus(1);
    routing->OutputDirectory = f.dir.path() + "/";  // its state at the end goes here
    irrigation->SetRiverflowTable(soil->GetRiverflowTable());
    irrigation->SetQg(soil->GetQg());
    irrigation->LinkGroundwaterTracerStorage();
    // Routing is on, so both tables are non-null, and the setters do not throw 60 as they do in
    // WiringChecks.
    IrrigationAvailability fromReservoirs = routing->GetMaxIrrigFromReservoirs();
    irrigation->SetMaxIrrigTables(routing->GetMaxIrrig(), fromReservoirs);
    irrigation->SetRoutingTargetTable(routing->GetRoutingTargetTable());
    irrigation->SetAbfrel(routing->GetAbfrel());
    irrigation->SetStatus(1);
    // SetRiverflowTable stored the soil model's table here.
    EXPECT_NE(irrigation->RiverFlows, nullptr);
    groundwater->SetQg(soil->GetQg());
    snow->SetGlacierRunoffTarget(soil->GetGlacierRunoff());
    snow->ReadStorageContent(soil->GetStorageFileName(), soil->ReadGridsCode);
    auto special = std::make_unique<SpecialOutputClass>(&status, &f.writer, st, 200, "special_output", s, g, n);
    check();

    // Two passes over the time range, as a spin-up repetition makes them.
    for (int pass = 1; pass <= 2; ++pass) {
        int64_t hour, day, month, year;
        // The temperature input supplies the date of the step for every component.
        temperature->GetActualDate(&hour, &day, &month, &year);
        // Per step: station correction, interpolation, superposition, radiation and potential
        // evapotranspiration. Then irrigation, snow, interception and silting-up, then the
        // sub-steps, and routing last.
        correction->CorrectStationData();
        for (int i = 1; i <= 2; ++i) inputs[i]->InterpolateStep(hour, day, month, year);
        superposition->RunTimeStep(hour, day, month, year);
        for (int i = 1; i <= 2; ++i) inputs[i]->WriteResultGrid();
        superposition->WriteOutputs();
        radiation->RunTimeStep(hour, day, month, year);
        evapotranspiration->PotentialEvapotranspiration(hour, day, month, year);
        irrigation->RunTimeStep(hour, day, month, year);
        evapotranspiration->SnowEvaporation(hour, day, month, year);
        snow->RunTimeStep(hour, day, month, year);
        interception->RunTimeStep(hour, day, month, year);
        silting->RunTimeStep(hour, day, month, year);
        soil->BeginTimeStep(hour, day, month, year);
        surface->BeginTimeStep(hour, day, month, year);
        evapotranspiration->BeginRealEvapotranspiration(hour, day, month, year);
        groundwater->BeginTimeStep(hour, day, month, year);
        // Runs GetSubSteps() times, here n = 2. Special output gets true and the sub-step index
        // inside the loop, and false and 0 after it.
        for (int j = 1; j <= soil->GetSubSteps(); ++j) {
            soil->RunTimeStep(hour, day, month, year);
            surface->RunTimeStep(hour, day, month, year);
            evapotranspiration->RunSubstep(hour, day, month, year);
            groundwater->RunTimeStep(hour, day, month, year);
            special->Step(hour, day, month, year, true, j);
        }
        soil->UpdateMaxPumping();
        soil->EndTimeStep(hour, day, month, year);
        surface->RouteZonesToSubbasins(hour, day, month, year);
        evapotranspiration->SumRealEvapotranspiration(hour, day, month, year);
        groundwater->WriteOutput(hour, day, month, year);
        routing->RunTimeStep(hour, day, month, year);
        special->Step(hour, day, month, year, false, 0);
        // With one row, each read ends the data. The first pass rewinds for the second; the second
        // pass leaves both inputs at the end.
        for (int i = 1; i <= 2; ++i) {
            inputs[i]->ReadNextStep();
            EXPECT_TRUE(inputs[i]->EndOfData());
            if (pass == 1) {
                inputs[i]->ResetToStart();
                inputs[i]->ReadNextStep();
            }
        }
    }
    // With LogInterval 1, components log each step together with the date of the meteorological
    // data.
    EXPECT_NE(f.Console().find("  interception_model 1.1.1990 1. h (time of meteo data)"), std::string::npos);

    for (int i = 1; i <= 2; ++i) inputs[i]->FlushStatistics();
    superposition->FlushStatistics();
    evapotranspiration->FlushStatistics();
    snow->FlushStatistics();
    interception->FlushStatistics();
    irrigation->FlushStatistics();
    silting->FlushStatistics();
    soil->FlushOutputs();
    surface->FlushStatistics();
    groundwater->FlushOutputs();
    routing->FlushOutputs();
    special->Flush();
    // Inputs are deleted in reverse order of construction.
    for (int i = 2; i >= 1; --i) inputs[i]->DeleteModule();
    // Only these six release their tracers here. Routing, the soil model and surface routing end
    // through the calls below.
    for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{
             snow.get(), interception.get(), silting.get(), irrigation.get(), groundwater.get(), superposition.get()})
        model->ReleaseTracers();
    // Read before DeleteModule, because the flag comes from the routing object.
    const int r = routing->GetMethod() != 0 ? 1 : 0;
    routing->DeleteModule();
    soil->FinishRun(r);
    silting->DeleteModule();
    // Surface routing finishes with 1 when routing or the soil model is on.
    surface->FinishRun(r == 1 || soil->GetMethod() != 0 ? 1 : 0);
    for (modelobject* component : std::initializer_list<modelobject*>{
             interception.get(), irrigation.get(), snow.get(), evapotranspiration.get(), radiation.get(),
             superposition.get(), correction.get(), groundwater.get(), special.get()})
        component->DeleteModule();

    // nothing but the fixture's own grids is left in the grid table
    for (int i = 2; i < GridTableEntries; ++i) {
        // Entry 1, the zone grid, is skipped by the loop's start at 2. Every entry the fixture did
        // not fill must be empty again, so every grid a component registered has been removed.
        if (f.OwnEntry(i)) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(f.table[i].Data, nullptr);
        EXPECT_TRUE(f.table[i].InternalName.empty());
    }
}

}  // namespace app_component_shells_test
