// Abstractions: reading the "AL" element and its rule section, the amount of
// a step by mode, and the abstraction file.

#include "routing/abstraction.h"
#include "routing/routing_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/calendar.h"
#include "framework/control_text.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/tracer_info.h"

namespace {

// Passed to the reader's Open as its buffer size when an abstraction reads its amounts from a
// file.
constexpr uint64_t InputBufferBytes = 1000000;
// Split into whole records in ReadDescription: with 2 tracers one record is estimated at 3 * 8 +
// 32 = 56 bytes, so 2097152 / 56 gives 37449 records per buffer.
constexpr int64_t OutputBufferBytes = 2097152;

// Years below 1000 are read as offsets from 1900, so 99 becomes 1999 and 105 becomes 2005, while
// 2005 stays as it is.
int FullYear(int year) { return year < 1000 ? year + 1900 : year; }

// The next word at `position` (blanks skipped), cut at ")".
std::string Word(const std::string& text, size_t& position) {
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) ++position;
    // Returns an empty word when only blanks are left; `position` ends on the blank after the
    // word, or at the end of the text.
    const size_t start = position;
    while (position < text.size() && !std::isspace(static_cast<unsigned char>(text[position]))) ++position;
    std::string word = text.substr(start, position - start);
    // Everything from the first ")" on is dropped, so "intern)" gives "intern" and ")x" gives an
    // empty word.
    const size_t paren = word.find(')');
    if (paren != std::string::npos) word.erase(paren);
    return word;
}

bool SkipBehind(const std::string& text, size_t& position, const char* token) {
    // On no match `position` is left unchanged and false is returned, so a caller can try the next
    // token from the same place.
    const size_t found = text.find(token, position);
    if (found == std::string::npos) return false;
    position = found + std::strlen(token);
    return true;
}

// One whole, finite number at `position`.
bool Number(const std::string& text, size_t& position, double& value) {
    return routingtext::ReadWholeNumber(text, position, value);
}

bool ReadLine(FILE* file, std::string& line) {
    // The newline is dropped. False comes only when end of file is met with nothing read, so a
    // last line without a newline still counts.
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

}  // namespace

// Q is the available flow and T what earlier abstractions took this step, both in the same unit.
// Example: Q=10, T=2, threshold 5, fraction 0.5, maximum 3 gives left 8 and w=2.5; 8-2.5 stays
// above 5, so 2.5 is taken. With fraction 1, w=5 would leave 3, so w is cut to 3.
double ThresholdAbstraction(double Q, double T, double threshold, double fraction, double maximum) {
    const double left = Q - T;
    double w = left >= threshold ? (Q - threshold) * fraction : 0.0;
    if (left - w < threshold) w = left - threshold;
    // Clamped to 0..maximum and then to the water left, so the result never exceeds Q - T.
    const double a = std::min(maximum, std::max(0.0, w));
    return std::max(0.0, std::min(a, left));
}

// The year is not passed on, so a calendar date maps to the same rule column in every year.
int RuleDayOfYear(int64_t month, int64_t day) { return CommonYearDayOfYear(month, day); }

int WeekDayOf(int64_t year, int64_t month, int64_t day) {
    const int64_t days = DaysFrom1970(year, month, day);  // 0 = 1970-01-01, a Thursday
    // The added 7 keeps the remainder positive for dates before 1970, and the 3 shifts day 0 (a
    // Thursday) to 3. Example: 1970-01-01 gives 3, returned as 4; day -1 gives 2, returned as 3
    // (Wednesday).
    const int64_t w = ((days % 7) + 7 + 3) % 7;        // 0 = Monday
    return static_cast<int>(w) + 1;
}

int AbstractionRules::Column(int d) const {
    // Days up to the first key fall in column 1, and days past the last key fall in the last
    // column.
    if (Columns <= 1 || d <= DayKey[1]) return 1;
    // The first column whose key is at or after day d wins. With keys 90, 273 and 365, day 100
    // gives column 2.
    for (int k = 2; k <= Columns; ++k)
        if (DayKey[static_cast<size_t>(k)] >= d) return k;
    return Columns;
}

