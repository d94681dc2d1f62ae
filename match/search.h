// The search of sonde-match: soundings of the archive near each observation of a
// track in space (great-circle distance) and time (launch time).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "match/archive.h"
#include "match/at_pressure.h"

#include "match/track.h"

namespace sonde::match {

constexpr double earth_radius_km = 6371.0;

// Great-circle distance in km on a sphere of radius earth_radius_km between two
// points given in degrees, by the haversine formula in double precision:
// a = sin²(Δφ/2) + cos φ1 · cos φ2 · sin²(Δλ/2), d = 2 · 6371.0 · asin(min(1, √a)),
// with Δλ the difference of the two longitudes reduced modulo 360 to [0, 360).
double greatCircleKm(double latitude1, double longitude1, double latitude2, double longitude2);

// One usable row of an index file, with the position it is matched at: its launch
// point, or where the balloon was at a pressure.
struct Sounding {
    double x = 0, y = 0, z = 0;                            // unit vector of the position matched at
    std::int64_t launch = 0;                               // seconds since 1970-01-01
    float latitude = 0, longitude = 0;                     // launch point
    double position_latitude = 0, position_longitude = 0;  // matched at
    double delay = 0;  // seconds from launch to the moment matched at
    Position position = Position::launch;
    std::uint32_t source = 0;  // index of the day directory in Archive::days
    std::uint32_t row = 0;     // granule row
};

struct BinIndex;  // a k-d tree over the unit vectors of one day

// The soundings of one day directory, indexed.
struct Bin {
    std::int64_t day_number = 0;  // days since 1970-01-01
    std::vector<Sounding> soundings;
    std::unique_ptr<BinIndex> index;
    Bin();
    Bin(Bin&&) noexcept;
    Bin& operator=(Bin&&) noexcept;
    ~Bin();
};

// The day directories read: index = Sounding::source.
struct Archive {
    std::string root;
    double lock_wait_seconds = default_lock_wait_seconds;  // see DayReadLock
    std::vector<int> days;                                 // yyyymmdd
    std::vector<GranuleId> granules;  // each day's sonde.nc when its index file was read
    // Days (yyyymmdd) whose files could not be read, in the order found: their
    // soundings are left out of the search, the other days' are not.
    std::vector<int> unreadable_days;
};

// Names a day whose files cannot be read on `notes` ("sonde-match: DIRECTORY: unreadable,
// its soundings are left out: WHAT") and adds it to archive.unreadable_days.
void leaveOutDay(Archive& archive, int yyyymmdd, const std::string& what, std::FILE* notes);

// Whether a row of an index file can be matched, and its launch time: latitude,
// longitude, date and time hold neither the missing marker -32768 nor the
// variable's fill value, the position is finite with a latitude from -90 to 90,
// and date and time name a real moment.
bool usableRow(float latitude, float longitude, std::int32_t date, std::int32_t time,
               float latitude_fill, float longitude_fill, std::int32_t date_fill,
               std::int32_t time_fill, std::int64_t& launch);

// Which matches of a sounding are kept: every one, or only its nearest observation
// (by distance, then by time difference, then the earlier in the track).
enum class PerSounding { all, nearest };

struct Query {
    double radius_km = 0;
    double window_minutes = 0;
    std::size_t max_per_point = 0;  // 0: all
    PerSounding per_sounding = PerSounding::all;
    // Match each sounding where its balloon was at this pressure (hPa), not at its
    // launch point and time; see positionAtPressure.
    std::optional<double> at_pressure;
};

struct Match {
    std::size_t track_index = 0;
    std::uint32_t source = 0, row = 0;
    double distance_km = 0;
    double time_difference = 0;  // moment matched at - observation, seconds
    std::int64_t launch = 0;
    float latitude = 0, longitude = 0;  // launch point
    double position_latitude = 0, position_longitude = 0, delay = 0;
    Position position = Position::launch;
};

// Every sounding of the day directories archive.root/<yyyymmdd> within radius_km
// and window_minutes of each observation, ordered by track index, then distance,
// then day and row; at most max_per_point (when not 0) nearest of each observation.
// With PerSounding::nearest, each sounding is kept with its nearest observation
// only; memory then follows the soundings matched, not the matches found.
// With at_pressure, distance and time are those of the balloon at that pressure,
// read from each day's sonde.nc; a sounding whose position there is unknown is not
// matched, and days up to longest_flight_hours before an observation's window are
// read for flights that reach into it.
//
// Every day from the one holding the earliest observation time minus the window to
// the one holding the latest plus the window is read, once, in order: the
// observations are taken in time order, and a day's index lives only while some
// observation's window reaches it, so memory follows the window, not the archive.
// A missing day directory, and rows dated another day than their directory (not
// searched), give a note on `notes`. A day whose index file (or, with at_pressure,
// granule) cannot be read is left out (leaveOutDay) and the search goes on. Returns
// an empty string, or what went wrong (a day locked past its wait).
std::string findMatches(Archive& archive, const std::vector<Observation>& track, const Query& query,
                        std::vector<Match>& matches, std::FILE* notes);

}  // namespace sonde::match
