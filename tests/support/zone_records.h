#pragma once
// Zone records of a statistic against those of a plain twin, bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/zonetable.h"

namespace testsupport {

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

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

}  // namespace testsupport
