#pragma once
// Zone records of a statistic against those of a plain twin, bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/zonalstatistic.h"
#include "framework/zonetable.h"
#include "support/test_support.h"

namespace testsupport {

// The count, sum and cell sum of every zone of `want` against `got`; `label`
// names the statistic and step in a failure.
inline void ExpectSameZoneRecords(const ZoneRecord* got, const std::vector<ZoneRecord>& want,
                                  const std::string& label) {
    for (size_t z = 0; z < want.size(); ++z) {
        const ZoneRecord& w = want[z];
        EXPECT_TRUE(SameBits(got[z].n, w.n) && SameBits(got[z].sx, w.sx) && SameBits(got[z].RelCellSum, w.RelCellSum))
            << label << " zone " << z << ": " << got[z].n << " " << got[z].sx << " " << got[z].RelCellSum
            << ", plain " << w.n << " " << w.sx << " " << w.RelCellSum;
    }
}

// A statistic with the zones, mode and interval of `model`, to be fed cell by
// cell beside it: `zones` takes a copy of the model's zone records and must
// outlive the twin; `status` gets the constructor's code.
inline std::unique_ptr<zonalstatistic> PlainTwin(const zonalstatistic& model, std::vector<ZoneRecord>& zones,
                                                 int* status, DiagnosticsWriter* writer, double** area, int rows,
                                                 int cols, std::string name, const std::string& directory) {
    const ZoneRecord* records = model.GetZones();
    zones.assign(records, records + model.ZoneCountUsed() + 1);
    return std::make_unique<zonalstatistic>(status, writer, area, rows, cols, zones.data(), model.ZoneCountUsed(),
                                            model.GetMode() * 1000 + model.GetInterval(), 4, name, directory, 0,
                                            nullptr);
}

}  // namespace testsupport
