/*
 * Keeps the readers of one meteorological input side by side: up to two station files, a
 * regression file and a grid list, each opened at the start date and each setting the shared
 * current date when it is opened. ReadNextStep advances the file that decides the date, then the
 * files that must follow it, and compares their dates; CheckAgainstEnd then sets the end flags,
 * and for a regression file or grid list it also checks the hour convention and the step between
 * records. The hour convention must be set before any file is opened, station file 0 must be
 * opened before file 1, and ResetToStart rewinds every opened reader together.
 */
#include "forcing/meteoint_files_set.h"

#include <utility>

#include "forcing/meteoint_files_text.h"
#include "framework/diagnostics_writer.h"

using namespace meteofiles;

namespace {
// Frames the regression date error message.
const std::string Rule(77, '-');
}  // namespace

MeteoFileSet::MeteoFileSet(DiagnosticsWriter* writer, std::string inputName, int32_t method, double noDataBound,
                           const MeteoDate& startDate)
    : Writer(writer),
      InputName(std::move(inputName)),
      MethodNumber(method),
      NoDataBound(noDataBound),
      StartDate(startDate),
      Current(startDate),
      Previous(startDate) {
    METEOFILES_CHECK(method >= 1 && method <= 12);
}

int MeteoFileSet::StationFileCount(int32_t method) {
    // Worked: method 6 or 8 gives 2, methods 2, 9, 0 or 13 give 0, method 3 gives 1.
    if (method == 6 || method == 8) return 2;
    if (method < 1 || method > 12 || method == 2 || method == 9) return 0;
    return 1;
}

StationFileReader& MeteoFileSet::OpenStationFile(int f, const std::string& fileName, int64_t additionalColumns,
                                                 int64_t bufferBytes) {
    METEOFILES_CHECK(f >= 0 && f < StationFileCount(MethodNumber));
    // File 1 is compared with file 0, so file 0 must already be open.
    METEOFILES_CHECK(f == 0 || Stations[0] != nullptr);
    auto reader = std::make_unique<StationFileReader>(Writer, InputName, fileName, additionalColumns, NoDataBound,
                                                      bufferBytes);
    // The convention is copied into the reader before the start row is checked, so setting it on
    // the set later does not reach this reader.
    reader->SetHourConvention(Convention);
    reader->ReadStationDescription();
    // The headers are compared before the data is scanned, so a mismatch stops the run before the
    // start date is searched.
    if (f == 1) CompareWithFirstStationFile(*reader);
    reader->FindStartDate(StartDate);
    // Replaces any reader opened earlier for the same slot.
    Stations[f] = std::move(reader);
    // Only file 0 sets the input's date; file 1 is only compared with it.
    if (f == 0) Current = Stations[0]->Date();
    return *Stations[f];
}

void MeteoFileSet::CompareWithFirstStationFile(const StationFileReader& second) const {
    const StationFileReader& first = *Stations[0];
    const int64_t n1 = second.StationCount();
    const int64_t n0 = first.StationCount();
    if (n1 != n0) {
        *Writer << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
                << "meteorological station files " << second.FileName() << " \nand " << first.FileName()
                << " contain a different number of stations \n(" << n1 << " and " << n0 << ", resp.)\n"
                << "these data has to be identical in both files for interpolation method 6\n"
                << "------- Program terminated due to input data error ---------\n\n[end-entry]";
        throw MeteoStationFilesErrorCode;
    }
    const StationDescription& s1 = second.Stations();
    const StationDescription& s0 = first.Stations();
    // The description arrays hold station i at index i, and index 0 is unused, so the loop runs
    // from 1 to n0.
    for (int64_t i = 1; i <= n0; ++i) {
        const size_t k = static_cast<size_t>(i);
        // Exact comparison: the two headers must hold the same numbers, not just close ones.
        if (s1.Altitude[k] != s0.Altitude[k] || s1.X[k] != s0.X[k] || s1.Y[k] != s0.Y[k]) {
            *Writer << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
                    << "Altitude and/or coordinates of station " << i
                    << " are different in\nmeteorological station files " << second.FileName() << "\nH: "
                    << s1.Altitude[k] << ",\tX: " << s1.X[k] << "\tY: " << s1.Y[k] << "\nand\n"
                    << first.FileName() << "\nH: " << s0.Altitude[k] << ",\tX: " << s0.X[k] << "\tY: " << s0.Y[k]
                    << "\n"
                    << "These data has to be identical in both files for interpolation method 6\n"
                    << "------- Program terminated due to input data error ---------\n\n[end-entry]";
            throw MeteoStationFilesErrorCode;
        }
    }
}

