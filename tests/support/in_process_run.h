#pragma once
// The application stepped in this process on a control file written in a
// test's directory (see balance/model_run.h), with a look-up of the grids it
// registered.

#include <string>

#include "balance/model_run.h"
#include "framework/gridtable.h"
#include "support/test_support.h"

namespace testsupport {

class InProcessRun : public balance::ModelRun {
public:
    using balance::ModelRun::ModelRun;
    explicit InProcessRun(const TempDir& dir) : balance::ModelRun(dir.path()) {}

    double** Grid(const std::string& name) {
        const int k = FindGridEntry(App.GridTable.get(), name, true);
        return k > 0 ? App.GridTable[k].Data : nullptr;
    }
};

}  // namespace testsupport
