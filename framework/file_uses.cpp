#include "framework/file_uses.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "framework/diagnostics_writer.h"

namespace fileuses {
namespace {

struct Use {
    bool Input = false;
    bool Claimed = false;    // an output claimed before it is written
    bool Written = false;    // the run has written the file
    bool Statistic = false;
    const void* Owner = nullptr;
    std::string What;
    int Code = 0;
    dev_t Device = 0;        // where the file existed when it was noted
    ino_t Inode = 0;
    bool HasInode = false;
};

struct Registry {
    std::mutex Mutex;
    bool On = false;
    bool SetUp = false;
    std::map<std::string, Use> Uses;  // by full path
    std::map<std::string, std::string> Kept;  // full path of a claimed file: where its earlier content waits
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


// The files claimed during the set-up got their earlier content back, or
// (`restoreAll` false) only those the set-up did not write.
void PutBackKept(Registry& files, bool restoreAll) {
    for (const auto& [target, kept] : files.Kept) {
        struct stat status{};
        if (restoreAll || ::stat(target.c_str(), &status) != 0) {
            std::rename(kept.c_str(), target.c_str());
        } else {
            std::remove(kept.c_str());
        }
    }
    files.Kept.clear();
}

}  // namespace

void Enable() {
    Registry& files = Files();
    std::lock_guard<std::mutex> lock(files.Mutex);
    PutBackKept(files, true);
    files.Uses.clear();
    files.On = true;
    files.SetUp = true;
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
    files.Uses.clear();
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
                  bool truncates) {
    Registry& files = Files();
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(files.Mutex);
    if (!files.On && !statistic) return {};
    const auto found = Find(files, full);
    if (found != files.Uses.end()) {
        Use& use = found->second;
        const bool own = use.Claimed && owner != nullptr && use.Owner == owner;
        if (use.Input || (use.Claimed && !own)) {
            return Conflict{true, use.Input, use.Statistic, use.What, found->first};
        }
        if (own) return {};
        // A file written before without a claim (a dated grid) is taken over.
        use.Claimed = true;
        use.Owner = owner;
        use.What = what;
        use.Code = code;
        use.Statistic = statistic;
        return {};
    }
    Use use;
    use.Claimed = true;
    use.Owner = owner;
    use.What = what;
    use.Code = code;
    use.Statistic = statistic;
    NoteInode(full, use);
    // A file that is there before the run and is claimed during the set-up
    // waits under another name until the set-up has ended: a reader later
    // in the set-up may still name it as its input, and the run is then
    // refused with the file as it was.
    // Only a plain file under the name itself is moved: never a link (the
    // writer writes through it) nor a device or anything the link leads to.
    struct stat status{};
    if (files.On && files.SetUp && truncates && ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        const std::string kept = path + KeptSuffix;
        if (std::rename(path.c_str(), kept.c_str()) == 0) files.Kept[path] = kept;
    }
    files.Uses.emplace(full, std::move(use));
    return {};
}

void Refuse(const Conflict& conflict, const std::string& path, const std::string& what, int code,
            DiagnosticsWriter* writer) {
    const std::string other = conflict.Statistic ? "the statistic " + conflict.What : conflict.What;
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

void Claim(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer,
           const void* owner, bool truncates) {
    if (path.empty()) return;
    const Conflict conflict = TryClaim(path, what, owner, false, code, truncates);
    if (conflict.Found) Refuse(conflict, path, what, code, writer);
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
}

void NoteRead(const std::string& path, const std::string& what, DiagnosticsWriter* writer) {
    Registry& files = Files();
    if (path.empty()) return;
    const std::string full = FullPath(path);
    Use claim;
    std::string claimedPath;
    {
        std::lock_guard<std::mutex> lock(files.Mutex);
        if (!files.On) return;
        const auto found = Find(files, full);
        if (found == files.Uses.end()) {
            Use use;
            use.Input = true;
            use.What = what;
            NoteInode(full, use);
            files.Uses.emplace(full, std::move(use));
            return;
        }
        // Read again, or read back after the run wrote it.
        if (found->second.Input || found->second.Written || !found->second.Claimed) return;
        claim = found->second;
        claimedPath = found->first;
    }
    if (writer) {
        *writer << "FATAL: " << (claim.Statistic ? "the statistic " : "") << claim.What << " would write over " << what << ": " << path << " is " << claimedPath
                << ", a file the run reads; give the output another name or directory" << "[end-entry]";
    }
    throw claim.Code;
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
        if (!found->second.Input) {
            found->second.Written = true;
            return;
        }
        conflict = Conflict{true, true, false, found->second.What, found->first};
    }
    Refuse(conflict, path, what, code, writer);
}

}  // namespace fileuses

namespace fileuses {

namespace {

// A name that a temporary file may be renamed over: none there yet, or a
// plain file. A link, a device or a pipe is written through as it is.
bool Replaceable(const std::string& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

}  // namespace

WholeFile::WholeFile(const std::string& target, const std::string& opened)
    : Target(target), Staged(opened != target) {
    Direct = !Staged && !Replaceable(target);
    Written = Staged || Direct ? opened : target + PartSuffix;
}

WholeFile::~WholeFile() {
    if (!Done && !Direct) std::remove(Written.c_str());
}

bool WholeFile::Finish() {
    Done = true;
    if (Staged || Direct) return true;
    if (std::rename(Written.c_str(), Target.c_str()) == 0) return true;
    const int error = errno;
    std::remove(Written.c_str());
    errno = error;
    return false;
}

}  // namespace fileuses
