#include "setup/tracer_ini.h"

#include <cctype>
#include <cmath>

#include "framework/diagnostics_writer.h"
#include "framework/control_text.h"
#include "framework/keyed_block.h"

namespace {

const char* const Q = "\"";

// The value text of a keyword: everything after the first "=" behind it.
// Returns false when the keyword or the "=" is missing (`keywordFound` tells
// which).
bool ValueAfter(const std::string& line, const char* keyword, std::string_view* value, bool* keywordFound) {
    const size_t key = line.find(keyword);
    *keywordFound = key != std::string::npos;
    if (!*keywordFound) return false;
    const size_t equals = line.find('=', key);
    if (equals == std::string::npos) return false;
    *value = std::string_view(line).substr(equals + 1);
    return true;
}

// The keywords may stand in any order, so the word after a max_conc value
// without a unit can be the next keyword: that is no unit.
bool IsKeyword(const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    for (const char* keyword : {"radioactive", "non_radioactive", "half_time", "evaporating", "non_evaporating",
                                "min_conc", "max_conc", "soilini", "gwini", "statcode", "gridcode", "path", "statext",
                                "gridext"}) {
        if (name == keyword) return true;
    }
    return false;
}

// The line of one tracer and what its messages name; every failure writes its
// entry and ends the run with code 56.
class TracerLineReader {
public:
    TracerLineReader(DiagnosticsWriter* writer, const std::string& controlFilePath, long lineNumber, int tracer,
                     int count, const std::string& line)
        : W(writer), Path(controlFilePath), LineNumber(lineNumber), I(tracer), N(count), Line(line) {}

    DiagnosticsWriter* const W;
    const std::string& Path;
    const long LineNumber;
    const int I, N;
    const std::string& Line;
    std::string_view Value;  // the value text of the keyword last required
    std::string Word;        // the word of the concentration last read

    // A value out of its range ends the run naming file, line, key and value.
    [[noreturn]] void Refuse(const char* keyword, const std::string& text, const std::string& why) const {
        if (W) {
            *W << "FATAL: error in " << keyword << " for tracer " << I << " (" << Place()
               << "): the value " << text << " " << why << "[end-entry]";
        }
        throw 56;
    }

    // The line of the control file a user wrote.
    std::string Place() const { return LineNumber > 0 ? controltext::SourceLine(Path, LineNumber) : Path; }

    // A word and its opposite "non_" + word both standing in the line: the
    // reader would take the opposite and drop the word without a word.
    void RefuseBoth(const char* word) const {
        const std::string plain(word);
        const std::string opposite = "non_" + plain;
        if (Line.find(opposite) == std::string::npos) return;
        for (size_t at = Line.find(plain); at != std::string::npos; at = Line.find(plain, at + 1)) {
            if (at >= 4 && Line.compare(at - 4, 4, "non_") == 0) continue;
            if (W) {
                *W << "FATAL: error reading parameters for tracer " << I << " (" << Place() << "): the line holds both "
                   << Q << plain << Q << " and " << Q << opposite << Q << "; write one of them" << "[end-entry]";
            }
            throw 56;
        }
    }

    // An entry with no more than the keyword and the tracer.
    [[noreturn]] void Fail(const char* keyword, const char* after = nullptr) const {
        if (W) {
            *W << "FATAL: error reading " << keyword << " for tracer " << I;
            if (after) *W << after;
            *W << " (" << Place() << ")" << "[end-entry]";
        }
        throw 56;
    }

    // The keyword and its "=" must be present; otherwise the entries name what
    // is missing.
    void RequireValue(const char* keyword) {
        bool found = false;
        if (ValueAfter(Line, keyword, &Value, &found)) return;
        if (W && !found) {
            *W << "FATAL: error reading parameters for tracer " << I << ":\nneed a key word " << Q << keyword
               << " = xxxx" << Q << "[end-entry]";
        } else if (W) {
            *W << "FATAL: error reading " << keyword << " for tracer " << I << ": no " << Q << keyword << " =" << Q
               << " found!" << "[end-entry]";
        }
        throw 56;
    }

