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

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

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
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return path + ": names a directory, not a file";
    std::string temporary =
        (slash == std::string::npos ? std::string() : directory) + "." + base + ".XXXXXX";
    FdCloser file{mkstemp(temporary.data())};
    if (file.fd < 0)
        return path + ": no temporary file could be created beside it: " + std::strerror(errno);
    auto fail = [&](const char* what) {
        std::string message = path + ": " + what + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return message;
    };
    // mkstemp makes the file private; give it the usual mode of a new file.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file.fd, 0666 & ~mask) != 0) return fail("its mode could not be set");
    int stream_fd = dup(file.fd);
    if (stream_fd < 0) return fail("it could not be written");
    std::FILE* stream = fdopen(stream_fd, "w");
    if (stream == nullptr) {
        close(stream_fd);
        return fail("it could not be written");
    }
    bool ok = write(stream);
    ok = std::fflush(stream) == 0 && ok && !std::ferror(stream);
    ok = std::fclose(stream) == 0 && ok;
    if (!ok) return fail("it could not be written");
    if (fsync(file.fd) != 0) return fail("it could not be flushed to disk");
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("it could not be put in place");
    // Make the rename itself durable.
    FdCloser dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY)};
    if (dir.fd >= 0) fsync(dir.fd);
    return {};
}

}  // namespace sonde::match
