/*
 * Computes the sun's position and daylight for a site from a day, a month and a clock hour. The
 * day of the year drives a cosine declination, and a table gives a linearly interpolated equation
 * of time; together with the longitude shift these give apparent solar time and the hour angle,
 * from which spherical trigonometry yields elevation and azimuth. Sunrise and sunset are found in
 * solar time, then moved into reference-meridian time, except on polar days and nights.
 * DarkHoursOfInterval repeats that daylight window every 24 hours to split a step into dark hours,
 * and SunshineFraction combines all of this into a SolarState.
 */
#include "framework/solar_geometry.h"

#include <algorithm>
#include <cmath>

#include "framework/calendar.h"

namespace solar {

namespace {

// Built from the header's truncated Pi, so degree conversions match the Pi used by HourAngle.
constexpr double DegreesToRadians = Pi / 180;

int ClampMonth(int month) { return std::clamp(month, 1, 12); }

// Remainder of x / m in [0, m).
double PositiveRemainder(double x, double m) {
    // fmod keeps the sign of x, so a negative remainder is moved up by m: x = -1, m = 24 gives 23.
    // A tiny negative r can round to exactly m when m is added, so that case falls back to 0.
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    if (r >= m) r = 0;
    return r;
}

// Keeps an argument of acos or asin that rounding pushed just past +-1 in range.
double ClampUnit(double x) { return std::clamp(x, -1.0, 1.0); }

// Length of daylight [h] of a day with these sunrise and sunset hours.
double DayLength(double sunrise, double sunset) { return std::clamp(sunset - sunrise, 0.0, 24.0); }

// Daylight repeats every 24 hours from sunrise. With sunrise 6 and sunset 18, hour 3 gives
// remainder 21, which is not below 12, so the sun is down.
bool SunIsUp(double hour, double sunrise, double sunset) {
    const double dayLength = DayLength(sunrise, sunset);
    if (dayLength >= 24) return true;
    if (dayLength <= 0) return false;
    return PositiveRemainder(hour - sunrise, 24) < dayLength;
}

}  // namespace

int DaysBeforeMonth(int month) {
    int days = 0;
    // Month 3 adds 31 + 28 = 59; only the month is clamped, not the day.
    for (int m = 1; m < ClampMonth(month); ++m) days += DaysInCommonYearMonth(m);
    return days;
}

int DayOfYear(int day, int month) { return DaysBeforeMonth(month) + day; }

// Day 21, month 12 gives day of year 355; (355 + 10) / 58.09 is about 2 pi, so the declination is
// about -23.4.
double SolarDeclination(int day, int month) {
    // 58.09155423 = 365 / 2pi
    return -23.4 * std::cos((DayOfYear(day, month) + 10) / 58.09155423);
}

// Table index m is the first day of this month (index 0 is December of the year before) and m + 1
// the first day of the next. On 16 January the weights are 16/31 on -3.2 and 15/31 on -13.6, which
// gives about -8.23 min, or -0.137 h.
double EquationOfTime(int day, int month) {
    const int m = ClampMonth(month);
    const double length = DaysInCommonYearMonth(m);
    return (length - day + 1) / length * EquationOfTimeTable[m] / 60 +
           (day - 1) / length * EquationOfTimeTable[m + 1] / 60;
}

double SolarTime(double hour, double longitude, double referenceMeridian, double equationOfTime) {
    // Each 15 degrees of longitude is one hour. A site 15 degrees east of its reference meridian
    // reads solar time 13 + EoT at clock hour 12.
    return hour - (referenceMeridian - longitude) / 15 + equationOfTime;
}

double HourAngle(double solarTime) { return (12 - solarTime) / 12 * Pi; }

double SunElevation(int day, int month, double latitude, double longitude, double hour, double referenceMeridian) {
    const double phi = latitude * DegreesToRadians;
    const double d = SolarDeclination(day, month) * DegreesToRadians;
    const double h = HourAngle(SolarTime(hour, longitude, referenceMeridian, EquationOfTime(day, month)));
    // sin(elevation) = sin(phi) sin(d) + cos(phi) cos(d) cos(H)
    const double x = std::sin(phi) * std::sin(d) + std::cos(phi) * std::cos(d) * std::cos(h);
    // Rounding can push x just past plus or minus 1, where acos would give NaN.
    const double zenith = std::acos(ClampUnit(x)) * 180 / Pi;
    return 90 - zenith;
}

SunPosition SunPositionAt(double latitude, double declination, double solarTime) {
    const double phi = latitude * DegreesToRadians;
    const double d = declination * DegreesToRadians;
    const double h = HourAngle(solarTime);
    // u is the sine of the elevation, so the cosine of the elevation comes from sqrt(1 - u^2).
    const double u = ClampUnit(std::sin(phi) * std::sin(d) + std::cos(phi) * std::cos(d) * std::cos(h));

    SunPosition position;
    position.Elevation = 0.5 * Pi - std::acos(u);

    // cos(azimuth) = (cos(phi) sin(d) - cos(d) sin(phi) cos(H)) / cos(elevation)
    const double cosElevation = std::sqrt(1 - u * u);
    // The negated test also catches a NaN cosElevation.
    if (!(cosElevation > 0)) {
        position.Azimuth = 3.14159265359;  // zenith or nadir: no defined direction
        return position;
    }
    const double x = (std::cos(phi) * std::sin(d) - std::cos(d) * std::sin(phi) * std::cos(h)) / cosElevation;
    if (x >= 1) {
        position.Azimuth = 0;  // due north, in the morning and the afternoon alike
        return position;
    }
    // Values at or below -1 mean due south. Afternoon positions are mirrored to the west side as 2
    // pi minus the morning value.
    position.Azimuth = x > -1 ? std::acos(x) : 3.14159265359;
    if (solarTime > 12) position.Azimuth = 6.28318530718 - position.Azimuth;
    return position;
}

void SunAzimuth(int day, int month, double& azimuth, double& elevation, double latitude, double longitude, double hour,
                double referenceMeridian) {
    latitude = std::fmod(latitude, 360);
    longitude = std::fmod(longitude, 360);
    // Adding 24 before the remainder keeps slightly negative solar times in the day: -1.5 becomes
    // 22.5.
    const double t =
        PositiveRemainder(SolarTime(hour, longitude, referenceMeridian, EquationOfTime(day, month)) + 24, 24);
    const SunPosition position = SunPositionAt(latitude, SolarDeclination(day, month), t);
    azimuth = position.Azimuth;
    elevation = position.Elevation;
}

ZenithTerms ZenithTermsOf(double zenith) { return {std::cos(zenith), std::sin(zenith)}; }

double CosIncidence(double azimuth1, const ZenithTerms& zenith1, double azimuth2, const ZenithTerms& zenith2) {
    return ClampUnit(zenith1.Cos * zenith2.Cos + zenith1.Sin * zenith2.Sin * std::cos(azimuth2 - azimuth1));
}

double CosIncidence(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return CosIncidence(azimuth1, ZenithTermsOf(zenith1), azimuth2, ZenithTermsOf(zenith2));
}

SunTimes SunTimesInSolarTime(double latitude, double declination) {
    const double phi = latitude * DegreesToRadians;
    const double d = declination * DegreesToRadians;
    // cos of the sunrise hour angle measured from midnight
    const double x = (std::sin(phi) / std::cos(phi)) * (std::sin(d) / std::cos(d));

    SunTimes times;
    if (x > 1) {
        times = {0, 24, DayKind::PolarDay};
    } else if (x < -1) {
        times = {24, 0, DayKind::PolarNight};
    } else if (x == 0 || x != x) {
        // x is not a number only at a pole on a day without declination
        times = {6, 18, DayKind::Normal};
    } else {
        // Latitude 50 and declination 23.4 give x = 0.516 and acos = 1.029 rad, so sunrise is 3.93
        // h and sunset 20.07 h in solar time.
        const double sunrise = 12 / Pi * std::acos(x);
        times = {sunrise, 24 - sunrise, DayKind::Normal};
    }
    return times;
}

SunTimes SunTimesOfDay(int day, int month, double latitude, double longitude, double referenceMeridian) {
    latitude = std::fmod(latitude, 360);
    longitude = std::fmod(longitude, 360);
    SunTimes times = SunTimesInSolarTime(latitude, SolarDeclination(day, month));
    if (times.Kind == DayKind::Normal) {
        // The inverse of SolarTime: clock time is solar time plus (referenceMeridian - longitude)
        // / 15 minus EoT.
        const double shift = (referenceMeridian - longitude) / 15 - EquationOfTime(day, month);
        times.Sunrise += shift;
        times.Sunset += shift;
    }
    return times;
}

void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude, double longitude,
                   double referenceMeridian) {
    const SunTimes times = SunTimesOfDay(day, month, latitude, longitude, referenceMeridian);
    sunrise = times.Sunrise;
    sunset = times.Sunset;
}

