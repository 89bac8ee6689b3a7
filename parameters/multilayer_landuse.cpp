#include "parameters/multilayer_landuse.h"
#include "framework/whole_number.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/keyed_block.h"
#include "framework/modelobject.h"
#include "framework/string_helpers.h"

namespace {

const char* const LayersKey = "Landuse_Layers";
constexpr double MaxExtinction = 10;        // [-]
constexpr double MaxLeafAreaScale = 1e4;    // [s/m]

// Reads one line of any length, its line end included; false at the end of
// the file with nothing read.
bool ReadLine(FILE* stream, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        line->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line->empty();
}

// A line whose first word is a bracketed name starts the next section.
bool IsSectionHeading(const std::string& line) {
    size_t p = 0;
    while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
    if (p >= line.size() || line[p] != '[') return false;
    size_t end = p;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    return line[end - 1] == ']';
}

// The integer at the start of `text` (leading blanks skipped, an optional
// sign, decimal digits; whatever follows is ignored).
enum class IntScan { None, Value, OutOfRange };
IntScan LeadingInt(const char* text, int32_t* value, const char** end = nullptr) {
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &stop, 10);
    if (end) *end = stop;
    if (stop == text) return IntScan::None;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return IntScan::OutOfRange;
    *value = static_cast<int32_t>(v);
    return IntScan::Value;
}

// The value text of the first occurrence of `key`: from the next "=" after it
// to the next ";" (or to the end of the entry). Absent key: false with
// `*found` false; key without a following "=": false with `*found` true.
bool KeyValueText(const std::string& entry, const std::string& key, std::string* value, bool* found) {
    const size_t at = entry.find(key);
    *found = at != std::string::npos;
    if (!*found) return false;
    const size_t equals = entry.find('=', at + key.size());
    if (equals == std::string::npos) return false;
    const size_t semicolon = entry.find(';', equals + 1);
    *value = entry.substr(equals + 1, semicolon == std::string::npos ? std::string::npos : semicolon - equals - 1);
    return true;
}

[[noreturn]] void RefuseEntry(DiagnosticsWriter* writer, int32_t code, const std::string& entry,
                              const std::string& reason) {
    if (writer) {
        *writer << "ERROR: multilayer landuse entry with code " << code << ": " << reason << "[end-entry]";
        *writer << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
                << entry << "[end-entry]";
    }
    throw 110;
}


}  // namespace

MultilayerLanduseType::MultilayerLanduseType() = default;

MultilayerLanduseType::MultilayerLanduseType(int code) : Code(code) {}

bool MultilayerLanduseType::ReadLanduseLayers(const std::string& entry, const std::string& key,
                                              std::vector<int32_t>& layerCodes, int32_t& layerCount, std::string* bad,
                                              std::vector<std::string>* dropped) {
    layerCodes.assign(1, 0);
    layerCount = 0;
    std::string value;
    bool found = false;
    if (!KeyValueText(entry, key, &value, &found)) return !found;
    // A last value without its ";" runs up to the closing brace.
    const size_t brace = value.find('}');
    if (brace != std::string::npos) value.erase(brace);
    std::vector<std::string> pieces;
    SplitString(value, ",;", pieces);
    for (const std::string& piece : pieces) {
        const size_t first = piece.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        const size_t last = piece.find_last_not_of(" \t\r\n");
        const std::string word = piece.substr(first, last - first + 1);
        long long layerCode = 0;
        if (ParseWholeInteger(word, &layerCode, INT32_MIN, INT32_MAX)) {
            layerCodes.push_back(static_cast<int32_t>(layerCode));
            continue;
        }
        // A word without digits is no code at all; anything else that begins
        // like one ("11a", "11.5.5", "11d0") is a code mistyped.
        if (word.find_first_of("0123456789") == std::string::npos) {
            if (dropped) dropped->push_back(word);
            continue;
        }
        if (bad) *bad = word;
        return false;
    }
    layerCount = static_cast<int32_t>(layerCodes.size() - 1);
    layerCodes[0] = layerCount;
    return true;
}

