/*
 * Free functions for the physics of potential evapotranspiration: saturation vapour pressure, the
 * Hamon, Wendling and Haude formulas, clear-sky radiation with sunshine and cloudiness estimated
 * from it, and the Penman-Monteith combination for one vegetation layer. The PenmanMonteith
 * overloads chain down to one that takes a LayerTerms, filling in the slope ratio and a fresh
 * LayerTerms where these are not given. Its `topResistance` and `radiationLeft` are in-out values
 * shared between calls: the top layer sets both, and each lower layer reads what the layer above
 * left, so the layers must be computed from the top down.
 */
#include "surface/etpetr_physics.h"

#include <algorithm>
#include <cmath>

namespace etpetr {

namespace {
bool InUnitInterval(double x) { return x >= 0.0 && x <= 1.0; }
constexpr double TwoPi = 2.0 * 3.14159265359;
}  // namespace

// In hPa. At 0 °C this gives 6.1078; at 20 °C it gives 6.1078·exp(345.38/257.3) ≈ 23.38.
double SaturationVapourPressure(double temperature) {
    return 6.1078 * std::exp(17.269 * temperature / (temperature + 237.3));
}

// Roots of x² + a·x + b = 0, with x1 ≤ x2, returning how many are real; with none, both are set to
// 0. For example, a = −3 and b = 2 give d = 0.25, so x1 = 1 and x2 = 2.
int SolveQuadratic(double a, double b, double& x1, double& x2) {
    const double d = a * a / 4.0 - b;
    if (d > 0.0) {
        const double root = std::sqrt(d);
        x1 = -a / 2.0 - root;
        x2 = -a / 2.0 + root;
        return 2;
    }
    if (d == 0.0) {
        x1 = x2 = -a / 2.0;
        return 1;
    }
    x1 = x2 = 0.0;
    return 0;
}

// With cs[3] non-zero, the root searched for is the extremum of the cubic, from the normalised
// derivative x² + p·x + q. With cs[3] zero, it is a root of cs0 + cs1·x + cs2·x² itself, or of the
// linear part. In each case the larger root in [0, 1] is preferred; if neither lies there, the
// result is NoRootInUnitInterval.
ThresholdResult SunshineThresholdRoot(const double cs[4], double& root) {
    root = 0.0;
    if (cs[3] != 0.0) {
        // Extremum of the cubic: s'(x) = 0.
        const double p = 2.0 * cs[2] / (3.0 * cs[3]);
        const double q = cs[1] / (3.0 * cs[3]);
        const double d = p * p / 4.0 - q;
        if (d > 0.0) {
            const double x2 = -p / 2.0 + std::sqrt(d);
            const double x1 = -p / 2.0 - std::sqrt(d);
            if (InUnitInterval(x2)) {
                root = x2;
                return ThresholdResult::Found;
            }
            if (InUnitInterval(x1)) {
                root = x1;
                return ThresholdResult::Found;
            }
        } else if (d == 0.0 && InUnitInterval(-p / 2.0)) {
            root = -p / 2.0;
            return ThresholdResult::Found;
        }
        return ThresholdResult::NoRootInUnitInterval;
    }
    if (cs[2] != 0.0) {
        double x1 = 0.0;
        double x2 = 0.0;
        const int count = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
        if (count == 2) {
            if (InUnitInterval(x2)) {
                root = x2;
                return ThresholdResult::Found;
            }
            if (InUnitInterval(x1)) {
                root = x1;
                return ThresholdResult::Found;
            }
        } else if (count == 1 && InUnitInterval(x1)) {
            root = x1;
            return ThresholdResult::Found;
        }
        return ThresholdResult::NoRootInUnitInterval;
    }
    if (cs[1] != 0.0) {
        const double x = -cs[0] / cs[1];
        if (InUnitInterval(x)) {
            root = x;
            return ThresholdResult::Found;
        }
        return ThresholdResult::NoRootInUnitInterval;
    }
    return ThresholdResult::NotAtLeastLinear;
}

double InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

// Table index 0 is December and 13 is January, so month − 1 and month + 1 stay in range for months
// 1 to 12. On day 1 of a month the weight of the current month is (1 + 15)/30 ≈ 0.53.
double HamonMonthlyFactor(const double table[14], int day, int month, int daysOfMonth) {
    if (day <= 15) return InterpolateLinear(-15.0, table[month - 1], 15.0, table[month], day);
    return InterpolateLinear(16.0, table[month], daysOfMonth + 16.0, table[month + 1], day);
}

// Same scheme as HamonMonthlyFactor, but with the anchors at −15.5 and daysOfMonth + 15.
double TemperatureAmplitudeOfDay(const double table[14], int day, int month, int daysOfMonth) {
    if (day <= 15) return InterpolateLinear(-15.5, table[month - 1], 15.0, table[month], day);
    return InterpolateLinear(16.0, table[month], daysOfMonth + 15.0, table[month + 1], day);
}

double HamonEtp(double pec, double brightFraction, double temperature) {
    return 0.1651 * pec * 2.0 * brightFraction * 216.7 * SaturationVapourPressure(temperature) /
           (273.3 + temperature);
}

double WendlingEtp(double radiation, double albedo, double coastFactor, double temperature) {
    return (0.36 * radiation * (1.1 - albedo) + 93.0 * coastFactor) * (22.0 + temperature) /
           (150.0 * (123.0 + temperature));
}

double HaudeSaturationVapourPressure(double temperature) {
    if (temperature < 0.0) return 6.11 * std::exp(22.46 * temperature / (temperature + 272.46));
    return 6.11 * std::exp(17.62 * temperature / (temperature + 243.12));
}

double HaudeDeficitFromHumidity(double relativeHumidity) {
    return 1.0 - std::clamp(relativeHumidity, 0.0, 1.0);
}

double HaudeDeficitFromVapourPressure(double vapourPressure, double saturationPressure) {
    const double r = vapourPressure / saturationPressure;
    if (r < 0.0) return 1.0;
    if (r > 1.0) return 0.0;
    return 1.0 - r;
}

// The product is capped at 7 mm.
double HaudeEtp(double saturationPressure, double fh, double deficit) {
    return std::min(7.0, saturationPressure * fh * deficit);
}

// Barometric formula with a scale height that grows with temperature. Sea level gives 1013 hPa;
// 1000 m at 10 °C gives 1013·exp(−1000/8284.3) ≈ 897.8 hPa.
double AirPressureFromElevation(double elevation, double temperature) {
    return 1013.0 * std::exp(-elevation / (29.33 * temperature + 7991.0));
}

// Sums over the substeps only those with the sun above the horizon (cosZ > 0). The transmissivity
// is raised to the relative air mass, pressure/1013/cosZ. `n` must not exceed the length of
// `cosZenith`.
double ClearSkyRadiation(int n, double hours, double transmissivity, double airPressure,
                         const double* cosZenith) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double cosZ = cosZenith[i];
        if (cosZ <= 0.0) continue;
        sum += 1367.0 * hours * std::pow(transmissivity, airPressure / 1013.0 / cosZ) * cosZ;
    }
    return sum;
}

