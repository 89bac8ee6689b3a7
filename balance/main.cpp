// The water balance of a run, year by year and over the whole run, for the
// basin and for each of its subbasins, and beside it the ledger of every
// tracer over every store from the land surface through the soil and the
// aquifer and, for the basin, the channels and reservoirs to the outlet:
// the application is stepped in this process on a control file, and the
// ledgers read its state after every step (see basin_ledger.h). `make balance` runs it on the example basin,
// once as it is and once with every tracer held as an amount.
//
//     ruvex_balance [-steps] [-non_evaporating] [-until YYYY-MM-DD] [control file [directory]]
//
// With -steps it also lists every step in which a ledger does not close to
// 1e-9 of what moved in it, with the terms of that step. With
// -non_evaporating every tracer, as the model reads it from
// "[substance_transport]", is held as an amount (as "non_evaporating"), and
// a control file that sets "$warm" to 1 starts cold: a state holds its
// tracers as it was written (the example's tritium as a concentration) and
// is refused in the other formulation. With -until the run ends with the
// last hour of that day (a short run to look at quickly). Either of the last two
// makes the run read a copy of the control file, written beside it and
// removed once read.
//
// The run writes its outputs as `ruvex` would. The tables give every term in
// mm (tracers: concentration x mm) over the ledger's area; the exit code is 0
// when the basin's ledger and every subbasin's close every year and over the
// run to 1e-9 of what moved (water: of their precipitation, if any fell) for
// the water and for every tracer, else 1; 2 with a message on standard error
// when the run fails or cannot start (a file or directory that is not there,
// a set-up error) or ends before the end of its "[model_time]" (data that
// end early, say): ledgers of part of a run are no balance of it.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/modapuzr.h"
#include "balance/basin_ledger.h"
#include "balance/model_parts.h"
#include "balance/model_run.h"
#include "framework/calendar.h"
#include "framework/tracer_info.h"

using balance::BasinLedger;

namespace {

struct Options {
    bool Steps = false, Amounts = false;
    int UntilYear = 0, UntilMonth = 0, UntilDay = 0;
    std::string Control = "basin.ctl", Directory = ".";
};

const char* const Usage =
    "usage: ruvex_balance [-steps] [-non_evaporating] [-until YYYY-MM-DD] [control file [directory]]\n";

// The date of -until: YYYY-MM-DD, a day of the calendar in the years 1000
// to 9999 (the model takes a year below 1000 as 1900 more). Empty when it is
// one (and `options` holds it), else why not.
std::string ReadUntilDate(const std::string& text, Options* options) {
    long long parts[3] = {0, 0, 0};
    const size_t widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && (at >= text.size() || text[at++] != '-')) return "is no date YYYY-MM-DD";
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10) {
            parts[k] = parts[k] * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start || at - start > widths[k] || (at < text.size() && text[at] >= '0' && text[at] <= '9'))
            return "is no date YYYY-MM-DD";
    }
    if (at != text.size()) return "is no date YYYY-MM-DD";
    if (parts[0] < 1000) return "has no year from 1000 to 9999";
    if (parts[1] < 1 || parts[1] > 12) return "has no month from 1 to 12";
    const int days = DaysInMonth(parts[0], parts[1]);
    if (parts[2] < 1 || parts[2] > days) {
        return "is no day of the calendar: month " + std::to_string(parts[1]) + " of " + std::to_string(parts[0]) +
               " has the days 1 to " + std::to_string(days);
    }
    options->UntilYear = static_cast<int>(parts[0]);
    options->UntilMonth = static_cast<int>(parts[1]);
    options->UntilDay = static_cast<int>(parts[2]);
    return "";
}

