// Parsing one entry of the soil table, in the brace ("MultipleHorizons") format
// or in the older one-line format, into a SoilType record with its tables.

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/keyed_block.h"
#include "framework/string_helpers.h"
#include "parameters/soil.h"

namespace {

enum class Scan { Number, None, Bad };

size_t SkipSpace(const std::string& text, size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

// Reads a number at `pos` after white space, as a scan for "%lf" or "%d"
// would, and moves `pos` behind it. Infinite, NaN and out-of-range values are
// Bad: they never become a parameter.
template <typename T> Scan ScanNumber(const std::string& text, size_t& pos, T* value) {
    size_t p = SkipSpace(text, pos);
    const char* first = text.data() + p;
    const char* last = text.data() + text.size();
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-') return Scan::None;
    }
    T v{};
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(first, last, v, std::chars_format::general);
    } else {
        result = std::from_chars(first, last, v);
    }
    if (result.ec == std::errc::invalid_argument) return Scan::None;
    if (result.ec != std::errc()) return Scan::Bad;
    // A number is a whole word: "3a-5" is no 3, "0,04" no 0.
    if (result.ptr < last && !std::isspace(static_cast<unsigned char>(*result.ptr))) return Scan::Bad;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) return Scan::Bad;
    }
    pos = static_cast<size_t>(result.ptr - text.data());
    *value = v;
    return Scan::Number;
}

// A whole word that must be a number and nothing else.
template <typename T> bool WordIsNumber(const std::string& word, T* value) {
    size_t pos = 0;
    return ScanNumber(word, pos, value) == Scan::Number && pos == word.size();
}

// The text between the first "=" after `from` and the first ";" after that
// (the rest of the entry when no ";" follows); false when no "=" follows.
bool ValueText(const std::string& entry, size_t from, std::string* value) {
    const size_t equals = entry.find('=', from);
    if (equals == std::string::npos) return false;
    const size_t end = entry.find(';', equals + 1);
    *value = entry.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
    return true;
}

