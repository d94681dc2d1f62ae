// The plain nested loop that sonde-match replaces, for bench/match: every
// observation of a track against every sounding of an archive's index files.
//   match_nested ARCHIVE TRACK RADIUS_KM WINDOW_MINUTES N
// Takes the first N observations, prints "track_index,day,row" of every match in
// that order (then by distance, day, row), and on standard error the time the loop
// took.
#include <netcdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Sounding {
    double latitude, longitude;
    long long launch;
    int day, row;
};

struct Found {
    double distance;
    int day, row;
};

long long utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
    const double rad = std::numbers::pi / 180.0;
    double s1 = std::sin((lat2 - lat1) * rad / 2.0), s2 = std::sin((lon2 - lon1) * rad / 2.0);
    double a = s1 * s1 + std::cos(lat1 * rad) * std::cos(lat2 * rad) * s2 * s2;
    return 2.0 * 6371.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: match_nested ARCHIVE TRACK RADIUS_KM WINDOW_MINUTES N\n", stderr);
        return 2;
    }
    const double radius = std::atof(argv[3]), window = std::atof(argv[4]) * 60.0;
    const long count = std::atol(argv[5]);

    std::vector<Sounding> soundings;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        int day = std::atoi(entry.path().filename().c_str());
        std::string path = entry.path().string() + "/Collocation_Info.nc";
        int id = -1, var[4];
        std::size_t n = 0;
        int dim = -1;
        if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) continue;
        nc_inq_dimid(id, "Num_Collocations", &dim);
        nc_inq_dimlen(id, dim, &n);
        const char* names[4] = {"latitude", "longitude", "date", "time"};
        for (int v = 0; v < 4; ++v) nc_inq_varid(id, names[v], &var[v]);
        std::vector<float> lat(n), lon(n);
        std::vector<int> date(n), time(n);
        nc_get_var_float(id, var[0], lat.data());
        nc_get_var_float(id, var[1], lon.data());
        nc_get_var_int(id, var[2], date.data());
        nc_get_var_int(id, var[3], time.data());
        nc_close(id);
        for (std::size_t r = 0; r < n; ++r) {
            long long launch = utc(date[r] / 10000, date[r] / 100 % 100, date[r] % 100,
                                   time[r] / 10000, time[r] / 100 % 100, time[r] % 100);
            soundings.push_back({lat[r], lon[r], launch, day, static_cast<int>(r)});
        }
    }

    std::FILE* in = std::fopen(argv[2], "r");
    if (in == nullptr) return 1;
    char line[256];
    if (std::fgets(line, sizeof line, in) == nullptr) return 1;  // header
    struct Observation {
        long long time;
        double latitude, longitude;
    };
    std::vector<Observation> track;
    int y, mo, d, h, mi, s;
    double lat, lon;
    while (static_cast<long>(track.size()) < count && std::fgets(line, sizeof line, in) != nullptr &&
           std::sscanf(line, "%d-%d-%dT%d:%d:%dZ,%lf,%lf", &y, &mo, &d, &h, &mi, &s, &lat, &lon) ==
               8)
        track.push_back({utc(y, mo, d, h, mi, s), lat, lon});
    std::fclose(in);

    auto start = std::chrono::steady_clock::now();
    std::vector<Found> found;
    std::string out;
    for (std::size_t t = 0; t < track.size(); ++t) {
        found.clear();
        for (const Sounding& s : soundings) {
            if (std::fabs(static_cast<double>(s.launch - track[t].time)) > window) continue;
            double km = haversineKm(track[t].latitude, track[t].longitude, s.latitude, s.longitude);
            if (km <= radius) found.push_back({km, s.day, s.row});
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            if (a.distance != b.distance) return a.distance < b.distance;
            return a.day != b.day ? a.day < b.day : a.row < b.row;
        });
        for (const Found& f : found)
            out += std::to_string(t) + "," + std::to_string(f.day) + "," + std::to_string(f.row) + "\n";
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs(out.c_str(), stdout);
    std::fprintf(stderr, "nested loop: %zu observations x %zu soundings in %.3f s\n", track.size(),
                 soundings.size(), seconds);
    return 0;
}
