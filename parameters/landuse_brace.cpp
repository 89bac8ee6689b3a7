// Reading one land-use class from a brace block:
//   <code> <name> method = <method name> { key = value; list = v1 v2 ...; ... }

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/keyed_block.h"
#include "framework/string_helpers.h"
#include "parameters/landuse.h"
#include "parameters/landuse_keys.h"

namespace {

// Ends the parse of a block; ParseEntry then writes what went wrong (when
// known) and the general entry.
struct BlockFailure {
    // Empty when the failure has already written its own FATAL entry or has nothing to add.
    // ParseEntry then writes only its general entry and no ERROR line.
    std::string Detail;
};

// Keys every method reads.
const std::vector<std::string_view>& CommonKeys() {
    // Built once on the first call and handed out by reference. CheckBlockKeys copies it before
    // appending method keys, so the shared list itself is never extended.
    static const std::vector<std::string_view> keys = {
        "method", "RootDist", "TReduWet", "useInternalParameters", "LimitReduWet", "HReduDry",
        "StartVegetationPeriodForBalance", "StopVegetationPeriodForBalance", "JDVegetationResetForBalance",
        "JDVegetationWriteForBalance", "IntercepCap", "StressFactorDynPhen", "JulDays", "Albedo", "rsc", "LAI", "Z0",
        "VCF", "RootDepth", "AltDep", "rs_interception", "rs_evaporation", "SoilTillage", "SR_cultivation",
        "SR_CropDistX", "SR_CropDistY", "SR_K_ST", "SR_C_WR", "SR_rough_coeff1", "SR_rough_coeff2",
        "SR_StemDiameter", "SR_ResidCovrg", "n-factor", "nf_freezing", "nf_thawing"};
    return keys;
}

// Keys of the dynamic-phenology methods that `method` reads.
std::vector<std::string_view> MethodKeys(int method) {
    // Empty for VariableDayCount. Example: DynamicPhenology_3 (value 5) gets the four DP1 keys and
    // ForcingThreshold but no "F*".
    std::vector<std::string_view> keys;
    if (method == LanduseMethodDynamicPhenology1 || method == LanduseMethodDynamicPhenology2 ||
        method == LanduseMethodDynamicPhenology4) {
        keys.push_back("F*");
    }
    // Values 3 to 6 all read the four DP1 keys, so DynamicPhenology_3 reads them even though it
    // reads no "F*".
    if (method >= LanduseMethodDynamicPhenology1) {
        for (std::string_view k : {"DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1"}) keys.push_back(k);
    }
    if (method == LanduseMethodDynamicPhenology3) keys.push_back("ForcingThreshold");
    if (method == LanduseMethodDynamicPhenology2) {
        for (std::string_view k : {"DP2_t0_dorm", "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a", "DP2_Par_b",
                                   "DP2_Offset_1", "DP2_Offset_2"})
            keys.push_back(k);
    }
    if (method == LanduseMethodDynamicPhenology4) {
        for (std::string_view k : {"DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0", "DP4_T1", "DP4_Par_a", "DP4_Par_b",
                                   "DP4_T_xylstop", "DP4_t_xs1", "DP4_SPSLF"})
            keys.push_back(k);
    }
    return keys;
}

// Inverse of MethodFromName for the four brace-block methods. Any other value gives an empty name,
// which only appears in the warning text of CheckBlockKeys.
const char* MethodName(int method) {
    switch (method) {
    case LanduseMethodVariableDayCount: return "VariableDayCount";
    case LanduseMethodDynamicPhenology1: return "DynamicPhenology_1";
    case LanduseMethodDynamicPhenology2: return "DynamicPhenology_2";
    case LanduseMethodDynamicPhenology3: return "DynamicPhenology_3";
    case LanduseMethodDynamicPhenology4: return "DynamicPhenology_4";
    default: return "";
    }
}

// Exact, case-sensitive comparison. Any other text gives LanduseMethodNone, which ReadBlockHead
// then refuses.
int MethodFromName(const std::string& name) {
    if (name == "VariableDayCount") return LanduseMethodVariableDayCount;
    if (name == "DynamicPhenology_1") return LanduseMethodDynamicPhenology1;
    if (name == "DynamicPhenology_2") return LanduseMethodDynamicPhenology2;
    if (name == "DynamicPhenology_3") return LanduseMethodDynamicPhenology3;
    if (name == "DynamicPhenology_4") return LanduseMethodDynamicPhenology4;
    return LanduseMethodNone;
}

// Separators of the pieces counted in a day list. Line ends count as blanks,
// so that a list continued on the next line keeps all its days.
constexpr const char* DayListSeparators = "\t ;,\r\n";

// Reads the integers of a day list whose length is the number of pieces of
// the value text; false when a piece is no integer or the list is empty.
bool ReadDayList(const std::string& value, std::vector<int32_t>& days, int* count) {
    // The count comes from the pieces SplitString finds, while the days themselves are scanned one
    // after another from the raw value.
    std::vector<std::string> pieces;
    const int n = static_cast<int>(SplitString(value, DayListSeparators, pieces));
    if (n == 0) return false;
    std::vector<int32_t> list(static_cast<size_t>(n) + 1);
    const char* p = value.c_str();
    for (int i = 1; i <= n; ++i) {
        int day = 0;
        if (!ScanInt(&p, &day)) return false;
        list[i] = day;
    }
    // Entry 0 is the last fix point moved one year back. Example: days "1 120 240" give n = 3 and
    // entry 0 = 240 - 366 = -126.
    list[0] = list[n] - 366;
    // `days` and `*count` change only on success, so a failed read leaves the previous list and
    // count in place.
    days = std::move(list);
    *count = n;
    return true;
}

// How a key of the block is read. A required key that is missing ends the
// parse naming the entry; a key of a dynamic-phenology method reports its
// absence by name; an optional key takes its fallback, and an offset says
// which default it takes.
enum class KeyRead { Required, Optional, Method, Offset };

// One key of a block: a number (`number`) or a whole number (`integer`).
struct KeyLine {
    const char* key;
    KeyRead how;
    // At most one of number and integer is set. Read writes into number when it is non-null and
    // otherwise into integer.
    double* number = nullptr;
    int32_t* integer = nullptr;
    // Kept as a double for both kinds. An integer key's fallback is cast back, so whole fallbacks
    // such as -1 keep their value.
    double fallback = 0;
};

// The lines of a block's tables, named after how their keys are read.
KeyLine requiredNumber(const char* key, double* target) { return {key, KeyRead::Required, target}; }
KeyLine optionalNumber(const char* key, double* target, double fallback) {
    return {key, KeyRead::Optional, target, nullptr, fallback};
}
KeyLine optionalInteger(const char* key, int32_t* target, int32_t fallback) {
    return {key, KeyRead::Optional, nullptr, target, static_cast<double>(fallback)};
}
// The fallback of a method key is never used: a missing method key always ends the parse.
KeyLine methodNumber(const char* key, double* target) { return {key, KeyRead::Method, target}; }
KeyLine methodInteger(const char* key, int32_t* target) { return {key, KeyRead::Method, nullptr, target}; }
// Like an optional key, except that taking the fallback is reported as an INFO entry naming the
// default.
KeyLine offsetWithDefault(const char* key, double* target, double fallback) {
    return {key, KeyRead::Offset, target, nullptr, fallback};
}

// A list of one number per fix point; without a fallback it is required.
struct ListLine {
    const char* key;
    std::vector<double>* target;
    bool required;
    double fallback = 0;
};

// The fallback of a required list stays 0 and is never read.
ListLine requiredList(const char* key, std::vector<double>* target) { return {key, target, true}; }
ListLine optionalList(const char* key, std::vector<double>* target, double fallback) {
    return {key, target, false, fallback};
}

// The keys of one block (`text`, from its opening brace) read into their
// targets; every failure writes its message and ends the parse.
class BlockReader {
public:
    // Text and EntryText are held by reference. Both strings must outlive the reader; Text is
    // ParseBlock's copy, already cut to start at the brace.
    BlockReader(DiagnosticsWriter* log, const std::string& text, const std::string& entryText,
                const keyedblock::Origin* origin, int code)
        : Log(log), Text(text), Code(code), EntryText(entryText), Origin(origin) {}

