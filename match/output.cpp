#include "match/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace sonde::match {

namespace {

constexpr const char* csv_header =
    "track_index,day,row,station_id,launch_time,latitude,longitude,distance_km,"
    "time_difference_minutes\n";

// A float in the shortest form that reads back as the same float.
std::string shortest(float value) {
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

// A JSON string; bytes that are not printable ASCII are written as \u00XX (Latin-1).
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool writeMatches(std::FILE* out, Format format, const Archive& archive,
                  const std::vector<Match>& matches, const std::vector<std::string>& station_ids) {
    bool ok = true;
    if (format == Format::csv) {
        ok = std::fputs(csv_header, out) >= 0;
    } else {
        ok = std::fputs(matches.empty() ? "[" : "[\n", out) >= 0;
    }
    for (std::size_t i = 0; i < matches.size() && ok; ++i) {
        const Match& m = matches[i];
        const std::string launch = formatTime(m.launch);
        const double minutes = static_cast<double>(m.time_difference) / 60.0;
        const int day = archive.days[m.source];
        int written;
        if (format == Format::csv) {
            written = std::fprintf(out, "%zu,%d,%u,%s,%s,%s,%s,%.3f,%.2f\n", m.track_index, day,
                                   m.row, csvField(station_ids[i]).c_str(), launch.c_str(),
                                   shortest(m.latitude).c_str(), shortest(m.longitude).c_str(),
                                   m.distance_km, minutes);
        } else {
            written = std::fprintf(
                out,
                "{\"track_index\":%zu,\"day\":%d,\"row\":%u,\"station_id\":%s,"
                "\"launch_time\":\"%s\",\"latitude\":%s,\"longitude\":%s,\"distance_km\":%.3f,"
                "\"time_difference_minutes\":%.2f}%s\n",
                m.track_index, day, m.row, jsonString(station_ids[i]).c_str(), launch.c_str(),
                shortest(m.latitude).c_str(), shortest(m.longitude).c_str(), m.distance_km, minutes,
                i + 1 < matches.size() ? "," : "");
        }
        ok = written >= 0;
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
