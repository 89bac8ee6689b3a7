#include "framework/reported_causes.h"

#include <set>

namespace {

std::set<std::string>& Reported() {
    static std::set<std::string> causes;
    return causes;
}

}  // namespace

bool FirstReport(const std::string& cause) { return Reported().insert(cause).second; }

void ForgetReports() { Reported().clear(); }

std::string StateDateCause(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return "state date " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " +
           std::to_string(hour);
}
