/*
 * Keeps one process-wide map from cause text to how often it was named and when it was first
 * named. For WARNING causes it also keeps their label and the step of their latest report.
 * NoteReportStep sets the step text that CountReport copies into each report. RepeatedReports
 * reads the map back in first-report order, and ForgetReports empties it.
 */
#include "framework/reported_causes.h"

#include <map>

namespace {

// Order is set once, when the cause is first named. Label is taken only if CountReport is the
// first to name the cause.
struct Cause {
    int64_t Count = 0;
    size_t Order = 0;
    bool Counted = false;  // a WARNING's cause, summed up at the run's end
    std::string Label;
    std::string LastStep;
};

struct Registry {
    std::map<std::string, Cause> Causes;
    std::string Step;
};

Registry& Reported() {
    static Registry registry;
    return registry;
}

}  // namespace

bool FirstReport(const std::string& cause) {
    Cause& entry = Reported().Causes[cause];
    // Order is the map's size right after insertion. The map only grows until ForgetReports, so
    // first reports are numbered 1, 2, 3, ... in arrival order.
    if (entry.Count == 0) entry.Order = Reported().Causes.size();
    return ++entry.Count == 1;
}

bool CountReport(const std::string& cause, const std::string& label) {
    Registry& registry = Reported();
    Cause& entry = registry.Causes[cause];
    if (entry.Count == 0) {
        entry.Order = registry.Causes.size();
        entry.Label = label;
    }
    entry.Counted = true;
    entry.LastStep = registry.Step;
    return ++entry.Count == 1;
}

void NoteReportStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    Reported().Step = std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
                      std::to_string(hour) + " h";
}

void ForgetReports() {
    Reported().Causes.clear();
    Reported().Step.clear();
}

std::vector<RepeatedReport> RepeatedReports() {
    std::map<size_t, RepeatedReport> ordered;
    for (const auto& [key, cause] : Reported().Causes) {
        // Repeats leaves out the first report: a cause counted 4 times gives 3. Keying by Order
        // brings back the arrival order that the text-keyed map loses.
        if (cause.Counted && cause.Count > 1) ordered[cause.Order] = {cause.Label, cause.Count - 1, cause.LastStep};
    }
    std::vector<RepeatedReport> repeated;
    for (auto& [order, report] : ordered) repeated.push_back(std::move(report));
    return repeated;
}

std::string StateDateCause(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return "state date " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " +
           std::to_string(hour);
}
