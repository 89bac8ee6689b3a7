#pragma once
// What the balance program reads of the evapotranspiration model,
// read-only: the snow's evaporation off and on the glacier [mm]. A null view
// stands for a model that is off.

#include "surface/etpetr.h"

class EvapotranspirationLedgerView {
public:
    EvapotranspirationLedgerView() = default;
    explicit EvapotranspirationLedgerView(verdunstungsmodellklasse* model) : M(model) {}
    explicit operator bool() const { return M != nullptr; }

    double** SnowEvaporation() const { return M->SnowEvaporationGrid; }
    double** GlacierSnowEvaporation() const { return M->GlacierSnowEvaporation; }

private:
    verdunstungsmodellklasse* M = nullptr;
};