double AbstractionRules::Value(int k, double value) const {
    if (Rows < 1) return 0.0;
    const std::vector<double>& yk = y[static_cast<size_t>(k)];
    // Above the top x the top y is held constant.
    if (value > x[static_cast<size_t>(Rows)]) return yk[static_cast<size_t>(Rows)];
    for (int i = Rows - 1; i >= 1; --i) {
        const size_t ki = static_cast<size_t>(i);
        // The search runs downward from row Rows-1 and interpolates from the highest x[i] below
        // the value. Example: x[1]=0, y[1]=0, slope 0.5 and value 4 give 2. A value at or below
        // x[1] gives 0.
        if (value > x[ki]) return yk[ki] + slope[static_cast<size_t>(k)][ki] * (value - x[ki]);
    }
    return 0.0;
}

double AbstractionRules::Capped(int k, double v, double carried) const {
    const size_t kk = static_cast<size_t>(k);
    const double cap = kk < TargetCap.size() ? TargetCap[kk] : -1.0;
    // A missing or negative cap means nothing is taken in this column.
    if (cap < 0) return 0.0;
    // With cap 10 and carried 8, a wish of 5 is cut to 2; with carried 12 it is cut to 0.
    return v + carried > cap ? std::max(0.0, cap - carried) : v;
}

void AL_class::Fatal(const std::string& text, int code) {
    if (Writer) *Writer << text << "[end-entry]";
    // The exit code travels as a thrown int, so callers must catch int to end the run.
    throw code;
}

void AL_class::AddOutputPath(const std::string& directory, std::string& name) {
    // Empty names and names starting with "/" or "~" are kept as given. The directory is joined
    // directly, with no separator added.
    if (name.empty() || name[0] == '/' || name[0] == '~' || directory.empty()) return;
    name = directory + name;
}

// Releases the file claims registered with this object as owner in ReadDescription.
AL_class::~AL_class() { fileuses::Release(this); }

void AL_class::SetParams(DiagnosticsWriter* writer, TracerInfo* tracers, int tracerCount, int outletCode,
                         double catchmentArea, double areaFactor, double dtMinutes,
                         const std::string& outputDirectory) {
    Writer = writer;
    Tracers = tracers;
    TracerCount = tracerCount;
    OutletCode = outletCode;
    CatchmentArea = catchmentArea;
    AreaFactor = areaFactor;
    TimeStep = dtMinutes;
    OutputDirectory = outputDirectory;
    // One entry for the discharge (index 0) plus one per tracer 1..TracerCount.
    State.assign(static_cast<size_t>(tracerCount + 1), 0.0);
}

// Converts m3/s to mm per step for area in km2 and dt in minutes: Q * 60 * dt / (area * 1000).
// Example: 1 m3/s, dt 60 and 100 km2 give 0.036 mm.
double AL_class::ConvertToMm(double discharge, double area, double dt) { return discharge * 0.06 * dt / area; }

// The inverse of ConvertToMm, since 16.6666667 = 1 / 0.06. Example: 0.036 mm over 100 km2 with dt
// 60 gives 1 m3/s.
double AL_class::ConvertToM3s(double flowMm, double area, double dt) { return flowMm * area * 16.6666667 / dt; }

void AL_class::Rescale(double ratio, double newArea) {
    // Threshold and Maximum are depths over the catchment, so they are scaled with the area ratio;
    // Fraction has no unit and is left alone.
    Threshold *= ratio;
    Maximum *= ratio;
    CatchmentArea = newArea;
}