// The command line; false (after the usage) when it cannot be read.
bool ReadArguments(int argc, char** argv, Options* options) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    while (!arguments.empty() && !arguments[0].empty() && arguments[0][0] == '-') {
        if (arguments[0] == "-steps" || arguments[0] == "-non_evaporating") {
            (arguments[0] == "-steps" ? options->Steps : options->Amounts) = true;
        } else if (arguments[0] == "-until" && arguments.size() > 1) {
            const std::string why = ReadUntilDate(arguments[1], options);
            if (!why.empty()) {
                std::fprintf(stderr, "ruvex_balance: -until %s %s\n%s", arguments[1].c_str(), why.c_str(), Usage);
                return false;
            }
            arguments.erase(arguments.begin());
        } else {
            std::fprintf(stderr, "%s", Usage);
            return false;
        }
        arguments.erase(arguments.begin());
    }
    if (arguments.size() > 2) {
        std::fprintf(stderr, "%s", Usage);
        return false;
    }
    if (arguments.size() > 0) options->Control = arguments[0];
    if (arguments.size() > 1) options->Directory = arguments[1];
    return true;
}

// The copy of the control file that the run reads with -non_evaporating
// ("$set $warm = 1" becomes 0) or -until (the end of "[model_time]", its
// lines 5 to 8: hour, day, month, year, becomes the last hour of that day).
// The copy, and the compiled copy the model writes beside it, go into a
// folder of their own under the system's temporary directory, so that the
// run's directory gets neither, however the run ends. Returns the copy's
// path; throws a message when it cannot be written.
std::string WriteControlCopy(const Options& options, const std::filesystem::path& folder) {
    const std::filesystem::path original = std::filesystem::path(options.Directory) / options.Control;
    std::ifstream in(original);
    if (!in) throw std::runtime_error("cannot read the control file " + original.string());
    std::ostringstream text;
    std::string line;
    bool time = false;
    int timeLine = 0;
    std::string endWritten[4];  // hour, day, month and year of the end as the file gives them
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            time = options.UntilYear > 0 && line.rfind("[model_time]", 0) == 0;
            timeLine = 0;
            text << line << "\n";
            continue;
        }
        if (options.Amounts && line.rfind("$set $warm = 1", 0) == 0) line.replace(0, 14, "$set $warm = 0");
        const size_t word = line.find_first_not_of(" \t");
        if (time && word != std::string::npos && line[word] != '#' && ++timeLine >= 5 && timeLine <= 8) {
            const int values[4] = {24, options.UntilDay, options.UntilMonth, options.UntilYear};
            const size_t end = line.find_first_of(" \t#", word);
            endWritten[timeLine - 5] = line.substr(word, (end == std::string::npos ? line.size() : end) - word);
            line.replace(word, (end == std::string::npos ? line.size() : end) - word,
                         std::to_string(values[timeLine - 5]));
        }
        text << line << "\n";
    }
    // -until shortens a run, never lengthens it past the end its control file gives.
    int64_t end[4];
    bool given = options.UntilYear > 0;
    for (int k = 0; k < 4 && given; ++k) {
        char* stop = nullptr;
        end[k] = std::strtoll(endWritten[k].c_str(), &stop, 10);
        given = !endWritten[k].empty() && *stop == 0;
    }
    if (given && DaysFromMarchOfYearZero(options.UntilYear, options.UntilMonth, options.UntilDay) * 1440 + 24 * 60 >
                     DaysFromMarchOfYearZero(end[3], end[2], end[1]) * 1440 + end[0] * 60)
        throw std::runtime_error("-until " + std::to_string(options.UntilYear) + "-" +
                                 std::to_string(options.UntilMonth) + "-" + std::to_string(options.UntilDay) +
                                 " lies after the end of [model_time] in " + original.string() + " (hour " +
                                 endWritten[0] + " of " + endWritten[3] + "-" + endWritten[2] + "-" +
                                 endWritten[1] + "): it can only end a run earlier");
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) throw std::runtime_error("cannot create the folder " + folder.string() + ": " + failed.message());
    const std::string copy = (folder / ("balance_" + original.filename().string())).string();
    std::ofstream out(copy);
    out << text.str();
    out.close();
    if (!out) throw std::runtime_error("cannot write the copy of the control file " + copy);
    return copy;
}