RegressionFileReader& MeteoFileSet::OpenRegressionFile(const std::string& fileName, int64_t bufferRows) {
    METEOFILES_CHECK(UsesRegressionFile(MethodNumber));
    RegressionFile = std::make_unique<RegressionFileReader>(Writer, InputName, fileName, bufferRows);
    RegressionFile->FindStartDateRegression(StartDate);
    // With method 3 the current date comes from whichever of station file 0 and the regression
    // file was opened last.
    Current = RegressionFile->Date();
    return *RegressionFile;
}

GridListReader& MeteoFileSet::OpenGridList(const std::string& fileName, int64_t additionalColumns) {
    METEOFILES_CHECK(UsesGridList(MethodNumber));
    List = std::make_unique<GridListReader>(Writer, InputName, fileName, additionalColumns);
    List->ReadStationDescription();
    List->FindStartDateGridList(StartDate);
    Current = List->Date();
    return *List;
}

void MeteoFileSet::StationDateError() const {
    *Writer << "FATAL: error reading date from stationfiles:[end-entry]";
    // Lists the date of each opened station file, so the one that is out of step can be seen.
    for (const auto& station : Stations) {
        if (!station) continue;
        const MeteoDate& d = station->Date();
        *Writer << "file " << station->FileName() << ": YYYY=" << d.Year << ", MM=" << d.Month << ", DD=" << d.Day
                << ", HH=" << d.Hour << "[end-entry]";
    }
    *Writer << "[end-entry]";
    throw MeteoStationFilesErrorCode;
}

void MeteoFileSet::RegressionDateError() const {
    // Called only for method 3 after both files have advanced: Current is the date of station file
    // 0.
    const MeteoDate& s = Current;
    const MeteoDate& r = RegressionFile->Date();
    *Writer << "FATAL: " << Rule << "\nerror in date column of " << InputName
            << " for IDW*Regress \n\nDate from station/regress file " << Stations[0]->FileName() << ":\n" << s.Day
            << "." << s.Month << "." << s.Year << " " << s.Hour << " h\n\nbut date from regres file "
            << RegressionFile->FileName() << ":\n" << r.Day << "." << r.Month << "." << r.Year << " " << r.Hour
            << " h\n\n" << Rule << "\n[end-entry]";
    throw MeteoRegressionDateErrorCode;
}

// Without a station file, this is the step that CheckAgainstEnd learns from the first two records.
int64_t MeteoFileSet::RecordStepHours() const { return Stations[0] ? Stations[0]->RecordStepHours() : StepHours; }

const std::string& MeteoFileSet::DecidingFileName() const {
    // A function-local static, so the returned reference stays valid after the call.
    static const std::string None;
    if (UsesGridList(MethodNumber)) return List ? List->FileName() : None;
    // Method 3 falls through to station file 0, which decides its end.
    if (MethodNumber == 2) return RegressionFile ? RegressionFile->FileName() : None;
    return Stations[0] ? Stations[0]->FileName() : None;
}

