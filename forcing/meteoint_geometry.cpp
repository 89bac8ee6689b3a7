// Station geometry of a meteorological input, set up once during
// construction: the main direction of the station mesh, the rotation of
// stations and cells into the frame of the anisotropy ellipse, the mean
// station spacing and the look-up stations of the bilinear methods; and the
// station arrays the kernels read.

#include <limits>
#include <cmath>
#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "forcing/meteoint.h"
#include "forcing/meteoint_files_set.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"

// Steps run in a fixed order because each one reads what the earlier ones set: slope and ratio,
// then the rotated station arrays, then Method, which points at those arrays, then the spacing and
// reach, which read Method, and last the mesh or look-up stations. Any throw on the way ends the
// setup with nothing after it built.
void meteointerpol::SetUpStationGeometry() {
    const StationFileReader& first = *FileSet->Station(0);
    const int method = InterpolationMethod;
    // For methods 5 to 8 the slope and ratio come from file 0's station layout and overwrite
    // whatever AnisotropySlope and AnisotropyRatio held before.
    if (method >= 5 && method <= 8) {
        const meteoint::Anisotropy estimate = meteoint::EstimateAnisotropy(first.Stations().X, first.Stations().Y);
        AnisotropySlope = estimate.SlopeDegrees;
        AnisotropyRatio = estimate.Ratio;
    }
    // Runs for every method, so from here on AnisotropySlope holds what SlopeToRadians returned,
    // and the range check and the rotation both take that value.
    AnisotropySlope = meteoint::SlopeToRadians(AnisotropySlope);
    // The regression (2) and the grid list (9) use neither slope nor ratio.
    const bool anisotropic = meteoint::UsesAnisotropy(method);
    if (anisotropic) {
        // Each range failure writes its message, when there is a writer, and throws
        // AnisotropyErrorCode before any grid or look-up data exists.
        switch (meteoint::CheckAnisotropy(AnisotropySlope, AnisotropyRatio)) {
            case meteoint::AnisotropyCheck::SlopeOutOfRange:
                if (Writer) *Writer << meteoint::SlopeOutOfRangeText << "[end-entry]";
                throw meteoint::AnisotropyErrorCode;
            case meteoint::AnisotropyCheck::RatioOutOfRange:
                if (Writer) *Writer << meteoint::RatioOutOfRangeText << "[end-entry]";
                throw meteoint::AnisotropyErrorCode;
            case meteoint::AnisotropyCheck::Ok:
                break;
        }
    }

    const int files = StationFileCount();
    // Rotation happens only for a ratio below 1. Otherwise RotatedStationX/Y stay empty, and
    // BuildMethodData then points XRot/YRot at the plain X/Y.
    if (anisotropic && AnisotropyRatio < 1) {
        CreateRotatedCoordGrids();
        for (int f = 0; f < files; ++f) {
            const StationDescription& stations = FileSet->Station(f)->Stations();
            meteoint::RotatedStations rotated =
                meteoint::RotateStationCoords(stations.X, stations.Y, XllCorner, YllCorner, AnisotropySlope);
            // Moved into members because the spans BuildMethodData takes point into these vectors,
            // so the vectors must outlive Method.
            RotatedStationX[f] = std::move(rotated.X);
            RotatedStationY[f] = std::move(rotated.Y);
        }
    }
    // Must follow the rotation: the spans taken here point at RotatedStationX/Y only when those
    // are already filled.
    BuildMethodData();

    if (Writer) {
        *Writer << "calculating average horizontal and vertical distance to the next station..."
                << "[end-entry]";
    }
    // Uses file 0's XRot/YRot, so with a ratio below 1 the spacing is measured in the rotated
    // frame, and otherwise in the plain coordinates.
    Spacing = meteoint::CalcStationDistances(Method.Files[0].XRot, Method.Files[0].YRot);
    if (Writer) {
        *Writer << "avg. horizontal distance: " << Spacing.Horizontal << " m"
                << "[end-entry]";
        *Writer << "avg. vertical   distance: " << Spacing.Vertical << " m"
                << "[end-entry]";
    }

    // Reads Method.Idw and IdwX/IdwY, so it needs BuildMethodData done and, when rotated, the
    // rotated grids that CreateRotatedCoordGrids put into IdwX/IdwY.
    CheckStationReach();

    if (method == 7 || method == 8) StationsToMesh(0);
    if (method == 5 || method == 6) {
        if (Writer) *Writer << "choosing look-up-stations...";
        const std::span<const RowExtent> extents(Extents);
        // A cell counts when it has zone data and, where a region grid exists, belongs to this
        // process's region; WarnStationsOffTheGrid uses the same test.
        const auto selected = [this](int32_t row, int32_t col) {
            return ZoneGrid[row][col] != NoData && (!Regions || Regions[row][col] == ProcessNumber);
        };
        // One "." per grid row in the entry, which ends with each file.
        const std::string rowDots(static_cast<size_t>(std::max(NRows, 0)), '.');
        // Cleared so that LookUp ends with exactly one entry per station file, entry f for file f.
        LookUp.clear();
        for (int f = 0; f < files; ++f) {
            LookUp.push_back(
                meteoint::ChooseLookUpStations(Method.Files[f], Spacing, NRows, NCols, IdwX, IdwY, extents, selected));
            if (Writer) *Writer << rowDots << "[end-entry]";
        }
    }
}

