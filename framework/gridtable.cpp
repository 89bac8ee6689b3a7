/*
 * Manages the model's table of in-memory grids and stacks, looked up by internal name between
 * FirstGridIndex and LastGridIndex. StoreGrid fills an entry and splits its write code into
 * decimal digits. These digits decide which sum, minimum, maximum and vegetation aggregates are
 * allocated and which output file names are claimed. ReleaseGrid empties an entry but keeps it
 * marked as used. Name lookups stop at the first entry that never held a name, so a released entry
 * does not hide the entries after it. Failed lookups are reported to Writer and thrown as 33, and
 * bad indexes as 12.
 */
#include "framework/gridtable.h"

#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/gridfiles.h"
#include "framework/writecode.h"
#include "framework/modelobject.h"

// All GridTableEntries entries start default-constructed, which GridEntryFree treats as free.
std::unique_ptr<MemoryGrid[]> CreateGridTable() { return std::make_unique<MemoryGrid[]>(GridTableEntries); }

// An entry is free only if it was never used and holds nothing. A released entry keeps EverUsed,
// so it is never handed out again.
bool GridEntryFree(const MemoryGrid& entry) {
    return !entry.EverUsed && entry.InternalName.empty() && entry.FileName.empty() && !entry.Data && !entry.Stack;
}

// A start below FirstGridIndex is raised to it. A null table, or no free entry up to
// LastGridIndex, gives NoFreeGridEntry.
int FindFreeGridEntry(const MemoryGrid* table, int from) {
    if (!table) return NoFreeGridEntry;
    for (int i = from < FirstGridIndex ? FirstGridIndex : from; i <= LastGridIndex; ++i) {
        if (GridEntryFree(table[i])) return i;
    }
    return NoFreeGridEntry;
}

// Returns 0 when the name is absent. With requireData, a matching entry whose Data is null is
// skipped and the search goes on.
int FindGridEntry(const MemoryGrid* table, const std::string& name, bool requireData) {
    if (!table) return 0;
    for (int i = FirstGridIndex; i <= LastGridIndex; ++i) {
        const MemoryGrid& entry = table[i];
        if (!entry.EverUsed && entry.InternalName.empty()) return 0;  // never held a name: end of the table
        if (entry.InternalName == name && (!requireData || entry.Data)) return i;
    }
    return 0;
}

int modelobject::FindGrid(const std::string& name) { return FindGridEntry(GridTable, name, true); }

// Finds the name whether or not its entry holds data; a missing name is reported and throws 33.
int modelobject::GetGridIndex(const std::string& name) {
    const int index = FindGridEntry(GridTable, name, false);
    if (index > 0) return index;
    if (Writer) {
        *Writer << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << name
                << " not found in memory,\nThese data are needed within " << ModuleName
                << " \nif they are interpolated data, please specify an interpolator for\n" << name
                << " in the control file or read it in as a standardfile,\n"
                   "-----------------------------------------------------------\n"
                << "[end-entry]";
    }
    throw 33;
}

// Null both when the name is absent and when its entry has no data.
double** modelobject::OptionalGrid(const std::string& name) {
    const int index = FindGrid(name);
    return index > 0 ? GridTable[index].Data : nullptr;
}

double** modelobject::RequiredGrid(const std::string& name) {
    const int index = GetGridIndex(name);  // reports a missing grid (code 33)
    // The name may exist without data, as with a stack entry; this is reported separately, also as
    // 33.
    if (GridTable[index].Data) return GridTable[index].Data;
    if (Writer) *Writer << "FATAL: the grid " << name << " holds no data (needed by " << ModuleName << ")[end-entry]";
    throw 33;
}

// Names are tried in the order given, so if name2 and name3 are both present, name2's index is
// returned.
int modelobject::FindOneOfThreeGrids(const std::string& name1, const std::string& name2, const std::string& name3) {
    for (const std::string* name : {&name1, &name2, &name3}) {
        const int index = FindGridEntry(GridTable, *name, false);
        if (index > 0) return index;
    }
    ReportNoneOfGrids({name1, name2, name3});
}

int modelobject::FindOneOfFourGrids(const std::string& name1, const std::string& name2, const std::string& name3,
                                    const std::string& name4) {
    for (const std::string* name : {&name1, &name2, &name3, &name4}) {
        const int index = FindGridEntry(GridTable, *name, false);
        if (index > 0) return index;
    }
    ReportNoneOfGrids({name1, name2, name3, name4});
}

void modelobject::ReportNoneOfGrids(const std::vector<std::string>& names) {
    std::string list;
    // Joins the names as "a, b or c"; a single name stands alone.
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    if (Writer) {
        *Writer << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
                << "Wether " << list << " \nwhere found in memory,\n"
                << "One of these data sets has to be present within " << ModuleName << " \n"
                << "If the data are to be interpolated, please specify an interpolatior for\n" << list
                << " in the control file,\n"
                << "or read it as a standard grid \n"
                << "-----------------------------------------------------------------------\n"
                << "[end-entry]";
    }
    throw 33;
}

