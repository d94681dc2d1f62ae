// The sample-day generator: deterministic for a seed, the soundings spread over
// the three files as asked, and every record decoding to plausible values
// through the converter's own decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sonde/decode_sounding.h"
#include "sonde/dwpt_to_wvmr.h"
#include "sonde/level_profile.h"
#include "sonde/unified_file.h"
#include "tools/sample_day.h"
#include "tools/sample_stations.h"

namespace sonde {
namespace {

constexpr int test_day = 20240229;

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        char pattern[] = "/tmp/sample-day-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const char* name) const { return (path / name).string(); }
};

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const day_files[3] = {"raob_before.file", "raob_baseday.file", "raob_after.file"};

struct FileCounts {
    std::int64_t records = 0;
    int dated_day = 0;
    bool whole = false;  // header, size and record length agree
};

FileCounts countFile(const std::string& path, int day) {
    FileCounts counts;
    InputFile file;
    if (!openInputFile(path.c_str(), file)) return counts;
    Framing framing = frameRecords(file.header, file.size, path.c_str());
    counts.whole = file.header.record_length == type3_record_length && framing.missing == 0 &&
                   file.size == file.header.header_length +
                                    std::int64_t{file.header.num_records} * type3_record_length;
    counts.records = framing.records;
    forEachRecord(file, framing.records, 76, [&](std::int64_t, const std::uint8_t* record) {
        if (recordDate(record) == day) ++counts.dated_day;
    });
    return counts;
}

std::array<std::int16_t, record_words> wordsOf(const RecordData& record) {
    std::array<std::int16_t, record_words> words{};
    std::copy_n(record.begin(), record_words, words.begin());
    return words;
}

TEST(SampleDay, SameSeedGivesTheSameFilesAndAnotherSeedOthers) {
    ScratchDir first, second, third;
    SampleOptions options;
    options.day = test_day;
    options.soundings = 24;
    options.neighbour_soundings = 5;
    options.seed = 11;
    ASSERT_TRUE(writeSampleDay(first.path.string(), options));
    ASSERT_TRUE(writeSampleDay(second.path.string(), options));
    options.seed = 12;
    ASSERT_TRUE(writeSampleDay(third.path.string(), options));
    for (const char* name : day_files) {
        std::string bytes = fileBytes(first.file(name));
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, fileBytes(second.file(name))) << name;
        EXPECT_NE(bytes, fileBytes(third.file(name))) << name;
    }
}

TEST(SampleDay, SoundingsOfTheDayAndOfTheNeighbouringDaysLandAsAsked) {
    struct Case {
        int soundings;
        int neighbours;
        int baseday_percent;
    };
    const Case cases[] = {
        {60, 7, 70},    // the default spread
        {90, 0, 34},    // about a third in each file, no neighbouring days
        {40, 12, 100},  // all in the baseday file
        {30, 3, 0},     // none in the baseday file
        {0, 4, 70},     // only neighbouring days
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.soundings << " soundings, " << c.neighbours
                                        << " neighbours, " << c.baseday_percent << "%");
        ScratchDir dir;
        SampleOptions options;
        options.day = test_day;
        options.soundings = c.soundings;
        options.neighbour_soundings = c.neighbours;
        options.baseday_percent = c.baseday_percent;
        ASSERT_TRUE(writeSampleDay(dir.path.string(), options));
        int total = 0;
        FileCounts counts[3];
        for (int f = 0; f < 3; ++f) {
            counts[f] = countFile(dir.file(day_files[f]), test_day);
            EXPECT_TRUE(counts[f].whole) << day_files[f];
            EXPECT_EQ(counts[f].records - counts[f].dated_day, c.neighbours) << day_files[f];
            total += counts[f].dated_day;
        }
        EXPECT_EQ(total, c.soundings);
        if (c.baseday_percent == 100) {
            EXPECT_EQ(counts[1].dated_day, c.soundings);
        }
        if (c.baseday_percent == 0) {
            EXPECT_EQ(counts[1].dated_day, 0);
        }
        if (c.baseday_percent == 34) {
            for (const FileCounts& file : counts) {
                EXPECT_GT(file.dated_day, c.soundings / 6);
                EXPECT_LT(file.dated_day, c.soundings / 2);
            }
        }
    }
}

