#include "framework/end_state_stage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "framework/calendar.h"
#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/reported_causes.h"
#include "framework/signals.h"
#include "framework/system_reason.h"

namespace endstate {
namespace {

struct Stage {
    bool Enabled = false;
    bool Active = false;
    int Scopes = 0;
    std::string Directory;
    std::string LastStep;
    std::vector<std::string> Targets;  // in the order they were staged
    std::set<std::string> Known;
    std::set<std::string> Finished;  // written at least once
    long FaultAfter = 0;  // 0: no fault injection
    long WaitAfter = 0;   // 0: no pause
    bool Paused = false;
    long Steps = 0;
};

Stage& Current() {
    static Stage stage;
    return stage;
}

std::string Staged(const std::string& target) { return target + StagedSuffix; }

// The record's lines of what the state stands on (defined with the checks).
std::string DependencyLines();

// One step of the write is done; the fault hook may end the process here,
// or the pause hook wait here for a signal.
void Step() {
    Stage& stage = Current();
    ++stage.Steps;
    if (stage.FaultAfter > 0 && stage.Steps >= stage.FaultAfter) {
        std::fflush(nullptr);
        raise(SIGKILL);
    }
    // Only in the teardown: the snapshots of the last step are staged (and
    // counted) while the step runs.
    if (stage.WaitAfter > 0 && stage.Active && !stage.Paused && stage.Steps >= stage.WaitAfter) {
        stage.Paused = true;
        std::fflush(nullptr);
        static const char notice[] = "end state write paused\n";
        if (write(STDOUT_FILENO, notice, sizeof notice - 1) < 0) return;
        // At most a minute, so that a test that never sends its signal does
        // not hang the process.
        for (int i = 0; i < 6000 && CtrlCState == 0 && TerminationSignal == 0; ++i) usleep(10000);
    }
}

[[noreturn]] void Fail(DiagnosticsWriter* writer, const std::string& text, const std::string& file, int code) {
    const int error = errno;
    if (writer) *writer << "FATAL: " << text << file << " ! (" << error << ")" << SystemReason(error) << "[end-entry]";
    throw code;
}

// A commit file's line for `target`: its name when it lies in `directory`,
// else "@" and the path as given.
std::string Entry(const std::string& directory, const std::string& target) {
    if (target.compare(0, directory.size(), directory) == 0 &&
        target.find('/', directory.size()) == std::string::npos) {
        return target.substr(directory.size());
    }
    return "@" + target;
}

std::string TargetOf(const std::string& directory, const std::string& entry) {
    return !entry.empty() && entry[0] == '@' ? entry.substr(1) : directory + entry;
}

// What tells one state from another in its record: a fingerprint of its
// files' fingerprints (the same run on any number of threads writes the same
// record).
std::string StateIdentity(const std::string& listing) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : listing) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The record of the staged files in the output directory, staged itself and
// put in place with them.
void WriteRecord(DiagnosticsWriter* writer) {
    Stage& stage = Current();
    const std::string record = stage.Directory + RecordFileName;
    std::string listing;
    size_t listed = 0;
    for (const std::string& target : stage.Targets) {
        const std::string entry = Entry(stage.Directory, target);
        if (target == record || entry.empty() || entry[0] == '@') continue;
        const std::string print = Fingerprint(Staged(target));
        if (print.empty()) Fail(writer, "write error ", Staged(target), 18);
        listing += print + " " + entry + "\n";
        ++listed;
    }
    if (listed == 0) return;
    const std::string text = "ruvex end state\nstate " + StateIdentity(listing) + "\nlast step " +
                             (stage.LastStep.empty() ? std::string("unknown") : stage.LastStep) + "\n" +
                             DependencyLines() + listing;
    if (stage.Known.insert(record).second) stage.Targets.push_back(record);
    {
        std::ofstream file(Staged(record), std::ios::binary | std::ios::trunc);
        file << text;
        errno = 0;
        file.close();
        if (!file) Fail(writer, "write error ", Staged(record), 18);
    }
    Written(record);
}

void Reset() {
    Stage& stage = Current();
    stage.Enabled = false;
    stage.Active = false;
    stage.Targets.clear();
    stage.Known.clear();
    stage.Finished.clear();
    stage.Steps = 0;
    stage.Paused = false;
}

}  // namespace

