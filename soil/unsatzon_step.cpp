// The soil model's sub-step and the end of its time step.

#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "soil/unsatzon.h"

// Drives the soil model through one time step and then closes it. When Method is 0, RunTimeStep
// and EndTimeStep return at once. Otherwise RunTimeStep looks up the q_down grid data once and
// keeps it. It then runs the river, pumping and heat preparation, the column rows, the river
// withdrawals and RunoffAfterColumns, in that order. EndTimeStep finishes runoff, writes the
// step's grids and finishes tracers. WriteStepGrids gathers plain grids into groups and writes
// each group before the next stack, so the output follows the order of the names.
void unsatzonmodellklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    // The lookup runs again each step until q_down is found. After that, the kept pointer is used
    // and the grid is not searched again.
    if (!QDownGrid) {
        const int index = FindGrid("q_down");
        if (index > 0) QDownGrid = GridTable[index].Data;
    }
    // Every active column advances by one sub-step.
    PrepareRiverQuota();
    PreparePumping();
    PrepareHeat();
    SoilColumnRows(hour, day, month, year);
    BookRiverWithdrawals();
    RunoffAfterColumns();
}

void unsatzonmodellklasse::RunoffAfterColumns() {
    CopyHruState();
    AddRunoffToFlowTimeZones();
    AppendStackPointRecords();
    AppendTracerPointRecords(true);
    WriteFullPointBuffers();
}

void unsatzonmodellklasse::EndTimeStep(int64_t, int64_t, int64_t, int64_t) {
    if (Method == 0) return;
    EndTimeStepRunoff();
    WriteStepGrids();
    EndTimeStepTracers();
}

// The grids between two stacks go as one group: their sums in one pass over
// the rows, then each grid in its turn.
void unsatzonmodellklasse::WriteStepGrids() {
    std::vector<int> group;
    // A name counts as found only when FindGrid returns an index above 0. Other names are skipped
    // without notice.
    auto write = [&](const char* name) {
        const int index = FindGrid(name);
        if (index > 0) group.push_back(index);
    };
    // All grids in the group are written by one call. The group is then emptied so that no grid is
    // written twice.
    auto flush = [&]() {
        if (!group.empty()) WriteGridsByCode(group.data(), static_cast<int>(group.size()), true, false);
        group.clear();
    };
    auto writeStack = [&](const char* name) {
        // Flushing first means grids named before a stack are written before it, not after.
        flush();
        const int index = FindGrid(name);
        if (index > 0) WriteStackByCode(index);
    };
    write("SB_1_grid");
    write("SB_2_grid");
    write("ROOTgrid");
    for (const char* stack : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) writeStack(stack);
    for (const char* grid : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                             "macropore_infiltration"})
        write(grid);
    // This substep count grid is added only when solverMethod is 3.
    if (solverMethod == 3) write("number_of_substeps");
    for (const char* grid : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                             "infiltration_saturation", "directflow", "interflow", "baseflow"})
        write(grid);
    if (GroundwaterActive == 1) {
        write("river_infiltration");
        write("river_exfiltration");
    }
    if (PondingStorage) write("ponding_storage");
    if (DrainageFlow) write("drainage_flow");
    if (heatTransferSwitch > 0 && heatMethod > 0) {
        writeStack("Soil_Temperature_Stack");
        write("ThawDepthTMod");
    }
    // This writes whatever grids were named after the last stack.
    flush();
}