// Needs two distinct free table entries: the y search starts after xIndex, and a missing x entry
// also makes yIndex NoFreeGridEntry, so the single test covers both cases and throws 12.
void meteointerpol::CreateRotatedCoordGrids() {
    const int xIndex = FindFreeGridEntry(GridTable);
    const int yIndex = xIndex == NoFreeGridEntry ? NoFreeGridEntry : FindFreeGridEntry(GridTable, xIndex + 1);
    if (yIndex == NoFreeGridEntry) {
        if (Writer)
            *Writer << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
                    << "[end-entry]";
        throw 12;
    }
    RotatedX = matrix(1, NRows, 1, NCols, NRows);
    RotatedY = matrix(1, NRows, 1, NCols, NRows);
    meteoint::CreateRotatedCoordGrids(CoordX, CoordY, NRows, NCols, NoData, XllCorner, YllCorner, AnisotropySlope,
                                      RotatedX, RotatedY);
    const std::string xName = "CoordXRot_" + ModuleName;
    const std::string yName = "CoordYRot_" + ModuleName;
    // The grids go into the table under "CoordXRot_"/"CoordYRot_" plus the module name, and their
    // indices are kept in RotatedXIndex/RotatedYIndex.
    StoreGrid(xIndex, xName, RotatedX, nullptr, 1, xName, 0, 1, NRows);
    RotatedXIndex = xIndex;
    StoreGrid(yIndex, yName, RotatedY, nullptr, 1, yName, 0, 1, NRows);
    RotatedYIndex = yIndex;
    // From here on the inverse-distance and look-up steps query cells through the rotated grids
    // rather than the plain coordinates.
    IdwX = RotatedX;
    IdwY = RotatedY;
}

void meteointerpol::BuildMethodData() {
    Method.Method = InterpolationMethod;
    Method.NoData = NoDataBound;
    Method.GridNoData = NoData;
    // Methods that ignore anisotropy get ratio 1, so the Ratio < 1 tests in IdwSelected and
    // IdwWeightsAt keep them on the plain X/Y.
    const double ratio = meteoint::UsesAnisotropy(InterpolationMethod) ? AnisotropyRatio : 1.0;
    Method.Idw = meteoint::MakeIdwParameters(IdwWeight, MaxDistance, ratio);
    Method.IdwFraction = IdwFraction;
    // Both slots are reset first. A slot without a reader stays an empty StationFile, whose
    // StationCount is 0.
    for (int f = 0; f < 2; ++f) {
        Method.Files[f] = meteoint::StationFile{};
        const StationFileReader* reader = FileSet ? FileSet->Station(f) : nullptr;
        if (!reader) continue;
        const StationDescription& stations = reader->Stations();
        meteoint::StationFile& file = Method.Files[f];
        file.Value = reader->Values();
        file.Altitude = stations.Altitude;
        file.X = stations.X;
        file.Y = stations.Y;
        const bool rotated = !RotatedStationX[f].empty();
        file.XRot = rotated ? std::span<const double>(RotatedStationX[f]) : file.X;
        file.YRot = rotated ? std::span<const double>(RotatedStationY[f]) : file.Y;
    }
}