TEST(SampleSounding, IsDeterministicForASeed) {
    std::mt19937_64 a(5), b(5), c(6);
    RecordData first = sampleSounding(a, "72469", 39.77f, -104.87f, test_day, 1200);
    RecordData second = sampleSounding(b, "72469", 39.77f, -104.87f, test_day, 1200);
    RecordData other = sampleSounding(c, "72469", 39.77f, -104.87f, test_day, 1200);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // The station's elevation and report type stay the same from one sounding to the next.
    EXPECT_EQ(first[41], other[41]);
    EXPECT_EQ(first[42], other[42]);
}

// Soundings over the latitudes and launch times of a day, decoded as the converter does.
struct Decoded {
    RecordData record;
    std::unique_ptr<SoundingRow> row;
};

std::vector<Decoded> decodedSample(int count) {
    std::mt19937_64 rng(2024);
    std::vector<Decoded> soundings;
    const int times[] = {0, 2, 545, 1100, 1200, 1259, 1830, 2330};
    for (int i = 0; i < count; ++i) {
        float lat = -75.0f + 155.0f * static_cast<float>(i) / static_cast<float>(count);
        float lon = -180.0f + static_cast<float>((i * 37) % 360);
        char id[16];
        std::snprintf(id, sizeof id, "%05d", 10000 + i * 7);
        Decoded d;
        d.record = sampleSounding(rng, id, lat, lon, test_day, times[i % 8]);
        d.row = std::make_unique<SoundingRow>();
        auto words = wordsOf(d.record);
        decodeSounding(RecordWords(words), *d.row);
        soundings.push_back(std::move(d));
    }
    return soundings;
}

const std::vector<Decoded>& sample() {
    static const std::vector<Decoded> soundings = decodedSample(240);
    return soundings;
}

int levelsUsed(const SoundingRow& row) {
    int used = 0;
    while (used < num_levels &&
           row.standard_or_significant_level_flag[static_cast<std::size_t>(used)] != missing_byte)
        ++used;
    return used;
}

bool present(float value) {
    return value != missing_float;
}

TEST(SampleSounding, TemperaturesArePlausibleWherePresent) {
    using Profile = std::array<float, num_levels> SoundingRow::*;
    const std::pair<const char*, Profile> profiles[] = {
        {"temperature", &SoundingRow::temperature},
        {"radiation_corrected_temperature", &SoundingRow::radiation_corrected_temperature},
        {"cfsr_forecast_temperature", &SoundingRow::cfsr_forecast_temperature},
        {"cfsr_reanalysis_temperature", &SoundingRow::cfsr_reanalysis_temperature},
        {"gfs_forecast_background_temperature", &SoundingRow::gfs_forecast_background_temperature},
    };
    for (const Decoded& d : sample()) {
        const SoundingRow& row = *d.row;
        const int used = levelsUsed(row);
        for (const auto& [name, profile] : profiles) {
            int seen = 0;
            for (int i = 0; i < used; ++i) {
                float t = (row.*profile)[static_cast<std::size_t>(i)];
                if (!present(t)) continue;
                ++seen;
                EXPECT_GE(t, 170.0f) << name << " level " << i;
                EXPECT_LE(t, 330.0f) << name << " level " << i;
            }
            if (profile != &SoundingRow::radiation_corrected_temperature) {
                EXPECT_GT(seen, 0) << name;
            } else if (row.ncep_radiation_corrected_flag != missing_byte) {
                // Corrected temperatures are there exactly when the sounding says so.
                EXPECT_EQ(seen > 0, row.ncep_radiation_corrected_flag == 1) << name;
            }
        }
        for (float t : row.gfs_analysis_temperature) {
            EXPECT_GE(t, 170.0f);
            EXPECT_LE(t, 330.0f);
        }
        const float scalars[] = {row.surface_temperature, row.surface_radcor_temperature,
                                 row.gfs_analysis_surface_temperature,
                                 row.gfs_analysis_tropopause_temperature};
        for (float t : scalars) {
            EXPECT_GE(t, 170.0f);
            EXPECT_LE(t, 330.0f);
        }
        EXPECT_LT(row.surface_dewpoint_temperature, row.surface_temperature);
    }
}