    DiagnosticsWriter* const Log;
    const std::string& Text;
    const int Code;
    // Overwritten by each lookup. Read it only right after a lookup of the wanted key that
    // returned true.
    std::string Value;  // the value of the key last found

    // Whether `key` is there (its value then in `Value`); a malformed entry
    // ends the parse.
    bool lookup(const char* key) {
        // Recorded before the search so that Number and Integer, which must follow the lookup of
        // the same key, name that key when they refuse a value.
        LastKey = key;
        const KeyLookup found = FindKeyValue(Text, key, &Value);
        // A malformed entry carries no detail, so only the general FATAL entry is written.
        if (found == KeyLookup::Malformed) throw BlockFailure();
        return found == KeyLookup::Found;
    }

    // Returned rather than thrown, so callers write `throw in.Missing(key)`. The place is taken at
    // offset 0, the start of the entry.
    BlockFailure Missing(const char* key) const {
        const std::string place = keyedblock::Place(Origin, EntryText, 0);
        return BlockFailure{std::string("the key \"") + key + "\" is missing" +
                            (place.empty() ? "" : " (entry from " + place + ")")};
    }

    // A value is one whole number: "0,95" or "0.95 x" is no 0 or 0.95.
    [[noreturn]] void Refuse(const std::string& key, const std::string& shown, const char* what) const {
        if (Log) {
            // The search starts at the opening brace so that a name before it containing the key
            // text is not taken. The first occurrence after the brace is named.
            const size_t at = EntryText.find(key, EntryText.find('{'));
            const std::string place = keyedblock::Place(Origin, EntryText, at);
            *Log << "FATAL: landuse table code " << Code << ": the value of \"" << key << "\" (\"" << shown
                 << "\") is not " << what << (place.empty() ? "" : " (" + place + ")") << "[end-entry]";
        }
        // No detail is attached because the FATAL entry above already says what went wrong.
        throw BlockFailure();
    }