void AL_class::ReadDescription(FILE*, int code, const std::string& text, size_t& position, int, int64_t year,
                               int64_t month, int64_t day, int64_t hour) {
    Code = code;
    std::string keyword;
    // The mode keyword is the first word after the first "=".
    if (SkipBehind(text, position, "=")) keyword = Word(text, position);
    static const char* const keywords[] = {"intern", "extern", "from_file", "intern_with_rule", "extern_with_rule",
                                           "intern_with_rule_from_reservoir"};
    Mode = 0;
    for (int m = 0; m < 6; ++m)
        if (keyword == keywords[m]) Mode = m + 3;
    if (Mode == 0) Fatal("FATAL: the modus \"" + keyword + "\" is not supported for abstraction " + std::to_string(code), 44);

    if (Mode == Extern || Mode == ExternWithRule) OutputName = Word(text, position);
    if (Mode == FromFile) {
        // The input name follows "input_file" and its "=". The column comes after the next "=",
        // and the output name after the one after that.
        if (SkipBehind(text, position, "input_file") && SkipBehind(text, position, "=")) InputName = Word(text, position);
        double column = 0;
        if (SkipBehind(text, position, "=") && Number(text, position, column)) {
            // The negated test also rejects NaN. Fractional numbers and numbers outside 1..1e6 are
            // refused.
            if (!(column >= 1 && column <= 1e6) || column != std::floor(column)) {
                Fatal("FATAL: abstraction " + std::to_string(code) + ": the input column " +
                          routingtext::NumberText(column) + " is no column number",
                      17);
            }
            InputColumn = static_cast<int>(column);
        }
        if (SkipBehind(text, position, "=")) OutputName = Word(text, position);
    }
    if (Mode == Intern || Mode == Extern) {
        double values[3] = {0, 0, 0};
        for (double& v : values) {
            while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) ++position;
            if (!Number(text, position, v)) {
                Fatal("FATAL: error reading threshold, fraction and maximum of abstraction " + std::to_string(code), 17);
            }
        }
        // A threshold, a fraction and a maximum are amounts of 0 or more (the
        // abstraction never takes more than the river holds).
        if (!(values[0] >= 0 && values[1] >= 0 && values[2] >= 0)) {
            Fatal("FATAL: abstraction " + std::to_string(code) + ": threshold " + routingtext::NumberText(values[0]) +
                      ", fraction " + routingtext::NumberText(values[1]) + " and maximum " +
                      routingtext::NumberText(values[2]) + " must be 0 or more",
                  17);
        }
        // The unit word follows the three numbers. Only a unit naming m3/s makes the code convert;
        // any other word leaves the values as read.
        const std::string unit = Word(text, position);
        Threshold = values[0];
        Fraction = values[1];
        Maximum = values[2];
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos) {
            // Threshold and maximum become mm per step, while the fraction stays a plain factor.
            Threshold = ConvertToMm(Threshold, ConversionArea(), TimeStep);
            Maximum = ConvertToMm(Maximum, ConversionArea(), TimeStep);
        }
    }
    if (Mode == FromFile) {
        Input = std::make_unique<TimeSeriesTableReader>();
        fileuses::NoteRead(InputName, "the input file of abstraction " + std::to_string(code) + " (" + Place + ")",
                           Writer);
        Input->Open(InputName, 0, InputBufferBytes);
        if (Input->GetStatus() == TimeSeriesTableReader::CannotOpen) {
            Fatal("FATAL: error opening " + InputName + " for abstraction " + std::to_string(code), 37);
        }
        const std::string note = Input->RecordLikeHeaderNote();
        if (!note.empty() && Writer) *Writer << "WARNING: " << note << "[end-entry]";
        auto notFound = [&]() {
            Fatal("FATAL: starting date " + std::to_string(day) + "." + std::to_string(month) + "." +
                      std::to_string(year) + ", " + std::to_string(hour) + ". h in " + InputName + " not found.",
                  38);
        };
        // An empty table cannot hold the starting date.
        if (Input->GetRowCount() == 0) notFound();
        Input->SetRow(0);
        // A linear scan from row 0. It leaves the reader on the starting row, which
        // CalcAbstraction expects to match the first model step.
        while (true) {
            int y = 0, m = 0, d = 0, h = 0;
            Input->GetDate(y, m, d, h);
            if (FullYear(y) == year && m == month && d == day && h == hour) break;
            Input->NextRow();
            if (Input->GetStatus() == TimeSeriesTableReader::PastLastRow) notFound();
        }
        // Checked only after the date search, against the reader's column count.
        if (InputColumn < 0 || InputColumn >= Input->GetColumnCount()) {
            Fatal("FATAL: there is not the required number of columns in " + InputName + " for abstraction " +
                      std::to_string(code) + " (column " + std::to_string(InputColumn) + ")",
                  38);
        }
    }
    if (WritesFile()) {
        AddOutputPath(OutputDirectory, OutputName);
        fileuses::Claim(OutputName, "the file of abstraction " + std::to_string(code) + " (" + Place + ")", 44, Writer,
                        this, true, 37);
        // Opening with "w" empties any earlier file. Records are later appended by FlushBuffer.
        FILE* file = fileuses::OpenClaimed(OutputName.c_str(), "w");
        if (!file) Fatal("FATAL: error opening " + OutputName + " for abstraction " + std::to_string(code), 37);
        std::string first = "YY\tMM\tDD\tHH\tm^3/s";
        for (int t = 1; t <= TracerCount && Tracers; ++t) first += "\t" + Tracers[t].name;
        first += "\n";
        // The column line is written twice, around a title line such as "abstraction_7".
        const std::string head = first + "abstraction_" + std::to_string(code) + "\n" + first;
        const bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size();
        if (std::fclose(file) != 0 || !written) {
            Fatal("FATAL: error writing " + OutputName + " for abstraction " + std::to_string(code), 18);
        }
        // Four date fields, the discharge and one value per tracer.
        ValuesPerRecord = TracerCount + 5;
        // At least one record fits, however many tracers there are.
        RecordsPerBuffer = std::max<int64_t>(1, OutputBufferBytes / ((TracerCount + 1) * 8 + 32));
        Records.assign(static_cast<size_t>(RecordsPerBuffer) * static_cast<size_t>(ValuesPerRecord), 0.0);
        RecordsHeld = 0;
    }
}

