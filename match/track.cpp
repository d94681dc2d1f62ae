#include "match/track.h"

#include <bit>
#include <cctype>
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
    if (reduced < 0) reduced += 360.0;
    // A tiny negative longitude (-1e-300) plus 360 rounds to 360 itself: that is 0.
    return reduced < 360.0 ? reduced : 0.0;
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

std::string formatTime(std::int64_t seconds, std::int32_t nanoseconds) {
    std::chrono::year_month_day ymd = civilDay(seconds);
    std::int64_t in_day = seconds % seconds_per_day;
    if (in_day < 0) in_day += seconds_per_day;
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d",
                               static_cast<int>(ymd.year()), unsigned(ymd.month()),
                               unsigned(ymd.day()), static_cast<int>(in_day / 3600),
                               static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
    std::string out(text, static_cast<std::size_t>(length));
    if (nanoseconds > 0) {
        std::snprintf(text, sizeof text, ".%09d", static_cast<int>(nanoseconds));
        std::string fraction = text;
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    return out + "Z";
}

std::optional<Moment> parseTime(std::string_view text) {
    // YYYY-MM-DD[T ]HH:MM:SS
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    Moment moment;
    if (rest.starts_with('.') || rest.starts_with(',')) {
        std::size_t count = 1;
        while (count < rest.size() && rest[count] >= '0' && rest[count] <= '9') ++count;
        if (count == 1 || count > 10) return std::nullopt;  // 1 to 9 digits
        int value = digits(rest, 1, count - 1);
        for (std::size_t k = count - 1; k < 9; ++k) value *= 10;
        moment.nanoseconds = value;
        rest.remove_prefix(count);
    }
    int offset_minutes = 0;
    if (rest == "Z" || rest == "z") {
        rest = {};
    } else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        int sign = rest[0] == '-' ? -1 : 1;
        int offset_hours = -1, offset_rest = 0;
        if (rest.size() == 3) {
            offset_hours = digits(rest, 1, 2);
        } else if (rest.size() == 5) {
            offset_hours = digits(rest, 1, 2);
            offset_rest = digits(rest, 3, 2);
        } else if (rest.size() == 6 && rest[3] == ':') {
            offset_hours = digits(rest, 1, 2);
            offset_rest = digits(rest, 4, 2);
        }
        if (offset_hours < 0 || offset_hours > 23 || offset_rest < 0 || offset_rest > 59)
            return std::nullopt;
        offset_minutes = sign * (offset_hours * 60 + offset_rest);
        rest = {};
    }
    if (!rest.empty()) return std::nullopt;
    std::optional<std::int64_t> start = dayStart(year, month, day);
    if (!start) return std::nullopt;
    moment.seconds = *start + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return moment;
}

namespace {

enum class Column { other, time, latitude, longitude };

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <std::size_t N>
bool oneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (std::string_view candidate : names)
        if (sameName(name, candidate)) return true;
    return false;
}

// "time", "datetime" or "obs_time"
template <std::size_t N>
std::string alternatives(const std::string_view (&names)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += i + 1 == N ? " or " : ", ";
        out += names[i];
    }
    return out;
}

// Splits a CSV line into its fields, each a string of its own: a field that begins
// with a double quote runs to the closing one, with "" standing for one quote; any
// other runs to the next comma. The strings of the previous line are reused (their
// storage kept), so a track of a million lines costs no allocation a field. Returns
// an error text, or an empty one.
std::string splitFields(std::string_view line, std::vector<std::string>& fields) {
    std::size_t count = 0;
    auto next = [&]() -> std::string& {
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count++];
        field.clear();
        return field;
    };
    auto done = [&](std::string error) {
        fields.resize(count);
        return error;
    };
    std::size_t at = 0;
    for (;;) {
        if (at < line.size() && line[at] == '"') {
            std::string& text = next();
            std::size_t k = at + 1;
            for (;;) {
                if (k >= line.size())
                    return done("a quoted field has no closing quote on its line");
                if (line[k] == '"') {
                    if (k + 1 < line.size() && line[k + 1] == '"') {
                        text += '"';
                        k += 2;
                        continue;
                    }
                    break;
                }
                text += line[k++];
            }
            ++k;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k < line.size() && line[k] != ',')
                return done("a quoted field goes on after its quote");
            if (k >= line.size()) return done({});
            at = k + 1;
        } else {
            std::size_t comma = line.find(',', at);
            next().assign(line.substr(at, comma == std::string_view::npos ? comma : comma - at));
            if (comma == std::string_view::npos) return done({});
            at = comma + 1;
        }
    }
}

