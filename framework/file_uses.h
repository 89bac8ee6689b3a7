#pragma once
// The files a run reads and writes, by where they really are. No output of
// a run may land on a file the run reads (an input grid, a station or inflow
// file, the control file, a state read at a warm start), nor on a file that
// another output of the run writes: either would lose or mix data without a
// word. Paths are compared as the writers and readers open them: the
// directory made absolute and canonical (symbolic links and "../" resolved)
// plus the name, and by device and inode where the file exists, so that
// "../input/x", "input/x" and a link to it are one file.
//
// Writers claim their files once their names are known, before they write
// anything; readers note the files they read. A claim on a file the run
// reads, or on a file another writer has claimed, is refused with a FATAL
// entry naming both uses and the code the writer gives. A file the run wrote
// itself and reads back is no input.
//
// For tests, RUVEX_KEPT_FAULT_AT=<text> makes the process kill itself with
// SIGKILL right after it has kept aside a file whose full path ends with
// <text> (the list of kept files names it, `<file>.$kept` stands).
//
// Checks on inputs and on files written once by name (grids, stacks) hold
// while a run of the application has enabled them; claims with an owner
// (statistics and the other files a writer keeps open) are checked always.

#include <cstdio>
#include <string>

class DiagnosticsWriter;

namespace fileuses {

// The application's run: forgets every earlier use and checks from now on;
// the run's set-up begins. The files kept aside during the set-up (see
// TryClaim) are named, while they wait, in a list (KeptListName) in the
// folder KeepListIn gives (the run's output folder, which the run holds
// alone; without one, in each file's own folder), by their paths relative
// to it. A list left by a run that was killed during its set-up is read by
// RecoverKept, which the run calls for the folders it holds, once it holds
// them: every file it names gets its earlier content back (a WARNING each),
// then the list is removed. A file that cannot be put back is FATAL (code
// 18).
void Enable();
void KeepListIn(const std::string& folder);
void RecoverKept(const std::string& folder, DiagnosticsWriter* writer);
inline constexpr const char* KeptListName = "ruvex_kept.$list";
// The set-up has ended: the files claimed during it whose earlier content
// was kept aside (see TryClaim) are written by the run or get it back.
void EndSetUp();
// Forgets every use; checks only owned claims again (the default). During
// the set-up (a run refused or failed before its first step) every file kept
// aside gets its earlier content back.
void Disable();

// The suffix under which a claimed file's earlier content waits during the
// set-up.
inline constexpr const char* KeptSuffix = ".$kept";
bool Enabled();

// The full path under which `path` is compared (absolute, canonical).
std::string FullPath(const std::string& path);

// Another use of a path, found by a claim.
struct Conflict {
    bool Found = false;
    bool Input = false;      // the run reads the file
    bool Statistic = false;  // written by a statistic
    bool Folder = false;     // the path is a folder, no file
    bool KeptStands = false; // "<file>.$kept" stands from a killed run
    bool Unrecorded = false; // the list of kept files cannot be written
    int WriteCode = 0;       // the code a failed write of the claimant gives
    std::string What;        // what the other use is
    std::string Path;        // its full path
    bool KeptByLive = false; // "<file>.$kept" may stand from another run in its set-up now
};

// Claims `path` for writing by `owner` (an object that writes it over the
// run, for example a statistic; null for a file written once). `what` names
// the use for the message ("the abstraction file of AL 1 in routing
// description 2"). Returns the other use when the path is a file the run
// reads or one that another owner claimed; the claim is then not made.
// `code` is the one a later reader of the path is refused with. During the
// set-up, a file that is already there and that the writer `truncates` (a
// writer that puts its file in place whole by a rename, WriteWhole, does
// not) is kept aside (the file the path leads to, through links, is renamed to
// `<file>.$kept`, after the list of kept files names it) until the set-up
// ends, so that an input read later in the set-up is never lost to an output
// written first. A `<file>.$kept` that stands already (left by a killed run
// of another control file) is never renamed over: the claim is refused.
// A path that is a folder is refused; its FATAL entry gives `writeCode`
// (the code of the writer's failed write; 0: `code`).
Conflict TryClaim(const std::string& path, const std::string& what, const void* owner, bool statistic = false,
                  int code = 17, bool truncates = true, int writeCode = 0);
// As TryClaim; a conflict is a FATAL entry naming both uses, then `code` is
// thrown (`writeCode` for a folder).
void Claim(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer,
           const void* owner, bool truncates = true, int writeCode = 0);
// A claim of the grid and stack writers, which write a file by its name
// (whole, renamed into place): the name may be written again by any of them
// (a grid stored anew), never by another output.
void ClaimByName(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer,
                 const void* owner, int writeCode = 18);
// The names a writer derives from a date (dated snapshots, sums of a year,
// a month or a day): every file in the folder of `prefixPath` whose name is
// the prefix (the last part of `prefixPath`) followed by a tail that
// matches the regular expression `tail`. Refused (FATAL, `code`) when a file
// the run reads or another output's file has such a name; a later claim or
// read of such a name is refused likewise.
void ClaimNames(const std::string& prefixPath, const std::string& tail, const std::string& what, int code,
                DiagnosticsWriter* writer, const void* owner);

// 1 when the claim of `path` found a link, a device or a pipe there (which
// its writer writes through), 0 when it found a plain file or nothing, -1
// for a name not claimed.
int ClaimedThrough(const std::string& path);
// Writes `text` as the whole content of the claimed file `path`: under a
// temporary name of its own beside it (which no other run uses) and renamed
// over `path` once complete, so that a run writing the same name at the
// same time never mixes its content into this one; a name the claim found
// to be a link, a device or a pipe is written through (OpenClaimed). False
// (errno set) when it fails; no temporary file is left.
bool WriteWhole(const std::string& path, const std::string& text);
// A new file has been renamed over `path`: its use now names that file (the
// one it replaced is gone, and the system may give its number to another).
void PutInPlace(const std::string& path);

// Opens a claimed file as std::fopen does with `mode` ("w", "a", "a+"...),
// without following a link placed after the claim: where the claim saw no
// link, the last part of the path may not be one (O_NOFOLLOW); the file
// opened must be the one the claim led to. Null (errno set; ELOOP for a file
// the path no longer leads to) when it cannot be opened.
std::FILE* OpenClaimed(const std::string& path, const char* mode);
// Ends every claim of `owner`.
void Release(const void* owner) noexcept;
// While one lives, claims are not made: a sub-model's section read only to
// learn a switch claims nothing for the object built later.
class ClaimsPaused {
public:
    ClaimsPaused();
    ~ClaimsPaused();
    ClaimsPaused(const ClaimsPaused&) = delete;
    ClaimsPaused& operator=(const ClaimsPaused&) = delete;
};

// A file the run reads (when enabled). Refused (FATAL, the claim's code)
// when an output of the run is to be written over it and has not been
// written yet; a file the run has already written is read back, no input.
void NoteRead(const std::string& path, const std::string& what, DiagnosticsWriter* writer);

// A writer opens `path` now (when enabled): refused (FATAL, `code`) when the
// run reads the file; the path counts as written by the run from now on.
void NoteWrite(const std::string& path, const std::string& what, int code, DiagnosticsWriter* writer);

// The end of the FATAL entry for a failed write to a file that is written
// row by row over the run (statistics, point and balance series): the rows
// written before stay, so the file is named as incomplete.
inline std::string IncompleteNote(const std::string& file) {
    return " (" + file + " is incomplete: the rows of this write and after it are missing or cut short)";
}

// The owner of the end-state files that several sub-models write together
// (the storage content file, whose sections come from several of them).
inline const void* EndStateOwner() {
    static const char token = 0;
    return &token;
}

// The FATAL entry for a conflict found by TryClaim.
void Refuse(const Conflict& conflict, const std::string& path, const std::string& what, int code,
            DiagnosticsWriter* writer);

}  // namespace fileuses

namespace fileuses {

// The suffix of a grid or stack while it is written.
inline constexpr const char* PartSuffix = ".$part";

// A file written whole or not at all: it is written as `<target>.$part` (or
// under the end state's staged name `opened`, which the end state puts in
// place) and renamed over the target when finished. A target whose claim
// found a link, a device or a pipe is written through directly; a link put
// in its place later is replaced, never followed. A write that fails, or
// an error thrown before Finish, removes the unfinished file: nothing is
// left under the target's name that looks whole and is not.
class WholeFile {
public:
    WholeFile(const std::string& target, const std::string& opened);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // The name written.
    const std::string& Path() const { return Written; }
    // Opens it for writing with `mode` ("w", "wb"): a temporary or staged
    // name is made anew, never through a link put in its place; a target
    // written through is opened where its claim led (OpenClaimed). Null
    // (errno set) when it cannot be opened.
    std::FILE* Open(const char* mode);
    // Puts the closed file in place; false (errno set) when the rename fails,
    // the unfinished file is then removed.
    bool Finish();

private:
    std::string Target;
    std::string Written;
    bool Staged = false;
    bool Direct = false;  // a link, device or pipe: written as it is
    bool Done = false;
};

}  // namespace fileuses
