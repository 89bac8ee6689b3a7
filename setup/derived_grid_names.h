#pragma once
// File names of the grids that the set-up derives from a source grid: the
// source's file name without its directory and extension, followed by a
// suffix of the form ".$xx" (".$sl" slope, ".$csx" cell width, ...).

#include <string>

// Suffixes of the derived grids.
inline constexpr const char* SlopeAngleSuffix = ".$sl";
inline constexpr const char* SlopeAspectSuffix = ".$ex";
inline constexpr const char* CellSizeXSuffix = ".$csx";
inline constexpr const char* CellSizeYSuffix = ".$csy";
inline constexpr const char* RelCellAreaSuffix = ".$rca";
inline constexpr const char* CoordXSuffix = ".$cx";
inline constexpr const char* CoordYSuffix = ".$cy";
inline constexpr const char* RegionGridSuffix = ".$r1";
inline constexpr const char* Regions2Suffix = ".$r2";
inline constexpr const char* Regions3Suffix = ".$r3";
inline constexpr const char* Weights1Suffix = ".$w1";
inline constexpr const char* Weights2Suffix = ".$w2";
inline constexpr const char* Weights3Suffix = ".$w3";

// The source's file name, without its directory, up to (not including) its
// last "." followed by the suffix; the whole file name followed by the suffix
// when it has no ".". The grid is written to the output directory like every
// output: a source in a folder the run may not write into ("../input/dem.asc",
// "/data/dem.asc") gives "dem.$sl" there, never a file beside the source.
// A "." in a directory name never counts: "data.v2/dem" gives "dem.$sl".
std::string DerivedGridFileName(const std::string& sourceFileName, const std::string& suffix);