    // A concentration is one whole word, a finite number (isotope ratios may
    // be negative).
    bool Concentration(const char* keyword, double* target) {
        if (!controltext::ScanWord(Value, &Word)) return false;
        double v = 0;
        if (!controltext::ScanWholeDouble(Word, &v)) {
            if (!controltext::ScanDoublePrefix(Word, &v)) return false;
            Refuse(keyword, Word, "is not a number");
        }
        const std::string fault = modelobject::RangeFault(v, -1e300, 1e300);
        if (!fault.empty()) Refuse(keyword, Word, fault);
        *target = v;
        return true;
    }

    // One of two keywords must stand in the line: the entry when neither does.
    [[noreturn]] void NeedOneOf(const char* keyword, const char* other, const char* tail) const {
        if (W) {
            *W << "FATAL: error reading parameters for tracer " << I << ":\n need a key word " << Q << keyword << Q
               << " or " << Q << other << Q << "\n(may be, the number of tracers (" << N << tail << "[end-entry]";
        }
        throw 56;
    }
};

// Keys are found by searching the line for them: a key that is no keyword,
// or one given twice (only the first counts), is named.
void WarnLooseKeys(const TracerLineReader& in) {
    static const std::vector<std::string_view> keywords = {"half_time", "min_conc", "max_conc", "soilini", "gwini",
                                                           "statcode",  "gridcode", "path",     "statext", "gridext"};
    for (const keyedblock::Fault& fault : keyedblock::CheckLooseKeys(in.Line, keywords)) {
        if (!in.W) break;
        const std::string place =
            in.LineNumber > 0 ? controltext::SourceLine(in.Path, in.LineNumber) : in.Path;
        if (fault.Kind == keyedblock::FaultKind::Repeated) {
            *in.W << "WARNING: tracer " << in.I << " (" << place << "): the key \"" << fault.Key
                  << "\" is given twice; only its first value is read" << "[end-entry]";
        } else if (fault.Kind == keyedblock::FaultKind::Unknown) {
            *in.W << "WARNING: tracer " << in.I << " (" << place << "): the key \"" << fault.Key
                  << "\" is not known and is not read" << "[end-entry]";
        } else {
            *in.W << "WARNING: tracer " << in.I << " (" << place << "): an \"=\" without a key before it"
                  << "[end-entry]";
        }
    }
}

// Radioactive with a half time in days above 0, or not radioactive.
void ReadDecay(TracerLineReader& in, TracerInfo& tracer) {
    const std::string& line = in.Line;
    DiagnosticsWriter* w = in.W;
    in.RefuseBoth("radioactive");
    if (line.find("non_radioactive") != std::string::npos) {
        tracer.radioactive = 0;
        tracer.half_time = -9999;
        return;
    }
    if (line.find("radioactive") == std::string::npos) in.NeedOneOf("radioactive", "non_radioactive", ") is wrong?\n");
    tracer.radioactive = 1;
    bool found = false;
    std::string_view value;
    if (!ValueAfter(line, "half_time", &value, &found)) {
        if (w && !found) {
            *w << "FATAL: error in tracer_info_table tracer " << in.I << ": need a " << Q << "half_time"
               << " = xxxx d" << Q << " sequence!" << "[end-entry]";
        } else if (w) {
            *w << "FATAL: error reading half_time for tracer " << in.I << ": no " << Q << "half_time" << " =" << Q
               << " found!" << "[end-entry]";
        }
        throw 56;
    }
    double halfTime = 0;
    size_t end = 0;
    std::string unit;
    if (!controltext::ScanDoublePrefix(value, &halfTime, &end) || !controltext::ScanWord(value.substr(end), &unit)) {
        in.Fail("half_time");
    }
    if (unit != "d") {
        if (w) {
            *w << "FATAL: error reading " << "half_time" << " for tracer " << in.I << ": no " << Q << "d" << Q
               << " for measure found!" << "[end-entry]";
        }
        throw 56;
    }
    if (!(halfTime > 0)) {
        if (w) {
            *w << "FATAL: error in " << "half_time" << " for tracer " << in.I << ": must be greater than 0!"
               << "[end-entry]";
        }
        throw 56;
    }
    if (!(halfTime <= 1e12)) {
        in.Refuse("half_time", std::string(controltext::SkipBlanks(value.substr(0, end))),
                  "is not a finite number of days up to 1e12");
    }
    tracer.half_time = halfTime;
}

// The concentrations: min_conc, max_conc with its unit, and the initial
// values in soil and groundwater within the two.
void ReadConcentrations(TracerLineReader& in, TracerInfo& tracer) {
    in.RequireValue("min_conc");
    if (!in.Concentration("min_conc", &tracer.min_conc)) in.Fail("min_conc");

    in.RequireValue("max_conc");
    double maxConc = 0;
    // The largest concentration in mg/l (the unit of the other values), for
    // the bounds of the initial values; kg/kg (or no unit) taken as 1e6 mg/l.
    double maxInMgPerLitre = 0;
    std::string maxText = "0";
    size_t end = 0;
    std::string unit;
    // A max_conc without a number keeps 0; one without any value is refused.
    std::string first;
    if (!controltext::ScanWord(in.Value, &first) || IsKeyword(first))
        in.Refuse("max_conc", "\"\"", "is empty");
    if (controltext::ScanDoublePrefix(in.Value, &maxConc, &end)) {
        maxText = std::string(controltext::SkipBlanks(in.Value.substr(0, end)));
        if (!std::isfinite(maxConc)) in.Refuse("max_conc", maxText, "is not a finite number");
        tracer.max_conc = maxConc;
        const bool hasUnit = controltext::ScanWord(in.Value.substr(end), &unit) && !IsKeyword(unit);
        maxInMgPerLitre = maxConc * (hasUnit && unit == "mg/l" ? 1 : hasUnit && unit == "g/l" ? 1e3 : 1e6);
        if (hasUnit) maxText += " " + unit;
        if (!(maxInMgPerLitre >= tracer.min_conc)) in.Refuse("max_conc", maxText, "lies below min_conc");
        if (controltext::ScanWord(in.Value.substr(end), &unit) && !IsKeyword(unit) && unit != "mg/l" &&
            unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
            if (in.W) {
                *in.W << "FATAL: error reading max_conc for tracer " << in.I
                      << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: "
                      << unit << "[end-entry]";
            }
            throw 56;
        }
    }

    for (const char* keyword : {"soilini", "gwini"}) {
        in.RequireValue(keyword);
        double* target = keyword[0] == 's' ? &tracer.soilini : &tracer.gwini;
        if (!in.Concentration(keyword, target)) in.Fail(keyword, "!");
        // Initial concentrations lie within the tracer's bounds.
        if (*target < tracer.min_conc) in.Refuse(keyword, in.Word, "lies below min_conc");
        if (*target > maxInMgPerLitre) in.Refuse(keyword, in.Word, "lies above max_conc (" + maxText + ")");
    }
}

// Codes and texts: the key includes its "=", written with one blank.
void ReadCodesAndTexts(const TracerLineReader& in, TracerInfo& tracer) {
    struct Keyed {
        const char* key;
        const char* label;
        int* number;
        std::string* text;
    };
    const Keyed keyed[] = {
        {"statcode =", "statcode", &tracer.statcode, nullptr}, {"gridcode =", "gridcode", &tracer.gridcode, nullptr},
        {"path =", "path", nullptr, &tracer.path},             {"statext =", "statext", nullptr, &tracer.statext},
        {"gridext =", "gridext", nullptr, &tracer.gridext},
    };
    for (const Keyed& k : keyed) {
        const size_t at = in.Line.find(k.key);
        if (at == std::string::npos) {
            if (in.W) {
                *in.W << "FATAL: error reading " << k.label << " for tracer " << in.I << ":\nneed a key word " << Q
                      << k.label << " = xxxx" << Q << "[end-entry]";
            }
            throw 56;
        }
        const std::string_view rest = std::string_view(in.Line).substr(at + std::char_traits<char>::length(k.key));
        const bool ok = k.number ? controltext::ScanInt(rest, k.number) : controltext::ScanWord(rest, k.text);
        if (!ok) in.Fail(k.label, "!");
        // An empty value would take the next key's word as the text.
        if (k.text && (IsKeyword(*k.text) || k.text->find('=') != std::string::npos))
            in.Refuse(k.label, "\"\"", "is empty (the word after \"=\" is \"" + *k.text + "\")");
    }
}

}  // namespace

