/*
 * Reads the irrigation rules from the control file's [irrigation] and [irrigation_table] sections
 * into a vector of IrrigationRule. ReadIrrigation resets its outputs and calls ReadIrrigationTable
 * only for model variants above 1. ReadIrrigationTable reads the switch and the rule count, then
 * for each rule its code, name, method and origin, and then either an ETR/ETP ratio or two
 * suctions. After that comes an explicit event list for the list method, or a text schedule that
 * ReadIrrigationSchedule expands into events. Element 0 of the table carries only the rule count
 * in Code, and each rule's schedule arrays keep a placeholder at index 0. Every refusal raised
 * here writes to the reader's diagnostics writer when it has one and then throws the int 29.
 */
#include "setup/irrigation_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/calendar.h"
#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"

namespace {

// Appended by IrrigationRuleError to its FATAL entry, so every RefuseSchedule message ends with
// this text as well.
const char* const HelpText =
    "there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

// Longest day of each month in any year: its length in a leap year
// (February 29 included).
constexpr int MaxMonthDay(long month) { return DaysInMonth(2000, month); }


// --- Reading from the stream (values may run over several lines) -----------

// The numbers of one rule, read from the control-file stream. A value that is
// out of range or not finite is remembered for the message.
class RuleScanner {
public:
    // The stream is shared with the reader's own calls (ReadWord, ReadRestOfLine), so the values
    // must be read in the order they appear in the file.
    explicit RuleScanner(FILE* stream) : Stream(stream) {}

    // Uses the whole range of long, so a refusal here is normally a word that is not a number,
    // which leaves Detail unchanged.
    bool Long(long* value) { return Integer(value, LONG_MIN, LONG_MAX); }

    // On refusal `*value` is left untouched; a number beyond the int32 range sets Detail to text
    // naming the exact bounds.
    bool Int32(int32_t* value) {
        long v = 0;
        if (!Integer(&v, INT32_MIN, INT32_MAX)) return false;
        *value = static_cast<int32_t>(v);
        return true;
    }

    bool Double(double* value) {
        std::string word;
        // Missing sets no detail, so TableError then prints its message without the "(in ...)"
        // part.
        switch (modelobject::ScanNumberWord(Stream, value, &word)) {
        case modelobject::WordScan::Missing:
            return false;
        case modelobject::WordScan::NotNumber:
            Offending = "the value " + word + " is not a number";
            return false;
        case modelobject::WordScan::Read:
            break;
        }
        // A word that parses to infinity or NaN is refused here, so later range checks only ever
        // see finite values.
        if (std::isfinite(*value)) return true;
        Offending = "the value " + word + " is not a finite number";
        return false;
    }

    // What was wrong with the last value refused, or empty.
    std::string Detail() const { return Offending; }

private:
    // The bounds are long long so that std::to_string prints them exactly in the message; NoNumber
    // leaves Offending as it was.
    bool Integer(long* value, long long lowest, long long highest) {
        long long v = 0;
        std::string text;
        switch (modelobject::ScanInteger(Stream, lowest, highest, &v, &text)) {
        case modelobject::IntegerScan::Read:
            *value = static_cast<long>(v);
            return true;
        case modelobject::IntegerScan::OutOfRange:
            Offending = "the value " + text + " lies outside " + std::to_string(lowest) + " to " +
                        std::to_string(highest);
            return false;
        case modelobject::IntegerScan::NoNumber:
            break;
        }
        return false;
    }

