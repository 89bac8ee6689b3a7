// The tracer table of "[substance_transport]" and the date-keyed series
// tables (inflows, abstraction inputs, observed discharge) on any text. The
// first byte picks the reader. A tracer table is taken with every value finite
// and each start concentration within its tracer's bounds, or refused with
// a code; a series table is walked row by row to its end without a crash,
// every value it hands out finite or the missing value.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/timeseries_reader.h"
#include "setup/tracer_ini.h"

namespace {

struct Folder {
    std::string Path;
    Folder() {
        char pattern[] = "/tmp/ruvex_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        Path = pattern;
    }
};

void WriteFile(const std::string& path, const std::string& head, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void TracerTable(const std::string& folder, const uint8_t* data, size_t size) {
    const std::string control = folder + "/model.ctl";
    WriteFile(control, "[substance_transport]\n", data, size);
    std::ostringstream console;
    DiagnosticsWriter writer(folder + "/d.xml", DiagFatal, console);
    int status = -1, count = 0;
    TracerInfo* tracers = nullptr;
    tracer_ini_class table(&status, &writer, control, &count, &tracers);
    if (status != 0) {
        if (count != 0) std::abort();
        return;
    }
    if (count < 0 || count > tracer_ini_class::MaxTracers || (count > 0 && !tracers)) std::abort();
    for (int i = 1; i <= count; ++i) {
        const TracerInfo& t = tracers[i];
        for (const double v : {t.min_conc, t.max_conc, t.soilini, t.gwini}) {
            if (!std::isfinite(v)) std::abort();
        }
        if (t.soilini < t.min_conc || t.gwini < t.min_conc) std::abort();
        if (t.radioactive == 1 && !(t.half_time > 0 && std::isfinite(t.half_time))) std::abort();
    }
    table.DeleteModule();
}

void SeriesTable(const std::string& folder, const uint8_t* data, size_t size, uint8_t budget) {
    const std::string path = folder + "/series.txt";
    WriteFile(path, "", data, size);
    // Small budgets make blocks of a few rows, so that block loads are fuzzed too.
    TimeSeriesTableReader reader;
    reader.Open(path, 0, 64u + 16u * budget);
    if (reader.GetStatus() == TimeSeriesTableReader::CannotOpen) return;
    const int64_t columns = reader.GetColumnCount();
    for (int rows = 0; rows < 100000; ++rows) {
        if (reader.GetStatus() == TimeSeriesTableReader::PastLastRow) break;
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        for (int64_t c = -1; c <= columns; ++c) {
            const double v = reader.GetValue(c);
            if (!std::isfinite(v)) std::abort();
        }
        reader.NextRow();
    }
    reader.FreeBuffers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        TracerTable(folder.Path, data + 1, size - 1);
    } else {
        SeriesTable(folder.Path, data + 1, size - 1, data[0]);
    }
    return 0;
}
