// Point output of the control cell (one row per sub-step, buffered and
// appended to the point files), the flushing of the soil model's outputs and
// its model end: the soil-water report, the last point rows, the statistics
// writers closed in order and everything released.

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/signals.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"

namespace {

// The next free record of a buffer (the caller has written full buffers).
DatedRow* NextRecord(ControlPointBuffer& buffer, int64_t year, int64_t month, int64_t day, int64_t hour) {
    // Returns null when full, and the step's row is then dropped rather than overwritten. Rows are
    // numbered from 1 because of the pre-increment.
    if (buffer.Fill >= buffer.Capacity) return nullptr;
    DatedRow* row = &buffer.Rows[static_cast<size_t>(++buffer.Fill)];
    row->Year = year;
    row->Month = month;
    row->Day = day;
    row->Hour = hour;
    return row;
}

}  // namespace

// Appends rows 1..fill with values first..last to the file and resets fill only after success. On
// a throw, the rows stay buffered. The FILE* argument is not used.
void unsatzonmodellklasse::WritePointBuffer(FILE*, const std::string& fileName, int64_t* fill, DatedRow* records,
                                            int first, int last) {
    // An empty buffer opens no file and writes no log line.
    if (*fill == 0) return;
    const CtrlCIgnored quiet;
    // A last of 0 means up to maxLayers, which is how the range tables encode the layer files.
    if (last == 0) last = maxLayers;
    if (Writer) *Writer << "write " << fileName << "[end-entry]";
    FILE* file = fileuses::OpenClaimed(fileName.c_str(), "a+");
    if (!file) {
        if (Writer) *Writer << "FATAL: \nerror opening file " << fileName << "[end-entry]";
        throw 65;
    }
    bool ok = true;
    for (int64_t r = 1; r <= *fill && ok; ++r) {
        const DatedRow& row = records[r];
        ok = std::fprintf(file, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, row.Year, row.Month, row.Day,
                          row.Hour) >= 0;
        for (int v = first; v <= last && ok; ++v) ok = std::fprintf(file, "\t%g", row.Values[v]) >= 0;
        if (ok) ok = std::fputc('\n', file) != EOF;
    }
    // The close is always done, and a failed flush on close fails the write.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        // Rows that did not reach the file are not reported as written.
        if (Writer) {
            *Writer << "FATAL: \nerror writing file " << fileName << fileuses::IncompleteNote(fileName)
                    << "[end-entry]";
        }
        throw 65;
    }
    // The report counts maxLayers·8+32 bytes per row for every file. For example, maxLayers 5 and
    // 100 rows give 7200.
    if (Writer) {
        *Writer << "(" << (static_cast<int64_t>(maxLayers) * 8 + 32) * *fill << " of " << zonalstatistic::BufferBytes
                << " buffer-bytes)" << "[end-entry]";
    }
    *fill = 0;
}

void unsatzonmodellklasse::AppendStackPointRecords() {
    if (!PointOutput) return;
    const int r = controlRow, c = controlColumn;
    auto append = [&](ControlPointBuffer& buffer, GridStack stack) {
        // A missing stack, or a buffer never allocated (Capacity 0), is skipped. Index 0 of a
        // stack row is left untouched.
        if (!stack || buffer.Capacity == 0) return;
        DatedRow* row = NextRecord(buffer, StepYear, StepMonth, StepDay, StepHour);
        if (!row) return;
        for (int l = 1; l <= maxLayers; ++l) row->Values[l] = stack[r][c][l];
    };
    append(PointBuffers[QBottomFile], QDown);
    append(PointBuffers[ThetaFile], Theta);
    append(PointBuffers[HhydFile], HydraulicHeads);
    // Temperature rows need a heat method as well as heat transfer.
    if (heatTransferSwitch > 0 && heatMethod > 0) append(PointBuffers[PointFiles], SoilTemperature);
}

