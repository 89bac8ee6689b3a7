// Release rules of reservoirs: parsing of a rule section, the season blend,
// the week-day and hour switch and the release over one step in sub-steps.

#include "routing/reservoir_rules.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "framework/calendar.h"
#include "framework/control_text.h"
#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "framework/whole_number.h"
#include "routing/routing_text.h"

namespace {

// A line's words up to a "#" comment, each taken whole (a NUL byte is part
// of a word, never its end).
std::vector<std::string_view> Words(std::string_view line) {
    // Reading stops at the first empty token or at a word starting with "#". For example, "3 4 #x"
    // gives the two words "3" and "4".
    std::vector<std::string_view> words;
    size_t at = 0;
    for (;;) {
        const std::string_view word = NextToken(line, &at);
        if (word.empty() || word.front() == '#') break;
        words.push_back(word);
    }
    return words;
}

// The words shown in a message: a NUL byte as \0.
std::string Shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Carriage returns and line feeds are dropped, so a message stays on one line.
        if (c == '\0') out += "\\0";
        else if (c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

// The leading numbers of `words`; `stop` receives the index of the first word
// that is none (words.size() when all are).
std::vector<double> Numbers(const std::vector<std::string_view>& words, size_t* stop) {
    // Stops at the first word that ParseWholeNumber refuses. The words "1 2 x 3" give {1, 2} with
    // stop = 2.
    std::vector<double> values;
    size_t k = 0;
    for (; k < words.size(); ++k) {
        double v = 0;
        if (!ParseWholeNumber(words[k], &v)) break;
        values.push_back(v);
    }
    *stop = k;
    return values;
}

// The bound keeps the later cast to int64_t exact. 3.0 passes, while 2.5, infinity and NaN fail.
bool IsWhole(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15; }

// Gives, for example, "1 value" or "2 values".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A blank line is no header. Any line whose first non-blank character is "[" is one.
bool IsSectionHeader(std::string_view line) {
    const size_t at = line.find_first_not_of(" \t");
    return at != std::string_view::npos && line[at] == '[';
}

// A week-day mask: -1 (every day) or a number whose digits are days 1 to 7.
bool IsMask(int64_t mask) {
    // Mask 135 means days 1, 3 and 5. Masks 0, -2 and 128 (which holds an 8) are refused. A digit
    // may repeat.
    if (mask == -1) return true;
    if (mask <= 0) return false;
    for (const char c : std::to_string(mask))
        if (c < '1' || c > '7') return false;
    return true;
}

// The keyed lines after the rows: a capacity line for abstractions, then
// the week days and the hours.
enum Slot { TargetCapSlot, WeekDaysSlot, StartSlot, StopSlot, SlotCount };
constexpr const char* SlotKeys[SlotCount] = {"TargetCap", "WeekDays", "start_hour", "stop_hour"};

// The key a keyed line holds (SlotCount for none): the word before its "="
// must be the key itself; a line holding a key in a longer word or without
// an "=" is refused by the caller.
int KeyOf(std::string_view text) {
    // The keys are tried in the order of SlotKeys, and the first one found anywhere in the text
    // wins.
    for (int k = 0; k < SlotCount; ++k)
        if (text.find(SlotKeys[k]) != std::string_view::npos) return k;
    return SlotCount;
}

// From WeekDaysSlot this gives "WeekDays, start_hour and stop_hour"; from TargetCapSlot it gives
// "TargetCap, WeekDays, start_hour and stop_hour".
std::string ListOf(int first) {
    std::string list;
    for (int k = first; k < SlotCount; ++k)
        list += std::string(k == first ? "" : (k + 1 == SlotCount ? " and " : ", ")) + SlotKeys[k];
    return list;
}

// One value of a keyed line checked: "" or what is wrong with it.
std::string CheckSlotValue(int s, double v, int64_t* whole) {
    if (s == TargetCapSlot) {
        // A capacity may be a fraction. NaN and values such as -0.5 are refused, and `whole` is
        // left unset.
        if (v == -1 || v >= 0) return "";
        return " is no capacity: 0 or more m3/s, or -1 for none";
    }
    if (!IsWhole(v)) return " is not a whole number";
    const int64_t n = static_cast<int64_t>(v);
    *whole = n;
    if (s == WeekDaysSlot && !IsMask(n))
        return " is no week-day mask: its digits are days 1 (Monday) to 7 (Sunday), or -1 for every day";
    // The hour of a step is 1 to 24, or 0 to 23 when a record's hour starts
    // its step.
    if (s != WeekDaysSlot && (n < 0 || n > 24)) return " is not an hour of the day (0 to 24)";
    return "";
}

// What the keyed lines leave unused, said once.
void NoteUnused(const bool given[SlotCount], const size_t slotLine[SlotCount], const std::vector<int64_t>& mask,
                int m, RuleUse use, const std::function<void(size_t, const std::string&)>& note) {
    // Only gives warnings; nothing is refused here. An abstraction by the discharge warns about
    // the first given day or hour line. An abstraction by volume warns unless all three are given.
    // A reservoir warns about a mask without both hours, and about hours without a mask.
    const bool hours = given[StartSlot] && given[StopSlot];
    if (use == RuleUse::AbstractionByDischarge) {
        for (int s = WeekDaysSlot; s < SlotCount; ++s) {
            if (!given[s]) continue;
            note(slotLine[s], std::string("the ") + SlotKeys[s] +
                                  " line is not used: an abstraction by the discharge takes on every day and at "
                                  "every hour");
            return;
        }
        return;
    }
    if (use == RuleUse::AbstractionByVolume) {
        if (!given[WeekDaysSlot] || !hours) {
            note(slotLine[given[WeekDaysSlot] ? WeekDaysSlot : TargetCapSlot],
                 "without WeekDays, start_hour and stop_hour lines the abstraction takes nothing");
        }
        return;
    }
    // A missing hour line leaves its column at -1, so StartHour -1 <= hour <= StopHour -1 never
    // holds for hours 0 to 24, and RuleSwitchOn stays off.
    if (given[WeekDaysSlot] && !hours) {
        for (int j = 1; j <= m; ++j) {
            if (mask[static_cast<size_t>(j)] == -1) continue;
            note(slotLine[WeekDaysSlot], "column " + std::to_string(j) + " has WeekDays but no " +
                                             (given[StartSlot] ? "stop_hour" : "start_hour") +
                                             " line: it releases nothing while the volume lies within the table");
            break;
        }
    }
    if (!given[WeekDaysSlot] && (given[StartSlot] || given[StopSlot]))
        note(given[StartSlot] ? slotLine[StartSlot] : slotLine[StopSlot],
             "the hours are not used: without a WeekDays line the rule releases on every day and at every hour");
}

// The keyed lines after the r rows of a table of m columns (`columns` says
// so for messages): "" and the capacities, masks and hours in `table`, or the
// problem with the index of its line in `fault`.
std::string ParseKeyedLines(const std::vector<std::string>& lines, int r, int m, const std::string& columns,
                            RuleUse use, RuleTable& table, size_t& fault, std::vector<RuleNote>* notes) {
    // Lines beyond the section read as empty, so missing keyed lines count as blank ones.
    auto line = [&](size_t i) -> std::string_view { return i < lines.size() ? lines[i] : std::string_view(); };
    auto refuse = [&](size_t i, const std::string& text) {
        fault = i;
        return text;
    };
    const int firstSlot = use == RuleUse::Reservoir ? WeekDaysSlot : TargetCapSlot;
    const std::string keys = ListOf(firstSlot);
    size_t stop = 0;
    // The lines after the table, in this order, each consumed whether or not
    // it holds its key. A section header ends them: the lines after it
    // belong to another section.
    std::vector<double> value[SlotCount];
    bool given[SlotCount] = {false, false, false, false};
    size_t slotLine[SlotCount] = {0, 0, 0, 0};
    bool ended = false;
    size_t at = static_cast<size_t>(r);
    for (int s = firstSlot; s < SlotCount; ++s) {
        at = static_cast<size_t>(r + 1 + s - firstSlot);
        slotLine[s] = at;
        // Every column defaults to -1 in each slot: every day for the mask, no capacity for
        // TargetCap.
        value[s].assign(static_cast<size_t>(m + 1), -1);
        const std::string_view text = line(at);
        // Once a header is met, all later slots keep their defaults.
        if (ended || IsSectionHeader(text)) {
            ended = true;
            continue;
        }
        const int holds = KeyOf(text);
        const std::vector<std::string_view> words = Words(text);
        const size_t eq = text.find('=');
        // A line without a key is refused when it starts with a number (an extra table row) or
        // holds an "=" (an unknown key). A blank line or other text is taken as this slot's line
        // and left unset.
        if (holds == SlotCount) {
            double v = 0;
            if (!words.empty() && ParseWholeNumber(words[0], &v)) {
                return refuse(at, "the line \"" + Shown(text) + "\" holds numbers where the " + SlotKeys[s] +
                                      " line is read: the table has more rows than the " + std::to_string(r) +
                                      " its first line gives");
            }
            if (eq != std::string_view::npos && !words.empty()) {
                size_t from = 0;
                const std::string key(NextToken(text.substr(0, eq), &from));
                return refuse(at, "the key \"" + Shown(key) + "\" is unknown: the lines after the table are " + keys);
            }
            continue;
        }
        if (holds < firstSlot) {
            return refuse(at, std::string("the key \"") + SlotKeys[holds] +
                                  "\" is unknown here: the lines after the table are " + keys);
        }
        if (holds != s) {
            return refuse(at, std::string("the line holds ") + SlotKeys[holds] + " where the " + SlotKeys[s] +
                                  " line is read: the lines after the table are " + keys + ", in this order");
        }
        if (eq == std::string_view::npos) return refuse(at, std::string("the ") + SlotKeys[s] + " line has no \"=\"");
        size_t from = 0;
        const std::string key(NextToken(text.substr(0, eq), &from));
        // The text before "=" must be exactly the key, as a single word.
        if (key != SlotKeys[s] || !NextToken(text.substr(0, eq), &from).empty())
            return refuse(at, "the key \"" + Shown(key) + "\" is unknown: the lines after the table are " + keys);
        const std::vector<std::string_view> values = Words(text.substr(eq + 1));
        const std::vector<double> numbers = Numbers(values, &stop);
        if (stop < values.size()) {
            return refuse(at, std::string("the ") + SlotKeys[s] + " line holds \"" + Shown(values[stop]) + "\", which is " +
                                  (s == TargetCapSlot ? "not a number" : "not a whole number"));
        }
        // Each keyed line needs exactly one value per column.
        if (static_cast<int>(numbers.size()) != m) {
            return refuse(at, std::string("the ") + SlotKeys[s] + " line holds " +
                                  Count(numbers.size(), "value", "values") + ", but the table has " + columns);
        }
        for (int j = 1; j <= m; ++j) {
            const double v = numbers[static_cast<size_t>(j - 1)];
            int64_t whole = 0;
            const std::string problem = CheckSlotValue(s, v, &whole);
            if (!problem.empty()) {
                return refuse(at, std::string("the ") + SlotKeys[s] + " value " + routingtext::NumberText(v) +
                                      " of column " + std::to_string(j) + problem);
            }
            value[s][static_cast<size_t>(j)] = v;
        }
        given[s] = true;
    }
    // Nothing but blank lines up to the next section: a keyed line given
    // twice or a line beyond the table would never be read.
    for (size_t i = at + 1; !ended && i < lines.size() && !IsSectionHeader(lines[i]); ++i) {
        if (Words(lines[i]).empty()) continue;
        const int holds = KeyOf(lines[i]);
        if (holds >= firstSlot && holds < SlotCount && given[holds]) {
            return refuse(i, std::string("the key \"") + SlotKeys[holds] + "\" is given twice (the " + SlotKeys[holds] +
                                 " line is the " + std::to_string(slotLine[holds] + 1) + ". of the section)");
        }
        return refuse(i, "the line \"" + Shown(lines[i]) + "\" stands after the " + SlotKeys[SlotCount - 1] +
                             " line: the lines after the table are " + keys + ", one each");
    }
    if (given[StartSlot] && given[StopSlot]) {
        for (int j = 1; j <= m; ++j) {
            const size_t jj = static_cast<size_t>(j);
            // Equal hours are allowed and switch on for that one hour. For example, start 8 with
            // stop 6 is refused.
            if (value[StartSlot][jj] > value[StopSlot][jj]) {
                return refuse(slotLine[StopSlot], "column " + std::to_string(j) + ": the stop_hour " +
                                                      routingtext::NumberText(value[StopSlot][jj]) +
                                                      " comes before the start_hour " +
                                                      routingtext::NumberText(value[StartSlot][jj]) +
                                                      ": the rule would never release within the table");
            }
        }
    }
    std::vector<int64_t> mask(value[WeekDaysSlot].begin(), value[WeekDaysSlot].end());
    NoteUnused(given, slotLine, mask, m, use, [&](size_t i, const std::string& text) {
        if (notes) notes->push_back(RuleNote{static_cast<int>(i), text});
    });
    table.Mask = mask;
    table.StartHour.assign(value[StartSlot].begin(), value[StartSlot].end());
    table.StopHour.assign(value[StopSlot].begin(), value[StopSlot].end());
    // Capacities are kept only for abstraction tables.
    if (use != RuleUse::Reservoir) table.TargetCap = value[TargetCapSlot];
    return "";
}

}  // namespace

std::string ParseRuleTable(const std::vector<std::string>& lines, int minimumRows, RuleTable& table, int* faultLine,
                           std::vector<RuleNote>* notes, RuleUse use) {
    auto line = [&](size_t i) -> std::string_view { return i < lines.size() ? lines[i] : std::string_view(); };
    if (faultLine) *faultLine = 0;
    // Every problem names the line of the section it was found on.
    auto refuse = [&](size_t i, const std::string& text) {
        if (faultLine) *faultLine = static_cast<int>(i);
        return text;
    };
    // The table is reset, so a refused section leaves no earlier content in it.
    table = RuleTable{};
    for (size_t i = 0; i < lines.size(); ++i) {
        // NUL bytes are sought only up to the next header.
        if (IsSectionHeader(lines[i])) break;
        if (lines[i].find('\0') != std::string::npos)
            return refuse(i, "the line \"" + Shown(lines[i]) + "\" holds a NUL byte");
    }
    size_t stop = 0;
    const std::vector<std::string_view> first = Words(line(0));
    const std::vector<double> head = Numbers(first, &stop);
    // The size test comes before the whole-number test, so a huge count is refused before it is
    // cast. The same limit bounds the lines that ReadRuleSection collects.
    if (!head.empty() && std::isfinite(head[0]) && head[0] > 1e6) return refuse(0, "the number of rows is too large");
    if (head.empty() || !IsWhole(head[0])) return refuse(0, "the first line does not start with the number of rows");
    if (stop < first.size())
        return refuse(0, "the first line holds \"" + Shown(first[stop]) + "\", which is not a number");
    if (head[0] < minimumRows) {
        return refuse(0, "the table has " + std::to_string(static_cast<long long>(head[0])) + " rows, at least " +
                             std::to_string(minimumRows) + " are needed");
    }
    // A reservoir's table holds releases by volume, an abstraction's the
    // abstractions by the discharge or by the reservoir's volume.
    const bool byDischarge = use == RuleUse::AbstractionByDischarge;
    const std::string xWord = byDischarge ? "discharge" : "volume";
    const std::string xUnit = byDischarge ? " m3/s" : " m3";
    const std::string yWord = use == RuleUse::Reservoir ? "release" : "abstraction";
    const int r = static_cast<int>(head[0]);
    // A first line such as "3 15 196" gives r = 3 and m = 2 with day keys 15 and 196. A lone count
    // gives one column with day key 1.
    const int m = head.size() > 1 ? static_cast<int>(head.size()) - 1 : 1;
    table.Rows = r;
    table.Columns = m;
    table.DayKey.assign(static_cast<size_t>(m + 1), 1);
    if (m > 1) {
        for (int j = 1; j <= m; ++j) {
            const double key = head[static_cast<size_t>(j)];
            if (!IsWhole(key)) return refuse(0, "the day key of column " + std::to_string(j) + " is not a whole number");
            // A day of the year, counted back from 1 January when negative.
            if (std::fabs(key) > 366) {
                return refuse(0, "the day key of column " + std::to_string(j) + ", " + routingtext::NumberText(key) +
                                     ", lies outside -366 to 366");
            }
            table.DayKey[static_cast<size_t>(j)] = static_cast<int>(key);
            // Equal keys would divide by zero in the blend of two columns.
            if (j > 1 && table.DayKey[static_cast<size_t>(j)] <= table.DayKey[static_cast<size_t>(j - 1)])
                return refuse(0, "the day keys are not strictly ascending");
        }
    }
    const std::string columns = m == 1 ? "one column (the first line gives no day keys)"
                                       : std::to_string(m) + " columns (the first line gives " +
                                             std::to_string(m) + " day keys)";
    // Index 0 of x, y and slope stays unused, so rows and columns count from 1. slope takes the
    // shape of y.
    table.x.assign(static_cast<size_t>(r + 1), 0.0);
    table.y.assign(static_cast<size_t>(m + 1), std::vector<double>(static_cast<size_t>(r + 1), 0.0));
    table.slope = table.y;
    for (int i = 1; i <= r; ++i) {
        const size_t at = static_cast<size_t>(i);
        const std::vector<std::string_view> words = Words(line(at));
        const std::vector<double> row = Numbers(words, &stop);
        const std::string name = "row " + std::to_string(i);
        if (stop < words.size())
            return refuse(at, name + " holds \"" + Shown(words[stop]) + "\", which is not a number");
        if (static_cast<int>(row.size()) != m + 1) {
            return refuse(at, name + " holds " + Count(row.size(), "number", "numbers") + ", but " + columns +
                                  " need " + std::to_string(m + 1) + ": a " + xWord + " and a " + yWord + " per column");
        }
        const double x = row[0];
        // !(x >= 0) also refuses NaN.
        if (!(x >= 0)) return refuse(at, name + ": the " + xWord + " " + routingtext::NumberText(x) + xUnit + " is negative");
        // Strictly rising x values keep dx above zero in the slopes.
        if (i > 1 && !(x > table.x[at - 1])) {
            return refuse(at, name + ": the " + xWord + " " + routingtext::NumberText(x) + xUnit + " is " +
                                  (x == table.x[at - 1] ? "the same as" : "below") +
                                  " the one of the row before; the " + xWord + "s must rise");
        }
        table.x[at] = x;
        for (int j = 1; j <= m; ++j) {
            const double y = row[static_cast<size_t>(j)];
            if (!(y >= 0)) {
                return refuse(at, name + ": the " + yWord + " " + routingtext::NumberText(y) + " m3/s of column " +
                                      std::to_string(j) + " is negative");
            }
            table.y[static_cast<size_t>(j)][at] = y;
        }
    }
    // slope[i] is the gradient from row i to row i + 1, and the last row's slope is 0. With x = 0,
    // 1000, 3000 and y = 0, 2, 4, the slopes are 0.002, 0.001 and 0.
    for (int j = 1; j <= m; ++j) {
        std::vector<double>& s = table.slope[static_cast<size_t>(j)];
        const std::vector<double>& y = table.y[static_cast<size_t>(j)];
        for (int i = 1; i < r; ++i) {
            const double dx = table.x[static_cast<size_t>(i + 1)] - table.x[static_cast<size_t>(i)];
            s[static_cast<size_t>(i)] = (y[static_cast<size_t>(i + 1)] - y[static_cast<size_t>(i)]) / dx;
        }
        s[static_cast<size_t>(r)] = 0.0;
    }

    size_t keyedFault = 0;
    const std::string keyed = ParseKeyedLines(lines, r, m, columns, use, table, keyedFault, notes);
    // The keyed fault is already a section index, so it is passed on unchanged.
    if (!keyed.empty()) return refuse(keyedFault, keyed);
    return "";
}

// Expects the file behind the section header. It takes every line up to the next header, parses
// them and reports problems with their source lines: fatal ones with code 34, notes as warnings.
// It then checks the rest of the file for a second header of the same name. Finally it returns the
// file to where the table ended, so the next reader sees that header.
void ReadRuleSection(FILE* controlFile, const std::string& controlPath, const std::string& section, int minimumRows,
                     RuleUse use, RuleTable& table, DiagnosticsWriter* writer) {
    const long behindHeader = std::ftell(controlFile);
    const long headerLine = behindHeader > 0 ? modelobject::LineAt(controlFile, behindHeader - 1) : 0;
    auto place = [&](long line) {
        if (headerLine <= 0 || controlPath.empty()) return std::string();
        return " (" + controltext::SourceLine(controlPath, line) + ")";
    };
    auto fatal = [&](const std::string& text) {
        if (writer) *writer << text << "[end-entry]";
        throw 34;
    };
    auto readLine = [&](std::string& line) {
        line.clear();
        int c = 0;
        while ((c = std::fgetc(controlFile)) != EOF && c != '\n') line += static_cast<char>(c);
        // A CRLF line ending loses its carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // False only at the end of the file with nothing read, so a last line without a newline
        // still counts.
        return c != EOF || !line.empty();
    };
    // Every line up to the next section header (which stays unread); a row
    // count beyond the parser's limit is refused before its rows are read.
    constexpr size_t MaxLines = 1000000 + 16;
    std::vector<std::string> lines;
    std::string line;
    // `resume` moves behind each line taken, so it ends at the start of the header that stopped
    // the reading, or at the end of the file.
    long resume = std::ftell(controlFile);
    while (lines.size() < MaxLines && readLine(line)) {
        if (IsSectionHeader(line)) break;
        lines.push_back(line);
        resume = std::ftell(controlFile);
    }
    int faultLine = 0;
    std::vector<RuleNote> notes;
    const std::string problem = ParseRuleTable(lines, minimumRows, table, &faultLine, &notes, use);
    if (!problem.empty())
        fatal("FATAL: section " + section + " in control file: " + problem + place(headerLine + 1 + faultLine));
    for (const RuleNote& n : notes) {
        if (writer) {
            *writer << "WARNING: section " << section << " in control file: " << n.Text
                    << place(headerLine + 1 + n.Line) << "[end-entry]";
        }
    }
    // A second section of the same name would never be read.
    std::clearerr(controlFile);
    std::fseek(controlFile, resume, SEEK_SET);
    long at = resume;
    while (readLine(line)) {
        const size_t first = line.find_first_not_of(" \t");
        // Matches only when the section name is the line's first word, followed by the line's end,
        // a space or a tab.
        if (first != std::string::npos && line.compare(first, section.size(), section) == 0 &&
            (first + section.size() == line.size() || line[first + section.size()] == ' ' ||
             line[first + section.size()] == '\t')) {
            fatal("FATAL: section " + section + " is given twice in the control file" + place(headerLine) + " and" +
                  place(modelobject::LineAt(controlFile, at)));
        }
        at = std::ftell(controlFile);
    }
    std::clearerr(controlFile);
    // Returns the file to the same point after the rescan.
    std::fseek(controlFile, resume, SEEK_SET);
}

// The year is not passed, so a given month and day always give the same number.
int RuleDayOfYear(int month, int day) { return CommonYearDayOfYear(month, day); }

int RuleWeekDay(int year, int month, int day, int hour) {
    // Hours before 0 or from 24 on fall on neighbouring days.
    const int64_t h = static_cast<int64_t>(hour) - 1;
    // This is floor division of hour - 1 by 24. Hours 1 to 24 stay on the date, hour 0 gives -1
    // (the day before), and hour 25 gives +1.
    const int64_t shift = h >= 0 ? h / 24 : -((-h + 23) / 24);
    const int64_t days = DaysFromMarchOfYearZero(year, month, day) + shift;
    // Day 0 (1 March of year 0) was a Wednesday.
    const int64_t w = ((days + 2) % 7 + 7) % 7;  // 0 = Monday
    return static_cast<int>(w) + 1;
}

// Picks the column k and the weight w for day of year d. Before the first key, or with one column,
// column 1 counts alone. Otherwise k is the first column whose key is not below d, and w is d's
// share of the way from key k - 1 to key k. With keys 15 and 196 and d = 100, k = 2 and w = 85 /
// 181 = 0.47.
void RuleColumns(const RuleTable& table, int d, int& k, double& w) {
    const int m = table.Columns;
    if (m <= 1 || d <= table.DayKey[1]) {
        k = 1;
        w = 1.0;
        return;
    }
    k = m;
    for (int j = 2; j <= m; ++j) {
        if (table.DayKey[static_cast<size_t>(j)] >= d) {
            k = j;
            break;
        }
    }
    const double a = table.DayKey[static_cast<size_t>(k - 1)], b = table.DayKey[static_cast<size_t>(k)];
    w = (d - a) / (b - a);
}

double BlendedRelease(const RuleTable& table, int k, double w, int i, int z, double V) {
    const size_t ki = static_cast<size_t>(k), ii = static_cast<size_t>(i), zi = static_cast<size_t>(z);
    const double dx = V - table.x[ii];
    double q = w * (table.y[ki][ii] + table.slope[ki][zi] * dx);
    if (k > 1) q += (1 - w) * (table.y[ki - 1][ii] + table.slope[ki - 1][zi] * dx);
    return q;
}

bool RuleSwitchOn(const RuleTable& table, int k, int year, int month, int day, int hour) {
    // At the zero date the table never switches on.
    if (month <= 0) return false;
    const int64_t mask = table.Mask[static_cast<size_t>(k)];
    // Mask -1 is on at every hour, without looking at the hour lines.
    if (mask == -1) return true;
    const std::string digits = std::to_string(mask);
    const char weekDay = static_cast<char>('0' + RuleWeekDay(year, month, day, hour));
    if (digits.find(weekDay) == std::string::npos) return false;
    // The week day comes from the shifted hour, but the hour window is compared with the raw hour,
    // both ends included. Mask 135, start 6 and stop 18 are on at hour 8 on a Wednesday.
    return table.StartHour[static_cast<size_t>(k)] <= hour && hour <= table.StopHour[static_cast<size_t>(k)];
}

// Splits the step into t = floor(stepMinutes * 60 / dTmin) sub-steps; a 60-minute step with dTmin
// 60 s gives 60. Each sub-step adds the inflow, sets a release, takes it, and then lets each draw
// take from what is left. The result is the mean of the sub-step releases. Column, weight and
// switch are fixed once for the whole step.
double RuleRelease(const RuleTable& table, double volume, double inflow, double stepMinutes, double dTmin,
                   int year, int month, int day, int hour, const LakeRelease* lake,
                   const std::vector<std::function<double(double volume)>>& draws, std::vector<double>& drawn) {
    drawn.assign(draws.size(), 0.0);
    const int r = table.Rows;
    if (r < 1 || !(dTmin > 0)) return 0.0;
    const double steps = std::floor(stepMinutes * 60.0 / dTmin);
    // A step shorter than one sub-step releases nothing, for example 1 minute with dTmin 90 s.
    if (!(steps >= 1)) return 0.0;
    const int t = static_cast<int>(steps);
    int k = 1;
    double w = 1.0;
    RuleColumns(table, RuleDayOfYear(month, day), k, w);
    const bool on = RuleSwitchOn(table, k, year, month, day, hour);
    const double top = table.x[static_cast<size_t>(r)];
    // A negative starting volume counts as empty.
    double Vs = volume > 0 ? volume : 0.0;
    double sum = 0;
    for (int s = 1; s <= t; ++s) {
        const double Vt = Vs + inflow * dTmin;
        double Q = 0;
        if (Vt > top) {
            if (lake) {
                // Above the table, a lake extends the last row along the last segment's slope. It
                // passes the inflow on once the level lies more than 0.5 above ThresholdLevel; a
                // reservoir without a lake passes the inflow on at once.
                Q = BlendedRelease(table, k, w, r, r - 1, Vt);
                if (inflow > Q && lake->Level && lake->Level(Vt) > lake->ThresholdLevel + 0.5) Q = inflow;
            } else {
                Q = inflow;
            }
        } else if (on) {
            // The highest row whose volume lies below Vt is used. A volume at or below the first
            // row releases nothing, as does a switched-off table.
            for (int i = r - 1; i >= 1; --i) {
                if (Vt > table.x[static_cast<size_t>(i)]) {
                    Q = BlendedRelease(table, k, w, i, i, Vt);
                    break;
                }
            }
        }
        // Never a negative release, never more than is there.
        if (!(Q > 0) || Vt <= 0) Q = 0;
        Vs = Vt - Q * dTmin;
        if (Vs < 0) {
            // For example, with Vt = 50 m3, Q = 1 m3/s and dTmin = 60 s, 60 m3 exceeds 50, so Q
            // becomes 50 / 60 = 0.833 m3/s and the store empties.
            Q = Vt / dTmin;
            Vs = 0;
        }
        sum += Q / t;
        for (size_t j = 0; j < draws.size(); ++j) {
            // A draw's rate times dTmin, capped at what is left, is taken in turn, so earlier
            // draws are served first. An empty function draws nothing.
            const double a = draws[j] ? draws[j](Vs) : 0.0;
            double v = a > 0 ? a * dTmin : 0.0;
            if (v > Vs) v = Vs;
            Vs -= v;
            drawn[j] += v;
        }
    }
    return sum;
}
