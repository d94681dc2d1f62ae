#include "match/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <nanoflann.hpp>
#include <numbers>

#include "match/archive.h"

namespace sonde::match {

namespace {

constexpr double degree = std::numbers::pi / 180.0;
constexpr std::int64_t seconds_per_day = 86400;
constexpr float missing_float = -32768.0f;
constexpr std::int32_t missing_integer = -32768;

std::int64_t dayNumber(std::int64_t seconds) {
    return seconds / seconds_per_day - (seconds % seconds_per_day < 0 ? 1 : 0);
}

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

std::string loadArchive(const std::string& root, std::int64_t first, std::int64_t last,
                        Archive& archive, std::FILE* notes) {
    archive.root = root;
    std::map<std::int64_t, Bin> bins;
    IndexRows rows;
    for (std::int64_t day = dayNumber(first); day <= dayNumber(last); ++day) {
        int yyyymmdd = dayOf(day * seconds_per_day);
        char name[16];
        std::snprintf(name, sizeof name, "%08d", yyyymmdd);
        std::string directory = root + "/" + name;
        struct stat info;
        if (stat(directory.c_str(), &info) != 0 && errno == ENOENT) {
            std::fprintf(notes, "sonde-match: note: no day directory %s; no soundings of %s\n",
                         directory.c_str(), name);
            continue;
        }
        std::string error = readIndexFile(directory + "/Collocation_Info.nc", rows);
        if (!error.empty()) return error;
        auto source = static_cast<std::uint32_t>(archive.days.size());
        archive.days.push_back(yyyymmdd);
        archive.rows_read += rows.latitude.size();
        for (std::size_t r = 0; r < rows.latitude.size(); ++r) {
            Sounding s;
            if (!usableRow(rows.latitude[r], rows.longitude[r], rows.date[r], rows.time[r],
                           rows.latitude_fill, rows.longitude_fill, rows.date_fill, rows.time_fill,
                           s.launch)) {
                ++archive.rows_unusable;
                continue;
            }
            s.latitude = rows.latitude[r];
            s.longitude = rows.longitude[r];
            double v[3];
            unitVector(s.latitude, s.longitude, v);
            s.x = v[0];
            s.y = v[1];
            s.z = v[2];
            s.source = source;
            s.row = static_cast<std::uint32_t>(r);
            Bin& bin = bins[dayNumber(s.launch)];
            if (bin.soundings.empty()) {
                bin.first_launch = bin.last_launch = s.launch;
            } else {
                bin.first_launch = std::min(bin.first_launch, s.launch);
                bin.last_launch = std::max(bin.last_launch, s.launch);
            }
            bin.soundings.push_back(s);
        }
    }
    for (auto& [day, bin] : bins) {
        bin.day_number = day;
        bin.soundings.shrink_to_fit();
        bin.index = std::make_unique<BinIndex>(bin.soundings);
        archive.bins.push_back(std::move(bin));
    }
    return {};
}

std::vector<Match> findMatches(const Archive& archive, const std::vector<Observation>& track,
                               const Query& query) {
    std::vector<Match> matches;
    const double window = query.window_minutes * 60.0;
    // A great-circle radius is a chord radius of the unit sphere. The k-d tree only
    // preselects, with a little room for rounding; the exact test decides.
    const double angle = std::min(query.radius_km / earth_radius_km, std::numbers::pi);
    const double chord = 2.0 * std::sin(angle / 2.0);
    const double chord_squared = chord * chord * (1.0 + 1e-9) + 1e-12;
    std::vector<std::pair<std::uint32_t, double>> hits;
    std::vector<Match> found;
    nanoflann::SearchParams params;
    params.sorted = false;
    for (std::size_t t = 0; t < track.size(); ++t) {
        const Observation& observation = track[t];
        double q[3];
        unitVector(observation.latitude, observation.longitude, q);
        const auto earliest = static_cast<double>(observation.time) - window;
        const auto latest = static_cast<double>(observation.time) + window;
        const std::int64_t first_day = dayNumber(static_cast<std::int64_t>(std::floor(earliest)));
        auto bin =
            std::lower_bound(archive.bins.begin(), archive.bins.end(), first_day,
                             [](const Bin& b, std::int64_t day) { return b.day_number < day; });
        found.clear();
        for (; bin != archive.bins.end() &&
               static_cast<double>(bin->day_number * seconds_per_day) <= latest;
             ++bin) {
            if (static_cast<double>(bin->last_launch) < earliest ||
                static_cast<double>(bin->first_launch) > latest)
                continue;
            bin->index->tree.radiusSearch(q, chord_squared, hits, params);
            for (const auto& [i, chord_distance] : hits) {
                const Sounding& s = bin->soundings[i];
                std::int64_t difference = s.launch - observation.time;
                if (std::abs(static_cast<double>(difference)) > window) continue;
                double distance = greatCircleKm(observation.latitude, observation.longitude,
                                                s.latitude, s.longitude);
                if (distance > query.radius_km) continue;
                found.push_back(
                    {t, s.source, s.row, distance, difference, s.launch, s.latitude, s.longitude});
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
        matches.insert(matches.end(), found.begin(), found.end());
    }
    return matches;
}

}  // namespace sonde::match