// Minutes of the step that ends at `hour` of the day, from a fixed origin.
int64_t StepMinutes(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return DaysFromMarchOfYearZero(year, month, day) * 1440 + hour * 60;
}

std::string DateText(int64_t year, int64_t month, int64_t day, int64_t hour) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%02lld-%02lld hour %lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour));
    return text;
}

// What a run leaves behind beside its outputs, removed however it ends: the
// folder of the control file's copy. (The model's compiled copy beside the
// user's control file goes with the run, when the run wrote it.)
struct RemoveFiles {
    std::filesystem::path Folder;
    ~RemoveFiles() {
        std::error_code ignored;
        if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
    }
};

// The control file the run reads: the user's, or with -non_evaporating or
// -until its copy (in a folder that `removeFiles` removes); "" for the
// user's own.
std::string ControlCopy(const Options& options, RemoveFiles& removeFiles) {
    const std::string directory = options.Directory;
    if (!std::filesystem::is_directory(directory)) throw std::runtime_error("no directory " + directory);
    if (!std::filesystem::is_regular_file(std::filesystem::path(directory) / options.Control))
        throw std::runtime_error("no control file " + (std::filesystem::path(directory) / options.Control).string());
    if (!options.Amounts && options.UntilYear == 0) return "";
    removeFiles.Folder = std::filesystem::temp_directory_path() / ("ruvex_balance_" + std::to_string(getpid()));
    return WriteControlCopy(options, removeFiles.Folder);
}

// Per tracer the ledgers of the basin and its subbasins, in that order.
struct TracerLedgers {
    std::string Name;
    bool Evaporating = false;
    std::vector<BasinLedger> Ledgers;
};

// Every ledger of a run: the water's of the basin and of each subbasin
// (named in `Names`), then each tracer's.
struct Ledgers {
    std::vector<BasinLedger> Water;
    std::vector<std::string> Names{"basin"};
    std::vector<TracerLedgers> Tracers;
    void Each(const std::function<void(BasinLedger&)>& act) {
        for (BasinLedger& ledger : Water) act(ledger);
        for (TracerLedgers& set : Tracers)
            for (BasinLedger& ledger : set.Ledgers) act(ledger);
    }
};

Ledgers LedgersOf(ModellApplication& app) {
    Ledgers all;
    all.Water.emplace_back(app);
    const SoilLedgerView soil = balance::PartsOf(app).Soil;
    const int subbasins = soil ? static_cast<int>(soil.SubbasinCellWeight().size()) - 1 : 0;
    for (int s = 1; s <= subbasins; ++s) {
        all.Water.emplace_back(app, s);
        all.Names.push_back("subbasin " + std::to_string(s));
    }
    for (int t = 1; t <= app.TracerCount && app.Tracers; ++t) {
        TracerLedgers set{app.Tracers[t].name, app.Tracers[t].evaporating != 0, {}};
        for (int s = 0; s <= subbasins; ++s) set.Ledgers.push_back(BasinLedger::ForTracer(app, t, s));
        all.Tracers.push_back(std::move(set));
    }
    return all;
}

constexpr double Limit = 1e-9;

// With -steps: a step in which `ledger` does not close, with its terms.
void ReportStep(const ModellApplication& app, const BasinLedger& ledger, const std::string& title, const char* unit) {
    if (!(std::fabs(ledger.StepResidual()) > Limit * ledger.StepScale())) return;
    std::printf("%s, %lld-%02lld-%02lld hour %lld: residual %.9g%s\n", title.c_str(),
                static_cast<long long>(app.CurrentYear), static_cast<long long>(app.CurrentMonth),
                static_cast<long long>(app.CurrentDay), static_cast<long long>(app.CurrentHour), ledger.StepResidual(),
                unit);
    for (const BasinLedger::Term& term : ledger.Terms())
        if (term.StepValue != 0) std::printf("    %-38s %.9g\n", term.Name.c_str(), term.StepValue);
}

