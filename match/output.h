// The output of sonde-match: its records as CSV or JSON, and the file they go to.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "match/search.h"
#include "match/track.h"

namespace sonde::match {

enum class Format { csv, json };

// The columns of every record, in the order written, before the track's other
// columns: the CSV's header line; a JSON record has the same keys in the same order.
inline constexpr std::string_view fixed_columns[] = {
    "track_index",
    "day",
    "row",
    "station_id",
    "launch_time",
    "latitude",
    "longitude",
    "distance_km",
    "time_difference_minutes",
    "observation_time",
    "observation_latitude",
    "observation_longitude",
};

// The columns of the position matched at, after the observation's, when matching at
// a pressure.
inline constexpr std::string_view position_columns[] = {
    "position",
    "position_time",
    "position_latitude",
    "position_longitude",
};

// Writes the matches, with the station id of each (same order), in the format: the
// match, then the observation (its time in UTC, latitude and longitude as the track
// gives them), then the track's other columns, each under its own name (prefixed
// with track_ where it is one of the names before it). With positions (matching at a
// pressure), the observation is followed by the position matched at: position
// (drift or launch), position_time (UTC, whole seconds), position_latitude and
// position_longitude.
// Returns false when a write failed.
bool writeMatches(std::FILE* out, Format format, const Archive& archive, const Track& track,
                  const std::vector<Match>& matches, const std::vector<std::string>& station_ids,
                  bool positions = false);

// The names the track's other columns have in the output, every one unique: a
// track column's name, with the prefix track_ added as many times as it takes to
// differ from every output column before it (the fixed ones, the position columns
// of --at-pressure when `positions`, and the track's columns left of it, compared
// exactly).
std::vector<std::string> extraColumnNames(const std::vector<std::string>& track_names,
                                          bool positions = false);

// Runs write on standard output (path empty) or on a new file that replaces path
// only once it is complete: a temporary file created exclusively beside it under
// an unpredictable name, flushed to disk and renamed over path; on any failure it
// is removed and path stays as it was. Returns an empty string, or what went wrong.
std::string writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace sonde::match
