// sonde-match against a brute-force reference: a direct loop over every row of a
// small archive made with sonde-sample and sonde-granule, for every observation of
// random tracks, with the edges planted into the archive's index files.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "match/track.h"
#include "tests/support.h"

namespace sonde::test {
namespace {

// The archive: four days of 60 soundings; 20240117 is missing on purpose.
const std::vector<int> archive_days = {20240114, 20240115, 20240116, 20240118};
// The tests name rows by number, up to 31 in plantedProfiles, so a day must have more than 31
// soundings for those rows to exist.
constexpr int soundings_per_day = 60;

// ---------------------------------------------------------------------------
// The reference: its own reading of the files, its own time arithmetic and a
// direct loop over every row for every observation.

struct ArchiveRow {
    // The day of the directory the row was read from, which can differ from the row's own date:
    // row 16 of 20240115 is dated 20240116. Lookups, tie-breaks and the day column of the output
    // use this one.
    int day = 0;
    // Position in the day's index file, counted from 0. The granule is read with the same number,
    // so the two files have to list the soundings in the same order.
    std::size_t row = 0;
    // Kept in single precision as read, because shortest() prints the shortest text of the float
    // and would give other digits for a value widened to double.
    float latitude = 0, longitude = 0;
    int date = 0, time = 0;
    std::string station;  // trailing blanks removed
    // True for a row the program is expected to search. readArchive works out launch as the last
    // step of this decision, so launch means something only where usable is true and is 0
    // otherwise.
    bool usable = false;
    long long launch = 0;
};

// Seconds since 1970 of a date and time, or false when they name no moment.
bool referenceLaunch(int date, int time, long long& launch) {
    // Turns away the negative markers -32768 and NC_FILL_INT before the digit arithmetic below,
    // which expects numbers that are not negative. A time of 0 is midnight and passes.
    if (date <= 0 || time < 0) return false;
    std::tm tm{};
    // A tm counts years from 1900 and months from 0, so 20240115 gives year 124, month 0 and day
    // 15.
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100 - 1;
    tm.tm_mday = date % 100;
    // The time is HHMMSS in one number: 233000 gives 23, 30 and 0, and the planted 240000 gives
    // hour 24, which the next check refuses.
    tm.tm_hour = time / 10000;
    tm.tm_min = time / 100 % 100;
    tm.tm_sec = time % 100;
    // timegm carries fields that are out of range into the next unit instead of failing, so hour
    // 24 would silently become 00:00 of the next day. The ranges are therefore checked before the
    // call.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    // timegm also rewrites its argument to the normalized date. Comparing that copy with the
    // fields as given shows a day the month doesn't have: 20240230 comes back as 1 March, where 1
    // is not 30.
    std::tm copy = tm;
    time_t seconds = timegm(&copy);
    if (copy.tm_mday != tm.tm_mday || copy.tm_mon != tm.tm_mon) return false;  // 30 February
    // Written on success alone. On a refused date the caller's value stays as it was, which is why
    // at() and ArchiveRow start theirs at 0.
    launch = seconds;
    return true;
}

// Formats in UTC through gmtime_r, so the time zone of the machine has no influence. The text has
// 20 characters, such as 2024-01-15T23:30:00Z, and tests that need it without the zone cut off the
// last one.
std::string isoTime(long long seconds) {
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// fmod keeps the sign of its first argument, hence the correction for a negative remainder: -150
// stays -150 and becomes 210, while 365 becomes 5.
double wrap360(double longitude) {
    double r = std::fmod(longitude, 360.0);
    return r < 0 ? r + 360.0 : r;
}

// The haversine distance, as the program's documentation gives it.
double referenceDistance(double lat1, double lon1, double lat2, double lon2) {
    // The order of operations in this function matters down to the last bit.
    // DistanceExactlyAtTheLimit passes the result to the program as the radius, and then the next
    // smaller double, so an algebraically equal rewrite that rounds differently can make that test
    // fail.
    const double rad = M_PI / 180.0;
    double dlat = (lat2 - lat1) * rad;
    // The wrapped difference may still be the long way round, which does no harm: the squared sine
    // of half of it is the same. For 1 and 359 degrees the half is 179 degrees, whose sine equals
    // that of 1 degree, half of the short way.
    double dlon = (wrap360(lon2) - wrap360(lon1)) * rad;
    double s1 = std::sin(dlat / 2.0), s2 = std::sin(dlon / 2.0);
    double a = s1 * s1 + std::cos(lat1 * rad) * std::cos(lat2 * rad) * s2 * s2;
    // Rounding can lift the root slightly above 1 for points on opposite sides of the globe, and
    // asin would then return NaN. The cap makes that half the circumference, about 20015 km.
    return 2.0 * 6371.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

// Reads positions and launch times from the index file and station ids from the granule, and
// decides for each row whether the program should find it. SetUpTestSuite calls it twice, before
// and after the edges are planted. Rows come out day by day in file order, including the unusable
// ones, so that find() can still look those up.
std::vector<ArchiveRow> readArchive(const std::string& root) {
    std::vector<ArchiveRow> rows;
    for (int day : archive_days) {
        std::string dir = root + "/" + std::to_string(day);
        NcFile index(dir + "/Collocation_Info.nc");
        NcFile granule(dir + "/sonde.nc");
        std::vector<float> lat = index.floats("latitude"), lon = index.floats("longitude");
        std::vector<int> date = index.ints("date"), time = index.ints("time");
        std::vector<std::string> ids = granule.strings("sonde_station_id");
        for (std::size_t r = 0; r < lat.size(); ++r) {
            // The initializers follow the order of the fields in ArchiveRow, ending with station;
            // usable and launch keep their defaults until the checks below. Reordering the fields
            // of the struct would mix up date and time here without a compile error.
            ArchiveRow row{day, r, lat[r], lon[r], date[r], time[r], ids[r]};
            while (!row.station.empty() && row.station.back() == ' ') row.station.pop_back();
            // Two kinds of marker count as missing: -32768 and the netCDF library's fill values.
            // Plain equality is right even for the floats, since both are stored exactly as
            // written. One marked value among the four is enough to leave the row out.
            bool marked = lat[r] == -32768.0f || lon[r] == -32768.0f || date[r] == -32768 ||
                          time[r] == -32768 || lat[r] == NC_FILL_FLOAT || lon[r] == NC_FILL_FLOAT ||
                          date[r] == NC_FILL_INT || time[r] == NC_FILL_INT;
            // A row dated another day than its directory is not searched.
            row.usable = !marked && std::abs(lat[r]) <= 90.0f && date[r] == day &&
                         referenceLaunch(date[r], time[r], row.launch);
            rows.push_back(row);
        }
    }
    // The vector is returned complete and must not grow afterwards, since Expected records hold
    // pointers to its elements.
    return rows;
}

// The time is in whole seconds since 1970; tests on fractions of a second write their track text
// themselves. The coordinates are kept as text so that the program and the reference start from
// the same characters, and rounding to five decimals has happened before either of them computes
// anything.
struct Observation {
    long long time = 0;
    std::string latitude, longitude;  // as written into the track
};

// Writes the plain form of a track, with the three columns under their full names and times ending
// in Z. The coordinate texts go in unchanged, so they must not contain commas or quotes.
std::string trackCsv(const std::vector<Observation>& track) {
    std::string out = "time,latitude,longitude\n";
    for (const Observation& o : track)
        out += isoTime(o.time) + "," + o.latitude + "," + o.longitude + "\n";
    return out;
}

// One expected output record. It owns neither the row nor the observation: both pointers lead into
// vectors of the caller, which must outlive the record and must not be reallocated. A track
// therefore has to be finished before bruteForce runs on it.
struct Expected {
    std::size_t track_index;
    const ArchiveRow* row;
    double distance;
    // Launch minus observation, in seconds, so it is positive when the sounding was launched after
    // the observation. A launch at 00:00 seen from 23:30 gives 1800, written as 30.00 minutes.
    long long difference;
    const Observation* observation;
};

// The expected result of a run at the launch points. For each observation it tests every usable
// row, sorts what is left and cuts it to k; observations are handled in track order, so the whole
// list is ordered by track index, distance, day and row, as the output must be. No index or early
// exit is used, which keeps it independent of any search method.
std::vector<Expected> bruteForce(const std::vector<ArchiveRow>& rows,
                                 const std::vector<Observation>& track, double radius,
                                 double minutes, std::size_t k) {
    std::vector<Expected> all;
    for (std::size_t t = 0; t < track.size(); ++t) {
        double lat = std::strtod(track[t].latitude.c_str(), nullptr);
        double lon = std::strtod(track[t].longitude.c_str(), nullptr);
        std::vector<Expected> mine;
        for (const ArchiveRow& row : rows) {
            if (!row.usable) continue;
            long long difference = row.launch - track[t].time;
            // The window includes its ends: with 60 minutes a difference of 3600 s stays and 3601
            // s goes. The comparison is made in double because the window may be a fraction of a
            // minute, such as 0.5 for 30 s.
            if (std::abs(static_cast<double>(difference)) > minutes * 60.0) continue;
            double d = referenceDistance(lat, lon, row.latitude, row.longitude);
            // The radius includes its end too, so radius 0 still matches a sounding at the very
            // same position.
            if (d > radius) continue;
            mine.push_back({t, &row, d, difference, &track[t]});
        }
        // Day and row break ties on distance, and together they identify one row. No two entries
        // compare equal, so the result does not depend on std::sort being unstable.
        std::sort(mine.begin(), mine.end(), [](const Expected& a, const Expected& b) {
            if (a.distance != b.distance) return a.distance < b.distance;
            if (a.row->day != b.row->day) return a.row->day < b.row->day;
            return a.row->row < b.row->row;
        });
        // Has to follow the sort, or it would keep whichever rows came first in the archive
        // instead of the nearest. With k at 0 there is no limit.
        if (k > 0 && mine.size() > k) mine.resize(k);
        all.insert(all.end(), mine.begin(), mine.end());
    }
    return all;
}

// Of all the matches, each sounding's with its nearest observation only: the least
// distance, then the least absolute time difference, then the first observation;
// ordered as the program orders matches.
std::vector<Expected> nearestPerSounding(const std::vector<Expected>& all) {
    // Compares each match with every other match of the same sounding and keeps it when none is
    // better. bruteForce lists a sounding at most once per observation, so the track indexes of
    // competitors differ and the last tie-break leaves exactly one. The time taken grows with the
    // square of the number of matches.
    std::vector<Expected> kept;
    for (const Expected& candidate : all) {
        bool beaten = false;
        for (const Expected& other : all) {
            // Soundings are told apart by pointer, which works as long as all the matches come
            // from one call with the same rows vector.
            if (other.row != candidate.row || &other == &candidate) continue;
            // Before and after count alike: a launch 10 minutes before one observation and 10
            // minutes after another is a tie, and the earlier line of the track wins.
            long long a = std::llabs(other.difference), b = std::llabs(candidate.difference);
            if (other.distance < candidate.distance ||
                (other.distance == candidate.distance &&
                 (a < b || (a == b && other.track_index < candidate.track_index))))
                beaten = true;
        }
        if (!beaten) kept.push_back(candidate);
    }
    // bruteForce already delivers this order and the loop above preserves it. Sorting here makes
    // the result right for a list in another order as well.
    std::sort(kept.begin(), kept.end(), [](const Expected& a, const Expected& b) {
        if (a.track_index != b.track_index) return a.track_index < b.track_index;
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.row->day != b.row->day) return a.row->day < b.row->day;
        return a.row->row < b.row->row;
    });
    return kept;
}

// to_chars without a format gives the shortest digits that read back as the same float. The
// parameter has to stay a float: 0.1f would come out as 0.10000000149011612 if it were widened to
// double first.
std::string shortest(float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating NUL, so the end of the text comes from the returned pointer.
    return std::string(text, result.ptr);
}

// A number of the track as the output gives it: the shortest text of the same double.
std::string shortestOf(const std::string& track_text) {
    char text[32];
    // Padding from the five-decimal form disappears here: 45.50000 in the track is expected as
    // 45.5. Unlike the soundings' positions this is a double, as the reference parses the track's
    // numbers.
    auto result = std::to_chars(text, text + sizeof text, std::strtod(track_text.c_str(), nullptr));
    return std::string(text, result.ptr);
}

// Quotes a field only when it has to be: when it holds a comma or a double quote. The planted id
// A,B"C becomes "A,B""C", while ordinary ids go out bare. Line breaks are not considered, as no
// station id planted here contains one.
std::string csvQuoted(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A number written with a printf pattern.
std::string text(const char* pattern, double value) {
    // snprintf cuts off what does not fit into the buffer. The patterns in use, up to %.17g and
    // fixed forms with at most five decimals for angles, distances and minutes, stay far below 64
    // characters.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Builds the complete expected output, so tests can compare byte for byte, including the order of
// the records and the number of decimals. The header is there even when nothing matched. This form
// has the twelve fixed columns; withExtras adds the track's other columns to such output.
std::string referenceCsv(const std::vector<Expected>& matches) {
    std::string out =
        "track_index,day,row,station_id,launch_time,latitude,longitude,distance_km,"
        "time_difference_minutes,observation_time,observation_latitude,observation_longitude\n";
    for (const Expected& m : matches) {
        // The sounding's coordinates are printed as floats and the observation's as doubles, each
        // in its shortest form, while distance and time difference have fixed decimals: 1800 s
        // becomes 30.00.
        out += std::to_string(m.track_index) + "," + std::to_string(m.row->day) + "," +
               std::to_string(m.row->row) + "," + csvQuoted(m.row->station) + "," +
               isoTime(m.row->launch) + "," + shortest(m.row->latitude) + "," +
               shortest(m.row->longitude) + "," + text("%.3f", m.distance) + "," +
               text("%.2f", static_cast<double>(m.difference) / 60.0) + "," +
               isoTime(m.observation->time) + "," + shortestOf(m.observation->latitude) + "," +
               shortestOf(m.observation->longitude) + "\n";
    }
    return out;
}

// Handles the double quote, which is what the planted id needs: A,B"C becomes "A,B\"C". The comma
// needs no treatment in JSON, unlike in csvQuoted.
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

// The same records as referenceCsv, one object per line inside an array. Numbers have the same
// text as in the CSV form; station ids and times are strings.
std::string referenceJson(const std::vector<Expected>& matches) {
    // No records gives a single line, and not an opening and a closing bracket on two lines as the
    // general path below would.
    if (matches.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Expected& m = matches[i];
        out += "{\"track_index\":" + std::to_string(m.track_index) +
               ",\"day\":" + std::to_string(m.row->day) + ",\"row\":" + std::to_string(m.row->row) +
               ",\"station_id\":" + jsonQuoted(m.row->station) + ",\"launch_time\":\"" +
               isoTime(m.row->launch) + "\",\"latitude\":" + shortest(m.row->latitude) +
               ",\"longitude\":" + shortest(m.row->longitude) +
               ",\"distance_km\":" + text("%.3f", m.distance) + ",\"time_difference_minutes\":" +
               text("%.2f", static_cast<double>(m.difference) / 60.0) + ",\"observation_time\":\"" +
               isoTime(m.observation->time) +
               "\",\"observation_latitude\":" + shortestOf(m.observation->latitude) +
               ",\"observation_longitude\":" + shortestOf(m.observation->longitude) + "}" +
               (i + 1 < matches.size() ? "," : "") + "\n";
    }
    return out + "]\n";
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& want) {
    // Serves the failure message alone; the verdict comes from comparing the full texts. getline
    // ignores whether the last line has a line end, so two texts that differ just there are
    // reported as identical.
    std::istringstream a(got), b(want);
    std::string line_a, line_b;
    for (int n = 1;; ++n) {
        // Both reads happen before either result is tested. Joined in one condition, a failed
        // first read would skip the second one and the two texts would get out of step.
        bool more_a = static_cast<bool>(std::getline(a, line_a));
        bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return "identical";
        if (!more_a || !more_b || line_a != line_b) {
            return "line " + std::to_string(n) + ":\n  program:   " + (more_a ? line_a : "<end>") +
                   "\n  reference: " + (more_b ? line_b : "<end>");
        }
    }
}

// The last line of a text, with its line end.
std::string lastLine(const std::string& text) {
    // end is the position of the closing line end, so the search for the line break before it
    // starts one character earlier. In "a\nb\n" end is 3, the break is found at 1 and "b\n" is
    // returned. A text of one line has no earlier break and is returned whole, as is an empty one.
    std::size_t end = text.empty() ? 0 : text.size() - 1;
    std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return start == std::string::npos || end == 0 ? text : text.substr(start + 1);
}

// ---------------------------------------------------------------------------
// Planting edges into the generated archive.

void check(int status, const char* what) {
    // netCDF functions report errors by their return value. Throwing keeps a failed plant from
    // going unnoticed, where the tests would then run on files without the edge they are about.
    if (status != NC_NOERR)
        throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// One value to write over one variable of one row in a day's index file. Variables that no entry
// names keep what the generator gave them.
struct Plant {
    int day;
    std::size_t row;
    // Also decides how the value is written: plantValues takes "date" and "time" as integers and
    // everything else as a float.
    const char* variable;
    // A double holds each integer and fill value of the table exactly, NC_FILL_INT included, so
    // one type serves both kinds of variable.
    double value;
};

// Near the poles, on both sides of the 180th meridian, and every kind of marked row.
const Plant planted[] = {
    {20240115, 0, "latitude", 89.8},
    {20240115, 0, "longitude", 30.0},
    {20240115, 1, "latitude", -89.6},
    {20240115, 1, "longitude", -150.0},
    {20240115, 2, "longitude", 179.9},
    {20240115, 3, "longitude", -179.95},
    {20240115, 4, "latitude", NC_FILL_FLOAT},
    {20240115, 5, "longitude", -32768.0},
    {20240115, 6, "date", NC_FILL_INT},
    {20240115, 7, "time", -32768},
    {20240115, 8, "latitude", 90.0},
    {20240115, 9, "longitude", 180.0},
    {20240115, 10, "date", -32768},
    {20240115, 11, "time", NC_FILL_INT},
    {20240115, 12, "latitude", -32768.0},
    {20240115, 13, "longitude", NC_FILL_FLOAT},
    // Launches late in the evening, for windows reaching back over midnight.
    {20240115, 14, "time", 233000},
    {20240115, 15, "time", 235959},
    {20240114, 3, "time", 234500},
    // A row of 20240115 dated the next day.
    {20240115, 16, "date", 20240116},
    // A slot that no sounding filled: all four at the library's fill values.
    {20240118, 0, "latitude", NC_FILL_FLOAT},
    {20240118, 0, "longitude", NC_FILL_FLOAT},
    {20240118, 0, "date", NC_FILL_INT},
    {20240118, 0, "time", NC_FILL_INT},
    // Values no real sounding has: a latitude beyond the pole, an hour 24.
    {20240118, 1, "latitude", 95.0},
    {20240118, 2, "time", 240000},
};

// Runs once, between the two calls of readArchive. Every entry opens and closes its file on its
// own, so entries for several days may stand in any order in the table.
void plantValues(const std::string& root) {
    for (const Plant& p : planted) {
        std::string path = root + "/" + std::to_string(p.day) + "/Collocation_Info.nc";
        int id = -1, var = -1;
        check(nc_open(path.c_str(), NC_WRITE, &id), "open");
        check(nc_inq_varid(id, p.variable, &var), "varid");
        std::size_t index = p.row;
        if (std::string(p.variable) == "date" || std::string(p.variable) == "time") {
            int value = static_cast<int>(p.value);
            check(nc_put_var1_int(id, var, &index, &value), "put");
        } else {
            // The float nearest to a value such as 89.8 is what ends up in the file. The reference
            // reads the archive again after planting, so it computes with that same float and not
            // with the decimal of the table.
            float value = static_cast<float>(p.value);
            check(nc_put_var1_float(id, var, &index, &value), "put");
        }
        // netCDF may hold changes back until the file is closed, so a write error can show up here
        // first. The file must also be closed before the program or readArchive opens it.
        check(nc_close(id), "close");
    }
    // A station id that CSV has to quote.
    std::string path = root + "/20240116/sonde.nc";
    int id = -1, var = -1;
    check(nc_open(path.c_str(), NC_WRITE, &id), "open");
    check(nc_inq_varid(id, "sonde_station_id", &var), "varid");
    // EdgesAgreeWithBruteForce looks this row up by its number and checks the id, so the two
    // places have to change together.
    std::size_t index = 3;
    // Five characters and three trailing blanks. readArchive removes the blanks, and the output is
    // expected without them too.
    const char* text = "A,B\"C   ";
    check(nc_put_var1_string(id, var, &index, &text), "put");
    check(nc_close(id), "close");
}

// Runs the real sonde-match program on an archive that is built once and shared by the tests of
// the suite. They must treat it as read-only: a test that damages files or plants more values
// first copies what it needs. Everything is static because gtest makes a new fixture object for
// each test.
class MatchTest : public ::testing::Test {
  protected:
    // The order matters: generate the days, read them, plant the edges, read them again. The first
    // reading keeps the true positions and times of rows that planting overwrites, and the second
    // is what the program will see.
    static void SetUpTestSuite() {
        work_ = std::make_unique<TempDir>();
        archive_ = work_->file("archive");
        std::filesystem::create_directory(archive_);
        for (int day : archive_days) {
            std::string dir = work_->file("make" + std::to_string(day));
            std::filesystem::create_directories(dir + "/out.dir");
            // The seed is the day of the month, 15 for 20240115, so the days get different seeds
            // and a later run of the tests passes the same ones.
            RunResult sample =
                runProgram(SONDE_SAMPLE_EXE,
                           {"--day", std::to_string(day), "--soundings",
                            std::to_string(soundings_per_day), "--seed", std::to_string(day % 100)},
                           dir);
            // ASSERT leaves this function at once. A failed generator run thus ends the set-up
            // before anything is planted, and rows_ stays empty.
            ASSERT_EQ(sample.status, 0) << sample.output;
            RunResult granule = runGranule(dir, day);
            ASSERT_EQ(granule.status, 0) << granule.output;
            // Source and target are both inside the suite's temporary directory, so this is a
            // rename within one file system, which std::filesystem::rename needs.
            std::filesystem::rename(dir + "/out.dir/" + std::to_string(day),
                                    archive_ + "/" + std::to_string(day));
        }
        // Must come before plantValues, since afterwards the overwritten values are gone.
        originals_ = readArchive(archive_);
        plantValues(archive_);
        rows_ = readArchive(archive_);
    }
    // Drops the working directory's object at the end of the suite, not during the destruction of
    // static objects, whose order across source files is not defined.
    static void TearDownTestSuite() { work_.reset(); }

    // Runs sonde-match on a track written into a fresh file; extra options follow.
    static RunResult match(const std::vector<Observation>& track,
                           const std::vector<std::string>& options) {
        // The same file is overwritten on each call, so a test that needs a track again after
        // another call has to write it to a path of its own.
        std::string path = work_->file("track.csv");
        writeText(path, trackCsv(track));
        return matchFile(path, options);
    }
    static RunResult matchFile(const std::string& track_path,
                               const std::vector<std::string>& options,
                               const std::string& archive = "") {
        // An empty archive argument means the shared archive. Tests that change files pass the
        // root of their copy instead.
        std::vector<std::string> args = {"--archive", archive.empty() ? archive_ : archive,
                                         "--track", track_path};
        args.insert(args.end(), options.begin(), options.end());
        return runProgram(SONDE_MATCH_EXE, args, work_->path);
    }
    // Returns void because ASSERT_NE needs that. A failure ends this function but not the calling
    // test, which goes on and is marked as failed. The length comes from the string, so binary
    // tracks and planted control bytes arrive complete.
    static void writeText(const std::string& path, const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);  // NUL bytes too
        std::fclose(f);
    }
    // Looks up by directory day and row number, not by the row's own date, so the row dated
    // another day is found under 20240115. The result refers into the given vector. A wrong number
    // throws instead of yielding a default row that a test might accept.
    static const ArchiveRow& find(const std::vector<ArchiveRow>& rows, int day, std::size_t r) {
        for (const ArchiveRow& a : rows)
            if (a.day == day && a.row == r) return a;
        throw std::runtime_error("no such row");
    }
    // A row as the archive holds it, and as it was before the edges were planted.
    static const ArchiveRow& row(int day, std::size_t r) { return find(rows_, day, r); }
    // For rows whose position or time was overwritten: a test puts an observation where the
    // sounding used to be and expects that it finds nothing.
    static const ArchiveRow& original(int day, std::size_t r) { return find(originals_, day, r); }

    static std::unique_ptr<TempDir> work_;
    static std::string archive_;
    // rows_ matches the files as the program reads them, originals_ the files before planting.
    // Neither changes after the set-up, so pointers and references into them stay valid throughout
    // the tests.
    static std::vector<ArchiveRow> rows_, originals_;
};

std::unique_ptr<TempDir> MatchTest::work_;
std::string MatchTest::archive_;
std::vector<ArchiveRow> MatchTest::rows_;
std::vector<ArchiveRow> MatchTest::originals_;

// The exact decimal of a float, so that the track names the sounding's very position.
std::string exact(float value) {
    // Seventeen significant digits are enough to read back the same double, and a float converts
    // to double without loss. An observation written this way is at distance 0 from its sounding.
    return text("%.17g", static_cast<double>(value));
}

// The time is HHMMSS as a plain integer, so 60000 is 06:00:00. Don't pad it with zeros: 060000
// would be an octal number. A date that names no moment gives 0, the start of 1970.
long long at(int yyyymmdd, int hhmmss) {
    long long seconds = 0;
    referenceLaunch(yyyymmdd, hhmmss, seconds);
    return seconds;
}

// A random track over the archive's days: observations near soundings (in and out
// of range), anywhere, near the poles, along the 180th meridian (written as -180 to
// 180 or 0 to 360) and around midnight.
std::vector<Observation> randomTrack(const std::vector<ArchiveRow>& rows, unsigned seed,
                                     double radius, double minutes, int count) {
    // The seed fixes the whole track, so a failure can be repeated. The engine's numbers are set
    // by the standard but the distributions' are not, so another standard library may give another
    // track.
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    // Unusable rows are left out because their position or launch time may be a marker, and an
    // observation close to a marker would have no sensible place.
    std::vector<const ArchiveRow*> usable;
    for (const ArchiveRow& r : rows)
        if (r.usable) usable.push_back(&r);
    // Starts six hours before the first day of the archive and ends six hours after its last day,
    // so that some observations fall where there are no soundings.
    const long long first = at(20240113, 180000), last = at(20240119, 60000);
    std::vector<Observation> track;
    for (int i = 0; i < count; ++i) {
        double lat = 0, lon = 0;
        long long time = first + static_cast<long long>(uniform(0, double(last - first)));
        // A number from 0 to 9. Half of the observations go near a sounding, a tenth each
        // anywhere, near a pole and along the 180th meridian, and the remaining two tenths around
        // midnight.
        int kind = static_cast<int>(uniform(0, 10));
        if (kind < 5) {
            const ArchiveRow& r =
                *usable[static_cast<std::size_t>(uniform(0, double(usable.size())))];
            // Half as far again as the radius, in degrees of latitude at about 111.2 km each, so
            // observations land on both sides of the limit. A radius of 150 km gives 2.02 degrees.
            // Above 3000 km the reach stops growing, at about 40 degrees.
            double reach = std::min(radius, 3000.0) * 1.5 / 111.2;
            lat = std::clamp(r.latitude + uniform(-reach, reach), -90.0, 90.0);
            // A degree of longitude shrinks with the cosine of the latitude, so at 60 degrees the
            // longitude range is doubled to cover the same distance. The lower bound of 0.05
            // limits the stretch to 20 times and avoids a division by almost nothing at the poles.
            double stretch = std::max(0.05, std::cos(lat * M_PI / 180.0));
            lon = r.longitude + uniform(-reach, reach) / stretch;
            // Up to one and a half times the window to either side of the launch, so that some of
            // these are out of the window: 90 minutes gives up to 135.
            time = r.launch + static_cast<long long>(uniform(-1.5, 1.5) * minutes * 60.0);
        } else if (kind == 5) {
            lat = uniform(-90, 90);
            // The range covers both ways of writing a longitude, so the eastern meridians are not
            // the only ones given above 180; the loops further down bring the value back to -180
            // to 180.
            lon = uniform(-180, 360);
        } else if (kind == 6) {
            // Within 3 degrees, or about 334 km, of either pole, where soundings can be near in
            // distance and far apart in longitude.
            lat = (uniform(0, 1) < 0.5 ? -1 : 1) * uniform(87.0, 90.0);
            lon = uniform(-180, 180);
        } else if (kind == 7) {
            lat = uniform(-60, 80);
            // From 178 to 182 degrees. 181.5 is folded to -178.5 below and may then be written as
            // 181.5 again, so both notations occur on the far side of the meridian.
            lon = 180.0 + uniform(-2.0, 2.0);
        } else {
            // The 4 is the number of entries in archive_days and has to follow it when days are
            // added or removed.
            int day = archive_days[static_cast<std::size_t>(uniform(0, 4))];
            // Up to three hours to either side of the start of a day, so a window can reach into
            // the neighbouring day's files.
            time = at(day, 0) + static_cast<long long>(uniform(-3, 3) * 3600.0);
            lat = uniform(-75, 80);
            lon = uniform(-180, 180);
        }
        // Longitudes as a track may give them: -180 to 180, or 0 to 360.
        while (lon > 180.0) lon -= 360.0;
        while (lon < -180.0) lon += 360.0;
        // The random draw stands first in the condition, so one number is used up for each
        // observation whatever its longitude is. About four in ten of the western ones are written
        // above 180: -90 as 270.
        if (uniform(0, 1) < 0.4 && lon < 0) lon += 360.0;
        // Five decimals are steps of about a metre in latitude. Rounding may turn a longitude just
        // below 360 into 360.00000, which is still within the limits of the track format.
        track.push_back({time, text("%.5f", lat), text("%.5f", lon)});
    }
    return track;
}

// ---------------------------------------------------------------------------
// Agreement with the brute-force reference

struct Case {
    // Makes the track and, in the first of the two tests that use these cases, also chooses which
    // of them are repeated in JSON.
    unsigned seed;
    double radius_km;
    double minutes;
    std::size_t k;  // --max-per-point, 0: not given
};

TEST_F(MatchTest, RandomTracksAgreeWithBruteForceRowForRow) {
    // The cases pull in different directions: a radius of 25000 km is more than half the
    // circumference of about 20015 km, so the window and the limit of 3 alone decide there, while
    // the window of 0.5 minutes leaves just 30 s to either side.
    const Case cases[] = {
        {1, 150, 90, 0}, {2, 500, 30, 0},   {3, 1200, 180, 2},
        {4, 50, 720, 1}, {5, 25000, 10, 3}, {6, 800, 0.5, 0},
    };
    for (const Case& c : cases) {
        std::vector<Observation> track = randomTrack(rows_, c.seed, c.radius_km, c.minutes, 300);
        // With 17 digits the program parses the same double that bruteForce gets below, so both
        // draw the limit at the same place.
        std::vector<std::string> options = {"--radius-km", text("%.17g", c.radius_km),
                                            "--window-minutes", text("%.17g", c.minutes)};
        if (c.k > 0) {
            options.push_back("--max-per-point");
            options.push_back(std::to_string(c.k));
        }
        std::vector<Expected> expected = bruteForce(rows_, track, c.radius_km, c.minutes, c.k);
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        // Two empty results would agree as well, so a case that hardly matches anything counts as
        // a failure.
        EXPECT_GT(expected.size(), 20u);  // the case exercises matching at all
        RunResult csv = match(track, options);
        ASSERT_EQ(csv.status, 0) << csv.errors;
        std::string want = referenceCsv(expected);
        EXPECT_EQ(csv.output, want) << firstDifference(csv.output, want);

        // Seeds 1 and 4 leave a remainder of 1, so JSON is checked once without a limit per point
        // and once with a limit of 1.
        if (c.seed % 3 != 1) continue;  // JSON: the same records, for two of the cases
        options.push_back("--format");
        options.push_back("json");
        RunResult json = match(track, options);
        ASSERT_EQ(json.status, 0) << json.errors;
        std::string want_json = referenceJson(expected);
        EXPECT_EQ(json.output, want_json) << firstDifference(json.output, want_json);
    }
}

// One match per sounding: each sounding with its nearest observation, as a direct
// search over all the matches picks it. Tracks that pass each sounding several
// times (dense, long windows) make the choice matter.
TEST_F(MatchTest, NearestPerSoundingAgreesWithBruteForce) {
    const Case cases[] = {{11, 300, 120, 0}, {12, 2000, 600, 0}, {13, 80, 45, 0}};
    for (const Case& c : cases) {
        // The random part alone seldom passes a sounding several times, so the passes and copies
        // added below follow it. The track reaches its final size before bruteForce takes pointers
        // into it.
        std::vector<Observation> track = randomTrack(rows_, c.seed, c.radius_km, c.minutes, 600);
        // Passes over soundings: lines of observations 10 s apart, a fifth of the
        // radius from one to the next, each crossing the radius of a sounding.
        std::mt19937_64 rng(c.seed);
        // A generator of its own, so a change in how many numbers randomTrack draws does not move
        // the passes.
        auto uniform = [&](double lo, double hi) {
            return std::uniform_real_distribution<double>(lo, hi)(rng);
        };
        for (int pass = 0; pass < 40; ++pass) {
            const ArchiveRow* r = nullptr;
            while (r == nullptr || !r->usable)
                r = &rows_[static_cast<std::size_t>(uniform(0, double(rows_.size())))];
            // A fifth of the radius in degrees: 300 km gives 60 km or 0.54 degrees. It is the
            // largest step in each direction; the actual ones are drawn below it.
            double step = std::min(c.radius_km, 3000.0) / 5.0 / 111.2;
            double dlat = uniform(-1, 1) * step, dlon = uniform(-1, 1) * step;
            // Starts seven steps back from a point at most half the radius away in each
            // coordinate, measured in degrees. The eighth of the 15 observations lies on that
            // point, so the line comes in, passes the sounding and leaves again.
            double lat0 = r->latitude + uniform(-0.5, 0.5) * step * 5 - 7 * dlat;
            double lon0 = r->longitude + uniform(-0.5, 0.5) * step * 5 - 7 * dlon;
            // Up to 1.2 times the window away from the launch, so a few passes are near in space
            // and still too early or too late.
            long long t0 = r->launch + static_cast<long long>(uniform(-1.2, 1.2) * c.minutes * 60);
            for (int k = 0; k < 15; ++k) {
                // Keeps the latitude valid where a line would run over a pole; the points beyond
                // it then stay at 90 degrees while the longitude goes on.
                double lat = std::clamp(lat0 + k * dlat, -90.0, 90.0);
                track.push_back(
                    {t0 + 10 * k, text("%.5f", lat), text("%.5f", wrap360(lon0 + k * dlon))});
            }
        }
        // Observations repeated at the same place and moment: ties on distance and
        // time, which the track order breaks.
        for (std::size_t i = 0; i < 40; ++i) track.push_back(track[track.size() - 1 - i * 13]);
        // And at the same place at another moment: ties on distance, which the time
        // difference breaks (the later copy being the nearer in time half the time).
        for (std::size_t i = 0; i < 40; ++i) {
            // With 1240 observations at the start, this takes numbers 1140, 1130 and so on down to
            // 750, again from the passes. It is copied into a variable of its own first, because
            // its time is changed before it is appended.
            Observation again = track[track.size() - 100 - i * 11];
            // A third of the window, as minutes * 20 is in seconds: 120 minutes give 2400 s or 40
            // minutes. Even rounds move the copy earlier and odd ones later.
            again.time += (i % 2 == 0 ? -1 : 1) * static_cast<long long>(c.minutes * 20);
            track.push_back(again);
        }
        // Taken without a limit per observation, since nearestPerSounding has to see every match
        // to choose among them.
        std::vector<Expected> all = bruteForce(rows_, track, c.radius_km, c.minutes, 0);
        std::vector<Expected> expected = nearestPerSounding(all);
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        EXPECT_GT(expected.size(), 20u);
        // Without soundings that have several matches, choosing the nearest and keeping all would
        // give the same output and the test would show nothing.
        EXPECT_GT(all.size(), expected.size() + 20);  // soundings matched more than once
        RunResult csv = match(track, {"--radius-km", text("%.17g", c.radius_km), "--window-minutes",
                                      text("%.17g", c.minutes), "--per-sounding", "nearest"});
        ASSERT_EQ(csv.status, 0) << csv.errors;
        std::string want = referenceCsv(expected);
        EXPECT_EQ(csv.output, want) << firstDifference(csv.output, want);
    }
    // The default keeps them all.
    std::vector<Observation> track = randomTrack(rows_, 11, 300, 120, 100);
    RunResult all =
        match(track, {"--radius-km", "300", "--window-minutes", "120", "--per-sounding", "all"});
    ASSERT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(all.output, referenceCsv(bruteForce(rows_, track, 300, 120, 0)));
}

// The rows of 20240115 given a missing marker or a fill value.
const std::size_t marked_rows[] = {4, 5, 6, 7, 10, 11, 12, 13};

// The edges, each named, with the records the reference and a reading by hand give.
TEST_F(MatchTest, EdgesAgreeWithBruteForce) {
    const ArchiveRow& north = row(20240115, 0);  // planted at 89.8 N
    const ArchiveRow& south = row(20240115, 1);  // planted at 89.6 S
    const ArchiveRow& east = row(20240115, 2);   // 179.9 E
    const ArchiveRow& west = row(20240115, 3);   // 179.95 W
    ASSERT_TRUE(north.usable && south.usable && east.usable && west.usable);
    // The first sounding of 20240116 launched at 00:00.
    const ArchiveRow* midnight = nullptr;
    // Takes a sounding launched exactly at 00:00:00, which tells the two sides of midnight apart.
    // The one with the quoted id is passed over because the expected line further down puts the
    // station id in without quotes.
    for (const ArchiveRow& r : rows_)
        if (r.day == 20240116 && r.usable && r.time == 0 && r.station != "A,B\"C") {
            midnight = &r;
            break;
        }
    ASSERT_NE(midnight, nullptr);
    const ArchiveRow& late = row(20240115, 14);  // launched at 23:30
    ASSERT_TRUE(late.usable);
    const ArchiveRow& quoted = row(20240116, 3);
    // Shows that the plant took effect and that the trailing blanks are gone before the output is
    // searched for the quoted form.
    ASSERT_EQ(quoted.station, "A,B\"C");

    // The comments number the entries by their position, and found() uses those numbers as track
    // indexes. New observations belong at the end, or the numbers below have to be changed with
    // them.
    std::vector<Observation> track = {
        // 0: across the north pole: 180 degrees of longitude away, 0.3 degrees of arc.
        {north.launch, "89.9", text("%.5f", north.longitude + 180.0)},
        // 1: near the south pole, written in 0..360.
        {south.launch + 600, "-89.7", text("%.5f", wrap360(south.longitude + 90.0))},
        // 2, 3: across the 180th meridian, one written as 180.05, one as -179.97.
        {east.launch, text("%.5f", east.latitude), "180.05"},
        {west.launch, text("%.5f", west.latitude), "-179.97"},
        // 4: at 23:30 of 20240115: the window reaches 00:00 of the next day's granule.
        {midnight->launch - 1800, exact(midnight->latitude), exact(midnight->longitude)},
        // 5, 6: time difference exactly at the limit (60 minutes), before and after.
        {midnight->launch - 3600, exact(midnight->latitude), exact(midnight->longitude)},
        {midnight->launch + 3600, exact(midnight->latitude), exact(midnight->longitude)},
        // 7: one second beyond the limit.
        {midnight->launch + 3601, exact(midnight->latitude), exact(midnight->longitude)},
        // 8: at 00:20 of 20240116: the window reaches 23:30 of the day before.
        {late.launch + 3000, exact(late.latitude), exact(late.longitude)},
        // 9: the station id that needs quoting.
        {quoted.launch, exact(quoted.latitude), exact(quoted.longitude)},
        // 10: 0.5 degrees from a sounding at the north pole itself; 11: 0.5 degrees
        // from one at 180 E, written as 179.5 W.
        {row(20240115, 8).launch, "89.5", "-123"},
        {row(20240115, 9).launch, exact(row(20240115, 9).latitude), "-179.5"},
    };
    // Every row that holds a marker, at the time and place it had before; a latitude
    // or longitude of -32768 degrees taken as an angle would be -8 degrees.
    for (std::size_t r : marked_rows) {
        // Planting replaced one of the four values, so the time and place come from the earlier
        // reading. A program that missed the marker in a time or date, for example, would have an
        // observation right at the sounding's position to match.
        const ArchiveRow& before = original(20240115, r);
        ASSERT_TRUE(before.usable);
        track.push_back({before.launch, exact(before.latitude), exact(before.longitude)});
    }
    // The row dated the next day, at the time it would have then.
    const ArchiveRow& moved = original(20240115, 16);
    // Row 16 is now dated 20240116 and keeps its time, so its launch would be 86400 s later. An
    // observation at that moment finds it if the row is searched by its date in spite of being in
    // the directory of 20240115.
    track.push_back({moved.launch + 86400, exact(moved.latitude), exact(moved.longitude)});
    // Row 5 has -32768 as its longitude and row 12 as its latitude. 91 full turns are 32760
    // degrees, which leaves -8; these two observations wait at that angle, with the other
    // coordinate and the time correct.
    track.push_back({original(20240115, 5).launch, exact(original(20240115, 5).latitude), "-8"});
    track.push_back({original(20240115, 12).launch, "-8", exact(original(20240115, 12).longitude)});
    std::vector<Expected> expected = bruteForce(rows_, track, 100.0, 60.0, 0);
    RunResult result = match(track, {"--radius-km", "100", "--window-minutes", "60"});
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string want = referenceCsv(expected);
    EXPECT_EQ(result.output, want) << firstDifference(result.output, want);

    // By hand: which observations found which rows.
    auto found = [&](std::size_t t, const ArchiveRow& r) {
        // The line break in front and the commas behind make the search exact: observation 1 is
        // not found in 11, nor row 1 in 14.
        std::string prefix =
            std::to_string(t) + "," + std::to_string(r.day) + "," + std::to_string(r.row) + ",";
        return result.output.find("\n" + prefix) != std::string::npos;
    };
    EXPECT_TRUE(found(0, north)) << "across the north pole";
    EXPECT_TRUE(found(1, south)) << "near the south pole";
    EXPECT_TRUE(found(2, east)) << "180.05 E is 0.15 degrees from 179.9 E";
    EXPECT_TRUE(found(3, west)) << "179.97 W is 0.02 degrees from 179.95 W";
    EXPECT_TRUE(found(4, *midnight)) << "the window crosses midnight into the next day";
    // The record is spelled out nearly in full, so that this line does not depend on referenceCsv:
    // at distance 0.000, and with the difference 30.00 positive because the launch comes after the
    // observation.
    EXPECT_NE(result.output.find("\n4," + std::to_string(midnight->day) + "," +
                                 std::to_string(midnight->row) + "," + midnight->station + "," +
                                 isoTime(midnight->launch) + "," + shortest(midnight->latitude) +
                                 "," + shortest(midnight->longitude) + ",0.000,30.00," +
                                 isoTime(midnight->launch - 1800) + ","),
              std::string::npos);
    EXPECT_TRUE(found(5, *midnight)) << "exactly 60 minutes after the observation";
    EXPECT_TRUE(found(6, *midnight)) << "exactly 60 minutes before the observation";
    EXPECT_FALSE(found(7, *midnight)) << "60 minutes and one second";
    EXPECT_TRUE(found(8, late)) << "the window crosses midnight into the day before";
    EXPECT_TRUE(found(10, row(20240115, 8))) << "at the pole";
    EXPECT_TRUE(found(11, row(20240115, 9))) << "at 180 E";
    // In CSV the quote inside the field is doubled and the whole field is quoted; the commas on
    // both sides show that nothing else belongs to it.
    EXPECT_NE(result.output.find(",\"A,B\"\"C\","), std::string::npos);
    EXPECT_NE(result.errors.find("sonde-match: note: " + archive_ +
                                 "/20240115/Collocation_Info.nc: 1 row is dated another day "
                                 "than 20240115, not searched\n"),
              std::string::npos)
        << result.errors;
    // Searched for by day and row without a track index, so a match with any observation of the
    // track is noticed, not just one with the observation meant for the row.
    std::vector<std::size_t> unmatched(std::begin(marked_rows), std::end(marked_rows));
    unmatched.push_back(16);
    for (std::size_t r : unmatched)
        EXPECT_EQ(
            result.output.find("," + std::to_string(20240115) + "," + std::to_string(r) + ","),
            std::string::npos)
            << "marked row " << r << " matched";
}

// A distance exactly at the limit matches; the same less a little does not.
TEST_F(MatchTest, DistanceExactlyAtTheLimit) {
    std::vector<const ArchiveRow*> usable;
    for (const ArchiveRow& r : rows_)
        if (r.usable) usable.push_back(&r);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 5; ++i) {
        // Uses the engine's numbers directly and no distribution; the standard defines them, so
        // the choice of rows is the same with every library as long as the archive is.
        const ArchiveRow& r = *usable[rng() % usable.size()];
        // The longitude moves towards 0, so it stays between -180 and 180 whichever side the
        // sounding is on: 179.95 becomes 179.05 and -179.95 becomes -179.05. The latitude is
        // capped for soundings near the north pole.
        Observation o{r.launch, text("%.5f", std::clamp(r.latitude + 0.7, -90.0, 90.0)),
                      text("%.5f", r.longitude + (r.longitude < 0 ? 0.9 : -0.9))};
        // Worked out from the text of the track and not from the shifted numbers, since the text
        // is rounded to five decimals and the distance has to be that of the position the program
        // reads.
        double d =
            referenceDistance(std::strtod(o.latitude.c_str(), nullptr),
                              std::strtod(o.longitude.c_str(), nullptr), r.latitude, r.longitude);
        std::string prefix = "\n0," + std::to_string(r.day) + "," + std::to_string(r.row) + ",";
        // The observation is at the moment of launch, so a window of 0 lets this sounding through
        // and the distance alone decides.
        RunResult at_limit = match({o}, {"--radius-km", text("%.17g", d), "--window-minutes", "0"});
        ASSERT_EQ(at_limit.status, 0) << at_limit.errors;
        EXPECT_NE(at_limit.output.find(prefix), std::string::npos)
            << "distance " << text("%.17g", d) << " at radius " << text("%.17g", d);
        // nextafter gives the largest double below d, the smallest possible step inside the limit.
        // The two runs together fix that the radius is inclusive and that the program's distance
        // has the same bits as the reference's.
        RunResult inside = match(
            {o}, {"--radius-km", text("%.17g", std::nextafter(d, 0.0)), "--window-minutes", "0"});
        EXPECT_EQ(inside.output.find(prefix), std::string::npos);
    }
    // Radius 0 and window 0: the sounding's own place and time.
    const ArchiveRow& r = *usable[5];
    // Works because exact() keeps the position: both differences are 0, the haversine gives
    // exactly 0 and 0 is not greater than a radius of 0.
    RunResult same = match({{r.launch, exact(r.latitude), exact(r.longitude)}},
                           {"--radius-km", "0", "--window-minutes", "0"});
    EXPECT_NE(same.output.find("\n0," + std::to_string(r.day) + "," + std::to_string(r.row) + ","),
              std::string::npos)
        << same.output;
}

TEST_F(MatchTest, MaxPerPointKeepsTheNearest) {
    std::vector<Observation> track = randomTrack(rows_, 21, 3000, 240, 60);
    std::vector<std::string> options = {"--radius-km", "3000", "--window-minutes", "240"};
    // Here the program is compared with itself: the limited output has to be the full output with
    // the later lines of each observation removed.
    RunResult all = match(track, options);
    ASSERT_EQ(all.status, 0);
    options.insert(options.end(), {"--max-per-point", "2"});
    RunResult two = match(track, options);
    ASSERT_EQ(two.status, 0);
    // Keeping the first two lines of each observation from the full output.
    std::istringstream in(all.output);
    std::string line, want;
    std::getline(in, line);
    want = line + "\n";
    std::string last;
    int kept = 0;
    while (std::getline(in, line)) {
        std::string index = line.substr(0, line.find(','));
        // Records of one observation follow each other, so counting restarts when the first column
        // changes. last begins empty, which no track index equals, so the first record starts at
        // 1.
        kept = index == last ? kept + 1 : 1;
        last = index;
        if (kept <= 2) want += line + "\n";
    }
    // Fails when no line was dropped, in which case the comparison below would hold even if the
    // option did nothing.
    EXPECT_LT(want.size(), all.output.size());  // some observation had more than two
    EXPECT_EQ(two.output, want) << firstDifference(two.output, want);
}

// ---------------------------------------------------------------------------
// Days that are missing or cannot be read

TEST_F(MatchTest, MissingDayDirectoryGivesOneNote) {
    // 20240116 23:00 to 20240118 01:00 with the window: 20240116, 20240117 (missing),
    // 20240118.
    std::vector<Observation> track = {{at(20240117, 0), "10", "10"},
                                      {at(20240117, 120000), "10", "10"},
                                      {at(20240118, 0), "10", "10"}};
    RunResult result = match(track, {"--radius-km", "100", "--window-minutes", "60"});
    EXPECT_EQ(result.status, 0);
    // Compared as a whole: the windows of all three observations touch 20240117, yet there has to
    // be exactly one note, and nothing else on standard error.
    EXPECT_EQ(result.errors, "sonde-match: note: no day directory " + archive_ +
                                 "/20240117; no soundings of 20240117\n");
    // A missing day is no error, so the status is 0 and the output still starts with its header.
    EXPECT_EQ(result.output.substr(0, 12), "track_index,");
}

TEST_F(MatchTest, DayHoldingACommitOrRollBackJournalIsSkippedWithANote) {
    for (const char* journal : {".sonde-granule.commit", ".sonde-granule.rollback"}) {
        SCOPED_TRACE(journal);
        TempDir copy;
        std::string root = copy.file("archive");
        // A fresh copy for each journal name, because the test removes a file from it and the
        // shared archive has to stay whole.
        std::filesystem::copy(archive_, root, std::filesystem::copy_options::recursive);
        // Row 20 is outside the planted edges of 20240115, so its position and time in the index
        // file are as generated.
        const ArchiveRow& r = row(20240115, 20);
        ASSERT_TRUE(r.usable);
        std::string track_path = copy.file("track.csv");
        writeText(track_path, trackCsv({{r.launch, exact(r.latitude), exact(r.longitude)}}));
        const std::vector<std::string> options = {"--radius-km", "10", "--window-minutes", "10"};
        // The run before the damage shows that the observation does match, so the empty output
        // afterwards can be put down to the journal.
        RunResult whole = matchFile(track_path, options, root);
        ASSERT_EQ(whole.status, 0) << whole.errors;
        // First and last line break differ only when there is more than the header line.
        ASSERT_NE(whole.output.find('\n'), whole.output.rfind('\n')) << "the row matches";
        // A half-committed pair: the index file of one run beside the granule of another.
        std::filesystem::create_directory(root + "/20240115/" + journal);
        // With the granule gone, reading the matched row would fail. Status 0 and a note therefore
        // show that the day was left alone because of the journal, and not read first.
        std::filesystem::remove(root + "/20240115/sonde.nc");
        RunResult skipped = matchFile(track_path, options, root);
        EXPECT_EQ(skipped.status, 0) << skipped.errors;
        EXPECT_NE(skipped.errors.find("sonde-match: note: " + root + "/20240115 holds " + journal +
                                      ", a pair of files not yet in place; no "
                                      "soundings of 20240115\n"),
                  std::string::npos)
            << skipped.errors;
        // A single line break means that just the header was written.
        EXPECT_EQ(skipped.output.find('\n'), skipped.output.rfind('\n')) << skipped.output;
    }
}

// One unreadable day never stops the others: it is named on standard error, its
// soundings are left out, the other days' matches are written, and the status is 3.
TEST_F(MatchTest, UnreadableDayIsLeftOutAndTheOtherDaysWritten) {
    TempDir broken;
    std::string root = broken.file("archive");
    std::filesystem::copy(archive_, root, std::filesystem::copy_options::recursive);
    const ArchiveRow& r = row(20240115, 20);
    const ArchiveRow& other = row(20240116, 20);
    ASSERT_TRUE(r.usable);
    ASSERT_TRUE(other.usable);
    std::vector<Observation> track = {
        {r.launch, exact(r.latitude), exact(r.longitude)},
        {other.launch, exact(other.latitude), exact(other.longitude)}};
    std::string track_path = broken.file("track.csv");
    writeText(track_path, trackCsv(track));
    const std::string out = broken.file("out.csv");
    const std::vector<std::string> options = {"--radius-km", "10",       "--window-minutes",
                                              "10",          "--output", out};
    // left is the record that has to disappear with the damaged day, kept the one of the undamaged
    // day. They belong to observations 0 and 1 of the track above.
    const std::string left = "0,20240115," + std::to_string(r.row) + ",";
    const std::string kept = "1,20240116," + std::to_string(other.row) + ",";
    RunResult whole = matchFile(track_path, options, root);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    ASSERT_NE(readFile(out).find("\n" + left), std::string::npos) << readFile(out);
    ASSERT_NE(readFile(out).find("\n" + kept), std::string::npos) << readFile(out);
    // The file of the successful run must go, or a later run that writes nothing would seem to
    // have written these records.
    std::filesystem::remove(out);

    // One way to damage a file of 20240115, with the options to run it under and the reason the
    // program should give.
    struct Fault {
        const char* what;
        std::string file;
        // Whether the file is taken away, replaced by text that is not netCDF, or shortened to
        // half its size.
        enum { remove, not_netcdf, cut } how;
        std::vector<std::string> extra_options;
        std::string reason;  // after "PATH: "; empty: any
    };
    const std::string day_dir = root + "/20240115";
    const Fault faults[] = {
        {"index file missing",
         day_dir + "/Collocation_Info.nc",
         Fault::remove,
         {},
         "No such file or directory"},
        {"index file not netCDF",
         day_dir + "/Collocation_Info.nc",
         Fault::not_netcdf,
         {},
         "NetCDF: Unknown file format"},
        {"granule of a matched row missing",
         day_dir + "/sonde.nc",
         Fault::remove,
         {},
         "No such file or directory"},
        {"granule of a matched row not netCDF",
         day_dir + "/sonde.nc",
         Fault::not_netcdf,
         {},
         "NetCDF: Unknown file format"},
        {"granule cut short", day_dir + "/sonde.nc", Fault::cut, {}, ""},
        {"granule cut short, matching at a pressure",
         day_dir + "/sonde.nc",
         Fault::cut,
         {"--at-pressure", "1100"},
         ""},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // The good file is set aside next to the original and put back at the end of the round, so
        // each fault is tried on an archive that is otherwise whole.
        std::string keep = fault.file + ".keep";
        std::filesystem::copy_file(fault.file, keep);
        if (fault.how == Fault::remove) std::filesystem::remove(fault.file);
        if (fault.how == Fault::not_netcdf) writeText(fault.file, "CDF? not a netCDF file\n");
        if (fault.how == Fault::cut)
            std::filesystem::resize_file(fault.file, std::filesystem::file_size(fault.file) / 2);
        std::vector<std::string> run_options = options;
        run_options.insert(run_options.end(), fault.extra_options.begin(),
                           fault.extra_options.end());
        RunResult result = matchFile(track_path, run_options, root);
        // Status 3 tells a run that left a day out from a full success, 0, and from a run that was
        // stopped, 1.
        EXPECT_EQ(result.status, 3) << result.errors;
        const std::string named = "sonde-match: " + day_dir +
                                  ": unreadable, its soundings are left out: " + fault.file + ": " +
                                  fault.reason;
        // The message has to name the day's directory, the very file and the reason. For the
        // shortened granules the reason is empty, so whatever text the library gives after the
        // file name is accepted.
        EXPECT_NE(result.errors.find(named), std::string::npos) << result.errors;
        EXPECT_EQ(result.output, "");
        // Reading is guarded so that an output file that was not written shows up as a failed
        // comparison and not as an error while reading it.
        const std::string written = fileExists(out) ? readFile(out) : "";
        EXPECT_EQ(written.find("\n" + left), std::string::npos) << written;
        if (fault.extra_options.empty()) {
            // At the launch point: the other day's match is there.
            EXPECT_NE(written.find("\n" + kept), std::string::npos) << written;
        } else {
            // At 1100 hPa nothing matches, but the run still writes its header.
            EXPECT_EQ(written.substr(0, 12), "track_index,") << written;
        }
        std::filesystem::remove(out);
        // Clears away the damaged file before the good one returns. Where the fault was a missing
        // file there is nothing to remove, and std::filesystem::remove then just returns false.
        std::filesystem::remove(fault.file);
        std::filesystem::rename(keep, fault.file);
    }
    // Every day between the earliest and the latest observation is read, even one
    // that no window reaches.
    writeText(day_dir + "/Collocation_Info.nc.gap", "not netCDF\n");
    std::filesystem::rename(day_dir + "/Collocation_Info.nc", day_dir + "/keep");
    std::filesystem::rename(day_dir + "/Collocation_Info.nc.gap", day_dir + "/Collocation_Info.nc");
    std::string gap_track = broken.file("gap.csv");
    // Noon of the day before and noon of the day after, each with a window of 10 minutes: neither
    // comes near 20240115, and the day lies between them all the same.
    writeText(gap_track,
              trackCsv({{at(20240114, 120000), "0", "0"}, {at(20240116, 120000), "0", "0"}}));
    RunResult gap = matchFile(gap_track, options, root);
    EXPECT_EQ(gap.status, 3);
    // Looks at the last line alone, so other notes may come before it.
    EXPECT_EQ(lastLine(gap.errors), "sonde-match: " + day_dir +
                                        ": unreadable, its soundings are left out: " + day_dir +
                                        "/Collocation_Info.nc: NetCDF: Unknown file format\n");
    // The run that follows needs 20240115 whole again, since the first observation of its track
    // matches there.
    std::filesystem::rename(day_dir + "/keep", day_dir + "/Collocation_Info.nc");

    // A granule is read only for the rows that matched: without sonde.nc of a day
    // that has no match the run succeeds.
    std::filesystem::remove(root + "/20240114/sonde.nc");
    RunResult fine = matchFile(track_path, options, root);
    EXPECT_EQ(fine.status, 0) << fine.errors;
    EXPECT_TRUE(fileExists(out));
}

// ---------------------------------------------------------------------------
// The track file

TEST_F(MatchTest, MalformedTrackLineEndsTheRunNamingIt) {
    struct Bad {
        std::string content;
        std::string message;  // after "sonde-match: TRACK line "
    };
    // A correct observation, so that in the cases that use it the complaint can come only from the
    // header or from the line meant to be wrong.
    const std::string good = "2024-01-15T00:00:00Z,10,20\n";
    const Bad cases[] = {
        {"", "1: no header line naming the time, latitude and longitude columns"},
        {"time,lat,lon,datetime\n" + good,
         "1: the header names 2 time columns (time, datetime or obs_time); its columns are "
         "\"time\", \"lat\", \"lon\", \"datetime\""},
        {"time,latitude,longitude,LAT\n" + good,
         "1: the header names 2 latitude columns (latitude or lat); its columns are \"time\", "
         "\"latitude\", \"longitude\", \"LAT\""},
        {",when,lat,lon\n" + good,
         "1: the header names no time column (time, datetime or obs_time); its columns are \"\", "
         "\"when\", \"lat\", \"lon\""},
        {"time;latitude;longitude\n" + good,
         "1: the header names no time column (time, datetime or obs_time); its columns are "
         "\"time;latitude;longitude\""},
        {"time,latitude,\"longitude\n" + good,
         "1: header: a quoted field has no closing quote on its line"},
        {"time,latitude,longitude\n" + good + "2024-01-15 00:00,10,20\n",
         "3: time \"2024-01-15 00:00\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-02-30T00:00:00Z,10,20\n",
         "2: time \"2024-02-30T00:00:00Z\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-01-15T24:00:00Z,10,20\n",
         "2: time \"2024-01-15T24:00:00Z\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-01-15T00:00:00+24:00,10,20\n",
         "2: time \"2024-01-15T00:00:00+24:00\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-01-15T00:00:00.Z,10,20\n",
         "2: time \"2024-01-15T00:00:00.Z\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-01-15T00:00:00.1234567891Z,10,20\n",
         "2: time \"2024-01-15T00:00:00.1234567891Z\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n2024-01-15T00:00:00ZZ,10,20\n",
         "2: time \"2024-01-15T00:00:00ZZ\" is not an ISO 8601 time "
         "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM] (UTC without a zone)"},
        {"time,latitude,longitude\n" + good + good + "2024-01-15T00:00:00Z,90.5,20\n",
         "4: latitude \"90.5\" is not a number from -90 to 90"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,north,20\n",
         "2: latitude \"north\" is not a number from -90 to 90"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,nan,20\n",
         "2: latitude \"nan\" is not a number from -90 to 90"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,10,360.01\n",
         "2: longitude \"360.01\" is not a number from -180 to 360"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,10,-180.5\n",
         "2: longitude \"-180.5\" is not a number from -180 to 360"},
        {"lon,lat,time\n20,10,2024-01-15T00:00:00Z\n10,-180.5,2024-01-15T00:00:00Z\n",
         "3: latitude \"-180.5\" is not a number from -90 to 90"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,10,20,5\n",
         "2: expected 3 fields as the header has, found 4"},
        {"time,latitude,longitude\n2024-01-15T00:00:00Z,10\n",
         "2: expected 3 fields as the header has, found 2"},
        {"time,latitude,longitude,note\n2024-01-15T00:00:00Z,10,20,\"a\"b\n",
         "2: a quoted field goes on after its quote"},
        // Control bytes: carried into the output, a NUL cuts a record short and a
        // line break splits one.
        {"time,latitude,longitude,note\n2024-01-15T00:00:00Z,10,20,x\n2024-01-15T00:00:00Z,10,20,"
         "a" +
             std::string(1, '\0') + "b\n",
         "3: field 4 holds the control byte 0x00; fields hold text only"},
        {"time,latitude,longitude,note\n2024-01-15T00:00:00Z,10,20,\"a\rb\"\n",
         "2: field 4 holds the control byte 0x0D; fields hold text only"},
        {"time,latitude,longitude,\"n\x1bote\"\n" + good,
         "1: header: field 4 holds the control byte 0x1B; fields hold text only"},
        {"time,latitude,longitude,note\n2024-01-15T00:00:00Z" + std::string(1, '\0') + ",10,20,a\n",
         "2: field 1 holds the control byte 0x00; fields hold text only"},
    };
    std::string path = work_->file("bad-track.csv");
    std::string out_dir = work_->file("bad-out");
    std::filesystem::create_directories(out_dir);
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.message);
        writeText(path, bad.content);
        // With --output for a few of them: no file, no temporary file.
        bool with_output = &bad == &cases[0] || &bad == &cases[2] || &bad == &cases[5];
        // Three cases run a second time with --output. They are picked by position, 0, 2 and 5, so
        // a case inserted before them changes which ones those are; comparing addresses works
        // because the loop goes by reference.
        for (bool to_file : {false, true}) {
            if (to_file && !with_output) continue;
            std::vector<std::string> options = {"--radius-km", "100", "--window-minutes", "60"};
            if (to_file) options.insert(options.end(), {"--output", out_dir + "/m.csv"});
            RunResult result = matchFile(path, options);
            EXPECT_EQ(result.status, 1);
            // The whole of standard error is compared: one line and nothing before or after it, so
            // the track is refused before any note on the archive is printed.
            EXPECT_EQ(result.errors, "sonde-match: " + path + " line " + bad.message + "\n");
            EXPECT_EQ(result.output, "");
            // The directory starts empty and is shared by all the cases, so a file left behind by
            // one of them, temporary or not, makes this fail from then on.
            EXPECT_TRUE(std::filesystem::is_empty(out_dir)) << "something was written";
        }
    }
    // The limits themselves, both ways of writing a longitude, CRLF line ends and
    // empty lines are fine.
    writeText(path,
              "time,latitude,longitude\r\n2024-01-15T00:00:00Z,-90,-180\r\n\r\n"
              "2024-01-15T00:00:00Z,90,360\r\n2024-01-15T00:00:00Z,+45.5,0\r\n");
    // The longitudes -180 and 360 and the latitudes -90 and 90 are accepted here, while the cases
    // above refuse -180.5, 360.01 and 90.5. A leading plus sign is accepted too.
    RunResult fine = matchFile(path, {"--radius-km", "100", "--window-minutes", "60"});
    EXPECT_EQ(fine.status, 0) << fine.errors;
}

// ---------------------------------------------------------------------------
// Track files as users write them: each layout gives the matches of the canonical
// file, the observation's own columns and then its other columns in their order.

// The moment as local time at an offset east of UTC, with the offset: "+05:30".
std::string localTime(long long seconds, int offset_minutes, const char* separator) {
    // Shifts the moment by the offset and then formats it as if it were UTC, which gives the local
    // clock: midnight UTC with 330 minutes becomes 05:30:00+05:30. The date moves along when the
    // shift passes midnight.
    time_t t = static_cast<time_t>(seconds + offset_minutes * 60LL);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    std::string out = std::string(text) + separator;
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    // The sign is printed separately, so hours and minutes have to come from the absolute value:
    // -180 gives a minus sign and 03:00.
    int magnitude = std::abs(offset_minutes);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return out + text + zone;
}

// One way of writing the same track. line makes the input and extras the text expected for the
// other columns in the output; the two are written separately, since quotes a field doesn't need
// are dropped and new names are given on the way.
struct TrackLayout {
    const char* label;
    std::string header;
    // One observation's line, and its other columns as the output writes them (CSV).
    std::function<std::string(std::size_t, const Observation&)> line;
    std::function<std::string(std::size_t)> extras;
    std::string extra_names;  // ",a,b" after the fixed columns of the output header
    // Put after the header and after every line of the input. The output is expected with plain
    // line feeds in any case.
    const char* line_end = "\n";
};

// The canonical output with the layout's other columns appended to every record.
std::string withExtras(const std::string& canonical, const TrackLayout& layout) {
    // Derives the expected output from that of the plain track, so a layout has to give the same
    // matches in the same order with the same numbers. Splitting at line breaks is enough, as no
    // extra column contains one.
    std::istringstream in(canonical);
    std::string line, out;
    std::getline(in, line);
    out = line + layout.extra_names + "\n";
    while (std::getline(in, line)) {
        // An observation may have several records or none, so its extra columns are found through
        // the track index in the first column and not by counting lines.
        std::size_t index = std::stoul(line.substr(0, line.find(',')));
        out += line + layout.extras(index) + "\n";
    }
    return out;
}

TEST_F(MatchTest, TrackLayoutsGiveTheSameMatches) {
    std::vector<Observation> track = randomTrack(rows_, 41, 1000, 90, 200);
    const std::vector<std::string> options = {"--radius-km", "1000", "--window-minutes", "90"};
    RunResult canonical = match(track, options);
    ASSERT_EQ(canonical.status, 0) << canonical.errors;
    // More than 20 line breaks mean a header and at least 20 records, enough for the layouts to be
    // compared on something.
    ASSERT_GT(std::count(canonical.output.begin(), canonical.output.end(), '\n'), 20);

    auto none = [](std::size_t) { return std::string(); };
    // The expected names follow one rule: a column without a name is called track_column_ and its
    // position from 1, and a name already taken gets track_ in front until it is free. With
    // distance_km in column 4 and track_distance_km in column 6, the first becomes
    // track_distance_km, so the second has to become track_track_distance_km.
    const TrackLayout layouts[] = {
        {"pandas to_csv: an unnamed index, times with a blank and +00:00",
         ",time,latitude,longitude",
         [](std::size_t i, const Observation& o) {
             return std::to_string(i) + "," + localTime(o.time, 0, " ") + "," + o.latitude + "," +
                    o.longitude;
         },
         [](std::size_t i) { return "," + std::to_string(i); }, ",track_column_1"},
        {"lat, lon, datetime in another order among other columns",
         "scan,lon,datetime,day,lat,note",
         [](std::size_t i, const Observation& o) {
             return std::to_string(i * 7) + "," + o.longitude + "," + isoTime(o.time) + ",d" +
                    std::to_string(i) + "," + o.latitude + ",\"a, \"\"b\"\"\"";
         },
         [](std::size_t i) {
             return "," + std::to_string(i * 7) + ",d" + std::to_string(i) + ",\"a, \"\"b\"\"\"";
         },
         ",scan,track_day,note"},
        {"no zone: UTC", "time,latitude,longitude",
         [](std::size_t, const Observation& o) {
             // Cuts off the final Z, which leaves the same moment without a zone; it has to be
             // read as UTC.
             std::string t = isoTime(o.time);
             return t.substr(0, t.size() - 1) + "," + o.latitude + "," + o.longitude;
         },
         none, ""},
        {"offsets east and west of UTC", "time,latitude,longitude",
         [](std::size_t i, const Observation& o) {
             // Even observations are written at +05:30 and odd ones at -03:00, so the zone has to
             // be applied line by line. The output has them in UTC like the plain track.
             return localTime(o.time, i % 2 == 0 ? 330 : -180, "T") + "," + o.latitude + "," +
                    o.longitude;
         },
         none, ""},
        {"fractions of a second that are zero", "time,latitude,longitude",
         [](std::size_t i, const Observation& o) {
             std::string t = isoTime(o.time);
             return t.substr(0, t.size() - 1) + (i % 2 == 0 ? ".000Z" : ".000000+00:00") + "," +
                    o.latitude + "," + o.longitude;
         },
         none, ""},
        {"quoted names, as spreadsheets write them, in Unicode",
         "time,latitude,longitude,\"first column\",\"second\",\"Temp\xc3\xa9rature (\xc2\xb0"
         "C)\","
         "\"\xe8\xa6\xb3\xe6\xb8\xac \"\"id\"\"\"",
         [](std::size_t i, const Observation& o) {
             // These values are quoted although they need not be, and extras expects them bare.
             // The column name with a double quote in it keeps its quotes in the header.
             return isoTime(o.time) + "," + o.latitude + "," + o.longitude + ",\"value " +
                    std::to_string(i) + "\",\"v2\",\"-4.5\",\"\xce\xb1\"";
         },
         [](std::size_t i) { return ",value " + std::to_string(i) + ",v2,-4.5,\xce\xb1"; },
         ",first column,second,Temp\xc3\xa9rature (\xc2\xb0"
         "C),\"\xe8\xa6\xb3\xe6\xb8\xac \"\"id\"\"\""},
        {"names of output columns, and a name twice: each made unique with track_",
         "time,lat,lon,distance_km,,track_distance_km,station_id,a,a,track_column_5",
         [](std::size_t i, const Observation& o) {
             return isoTime(o.time) + "," + o.latitude + "," + o.longitude + ",1,2,3,4," +
                    std::to_string(i) + ",6,7";
         },
         [](std::size_t i) { return ",1,2,3,4," + std::to_string(i) + ",6,7"; },
         ",track_distance_km,track_column_5,track_track_distance_km,track_station_id,a,track_a,"
         "track_track_column_5"},
        {"obs_time, Lat, LONG, a byte order mark, CRLF and quoted fields",
         "\xef\xbb\xbf\"obs_time\", Lat ,LONG",
         [](std::size_t, const Observation& o) {
             return "\"" + isoTime(o.time) + "\",\"" + o.latitude + "\"," + o.longitude;
         },
         none, "", "\r\n"},
    };
    std::string path = work_->file("layout.csv");
    for (const TrackLayout& layout : layouts) {
        SCOPED_TRACE(layout.label);
        std::string text = layout.header + layout.line_end;
        for (std::size_t i = 0; i < track.size(); ++i)
            text += layout.line(i, track[i]) + layout.line_end;
        writeText(path, text);
        RunResult result = matchFile(path, options);
        ASSERT_EQ(result.status, 0) << result.errors;
        // The plain run was made once before the loop, so every layout is held against the same
        // text.
        std::string want = withExtras(canonical.output, layout);
        EXPECT_EQ(result.output, want) << firstDifference(result.output, want);
    }

    // JSON: the other columns' numbers as numbers, empty fields as null, text as strings.
    writeText(path, "time,latitude,longitude,count,empty,name\n" + isoTime(track[0].time) + "," +
                        track[0].latitude + "," + track[0].longitude +
                        ",-1.5e3,,\"caf\xc3\xa9 7\"\n");
    // Meant to find a partner for the one observation wherever it is: 20000 km is almost half the
    // circumference and 100000 minutes are 69 days. The limit of 1 keeps the output to a single
    // record.
    RunResult json = matchFile(path, {"--radius-km", "20000", "--window-minutes", "100000",
                                      "--max-per-point", "1", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.errors;
    // The number goes out as it was written, -1.5e3 and not -1500, and the empty field becomes
    // null instead of an empty string.
    EXPECT_NE(json.output.find(",\"count\":-1.5e3,\"empty\":null,\"name\":\"caf\xc3\xa9 7\"}\n"),
              std::string::npos)
        << json.output;

    // JSON keys are unique by the same rule: no value is lost to a repeated key.
    writeText(path, "time,latitude,longitude,day,track_day,day\n" + isoTime(track[0].time) + "," +
                        track[0].latitude + "," + track[0].longitude + ",x,y,z\n");
    // The output has a day of its own, so the first day column becomes track_day. That takes the
    // name of the second column, which becomes track_track_day, and the third, also called day,
    // needs track_ three times.
    json = matchFile(path, {"--radius-km", "20000", "--window-minutes", "100000", "--max-per-point",
                            "1", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.errors;
    EXPECT_NE(json.output.find(",\"track_day\":\"x\",\"track_track_day\":\"y\","
                               "\"track_track_track_day\":\"z\"}\n"),
              std::string::npos)
        << json.output;
}

// A fraction of a second counts in the time difference and the window, and the
// observation's time keeps it.
TEST_F(MatchTest, FractionsOfASecondCount) {
    const ArchiveRow& r = row(20240115, 20);
    ASSERT_TRUE(r.usable);
    std::string path = work_->file("fraction.csv");
    const std::string launch = isoTime(r.launch);
    // The launch time without its Z, so that a fraction and the zone can be added behind the
    // seconds.
    const std::string stem = launch.substr(0, launch.size() - 1);
    writeText(path, "time,latitude,longitude\n" + stem + ".4Z," + exact(r.latitude) + "," +
                        exact(r.longitude) + "\n" + stem + ".7Z," + exact(r.latitude) + "," +
                        exact(r.longitude) + "\n");
    // A window of 0.6 seconds: 0.4 s is within it, 0.7 s is not.
    RunResult result = matchFile(path, {"--radius-km", "1", "--window-minutes", "0.01"});
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string prefix = "0," + std::to_string(r.day) + "," + std::to_string(r.row) + ",";
    // Observation 1 is 0.7 s after the launch, and 0.01 minutes are 0.6 s. Rounding the time to
    // whole seconds, or dropping the fraction, would not tell the two observations apart this way.
    EXPECT_EQ(result.output.find("\n1,"), std::string::npos) << result.output;
    std::size_t at = result.output.find("\n" + prefix);
    ASSERT_NE(at, std::string::npos) << result.output;
    // The launch is 0.4 s before the observation: -0.4 / 60 is -0.0067 minutes, printed as -0.01.
    // The observation time keeps its .4 in the output.
    EXPECT_NE(result.output.find(",0.000,-0.01," + stem + ".4Z,", at), std::string::npos)
        << result.output;
}

// Longitudes reduced to [0, 360), worked by hand; a tiny negative one, whose sum with
// 360 rounds to 360 itself, is 0.
TEST(Longitude, ReducedToZeroUpTo360) {
    // -725 leaves -5 after two full turns and becomes 355; 360 is a full turn and has to give 0,
    // not 360.
    const struct {
        double given, reduced;
    } cases[] = {{0, 0},       {359.5, 359.5}, {360, 0},    {-180, 180},
                 {-1e-300, 0}, {725, 5},       {-725, 355}, {-0.25, 359.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const double got = sonde::match::reduceLongitude(c.given);
        // Exact comparison is fine, since each expected value is a number that a double holds
        // exactly.
        EXPECT_EQ(got, c.reduced);
        // The upper end is excluded. Adding 360 to -1e-300 gives 360 after rounding, so that input
        // needs care beyond the plain sum.
        EXPECT_TRUE(got >= 0 && got < 360);
    }
}

// A binary track: records of nanoseconds (int64) and latitude, longitude (doubles),
// little-endian, written byte by byte here.
std::string binaryRecord(long long nanoseconds, double latitude, double longitude) {
    // A record is 24 bytes without padding: time, latitude and longitude with 8 bytes each, in
    // this order.
    std::string out;
    auto put = [&](std::uint64_t bits) {
        // Takes the lowest byte first by shifting, so the result is little-endian whatever the
        // byte order of the machine running the test. The shift binds more tightly than the mask.
        for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i) & 0xff);
    };
    put(static_cast<std::uint64_t>(nanoseconds));
    // bit_cast hands over the bits of the double unchanged; a numeric conversion to an integer
    // would lose the fraction.
    put(std::bit_cast<std::uint64_t>(latitude));
    put(std::bit_cast<std::uint64_t>(longitude));
    return out;
}

TEST_F(MatchTest, BinaryTrackGivesTheMatchesOfItsCsvForm) {
    std::vector<Observation> track = randomTrack(rows_, 43, 1000, 90, 200);
    const std::vector<std::string> options = {"--radius-km", "1000", "--window-minutes", "90"};
    RunResult canonical = match(track, options);
    ASSERT_EQ(canonical.status, 0) << canonical.errors;
    ASSERT_GT(std::count(canonical.output.begin(), canonical.output.end(), '\n'), 20);
    std::string records;
    // The doubles come from the same texts that the CSV form holds, so both tracks carry equal
    // positions. Seconds times 10^9 is about 1.7 * 10^18 for these dates and fits into 64 bits,
    // which end near 9.2 * 10^18.
    for (const Observation& o : track)
        records +=
            binaryRecord(o.time * 1'000'000'000LL, std::stod(o.latitude), std::stod(o.longitude));
    ASSERT_EQ(records.size(), 24 * track.size());
    const std::string path = work_->file("track.bin");
    writeText(path, records);
    std::vector<std::string> binary = options;
    binary.insert(binary.end(), {"--track-format", "binary"});
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> with_format = options, binary_format = binary;
        with_format.insert(with_format.end(), {"--format", format});
        binary_format.insert(binary_format.end(), {"--format", format});
        RunResult want = match(track, with_format);
        RunResult got = matchFile(path, binary_format);
        ASSERT_EQ(got.status, 0) << got.errors;
        // The output must not show which form the track had: the same bytes, down to the shortest
        // text of the coordinates and times without a fraction.
        EXPECT_EQ(got.output, want.output) << firstDifference(got.output, want.output);
    }

    // Fractions of a second: the window of 0.6 s holds 0.4 s after the launch and
    // 0.5 s before it (0.5 s into the second before), not 0.7 s after it.
    const ArchiveRow& r = row(20240115, 20);
    ASSERT_TRUE(r.usable);
    const long long launch = r.launch * 1'000'000'000LL;
    // Observations 0, 1 and 2 in this order, at the sounding's position and at 0.4 s and 0.7 s
    // after and 0.5 s before the launch. The checks below use these indexes.
    writeText(path, binaryRecord(launch + 400'000'000, r.latitude, r.longitude) +
                        binaryRecord(launch + 700'000'000, r.latitude, r.longitude) +
                        binaryRecord(launch - 500'000'000, r.latitude, r.longitude));
    RunResult fraction = matchFile(
        path, {"--radius-km", "1", "--window-minutes", "0.01", "--track-format", "binary"});
    ASSERT_EQ(fraction.status, 0) << fraction.errors;
    const std::string stem = isoTime(r.launch).substr(0, isoTime(r.launch).size() - 1);
    // Half a second before the launch belongs to the second before it, with .5 added: a launch at
    // 00:00:00 gives 23:59:59.5 of the previous day.
    const std::string second_before = isoTime(r.launch - 1);
    EXPECT_NE(fraction.output.find("\n0," + std::to_string(r.day) + "," + std::to_string(r.row)),
              std::string::npos)
        << fraction.output;
    EXPECT_NE(fraction.output.find(",0.000,-0.01," + stem + ".4Z,"), std::string::npos)
        << fraction.output;
    EXPECT_EQ(fraction.output.find("\n1,"), std::string::npos) << fraction.output;
    // Here the launch comes after the observation, so the difference is positive: 0.5 / 60 is
    // 0.0083 minutes, printed as 0.01.
    EXPECT_NE(fraction.output.find(",0.000,0.01," +
                                   second_before.substr(0, second_before.size() - 1) + ".5Z,"),
              std::string::npos)
        << fraction.output;

    // Records that are not a track: each refused naming the record, nothing written.
    struct Bad {
        const char* what;
        std::string bytes;
        std::string message;  // after "sonde-match: PATH: "
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string good = binaryRecord(launch, 10, 20);
    // Records are counted from 1. A bad record after good ones has to stop the run as well, with
    // nothing written for the good ones, and a remainder of 23 bytes must not be taken for a
    // record or passed over.
    const Bad bads[] = {
        {"a latitude beyond the pole", good + binaryRecord(launch, 90.5, 20),
         "record 2: latitude 90.5 is not a number from -90 to 90"},
        {"a longitude beyond 360", good + good + binaryRecord(launch, 0, 360.25),
         "record 3: longitude 360.25 is not a number from -180 to 360"},
        {"a longitude that is not a number", binaryRecord(launch, 0, nan),
         "record 1: longitude nan is not a number from -180 to 360"},
        {"a record cut short", good + good.substr(0, 23),
         "23 bytes after record 1, not a whole record of 24 bytes"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        writeText(path, bad.bytes);
        RunResult result = matchFile(path, binary);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "sonde-match: " + path + ": " + bad.message + "\n");
        EXPECT_EQ(result.output, "");
    }
    // An empty binary track is a track without observations.
    writeText(path, "");
    RunResult empty = matchFile(path, binary);
    EXPECT_EQ(empty.status, 0) << empty.errors;
    // A single line break: the header is written and no record follows.
    EXPECT_EQ(std::count(empty.output.begin(), empty.output.end(), '\n'), 1) << empty.output;
}

// ---------------------------------------------------------------------------
// Matching where the balloon was at a pressure

// A level of a planted profile: pressure (hPa), drift latitude, longitude and time
// delta (hours); m for a missing word.
constexpr float m = -32768.0f;
// Filled by position in the tables below, so the order of the fields matters. The time is in hours
// since launch, while PlantedProfile gives its expected moment in seconds.
struct PlantedLevel {
    float pressure, latitude, longitude, hours;
};
// The levels to write into one sounding and the position the program should find at 300 hPa. Track
// index and profile index are the same in the test, so the order of the profiles counts.
struct PlantedProfile {
    // The profiles use rows 20 to 31, which plantValues leaves alone, so their launch points and
    // times are as generated.
    std::size_t row;  // of 20240115
    const char* what;
    // Listed from the top of the flight down, with pressure rising or staying equal. The rest of
    // the row is filled with the missing marker.
    std::vector<PlantedLevel> levels;
    // The position at 300 hPa worked out by hand: "drift" or "launch" (then the
    // launch point and time), or nullptr for no match.
    const char* position;
    // Read only for "drift"; the other profiles have zeros here. The test compares whole seconds,
    // so 2803.487 s is entered as 2803.
    double latitude, longitude, seconds;  // after launch
};

// Each profile's position at 300 hPa. Between levels p1 < 300 < p2 the weight of p2
// is w = ln(300 / p1) / ln(p2 / p1): 100 and 900 hPa give ln 3 / ln 9 = 0.5; 200
// and 500 hPa give ln 1.5 / ln 2.5 = 0.4425070 (a weight linear in pressure would
// be 1/3).
const std::vector<PlantedProfile>& plantedProfiles() {
    // Built at the first call and kept, so the loops of the test and plantProfiles see the same
    // table. The first profile can be checked by head: with a weight of 0.5, 50 and 48 give 49, 10
    // and 8 give 9, and 1.5 h and 0.5 h give 1 h or 3600 s.
    static const std::vector<PlantedProfile> profiles = {
        {20,
         "halfway in log pressure",
         {{100, 50, 10, 1.5}, {900, 48, 8, 0.5}, {1000, 47, 7, 0}},
         "drift",
         49.0,
         9.0,
         3600.0},
        // 179 E to 177 W is 4 degrees eastward across the 180th meridian: 181 E = 179 W.
        {21,
         "across the 180th meridian",
         {{100, 10, 179, 2}, {900, 12, -177, 1}, {1000, 12.5, -176.5, 0}},
         "drift",
         11.0,
         -179.0,
         5400.0},
        // 40 + w, 20 + 2w, (1 - 0.5w) h = 2803.487 s.
        {22,
         "weighted by the logarithm of pressure",
         {{200, 40, 20, 1}, {500, 41, 22, 0.5}, {1000, 42, 23, 0}},
         "drift",
         40.44251,
         20.88501,
         2803.0},
        {23,
         "at a level, the first of two at 300 hPa without drift words",
         {{100, 35, 35, 1.2}, {300, m, m, m}, {300, 30, 30, 0.8}, {1000, 29, 29, 0}},
         "drift",
         30.0,
         30.0,
         2880.0},
        {24,
         "no drift words, 40 hPa above the lowest level: the launch point",
         {{100, m, m, m}, {340, m, m, m}},
         "launch",
         0,
         0,
         0},
        {25,
         "no drift words, 100 hPa above the lowest level",
         {{100, m, m, m}, {400, m, m, m}},
         nullptr,
         0,
         0,
         0},
        {26,
         "never as high: highest level 350 hPa",
         {{350, 40, 20, 1}, {1000, 41, 21, 0}},
         nullptr,
         0,
         0,
         0},
        {27,
         "never as low: lowest level 280 hPa, within 50 hPa",
         {{100, 40, 20, 1}, {280, 41, 21, 0.5}},
         nullptr,
         0,
         0,
         0},
        {28,
         "drift words missing at one of the two levels, far from the launch",
         {{100, 50, 10, 1.5}, {900, m, m, m}, {1000, 47, 7, 0}},
         nullptr,
         0,
         0,
         0},
        // The launch point's reach is 50 hPa: at it, and just beyond it.
        {29,
         "no drift words, lowest level exactly 50 hPa below 300 hPa: the launch point",
         {{100, m, m, m}, {350, m, m, m}},
         "launch",
         0,
         0,
         0},
        {30,
         "no drift words, lowest level 50.1 hPa below 300 hPa",
         {{100, m, m, m}, {350.1f, m, m, m}},
         nullptr,
         0,
         0,
         0},
        // 179 W to 177 E is 4 degrees westward across the 180th meridian: halfway,
        // 181 W = 179 E; 20 + 0.5 * 2 = 21; 1.5 h.
        {31,
         "across the 180th meridian westward",
         {{100, 20, -179, 2}, {900, 22, 177, 1}, {1000, 22.5, 176.5, 0}},
         "drift",
         21.0,
         179.0,
         5400.0},
    };
    return profiles;
}

void plantProfiles(const std::string& granule) {
    int id = -1;
    check(nc_open(granule.c_str(), NC_WRITE, &id), "open");
    int dim = -1;
    // The length of a row is taken from the file. A profile must not have more levels than that,
    // since the values below are stored without a check.
    std::size_t levels = 0;
    check(nc_inq_dimid(id, "Levels", &dim), "Levels");
    check(nc_inq_dimlen(id, dim, &levels), "Levels");
    // The position in this list decides which field of PlantedLevel is written below, so the two
    // have to stay in the same order.
    const char* names[4] = {"pressure", "balloon_drift_latitude", "balloon_drift_longitude",
                            "balloon_drift_time_delta"};
    for (const PlantedProfile& profile : plantedProfiles()) {
        for (int v = 0; v < 4; ++v) {
            // Starts with the whole row missing, which also overwrites the levels of the generated
            // sounding below the planted ones. Left in place, those would change the lowest level
            // the program sees.
            std::vector<float> values(levels, m);
            for (std::size_t k = 0; k < profile.levels.size(); ++k) {
                const PlantedLevel& l = profile.levels[k];
                values[k] = v == 0   ? l.pressure
                            : v == 1 ? l.latitude
                            : v == 2 ? l.longitude
                                     : l.hours;
            }
            int var = -1;
            check(nc_inq_varid(id, names[v], &var), names[v]);
            // One row and all its levels: the first index is the sounding, the second the level.
            std::size_t start[2] = {profile.row, 0}, count[2] = {1, levels};
            check(nc_put_vara_float(id, var, start, count, values.data()), names[v]);
        }
    }
    check(nc_close(id), "close");
}

// The fields of the CSV records of a row of 20240115, by column name (no quoting
// in them).
std::vector<std::map<std::string, std::string>> recordsOfRow(const std::string& csv,
                                                             std::size_t row) {
    // Splits at every comma, which is enough for rows whose fields are not quoted. The result is
    // empty when the row has no record, and that is how the test checks for no match.
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    // Columns are found by name, so the checks hold for output with and without the position
    // columns.
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    std::vector<std::map<std::string, std::string>> records;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::map<std::string, std::string> record;
        std::size_t k = 0;
        for (std::string field; std::getline(fields, field, ',') && k < names.size(); ++k)
            record[names[k]] = field;
        // The day is compared too, as other days have the same row numbers.
        if (record["day"] == "20240115" && record["row"] == std::to_string(row))
            records.push_back(record);
    }
    return records;
}

TEST_F(MatchTest, AtPressureMatchesWhereTheBalloonWas) {
    // A copy of 20240115 whose granule holds the planted profiles.
    const std::string archive = work_->file("pressure-archive");
    std::filesystem::create_directories(archive);
    // Without the recursive option this copies the files directly in the day's directory, which is
    // where the index file and the granule are.
    std::filesystem::copy(archive_ + "/20240115", archive + "/20240115");
    plantProfiles(archive + "/20240115/sonde.nc");

    // An observation at every hand-worked position and moment (given in 0..360 where
    // west); a row with no position gets one at its launch point and time.
    std::vector<Observation> track;
    // Adds one observation for each profile, in the same order, so that the track index of a
    // record tells which profile it was meant for.
    for (const PlantedProfile& p : plantedProfiles()) {
        const ArchiveRow& r = row(20240115, p.row);
        ASSERT_TRUE(r.usable) << p.row;
        if (p.position != nullptr && std::string(p.position) == "drift") {
            // Western longitudes are given above 180, so -179 is written as 181.00000, while the
            // position in the output is expected as -179.00000.
            track.push_back({r.launch + static_cast<long long>(p.seconds), text("%.5f", p.latitude),
                             text("%.5f", wrap360(p.longitude))});
        } else {
            track.push_back({r.launch, exact(r.latitude), exact(r.longitude)});
        }
    }
    std::string path = work_->file("pressure-track.csv");
    writeText(path, trackCsv(track));
    RunResult near = matchFile(
        path, {"--radius-km", "1", "--window-minutes", "1", "--at-pressure", "300"}, archive);
    ASSERT_EQ(near.status, 0) << near.errors;
    EXPECT_EQ(near.output.substr(0, near.output.find('\n')),
              "track_index,day,row,station_id,launch_time,latitude,longitude,distance_km,"
              "time_difference_minutes,observation_time,observation_latitude,"
              "observation_longitude,position,position_time,position_latitude,position_longitude");
    // The same track without a pressure, matched against the launch points. It serves as the
    // counter-check that the drifted positions are really away from the launch.
    RunResult at_launch = matchFile(path, {"--radius-km", "1", "--window-minutes", "1"}, archive);
    ASSERT_EQ(at_launch.status, 0) << at_launch.errors;
    // The whole day around each launch: a row with no position never matches.
    RunResult anywhere = matchFile(
        path, {"--radius-km", "20100", "--window-minutes", "200", "--at-pressure", "300"}, archive);
    ASSERT_EQ(anywhere.status, 0) << anywhere.errors;

    // Goes through the three outputs together: near with tight limits, at_launch without a
    // pressure, and anywhere with limits so wide that just a missing position keeps a row out.
    for (std::size_t i = 0; i < plantedProfiles().size(); ++i) {
        const PlantedProfile& p = plantedProfiles()[i];
        SCOPED_TRACE(std::to_string(p.row) + ": " + p.what);
        const ArchiveRow& r = row(20240115, p.row);
        auto records = recordsOfRow(near.output, p.row);
        if (p.position == nullptr) {
            EXPECT_TRUE(records.empty());
            // 20100 km is more than any two points on the globe can be apart, so the distance
            // excludes nothing here. A row that is still absent has been left out for having no
            // position at 300 hPa.
            EXPECT_TRUE(recordsOfRow(anywhere.output, p.row).empty());
            continue;
        }
        EXPECT_FALSE(recordsOfRow(anywhere.output, p.row).empty());
        // With 1 km and 1 minute just the observation made for this profile is in reach.
        ASSERT_EQ(records.size(), 1u) << near.output;
        auto& record = records[0];
        EXPECT_EQ(record["track_index"], std::to_string(i));
        EXPECT_EQ(record["position"], p.position);
        const bool launch = std::string(p.position) == "launch";
        // Positions are printed with five decimals, unlike the launch coordinates, which have the
        // shortest text. For "launch" the expected values are those of the row and not the zeros
        // of the table.
        EXPECT_EQ(record["position_latitude"], text("%.5f", launch ? r.latitude : p.latitude));
        EXPECT_EQ(record["position_longitude"], text("%.5f", launch ? r.longitude : p.longitude));
        // seconds is 0 for the profiles at the launch point, so the position's time is then the
        // launch time itself.
        EXPECT_EQ(record["position_time"], isoTime(r.launch + static_cast<long long>(p.seconds)));
        // The sounding itself is still named by its launch.
        EXPECT_EQ(record["launch_time"], isoTime(r.launch));
        EXPECT_EQ(record["latitude"], shortest(r.latitude));
        // Not exactly 0, because the observation was rounded to five decimals, steps of about a
        // metre, and to whole seconds: the 0.487 s cut from 2803.487 make 0.008 minutes, printed
        // as 0.01.
        EXPECT_LE(std::stod(record["distance_km"]), 0.002);
        EXPECT_LE(std::abs(std::stod(record["time_difference_minutes"])), 0.01);
        // At the launch point and time, the drifted balloon is out of reach.
        if (!launch) {
            EXPECT_TRUE(recordsOfRow(at_launch.output, p.row).empty());
        }
    }

    // JSON carries the same position; a track column named like a position column
    // gets the prefix track_.
    const PlantedProfile& first = plantedProfiles()[0];
    const ArchiveRow& r = row(20240115, first.row);
    // Track columns must not hide the new output columns: the input has one called position, which
    // has to come out as track_position. The observation is at the hand-worked point of the first
    // profile, 49 N 9 E, one hour after launch.
    writeText(path,
              "time,latitude,longitude,position\n" + isoTime(r.launch + 3600) + ",49,9,north\n");
    RunResult json = matchFile(
        path,
        {"--radius-km", "1", "--window-minutes", "1", "--at-pressure", "300", "--format", "json"},
        archive);
    ASSERT_EQ(json.status, 0) << json.errors;
    EXPECT_NE(json.output.find(",\"row\":20,"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find(
                  ",\"observation_longitude\":9,\"position\":\"drift\",\"position_time\":\"" +
                  isoTime(r.launch + 3600) +
                  "\",\"position_latitude\":49.00000,\"position_longitude\":9.00000,"
                  "\"track_position\":\"north\"}"),
              std::string::npos)
        << json.output;
}

// ---------------------------------------------------------------------------
// The output file

TEST_F(MatchTest, OutputFileIsPutInPlaceWhole) {
    // A directory of its own, so the test can list it completely and notice a temporary file that
    // was left behind.
    TempDir out;
    std::vector<Observation> track = randomTrack(rows_, 31, 500, 120, 80);
    std::vector<std::string> options = {"--radius-km", "500", "--window-minutes", "120"};
    RunResult to_stdout = match(track, options);
    ASSERT_EQ(to_stdout.status, 0);

    // Over an earlier file and through a planted symbolic link: the link is replaced,
    // its target left alone.
    std::string target = out.file("target");
    writeText(target, "keep me\n");
    std::string path = out.file("matches.csv");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // The mask is inherited by the program, so the expected mode is certain: 0666 without 022 is
    // 0644. It applies to the whole test process and is put back before the next ASSERT could
    // leave the test.
    mode_t mask = umask(022);
    options.insert(options.end(), {"--output", path});
    RunResult to_file = match(track, options);
    umask(mask);
    ASSERT_EQ(to_file.status, 0) << to_file.errors;
    EXPECT_EQ(to_file.output, "");
    // Writing to a file and to standard output has to give the same bytes.
    EXPECT_EQ(readFile(path), to_stdout.output);
    EXPECT_EQ(readFile(target), "keep me\n");
    // lstat looks at the link itself where stat would follow it, so a regular file here means that
    // the link was replaced and not written through.
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out.path))
        names.push_back(entry.path().filename().string());
    // The order in which a directory is listed is not defined, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"matches.csv", "target"}))
        << "a temporary file was left";

    // A directory in the way: status 1, nothing left behind.
    std::filesystem::create_directory(out.file("taken"));
    std::vector<std::string> taken = {"--radius-km", "500",      "--window-minutes",
                                      "120",         "--output", out.file("taken")};
    RunResult blocked = match(track, taken);
    EXPECT_EQ(blocked.status, 1);
    // Checks the end of standard error, as other lines come first; the leading line break in the
    // expected text makes sure that the message starts a line of its own.
    EXPECT_TRUE(blocked.errors.ends_with("\nsonde-match: " + out.file("taken") +
                                         ": it could not be put in place: Is a directory\n"))
        << blocked.errors;
    EXPECT_TRUE(std::filesystem::is_empty(out.file("taken")));
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(out.path))
        names.push_back(entry.path().filename().string());
    // matches.csv, target and the directory taken, and nothing more.
    EXPECT_EQ(names.size(), 3u) << "a temporary file was left";

    // A directory that does not exist.
    RunResult nowhere = match(track, {"--radius-km", "5", "--window-minutes", "5", "--output",
                                      out.file("no/such/dir/m.csv")});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(nowhere.errors.ends_with("\nsonde-match: " + out.file("no/such/dir/m.csv") +
                                         ": no temporary file could be created beside it: No "
                                         "such file or directory\n"))
        << nowhere.errors;
}

TEST_F(MatchTest, NoMatchIsStillSuccess) {
    std::vector<Observation> track = {{at(20240115, 60000), "0", "0"}};
    // Radius and window are 0, so a sounding would have to be launched at exactly 0 N 0 E at
    // 06:00:00 to match. Finding nothing is a result and not an error.
    RunResult csv = match(track, {"--radius-km", "0", "--window-minutes", "0"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.output,
              "track_index,day,row,station_id,launch_time,latitude,longitude,distance_km,"
              "time_difference_minutes,observation_time,observation_latitude,"
              "observation_longitude\n");
    RunResult json =
        match(track, {"--radius-km", "0", "--window-minutes", "0", "--format", "json"});
    EXPECT_EQ(json.status, 0);
    // An empty array is still valid JSON, so a reader needs no special case for a run without
    // matches.
    EXPECT_EQ(json.output, "[]\n");
    // A track with no observation reads no day.
    RunResult empty = match({}, {"--radius-km", "10", "--window-minutes", "10"});
    EXPECT_EQ(empty.status, 0);
    // Not even a note on a missing day may appear, since without observations there is no first
    // and last day to read.
    EXPECT_EQ(empty.errors, "");
}

TEST_F(MatchTest, CommandLine) {
    RunResult help = runProgram(SONDE_MATCH_EXE, {"--help"}, work_->path);
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can find the text only at the very start, so this tests how the output
    // begins and leaves the rest open.
    EXPECT_EQ(help.output.rfind("Usage: sonde-match --archive OUT --track TRACK.csv", 0), 0u);
    RunResult version = runProgram(SONDE_MATCH_EXE, {"--version"}, work_->path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("sonde-match ", 0), 0u);

    std::string track = work_->file("cli-track.csv");
    // A header without observations is a valid track, so in the cases below the complaint is about
    // the options and not about this file.
    writeText(track, "time,latitude,longitude\n");
    struct Wrong {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string a = archive_;
    // Every entry has one thing wrong and is otherwise complete, so the message can be tied to
    // that one option. Limits shown here: the radius may be 0 but not negative, --max-per-point
    // starts at 1, and a unit after a pressure is refused.
    const Wrong wrong[] = {
        {{"--track", track, "--radius-km", "1", "--window-minutes", "1"}, "--archive is required"},
        {{"--archive", a, "--radius-km", "1", "--window-minutes", "1"}, "--track is required"},
        {{"--archive", a, "--track", track, "--window-minutes", "1"}, "--radius-km is required"},
        {{"--archive", a, "--track", track, "--radius-km", "1"}, "--window-minutes is required"},
        {{"--archive", a, "--track", track, "--radius-km", "-1", "--window-minutes", "1"},
         "--radius-km needs a number of km, 0 or more"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "x"},
         "--window-minutes needs a number of minutes from 0 to 10000000"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1",
          "--max-per-point", "0"},
         "--max-per-point needs a whole number, 1 or more"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1", "--format",
          "xml"},
         "--format is csv or json"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1",
          "--at-pressure", "0"},
         "--at-pressure needs a pressure in hPa, above 0 up to 1100"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1",
          "--at-pressure", "500hPa"},
         "--at-pressure needs a pressure in hPa, above 0 up to 1100"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1",
          "--per-sounding", "first"},
         "--per-sounding is all or nearest"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1",
          "--per-sounding", "nearest", "--max-per-point", "1"},
         "--max-per-point and --per-sounding nearest exclude each other"},
        {{"--archive", a, "--track", track, "--radius-km", "1", "--window-minutes", "1", "--fast",
          "1"},
         "unknown option --fast"},
    };
    for (const Wrong& w : wrong) {
        RunResult result = runProgram(SONDE_MATCH_EXE, w.args, work_->path);
        // Status 2 is for a command line that cannot be used, apart from 1 for a run that failed
        // and 3 for one that left a day out.
        EXPECT_EQ(result.status, 2) << w.message;
        // The message has to be the first line; more text may follow it.
        EXPECT_EQ(result.errors.rfind("sonde-match: " + w.message + "\n", 0), 0u) << result.errors;
        EXPECT_EQ(result.output, "");
    }
    // --name=value works as well as --name value.
    RunResult equals = runProgram(SONDE_MATCH_EXE,
                                  {"--archive=" + a, "--track=" + track, "--radius-km=1",
                                   "--window-minutes=1", "--format=json"},
                                  work_->path);
    EXPECT_EQ(equals.status, 0) << equals.errors;
    // The track has no observations, so the empty array also shows that --format=json was
    // understood, as CSV would give a header line.
    EXPECT_EQ(equals.output, "[]\n");
    // An archive that is not a directory.
    RunResult no_archive = runProgram(SONDE_MATCH_EXE,
                                      {"--archive", work_->file("none"), "--track", track,
                                       "--radius-km", "1", "--window-minutes", "1"},
                                      work_->path);
    // The command line itself is in order here, so a wrong archive path counts as a failed run, 1,
    // and not as wrong usage, 2.
    EXPECT_EQ(no_archive.status, 1);
    EXPECT_EQ(no_archive.errors,
              "sonde-match: the archive " + work_->file("none") + " is not a directory\n");
}

}  // namespace
}  // namespace sonde::test