    void Number(double* target) const {
        const char* v = Value.c_str();
        // Example: "0.95 x" scans 0.95, but BlankRest then meets "x" and the value is refused.
        if (!ScanDouble(&v, target) || !BlankRest(v)) Refuse(LastKey, Value, "one number");
    }

    void Integer(int32_t* target) const {
        const char* v = Value.c_str();
        int parsed = 0;
        // Parsed into a local first. On refusal Refuse throws before the assignment, so the target
        // keeps its earlier value.
        if (!ScanInt(&v, &parsed) || !BlankRest(v)) Refuse(LastKey, Value, "one whole number");
        *target = parsed;
    }

    // Keys are read in the order given. A failure stops the loop with the earlier targets already
    // written.
    void Read(std::initializer_list<KeyLine> lines) {
        for (const KeyLine& line : lines) Read(line);
    }

    void Read(const KeyLine& line) {
        if (lookup(line.key)) {
            if (line.number) Number(line.number);
            else Integer(line.integer);
            return;
        }
        // Reached only when the key is absent. Required throws with a detail, Method writes its
        // own FATAL and throws, and Offset and Optional fall through to the fallback.
        switch (line.how) {
        case KeyRead::Required:
            throw Missing(line.key);
        case KeyRead::Method:
            if (Log) *Log << "FATAL: parameter \"" << line.key << "\" not found for land use " << Code << "[end-entry]";
            throw BlockFailure();
        case KeyRead::Offset:
            if (Log) {
                *Log << "INFO: parameter \"" << line.key << "\" not found for land use " << Code
                     << "; Using default of " << line.fallback << "[end-entry]";
            }
            break;
        case KeyRead::Optional:
            break;
        }
        // Only Offset and Optional keys get here. The fallback replaces the field's initializer: a
        // block without StopVegetationPeriodForBalance sets it to 0, not 1000.
        if (line.number) *line.number = line.fallback;
        else *line.integer = static_cast<int32_t>(line.fallback);
    }