// The message tells three cases apart: no table, an index above LastGridIndex, or any other
// out-of-range index.
void modelobject::CheckGridIndex(int index) {
    if (GridTable && index >= FirstGridIndex && index <= LastGridIndex) return;
    if (Writer) {
        if (!GridTable) {
            *Writer << "FATAL: no grid table in " << ModuleName << "[end-entry]";
        } else if (index > LastGridIndex) {
            *Writer << "FATAL: no free grid in memory,(max. " << NoFreeGridEntry << ")!" << "[end-entry]";
        } else {
            *Writer << "FATAL: invalid grid index " << index << " in " << ModuleName << " (valid: "
                    << FirstGridIndex << " to " << LastGridIndex << ")!" << "[end-entry]";
        }
    }
    throw 12;
}

namespace {

// Frees with the row range and column count recorded in the entry when the aggregate was
// allocated, then clears the file name.
void FreeAggregate(memory_handling& owner, double**& grid, std::string& name, const MemoryGrid& entry) {
    if (grid) owner.free_matrix(grid, entry.FirstRow, entry.LastRow, 1, entry.AggregateColumns);
    grid = nullptr;
    name.clear();
}

void FreeAggregates(memory_handling& owner, MemoryGrid& entry) {
    FreeAggregate(owner, entry.SumGrid, entry.SumFileName, entry);
    FreeAggregate(owner, entry.MinGrid, entry.MinFileName, entry);
    FreeAggregate(owner, entry.MaxGrid, entry.MaxFileName, entry);
    FreeAggregate(owner, entry.VegGrid, entry.VegFileName, entry);
}

}  // namespace

// The files a write code will write: the plain name, ".filled", the run's
// sum or mean, minimum and maximum, and the names taken from a date (dated
// snapshots, sums and means of a year, month or day, vegetation periods).
// No other output may write them, and none may be a file the run reads; a
// name that is a folder is refused with the code of a failed write.
namespace {

// The tails of the names taken from a date, as a regular expression.
std::string DatedTails(const MemoryGrid& entry) {
    std::vector<std::string> tails;
    const bool datedSnapshot = entry.Stack ? (entry.UnitsDigit == 2 || entry.UnitsDigit == 5)
                                           : (entry.UnitsDigit == 2 || (entry.UnitsDigit >= 5 && entry.UnitsDigit <= 7));
    if (datedSnapshot) tails.push_back("_[0-9]{8,}\\.[0-9]{3,}(_[0-9]{3,})?");
    // A stack without grid data gets no period or vegetation tails.
    if (!entry.Stack || entry.Data) {
        // A tens digit of 5 or more means "mit" with period tens - 4, otherwise "sum" with period
        // tens. Tens 7 gives period 3 and the tail "_" plus four digits plus ".mit".
        const std::string kind = entry.TensDigit >= 5 ? "mit" : "sum";
        const int period = entry.TensDigit >= 5 ? entry.TensDigit - 4 : entry.TensDigit;
        if (period == 2) tails.push_back("_[0-9]{2}00\\." + kind);
        if (period == 3) tails.push_back("_[0-9]{4}\\." + kind);
        if (period == 4) tails.push_back("_[0-9]{4}\\.[0-9]{2}" + kind.substr(0, 1));
        if (entry.ThousandsDigit != 0) tails.push_back(std::string("_[0-9]{4,}_vegper\\.") +
                                                       (entry.ThousandsDigit == 2 ? "mit" : "sum"));
    }
    std::string pattern;
    for (const std::string& tail : tails) pattern += (pattern.empty() ? "" : "|") + tail;
    return pattern;
}

// Claims every file name this entry's write code will produce, so that no other output or input of
// the run can use them. Nothing is claimed when file use tracking is off or the entry has no file
// name.
void ClaimGridOutputs(modelobject& owner, const MemoryGrid& entry, int writeCode) {
    if (!fileuses::Enabled() || entry.FileName.empty()) return;
    const std::string what = std::string(entry.Stack ? "the stack \"" : "the grid \"") + entry.InternalName +
                             "\" of " + owner.ModuleName + " (write code " + std::to_string(writeCode) + ")";
    std::vector<std::string> names;
    // Units digits 1 to 8 write the plain name; 0 and 9 write none.
    if (entry.UnitsDigit >= 1 && entry.UnitsDigit <= 8) names.push_back(entry.FileName);
    if (entry.UnitsDigit == 8) names.push_back(entry.FileName + ".filled");
    if (!entry.Stack || entry.Data) {
        // Of the period digits, only tens 1 and 5 claim a whole-run sum or mean file.
        if (entry.TensDigit == 1) names.push_back(PrefixedName(entry.FileName, ".sum"));
        if (entry.TensDigit == 5) names.push_back(PrefixedName(entry.FileName, ".mit"));
        if (entry.MinFlag) names.push_back(PrefixedName(entry.FileName, ".min"));
        if (entry.MaxFlag) names.push_back(PrefixedName(entry.FileName, ".max"));
    }
    for (const std::string& name : names) {
        std::string path = name;
        PrefixDirectory(owner.OutputDirectory, path);
        fileuses::ClaimByName(path, what, 17, owner.Writer, &entry, 18);
    }
    const std::string tails = DatedTails(entry);
    if (tails.empty()) return;
    std::string path = entry.FileName;
    PrefixDirectory(owner.OutputDirectory, path);
    // The dated names are matched as this prefix followed by one of the tails.
    const std::string prefixPath = PrefixedName(path, "");
    fileuses::ClaimNames(prefixPath, tails, what + ", whose names " + prefixPath + "_... are taken from the date", 17,
                         owner.Writer, &entry);
}

}  // namespace

