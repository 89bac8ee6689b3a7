// Model-wide sections of the control file: output control, output list,
// coordinates, meteorological inputs, model time, radiation correction and
// sub-steps.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "framework/diagnostics_writer.h"
#include "framework/end_state_stage.h"
#include "framework/run_lock.h"
#include "framework/control_text.h"
#include "framework/keyed_block.h"
#include "framework/string_helpers.h"
#include "framework/system_reason.h"
#include "setup/defltuzr.h"
#include "setup/model_time.h"

namespace {

// The output-control reader names no module in its error entries.
class ModuleNameHidden {
public:
    explicit ModuleNameHidden(std::string& name) : Name(name), Saved(name) { Name.clear(); }
    ~ModuleNameHidden() { Name = Saved; }
    ModuleNameHidden(const ModuleNameHidden&) = delete;
    ModuleNameHidden& operator=(const ModuleNameHidden&) = delete;

private:
    std::string& Name;
    std::string Saved;
};

// A word a user meant as a number: it begins with a digit, a sign or a
// point. Such a word that is not one whole number ("0,5", "1x", "+-1") is
// refused; any other word is text.
bool LooksNumeric(std::string_view word) {
    if (word.empty()) return false;
    const char c = word.front();
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The compiled line that holds byte `offset` of the stream.
long LineOf(FILE* stream, long offset) { return offset >= 0 ? modelobject::LineAt(stream, offset) : 0; }

// True when the line holds one of the key words of "[output_interval]".
bool HoldsOutputKey(std::string_view line) {
    for (const char* key : {"WriteAsciiGrids", "WriteDoubleGrids", "InitialStateDirectory", "DefaultOutputDirectory"})
        if (line.find(key) != std::string_view::npos) return true;
    return false;
}

// Lines 2 to 4 of "[output_interval]": a value that cannot be read stays 0
// (with a warning naming the line); a malformed number is refused. A key
// line where a value is expected ends lines 2 to 4 early (they may be
// missing): it is left for the key lines, never swallowed as a value;
// `keyMet` tells that the warning about it was written.
bool ReadLooseValue(defaultini& reader, const char* what, double* value, std::string* shown, long* lineNumber,
                    bool* keyMet) {
    FILE* ControlFile = reader.ControlFile;
    const std::string& ControlFilePath = reader.ControlFilePath;
    std::string word;
    std::string line;
    long before = 0;
    do {
        before = std::ftell(ControlFile);
        if (!controltext::ReadLine(ControlFile, line, reader, ControlFilePath)) return false;
    } while (controltext::IsBlankLine(line));
    const long at = LineOf(ControlFile, before);
    // A line of key = value (a known key or not) is no value of lines 2 to 4,
    // and the next section's header ends the section.
    const bool header = controltext::IsSectionHeader(line);
    if (header || HoldsOutputKey(line) || line.find('=') != std::string::npos) {
        std::fseek(ControlFile, before, SEEK_SET);
        if (!*keyMet && reader.Writer) {
            const std::string place = at > 0 ? controltext::SourceLine(ControlFilePath, at) : ControlFilePath;
            *reader.Writer << "WARNING: [output_interval], " << what << " (" << place << "): the line holds "
                           << (header ? "the next section's header; the section" : "a key; the lines before the keys")
                           << " end" << (header ? "s" : "") << " here and the " << what
                           << " and the values after it are taken as 0" << "[end-entry]";
        }
        *keyMet = true;
        return false;
    }
    if (!controltext::ScanWord(line, &word)) return false;
    if (shown) *shown = word;
    if (lineNumber) *lineNumber = at;
    if (controltext::ScanDouble(word, value)) return true;
    const std::string place = at > 0 ? controltext::SourceLine(ControlFilePath, at) : ControlFilePath;
    if (LooksNumeric(word)) reader.ValueRefused(std::string("output control (") + what + ")", word, "is not a number", at);
    if (reader.Writer) {
        *reader.Writer << "WARNING: [output_interval], " << what << " (" << place << "): \"" << word
                << "\" is no number; 0 is taken" << "[end-entry]";
    }
    return false;
}

}  // namespace

void defaultini::ReadOutputControl(const std::string& controlFilePath, ModelSettings& receiver) {
    {
        controltext::ControlFileSession session(*this, controlFilePath, false, "FATAL: Error opening ");
        ReadOutputSections(controlFilePath, receiver);
        session.Close();
    }
    RecoverEndStates();
}

void defaultini::ReadOutputControlText(const std::string& controlFilePath, const std::string& compiled,
                                       ModelSettings& receiver) {
    // A stream over the text, positioned and read as the file would be.
    std::string buffer = compiled;
    FILE* stream = buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
    if (!stream) {
        if (Writer) *Writer << "FATAL: Error opening " << controlFilePath << LastSystemReason() << "[end-entry]";
        throw 28;
    }
    FILE* previous = ControlFile;
    ControlFile = stream;
    struct Restore {
        defaultini& Owner;
        FILE* Previous;
        FILE* Stream;
        ~Restore() {
            Owner.ControlFile = Previous;
            std::fclose(Stream);
        }
    } restore{*this, previous, stream};
    ReadOutputSections(controlFilePath, receiver);
}

void defaultini::ReadOutputSections(const std::string& controlFilePath, ModelSettings& receiver) {
    ModuleNameHidden hidden(ModuleName);
    receiver.SearchRadiusWarning = 0;
    ReadOutputInterval(receiver);
    ReadOutputKeys(receiver, controlFilePath);
    ReadOutputList(receiver);

    FindSection("[coordinates]", true);
    ReadValueInRange(ControlFile, &receiver.Latitude, -90, 90, "geographic latitude");
    // Longitudes east of Greenwich up to 360 degrees are taken as well; the
    // data may be a day at most away from local time.
    ReadValueInRange(ControlFile, &receiver.Longitude, -180, 360, "geographic longitude");
    ReadValueInRange(ControlFile, &receiver.ReferenceMeridian, -180, 360, "reference meridian");
    ReadValueInRange(ControlFile, &receiver.TimeShift, -24, 24, "time shift of data time to lokal time");
    // A line given twice shifts the four values by one line.
    RefuseLeftoverValueLine("[coordinates]", "time shift");

    ReadMeteoInputs(receiver);
}

void defaultini::ReadOutputInterval(ModelSettings& receiver) {
    FindSection("[output_interval]", true);
    int logInterval = 0;
    ReadValue(ControlFile, "%d", &logInterval, "output control");
    if (logInterval < 1) ValueOutOfRange("output control", logInterval, "the log interval is at least 1 hour");
    receiver.LogInterval = logInterval;

    // Lines 2 to 4 are optional in effect: what cannot be read stays 0.
    // The two switches are whole numbers: "1.5" is refused like "1x".
    bool keyMet = false;
    // A switch other than 0 or 1 is taken as `otherwise`.
    auto looseInt = [&](const char* what, int otherwise) {
        double number = 0;
        std::string shown;
        long line = 0;
        if (!ReadLooseValue(*this, what, &number, &shown, &line, &keyMet)) return 0;
        if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > INT32_MAX) {
            ValueRefused(std::string("output control (") + what + ")", shown,
                         "is not a whole number (a switch is 0 or 1)", line);
        }
        const int value = static_cast<int>(number);
        if (value != 0 && value != 1) TakenAs(what, shown, line, otherwise);
        return value;
    };
    const int warning = looseInt("warning switch", 1);
    receiver.SearchRadiusWarning = (warning == 0 || warning == 1) ? warning : 1;

