// The grids of the snow model's set-up: state grids (new or read for a warm
// start), the slide grids with the deposition capacity and the elevation
// order, the output grids and the permafrost set-up.

#include <algorithm>
#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/parallel_rows.h"
#include "framework/state_checks.h"
#include "framework/zonalstatistic.h"
#include "surface/snowmod.h"
#include "surface/snowmod_physics.h"
#include "framework/system_reason.h"

// Collects each cell whose zone value differs from noData, with its elevation, over rows and
// columns 1..rows and 1..cols, then sorts them with LessByElevation. The stable sort keeps
// row-major scan order among cells the comparator ranks equal, so cells of the same height at
// (1,2) and (2,1) stay with (1,2) first and the order repeats from run to run.
std::vector<ElevationOrderCell> SortByElevation(double** zone, double** elevation, int rows, int cols,
                                                double noData) {
    std::vector<ElevationOrderCell> cells;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            if (zone[r][c] != noData) cells.push_back({r, c, elevation[r][c]});
    std::stable_sort(cells.begin(), cells.end(), ElevationOrderCell::LessByElevation);
    return cells;
}

// Allocates a 1-based NRows x NCols grid and records it in OwnGrids with index 0 until Register
// assigns one. Zone cells get activeValue and all others get inactiveValue.
double** schneemodellklasse::NewGrid(double activeValue, double inactiveValue) {
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.push_back({0, grid});
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(static_cast<int64_t>(NRows) * NCols))
    for (int r = 1; r <= NRows; ++r)
        for (int c = 1; c <= NCols; ++c) grid[r][c] = ZoneCell(r, c) ? activeValue : inactiveValue;
    return grid;
}

// Takes the first free table entry that FindFreeGridEntry finds from NextEntry onward and stores
// the grid there. It writes that index back into the grid's OwnGrids record, if it has one.
// NextEntry then moves past the entry, so the next call searches from there.
int schneemodellklasse::Register(double** grid, const std::string& fileName, const std::string& name, int writeCode) {
    const int index = FindFreeGridEntry(GridTable, NextEntry);
    StoreGrid(index, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);  // code 12 past entry 999
    for (OwnGrid& own : OwnGrids)
        if (own.Data == grid) own.Index = index;
    NextEntry = index + 1;
    return index;
}

// A state grid of a warm start: storages fill holes from their neighbours.
// A temperature without a value is a pack's unset temperature (the pack was
// empty when the earlier run ended) and stays unset, so that returning snow
// starts from the air temperature exactly as it would have in one long run;
// filling such cells with 273.16 K made a warm start drift from it.
double** schneemodellklasse::ReadStateGrid(const std::string& fileName, bool temperature) {
    // The state precondition for this file is checked before anything is read.
    statecheck::RequireStateOf(*this, fileName);
    double** grid = nullptr;
    // The two reads differ only in their third and last arguments.
    if (temperature)
        ReadGrid(fileName, grid, 0, true, false, 0.0, false);
    else
        ReadGrid(fileName, grid, 1, true, false, 0.0, true);
    // Recorded with index 0, like the grids from NewGrid; the caller's Register sets the real
    // index.
    OwnGrids.push_back({0, grid});
    return grid;
}

std::vector<teilmodellklasse::UnreadStore> schneemodellklasse::UnreadStores() const {
    // Returns an empty list when the method is off (Method <= 0) or when the stores are read.
    // Otherwise it lists the same stores CreateStateGrids makes, adding the two temperatures only
    // under the energy balance method.
    if (Method <= 0 || readStorageGrids == 1) return {};
    std::vector<UnreadStore> stores = {{"solid snow storage", solidLine.Grid},
                                       {"liquid snow storage", liquidLine.Grid},
                                       {"total snow storage", totalLine.Grid},
                                       {"snow days", snowDaysLine.Grid},
                                       {"snow age", snowAgeLine.Grid}};
    if (EnergyBalanceMethod()) {
        stores.push_back({"snow temperature", snowTempLine.Grid});
        stores.push_back({"surface temperature", surfTempLine.Grid});
    }
    return stores;
}

