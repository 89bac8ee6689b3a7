#pragma once
// What the balance program reads of the interception model, read-only: its
// store, its evaporation and each tracer's store and decay. A null view
// stands for an interception model that is off.

#include <vector>

#include "framework/ledger_view.h"
#include "surface/interzep.h"

class InterceptionLedgerView : public LedgerView<interzeptionsmodellklasse> {
public:
    using LedgerView::LedgerView;

    // The store and its evaporation [mm]: whether the model keeps them, and
    // their grids (null when it keeps none).
    bool KeepsStorage() const { return !M->Storage.empty(); }
    bool KeepsEvaporation() const { return !M->Evaporation.empty(); }
    double** Storage() const { return M->Storage.empty() ? nullptr : M->Storage[0]; }
    double** Evaporation() const { return M->Evaporation.empty() ? nullptr : M->Evaporation[0]; }

    // Tracers 1..T (entry 0 unused) and their decay factor per step.
    const std::vector<TracerStorageRecord>& TracerStorage() const { return M->TracerStorage; }
    double TracerDecayFactor(int tracer) const { return M->TracerDecayFactor(tracer); }
};
