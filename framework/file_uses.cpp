#include "framework/file_uses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/system_reason.h"

namespace fileuses {
namespace {

struct Use {
    bool Input = false;
    bool Claimed = false;    // an output claimed before it is written
    bool Written = false;    // the run has written the file
    bool Statistic = false;
    bool ByName = false;     // claimed by the grid and stack writers
    const void* Owner = nullptr;
    std::string What;
    int Code = 0;
    dev_t Device = 0;        // where the file existed when it was noted
    ino_t Inode = 0;
    bool HasInode = false;
};

// The names a writer derives from a date.
struct NamePattern {
    std::string Folder;  // full path of the folder
    std::regex Name;
    std::string What;
    int Code = 17;
    const void* Owner = nullptr;
};

// Where a claimed path led when it was claimed.
struct ClaimedPath {
    std::string Full;
    bool Link = false;     // the path's last part was a link
    bool Special = false;  // it was a device or a pipe
};

struct Registry {
    std::mutex Mutex;
    bool On = false;
    bool SetUp = false;
    std::map<std::string, Use> Uses;  // by full path
    std::vector<NamePattern> Patterns;
    std::map<std::string, ClaimedPath> Given;  // by the path as the writer gave it
    // Files claimed during the set-up whose earlier content waits: the full
    // path of the file and the name it waits under, in the order kept.
    std::vector<std::pair<std::string, std::string>> Kept;
    // Folders whose list of kept files (left by a killed run) was looked for.
    std::set<std::string> Checked;
    // The folder whose list names the files this run keeps aside (full path):
    // the run's output folder, which it holds alone. Empty: each file's own
    // folder.
    std::string ListFolder;
    std::string KeptFaultAt;  // test hook: SIGKILL once a file whose path ends so is kept aside
};

Registry& Files() {
    static Registry registry;
    return registry;
}

void NoteInode(const std::string& full, Use& use) {
    struct stat status{};
    if (::stat(full.c_str(), &status) == 0) {
        use.Device = status.st_dev;
        use.Inode = status.st_ino;
        use.HasInode = true;
    }
}

// The use of the file at `full`: by its path, else by its device and inode
// (a hard link under another name).
std::map<std::string, Use>::iterator Find(Registry& files, const std::string& full) {
    const auto found = files.Uses.find(full);
    if (found != files.Uses.end()) return found;
    struct stat status{};
    if (::stat(full.c_str(), &status) != 0) return files.Uses.end();
    for (auto it = files.Uses.begin(); it != files.Uses.end(); ++it) {
        if (it->second.HasInode && it->second.Device == status.st_dev && it->second.Inode == status.st_ino) {
            return it;
        }
    }
    return files.Uses.end();
}

bool Matches(const NamePattern& pattern, const std::string& full) {
    const std::filesystem::path path(full);
    return path.parent_path().string() == pattern.Folder && std::regex_match(path.filename().string(), pattern.Name);
}

// A pattern of another owner that `full` matches, or null.
const NamePattern* PatternOf(const Registry& files, const std::string& full, const void* owner) {
    for (const NamePattern& pattern : files.Patterns) {
        if ((owner == nullptr || pattern.Owner != owner) && Matches(pattern, full)) return &pattern;
    }
    return nullptr;
}

std::string FolderOf(const std::string& full) { return std::filesystem::path(full).parent_path().string(); }
std::string ListIn(const std::string& folder) { return folder + "/" + KeptListName; }

// The folder whose list names the kept file `full`.
std::string ListFolderOf(const Registry& files, const std::string& full) {
    return files.ListFolder.empty() ? FolderOf(full) : files.ListFolder;
}

// `full` as the list in `folder` names it: relative to that folder, so that
// a folder copied or moved with what it names never reaches back to where
// it came from.
std::string ListedName(const std::string& folder, const std::string& full) {
    const std::filesystem::path relative = std::filesystem::path(full).lexically_relative(folder);
    return relative.empty() ? full : relative.string();
}

// Writes the list of the files kept aside that `folder` names (whole: under
// another name, then renamed); a list of none is removed. False (errno set)
// when it fails.
bool WriteKeptList(const Registry& files, const std::string& folder) {
    const std::string list = ListIn(folder);
    std::string text;
    for (const auto& [target, kept] : files.Kept) {
        if (ListFolderOf(files, target) == folder) {
            text += ListedName(folder, kept) + "\t" + ListedName(folder, target) + "\n";
        }
    }
    if (text.empty()) return std::remove(list.c_str()) == 0 || errno == ENOENT;
    text = "ruvex kept files\n" + text;
    const std::string part = list + PartSuffix;
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written && ::fsync(fileno(file)) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        std::remove(part.c_str());
        errno = written ? errno : error;
        return false;
    }
    if (std::rename(part.c_str(), list.c_str()) != 0) {
        const int renameError = errno;
        std::remove(part.c_str());
        errno = renameError;
        return false;
    }
    return true;
}

// The files claimed during the set-up got their earlier content back, or
// (`restoreAll` false) only those the set-up did not write; the lists of
// them go once all are back.
void PutBackKept(Registry& files, bool restoreAll) {
    std::vector<std::pair<std::string, std::string>> left;
    std::set<std::string> folders;
    for (const auto& [target, kept] : files.Kept) {
        folders.insert(ListFolderOf(files, target));
        struct stat status{};
        bool done = false;
        if (restoreAll || ::stat(target.c_str(), &status) != 0) {
            done = std::rename(kept.c_str(), target.c_str()) == 0;
        } else {
            done = std::remove(kept.c_str()) == 0;
        }
        if (!done && errno != ENOENT) left.emplace_back(target, kept);
    }
    // What could not be put back stays listed for the next start.
    files.Kept = std::move(left);
    for (const std::string& folder : folders) WriteKeptList(files, folder);
    files.Kept.clear();
}

[[noreturn]] void Fail(DiagnosticsWriter* writer, const std::string& text, int code) {
    const int error = errno;
    if (writer) *writer << "FATAL: " << text << " ! (" << error << ")" << SystemReason(error) << "[end-entry]";
    throw code;
}

// A name of the list in `folder` as a path: relative to the folder; a full
// path (a list of an earlier version, which named only files of its own
// folder) by its last part, in the folder.
std::string ListedPath(const std::string& folder, const std::string& name) {
    const std::filesystem::path given(name);
    if (given.is_absolute()) return folder + "/" + given.filename().string();
    return (std::filesystem::path(folder) / given).lexically_normal().string();
}

// The files that a run killed during its set-up left aside, named by the
// list in `folder`, get their earlier content back (once per run and
// folder), then the list is removed. The caller holds the folder: no live
// run keeps files aside under its list.
void RecoverFolder(Registry& files, const std::string& folder, DiagnosticsWriter* writer) {
    if (!files.Checked.insert(folder).second) return;
    const std::string list = ListIn(folder);
    std::ifstream file(list, std::ios::binary);
    if (!file) return;
    std::string line;
    while (std::getline(file, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string kept = ListedPath(folder, line.substr(0, tab));
        const std::string target = ListedPath(folder, line.substr(tab + 1));
        // Only ever a file's own earlier content, beside it.
        if (kept != target + KeptSuffix) continue;
        struct stat status{};
        if (::lstat(kept.c_str(), &status) != 0) continue;  // put back or dropped already
        if (std::rename(kept.c_str(), target.c_str()) != 0) {
            // Another run that reads the folder put it back first.
            if (errno == ENOENT && ::lstat(kept.c_str(), &status) != 0) continue;
            Fail(writer, "write error " + target + ": its earlier content, kept aside in " + kept +
                             " by a run that was killed during its set-up, cannot be put back", 18);
        }
        if (writer) {
            *writer << "WARNING: " << target << " got back its earlier content, kept aside in " << kept
                    << " by a run that was killed during its set-up" << "[end-entry]";
        }
    }
    file.close();
    if (std::remove(list.c_str()) != 0 && errno != ENOENT) {
        Fail(writer, "write error " + list + ": the list of the files kept aside cannot be removed", 18);
    }
}

// Keeps the file at `full` aside for the set-up, recorded in its folder's
// list first. Returns the conflict that refuses the claim (found or not).
Conflict KeepAside(Registry& files, const std::string& full, const std::string& what) {
    Conflict refused;
    refused.What = what;
    const std::string folder = ListFolderOf(files, full);
    const std::string kept = full + KeptSuffix;
    struct stat status{};
    if (::lstat(kept.c_str(), &status) == 0) {
        refused.Found = refused.KeptStands = true;
        // Beside a file of the run's own folder only a killed run can have
        // left it; elsewhere another run may be in its set-up now.
        refused.KeptByLive = files.ListFolder.empty() || FolderOf(full) != files.ListFolder;
        refused.Path = kept;
        return refused;
    }
    files.Kept.emplace_back(full, kept);
    if (!WriteKeptList(files, folder)) {
        files.Kept.pop_back();
        refused.Found = refused.Unrecorded = true;
        refused.What = LastSystemReason();
        refused.Path = ListIn(folder);
        return refused;
    }
    if (std::rename(full.c_str(), kept.c_str()) != 0) {
        files.Kept.pop_back();
        WriteKeptList(files, folder);
        return refused;
    }
    const std::string& at = files.KeptFaultAt;
    if (!at.empty() && full.size() >= at.size() && full.compare(full.size() - at.size(), at.size(), at) == 0) {
        std::fflush(nullptr);
        raise(SIGKILL);
    }
    return refused;
}

void Reset(Registry& files) {
    files.Checked.clear();
    files.Uses.clear();
    files.Patterns.clear();
    files.Given.clear();
}

// A use becomes the claim of `owner`.
void MarkClaimed(Use& use, const std::string& what, const void* owner, bool statistic, int code, bool byName) {
    use.Claimed = true;
    use.ByName = byName;
    use.Owner = owner;
    use.What = what;
    use.Code = code;
    use.Statistic = statistic;
}

Conflict ClaimPath(const std::string& path, const std::string& what, const void* owner, bool statistic, int code,
                   bool truncates, int writeCode, bool byName) {
    Registry& files = Files();
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(files.Mutex);
    if (!files.On && !statistic) return {};
    struct stat status{};
    if (::stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        Conflict folder{true, false, false, true, false, false, writeCode != 0 ? writeCode : code, "", full};
        return folder;
    }
    struct stat named{};
    const bool there = ::lstat(path.c_str(), &named) == 0;
    const bool link = there && S_ISLNK(named.st_mode);
    const bool special = there && !link && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode);
    const auto found = Find(files, full);
    if (found != files.Uses.end()) {
        Use& use = found->second;
        const bool own = use.Claimed && owner != nullptr && use.Owner == owner;
        // A file written before by name without a claim (a dated grid, a grid
        // of the set-up) may be claimed by a grid writer, by no other output.
        const bool writtenByOther = !use.Claimed && use.Written && !byName;
        if (use.Input || (use.Claimed && !own) || writtenByOther) {
            return Conflict{true, use.Input, use.Statistic, false, false, false, 0, use.What, found->first};
        }
        if (own) return {};
        MarkClaimed(use, what, owner, statistic, code, byName);
        files.Given[path] = ClaimedPath{full, link, special};
        return {};
    }
    if (const NamePattern* pattern = PatternOf(files, full, owner)) {
        return Conflict{true, false, false, false, false, false, 0, pattern->What, full};
    }
    Use use;
    MarkClaimed(use, what, owner, statistic, code, byName);
    NoteInode(full, use);
    // A file that is there before the run and is claimed during the set-up
    // waits under another name until the set-up has ended: a reader later
    // in the set-up may still name it as its input, and the run is then
    // refused with the file as it was. The file the path leads to is kept
    // (through a link too), never a device, a pipe or a link itself.
    if (files.On && files.SetUp && truncates && ::stat(full.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        const Conflict refused = KeepAside(files, full, what);
        if (refused.Found) return refused;
    }
    files.Uses.emplace(full, std::move(use));
    files.Given[path] = ClaimedPath{full, link, special};
    return {};
}

}  // namespace

void Enable() {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    PutBackKept(files, true);
    Reset(files);
    files.ListFolder.clear();
    const char* fault = std::getenv("RUVEX_KEPT_FAULT_AT");
    files.KeptFaultAt = fault ? fault : "";
    files.On = true;
    files.SetUp = true;
}

namespace {
// A stream on an open descriptor; the descriptor is closed when none can be
// made, and errno tells why.
std::FILE* StreamOn(int fd, const char* mode) {
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::string FolderPath(const std::string& folder) {
    std::string full = FullPath(folder.empty() ? std::string(".") : folder);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}
}  // namespace

void KeepListIn(const std::string& folder) {
    Registry& files = Files();
    const std::string full = FolderPath(folder);
    std::lock_guard<std::mutex> lock(files.Mutex);
    files.ListFolder = full;
}

void RecoverKept(const std::string& folder, DiagnosticsWriter* writer) {
    Registry& files = Files();
    const std::string full = FolderPath(folder);
    std::lock_guard<std::mutex> lock(files.Mutex);
    RecoverFolder(files, full, writer);
}

void EndSetUp() {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    PutBackKept(files, false);
    files.SetUp = false;
}

void Disable() {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    PutBackKept(files, true);
    Reset(files);
    files.On = false;
    files.SetUp = false;
}

bool Enabled() {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    return files.On;
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute : canonical).lexically_normal().string();
}

Conflict TryClaim(const std::string& path, const std::string& what, const void* owner, bool statistic, int code,
                  bool truncates, int writeCode) {
    return ClaimPath(path, what, owner, statistic, code, truncates, writeCode, false);
}

void Refuse(const Conflict& conflict, const std::string& path, const std::string& what, int code,
            DiagnosticsWriter* writer) {
    const std::string other = conflict.Statistic ? "the statistic " + conflict.What : conflict.What;
    if (conflict.Folder) {
        if (writer) {
            *writer << "FATAL: error opening " << path << SystemReason(EISDIR) << ": " << what
                    << " cannot be written to the folder " << conflict.Path << "; give the output the name of a file"
                    << "[end-entry]";
        }
        throw conflict.WriteCode != 0 ? conflict.WriteCode : code;
    }
    if (conflict.KeptStands) {
        if (writer) {
            if (conflict.KeptByLive) {
                *writer << "FATAL: " << what << " would write " << path << ", whose earlier content waits in "
                        << conflict.Path
                        << ", kept aside by another run that is in its set-up now or was killed during it: two runs "
                           "write the same file; give each run its own name for it (or, once no other run is "
                           "going, rename it back and start again)"
                        << "[end-entry]";
            } else {
                *writer << "FATAL: " << what << " would write " << path << ", whose earlier content waits in "
                        << conflict.Path
                        << ", kept aside by a run that was killed during its set-up (no list of kept files names "
                           "it): rename it back (or remove it) and start again"
                        << "[end-entry]";
            }
        }
        throw code;
    }
    if (conflict.Unrecorded) {
        if (writer) {
            *writer << "FATAL: write error " << conflict.Path << conflict.What << " (the list of the files kept aside "
                    << "during the set-up): " << what << " is not written" << "[end-entry]";
        }
        throw 18;
    }
    if (writer) {
        if (conflict.Input) {
            *writer << "FATAL: " << what << " would write over " << other << ": " << path << " is "
                    << conflict.Path << ", a file the run reads; give the output another name or directory"
                    << "[end-entry]";
        } else {
            *writer << "FATAL: " << what << " and " << other << " write the same file " << path << " ("
                    << conflict.Path << "); give each output its own name" << "[end-entry]";
        }
    }
    throw code;
}

int& PausedClaims() {
    static int paused = 0;
    return paused;
}

ClaimsPaused::ClaimsPaused() { ++PausedClaims(); }
ClaimsPaused::~ClaimsPaused() { --PausedClaims(); }

void Claim(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer,
           const void* owner, bool truncates, int writeCode) {
    if (path.empty() || PausedClaims() > 0) return;
    const Conflict conflict = TryClaim(path, what, owner, false, code, truncates, writeCode);
    if (conflict.Found) Refuse(conflict, path, what, code, writer);
}

void ClaimByName(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer,
                 const void* owner, int writeCode) {
    if (path.empty() || PausedClaims() > 0) return;
    const Conflict conflict = ClaimPath(path, what, owner, false, code, true, writeCode, true);
    if (conflict.Found) Refuse(conflict, path, what, code, writer);
}

void ClaimNames(const std::string& prefixPath, const std::string& tail, const std::string& what, int code,
                DiagnosticsWriter* writer, const void* owner) {
    if (PausedClaims() > 0) return;
    Registry& files = Files();
    const std::filesystem::path given(prefixPath);
    const std::string prefix = given.filename().string();
    const std::string folder = FullPath(given.parent_path().empty() ? std::string(".") : given.parent_path().string());
    std::string escaped;
    for (const char c : prefix) {
        if (std::strchr(".^$|()[]{}*+?\\", c)) escaped += '\\';
        escaped += c;
    }
    NamePattern pattern{folder, std::regex(escaped + "(" + tail + ")"), what, code, owner};
    Conflict conflict;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(files.Mutex);
        if (!files.On) return;
        for (const auto& [full, use] : files.Uses) {
            if (!(use.Input || use.Claimed) || (owner != nullptr && use.Owner == owner)) continue;
            if (!Matches(pattern, full)) continue;
            conflict = Conflict{true, use.Input, use.Statistic, false, false, false, 0, use.What, full};
            name = full;
            break;
        }
        if (!conflict.Found) {
            files.Patterns.push_back(std::move(pattern));
            return;
        }
    }
    Refuse(conflict, name, what, code, writer);
}