void Enable() { Current().Enabled = true; }

void Begin(const std::string& directory, const std::string& lastStep) {
    Stage& stage = Current();
    stage.Enabled = true;
    stage.Active = true;
    stage.Directory = directory;
    stage.LastStep = lastStep;
}

bool Active() { return Current().Active || (Current().Enabled && Current().Scopes > 0); }

StagedWrites::StagedWrites() { ++Current().Scopes; }
StagedWrites::~StagedWrites() { --Current().Scopes; }

std::string WritePath(const std::string& target) {
    Stage& stage = Current();
    if (!Active()) return target;
    if (stage.Targets.empty()) {
        const char* fault = std::getenv("RUVEX_STAGE_FAULT_AFTER");
        stage.FaultAfter = fault ? std::strtol(fault, nullptr, 10) : 0;
        const char* pause = std::getenv("RUVEX_STAGE_WAIT_AFTER");
        stage.WaitAfter = pause ? std::strtol(pause, nullptr, 10) : 0;
        stage.Steps = 0;
    }
    if (stage.Known.insert(target).second) stage.Targets.push_back(target);
    return Staged(target);
}

void Written(const std::string& target) {
    // A file written again (a spin-up's later round) is no new step.
    if (Current().Known.count(target) && Current().Finished.insert(target).second) Step();
}

void Commit(DiagnosticsWriter* writer) {
    Stage& stage = Current();
    const std::string commitFile = stage.Directory + CommitFileName;
    try {
        if (!stage.Targets.empty()) {
            // A target that is a folder cannot take its file: found before
            // the commit file is in place, so that the state before stands
            // and no later start is left to finish a rename that fails.
            for (const std::string& target : stage.Targets) {
                struct stat status{};
                if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                    errno = EISDIR;
                    Fail(writer, "write error ", target, 18);
                }
            }
            WriteRecord(writer);
            const std::string stagedList = Staged(commitFile);
            {
                std::ofstream list(stagedList, std::ios::binary | std::ios::trunc);
                for (const std::string& target : stage.Targets) list << Entry(stage.Directory, target) << '\n';
                errno = 0;
                list.close();
                if (!list) Fail(writer, "write error ", stagedList, 18);
            }
            // From here on the new state is whole: a start after a kill
            // finishes the renames.
            if (std::rename(stagedList.c_str(), commitFile.c_str()) != 0) Fail(writer, "write error ", commitFile, 18);
            Step();
            for (const std::string& target : stage.Targets) {
                if (std::rename(Staged(target).c_str(), target.c_str()) != 0) Fail(writer, "write error ", target, 18);
                Step();
            }
            if (std::remove(commitFile.c_str()) != 0) Fail(writer, "write error ", commitFile, 18);
            Step();
            if (writer) {
                writer->Visible() << "end state of " << static_cast<long>(stage.Targets.size()) << " files put in place"
                        << "[end-entry]";
            }
        }
    } catch (...) {
        Discard();
        throw;
    }
    Reset();
}

void Discard() {
    Stage& stage = Current();
    // Once the commit file is in place the new state is whole; it is left
    // for the next start to finish.
    std::error_code error;
    const bool committed = stage.Active && std::filesystem::exists(stage.Directory + CommitFileName, error);
    if (!committed) {
        for (const std::string& target : stage.Targets) std::remove(Staged(target).c_str());
    }
    Reset();
}

