#pragma once
// Causes already reported in the current run: a component whose WARNING
// another one may already have given for the same cause asks before it
// writes, so that each cause is reported once.

#include <cstdint>
#include <string>

// True the first time `cause` is named since the last ForgetReports.
bool FirstReport(const std::string& cause);
// A new run begins: every cause may be reported again.
void ForgetReports();

// The cause "the state of this date is not the one before the run's start",
// which the soil model's state and the end state's record both find.
std::string StateDateCause(int64_t year, int64_t month, int64_t day, int64_t hour);