bool AL_class::FindSection(FILE* controlFile, const std::string& header) {
    if (!controlFile) return false;
    // Rewinds, so sections are found in any order. On success the file stands just after the
    // header line.
    std::rewind(controlFile);
    std::string line;
    while (ReadLine(controlFile, line)) {
        size_t p = 0;
        // A line matches when its first word, cut at ")", equals the header.
        if (Word(line, p) == header) return true;
    }
    return false;
}

void AL_class::ReadRules(FILE* controlFile) {
    // Only the rule modes have a rule section.
    if (Mode < InternWithRule || Mode > InternWithRuleFromReservoir) return;
    const std::string header = "[abstraction_rule_abstraction_" + std::to_string(Code) + "]";
    if (!FindSection(controlFile, header)) Fatal("FATAL: section " + header + " not found in control file", 34);
    const long behind = std::ftell(controlFile);
    // The position just before `behind` lies on the header line; its line number is used to name
    // the header's place in the warning.
    const long headerLine = behind > 0 ? modelobject::LineAt(controlFile, behind - 1) : 0;
    // The reservoir mode reads its rule against a volume, the other rule modes against a
    // discharge.
    const RuleUse use = Mode == InternWithRuleFromReservoir ? RuleUse::AbstractionByVolume : RuleUse::AbstractionByDischarge;
    ReadRuleSection(controlFile, ControlPath, header, 1, use, Rules, Writer);
    // An abstraction that hands its water to an inflow takes nothing in a
    // column without a capacity of the receiving river (-1, or no TargetCap
    // line): stored rules switch seasons off that way.
    if (Mode == ExternWithRule || !Writer) return;
    std::string columns;
    for (int k = 1; k <= Rules.Columns; ++k) {
        const size_t kk = static_cast<size_t>(k);
        if (kk < Rules.TargetCap.size() && Rules.TargetCap[kk] >= 0) continue;
        // Collects the columns without a usable capacity, such as "2, 4", for the warning; its
        // wording switches between singular and plural on the comma.
        columns += (columns.empty() ? "" : ", ") + std::to_string(k);
    }
    if (columns.empty()) return;
    *Writer << "WARNING: " << header << " ("
            << (headerLine > 0 ? controltext::SourceLine(ControlPath, headerLine) : ControlPath) << "): abstraction "
            << Code << " takes nothing in column" << (columns.find(',') != std::string::npos ? "s " : " ") << columns
            << ", which give" << (columns.find(',') != std::string::npos ? "" : "s")
            << " no capacity of the receiving river (TargetCap -1 or no TargetCap line); to let it take water, give "
               "the line \"TargetCap =\" with the capacity in m3/s of every column (1e9 for no limit)"
            << "[end-entry]";
}

