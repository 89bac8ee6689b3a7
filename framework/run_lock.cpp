#include "framework/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/diagnostics_writer.h"

namespace runlock {

namespace {

// The lock files this process holds open (-1: none). Every descriptor of a
// lock file is opened here only: closing any descriptor of a file would let
// go of the process's lock on it.
int OutputLock = -1;
int StateLock = -1;

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Takes the lock of `type` on the open file; 0 when taken, else the process
// id of the run that holds a conflicting one (-1 when the system names none).
long TakeOrHolder(int fd, short type) {
    // A holder that ends between the two calls leaves nothing to name: try
    // again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct flock lock = WholeFile(type);
        if (fcntl(fd, F_SETLK, &lock) == 0) return 0;
        if (errno != EACCES && errno != EAGAIN) return 0;  // no locks here (a file system without them)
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
    if (stateLocked && !sameFolder) StateLock = ::open(statePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (StateLock >= 0) {
        if (const long holder = TakeOrHolder(StateLock, F_RDLCK); holder != 0) {
            Release();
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

    OutputLock = ::open(outputPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (OutputLock < 0) return;  // the run's first write there says why
    if (const long holder = TakeOrHolder(OutputLock, F_WRLCK); holder != 0) {
        Release();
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
}

void Release() noexcept {
    CloseQuietly(StateLock);
    CloseQuietly(OutputLock);
}

}  // namespace runlock