    const int unit = looseInt("output unit", 0);
    OutputSwitchRaw = unit;
    OutputSwitch = (unit == 0 || unit == 1) ? unit : 0;

    double minToIntEnd = 0;
    std::string shown;
    long line = 0;
    // A number must be one the time steps can use: at most the longest
    // interval of a sub-model (whole minutes in an int).
    if (!ReadLooseValue(*this, "min_to_int_end", &minToIntEnd, &shown, &line, &keyMet)) minToIntEnd = 0;
    if (!std::isfinite(minToIntEnd) || minToIntEnd > INT32_MAX) {
        ValueRefused("output control (min_to_int_end)", shown, "lies outside 0 to " + std::to_string(INT32_MAX), line);
    }
    // A negative shift is taken as 0 (the hour marks the end of the step).
    if (minToIntEnd < 0) TakenAs("min_to_int_end", shown, line, 0);
    receiver.MinToIntEnd = minToIntEnd < 0 ? 0 : minToIntEnd;
}

void defaultini::TakenAs(const char* what, const std::string& shown, long line, int taken) {
    if (!Writer) return;
    const std::string place = line > 0 ? controltext::SourceLine(ControlFilePath, line) : ControlFilePath;
    *Writer << "WARNING: [output_interval], " << what << " (" << place << "): " << shown << " is taken as " << taken
            << "[end-entry]";
}