TEST(SampleSounding, MixingRatiosArePositiveAndBelowSaturation) {
    using Profile = std::array<float, num_levels> SoundingRow::*;
    const Profile ratios[] = {&SoundingRow::water_vapor_mixing_ratio,
                              &SoundingRow::radiation_corrected_water_vapor_mixing_ratio,
                              &SoundingRow::cfsr_forecast_water_vapor_mixing_ratio,
                              &SoundingRow::cfsr_reanalysis_water_vapor_mixing_ratio,
                              &SoundingRow::gfs_forecast_background_water_vapor_mixing_ratio};
    for (const Decoded& d : sample()) {
        const SoundingRow& row = *d.row;
        const int used = levelsUsed(row);
        for (Profile profile : ratios) {
            for (int i = 0; i < used; ++i) {
                float q = (row.*profile)[static_cast<std::size_t>(i)];
                if (!present(q)) continue;
                EXPECT_GT(q, 0.0f);
                EXPECT_LT(q, 40.0f);
            }
        }
        // The observed dewpoint lies below the temperature: its mixing ratio below saturation.
        for (int i = 0; i < used; ++i) {
            auto k = static_cast<std::size_t>(i);
            float p = row.pressure[k], t = row.temperature[k], q = row.water_vapor_mixing_ratio[k];
            if (!present(p) || !present(t) || !present(q)) continue;
            EXPECT_LT(q, dwptToWvmr(p, t + 0.02f)) << "level " << i << " at " << p << " hPa";
        }
        EXPECT_GT(row.surface_water_vapor_mixing_ratio, 0.0f);
        EXPECT_GE(row.total_precipitable_water, 0.0f);
        float layers = 0;
        for (float w : row.layer_precipitable_water)
            if (present(w)) layers += w;
        EXPECT_NEAR(layers, row.total_precipitable_water, 0.2f);
    }
}

TEST(SampleSounding, MergedProfileAscendsInPressureWithHeightsFalling) {
    int shared_pressures = 0;
    for (const Decoded& d : sample()) {
        const SoundingRow& row = *d.row;
        const int used = levelsUsed(row);
        const int count_word = d.record[536];
        EXPECT_GE(count_word, 20);
        EXPECT_LE(count_word, 80);
        int significant = 0, standard = 0;
        for (int i = 0; i < used; ++i) {
            auto k = static_cast<std::size_t>(i);
            (row.standard_or_significant_level_flag[k] == 0 ? significant : standard)++;
            if (i > 0) {
                EXPECT_LE(row.pressure[k - 1], row.pressure[k]) << "level " << i;
                if (row.pressure[k - 1] == row.pressure[k]) ++shared_pressures;
            }
        }
        EXPECT_LE(significant, count_word);
        EXPECT_GE(significant, count_word * 3 / 4);
        EXPECT_LE(standard, num_std_levels);
        EXPECT_GE(used, 20 + 1);
        for (int i = used; i < num_levels; ++i)
            EXPECT_EQ(row.pressure[static_cast<std::size_t>(i)], missing_float);

        // Heights decoded by the two height rules fall as the pressure rises.
        float previous_height = 1e9f;
        for (int i = 0; i < used; ++i) {
            auto k = static_cast<std::size_t>(i);
            float p = row.pressure[k], z = row.geopotential_height[k];
            if (!present(p) || !present(z)) continue;
            EXPECT_LE(z, previous_height + 0.5f) << "level " << i << " at " << p << " hPa";
            EXPECT_GT(z, -1000.0f);
            EXPECT_LT(z, 40000.0f);
            previous_height = z;
        }
        // The GFS profile, top element first, falls in height and is 26 elements long.
        for (std::size_t k = 1; k < num_gfs_levels; ++k)
            EXPECT_GT(row.gfs_analysis_geopotential_height[k - 1],
                      row.gfs_analysis_geopotential_height[k]);
    }
    EXPECT_GT(shared_pressures, 0) << "some significant levels share a standard level's pressure";
}

