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

// A column of the output: its name, what it says (role), how its values are written
// (type: "integer", "real", "text", or "time", UTC ISO 8601), and the meaning and
// UDUNITS units the Python package gives the values it keeps (through the variable
// table's JSON); empty units: none.
enum class ColumnRole { match, sounding, observation, position };
struct OutputColumn {
    std::string_view name;
    ColumnRole role;
    std::string_view type;
    std::string_view long_name;
    std::string_view units;
};

// The columns of every record, in the order written, before the track's other
// columns: the CSV's header line; a JSON record has the same keys in the same order.
inline constexpr OutputColumn fixed_columns[] = {
    {"track_index", ColumnRole::match, "integer", "index of the observation in the track, from 0",
     "1"},
    {"day", ColumnRole::sounding, "integer", "day of the granule that holds the sounding", ""},
    {"row", ColumnRole::sounding, "integer", "row of the sounding in its day's granule, from 0",
     ""},
    {"station_id", ColumnRole::sounding, "text", "station id", ""},
    {"launch_time", ColumnRole::sounding, "time", "launch time", ""},
    {"latitude", ColumnRole::sounding, "real", "latitude of the launch", "degrees_north"},
    {"longitude", ColumnRole::sounding, "real", "longitude of the launch", "degrees_east"},
    {"distance_km", ColumnRole::match, "real",
     "great-circle distance from the observation to the sounding", "km"},
    {"time_difference_minutes", ColumnRole::match, "real",
     "time of the sounding (its launch, or at the pressure matched at) minus time of the "
     "observation",
     "minutes"},
    {"observation_time", ColumnRole::observation, "time", "time of the observation", ""},
    {"observation_latitude", ColumnRole::observation, "real", "latitude of the observation",
     "degrees_north"},
    {"observation_longitude", ColumnRole::observation, "real", "longitude of the observation",
     "degrees_east"},
};

// The columns of the position matched at, after the observation's, when matching at
// a pressure.
inline constexpr OutputColumn position_columns[] = {
    {"position", ColumnRole::position, "text",
     "position of the sounding matched at: drift (the balloon at the pressure) or launch (its "
     "launch point standing in)",
     ""},
    {"position_time", ColumnRole::position, "time",
     "time of the sounding at the position matched at", ""},
    {"position_latitude", ColumnRole::position, "real", "latitude of the position matched at",
     "degrees_north"},
    {"position_longitude", ColumnRole::position, "real", "longitude of the position matched at",
     "degrees_east"},
};

// The name of a column's role, as the variable table's JSON gives it.
constexpr std::string_view roleName(ColumnRole role) {
    switch (role) {
        case ColumnRole::match:
            return "match";
        case ColumnRole::sounding:
            return "sounding";
        case ColumnRole::observation:
            return "observation";
        case ColumnRole::position:
            return "position";
    }
    return "";
}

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

// Runs write on standard output (path empty) or on path as writeOutputFile
// (output_file.h) writes it: a regular file replaced only once the new one is
// complete, a device or FIFO written in place and never replaced. Returns an empty
// string, or what went wrong; path then stays as it was.
std::string writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace sonde::match