// Reads one number per horizon (1..count) in order. Once a read has reached
// the end of the text the remaining horizons repeat the last number; once a
// read finds no number it and all later horizons get 0. A list that holds no
// number at all, or a number that is not finite, gives false.
template <typename T> bool ReadPerHorizon(const std::string& text, int count, std::vector<T>& values) {
    size_t pos = 0;
    bool atEnd = false, failed = false;
    T last{};
    for (int k = 1; k <= count; ++k) {
        if (atEnd) {
            values[k] = last;
            continue;
        }
        if (failed) {
            values[k] = 0;
            continue;
        }
        T v{};
        const Scan r = ScanNumber(text, pos, &v);
        if (r == Scan::Bad) return false;
        if (r == Scan::None) {
            if (k == 1) return false;
            // A word that is no number ("0.05 x 0.04", "0,05") is a slip,
            // never the end of the list: it would give the later horizons 0.
            if (SkipSpace(text, pos) < text.size()) return false;
            failed = true;
            values[k] = 0;
            continue;
        }
        values[k] = v;
        last = v;
        if (pos >= text.size()) atEnd = true;
    }
    return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The keys a brace entry may hold.
const std::vector<std::string_view>& SoilKeys() {
    static const std::vector<std::string_view> keys = {
        "method", "layers", "ksat", "theta_sat", "theta_res", "alpha", "Par_n", "thickness", "EvapMaxDepth",
        "ThicknessScaling", "GrainSizeDist", "SU_PAR00", "SU_PAR01", "SU_PAR02", "SU_PAR03", "SU_PAR04", "SU_PAR05",
        "SU_PAR06", "SU_PAR07", "SU_PAR08", "SU_PAR09", "SU_PAR10", "Par_tau", "k_recession", "PMacroThresh",
        "MacroCapacity", "CapacityRedu", "MacroDepth", "DryHeatCapacity", "DryDensity", "DryThermalConduct",
        "KMinFrozenSoil", "maxratio", "FCap", "mSB", "ksat_topmodel", "suction", "Par_m", "MaxInterflowDepth"};
    return keys;
}

bool KeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The last place where `key` stands as a key of its own (not inside a longer
// key, and followed by its "="); npos when it stands nowhere so.
size_t WholeKeyAt(const std::string& entry, const std::string& key) {
    size_t found = std::string::npos;
    for (size_t at = entry.find(key); at != std::string::npos; at = entry.find(key, at + 1)) {
        if (at > 0 && KeyCharacter(entry[at - 1])) continue;
        const size_t after = SkipSpace(entry, at + key.size());
        if (after < entry.size() && entry[after] == '=') found = at;
    }
    return found;
}

// The number of words in the value of the list `key`, found as the list is
// read.
size_t ListWords(const std::string& entry, const std::string& key) {
    size_t at = WholeKeyAt(entry, key);
    if (at == std::string::npos) at = entry.rfind(key);
    std::string text;
    if (at == std::string::npos || !ValueText(entry, at + key.size(), &text)) return 0;
    size_t words = 0;
    for (size_t pos = SkipSpace(text, 0); pos < text.size(); pos = SkipSpace(text, pos)) {
        ++words;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    return words;
}

std::string Number(double value);

// The physical ranges of one layer's parameters: a conductivity [m/s] above
// 0 and at most 1, water contents within 0 to 1, alpha [1/m] and n at most
// 1e6, a thickness [m] above 0 and at most 1000, a conductivity recession
// factor [1/m] above 0. Empty when every value lies within its range.
std::string LayerRangeFault(double ksat, double thetaSat, double thetaRes, double alpha, double n,
                            double thickness, double recession, const char* recessionName = "k_recession") {
    auto outside = [](const char* key, double v, const char* range) {
        return std::string(key) + " (here " + Number(v) + ") must lie " + range;
    };
    if (!(ksat > 0 && ksat <= 1)) return outside("ksat", ksat, "above 0 and at most 1 m/s");
    if (!(thetaSat > 0 && thetaSat <= 1)) return outside("theta_sat", thetaSat, "above 0 and at most 1");
    if (!(thetaRes >= 0 && thetaRes < 1)) return outside("theta_res", thetaRes, "within 0 to 1");
    if (!(alpha <= 1e6)) return outside("alpha", alpha, "at most 1e6 1/m");
    if (!(n <= 1e6)) return outside("the van Genuchten parameter n", n, "at most 1e6");
    if (!(thickness > 0 && thickness <= 1000)) return outside("the thickness", thickness, "above 0 and at most 1000 m");
    if (!(recession > 0 && recession <= 1e6)) return outside(recessionName, recession, "above 0 and at most 1e6");
    return "";
}

// A single value of an entry and its range [lowest, highest].
struct BoundedValue {
    const char* key;
    double value, lowest, highest;
    const char* unit;
};

// The first value outside its range, in words; empty when all lie within.
template <size_t N> std::string BoundsFault(const BoundedValue (&values)[N]) {
    for (const BoundedValue& b : values) {
        if (b.value >= b.lowest && b.value <= b.highest) continue;
        return std::string(b.key) + " (here " + Number(b.value) + b.unit + ") must lie within " + Number(b.lowest) +
               " to " + Number(b.highest) + b.unit;
    }
    return "";
}

std::string Number(double value) {
    if (std::isnan(value)) return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Detail first (as an ERROR entry), then the entry that ends the run.
[[noreturn]] void RefuseBraceEntry(DiagnosticsWriter* writer, int code, const std::string& entry,
                                   const std::string& detail) {
    if (writer) {
        if (!detail.empty()) *writer << "ERROR: Soil table code " << code << ": " << detail << "[end-entry]";
        *writer << "FATAL: Soil table code " << code << ": some values could not be read\n" << entry << "[end-entry]";
    }
    throw 29;
}

[[noreturn]] void RefuseOneLineEntry(DiagnosticsWriter* writer, int code, const std::string& entry,
                                     const std::string& detail) {
    if (writer) {
        if (!detail.empty()) *writer << "ERROR: soil table code " << code << ": " << detail << "[end-entry]";
        *writer << "FATAL: soil table code " << code << ": some values could not be read\n" << entry << "[end-entry]";
    }
    throw 30;
}

// A key of a brace entry: a list of one number per horizon (`list`) or a
// single number (`value`), with its fallback unless it is required.
struct SoilKey {
    const char* key;
    std::vector<double>* list;
    double* value;
    double fallback;
    bool required;  // a list without fallback
};

// The lines of an entry's tables, named after how their keys are read.
SoilKey requiredList(const char* key, std::vector<double>* list) { return {key, list, nullptr, 0, true}; }
SoilKey optionalList(const char* key, std::vector<double>* list, double fallback) {
    return {key, list, nullptr, fallback, false};
}
SoilKey optionalValue(const char* key, double* value, double fallback) {
    return {key, nullptr, value, fallback, false};
}

// The keys of one brace entry (`Body`, from its first "{") read into a soil
// record; every failure writes its detail and ends the entry with code 29.
class SoilEntryReader {
public:
    SoilEntryReader(SoilType& soil, DiagnosticsWriter* writer, const std::string& entry,
                    const keyedblock::Origin* origin, size_t brace)
        : Body(entry.substr(brace)), Soil(soil), Writer(writer), Entry(entry), Origin(origin), Brace(brace) {}

    const std::string Body;

    [[noreturn]] void Refuse(const std::string& detail) const { RefuseBraceEntry(Writer, Soil.Code, Entry, detail); }

    // Where `key` stands, as " (file, line n)"; empty without an origin.
    std::string PlaceOf(const std::string& key) const {
        size_t at = WholeKeyAt(Entry, key);
        if (at == std::string::npos) at = Entry.find(key, Brace);
        const std::string place = keyedblock::Place(Origin, Entry, at == std::string::npos ? 0 : at);
        return place.empty() ? std::string() : " (" + place + ")";
    }

    // A list holds one number per horizon: a short list would repeat its
    // last number silently, a long one drop the rest.
    void CheckLength(const char* key) const {
        const size_t words = ListWords(Body, key);
        if (words == static_cast<size_t>(Soil.HorizonCount)) return;
        Refuse(std::string("the list ") + Quoted(key) + " holds " + std::to_string(words) + " values for " +
               std::to_string(Soil.HorizonCount) + " horizons" + PlaceOf(key));
    }

    void Read(std::initializer_list<SoilKey> keys) const {
        for (const SoilKey& k : keys) {
            if (k.list) {
                ReadList(k);
            } else {
                double value = k.fallback;
                if (Soil.ReadValue(Body, k.key, &value) == SoilKeyRead::Unreadable) {
                    Refuse(std::string("the value of ") + Quoted(k.key) + " is not a number" + PlaceOf(k.key));
                }
                *k.value = value;
            }
        }
    }

    // The first value outside its range ends the entry.
    template <size_t N> void CheckBounds(const BoundedValue (&values)[N]) const {
        if (const std::string fault = BoundsFault(values); !fault.empty()) {
            Refuse(fault + PlaceOf(fault.substr(0, fault.find(' '))));
        }
    }

private:
    void ReadList(const SoilKey& k) const {
        WarnInsideLongerKey(k.key);
        const SoilKeyRead r = Soil.ReadHorizonList(Body, k.key, k.list);
        if (r == SoilKeyRead::Absent && k.required) {
            const std::string place = keyedblock::Place(Origin, Entry, 0);
            Refuse(std::string("the key ") + Quoted(k.key) + " is missing" +
                   (place.empty() ? "" : " (entry from " + place + ")"));
        }
        if (r == SoilKeyRead::Absent) k.list->assign(k.list->size(), k.fallback);
        if (r == SoilKeyRead::Unreadable) Refuse(Unreadable(k.key));
        if (r == SoilKeyRead::Read || k.required) CheckLength(k.key);
    }

    std::string Unreadable(const char* key) const {
        return std::string("the value of ") + Quoted(key) + " could not be read" + PlaceOf(key);
    }

    // A list is read at the last occurrence of its key's text, which may
    // stand inside a longer key ("ksat" in "ksat_topmodel" after it, or with
    // "ksat" missing): that value is taken, and said so.
    void WarnInsideLongerKey(const char* key) const {
        const std::string k(key);
        if (WholeKeyAt(Body, k) != std::string::npos) return;
        const size_t at = Body.rfind(k);
        if (at == std::string::npos) return;
        size_t end = at + k.size();
        if (end >= Body.size() || !(std::isalnum(static_cast<unsigned char>(Body[end])) || Body[end] == '_')) return;
        while (end < Body.size() && (std::isalnum(static_cast<unsigned char>(Body[end])) || Body[end] == '_')) ++end;
        if (Writer) {
            *Writer << "WARNING: soil table code " << Soil.Code << ": the key \"" << k << "\" is read at its last "
                    << "occurrence, inside \"" << Body.substr(at, end - at) << "\": that key's value is taken as \""
                    << k << "\" (write \"" << k << "\" after it, or give it when it is missing)" << "[end-entry]";
        }
    }

    SoilType& Soil;
    DiagnosticsWriter* const Writer;
    const std::string& Entry;
    const keyedblock::Origin* const Origin;
    const size_t Brace;
};

// Code and name precede the first "{"; gives the place of that brace.
size_t ReadEntryHead(SoilType& soil, DiagnosticsWriter* writer, const std::string& entry) {
    size_t pos = 0;
    int32_t code = 0;
    if (ScanNumber(entry, pos, &code) != Scan::Number) {
        RefuseBraceEntry(writer, soil.Code, entry, "the soil code could not be read");
    }
    soil.Code = code;
    pos = SkipSpace(entry, pos);
    size_t nameEnd = pos;
    while (nameEnd < entry.size() && entry[nameEnd] != '{' &&
           !std::isspace(static_cast<unsigned char>(entry[nameEnd])))
        ++nameEnd;
    if (nameEnd - pos > SoilType::MaxNameLength) {
        RefuseBraceEntry(writer, code, entry, "the name is longer than 199 characters");
    }
    soil.Name = entry.substr(pos, nameEnd - pos);
    const size_t brace = entry.find('{');
    if (brace == std::string::npos) RefuseBraceEntry(writer, code, entry, "the keys must follow a \"{\"");
    return brace;
}

// Layers per horizon, then the layers of the record.
void ReadLayers(SoilType& soil, const SoilEntryReader& in) {
    const std::string& body = in.Body;
    const SoilKeyRead layers = soil.ReadHorizonList(body, "layers", nullptr);
    if (layers == SoilKeyRead::Absent) in.Refuse("the key \"layers\" is missing");
    if (layers == SoilKeyRead::Unreadable) in.Refuse("the value of \"layers\" could not be read");
    for (int k = 1; k <= soil.HorizonCount; ++k) {
        if (soil.LayersPerHorizon[k] < 1)
            in.Refuse("horizon " + std::to_string(k) + " must have at least one layer (here " +
                      std::to_string(soil.LayersPerHorizon[k]) + ")");
    }
    if (soil.LayerCount > SoilType::MaxLayers) in.Refuse("more than " + std::to_string(SoilType::MaxLayers) + " layers");
    soil.CreateLayers(soil.LayerCount, 0);
}

// The van Genuchten lists and the thicknesses, scaled by ThicknessScaling.
void ReadHydraulicLists(SoilType& soil, DiagnosticsWriter* writer, const SoilEntryReader& in) {
    in.Read({
        requiredList("ksat", &soil.ksat),
        requiredList("theta_sat", &soil.theta_sat),
        requiredList("theta_res", &soil.theta_res),
        requiredList("alpha", &soil.alpha),
        requiredList("Par_n", &soil.Par_n),
        requiredList("thickness", &soil.thickness),
    });
    in.Read({optionalValue("EvapMaxDepth", &soil.EvapMaxDepth, soil.thickness[1]),
             optionalValue("ThicknessScaling", &soil.ThicknessScaling, 1)});
    if (soil.ThicknessScaling != 1 && writer) {
        *writer << "INFO: Soil layers for landuse " << soil.Code << " will be scaled by a factor of "
                << soil.ThicknessScaling << "[end-entry]";
    }
    soil.TotalDepth = 0;
    for (int l = 0; l <= soil.LayerCount; ++l) soil.thickness[l] *= soil.ThicknessScaling;
    for (int l = 1; l <= soil.LayerCount; ++l) soil.TotalDepth += soil.thickness[l];
}

// Sand above 0, no fraction negative, all seven summing to 1.
void ReadGrainSizes(SoilType& soil, DiagnosticsWriter* writer, const std::string& entry, const SoilEntryReader& in) {
    const SoilKeyRead grains = soil.ReadGrainSizeDist(in.Body);
    if (grains == SoilKeyRead::Unreadable) in.Refuse("the seven fractions of \"GrainSizeDist\" could not be read");
    if (grains != SoilKeyRead::Read) return;
    const char* problem = nullptr;
    bool negative = false;
    double sum = 0;
    for (double f : soil.GrainSizeDist) {
        negative = negative || f < 0;
        sum += f;
    }
    if (!(soil.GrainSizeDist[0] > 0)) {
        problem = "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
    } else if (negative) {
        problem = "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil "
                  "type: ";
    } else if (std::fabs(sum - 1) > 0.0001) {
        problem = "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
                  "1.0\n soil type: ";
    }
    if (problem) {
        if (writer) *writer << problem << soil.Code << "\n" << entry << "[end-entry]";
        in.Refuse("");
    }
}

// Silting up, macropores, heat, TOPMODEL and interflow, each with its
// fallback and range.
void ReadOptionalKeys(SoilType& s, const SoilEntryReader& in) {
    for (int k = 0; k < SoilType::SiltingUpParameters; ++k) {
        char key[24];
        std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
        in.Read({optionalValue(key, &s.SU_PAR[k], 0)});
    }
    in.Read({
        optionalList("Par_tau", &s.Par_tau, 0.5),
        optionalList("k_recession", &s.k_recession, 1),
        optionalValue("PMacroThresh", &s.PMacroThresh, 1000),
        optionalValue("MacroCapacity", &s.MacroCapacity, 0),
        optionalValue("CapacityRedu", &s.CapacityRedu, 1),
        optionalValue("MacroDepth", &s.MacroDepth, 1),
        optionalList("DryHeatCapacity", &s.DryHeatCapacity, -1),
        optionalList("DryDensity", &s.DryDensity, -1),
        optionalList("DryThermalConduct", &s.DryThermalConduct, -1),
        optionalValue("KMinFrozenSoil", &s.KMinFrozenSoil, -1),
    });
    // The macropores' rates [mm/h] are not negative; their capacity shrinks
    // with depth by a factor per metre [0..1] (a negative one has no powers).
    const BoundedValue macropores[] = {{"PMacroThresh", s.PMacroThresh, 0, 1e6, " mm/h"},
                                       {"MacroCapacity", s.MacroCapacity, 0, 1e6, " mm/h"},
                                       {"CapacityRedu", s.CapacityRedu, 0, 1, ""},
                                       {"MacroDepth", s.MacroDepth, 0, 1000, " m"}};
    in.CheckBounds(macropores);
    // Table values are in mm/h, the record's in m/s.
    s.PMacroThresh /= 3600000;
    s.MacroCapacity /= 3600000;

    in.Read({
        optionalValue("maxratio", &s.maxratio, 1000),
        optionalValue("FCap", &s.FCap, 25),
        optionalValue("mSB", &s.mSB, 35),
        optionalValue("ksat_topmodel", &s.ksat_topmodel, 0),
        optionalValue("suction", &s.suction, 300),
    });
    s.CapacitySpan = (s.mSB - s.FCap) * 0.01;

    const std::string& body = in.Body;
    const SoilKeyRead m = s.ReadHorizonList(body, "Par_m", &s.Par_m);
    if (m == SoilKeyRead::Unreadable) in.Refuse("the value of \"Par_m\" could not be read" + in.PlaceOf("Par_m"));
    if (m == SoilKeyRead::Read) in.CheckLength("Par_m");
    if (m == SoilKeyRead::Absent) {
        for (int l = 0; l <= s.LayerCount; ++l) s.Par_m[l] = s.Par_n[l] == 0 ? 0 : 1 - 1 / s.Par_n[l];
    }
    in.Read({optionalValue("MaxInterflowDepth", &s.MaxInterflowDepth, 2)});
    // Depths [m] within the soil's reach; the conductivity ratio at a layer
    // interface bounds the larger by the smaller, so it is at least 1.
    const BoundedValue depths[] = {{"EvapMaxDepth", s.EvapMaxDepth, 0, 1000, " m"},
                                   {"MaxInterflowDepth", s.MaxInterflowDepth, 0, 1000, " m"},
                                   {"maxratio", s.maxratio, 1, 1e12, ""},
                                   {"ThicknessScaling", s.ThicknessScaling, 1e-6, 1e6, ""}};
    in.CheckBounds(depths);
}

// Every layer's values against what they mean.
void CheckLayerValues(const SoilType& s, const SoilEntryReader& in) {
    for (int l = 1; l <= s.LayerCount; ++l) {
        const std::string layer = "layer " + std::to_string(l) + ": ";
        if (!(s.thickness[l] > 0)) in.Refuse(layer + "the thickness (here " + Number(s.thickness[l]) + " m) must be > 0");
        if (!(s.theta_sat[l] > s.theta_res[l]))
            in.Refuse(layer + "theta_sat (here " + Number(s.theta_sat[l]) + ") must be greater than theta_res (here " +
                      Number(s.theta_res[l]) + ")");
        // alpha [1/m] is the inverse of the air-entry suction: at 0 the
        // soil would never drain, whatever its suction.
        if (!(s.alpha[l] > 0)) {
            in.Refuse(layer + "alpha (here " + Number(s.alpha[l]) + " 1/m) must be above 0" + in.PlaceOf("alpha"));
        }
        if (!(s.Par_n[l] > 0) || !(s.Par_m[l] > 0))
            in.Refuse(layer + "the van Genuchten parameters n (here " + Number(s.Par_n[l]) + ") and m (here " +
                      Number(s.Par_m[l]) + ") must be > 0");
        const std::string range = LayerRangeFault(s.ksat[l], s.theta_sat[l], s.theta_res[l], s.alpha[l], s.Par_n[l],
                                                  s.thickness[l], s.k_recession[l]);
        if (!range.empty()) in.Refuse(layer + range);
    }
}

// Conductivity recession with depth inside each horizon, down to
// MaxInterflowDepth; D is the depth of a layer's centre below the surface,
// d below the top of its horizon.
void ApplyConductivityRecession(SoilType& s) {
    double depth = 0;
    bool below = false;
    int layer = 0;
    for (int h = 1; h <= s.HorizonCount && !below; ++h) {
        double inHorizon = 0;
        for (int i = 0; i < s.LayersPerHorizon[h]; ++i) {
            ++layer;
            const double half = s.thickness[layer] / 2;
            depth = layer == 1 ? half : depth + (s.thickness[layer - 1] + s.thickness[layer]) / 2;
            inHorizon = i == 0 ? half : inHorizon + (s.thickness[layer - 1] + s.thickness[layer]) / 2;
            if (depth > s.MaxInterflowDepth) {
                below = true;
                break;
            }
            s.ksat[layer] *= std::pow(s.k_recession[layer], inHorizon);
        }
    }
}

}  // namespace

SoilKeyRead SoilType::ReadHorizonList(const std::string& entry, const std::string& key,
                                      std::vector<double>* target) {
    // A key that stands as itself is read there; otherwise at the last
    // occurrence of its text, which may lie inside a longer key.
    size_t at = WholeKeyAt(entry, key);
    if (at == std::string::npos) at = entry.rfind(key);
    if (at == std::string::npos) return SoilKeyRead::Absent;
    std::string text;
    if (!ValueText(entry, at + key.size(), &text)) return SoilKeyRead::Unreadable;

    if (!target) {
        // "layers": the horizon count is the number of pieces of the value.
        std::vector<std::string> pieces;
        SplitString(text, "\t ;,", pieces);
        if (pieces.empty()) return SoilKeyRead::Unreadable;
        const int horizons = static_cast<int>(pieces.size());
        std::vector<int32_t> counts(static_cast<size_t>(horizons) + 1, 0);
        if (!ReadPerHorizon(text, horizons, counts)) return SoilKeyRead::Unreadable;
        long long total = 0;
        for (int k = 1; k <= horizons; ++k) total += counts[k];
        HorizonCount = horizons;
        LayersPerHorizon = std::move(counts);
        // A sum beyond any sensible profile is refused by the caller; it is
        // only kept from wrapping here.
        LayerCount = total > MaxLayers ? MaxLayers + 1 : static_cast<int32_t>(total);
        LayersPerHorizon[0] = LayerCount;
        return SoilKeyRead::Read;
    }

    // Lists are assigned to the horizons read before; without them there is
    // nowhere to put the numbers.
    if (HorizonCount < 1 || LayersPerHorizon.size() != static_cast<size_t>(HorizonCount) + 1 ||
        target->size() != static_cast<size_t>(LayerCount) + 1 || LayersPerHorizon[0] != LayerCount)
        return SoilKeyRead::Unreadable;
    std::vector<double> perHorizon(static_cast<size_t>(HorizonCount) + 1, 0.0);
    if (!ReadPerHorizon(text, HorizonCount, perHorizon)) return SoilKeyRead::Unreadable;
    std::vector<double>& list = *target;
    int layer = 0;
    for (int k = 1; k <= HorizonCount; ++k) {
        for (int i = 0; i < LayersPerHorizon[k]; ++i) list[++layer] = perHorizon[k];
    }
    list[0] = list[1];
    return SoilKeyRead::Read;
}

SoilKeyRead SoilType::ReadValue(const std::string& entry, const std::string& key, double* target) const {
    const size_t at = entry.find(key);
    if (at == std::string::npos) return SoilKeyRead::Absent;
    std::string text;
    if (!ValueText(entry, at + key.size(), &text)) return SoilKeyRead::Unreadable;
    size_t pos = 0;
    double value = 0;
    if (ScanNumber(text, pos, &value) != Scan::Number) return SoilKeyRead::Unreadable;
    // One value and nothing after it: "0,95" is no 0.
    if (SkipSpace(text, pos) < text.size()) return SoilKeyRead::Unreadable;
    *target = value;
    return SoilKeyRead::Read;
}

SoilKeyRead SoilType::ReadGrainSizeDist(const std::string& entry) {
    const size_t at = entry.find("GrainSizeDist");
    if (at == std::string::npos) return SoilKeyRead::Absent;
    std::string text;
    if (!ValueText(entry, at + 13, &text)) return SoilKeyRead::Unreadable;
    double fractions[GrainSizeFractions];
    size_t pos = 0;
    for (double& f : fractions) {
        if (ScanNumber(text, pos, &f) != Scan::Number) return SoilKeyRead::Unreadable;
    }
    for (int i = 0; i < GrainSizeFractions; ++i) GrainSizeDist[i] = fractions[i];
    return SoilKeyRead::Read;
}

void SoilType::ParseEntry(DiagnosticsWriter* writer, const std::string& entry, const keyedblock::Origin* origin) {
    if (entry.find("MultipleHorizons") == std::string::npos) {
        if (writer) *writer << "FATAL: soil table definition method unknown " << entry << "[end-entry]";
        throw 29;
    }
    const size_t brace = ReadEntryHead(*this, writer, entry);
    // Every key is one of the table's and stands once.
    const keyedblock::Fault keyFault = keyedblock::CheckBraceKeys(entry, SoilKeys());
    if (keyFault.Kind != keyedblock::FaultKind::None) {
        RefuseBraceEntry(writer, Code, entry, keyedblock::Describe(keyFault, origin, entry));
    }
    const SoilEntryReader in(*this, writer, entry, origin, brace);
    ReadLayers(*this, in);
    ReadHydraulicLists(*this, writer, in);
    ReadGrainSizes(*this, writer, entry, in);
    ReadOptionalKeys(*this, in);
    CheckLayerValues(*this, in);
    for (int l = 0; l <= LayerCount; ++l) MakeHydraulicTables(l);
    ApplyConductivityRecession(*this);
    std::string problem;
    if (!TablesFinite(&problem)) in.Refuse(problem);
}

void SoilType::ParseOldFormat(DiagnosticsWriter* writer, const std::string& entry, int modelVariant) {
    std::vector<std::string> words;
    for (size_t pos = SkipSpace(entry, 0); pos < entry.size(); pos = SkipSpace(entry, pos)) {
        const size_t start = pos;
        while (pos < entry.size() && !std::isspace(static_cast<unsigned char>(entry[pos]))) ++pos;
        words.push_back(entry.substr(start, pos - start));
    }
    size_t next = 0;
    auto refuse = [&](const std::string& detail) { RefuseOneLineEntry(writer, Code, entry, detail); };
    auto word = [&](const char* what) -> const std::string& {
        if (next >= words.size()) refuse(std::string("the value of ") + what + " is missing");
        return words[next++];
    };
    auto integer = [&](const char* what) {
        const std::string& w = word(what);
        int32_t v = 0;
        if (!WordIsNumber(w, &v)) refuse(std::string("the value of ") + what + " (" + Quoted(w) + ") is not an integer");
        return v;
    };
    auto real = [&](const char* what) {
        const std::string& w = word(what);
        double v = 0;
        if (!WordIsNumber(w, &v)) refuse(std::string("the value of ") + what + " (" + Quoted(w) + ") is not a number");
        return v;
    };

    Code = integer("the soil code");
    const std::string& name = word("the soil name");
    if (name.size() > MaxNameLength) refuse("the name is longer than 199 characters");
    Name = name;
    FCap = real("FCap");
    mSB = real("mSB");
    ksat_topmodel = real("ksat_topmodel");
    suction = real("suction");
    CapacitySpan = (mSB - FCap) * 0.01;
    if (modelVariant != 2) return;

    const int32_t method = integer("the method");
    if (method != 1) {
        if (writer) {
            *writer << "FATAL: error reading soil parameters for soil type " << Code
                    << ": only old method 1 (van-Genuchten Parameter) is supported in Ruvex newer than 6.4.\n"
                    << "Use the new soil type table format instead." << "[end-entry]";
        }
        RefuseOneLineEntry(writer, Code, entry, "");
    }
    const double thetaSat = real("theta_sat");
    const double thetaRes = real("theta_res");
    const double alphaValue = real("alpha");
    const double n = real("n");
    const int32_t layers = integer("the number of layers");
    const double t = real("the layer thickness");
    const double ratio = real("maxratio");
    const double reduction = real("the conductivity reduction");

    if (t < 0.1) {
        if (writer) {
            *writer << "FATAL: \nerror soil type " << Code << ":\nthickness of single layers (here " << t
                    << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
                    << " m)" << "[end-entry]";
        }
        RefuseOneLineEntry(writer, Code, entry, "");
    }
    if (!(n > 1)) refuse("the van Genuchten parameter n (here " + Number(n) + ") must be greater than 1");
    if (layers < 2) refuse("at least 2 layers are needed (here " + std::to_string(layers) + ")");
    if (layers > MaxLayers) refuse("more than " + std::to_string(MaxLayers) + " layers");
    if (!(thetaSat > thetaRes))
        refuse("theta_sat (here " + Number(thetaSat) + ") must be greater than theta_res (here " + Number(thetaRes) +
               ")");
    if (!(alphaValue > 0)) refuse("alpha (here " + Number(alphaValue) + " 1/m) must be above 0");
    if (!(ksat_topmodel > 0)) refuse("ksat_topmodel (here " + Number(ksat_topmodel) + " m/s) must be > 0");
    const std::string range = LayerRangeFault(ksat_topmodel, thetaSat, thetaRes, alphaValue, n, t, reduction,
                                              "the conductivity reduction");
    if (!range.empty()) refuse(range);

    const BoundedValue ratioBound[] = {{"maxratio", ratio, 1, 1e12, ""}};
    if (const std::string fault = BoundsFault(ratioBound); !fault.empty()) refuse(fault);

    Method = 1;
    maxratio = ratio;
    KReduction = reduction;
    CreateLayers(layers, 0);
    for (int l = 0; l <= layers; ++l) {
        theta_sat[l] = thetaSat;
        theta_res[l] = thetaRes;
        alpha[l] = alphaValue;
        Par_n[l] = n;
        Par_m[l] = 1 - 1 / n;
        Par_tau[l] = 0.5;
        k_recession[l] = 1;
        DryHeatCapacity[l] = DryDensity[l] = DryThermalConduct[l] = -1;
    }
    // A 5 cm top layer, the second layer completing the first thickness t.
    thickness[0] = t;
    thickness[1] = 0.05;
    thickness[2] = t - 0.05;
    for (int l = 3; l <= layers; ++l) thickness[l] = t;
    TotalDepth = 0;
    for (int l = 1; l <= layers; ++l) TotalDepth += thickness[l];
    MaxInterflowDepth = 2;
    ThicknessScaling = 1;
    for (double& p : SU_PAR) p = 0;

    // Conductivity falls with the depth of the layer centre, down to 2 m.
    const double ks0 = ksat_topmodel;
    ksat[1] = ks0 * std::pow(reduction, 0.025);
    ksat[2] = ks0 * std::pow(reduction, (thickness[2] - 0.05) * 0.5 + 0.05);
    for (int i = 3; i <= layers; ++i) {
        const double d = (i - 1.5) * t;
        ksat[i] = d <= 2.0 ? ks0 * std::pow(reduction, d) : ksat[i - 1];
    }
    ksat[0] = ksat[1];

    for (int l = 0; l <= layers; ++l) MakeHydraulicTables(l);

    std::string problem;
    if (!TablesFinite(&problem)) refuse(problem);
}

bool SoilType::TablesFinite(std::string* problem) const {
    for (int l = 0; l <= LayerCount; ++l) {
        const std::string layer = "layer " + std::to_string(l) + ": ";
        if (!std::isfinite(ksat[l])) {
            *problem = layer + "the conductivity (" + Number(ksat[l]) + ") is not a finite number";
            return false;
        }
        const double* w = ThetaSuctionTable(l);
        const double* k = KrelTable(l);
        for (int i = 1; i <= TablePoints; ++i) {
            if (!std::isfinite(w[i]) || !std::isfinite(k[i])) {
                *problem = layer + "the retention curve gives no finite values";
                return false;
            }
        }
    }
    return true;
}