void MultilayerLanduseType::ParseEntry(DiagnosticsWriter* writer, const std::string& entry,
                                       const keyedblock::Origin* origin) {
    if (entry.find(LayersKey) == std::string::npos) {
        if (writer) {
            *writer << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << entry
                    << "[end-entry]";
        }
        throw 112;
    }

    // Code and name open the entry.
    const char* text = entry.c_str();
    const char* after = nullptr;
    int32_t code = 0;
    const IntScan scan = LeadingInt(text, &code, &after);
    if (scan != IntScan::Value) RefuseEntry(writer, Code, entry, "the code is not an integer");
    // The code is a word of its own: "11abc", "11,5" or "11e" is no code 11.
    if (*after != '\0' && !std::isspace(static_cast<unsigned char>(*after)) && *after != '{') {
        size_t end = static_cast<size_t>(after - text);
        while (end < entry.size() && !std::isspace(static_cast<unsigned char>(entry[end])) && entry[end] != '{') ++end;
        const size_t first = entry.find_first_not_of(" \t\r\n");
        RefuseEntry(writer, Code, entry,
                    "the code \"" + entry.substr(first, end - first) + "\" is not one whole number" +
                        (origin ? " (" + keyedblock::Place(origin, entry, first) + ")" : std::string()));
    }
    Code = code;
    CodeCopy = code;
    size_t pos = static_cast<size_t>(after - text);
    while (pos < entry.size() && std::isspace(static_cast<unsigned char>(entry[pos]))) ++pos;
    size_t nameEnd = pos;
    while (nameEnd < entry.size() && entry[nameEnd] != '{' && !std::isspace(static_cast<unsigned char>(entry[nameEnd])))
        ++nameEnd;
    if (nameEnd == pos) RefuseEntry(writer, Code, entry, "the name is missing");
    if (nameEnd - pos > MaxNameLength) RefuseEntry(writer, Code, entry, "the name is longer than 199 characters");
    Name = entry.substr(pos, nameEnd - pos);

    // Every key is one of the three and stands once.
    const keyedblock::Fault keyFault = keyedblock::CheckBraceKeys(entry, {LayersKey, "k_extinct", "LAI_scale"});
    if (keyFault.Kind != keyedblock::FaultKind::None) {
        RefuseEntry(writer, Code, entry, keyedblock::Describe(keyFault, origin, entry));
    }
    auto placeOf = [&](const char* key) {
        const std::string place = keyedblock::Place(origin, entry, entry.find(key));
        return place.empty() ? std::string() : " (" + place + ")";
    };

    std::string bad;
    std::vector<std::string> dropped;
    if (!ReadLanduseLayers(entry, LayersKey, LayerCodes, LayerCount, &bad, &dropped)) {
        RefuseEntry(writer, Code, entry,
                    bad.empty() ? "the value of \"Landuse_Layers\" is missing its \"=\"" + placeOf(LayersKey)
                                : "the layer code \"" + bad + "\" of \"Landuse_Layers\" is not one whole number" +
                                      placeOf(LayersKey));
    }
    for (const std::string& word : dropped) {
        if (writer) {
            *writer << "WARNING: multilayer_landuse_table code " << Code << ": the piece \"" << word
                    << "\" of \"Landuse_Layers\" holds no code and gives no layer" << placeOf(LayersKey) << "[end-entry]";
        }
    }
    if (LayerCount < 1) RefuseEntry(writer, Code, entry, "\"Landuse_Layers\" gives no layer code" + placeOf(LayersKey));
    // A land use stands once in a stand; layer codes at or below the nodata
    // value mark empty layers and may repeat.
    for (int a = 1; a <= LayerCount; ++a) {
        for (int b = a + 1; b <= LayerCount; ++b) {
            if (LayerCodes[a] != LayerCodes[b] || LayerCodes[a] <= -9999) continue;
            RefuseEntry(writer, Code, entry,
                        "the land use " + std::to_string(LayerCodes[a]) + " of \"Landuse_Layers\" stands in layers " +
                            std::to_string(a) + " and " + std::to_string(b) + ": a stand cannot lie above itself" +
                            placeOf(LayersKey));
        }
    }
    LayerCodesAsRead = LayerCodes;

    // The light parameters: a value that is not a number reads as 0.
    auto lightParameter = [&](const char* key, double fallback) {
        std::string value;
        bool found = false;
        if (!KeyValueText(entry, key, &value, &found)) {
            if (found) RefuseEntry(writer, Code, entry, std::string("the key \"") + key + "\" has no \"=\"");
            return fallback;
        }
        const double number = std::strtod(value.c_str(), nullptr);
        if (!std::isfinite(number)) {
            RefuseEntry(writer, Code, entry,
                        std::string("the value \"") + value + "\" of \"" + key + "\" is not a finite number");
        }
        // One whole number; a word meant as one ("0,5", "1x", "0x3") is
        // refused. Text that is no number at all reads as 0, with a warning.
        // A last value without its ";" runs up to the closing brace.
        size_t first = value.find_first_not_of(" \t\r\n");
        size_t last = value.find_last_not_of(" \t\r\n}");
        const std::string word =
            first == std::string::npos || last == std::string::npos || last < first ? "" : value.substr(first, last - first + 1);
        // An empty value is a value left out, not a text that is no number.
        if (word.empty()) {
            RefuseEntry(writer, Code, entry, std::string("the value of \"") + key + "\" is empty" + placeOf(key));
        }
        double whole = 0;
        if (ParseWholeNumber(word, &whole)) return whole;
        if (!word.empty() && std::string("0123456789+-.").find(word.front()) != std::string::npos) {
            RefuseEntry(writer, Code, entry,
                        std::string("the value \"") + value + "\" of \"" + key + "\" is not one number");
        }
        if (writer) {
            *writer << "WARNING: multilayer_landuse_table code " << Code << ": the value \"" << value << "\" of \""
                    << key << "\" is no number; 0 is taken" << "[end-entry]";
        }
        return 0.0;
    };
    k_extinct = lightParameter("k_extinct", 0.3);
    LAI_scale = lightParameter("LAI_scale", 10.0);
    // Light falls off through the canopy as exp(-k_extinct LAI) [-]: leaves
    // give coefficients below 1, clumped canopies under a low sun a few; a
    // lower layer's aerodynamic resistance grows by LAI_scale [s/m] per unit
    // of leaf area above it.
    if (!(k_extinct >= 0 && k_extinct <= MaxExtinction)) {
        RefuseEntry(writer, Code, entry,
                    "the value " + ShortestText(k_extinct) + " of \"k_extinct\" must lie within 0 to " +
                        ShortestText(MaxExtinction) + placeOf("k_extinct"));
    }
    if (!(LAI_scale > 0 && LAI_scale <= MaxLeafAreaScale)) {
        RefuseEntry(writer, Code, entry,
                    "the value " + ShortestText(LAI_scale) + " of \"LAI_scale\" must lie above 0 and at most " +
                        ShortestText(MaxLeafAreaScale) + " s/m" + placeOf("LAI_scale"));
    }
}

