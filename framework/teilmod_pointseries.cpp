/*
 * Reads the optional special-output section and runs its point-series files. The constructor reads
 * the section only when the switch is on, and turns a thrown int code into the status; any other
 * exception becomes 104. ReadSection takes the "numfiles" count and cuts one brace block per file
 * from the control file. It hands each block to a SpecialOutputFile, refuses stray braces up to
 * the next section header and then closes the control file. Each step passes the rows, regions and
 * process number of this instance to every file, and Flush writes the files that hold buffered
 * rows.
 */
#include "framework/teilmod_pointseries.h"

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/teilmod_pointseries_text.h"

#include <cctype>
#include <cstdio>

SpecialOutputClass::SpecialOutputClass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                                       int statisticsTableSize, const std::string& sectionName,
                                       const ModelSettings& settings, MemoryGrid* gridTable, int subSteps)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1, false),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      SubStepCount(subSteps) {
    *status = 0;
    // With the switch off nothing past the interval is read, and Files stays empty, so Step and
    // Flush do nothing.
    if (Method == 0) return;
    try {
        // Int codes come from the section errors (104), from closing the control file (11) and
        // from whatever the file blocks throw.
        ReadSection();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 104;
    }
}

SpecialOutputClass::~SpecialOutputClass() = default;

void SpecialOutputClass::ReadSection() {
    // The index is kept for OwnCells, which checks again that the entry still carries this name
    // before using its data.
    RegionsIndex = FindGrid("MPIRegions");
    if (Writer) {
        *Writer << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }

    std::string line;
    // The "numfiles" line must follow the interval directly; without it the run ends with code
    // 104.
    if (!ReadLine(line)) SpecialOutputSectionError(Writer, "the line with \"numfiles\" is missing");
    const auto value = special_output::FindBraceValue(line, "numfiles", special_output::Occurrence::First);
    int count = 0;
    // A count of 0 is accepted and reads no block, but a brace before the next section is still
    // refused; a negative count or a first word that is not an integer ends the run.
    if (!value.Complete || !special_output::ParseInt(special_output::FirstWord(value.Text), &count) || count < 0) {
        SpecialOutputSectionError(Writer, "expected \"numfiles = <count of files>;\" in the line after the "
                                          "time interval, found:\n" + line);
    }

    // All files share one copy of the grid's corner, cell size, extent and no-data value for
    // placing their points.
    const SpecialOutputGeometry geometry{XllCorner, YllCorner, CellSize, NCols, NRows, NoData};
    for (int k = 1; k <= count; ++k) {
        const std::string block = ReadFileBlock(k);
        Files.push_back(std::make_unique<SpecialOutputFile>(Writer, this, block, geometry, GridTable, SubStepCount,
                                                            OutputDirectory));
        // Updated after every push, so the count matches Files even when a later block throws.
        FileCount = static_cast<int>(Files.size());
    }
    RefuseBracesAfterBlocks();

    // The member is cleared before fclose, so it never holds a closed handle, even when closing
    // fails with code 11.
    FILE* file = ControlFile;
    ControlFile = nullptr;
    if (file && std::fclose(file) != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }
}

bool SpecialOutputClass::ReadLine(std::string& line) {
    line.clear();
    if (!ControlFile) return false;
    // The offset lets BraceError find the number of the line that caused an error.
    LineStart = std::ftell(ControlFile);
    ReadRestOfLine(ControlFile, &line);
    if (std::ferror(ControlFile)) ReadError(ControlFilePath, 1);
    // A read that yields no characters counts as the end; the callers stop or fail on it.
    return !line.empty();
}