void Recover(const std::string& directory, DiagnosticsWriter* writer) {
    namespace fs = std::filesystem;
    // Files kept aside by a run killed during its set-up come back first.
    fileuses::RecoverKept(directory, writer);
    const std::string commitFile = directory + CommitFileName;
    std::error_code error;
    if (fs::exists(commitFile, error)) {
        std::ifstream list(commitFile, std::ios::binary);
        std::string entry;
        while (std::getline(list, entry)) {
            if (entry.empty()) continue;
            const std::string target = TargetOf(directory, entry);
            if (!fs::exists(Staged(target), error)) continue;  // renamed already
            if (std::rename(Staged(target).c_str(), target.c_str()) != 0) {
                // Another run that reads the folder finished it first.
                if (errno == ENOENT && !fs::exists(Staged(target), error)) continue;
                Fail(writer, "error in storage file content reading: cannot finish the end state ", target, 71);
            }
            if (writer) {
                *writer << "WARNING: the end state of the last run was cut short while it was renamed: " << target
                        << " now holds its new content" << "[end-entry]";
            }
        }
        if (std::remove(commitFile.c_str()) != 0 && errno != ENOENT) {
            Fail(writer, "error in storage file content reading: cannot remove ", commitFile, 71);
        }
        return;
    }
    const fs::path where = directory.empty() ? fs::path(".") : fs::path(directory);
    if (!fs::is_directory(where, error)) return;
    std::vector<fs::path> leftovers;
    for (const auto& file : fs::directory_iterator(where, error)) {
        const std::string name = file.path().filename().string();
        const std::string suffix = StagedSuffix;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            leftovers.push_back(file.path());
        }
    }
    for (const fs::path& file : leftovers) {
        if (!fs::remove(file, error) && error) {
            Fail(writer, "error in storage file content reading: cannot remove ", file.string(), 71);
        }
        if (writer) {
            *writer << "WARNING: " << file.string()
                    << " is left from an end state that was never completed; removed, the state before it stands"
                    << "[end-entry]";
        }
    }
}

}  // namespace endstate


