/*
 * Keeps a water balance for one subbasin, or the whole basin, as a list of named terms. Each term
 * reads its current value through a stored function and is an inflow, an outflow, a store or moved
 * water. Open records the stores' starting amounts, and BookStep is called once per step after it.
 * BookStep books each term and measures the step's residual against its size. ClosePeriod and
 * AddRunPeriod take snapshots of the totals, which the table methods format in m3 or in mm over
 * BasinArea.
 */
#include "balance/basin_ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "balance/ledger_sections.h"

namespace balance {

// The terms of every sub-model that is on, section by section: what enters,
// what leaves, what is stored. A subbasin's ledger ends where its runoff is
// handed to the routing, which stays out of it; surface routing's flows
// across its border enter it as what flowed onto its cells less what flowed
// off them. The groundwater model joins it when it runs one sub-step per
// step: the flows across the border and the cells' balance residuals are
// then those of the heads and balances the step ends with.
BasinLedger::BasinLedger(ModellApplication& app, int subbasin) {
    LedgerScope scope = ScopeOf(app, subbasin, BasinArea);
    const SoilLedgerView& soil = scope.Parts.Soil;
    // With no soil model, or one that takes no water, the area 0 marks the ledger empty: no term
    // is added, and PeriodTableInMm then returns "".
    if (!soil || !soil.TakesWater()) {
        BasinArea = 0;
        return;
    }
    // A subbasin keeps the groundwater model only with one soil sub-step; subbasin 0 always keeps
    // it.
    const bool bordered = subbasin > 0 && scope.Parts.Groundwater && soil.GetSubSteps() == 1;
    if (subbasin > 0 && !bordered) scope.Parts.Groundwater = GroundwaterLedgerView();

    // The order of these calls fixes the order of the terms in every table and period.
    AddPrecipitation(*this, scope);
    AddIrrigation(*this, scope);
    AddGlacierMelt(*this, scope);
    AddGroundwaterSources(*this, scope, bordered);
    AddSurfaceAcrossTheBorder(*this, scope);

    AddEvaporation(*this, scope);
    AddRoutingWater(*this, scope);

    AddSurfaceAndSoilStores(*this, scope);
    AddGroundwaterExchange(*this, scope);
}

void BasinLedger::Rekind(const std::string& name, Kind kind) {
    // Every term of that name changes kind, in case there are several.
    for (Term& term : TermList)
        if (term.Name == name) term.kind = kind;
}

bool BasinLedger::Has(const std::string& name) const {
    for (const Term& term : TermList)
        if (term.Name == name) return true;
    return false;
}

// Duplicate names are not checked; callers use Has, and TotalOf finds the first term of a name.
void BasinLedger::Add(const std::string& name, Kind kind, std::function<double()> value) {
    Term term;
    term.Name = name;
    term.kind = kind;
    term.Value = std::move(value);
    TermList.push_back(std::move(term));
}

void BasinLedger::Open() {
    // The open actions run before the stores are read, so their values are those the stores open
    // with.
    for (const auto& action : OpenActions) action();
    for (Term& t : TermList) {
        if (t.kind != Kind::Store) continue;
        // All four are set alike, so the first step's change and every period are measured from
        // this amount.
        t.Start = t.Previous = t.Now = t.PeriodHeld = t.Value();
    }
}

void BasinLedger::BookStep() {
    for (const auto& action : StepActions) action();
    double in = 0, out = 0, change = 0, largestChange = 0, held = 0;
    for (Term& t : TermList) {
        if (t.kind == Kind::Store) {
            // What the stores held at both ends of the step, as absolute amounts, sets the
            // round-off allowance below.
            held += std::fabs(t.Previous);
            t.Now = t.Value();
            held += std::fabs(t.Now);
            t.StepValue = t.Now - t.Previous;
            t.Previous = t.Now;
            t.Total = t.Now - t.Start;
            t.Largest = std::max(t.Largest, std::fabs(t.Total));
            change += t.StepValue;
            largestChange = std::max(largestChange, std::fabs(t.StepValue));
        } else {
            // A flow's value is its amount for this step, added to its total; "moved" terms count
            // neither as in nor as out.
            t.StepValue = t.Value();
            t.Total += t.StepValue;
            if (t.kind == Kind::In) in += t.StepValue;
            if (t.kind == Kind::Out) out += t.StepValue;
        }
    }
    ++StepCount;
    // In 10, out 6 and a store change of 3.9 give a residual of 0.1.
    LastStepResidual = in - out - change;
    // The scale is the largest of the inflow, the outflow and the largest single store change;
    // with the numbers above it is 10, so the relative residual is 0.01.
    LastStepScale = std::max({std::fabs(in), std::fabs(out), largestChange});
    // A step in which nothing moved has a scale of 0 and does not count toward the worst step.
    if (LastStepScale > 0) {
        // A store's change is the difference of what it held at both ends
        // of the step, each a sum over many cells: it carries their
        // round-off, which a step that moves little cannot resolve. Only a
        // residual beyond that counts.
        const double roundOff = 16 * std::numeric_limits<double>::epsilon() * held;
        // Stores holding 1e12 m3 in all allow 16 × 2.2e-16 × 1e12, about 0.0036 m3, so a residual
        // of that size counts as 0.
        const double relative = std::max(std::fabs(LastStepResidual) - roundOff, 0.0) / LastStepScale;
        WorstStep = std::max(WorstStep, relative);
        PeriodWorstStep = std::max(PeriodWorstStep, relative);
    }
}

// The residual is signed, in less out less store changes, while in and out enter the scale as sums
// of absolute values; "moved" terms enter neither.
void BasinLedger::Sums(const std::function<double(const Term&)>& total, double& residual, double& scale) const {
    double in = 0, out = 0, largestChange = 0;
    residual = 0;
    for (const Term& t : TermList) {
        const double value = total(t);
        if (t.kind == Kind::In) residual += value, in += std::fabs(value);
        if (t.kind == Kind::Out) residual -= value, out += std::fabs(value);
        if (t.kind == Kind::Store) residual -= value, largestChange = std::max(largestChange, std::fabs(value));
    }
    scale = std::max({in, out, largestChange});
}

// RunResidual and RunScale each run Sums over the run totals and return one of its two results.
double BasinLedger::RunResidual() const {
    double residual = 0, scale = 0;
    Sums([](const Term& t) { return t.Total; }, residual, scale);
    return residual;
}

double BasinLedger::RunScale() const {
    double residual = 0, scale = 0;
    Sums([](const Term& t) { return t.Total; }, residual, scale);
    return scale;
}

void BasinLedger::ClosePeriod(const std::string& label) {
    Period period;
    period.Label = label;
    // The period covers the steps and totals since the last close, taken against PeriodBase.
    period.Steps = StepCount - PeriodStartStep;
    period.WorstStep = PeriodWorstStep;
    Sums([](const Term& t) { return t.Total - t.PeriodBase; }, period.Residual, period.Scale);
    for (Term& t : TermList) {
        period.Totals.push_back(t.Total - t.PeriodBase);
        // PeriodHeld was set by Open or by the previous close, so this is what the store held when
        // the period began.
        period.HeldAtStart.push_back(t.kind == Kind::Store ? t.PeriodHeld : 0.0);
        period.HeldAtEnd.push_back(t.kind == Kind::Store ? t.Now : 0.0);
        // The bases move up to now, so the next period starts from here.
        t.PeriodBase = t.Total;
        t.PeriodHeld = t.Now;
    }
    PeriodList.push_back(std::move(period));
    PeriodStartStep = StepCount;
    PeriodWorstStep = 0;
}

// Unlike ClosePeriod, this resets nothing; it covers the whole run from the stores' opening
// amounts.
void BasinLedger::AddRunPeriod(const std::string& label) {
    Period period;
    period.Label = label;
    period.Steps = StepCount;
    period.WorstStep = WorstStep;
    Sums([](const Term& t) { return t.Total; }, period.Residual, period.Scale);
    for (const Term& t : TermList) {
        period.Totals.push_back(t.Total);
        period.HeldAtStart.push_back(t.kind == Kind::Store ? t.Start : 0.0);
        period.HeldAtEnd.push_back(t.kind == Kind::Store ? t.Now : 0.0);
    }
    PeriodList.push_back(std::move(period));
}

// An unknown name gives 0, the same as a term that moved nothing.
double BasinLedger::TotalOf(const std::string& name) const {
    for (const Term& t : TermList)
        if (t.Name == name) return t.Total;
    return 0;
}

double BasinLedger::LargestOf(const std::string& name) const {
    for (const Term& t : TermList)
        if (t.Name == name) return t.Largest;
    return 0;
}

std::string BasinLedger::Table() const {
    std::ostringstream out;
    char line[200];
    // Lines go through a 200-character buffer; snprintf cuts off a longer line.
    std::snprintf(line, sizeof line, "%-34s %6s %22s %22s\n", "term [m3]", "kind", "over the run", "last step");
    out << line;
    for (const Term& t : TermList) {
        const char* kind = t.kind == Kind::In      ? "in"
                           : t.kind == Kind::Out   ? "out"
                           : t.kind == Kind::Store ? "change"
                                                   : "moved";
        std::snprintf(line, sizeof line, "%-34s %6s %22.12g %22.12g\n", t.Name.c_str(), kind, t.Total, t.StepValue);
        out << line;
    }
    std::snprintf(line, sizeof line, "%-34s %6s %22.12g %22.12g\n", "residual (in - out - change)", "", RunResidual(),
                  LastStepResidual);
    out << line;
    std::snprintf(line, sizeof line,
                  "%d steps over %.6g m2; relative residual %.3g over the run, "
                  "%.3g worst step\n",
                  StepCount, BasinArea, RunScale() > 0 ? std::fabs(RunResidual()) / RunScale() : 0.0, WorstStep);
    out << line;
    return out.str();
}

std::string BasinLedger::PeriodTable(size_t k) const {
    // An index without a closed period gives an empty table.
    if (k >= PeriodList.size()) return "";
    const Period& period = PeriodList[k];
    std::ostringstream out;
    char line[200];
    std::snprintf(line, sizeof line, "%s\n%-34s %6s %22s %22s\n", period.Label.c_str(), "term [m3]", "kind",
                  "over the period", "held at its end");
    out << line;
    for (size_t i = 0; i < TermList.size(); ++i) {
        const Term& t = TermList[i];
        const bool store = t.kind == Kind::Store;
        const char* kind = t.kind == Kind::In ? "in" : t.kind == Kind::Out ? "out" : store ? "change" : "moved";
        std::snprintf(line, sizeof line, "%-34s %6s %22.12g ", t.Name.c_str(), kind, period.Totals[i]);
        out << line;
        // Only stores show the amount held at the period's end.
        if (store) {
            std::snprintf(line, sizeof line, "%22.12g", period.HeldAtEnd[i]);
            out << line;
        }
        out << "\n";
    }
    std::snprintf(line, sizeof line,
                  "%-34s %6s %22.12g\n%d steps; relative residual %.3g over the period, %.3g worst step\n",
                  "residual (in - out - change)", "", period.Residual, period.Steps, period.Relative(),
                  period.WorstStep);
    out << line;
    return out.str();
}

double BasinLedger::PeriodTotal(size_t k, const std::string& name) const {
    if (k >= PeriodList.size()) return 0;
    for (size_t i = 0; i < TermList.size(); ++i)
        if (TermList[i].Name == name) return PeriodList[k].Totals[i];
    return 0;
}

std::string BasinLedger::PeriodTableInMm(size_t k, const std::string& title) const {
    // An area of 0 or less gives no table, as does an area that is not a number.
    if (k >= PeriodList.size() || !(BasinArea > 0)) return "";
    const Period& period = PeriodList[k];
    // Dividing m3 by the area in m2 and multiplying by 1000 gives mm: over 2e6 m2, 1 m3 is 0.0005
    // mm.
    const double mm = 1000 / BasinArea;
    std::ostringstream out;
    char line[240];
    std::snprintf(line, sizeof line, "%s, %s (%.4g km2, %d steps)\n%-38s %6s %14s %14s %14s\n", title.c_str(),
                  period.Label.c_str(), BasinArea / 1e6, period.Steps, ("term [" + Unit + "]").c_str(), "kind", "in/out/change",
                  "held at start", "held at end");
    out << line;
    for (size_t i = 0; i < TermList.size(); ++i) {
        const Term& t = TermList[i];
        const bool store = t.kind == Kind::Store;
        const char* kind = t.kind == Kind::In ? "in" : t.kind == Kind::Out ? "out" : store ? "change" : "moved";
        std::snprintf(line, sizeof line, "%-38s %6s %14.4f", t.Name.c_str(), kind, period.Totals[i] * mm);
        out << line;
        if (store) {
            std::snprintf(line, sizeof line, " %14.4f %14.4f", period.HeldAtStart[i] * mm, period.HeldAtEnd[i] * mm);
            out << line;
        }
        out << "\n";
    }
    // A ledger without a "precipitation" term gets 0 here, and its ratio shows as 0.
    const double precipitation = PeriodTotal(k, "precipitation");
    std::snprintf(line, sizeof line, "%-38s %6s %14.3e\n%-38s %6s %14.3e\n%-38s %6s %14.3e\n",
                  "residual (in - out - change)", "", period.Residual * mm, "residual / precipitation", "",
                  precipitation > 0 ? period.Residual / precipitation : 0.0, "residual / what moved", "",
                  period.Relative());
    out << line;
    return out.str();
}

}  // namespace balance
