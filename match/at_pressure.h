// Where a sounding's balloon was at a pressure: its drift position and time read
// from the sounding's level profile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonde::match {

// Which position of a sounding a match was made with: the balloon's drift position
// at the pressure, or its launch point standing in for it.
enum class Position : std::uint8_t { drift, launch };

// The launch point stands in for the drift position at a pressure with no drift
// words when that pressure lies at most this far above the sounding's lowest level
// (some 400 m, a couple of minutes of ascent: the balloon is still within a few km).
inline constexpr double launch_reach_hpa = 50.0;
// Drift time deltas beyond this many hours after launch are taken as missing.
inline constexpr double longest_flight_hours = 24.0;

// One sounding's levels: count values each, in any order; missing values are the
// marker -32768 (or the netCDF fill value), never a usable number.
struct LevelView {
    const float* pressure = nullptr;    // hPa
    const float* latitude = nullptr;    // balloon_drift_latitude, degrees north
    const float* longitude = nullptr;   // balloon_drift_longitude, degrees east
    const float* time_delta = nullptr;  // balloon_drift_time_delta, hours after launch
    std::size_t count = 0;
};

struct PlaceAtPressure {
    double latitude = 0, longitude = 0;  // longitude in [-180, 180)
    double hours = 0;                    // after launch
    Position position = Position::drift;
};

// The balloon's position at pressure_hpa, or false when the sounding never reached
// it (above its highest level, below its lowest, no usable pressure) or its position
// there is unknown.
//
// The levels bracketing the pressure are the one of greatest pressure at or above
// it and the one of least pressure at or below it (of levels at one pressure, the
// first with all three drift words). When both hold a drift latitude (-90 to 90),
// longitude (-180 to 360) and time delta (0 to longest_flight_hours), each is
// interpolated linearly in the logarithm of pressure, the longitude along the
// shorter way round (across the 180th meridian where that is shorter). Otherwise,
// when the pressure is within launch_reach_hpa of the sounding's lowest level (its
// greatest pressure), the launch point and time stand in. A usable pressure is
// finite, above 0 and below 1e30.
bool positionAtPressure(const LevelView& levels, double pressure_hpa, float launch_latitude,
                        float launch_longitude, PlaceAtPressure& place);

}  // namespace sonde::match