// Varies over the year with a period of 365 days, using (month − 1)·30.5 + day as the approximate
// day of the year.
double Transmissivity(double t0, double t1, int day, int month) {
    return t0 + t1 * std::cos(((month - 1) * 30.5 + 10.0 + day) * TwoPi / 365.0);
}

double Cubic(const double a[4], double x) { return a[0] + a[1] * x + a[2] * x * x + a[3] * x * x * x; }

double SunshineFromRelativeRadiation(const double cs[4], double threshold, double relativeRadiation) {
    // The negated comparison also maps NaN to no sunshine.
    if (!(relativeRadiation > threshold)) return 0.0;
    return std::clamp(Cubic(cs, relativeRadiation), 0.0, 1.0);
}

double RelativeRadiation(double radiation, double clearSky) {
    // A clear-sky value of 0 or NaN gives 0 and avoids the division.
    if (!(clearSky > 0.0)) return 0.0;
    return std::clamp(radiation / clearSky, 0.0, 1.0);
}

// A ratio of 0 gives 0.997 and a ratio of 1 gives 0.0384; the result is never above 1.
double Cloudiness(double relativeRadiation) {
    if (relativeRadiation > 1.0) return 0.0;
    const double b = relativeRadiation;
    return std::min(1.0, 0.997 + 0.4473 * b - 1.4059 * b * b);
}

