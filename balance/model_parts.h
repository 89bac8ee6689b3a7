#pragma once
// What the ledgers read of a run, in one place: the sub-models that are on
// (null for one that is off, so that no ledger asks twice) and the grids they
// hand each other by name. A ledger file includes this header and, beside
// it, the header of each sub-model whose state it reads, and no other.

#include <string>

class ModellApplication;
class unsatzonmodellklasse;
class schneemodellklasse;
class verdunstungsmodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class surfaceroutingclass;
class gwflowclass;
class abflussmodellklasse;

namespace balance {

struct ModelParts {
    ModellApplication* App = nullptr;
    unsatzonmodellklasse* Soil = nullptr;
    schneemodellklasse* Snow = nullptr;
    verdunstungsmodellklasse* Evapotranspiration = nullptr;
    interzeptionsmodellklasse* Interception = nullptr;
    siltingupclass* SiltingUp = nullptr;
    surfaceroutingclass* Surface = nullptr;
    gwflowclass* Groundwater = nullptr;
    abflussmodellklasse* Routing = nullptr;
    // The grid the irrigation writes its amounts to [mm] (null without
    // irrigation); the same water is added to the precipitation grid.
    double** IrrigationAmounts = nullptr;
    // The precipitation as the first sub-model that receives it reads it
    // [mm]: the snow model's, without it the interception's, without both
    // the soil's. All three read the grid "precipitation" with the
    // irrigation water added.
    double** Precipitation = nullptr;
    // The model's tracers (1-based).
    int TracerCount = 0;
    bool Evaporating(int tracer) const;
    bool Radioactive(int tracer) const;
};

// The parts of `app` after its set-up.
ModelParts PartsOf(ModellApplication& app);

// The grid the run registered under `name` (null when there is none).
double** GridNamed(ModellApplication& app, const std::string& name);

}  // namespace balance