// The ledgers book every step and close a period at the end of every year;
// `year` follows the year of the last step.
void BookEveryStep(ModellApplication& app, Ledgers& all, bool steps, int64_t& year) {
    app.AfterTimeStep = [&app, &all, steps, &year] {
        all.Each([](BasinLedger& ledger) { ledger.BookStep(); });
        year = app.CurrentYear;
        for (size_t l = 0; steps && l < all.Water.size(); ++l) ReportStep(app, all.Water[l], all.Names[l], " m3");
        for (size_t t = 0; steps && t < all.Tracers.size(); ++t)
            for (size_t l = 0; l < all.Tracers[t].Ledgers.size(); ++l)
                ReportStep(app, all.Tracers[t].Ledgers[l], "tracer " + all.Tracers[t].Name + ", " + all.Names[l], "");
        if (app.CurrentHour == 24 && app.CurrentDay == 31 && app.CurrentMonth == 12)
            all.Each([&app](BasinLedger& ledger) { ledger.ClosePeriod(std::to_string(app.CurrentYear)); });
    };
}

// Whether the run reached the end of its "[model_time]"; else a message.
bool RanToTheEnd(const ModellApplication& app, const Options& options, int steps) {
    const ModelSettings& period = app.Settings;
    const int64_t last = StepMinutes(app.CurrentYear, app.CurrentMonth, app.CurrentDay, app.CurrentHour);
    if (steps > 0 && last >= StepMinutes(period.EndYear, period.EndMonth, period.EndDay, period.EndHour)) return true;
    std::fprintf(stderr,
                 "ruvex_balance: the run of %s ended early: %lld steps, the last at %s, but [model_time] ends at "
                 "%s; the ledgers of part of a run are no balance of it\n",
                 options.Control.c_str(), static_cast<long long>(steps),
                 DateText(app.CurrentYear, app.CurrentMonth, app.CurrentDay, app.CurrentHour).c_str(),
                 DateText(period.EndYear, period.EndMonth, period.EndDay, period.EndHour).c_str());
    return false;
}

// A run that ends within a year closes that year where it ends; a run of
// more than one year gets the whole run as well.
void CloseTheRun(Ledgers& all, int64_t year) {
    all.Each([year](BasinLedger& ledger) {
        int booked = 0;
        for (const BasinLedger::Period& p : ledger.Periods()) booked += p.Steps;
        if (booked < ledger.Steps()) ledger.ClosePeriod(std::to_string(year) + " (to the run's end)");
    });
    const std::vector<BasinLedger::Period>& periods = all.Water[0].Periods();
    if (periods.size() > 1) {
        const std::string run =
            periods.front().Label.substr(0, 4) + " to " + periods.back().Label.substr(0, 4) + ", the whole run";
        all.Each([&run](BasinLedger& ledger) { ledger.AddRunPeriod(run); });
    }
}

// The water ledgers' tables; whether every one closes every period. A
// period without precipitation (a few dry days) is held to what moved in
// it.
bool PrintWater(const Ledgers& all) {
    bool closed = true;
    for (size_t k = 0; k < all.Water[0].Periods().size(); ++k) {
        for (size_t l = 0; l < all.Water.size(); ++l) std::printf("%s\n", all.Water[l].PeriodTableInMm(k, all.Names[l]).c_str());
        for (const BasinLedger& ledger : all.Water) {
            const BasinLedger::Period& period = ledger.Periods()[k];
            const double precipitation = ledger.PeriodTotal(k, "precipitation");
            const double scale = precipitation > 0 ? precipitation : period.Scale;
            if (!(std::fabs(period.Residual) <= Limit * scale)) closed = false;
        }
    }
    std::printf("the ledgers of the basin and its subbasins %s every year and over the run to %.0e of their "
                "precipitation\n",
                closed ? "close" : "do NOT close", Limit);
    return closed;
}

