#pragma once
// One run to a folder at a time. A run holds its output folder for writing
// and the folder it reads its start state from for reading, from before it
// writes its first file there to its end: a second run that would write into
// a folder another live run writes into or reads from, or read a state that
// another live run is writing, is refused before it writes anything.
//
// The hold is a lock on the file "ruvex_run.lock" in the folder (a POSIX
// record lock), which the system releases when the process ends in any way,
// so a killed run never blocks the next one. The file itself stays; it holds
// the process id of the last run that wrote into the folder.

#include <string>

class DiagnosticsWriter;

namespace runlock {

inline constexpr const char* LockFileName = "ruvex_run.lock";

// The code a run is refused with when a folder it needs is in use.
inline constexpr int FolderInUse = 75;

// The lock file of a folder as the run names it ("output/"; empty for the
// working directory).
std::string LockPath(const std::string& directory);

// Takes the folders of a run: `outputDirectory` for writing, and
// `stateDirectory`, when it is another folder, for reading. Any folders held
// before by this process are let go first. A folder that another live run
// holds against it ends the run with a FATAL entry naming the folder and that
// run's process id, and the code FolderInUse. A folder without a lock file
// that cannot be made (missing, not writable) is not held: the run's own
// writes there report it; a state folder without a lock file has never been
// written by a run that holds it and is not held either.
void Hold(const std::string& outputDirectory, const std::string& stateDirectory, DiagnosticsWriter* writer);

// Lets go of the folders this process holds.
void Release() noexcept;

// Whether this run may make `directory` whole after a killed run (put back
// what it kept aside, finish or drop its end state): a folder it holds, or
// one where no run has ever held its lock file. A folder another run may be
// writing into unheld (its lock file there, but not held by this run) is
// left as it is.
bool MayRecover(const std::string& directory);

}  // namespace runlock