void schneemodellklasse::CreateStateGrids() {
    // One flag decides, for every state grid, whether it is read or newly made; UnreadStores tests
    // the same flag.
    const bool read = readStorageGrids == 1;
    // What a warm start reads is checked against what it can be: storages
    // and counts not negative, temperatures of a pack (K) within physical
    // bounds.
    auto state = [&](const OutputLine& line, const char* name, int* index, const char* what) {
        // A new store starts at 0 on zone cells and NoData elsewhere.
        double** grid = read ? ReadStateGrid(line.Grid, false) : NewGrid(0, NoData);
        // Only read grids are range-checked against 0..MaxWaterMm, because new ones are 0 by
        // construction.
        if (read) {
            statecheck::CheckGrid(*this, statecheck::InputPath(*this, line.Grid), grid, what,
                                  {0, statecheck::MaxWaterMm});
        }
        *index = Register(grid, line.Grid, name, line.WriteCode);
        return grid;
    };
    solidStorageGrid = state(solidLine, handover::SolidSnowStorage, &solidIndex, "solid snow storage [mm]");
    liquidStorageGrid = state(liquidLine, "snowstorage_liquid", &liquidIndex, "liquid snow storage [mm]");
    totalStorageGrid = state(totalLine, "snow_storage_total", &totalIndex, "total snow storage [mm]");
    snowDaysGrid = state(snowDaysLine, "days_snow", &daysIndex, "number of snow days");
    snowAgeGrid = state(snowAgeLine, "snow_age", &ageIndex, "snow age");
    if (EnergyBalanceMethod()) {
        auto temperature = [&](const OutputLine& line, const char* name, int* index) {
            // New temperature grids are NoData everywhere, zone cells included, so every pack
            // starts with an unset temperature, like a pack that was empty when a run ended.
            double** grid = read ? ReadStateGrid(line.Grid, true) : NewGrid(NoData, NoData);
            if (read) {
                // The bounds are given in °C and shifted to kelvin; a bound of -50 °C, for
                // example, becomes 223.15 K.
                statecheck::CheckGrid(*this, statecheck::InputPath(*this, line.Grid), grid, "temperature [K]",
                                      {273.15 + statecheck::MinTemperatureC, 273.15 + statecheck::MaxTemperatureC});
            }
            *index = Register(grid, line.Grid, name, line.WriteCode);
            return grid;
        };
        snowTempGrid = temperature(snowTempLine, "snowtemp", &snowTempIndex);
        surfTempGrid = temperature(surfTempLine, "surftemp", &surfTempIndex);
    }
}

void schneemodellklasse::CreateSlideGrids() {
    // A max_deposition grid that is already in the table and holds data is used as it is and is
    // not registered again. Only a result above 0 from FindGrid counts as found.
    const int supplied = FindGrid("max_deposition");
    if (supplied > 0 && GridTable[supplied].Data) {
        maxDepositionGrid = GridTable[supplied].Data;
    } else {
        maxDepositionGrid = NewGrid(0, NoData);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
        // Cells are independent: each zone cell's capacity comes from its slope angle, the factor
        // and maxDepositionSlope. Cells outside the zone keep NoData.
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c)
                if (ZoneCell(r, c))
                    maxDepositionGrid[r][c] =
                        snowphys::DepositionCapacity(maxDepositionFactor, slopeAngleGrid[r][c], maxDepositionSlope);
        maxDepositionIndex = Register(maxDepositionGrid, "", "max_deposition", 0);
    }

    // The k-th zone cell in row-major scan receives the row and column of the k-th cell in
    // elevation order. Scanning zone cells and reading these two grids therefore visits cells in
    // that order. If the first cell in the order is (3,4), the first zone cell gets 3 and 4.
    elevOrderRowGrid = NewGrid(NoData, NoData);
    elevOrderColGrid = NewGrid(NoData, NoData);
    const std::vector<ElevationOrderCell> order = SortByElevation(ZoneGrid, elevationGrid, NRows, NCols, NoData);
    size_t k = 0;
    for (int r = 1; r <= NRows; ++r)
        for (int c = 1; c <= NCols; ++c)
            if (ZoneCell(r, c) && k < order.size()) {
                elevOrderRowGrid[r][c] = order[k].row;
                elevOrderColGrid[r][c] = order[k].col;
                ++k;
            }
    orderRowIndex = Register(elevOrderRowGrid, "", "elev_order_row", 0);
    orderColIndex = Register(elevOrderColGrid, "", "elev_order_col", 0);

    // The slide mass grids start at 0 on zone cells and are written under their output lines' file
    // names and write codes.
    inputMassGrid = NewGrid(0, NoData);
    inputMassIndex = Register(inputMassGrid, inputMassLine.Grid, "input_mass", inputMassLine.WriteCode);
    mobileMassGrid = NewGrid(0, NoData);
    mobileMassIndex = Register(mobileMassGrid, mobileMassLine.Grid, "mobile_mass", mobileMassLine.WriteCode);
    depositionGrid = NewGrid(0, NoData);
    depositionIndex = Register(depositionGrid, depositionLine.Grid, "deposition", depositionLine.WriteCode);
}

