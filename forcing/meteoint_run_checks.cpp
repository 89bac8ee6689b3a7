/*
 * Checks made around a run. Each sub-model's time step has to be at least the step between the
 * records of the deciding input, or the run stops with an error code. When some inputs' data end
 * before the end date, one warning names them together with the inputs whose data go on.
 */
#include "forcing/meteoint_run_checks.h"

#include "forcing/meteoint.h"
#include "forcing/meteoint_files_text.h"
#include "framework/diagnostics_writer.h"

// Records every 24 h give 1440 minutes, so a 60-minute sub-model step throws. A record step of 0
// or less skips the check. Only the first step that is too short is reported.
void CheckSubModelSteps(DiagnosticsWriter* writer, const meteointerpol& clock, const std::vector<SubModelStep>& steps) {
    const int64_t hours = clock.RecordStepHours();
    if (hours <= 0) return;
    const double recordMinutes = 60.0 * static_cast<double>(hours);
    for (const SubModelStep& step : steps) {
        if (step.Minutes >= recordMinutes - 1e-6) continue;
        if (writer) {
            *writer << "FATAL: \nthe time step of " << step.Minutes << " minutes in [" << step.Section
                    << "] is shorter than the step of " << recordMinutes << " minutes between the records of "
                    << clock.ModuleName << " (" << clock.DecidingFileName()
                    << "): the sub-model would run once per record with its shorter step; give it a time step of "
                       "at least "
                    << recordMinutes << " minutes or records at its own step[end-entry]";
        }
        throw SubModelStepTooShortCode;
    }
}

// Null entries are skipped. The first early-ended input is written plainly and each later one with
// "; the data of " before it. The result is 0 when none ended early, otherwise
// MeteoDataEndedEarlyCode.
int ReportDataEndedEarly(DiagnosticsWriter* writer, meteointerpol* const* inputs, int count, const MeteoDate& end) {
    // One WARNING for the cause: every input whose data end early, each with
    // its file and last record, and the inputs whose data go on.
    std::string ended, goOn;
    for (int i = 0; i < count; ++i) {
        meteointerpol* input = inputs[i];
        if (!input) continue;
        if (!input->DataEndedBeforeEndDate()) {
            goOn += (goOn.empty() ? "" : ", ") + input->ModuleName;
            continue;
        }
        MeteoDate last;
        input->GetActualDate(&last.Hour, &last.Day, &last.Month, &last.Year);
        ended += std::string(ended.empty() ? "" : "; the data of ") + input->ModuleName + " end with the record of " +
                 meteofiles::DateText(last) + " h in " + input->DecidingFileName();
    }
    if (ended.empty()) return 0;
    if (writer) {
        *writer << "WARNING: the data of " << ended << ", before the end date " << meteofiles::DateText(end)
                << " h of [model_time]" << (goOn.empty() ? std::string() : ", while those of " + goOn + " go on")
                << ": the run ended there, with exit code " << MeteoDataEndedEarlyCode << "[end-entry]";
    }
    return MeteoDataEndedEarlyCode;
}
