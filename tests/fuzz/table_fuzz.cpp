// The tracer table of "[substance_transport]", the date-keyed series tables
// (inflows, abstraction inputs, observed discharge), the reservoirs' rule
// tables and the irrigation table on any text. The first byte picks the
// reader. A tracer table is taken with every value finite and each start
// concentration within its tracer's bounds, or refused with a code; a series
// table is walked row by row to its end without a crash, every value it hands
// out finite or the missing value; a rule table is taken with finite values,
// ascending volumes and day keys of the year, or refused with its reason; an
// irrigation table is taken with finite values and real dates, or refused
// with a code.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "framework/timeseries_reader.h"
#include "routing/reservoir_rules.h"
#include "setup/irrigation_table.h"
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

void RuleTableText(const uint8_t* data, size_t size, int minimumRows) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += static_cast<char>(data[i]);
        }
    }
    RuleTable table;
    if (!ParseRuleTable(lines, minimumRows, table).empty()) return;
    if (table.Rows < minimumRows || table.Columns < 1) std::abort();
    for (int i = 1; i <= table.Rows; ++i) {
        const size_t ii = static_cast<size_t>(i);
        if (!std::isfinite(table.x[ii]) || (i > 1 && table.x[ii] < table.x[ii - 1])) std::abort();
        for (int j = 1; j <= table.Columns; ++j) {
            const size_t jj = static_cast<size_t>(j);
            if (!std::isfinite(table.y[jj][ii]) || !std::isfinite(table.slope[jj][ii])) std::abort();
        }
    }
    for (int j = 1; j <= table.Columns; ++j) {
        const int key = table.DayKey[static_cast<size_t>(j)];
        if (key < -366 || key > 366) std::abort();
    }
}

void IrrigationTableText(const uint8_t* data, size_t size) {
    std::string text = "[irrigation]\n1\n[irrigation_table]\n";
    text.append(reinterpret_cast<const char*>(data), size);
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return;
    modelobject reader(nullptr, "fuzz.ctl");
    int on = 0;
    std::vector<IrrigationRule> table;
    try {
        ReadIrrigationTable(reader, stream, on, table);
        if (table.empty() || table[0].Code != static_cast<int32_t>(table.size()) - 1) std::abort();
        for (size_t i = 1; i < table.size(); ++i) {
            const IrrigationRule& rule = table[i];
            if (!std::isfinite(rule.psi_dry) || !std::isfinite(rule.psi_wet) || !std::isfinite(rule.MinEtrToEtp))
                std::abort();
            for (int32_t k = 1; k <= rule.tabcnt; ++k) {
                const size_t kk = static_cast<size_t>(k);
                if (rule.Month[kk] < 1 || rule.Month[kk] > 12 || rule.Day[kk] < 1 || rule.Day[kk] > 31 ||
                    !std::isfinite(rule.Amount[kk]))
                    std::abort();
            }
        }
    } catch (int code) {
        if (code != 17 && code != 29) std::abort();
    }
    std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    if (size < 1) return 0;
    switch (data[0] % 4) {
    case 0:
        TracerTable(folder.Path, data + 1, size - 1);
        break;
    case 1:
        SeriesTable(folder.Path, data + 1, size - 1, data[0]);
        break;
    case 2:
        RuleTableText(data + 1, size - 1, data[0] & 4 ? 2 : 1);
        break;
    default:
        IrrigationTableText(data + 1, size - 1);
        break;
    }
    return 0;
}