// For inverse distance (1, 3, 11) it counts the cells at which every station of file 0 gets weight
// 0 and records the first such cell. For the other methods it counts the cells whose nearest
// station lies beyond MaxDistance and keeps the largest such distance.
void meteointerpol::CheckStationReach() {
    AllStationsInReach = true;
    CellsOutOfReach = 0;
    const meteoint::StationFile& file = Method.Files[0];
    // File 0's X holds n + 1 elements with element 0 unused; an empty array gives n = 0.
    const size_t n = file.X.size() > 0 ? file.X.size() - 1 : 0;
    const int method = InterpolationMethod;
    // With no stations, or for the regression (2) or grid list (9), CellsOutOfReach stays 0 and
    // ReachCells keeps its old value.
    if (n == 0 || method == 2 || method == 9) return;
    // The regression fitted to the stations reaches every cell; its trend
    // plane takes the stations' coordinates.
    if (method == 10) {
        // Null means only stations far off the grid are reported; none is reported as unweighted.
        WarnStationsOffTheGrid(nullptr);
        return;
    }
    const bool inverseDistance = method == 1 || method == 3 || method == 11;
    // Sized n + 1 because IdwWeightsAt writes w[1..n]. The weights ignore whether a station's
    // value is valid.
    std::vector<double> w(n + 1, 0.0);
    // Inverse distance: the stations that weigh at some cell.
    std::vector<char> weighted(n + 1, 0);
    int64_t cells = 0, outOfReach = 0;
    double farthest = 0;  // the largest distance from a cell to its nearest station [m]
    for (int32_t row = 1; row <= NRows; ++row) {
        const RowExtent extent = Extents[static_cast<size_t>(row)];
        for (int32_t col = extent.first; col <= extent.last; ++col) {
            if (ZoneGrid[row][col] == NoData) continue;
            ++cells;
            if (inverseDistance) {
                // The weights the inverse distance gives every station.
                meteoint::IdwWeightsAt(file, Method.Idw, IdwX[row][col], IdwY[row][col], w.data());
                bool any = false;
                for (size_t i = 1; i <= n; ++i) {
                    if (w[i] > 0) {
                        any = true;
                        weighted[i] = 1;
                    } else {
                        AllStationsInReach = false;
                    }
                }
                // The post-increment makes the test true only for the first out-of-reach cell: the
                // third such cell finds outOfReach at 2 and records nothing.
                if (!any && outOfReach++ == 0) {
                    // The first cell out of reach, named if the run refuses it.
                    double nearest = std::numeric_limits<double>::infinity();
                    for (size_t i = 1; i <= n; ++i) {
                        // A plain distance in the rotated frame, without the ratio scaling that
                        // StationWeight applies to the x difference.
                        nearest = std::min(nearest, std::hypot(file.XRot[i] - IdwX[row][col],
                                                               file.YRot[i] - IdwY[row][col]));
                    }
                    FirstCellOutOfReach = {row, col, CoordX[row][col], CoordY[row][col], nearest};
                }
            } else {
                // These methods use the unrotated station and cell coordinates.
                double nearest = std::numeric_limits<double>::infinity();
                for (size_t i = 1; i <= n; ++i) {
                    const double dx = file.X[i] - CoordX[row][col];
                    const double dy = file.Y[i] - CoordY[row][col];
                    nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
                }
                if (nearest > MaxDistance) {
                    ++outOfReach;
                    farthest = std::max(farthest, nearest);
                }
            }
        }
    }
    WarnStationsOffTheGrid(inverseDistance ? &weighted : nullptr);
    // Only inverse distance sets CellsOutOfReach, so CheckBeforeTheRun's fatal test never fires
    // for the other methods; ReachCells is set for all of them.
    if (inverseDistance) CellsOutOfReach = outOfReach;
    ReachCells = cells;
    // With no writer the counts are still stored; only the warning is skipped.
    if (outOfReach == 0 || !Writer) return;
    const std::string& fileName = FileSet->Station(0)->FileName();
    if (inverseDistance) {
        // The cells' own WARNINGs of each step are of the same cause.
        Writer->Cause(NoStationInRadiusCause());
        *Writer << "WARNING: " << ModuleName << ": " << outOfReach << " of " << cells
                << " cells have no station of " << fileName << " within the maximum distance of " << MaxDistance
                << (InterpolationMethod == 1
                        ? " m; their value is missing in every step"
                        : " m; they take the regression's value alone, without the inverse distance's share")
                << " (check the station coordinates and the maximum distance)[end-entry]";
    } else {
        *Writer << "WARNING: " << ModuleName << ": method " << method << " takes the stations of " << fileName
                << " at any distance: " << outOfReach << " of " << cells
                << " cells lie farther than the maximum distance of " << MaxDistance
                << " m from every station (up to " << farthest
                << " m); check the station coordinates and the maximum distance[end-entry]";
    }
}