void schneemodellklasse::CreateOutputGrids() {
    // Output grids start at 0 on zone cells and NoData elsewhere, each tied to its output line's
    // file name and write code.
    snowFractionGrid = NewGrid(0, NoData);
    snowFractionIndex = Register(snowFractionGrid, snowLine.Grid, "snow_fraction", snowLine.WriteCode);
    rainFractionGrid = NewGrid(0, NoData);
    rainFractionIndex = Register(rainFractionGrid, rainLine.Grid, "rain_fraction", rainLine.WriteCode);
    snowcoverOutflowGrid = NewGrid(0, NoData);
    outflowIndex = Register(snowcoverOutflowGrid, outflowLine.Grid, "snowcover_outflow", outflowLine.WriteCode);
    meltFromSnowcoverGrid = NewGrid(0, NoData);
    meltIndex = Register(meltFromSnowcoverGrid, meltOnlyLine.Grid, "melt_from_snowcover", meltOnlyLine.WriteCode);
}

void schneemodellklasse::SetUpPermafrost() {
    // Reuses a grid that OptionalGrid finds under this name. Otherwise it creates and registers a
    // zeroed one, so later steps get a grid either way.
    auto dayCount = [&](const char* name) {
        double** found = OptionalGrid(name);
        if (found) return found;
        double** grid = NewGrid(0, NoData);
        Register(grid, "", name, 0);
        return grid;
    };
    snowFreeDaysGrid = dayCount(handover::SnowFreeDays);
    snowCoverDaysGrid = dayCount("SnowCoverDaysGrid");
    // These three grids are taken as they are and are not created here.
    thawCoeffGrid = RequiredGrid("ThawCoeffPermaFrost");
    thawDepthGrid = RequiredGrid("PermafrostThawDepth");
    rootDepthGrid = RequiredGrid("root_depth1");

    // The control file is opened again and read from its [permafrost] section. Values are read in
    // a fixed order: method, minimum snow age, maximum SWE, statistics file name and code, then
    // reduced k_sat. That order must match the file.
    ControlFile = std::fopen(ControlFilePath.c_str(), "rt");
    if (!ControlFile) ThrowFatal("FATAL: error opening " + ControlFilePath + LastSystemReason(), 28);
    FindSection("[permafrost]", true);
    FILE* f = ControlFile;
    ReadValue(f, "%d", &permafrostMethod, "Permafrost-Method for ", &LineBuffer);
    // Any method other than 1 ends the run with code 80.
    if (permafrostMethod != 1) ThrowFatal("FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))", 80);
    ReadValue(f, "%lf", &Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ", &LineBuffer);
    ReadValue(f, "%lf", &Max_SWE_SnowFree, "Max_SWE_SnowFree for ", &LineBuffer);
    if (!ReadWord(f, &thawDepthLine.Statistics)) ControlFileError("name of thaw depth statistics file ", ModuleName);
    ReadValue(f, "%d", &thawDepthLine.StatisticsCode, "name of thaw depth statistics file ", &LineBuffer);
    ReadValue(f, "%lf", &reducedKsat, "reduced k_sat (in m/s)", &LineBuffer);
    // The statistics are made only after the thaw depth line's file name and code have been read
    // into thawDepthLine.
    statThawDepth = MakeStatistics(thawDepthLine, 4, "thaw_depth_in_m_");
    const int closed = std::fclose(ControlFile);
    // ControlFile is cleared after closing so it no longer refers to the closed stream.
    ControlFile = nullptr;
    if (closed != 0) ThrowFatal("FATAL: cannot close " + ControlFilePath, 11);
    // The flag is set only once every read above has passed.
    permafrost = true;
}
