/*
 * Parses one entity of a special-output file block: a grid or stack name, a symbol, point
 * coordinates and optional levels, each point mapped to a grid cell at construction. Faults throw
 * int codes, 104 through SpecialOutputSectionError and 1006 to 1008 for mismatched lists or points
 * off the grid, after a FATAL entry when a writer is given. The grid-table entry is looked up once
 * by name. ReadValues fills one value per point from that entry's grid or stack, using Missing
 * wherever the entry is gone or the cell lies outside the caller's rows, region or levels.
 */
#include "framework/teilmod_pointseries_entity.h"

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/keyed_block.h"
#include "framework/teilmod_pointseries_text.h"

using special_output::Missing;

void SpecialOutputSectionError(DiagnosticsWriter* writer, const std::string& what) {
    if (writer) *writer << "FATAL: Error in section [special_output]: " << what << "[end-entry]";
    // Every section fault ends in code 104, with or without a writer.
    throw 104;
}

std::string RequiredBraceWord(DiagnosticsWriter* writer, const std::string& text, const std::string& key,
                              const std::string& where) {
    // Uses the key's first occurrence, and only the first word of its value.
    const auto value = special_output::FindBraceValue(text, key, special_output::Occurrence::First);
    const std::string word = value.Complete ? special_output::FirstWord(value.Text) : std::string();
    if (word.empty()) {
        // The message tells a key with no "= value;" apart from a key that is absent.
        SpecialOutputSectionError(writer, std::string(value.KeyFound ? "no value (key = value;) for " : "no key ") +
                                              "\"" + key + "\" in " + where + ":\n" + text);
    }
    return word;
}

int SpecialOutputEntity::FindGridOrStack(const MemoryGrid* table, const std::string& name) {
    if (!table) return 0;
    // An entry that was never used and has no name ends the scan, as the end of the used part of
    // the table.
    for (int i = FirstGridIndex; i <= LastGridIndex; ++i) {
        const MemoryGrid& entry = table[i];
        if (!entry.EverUsed && entry.InternalName.empty()) return 0;
        // Only an entry that holds a grid or a stack matches, so a named but empty entry gives 0.
        if (entry.InternalName == name && (entry.Data || entry.Stack)) return i;
    }
    return 0;
}

SpecialOutputEntity::SpecialOutputEntity(DiagnosticsWriter* writer, const std::string& text,
                                         const SpecialOutputGeometry& geometry, MemoryGrid* gridTable,
                                         SpecialOutputFile* owner, int subSteps)
    : Writer(writer),
      XllCorner(geometry.XllCorner),
      YllCorner(geometry.YllCorner),
      CellSize(geometry.CellSize),
      NCols(geometry.NCols),
      NRows(geometry.NRows),
      GridTable(gridTable),
      File(owner),
      SubSteps(subSteps) {
    // Every key is one of the five and stands once: a misspelt "Level"
    // would leave a stack without its levels.
    const keyedblock::Fault keyFault = keyedblock::CheckBraceKeys(text, {"ID", "Symbol", "Xcoords", "Ycoords", "Level"});
    // Unknown or repeated keys end the run before any value is read.
    if (keyFault.Kind != keyedblock::FaultKind::None) {
        SpecialOutputSectionError(Writer, "an entity: " + keyedblock::Describe(keyFault, nullptr, text) + ":\n" + text);
    }
    // ID is read first, so every later message can name the entity.
    ID = RequiredBraceWord(Writer, text, "ID", "an entity");
    Symbol = RequiredBraceWord(Writer, text, "Symbol", "the entity " + ID);
    // An absent key gives an empty list; with neither coordinate list the entity has no points.
    Xcoords = ReadList(text, "Xcoords");
    Ycoords = ReadList(text, "Ycoords");
    Level = ReadIntList(text, "Level");

    if (Xcoords.size() != Ycoords.size()) {
        if (Writer) {
            *Writer << "FATAL: Error in section [special_output]: count of X coordinates dos not match the number of "
                       "Y coordinates for entity "
                    << ID << "[end-entry]";
        }
        throw 1006;
    }
    Points = static_cast<int>(Xcoords.size());
    // Levels are optional but, when given, there must be one per point.
    if (!Level.empty() && Level.size() != Xcoords.size()) {
        if (Writer) {
            *Writer << "FATAL: Error in section [special_output]: number of levels dos not match the number of X and "
                       "Y coordinates for entity "
                    << ID << ". EIther each point has a level or none has." << "[end-entry]";
        }
        throw 1007;
    }

    Column.assign(static_cast<size_t>(Points), 0);
    Row.assign(static_cast<size_t>(Points), 0);
    for (int i = 0; i < Points; ++i) {
        const size_t p = static_cast<size_t>(i);
        // A column or row of 0 marks a coordinate off the grid, which ends the run with code 1008.
        Column[p] = special_output::PointColumn(Xcoords[p], XllCorner, CellSize, NCols);
        if (Column[p] == 0) OutsideGrid("x", Xcoords[p], i);
        Row[p] = special_output::PointRow(Ycoords[p], YllCorner, CellSize, NRows);
        if (Row[p] == 0) OutsideGrid("y", Ycoords[p], i);
    }

    GridIndex = FindGridOrStack(GridTable, ID);
    // With no levels the stack cannot be read: ReadValues finds neither a usable stack nor grid
    // data and writes Missing for every point.
    if (GridIndex > 0 && Level.empty() && !GridTable[GridIndex].Data && Writer) {
        *Writer << "WARNING: special output: the entity " << ID
                << " names a stack but gives no levels; its points are written as -9999" << "[end-entry]";
    }
    // Flux handling applies only when there is more than one sub-step and the name is a flux name.
    Flux = SubSteps > 1 && special_output::IsFluxName(ID);
}