void unsatzonmodellklasse::AppendCellPointRecords(int row, int column, const double* etr,
                                                  const double* layerInterflow, double infiltration) {
    // Cells of response units copy their master: no rows of their own.
    if (!PointOutput || MasterHydrologicResponseUnits) return;
    const int L = maxLayers;
    // Each buffer takes its row on its own, so a full one drops its row while the others still
    // fill.
    if (DatedRow* record = NextRecord(PointBuffers[EtrFile], StepYear, StepMonth, StepDay, StepHour))
        for (int l = 0; l <= L; ++l) record->Values[l] = etr[l];
    if (DatedRow* record = NextRecord(PointBuffers[InterflowFile], StepYear, StepMonth, StepDay, StepHour))
        for (int l = 1; l <= L; ++l) record->Values[l] = layerInterflow[l];
    DatedRow* record = NextRecord(PointBuffers[OtherDataFile], StepYear, StepMonth, StepDay, StepHour);
    if (!record) return;
    // A missing grid gives NoData in its column.
    auto at = [&](double** grid) { return grid ? grid[row][column] : NoData; };
    double** const grids[] = {DirectFlow, InterFlow, Baseflow, nullptr, RiverInfiltration, RiverExfiltration,
                              GroundwaterRecharge, CapillarUprise, Percolation, MacroporeInfiltration, DrainageFlow,
                              PondingStorage, InfiltrationExcess, GroundwaterDistance, GroundwaterLevel, RootGrid,
                              Albedo, SurfaceEvaporationResistance};
    int v = 0;
    // The 18 grids fill values 1..18. The null fourth slot gives NoData there, and the next line
    // overwrites it.
    for (double** g : grids) record->Values[++v] = at(g);
    record->Values[4] = infiltration;
    // Vegetation values follow from 19 on, six per layer, in the header's order.
    for (int k = 1; k <= vegetationLayers; ++k) {
        const size_t i = static_cast<size_t>(k);
        for (double** g : {LeafArea[i], Coverage[i], CanopyResistance[i], InterceptResistance[i], RootDepth[i],
                           Roughness[i]})
            record->Values[++v] = at(g);
    }
}

void unsatzonmodellklasse::AppendControlCellRecords(int row, int column, std::span<const double> layerEtr,
                                                    std::span<const double> layerInterflow, double surfaceFlux,
                                                    double mmPerRate) {
    const size_t n1 = static_cast<size_t>(maxLayers) + 1;
    std::vector<double> etr(n1, 0.0), interflow(n1, 0.0);
    // Copies only as far as both spans and maxLayers+1 reach; layers left out stay 0. Each rate is
    // turned into mm by mmPerRate.
    for (size_t l = 0; l < n1 && l < layerEtr.size() && l < layerInterflow.size(); ++l) {
        etr[l] = layerEtr[l] * mmPerRate;
        interflow[l] = layerInterflow[l] * mmPerRate;
    }
    // The sign is flipped. For example, a surfaceFlux of −0.002 with mmPerRate 600 gives an
    // infiltration of 1.2.
    AppendCellPointRecords(row, column, etr.data(), interflow.data(), -surfaceFlux * mmPerRate);
}

// Buffers in the order the files are written, with their value ranges.
void unsatzonmodellklasse::WritePointBuffers() {
    // Every buffer is written, whatever its fill. Empty ones return at once inside
    // WritePointBuffer.
    if (!PointOutput) return;
    struct Range {
        int File, First, Last;
    };
    const Range ranges[] = {{QBottomFile, 1, 0}, {ThetaFile, 1, 0},    {HhydFile, 1, 0},
                            {OtherDataFile, 1, 18 + 6 * vegetationLayers}, {EtrFile, 0, 0},
                            {InterflowFile, 1, 0}};
    for (const Range& r : ranges) {
        ControlPointBuffer& b = PointBuffers[r.File];
        WritePointBuffer(nullptr, PointFileNames[r.File], &b.Fill, b.Rows.data(), r.First, r.Last);
    }
    if (heatTransferSwitch > 0) {
        ControlPointBuffer& b = PointBuffers[PointFiles];
        WritePointBuffer(nullptr, TemperatureFileName, &b.Fill, b.Rows.data(), 1, 0);
    }
}

void unsatzonmodellklasse::WriteFullPointBuffers() {
    if (!PointOutput) return;
    bool full = false;
    // Buffers never allocated have Capacity 0 and never count as full.
    for (const ControlPointBuffer& b : PointBuffers) full = full || (b.Capacity > 0 && b.Fill >= b.Capacity);
    if (!full) return;
    // Only the full ones are written; the others keep filling.
    struct Range {
        int File, First, Last;
    };
    // This table lists the temperature buffer too. Its name comes from TemperatureFileName in the
    // loop below.
    const Range ranges[] = {{QBottomFile, 1, 0}, {ThetaFile, 1, 0},    {HhydFile, 1, 0},
                            {PointFiles, 1, 0},  {OtherDataFile, 1, 18 + 6 * vegetationLayers},
                            {EtrFile, 0, 0},     {InterflowFile, 1, 0}};
    for (const Range& r : ranges) {
        ControlPointBuffer& b = PointBuffers[r.File];
        if (b.Capacity == 0 || b.Fill < b.Capacity) continue;
        const std::string& name = r.File == PointFiles ? TemperatureFileName : PointFileNames[r.File];
        WritePointBuffer(nullptr, name, &b.Fill, b.Rows.data(), r.First, r.Last);
    }
}