    // Lists of `count` numbers; a missing one ends the parse when it is
    // required, else takes `count` times its fallback.
    void Read(std::initializer_list<ListLine> lists, int count) {
        for (const ListLine& list : lists) {
            const LanduseType::ListRead read = LanduseType::ReadValueList(Text, list.key, *list.target, count);
            // The value is searched again only to show the text that was refused, e.g. "4 numbers"
            // when four fix points need four values.
            if (read == LanduseType::ListRead::Unreadable) {
                std::string shown;
                FindKeyValue(Text, list.key, &shown);
                Refuse(list.key, shown, (std::to_string(count) + " numbers").c_str());
            }
            if (read != LanduseType::ListRead::Missing) continue;
            if (list.required) throw Missing(list.key);
            // Entries 0..count are all filled. Example: with four fix points, a missing
            // rs_interception becomes five entries of 20.
            list.target->assign(static_cast<size_t>(count) + 1, list.fallback);
        }
    }

private:
    static bool BlankRest(const char* v) {
        while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n') ++v;
        return *v == '\0';
    }

    const std::string& EntryText;
    const keyedblock::Origin* const Origin;
    std::string LastKey;
};

// Code and name stand before the opening brace; keys are searched only after
// it, so the text keeps the block from its brace.
void ReadBlockHead(LanduseType& type, std::string& text) {
    // Without a brace, find gives npos and head is the whole text; that case is refused after the
    // code and name are read.
    const size_t brace = text.find('{');
    const std::string head = text.substr(0, brace);
    const char* p = head.c_str();
    int code = 0;
    // An unreadable code leaves Code at its earlier value, which the general FATAL entry then
    // shows.
    if (!ScanInt(&p, &code)) throw BlockFailure();
    // The code is a word of its own: "11,5" is no code 11.
    if (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        throw BlockFailure{"the code of the class is not one whole number"};
    }
    type.Code = code;
    if (!ScanWord(&p, &type.Name)) throw BlockFailure();
    // Checked after code and name are stored, so ParseEntry's FATAL entry names this class's code
    // even when the brace or the method is missing.
    if (brace == std::string::npos || type.Method == LanduseMethodNone) throw BlockFailure();
    // Erases up to but not including the brace, so later key searches can never match text in the
    // name.
    text.erase(0, brace);
}

// Every key is one of the table's and stands once; one that only another
// method reads is named.
void CheckBlockKeys(const LanduseType& type, DiagnosticsWriter* log, const keyedblock::Origin* origin,
                    const std::string& entryText) {
    // Keys this method reads; a table key outside this list is only warned about.
    std::vector<std::string_view> known = CommonKeys();
    const std::vector<std::string_view> ownKeys = MethodKeys(type.Method);
    known.insert(known.end(), ownKeys.begin(), ownKeys.end());
    std::vector<std::string_view> everyKey = CommonKeys();
    // DynamicPhenology 2, 3 and 4 together bring every method key: "F*", the DP1 keys,
    // ForcingThreshold, and the DP2 and DP4 sets. DynamicPhenology_1 adds nothing new.
    for (int m : {LanduseMethodDynamicPhenology2, LanduseMethodDynamicPhenology3, LanduseMethodDynamicPhenology4}) {
        for (std::string_view k : MethodKeys(m)) everyKey.push_back(k);
    }
    // Failure here means a key the table does not know, or a key given twice. This is checked
    // before any value is read.
    const keyedblock::Fault keyFault = keyedblock::CheckBraceKeys(entryText, everyKey);
    if (keyFault.Kind != keyedblock::FaultKind::None) {
        throw BlockFailure{keyedblock::Describe(keyFault, origin, entryText)};
    }
    for (const keyedblock::KeyAt& k : keyedblock::BraceKeys(entryText)) {
        // Without a log there is nothing to warn about, so every key is skipped.
        if (std::find(known.begin(), known.end(), k.Key) != known.end() || !log) continue;
        const std::string place = keyedblock::Place(origin, entryText, k.At);
        *log << "WARNING: landuse table code " << type.Code << ": the key \"" << k.Key
             << "\" is not read for method " << MethodName(type.Method) << (place.empty() ? "" : " (" + place + ")")
             << "[end-entry]";
    }
}

// The single keys of every method and the fix-point days.
void ReadSingleKeys(LanduseType& t, BlockReader& in) {
    in.Read({requiredNumber("RootDist", &t.RootDist), requiredNumber("TReduWet", &t.TReduWet)});
    // The value is taken from its first '0' or '1'. Without either it is refused with no detail.
    if (in.lookup("useInternalParameters")) {
        const size_t first = in.Value.find_first_of("01");
        if (first == std::string::npos) throw BlockFailure();
        t.useInternalParameters = in.Value.substr(first);
        t.InternalParameterMask = 0;
        for (size_t k = 0; k < 8 && k < t.useInternalParameters.size(); ++k) {
            // Character k sets bit 7 - k; characters other than '1' leave the bit clear and
            // missing characters count as 0. Example: "10000001" gives 128 | 1 = 129.
            if (t.useInternalParameters[k] == '1') t.InternalParameterMask |= 1 << (7 - k);
        }
    } else {
        // Reset when the key is absent, so a record parsed a second time does not keep an earlier
        // mask.
        t.useInternalParameters = "11111111";
        t.InternalParameterMask = 255;
    }
    in.Read({
        optionalNumber("LimitReduWet", &t.LimitReduWet, 0),
        requiredNumber("HReduDry", &t.HReduDry),
        optionalInteger("StartVegetationPeriodForBalance", &t.StartVegetationPeriodForBalance, 0),
        optionalInteger("StopVegetationPeriodForBalance", &t.StopVegetationPeriodForBalance, 0),
        optionalInteger("JDVegetationResetForBalance", &t.JDVegetationResetForBalance, -1),
        optionalInteger("JDVegetationWriteForBalance", &t.JDVegetationWriteForBalance, -1),
        optionalNumber("IntercepCap", &t.IntercepCap, -1),
        optionalNumber("StressFactorDynPhen", &t.StressFactorDynPhen, 0),
    });
    // The lookup comes first so that a missing key is reported by name and in.Value holds the text
    // for the message below. ReadJulDays searches again on its own.
    if (!in.lookup("JulDays")) throw in.Missing("JulDays");
    if (!t.ReadJulDays(in.Log, in.Text)) {
        throw BlockFailure{"the value of \"JulDays\" (\"" + in.Value + "\") is not a list of whole days"};
    }
    // FixPointCount is set by ReadJulDays above; the DP3 end check below depends on it.
    if (t.Method != LanduseMethodDynamicPhenology3) return;
    const int n = t.FixPointCount;
    // The first sample day must be 1 and day n must be 366. Each rule text begins with "):" to
    // close the "(Code: " of the message.
    const struct {
        int index, day;
        const char* rule;
    } ends[] = {{1, 1, "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not "},
                {n, 366, "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "}};
    for (const auto& end : ends) {
        if (t.JulDays[end.index] == end.day) continue;
        if (in.Log) {
            *in.Log << "FATAL: Error in Landuse Table (Code: " << t.Code << end.rule << t.JulDays[end.index]
                    << "[end-entry]";
        }
        throw BlockFailure();
    }
}

// The keys of the dynamic-phenology methods.
void ReadMethodKeys(LanduseType& t, BlockReader& in) {
    const int m = t.Method;
    // Methods 3, 4 and 6 take their start from a forcing sum and read "F*". DynamicPhenology_3
    // (value 5) reads only the DP1 keys.
    const bool startByForcing = m == LanduseMethodDynamicPhenology1 || m == LanduseMethodDynamicPhenology2 ||
                                m == LanduseMethodDynamicPhenology4;
    if (!startByForcing && m != LanduseMethodDynamicPhenology3) return;
    if (startByForcing) {
        // Set before reading, so it stays -1 when no nominal day is negative.
        t.TStartIndex = -1;
        in.Read(methodNumber("F*", &t.FStar));
    }
    in.Read({
        methodInteger("DP1_t1_dorm", &t.DP1_t1_dorm),
        methodNumber("DP1_T_Bf", &t.DP1_T_Bf),
        methodInteger("JDReset_TStart", &t.JDReset_TStart),
        methodInteger("maxStartJDforDP1", &t.maxStartJDforDP1),
    });
    if (!startByForcing) return;
    // A negative nominal day marks the fix point of the dynamic start.
    for (int i = 1; i <= t.FixPointCount - 1; ++i) {
        if (t.JulDays[i] < 0) {
            t.TStartIndex = i;
            break;
        }
    }
    // Both offsets fall back to -3.4 and 12 with an INFO entry. Every other DP2 and DP4 key is
    // required.
    if (m == LanduseMethodDynamicPhenology2) {
        in.Read({
            methodInteger("DP2_t0_dorm", &t.DP2_t0_dorm),
            methodInteger("DP2_t1_dorm", &t.DP2_t1_dorm),
            methodNumber("DP2_T_Bf", &t.DP2_T_Bf),
            methodNumber("DP2_T_Bc", &t.DP2_T_Bc),
            methodNumber("DP2_Par_a", &t.DP2_Par_a),
            methodNumber("DP2_Par_b", &t.DP2_Par_b),
            offsetWithDefault("DP2_Offset_1", &t.DP2_Offset_1, -3.4),
            offsetWithDefault("DP2_Offset_2", &t.DP2_Offset_2, 12),
        });
    } else if (m == LanduseMethodDynamicPhenology4) {
        in.Read({
            methodInteger("DP4_t0_dorm", &t.DP4_t0_dorm),
            methodInteger("DP4_t1_dorm", &t.DP4_t1_dorm),
            methodNumber("DP4_T0", &t.DP4_T0),
            methodNumber("DP4_T1", &t.DP4_T1),
            methodNumber("DP4_Par_a", &t.DP4_Par_a),
            methodNumber("DP4_Par_b", &t.DP4_Par_b),
            methodNumber("DP4_T_xylstop", &t.DP4_T_xylstop),
            methodInteger("DP4_t_xs1", &t.DP4_t_xs1),
            methodInteger("DP4_SPSLF", &t.DP4_SPSLF),
        });
        // The leaf fall moves the levels at and above this fix point: a
        // negative index would address levels the cell does not have.
        if (t.DP4_SPSLF < 0) throw BlockFailure();
    }
}

// The lists of the fix points.
void ReadFixPointLists(LanduseType& t, BlockReader& in) {
    const int n = t.FixPointCount;
    // Set here so that ReadTillageAndRouting keeps these values when the coefficient keys are
    // absent; ReadValueList leaves its target alone when the key is missing.
    t.SR_rough_coeff1 = {0.142, 0.0198, 0.712, 0.142};
    t.SR_rough_coeff2 = t.SR_rough_coeff1;
    // Read for DynamicPhenology_3 only and required there, with n values like the other lists.
    if (t.Method == LanduseMethodDynamicPhenology3) in.Read({requiredList("ForcingThreshold", &t.ForcingThreshold)}, n);
    // Every list needs exactly FixPointCount values. rs_evaporation falls back to 200 here,
    // whereas the one-line format copies rsc.
    in.Read(
        {
            requiredList("Albedo", &t.Albedo),
            requiredList("rsc", &t.rsc),
            requiredList("LAI", &t.LAI),
            requiredList("Z0", &t.Z0),
            requiredList("VCF", &t.VCF),
            requiredList("RootDepth", &t.RootDepth),
            requiredList("AltDep", &t.AltDep),
            optionalList("rs_interception", &t.rs_interception, 20),
            optionalList("rs_evaporation", &t.rs_evaporation, 200),
        },
        n);
}

// Tillage, surface routing and frozen soil.
void ReadTillageAndRouting(LanduseType& t, BlockReader& in) {
    // False only for a malformed entry or an unreadable day list. A missing or empty list is
    // accepted as no tillage.
    if (!t.ReadSoilTillage(in.Log, in.Text)) throw BlockFailure();
    if (in.lookup("SR_cultivation")) {
        // The order matters: "nonconserving" contains "conserving", so it is tested first. "other"
        // is tested first of all, so any value containing it gives 3.
        if (in.Value.find("other") != std::string::npos) t.SR_cultivation = 3;
        else if (in.Value.find("nonconserving") != std::string::npos) t.SR_cultivation = 2;
        else if (in.Value.find("conserving") != std::string::npos) t.SR_cultivation = 1;
        else {
            if (in.Log) {
                *in.Log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << t.Code
                        << "[end-entry]";
            }
            throw BlockFailure();
        }
    } else {
        t.SR_cultivation = 3;
    }
    in.Read({
        optionalNumber("SR_CropDistX", &t.SR_CropDistX, 0.3),
        optionalNumber("SR_CropDistY", &t.SR_CropDistY, 0.3),
        optionalNumber("SR_K_ST", &t.SR_K_ST, 10),
        optionalNumber("SR_C_WR", &t.SR_C_WR, 1.5),
    });
    const std::string& text = in.Text;
    // Exactly three values fill entries 1..3, and entry 0 becomes entry 3. A missing key keeps the
    // defaults; an unreadable one ends the parse with no detail.
    if (LanduseType::ReadValueList(text, "SR_rough_coeff1", t.SR_rough_coeff1, 3) == LanduseType::ListRead::Unreadable ||
        LanduseType::ReadValueList(text, "SR_rough_coeff2", t.SR_rough_coeff2, 3) == LanduseType::ListRead::Unreadable) {
        throw BlockFailure();
    }
    // Lists of FixPointCount values. A missing n-factor becomes -1 at every fix point.
    in.Read(
        {
            optionalList("SR_StemDiameter", &t.SR_StemDiameter, 0.01),
            optionalList("SR_ResidCovrg", &t.SR_ResidCovrg, 0.01),
            optionalList("n-factor", &t.NFactor, -1),
        },
        t.FixPointCount);
    in.Read({optionalNumber("nf_freezing", &t.nf_freezing, -1), optionalNumber("nf_thawing", &t.nf_thawing, -1)});
}

// A negative day is a dynamic start only for the methods that read one.
void WarnDaysBeforeYear(const LanduseType& t, DiagnosticsWriter* log) {
    // Only VariableDayCount is warned about. The methods that read a dynamic start use a negative
    // day as its mark, and nothing is written without a log.
    if (t.Method != LanduseMethodVariableDayCount || !log) return;
    for (int i = 1; i <= t.FixPointCount; ++i) {
        if (t.JulDays[i] >= 0) continue;
        *log << "WARNING: landuse table code " << t.Code << ": the day " << t.JulDays[i] << " of \"JulDays\" (fix point "
             << i << ") is kept as a day before the year: a dynamic start is only read by the methods "
             << "DynamicPhenology_1, _2 and _4" << "[end-entry]";
    }
}

}  // namespace