// A field holding a control byte (a tab aside) is refused: a NUL or a line break
// carried into the output would cut or merge its records.
std::string controlByte(const std::vector<std::string>& fields) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        for (char c : fields[k]) {
            auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "field %zu holds the control byte 0x%02X; fields hold text only",
                              k + 1, static_cast<unsigned>(byte));
                return text;
            }
        }
    }
    return {};
}

std::string columnList(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + quoted(name);
    return out;
}

}  // namespace

Track readTrack(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        Track track;
        track.error = "cannot open " + path + ": " + std::strerror(errno);
        return track;
    }
    return readTrack(file.get(), path);
}

Track readTrack(std::FILE* file, const std::string& path) {
    Track track;
    LineBuffer buffer;
    long number = 0;
    bool header_seen = false;
    std::vector<Column> columns;
    std::size_t time_at = 0, latitude_at = 0, longitude_at = 0;
    std::vector<std::string> fields;
    for (;;) {
        errno = 0;
        ssize_t length = getline(&buffer.data, &buffer.capacity, file);
        if (length < 0) {
            if (std::ferror(file)) {
                track.error = "cannot read " + path + ": " + std::strerror(errno);
            } else if (!header_seen) {
                track.error = lineError(path, number + 1,
                                        "no header line naming the time, latitude and "
                                        "longitude columns");
            }
            return track;
        }
        ++number;
        std::string_view line(buffer.data, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!header_seen) {
            header_seen = true;
            if (number == 1 && line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);  // BOM
            std::string what = splitFields(line, fields);
            if (what.empty()) what = controlByte(fields);
            if (!what.empty()) {
                track.error = lineError(path, number, "header: " + what);
                return track;
            }
            // Which column is which: each of the three exactly once.
            struct Role {
                Column column;
                const char* name;
                std::string names;
                std::vector<std::size_t> at;
            };
            Role roles[3] = {
                {Column::time, "time", alternatives(time_column_names), {}},
                {Column::latitude, "latitude", alternatives(latitude_column_names), {}},
                {Column::longitude, "longitude", alternatives(longitude_column_names), {}}};
            columns.assign(fields.size(), Column::other);
            for (std::size_t k = 0; k < fields.size(); ++k) {
                std::string_view name = trim(fields[k]);
                Column column = oneOf(name, time_column_names)        ? Column::time
                                : oneOf(name, latitude_column_names)  ? Column::latitude
                                : oneOf(name, longitude_column_names) ? Column::longitude
                                                                      : Column::other;
                columns[k] = column;
                for (Role& role : roles)
                    if (role.column == column) role.at.push_back(k);
                if (column == Column::other)
                    track.extra_names.push_back(
                        name.empty() ? "track_column_" + std::to_string(k + 1) : std::string(name));
            }
            for (const Role& role : roles) {
                if (role.at.size() == 1) continue;
                std::string what = role.at.empty()
                                       ? std::string("the header names no ") + role.name +
                                             " column (" + role.names + ")"
                                       : std::string("the header names ") +
                                             std::to_string(role.at.size()) + " " + role.name +
                                             " columns (" + role.names + ")";
                track.error =
                    lineError(path, number, what + "; its columns are " + columnList(fields));
                return track;
            }
            time_at = roles[0].at[0];
            latitude_at = roles[1].at[0];
            longitude_at = roles[2].at[0];
            continue;
        }
        if (trim(line).empty()) continue;
        std::string what = splitFields(line, fields);
        if (what.empty()) what = controlByte(fields);
        std::optional<Moment> time;
        std::optional<double> latitude, longitude;
        if (!what.empty()) {
        } else if (fields.size() != columns.size()) {
            what = "expected " + std::to_string(columns.size()) +
                   " fields as the header has, found " + std::to_string(fields.size());
        } else if (!(time = parseTime(trim(fields[time_at])))) {
            what =
                "time " + quoted(trim(fields[time_at])) +
                " is not an ISO 8601 time YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)";
        } else if (latitude = parseNumber(trim(fields[latitude_at]));
                   !latitude || *latitude < -90.0 || *latitude > 90.0) {
            what =
                "latitude " + quoted(trim(fields[latitude_at])) + " is not a number from -90 to 90";
        } else if (longitude = parseNumber(trim(fields[longitude_at]));
                   !longitude || *longitude < -180.0 || *longitude > 360.0) {
            what = "longitude " + quoted(trim(fields[longitude_at])) +
                   " is not a number from -180 to 360";
        }
        if (!what.empty()) {
            track.error = lineError(path, number, what);
            return track;
        }
        Observation observation;
        observation.time = time->seconds;
        observation.nanoseconds = time->nanoseconds;
        observation.latitude = *latitude;
        observation.longitude = reduceLongitude(*longitude);
        observation.given_longitude = *longitude;
        track.observations.push_back(observation);
        for (std::size_t k = 0; k < columns.size(); ++k)
            if (columns[k] == Column::other) track.extra_values.emplace_back(fields[k]);
    }
}

