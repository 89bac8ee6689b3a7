#include "framework/end_state_stage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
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
                             (stage.LastStep.empty() ? std::string("unknown") : stage.LastStep) + "\n" + listing;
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
                Fail(writer, "error in storage file content reading: cannot finish the end state ", target, 71);
            }
            if (writer) {
                *writer << "WARNING: the end state of the last run was cut short while it was renamed: " << target
                        << " now holds its new content" << "[end-entry]";
            }
        }
        if (std::remove(commitFile.c_str()) != 0) {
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
        if (!fs::remove(file, error) || error) {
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

namespace endstate {
namespace {

std::vector<std::string>& Noted() {
    static std::vector<std::string> files;
    return files;
}

// The directory part of `path` (up to and with its last "/"), "" for none.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Record {
    bool Present = false;
    std::string Path, Run, LastStep;
    std::map<std::string, std::string> Prints;  // file name -> fingerprint
};

[[noreturn]] void Refuse(DiagnosticsWriter* writer, const std::string& text) {
    if (writer) *writer << "FATAL: error in storage file content reading: " << text << "[end-entry]";
    throw 71;
}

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
                           std::to_string(number) + ")");
    };
    auto next = [&]() {
        ++number;
        return static_cast<bool>(std::getline(file, line));
    };
    if (!file || !next() || line != "ruvex end state") unreadable();
    if (!next() || line.compare(0, 6, "state ") != 0) unreadable();
    record.Run = line.substr(6);
    if (!next() || line.compare(0, 10, "last step ") != 0) unreadable();
    record.LastStep = line.substr(10);
    while (next()) {
        if (line.empty()) continue;
        if (line.size() < 18 || line[16] != ' ' ||
            line.find_first_not_of("0123456789abcdef") < 16) {
            unreadable();
        }
        record.Prints[line.substr(17)] = line.substr(0, 16);
    }
    if (file.bad()) unreadable();
    return record;
}

}  // namespace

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

void CheckStateReads(DiagnosticsWriter* writer) {
    std::vector<std::string> files;
    files.swap(Noted());
    std::map<std::string, Record> records;
    for (const std::string& path : files) {
        const std::string directory = DirectoryOf(path);
        auto found = records.find(directory);
        if (found == records.end()) {
            found = records.emplace(directory, ReadRecord(directory, writer)).first;
            if (!found->second.Present && writer) {
                *writer << "WARNING: the state in " << (directory.empty() ? std::string("./") : directory)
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
}

}  // namespace endstate
