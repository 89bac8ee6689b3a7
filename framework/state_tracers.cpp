/*
 * Writes and reads the tracer record that follows a state section's tracer count. RecordText and
 * CountLine build "name flag" pairs from a 1-based TracerInfo table. MatchRecord parses such a
 * record back into an order vector that maps each stored block to the run's tracer index. A record
 * that cannot be matched ends in a FATAL message naming the section and a thrown 71.
 */
#include "framework/state_tracers.h"

#include <sstream>

#include "framework/diagnostics_writer.h"

namespace statetracers {
namespace {

// Only the message depends on a writer; 71 is thrown either way.
[[noreturn]] void Refuse(DiagnosticsWriter* writer, const std::string& path, const std::string& section,
                         const std::string& why) {
    if (writer) {
        *writer << "FATAL: error in storage file content reading the tracers of the section [" << section << "] in "
                << path << ": " << why << "\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

}  // namespace

std::string RecordText(int count, const TracerInfo* tracers) {
    std::string text;
    // The table is read from index 1 to count, and a null table gives an empty string.
    for (int k = 1; k <= count && tracers; ++k) {
        if (k > 1) text += ' ';
        text += tracers[k].name + (tracers[k].evaporating ? " 1" : " 0");
    }
    return text;
}

std::string CountLine(int count, const TracerInfo* tracers) {
    // A zero or negative count writes no record; MatchRecord accepts such a count by returning an
    // all-zero order.
    if (count <= 0) return "0 (number of tracers)\n";
    return std::to_string(count) + " " + RecordText(count, tracers) + " " + CountComment + "\n";
}

std::vector<int> Identity(int count) {
    // Holds count + 1 entries, with entry k equal to k; a negative count gives just {0}.
    std::vector<int> order(static_cast<size_t>(count > 0 ? count : 0) + 1);
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    return order;
}

std::vector<int> MatchRecord(DiagnosticsWriter* writer, const std::string& path, const std::string& section,
                             const std::string& record, int count, const TracerInfo* tracers) {
    std::vector<int> order(static_cast<size_t>(count > 0 ? count : 0) + 1, 0);
    if (count <= 0) return order;
    // Tracers without a table have no names to match (a sub-model driven on
    // its own): the blocks are taken in their order.
    if (!tracers) return Identity(count);
    // The words before the comment: name and formulation, once per tracer.
    std::istringstream words(record.substr(0, record.find('(')));
    std::vector<std::string> names;
    std::vector<std::string> held;
    // Words are taken in pairs. An odd last name gets an empty flag, which the flag check below
    // refuses.
    for (std::string name, flag; words >> name;) {
        if (!(words >> flag)) flag.clear();
        names.push_back(name);
        held.push_back(flag);
    }
    if (names.empty()) {
        Refuse(writer, path, section,
               "the state does not record its tracers by name and how each is held, so its tracer blocks cannot be "
               "matched to the tracers of [substance_transport] (a state written before they were recorded; start "
               "the tracers cold or write the state again)");
    }
    // For example, "chl 1 tri 1" with a count of 3 is refused as naming 2 tracers for 3 blocks.
    if (names.size() != static_cast<size_t>(count)) {
        Refuse(writer, path, section,
               "the record names " + std::to_string(names.size()) + " tracers for " + std::to_string(count) +
                   " blocks (\"" + record + "\")");
    }
    for (int k = 1; k <= count; ++k) {
        const std::string& name = names[static_cast<size_t>(k - 1)];
        const std::string& flag = held[static_cast<size_t>(k - 1)];
        if (flag != "0" && flag != "1") {
            Refuse(writer, path, section,
                   "tracer \"" + name + "\" is recorded as held neither as concentrations (1) nor as amounts (0) (\"" +
                       flag + "\")");
        }
        int current = 0;
        // Zero means not found, since the run's indices start at 1.
        for (int i = 1; i <= count && tracers; ++i)
            if (tracers[i].name == name) current = i;
        if (current == 0) {
            Refuse(writer, path, section,
                   "the state holds tracer \"" + name + "\", which [substance_transport] of this run does not name");
        }
        // Each new index is compared with those of the earlier blocks, so two blocks naming one
        // tracer are refused at the second. With run tracers chl at 1 and tri at 2, the record
        // "tri 1 chl 1" gives the order {0, 2, 1}.
        for (int j = 1; j < k; ++j) {
            if (order[static_cast<size_t>(j)] == current)
                Refuse(writer, path, section, "tracer \"" + name + "\" is recorded twice");
        }
        order[static_cast<size_t>(k)] = current;
        const int stored = flag == "1" ? 1 : 0;
        const int wanted = tracers[current].evaporating ? 1 : 0;
        // A tracer stored in the other formulation is refused, showing the run's flag against the
        // stored one.
        if (stored != wanted) {
            if (writer) {
                *writer << "FATAL: error in storage file content reading tracer " << current << " (" << name
                        << "), held as concentrations (evaporating, 1) or as amounts (0):\nvalue in actual control "
                           "is:   "
                        << wanted << "\nbut value in storage file is: " << stored << "\n(section [" << section
                        << "] of " << path << ")\nRuvex throws..." << "[end-entry]";
            }
            throw 71;
        }
    }
    return order;
}

}  // namespace statetracers