tracer_ini_class::tracer_ini_class(int* status, DiagnosticsWriter* writer, const std::string& controlFilePath,
                                   int* tracerCount, TracerInfo** tracers, bool writeAsciiGrids,
                                   bool writeDoubleGrids, const std::string& inputDirectory,
                                   const std::string& outputDirectory)
    : modelobject(writer, controlFilePath, writeAsciiGrids, writeDoubleGrids, inputDirectory, outputDirectory) {
    *status = 0;
    try {
        ModuleName = "tracer_ini";
        ReadSection();
        if (tracerCount) *tracerCount = TracerCount;
        if (tracers) *tracers = Tracers();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    if (*status != 0) {
        Table.clear();
        TracerCount = 0;
    }
}

void tracer_ini_class::DeleteModule() {
    if (Deleted()) return;
    Table.clear();
    Table.shrink_to_fit();
    TracerCount = 0;
    modelobject::DeleteModule();
}

void tracer_ini_class::ReadSection() {
    controltext::ControlFileSession session(*this, ControlFilePath, false, "FATAL: error opening ");
    FindSection("[substance_transport]", true);
    int n = 0;
    ReadValue(ControlFile, "%d", &n, " number of tracers in ");
    if (n > MaxTracers) {
        if (Writer) {
            *Writer << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"
                    << "[end-entry]";
        }
        throw 58;
    }
    if (n <= 0) {
        RefuseTracerBeyondCount(n);
        session.Close();
        return;
    }
    Table.assign(static_cast<size_t>(n) + 1, TracerInfo{});
    std::string line;
    for (int i = 1; i <= n; ++i) {
        if (Writer) *Writer << "reading parameters for tracer " << i << " ..." << "[end-entry]";
        // A missing line reads as an empty one, which lacks every keyword.
        const long start = std::ftell(ControlFile);
        TracerLine = start >= 0 ? LineAt(ControlFile, start) : 0;
        if (!controltext::ReadLine(ControlFile, line, *this, ControlFilePath)) line.clear();
        ReadTracer(i, n, line);
        if (Writer) *Writer << "done." << "[end-entry]";
    }
    RefuseTracerBeyondCount(n);
    session.Close();
    TracerCount = n;
}

void tracer_ini_class::RefuseTracerBeyondCount(int n) {
    // A tracer line beyond the count would be dropped without a word.
    std::string beyond;
    long line = 0;
    if (!keyedblock::EntryBeyondCount(ControlFile, &beyond, &line)) return;
    if (Writer) {
        *Writer << "FATAL: error in substance_transport: " << controltext::SourceLine(ControlFilePath, line)
                << " holds a tracer beyond the number of tracers (" << n << "): \"" << beyond << "\"[end-entry]";
    }
    throw 56;
}

void tracer_ini_class::ReadTracer(int i, int n, const std::string& line) {
    TracerInfo& tracer = Table[static_cast<size_t>(i)];
    TracerLineReader in(Writer, ControlFilePath, TracerLine, i, n, line);
    WarnLooseKeys(in);

    // Name: the first three characters of the first word, lower case, padded.
    std::string word;
    controltext::ScanWord(line, &word);
    std::string name = word.substr(0, 3);
    while (name.size() < 3) name += '_';
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (int k = 1; k < i; ++k) {
        if (Table[static_cast<size_t>(k)].name != name) continue;
        if (Writer) {
            *Writer << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
                    << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name (" << name
                    << " <-> " << Table[static_cast<size_t>(k)].name
                    << ")\n\n--------------------------------------------------\n" << "[end-entry]";
        }
        throw 59;
    }
    tracer.name = name;

    ReadDecay(in, tracer);
    in.RefuseBoth("evaporating");
    if (line.find("non_evaporating") != std::string::npos) {
        tracer.evaporating = 0;
    } else if (line.find("evaporating") != std::string::npos) {
        tracer.evaporating = 1;
    } else {
        in.NeedOneOf("evaporating", "non_evaporating", ") is wrong?");
    }
    ReadConcentrations(in, tracer);
    ReadCodesAndTexts(in, tracer);
}