// The write code is split into digits. For example, 1318 gives units 8, tens 1, hundreds 3
// (minimum and maximum both on) and thousands 1. Aggregates are allocated over rows firstRow to
// lastRow and columns 1 to NCols, and the output names are claimed last.
void modelobject::StoreGrid(int index, const std::string& fileName, double** data, GridStack stack, int numLevels,
                            const std::string& internalName, int writeCode, long firstRow, long lastRow) {
    CheckGridIndex(index);
    MemoryGrid& entry = GridTable[index];
    // Aggregates of an earlier grid in this entry are not carried over.
    FreeAggregates(*this, entry);
    // The entry's earlier claims are dropped before the new ones are made.
    fileuses::Release(&entry);

    entry.EverUsed = true;
    entry.FileName = fileName;
    // OutputName is set only when empty. The owned flag lets ReleaseGrid clear only a name set
    // here.
    if (entry.OutputName.empty()) {
        entry.OutputName = fileName;
        entry.OutputNameOwned = 1;
    }
    entry.InternalName = internalName;
    entry.Data = data;
    entry.Stack = stack;
    entry.NumLevels = numLevels;
    entry.StepCount = 0.0;
    entry.MinMaxStarted = 0;

    entry.UnitsDigit = writeCode % 10;
    entry.TensDigit = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    entry.ThousandsDigit = (writeCode % 10000) / 1000;
    entry.MinFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    entry.MaxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;

    entry.FirstRow = firstRow;
    entry.LastRow = lastRow;
    // Freeing the aggregates uses this recorded column count.
    entry.AggregateColumns = NCols;
    auto aggregate = [&](double**& grid, std::string& name) {
        grid = matrix(firstRow, lastRow, 1, NCols, NRows);
        name = fileName;
    };
    if (entry.TensDigit != 0) aggregate(entry.SumGrid, entry.SumFileName);
    if (entry.MinFlag) aggregate(entry.MinGrid, entry.MinFileName);
    if (entry.MaxFlag) aggregate(entry.MaxGrid, entry.MaxFileName);
    if (entry.ThousandsDigit != 0) aggregate(entry.VegGrid, entry.VegFileName);

    // Runs after the digits and flags are set, since the names it claims depend on them.
    ClaimGridOutputs(*this, entry, writeCode);

    if (entry.UnitsDigit == 9 && Writer) {
        // 9 in the units place writes no snapshot, as 0 does: a grid or stack
        // that a warm start reads (such as the soil's theta stack) is then
        // not left by the run.
        *Writer << "WARNING: write code " << writeCode << " of " << internalName << " (" << fileName
                << "): 9 in the units place writes no snapshot, not even at the end of the run; " << fileName
                << " is not written (a warm start that reads it will not find it; 3 writes it at the end)"
                << "[end-entry]";
    }
    // Units digit 8 writes the grid at once through WriteGridByCode.
    if (entry.UnitsDigit == 8) WriteGridByCode(index, true, false);
}

// Clears the names, pointers, units digit and level count. The aggregates are freed, but Data and
// Stack are only set to null here. A non-free entry stays marked as used, so FindGridEntry
// searches on past it.
void modelobject::ReleaseGrid(int index) {
    CheckGridIndex(index);
    MemoryGrid& entry = GridTable[index];
    if (!GridEntryFree(entry)) entry.EverUsed = true;
    entry.FileName.clear();
    entry.InternalName.clear();
    entry.UnitsDigit = 0;
    entry.NumLevels = 0;
    entry.Data = nullptr;
    entry.Stack = nullptr;
    entry.StepCount = 0.0;
    FreeAggregates(*this, entry);
    fileuses::Release(&entry);
    // An OutputName given from outside is kept; only one set by StoreGrid is cleared.
    if (entry.OutputNameOwned == 1) {
        entry.OutputName.clear();
        entry.OutputNameOwned = 0;
    }
}
