#include "match/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "match/output_file.h"
#include "schema/json_text.h"

namespace sonde::match {

namespace {

// The position columns' values of a match, in CSV (each after a comma) or JSON.
std::string positionFields(const Match& m, Format format) {
    const char* kind = m.position == Position::drift ? "drift" : "launch";
    const std::string time = formatTime(m.launch + std::llround(m.delay));
    char numbers[96];
    if (format == Format::csv) {
        std::snprintf(numbers, sizeof numbers, ",%.5f,%.5f", m.position_latitude,
                      m.position_longitude);
        return std::string(",") + kind + "," + time + numbers;
    }
    std::snprintf(numbers, sizeof numbers,
                  ",\"position_latitude\":%.5f,\"position_longitude\":%.5f", m.position_latitude,
                  m.position_longitude);
    return std::string(",\"position\":\"") + kind + "\",\"position_time\":\"" + time + "\"" +
           numbers;
}

// A float in the shortest form that reads back as the same float.
std::string shortest(float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string shortest(double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A JSON number exactly as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text) {
    std::size_t k = 0;
    auto digitsFrom = [&](std::size_t& at) {
        std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > start;
    };
    if (k < text.size() && text[k] == '-') ++k;
    if (k < text.size() && text[k] == '0') {
        ++k;
    } else if (!digitsFrom(k)) {
        return false;
    }
    if (k < text.size() && text[k] == '.') {
        ++k;
        if (!digitsFrom(k)) return false;
    }
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (!digitsFrom(k)) return false;
    }
    return k == text.size();
}

// A value of the track's other columns in JSON: a number as it is, an empty field as
// null, any other text as a string.
std::string jsonValue(const std::string& text) {
    if (text.empty()) return "null";
    if (isJsonNumber(text)) return text;
    return jsonString(text, true);
}

}  // namespace

std::vector<std::string> extraColumnNames(const std::vector<std::string>& track_names,
                                          bool positions) {
    std::vector<std::string> names;
    auto named = [](const std::string& name) {
        return [&name](const OutputColumn& column) { return column.name == name; };
    };
    auto taken = [&](const std::string& name) {
        return std::any_of(std::begin(fixed_columns), std::end(fixed_columns), named(name)) ||
               (positions && std::any_of(std::begin(position_columns), std::end(position_columns),
                                         named(name))) ||
               std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string& track_name : track_names) {
        std::string name = track_name;
        while (taken(name)) name = "track_" + name;
        names.push_back(std::move(name));
    }
    return names;
}

bool writeMatches(std::FILE* out, Format format, const Archive& archive, const Track& track,
                  const std::vector<Match>& matches, const std::vector<std::string>& station_ids,
                  bool positions) {
    const std::vector<std::string> extra_names = extraColumnNames(track.extra_names, positions);
    const std::size_t extras = extra_names.size();
    std::string line;
    if (format == Format::csv) {
        for (const OutputColumn& column : fixed_columns) line += std::string(column.name) + ",";
        if (positions)
            for (const OutputColumn& column : position_columns)
                line += std::string(column.name) + ",";
        for (const std::string& name : extra_names) line += csvField(name) + ",";
        line.back() = '\n';
    } else {
        line = matches.empty() ? "[" : "[\n";
    }
    bool ok = std::fputs(line.c_str(), out) >= 0;
    // Each extra column's key, written once.
    std::vector<std::string> keys;
    for (const std::string& name : extra_names) keys.push_back(',' + jsonString(name, true) + ':');
    for (std::size_t i = 0; i < matches.size() && ok; ++i) {
        const Match& m = matches[i];
        const Observation& observation = track.observations[m.track_index];
        const std::string launch = formatTime(m.launch);
        const std::string observed = formatTime(observation.time, observation.nanoseconds);
        const double minutes = m.time_difference / 60.0;
        const int day = archive.days[m.source];
        char numbers[256];
        if (format == Format::csv) {
            std::snprintf(numbers, sizeof numbers, "%zu,%d,%u,", m.track_index, day, m.row);
            line = numbers + csvField(station_ids[i]) + "," + launch + "," + shortest(m.latitude) +
                   "," + shortest(m.longitude) + ",";
            std::snprintf(numbers, sizeof numbers, "%.3f,%.2f,", m.distance_km, minutes);
            line += numbers + observed + "," + shortest(observation.latitude) + "," +
                    shortest(observation.given_longitude);
            if (positions) line += positionFields(m, format);
            for (std::size_t k = 0; k < extras; ++k)
                line += ',' + csvField(track.extra_values[m.track_index * extras + k]);
            line += "\n";
        } else {
            std::snprintf(numbers, sizeof numbers, "{\"track_index\":%zu,\"day\":%d,\"row\":%u,",
                          m.track_index, day, m.row);
            line = numbers + std::string("\"station_id\":") + jsonString(station_ids[i]) +
                   ",\"launch_time\":\"" + launch + "\",\"latitude\":" + shortest(m.latitude) +
                   ",\"longitude\":" + shortest(m.longitude) + ",";
            std::snprintf(numbers, sizeof numbers,
                          "\"distance_km\":%.3f,\"time_difference_minutes\":%.2f,", m.distance_km,
                          minutes);
            line += numbers + std::string("\"observation_time\":\"") + observed +
                    "\",\"observation_latitude\":" + shortest(observation.latitude) +
                    ",\"observation_longitude\":" + shortest(observation.given_longitude);
            if (positions) line += positionFields(m, format);
            for (std::size_t k = 0; k < extras; ++k)
                line += keys[k] + jsonValue(track.extra_values[m.track_index * extras + k]);
            line += i + 1 < matches.size() ? "},\n" : "}\n";
        }
        ok = std::fputs(line.c_str(), out) >= 0;
    }
    if (ok && format == Format::json) ok = std::fputs("]\n", out) >= 0;
    return ok;
}

std::string writeOutput(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    if (path.empty()) {
        bool ok = write(stdout);
        if (std::fflush(stdout) != 0 || !ok || std::ferror(stdout))
            return std::string("standard output could not be written: ") + std::strerror(errno);
        return {};
    }
    return writeOutputFile(path, write);
}

}  // namespace sonde::match