namespace {
// Letters, digits and '_' form words, so "entity" inside "entity_list" is not taken as the
// keyword.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Strips blanks, tabs and line ends at both sides; an all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

void SpecialOutputClass::BraceError(const std::string& what, const std::string& line) {
    // Without a recorded offset, or when no number is found, only the control file's path is
    // named.
    const long number = LineStart >= 0 ? LineAt(ControlFile, LineStart) : 0;
    const std::string where = number > 0 ? controltext::SourceLine(ControlFilePath, number) : ControlFilePath;
    SpecialOutputSectionError(Writer, what + " (" + where + ": \"" + Trimmed(line) + "\")");
}

std::string SpecialOutputClass::ReadFileBlock(int number) {
    // Braces are counted one by one, so that a block may open and close on
    // one line and lines before its opening brace are skipped. Every brace
    // must have its partner and every entity its opening brace: a brace too
    // many or too few would end a block early and shift the rest silently.
    std::string block;
    std::string line;
    int depth = 0;
    bool opened = false;
    bool entityWord = false;  // the last word read is "entity", its brace not yet seen
    // Runs until a brace has opened the block and the depth has fallen back to 0, e.g. "{ entity {
    // } }" goes 1, 2, 1, 0 and stops.
    while (!opened || depth > 0) {
        if (!ReadLine(line)) {
            SpecialOutputSectionError(Writer, "the control file ends inside file block " + std::to_string(number) +
                                                  " of " + "\"numfiles\"");
        }
        // A section header before the block's brace: the block is missing,
        // and the braces that follow belong to another section.
        if (!opened && special_output::FirstWord(line).rfind('[', 0) == 0) {
            SpecialOutputSectionError(Writer, "file block " + std::to_string(number) + " of \"numfiles\" is missing "
                                              "before the section " + special_output::FirstWord(line));
        }
        // Lines before the opening brace are dropped; from the opening line on each line is kept
        // whole.
        if (opened || line.find('{') != std::string::npos) block += line;
        // Without '#' this is npos, so no character counts as commented.
        const size_t comment = line.find('#');  // no entity word is looked for in a comment
        for (size_t k = 0; k < line.size(); ++k) {
            const char c = line[k];
            // Braces after '#' still change the depth below; there they only clear a pending
            // "entity".
            if (k >= comment) {
                if (c == '{' || c == '}') entityWord = false;
            } else if (entityWord && c != '{' && !std::isspace(static_cast<unsigned char>(c))) {
                // After "entity" the next non-blank character outside a comment must be '{', which
                // may stand on a later line.
                BraceError("an entity of file block " + std::to_string(number) + " without its \"{\"", line);
            }
            if (c == '{') {
                // An "entity {" met before the block opened means an earlier "}" already closed
                // the block.
                if (!opened && entityWord && k < comment) {
                    BraceError("an entity outside a file block (a \"}\" too many before it?)", line);
                }
                entityWord = false;
                opened = true;
                ++depth;
            } else if (c == '}') {
                // A '}' in a comment before the block opens is not reported, but it still lowers
                // the depth.
                if (!opened && k < comment) BraceError("a \"}\" without its \"{\" before file block " + std::to_string(number), line);
                --depth;
                if (depth == 0) {
                    // The rest of the closing line may hold no other brace.
                    if (line.find_first_of("{}", k + 1) != std::string::npos) {
                        // Text after the closing brace stays in the block, but it may hold no
                        // brace that would open or close another block.
                        BraceError("a brace after the \"}\" that closes file block " + std::to_string(number), line);
                    }
                    break;
                }
            } else if (k >= comment) {
            } else if (depth <= 1 && line.compare(k, 6, "entity") == 0 && (k == 0 || !IsWordChar(line[k - 1])) &&
                       (k + 6 >= line.size() || !IsWordChar(line[k + 6]))) {
                // The keyword is marked only at the block's top level or before it; the jump skips
                // the rest of the word.
                entityWord = true;
                k += 5;
            } else if (IsWordChar(c)) {
                // skip the rest of a word, so that "entity" is only found whole
                while (k + 1 < line.size() && IsWordChar(line[k + 1])) ++k;
            }
        }
    }
    return block;
}

void SpecialOutputClass::RefuseBracesAfterBlocks() {
    // The lines after the last file block up to the next section: a brace
    // there belongs to no block ("numfiles" too small, or a "}" too many).
    std::string line;
    while (ReadLine(line)) {
        // The section header ends the scan; it is read but not given back to the control file.
        if (special_output::FirstWord(line).rfind('[', 0) == 0) break;
        const size_t at = line.find_first_of("{}#");
        // Only the first of '{', '}' and '#' on a line counts, so a brace behind a comment sign is
        // ignored.
        if (at == std::string::npos || line[at] == '#') continue;
        BraceError(line[at] == '}' ? "a \"}\" without its \"{\" after the last file block of \"numfiles\""
                                   : "a \"{\" after the last file block of \"numfiles\" (a \"}\" too many before "
                                     "it, or \"numfiles\" too small?)",
                   line);
    }
}

InstanceCells SpecialOutputClass::OwnCells() const {
    InstanceCells cells;
    // The regions grid is used only while the entry found at construction still carries its name.
    if (RegionsIndex > 0 && GridTable && GridTable[RegionsIndex].InternalName == "MPIRegions") {
        cells.Regions = GridTable[RegionsIndex].Data;
    }
    cells.Process = ProcessNumber;
    // A first row below 1 becomes 1; a last row outside FirstRow..NRows becomes NRows, so 0 and 0
    // give rows 1..NRows.
    cells.FirstRow = FirstRow >= 1 ? FirstRow : 1;
    cells.LastRow = LastRow >= cells.FirstRow && LastRow <= NRows ? LastRow : NRows;
    return cells;
}

void SpecialOutputClass::Step(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStepCall,
                              int subStep) {
    if (Method == 0 || Files.empty()) return;
    const InstanceCells cells = OwnCells();
    for (const auto& file : Files) file->Step(hour, day, month, year, subStepCall, subStep, cells);
}

void SpecialOutputClass::Flush() {
    for (const auto& file : Files) {
        // Files without buffered rows are not touched.
        if (file->RowsInUse > 0) file->Flush();
    }
}

void SpecialOutputClass::DeleteModule() {
    // The files are dropped before the base class deletes its own part.
    Files.clear();
    FileCount = 0;
    modelobject::DeleteModule();
}
