#pragma once
// The loam the soil tests share: theta_s 0.45, theta_r 0.05, alpha 2 1/m,
// n 1.5 (m = 1/3), tau 0.5, ksat 1e-5 m/s unless set, `layers` layers of
// `dz` m (layer 0 alike), its hydraulic tables made, no thermal parameters
// (negative: not given).

#include "parameters/soil.h"

namespace testsupport {

struct LoamOptions {
    double ksatTop = 1e-5;     // layers 0 to 2 [m/s]
    double ksatBelow = 1e-5;   // the layers below [m/s]
    double maxratio = 0;       // the soil's own default
    double evapMaxDepth = 0.1;  // [m], the soil's own default
};

inline SoilType Loam(int layers, double dz, const LoamOptions& o = {}) {
    SoilType soil(1);
    soil.CreateLayers(layers, 0);
    for (int l = 0; l <= layers; ++l) {
        soil.theta_sat[l] = 0.45;
        soil.theta_res[l] = 0.05;
        soil.alpha[l] = 2;
        soil.Par_n[l] = 1.5;
        soil.Par_m[l] = 1 - 1 / 1.5;
        soil.Par_tau[l] = 0.5;
        soil.ksat[l] = l <= 2 ? o.ksatTop : o.ksatBelow;
        soil.thickness[l] = dz;
        soil.MakeHydraulicTables(l);
        soil.DryDensity[l] = soil.DryHeatCapacity[l] = soil.DryThermalConduct[l] = -1;
    }
    soil.maxratio = o.maxratio;
    soil.EvapMaxDepth = o.evapMaxDepth;
    return soil;
}

}  // namespace testsupport
