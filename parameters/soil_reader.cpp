/*
 * Reads the "[soil_table]" section of the control file into `table`: a count, then that many soil
 * type entries. Each entry is either one old-format line or a brace block that runs over lines
 * until a "}". Slot 0 is built from the count and, at the end, gets the layer count that all soil
 * types must share; slots 1..count are built from their rank. A missing "}", differing layer
 * counts or an entry after the count is written to the diagnostics writer when there is one and
 * thrown as an int code (17, 29 or 30).
 */
#include "parameters/soil_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/keyed_block.h"
#include "framework/modelobject.h"

namespace {

// Reads one line of any length, its line end included; false at the end of
// the file with nothing read.
bool ReadLine(FILE* stream, std::string* line) {
    // Cleared first, so a false return always leaves `line` empty; a last line without a line end
    // still returns true.
    line->clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        line->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line->empty();
}

// A line counts as the start of a brace entry if it contains "MultipleHorizons", "method" or "{"
// anywhere; every other line is parsed as the old format.
bool IsBraceEntry(const std::string& line) {
    return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
           line.find('{') != std::string::npos;
}

// The integer an entry begins with, or `fallback`.
int LeadingCode(const std::string& entry, int fallback) {
    // from_chars does not skip leading blanks, so they are skipped here. "  12 {" gives 12, and "{
    // a" gives `fallback`.
    size_t p = 0;
    while (p < entry.size() && std::isspace(static_cast<unsigned char>(entry[p]))) ++p;
    int32_t code = 0;
    const auto result = std::from_chars(entry.data() + p, entry.data() + entry.size(), code);
    return result.ec == std::errc() ? code : fallback;
}


}  // namespace

void ReadSoilTable(modelobject& reader, FILE* controlFile, int modelVariant, std::vector<SoilType>& table) {
    DiagnosticsWriter* writer = reader.Writer;
    LentControlFile lent(reader, controlFile);
    reader.FindSection("[soil_table]", true);

    long count = 0;
    std::string rest;
    reader.ReadValue(controlFile, "%ld", &count, "number of soil types in [soil_table]", &rest);
    // The count must fit an int, because both the count and each rank are cast to int below.
    if (count < 0 || count > INT32_MAX) {
        if (writer) {
            *writer << "FATAL: error in control file, number of soil types in [soil_table] (here " << count
                    << ") must be between 0 and " << INT32_MAX << "[end-entry]";
        }
        throw 17;
    }

    table.clear();
    // The reserve is capped at 1024 + 1, so a huge but valid count does not reserve its full size
    // up front; the vector still grows past that.
    table.reserve(static_cast<size_t>(std::min<long>(count, 1024)) + 1);
    table.emplace_back(static_cast<int>(count));

    for (long j = 1; j <= count; ++j) {
        std::string entry;
        // The origin is taken before the entry is read, so it points at the entry's first line.
        const keyedblock::Origin origin = keyedblock::OriginHere(controlFile, reader.ControlFilePath);
        if (!ReadLine(controlFile, &entry)) {
            reader.ControlFileError("soil type " + std::to_string(j) + " of " + std::to_string(count) +
                                        " in [soil_table]",
                                    reader.ModuleName);
        }
        table.emplace_back(static_cast<int>(j));
        SoilType& soil = table.back();
        if (!IsBraceEntry(entry)) {
            soil.ParseOldFormat(writer, entry, modelVariant);
        } else {
            std::string line;
            // The first line may already hold the "}", in which case no further line is read.
            while (entry.find('}') == std::string::npos) {
                if (!ReadLine(controlFile, &line)) {
                    if (writer) {
                        *writer << "ERROR: soil table: the entry of soil type " << j
                                << " has no closing \"}\" before the end of the control file" << "[end-entry]";
                        *writer << "FATAL: Soil table code " << LeadingCode(entry, soil.Code)
                                << ": some values could not be read\n"
                                << entry << "[end-entry]";
                    }
                    throw 29;
                }
                entry += line;
            }
            soil.ParseEntry(writer, entry, &origin);
        }
        // For j = 1 this is slot 0, the count entry, which is why the comparison needs j >= 2.
        const SoilType& previous = table[table.size() - 2];
        if (j >= 2 && soil.LayerCount != previous.LayerCount) {
            if (writer) {
                *writer << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                        << soil.Code << ": " << soil.LayerCount << " layers, but soil type " << previous.Code << ": "
                        << previous.LayerCount << " layers)\n\n" << "[end-entry]";
            }
            throw 30;
        }
    }
    // A soil type beyond the count would be dropped without a word.
    std::string beyond;
    long beyondLine = 0;
    if (keyedblock::EntryBeyondCount(controlFile, &beyond, &beyondLine)) {
        if (writer) {
            *writer << "FATAL: Soil table: " << controltext::SourceLine(reader.ControlFilePath, beyondLine)
                    << " holds an entry beyond the count of " << count << " soil types of [soil_table]: \"" << beyond
                    << "\"[end-entry]";
        }
        throw 29;
    }
    // Entry 0 carries the layer count every soil type shares.
    if (count >= 1) table[0].LayerCount = table[1].LayerCount;
}