void SpecialOutputEntity::OutsideGrid(const char* axis, double coordinate, int point) {
    if (Writer) {
        *Writer << "FATAL: Error in section [special_output]: " << axis << "-coordinate " << coordinate
                << ", defined as point " << point << " for entity " << ID << ", is located outside the actual grid."
                << "[end-entry]";
    }
    throw 1008;
}

std::vector<double> SpecialOutputEntity::ReadList(const std::string& text, const std::string& key) {
    std::vector<double> list;
    const auto value = special_output::FindBraceValue(text, key, special_output::Occurrence::Last);
    if (!value.KeyFound) return list;
    // The key stands but its value lacks "= ...;": code 104.
    if (!value.Complete) SpecialOutputSectionError(Writer, "no value (key = value;) for \"" + key + "\" of entity " + ID);
    for (const std::string& item : special_output::ListItems(value.Text)) {
        double number = 0;
        if (!special_output::ParseDouble(item, &number)) {
            SpecialOutputSectionError(Writer, "\"" + item + "\" in \"" + key + "\" of entity " + ID + " is no number");
        }
        list.push_back(number);
    }
    return list;
}

std::vector<int> SpecialOutputEntity::ReadIntList(const std::string& text, const std::string& key) {
    std::vector<int> list;
    const auto value = special_output::FindBraceValue(text, key, special_output::Occurrence::Last);
    if (!value.KeyFound) return list;
    if (!value.Complete) SpecialOutputSectionError(Writer, "no value (key = value;) for \"" + key + "\" of entity " + ID);
    for (const std::string& item : special_output::ListItems(value.Text)) {
        int number = 0;
        if (!special_output::ParseInt(item, &number)) {
            SpecialOutputSectionError(Writer,
                                      "\"" + item + "\" in \"" + key + "\" of entity " + ID + " is no whole number");
        }
        list.push_back(number);
    }
    return list;
}

void SpecialOutputEntity::ReadValues(double* values, const InstanceCells& cells) const {
    const MemoryGrid* entry = GridIndex > 0 && GridTable ? &GridTable[GridIndex] : nullptr;
    // An entry released or given to another grid since the lookup has no
    // values for this entity any more.
    if (entry && entry->InternalName != ID) entry = nullptr;
    // Levels given for an entry that holds only a grid are ignored, and the grid values are read.
    const bool fromStack = entry && !Level.empty() && entry->Stack;
    const bool fromGrid = entry && !fromStack && entry->Data;
    // An entry that declares a valid row range is read only within it.
    const bool entryRows = entry && entry->FirstRow >= 1 && entry->LastRow >= entry->FirstRow;
    for (int i = 0; i < Points; ++i) {
        const size_t p = static_cast<size_t>(i);
        values[i] = Missing;
        if (!fromStack && !fromGrid) continue;
        const int r = Row[p];
        const int c = Column[p];
        // Points outside this instance's rows are left as Missing.
        if (c < 1 || c > NCols || r < cells.FirstRow || r > cells.LastRow) continue;
        // With a regions grid, only cells assigned to this process are read.
        if (cells.Regions && cells.Regions[r][c] != cells.Process) continue;
        if (entryRows && (r < entry->FirstRow || r > entry->LastRow)) continue;
        if (fromStack) {
            const int level = Level[p];
            // Levels from 0 up to NumLevels are read; any other level gives Missing.
            if (level < 0 || level > entry->NumLevels) continue;
            values[i] = entry->Stack[r][c][level];
        } else {
            values[i] = entry->Data[r][c];
        }
    }
}
