// The water balance of a run, year by year and over the whole run, for the
// basin and for each of its subbasins, and beside it the ledger of every
// tracer over every store from the land surface through the soil and the
// aquifer and, for the basin, the channels and reservoirs to the outlet:
// the application is stepped in this process on a control file, and the
// ledgers read its state after every step (see support/basin_ledger.h). `make balance` runs it on the example basin,
// once as it is and once with every tracer held as an amount.
//
//     ruvex_balance [-steps] [-non_evaporating] [-until YYYY-MM-DD] [control file [directory]]
//
// With -steps it also lists every step in which a ledger does not close to
// 1e-9 of what moved in it, with the terms of that step. With
// -non_evaporating every tracer of the control file that evaporates is
// taken as one that does not (held as an amount), and a control file that
// sets "$warm" to 1 starts cold: a state holds its tracers as it was written
// (the example's tritium as a concentration) and is refused in the other
// formulation. With -until the run ends
// with the last hour of that day (a short run to look at quickly). Either
// makes the run read a copy of the control file, written beside it and
// removed once read.
//
// The run writes its outputs as `ruvex` would. The tables give every term in
// mm (tracers: concentration x mm) over the ledger's area; the exit code is 0
// when the basin's ledger and every subbasin's close every year and over the
// run to 1e-9 of what moved (water: of their precipitation, if any fell) for
// the water and for every tracer, else 1 (2 when the run itself fails).

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "framework/tracer_info.h"
#include "soil/unsatzon.h"
#include "support/basin_ledger.h"
#include "support/in_process_run.h"