std::FILE* OpenClaimed(const std::string& path, const char* mode) {
    Registry& files = Files();
    ClaimedPath claimed{FullPath(path), true};
    {
        std::lock_guard<std::mutex> lock(files.Mutex);
        const auto given = files.Given.find(path);
        if (given != files.Given.end()) claimed = given->second;
    }
    // A folder of the path made a link since the claim (a name that was a
    // link at the claim leads where its link leads; its file may have been
    // kept aside since).
    if (!claimed.Link && FullPath(path) != claimed.Full) {
        errno = ELOOP;
        return nullptr;
    }
    const std::string how = mode;
    const bool append = how.find('a') != std::string::npos;
    int flags = (how.find('+') != std::string::npos ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC |
                (append ? O_APPEND : O_TRUNC);
    if (!claimed.Link) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    // The file opened is the one the claim leads to, not one a link in a
    // folder of the path leads to now.
    struct stat opened{};
    struct stat there{};
    if (::fstat(fd, &opened) != 0 || ::stat(claimed.Full.c_str(), &there) != 0 || opened.st_dev != there.st_dev ||
        opened.st_ino != there.st_ino) {
        ::close(fd);
        errno = ELOOP;
        return nullptr;
    }
    return StreamOn(fd, mode);
}

void Release(const void* owner) noexcept {
    if (!owner) return;
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    for (auto it = files.Uses.begin(); it != files.Uses.end();) {
        if (it->second.Claimed && it->second.Owner == owner) {
            it = files.Uses.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = files.Patterns.begin(); it != files.Patterns.end();) {
        it = it->Owner == owner ? files.Patterns.erase(it) : it + 1;
    }
}

void NoteRead(const std::string& path, const std::string& what, DiagnosticsWriter* writer) {
    Registry& files = Files();
    if (path.empty()) return;
    const std::string full = FullPath(path);
    std::string claimWhat, claimedPath;
    bool statistic = false;
    int code = 17;
    {
        std::lock_guard<std::mutex> lock(files.Mutex);
        if (!files.On) return;
        struct stat status{};
        if (writer && ::lstat(full.c_str(), &status) != 0 && ::lstat((full + KeptSuffix).c_str(), &status) == 0) {
            *writer << "WARNING: " << path << " is not there; its earlier content waits in " << full << KeptSuffix
                    << ", kept aside by a run that was killed during its set-up: the next run into that run's output "
                       "folder puts it back first (or rename it back)"
                    << "[end-entry]";
        }
        const auto found = Find(files, full);
        if (found == files.Uses.end()) {
            if (const NamePattern* pattern = PatternOf(files, full, nullptr)) {
                claimWhat = pattern->What;
                claimedPath = full;
                code = pattern->Code;
            } else {
                Use use;
                use.Input = true;
                use.What = what;
                NoteInode(full, use);
                files.Uses.emplace(full, std::move(use));
                return;
            }
        } else {
            // Read again, or read back after the run wrote it.
            if (found->second.Input || found->second.Written || !found->second.Claimed) return;
            claimWhat = found->second.What;
            claimedPath = found->first;
            statistic = found->second.Statistic;
            code = found->second.Code;
        }
    }
    if (writer) {
        *writer << "FATAL: " << (statistic ? "the statistic " : "") << claimWhat << " would write over " << what
                << ": " << path << " is " << claimedPath
                << ", a file the run reads; give the output another name or directory" << "[end-entry]";
    }
    throw code;
}

void NoteWrite(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer) {
    Registry& files = Files();
    const std::string full = FullPath(path);
    Conflict conflict;
    {
        std::lock_guard<std::mutex> lock(files.Mutex);
        if (!files.On) return;
        const auto found = Find(files, full);
        if (found == files.Uses.end()) {
            Use use;
            use.Written = true;
            use.What = what;
            use.Code = code;
            files.Uses.emplace(full, std::move(use));
            return;
        }
        Use& use = found->second;
        // A file claimed by another output than the grid and stack writers
        // (a statistic, a point, reservoir or table file) is not theirs.
        if (!use.Input && (!use.Claimed || use.ByName)) {
            use.Written = true;
            return;
        }
        conflict = Conflict{true, use.Input, use.Statistic, false, false, false, 0, use.What, found->first};
    }
    Refuse(conflict, path, what, code, writer);
}

}  // namespace fileuses

namespace fileuses {

namespace {

// A name that a temporary file may be renamed over: none there yet, or a
// plain file.
bool Replaceable(const std::string& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

WholeFile::WholeFile(const std::string& target, const std::string& opened)
    : Target(target), Staged(opened != target) {
    // Written through only where the claim found a link, a device or a
    // pipe (the user's choice); a link put there since is replaced, never
    // followed. A name never claimed is written through when it is a device
    // or a pipe now.
    const int through = ClaimedThrough(target);
    Direct = !Staged && (through > 0 || (through < 0 && !Replaceable(target) && !IsLink(target)));
    Written = Staged || Direct ? opened : target + PartSuffix;
}

std::FILE* WholeFile::Open(const char* mode) {
    if (Direct) return OpenClaimed(Target, mode);
    // A temporary or staged name is made anew, never opened through a link
    // put in its place.
    if (std::remove(Written.c_str()) != 0 && errno != ENOENT) return nullptr;
    const int fd = ::open(Written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return StreamOn(fd, mode);
}

WholeFile::~WholeFile() {
    if (!Done && !Direct) std::remove(Written.c_str());
}

bool WholeFile::Finish() {
    Done = true;
    if (Staged || Direct) return true;
    if (std::rename(Written.c_str(), Target.c_str()) == 0) {
        PutInPlace(Target);
        return true;
    }
    const int error = errno;
    std::remove(Written.c_str());
    errno = error;
    return false;
}

}  // namespace fileuses

namespace fileuses {

int ClaimedThrough(const std::string& path) {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    const auto given = files.Given.find(path);
    if (given == files.Given.end()) return -1;
    return given->second.Link || given->second.Special ? 1 : 0;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    auto writeAll = [&text](std::FILE* file) {
        const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool flushed = std::fflush(file) == 0;
        const int error = errno;
        const bool closed = std::fclose(file) == 0;
        if (!(written && flushed)) errno = error;
        return written && flushed && closed;
    };
    if (ClaimedThrough(path) > 0) {
        std::FILE* file = OpenClaimed(path, "w");
        return file && writeAll(file);
    }
    // A temporary name no other run uses (made exclusively, never through a
    // link), with the permissions a new file gets.
    std::string temporary = path + PartSuffix + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::FILE* file = ::fchmod(fd, 0666 & ~mask) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        const int error = errno;
        ::close(fd);
        std::remove(temporary.c_str());
        errno = error;
        return false;
    }
    if (!writeAll(file) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        errno = error;
        return false;
    }
    PutInPlace(path);
    return true;
}

void PutInPlace(const std::string& path) {
    Registry& files = Files();
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(files.Mutex);
    const auto found = files.Uses.find(full);
    if (found == files.Uses.end()) return;
    // The file the name now leads to; the one it replaced is gone, and its
    // number may be given to any other file.
    found->second.HasInode = false;
    NoteInode(full, found->second);
}

}  // namespace fileuses