void ReadMultilayerLanduseTable(modelobject& reader, FILE* controlFile, int /*modelVariant*/,
                                std::vector<MultilayerLanduseType>& table) {
    table.clear();
    DiagnosticsWriter* writer = reader.Writer;
    LentControlFile lent(reader, controlFile);
    if (!reader.FindSection("[multilayer_landuse]", false)) return;

    long count = 0;
    std::string rest;
    reader.ReadValue(controlFile, "%ld", &count, "number of multilayer landuse types in [multilayer_landuse]", &rest);
    if (count < 0 || count > INT32_MAX) {
        if (writer) {
            *writer << "FATAL: error in control file, number of multilayer landuse types in [multilayer_landuse] (here "
                    << count << ") must be between 0 and " << INT32_MAX << "[end-entry]";
        }
        throw 17;
    }

    // The table grows with the entries read, so that a mistyped count cannot
    // exhaust memory before the section runs out.
    table.reserve(static_cast<size_t>(std::min<long>(count, 1024)) + 1);
    table.emplace_back(static_cast<int>(count));

    auto endsEarly = [&](int32_t code, const std::string& text, const std::string& reason) {
        RefuseEntry(writer, code, text, reason);
    };

    for (long j = 1; j <= count; ++j) {
        const int32_t position = static_cast<int32_t>(j);
        std::string entry;
        const keyedblock::Origin origin = keyedblock::OriginHere(controlFile, reader.ControlFilePath);
        if (!ReadLine(controlFile, &entry)) {
            endsEarly(position, entry,
                      "the control file ends after " + std::to_string(j - 1) + " of " + std::to_string(count) +
                          " entries of [multilayer_landuse]");
        }
        if (IsSectionHeading(entry)) {
            endsEarly(position, entry,
                      "the section [multilayer_landuse] ends after " + std::to_string(j - 1) + " of " +
                          std::to_string(count) + " entries");
        }
        table.emplace_back(position);
        MultilayerLanduseType& record = table.back();
        if (entry.find(LayersKey) == std::string::npos) {
            if (writer) {
                *writer << "ERROR: [multilayer_landuse]: the first line of entry " << position << " of " << count
                        << " holds no \"Landuse_Layers\"" << "[end-entry]";
            }
            record.ParseEntry(writer, entry, &origin);  // refuses the entry
        }
        std::string line;
        while (entry.find('}') == std::string::npos) {
            if (!ReadLine(controlFile, &line)) {
                endsEarly(position, entry, "the control file ends before the closing \"}\" of the entry");
            }
            if (IsSectionHeading(line)) {
                endsEarly(position, entry, "the next section " + line.substr(0, line.find_first_of("\r\n")) +
                                               " begins before the closing \"}\" of the entry");
            }
            entry += line;
        }
        record.ParseEntry(writer, entry, &origin);

        if (j >= 2) {
            const MultilayerLanduseType& previous = table[table.size() - 2];
            if (record.LayerCount != previous.LayerCount) {
                if (writer) {
                    *writer << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                               "types\n(here: multilayer-landuse type "
                            << record.Code << ": " << record.LayerCount
                            << " layers, but multilayer-landuse type " << previous.Code << ": "
                            << previous.LayerCount << " layers)\n\n"
                            << "[end-entry]";
                }
                throw 111;
            }
        }
    }

    // A stand beyond the count would be dropped without a word.
    std::string beyond;
    long beyondLine = 0;
    if (keyedblock::EntryBeyondCount(controlFile, &beyond, &beyondLine)) {
        RefuseEntry(writer, static_cast<int32_t>(count + 1), beyond,
                    controltext::SourceLine(reader.ControlFilePath, beyondLine) + " holds an entry beyond the count of " +
                        std::to_string(count) + " entries of [multilayer_landuse]");
    }
}