LanduseType::ListRead LanduseType::ReadValueList(const std::string& blockText, const std::string& key,
                                                 std::vector<double>& target, int count) {
    std::string value;
    const KeyLookup found = FindKeyValue(blockText, key, &value);
    // The target changes only on a Read result; Missing and Unreadable leave it as it was.
    if (found == KeyLookup::Missing) return ListRead::Missing;
    // A count below 1 would leave no fix point to fill, so it is treated as unreadable.
    if (found == KeyLookup::Malformed || count < 1) return ListRead::Unreadable;
    std::vector<double> list(static_cast<size_t>(count) + 1);
    const char* p = value.c_str();
    for (int i = 1; i <= count; ++i) {
        if (!ScanDouble(&p, &list[i])) return ListRead::Unreadable;
    }
    // Exactly `count` values: one more is a list that does not fit the fix
    // points, not one to be cut.
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // Example: with count 4, "1 2 3 4 5" is Unreadable, not cut to four values.
    if (*p != '\0') return ListRead::Unreadable;
    // Example: AltDep "-0.025 0.025 0.025 -0.025" with count 4 gives {-0.025, -0.025, 0.025,
    // 0.025, -0.025}.
    list[0] = list[count];
    target = std::move(list);
    return ListRead::Read;
}

bool LanduseType::ReadJulDays(DiagnosticsWriter* /*log*/, const std::string& blockText) {
    std::string value;
    // A missing or malformed entry gives false; ReadSingleKeys has already reported a missing key
    // by name.
    if (FindKeyValue(blockText, "JulDays", &value) != KeyLookup::Found) return false;
    int n = 0;
    if (!ReadDayList(value, JulDays, &n)) return false;
    FixPointCount = n;
    // The actual days start equal to the nominal ones; they are shifted per cell later.
    ActualJulDays = JulDays;
    return true;
}

