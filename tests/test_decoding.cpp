// Decoding of the identity and per-sounding fields of one record: pure, no files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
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

// The per-sounding variables: every variable of the table but the identity
// (tested above) and the level profile, wherever the table puts them.
std::vector<std::size_t> perSoundingIds() {
    constexpr Var identity[] = {Var::latitude, Var::longitude, Var::date, Var::time,
                                Var::sonde_station_id};
    std::vector<std::size_t> ids;
    for (std::size_t id = 0; id < num_granule_variables; ++id) {
        bool is_identity = false;
        for (Var var : identity) is_identity = is_identity || varIndex(var) == id;
        if (!is_identity && granuleVariables()[id].dims != Dims::levels) ids.push_back(id);
    }
    return ids;
}

TEST(PerSounding, AllWordsMissingGiveMissingValues) {
    SoundingRow row = decodeWith({});
    const auto variables = granuleVariables();
    for (std::size_t id : perSoundingIds()) {
        const VariableDefinition& variable = variables[id];
        const std::string name = variable.name;
        for (int i = 0; i < variable.column.count; ++i) {
            double value = rowValue(row, variable.name, i);
            if (name == "talvek_qc") {
                EXPECT_EQ(value, 0);
            } else if (name == "gfs_analysis_pressure") {
                EXPECT_EQ(value, gfs_pressures[static_cast<std::size_t>(i)]);
            } else if (name == "gfs_analysis_date") {
                EXPECT_EQ(value, -32768);  // missing year and month-day words
            } else if (variable_table[id].rule == Rule::own_code) {
                ADD_FAILURE() << name << " is decoded by code of its own: say here what it "
                              << "holds when every word is missing";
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

// ---- Every row of the record format's word tables --------------------------
//
// Expected values written from the record format's description (its word
// tables and decoding rules), not from the decoder's tables: record word ->
// variable element -> value. In the per-sounding record every word k holds
// k - 1500, so a value taken from any other word, or decoded by another rule,
// differs from the one listed.

struct WordValue {
    int word;  // -1: the value comes from no word
    const char* variable;
    int index;
    double expected;
};

// clang-format off
const WordValue per_sounding_words[] = {
    {2704, "synoptic_hour", 0, -76},
    {41, "elevation", 0, -1459},
    {42, "report_type", 0, -1458},
    {43, "instrument_type", 0, -1457},
    {44, "terrain", 0, 80},
    {45, "lowest_interpolated_pressure", 0, -145.5f},
    {46, "highest_interpolated_pressure", 0, -145.399994f},
    {11, "ncep_radiation_corrected_flag", 0, 47},
    {47, "sonde_qc", 0, 83},
    {-1, "talvek_qc", 0, 0},
    {48, "vertical_extent_flag", 0, 84},
    {49, "temperature_profile_capped", 0, 85},
    {50, "profile_superadiabatic", 0, -128},
    {51, "profile_inversion", 0, 87},
    {52, "total_precipitable_water_category", 0, 88},
    {53, "moisture_profile_cap_flag", 0, 89},
    {54, "surface_data_flag", 0, 90},
    {55, "maximum_inversion_depth", 0, -144.5f},
    {56, "tropopause_pressure_(calculated)", 0, -1444.0f},
    {57, "moisture_surface_boundary_layer", 0, 93},
    {58, "highest_interpolated_moisture_pressure", 0, -144.199997f},
    {59, "wvmr_anomaly", 0, 95},
    {60, "wvmr_event_1_detected", 0, 96},
    {61, "wvmr_extreme_event_1_detected", 0, 97},
    {62, "wvmr_event_2_detected", 0, 98},
    {63, "wvmr_negative_event_detected", 0, 99},
    {64, "wvmr_extreme_negative_event_detected", 0, 100},
    {65, "utls_anomaly_detected", 0, 101},
    {66, "inversion_type", 0, 102},
    {67, "constant_dewpoint_depression", 0, 103},
    {68, "duplicate_sonde_flag", 0, 104},
    {69, "moisture_screening_tier_2_score", 0, 105},
    {70, "moisture_screening_adjustment", 0, 106},
    {151, "top_of_surface_boundary_layer", 0, -1349.0f},
    {152, "tropopause_pressure", 0, -1348.0f},
    {153, "surface_pressure", 0, -1347.0f},
    {154, "surface_temperature", 0, -21.03125f},
    {155, "surface_water_vapor_mixing_ratio", 0, 0.268883646f},
    {156, "surface_dewpoint_temperature", 0, -21.0f},
    {157, "lowest_level_water_vapor_mixing_ratio", 0, 0.269409329f},
    {158, "highest_level_water_vapor_mixing_ratio", 0, 0.269672543f},
    {159, "suan_network_flag", 0, -61},
    {160, "gcos_network_flag", 0, -60},
    {161, "gruan_network_flag", 0, -59},
    {162, "total_precipitable_water", 0, -13.3800001f},
    {163, "layer_precipitable_water", 0, -13.3699999f},
    {164, "layer_precipitable_water", 1, -13.3599997f},
    {165, "layer_precipitable_water", 2, -13.3500004f},
    {166, "layer_precipitable_water", 3, -13.3400002f},
    {167, "layer_precipitable_water", 4, -13.3299999f},
    {168, "layer_precipitable_water", 5, -13.3199997f},
    {169, "layer_precipitable_water", 6, -13.3100004f},
    {170, "layer_precipitable_water", 7, -13.3000002f},
    {171, "layer_precipitable_water", 8, -13.29f},
    {172, "layer_precipitable_water", 9, -13.2799997f},
    {173, "layer_precipitable_water", 10, -13.2700005f},
    {174, "layer_precipitable_water", 11, -13.2600002f},
    {175, "layer_precipitable_water", 12, -13.25f},
    {176, "layer_precipitable_water", 13, -13.2399998f},
    {177, "layer_precipitable_water", 14, -13.2299995f},
    {178, "layer_precipitable_water", 15, -13.2200003f},
    {179, "layer_precipitable_water", 16, -13.21f},
    {180, "layer_precipitable_water", 17, -13.1999998f},
    {181, "pressure_above_utls_anomaly", 0, -131.899994f},
    {182, "temperature_extrapolation_pressure", 0, -131.800003f},
    {183, "climatological_limits_flag", 0, -37},
    {184, "dewpoint_temperature_flag", 0, -36},
    {185, "uncapped_vertical_extent_flag", 0, -35},
    {186, "temperature_data_gap_flag", 0, -34},
    {187, "moisture_data_gap_flag", 0, -33},
    {188, "ncep_screening_flag", 0, -32},
    {2699, "tropopause_deflection_point_pressure", 0, 119.900002f},
    {2700, "tropopause_deflection_point_pressure", 1, 120.0f},
    {2701, "tropopause_deflection_point_pressure", 2, 120.099998f},
    {2702, "tropopause_deflection_point_pressure", 3, 120.199997f},
    {2703, "tropopause_deflection_point_pressure", 4, 120.300003f},
    {2705, "reported_tropopause_pressure", 0, 120.5f},
    {2706, "reported_tropopause_pressure", 1, 120.599998f},
    {2707, "reported_tropopause_pressure", 2, 120.699997f},
    {2708, "reported_tropopause_pressure", 3, 120.800003f},
    {2709, "reported_tropopause_pressure", 4, 120.900002f},
    {2729, "calculated_tropopause_pressure", 0, 122.900002f},
    {2730, "calculated_tropopause_pressure", 1, 123.0f},
    {2731, "calculated_tropopause_pressure", 2, 123.099998f},
    {2732, "calculated_tropopause_pressure", 3, 123.199997f},
    {2733, "calculated_tropopause_pressure", 4, 123.300003f},
    {2734, "tropopause_qc_flag", 0, -46},
    {2737, "surface_radcor_temperature", 0, 396.829987f},
    {2739, "surface_pressure_qc", 0, -41},
    {2740, "surface_temperature_qc", 0, -40},
    {2741, "surface_relative_humidity_qc", 0, -39},
    {2742, "surface_wind_direction", 0, 1242.0f},
    {2743, "surface_wind_speed", 0, 1243.0f},
    {2744, "low_cloud_amount", 0, 1244},
    {2745, "low_cloud_type", 0, 1245},
    {2746, "low_cloud_fraction", 0, 1.24600005f},
    {2747, "radiation_correction_code", 0, 1247},
    {2748, "base_of_low_cloud_height", 0, 1248},
    {2749, "base_of_low_cloud_height_(lut)", 0, 1249},
    {2750, "mid_cloud_type", 0, 1250},
    {2751, "high_cloud_type", 0, 1251},
    {2752, "virtual_temperature_conversion_flag", 0, -28},
    {2753, "text_file_report_flag", 0, -27},
    {2754, "launch_point_solar_zenith_angle", 0, 9.796875f},
    {2755, "day_night_flag", 0, -25},
    {2757, "gfs_analysis_latitude", 0, 9.8203125f},
    {2758, "gfs_analysis_longitude", 0, 9.828125f},
    {2759, "gfs_analysis_date", 0, 12591260},
    {2761, "gfs_analysis_time", 0, -19},
    {2762, "gfs_distance_from_sonde", 0, 126.199997f},
    {2790, "gfs_analysis_surface_temperature", 0, 402.130005f},
    {2791, "gfs_analysis_tropopause_temperature", 0, 402.230011f},
    {2840, "gfs_analysis_tropopause_u_component_wind", 0, 13.3999996f},
    {2867, "gfs_analysis_tropopause_v_component_wind", 0, 13.6700001f},
    {2894, "gfs_analysis_surface_geopotential_height", 0, 1394.0f},
    {2895, "gfs_analysis_tropopause_geopotential_height", 0, 1395.0f},
    {2896, "gfs_analysis_surface_pressure", 0, 139.600006f},
    {2897, "gfs_analysis_tropopause_pressure", 0, 139.699997f},
    {2898, "gfs_analysis_sea_level_pressure", 0, 139.800003f},
    {-1, "gfs_analysis_pressure", 0, 10.0f},
    {-1, "gfs_analysis_pressure", 1, 20.0f},
    {-1, "gfs_analysis_pressure", 2, 30.0f},
    {-1, "gfs_analysis_pressure", 3, 50.0f},
    {-1, "gfs_analysis_pressure", 4, 70.0f},
    {-1, "gfs_analysis_pressure", 5, 100.0f},
    {-1, "gfs_analysis_pressure", 6, 150.0f},
    {-1, "gfs_analysis_pressure", 7, 200.0f},
    {-1, "gfs_analysis_pressure", 8, 250.0f},
    {-1, "gfs_analysis_pressure", 9, 300.0f},
    {-1, "gfs_analysis_pressure", 10, 350.0f},
    {-1, "gfs_analysis_pressure", 11, 400.0f},
    {-1, "gfs_analysis_pressure", 12, 450.0f},
    {-1, "gfs_analysis_pressure", 13, 500.0f},
    {-1, "gfs_analysis_pressure", 14, 550.0f},
    {-1, "gfs_analysis_pressure", 15, 600.0f},
    {-1, "gfs_analysis_pressure", 16, 650.0f},
    {-1, "gfs_analysis_pressure", 17, 700.0f},
    {-1, "gfs_analysis_pressure", 18, 750.0f},
    {-1, "gfs_analysis_pressure", 19, 800.0f},
    {-1, "gfs_analysis_pressure", 20, 850.0f},
    {-1, "gfs_analysis_pressure", 21, 900.0f},
    {-1, "gfs_analysis_pressure", 22, 925.0f},
    {-1, "gfs_analysis_pressure", 23, 950.0f},
    {-1, "gfs_analysis_pressure", 24, 975.0f},
    {-1, "gfs_analysis_pressure", 25, 1000.0f},
    {2788, "gfs_analysis_temperature", 0, 401.929993f},
    {2787, "gfs_analysis_temperature", 1, 401.829987f},
    {2786, "gfs_analysis_temperature", 2, 401.730011f},
    {2785, "gfs_analysis_temperature", 3, 401.630005f},
    {2784, "gfs_analysis_temperature", 4, 401.529999f},
    {2783, "gfs_analysis_temperature", 5, 401.429993f},
    {2782, "gfs_analysis_temperature", 6, 401.329987f},
    {2781, "gfs_analysis_temperature", 7, 401.230011f},
    {2780, "gfs_analysis_temperature", 8, 401.130005f},
    {2779, "gfs_analysis_temperature", 9, 401.029999f},
    {2778, "gfs_analysis_temperature", 10, 400.929993f},
    {2777, "gfs_analysis_temperature", 11, 400.829987f},
    {2776, "gfs_analysis_temperature", 12, 400.730011f},
    {2775, "gfs_analysis_temperature", 13, 400.630005f},
    {2774, "gfs_analysis_temperature", 14, 400.529999f},
    {2773, "gfs_analysis_temperature", 15, 400.429993f},
    {2772, "gfs_analysis_temperature", 16, 400.329987f},
    {2771, "gfs_analysis_temperature", 17, 400.230011f},
    {2770, "gfs_analysis_temperature", 18, 400.130005f},
    {2769, "gfs_analysis_temperature", 19, 400.029999f},
    {2768, "gfs_analysis_temperature", 20, 399.929993f},
    {2767, "gfs_analysis_temperature", 21, 399.829987f},
    {2766, "gfs_analysis_temperature", 22, 399.730011f},
    {2765, "gfs_analysis_temperature", 23, 399.630005f},
    {2764, "gfs_analysis_temperature", 24, 399.529999f},
    {2763, "gfs_analysis_temperature", 25, 399.429993f},
    {2817, "gfs_analysis_relative_humidity", 0, 13.1700001f},
    {2816, "gfs_analysis_relative_humidity", 1, 13.1599998f},
    {2815, "gfs_analysis_relative_humidity", 2, 13.1499996f},
    {2814, "gfs_analysis_relative_humidity", 3, 13.1400003f},
    {2813, "gfs_analysis_relative_humidity", 4, 13.1300001f},
    {2812, "gfs_analysis_relative_humidity", 5, 13.1199999f},
    {2811, "gfs_analysis_relative_humidity", 6, 13.1099997f},
    {2810, "gfs_analysis_relative_humidity", 7, 13.1000004f},
    {2809, "gfs_analysis_relative_humidity", 8, 13.0900002f},
    {2808, "gfs_analysis_relative_humidity", 9, 13.0799999f},
    {2807, "gfs_analysis_relative_humidity", 10, 13.0699997f},
    {2806, "gfs_analysis_relative_humidity", 11, 13.0600004f},
    {2805, "gfs_analysis_relative_humidity", 12, 13.0500002f},
    {2804, "gfs_analysis_relative_humidity", 13, 13.04f},
    {2803, "gfs_analysis_relative_humidity", 14, 13.0299997f},
    {2802, "gfs_analysis_relative_humidity", 15, 13.0200005f},
    {2801, "gfs_analysis_relative_humidity", 16, 13.0100002f},
    {2800, "gfs_analysis_relative_humidity", 17, 13.0f},
    {2799, "gfs_analysis_relative_humidity", 18, 12.9899998f},
    {2798, "gfs_analysis_relative_humidity", 19, 12.9799995f},
    {2797, "gfs_analysis_relative_humidity", 20, 12.9700003f},
    {2796, "gfs_analysis_relative_humidity", 21, 12.96f},
    {2795, "gfs_analysis_relative_humidity", 22, 12.9499998f},
    {2794, "gfs_analysis_relative_humidity", 23, 12.9399996f},
    {2793, "gfs_analysis_relative_humidity", 24, 12.9300003f},
    {2792, "gfs_analysis_relative_humidity", 25, 12.9200001f},
    {2839, "gfs_analysis_u_component_wind", 0, 13.3900003f},
    {2839, "gfs_analysis_u_component_wind", 1, 13.3900003f},
    {2838, "gfs_analysis_u_component_wind", 2, 13.3800001f},
    {2837, "gfs_analysis_u_component_wind", 3, 13.3699999f},
    {2836, "gfs_analysis_u_component_wind", 4, 13.3599997f},
    {2835, "gfs_analysis_u_component_wind", 5, 13.3500004f},
    {2834, "gfs_analysis_u_component_wind", 6, 13.3400002f},
    {2833, "gfs_analysis_u_component_wind", 7, 13.3299999f},
    {2832, "gfs_analysis_u_component_wind", 8, 13.3199997f},
    {2831, "gfs_analysis_u_component_wind", 9, 13.3100004f},
    {2830, "gfs_analysis_u_component_wind", 10, 13.3000002f},
    {2829, "gfs_analysis_u_component_wind", 11, 13.29f},
    {2828, "gfs_analysis_u_component_wind", 12, 13.2799997f},
    {2827, "gfs_analysis_u_component_wind", 13, 13.2700005f},
    {2826, "gfs_analysis_u_component_wind", 14, 13.2600002f},
    {2825, "gfs_analysis_u_component_wind", 15, 13.25f},
    {2824, "gfs_analysis_u_component_wind", 16, 13.2399998f},
    {2823, "gfs_analysis_u_component_wind", 17, 13.2299995f},
    {2822, "gfs_analysis_u_component_wind", 18, 13.2200003f},
    {2821, "gfs_analysis_u_component_wind", 19, 13.21f},
    {2820, "gfs_analysis_u_component_wind", 20, 13.1999998f},
    {2819, "gfs_analysis_u_component_wind", 21, 13.1899996f},
    {2818, "gfs_analysis_u_component_wind", 22, 13.1800003f},
    {2817, "gfs_analysis_u_component_wind", 23, 13.1700001f},
    {2816, "gfs_analysis_u_component_wind", 24, 13.1599998f},
    {2815, "gfs_analysis_u_component_wind", 25, 13.1499996f},
    {2866, "gfs_analysis_v_component_wind", 0, 13.6599998f},
    {2865, "gfs_analysis_v_component_wind", 1, 13.6499996f},
    {2864, "gfs_analysis_v_component_wind", 2, 13.6400003f},
    {2863, "gfs_analysis_v_component_wind", 3, 13.6300001f},
    {2862, "gfs_analysis_v_component_wind", 4, 13.6199999f},
    {2861, "gfs_analysis_v_component_wind", 5, 13.6099997f},
    {2860, "gfs_analysis_v_component_wind", 6, 13.6000004f},
    {2859, "gfs_analysis_v_component_wind", 7, 13.5900002f},
    {2858, "gfs_analysis_v_component_wind", 8, 13.5799999f},
    {2857, "gfs_analysis_v_component_wind", 9, 13.5699997f},
    {2856, "gfs_analysis_v_component_wind", 10, 13.5600004f},
    {2855, "gfs_analysis_v_component_wind", 11, 13.5500002f},
    {2854, "gfs_analysis_v_component_wind", 12, 13.54f},
    {2853, "gfs_analysis_v_component_wind", 13, 13.5299997f},
    {2852, "gfs_analysis_v_component_wind", 14, 13.5200005f},
    {2851, "gfs_analysis_v_component_wind", 15, 13.5100002f},
    {2850, "gfs_analysis_v_component_wind", 16, 13.5f},
    {2849, "gfs_analysis_v_component_wind", 17, 13.4899998f},
    {2848, "gfs_analysis_v_component_wind", 18, 13.4799995f},
    {2847, "gfs_analysis_v_component_wind", 19, 13.4700003f},
    {2846, "gfs_analysis_v_component_wind", 20, 13.46f},
    {2845, "gfs_analysis_v_component_wind", 21, 13.4499998f},
    {2844, "gfs_analysis_v_component_wind", 22, 13.4399996f},
    {2843, "gfs_analysis_v_component_wind", 23, 13.4300003f},
    {2842, "gfs_analysis_v_component_wind", 24, 13.4200001f},
    {2841, "gfs_analysis_v_component_wind", 25, 13.4099998f},
    {2893, "gfs_analysis_geopotential_height", 0, 1393.0f},
    {2892, "gfs_analysis_geopotential_height", 1, 1392.0f},
    {2891, "gfs_analysis_geopotential_height", 2, 1391.0f},
    {2890, "gfs_analysis_geopotential_height", 3, 1390.0f},
    {2889, "gfs_analysis_geopotential_height", 4, 1389.0f},
    {2888, "gfs_analysis_geopotential_height", 5, 1388.0f},
    {2887, "gfs_analysis_geopotential_height", 6, 1387.0f},
    {2886, "gfs_analysis_geopotential_height", 7, 1386.0f},
    {2885, "gfs_analysis_geopotential_height", 8, 1385.0f},
    {2884, "gfs_analysis_geopotential_height", 9, 1384.0f},
    {2883, "gfs_analysis_geopotential_height", 10, 1383.0f},
    {2882, "gfs_analysis_geopotential_height", 11, 1382.0f},
    {2881, "gfs_analysis_geopotential_height", 12, 1381.0f},
    {2880, "gfs_analysis_geopotential_height", 13, 1380.0f},
    {2879, "gfs_analysis_geopotential_height", 14, 1379.0f},
    {2878, "gfs_analysis_geopotential_height", 15, 1378.0f},
    {2877, "gfs_analysis_geopotential_height", 16, 1377.0f},
    {2876, "gfs_analysis_geopotential_height", 17, 1376.0f},
    {2875, "gfs_analysis_geopotential_height", 18, 1375.0f},
    {2874, "gfs_analysis_geopotential_height", 19, 1374.0f},
    {2873, "gfs_analysis_geopotential_height", 20, 1373.0f},
    {2872, "gfs_analysis_geopotential_height", 21, 1372.0f},
    {2871, "gfs_analysis_geopotential_height", 22, 1371.0f},
    {2870, "gfs_analysis_geopotential_height", 23, 1370.0f},
    {2869, "gfs_analysis_geopotential_height", 24, 1369.0f},
    {2868, "gfs_analysis_geopotential_height", 25, 1368.0f},
    {2899, "temperature_cap_pressure", 0, 139.899994f},
    {2900, "moisture_cap_pressure", 0, 140.0f},
    {2901, "gfs_temperature_cap_flag", 0, 121},
    {2902, "gfs_temperature_cap_pressure", 0, 140.199997f},
    {2903, "gfs_moisture_cap_flag", 0, 123},
    {2904, "gfs_moisture_cap_pressure", 0, 140.399994f},
    {2905, "cfsr_temperature_cap_flag", 0, 125},
    {2906, "cfsr_temperature_cap_pressure", 0, 140.600006f},
    {2907, "cfsr_moisture_cap_flag", 0, 127},
    {2908, "cfsr_moisture_cap_pressure", 0, 140.800003f},
    {2909, "cfsr_reanalysis_temperature_cap_flag", 0, -127},
    {2910, "cfsr_reanalysis_temperature_cap_pressure", 0, 141.0f},
    {2911, "cfsr_reanalysis_moisture_cap_flag", 0, -125},
    {2912, "cfsr_reanalysis_moisture_cap_pressure", 0, 141.199997f},
};
// clang-format on

TEST(RecordFormat, EveryPerSoundingWordGivesItsValue) {
    std::array<std::int16_t, record_words> record{};
    for (std::size_t k = 0; k < record.size(); ++k)
        record[k] = static_cast<std::int16_t>(static_cast<int>(k) - 1500);
    SoundingRow row;
    decodeSounding(record, row);
    std::set<std::pair<std::string, int>> listed;
    for (const WordValue& c : per_sounding_words) {
        EXPECT_EQ(rowValue(row, c.variable, c.index), c.expected)
            << c.variable << "[" << c.index << "] from word " << c.word;
        listed.insert({c.variable, c.index});
    }
    // Every element of every per-sounding variable is listed.
    const auto variables = granuleVariables();
    for (std::size_t id : perSoundingIds())
        for (int i = 0; i < variables[id].column.count; ++i)
            EXPECT_TRUE(listed.count({variables[id].name, i}))
                << variables[id].name << "[" << i << "]";
    EXPECT_EQ(listed.size(), std::size(per_sounding_words));
}

enum class Block { standard, significant };
constexpr Block standard = Block::standard;
constexpr Block significant = Block::significant;

struct LevelWordValue {
    Block block;
    int word;  // -1: the value comes from no word
    const char* variable;
    double expected;
};

// Standard level 3 (700 hPa) and significant level 4 (555.5 hPa, of 5): every
// level word of the two holds (word % 250) - 120, the significant pressure word
// 5555; all other words are missing. The merged profile holds the significant
// level in slot 0 and the standard level in slot 1.
// clang-format off
const LevelWordValue level_words[] = {
    {standard, -1, "standard_or_significant_level_flag", 1},
    {standard, -1, "pressure", 700.0f},
    {standard, 197, "temperature", 280.829987f},
    {standard, 215, "radiation_corrected_temperature", 282.630005f},
    {standard, 233, "cfsr_forecast_temperature", 284.429993f},
    {standard, 251, "water_vapor_mixing_ratio", 2.19732666f},
    {standard, 269, "radiation_corrected_water_vapor_mixing_ratio", 2.53745842f},
    {standard, 287, "cfsr_forecast_water_vapor_mixing_ratio", -0.0829999968f},
    {standard, 305, "balloon_drift_time_delta", -0.649999976f},
    {standard, 323, "balloon_drift_latitude", -0.3671875f},
    {standard, 341, "balloon_drift_longitude", -0.2265625f},
    {standard, 359, "geopotential_height", -11.0f},
    {standard, 377, "wind_direction", 7.0f},
    {standard, 395, "wind_speed", 25.0f},
    {standard, -1, "pressure_qc_flag", -128},
    {standard, 413, "temperature_qc_flag", 43},
    {standard, 431, "humidity_qc_flag", 61},
    {standard, 449, "geopotential_height_qc_flag", 79},
    {standard, 467, "wind_qc_flag", 97},
    {standard, 485, "level_missing_flag", 115},
    {standard, 503, "cfsr_reanalysis_temperature", 261.429993f},
    {standard, 521, "cfsr_reanalysis_water_vapor_mixing_ratio", -0.0989999995f},
    {standard, 2920, "gfs_forecast_background_temperature", 278.119995f},
    {standard, 2938, "gfs_forecast_background_water_vapor_mixing_ratio", 0.0680000037f},
    {significant, -1, "standard_or_significant_level_flag", 0},
    {significant, 541, "pressure", 555.5f},
    {significant, 641, "temperature", 275.230011f},
    {significant, 741, "radiation_corrected_temperature", 285.230011f},
    {significant, 841, "cfsr_forecast_temperature", 270.230011f},
    {significant, 941, "water_vapor_mixing_ratio", 11.4795847f},
    {significant, 1041, "radiation_corrected_water_vapor_mixing_ratio", 3.80608869f},
    {significant, 1141, "cfsr_forecast_water_vapor_mixing_ratio", 0.0209999997f},
    {significant, 1241, "balloon_drift_time_delta", 1.21000004f},
    {significant, 1341, "balloon_drift_latitude", -0.2265625f},
    {significant, 1441, "balloon_drift_longitude", 0.5546875f},
    {significant, 1541, "geopotential_height", -7.9000001f},
    {significant, 1641, "wind_direction", 21.0f},
    {significant, 1741, "wind_speed", 121.0f},
    {significant, 1841, "pressure_qc_flag", -29},
    {significant, 1941, "temperature_qc_flag", 71},
    {significant, 2041, "humidity_qc_flag", -79},
    {significant, 2141, "geopotential_height_qc_flag", 21},
    {significant, 2241, "wind_qc_flag", 121},
    {significant, 2341, "level_missing_flag", -29},
    {significant, 2441, "cfsr_reanalysis_temperature", 280.230011f},
    {significant, 2541, "cfsr_reanalysis_water_vapor_mixing_ratio", -0.0790000036f},
    {significant, 2957, "gfs_forecast_background_temperature", 281.820007f},
    {significant, 3057, "gfs_forecast_background_water_vapor_mixing_ratio", -0.063000001f},
};
// clang-format on

TEST(RecordFormat, EveryLevelWordGivesItsValue) {
    constexpr int std_level = 3;
    constexpr int sig_level = 4;
    constexpr int std_runs[] = {194, 212, 230, 248, 266, 284, 302, 320, 338,  356, 374,
                                392, 410, 428, 446, 464, 482, 500, 518, 2917, 2935};
    constexpr int sig_runs[] = {537,  637,  737,  837,  937,  1037, 1137, 1237,
                                1337, 1437, 1537, 1637, 1737, 1837, 1937, 2037,
                                2137, 2237, 2337, 2437, 2537, 2953, 3053};
    auto record = missingRecord();
    auto level_word = [](int k) { return static_cast<std::int16_t>(k % 250 - 120); };
    for (int run : std_runs)
        record[static_cast<std::size_t>(run + std_level)] = level_word(run + std_level);
    for (int run : sig_runs)
        record[static_cast<std::size_t>(run + sig_level)] = level_word(run + sig_level);
    record[537 + sig_level] = 5555;
    record[536] = sig_level + 1;
    SoundingRow row;
    ASSERT_EQ(decodeSounding(record, row), 2);

    std::set<std::pair<std::string, Block>> listed;
    for (const LevelWordValue& c : level_words) {
        const int slot = c.block == significant ? 0 : 1;
        EXPECT_EQ(rowValue(row, c.variable, slot), c.expected)
            << c.variable << (c.block == significant ? " significant" : " standard")
            << " from word " << c.word;
        listed.insert({c.variable, c.block});
    }
    // Every level variable is listed for both blocks, and slot 2 is empty.
    for (const VariableDefinition& variable : granuleVariables()) {
        if (variable.dims != Dims::levels) continue;
        EXPECT_TRUE(listed.count({variable.name, standard})) << variable.name;
        EXPECT_TRUE(listed.count({variable.name, significant})) << variable.name;
        EXPECT_EQ(rowValue(row, variable.name, 2),
                  variable.type == ValueType::byte ? -128 : -32768.0)
            << variable.name;
    }
}

// ---- Rules worked out as products -------------------------------------------

// The scaled and kelvin rules are defined as divisions in double precision,
// rounded to float; for each divisor and offset of the format, every one of the
// 65,536 words must give that float.
TEST(RecordRules, EveryWordGivesTheQuotientsFloat) {
    for (double divisor : {10.0, 64.0, 100.0, 128.0, 1000.0}) {
        for (int w = -32768; w <= 32767; ++w) {
            const auto word = static_cast<std::int16_t>(w);
            const float expected = w == -32768 ? -32768.0f : static_cast<float>(w / divisor);
            ASSERT_EQ(scaledValue(word, divisor), expected) << w << " / " << divisor;
        }
    }
    for (double offset : {273.12, 273.13, 273.15}) {
        for (int w = -32768; w <= 32767; ++w) {
            const auto word = static_cast<std::int16_t>(w);
            const float expected = w == -32768 ? -32768.0f : static_cast<float>(offset + w / 10.0);
            ASSERT_EQ(kelvinValue(word, offset), expected) << offset << " + " << w << " / 10";
        }
    }
}

// ---- Every value of a row, whatever its slots held --------------------------

// A block's rows are decoded into again and again, so a value the decoder left
// unwritten would be an earlier sounding's: decoded into slots that held one
// pattern and into slots that held another, every value must come out the same.
TEST(RecordFormat, EveryValueOfTheRowIsWrittenWhateverItsSlotsHeld) {
    std::array<std::int16_t, record_words> counting{};  // levels and values everywhere
    for (std::size_t k = 0; k < counting.size(); ++k)
        counting[k] = static_cast<std::int16_t>(static_cast<int>(k) - 1500);
    std::array<std::int16_t, record_words> one_level = missingRecord();
    one_level[536] = 1;     // one significant level
    one_level[537] = 5000;  // at 500 hPa
    for (const auto& record : {counting, missingRecord(), one_level}) {
        std::vector<SoundingRow> rows(2);
        std::memset(static_cast<void*>(&rows[0]), 0x5a, sizeof(SoundingRow));
        std::memset(static_cast<void*>(&rows[1]), 0xa5, sizeof(SoundingRow));
        EXPECT_EQ(decodeSounding(record, rows[0]), decodeSounding(record, rows[1]));
        const RowSlots first = rowSlots(rows[0]);
        const RowSlots second = rowSlots(rows[1]);
        for (const VariableDefinition& variable : granuleVariables()) {
            const std::size_t v = variable.column.var;
            const std::size_t bytes =
                valueBytes(variable.type) * static_cast<std::size_t>(variable.column.count);
            EXPECT_EQ(std::memcmp(first.at[v], second.at[v], bytes), 0) << variable.name;
        }
    }
}

}  // namespace
}  // namespace sonde