double DeltaOverGamma(double temperature, double airPressure) {
    const double t = 237.3 + temperature;
    const double delta = 25029.0 * std::exp(17.26 * temperature / t) / (t * t);
    const double gamma = 1.6158 * airPressure / (2500.8 - 2.372 * temperature);
    return delta / gamma;
}

// Used in PenmanMonteith to turn the radiation input into the water depth of the available energy.
double LatentHeatDivisor(double temperature) { return 694.67 - 0.6589 * temperature; }

double NetLongwaveLoss(double vapourPressure, double a0, double sunshine, double partFraction,
                       double sigmaDt, double temperature) {
    const double kelvin = temperature + 273.15;
    const double k2 = kelvin * kelvin;
    // A negative vapour pressure is treated as 0 under the square root.
    return (0.48 - 0.065 * std::sqrt(std::max(0.0, vapourPressure))) * (a0 + (1.0 - a0) * sunshine) *
           partFraction * sigmaDt * k2 * k2;
}

double AerodynamicResistanceTop(double roughnessLength, double windSpeed) {
    KeptTerm logTerm;
    return AerodynamicResistanceTop(roughnessLength, windSpeed, logTerm);
}

// Roughness above 2 m switches to a fixed numerator of 25; below that, z0 is floored at 1 mm. For
// z0 = 0.02 and u = 2: ln(1000)² · 4.72 / 2.08 ≈ 108.3.
double AerodynamicResistanceTop(double roughnessLength, double windSpeed, KeptTerm& logTerm) {
    const double u = std::max(0.0, windSpeed);
    if (roughnessLength > 2.0) return 25.0 / (0.54 * u + 1.0);
    const double z0 = std::max(0.001, roughnessLength);
    const double l = logTerm.Of(20.0 / z0, [](double x) { return std::log(x); });
    return 4.72 * l * l / (0.54 * u + 1.0);
}

double SurfaceResistance(double leafAreaIndex, double coverage, double canopyResistance, bool dayPart) {
    KeptTerm leafTerm;
    return SurfaceResistance(leafAreaIndex, coverage, canopyResistance, dayPart, leafTerm);
}

// A vegetated layer with a canopy resistance of 0 or less (or NaN) gives 0. By day the resistance
// is divided by 1 − 0.6^(lai·cov); lai 3, cov 1 and rsc 100 give 100/0.784 ≈ 127.6. Bare ground
// gives 2500 when rsc > 0.
double SurfaceResistance(double leafAreaIndex, double coverage, double canopyResistance, bool dayPart,
                         KeptTerm& leafTerm) {
    if (leafAreaIndex > 0.0 && coverage > 0.0) {
        if (!(canopyResistance > 0.0)) return 0.0;
        if (dayPart) {
            return canopyResistance /
                   leafTerm.Of(leafAreaIndex * coverage, [](double x) { return 1.0 - std::pow(0.6, x); });
        }
        return 1.0 / (0.0004 * leafAreaIndex * coverage);
    }
    return canopyResistance > 0.0 ? 2500.0 : 0.0;
}

double VapourTerm(double partFraction, double intervalMinutes, double saturationPressure,
                  double vapourPressure, double temperature, double aerodynamicResistance) {
    // The deficit is clamped at 0, so supersaturated air adds no vapour term.
    return partFraction * intervalMinutes * 60.0 * 0.216876 * std::max(0.0, saturationPressure - vapourPressure) /
           (temperature + 273.15) / aerodynamicResistance;
}