// A station about 110 m high: its surface pressure is near 1000 hPa, so that a surface
// of 1000.0 hPa (written in tenths) and the standard level of 1000 hPa, also reported
// as a significant level, meet in some of its soundings.
TEST(SampleSounding, NoTwoSignificantLevelsAtOnePressure) {
    const SampleStation station{"99901", 52.0f, 13.0f, 110, 2, false};
    std::mt19937_64 rng(11);
    int surfaces_at_1000 = 0;
    for (int i = 0; i < 2500; ++i) {
        RecordData record = sampleSounding(rng, station, test_day, i % 2 == 0 ? 0 : 1200);
        const int count = std::clamp<int>(record[536], 0, 100);
        std::vector<int> pressures;
        for (int n = 0; n < count; ++n)
            if (record[static_cast<std::size_t>(537 + n)] != missing_word)
                pressures.push_back(record[static_cast<std::size_t>(537 + n)]);
        if (!pressures.empty() && pressures.front() == 10000) ++surfaces_at_1000;
        for (std::size_t n = 1; n < pressures.size(); ++n)
            ASSERT_LT(pressures[n], pressures[n - 1]) << "sounding " << i << ", level " << n;
    }
    EXPECT_GT(surfaces_at_1000, 0) << "no surface at 1000.0 hPa: the case is not tried";
}

TEST(SampleSounding, FlagsHoldTheirDocumentedCodes) {
    struct FlagRange {
        const char* name;
        std::int8_t SoundingRow::*field;
        int lo, hi;
    };
    const FlagRange flags[] = {
        {"synoptic_hour", &SoundingRow::synoptic_hour, 1, 4},
        {"terrain", &SoundingRow::terrain, 0, 4},
        {"sonde_qc", &SoundingRow::sonde_qc, 0, 1},
        {"profile_superadiabatic", &SoundingRow::profile_superadiabatic, 0, 3},
        {"profile_inversion", &SoundingRow::profile_inversion, 0, 2},
        {"total_precipitable_water_category", &SoundingRow::total_precipitable_water_category, 0,
         5},
        {"constant_dewpoint_depression", &SoundingRow::constant_dewpoint_depression, 0, 3},
        {"duplicate_sonde_flag", &SoundingRow::duplicate_sonde_flag, 0, 2},
        {"tropopause_qc_flag", &SoundingRow::tropopause_qc_flag, 0, 2},
        {"day_night_flag", &SoundingRow::day_night_flag, 0, 2},
        {"gfs_analysis_time", &SoundingRow::gfs_analysis_time, 0, 18},
        {"gcos_network_flag", &SoundingRow::gcos_network_flag, 0, 1},
        {"gfs_moisture_cap_flag", &SoundingRow::gfs_moisture_cap_flag, 0, 1},
    };
    for (const FlagRange& flag : flags) {
        int missing = 0;
        for (const Decoded& d : sample()) {
            int value = (*d.row).*flag.field;
            if (value == missing_byte) {
                ++missing;
                continue;
            }
            EXPECT_GE(value, flag.lo) << flag.name;
            EXPECT_LE(value, flag.hi) << flag.name;
        }
        EXPECT_LT(missing, static_cast<int>(sample().size()) / 10) << flag.name;
    }
    int without_tropopause = 0;
    for (const Decoded& d : sample()) {
        const SoundingRow& row = *d.row;
        EXPECT_TRUE(row.gfs_analysis_date == test_day || row.gfs_analysis_date == 20240301)
            << row.gfs_analysis_date;
        EXPECT_EQ(row.gfs_analysis_time % 6, 0);
        EXPECT_GE(row.surface_pressure, 500.0f);
        EXPECT_LE(row.surface_pressure, 1100.0f);
        EXPECT_NEAR(row.gfs_analysis_latitude, row.latitude, 0.26f);
        EXPECT_LE(row.gfs_distance_from_sonde, 60.0f);
        EXPECT_GE(row.launch_point_solar_zenith_angle, 0.0f);
        EXPECT_LE(row.launch_point_solar_zenith_angle, 180.0f);
        // One or two tropopauses: the later elements of the arrays are missing.
        EXPECT_EQ(row.reported_tropopause_pressure[4], missing_float);
        EXPECT_EQ(row.calculated_tropopause_pressure[4], missing_float);
        // The calculated tropopause lies within the sounding: at or below its highest
        // level. None only for a sounding that ends below every tropopause the sample
        // draws (85 hPa and lower, less a few hPa of noise).
        float top = 2000.0f;
        for (int i = 0; i < levelsUsed(row); ++i)
            if (present(row.pressure[static_cast<std::size_t>(i)]))
                top = std::min(top, row.pressure[static_cast<std::size_t>(i)]);
        if (present(row.calculated_tropopause_pressure[0])) {
            EXPECT_GT(row.calculated_tropopause_pressure[0], 50.0f);
            EXPECT_LT(row.calculated_tropopause_pressure[0], 500.0f);
        } else {
            ++without_tropopause;
            EXPECT_GT(top, 70.0f);
        }
        for (float p : row.calculated_tropopause_pressure)
            if (present(p)) {
                EXPECT_GE(p, top);
            }
    }
    // The balloon bursts below the tropopause in a few soundings in a hundred.
    EXPECT_LT(without_tropopause, static_cast<int>(sample().size()) / 10);
}

