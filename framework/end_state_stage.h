#pragma once
// The end state of a run (the grids and stacks written under their plain
// names at the run's last step, the storage content file, every file written
// while the run finishes) is written whole or not at all. Each of its files
// goes to a staged name beside its target (the target with ".$tmp"
// appended). Once all are written, at the end of the teardown, a list of
// them (the commit file, itself staged and renamed) is put into the output
// directory, the staged files are renamed over their targets one by one, and
// the list is removed. A run killed in between leaves either staged files
// without a list (the old state stands: they are removed at the next start)
// or the list (the new state is whole: the next start finishes the renames).
//
// With the files in the output directory goes a record of them,
// "ruvex_end_state.txt" (itself one of the files, renamed with them): a
// fingerprint of the whole state, the date of its last step and a fingerprint
// of each file's content (the same run on any number of threads writes the
// same record). A warm start checks every state file it has read against the
// record of the file's directory: a file the record does not list, or whose
// content is not the one recorded, comes from another run (or was changed
// since), and the state is refused (code 71) naming the file. A directory
// without a record (a state written by an earlier version) is read with one
// WARNING.
//
// For tests, RUVEX_STAGE_FAULT_AFTER=k makes the process kill itself with
// SIGKILL after the k-th step of the write (each staged file written, the
// list put in place, each rename, the list removed), and
// RUVEX_STAGE_WAIT_AFTER=k makes it write "end state write paused" to
// standard output after the k-th step and wait (a minute at most) until a
// Ctrl-C or a signal to end has arrived.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DiagnosticsWriter;

namespace endstate {

// The suffix of a staged file and the name of the commit file.
inline constexpr const char* StagedSuffix = ".$tmp";
inline constexpr const char* CommitFileName = "ruvex_end_state.$commit";
// The record of the end state's files.
inline constexpr const char* RecordFileName = "ruvex_end_state.txt";

// A run of the application stages its end state; other writers of grids
// (a sub-model driven on its own) write straight to their files.
void Enable();

// From now on (the teardown) the writers stage every file; the commit file
// goes into `directory` (the run's output directory, "" for the working
// directory). Files staged before (at the last step) stay staged.
// `lastStep` is the date of the run's last step as the record gives it.
void Begin(const std::string& directory, const std::string& lastStep = std::string());
bool Active();

// While one lives, the writers of an enabled run stage their files (a
// snapshot of the run's last step under its plain name).
class StagedWrites {
public:
    StagedWrites();
    ~StagedWrites();
    StagedWrites(const StagedWrites&) = delete;
    StagedWrites& operator=(const StagedWrites&) = delete;
};

// The name to write `target` under: the staged name while staging is active
// (the target is then part of the end state), else the target itself.
std::string WritePath(const std::string& target);
// A writer has finished (and closed) the staged file of `target`.
void Written(const std::string& target);

// Writes the record of the staged files that lie in the output directory
// and puts all of them in place as described above; a failing write or
// rename is FATAL (code 18). Ends the staging.
void Commit(DiagnosticsWriter* writer);
// Removes every staged file; the targets stay as they were. Ends the staging.
// After an error, a signal to end or a run that never reached its teardown.
void Discard();

// Brings `directory` back to one whole state after a run was killed while it
// wrote its end state (and first gives back the files that a run killed
// during its set-up kept aside there, fileuses::RecoverKept): with a commit file the renames it lists are finished,
// without one the staged files (".$tmp") left behind are removed. Each is
// logged as a WARNING. A failing rename or removal is FATAL (code 71).
void Recover(const std::string& directory, DiagnosticsWriter* writer);

// A warm start has read `path` as part of its start state.
void NoteStateRead(const std::string& path);
// A warm start has read `path`, which is part of its start state when the
// record of its directory lists it (a grid that may as well be an input of
// the run's own): checked like a state file then, else not.
void NoteListedRead(const std::string& path);
// Checks every state file noted since the last call against the record of
// its directory, as described above, and forgets them.
void CheckStateReads(DiagnosticsWriter* writer);

// The fingerprint the record keeps of a file's content (16 hex digits); empty
// when the file cannot be read.
std::string Fingerprint(const std::string& path);

// What a state stands on, besides its files: the sub-models that were on
// (their section names, blank-separated, in a fixed order) and the values of
// the elevation model (the heads and the soil surface of the state are
// heights above it). A run sets it once its set-up is done, with its first
// step and the length of its step; the record it writes carries the first
// two ("models ..." and "elevation model ..." after the date line), and a
// warm start refuses (code 71) a state whose record names other sub-models
// or another elevation model, and warns of a start at another date than the
// step after the state's last one. A record without these lines (of an
// earlier version) is read with a WARNING.
// The sub-models that keep a state, by section name, in the record's order.
inline constexpr const char* StateModels[] = {"evapotranspiration", "snow_model",          "interception_model",
                                              "SiltingUpModel",     "unsatzon_model",      "SurfaceRoutingModel",
                                              "groundwater_flow",   "routing_model"};
// A sub-model has read its section: on or off. A warm start compares those
// known so far with the state's before a sub-model reads its state.
void NoteSubModel(const std::string& section, bool on);
struct RunIdentity {
    std::string Models;
    std::string Elevation;
    // Soil heat (-1 not known, 0 off, 1 on) and the tracers by name and
    // formulation ("nit 1 chl 0"), recorded on lines of their own.
    int SoilHeat = -1;
    bool TracersKnown = false;
    std::string Tracers;
    int64_t StartYear = 0, StartMonth = 0, StartDay = 0, StartHour = 0;
    long StepMinutes = 0;
};
void SetRunIdentity(const RunIdentity& identity);
// The elevation model's fingerprint, as soon as the set-up has read it.
void NoteElevation(const std::string& fingerprint);
// The fingerprint of a grid's values (rows and columns 1 based).
std::string GridFingerprint(double** grid, long rows, long columns);
// The sub-models (by section name, "heat_transfer" for soil heat) and the
// tracers this run is set up with, as the control file gives them before
// any sub-model reads its state.
void ExpectRun(const std::map<std::string, bool>& models, int soilHeat, const std::string& tracers);
// A sub-model that is on is about to read its state from `directory`. The
// state is refused (code 71) where what it holds depends on what differs:
// a sub-model on in the state and off in this run that keeps water (the run
// would drop it), `model` itself off in the state (its state is not there:
// a sub-model switched on starts empty with its read switch 0), the
// groundwater under the soil model's state, soil heat whose temperatures the
// soil model would read, or tracers of other names or formulations. A
// sub-model without water off in this run (evapotranspiration, silting-up,
// soil heat) leaves its part of the state unused, with a WARNING.
void RequireStateOf(const std::string& directory, const std::string& model, DiagnosticsWriter* writer);
// Every sub-model of `readers` that will read its state from `directory`,
// checked against the state's record at once, before any state file opens.
void RequireStatesOf(const std::string& directory, const std::vector<std::string>& readers, DiagnosticsWriter* writer);

}  // namespace endstate