bool LanduseType::ReadSoilTillage(DiagnosticsWriter* /*log*/, const std::string& blockText) {
    std::string value;
    const KeyLookup found = FindKeyValue(blockText, "SoilTillage", &value);
    if (found == KeyLookup::Malformed) return false;
    std::vector<std::string> pieces;
    // A missing or blank list means no tillage. Entry 0 holds -9999 and the count is 0, as
    // GetSoilTillage documents.
    if (found == KeyLookup::Missing || SplitString(value, DayListSeparators, pieces) == 0) {
        SoilTillageCount = 0;
        SoilTillage.assign(1, -9999);
        return true;
    }
    int m = 0;
    if (!ReadDayList(value, SoilTillage, &m)) return false;
    SoilTillageCount = m;
    return true;
}

void LanduseType::ParseEntry(DiagnosticsWriter* log, const std::string& entryText, const std::string& methodName,
                             const keyedblock::Origin* origin) {
    // Works on a copy because ReadBlockHead cuts the text at the brace. The FATAL entry shows the
    // cut text once the head has been read, and the whole entry before that.
    std::string text = entryText;
    try {
        // Only BlockFailure is turned into code 29 here. On failure the record keeps whatever was
        // read before it.
        ParseBlock(log, text, methodName, origin, entryText);
    } catch (const BlockFailure& failure) {
        if (log) {
            // The ERROR line appears only when a detail exists. Failures that wrote their own
            // FATAL entry add just the general one.
            if (!failure.Detail.empty()) *log << "ERROR: landuse table code " << Code << ": " << failure.Detail << "[end-entry]";
            *log << "FATAL: landuse table code " << Code << ": some values could not be read\n" << text << "[end-entry]";
        }
        throw 29;
    }
}