void defaultini::ReadOutputKeys(ModelSettings& receiver, const std::string& path) {
    keyedblock::KeyLineChecker keys(path, {"WriteAsciiGrids", "WriteDoubleGrids", "InitialStateDirectory",
                                           "DefaultOutputDirectory"});
    auto refuse = [&](const std::string& text) {
        if (Writer) *Writer << "FATAL: error in control file, [output_interval]: " << text << "[end-entry]";
        throw 17;
    };
    std::string line;
    for (;;) {
        const long before = std::ftell(ControlFile);
        if (!controltext::ReadLine(ControlFile, line, *this, path)) break;
        const std::string_view text = controltext::SkipBlanks(line);
        if (controltext::IsBlankLine(text)) break;
        // The next section's header ends the key lines as a blank line does.
        if (controltext::IsSectionHeader(text)) {
            std::fseek(ControlFile, before, SEEK_SET);
            break;
        }
        const long lineNumber = LineOf(ControlFile, before);
        const std::string place = keyedblock::LinePlace(path, lineNumber);
        const std::string shown(text.substr(0, text.find_last_not_of(" \t\r\n") + 1));
        const keyedblock::KeyLine keyLine = keyedblock::SplitKeyLine(text);
        if (!keyLine.HasEquals) {
            // A key without "=" would read the key word as its value.
            if (HoldsOutputKey(text))
                refuse("the key line \"" + shown + "\" has no \"=\" (" + place + "): a key line is key = value");
            // Text that holds no key: it sets nothing.
            if (Writer) {
                *Writer << "WARNING: [output_interval] (" << place << "): the line \"" << shown
                        << "\" holds no key = value and is not read" << "[end-entry]";
            }
            continue;
        }
        const std::string fault = keys.Check(keyLine.Key, lineNumber);
        if (!fault.empty()) refuse(fault + ": the keys are " + keys.List());
        const std::string_view value = keyLine.Value;
        std::string word;
        // A flag: 0 false, any other number true; a value that is no
        // number (a word, "+-1", "1,0", nothing) is refused.
        auto flag = [&](const char* key) {
            if (!controltext::ScanWord(value, &word)) word.clear();
            double number = 0;
            size_t end = 0;
            if (controltext::ScanDouble(value, &number, &end)) {
                if (!controltext::IsBlankLine(value.substr(end))) {
                    ValueRefused(std::string("[output_interval], ") + key,
                                 std::string(controltext::SkipBlanks(value.substr(0, value.find_last_not_of(" \t\r\n") + 1))),
                                 "is more than one value", lineNumber);
                }
                return number != 0;
            }
            ValueRefused(std::string("[output_interval], ") + key, word.empty() ? "\"\"" : word,
                         "is not a number (0 off, 1 on)", lineNumber);
        };
        // A directory: one word; its last "/" is added when it is missing.
        auto directory = [&](const char* key, std::string* target) {
            size_t end = 0;
            if (!controltext::ScanWord(value, &word, &end))
                ValueRefused(std::string("[output_interval], ") + key, "\"\"", "is no directory name", lineNumber);
            if (!controltext::IsBlankLine(value.substr(end))) {
                ValueRefused(std::string("[output_interval], ") + key,
                             "\"" + std::string(controltext::SkipBlanks(value.substr(0, value.find_last_not_of(" \t\r\n") + 1))) + "\"",
                             "is more than one word (a directory name holds no blank)", lineNumber);
            }
            // A name that exists as something else than a directory (a file)
            // would be taken as a prefix of every file name.
            struct stat info {};
            if (::stat(word.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
                ValueRefused(std::string("[output_interval], ") + key, word, "is no directory", lineNumber);
            }
            if (word.back() != '/') word += '/';
            *target = word;
        };
        if (keyLine.Key == "WriteAsciiGrids") {
            receiver.WriteAsciiGrids = flag("WriteAsciiGrids");
        } else if (keyLine.Key == "WriteDoubleGrids") {
            receiver.WriteDoubleGrids = flag("WriteDoubleGrids");
        } else if (keyLine.Key == "InitialStateDirectory") {
            directory("InitialStateDirectory", &receiver.InitialStateDirectory);
        } else {
            directory("DefaultOutputDirectory", &receiver.DefaultOutputDirectory);
        }
    }
    RefuseKeysAfterBlock(path);
    WriteAsciiGrids = receiver.WriteAsciiGrids;
    WriteDoubleGrids = receiver.WriteDoubleGrids;
    InputDirectory = receiver.InitialStateDirectory;
    OutputDirectory = receiver.DefaultOutputDirectory;
}

void defaultini::RecoverEndStates() {
    // A run killed while it wrote its end state: the state it was read from
    // and the one this run writes over are made whole first, where this run
    // holds the folder (no other live run writes there).
    if (runlock::MayRecover(InputDirectory)) endstate::Recover(InputDirectory, Writer);
    if (OutputDirectory != InputDirectory && runlock::MayRecover(OutputDirectory)) {
        endstate::Recover(OutputDirectory, Writer);
    }
}

void defaultini::RefuseKeysAfterBlock(const std::string& path) {
    // A key line after the blank line that ends the key lines would never be
    // read.
    const long resume = std::ftell(ControlFile);
    std::string line;
    for (;;) {
        const long before = std::ftell(ControlFile);
        if (!controltext::ReadLine(ControlFile, line, *this, path)) break;
        const std::string_view text = controltext::SkipBlanks(line);
        if (!text.empty() && text.front() == '[') break;
        if (!HoldsOutputKey(text)) continue;
        const std::string shown(text.substr(0, text.find_last_not_of(" \t\r\n") + 1));
        if (Writer) {
            *Writer << "FATAL: error in control file, [output_interval]: the key line \"" << shown
                    << "\" stands after the blank line that ends the key lines and would not be read ("
                    << keyedblock::LinePlace(path, LineOf(ControlFile, before)) << ")" << "[end-entry]";
        }
        throw 17;
    }
    std::clearerr(ControlFile);
    std::fseek(ControlFile, resume, SEEK_SET);
}

void defaultini::ReadOutputList(ModelSettings& receiver) {
    FindSection("[output_list]", true);
    int count = 0;
    ReadValue(ControlFile, "%d", &count, "number of subbasins in output list");
    if (count < 0) ValueOutOfRange("number of subbasins in output list", count, "the count is 0 or more");
    // Grown code by code: a count larger than the list is a read error, not a
    // huge allocation.
    std::vector<int> codes(1, 0);
    for (int i = 1; i <= count; ++i) {
        int code = 0;
        ReadValue(ControlFile, "%d", &code, "codes in output-list");
        codes.push_back(code);
    }
    for (int i = 1; i < count; ++i) {
        if (codes[static_cast<size_t>(i)] < codes[static_cast<size_t>(i) + 1]) continue;
        if (Writer) {
            *Writer << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                       "if output should be written for a specified set of subbasins,\n"
                       "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                       "than the codes has to be arranged in ascendend order\n.look in [output_list]\n"
                    << "[end-entry]";
        }
        throw 97;
    }
    OutputListCodeList = std::move(codes);
    receiver.OutputListCount = count;
    receiver.OutputListCodes = count > 0 ? OutputListCodeList.data() : nullptr;
}

void defaultini::ReadMeteoInputs(ModelSettings& receiver) {
    FindSection("[meteo_data_count]", true);
    int count = 0;
    ReadValue(ControlFile, "%d", &count, "number of meteorological variables");
    if (count < 0) ValueOutOfRange("number of meteorological variables", count, "the count is 0 or more");
    FindSection("[meteo_names]", true);
    std::vector<std::string> names(1);
    for (int i = 1; i <= count; ++i) {
        std::string name;
        const std::string description = "name of meteorological variable " + std::to_string(i);
        ReadValue(ControlFile, "%s", &name, description, nullptr, 200);
        // Each input writes its statistics under its name: a name given twice
        // would write every row twice.
        for (size_t k = 1; k < names.size(); ++k) {
            if (names[k] == name) ValueRefused(description, name, "is already the name of variable " + std::to_string(k));
        }
        names.push_back(std::move(name));
    }
    MeteoNameList = std::move(names);
    receiver.MeteoInputCount = count;
    receiver.MeteoNames = count > 0 ? MeteoNameList.data() : nullptr;
}

void defaultini::ReadModelTime() {
    controltext::ControlFileSession session(*this, ControlFilePath, true, "FATAL: error opening ");
    FindSection("[model_time]", true);
    static const char* const descriptions[8] = {"starting hour in ", "starting day in ", "starting month in ",
                                                "starting year in ",  "end hour in ",     "and day in ",
                                                "end month in ",      "end year in "};
    static const char* const names[8] = {"start hour", "start day", "start month", "start year",
                                         "end hour",   "end day",   "end month",   "end year"};
    long values[8] = {};
    long lines[8] = {};
    std::string rest;
    for (int i = 0; i < 8; ++i) {
        ReadValue(ControlFile, "%ld", &values[i], descriptions[i], &rest);
        // The rest of the value's line is read with it: its last character
        // stands on the value's line.
        const long behind = std::ftell(ControlFile);
        lines[i] = behind > 0 ? LineAt(ControlFile, behind - 1) : 0;
    }

    // Each date is one of the calendar: a day 0, a month 13 or 31 February
    // is a mistake, not a date to be moved to the nearest one.
    ModelDate dates[2] = {{values[0], values[1], values[2], values[3]}, {values[4], values[5], values[6], values[7]}};
    for (int d = 0; d < 2; ++d) {
        std::string why;
        const int fault = ModelDateFault(dates[d], &why);
        if (fault < 0) continue;
        const int i = 4 * d + fault;
        ValueRefused(std::string(names[i]) + " in [model_time]", std::to_string(values[i]), why, lines[i]);
    }
    ModelDate start = dates[0];
    ModelDate end = dates[1];
    start.year = FullModelYear(start.year);
    end.year = FullModelYear(end.year);
    DaysPerMonth[2] = IsLeapYear(end.year) ? 29 : 28;

    // A run that ends before it starts would compute nothing and still be
    // reported as a success.
    if (DateKey(end.year, end.month, end.day, end.hour) < DateKey(start.year, start.month, start.day, start.hour)) {
        auto date = [](const ModelDate& d) {
            char text[64];
            std::snprintf(text, sizeof text, "%02ld.%02ld.%ld %ld:00", static_cast<long>(d.day),
                          static_cast<long>(d.month), static_cast<long>(d.year), static_cast<long>(d.hour));
            return std::string(text);
        };
        ValueRefused("end of the run in [model_time]", date(end), "lies before its start " + date(start), lines[4]);
    }

    Settings.StartHour = start.hour;
    Settings.StartDay = start.day;
    Settings.StartMonth = start.month;
    Settings.StartYear = start.year;
    Settings.EndHour = end.hour;
    Settings.EndDay = end.day;
    Settings.EndMonth = end.month;
    Settings.EndYear = end.year;
    session.Close();
}

void defaultini::ReadRadiationCorrection() {
    controltext::ControlFileSession session(*this, ControlFilePath, true, "FATAL: error opening ");
    FindSection("[radiation_correction]", true);
    session.Close();
}

int defaultini::ReadSubsteps() {
    controltext::ControlFileSession session(*this, ControlFilePath, false, "FATAL: Error opening ");
    int substeps = 1;
    if (FindSection("[soil_surface_groundwater_substeps]", false)) {
        ReadValue(ControlFile, "%d", &substeps,
                  "sub step counter from [soil_surface_groundwater_substeps] not found");
        if (substeps < 1) {
            ValueOutOfRange("sub step counter from [soil_surface_groundwater_substeps]", substeps,
                            "at least 1 sub-step per time step");
        }
    }
    session.Close();
    Substeps = substeps;
    return substeps;
}