void AL_class::ConnectInflow(int targetIndex, int inflowIndex, double targetArea, double targetFactor,
                             double ownArea) {
    // These indices and areas feed the caps in RuleByDayOfYear and RuleWithWeekdays.
    TargetIndex = targetIndex;
    InflowIndex = inflowIndex;
    TargetArea = targetArea;
    TargetFactor = targetFactor;
    OwnArea = ownArea;
}

double AL_class::CalcAbstraction(double** F, double& total, double& available, int64_t year, int64_t month,
                                 int64_t day, int64_t hour) {
    Year = year, Month = month, Day = day, Hour = hour;
    // `available` is the flow in mm per step, and `total` is what abstractions took before this
    // one in the same step.
    const double Q = available;
    const double left = std::max(0.0, Q - total);
    double a = 0;
    switch (Mode) {
        case Intern:
        case Extern:
            a = ThresholdAbstraction(Q, total, Threshold, Fraction, Maximum);
            break;
        case FromFile: {
            if (!Input) break;
            // With month <= 0 the current row is read without a date check and without moving on.
            if (month > 0) {
                // Every step reads the row of its own date.
                if (Input->GetStatus() == TimeSeriesTableReader::PastLastRow) {
                    Fatal("FATAL: error reading from " + InputName + " (or from its buffer) for abstraction " +
                              std::to_string(Code) + "\nreached end of file!",
                          39);
                }
                int y = 0, m = 0, d = 0, h = 0;
                Input->GetDate(y, m, d, h);
                y = FullYear(y);
                if (y != year || m != month || d != day || h != hour) {
                    Fatal("FATAL: error comparing dates in " + InputName + ":\n     read: " + std::to_string(y) + "." +
                              std::to_string(m) + "." + std::to_string(d) + ", " + std::to_string(h) +
                              ". h,\nshould be: " + std::to_string(year) + "." + std::to_string(month) + "." +
                              std::to_string(day) + ", " + std::to_string(hour) + ". h.\n",
                          36);
                }
            }
            const double v = Input->GetValue(InputColumn);
            // Values of -9998 or less are taken as missing and abstract nothing.
            a = v <= -9998 ? 0.0 : ConvertToMm(v, ConversionArea(), TimeStep);
            if (month > 0) Input->NextRow();
            break;
        }
        case InternWithRule:
        case ExternWithRule:
            // Rules are kept in m3/s, so the flow is converted before the lookup and the result is
            // converted back inside.
            a = RuleByDayOfYear(F, year, month, day, hour, ConvertToM3s(Q, ConversionArea(), TimeStep));
            break;
        default:
            a = 0;
    }
    // Never more than the water left, never negative.
    if (!(a > 0)) a = 0;
    a = std::min(a, left);
    // Adding to `total` lets the next abstraction of the same step see the water already taken.
    total += a;
    return a;
}

double AL_class::RuleByDayOfYear(double** F, int64_t year, int64_t month, int64_t day, int64_t hour,
                                 double discharge) {
    Year = year, Month = month, Day = day, Hour = hour;
    if (Rules.Rows < 1) return 0.0;
    // The column comes from the model date.
    const int k = Rules.Column(RuleDayOfYear(month, day));
    double v = Rules.Value(k, discharge);
    if (TargetIndex > 0 && F) {
        // The receiving river's flow is taken from F[0] at the target index and converted with the
        // target's area divided by its factor.
        const double Qt = ConvertToM3s(F[0][TargetIndex], TargetArea / TargetFactor, TimeStep);
        v = Rules.Capped(k, v, Qt);
    }
    return ConvertToMm(v, ConversionArea(), TimeStep);
}