TEST(SampleSounding, UpperLevelDewpointsAreMostlyMissingAndLowerOnesPresent) {
    int upper = 0, upper_missing = 0, lower = 0, lower_missing = 0;
    for (const Decoded& d : sample()) {
        const SoundingRow& row = *d.row;
        for (int i = 0; i < levelsUsed(row); ++i) {
            auto k = static_cast<std::size_t>(i);
            if (!present(row.temperature[k]) || !present(row.pressure[k])) continue;
            bool missing = !present(row.water_vapor_mixing_ratio[k]);
            if (row.pressure[k] < 100.0f) {
                ++upper;
                upper_missing += missing;
            } else if (row.pressure[k] > 500.0f) {
                ++lower;
                lower_missing += missing;
            }
        }
    }
    ASSERT_GT(upper, 0);
    ASSERT_GT(lower, 0);
    EXPECT_GT(upper_missing, upper * 9 / 10);
    EXPECT_LT(lower_missing, lower / 10);
    EXPECT_GT(lower_missing, 0);
}

// ---------------------------------------------------------------------------
// The station list and the day's launches, read back from the files written.

std::vector<std::array<std::int16_t, record_words>> recordsOf(const std::string& path) {
    std::vector<std::array<std::int16_t, record_words>> records;
    InputFile file;
    if (!openInputFile(path.c_str(), file)) return records;
    Framing framing = frameRecords(file.header, file.size, path.c_str());
    forEachRecord(file, framing.records, type3_record_length,
                  [&](std::int64_t, const std::uint8_t* bytes) {
                      std::array<std::int16_t, record_words> words{};
                      for (std::size_t k = 0; k < words.size(); ++k)
                          words[k] = recordWord(bytes, k);
                      records.push_back(words);
                  });
    return records;
}

// The records of a day written with `options` into a scratch directory, all three files.
std::vector<std::array<std::int16_t, record_words>> sampleRecords(const SampleOptions& options) {
    ScratchDir dir;
    EXPECT_TRUE(writeSampleDay(dir.path.string(), options));
    std::vector<std::array<std::int16_t, record_words>> records;
    for (const char* name : day_files) {
        auto file = recordsOf(dir.file(name));
        records.insert(records.end(), file.begin(), file.end());
    }
    return records;
}

