#pragma once
// What the balance program reads of the silting-up model, read-only: each
// tracer's decay factor per step (1..T, entry 0 unused). A null view stands
// for a model that is off.

#include <vector>

#include "framework/ledger_view.h"
#include "lateral/siltingup.h"

class SiltingUpLedgerView : public LedgerView<siltingupclass> {
public:
    using LedgerView::LedgerView;

    const std::vector<double>& TracerDecay() const { return M->TracerDecay; }
};
