/*
 * Computes the built-in silting-up laws: a soil's grain-size terms, the rain's kinetic energy per
 * mm, the time since tillage, the rain pause and accumulated energy, the infiltration capacity and
 * the split of surface water. All functions here are pure. SoilTermsOf precomputes the per-soil
 * factor, so DispositionOfSoil only adds the tillage-time power and matches Disposition.
 */
#include "lateral/siltingup_physics.h"

#include <algorithm>
#include <cmath>

namespace siltingup {

double GeometricMeanDiameter(const GrainSizes& g) {
    const double exponent = -1.0969100130080562 * g.clay + 2.1003620619491743 * g.silt +
                            5.100385157531412 * g.sand + 7.100370545117563 * g.stones[0] +
                            8.100370545117563 * g.stones[1] + 9.100370545117563 * g.stones[2] +
                            10.100370545117563 * g.stones[3];
    return std::pow(10.0, 0.5 * exponent);
}

double FinalRate(const CapacityParameters& p, double dg, double sand) {
    return p.B * std::pow(dg, p.C) * std::pow(100.0 * sand, p.D);
}

SoilTerms SoilTermsOf(const CapacityParameters& p, const GrainSizes& g) {
    SoilTerms terms;
    terms.dg = GeometricMeanDiameter(g);
    terms.finalRate = FinalRate(p, terms.dg, g.sand);
    terms.dispositionFactor = p.E * std::pow(100.0 * g.sand, p.F) * std::pow(terms.dg, p.G);
    return terms;
}

double EnergyPerMm(double intensity) {
    // Intensities up to 0.05 count as no rain and bring no energy. From 76.2 on the energy is
    // capped. For example, intensity 10 gives 11.89 + 8.73 = 20.62.
    if (intensity <= 0.05) return 0;
    if (intensity >= 76.2) return 28.33;
    return 11.89 + 8.73 * std::log10(intensity);
}

double Disposition(const CapacityParameters& p, double sand, double dg, double tst) {
    // The negated test also returns 0 for a NaN time.
    if (!(tst > 0)) return 0;
    return p.E * std::pow(100.0 * sand, p.F) * std::pow(dg, p.G) * std::pow(tst, p.H);
}

double DispositionOfSoil(const CapacityParameters& p, double dispositionFactor, double tst) {
    if (!(tst > 0)) return 0;
    return dispositionFactor * std::pow(tst, p.H);
}

double TimeSinceTillage(const std::vector<int32_t>& days, int n, int d) {
    if (!HasTillageDates(days) || n < 0 || static_cast<int>(days.size()) <= n) return 0;
    double t = 0;
    // Before date n, the latest date among 0..n not after d is used instead. For example, with
    // days 100 and 200 at n = 2 and d = 150, j is 1 and t is 50.
    if (d >= days[static_cast<size_t>(n)]) {
        t = d - days[static_cast<size_t>(n)];
    } else if (n > 0) {
        int j = 0;
        for (int k = 1; k <= n; ++k) {
            if (days[static_cast<size_t>(k)] <= d) j = k;
        }
        t = d - days[static_cast<size_t>(j)];
    }
    return t <= 0 ? 0.3 : t;
}

double RainPauseAfter(double rainPause, double intensity, double dtMinutes) {
    // Rain resets the pause. A dry 60-minute step adds 0.0417 d.
    return intensity > 0.05 ? 0.0 : rainPause + dtMinutes / 1440.0;
}

double KineticEnergyAfter(double ke, double tst, double intensity, double e, double cover, double rainPause,
                          double minimumRainPause, double dtMinutes) {
    if (tst <= 0) return 0;
    const double gain = intensity * e * (1.0 - cover) * dtMinutes / 60.0;
    // Once the pause reaches the minimum, the energy restarts from this step's gain alone.
    return rainPause >= minimumRainPause ? gain : ke + gain;
}

double Capacity(double cv, double ke, double x, double y, double dtMinutes) {
    // The hourly capacity starts at x when ke is 0 and decays towards y.
    return (std::exp(-cv * ke) * (x - y) + y) * dtMinutes / 60.0;
}

Partition Split(double u, double capacity, bool tilled) {
    Partition p;
    if (!tilled) {
        p.infiltration = u;
        return p;
    }
    const double v = capacity > 0 ? capacity : 0.0;  // NaN and negatives: nothing infiltrates
    // Capacity is capped at u. For example, u = 5 and capacity 3 give runoff 2 and infiltration 3.
    p.directRunoff = u - std::min(v, u);
    p.infiltration = u - p.directRunoff;
    return p;
}

}  // namespace siltingup