std::string stationOf(const std::array<std::int16_t, record_words>& words) {
    std::string id;
    for (std::size_t k = 0; k < 3; ++k) {
        id += static_cast<char>(words[29 + k] / 100);
        id += static_cast<char>(words[29 + k] % 100);
    }
    return id.substr(0, id.find_last_not_of(' ') + 1);
}

TEST(SampleStations, AboutAThousandWithIdsOfTheirOwnAndAFewShips) {
    std::set<std::string> ids;
    int ships = 0;
    for (const SampleStation& station : sampleStations()) {
        EXPECT_TRUE(ids.insert(station.id).second) << station.id << " twice in the list";
        EXPECT_GE(station.latitude, -90.0f);
        EXPECT_LE(station.latitude, 90.0f);
        EXPECT_GE(station.longitude, -180.0f);
        EXPECT_LE(station.longitude, 180.0f);
        EXPECT_TRUE(station.launches == 1 || station.launches == 2 || station.launches == 4);
        if (station.ship) {
            ++ships;
            EXPECT_EQ(station.elevation, 0) << station.id;
        } else {
            EXPECT_EQ(station.id.size(), 5u) << station.id;
            EXPECT_EQ(station.id.find_first_not_of("0123456789"), std::string::npos) << station.id;
            EXPECT_GE(station.elevation, 0) << station.id;
            EXPECT_LT(station.elevation, 3700) << station.id;
        }
    }
    EXPECT_GE(ids.size(), 900u);
    EXPECT_LE(ids.size(), 1100u);
    EXPECT_GE(ships, 3);
    EXPECT_LE(ships, 30);
}

TEST(SampleDay, EachStationLaunchesFromOnePlaceAtOneElevation) {
    // The issue this guards against: ids drawn at random, 1,139 ids for 1,145 positions.
    SampleOptions options;
    options.day = test_day;
    options.soundings = 2400;
    options.neighbour_soundings = 0;
    std::map<std::string, std::set<std::array<int, 3>>> sites;
    std::map<std::string, int> launches;
    for (const auto& words : sampleRecords(options)) {
        sites[stationOf(words)].insert({words[39], words[40], words[41]});
        ++launches[stationOf(words)];
    }
    std::set<std::string> ship_ids;
    for (const SampleStation& station : sampleStations())
        if (station.ship) ship_ids.insert(station.id);
    int ships_seen = 0;
    for (const auto& [id, places] : sites) {
        if (ship_ids.count(id) != 0) {
            ++ships_seen;  // a ship moves, slowly: its positions of a day are close
            for (const auto& place : places) {
                EXPECT_NEAR(place[0], places.begin()->at(0), 128 * 1.0) << id;
                EXPECT_EQ(place[2], 0) << id;
            }
            continue;
        }
        EXPECT_EQ(places.size(), 1u) << id << " launches from " << places.size() << " places";
    }
    EXPECT_GT(ships_seen, 0);
    EXPECT_GT(sites.size(), 900u);  // 2,400 soundings take the whole list
}

TEST(SampleDay, LaunchesAtTheMainSynopticHoursAndAFewAtTheOthers) {
    SampleOptions options;
    options.day = test_day;
    options.soundings = 1000;
    options.neighbour_soundings = 0;
    std::map<int, int> by_hour;
    const auto records = sampleRecords(options);
    for (const auto& words : records) ++by_hour[words[38] / 100];  // hhmm, late by up to 59 min
    ASSERT_EQ(static_cast<int>(records.size()), options.soundings);
    for (const auto& [hour, count] : by_hour)
        EXPECT_TRUE(hour == 0 || hour == 6 || hour == 12 || hour == 18) << hour << ": " << count;
    const int main_hours = by_hour[0] + by_hour[12];
    EXPECT_GT(main_hours, options.soundings * 85 / 100);
    EXPECT_GT(by_hour[6], 0);
    EXPECT_GT(by_hour[18], 0);
    EXPECT_GT(by_hour[0], options.soundings * 35 / 100);
    EXPECT_GT(by_hour[12], options.soundings * 35 / 100);
}

