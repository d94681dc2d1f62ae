#include "match/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <nanoflann.hpp>
#include <numbers>
#include <unordered_map>

#include "match/archive.h"
#include "publish/day_protocol.h"

namespace sonde::match {

namespace {

constexpr double degree = std::numbers::pi / 180.0;
constexpr float missing_float = -32768.0f;
constexpr std::int32_t missing_integer = -32768;

// The soundings of a bin as nanoflann's dataset adaptor sees them: their storage,
// which stays in place when the bin is moved.
struct BinCloud {
    const Sounding* soundings = nullptr;
    std::size_t count = 0;
    std::size_t kdtree_get_point_count() const { return count; }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const {
        const Sounding& s = soundings[i];
        return dim == 0 ? s.x : (dim == 1 ? s.y : s.z);
    }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        return false;
    }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, BinCloud>,
                                                   BinCloud, 3, std::uint32_t>;

void unitVector(double latitude, double longitude, double out[3]) {
    double phi = latitude * degree, lambda = longitude * degree;
    out[0] = std::cos(phi) * std::cos(lambda);
    out[1] = std::cos(phi) * std::sin(lambda);
    out[2] = std::sin(phi);
}

}  // namespace

// Held by pointer so that the k-d tree refers to a cloud that never moves; the
// soundings must not be added to or removed once it is built.
struct BinIndex {
    BinCloud cloud;
    KdTree tree;
    explicit BinIndex(const std::vector<Sounding>& soundings)
        : cloud{soundings.data(), soundings.size()},
          tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16)) {}
};

Bin::Bin() = default;
Bin::Bin(Bin&&) noexcept = default;
Bin& Bin::operator=(Bin&&) noexcept = default;
Bin::~Bin() = default;

double greatCircleKm(double latitude1, double longitude1, double latitude2, double longitude2) {
    // Both longitudes modulo 360, so that one place given as -170 or 190 is one place.
    double dlon = reduceLongitude(longitude2) - reduceLongitude(longitude1);
    double half_dlat = std::sin((latitude2 - latitude1) * degree / 2.0);
    double half_dlon = std::sin(dlon * degree / 2.0);
    double a = half_dlat * half_dlat +
               std::cos(latitude1 * degree) * std::cos(latitude2 * degree) * half_dlon * half_dlon;
    return 2.0 * earth_radius_km * std::asin(std::min(1.0, std::sqrt(a)));
}

bool usableRow(float latitude, float longitude, std::int32_t date, std::int32_t time,
               float latitude_fill, float longitude_fill, std::int32_t date_fill,
               std::int32_t time_fill, std::int64_t& launch) {
    if (latitude == missing_float || latitude == latitude_fill || longitude == missing_float ||
        longitude == longitude_fill || date == missing_integer || date == date_fill ||
        time == missing_integer || time == time_fill)
        return false;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90.0f ||
        latitude > 90.0f)
        return false;
    std::optional<std::int64_t> moment = launchTime(date, time);
    if (!moment) return false;
    launch = *moment;
    return true;
}

void leaveOutDay(Archive& archive, int yyyymmdd, const std::string& what, std::FILE* notes) {
    std::fprintf(notes, "sonde-match: %s/%08d: unreadable, its soundings are left out: %s\n",
                 archive.root.c_str(), yyyymmdd, what.c_str());
    archive.unreadable_days.push_back(yyyymmdd);
}

