// The soil model's section "[unsatzon_model]" of the storage content file:
// the flow-time zones and the two linear storages of every subbasin and the
// baseflow every subbasin still owes from negative steps, written
// at the end of a run and loaded by a warm start (read mode 1). The section
// repeats the subbasin codes and six per-subbasin parameters; a warm start
// compares them with its own and refuses a state that belongs to another
// set-up.
//
// After the deficits the section records what the state belongs to: the
// date of the last step of the run that wrote it, and the layer thicknesses
// of every soil type. A warm start at another date than the step after that
// date is warned about; a state of other soil layers is refused. An older
// section without these lines still reads, with a warning.
//
// Numbers are written in the shortest form that reads back to the same
// double, so that a run continued from the file goes on bit for bit.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/file_uses.h"
#include "framework/calendar.h"
#include "framework/diagnostics_writer.h"
#include "framework/reported_causes.h"
#include "framework/state_checks.h"
#include "framework/state_tracers.h"
#include "framework/storage_content_file.h"
#include "framework/string_helpers.h"
#include "framework/tracer_info.h"
#include "framework/whole_number.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "framework/system_reason.h"

namespace {

// Skips the rest of the current line, the line end included.
// True when a stored value `s` stands for the current value `v`: relative
// difference up to 1e-5, a stored 0 only for a current 0, an infinity or a
// NaN only for the same.
bool StoredValueFits(double s, double v) {
    if (std::isnan(s) || std::isnan(v)) return std::isnan(s) && std::isnan(v);
    if (std::isinf(s) || std::isinf(v)) return s == v;
    if (s == 0) return v == 0;
    return !(std::fabs((s - v) / s) > 1e-5);
}

// Minutes of a model date (hour 1 to 24 ends its step) from a fixed origin.
int64_t DateMinutes(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return DaysFromMarchOfYearZero(year, month, day) * 1440 + hour * 60;
}

std::string DateText(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
           std::to_string(hour) + ". h";
}

bool BlankOrSection(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '[';
}

// The leading numbers of a line; the comment after them is left.
std::vector<double> LeadingNumbers(const std::string& line) {
    std::vector<double> values;
    const char* at = line.c_str();
    double v = 0;
    while (TakeWholeNumber(&at, &v)) values.push_back(v);
    return values;
}

}  // namespace

void unsatzonmodellklasse::SetSubSteps(int n) { SubSteps = n; }

