// The section "[SurfaceRoutingModel]" of the storage content file: the
// travel-time zones and the two linear storages of every subbasin, written at
// the end of a run and read at a warm start.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/whole_number.h"
#include "framework/state_checks.h"
#include "framework/state_tracers.h"
#include "framework/storage_content_file.h"
#include "framework/string_helpers.h"
#include "lateral/surfrout.h"
#include "framework/system_reason.h"

namespace {

const char* const SectionName = "SurfaceRoutingModel";
// The velocities of the last computation start the velocity iteration of the
// next step, so a warm start needs them to go on where the run stopped. They
// follow the linear storages as a block of their own: a file without it (an
// older one) is read as before, with the velocities starting at 0.
const char* const VelocityMarker = "(cells with flow velocities)";

}  // namespace

void surfaceroutingclass::WriteStorageContent(int append) {
    if (Method == 0 || !zoneFZT_QD.Allocated()) return;
    const std::string path = InDirectory(OutputDirectory, StorageFile);
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    const int t = std::max(TracerCount, 0);
    double** qdd = QDd.Rows();
    double** qii = QIi.Rows();
    std::string text = "[SurfaceRoutingModel]\n";
    text += std::to_string(n) + " (number of subasins)\n";
    text += statetracers::CountLine(t, Tracers);
    auto record = [&](const flowtime::FlowTimeZone& z, const char* label) {
        text += ShortestText(z.n) + " " + ShortestText(z.sx) + " " + ShortestText(z.zonenwert) + " " + ShortestText(z.rel) + " " +
                ShortestText(z.RelCellSum) + " (" + label + ".n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    };
    for (int i = 0; i <= t; ++i) {
        text += std::to_string(i) + " (0=runoff, 1...9 = tracers)\n";
        for (int j = 1; j <= n; ++j) {
            const int zones = zoneFZT_QD.ZoneCount(j);
            text += std::to_string(j) + " " + std::to_string(zones) + " (zone " + std::to_string(j) + " and maxzeit)\n";
            for (int z = 1; z <= zones; ++z) {
                record(zoneFZT_QD.Zones(i, j)[z], "zoneFZT_QD");
                record(zoneFZT_QI.Zones(i, j)[z], "zoneFZT_QI");
            }
            std::string index = "[";
            index += std::to_string(i);
            index += "][";
            index += std::to_string(j);
            index += "])\n";
            text += ShortestText(qdd[i][j]) + " (QDd" + index;
            text += ShortestText(qii[i][j]) + " (QIi" + index;
        }
    }
    text += VelocityBlock();
    text += "\n";

    // A file that another section of this run did not create is made anew,
    // so that the section never lands behind an old one.
    WriteStorageSection(StorageStage, path, text, append, Writer);
}

std::string surfaceroutingclass::VelocityBlock() const {
    std::string cells;
    int count = 0;
    for (int32_t i = 1; i <= NRows; ++i) {
        for (int32_t j = 1; j <= NCols; ++j) {
            if (!IsModelCell(i, j)) continue;
            const double* v = Velocity[i][j];
            if (std::all_of(v + 1, v + 9, [](double x) { return x == 0; })) continue;
            ++count;
            cells += std::to_string(i);
            cells += ' ';
            cells += std::to_string(j);
            for (int d = 1; d <= 8; ++d) {
                cells += ' ';
                cells += ShortestText(v[d]);
            }
            cells += '\n';
        }
    }
    return std::to_string(count) + " " + VelocityMarker + "\n" + cells;
}

void surfaceroutingclass::ReadVelocityBlock() {
    FILE* f = StateFile;
    const std::string what = std::string(SectionName) + " ";
    statecheck::StateLine line;
    bool ended = false;
    bool read = statecheck::NextStateLine(f, &line, &ended);
    while (read && line.Text.find_first_not_of(" \t") == std::string::npos) read = statecheck::NextStateLine(f, &line, &ended);
    // An older file, or the next section: the velocities start at 0. Any
    // other line is what is left of a cut or damaged one.
    if (!read) return;
    const size_t first = line.Text.find_first_not_of(" \t");
    if (line.Text[first] == '[') return;
    if (line.Text.find(VelocityMarker) == std::string::npos) {
        statecheck::RefuseStateLine(Writer, line, StatePath,
                                    what + "the line after the storages is cut short or damaged, or no line of the section");
    }
    statecheck::TakeLineValues(Writer, &line, StatePath, what + "the number of cells with flow velocities", 1, true, ended);
    const long long cells = static_cast<long long>(NRows) * NCols;
    if (!statecheck::WholeWithin(line.Values[0], 0, static_cast<double>(cells)))
        StorageMismatchError("number of cells with flow velocities", static_cast<double>(cells), line.Values[0]);
    const long long count = static_cast<long long>(line.Values[0]);
    // One line per cell: its row and column, a model cell's, once, and its
    // eight velocities; a line without its line end was cut.
    std::vector<char> seen(static_cast<size_t>(cells) + 1, 0);
    for (long long k = 0; k < count; ++k) {
        const std::string cell = what + "the line of the flow velocities of cell " + std::to_string(k + 1) + " of " +
                                 std::to_string(count);
        const statecheck::StateLine l = statecheck::ReadStateLine(Writer, f, StatePath, cell, 10, false);
        const std::vector<double>& v = l.Values;
        if (!statecheck::WholeWithin(v[0], 1, NRows) || !statecheck::WholeWithin(v[1], 1, NCols) ||
            !IsModelCell(static_cast<int>(v[0]), static_cast<int>(v[1]))) {
            statecheck::RefuseStateLine(Writer, l, StatePath, cell + " names no cell of the model");
        }
        const int row = static_cast<int>(v[0]), col = static_cast<int>(v[1]);
        char& once = seen[static_cast<size_t>(row - 1) * static_cast<size_t>(NCols) + static_cast<size_t>(col)];
        if (once) statecheck::RefuseStateLine(Writer, l, StatePath, cell + " names a cell a second time");
        once = 1;
        double* velocity = Velocity[row][col];
        for (int d = 1; d <= 8; ++d) {
            const double value = v[static_cast<size_t>(d) + 1];
            if (!(value >= 0 && value <= statecheck::MaxVelocity)) {
                statecheck::RefuseStateLine(Writer, l, StatePath,
                                            cell + " holds the velocity " + ShortestText(value) + ", outside 0 to " +
                                                ShortestText(statecheck::MaxVelocity) + " m/s");
            }
            velocity[d] = value;
        }
    }
    // The section ends here: at a blank line, the next section or the end of
    // the file; a line after the cells is one the section does not hold.
    if (statecheck::NextStateLine(f, &line, &ended)) {
        const size_t at = line.Text.find_first_not_of(" \t");
        if (at != std::string::npos && line.Text[at] != '[') {
            statecheck::RefuseStateLine(Writer, line, StatePath,
                                        what + "no line of the section (after its " + std::to_string(count) +
                                            " cells with flow velocities)");
        }
    }
}

void surfaceroutingclass::StorageMismatchError(const std::string& description, double run, double file) {
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading " << description << ":\nvalue in actual control is:   "
                << run << "\nbut value in storage file is: " << file << "\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

void surfaceroutingclass::ReadAndCompareStorageValue(double expected, const std::string& description) {
    double value = 0;
    if (!StateFile || !ReadWholeNumber(StateFile, &value)) StorageMismatchError(description, expected, NoData);
    if ((value != 0 && std::fabs((value - expected) / value) > 0.00001) || (value == 0 && expected != 0))
        StorageMismatchError(description, expected, value);
}

void surfaceroutingclass::ReadStorageContent() {
    if (Method == 0) return;
    const std::string path = InDirectory(InputDirectory, StorageFile);
    statecheck::RequireStateOf(*this, StorageFile);
    fileuses::NoteRead(path, "the state file read by [SurfaceRoutingModel] (the state of a warm start)", Writer);
    FILE* f = std::fopen(path.c_str(), "rt");
    // The run was asked to go on from a state: one that is not there ends it.
    if (!f) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening storage content file " << path << reason << "[end-entry]";
        throw 64;
    }
    statecheck::NoteStateFile(path);
    StateFile = f;
    struct Closer {
        FILE*& file;
        ~Closer() {
            std::fclose(file);
            file = nullptr;
        }
    } closer{StateFile};
    std::string line;
    bool found = false;
    for (int ch; !found && (ch = std::fgetc(f)) != EOF;) {
        if (ch != '\n') {
            line += static_cast<char>(ch);
            continue;
        }
        found = line.find(SectionName) != std::string::npos;
        line.clear();
    }
    if (!found && line.find(SectionName) != std::string::npos) found = true;
    if (!found) {
        if (Writer) {
            *Writer << "FATAL: error in storage file content reading: the section " << SectionName
                    << " is missing in " << path << "[end-entry]";
        }
        throw 71;
    }
    StatePath = path;
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    const int t = std::max(TracerCount, 0);
    // Every line by the rule of every state line: whole tokens, exactly its
    // values, then its comment; 71 naming the file and the line.
    const std::string section = std::string(SectionName) + " ";
    auto valueLine = [&](const std::string& what, size_t count) {
        return statecheck::ReadStateLine(Writer, f, path, section + what, count);
    };
    // A count or code that must be `expected` (1.0 and 1e0 are 1).
    auto whole = [&](const statecheck::StateLine& l, size_t k, const std::string& what, int expected) {
        const double value = l.Values[k];
        if (!statecheck::WholeWithin(value, -2147483647.0, 2147483647.0))
            statecheck::RefuseStateLine(Writer, l, path, section + what + " is " + ShortestText(value) + ", no whole number");
        if (static_cast<int>(value) != expected) StorageMismatchError(what, expected, value);
    };
    auto real = [&](const std::string& what, statecheck::Range range) {
        const statecheck::StateLine l = valueLine(what, 1);
        statecheck::CheckLineValue(Writer, l, path, section + what, l.Values[0], range);
        return l.Values[0];
    };
    auto zone = [&](flowtime::FlowTimeZone& z, const std::string& what) {
        const statecheck::StateLine l = valueLine(what, 5);
        // Counts, sums and cell shares: finite, none negative but the zone's
        // value, the zone's share of its subbasin at most the whole of it.
        static const char* const fields[5] = {".n", ".sx", ".zonenwert", ".rel", ".RelCellSum"};
        for (size_t k = 0; k < 5; ++k) {
            const statecheck::Range range{k == 2 ? -statecheck::MaxHuge : 0, k == 3 ? 1 + 1e-9 : statecheck::MaxHuge};
            statecheck::CheckLineValue(Writer, l, path, section + "zone" + fields[k], l.Values[k], range);
        }
        z.n = l.Values[0];
        z.sx = l.Values[1];
        z.zonenwert = l.Values[2];
        z.rel = l.Values[3];
        z.RelCellSum = l.Values[4];
    };
    {
        const statecheck::StateLine count = valueLine("number of subbasins", 1);
        whole(count, 0, "number of subbasins", n);
    }
    // The tracer count, then the tracers' names and how each is held: the
    // blocks go to the run's tracers of the same names.
    std::vector<int> order;
    statecheck::StateLine counted;
    bool ended = false;
    if (!statecheck::NextStateLine(f, &counted, &ended))
        statecheck::RefuseStateLine(Writer, counted, path, section + "the file ends where the number of tracers belongs");
    {
        size_t at = 0;
        const std::string_view token = NextToken(counted.Text, &at);
        double value = 0;
        if (token.empty() || token.front() == '(' || !ParseWholeNumber(token, &value) ||
            !statecheck::WholeWithin(value, 0, 9)) {
            statecheck::RefuseStateLine(Writer, counted, path, section + "the number of tracers must be one whole value from 0 to 9");
        }
        if (static_cast<int>(value) != t) StorageMismatchError("number of tracers", t, value);
        const std::string record = counted.Text.substr(at);
        // Without tracers the line holds nothing more than its comment.
        if (t == 0 && record.substr(0, record.find('(')).find_first_not_of(" \t") != std::string::npos)
            statecheck::RefuseStateLine(Writer, counted, path, section + "the number of tracers must be followed by nothing but its comment");
        order = statetracers::MatchRecord(Writer, path, "SurfaceRoutingModel", record, t, Tracers);
    }
    double** qdd = QDd.Rows();
    double** qii = QIi.Rows();
    for (int block = 0; block <= t; ++block) {
        {
            const statecheck::StateLine l = valueLine("tracer of the block (0=runoff)", 1);
            whole(l, 0, "actual tracers(0=runoff)", block);
        }
        const int i = order[static_cast<size_t>(block)];
        for (int j = 1; j <= n; ++j) {
            const int zones = zoneFZT_QD.ZoneCount(j);
            const statecheck::StateLine l = valueLine("the zone and its maxzeit", 2);
            whole(l, 0, "actual zone", j);
            whole(l, 1, "maxzeit of actual subbasin", zones);
            for (int z = 1; z <= zones; ++z) {
                zone(zoneFZT_QD.Zones(i, j)[z], "number of fields for zonal statistics QD");
                zone(zoneFZT_QI.Zones(i, j)[z], "number of fields for zonal statistics QI");
            }
            // The two runoff storages: water [mm] or tracer contents.
            const statecheck::Range storage{0, i == 0 ? statecheck::MaxWaterMm : statecheck::MaxConcentration};
            std::string at = "[";
            at += std::to_string(i) + "][" + std::to_string(j) + "]";
            qdd[i][j] = real("QDd" + at, storage);
            qii[i][j] = real("QIi" + at, storage);
        }
    }
    ReadVelocityBlock();
}
