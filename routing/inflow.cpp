// Inflows of a routing description: constant, internal (fed by an
// abstraction) and external (a date-keyed file with one row per step).

#include <cstdio>
#include <string>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/timeseries_reader.h"
#include "routing/abfluss_routingclass.h"
#include "routing/routing_files.h"

namespace {

// Size of the buffer handed to each inflow reader's Open, in bytes.
constexpr uint64_t InflowBufferBytes = 100000;

// Year of a table row: two-digit years belong to the 1900s.
int FullYear(int year) { return year < 1000 ? year + 1900 : year; }

// A value of -9998 or less stands for a missing one and gives 0.
double InflowValueOrZero(double v) { return v <= -9998 ? 0.0 : v; }

// Bounds of an inflow's discharge [m3/s] and of its concentrations.
constexpr double MaxInflow = 1e6;
constexpr double MaxInflowConcentration = 1e12;

}  // namespace

// A discharge (tracer 0) or concentration that is not a number within its
// bounds (missing values already taken as 0) ends the run.
double routingclass::CheckedInflowValue(double v, int tracer, int inflow, const std::string& file, int column,
                                        int year, int month, int day, int hour) {
    // Missing values become 0 before the range check, so a -9999 in the file passes as 0 instead
    // of ending the run.
    const double value = InflowValueOrZero(v);
    // Discharges must lie in 0 to 1e6 m3/s and concentrations in 0 to 1e12. A concentration of
    // 2e12 therefore ends the run, while the same number as a discharge fails already above 1e6.
    const double highest = tracer == 0 ? MaxInflow : MaxInflowConcentration;
    // A NaN fails both comparisons and so goes to the error branch like any out-of-range value.
    if (value >= 0 && value <= highest) return value;
    if (Writer) {
        char text[40];
        // %.17g prints enough digits to show the rejected value exactly, not a rounded one that
        // might look within bounds.
        std::snprintf(text, sizeof text, "%.17g", value);
        *Writer << "FATAL: the " << (tracer == 0 ? "discharge [m3/s]" : "concentration of tracer " + std::to_string(tracer))
                << " " << text << " of inflow " << inflow << " in " << file << ", column " << column << ", row of "
                << year << "." << month << "." << day << ", " << hour << ". h, lies outside 0 to " << highest
                << "[end-entry]";
    }
    // The run ends with code 39 whether or not a writer is set; the message is only written when
    // there is one.
    throw 39;
}

namespace {

// Where a series table stopped being readable: the reader ends its rows
// before the first row it cannot read, which would otherwise look like the
// end of the file.
std::string UnreadableRowNote(const TimeSeriesTableReader& reader) {
    // A bad line of 0 or below means the reader met no unreadable line, and the note is then empty
    // so it can be appended to any message.
    if (reader.GetBadLine() <= 0) return "";
    return "\nline " + std::to_string(reader.GetBadLine()) +
           " of the file could not be read (a date or value that is not a number, or a column missing)";
}

}  // namespace