using testsupport::BasinLedger;

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool steps = false, amounts = false;
    int untilYear = 0, untilMonth = 0, untilDay = 0;
    while (!arguments.empty() && !arguments[0].empty() && arguments[0][0] == '-') {
        if (arguments[0] == "-steps" || arguments[0] == "-non_evaporating") {
            (arguments[0] == "-steps" ? steps : amounts) = true;
        } else if (arguments[0] == "-until" && arguments.size() > 1 &&
                   std::sscanf(arguments[1].c_str(), "%d-%d-%d", &untilYear, &untilMonth, &untilDay) == 3 &&
                   untilMonth >= 1 && untilMonth <= 12 && untilDay >= 1 && untilDay <= 31) {
            arguments.erase(arguments.begin());
        } else {
            std::fprintf(stderr,
                         "usage: ruvex_balance [-steps] [-non_evaporating] [-until YYYY-MM-DD] [control file "
                         "[directory]]\n");
            return 2;
        }
        arguments.erase(arguments.begin());
    }
    std::string control = arguments.size() > 0 ? arguments[0] : "basin.ctl";
    const std::string directory = arguments.size() > 1 ? arguments[1] : ".";
    constexpr double Limit = 1e-9;

    std::string copy;
    if (amounts || untilYear > 0) {
        // Every tracer line of the section "[substance_transport]" with
        // " evaporating " becomes " non_evaporating "; the end of the
        // section "[model_time]" (its lines 5 to 8: hour, day, month,
        // year) becomes the last hour of the day asked for.
        const std::filesystem::path original = std::filesystem::path(directory) / control;
        std::ifstream in(original);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", original.string().c_str());
            return 2;
        }
        std::ostringstream text;
        std::string line;
        bool section = false, time = false;
        int timeLine = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                section = amounts && line.rfind("[substance_transport]", 0) == 0;
                time = untilYear > 0 && line.rfind("[model_time]", 0) == 0;
                timeLine = 0;
                text << line << "\n";
                continue;
            }
            for (size_t at; section && (at = line.find(" evaporating ")) != std::string::npos;)
                line.replace(at, 13, " non_evaporating ");
            if (amounts && line.rfind("$set $warm = 1", 0) == 0) line.replace(0, 14, "$set $warm = 0");
            const size_t word = line.find_first_not_of(" \t");
            if (time && word != std::string::npos && line[word] != '#' && ++timeLine >= 5 && timeLine <= 8) {
                const int values[4] = {24, untilDay, untilMonth, untilYear};
                const size_t end = line.find_first_of(" \t#", word);
                line.replace(word, (end == std::string::npos ? line.size() : end) - word,
                             std::to_string(values[timeLine - 5]));
            }
            text << line << "\n";
        }
        copy = (original.parent_path() / ("balance_" + original.filename().string())).string();
        std::ofstream(copy) << text.str();
        control = std::filesystem::path(copy).filename().string();
    }

    testsupport::InProcessRun process(std::filesystem::absolute(directory).string(), "balance_diag.xml");
    int code = process.Init(control);
    if (!copy.empty()) std::filesystem::remove(copy);
    // The model's own copy of the control file that it keeps while it runs.
    struct RemoveCopy {
        std::string Name;
        ~RemoveCopy() {
            std::error_code ignored;
            if (!Name.empty()) std::filesystem::remove(Name + "_0.$$$", ignored);
        }
    } removeCopy{(std::filesystem::path(directory) / control).string()};
    if (code != 0) {
        std::fprintf(stderr, "the set-up of %s ended with code %d\n%s", control.c_str(), code,
                     process.Console.str().c_str());
        return 2;
    }
    ModellApplication& app = process.App;
    std::vector<BasinLedger> ledgers{BasinLedger(app)};
    std::vector<std::string> names{"basin"};
    const unsatzonmodellklasse* soil = app.UnsaturatedZone;
    const int subbasins = soil ? static_cast<int>(soil->SubbasinCellWeight.size()) - 1 : 0;
    for (int s = 1; s <= subbasins; ++s) {
        ledgers.emplace_back(app, s);
        names.push_back("subbasin " + std::to_string(s));
    }
    // Per tracer the ledgers of the basin and its subbasins, in that order.
    struct TracerLedgers {
        std::string Name;
        bool Evaporating = false;
        std::vector<BasinLedger> Ledgers;
    };
    std::vector<TracerLedgers> tracers;
    for (int t = 1; t <= app.TracerCount && app.Tracers; ++t) {
        TracerLedgers set{app.Tracers[t].name, app.Tracers[t].evaporating != 0, {}};
        for (int s = 0; s <= subbasins; ++s) set.Ledgers.push_back(BasinLedger::ForTracer(app, t, s));
        tracers.push_back(std::move(set));
    }
    // Every ledger: the water's, then each tracer's.
    const auto everyLedger = [&](const std::function<void(BasinLedger&)>& act) {
        for (BasinLedger& ledger : ledgers) act(ledger);
        for (TracerLedgers& set : tracers)
            for (BasinLedger& ledger : set.Ledgers) act(ledger);
    };
    // With -steps: a step in which `ledger` does not close, with its terms.
    const auto reportStep = [&](const BasinLedger& ledger, const std::string& title, const char* unit) {
        if (!(std::fabs(ledger.StepResidual()) > Limit * ledger.StepScale())) return;
        std::printf("%s, %lld-%02lld-%02lld hour %lld: residual %.9g%s\n", title.c_str(),
                    static_cast<long long>(app.CurrentYear), static_cast<long long>(app.CurrentMonth),
                    static_cast<long long>(app.CurrentDay), static_cast<long long>(app.CurrentHour),
                    ledger.StepResidual(), unit);
        for (const BasinLedger::Term& term : ledger.Terms())
            if (term.StepValue != 0) std::printf("    %-38s %.9g\n", term.Name.c_str(), term.StepValue);
    };
    // The ledgers open before the first step, so that a year's sums hold
    // every one of its steps.
    everyLedger([](BasinLedger& ledger) { ledger.Open(); });
    int64_t year = 0;
    app.AfterTimeStep = [&] {
        everyLedger([](BasinLedger& ledger) { ledger.BookStep(); });
        year = app.CurrentYear;
        for (size_t l = 0; steps && l < ledgers.size(); ++l) reportStep(ledgers[l], names[l], " m3");
        for (size_t t = 0; steps && t < tracers.size(); ++t)
            for (size_t l = 0; l < tracers[t].Ledgers.size(); ++l)
                reportStep(tracers[t].Ledgers[l], "tracer " + tracers[t].Name + ", " + names[l], "");
        if (app.CurrentHour == 24 && app.CurrentDay == 31 && app.CurrentMonth == 12)
            everyLedger([&app](BasinLedger& ledger) { ledger.ClosePeriod(std::to_string(app.CurrentYear)); });
    };
    code = process.Run();
    app.AfterTimeStep = nullptr;
    if (code != 0) {
        std::fprintf(stderr, "the run ended with code %d\n%s", code, process.Console.str().c_str());
        return 2;
    }
    // A run that ends within a year closes that year where it ends.
    everyLedger([year](BasinLedger& ledger) {
        int booked = 0;
        for (const BasinLedger::Period& p : ledger.Periods()) booked += p.Steps;
        if (booked < ledger.Steps()) ledger.ClosePeriod(std::to_string(year) + " (to the run's end)");
    });
    // A run of more than one year: the whole run as well.
    if (ledgers[0].Periods().size() > 1) {
        const std::string run = ledgers[0].Periods().front().Label.substr(0, 4) + " to " +
                                ledgers[0].Periods().back().Label.substr(0, 4) + ", the whole run";
        everyLedger([&run](BasinLedger& ledger) { ledger.AddRunPeriod(run); });
    }

    bool closed = true;
    for (size_t k = 0; k < ledgers[0].Periods().size(); ++k) {
        for (size_t l = 0; l < ledgers.size(); ++l) {
            std::printf("%s\n", ledgers[l].PeriodTableInMm(k, names[l]).c_str());
        }
        for (size_t l = 0; l < ledgers.size(); ++l) {
            // A period without precipitation (a few dry days) is held to
            // what moved in it.
            const BasinLedger::Period& period = ledgers[l].Periods()[k];
            const double precipitation = ledgers[l].PeriodTotal(k, "precipitation");
            const double scale = precipitation > 0 ? precipitation : period.Scale;
            if (!(std::fabs(period.Residual) <= Limit * scale)) closed = false;
        }
    }
    std::printf("the ledgers of the basin and its subbasins %s every year and over the run to %.0e of their "
                "precipitation\n",
                closed ? "close" : "do NOT close", Limit);
    bool tracersClosed = true;
    for (const TracerLedgers& set : tracers) {
        bool close = true;
        for (size_t k = 0; k < set.Ledgers[0].Periods().size(); ++k) {
            for (size_t l = 0; l < set.Ledgers.size(); ++l) {
                const std::string title = "tracer " + set.Name + " (" +
                                          (set.Evaporating ? "evaporating" : "non_evaporating") + "), " + names[l];
                std::printf("%s\n", set.Ledgers[l].PeriodTableInMm(k, title).c_str());
                if (!(set.Ledgers[l].Periods()[k].Relative() <= Limit)) close = false;
            }
        }
        std::printf("the ledgers of tracer %s (%s) %s every year and over the run to %.0e of what moved\n",
                    set.Name.c_str(),
                    set.Evaporating ? "evaporating" : "non_evaporating", close ? "close" : "do NOT close", Limit);
        tracersClosed = tracersClosed && close;
    }
    return closed && tracersClosed ? 0 : 1;
}