// For each station file, takes every station's distance to the nearest selected cell. It warns
// when that distance exceeds farOff or, for file 0 only, when the station got no positive weight
// at any cell.
void meteointerpol::WarnStationsOffTheGrid(const std::vector<char>* weighted) {
    if (!Writer) return;
    // Farther than this from every cell, a station cannot be meant in the
    // grid's coordinates: ten times the grid's extent, at least 100 km.
    const double extent = std::max(NCols, NRows) * CellSize;
    const double farOff = std::max(10 * extent, 100000.0);
    // Coordinates of degrees beside a grid that lies elsewhere.
    const bool gridInDegrees = std::fabs(XllCorner) <= 180 && std::fabs(YllCorner) <= 90;
    for (int f = 0; f < StationFileCount(); ++f) {
        const meteoint::StationFile& file = Method.Files[f];
        const std::vector<double> nearest = meteoint::NearestCellDistances(
            file.X, file.Y, CoordX, CoordY, NRows, Extents, [this](int32_t row, int32_t col) {
                return ZoneGrid[row][col] != NoData && (!Regions || Regions[row][col] == ProcessNumber);
            });
        const std::string& fileName = FileSet->Station(f)->FileName();
        for (size_t i = 1; i < nearest.size(); ++i) {
            const double d = nearest[i];
            const bool unreached = f == 0 && weighted && i < weighted->size() && !(*weighted)[i];
            // The negated comparison treats a NaN distance as not far.
            if (!unreached && !(d > farOff)) continue;
            *Writer << "WARNING: " << ModuleName << ": station " << static_cast<int64_t>(i) << " of " << fileName
                    << " (x=" << file.X[i] << ", y=" << file.Y[i] << ") lies "
                    << static_cast<int64_t>(std::llround(std::min(d, 1e18))) << " m from the nearest cell of the grid";
            if (unreached) {
                *Writer << ", beyond the maximum distance of " << MaxDistance << " m: it takes no part in the "
                        << (InterpolationMethod == 11 ? "inverse-distance weighting (only in the elevation regression)"
                                                      : "interpolation");
            } else {
                *Writer << ", more than " << farOff
                        << " m (ten times the grid's extent, at least 100 km): its coordinates cannot be in the "
                           "grid's projection";
            }
            // The hint about degrees is added only when the grid's corner is not degree-like and
            // both station coordinates are.
            if (!gridInDegrees && std::fabs(file.X[i]) <= 180 && std::fabs(file.Y[i]) <= 90) {
                *Writer << " (its coordinates look like degrees of longitude and latitude, the grid's do not)";
            }
            *Writer << "; check the coordinates in lines 3 and 4 of the file[end-entry]";
        }
    }
}