// The tracers' tables; whether every ledger closes every period.
bool PrintTracers(const Ledgers& all) {
    bool tracersClosed = true;
    for (const TracerLedgers& set : all.Tracers) {
        bool close = true;
        for (size_t k = 0; k < set.Ledgers[0].Periods().size(); ++k) {
            for (size_t l = 0; l < set.Ledgers.size(); ++l) {
                const std::string title = "tracer " + set.Name + " (" +
                                          (set.Evaporating ? "evaporating" : "non_evaporating") + "), " + all.Names[l];
                std::printf("%s\n", set.Ledgers[l].PeriodTableInMm(k, title).c_str());
                if (!(set.Ledgers[l].Periods()[k].Relative() <= Limit)) close = false;
            }
        }
        std::printf("the ledgers of tracer %s (%s) %s every year and over the run to %.0e of what moved\n",
                    set.Name.c_str(), set.Evaporating ? "evaporating" : "non_evaporating", close ? "close" : "do NOT close",
                    Limit);
        tracersClosed = tracersClosed && close;
    }
    return tracersClosed;
}

int Balance(const Options& options) {
    RemoveFiles removeFiles;
    const std::string copy = ControlCopy(options, removeFiles);
    const std::string control = copy.empty() ? options.Control : copy;
    balance::ModelRun process(std::filesystem::absolute(options.Directory).string(), "balance_diag.xml");
    // The model reads the tracers; with -non_evaporating each is held as an
    // amount before any sub-model sets it up.
    if (options.Amounts) {
        process.App.AfterTracersRead = [](int count, TracerInfo* tracers) {
            for (int t = 1; t <= count && tracers; ++t) tracers[t].evaporating = 0;
        };
    }
    // The model's own copy of the control file that it keeps while it runs.
    // Only when this run wrote it: a run refused at the lock of its folders
    // leaves the live run's copy alone.
    if (copy.empty()) process.RemoveCompiledCopy = control + "_0.$$$";
    int code = process.Init(control);
    if (!copy.empty()) std::filesystem::remove(copy);
    if (code != 0) {
        std::fprintf(stderr, "ruvex_balance: the set-up of %s ended with code %d\n%s", options.Control.c_str(), code,
                     process.Console.str().c_str());
        return 2;
    }
    ModellApplication& app = process.App;
    // Every ledger counts the cells of the soil model's subbasins.
    if (!balance::PartsOf(app).Soil) {
        std::fprintf(stderr,
                     "ruvex_balance: %s runs without the soil model (\"[unsatzon_model]\" is off): the ledgers count "
                     "the cells of its subbasins, so there is no balance to draw\n",
                     options.Control.c_str());
        return 2;
    }
    Ledgers all = LedgersOf(app);
    // The ledgers open before the first step, so that a year's sums hold
    // every one of its steps.
    all.Each([](BasinLedger& ledger) { ledger.Open(); });
    int64_t year = 0;
    BookEveryStep(app, all, options.Steps, year);
    // The run's own end code: data that end before the end of the period
    // (55) end it early without a thrown code.
    code = 0;
    try {
        code = app.run();
    } catch (int thrown) {
        code = thrown;
    }
    app.AfterTimeStep = nullptr;
    if (code != 0) {
        std::fprintf(stderr, "ruvex_balance: the run of %s ended with code %d after %lld steps\n%s",
                     options.Control.c_str(), code, static_cast<long long>(all.Water[0].Steps()),
                     process.Console.str().c_str());
        return 2;
    }
    if (!RanToTheEnd(app, options, all.Water[0].Steps())) return 2;
    CloseTheRun(all, year);
    const bool closed = PrintWater(all);
    const bool tracersClosed = PrintTracers(all);
    return closed && tracersClosed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ReadArguments(argc, argv, &options)) return 2;
    try {
        return Balance(options);
    } catch (int code) {
        std::fprintf(stderr, "ruvex_balance: the run of %s in %s ended with code %d\n", options.Control.c_str(),
                     options.Directory.c_str(), code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ruvex_balance: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "ruvex_balance: the run of %s in %s failed\n", options.Control.c_str(),
                     options.Directory.c_str());
    }
    return 2;
}