namespace {

// Reads the index file of one day directory into a bin; a missing directory gives
// an empty bin and a note.
std::string loadDay(Archive& archive, std::int64_t day, const std::optional<double>& at_pressure,
                    Bin& bin, IndexRows& rows, DriftProfiles& profiles, std::FILE* notes) {
    bin = Bin();
    bin.day_number = day;
    int yyyymmdd = dayOf(day * seconds_per_day);
    char name[16];
    std::snprintf(name, sizeof name, "%08d", yyyymmdd);
    std::string directory = archive.root + "/" + name;
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 && errno == ENOENT) {
        std::fprintf(notes, "sonde-match: note: no day directory %s; no soundings of %s\n",
                     directory.c_str(), name);
        return {};
    }
    std::string path = directory + "/" + index_file_name;
    GranuleId granule;
    {
        // Both files of one pair: the index file now, the granule later, checked to
        // be the same file.
        DayReadLock lock(directory, archive.lock_wait_seconds, notes);
        if (!lock.error.empty()) return lock.error;
        if (std::string journal = unsettledJournal(directory); !journal.empty()) {
            std::fprintf(notes,
                         "sonde-match: note: %s holds %s, a pair of files not yet in place; no "
                         "soundings of %s\n",
                         directory.c_str(), journal.c_str(), name);
            return {};
        }
        // A missing granule fails when it is read.
        granuleId(directory + "/" + granule_file_name, granule);
        std::string error = readIndexFile(path, rows);
        if (error.empty() && at_pressure)
            error = readDriftProfiles(directory + "/" + granule_file_name, profiles);
        if (!error.empty()) {
            leaveOutDay(archive, yyyymmdd, error, notes);
            return {};
        }
    }
    auto source = static_cast<std::uint32_t>(archive.days.size());
    archive.days.push_back(yyyymmdd);
    archive.granules.push_back(granule);
    std::size_t other_day = 0;
    bin.soundings.reserve(rows.latitude.size());
    for (std::size_t r = 0; r < rows.latitude.size(); ++r) {
        Sounding s;
        if (!usableRow(rows.latitude[r], rows.longitude[r], rows.date[r], rows.time[r],
                       rows.latitude_fill, rows.longitude_fill, rows.date_fill, rows.time_fill,
                       s.launch))
            continue;
        if (dayNumber(s.launch) != day) {
            ++other_day;
            continue;
        }
        s.latitude = rows.latitude[r];
        s.longitude = rows.longitude[r];
        s.position_latitude = s.latitude;
        s.position_longitude = s.longitude;
        if (at_pressure) {
            if (r >= profiles.rows) continue;  // no profile: nowhere at the pressure
            const std::size_t first = r * profiles.levels;
            const LevelView levels{&profiles.pressure[first], &profiles.latitude[first],
                                   &profiles.longitude[first], &profiles.time_delta[first],
                                   profiles.levels};
            PlaceAtPressure place;
            if (!positionAtPressure(levels, *at_pressure, s.latitude, s.longitude, place)) continue;
            s.position_latitude = place.latitude;
            s.position_longitude = place.longitude;
            s.delay = place.hours * 3600.0;
            s.position = place.position;
        }
        double v[3];
        unitVector(s.position_latitude, s.position_longitude, v);
        s.x = v[0];
        s.y = v[1];
        s.z = v[2];
        s.source = source;
        s.row = static_cast<std::uint32_t>(r);
        bin.soundings.push_back(s);
    }
    if (other_day > 0) {
        std::fprintf(notes,
                     "sonde-match: note: %s: %zu %s dated another day than %s, not searched\n",
                     path.c_str(), other_day, other_day == 1 ? "row is" : "rows are", name);
    }
    if (!bin.soundings.empty()) bin.index = std::make_unique<BinIndex>(bin.soundings);
    return {};
}

// Whether match a of a sounding is to be kept rather than match b of the same
// sounding: nearer, else closer in time, else earlier in the track.
bool nearerObservation(const Match& a, const Match& b) {
    if (a.distance_km != b.distance_km) return a.distance_km < b.distance_km;
    double time_a = std::abs(a.time_difference), time_b = std::abs(b.time_difference);
    if (time_a != time_b) return time_a < time_b;
    return a.track_index < b.track_index;
}

}  // namespace

