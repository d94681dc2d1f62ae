#include "match/at_pressure.h"

#include <cmath>
#include <limits>

namespace sonde::match {

namespace {

bool usablePressure(float p) {
    return std::isfinite(p) && p > 0.0f && p < 1e30f;
}

bool hasDrift(const LevelView& levels, std::size_t i) {
    const float lat = levels.latitude[i], lon = levels.longitude[i], hours = levels.time_delta[i];
    return lat >= -90.0f && lat <= 90.0f && lon >= -180.0f && lon <= 360.0f && hours >= 0.0f &&
           hours <= static_cast<float>(longest_flight_hours);
}

// A longitude reduced to [-180, 180).
double halfTurn(double longitude) {
    return longitude - 360.0 * std::floor((longitude + 180.0) / 360.0);
}

}  // namespace

bool positionAtPressure(const LevelView& levels, double pressure_hpa, float launch_latitude,
                        float launch_longitude, PlaceAtPressure& place) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t upper = none, lower = none;  // at or above the pressure; at or below it
    double bottom = -INFINITY;
    // Whether level i is a better choice than level at for the side whose pressure
    // is nearer the target when `closer`, the same when `same`.
    auto better = [&](std::size_t i, std::size_t at, bool closer, bool same) {
        return at == none || closer || (same && hasDrift(levels, i) && !hasDrift(levels, at));
    };
    for (std::size_t i = 0; i < levels.count; ++i) {
        const float p = levels.pressure[i];
        if (!usablePressure(p)) continue;
        bottom = std::fmax(bottom, p);
        if (p <= pressure_hpa) {
            const float q = upper == none ? 0.0f : levels.pressure[upper];
            if (better(i, upper, p > q, p == q)) upper = i;
        }
        if (p >= pressure_hpa) {
            const float q = lower == none ? 0.0f : levels.pressure[lower];
            if (better(i, lower, p < q, p == q)) lower = i;
        }
    }
    if (upper == none || lower == none) return false;  // never reached, or no levels
    if (hasDrift(levels, upper) && hasDrift(levels, lower)) {
        const double p_upper = levels.pressure[upper], p_lower = levels.pressure[lower];
        const double w = p_lower == p_upper
                             ? 0.0
                             : std::log(pressure_hpa / p_upper) / std::log(p_lower / p_upper);
        auto along = [&](const float* values) {
            return values[upper] + w * (static_cast<double>(values[lower]) - values[upper]);
        };
        place.latitude = along(levels.latitude);
        place.hours = along(levels.time_delta);
        const double lon_upper = levels.longitude[upper];
        const double turn = halfTurn(static_cast<double>(levels.longitude[lower]) - lon_upper);
        place.longitude = halfTurn(lon_upper + w * turn);
        place.position = Position::drift;
        return true;
    }
    if (bottom - pressure_hpa <= launch_reach_hpa) {
        place.latitude = launch_latitude;
        place.longitude = halfTurn(launch_longitude);
        place.hours = 0;
        place.position = Position::launch;
        return true;
    }
    return false;
}

}  // namespace sonde::match