// Records how inflow element e is fed. Mode 1 sets a constant discharge, and other modes apart
// from 4 set 0. Mode 4 opens the file, skips to the start row, searches forward for the row of the
// start date, and reads that row's discharge and concentrations as the first values.
void routingclass::SetZuflussModus(int e, int inflowNumber, int mode, const std::string& fileName, int startRow,
                                   double constantValue, int column, int64_t year, int64_t month, int64_t day,
                                   int64_t hour) {
    // Only inflow elements are handled; k counts the inflows after the outlets and tributaries in
    // the element numbering.
    if (!IsZL(e)) return;
    const int k = e - Counts.OL - Counts.SUMTRIB;
    const size_t kk = static_cast<size_t>(k);
    const int T = Links.TracerCount;
    InflowNumber[kk] = inflowNumber;
    InflowMode[kk] = mode;
    // Only a file inflow has its name resolved against the input directory and noted as read; for
    // other modes the name is kept as given.
    InflowFile[kk] = mode == 4 ? routingfiles::InputPath(Writer, InputDirectory, fileName, "inflow file") : fileName;
    if (mode == 4) {
        fileuses::NoteRead(InflowFile[kk],
                           "the file of inflow " + std::to_string(inflowNumber) + " (routing description of TG " +
                               std::to_string(OutletCode) + ", " + Links.DescriptionPlace + ")",
                           Writer);
    }
    InflowStartRow[kk] = startRow;
    InflowColumn[kk] = column;
    if (mode != 4) {
        // Only the discharge is set for non-file inflows; their concentration rows are left as
        // they are.
        InflowValue[0][kk] = mode == 1 ? constantValue : 0.0;
        return;
    }
    // Readers are grown on demand, so inflows can be set in any order of k.
    if (InflowReaders.size() <= kk) InflowReaders.resize(kk + 1);
    InflowReaders[kk] = std::make_unique<TimeSeriesTableReader>();
    TimeSeriesTableReader& reader = *InflowReaders[kk];
    const std::string& path = InflowFile[kk];
    // Open returns the number of header lines, which seeds the line count used to reach the start
    // row.
    const int64_t headerLines = reader.Open(path, 0, InflowBufferBytes);
    if (reader.GetStatus() == TimeSeriesTableReader::CannotOpen) {
        if (Writer) *Writer << "FATAL: error opening " << path << " for inflow " << k << "[end-entry]";
        throw 37;
    }
    // Bad data with no row read at all means the file offers nothing to search; bad data after
    // some rows is reported later through the unreadable-row note.
    if (reader.GetStatus() == TimeSeriesTableReader::BadData && reader.GetRowCount() == 0) {
        if (Writer) {
            *Writer << "FATAL: error searching in " << path << " for row " << startRow
                    << "\nactual reached row: " << headerLines << UnreadableRowNote(reader) << "[end-entry]";
        }
        throw 38;
    }
    const std::string note = reader.RecordLikeHeaderNote();
    if (!note.empty() && Writer) *Writer << "WARNING: " << note << "[end-entry]";
    // The start row counts the lines of the file from 1, header lines too.
    int64_t i = headerLines;
    // Advances until startRow - 1 lines are counted. With 2 header lines and start row 5 this
    // makes two NextRow calls (i goes 2, 3, 4).
    while (i < static_cast<int64_t>(startRow) - 1) {
        reader.NextRow();
        ++i;
        if (reader.GetStatus() == TimeSeriesTableReader::PastLastRow) {
            if (Writer) {
                *Writer << "FATAL: error searching in " << path << " for row " << startRow
                        << "\nactual reached row: " << i << UnreadableRowNote(reader) << "[end-entry]";
            }
            throw 38;
        }
    }
    // Cleared before the search so that a failed search does not report a date from an earlier
    // inflow.
    LastInflowDate = {0, 0, 0, 0};
    // Steps back one row so that the search's first NextRow lands on the row where the skipping
    // stopped, which is then the first one compared.
    reader.MoveRow(-1);
    while (true) {
        reader.NextRow();
        if (reader.GetStatus() == TimeSeriesTableReader::PastLastRow) {
            if (Writer) {
                *Writer << "FATAL: starting date " << day << "." << month << "." << year << ", " << hour << ". h in "
                        << path << " not found (" << "search started at row " << startRow << ")"
                        << UnreadableRowNote(reader) << "[end-entry]";
            }
            throw 38;
        }
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        // Years below 1000 get 1900 added, so 95 becomes 1995 while 2005 stays 2005.
        y = FullYear(y);
        LastInflowDate = {y, m, d, h};
        // All four date fields must match. The first match wins, and the reader stays on that row
        // so the first ReadInflows call checks it against the first step's date.
        if (y == year && m == month && d == day && h == hour) break;
    }
    // Columns 1 to 4 are the date: a value column below 5 would read a date
    // as discharge.
    if (column < 5 || reader.GetColumnCount() < static_cast<int64_t>(column) + T - 4) {
        if (Writer) {
            *Writer << "FATAL: there is not the required number of columns in " << path << " for reading ZL[" << k
                    << "] and the follwoing " << T << " tracer values starting from column " << column
                    << "[end-entry]";
        }
        throw 38;
    }
    // Value index column - 5 maps column 5, the first after the date, to index 0.
    InflowValue[0][kk] = CheckedInflowValue(reader.GetValue(column - 5), 0, inflowNumber, fileName, column,
                                            LastInflowDate[0], LastInflowDate[1], LastInflowDate[2], LastInflowDate[3]);
    // The first water fills the channel with its concentrations.
    for (int t = 1; t <= T && static_cast<size_t>(t) < InflowValue.size(); ++t) {
        InflowValue[static_cast<size_t>(t)][kk] =
            CheckedInflowValue(reader.GetValue(column - 5 + t), t, inflowNumber, fileName, column + t,
                               LastInflowDate[0], LastInflowDate[1], LastInflowDate[2], LastInflowDate[3]);
    }
}