double AL_class::RuleWithWeekdays(StorageElementArrays* storage, int64_t year, int64_t month, int64_t day,
                                  int64_t hour, double volume) {
    Year = year, Month = month, Day = day, Hour = hour;
    if (Rules.Rows < 1) return 0.0;
    // The column uses the model date, while the week day below uses the hour before it.
    const int k = Rules.Column(RuleDayOfYear(month, day));
    const size_t kk = static_cast<size_t>(k);
    // The week day of the hour before the model hour.
    int64_t y = year, m = month, d = day;
    // At hour 0 the previous day counts, rolling back month and year. For example, 1 January 2000
    // at hour 0 gives 31 December 1999.
    if (hour - 1 < 0) {
        if (--d < 1) {
            if (--m < 1) {
                m = 12;
                --y;
            }
            d = DaysInMonth(y, m);
        }
    }
    // The mask's decimal digits name week days 1 (Monday) to 7, so 12345 allows Monday to Friday.
    const std::string mask = std::to_string(Rules.Mask[kk]);
    const char weekDay = static_cast<char>('0' + WeekDayOf(y, m, d));
    // Both hour limits are inclusive.
    const bool on = mask.find(weekDay) != std::string::npos && Rules.StartHour[kk] <= hour && hour <= Rules.StopHour[kk];
    if (!on) return 0.0;
    double v = Rules.Value(k, volume);
    auto channelFlow = [&](int index) -> const double* {
        if (!storage || storage->empty() || index <= 0) return nullptr;
        const auto& water = (*storage)[0];
        if (static_cast<size_t>(index) >= water.size() || water[static_cast<size_t>(index)].size() < 2) return nullptr;
        // Points at element 1 of the channel's storage water row, or gives null when the index,
        // the row or the element is absent.
        return &water[static_cast<size_t>(index)][1];
    };
    const double* target = channelFlow(TargetIndex);
    if (TargetIndex > 0 && target) {
        const double* inflow = channelFlow(InflowIndex);
        const double X = ConvertToM3s(*target, TargetArea / TargetFactor, TimeStep);
        const double Y = inflow ? ConvertToM3s(*inflow, OwnArea, TimeStep) : 0.0;
        // The cap is measured against the target flow minus this channel's own inflow. Unlike
        // RuleByDayOfYear, the result stays in the rule's unit and is not converted to mm.
        v = Rules.Capped(k, v, X - Y);
    }
    return v;
}

void AL_class::BufferRecord(int64_t year, int64_t month, int64_t day, int64_t hour, const double* values) {
    if (!WritesFile() || ValuesPerRecord == 0) return;
    // A full buffer is written out before the new record is stored, so no record is lost.
    if (RecordsHeld >= RecordsPerBuffer) FlushBuffer(1);
    double* r = Records.data() + static_cast<size_t>(RecordsHeld) * static_cast<size_t>(ValuesPerRecord);
    r[0] = static_cast<double>(year);
    r[1] = static_cast<double>(month);
    r[2] = static_cast<double>(day);
    r[3] = static_cast<double>(hour);
    // `values` must hold TracerCount + 1 entries: the discharge, then the tracers.
    for (int t = 0; t <= TracerCount; ++t) r[4 + t] = values[t];
    ++RecordsHeld;
}

void AL_class::FlushBuffer(int write) {
    // A write flag of 0 or less, an empty buffer or a mode without a file does nothing.
    if (write <= 0 || RecordsHeld == 0 || !WritesFile()) return;
    CtrlCIgnored quiet;
    if (Writer) *Writer << "flushing to disk: " << OutputName << " (" << OutputBufferBytes << " buffersize)" << "[end-entry]";
    // Appending keeps the header and earlier flushes.
    FILE* file = fileuses::OpenClaimed(OutputName.c_str(), "a+");
    if (!file) Fatal("FATAL: error opening reservoir file " + OutputName, 65);
    bool written = true;
    for (int k = 0; k < RecordsHeld; ++k) {
        const double* r = Records.data() + static_cast<size_t>(k) * static_cast<size_t>(ValuesPerRecord);
        // Date fields are printed rounded, at least two wide.
        written = written && std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]) > 0;
        for (int v = 4; v < ValuesPerRecord; ++v) written = written && std::fprintf(file, "\t%lg", r[v]) > 0;
        written = written && std::fputc('\n', file) != EOF;
    }
    // The buffer counts as emptied before the close is checked.
    RecordsHeld = 0;
    if (std::fclose(file) != 0 || !written) Fatal("FATAL: error writing " + OutputName + fileuses::IncompleteNote(OutputName), 18);
}
