#include "framework/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/diagnostics_writer.h"

namespace runlock {

namespace {

// The lock files this process holds open (-1: none). Every descriptor of a
// lock file is opened here only: closing any descriptor of a file would let
// go of the process's lock on it.
int OutputLock = -1;
int StateLock = -1;
// The folders as Hold was given them, while held.
std::string OutputHeld;
std::string StateHeld;

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A lock the system refuses for another reason than a holder.
constexpr long CannotLock = -2;
int LockError = 0;

std::string LockRefusal() {
    return std::string("the system does not lock it: ") + std::strerror(LockError) +
           "; an output folder on a file system that locks files holds it";
}

// Takes the lock of `type` on the open file; 0 when taken, CannotLock when
// the file cannot be locked at all, else the process id of the run that
// holds a conflicting one (-1 when the system names none).
long TakeOrHolder(int fd, short type) {
    // A holder that ends between the two calls leaves nothing to name: try
    // again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct flock lock = WholeFile(type);
        if (fcntl(fd, F_SETLK, &lock) == 0) return 0;
        if (errno != EACCES && errno != EAGAIN) {  // a file system without locks, say
            LockError = errno;
            return CannotLock;
        }
        struct flock other = WholeFile(type);
        if (fcntl(fd, F_GETLK, &other) != 0) return -1;
        if (other.l_type != F_UNLCK) return other.l_pid > 0 ? static_cast<long>(other.l_pid) : -1;
    }
    return -1;
}

std::string Shown(const std::string& directory) { return directory.empty() ? std::string("./") : directory; }

std::string ProcessText(long pid) {
    return pid > 0 ? "process " + std::to_string(pid) : std::string("a process of another system");
}

[[noreturn]] void RefuseUnlockable(const std::string& path, const std::string& why, DiagnosticsWriter* writer) {
    Release();
    if (writer) {
        *writer << "FATAL: the lock file " << path << " cannot hold the folder for this run"
                << " (" << why << ")"
                << "; without it another run could write into the folder at the same time, so this run is refused "
                   "before it writes anything. Remove "
                << path << " (no run may be using the folder) and start again; the run makes it anew as a plain file"
                << "[end-entry]";
    }
    throw FolderInUse;
}

// Opens the lock file at `path` (made when missing, for `writing`): -1 when
// it is missing and cannot be made (a missing or read-only folder). A lock
// file that is there but is no plain file of this user that can be opened
// (a folder, a link, a device, another user's file) holds nothing: the run
// is refused.
int OpenLockFile(const std::string& path, bool writing, DiagnosticsWriter* writer) {
    struct stat there {};
    const bool exists = ::lstat(path.c_str(), &there) == 0;
    if (exists && S_ISLNK(there.st_mode)) RefuseUnlockable(path, "it is a symbolic link", writer);
    if (exists && S_ISDIR(there.st_mode)) RefuseUnlockable(path, "it is a folder", writer);
    if (exists && !S_ISREG(there.st_mode)) RefuseUnlockable(path, "it is no plain file", writer);
    if (exists && writing && there.st_uid != ::geteuid()) {
        RefuseUnlockable(path, "it belongs to another user (uid " + std::to_string(there.st_uid) + ")", writer);
    }
    const int flags = (writing ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (!exists && (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOTDIR)) return -1;
        // Another user's state folder may keep its lock file from us: it is
        // read without the hold, as before there was one.
        if (!writing && errno == EACCES) return -1;
        RefuseUnlockable(path, std::string("it cannot be opened: ") + std::strerror(errno), writer);
    }
    // What was opened is what was looked at: a plain file of this user.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || (writing && opened.st_uid != ::geteuid())) {
        ::close(fd);
        RefuseUnlockable(path, "it is no plain file of this user", writer);
    }
    return fd;
}

void CloseQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string LockPath(const std::string& directory) { return directory + LockFileName; }

void Hold(const std::string& outputDirectory, const std::string& stateDirectory, DiagnosticsWriter* writer) {
    Release();
    const std::string outputPath = LockPath(outputDirectory);
    const std::string statePath = LockPath(stateDirectory);

    // The state folder first, so that a run refused there has made nothing
    // in its output folder. A state folder without a lock file has never
    // been written by a run that holds it.
    struct stat state {};
    struct stat output {};
    const bool stateLocked = ::stat(statePath.c_str(), &state) == 0;
    const bool sameFolder = statePath == outputPath || (stateLocked && ::stat(outputPath.c_str(), &output) == 0 &&
                                                         state.st_dev == output.st_dev && state.st_ino == output.st_ino);
    if (stateLocked && !sameFolder) StateLock = OpenLockFile(statePath, false, writer);
    if (StateLock >= 0) {
        if (const long holder = TakeOrHolder(StateLock, F_RDLCK); holder != 0) {
            Release();
            if (holder == CannotLock) RefuseUnlockable(statePath, LockRefusal(), writer);
            if (writer) {
                *writer << "FATAL: the state folder " << Shown(stateDirectory)
                        << " (InitialStateDirectory) is being written by another run (" << ProcessText(holder)
                        << "): the state there is whole only once that run has ended. Wait until it has ended, or "
                           "start from another state folder (lock file "
                        << statePath << ")" << "[end-entry]";
            }
            throw FolderInUse;
        }
    }

    if (StateLock >= 0) StateHeld = stateDirectory;
    OutputLock = OpenLockFile(outputPath, true, writer);
    if (OutputLock < 0) return;  // no lock file can be made there: the run's first write there says why
    if (const long holder = TakeOrHolder(OutputLock, F_WRLCK); holder != 0) {
        Release();
        if (holder == CannotLock) RefuseUnlockable(outputPath, LockRefusal(), writer);
        if (writer) {
            *writer << "FATAL: the output folder " << Shown(outputDirectory) << " is in use by another run ("
                    << ProcessText(holder)
                    << "), which writes into it or reads its start state from it; this run is refused before it "
                       "writes anything. Wait until that run has ended, or give this run another "
                       "DefaultOutputDirectory in [output_interval] (lock file "
                    << outputPath << ")" << "[end-entry]";
        }
        throw FolderInUse;
    }
    OutputHeld = outputDirectory;
}

void Release() noexcept {
    CloseQuietly(StateLock);
    CloseQuietly(OutputLock);
    OutputHeld.clear();
    StateHeld.clear();
}

bool MayRecover(const std::string& directory) {
    if (OutputLock >= 0 && directory == OutputHeld) return true;
    if (StateLock >= 0 && directory == StateHeld) return true;
    // The state folder shares the output folder's lock file.
    if (OutputLock >= 0 && LockPath(directory) == LockPath(OutputHeld)) return true;
    struct stat lock {};
    return ::lstat(LockPath(directory).c_str(), &lock) != 0 && errno == ENOENT;
}

}  // namespace runlock
