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
    std::string line;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (ch == '\n') {
            if (line.find_first_not_of(" \t\r") != std::string::npos) break;
            line.clear();
            continue;
        }
        line += static_cast<char>(ch);
    }
    // An older file, or the next section: the velocities start at 0. Any
    // other line is what is left of a cut or damaged one.
    if (line.find(VelocityMarker) == std::string::npos) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '[') return;
        if (Writer) {
            *Writer << "FATAL: error in storage file content reading " << StatePath
                    << ": the line after the storages is cut short or damaged (\"" << line << "\")" << "[end-entry]";
        }
        throw 71;
    }
    long long count = -1;
    const int read = std::sscanf(line.c_str(), "%lld", &count);
    const long long cells = static_cast<long long>(NRows) * NCols;
    if (read != 1 || count < 0 || count > cells)
        StorageMismatchError("number of cells with flow velocities", static_cast<double>(cells), static_cast<double>(count));
    // One line per cell: its row and column, a model cell's, once, and its
    // eight velocities; a line without its line end was cut.
    std::vector<char> seen(static_cast<size_t>(cells) + 1, 0);
    for (long long k = 0; k < count; ++k) {
        std::string text;
        ReadRestOfLine(f, &text);
        auto refuse = [&](const std::string& why) {
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading " << StatePath
                        << ": the line of the flow velocities of cell " << k + 1 << " of " << count << " (\""
                        << (text.empty() || text.back() != '\n' ? text : text.substr(0, text.size() - 1)) << "\") "
                        << why << "[end-entry]";
            }
            throw 71;
        };
        if (text.empty() || text.back() != '\n') refuse("is cut short");
        std::vector<double> v;
        if (!statecheck::LineValues(text, &v)) refuse("holds a value that is no number");
        if (v.size() != 10) refuse("holds " + std::to_string(v.size()) + " values, not a row, a column and 8 velocities");
        if (!statecheck::WholeWithin(v[0], 1, NRows) || !statecheck::WholeWithin(v[1], 1, NCols) ||
            !IsModelCell(static_cast<int>(v[0]), static_cast<int>(v[1]))) {
            refuse("names no cell of the model");
        }
        const int row = static_cast<int>(v[0]), col = static_cast<int>(v[1]);
        char& once = seen[static_cast<size_t>(row - 1) * static_cast<size_t>(NCols) + static_cast<size_t>(col)];
        if (once) refuse("names a cell a second time");
        once = 1;
        double* velocity = Velocity[row][col];
        for (int d = 1; d <= 8; ++d) {
            const double value = v[static_cast<size_t>(d) + 1];
            if (!(value >= 0 && value <= statecheck::MaxVelocity))
                refuse("holds the velocity " + ShortestText(value) + ", outside 0 to " +
                       ShortestText(statecheck::MaxVelocity) + " m/s");
            velocity[d] = v[static_cast<size_t>(d) + 1];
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
    std::string section = SectionName;
    section += " ";
    // A count or code: one whole token holding an integer ("2.5" is none).
    auto integer = [&](const std::string& description, int expected) {
        double value = 0;
        if (!ReadWholeNumber(f, &value)) StorageMismatchError(description, expected, NoData);
        if (!statecheck::WholeWithin(value, -2147483647.0, 2147483647.0))
            StorageMismatchError(description, expected, value);
        return static_cast<int>(value);
    };
    auto expect = [&](const std::string& description, int expected) {
        const int value = integer(description, expected);
        if (value != expected) StorageMismatchError(description, expected, value);
        statecheck::RequireLineEnd(Writer, f, path, section + description);
    };
    // Every value line ends with its comment: a line without one was cut.
    auto comment = [&](const std::string& description) {
        std::string rest;
        ReadRestOfLine(f, &rest);
        if (rest.find('(') == std::string::npos) {
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading " << path << ": the line of " << description
                        << " is cut short" << "[end-entry]";
            }
            throw 71;
        }
    };
    auto real = [&](const std::string& description, statecheck::Range range) {
        double value = 0;
        if (!ReadWholeNumber(f, &value)) StorageMismatchError(description, 1, 0);
        comment(description);
        statecheck::CheckValue(Writer, path, section + description, value, range, 71);
        return value;
    };
    auto zone = [&](flowtime::FlowTimeZone& z, const std::string& description) {
        int read = 0;
        for (double* target : {&z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum}) {
            if (!ReadWholeNumber(f, target)) break;
            ++read;
        }
        if (read != 5) StorageMismatchError(description, 5, read < 0 ? 0 : read);
        comment(description);
        // Counts, sums and cell shares: finite, none negative but the zone's value.
        const double values[5] = {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum};
        static const char* const fields[5] = {".n", ".sx", ".zonenwert", ".rel", ".RelCellSum"};
        for (int k = 0; k < 5; ++k) {
            statecheck::CheckValue(Writer, path, section + "zone" + fields[k], values[k],
                                   {k == 2 ? -statecheck::MaxHuge : 0, statecheck::MaxHuge}, 71);
        }
    };
    expect("number of subbasins", n);
    const int tracers = integer("number of tracers", t);
    if (tracers != t) StorageMismatchError("number of tracers", t, tracers);
    // The tracer blocks go to the run's tracers of the same names.
    std::string record;
    ReadRestOfLine(f, &record);
    const std::vector<int> order = statetracers::MatchRecord(Writer, path, "SurfaceRoutingModel", record, t, Tracers);
    double** qdd = QDd.Rows();
    double** qii = QIi.Rows();
    for (int block = 0; block <= t; ++block) {
        expect("actual tracers(0=runoff)", block);
        const int i = order[static_cast<size_t>(block)];
        for (int j = 1; j <= n; ++j) {
            const int zones = zoneFZT_QD.ZoneCount(j);
            const int code = integer("actual zone", j);
            if (code != j) StorageMismatchError("actual zone", j, code);
            const int count = integer("maxzeit of actual subbasin", zones);
            if (count != zones) StorageMismatchError("maxzeit of actual subbasin", zones, count);
            statecheck::RequireLineEnd(Writer, f, path, section + "the zone and its maxzeit");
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
