#include "match/track.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sonde::match {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// The buffer that POSIX getline grows, freed at the end of the scope.
struct LineBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }
};

// Digits text[at .. at + count) as a number, or -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A finite decimal number filling the whole text.
std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    if (text.empty()) return std::nullopt;
    // from_chars takes no leading '+'; a track writer may still put one.
    std::string_view digits_part = text.front() == '+' ? text.substr(1) : text;
    if (text.front() == '+' && (digits_part.empty() || digits_part.front() == '-')) {
        return std::nullopt;
    }
    auto [end, ec] =
        std::from_chars(digits_part.data(), digits_part.data() + digits_part.size(), value);
    if (ec != std::errc() || end != digits_part.data() + digits_part.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string lineError(const std::string& path, long line, const std::string& what) {
    return path + " line " + std::to_string(line) + ": " + what;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out.append(text);
    out += '"';
    return out;
}

}  // namespace

double reduceLongitude(double longitude) {
    double reduced = std::fmod(longitude, 360.0);
    return reduced < 0 ? reduced + 360.0 : reduced;
}

std::optional<std::int64_t> dayStart(int year, int month, int day) {
    using namespace std::chrono;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * seconds_per_day;
}

std::optional<std::int64_t> launchTime(std::int32_t date, std::int32_t time) {
    if (date < 0 || time < 0 || time > 235959) return std::nullopt;
    int hour = time / 10000, minute = time / 100 % 100, second = time % 100;
    if (minute > 59 || second > 59) return std::nullopt;
    std::optional<std::int64_t> start = dayStart(date / 10000, date / 100 % 100, date % 100);
    if (!start) return std::nullopt;
    return *start + hour * 3600 + minute * 60 + second;
}

std::int64_t dayNumber(std::int64_t seconds) {
    return seconds / seconds_per_day - (seconds % seconds_per_day < 0 ? 1 : 0);
}

namespace {

std::chrono::year_month_day civilDay(std::int64_t seconds) {
    using namespace std::chrono;
    return year_month_day{sys_days{days{dayNumber(seconds)}}};
}

}  // namespace

int dayOf(std::int64_t seconds) {
    std::chrono::year_month_day ymd = civilDay(seconds);
    return static_cast<int>(ymd.year()) * 10000 + static_cast<int>(unsigned(ymd.month())) * 100 +
           static_cast<int>(unsigned(ymd.day()));
}

std::string formatTime(std::int64_t seconds) {
    std::chrono::year_month_day ymd = civilDay(seconds);
    std::int64_t in_day = seconds % seconds_per_day;
    if (in_day < 0) in_day += seconds_per_day;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<int>(in_day / 3600),
                  static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
    return text;
}

std::optional<std::int64_t> parseTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    std::optional<std::int64_t> start = dayStart(year, month, day);
    if (!start) return std::nullopt;
    return *start + hour * 3600 + minute * 60 + second;
}

Track readTrack(const std::string& path) {
    Track track;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        track.error = "cannot open " + path + ": " + std::strerror(errno);
        return track;
    }
    LineBuffer buffer;
    long number = 0;
    bool header_seen = false;
    for (;;) {
        errno = 0;
        ssize_t length = getline(&buffer.data, &buffer.capacity, file.get());
        if (length < 0) {
            if (std::ferror(file.get())) {
                track.error = "cannot read " + path + ": " + std::strerror(errno);
            } else if (!header_seen) {
                track.error =
                    lineError(path, number + 1, "no header line \"time,latitude,longitude\"");
            }
            return track;
        }
        ++number;
        std::string_view line(buffer.data, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!header_seen) {
            header_seen = true;
            if (line != "time,latitude,longitude") {
                track.error = lineError(
                    path, number,
                    "the header must be \"time,latitude,longitude\", found " + quoted(line));
                return track;
            }
            continue;
        }
        if (trim(line).empty()) continue;
        std::string_view fields[3];
        std::size_t count = 0;
        std::string_view rest = line;
        for (;;) {
            std::size_t comma = rest.find(',');
            if (count < 3) fields[count] = trim(rest.substr(0, comma));
            ++count;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        std::string what;
        Observation observation;
        std::optional<std::int64_t> time;
        std::optional<double> latitude, longitude;
        if (count != 3) {
            what = "expected 3 fields (time,latitude,longitude), found " + std::to_string(count);
        } else if (!(time = parseTime(fields[0]))) {
            what = "time " + quoted(fields[0]) + " is not a UTC time YYYY-MM-DDTHH:MM:SSZ";
        } else if (latitude = parseNumber(fields[1]);
                   !latitude || *latitude < -90.0 || *latitude > 90.0) {
            what = "latitude " + quoted(fields[1]) + " is not a number from -90 to 90";
        } else if (longitude = parseNumber(fields[2]);
                   !longitude || *longitude < -180.0 || *longitude > 360.0) {
            what = "longitude " + quoted(fields[2]) + " is not a number from -180 to 360";
        }
        if (!what.empty()) {
            track.error = lineError(path, number, what);
            return track;
        }
        observation.time = *time;
        observation.latitude = *latitude;
        observation.longitude = reduceLongitude(*longitude);
        track.observations.push_back(observation);
    }
}

}  // namespace sonde::match