double Combination(double availableEnergy, double deltaOverGamma, double vapourTerm, double surfaceResistance,
                   double aerodynamicResistance) {
    return (availableEnergy * deltaOverGamma + vapourTerm) /
           (1.0 + deltaOverGamma + surfaceResistance / aerodynamicResistance);
}

PenmanMonteithResult PenmanMonteith(const PenmanMonteithLayer& in, double& topResistance, double& radiationLeft) {
    return PenmanMonteith(in, DeltaOverGamma(in.temperature, in.airPressure), topResistance, radiationLeft);
}

PenmanMonteithResult PenmanMonteith(const PenmanMonteithLayer& in, double deltaOverGamma, double& topResistance,
                                    double& radiationLeft) {
    LayerTerms terms;
    return PenmanMonteith(in, deltaOverGamma, topResistance, radiationLeft, terms);
}

PenmanMonteithResult PenmanMonteith(const PenmanMonteithLayer& in, double deltaOverGamma, double& topResistance,
                                    double& radiationLeft, LayerTerms& terms) {
    double coverage = in.coverage;
    double lai = in.leafAreaIndex;
    double rsc = in.canopyResistance;
    // With the vegetation zeroed, the absorbed part becomes 0 and SurfaceResistance returns 0.
    if (in.openWater) {
        coverage = 0.0;
        lai = 0.0;
        rsc = 0.0;
    }
    const double t = in.temperature;

    // Radiation available to this layer [mm] and its absorbed part.
    double available = radiationLeft;
    // Lower layers keep `available` as the radiation left by the layer above.
    if (in.topLayer) {
        if (in.netRadiationInput) {
            // Each part gets its share b of the step's net radiation, so that
            // night and day together receive it once.
            available = in.partFraction * in.netRadiation / LatentHeatDivisor(t);
        } else {
            const double lw =
                NetLongwaveLoss(in.vapourPressure, in.a0, in.sunshine, in.partFraction, in.sigmaDt, t);
            // By day, 0.9 of the shortwave minus the longwave loss; at night only the loss, so the
            // value is negative.
            available = in.dayPart ? 0.9 * (in.shortwave - lw) / LatentHeatDivisor(t) : -lw / LatentHeatDivisor(t);
        }
    }
    // Beer's law share. An extinction of 0.5 with lai 4 and full coverage absorbs 1 − e^−2 ≈ 86%
    // of `available`.
    double absorbed =
        coverage * available * terms.Absorbed.Of(-in.extinction * lai, [](double x) { return 1.0 - std::exp(x); });
    radiationLeft = std::max(0.0, available - absorbed);

    const double eps = deltaOverGamma;
    double ra = 0.0;
    if (in.topLayer) {
        ra = AerodynamicResistanceTop(in.roughnessLength, in.windSpeed, terms.Roughness);
        topResistance = ra;
    } else {
        // Lower layers add the leaf-area term of the layers above to the top layer's resistance,
        // which must therefore have been set earlier.
        ra = in.leafAreaScale * in.leafAreaAbove + topResistance;
    }
    const double rs = SurfaceResistance(lai, coverage, rsc, in.dayPart, terms.Leaves);
    const double d = VapourTerm(in.partFraction, in.intervalMinutes, in.saturationPressure, in.vapourPressure, t, ra);

    PenmanMonteithResult out;
    if (in.openWater) {
        // Open water takes all the remaining radiation, which is max(0, available), since nothing
        // was absorbed; interception and soil evaporation keep their default values.
        absorbed += radiationLeft;
        out.transpiration = Combination(absorbed, eps, d, rs, ra);
        return out;
    }
    out.transpiration = Combination(absorbed, eps, d, rs, ra);
    out.interception = Combination(absorbed, eps, d, in.interceptionResistance, ra);
    // Only the lowest layer evaporates from the soil, using the radiation that no canopy absorbed.
    if (in.lowestLayer) out.soilEvaporation = Combination(radiationLeft, eps, d, in.soilResistance, ra);
    return out;
}

}  // namespace etpetr