// The warm start's side: the record read back and every state file checked
// against it.
namespace endstate {
namespace {

std::vector<std::string>& Noted() {
    static std::vector<std::string> files;
    return files;
}

std::vector<std::string>& NotedIfListed() {
    static std::vector<std::string> files;
    return files;
}

RunIdentity& Identity() {
    static RunIdentity identity;
    return identity;
}

// The directory part of `path` (up to and with its last "/"), "" for none.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Shown(const std::string& directory) { return directory.empty() ? std::string("./") : directory; }

inline constexpr const char* ModelsKey = "models ";
inline constexpr const char* ElevationKey = "elevation model ";
inline constexpr const char* HeatKey = "soil heat ";
inline constexpr const char* TracersKey = "tracers";

struct Record {
    bool Present = false;
    bool Dependencies = false;  // the lines of what the state stands on
    int SoilHeat = -1;          // -1: a record without the line
    bool TracersKnown = false;
    std::string Path, Run, LastStep, Models, Elevation, Tracers;
    std::string Listing;  // the lines of the files, as the state's fingerprint covers them
    std::map<std::string, std::string> Prints;  // file name -> fingerprint
};

[[noreturn]] void Refuse(DiagnosticsWriter* writer, const std::string& text) {
    if (writer) *writer << "FATAL: error in storage file content reading: " << text << "[end-entry]";
    throw 71;
}

bool Begins(const std::string& line, const char* key) { return line.compare(0, std::strlen(key), key) == 0; }

Record ReadRecord(const std::string& directory, DiagnosticsWriter* writer) {
    Record record;
    record.Path = directory + RecordFileName;
    std::error_code error;
    if (!std::filesystem::exists(record.Path, error)) return record;
    record.Present = true;
    std::ifstream file(record.Path, std::ios::binary);
    std::string line;
    long number = 0;
    auto unreadable = [&]() {
        Refuse(writer, "the record of the end state " + record.Path + " cannot be read (line " +
                           std::to_string(number) + ": \"" + line + "\")");
    };
    auto next = [&]() {
        ++number;
        return static_cast<bool>(std::getline(file, line));
    };
    if (!file || !next() || line != "ruvex end state") unreadable();
    if (!next() || !Begins(line, "state ")) unreadable();
    record.Run = line.substr(6);
    if (!next() || !Begins(line, "last step ")) unreadable();
    record.LastStep = line.substr(10);
    // A record of an earlier version has no lines of what its state stands on.
    bool first = true;
    while (next()) {
        if (line.empty()) continue;
        if (first && Begins(line, ModelsKey)) {
            record.Models = line.substr(std::strlen(ModelsKey));
            if (!next() || !Begins(line, ElevationKey)) unreadable();
            record.Elevation = line.substr(std::strlen(ElevationKey));
            if (record.Elevation.size() != 16 || record.Elevation.find_first_not_of("0123456789abcdef") !=
                                                     std::string::npos) {
                unreadable();
            }
            record.Dependencies = true;
            first = false;
            continue;
        }
        if (record.Listing.empty() && record.SoilHeat < 0 && Begins(line, HeatKey)) {
            const std::string value = line.substr(std::strlen(HeatKey));
            if (value != "0" && value != "1") unreadable();
            record.SoilHeat = value == "1" ? 1 : 0;
            continue;
        }
        if (record.Listing.empty() && !record.TracersKnown &&
            (line == TracersKey || Begins(line, "tracers "))) {
            record.TracersKnown = true;
            record.Tracers = line.size() > 8 ? line.substr(8) : std::string();
            continue;
        }
        first = false;
        if (line.size() < 18 || line[16] != ' ' || line.find_first_not_of("0123456789abcdef") < 16) unreadable();
        const std::string name = line.substr(17);
        if (!record.Prints.emplace(name, line.substr(0, 16)).second) unreadable();  // listed twice
        record.Listing += line + "\n";
    }
    if (file.bad()) unreadable();
    return record;
}

// Minutes of the end of the step dated `day`.`month`.`year` `hour` (1 to 24)
// from a fixed origin.
int64_t StepMinutes(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return DaysFromMarchOfYearZero(year, month, day) * 1440 + hour * 60;
}

std::string DateText(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
           std::to_string(hour) + ". h";
}

// "31.3.2019 24. h": a date the calendar has and an hour 0 to 24, nothing
// more; false for anything else.
bool ParseLastStep(const std::string& text, int64_t* year, int64_t* month, int64_t* day, int64_t* hour) {
    int64_t parts[4] = {};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    const char separators[4] = {'.', '.', ' ', '.'};
    for (int k = 0; k < 4; ++k) {
        const auto result = std::from_chars(at, end, parts[k]);
        if (result.ec != std::errc() || result.ptr == end || *result.ptr != separators[k]) return false;
        at = result.ptr + 1;
    }
    if (std::string(at, end) != " h") return false;
    *day = parts[0];
    *month = parts[1];
    *year = parts[2];
    *hour = parts[3];
    if (*year < 1 || *year > 99999 || *month < 1 || *month > 12 || *hour < 0 || *hour > 24) return false;
    return *day >= 1 && *day <= DaysInMonth(*year, *month);
}

std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// "[a], [b]"; "none" for no word.
std::string Sections(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "[" : ", [") + name + "]";
    return text.empty() ? std::string("none") : text;
}

std::map<std::string, bool>& SubModels() {
    static std::map<std::string, bool> models;
    return models;
}

// Sub-models whose state holds no water: a run without them leaves their
// part of a state unused.
bool KeepsWater(const std::string& name) {
    return name != "evapotranspiration" && name != "SiltingUpModel" && name != "heat_transfer";
}

struct Expectation {
    bool Known = false;
    std::map<std::string, bool> Models;
    int SoilHeat = -1;
    bool TracersKnown = false;
    std::string Tracers;
};

Expectation& Expected() {
    static Expectation expected;
    return expected;
}

// The causes this run has warned of, and the sub-models that read their state.
std::set<std::string>& Warned() {
    static std::set<std::string> warned;
    return warned;
}
std::set<std::string>& Reading() {
    static std::set<std::string> reading;
    return reading;
}

void WarnOnce(DiagnosticsWriter* writer, const std::string& text) {
    if (writer && Warned().insert(text).second) *writer << "WARNING: " << text << "[end-entry]";
}

// The sub-models on in the state, soil heat as "heat_transfer" where the
// record says.
std::set<std::string> StoredModels(const Record& record) {
    std::set<std::string> stored = Words(record.Models);
    if (record.SoilHeat == 1) stored.insert("heat_transfer");
    return stored;
}

// The sub-models of this run, on or off, as far as they are known: from the
// control file, else those whose sections have been read so far.
std::map<std::string, bool> RunModels() {
    if (!Expected().Known) return SubModels();
    std::map<std::string, bool> run = Expected().Models;
    if (Expected().SoilHeat >= 0) run["heat_transfer"] = Expected().SoilHeat == 1;
    return run;
}

// `name` is on in this run and off in the state (or the other way round);
// soil heat only where the record says.
bool Differs(const Record& record, const std::map<std::string, bool>& run, const std::string& name, bool* onHere) {
    const auto found = run.find(name);
    if (found == run.end() || (name == "heat_transfer" && record.SoilHeat < 0)) return false;
    *onHere = found->second;
    return found->second != (StoredModels(record).count(name) > 0);
}

[[noreturn]] void RefuseModels(const Record& record, const std::string& directory, DiagnosticsWriter* writer,
                               const std::string& what, const std::string& why) {
    Refuse(writer, "the state in " + Shown(directory) + " was written by a run of other sub-models (" + record.Path +
                       ": " + what + "); " + why);
}

// Sub-models on in the state and off in this run: refused where they keep
// water, which the run would drop; the others' part is left unused.
void CheckDropped(const Record& record, const std::string& directory, DiagnosticsWriter* writer,
                  const std::map<std::string, bool>& run) {
    std::set<std::string> water, other;
    for (const auto& [name, on] : run) {
        bool here = false;
        if (!Differs(record, run, name, &here) || here) continue;
        (KeepsWater(name) ? water : other).insert(name);
    }
    if (!water.empty()) {
        RefuseModels(record, directory, writer, Sections(water) + " on in the state, off in this run",
                     "this run would drop the water the state keeps there; a warm start keeps on every sub-model "
                     "that holds water in the state");
    }
    for (const std::string& name : other) {
        WarnOnce(writer, "the state in " + Shown(directory) + " was written with [" + name +
                             "] on, which is off in this run: its part of the state (no water) is not used");
    }
}

// "nit 1 chl 0" as name -> formulation.
std::map<std::string, std::string> TracerPairs(const std::string& text) {
    std::map<std::string, std::string> pairs;
    std::istringstream in(text);
    for (std::string name, flag; in >> name;) {
        if (!(in >> flag)) flag.clear();
        pairs[name] = flag;
    }
    return pairs;
}

// The tracers of the state and of this run, by name and formulation.
void CheckTracers(const Record& record, const std::string& directory, DiagnosticsWriter* writer) {
    if (!record.TracersKnown || !Expected().TracersKnown) return;
    const auto stored = TracerPairs(record.Tracers), run = TracerPairs(Expected().Tracers);
    if (stored == run) return;
    std::string why;
    for (const auto& [name, flag] : run) {
        const auto found = stored.find(name);
        if (found == stored.end())
            why += (why.empty() ? "" : "; ") + std::string("tracer \"") + name + "\" of this run is not in the state";
        else if (found->second != flag)
            why += (why.empty() ? "" : "; ") + std::string("tracer \"") + name + "\" is held " +
                   (flag == "1" ? "as concentrations" : "as amounts") + " in this run, the other way in the state";
    }
    for (const auto& [name, flag] : stored)
        if (!run.count(name))
            why += (why.empty() ? "" : "; ") + std::string("tracer \"") + name + "\" of the state is not in this run";
    Refuse(writer, "the state in " + Shown(directory) + " holds other tracers than [substance_transport] of this run (" +
                       record.Path + ": tracers \"" + record.Tracers + "\", this run's \"" + Expected().Tracers +
                       "\"): " + why + "; a warm start reads each tracer of its state by name");
}

// `model` reads its state: it must be in the state, and the soil model's
// state stands on the groundwater of the run that wrote it.
void CheckReader(const Record& record, const std::string& directory, DiagnosticsWriter* writer,
                 const std::map<std::string, bool>& run, const std::string& model) {
    bool here = false;
    if (Differs(record, run, model, &here) && here) {
        std::set<std::string> on;
        for (const auto& [name, state] : run) {
            bool onHere = false;
            if (Differs(record, run, name, &onHere) && onHere) on.insert(name);
        }
        RefuseModels(record, directory, writer, Sections(on) + " on in this run, off in the state",
                     model == "heat_transfer"
                         ? std::string("the soil model would read soil temperatures that the state does not hold "
                                       "(soil heat is switched on with the soil model started cold)")
                         : "[" + model + "] would read a state that the state does not hold (a sub-model "
                                         "switched on starts empty with its read switch 0)");
    }
    if (model == "unsatzon_model" && Differs(record, run, "groundwater_flow", &here)) {
        RefuseModels(record, directory, writer,
                     std::string("[groundwater_flow] ") +
                         (here ? "on in this run, off in the state" : "on in the state, off in this run"),
                     "the soil model's state stands on the groundwater of the run that wrote it");
    }
}

void CheckElevation(const Record& record, const std::string& directory, DiagnosticsWriter* writer) {
    if (record.Elevation == Identity().Elevation) return;
    Refuse(writer, "the state in " + Shown(directory) + " stands on another elevation model (" + record.Path +
                       ": elevation model " + record.Elevation + ", this run's elevation model " +
                       Identity().Elevation +
                       "); its heads and soil surface are heights above the elevation model it was written with");
}

// The date of the state's last step against the run's first step: a state
// of another date is read, with a WARNING.
void CheckLastStep(const Record& record, const std::string& directory, DiagnosticsWriter* writer) {
    int64_t year = 0, month = 0, day = 0, hour = 0;
    if (!ParseLastStep(record.LastStep, &year, &month, &day, &hour)) {
        Refuse(writer, "the record of the end state " + record.Path + " cannot be read (line 3: the date of the "
                       "last step \"" + record.LastStep + "\" is no date)");
    }
    const RunIdentity& run = Identity();
    if (run.StepMinutes <= 0) return;
    const int64_t start = StepMinutes(run.StartYear, run.StartMonth, run.StartDay, run.StartHour);
    if (StepMinutes(year, month, day, hour) + run.StepMinutes == start || !writer) return;
    // The soil model's state, read too, may have named the date already.
    if (!FirstReport(StateDateCause(year, month, day, hour))) return;
    *writer << "WARNING: the state in " << Shown(directory) << " belongs to " << DateText(year, month, day, hour)
            << " (" << record.Path << "), but this run starts at "
            << DateText(run.StartYear, run.StartMonth, run.StartDay, run.StartHour) << " and not at the step after it"
            << "[end-entry]";
}

// The record's own lines and every file it lists that is there.
void CheckWholeRecord(const Record& record, const std::string& directory, DiagnosticsWriter* writer) {
    if (StateIdentity(record.Listing) != record.Run) {
        Refuse(writer, "the record of the end state " + record.Path + " does not agree with itself: its state " +
                           record.Run + " is not that of the files it lists (" + StateIdentity(record.Listing) +
                           "); it was changed since the run wrote it");
    }
    CheckLastStep(record, directory, writer);
    const bool known = !Identity().Elevation.empty();
    if (record.Dependencies && known) {
        std::map<std::string, bool> run;
        const std::set<std::string> on = Words(Identity().Models);
        for (const char* name : StateModels) run[name] = on.count(name) > 0;
        if (Identity().SoilHeat >= 0) run["heat_transfer"] = Identity().SoilHeat == 1;
        CheckDropped(record, directory, writer, run);
        CheckTracers(record, directory, writer);
        for (const std::string& model : Reading()) CheckReader(record, directory, writer, run, model);
        // A sub-model switched on that reads no state starts empty.
        for (const auto& [name, state] : run) {
            bool here = false;
            if (!Differs(record, run, name, &here) || !here) continue;
            WarnOnce(writer, "[" + name + "] is on in this run and was off in the run that wrote the state in " +
                                 Shown(directory) + " (" + record.Path + "): it starts empty, as at a cold start");
        }
        CheckElevation(record, directory, writer);
    } else if (!record.Dependencies && writer) {
        *writer << "WARNING: the record " << record.Path << " is of an earlier version: whether its state was "
                << "written by a run of the same sub-models and elevation model is not checked" << "[end-entry]";
    }
}

std::string DependencyLines() {
    const RunIdentity& run = Identity();
    if (run.Elevation.empty()) return std::string();
    std::string lines = std::string(ModelsKey) + run.Models + "\n" + ElevationKey + run.Elevation + "\n";
    if (run.SoilHeat >= 0) lines += std::string(HeatKey) + (run.SoilHeat == 1 ? "1" : "0") + "\n";
    if (run.TracersKnown) lines += std::string(TracersKey) + (run.Tracers.empty() ? "" : " ") + run.Tracers + "\n";
    return lines;
}

}  // namespace

