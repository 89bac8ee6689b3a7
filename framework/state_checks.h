#pragma once
// Checks of the values a warm start reads: every value finite and within what
// it can physically be (each file checked is noted as part of the start state,
// endstate::NoteStateRead). A grid or stack value out of range is FATAL with code
// 22, a value of a state file (the storage content file, surface routing's
// state file) with code 71; the message names the file, the cell or the
// value's label, and the value.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class DiagnosticsWriter;

namespace statecheck {

// Bounds wide enough for any real basin, narrow enough to stop a value that
// would overflow or make water.
inline constexpr double MaxWaterMm = 1.0e7;          // storages, depths [mm]
inline constexpr double MaxHeadM = 1.0e5;            // heads and levels [m]
inline constexpr double MinTemperatureC = -100.0;    // soil and pack temperatures [degC]
inline constexpr double MaxTemperatureC = 100.0;
inline constexpr double MaxConcentration = 1.0e12;   // tracer contents and concentrations
// A tracer store held as an amount may end a run a round-off below 0
// (-4e-15), which the run wrote and reads back as it is.
inline constexpr double TracerRoundOffFloor = -1e-9;
inline constexpr double MaxDischarge = 1.0e6;        // flows [m3/s]
inline constexpr double MaxVelocity = 1.0e4;       // overland flow velocities [m/s]
inline constexpr double MaxKineticEnergy = 1.0e6;    // rain's kinetic energy [J/m2]
// A carried tracer load: the most a store's water [mm] can carry at the
// highest concentration.
inline constexpr double MaxLoad = MaxConcentration * MaxWaterMm;
// A vegetation parameter (days, depths, shares, leaf areas, resistances).
inline constexpr double MaxVegetation = 1.0e6;
// Any finite value.
inline constexpr double MaxHuge = 1.0e300;
// Theta may lie a hair above saturation where the model's own arithmetic
// rounds; a tenth of a percent of volume is far below any real excess.
inline constexpr double ThetaTolerance = 1.0e-3;

struct Range {
    double Low, High;
};

// The value of cell (i, j) (and level l of a stack, 0 for a grid) may lie in
// the range this returns.
using CellRange = std::function<Range(long i, long j, int l)>;

// Every cell of `grid` that does not hold the reader's nodata value is finite
// and within `range`; else FATAL (code 22) naming `file`, the cell and the
// value. `what` says what the grid holds.
void CheckGrid(const modelobject& reader, const std::string& file, double** grid, const std::string& what,
               Range range);
// The same for the levels `firstLevel` to `lastLevel` of a stack, with a
// range that may differ from cell to cell and level to level.
void CheckStack(const modelobject& reader, const std::string& file, GridStack stack, int firstLevel, int lastLevel,
                const std::string& what, const CellRange& range);

// One value of a state file: finite and within `range`, else FATAL "error in
// storage file content reading" naming `file`, `what` and the value, thrown
// with `code`.
void CheckValue(DiagnosticsWriter* writer, const std::string& file, const std::string& what, double value,
                Range range, int code = 71);

// The values of a line of a state section, up to its comment (from the
// first "(" on): every token one whole number. False when a token is none.
bool LineValues(const std::string& line, std::vector<double>* values);
// `value` is an integer within `low` to `high` (a row, a column, a subbasin).
bool WholeWithin(double value, double low, double high);

// A reader of the state file `path` has taken the values of the current line
// of `file` (a count, a code, a formulation): the rest of the line holds no
// further value, only blanks and its comment (from the first "(" on). Else
// FATAL (code 71) naming the file, the line's number and the line; `what`
// says what the line holds.
void RequireLineEnd(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what);
// One line of a state section, read by the rule every line of a state
// follows: its values, each token up to the comment one whole number (the
// words "nan" and "inf" are taken, for the range check to name them),
// exactly `count` of them, then its comment (from the first "(" on) where
// `comment` is true, else its line end (a line cut at the end of the file is
// refused). Else FATAL (code 71) naming the file, the line's number and the
// line; `what` says what the line holds.
struct StateLine {
    FILE* File = nullptr;
    long Start = 0;  // where the line begins in the file
    std::string Text;  // without its line end
    std::vector<double> Values;
};
// The next line of `file` as it stands, unchecked (`Values` empty); false at
// the end of the file. `*ended` tells whether its line end was there.
bool NextStateLine(FILE* file, StateLine* line, bool* ended);
StateLine ReadStateLine(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what,
                        size_t count, bool comment = true);
// The next value of `file` (blanks and line ends skipped): one whole number
// within `low` to `high` (a count or code: 3, 3.0 and 3e0 are 3), else FATAL
// (code 71) naming the file, the line's number and the line; `what` says
// what the value is.
double ReadWholeValue(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what,
                      double low, double high);
// The same checks on a line already read by NextStateLine (`ended` as it
// returned it).
void TakeLineValues(DiagnosticsWriter* writer, StateLine* line, const std::string& path, const std::string& what,
                    size_t count, bool comment, bool ended);
// FATAL (code 71): the line `line` of the state file `path` `why`, naming the
// file, the line's number and the line.
[[noreturn]] void RefuseStateLine(DiagnosticsWriter* writer, const StateLine& line, const std::string& path,
                                  const std::string& why);
// A value of `line`: finite and within `range`, else refused naming the
// line, `what` and the value.
void CheckLineValue(DiagnosticsWriter* writer, const StateLine& line, const std::string& path,
                    const std::string& what, double value, Range range);

// A state file of a warm start (the storage content file, surface routing's
// state file) has been opened at `path`: noted as part of the start state,
// which is checked to come from one run once the set-up has read all of it.
void NoteStateFile(const std::string& path);

// `reader`, which is on, is about to read its state from the file
// `fileName`: a state whose record says it was written without `reader` on is
// refused (code 71), naming the sub-model.
void RequireStateOf(const modelobject& reader, const std::string& fileName);
// The same for a part of `reader`'s state that the record names `model`
// ("heat_transfer": the soil temperatures).
void RequireStateOf(const modelobject& reader, const std::string& fileName, const std::string& model);
// For the open error of `path`, a file read from the state folder
// (InitialStateDirectory) that is not there: when the folder holds no record
// of an end state either, a note that no run wrote its state there and how
// to point the run at one; else empty.
std::string NoStateNote(const std::string& path);

// The path a reader opens for `fileName` (the initial-state directory in
// front of a relative name).
std::string InputPath(const modelobject& reader, const std::string& fileName);

}  // namespace statecheck