void MeteoFileSet::CheckAgainstEnd(bool advanced, int64_t endKey) {
    if (!advanced) {
        AtEnd = true;
        // Worked: endKey 100 and the last record at key 90 give EndedEarly true; with NoEndKey it
        // stays false.
        EndedEarly = endKey != NoEndKey && Current.Key() < endKey;
        return;
    }
    // The station files check their own rows with their lines; the rows of a
    // regression file or a grid list are checked here, by their dates.
    if (!Stations[0]) {
        std::string problem = HourConventionProblem(Current, Convention);
        // The step is checked only when a record before this one was taken since the last rewind.
        if (problem.empty() && HavePrevious) problem = StepProblem(Current, Previous, StepHours);
        if (!problem.empty()) {
            *Writer << "FATAL: \nerror reading " << DecidingFileName() << ", the record after " << DateText(Previous)
                    << ": " << problem << "[end-entry]";
            throw MeteoFileErrorCode;
        }
        // The step is learned once, from the first two records; e.g. records at hours 0 and 6 give
        // 6, and each later step is checked against it.
        if (StepHours == 0 && HavePrevious) StepHours = DateHours(Current) - DateHours(Previous);
        Previous = Current;
        HavePrevious = true;
    }
    // A record after the end date: the end date of the run lies between two
    // records, so that the records do not stand on the model's dates.
    if (endKey != NoEndKey && Current.Key() > endKey) {
        // Default-constructed unless SetRunEndDate was called.
        const MeteoDate& end = RunEnd;
        *Writer << "FATAL: \nfile " << DecidingFileName() << " of " << InputName << " has no record for the end date "
                << DateText(end) << " h of the run: its records step from before it to " << DateText(Current)
                << " h; the records must stand on the start and the end date of [model_time][end-entry]";
        throw MeteoStartDateErrorCode;
    }
}

void MeteoFileSet::ReadNextStep(int64_t endKey) {
    if (AtEnd) return;
    if (UsesGridList(MethodNumber)) {
        METEOFILES_CHECK(List != nullptr);
        const bool advanced = List->NextGridListEntry(endKey);
        Current = List->Date();
        CheckAgainstEnd(advanced, endKey);
        return;
    }
    if (MethodNumber == 2) {
        METEOFILES_CHECK(RegressionFile != nullptr);
        const bool advanced = RegressionFile->NextRegressionRecord(endKey);
        Current = RegressionFile->Date();
        CheckAgainstEnd(advanced, endKey);
        return;
    }
    const int files = StationFileCount(MethodNumber);
    // Every station file of the method must be open before stepping.
    for (int f = 0; f < files; ++f) METEOFILES_CHECK(Stations[f] != nullptr);
    const bool advanced = Stations[0]->NextStationRecord(endKey);
    Current = Stations[0]->Date();
    // File 1's own result is ignored: the date comparison below catches it when it lags or ends
    // while file 0 moves on.
    if (files == 2) Stations[1]->NextStationRecord(endKey);
    for (int f = 1; f < files; ++f) {
        if (!(Stations[f]->Date() == Current)) StationDateError();
    }
    CheckAgainstEnd(advanced, endKey);
    // After the end no regression row is read, so the regression file may end together with the
    // station file.
    if (AtEnd) return;
    if (MethodNumber == 3) {
        METEOFILES_CHECK(RegressionFile != nullptr);
        // The station file decides the end: the regression row must follow.
        RegressionFile->NextRegressionRecord(NoEndKey);
        if (!(RegressionFile->Date() == Current)) RegressionDateError();
    }
}

void MeteoFileSet::ResetToStart() {
    AtEnd = false;
    EndedEarly = false;
    // The rewound start row must not be checked against the last record before the rewind; the
    // learned StepHours is kept.
    HavePrevious = false;
    for (auto& station : Stations) {
        if (station) station->ResetToStart();
    }
    if (RegressionFile) RegressionFile->ResetToStart();
    if (List) List->ResetToStart();
    // Restores the start date directly; the readers give their dates again on the next step.
    Current = StartDate;
}