void SetRunIdentity(const RunIdentity& identity) { Identity() = identity; }

void NoteElevation(const std::string& fingerprint) {
    // A new run: nothing of the run before counts.
    Identity() = RunIdentity();
    Identity().Elevation = fingerprint;
}

std::string GridFingerprint(double** grid, long rows, long columns) {
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < size; ++k) {
            hash ^= bytes[k];
            hash *= 1099511628211ull;
        }
    };
    add(&rows, sizeof rows);
    add(&columns, sizeof columns);
    for (long i = 1; grid && i <= rows; ++i) {
        for (long j = 1; grid[i] && j <= columns; ++j) {
            // +0 for -0: the same height.
            const double value = grid[i][j] == 0 ? 0.0 : grid[i][j];
            add(&value, sizeof value);
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void NoteSubModel(const std::string& section, bool on) {
    for (const char* name : StateModels) {
        if (section == name) SubModels()[section] = on;
    }
}

void ExpectRun(const std::map<std::string, bool>& models, int soilHeat, const std::string& tracers) {
    Expected() = Expectation{true, models, soilHeat, true, tracers};
    Warned().clear();
    Reading().clear();
}

namespace {

// What `model`, about to read its state from `directory`, is checked for
// against the state's record.
void CheckReading(const Record& record, const std::string& directory, const std::string& model,
                  DiagnosticsWriter* writer) {
    std::map<std::string, bool> run = RunModels();
    run[model] = true;
    CheckDropped(record, directory, writer, run);
    CheckTracers(record, directory, writer);
    CheckReader(record, directory, writer, run, model);
    if (!Identity().Elevation.empty()) CheckElevation(record, directory, writer);
}

}  // namespace

void RequireStateOf(const std::string& directory, const std::string& model, DiagnosticsWriter* writer) {
    const Record record = ReadRecord(directory, writer);
    if (!record.Present || !record.Dependencies) return;
    CheckReading(record, directory, model, writer);
    Reading().insert(model);
}

void RequireStatesOf(const std::string& directory, const std::vector<std::string>& readers, DiagnosticsWriter* writer) {
    if (readers.empty()) return;
    const Record record = ReadRecord(directory, writer);
    if (!record.Present || !record.Dependencies) return;
    // Each reader as it will be checked when it opens its state, in the same
    // order, so that the first refusal is the one it would meet then.
    for (const std::string& model : readers) CheckReading(record, directory, model, writer);
}

std::string Fingerprint(const std::string& path) {
    // FNV-1a, 64 bits: enough to tell the content of one run's file from
    // another's.
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::string();
    uint64_t hash = 14695981039346656037ull;
    char buffer[1 << 16];
    while (file) {
        file.read(buffer, sizeof buffer);
        const std::streamsize n = file.gcount();
        for (std::streamsize k = 0; k < n; ++k) {
            hash ^= static_cast<unsigned char>(buffer[k]);
            hash *= 1099511628211ull;
        }
    }
    if (file.bad()) return std::string();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void NoteStateRead(const std::string& path) {
    std::vector<std::string>& noted = Noted();
    for (const std::string& known : noted) {
        if (known == path) return;
    }
    noted.push_back(path);
}

void NoteListedRead(const std::string& path) {
    std::vector<std::string>& noted = NotedIfListed();
    for (const std::string& known : noted) {
        if (known == path) return;
    }
    noted.push_back(path);
}

void CheckStateReads(DiagnosticsWriter* writer) {
    std::vector<std::string> files;
    files.swap(Noted());
    // A grid the record lists is one of the state's.
    std::vector<std::string> listedReads;
    listedReads.swap(NotedIfListed());
    std::map<std::string, Record> listings;
    for (const std::string& path : listedReads) {
        const std::string directory = DirectoryOf(path);
        auto found = listings.find(directory);
        if (found == listings.end()) found = listings.emplace(directory, ReadRecord(directory, writer)).first;
        if (found->second.Prints.count(path.substr(directory.size()))) NoteStateRead(path);
    }
    for (const std::string& path : Noted()) {
        bool known = false;
        for (const std::string& other : files) known = known || other == path;
        if (!known) files.push_back(path);
    }
    Noted().clear();
    std::map<std::string, Record> records;
    std::vector<std::string> order;  // the directories in the order first read
    for (const std::string& path : files) {
        const std::string directory = DirectoryOf(path);
        auto found = records.find(directory);
        if (found == records.end()) {
            found = records.emplace(directory, ReadRecord(directory, writer)).first;
            order.push_back(directory);
            if (!found->second.Present && writer) {
                *writer << "WARNING: the state in " << Shown(directory)
                        << " has no record of the run that wrote it (" << found->second.Path
                        << "; a state written by an earlier version): its files are read without the check that "
                           "they all come from one run"
                        << "[end-entry]";
            }
        }
        const Record& record = found->second;
        if (!record.Present) continue;
        const std::string name = path.substr(directory.size());
        const std::string whose = " (state " + record.Run + ", last step " + record.LastStep + ")";
        const auto listed = record.Prints.find(name);
        if (listed == record.Prints.end()) {
            Refuse(writer, "the state file " + path + " is no part of the end state recorded in " + record.Path +
                               whose + ": it was left by another run; a warm start reads the state of one run");
        }
        if (Fingerprint(path) != listed->second) {
            Refuse(writer, "the state file " + path + " is not the one recorded in " + record.Path + whose +
                               ": it comes from another run or was changed since; a warm start reads the state "
                               "of one run (remove " + record.Path + " to read the files unchecked)");
        }
    }
    for (const std::string& directory : order) {
        const Record& record = records.at(directory);
        if (record.Present) CheckWholeRecord(record, directory, writer);
    }
}

}  // namespace endstate