void LanduseType::CheckBlockValues(const keyedblock::Origin* origin, const std::string& entryText) const {
    std::string key;
    const std::string fault = ValueFault(&key);
    if (fault.empty()) return;
    const size_t brace = entryText.find('{');
    // The place is the first occurrence of the faulty key after the brace, or from the start of
    // the entry when there is no brace.
    const std::string place = keyedblock::Place(origin, entryText, entryText.find(key, brace == std::string::npos ? 0 : brace));
    throw BlockFailure{fault + (place.empty() ? "" : " (" + place + ")")};
}

void LanduseType::ParseBlock(DiagnosticsWriter* log, std::string& text, const std::string& methodName,
                             const keyedblock::Origin* origin, const std::string& entryText) {
    // Set first, because ReadBlockHead refuses LanduseMethodNone and CheckBlockKeys chooses the
    // keys by method.
    Method = MethodFromName(methodName);
    DynamicPhenology = false;
    // Reset so that a record parsed again starts without an earlier dynamic start.
    // CheckMaxStartDay sets these later.
    TStart = -1;
    ReadBlockHead(*this, text);
    CheckBlockKeys(*this, log, origin, entryText);
    BlockReader in(log, text, entryText, origin, Code);
    // The order matters: ReadSingleKeys sets FixPointCount, which the method keys and every list
    // length depend on. ReadFixPointLists sets the roughness defaults before ReadTillageAndRouting
    // reads them.
    ReadSingleKeys(*this, in);
    ReadMethodKeys(*this, in);
    ReadFixPointLists(*this, in);
    ReadTillageAndRouting(*this, in);
    WarnDaysBeforeYear(*this, log);
    // Runs only after every value is read, because a fault may depend on several keys.
    CheckBlockValues(origin, entryText);
    const std::string repeated = RepeatedDayNote();
    // Repeated days are allowed: they produce a warning and never a failure.
    if (!repeated.empty() && log) {
        const size_t brace = entryText.find('{');
        const std::string place =
            keyedblock::Place(origin, entryText, entryText.find("JulDays", brace == std::string::npos ? 0 : brace));
        *log << "WARNING: landuse table code " << Code << ": " << repeated << (place.empty() ? "" : " (" + place + ")")
             << ": the values jump there from the one fix point to the other in one step" << "[end-entry]";
    }
}
