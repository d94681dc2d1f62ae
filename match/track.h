// The satellite track of sonde-match: its CSV file and the UTC times it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonde::match {

// One observation of the track: its moment, seconds since 1970-01-01T00:00:00Z
// (whole seconds, rounded down) and nanoseconds into that second; degrees north;
// degrees east reduced to [0, 360), and as the track gives it.
struct Observation {
    std::int64_t time = 0;
    std::int32_t nanoseconds = 0;
    double latitude = 0;
    double longitude = 0;
    double given_longitude = 0;
};

// A longitude in degrees east reduced modulo 360 to [0, 360): fmod(longitude, 360),
// plus 360 when that is negative (0 where that sum rounds to 360).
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

// The day (yyyymmdd) holding a moment, and the moment as YYYY-MM-DDTHH:MM:SSZ (with
// the nanoseconds, when not 0, as a fraction of the second without trailing zeros).
int dayOf(std::int64_t seconds);
std::string formatTime(std::int64_t seconds, std::int32_t nanoseconds = 0);

// A moment written in ISO 8601: YYYY-MM-DD, then T or a blank, HH:MM:SS, optionally
// a fraction of the second (1 to 9 digits), then Z, an offset +HH:MM, -HH:MM, +HHMM or
// +HH, or nothing (UTC). Nothing when the text is not such a moment.
struct Moment {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
};
std::optional<Moment> parseTime(std::string_view text);

// The names a track's header may give its three columns (compared without regard to
// case or surrounding blanks).
inline constexpr std::string_view time_column_names[] = {"time", "datetime", "obs_time"};
inline constexpr std::string_view latitude_column_names[] = {"latitude", "lat"};
inline constexpr std::string_view longitude_column_names[] = {"longitude", "lon", "long"};

struct Track {
    std::vector<Observation> observations;
    // The track's other columns, in their order: their names (an unnamed one as
    // track_column_N, N its position counted from 1) and every observation's values
    // as written (observation i's in values[i * names.size() ..]).
    std::vector<std::string> extra_names;
    std::vector<std::string> extra_values;
    std::string error;  // empty when the whole file was read
};

// Reads a track: a CSV file (RFC 4180 quoting within a line) whose header line names
// a time, a latitude and a longitude column in any order, among any others, then one
// observation a line. A header without one of the three, or with two of one, is
// refused naming the columns it has. The first malformed line stops the reading with
// an error naming its number (lines counted from 1, the header included); a field
// holding a control byte other than a tab is malformed. Empty lines are skipped.
Track readTrack(const std::string& path);
// The same from an open stream, named `path` in the errors.
Track readTrack(std::FILE* file, const std::string& path);

// The size of one observation of a binary track: its time as a signed 64-bit count of
// nanoseconds since 1970-01-01T00:00:00Z, then its latitude (degrees north) and its
// longitude (degrees east) as 64-bit IEEE 754 doubles, all three little-endian.
inline constexpr std::size_t binary_record_bytes = 24;

// Reads a binary track: nothing but such records, one after another, as numpy writes
// an array of dtype [("time", "<i8"), ("latitude", "<f8"), ("longitude", "<f8")]
// (or datetime64[ns] for the time). The track has no other columns. A file whose size
// is not a whole number of records, or a record with a latitude outside -90 to 90 or
// a longitude outside -180 to 360 (or not finite), is refused with an error naming
// the record (counted from 1).
Track readBinaryTrack(const std::string& path);
Track readBinaryTrack(std::FILE* file, const std::string& path);

}  // namespace sonde::match
