#include "tools/sample_day.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace sonde {

namespace {

struct Station {
    std::string id;
    float latitude;
    float longitude;
};

std::int16_t word(double value) {
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32767L, 32767L));
}

std::vector<Station> makeStations(std::mt19937_64& rng, int count) {
    std::uniform_int_distribution<int> block(1, 98);
    std::uniform_int_distribution<int> number(0, 999);
    std::uniform_real_distribution<float> lat(-75.0f, 80.0f);
    std::uniform_real_distribution<float> lon(-180.0f, 180.0f);
    std::vector<Station> stations;
    for (int i = 0; i < count; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%02d%03d", block(rng), number(rng));
        stations.push_back({id, lat(rng), lon(rng)});
    }
    return stations;
}

struct PlannedSounding {
    int station;
    int day;
    int hhmm;
};

}  // namespace

int shiftDay(int day, int offset) {
    using namespace std::chrono;
    year_month_day ymd{year{day / 10000}, month{static_cast<unsigned>(day / 100 % 100)},
                       std::chrono::day{static_cast<unsigned>(day % 100)}};
    year_month_day shifted{sys_days{ymd} + days{offset}};
    return static_cast<int>(shifted.year()) * 10000 + static_cast<int>(unsigned(shifted.month())) * 100 +
           static_cast<int>(unsigned(shifted.day()));
}

RecordData sampleSounding(std::mt19937_64& rng, const std::string& station_id, float latitude,
                          float longitude, int yyyymmdd, int hhmm) {
    (void)rng;
    RecordData record = makeRecord();
    setStationId(record, station_id);
    setRecordDate(record, yyyymmdd, hhmm);
    record[39] = word(latitude * 128.0);
    record[40] = word(longitude * 128.0);
    return record;
}

bool writeSampleDay(const std::string& dir, const SampleOptions& options) {
    std::mt19937_64 rng(options.seed);
    const int neighbours =
        options.neighbour_soundings >= 0 ? options.neighbour_soundings : options.soundings / 4;
    // Two launches a day per station (00Z and 12Z), a few late by up to an hour.
    const int station_count = std::max(1, (options.soundings + 1) / 2);
    std::vector<Station> stations = makeStations(rng, station_count);
    std::uniform_int_distribution<int> delay(0, 59);
    std::uniform_real_distribution<double> share(0.0, 1.0);

    // Which file holds each sounding: most soundings of the day are in the
    // baseday file, some arrive in the files of the neighbouring days.
    std::vector<PlannedSounding> files[3];
    for (int i = 0; i < options.soundings; ++i) {
        int hhmm = (i % 2 == 0 ? 0 : 1200) + (share(rng) < 0.2 ? delay(rng) : 0);
        double where = share(rng);
        int file = where < 0.15 ? 0 : (where < 0.85 ? 1 : 2);
        files[file].push_back({i / 2 % station_count, options.day, hhmm});
    }
    const int neighbour_days[3] = {shiftDay(options.day, -1), shiftDay(options.day, -1),
                                   shiftDay(options.day, 1)};
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < neighbours; ++i) {
            int day = f == 1 ? (i % 2 == 0 ? neighbour_days[0] : shiftDay(options.day, 1))
                             : neighbour_days[f];
            // Evening soundings of the day before, early ones of the day after.
            int hhmm = f == 0 ? 1200 + delay(rng) * 10 % 1100 : (f == 2 ? delay(rng) : 2330);
            files[f].push_back({i % station_count, day, hhmm});
        }
        std::shuffle(files[f].begin(), files[f].end(), rng);
    }

    const char* names[3] = {"raob_before.file", "raob_baseday.file", "raob_after.file"};
    const std::int32_t header_length = 64;
    std::vector<std::uint8_t> bytes(type3_record_length);
    for (int f = 0; f < 3; ++f) {
        std::string path = dir + "/" + names[f];
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return false;
        std::vector<std::uint8_t> header = encodeHeader(
            header_length, type3_record_length, static_cast<std::int32_t>(files[f].size()));
        bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        for (const PlannedSounding& planned : files[f]) {
            const Station& station = stations[static_cast<std::size_t>(planned.station)];
            RecordData record = sampleSounding(rng, station.id, station.latitude, station.longitude,
                                               planned.day, planned.hhmm);
            encodeRecord(record, type3_record_length, bytes.data());
            ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        }
        if (std::fclose(out) != 0 || !ok) return false;
    }
    return true;
}

}  // namespace sonde
