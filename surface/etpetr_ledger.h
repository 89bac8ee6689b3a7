#pragma once
// What the balance program reads of the evapotranspiration model,
// read-only: the snow's evaporation off and on the glacier [mm]. A null view
// stands for a model that is off.

#include "framework/ledger_view.h"
#include "surface/etpetr.h"

class EvapotranspirationLedgerView : public LedgerView<verdunstungsmodellklasse> {
public:
    using LedgerView::LedgerView;

    double** SnowEvaporation() const { return M->SnowEvaporationGrid; }
    double** GlacierSnowEvaporation() const { return M->GlacierSnowEvaporation; }
};