unsatzonmodellklasse::SoilWaterMeans unsatzonmodellklasse::MeanSoilWater(int layers) const {
    double ice = 0, free = 0, area = 0;
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            // Skips NoData and any id that is not positive; the negated test also drops NaN. With
            // a region grid, only this process's cells count.
            if (SubbasinGrid[i][j] == NoData || !(SubbasinGrid[i][j] > 0)) continue;
            if (Regions && Regions[i][j] != ProcessNumber) continue;
            const double g = GlacierShare(i, j);
            const double w = CellWeight(i, j);
            const SoilType& soil = CellSoil(i, j);
            for (int l = 1; l <= layers; ++l) {
                const double dz = soil.thickness[static_cast<size_t>(l)];
                // The unglacierised part holds the cell's actual theta. The glacierised share is
                // counted at saturation. For example, w 1, g 0.25, dz 0.4, theta 0.3 and theta_sat
                // 0.5 give 0.09 free and 0.05 ice.
                free += w * Theta[i][j][l] * dz * (1 - g);
                ice += w * soil.theta_sat[static_cast<size_t>(l)] * dz * g;
            }
            area += w;
        }
    }
    SoilWaterMeans means;
    // With no cell counted, the means keep their default values instead of dividing by zero.
    if (area > 0) {
        means.Unglacierised = free / area;
        means.Glacierised = ice / area;
    }
    return means;
}

void unsatzonmodellklasse::WriteMeanSoilWater(FILE* log, int layers, const char* moment) const {
    const SoilWaterMeans means = MeanSoilWater(layers);
    // The total is the sum of the two weighted means, since both share the same area divisor.
    std::fprintf(log, "mean soil water content for all cells at %s: %lf m^3/m^2\n", moment,
                 means.Unglacierised + means.Glacierised);
    std::fprintf(log,
                 "mean soil water content for unglacierized or only partly unglacierized cells at %s: %lf "
                 "m^3/m^2\n",
                 moment, means.Unglacierised);
    std::fprintf(log, "mean soil water content for partly or completely glacierized cells at %s: %lf m^3/m^2\n",
                 moment, means.Glacierised);
}

void unsatzonmodellklasse::WriteModelEndReport() {
    const std::string name = "modell_" + std::to_string(ProcessNumber) + ".log";
    FILE* log = OpenLogFile(name);
    if (!log) {
        if (Writer) *Writer << "WARNING: log file " << name << " could not be opened" << "[end-entry]";
        return;
    }
    // Takes the layer count of soil type 1 when soil types exist, and maxLayers otherwise. It is
    // used for both the control cell and the means.
    const int L = soilTypes ? soilTypes[1].LayerCount : maxLayers;
    if (PointOutput) {
        const SoilType& soil = CellSoil(controlRow, controlColumn);
        double water = 0;
        for (int l = 1; l <= L; ++l)
            water += Theta[controlRow][controlColumn][l] * soil.thickness[static_cast<size_t>(l)] * 1000;
        std::fprintf(log, "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                     ProcessNumber, controlRow, controlColumn, water);
    }
    if (ProcessNumber == 0) WriteMeanSoilWater(log, L, "model-end");
    CloseLogFile(log, name, Writer);
}

void unsatzonmodellklasse::FlushOutputs() {
    // Method 0 means the soil model is not run, so nothing is flushed.
    if (Method == 0) return;
    WritePointBuffers();
    WriteTracerPointBuffers();
    FlushTracerStatistics();
    const StatisticsWriter order[] = {wQD,    wQI,    wQB,    wQg,      wSB_1,  wSB_2, wIMMO, wROOT,  wGWSTAND,
                                      wGWN,   wINFILT, wMACRO, wSUBSTEPS, wINFEX, wPOND, wQDRAIN, wTHAW, wGWIN, wGWEX};
    // Only writers that exist and are switched on are flushed.
    for (StatisticsWriter w : order)
        if (Statistics[w] && Statistics[w]->IsOn()) Statistics[w]->Flush();
}

void unsatzonmodellklasse::FinishRun(int append) {
    // The deleted check makes a second call do nothing.
    if (Deleted()) return;
    if (Method > 0) {
        GlacierSubbasins.clear();
        // The reports and the last point rows are written only when Status is 1. Tracers, buffers
        // and writers are released in every case.
        if (Status == 1) WriteModelEndReport();
        if (Status == 1) WriteStorageContent(append != 0);
        ReleaseTracers();
        UnsatzonOptionTag.clear();
        if (Status == 1) WritePointBuffers();
        // This must follow the write above, since the reset drops the buffered rows and their
        // fill.
        for (ControlPointBuffer& b : PointBuffers) b = ControlPointBuffer{};
        const StatisticsWriter order[] = {wINFEX, wQD,   wQI,    wQB,    wQg,     wSB_1,  wSB_2,     wIMMO,  wROOT,
                                          wGWSTAND, wGWN, wINFILT, wMACRO, wSUBSTEPS, wQDRAIN, wPOND, wTHAW, wGWIN, wGWEX};
        for (StatisticsWriter w : order)
            if (Statistics[w]) Statistics[w]->Close();
        ReleaseAll();
    }
    // Runs even when Method is 0, so the module is always deleted.
    modelobject::DeleteModule();
}