    FILE* Stream;
    std::string Offending;
};

// --- Reading from a text schedule --------------------------------------------

// The number at `*at` (leading blanks skipped); advances `*at` past it.
bool ParseNumber(const std::string& text, size_t* at, long* value) {
    // `*at` equal to the size points at the terminating NUL, where strtol finds no digits and the
    // call returns false.
    if (*at > text.size()) return false;
    const char* start = text.c_str() + *at;
    char* stop = nullptr;
    // Reset so that an ERANGE left by an earlier call is not taken for an overflow of this one.
    errno = 0;
    const long v = std::strtol(start, &stop, 10);
    // strtol skips leading blanks itself; stop == start covers both empty and non-numeric text,
    // and `*at` is only moved on success.
    if (stop == start || errno == ERANGE) return false;
    *value = v;
    *at += static_cast<size_t>(stop - start);
    return true;
}

bool ParseNumber(const std::string& text, size_t* at, int32_t* value) {
    long v = 0;
    // The long is checked against the int32 range before narrowing, so that a value such as
    // 3000000000 is refused instead of wrapped.
    if (!ParseNumber(text, at, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool ParseNumber(const std::string& text, size_t* at, double* value) {
    if (*at > text.size()) return false;
    const char* start = text.c_str() + *at;
    char* stop = nullptr;
    const double v = std::strtod(start, &stop);
    // strtod returns HUGE_VAL on overflow, which isfinite rejects, so "1e999" is refused like a
    // non-number.
    if (stop == start || !std::isfinite(v)) return false;
    *value = v;
    *at += static_cast<size_t>(stop - start);
    return true;
}

// Finds `keyword` from `*at` on and reads the number that follows it.
template <typename T> bool NumberAfter(const std::string& text, const std::string& keyword, size_t* at, T* value) {
    // The search starts at `*at`, so keywords that were already consumed are never found again.
    const size_t found = text.find(keyword, *at);
    if (found == std::string::npos) return false;
    *at = found + keyword.size();
    // If the number fails, `*at` is already past the keyword.
    return ParseNumber(text, at, value);
}

// --- Dates of the schedule on the reader's calendar --------------------------

class ScheduleCalendar {
public:
    // Days is indexed 1 to 12 (index 0 is unused); with a 28-day February, YearDays sums to 365.
    explicit ScheduleCalendar(const int* daysPerMonth) : Days(daysPerMonth) {
        for (int m = 1; m <= 12; ++m) YearDays += Days[m];
    }

    // Day of the year, 0-based.
    long Index(int64_t month, int64_t day) const {
        // With a 28-day February, 1 March gives 31 + 28 + 1 - 1 = 59.
        long index = 0;
        for (int m = 1; m < month; ++m) index += Days[m];
        return index + static_cast<long>(day) - 1;
    }

    // Days from one date forward to another, going round the year end.
    long DaysUntil(int64_t month, int64_t day, int64_t toMonth, int64_t toDay) const {
        // A negative difference wraps round the year end: from 20 December (353) to 10 January (9)
        // gives -344 + 365 = 21 days.
        const long d = Index(toMonth, toDay) - Index(month, day);
        return d >= 0 ? d : d + YearDays;
    }

    // The date `days` later; December is followed by January.
    void Advance(int64_t* month, int64_t* day, long days) const {
        // Taking `days % YearDays` first lets an interval longer than a year wrap as well. For
        // example, 30 December (363) + 5 gives 368 % 365 = 3, which is 4 January.
        long index = (Index(*month, *day) + days % YearDays) % YearDays;
        int m = 1;
        // The loop ends by December at the latest, because index is always below YearDays here.
        while (index >= Days[m]) {
            index -= Days[m];
            ++m;
        }
        *month = m;
        *day = index + 1;
    }

private:
    const int* Days;
    long YearDays = 0;
};

// Writes an ERROR entry with the reason; IrrigationRuleError then adds the FATAL entry with the
// help text and throws, so the caller sees two entries.
[[noreturn]] void RefuseSchedule(modelobject& reader, int entry, const std::string& reason) {
    if (reader.Writer) {
        *reader.Writer << "ERROR: irrigation rule " << entry << ": " << reason << "[end-entry]";
    }
    IrrigationRuleError(reader, entry);
}

// The FATAL entry of an unreadable rule; `detail` (when given) names the
// value refused and the control file.
[[noreturn]] void TableError(modelobject& reader, const std::string& text, const std::string& detail = "",
                             long line = 0) {
    // Both optional parts end their own line; `line` is used only when it is positive, since 0
    // means no line is known.
    if (reader.Writer) {
        *reader.Writer << "FATAL: for irrigation code " << text;
        if (!detail.empty()) *reader.Writer << detail << " (in " << reader.ControlFilePath << ")\n";
        if (line > 0) *reader.Writer << " (" << controltext::SourceLine(reader.ControlFilePath, line) << ")\n";
        *reader.Writer << "[end-entry]";
    }
    throw 29;
}

// The compiled line on which the next rule begins: the first line from the
// stream's position on that holds more than blanks (the position is kept).
long FirstLineOfRule(FILE* stream) {
    // If ftell fails, the function returns 0, and callers then name only the control file.
    const long at = std::ftell(stream);
    if (at < 0) return 0;
    long offset = at;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && controltext::IsSpace(static_cast<char>(c))) ++offset;
    // Reaching the end sets the EOF flag, so the flag is cleared and the position restored,
    // letting the scanner read from the same place.
    std::clearerr(stream);
    std::fseek(stream, at, SEEK_SET);
    // At end of file there is no next rule text, so the line at the saved position is used.
    return modelobject::LineAt(stream, c == EOF ? at : offset);
}

std::string NumberText(double v) {
    char text[32];
    // %g keeps six significant digits: 1.5 prints as "1.5", 1234567 as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

// Index 0 of each array is a placeholder, so events sit at 1..tabcnt; tabcnt 0 means no events.
void IrrigationRule::ClearSchedule() {
    Month.assign(1, 0);
    Day.assign(1, 0);
    Amount.assign(1, 0.0);
    tabcnt = 0;
}

void IrrigationRule::AddEvent(int64_t month, int64_t day, double amount) {
    // An empty rule first gets the placeholder, so the first event always lands at index 1.
    if (Month.empty()) ClearSchedule();
    Month.push_back(month);
    Day.push_back(day);
    Amount.push_back(amount);
    // tabcnt is always the index of the last event.
    tabcnt = static_cast<int32_t>(Month.size() - 1);
}

void IrrigationRuleError(modelobject& reader, int entry) {
    if (reader.Writer) {
        *reader.Writer << "FATAL: irrigation description for irrigation type " << entry << " is wrong " << HelpText
                       << "[end-entry]";
    }
    throw 29;
}

void ReadIrrigationSchedule(modelobject& reader, int entry, const std::string& text, IrrigationRule& rule,
                            long line) {
    // The steps between events follow the reader's month lengths, but dates are checked against
    // leap-year lengths (MaxMonthDay).
    const ScheduleCalendar calendar(reader.DaysPerMonth);
    // The reason names the schedule as written, so that the value refused is seen.
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    const std::string place =
        line > 0 ? controltext::SourceLine(reader.ControlFilePath, line) : reader.ControlFilePath;
    // RefuseSchedule never returns, so code after a Refuse call can rely on the values it checked.
    const auto Refuse = [&](const std::string& reason) {
        RefuseSchedule(reader, entry, reason + " in \"" + shown + "\" (" + place + ")");
    };
    // A date is one of the calendar (29 February included), never moved
    // to the nearest one.
    const auto RefuseNoDate = [&](const char* what, int32_t month, int32_t day) {
        if (month >= 1 && month <= 12 && day >= 1 && day <= MaxMonthDay(month)) return;
        Refuse(std::string(what) + " " + std::to_string(month) + "/" + std::to_string(day) +
               " (month/day) is not a date of the calendar");
    };
    // Each loop pass expands one "starting from" scheme; the next scheme is searched for from
    // where the previous one stopped reading.
    size_t scheme = text.find("starting from");
    if (scheme == std::string::npos) Refuse("no \"starting from\" in the schedule");

    while (scheme != std::string::npos) {
        // k0 is the index of the first event this scheme adds; for the first scheme ClearSchedule
        // has set tabcnt to 0, so k0 is 1.
        const int32_t k0 = rule.tabcnt + 1;
        // 13 is the length of "starting from", so `at` points just after the keyword.
        size_t at = scheme + 13;
        // The search covers all text after this keyword, later schemes included, so this only
        // refuses text that has neither keyword anywhere after it.
        if (text.find("to", at) == std::string::npos && text.find("times", at) == std::string::npos) {
            Refuse("neither \"to\" nor \"times\" follows \"starting from\"");
        }

        int32_t month = 0, day = 0;
        if (!ParseNumber(text, &at, &month) || !ParseNumber(text, &at, &day)) {
            Refuse("month and day after \"starting from\" could not be read");
        }
        RefuseNoDate("the start date", month, day);
        double first = 0;
        if (!NumberAfter(text, "with", &at, &first)) {
            Refuse("the amount after \"with\" could not be read");
        }

        // The list form is chosen whenever "to" appears anywhere after the first amount; "times"
        // is looked for only otherwise.
        if (text.find("to", at) != std::string::npos) {
            // List form: from the start to the end date every ZZ days, the
            // amounts interpolated by event number from XX to YY.
            int32_t lastMonth = 0, lastDay = 0;
            if (!NumberAfter(text, "to ", &at, &lastMonth) || !ParseNumber(text, &at, &lastDay)) {
                Refuse("the end date after \"to\" could not be read");
            }
            RefuseNoDate("the end date", lastMonth, lastDay);
            double last = 0;
            if (!NumberAfter(text, "with ", &at, &last)) {
                Refuse("the last amount after the second \"with\" could not be read");
            }
            long interval = 0;
            if (!NumberAfter(text, "every ", &at, &interval)) {
                Refuse("the interval after \"every\" could not be read");
            }
            if (interval < 1) Refuse("the interval after \"every\" must be at least 1 day");
            // Any other end date that falls before the start wraps round the year end, so 1
            // November to 28 February runs across New Year.
            if (month == lastMonth && day > lastDay) {
                Refuse("the scheme starts after its end day in its end month");
            }

            int64_t m = month, d = day;
            rule.AddEvent(m, d, first);
            // An event is added while a full interval still fits before the end date. From 1 April
            // to 10 April every 4 days, the remaining days go 9, 5, 1, giving events on 1, 5 and 9
            // April. The end date is reached only when it lies a whole number of intervals from
            // the start.
            while (interval <= calendar.DaysUntil(m, d, lastMonth, lastDay)) {
                calendar.Advance(&m, &d, interval);
                rule.AddEvent(m, d, first);
            }
            const int32_t k1 = rule.tabcnt;
            // The amounts are interpolated linearly by event index. With k0=1, k1=3, XX=10 and
            // YY=20, event 2 gets 10/2 + 20/2 = 15. A scheme with a single event (k0 equal to k1)
            // ends up with YY, because the next line overwrites XX.
            for (int32_t k = k0 + 1; k < k1; ++k) {
                const double span = static_cast<double>(k1 - k0);
                rule.Amount[k] = (k - k0) / span * last + (k1 - k) / span * first;
            }
            rule.Amount[k1] = last;
        } else if (text.find("times", at) != std::string::npos) {
            // Count form: AA events every ZZ days, all with the amount XX.
            int32_t count = 0;
            // The count is the number that follows "mm ", as in "XX mm AA times".
            if (!NumberAfter(text, "mm ", &at, &count)) {
                Refuse("the repeat count after \"mm \" could not be read");
            }
            if (count < 1 || count > IrrigationRule::MaxRepeatCount) {
                RefuseSchedule(reader, entry,
                               "the repeat count must lie between 1 and " +
                                   std::to_string(IrrigationRule::MaxRepeatCount));
            }
            long interval = 0;
            if (!NumberAfter(text, "every ", &at, &interval)) {
                Refuse("the interval after \"every\" could not be read");
            }
            if (interval < 1) Refuse("the interval after \"every\" must be at least 1 day");

            int64_t m = month, d = day;
            rule.AddEvent(m, d, first);
            // The start event counts as the first of the AA events. Three events every 10 days
            // from 1 May fall on 1, 11 and 21 May, wrapping across the year end if needed.
            for (int32_t a = 2; a <= count; ++a) {
                calendar.Advance(&m, &d, interval);
                rule.AddEvent(m, d, first);
            }
        } else {
            if (reader.Writer) {
                *reader.Writer << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
            }
            IrrigationRuleError(reader, entry);
        }
        // Searching from `at` keeps a keyword that was already consumed from starting a new
        // scheme.
        scheme = text.find("starting from", at);
    }
}

void ReadIrrigationTable(modelobject& reader, FILE* controlFile, int& irrigationSwitch,
                         std::vector<IrrigationRule>& table) {
    table.clear();
    DiagnosticsWriter* writer = reader.Writer;
    LentControlFile lent(reader, controlFile);

    reader.FindSection("[irrigation]", true);
    int on = 0;
    std::string rest;
    reader.ReadValue(controlFile, "%d", &on, "irrigation switch in [irrigation]", &rest);
    irrigationSwitch = on;
    // With the switch at 0 the table stays empty and [irrigation_table] is never looked for.
    if (on == 0) return;

    reader.FindSection("[irrigation_table]", true);
    long count = 0;
    reader.ReadValue(controlFile, "%ld", &count, "number of irrigation codes in [irrigation_table]", &rest);
    // The count must fit int32 because it is stored in table[0].Code.
    if (count < 0 || count > INT32_MAX) {
        if (writer) {
            *writer << "FATAL: [irrigation_table]: the number of irrigation codes (here " << count
                    << ") must lie between 0 and " << INT32_MAX << "\n" << "[end-entry]";
        }
        throw 29;
    }
    // The table grows with the rules read, so that a mistyped count cannot
    // exhaust memory before the section runs out.
    table.reserve(static_cast<size_t>(std::min<long>(count, 1024)) + 1);
    // Rule i is stored at index i, so element 0 holds only the count.
    table.emplace_back();
    table[0].Code = static_cast<int32_t>(count);

    for (long i = 1; i <= count; ++i) {
        const int entry = static_cast<int>(i);
        const std::string number = std::to_string(entry);
        IrrigationRule rule;
        std::string name;
        // A fresh scanner for each rule keeps Detail limited to this rule's values.
        RuleScanner scan(controlFile);
        // The line is taken before any value is read, so messages point to the line where the rule
        // begins.
        const long lineOfRule = FirstLineOfRule(controlFile);
        // The order of values is fixed: code, name, method, origin. A name longer than
        // MaxNameLength is refused like an unreadable one.
        if (!scan.Int32(&rule.Code) || !modelobject::ReadWord(controlFile, &name) ||
            name.size() > IrrigationRule::MaxNameLength || !scan.Int32(&rule.Method) || !scan.Int32(&rule.Origin)) {
            TableError(reader, number + ": code, name, method, or origin could not be read correctly\n",
                       scan.Detail());
        }
        rule.Name = name;
        if (rule.Method < IrrigationRule::ScheduleList || rule.Method > IrrigationRule::DemandEtrEtp) {
            RefuseSchedule(reader, entry, "the method " + std::to_string(rule.Method) + " is not one of 1 to 4");
        }
        rule.Place = lineOfRule > 0 ? controltext::SourceLine(reader.ControlFilePath, lineOfRule)
                                    : reader.ControlFilePath;
        // Any other origin irrigates its amounts without limit, with water
        // from outside the basin.
        if (rule.Origin != 1 && rule.Origin != 2 && writer) {
            *writer << "WARNING: irrigation rule " << entry << " (" << name << ", " << rule.Place << "): the origin "
                    << rule.Origin << " is neither groundwater (1) nor surface water (2): the rule irrigates its "
                    << "amounts without limit with water from outside the basin (write 1 or 2 to take it from the "
                    << "aquifer or from the rivers and reservoirs)" << "[end-entry]";
        }

        // The ETR/ETP method reads only the ratio and sets the suctions to fixed values; every
        // other method reads psi_dry and then psi_wet.
        if (rule.Method == IrrigationRule::DemandEtrEtp) {
            if (!scan.Double(&rule.MinEtrToEtp)) {
                TableError(reader, number + ": min(ETR/ETP) could not be read correctly\n", scan.Detail());
            }
            // The condition is written negated, so that only values in [0, 1] pass.
            if (!(rule.MinEtrToEtp >= 0 && rule.MinEtrToEtp <= 1)) {
                TableError(reader, number + ": min(ETR/ETP) " + NumberText(rule.MinEtrToEtp) +
                                       " is no ratio of real to potential evapotranspiration (0 to 1)",
                           "", lineOfRule);
            }
            rule.psi_dry = 20;
            rule.psi_wet = 3.45;
        } else if (!scan.Double(&rule.psi_dry) || !scan.Double(&rule.psi_wet)) {
            TableError(reader, number + ": psi_dry or psi_wet could not be read correctly\n", scan.Detail());
        } else if (!(rule.psi_dry >= 0 && rule.psi_wet >= 0)) {
            TableError(reader, number + ": psi_dry " + NumberText(rule.psi_dry) + " or psi_wet " +
                                   NumberText(rule.psi_wet) + " is negative: a suction is 0 or more m",
                       "", lineOfRule);
        }

        // The event count is followed by that many month, day, amount triples; a count of 0 leaves
        // only the placeholder.
        if (rule.Method == IrrigationRule::ScheduleList) {
            int32_t events = 0;
            if (!scan.Int32(&events) || events < 0) {
                TableError(reader, number + ": tabcnt could not be read correctly\n", scan.Detail());
            }
            rule.ClearSchedule();
            for (int32_t k = 1; k <= events; ++k) {
                long month = 0, day = 0;
                double amount = 0;
                const std::string event = std::to_string(k);
                const std::string unreadable = number + " month[" + event + "] or day[" + event + "] or amount[" +
                                               event + "] could not be read\n";
                if (!scan.Long(&month) || !scan.Long(&day) || !scan.Double(&amount)) {
                    TableError(reader, unreadable, scan.Detail());
                }
                // Dates are checked against leap-year month lengths, so 2/29 is accepted and 2/30
                // is refused.
                if (month < 1 || month > 12 || day < 1 || day > MaxMonthDay(month)) {
                    if (writer) {
                        *writer << "ERROR: irrigation rule " << entry << ": event " << k << " on month " << month
                                << " day " << day << " is not a date" << "[end-entry]";
                    }
                    TableError(reader, unreadable);
                }
                rule.AddEvent(month, day, amount);
            }
        } else if (rule.Method == IrrigationRule::ScheduleText) {
            rule.ClearSchedule();
            // The schedule must stand on the same line as the rule's preceding values, because
            // only the rest of that line is read.
            modelobject::ReadRestOfLine(controlFile, &rest);
            ReadIrrigationSchedule(reader, entry, rest, rule, lineOfRule);
        }
        // Rules are appended in file order, so rule i ends up at table[i].
        table.push_back(std::move(rule));
    }
}

void ReadIrrigation(modelobject& reader, FILE* controlFile, int modelVariant, int& irrigationSwitch,
                    std::vector<IrrigationRule>& table) {
    // The outputs are reset first, so model variants of 1 or less yield switch 0 and an empty
    // table.
    irrigationSwitch = 0;
    table.clear();
    if (modelVariant > 1) ReadIrrigationTable(reader, controlFile, irrigationSwitch, table);
}
