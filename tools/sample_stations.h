// The fixed station list of the sample generator: about a thousand upper-air
// stations at land and island positions, each id with one position and one
// elevation, and a few ships. Made the same way every time, whatever the seed.
#pragma once

#include <span>
#include <string>

namespace sonde {

struct SampleStation {
    std::string id;   // five digits (block and station number), or a ship's call sign
    float latitude;   // degrees north; a ship's is where its track is centred
    float longitude;  // degrees east, -180 to 180
    int elevation;    // m; 0 for a ship
    int launches;     // launches a day: 1 (00Z or 12Z), 2 (00Z and 12Z), 4 (every 6 hours)
    bool ship;
};

struct SamplePosition {
    float latitude;
    float longitude;
};

// The stations, in the order in which a day takes them: spread over the globe
// from the first ones on, so that a day of a few soundings is not all in one place.
std::span<const SampleStation> sampleStations();

// Where a station launches at a time: its position, or a ship's place on its
// slow track (less than 100 km a day).
SamplePosition stationPosition(const SampleStation& station, int yyyymmdd, int hhmm);

// The nominal time (hhmm) of a station's launch number `launch` of a day (0 to
// 1,435), each a different time: its own synoptic hours first (00Z and 12Z,
// then 06Z and 18Z), then the other synoptic hours, then other times of the day.
int launchTime(const SampleStation& station, int launch);

}  // namespace sonde