// For each file inflow this checks that the current row's date equals the step's date. It then
// writes the row's concentrations and its discharge (converted to mm per step) into F at index n +
// z, and moves the reader to the next row. The file thus needs one consecutive row per step.
void routingclass::ReadInflows(double** F, int64_t year, int64_t month, int64_t day, int64_t hour) {
    const int n = Links.SubbasinCount;
    const int T = Links.TracerCount;
    for (int k = 1; k <= Counts.ZL; ++k) {
        const size_t kk = static_cast<size_t>(k);
        // Non-file inflows and inflows whose reader was never opened are skipped.
        if (InflowMode[kk] != 4 || kk >= InflowReaders.size() || !InflowReaders[kk]) continue;
        TimeSeriesTableReader& reader = *InflowReaders[kk];
        const int z = InflowNumber[kk];
        const std::string& file = InflowFile[kk];
        // A reader past its last row here means the previous step's NextRow used up the file
        // before this step.
        if (reader.GetStatus() == TimeSeriesTableReader::PastLastRow) {
            if (Writer) {
                *Writer << "FATAL: error reading from " << file << " (or from its buffer) for inflow " << z
                        << "\nreached end of file!" << UnreadableRowNote(reader)
                        << "[end-entry]";
            }
            throw 39;
        }
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        y = FullYear(y);
        LastInflowDate = {y, m, d, h};
        // Rows are never skipped to catch up; any date mismatch ends the run with code 36.
        if (y != year || m != month || d != day || h != hour) {
            if (Writer) {
                *Writer << "FATAL: error comparing dates in " << file << ":\n     read: " << y << "." << m << "." << d
                        << ", " << h << ". h,\nshould be: " << year << "." << month << "." << day << ", " << hour
                        << ". h.\n" << "[end-entry]";
            }
            throw 36;
        }
        const int column = InflowColumn[kk] - 5;
        // F is indexed by the inflow number z, not by k, while the value columns come from
        // InflowColumn of k.
        for (int t = 1; t <= T; ++t)
            F[t][n + z] = CheckedInflowValue(reader.GetValue(column + t), t, z, file, column + t + 5, y, m, d, h);
        const int e = Counts.OL + Counts.SUMTRIB + k;
        // The discharge in m3/s is converted to mm per step over the channel area of element e,
        // the same element from which SetZuflussModus derived k.
        F[0][n + z] = ConvertToMm(CheckedInflowValue(reader.GetValue(column), 0, z, file, column + 5, y, m, d, h),
                                  ChannelArea[static_cast<size_t>(e)], TimeStep);
        // Advancing after reading leaves the next step's row under the reader; at the file's end
        // this shows up as past-last-row on the next call.
        reader.NextRow();
    }
}
