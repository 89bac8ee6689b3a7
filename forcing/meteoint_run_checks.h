#pragma once
// Checks of the meteorological inputs against the run as a whole: the
// records' step against the steps of the sub-models, and the end of the data
// against the end date of the run.

#include <cstdint>
#include <string>
#include <vector>

#include "forcing/meteoint_files.h"

class DiagnosticsWriter;
class meteointerpol;

// The time step of a switched-on sub-model and the section it comes from.
struct SubModelStep {
    std::string Section;
    double Minutes = 0;
};

// Code of a sub-model step shorter than the records' step.
inline constexpr int SubModelStepTooShortCode = 63;

// A sub-model step shorter than the step between the records of the inputs
// would run the sub-model once per record with its shorter step: refused
// (FATAL, code 63), naming the section, both steps and the input's file.
// `clock` is the input that gives the model's dates; nothing is checked when
// its step is unknown (a single record).
void CheckSubModelSteps(DiagnosticsWriter* writer, const meteointerpol& clock, const std::vector<SubModelStep>& steps);

// One WARNING per input whose data ended before the end date of the run,
// naming the input, its file, the last date it holds and the end date.
// Returns MeteoDataEndedEarlyCode when there was one, else 0.
int ReportDataEndedEarly(DiagnosticsWriter* writer, meteointerpol* const* inputs, int count, const MeteoDate& end);