namespace {

// A little-endian 64-bit value of the record at `bytes`.
std::uint64_t littleEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

Track readBinaryTrack(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Track track;
        track.error = "cannot open " + path + ": " + std::strerror(errno);
        return track;
    }
    return readBinaryTrack(file.get(), path);
}

Track readBinaryTrack(std::FILE* file, const std::string& path) {
    Track track;
    constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
    // Read in blocks of whole records, so that a long track is never held twice.
    std::vector<unsigned char> block(binary_record_bytes * 65536);
    std::size_t held = 0;  // bytes of an incomplete record carried to the next block
    std::size_t record = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data() + held, 1, block.size() - held, file);
        const std::size_t bytes = held + got;
        const std::size_t whole = bytes / binary_record_bytes * binary_record_bytes;
        for (std::size_t at = 0; at < whole; at += binary_record_bytes) {
            ++record;
            const unsigned char* r = block.data() + at;
            const auto nanoseconds = static_cast<std::int64_t>(littleEndian64(r));
            const double latitude = std::bit_cast<double>(littleEndian64(r + 8));
            const double longitude = std::bit_cast<double>(littleEndian64(r + 16));
            std::string what;
            if (!(latitude >= -90.0 && latitude <= 90.0)) {
                what = "latitude " + number(latitude) + " is not a number from -90 to 90";
            } else if (!(longitude >= -180.0 && longitude <= 360.0)) {
                what = "longitude " + number(longitude) + " is not a number from -180 to 360";
            }
            if (!what.empty()) {
                track.error = path + ": record " + std::to_string(record) + ": " + what;
                return track;
            }
            Observation observation;
            // Whole seconds rounded down, as the text form counts them.
            std::int64_t seconds = nanoseconds / nanoseconds_per_second;
            std::int64_t rest = nanoseconds % nanoseconds_per_second;
            if (rest < 0) {
                seconds -= 1;
                rest += nanoseconds_per_second;
            }
            observation.time = seconds;
            observation.nanoseconds = static_cast<std::int32_t>(rest);
            observation.latitude = latitude;
            observation.longitude = reduceLongitude(longitude);
            observation.given_longitude = longitude;
            track.observations.push_back(observation);
        }
        held = bytes - whole;
        std::memmove(block.data(), block.data() + whole, held);
        if (got == 0) break;
    }
    if (std::ferror(file)) {
        track.error = path + ": " + std::strerror(errno);
    } else if (held != 0) {
        track.error = path + ": " + std::to_string(held) + " bytes after record " +
                      std::to_string(record) + ", not a whole record of " +
                      std::to_string(binary_record_bytes) + " bytes";
    }
    return track;
}

}  // namespace sonde::match