void unsatzonmodellklasse::WriteStorageContent(bool /*append*/) {
    if (Method == 0 || !zoneFZT_QD.Allocated() || !zoneFZT_QI.Allocated() || !QDd.Rows() || !QIi.Rows()) return;
    const std::string path = InDirectory(OutputDirectory, StorageFileName);
    const int n = Subbasins.Count;
    const int T = zoneFZT_QD.Tracers();
    std::string text = "[unsatzon_model]\n" + std::to_string(n) + " (number of subasins)\n";
    char line[160];
    for (int s = 1; s <= n; ++s) {
        std::snprintf(line, sizeof line, "%.0f\t", Subbasins.Records[s].zonenwert);
        text += line;
    }
    text += "(code)\n";
    auto parameterLine = [&](const std::vector<double>& values, const char* comment) {
        for (int s = 1; s <= n; ++s) text += ShortestText(values[static_cast<size_t>(s)]) + " ";
        text += comment;
    };
    parameterLine(kelsqd, "(kelsqd in min)\n");
    parameterLine(kelsqi, "(kelsqi in min)\n");
    parameterLine(channelNetworkDensity, "(drainage density)\n");
    parameterLine(kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n");
    parameterLine(qbRedFaktor, "(max. baseflow [needed when using no groundwater model])\n");
    parameterLine(SnowRunoff_fraction, "(surface runoff fraction of snowmelt)\n");
    text += statetracers::CountLine(T, T <= TracerCount ? Tracers : nullptr);
    double** qdd = QDd.Rows();
    double** qii = QIi.Rows();
    auto record = [&](const unsatzon::FlowTimeZone& z, const char* comment) {
        for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) text += ShortestText(v) + " ";
        text += comment;
    };
    for (int i = 0; i <= T; ++i) {
        text += std::to_string(i) + " (0=runoff, 1...9 = tracers)\n";
        for (int s = 1; s <= n; ++s) {
            const int zones = static_cast<int>(maxzeit[static_cast<size_t>(s)]);
            text += std::to_string(s) + " " + std::to_string(zones) + " (zone " + std::to_string(s) +
                    " and maxzeit)\n";
            const unsatzon::FlowTimeZone* qd = zoneFZT_QD.Zones(i, s);
            const unsatzon::FlowTimeZone* qi = zoneFZT_QI.Zones(i, s);
            for (int z = 1; z <= zones; ++z) {
                record(qd[z], "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                record(qi[z], "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            text += ShortestText(qdd[i][s]) + " (QDd[" + std::to_string(i) + "][" + std::to_string(s) + "])\n";
            text += ShortestText(qii[i][s]) + " (QIi[" + std::to_string(i) + "][" + std::to_string(s) + "])\n";
        }
    }
    // The last line, added after the others so that older readers of the
    // section still find every line where they expect it.
    for (int s = 1; s <= n; ++s) {
        const size_t i = static_cast<size_t>(s);
        text += ShortestText(i < BaseflowDeficit.size() ? BaseflowDeficit[i] : 0.0) + " ";
    }
    text += "(baseflow deficit [mm])\n";
    if (StepYear > 0) {
        text += std::to_string(StepYear) + " " + std::to_string(StepMonth) + " " + std::to_string(StepDay) + " " +
                std::to_string(StepHour) + " (date of the state: year, month, day, hour of its last step)\n";
    }
    const int soils = soilTypes ? Settings.SoilCount : 0;
    text += std::to_string(soils) + " (soil types)\n";
    for (int t = 1; t <= soils; ++t) {
        const SoilType& soil = soilTypes[t];
        text += std::to_string(soil.Code) + " " + std::to_string(soil.LayerCount);
        for (int k = 1; k <= soil.LayerCount && static_cast<size_t>(k) < soil.thickness.size(); ++k) {
            text += ' ';
            AppendShortest(text, soil.thickness[static_cast<size_t>(k)]);
        }
        text += " (soil code, number of layers, their thicknesses [m])\n";
    }
    // How each tracer's storages hold it: a state is read back only in the
    // formulation it was written in.
    text += std::to_string(TracerCount);
    for (int k = 1; k <= TracerCount && Tracers; ++k) text += Tracers[k].evaporating ? " 1" : " 0";
    text += " (tracers, each held as concentrations (evaporating): 1, as amounts: 0)\n";
    WriteOwedLoads(text);
    text += "\n";

    // A section is appended only to what this run has staged: never to a
    // file an older run left behind.
    WriteStorageSection(StorageStage, path, text, true, Writer);
}

void unsatzonmodellklasse::StorageMismatchError(const std::string& label, double current, double stored) {
    if (StorageFile) std::fclose(StorageFile);
    StorageFile = nullptr;
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
                << current << "\nbut value in storage file is: " << stored << "\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

void unsatzonmodellklasse::UnreadableStorageValue(const std::string& label, double current) {
    if (StorageFile) std::fclose(StorageFile);
    StorageFile = nullptr;
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
                << current << "\nbut value in storage file is: (missing or unreadable) in " << StoragePath
                << "\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

void unsatzonmodellklasse::CheckStoredValue(const std::string& label, double value, statecheck::Range range) {
    if (std::isfinite(value) && value >= range.Low && value <= range.High) return;
    if (StorageFile) std::fclose(StorageFile);
    StorageFile = nullptr;
    statecheck::CheckValue(Writer, StoragePath, "[unsatzon_model] " + label, value, range, 71);
}

void unsatzonmodellklasse::ReadAndCompareStorageValue(double current, const std::string& label) {
    double stored = 0;
    if (!StorageFile || !ReadWholeNumber(StorageFile, &stored)) UnreadableStorageValue(label, current);
    if (!StoredValueFits(stored, current)) StorageMismatchError(label, current, stored);
}

// The line of the baseflow deficits. A section written before the line
// existed ends with its empty line here: such a state owes nothing, as the
// run that wrote it did not carry its deficit over either, and the log says
// so. A line that is there must hold a readable value for every subbasin.
bool unsatzonmodellklasse::ReadBaseflowDeficit() {
    std::string text;
    int ch = std::fgetc(StorageFile);
    for (; ch != EOF && ch != '\n'; ch = std::fgetc(StorageFile)) text += static_cast<char>(ch);
    const bool blank = text.find_first_not_of(" \t\r") == std::string::npos;
    if (blank || text.front() == '[') {
        if (Writer) {
            *Writer << "WARNING: no baseflow deficit in the section [unsatzon_model] of " << StoragePath
                    << ": the subbasins start owing no baseflow" << "[end-entry]";
        }
        return false;
    }
    // One value per subbasin, none below 0.
    std::vector<double> values;
    if (!statecheck::LineValues(text, &values) || values.size() != static_cast<size_t>(Subbasins.Count))
        UnreadableStorageValue("baseflow deficit", 0);
    for (int s = 1; s <= Subbasins.Count; ++s) {
        const double value = values[static_cast<size_t>(s) - 1];
        if (!(value >= 0 && value <= statecheck::MaxWaterMm)) UnreadableStorageValue("baseflow deficit", 0);
        if (static_cast<size_t>(s) < BaseflowDeficit.size()) BaseflowDeficit[static_cast<size_t>(s)] = value;
    }
    return true;
}

void unsatzonmodellklasse::ReadStateStamp() {
    std::string line;
    const bool dated = ReadTextLine(StorageFile, &line) && !BlankOrSection(line);
    if (!dated) {
        if (Writer) {
            *Writer << "WARNING: the section [unsatzon_model] of " << StoragePath
                    << " carries neither the date of its state nor the soil layers: neither is checked"
                    << "[end-entry]";
        }
        return;
    }
    const std::vector<double> date = LeadingNumbers(line);
    if (date.size() < 4) UnreadableStorageValue("date of the state", 0);
    for (double v : date) {
        if (!(v == std::floor(v)) || std::fabs(v) > 1e6) UnreadableStorageValue("date of the state", 0);
    }
    const auto y = static_cast<int64_t>(date[0]), m = static_cast<int64_t>(date[1]),
               d = static_cast<int64_t>(date[2]), h = static_cast<int64_t>(date[3]);
    if (m < 1 || m > 12 || d < 1 || d > 31 || h < 0 || h > 24) UnreadableStorageValue("date of the state", 0);
    const int64_t next = DateMinutes(y, m, d, h) + static_cast<int64_t>(std::llround(TimeInterval));
    const int64_t start =
        DateMinutes(Settings.StartYear, Settings.StartMonth, Settings.StartDay, Settings.StartHour);
    // The end state's record, read too, may have named the date already.
    if (next != start && Writer && FirstReport(StateDateCause(y, m, d, h))) {
        *Writer << "WARNING: the state in " << StoragePath << " belongs to " << DateText(y, m, d, h)
                << ", but this run starts at "
                << DateText(Settings.StartYear, Settings.StartMonth, Settings.StartDay, Settings.StartHour)
                << " and not at the step after it" << "[end-entry]";
    }

    // The soil types and their layers.
    const int soils = soilTypes ? Settings.SoilCount : 0;
    if (!ReadTextLine(StorageFile, &line) || BlankOrSection(line)) UnreadableStorageValue("number of soil types", soils);
    const std::vector<double> count = LeadingNumbers(line);
    if (count.empty()) UnreadableStorageValue("number of soil types", soils);
    if (count[0] != soils) StorageMismatchError("number of soil types", soils, count[0]);
    for (int t = 1; t <= soils; ++t) {
        const SoilType& soil = soilTypes[t];
        const std::string name = "soil " + std::to_string(soil.Code);
        if (!ReadTextLine(StorageFile, &line) || BlankOrSection(line)) UnreadableStorageValue("layers of " + name, 0);
        const std::vector<double> v = LeadingNumbers(line);
        if (v.size() < 2) UnreadableStorageValue("layers of " + name, 0);
        if (v[0] != soil.Code) StorageMismatchError("code of soil type " + std::to_string(t), soil.Code, v[0]);
        if (v[1] != soil.LayerCount) StorageMismatchError("number of layers of " + name, soil.LayerCount, v[1]);
        if (v.size() < static_cast<size_t>(soil.LayerCount) + 2)
            UnreadableStorageValue("thicknesses of the layers of " + name, 0);
        for (int k = 1; k <= soil.LayerCount && static_cast<size_t>(k) < soil.thickness.size(); ++k) {
            const double current = soil.thickness[static_cast<size_t>(k)];
            const double stored = v[static_cast<size_t>(k) + 1];
            if (!StoredValueFits(stored, current))
                StorageMismatchError("thickness of layer " + std::to_string(k) + " of " + name + " [m]", current,
                                     stored);
        }
    }

    // The tracers' formulation in the order of the blocks (a state written
    // before it was recorded carries no such line; the count line's record
    // holds the same).
    if (!ReadTextLine(StorageFile, &line) || BlankOrSection(line)) return;
    const std::vector<double> held = LeadingNumbers(line);
    if (held.empty()) UnreadableStorageValue("number of tracers", TracerCount);
    if (held[0] != TracerCount) StorageMismatchError("number of tracers", TracerCount, held[0]);
    if (held.size() < static_cast<size_t>(TracerCount) + 1) UnreadableStorageValue("formulation of the tracers", 0);
    for (int k = 1; k <= TracerCount && Tracers; ++k) {
        const size_t block = static_cast<size_t>(k);
        const int t = block < StateTracerOrder.size() ? StateTracerOrder[block] : k;
        const double current = Tracers[t].evaporating ? 1 : 0;
        if (held[block] != current)
            StorageMismatchError("tracer " + std::to_string(t) + " (" + Tracers[t].name +
                                     "), held as concentrations (evaporating, 1) or as amounts (0)",
                                 current, held[block]);
    }
    ReadOwedLoads();
}

// The irrigation loads still owed from groundwater, only where one is: per
// cell what its pumps owe, per subbasin what its baseflow owes for the
// pumping it stood in for, each for the tracers in their order.
void unsatzonmodellklasse::WriteOwedLoads(std::string& text) const {
    const size_t T = SoilTracers.size();
    const size_t cells = (static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(NCols) + 1);
    auto owed = [&](auto held, size_t at) {
        bool any = false;
        for (size_t k = 1; k < T; ++k) any = any || held(SoilTracers[k], at) != 0;
        if (!any) return false;
        for (size_t k = 1; k < T; ++k) {
            text += ' ';
            AppendShortest(text, held(SoilTracers[k], at));
        }
        return true;
    };
    const auto pumps = [cells](const SoilTracer& st, size_t at) {
        return st.PumpOwed.size() == cells ? st.PumpOwed[at] : 0.0;
    };
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            const size_t at = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
            const size_t mark = text.size();
            text += std::to_string(i) + " " + std::to_string(j);
            if (owed(pumps, at))
                text += " (irrigation loads owed by the pumps of cell)\n";
            else
                text.resize(mark);
        }
    }
    const auto baseflow = [](const SoilTracer& st, size_t s) {
        return s < st.StandInOwed.size() ? st.StandInOwed[s] : 0.0;
    };
    for (int s = 1; s <= Subbasins.Count; ++s) {
        const size_t mark = text.size();
        text += std::to_string(s);
        if (owed(baseflow, static_cast<size_t>(s)))
            text += " (irrigation loads owed by the baseflow of subbasin)\n";
        else
            text.resize(mark);
    }
}

// The optional lines of owed irrigation loads up to the section's end; an
// older section has none. Each names a cell whose pumps water fields from
// the aquifer, or a subbasin, once, and holds a value for every tracer of
// the state (no more), in the order of its blocks. A load the pumps owe is
// never below 0 (but for the round-off of the run that wrote it); a
// baseflow's is below 0 only after a step without baseflow, when the
// subbasin still owes baseflow water: it is then load that goes with the
// next baseflow.
void unsatzonmodellklasse::ReadOwedLoads() {
    const int T = static_cast<int>(SoilTracers.size()) - 1;
    std::string line;
    std::set<std::pair<bool, size_t>> seen;
    while (ReadTextLine(StorageFile, &line) && !BlankOrSection(line)) {
        const bool pumps = line.find("(irrigation loads owed by the pumps of cell)") != std::string::npos;
        const bool baseflow = line.find("(irrigation loads owed by the baseflow of subbasin)") != std::string::npos;
        auto refuse = [&](const std::string& why) {
            if (StorageFile) std::fclose(StorageFile);
            StorageFile = nullptr;
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading owed irrigation loads in " << StoragePath
                        << " (line \"" << line << "\"): " << why << "\nRuvex throws..." << "[end-entry]";
            }
            throw 71;
        };
        if (!pumps && !baseflow) refuse("no line of owed loads");
        std::vector<double> v;
        if (!statecheck::LineValues(line, &v)) refuse("a value is no number");
        const size_t first = pumps ? 2 : 1;
        if (T < 1) refuse("the run has no tracers");
        if (v.size() != first + static_cast<size_t>(T)) {
            refuse(std::to_string(v.size() < first ? 0 : v.size() - first) + " loads, " + std::to_string(T) +
                   " expected (one per tracer)");
        }
        size_t at = 0;
        if (pumps) {
            if (!statecheck::WholeWithin(v[0], 1, NRows) || !statecheck::WholeWithin(v[1], 1, NCols))
                refuse("row " + ShortestText(v[0]) + ", column " + ShortestText(v[1]) + " is no cell of the grid");
            at = static_cast<size_t>(v[0]) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(v[1]);
        } else {
            if (!statecheck::WholeWithin(v[0], 1, Subbasins.Count))
                refuse("subbasin " + ShortestText(v[0]) + " is none of this run (1 to " +
                       std::to_string(Subbasins.Count) + ")");
            at = static_cast<size_t>(v[0]);
        }
        const bool owesWater = !pumps && at < BaseflowDeficit.size() && BaseflowDeficit[at] > 0;
        const double low = owesWater ? -statecheck::MaxConcentration : statecheck::TracerRoundOffFloor;
        for (size_t k = first; k < v.size(); ++k) {
            if (!(v[k] >= low && v[k] <= statecheck::MaxConcentration))
                refuse("load " + ShortestText(v[k]) + (v[k] < low ? " is below 0" : " is too large") +
                       (pumps || v[k] >= low ? "" : " while the subbasin owes no baseflow water"));
        }
        if (pumps) {
            const int i = static_cast<int>(v[0]), j = static_cast<int>(v[1]);
            if (!OwnModelCell(i, j) || GroundwaterActive != 1 || !IrrigatedFromGroundwater(i, j))
                refuse("the cell in row " + std::to_string(i) + ", column " + std::to_string(j) +
                       " has no pumps that water it from the aquifer in this run");
        }
        if (!seen.insert({pumps, at}).second) refuse("a second line of the same " + std::string(pumps ? "cell" : "subbasin"));
        for (int block = 1; block <= T; ++block) {
            const size_t k = static_cast<size_t>(
                static_cast<size_t>(block) < StateTracerOrder.size() ? StateTracerOrder[static_cast<size_t>(block)] : block);
            if (k >= SoilTracers.size()) continue;
            SoilTracer& st = SoilTracers[k];
            std::vector<double>& target = pumps ? st.PumpOwed : st.StandInOwed;
            if (at < target.size()) target[at] = v[first + static_cast<size_t>(block) - 1];
        }
    }
}

void unsatzonmodellklasse::ReadStorageContent() {
    if (Method == 0) return;
    StoragePath = InDirectory(InputDirectory, StorageFileName);
    statecheck::RequireStateOf(*this, StorageFileName);
    fileuses::NoteRead(StoragePath, "the storage content file read by [unsatzon_model] (the state of a warm start)",
                       Writer);
    StorageFile = std::fopen(StoragePath.c_str(), "rt");
    if (!StorageFile) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening storage content file " << StoragePath << reason << "[end-entry]";
        throw 64;
    }
    statecheck::NoteStateFile(StoragePath);
    // The section begins at the first line that mentions it.
    bool found = false;
    std::string line;
    for (int ch = 0; !found && ch != EOF;) {
        ch = std::fgetc(StorageFile);
        if (ch != '\n' && ch != EOF) {
            line += static_cast<char>(ch);
            continue;
        }
        found = line.find("unsatzon_model") != std::string::npos;
        line.clear();
    }
    if (!found) {
        std::fclose(StorageFile);
        StorageFile = nullptr;
        if (Writer) {
            *Writer << "FATAL: error locking for the section [unsatzon_model] in " << StoragePath << "[end-entry]";
        }
        throw 71;
    }

    // A count or code: an integer that must equal `current`.
    auto readCount = [&](const std::string& label, int current) {
        double value = 0;
        // A section cut short: the value is missing.
        int c = std::fgetc(StorageFile);
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(StorageFile);
        if (c == EOF) UnreadableStorageValue(label, current);
        std::ungetc(c, StorageFile);
        try {
            value = statecheck::ReadWholeValue(Writer, StorageFile, StoragePath, "[unsatzon_model] " + label,
                                               -2147483647.0, 2147483647.0);
        } catch (...) {
            std::fclose(StorageFile);
            StorageFile = nullptr;
            throw;
        }
        if (value != current) StorageMismatchError(label, current, value);
        return static_cast<int>(value);
    };
    // A line of one value and its comment.
    auto readValue = [&](const std::string& label, double* target) {
        std::string text;
        if (!ReadTextLine(StorageFile, &text)) UnreadableStorageValue(label, 0);
        // The value ("nan" and "inf" too, which the range check names), then
        // nothing but the comment.
        const char* at = text.c_str();
        if (!TakeWholeNumber(&at, target)) UnreadableStorageValue(label, 0);
        while (*at == ' ' || *at == '\t' || *at == '\r') ++at;
        if (*at != '\0' && *at != '(') UnreadableStorageValue(label, 0);
    };

    // The rest of a line whose values were taken: its comment only.
    auto lineEnd = [&](const std::string& what) {
        try {
            statecheck::RequireLineEnd(Writer, StorageFile, StoragePath, "[unsatzon_model] " + what);
        } catch (...) {
            std::fclose(StorageFile);
            StorageFile = nullptr;
            throw;
        }
    };
    const int n = Subbasins.Count;
    readCount("number of subbasins", n);
    lineEnd("the number of subbasins");
    for (int s = 1; s <= n; ++s) readCount("subbasin code", static_cast<int>(Subbasins.Records[s].zonenwert));
    lineEnd("the subbasin codes");
    const std::pair<const std::vector<double>*, const char*> parameters[] = {
        {&kelsqd, "m"},   {&kelsqi, "kelsqi"}, {&channelNetworkDensity, "flussdichte"},
        {&kelsqlat, "kelsqlat"}, {&qbRedFaktor, "Q0"}, {&SnowRunoff_fraction, "SR_Anteil"}};
    for (const auto& [values, label] : parameters) {
        for (int s = 1; s <= n; ++s) ReadAndCompareStorageValue((*values)[static_cast<size_t>(s)], label);
        lineEnd(std::string("the line of ") + label);
    }
    const int T = zoneFZT_QD.Tracers();
    readCount("number of tracers", T);
    // The tracer blocks go to the run's tracers of the same names.
    std::string record;
    ReadTextLine(StorageFile, &record);
    StateTracerOrder =
        statetracers::MatchRecord(Writer, StoragePath, "unsatzon_model", record, T, T <= TracerCount ? Tracers : nullptr);
    double** qdd = QDd.Rows();
    double** qii = QIi.Rows();
    auto readRecord = [&](unsatzon::FlowTimeZone& z, const char* label) {
        // The five values of one line; the comment after them is skipped.
        std::string text;
        for (int ch = std::fgetc(StorageFile); ch != EOF && ch != '\n'; ch = std::fgetc(StorageFile))
            text += static_cast<char>(ch);
        std::vector<double> v;
        if (!statecheck::LineValues(text, &v)) UnreadableStorageValue(label, 5);
        if (v.size() != 5) StorageMismatchError(label, 5, static_cast<double>(v.size()));
        // Counts, sums and cell shares of a zone: finite, none negative but
        // the zone's value.
        static const char* const fields[5] = {".n", ".sx", ".zonenwert", ".rel", ".RelCellSum"};
        for (int k = 0; k < 5; ++k) {
            const double low = k == 2 ? -statecheck::MaxHuge : 0;
            CheckStoredValue(std::string(label).substr(std::string(label).rfind(' ') + 1) + fields[k], v[k],
                             {low, statecheck::MaxHuge});
        }
        z.n = v[0];
        z.sx = v[1];
        z.zonenwert = v[2];
        z.rel = v[3];
        z.RelCellSum = v[4];
    };
    for (int block = 0; block <= T; ++block) {
        readCount("actual tracers(0=runoff)", block);
        lineEnd("the block's tracer (0=runoff)");
        const int i = StateTracerOrder[static_cast<size_t>(block)];
        for (int s = 1; s <= n; ++s) {
            const int zones = static_cast<int>(maxzeit[static_cast<size_t>(s)]);
            readCount("actual zone", s);
            readCount("maxzeit of actual subbasin", zones);
            lineEnd("the zone and its maxzeit");
            unsatzon::FlowTimeZone* qd = zoneFZT_QD.Zones(i, s);
            unsatzon::FlowTimeZone* qi = zoneFZT_QI.Zones(i, s);
            for (int z = 1; z <= zones; ++z) {
                readRecord(qd[z], "number of fields for zonal statistics QD");
                readRecord(qi[z], "number of fields for zonal statistics QI");
            }
            std::string at = "[";
            at += std::to_string(i) + "][" + std::to_string(s) + "]";
            // The two runoff storages: water [mm] or tracer contents.
            const statecheck::Range storage{0, i == 0 ? statecheck::MaxWaterMm : statecheck::MaxConcentration};
            readValue("QDd" + at, &qdd[i][s]);
            CheckStoredValue("QDd" + at, qdd[i][s], storage);
            readValue("QIi" + at, &qii[i][s]);
            CheckStoredValue("QIi" + at, qii[i][s], storage);
        }
    }
    if (ReadBaseflowDeficit()) ReadStateStamp();
    std::fclose(StorageFile);
    StorageFile = nullptr;
    if (Writer) *Writer << "storage content of " << ModuleName << " read from " << StoragePath << "[end-entry]";
}