DarkHours DarkHoursOfInterval(double start, double end, double sunrise, double sunset) {
    // A non-finite value, or an interval that is empty or reversed, gives no dark hours at all.
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(sunrise) || !std::isfinite(sunset) ||
        !(end > start))
        return {};
    const double length = end - start;
    const double dayLength = DayLength(sunrise, sunset);
    if (dayLength >= 24) return {0, 0};
    if (dayLength <= 0) return {0, length};

    // Daylight repeats as [sunrise + 24n, sunrise + 24n + dayLength]; whole
    // days of the interval hold one daylight each, the rest at most three.
    const double wholeDays = std::floor(length / 24);
    const double restStart = start + wholeDays * 24;
    double lit = wholeDays * dayLength;
    // Cycle 0 is the last daylight that ends at or before restStart. Four cycles from there cover
    // any rest shorter than 24 hours.
    const double firstCycle = std::floor((restStart - sunrise - dayLength) / 24);
    for (int i = 0; i < 4; ++i) {
        const double rise = sunrise + 24 * (firstCycle + i);
        const double set = rise + dayLength;
        lit += std::max(0.0, std::min(end, set) - std::max(restStart, rise));
    }
    const double dark = length - std::clamp(lit, 0.0, length);

    // The dark lead-in: the interval starts at night and the sun rises inside it.
    double before = 0;
    const double nextSunrise = sunrise + 24 * std::ceil((start - sunrise) / 24);
    // nextSunrise is the first sunrise at or after start. The start counts as dark if it lies on
    // that sunrise or at or after the sunset before it.
    const bool startsDark = nextSunrise <= start || start >= nextSunrise - 24 + dayLength;
    if (startsDark && nextSunrise < end) before = std::clamp(nextSunrise - start, 0.0, dark);
    return {before, dark - before};
}

