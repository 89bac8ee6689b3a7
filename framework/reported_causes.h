#pragma once
// Causes already reported in the current run. A WARNING is shown on the
// console once per cause: the diagnostics writer counts every later one of
// the same cause (the same text, or the cause its writer names), and the
// run's end names each cause that came again with its count and the step of
// its last one. A component whose WARNING another one may already have given
// for the same cause in other words asks before it writes (FirstReport).

#include <cstdint>
#include <string>
#include <vector>

// True the first time `cause` is named since the last ForgetReports.
bool FirstReport(const std::string& cause);
// A WARNING of `cause`: true the first time since the last ForgetReports;
// every later one is counted, with the step in progress. `label` names the
// cause in the run's summary.
bool CountReport(const std::string& cause, const std::string& label);
// The step the time loop is in ("1.1.2019 2 h"); none before the first step.
void NoteReportStep(int64_t hour, int64_t day, int64_t month, int64_t year);
// A new run begins: every cause may be reported again, nothing is counted.
void ForgetReports();

// A cause whose WARNING came more than once, in the order of its first one.
struct RepeatedReport {
    std::string Label;
    int64_t Repeats = 0;   // the WARNINGs after the first
    std::string LastStep;  // the step of the last one; empty: before the first step
};
std::vector<RepeatedReport> RepeatedReports();

// The cause "the state of this date is not the one before the run's start",
// which the soil model's state and the end state's record both find.
std::string StateDateCause(int64_t year, int64_t month, int64_t day, int64_t hour);