std::string findMatches(Archive& archive, const std::vector<Observation>& track, const Query& query,
                        std::vector<Match>& matches, std::FILE* notes) {
    matches.clear();
    if (track.empty()) return {};
    const double window = query.window_minutes * 60.0;
    // A great-circle radius is a chord radius of the unit sphere. The k-d tree only
    // preselects, with a little room for rounding; the exact test decides.
    const double angle = std::min(query.radius_km / earth_radius_km, std::numbers::pi);
    const double chord = 2.0 * std::sin(angle / 2.0);
    const double chord_squared = chord * chord * (1.0 + 1e-9) + 1e-12;
    // The first and last day an observation's window reaches.
    // The observation's moment less its whole seconds, which the window is added to.
    auto fraction = [](const Observation& o) { return o.nanoseconds * 1e-9; };
    // Launched up to a flight's length before the window, a balloon may be in it.
    const double reach_back = query.at_pressure ? longest_flight_hours * 3600.0 : 0.0;
    auto firstDay = [&](const Observation& o) {
        return dayNumber(static_cast<std::int64_t>(
            std::floor(static_cast<double>(o.time) + (fraction(o) - window - reach_back))));
    };
    auto lastDay = [&](const Observation& o) {
        return dayNumber(static_cast<std::int64_t>(
            std::floor(static_cast<double>(o.time) + (fraction(o) + window))));
    };

    // The observations in time order: the days they reach come and go in order,
    // and every day of the range is read once.
    std::vector<std::uint32_t> order(track.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return track[a].time != track[b].time ? track[a].time < track[b].time
                                              : track[a].nanoseconds < track[b].nanoseconds;
    });
    std::int64_t next_day = firstDay(track[order.front()]);
    std::deque<Bin> days;  // ascending days that the current window may reach
    IndexRows rows;
    DriftProfiles profiles;

    std::vector<std::pair<std::uint32_t, double>> hits;
    std::vector<Match> found;
    // PerSounding::nearest: the position in matches of each sounding's best match.
    std::unordered_map<std::uint64_t, std::size_t> best;
    auto soundingKey = [](const Match& m) { return std::uint64_t{m.source} << 32 | m.row; };
    nanoflann::SearchParams params;
    params.sorted = false;
    for (std::uint32_t t : order) {
        const Observation& observation = track[t];
        const std::int64_t first = firstDay(observation), last = lastDay(observation);
        while (!days.empty() && days.front().day_number < first) days.pop_front();
        for (; next_day <= last; ++next_day) {
            Bin bin;
            std::string error =
                loadDay(archive, next_day, query.at_pressure, bin, rows, profiles, notes);
            if (!error.empty()) return error;
            if (next_day >= first) days.push_back(std::move(bin));
        }
        double q[3];
        unitVector(observation.latitude, observation.longitude, q);
        found.clear();
        for (const Bin& bin : days) {
            if (bin.day_number > last || !bin.index) continue;
            bin.index->tree.radiusSearch(q, chord_squared, hits, params);
            for (const auto& [i, chord_distance] : hits) {
                const Sounding& s = bin.soundings[i];
                const double difference = static_cast<double>(s.launch - observation.time) +
                                          s.delay - fraction(observation);
                if (std::abs(difference) > window) continue;
                double distance = greatCircleKm(observation.latitude, observation.longitude,
                                                s.position_latitude, s.position_longitude);
                if (distance > query.radius_km) continue;
                found.push_back({t, s.source, s.row, distance, difference, s.launch, s.latitude,
                                 s.longitude, s.position_latitude, s.position_longitude, s.delay,
                                 s.position});
            }
        }
        std::sort(found.begin(), found.end(), [&](const Match& a, const Match& b) {
            if (a.distance_km != b.distance_km) return a.distance_km < b.distance_km;
            int day_a = archive.days[a.source], day_b = archive.days[b.source];
            if (day_a != day_b) return day_a < day_b;
            return a.row < b.row;
        });
        if (query.max_per_point != 0 && found.size() > query.max_per_point)
            found.resize(query.max_per_point);
        if (query.per_sounding == PerSounding::all) {
            matches.insert(matches.end(), found.begin(), found.end());
            continue;
        }
        for (const Match& m : found) {
            auto [at, added] = best.try_emplace(soundingKey(m), matches.size());
            if (added) {
                matches.push_back(m);
            } else if (nearerObservation(m, matches[at->second])) {
                matches[at->second] = m;
            }
        }
    }
    if (query.per_sounding == PerSounding::nearest) {
        // Kept in no particular order: sort them as every observation's matches are.
        std::sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
            if (a.track_index != b.track_index) return a.track_index < b.track_index;
            if (a.distance_km != b.distance_km) return a.distance_km < b.distance_km;
            int day_a = archive.days[a.source], day_b = archive.days[b.source];
            if (day_a != day_b) return day_a < day_b;
            return a.row < b.row;
        });
        return {};
    }
    // Each observation's matches are together and in order: put the observations
    // back in track order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.track_index < b.track_index; });
    return {};
}

}  // namespace sonde::match
