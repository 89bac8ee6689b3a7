#pragma once
// The tracers of a state section: every section that holds per-tracer
// blocks records, on the line of its tracer count, each tracer's name and how
// its stores hold it (1: as concentrations, "evaporating"; 0: as amounts,
// "non_evaporating"), in the order of its blocks:
//
//     2 chl 1 tri 1 (number of tracers, ...)
//
// A warm start matches the blocks to its own tracers by name, whatever the
// order of the lines of [substance_transport], and refuses (code 71) a state
// that does not record its tracers, names one the run lacks, or holds one in
// the other formulation.

#include <string>
#include <vector>

#include "framework/tracer_info.h"

class DiagnosticsWriter;

namespace statetracers {

// The comment that closes the count line.
inline constexpr const char* CountComment =
    "(number of tracers, each one's name and how it is held: 1 as concentrations (evaporating), 0 as amounts)";

// "chl 1 tri 1": the names and formulations of tracers 1 to `count`.
std::string RecordText(int count, const TracerInfo* tracers);

// The whole count line, its line end included ("0 (number of tracers)"
// without tracers).
std::string CountLine(int count, const TracerInfo* tracers);

// The run's tracer for each block of the state: entry k (1 to `count`) is the
// index in `tracers` of the state's k-th tracer; entry 0 is 0 (water).
// `record` is what follows the count on its line. FATAL (code 71) naming
// `path` and `section` when the record is missing, cut or names a tracer the
// run does not have, twice, or held the other way. Without a table
// (`tracers` null) there are no names to match: the blocks keep their order.
std::vector<int> MatchRecord(DiagnosticsWriter* writer, const std::string& path, const std::string& section,
                             const std::string& record, int count, const TracerInfo* tracers);

// The identity order of `count` tracers (a run without tracer blocks).
std::vector<int> Identity(int count);

}  // namespace statetracers