bool anyWordAtTheLimits(const std::array<std::int16_t, record_words>& words, int* at = nullptr) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == 32767 || words[k] == -32767) {
            if (at != nullptr) *at = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

TEST(SampleDay, NoWordAtTheLimitsUnlessFaultsAreAsked) {
    // Before: GFS heights at 10 hPa and distances across 180 degrees saturated at 32767.
    for (int day : {20240115, 20240715}) {
        SampleOptions options;
        options.day = day;
        options.soundings = 800;
        options.neighbour_soundings = 0;
        for (const auto& words : sampleRecords(options)) {
            int at = -1;
            EXPECT_FALSE(anyWordAtTheLimits(words, &at))
                << stationOf(words) << " of " << day << ": word " << at;
        }
    }
}

TEST(SampleDay, WithFaultsPlantsEachKindAndLeavesTheOtherRecordsAlone) {
    SampleOptions clean;
    clean.day = test_day;
    clean.soundings = 400;
    clean.neighbour_soundings = 0;
    clean.baseday_percent = 100;
    SampleOptions faulty = clean;
    faulty.with_faults = true;
    const auto before = sampleRecords(clean);
    const auto after = sampleRecords(faulty);
    ASSERT_EQ(static_cast<int>(before.size()), clean.soundings);
    // Every duplicated sounding is written once more.
    const int duplicates = static_cast<int>(after.size()) - clean.soundings;
    EXPECT_GE(duplicates, 1);

    int same = 0, limit = 0, twice = 0, repeated = 0, unordered = 0, too_warm_or_wet = 0;
    std::map<std::string, std::set<std::pair<int, int>>> places;
    const std::set<std::array<std::int16_t, record_words>> clean_records(before.begin(),
                                                                         before.end());
    for (std::size_t r = 0; r < after.size(); ++r) {
        const auto& words = after[r];
        if (clean_records.count(words) != 0) ++same;
        if (anyWordAtTheLimits(words)) ++limit;
        if (r > 0 && words == after[r - 1]) ++twice;
        places[stationOf(words)].insert({words[39], words[40]});
        const int count = words[536];
        const auto p = static_cast<std::size_t>(significantLevelWord(Var::pressure));
        const auto t = static_cast<std::size_t>(significantLevelWord(Var::temperature));
        const auto td =
            static_cast<std::size_t>(significantLevelWord(Var::water_vapor_mixing_ratio));
        const auto z = static_cast<std::size_t>(significantLevelWord(Var::geopotential_height));
        int previous = 32767;
        bool ordered = true;
        for (int n = 0; n < count; ++n) {
            const auto k = static_cast<std::size_t>(n);
            if (words[p + k] == missing_word) continue;
            if (n > 0 && words[p + k] == words[p + k - 1]) ++repeated;
            if (words[p + k] > previous) ordered = false;  // pressures fall from the surface up
            previous = words[p + k];
            if (words[t + k] == 1270 || words[td + k] == 600) ++too_warm_or_wet;
            if (words[z + k] == 32000) ordered = false;  // 3.2 km high near the ground
        }
        unordered += ordered ? 0 : 1;
    }
    int moved = 0;  // land stations at two places (ships move anyway)
    for (const auto& [id, at] : places) moved += at.size() > 1 && id.size() == 5 && id[0] <= '9';
    EXPECT_GE(limit, 1);
    EXPECT_EQ(twice, duplicates);
    EXPECT_GE(repeated, 1);
    EXPECT_GE(unordered, 1);
    EXPECT_GE(too_warm_or_wet, 1);
    EXPECT_GE(moved, 1);
    // About one sounding in a hundred for each of the six kinds: the rest as they were.
    EXPECT_GE(same, clean.soundings - 6 * (clean.soundings / 100) - 6);
    EXPECT_LT(same, clean.soundings);
}

}  // namespace
}  // namespace sonde
