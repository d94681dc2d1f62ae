// The satellite track of sonde-match: its CSV file and the UTC times it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonde::match {

// One observation of the track: seconds since 1970-01-01T00:00:00Z, degrees north,
// degrees east reduced to [0, 360).
struct Observation {
    std::int64_t time = 0;
    double latitude = 0;
    double longitude = 0;
};

// A longitude in degrees east reduced modulo 360 to [0, 360): fmod(longitude, 360),
// plus 360 when that is negative.
double reduceLongitude(double longitude);

// Seconds since 1970-01-01 of midnight UTC of a calendar day, or nothing when the
// day does not exist (month 13, 30 February ...).
std::optional<std::int64_t> dayStart(int year, int month, int day);

// Launch time of a sounding from its date (yyyymmdd) and time (hhmmss), or nothing
// when they name no moment (a month 0, an hour 24, a negative value ...).
std::optional<std::int64_t> launchTime(std::int32_t date, std::int32_t time);

inline constexpr std::int64_t seconds_per_day = 86400;

// The UTC day holding a moment, counted in days since 1970-01-01 (negative before).
std::int64_t dayNumber(std::int64_t seconds);

// The day (yyyymmdd) holding a moment, and the moment as YYYY-MM-DDTHH:MM:SSZ.
int dayOf(std::int64_t seconds);
std::string formatTime(std::int64_t seconds);

// A time written exactly as YYYY-MM-DDTHH:MM:SSZ, or nothing.
std::optional<std::int64_t> parseTime(std::string_view text);

struct Track {
    std::vector<Observation> observations;
    std::string error;  // empty when the whole file was read
};

// Reads TRACK.csv: the header line "time,latitude,longitude", then one observation a
// line. The first malformed line stops the reading with an error naming its number
// (lines counted from 1, the header included). Empty lines are skipped.
Track readTrack(const std::string& path);

}  // namespace sonde::match