// For each station file, finds each station's grid cell and collects the stations whose altitude
// differs from ElevationGrid there by more than AltitudeWarningMetres. Each file gets one warning
// that lists them all; stations outside the grid are skipped.
void meteointerpol::WarnStationAltitudes() {
    if (!Writer || !ElevationGrid || CellSize <= 0) return;
    const std::string& dem = GridTable[2].FileName;
    for (int f = 0; f < StationFileCount(); ++f) {
        const meteoint::StationFile& file = Method.Files[f];
        std::string listed;
        int64_t count = 0;
        for (size_t i = 1; i < file.X.size() && i < file.Altitude.size(); ++i) {
            // The station's cell, without moving a station outside the grid
            // onto its edge.
            const double across = std::floor((file.X[i] - XllCorner) / CellSize);
            const double up = std::floor((file.Y[i] - YllCorner) / CellSize);
            if (!(across >= 0 && across < NCols && up >= 0 && up < NRows)) continue;
            // Row 1 is the top row. Example: corner (0, 0), cell 100 m, 50 rows; a station at
            // (250, 30) gives across 2 and up 0, so column 3 and row 50.
            const int32_t col = static_cast<int32_t>(across) + 1;
            const int32_t row = NRows - static_cast<int32_t>(up);
            const double surface = ElevationGrid[row][col];
            const double altitude = file.Altitude[i];
            // A NaN difference also fails the negated test and is skipped.
            if (surface == NoData || altitude == NoData || !(std::fabs(altitude - surface) > AltitudeWarningMetres))
                continue;
            std::ostringstream one;
            one << "station " << i << " at " << altitude << " m, the elevation model " << surface << " m (row " << row
                << ", column " << col << ")";
            // The post-increment puts "; " before every entry except the first.
            listed += (count++ ? "; " : "") + one.str();
        }
        if (count == 0) continue;
        *Writer << "WARNING: " << ModuleName << ": the altitude of " << count << (count == 1 ? " station" : " stations")
                << " of " << FileSet->Station(f)->FileName() << " differs by more than " << AltitudeWarningMetres
                << " m from the elevation model " << dem << " at the station's cell: " << listed
                << "; is one of them in other units (feet), or are the station coordinates in another system "
                   "than the grid's?[end-entry]";
    }
}

// Modules whose name contains irrigation_amounts return before ValuesRequired is set, so the field
// keeps its earlier value for them.
void meteointerpol::CheckBeforeTheRun() {
    const int method = InterpolationMethod;
    if (method != 2 && method != 9 && FileSet && FileSet->Station(0)) WarnStationAltitudes();
    // Irrigation amounts are missing wherever nothing is irrigated.
    if (ModuleName.find("irrigation_amounts") != std::string::npos) return;
    ValuesRequired = true;
    // Only method 1 stops the run here: for 3 and 11, InterpolateCellValue falls back to the
    // regression when the inverse distance is missing.
    if (method != 1 || CellsOutOfReach == 0) return;
    const CellOutOfReach& cell = FirstCellOutOfReach;
    if (Writer) {
        *Writer << "FATAL: " << ModuleName << ": " << CellsOutOfReach << " of " << ReachCells
                << " cells have no station of " << FileSet->Station(0)->FileName() << " within the maximum distance of "
                << MaxDistance << " m of [" << ModuleName << "] (the first at row " << cell.Row << ", column "
                << cell.Column << ", x=" << cell.X << ", y=" << cell.Y << ", its nearest station "
                << static_cast<int64_t>(std::llround(std::min(cell.NearestStation, 1e18)))
                << " m away), so their value would be missing in every step from " << Settings.StartDay << "."
                << Settings.StartMonth << "." << Settings.StartYear << " " << Settings.StartHour
                << " h on; check the station coordinates in lines 3 and 4 of the file and the maximum distance"
                << "[end-entry]";
    }
    // Thrown whether or not a writer exists.
    throw NoValueCode;
}
