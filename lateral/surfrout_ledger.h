#pragma once
// What the balance program reads of the surface routing, read-only: the
// water on the surface, what flowed onto a cell less what flowed off it, the
// travel-time queues and linear storages of the runoff and the table it hands
// to the routing. A null view stands for a surface routing that is off.

#include <cstdint>

#include "framework/ledger_view.h"
#include "lateral/surfrout.h"

class SurfaceRoutingLedgerView : public LedgerView<surfaceroutingclass> {
public:
    using LedgerView::LedgerView;

    // The water on the surface [mm over the whole cell].
    double** Surface() const { return M->Surface; }
    // Over the last step, in mm and of tracer k in concentration x mm.
    double StepNetInflow(int32_t r, int32_t c) const { return M->StepNetInflow(r, c); }
    double StepTracerNetInflow(int k, int32_t r, int32_t c) const { return M->StepTracerNetInflow(k, r, c); }
    double StepTracerDecayed(int k, int32_t r, int32_t c) const { return M->StepTracerDecayed(k, r, c); }

    // The runoff's queues, its two linear storages with their recession
    // constants per subbasin rank [min] (null when not wired) and the step.
    const flowtime::FlowTimeQueues& QueueQD() const { return M->zoneFZT_QD; }
    const flowtime::FlowTimeQueues& QueueQI() const { return M->zoneFZT_QI; }
    const ExchangeTable<double>& StorageQD() const { return M->QDd; }
    const ExchangeTable<double>& StorageQI() const { return M->QIi; }
    const double* RecessionQD() const { return M->Kelsqd; }
    const double* RecessionQI() const { return M->Kelsqi; }
    double TimeInterval() const { return M->TimeInterval; }  // [min]
    RunoffTable Runoff() const { return M->GetQg(); }
};
