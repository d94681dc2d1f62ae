// Data for bench/match: a year of day directories written directly as sonde-match
// reads them, and a satellite track over that year.
//   match_data archive DIR FIRST_DAY DAYS STATIONS SEED
//     DIR/<yyyymmdd>/Collocation_Info.nc as the converter writes it, and a sonde.nc
//     holding only sonde_station_id, for DAYS days from FIRST_DAY (yyyymmdd):
//     STATIONS stations placed as sonde-sample places them (latitude -75 to 80,
//     any longitude), each launching at 00Z and 12Z, a fifth of the launches late
//     by up to 59 minutes: 2 x STATIONS soundings a day, in random row order.
//   match_data track FILE FIRST_DAY DAYS N
//     N observations evenly spread over the DAYS days: the ground track of a polar
//     orbiter (inclination 98.7 degrees, period 101 minutes).
#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

void check(int status, const std::string& what) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "match_data: %s: %s\n", what.c_str(), nc_strerror(status));
        std::exit(1);
    }
}

std::chrono::sys_days civil(int yyyymmdd) {
    using namespace std::chrono;
    return sys_days{year_month_day{year{yyyymmdd / 10000},
                                   month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                                   day{static_cast<unsigned>(yyyymmdd % 100)}}};
}

int yyyymmdd(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd{day};
    return static_cast<int>(ymd.year()) * 10000 + static_cast<int>(unsigned(ymd.month())) * 100 +
           static_cast<int>(unsigned(ymd.day()));
}

void putText(int id, int var, const char* name, const char* text) {
    check(nc_put_att_text(id, var, name, std::char_traits<char>::length(text), text), name);
}

int archive(const std::string& dir, int first_day, int days, int stations, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> lat(-75.0f, 80.0f), lon(-180.0f, 180.0f);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<int> block(1, 98), number(0, 999), delay(0, 59);
    std::vector<float> station_lat(static_cast<std::size_t>(stations)),
        station_lon(station_lat.size());
    std::vector<std::string> station_id(station_lat.size());
    for (std::size_t s = 0; s < station_lat.size(); ++s) {
        station_lat[s] = lat(rng);
        station_lon[s] = lon(rng);
        char id[16];
        std::snprintf(id, sizeof id, "%02d%03d   ", block(rng), number(rng));
        station_id[s] = id;
    }
    mkdir(dir.c_str(), 0755);
    const std::size_t n = 2 * station_lat.size();
    std::vector<std::size_t> order(n);
    std::vector<float> lats(n), lons(n);
    std::vector<int> dates(n), times(n);
    std::vector<const char*> ids(n);
    for (int d = 0; d < days; ++d) {
        int day = yyyymmdd(civil(first_day) + std::chrono::days{d});
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t r = 0; r < n; ++r) {
            std::size_t launch = order[r], s = launch % station_lat.size();
            int hhmm = (launch < station_lat.size() ? 0 : 1200) +
                       (share(rng) < 0.2 ? delay(rng) : 0);
            lats[r] = station_lat[s];
            lons[r] = station_lon[s];
            dates[r] = day;
            times[r] = hhmm * 100;
            ids[r] = station_id[s].c_str();
        }
        std::string day_dir = dir + "/" + std::to_string(day);
        mkdir(day_dir.c_str(), 0755);
        int id = -1, dim = -1, var[4];
        std::string path = day_dir + "/Collocation_Info.nc";
        check(nc_create(path.c_str(), NC_NETCDF4, &id), path);
        short zero = 0;
        check(nc_put_att_short(id, NC_GLOBAL, "Baseline_Data_Type", NC_SHORT, 1, &zero), path);
        putText(id, NC_GLOBAL, "Baseline_Platform", "Radiosonde");
        check(nc_put_att_short(id, NC_GLOBAL, "Baseline_Platform_ID", NC_SHORT, 1, &zero), path);
        check(nc_def_dim(id, "Num_Collocations", n, &dim), path);
        check(nc_def_var(id, "latitude", NC_FLOAT, 1, &dim, &var[0]), path);
        putText(id, var[0], "units", "degrees_north");
        check(nc_def_var(id, "longitude", NC_FLOAT, 1, &dim, &var[1]), path);
        putText(id, var[1], "units", "degrees_east");
        check(nc_def_var(id, "date", NC_INT, 1, &dim, &var[2]), path);
        putText(id, var[2], "format", "yyyymmdd");
        check(nc_def_var(id, "time", NC_INT, 1, &dim, &var[3]), path);
        putText(id, var[3], "format", "hhmmss");
        check(nc_put_var_float(id, var[0], lats.data()), path);
        check(nc_put_var_float(id, var[1], lons.data()), path);
        check(nc_put_var_int(id, var[2], dates.data()), path);
        check(nc_put_var_int(id, var[3], times.data()), path);
        check(nc_close(id), path);
        path = day_dir + "/sonde.nc";
        check(nc_create(path.c_str(), NC_NETCDF4, &id), path);
        check(nc_def_dim(id, "Num_Collocations", n, &dim), path);
        check(nc_def_var(id, "sonde_station_id", NC_STRING, 1, &dim, &var[0]), path);
        putText(id, var[0], "string_length", "9");
        check(nc_put_var_string(id, var[0], ids.data()), path);
        check(nc_close(id), path);
    }
    return 0;
}

int track(const std::string& path, int first_day, int days, long count) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return 1;
    std::fputs("time,latitude,longitude\n", out);
    const double pi = std::numbers::pi, deg = pi / 180.0;
    const double inclination = 98.7 * deg, period = 101.0 * 60.0;
    const double span = days * 86400.0;
    const std::int64_t start =
        std::chrono::sys_seconds{civil(first_day)}.time_since_epoch().count();
    for (long i = 0; i < count; ++i) {
        double t = span * static_cast<double>(i) / static_cast<double>(count);
        double u = 2.0 * pi * t / period;  // argument of latitude
        double lat = std::asin(std::sin(inclination) * std::sin(u)) / deg;
        // Ascending node: fixed in local time (sun-synchronous), the Earth turning below.
        double node = 30.0 + 360.0 * t / 365.2422 / 86400.0 - 360.0 * t / 86164.1;
        double lon = std::atan2(std::cos(inclination) * std::sin(u), std::cos(u)) / deg + node;
        lon = std::fmod(lon, 360.0);
        if (lon >= 180.0) lon -= 360.0;
        if (lon < -180.0) lon += 360.0;
        std::int64_t seconds = start + static_cast<std::int64_t>(t);
        std::chrono::sys_seconds moment{std::chrono::seconds{seconds}};
        auto day = std::chrono::floor<std::chrono::days>(moment);
        std::chrono::year_month_day ymd{day};
        std::int64_t in_day = (moment - day).count();
        std::fprintf(out, "%04d-%02u-%02uT%02d:%02d:%02dZ,%.4f,%.4f\n",
                     static_cast<int>(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                     static_cast<int>(in_day % 60), lat, lon);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "archive" && argc == 7)
        return archive(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       static_cast<unsigned>(std::atoi(argv[6])));
    if (mode == "track" && argc == 6)
        return track(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]));
    std::fputs("usage: match_data archive DIR FIRST_DAY DAYS STATIONS SEED\n"
               "       match_data track FILE FIRST_DAY DAYS N\n",
               stderr);
    return 2;
}