void SunAzimuth(SolarState& state, int day, int month, double latitude, double longitude, double hour,
                double referenceMeridian) {
    SunAzimuth(day, month, state.SunAzimuthAngle, state.SunElevationAngle, latitude, longitude, hour,
               referenceMeridian);
    state.SunZenithAngle = 0.5 * Pi - state.SunElevationAngle;
}

void SunshineFraction(SolarState& state, double stepHour, int stepDay, int stepMonth, double timeShiftHours,
                      double timeInterval, double latitude, double longitude, double referenceMeridian) {
    const SunTimes day = SunTimesOfDay(stepDay, stepMonth, latitude, longitude, referenceMeridian);
    // Only the state gets the reduced hours. The raw values go on to DarkHoursOfInterval, because
    // a sunrise of -0.5 reduced to 23.5 would turn the day length into 0.
    state.SunriseHour = PositiveRemainder(day.Sunrise, 24);
    state.SunsetHour = PositiveRemainder(day.Sunset, 24);

    const double end = stepHour + timeShiftHours;
    // timeInterval is in minutes; a step longer than a day counts only its last 24 hours.
    const double stepHours = timeInterval <= 1440 ? timeInterval / 60 : 24;
    double dark;
    if (stepHours > 0) {
        const DarkHours hours = DarkHoursOfInterval(end - stepHours, end, day.Sunrise, day.Sunset);
        state.DarkHoursBeforeSunrise = hours.BeforeSunrise;
        state.DarkHoursAfterSunset = hours.AfterSunset;
        dark = (hours.BeforeSunrise + hours.AfterSunset) / stepHours;
    } else {
        // a step without length: dark or lit as the sun stands at its end
        state.DarkHoursBeforeSunrise = 0;
        state.DarkHoursAfterSunset = 0;
        dark = SunIsUp(end, day.Sunrise, day.Sunset) ? 0 : 1;
    }

    // Above 0.95 the whole step is treated as dark.
    if (dark > 0.95) {
        state.DarkFraction = 1;
        state.SunlitFraction = 0;
        state.NightFlag = 1;
    } else {
        state.DarkFraction = dark;
        state.SunlitFraction = 1 - dark;
        state.NightFlag = state.SunlitFraction < 0.05 ? 1 : 0;
    }
}

}  // namespace solar
