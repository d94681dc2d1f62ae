// Decoding of the identity and per-sounding fields of one record: pure, no files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sonde/decode_sounding.h"
#include "tests/row_values.h"
#include "tests/support.h"

namespace sonde {
namespace {

using test::missingRecord;
using test::rowValue;

SoundingRow decodeWith(std::initializer_list<std::pair<int, std::int16_t>> words) {
    auto record = missingRecord();
    for (const auto& [index, value] : words) record[static_cast<std::size_t>(index)] = value;
    SoundingRow row;
    decodeSounding(record, row);
    return row;
}

std::string stationText(const SoundingRow& row) {
    return std::string(row.sonde_station_id.data());
}

// ---- Identity -------------------------------------------------------------

TEST(Identity, StationIdFromDecimalDigitPairs) {
    SoundingRow row = decodeWith({{29, 5550}, {30, 5254}, {31, 5732}});
    EXPECT_EQ(stationText(row), "72469   ");
    EXPECT_EQ(row.sonde_station_id[8], '\0');
}

TEST(Identity, StationIdWithSmallFirstWordIsEmpty) {
    // A word 29 between -99 and 99 gives a first byte of NUL.
    for (std::int16_t w : {0, 50, -99, 99}) {
        SoundingRow row = decodeWith({{29, w}, {30, 5254}, {31, 5732}});
        EXPECT_EQ(stationText(row), "") << w;
    }
}

TEST(Identity, StationIdCodesAreLowEightBits) {
    // 300 / 100 = 3, 300 % 100 = 0: codes 3 and 0; -6566: -65 and -66 as bytes.
    SoundingRow row = decodeWith({{29, -6566}, {30, 300}, {31, 4950}});
    EXPECT_EQ(static_cast<unsigned char>(row.sonde_station_id[0]), 256 - 65);
    EXPECT_EQ(static_cast<unsigned char>(row.sonde_station_id[1]), 256 - 66);
    EXPECT_EQ(row.sonde_station_id[2], '\x03');
    EXPECT_EQ(row.sonde_station_id[3], '\0');
}

struct TimeCase {
    std::int16_t word;
    std::int32_t hhmmss;
};

TEST(Identity, TimeIsHourMinuteWithZeroSeconds) {
    for (TimeCase c :
         {TimeCase{1230, 123000}, TimeCase{5, 500}, TimeCase{0, 0}, TimeCase{2359, 235900},
          TimeCase{-32768, -3276800}, TimeCase{-105, -10500}}) {
        SoundingRow row = decodeWith({{38, c.word}});
        EXPECT_EQ(row.time, c.hhmmss) << c.word;
    }
}

TEST(Identity, PositionAndDate) {
    SoundingRow row = decodeWith({{39, 4864}, {40, -12000}, {35, 2024}, {36, 1}, {37, 15}});
    EXPECT_EQ(row.latitude, 38.0f);
    EXPECT_EQ(row.longitude, -93.75f);
    EXPECT_EQ(row.date, 20240115);

    SoundingRow missing = decodeWith({});
    EXPECT_EQ(missing.latitude, -256.0f);  // no missing-word test
    EXPECT_EQ(missing.longitude, -256.0f);
    EXPECT_EQ(missing.date, -32768 * 10000 - 32768 * 100 - 32768);
}

// ---- Per-sounding fields: every word missing ------------------------------

TEST(PerSounding, AllWordsMissingGiveMissingValues) {
    SoundingRow row = decodeWith({});
    const auto variables = granuleVariables();
    for (std::size_t id = 5; id <= 114; ++id) {
        const VariableDefinition& variable = variables[id];
        for (int i = 0; i < variable.column.count; ++i) {
            double value = rowValue(row, variable.name, i);
            std::string name = variable.name;
            if (name == "talvek_qc") {
                EXPECT_EQ(value, 0);
            } else if (name == "gfs_analysis_pressure") {
                EXPECT_EQ(value, gfs_pressures[static_cast<std::size_t>(i)]);
            } else if (variable.column.type == ValueType::byte) {
                EXPECT_EQ(value, -128) << name;
            } else {
                EXPECT_EQ(value, -32768.0) << name << "[" << i << "]";
            }
        }
    }
}

// ---- Per-sounding fields: one word, one value ------------------------------

struct FieldCase {
    const char* label;
    int word;
    std::int16_t value;
    const char* variable;
    int index;
    double expected;
};

class FieldRules : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldRules, DecodesWordToValue) {
    const FieldCase& c = GetParam();
    SoundingRow row = decodeWith({{c.word, c.value}});
    EXPECT_EQ(rowValue(row, c.variable, c.index), c.expected) << c.label;
}

// clang-format off
const FieldCase field_cases[] = {
    {"superadiabatic 0",            50, 0,      "profile_superadiabatic", 0, 0},
    {"superadiabatic 3",            50, 3,      "profile_superadiabatic", 0, 3},
    {"superadiabatic 4 fails",      50, 4,      "profile_superadiabatic", 0, -128},
    {"superadiabatic 256 fails",    50, 256,    "profile_superadiabatic", 0, -128},
    {"superadiabatic -1 fails",     50, -1,     "profile_superadiabatic", 0, -128},
    {"flag keeps low 8 bits 257",   52, 257,    "total_precipitable_water_category", 0, 1},
    {"flag keeps low 8 bits 200",   52, 200,    "total_precipitable_water_category", 0, -56},
    {"flag 256 is 0",               47, 256,    "sonde_qc", 0, 0},
    {"synoptic hour",               2704, 3,    "synoptic_hour", 0, 3},
    {"calculated tropopause whole hPa", 56, 215, "tropopause_pressure_(calculated)", 0, 215.0},
    {"interpolation limit tenths",  45, 215,    "lowest_interpolated_pressure", 0, 21.5f},
    {"surface pressure whole hPa",  153, 1013,  "surface_pressure", 0, 1013.0},
    {"surface temperature 64ths",   154, 18496, "surface_temperature", 0, 289.0},
    {"surface dewpoint 64ths",      156, 17000, "surface_dewpoint_temperature", 0, 265.625},
    {"mixing ratio exp(0)",         155, 0,     "surface_water_vapor_mixing_ratio", 0, 1.0},
    {"mixing ratio exp(-1)",        155, -1024, "surface_water_vapor_mixing_ratio", 0, 0.36787945f},
    {"mixing ratio exp(2358/1024)", 155, 2358,  "surface_water_vapor_mixing_ratio", 0, 10.0014925f},  // shown as 10.001493
    {"highest level mixing ratio",  158, -1024, "highest_level_water_vapor_mixing_ratio", 0, 0.36787945f},
    {"total precipitable water",    162, 2543,  "total_precipitable_water", 0, 25.43f},
    {"elevation widened",           41, -5,     "elevation", 0, -5},
    {"elevation large",             41, 32767,  "elevation", 0, 32767},
    {"instrument type raw",         43, 52,     "instrument_type", 0, 52},
    {"layer precipitable water",    165, 130,   "layer_precipitable_water", 2, 1.3f},
    {"tropopause qc",               2734, 2,    "tropopause_qc_flag", 0, 2},
    {"radcor temperature 273.13",   2737, 150,  "surface_radcor_temperature", 0, 288.1300048828125},
    {"surface wind direction raw",  2742, 270,  "surface_wind_direction", 0, 270.0},
    {"surface wind speed raw",      2743, 15,   "surface_wind_speed", 0, 15.0},
    {"low cloud amount raw",        2744, 7,    "low_cloud_amount", 0, 7},
    {"low cloud fraction",          2746, 500,  "low_cloud_fraction", 0, 0.5},
    {"cloud base metres",           2748, 1500, "base_of_low_cloud_height", 0, 1500},
    {"solar zenith angle",          2754, 5760, "launch_point_solar_zenith_angle", 0, 45.0},
    {"gfs analysis time",           2761, 18,   "gfs_analysis_time", 0, 18},
    {"gfs analysis time missing",   2761, -32768, "gfs_analysis_time", 0, -128},
    {"gfs distance",                2762, 125,  "gfs_distance_from_sonde", 0, 12.5},
    {"gfs temperature bottom",      2763, 150,  "gfs_analysis_temperature", 25, 288.13f},
    {"gfs temperature top",         2788, -600, "gfs_analysis_temperature", 0, 213.13f},
    {"gfs surface temperature",     2790, 0,    "gfs_analysis_surface_temperature", 0, 273.13f},
    {"gfs rh shares word 2815",     2815, 1234, "gfs_analysis_relative_humidity", 2, 12.34f},
    {"gfs u shares word 2815",      2815, 1234, "gfs_analysis_u_component_wind", 25, 12.34f},
    {"gfs v bottom",                2841, -250, "gfs_analysis_v_component_wind", 25, -2.5},
    {"gfs v top",                   2866, 1000, "gfs_analysis_v_component_wind", 0, 10.0},
    {"gfs height bottom",           2868, 110,  "gfs_analysis_geopotential_height", 25, 110.0},
    {"gfs height top",              2893, 31000, "gfs_analysis_geopotential_height", 0, 31000.0},
    {"gfs tropopause v wind",       2867, 777,  "gfs_analysis_tropopause_v_component_wind", 0, 7.77f},
    {"gfs surface height raw",      2894, 250,  "gfs_analysis_surface_geopotential_height", 0, 250.0},
    {"gfs sea level pressure",      2898, 10132, "gfs_analysis_sea_level_pressure", 0, 1013.2f},
    {"reanalysis moisture cap",     2912, 3005, "cfsr_reanalysis_moisture_cap_pressure", 0, 300.5},
    {"reanalysis moisture flag",    2911, 1,    "cfsr_reanalysis_moisture_cap_flag", 0, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Words, FieldRules, ::testing::ValuesIn(field_cases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(PerSounding, TalvekQcIsAlwaysZero) {
    auto record = missingRecord();
    record.fill(1);
    SoundingRow row;
    decodeSounding(record, row);
    EXPECT_EQ(row.talvek_qc, 0);
}

TEST(PerSounding, MissingLayerKeepsNeighbours) {
    auto record = missingRecord();
    for (int i = 0; i < 18; ++i)
        record[static_cast<std::size_t>(163 + i)] = static_cast<std::int16_t>(100 * i);
    record[170] = missing_word;
    SoundingRow row;
    decodeSounding(record, row);
    for (int i = 0; i < 18; ++i) {
        float expected = i == 7 ? -32768.0f : static_cast<float>(i);
        EXPECT_EQ(row.layer_precipitable_water[static_cast<std::size_t>(i)], expected) << i;
    }
}

TEST(PerSounding, TropopauseArraysSkipTheSynopticHourWord) {
    SoundingRow row = decodeWith({{2699, 1000},
                                  {2701, 2500},
                                  {2704, 4},
                                  {2705, 1500},
                                  {2709, 900},
                                  {2729, 1200},
                                  {2733, 3000}});
    EXPECT_EQ(row.tropopause_deflection_point_pressure,
              (std::array<float, 5>{100.0f, -32768.0f, 250.0f, -32768.0f, -32768.0f}));
    EXPECT_EQ(row.reported_tropopause_pressure,
              (std::array<float, 5>{150.0f, -32768.0f, -32768.0f, -32768.0f, 90.0f}));
    EXPECT_EQ(row.calculated_tropopause_pressure,
              (std::array<float, 5>{120.0f, -32768.0f, -32768.0f, -32768.0f, 300.0f}));
    EXPECT_EQ(row.synoptic_hour, 4);

    // Changing the synoptic hour word changes nothing else.
    SoundingRow other = decodeWith({{2699, 1000},
                                    {2701, 2500},
                                    {2704, 1},
                                    {2705, 1500},
                                    {2709, 900},
                                    {2729, 1200},
                                    {2733, 3000}});
    EXPECT_EQ(other.synoptic_hour, 1);
    other.synoptic_hour = row.synoptic_hour;
    EXPECT_EQ(std::memcmp(&row, &other, sizeof row), 0);
}

struct DatePairCase {
    std::int16_t year;
    std::int16_t month_day;
    std::int32_t expected;
};

TEST(PerSounding, GfsDatePair) {
    for (DatePairCase c : {DatePairCase{2023, 1225, 20231225}, DatePairCase{2023, -32768, -32768},
                           DatePairCase{-32768, 1225, -32768}, DatePairCase{0, 101, 101}}) {
        SoundingRow row = decodeWith({{2759, c.year}, {2760, c.month_day}});
        EXPECT_EQ(row.gfs_analysis_date, c.expected) << c.year << " " << c.month_day;
    }
}

TEST(PerSounding, GfsUWindTopTakesWord2839Twice) {
    SoundingRow row = decodeWith({{2838, 510}, {2839, 520}, {2840, 530}});
    EXPECT_EQ(row.gfs_analysis_u_component_wind[2], 5.1f);
    EXPECT_EQ(row.gfs_analysis_u_component_wind[1], 5.2f);
    EXPECT_EQ(row.gfs_analysis_u_component_wind[0], 5.2f);
    EXPECT_EQ(row.gfs_analysis_tropopause_u_component_wind, 5.3f);

    SoundingRow missing_top = decodeWith({{2840, 530}});
    EXPECT_EQ(missing_top.gfs_analysis_u_component_wind[0], -32768.0f);
}

TEST(PerSounding, GfsProfilesAreReversedWordByWord) {
    // Each profile's word b + n lands in element 25 - n, decoded as offset + w / divisor.
    struct Profile {
        const char* name;
        int first_word;
        double offset;
        double divisor;
    };
    for (Profile p : {Profile{"gfs_analysis_temperature", 2763, 273.13, 10},
                      Profile{"gfs_analysis_relative_humidity", 2792, 0, 100},
                      Profile{"gfs_analysis_v_component_wind", 2841, 0, 100},
                      Profile{"gfs_analysis_geopotential_height", 2868, 0, 1}}) {
        auto record = missingRecord();
        for (int n = 0; n < 26; ++n)
            record[static_cast<std::size_t>(p.first_word + n)] =
                static_cast<std::int16_t>(100 + 7 * n);
        SoundingRow row;
        decodeSounding(record, row);
        for (int n = 0; n < 26; ++n) {
            float expected = static_cast<float>(p.offset + (100 + 7 * n) / p.divisor);
            EXPECT_EQ(rowValue(row, p.name, 25 - n), expected)
                << p.name << " word " << p.first_word + n;
        }
    }
}

TEST(PerSounding, GfsPressureGridIsFixed) {
    SoundingRow row = decodeWith({});
    EXPECT_EQ(row.gfs_analysis_pressure[0], 10.0f);
    EXPECT_EQ(row.gfs_analysis_pressure[22], 925.0f);
    EXPECT_EQ(row.gfs_analysis_pressure[25], 1000.0f);
}

}  // namespace
}  // namespace sonde
