// Level blocks, moisture conversion and the merged profile: pure, no files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "sonde/decode_sounding.h"
#include "sonde/dwpt_to_wvmr.h"
#include "sonde/level_profile.h"
#include "tests/row_values.h"
#include "tests/support.h"

namespace sonde {
namespace {

using test::missingRecord;
using test::rowValue;
using Record = std::array<std::int16_t, record_words>;

constexpr int std_temp = 194, std_dewpoint = 248, std_height = 356, std_wind_speed = 392;
constexpr int std_temp_qc = 410, std_reanal_temp = 500, std_background_temp = 2917;
constexpr int sig_count = 536, sig_pressure = 537, sig_temp = 637, sig_dewpoint = 937;
constexpr int sig_radcor_dewpoint = 1037, sig_height = 1537, sig_pressure_qc = 1837;
constexpr int sig_wind_speed = 1737, sig_background_wvmr = 3053;

void set(Record& record, int word, std::int16_t value) {
    record[static_cast<std::size_t>(word)] = value;
}

std::vector<MergedLevel> decoded(const Record& record) {
    LevelBuffer levels;
    int n = decodeLevels(record, levels);
    return {levels.begin(), levels.begin() + n};
}

SoundingRow profileOf(const Record& record) {
    SoundingRow row;
    decodeLevelProfile(record, row);
    return row;
}

// ---- dwptToWvmr -------------------------------------------------------------

TEST(DwptToWvmr, FreezingDewpointAt1000hPa) {
    // e = 6.1078 hPa exactly at 0 degrees C; 622 e / (1000 - e) = 3.82245...
    float wvmr = dwptToWvmr(1000.0f, 273.15f);
    EXPECT_NEAR(wvmr, 3.8224, 1e-4);
    double e = 6.1078;
    EXPECT_NEAR(wvmr, 622.0 * e / (1000.0 - e), 1e-5);
}

TEST(DwptToWvmr, MatchesIndependentArithmetic) {
    // Same steps in long double, rounded where the conversion rounds.
    for (auto [p, td] : {std::pair{850.0f, 263.5f}, std::pair{500.0f, 240.0f},
                         std::pair{1013.0f, 295.0f}, std::pair{100.0f, 190.0f}}) {
        long double t = static_cast<long double>(td) - 273.15L;
        float e = static_cast<float>(6.1078L *
                                     std::exp(static_cast<double>((t / (t + 238.3L)) * 17.2694L)));
        float d = p - e;
        float expected = static_cast<float>(622.0L * e / d);
        EXPECT_NEAR(dwptToWvmr(p, td), expected, std::abs(expected) * 1e-6) << p << " " << td;
    }
}

TEST(DwptToWvmr, NonZeroDewpointsGiveValuesWorkedOutByHand) {
    // Worked out step by step outside the program (e in hPa rounded to single
    // precision, d = p - e in single precision, 622 e / d):
    //   283.15 K at 850 hPa:  e = 12.244436, result 9.0910044 g/kg
    //   247.85 K at 500 hPa:  e = 0.78530681, result 0.97845846 g/kg
    // With 237.3 for 238.3 they would be 9.1169834 and 0.96902215; with 17.27
    // for 17.2694, 9.0912275 and 0.97838861.
    EXPECT_FLOAT_EQ(dwptToWvmr(850.0f, 283.15f), 9.09100437f);
    EXPECT_FLOAT_EQ(dwptToWvmr(500.0f, 247.85f), 0.978458464f);
}

TEST(DwptToWvmr, RejectsNonPositiveInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto [p, td] :
         {std::pair{0.0f, 273.15f}, std::pair{-5.0f, 273.15f}, std::pair{-32768.0f, 280.0f},
          std::pair{1000.0f, 0.0f}, std::pair{1000.0f, -3.0f}, std::pair{nan, 280.0f},
          std::pair{1000.0f, nan}}) {
        EXPECT_EQ(dwptToWvmr(p, td), -32768.0f) << p << " " << td;
    }
}

TEST(DwptToWvmr, NonPhysicalInputsGiveRawArithmetic) {
    // Vapour pressure above the pressure: a negative ratio, returned as it is.
    EXPECT_LT(dwptToWvmr(5.0f, 300.0f), 0.0f);
    // t + 238.3 below zero (dewpoint about 30 K): the exponential overflows, inf / -inf is NaN.
    EXPECT_TRUE(std::isnan(dwptToWvmr(1000.0f, 30.0f)));
}

// ---- Level decoding -----------------------------------------------------------

TEST(LevelDecoding, EmptyStandardLevelIsDroppedWhateverItsUntestedWords) {
    Record record = missingRecord();
    set(record, std_temp_qc + 3, 1);
    set(record, std_reanal_temp + 3, 10);
    set(record, std_background_temp + 3, 10);
    EXPECT_TRUE(decoded(record).empty());

    set(record, std_wind_speed + 3, 12);  // one tested word keeps the level
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].pressure, 700.0f);
    EXPECT_EQ(levels[0].wind_speed, 12.0f);
    EXPECT_EQ(levels[0].temperature_qc_flag, 1);
    EXPECT_EQ(levels[0].pressure_qc_flag, -32768);
    EXPECT_EQ(levels[0].standard_or_significant_level_flag, 1);
}

TEST(LevelDecoding, StandardHeightRuleByLevelNumber) {
    Record record = missingRecord();
    set(record, std_height + 10, 16500);  // 100 hPa: whole metres
    set(record, std_height + 11, 18500);  // 70 hPa: tenths
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].pressure, 100.0f);
    EXPECT_EQ(levels[0].geopotential_height, 16500.0f);
    EXPECT_EQ(levels[1].pressure, 70.0f);
    EXPECT_EQ(levels[1].geopotential_height, 1850.0f);
}

TEST(LevelDecoding, SignificantHeightRuleAt80hPa) {
    Record record = missingRecord();
    set(record, sig_count, 3);
    set(record, sig_pressure + 0, 800);  // exactly 80.0 hPa: unchanged
    set(record, sig_height + 0, 18000);
    set(record, sig_pressure + 1, 801);  // 80.1 hPa: tenths
    set(record, sig_height + 1, 18000);
    set(record, sig_height + 2, 20000);  // missing pressure counts as 80 or less
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].geopotential_height, 18000.0f);
    EXPECT_EQ(levels[1].geopotential_height, 1800.0f);
    EXPECT_EQ(levels[2].pressure, -32768.0f);
    EXPECT_EQ(levels[2].geopotential_height, 20000.0f);
}

TEST(LevelDecoding, OffsetsOfTheTemperatureRuns) {
    Record record = missingRecord();
    set(record, std_temp, 0);
    set(record, std_dewpoint, 0);
    set(record, std_background_temp, 0);
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].temperature, 273.13f);
    EXPECT_EQ(levels[0].gfs_forecast_background_temperature, 273.12f);
    EXPECT_EQ(levels[0].water_vapor_mixing_ratio, dwptToWvmr(1000.0f, 273.15f));
}

TEST(LevelDecoding, DewpointAtOrBelowAbsoluteZeroIsMissing) {
    Record record = missingRecord();
    set(record, std_dewpoint + 2, -2732);
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].water_vapor_mixing_ratio, -32768.0f);
}

TEST(LevelDecoding, SignificantLevelWithMissingPressureIsKept) {
    Record record = missingRecord();
    set(record, sig_count, 1);
    set(record, sig_temp, -500);
    set(record, sig_dewpoint, -600);
    set(record, sig_radcor_dewpoint, -600);
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].pressure, -32768.0f);
    EXPECT_EQ(levels[0].temperature, 223.13f);
    EXPECT_EQ(levels[0].water_vapor_mixing_ratio, -32768.0f);
    EXPECT_EQ(levels[0].radiation_corrected_water_vapor_mixing_ratio, -32768.0f);
    EXPECT_EQ(levels[0].standard_or_significant_level_flag, 0);
}

TEST(LevelDecoding, SignificantLevelEmptyTestIncludesPressureOnly) {
    Record record = missingRecord();
    set(record, sig_count, 2);
    set(record, sig_pressure_qc + 0, 1);      // quality word alone: empty
    set(record, sig_background_wvmr + 0, 5);  // background word alone: empty
    set(record, sig_pressure + 1, 5000);      // pressure alone: kept
    auto levels = decoded(record);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].pressure, 500.0f);
}

TEST(LevelDecoding, CountWordBounds) {
    struct CountCase {
        std::int16_t count;
        int levels;
    };
    for (CountCase c : {CountCase{0, 0}, CountCase{-5, 0}, CountCase{-32768, 0}, CountCase{37, 37},
                        CountCase{100, 100}, CountCase{101, 100}, CountCase{32767, 100}}) {
        Record record = missingRecord();
        set(record, sig_count, c.count);
        for (int n = 0; n < 100; ++n) set(record, sig_wind_speed + n, 5);
        EXPECT_EQ(static_cast<int>(decoded(record).size()), c.levels) << c.count;
    }
}

// ---- Which runs keep a level ------------------------------------------------------

// A level is kept when any of its tested runs holds a value: twelve runs of the
// standard-level block, thirteen of the significant-level block (its pressure
// run included). One case per tested run: that run alone holds a value at one
// level, and the profile must hold exactly that level, with the value its rule
// gives. The level's missing-flag word (an untested run) holds 7 in every case,
// so the kept level shows that it is the level the case placed.
struct KeptLevelCase {
    const char* variable;  // granule variable the run is written to
    int first_word;        // first word of the run; level n is first_word + n
    int level;             // n
    std::int16_t word;
    float expected;   // the variable's value at the kept level
    float tolerance;  // 0: exact
};

constexpr std::int16_t untested_marker = 7;
constexpr int std_missing_flag = 482, sig_missing_flag = 2337;

// Slots of the merged profile that hold a level (their kind flag is not -128).
int levelsIn(const SoundingRow& row) {
    int levels = 0;
    for (int i = 0; i < num_levels; ++i)
        if (rowValue(row, "standard_or_significant_level_flag", i) != -128) ++levels;
    return levels;
}

void expectKeptLevel(const KeptLevelCase& c, const Record& record, int kind, float pressure) {
    SCOPED_TRACE(std::string(c.variable) + " (run at word " + std::to_string(c.first_word) +
                 ", level " + std::to_string(c.level) + ")");
    SoundingRow row;
    decodeSounding(record, row);
    ASSERT_EQ(levelsIn(row), 1) << "the level was dropped";
    EXPECT_EQ(rowValue(row, "standard_or_significant_level_flag", 0), kind);
    EXPECT_EQ(rowValue(row, "pressure", 0), pressure);
    EXPECT_EQ(rowValue(row, "level_missing_flag", 0), untested_marker);
    if (c.tolerance == 0)
        EXPECT_EQ(rowValue(row, c.variable, 0), c.expected);
    else
        EXPECT_NEAR(rowValue(row, c.variable, 0), c.expected, c.tolerance);
}

TEST(LevelKeeping, EachTestedStandardRunAloneKeepsItsLevel) {
    // Pressures of the standard levels: 1000 925 850 700 500 400 300 250 200 150
    // 100 70 50 30 20 10 7 5 hPa (levels 0 to 17). Mixing ratios worked out by hand:
    // a 283.15 K dewpoint at 850 hPa gives 9.0910044 g/kg, 247.85 K at 500 hPa
    // 0.97845846 g/kg; heights above 100 hPa are in tenths of metres.
    // clang-format off
    const KeptLevelCase cases[] = {
        {"temperature",                                  194, 0,   100,   283.13f,    0},
        {"radiation_corrected_temperature",              212, 1,   -100,  263.13f,    0},
        {"cfsr_forecast_temperature",                    230, 3,   50,    278.13f,    0},
        {"water_vapor_mixing_ratio",                     248, 2,   100,   9.0910044f, 1e-5f},
        {"radiation_corrected_water_vapor_mixing_ratio", 266, 4,   -253,  0.97845846f, 1e-6f},
        {"cfsr_forecast_water_vapor_mixing_ratio",       284, 5,   1250,  1.25f,      0},
        {"balloon_drift_time_delta",                     302, 6,   150,   1.5f,       0},
        {"balloon_drift_latitude",                       320, 7,   256,   2.0f,       0},
        {"balloon_drift_longitude",                      338, 8,   -384,  -3.0f,      0},
        {"geopotential_height",                          356, 12,  20500, 2050.0f,    0},
        {"wind_direction",                               374, 13,  270,   270.0f,     0},
        {"wind_speed",                                   392, 17,  35,    35.0f,      0},
    };
    // clang-format on
    const float std_pressures[18] = {1000, 925, 850, 700, 500, 400, 300, 250, 200,
                                     150,  100, 70,  50,  30,  20,  10,  7,   5};
    for (const KeptLevelCase& c : cases) {
        Record record = missingRecord();
        set(record, c.first_word + c.level, c.word);
        set(record, std_missing_flag + c.level, untested_marker);
        expectKeptLevel(c, record, 1, std_pressures[c.level]);
    }
}

TEST(LevelKeeping, EachTestedSignificantRunAloneKeepsItsLevel) {
    // The count word announces 100 levels, all empty but the one placed. Without a
    // pressure word the level's pressure is missing: both mixing ratios are then
    // missing too (no ratio without a pressure), and the height is taken as stored.
    // clang-format off
    const KeptLevelCase cases[] = {
        {"pressure",                                     537,  0,  5000,  500.0f,    0},
        {"temperature",                                  637,  1,  100,   283.13f,   0},
        {"radiation_corrected_temperature",              737,  2,  -100,  263.13f,   0},
        {"cfsr_forecast_temperature",                    837,  3,  50,    278.13f,   0},
        {"water_vapor_mixing_ratio",                     937,  4,  100,   -32768.0f, 0},
        {"radiation_corrected_water_vapor_mixing_ratio", 1037, 5,  100,   -32768.0f, 0},
        {"cfsr_forecast_water_vapor_mixing_ratio",       1137, 6,  1250,  1.25f,     0},
        {"balloon_drift_time_delta",                     1237, 7,  150,   1.5f,      0},
        {"balloon_drift_latitude",                       1337, 8,  256,   2.0f,      0},
        {"balloon_drift_longitude",                      1437, 9,  -384,  -3.0f,     0},
        {"geopotential_height",                          1537, 10, 12345, 12345.0f,  0},
        {"wind_direction",                               1637, 11, 270,   270.0f,    0},
        {"wind_speed",                                   1737, 99, 35,    35.0f,     0},
    };
    // clang-format on
    for (const KeptLevelCase& c : cases) {
        Record record = missingRecord();
        set(record, sig_count, 100);
        set(record, c.first_word + c.level, c.word);
        set(record, sig_missing_flag + c.level, untested_marker);
        float pressure = c.first_word == sig_pressure ? c.expected : -32768.0f;
        expectKeptLevel(c, record, 0, pressure);
    }
}

TEST(LevelKeeping, UntestedRunsAloneKeepNoLevel) {
    Record record = missingRecord();
    set(record, sig_count, 100);
    for (int n = 0; n < 18; ++n) set(record, std_missing_flag + n, untested_marker);
    for (int n = 0; n < 100; ++n) set(record, sig_missing_flag + n, untested_marker);
    SoundingRow row;
    decodeSounding(record, row);
    EXPECT_EQ(levelsIn(row), 0);
}

// ---- Merge and profile --------------------------------------------------------

TEST(LevelMerge, AllStandardLevelsAscendingThenMissing) {
    Record record = missingRecord();
    for (int n = 0; n < 18; ++n) set(record, std_temp + n, static_cast<std::int16_t>(-10 * n));
    SoundingRow row = profileOf(record);
    const float expected[18] = {5,   7,   10,  20,  30,  50,  70,  100, 150,
                                200, 250, 300, 400, 500, 700, 850, 925, 1000};
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(row.pressure[static_cast<std::size_t>(i)], expected[i]) << i;
        EXPECT_EQ(row.standard_or_significant_level_flag[static_cast<std::size_t>(i)], 1);
        EXPECT_EQ(row.pressure_qc_flag[static_cast<std::size_t>(i)], -128);
    }
    for (int i = 18; i < 118; ++i) {
        EXPECT_EQ(row.pressure[static_cast<std::size_t>(i)], -32768.0f);
        EXPECT_EQ(row.standard_or_significant_level_flag[static_cast<std::size_t>(i)], -128);
        EXPECT_EQ(row.gfs_forecast_background_temperature[static_cast<std::size_t>(i)], -32768.0f);
    }
}

TEST(LevelMerge, TiesKeepHandOverOrderAndMissingPressuresComeFirst) {
    Record record = missingRecord();
    set(record, std_temp + 2, 100);  // 850 hPa standard level
    set(record, std_temp + 4, 200);  // 500 hPa standard level
    set(record, sig_count, 6);
    const std::int16_t pressures[6] = {8500, 3000, -32768, 8500, 6000, -32768};
    for (int n = 0; n < 6; ++n) {
        set(record, sig_pressure + n, pressures[n]);
        set(record, sig_temp + n, static_cast<std::int16_t>(n));  // marks record order
    }
    SoundingRow row = profileOf(record);
    // Missing pressures first in record order, then ascending; equal pressures keep
    // the order of hand-over: the standard level, then significant levels in record order.
    const float want_pressure[8] = {-32768, -32768, 300, 500, 600, 850, 850, 850};
    const float want_temp[8] = {273.33f, 273.63f, 273.23f, 293.13f,
                                273.53f, 283.13f, 273.13f, 273.43f};
    const int want_kind[8] = {0, 0, 0, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(row.pressure[i], want_pressure[i]) << i;
        EXPECT_EQ(row.temperature[i], want_temp[i]) << i;
        EXPECT_EQ(row.standard_or_significant_level_flag[i], want_kind[i]) << i;
    }
    EXPECT_EQ(row.pressure[8], -32768.0f);
}

TEST(LevelMerge, QualityWordsKeepTheirLowEightBits) {
    Record record = missingRecord();
    set(record, sig_count, 1);
    set(record, sig_pressure, 2000);
    set(record, sig_pressure_qc, 300);
    set(record, sig_pressure_qc + 100, -1);  // temperature qc
    SoundingRow row = profileOf(record);
    EXPECT_EQ(row.pressure_qc_flag[0], 44);
    EXPECT_EQ(row.temperature_qc_flag[0], -1);
    EXPECT_EQ(row.humidity_qc_flag[0], -128);  // missing word
}

TEST(LevelMerge, FullStandardAndSignificantBlocksFillAll118Slots) {
    Record record = missingRecord();
    for (int n = 0; n < 18; ++n) set(record, std_temp + n, 0);
    set(record, sig_count, 100);
    for (int n = 0; n < 100; ++n)
        set(record, sig_pressure + n, static_cast<std::int16_t>(10000 - 95 * n));
    SoundingRow row = profileOf(record);
    for (std::size_t i = 0; i < 118; ++i) EXPECT_NE(row.pressure[i], -32768.0f) << i;
    for (std::size_t i = 1; i < 118; ++i) EXPECT_LE(row.pressure[i - 1], row.pressure[i]) << i;
}

TEST(LevelMerge, CountWordAbove100UsesTheFirst100Levels) {
    Record record = missingRecord();
    set(record, sig_count, 250);
    for (int n = 0; n < 100; ++n)
        set(record, sig_pressure + n, static_cast<std::int16_t>(1000 + n));
    // The word right after the pressure run would be level 100's pressure if read.
    set(record, sig_pressure + 100, 1);
    SoundingRow row = profileOf(record);
    EXPECT_EQ(row.pressure[0], 100.0f);
    EXPECT_EQ(row.pressure[99], 109.9f);
    EXPECT_EQ(row.pressure[100], -32768.0f);
}

TEST(LevelMerge, NoLevelsGivesAllMissing) {
    SoundingRow row = profileOf(missingRecord());
    for (std::size_t i = 0; i < 118; ++i) {
        EXPECT_EQ(row.standard_or_significant_level_flag[i], -128);
        EXPECT_EQ(row.level_missing_flag[i], -128);
        EXPECT_EQ(row.pressure[i], -32768.0f);
        EXPECT_EQ(row.wind_speed[i], -32768.0f);
    }
}

// Levels of the given pressures (temp_qc numbers them in hand-over order),
// merged, against the insertion the profile is defined by: each level goes
// before the first level of strictly greater pressure, else at the end.
void expectMergeEqualsLinkedListInsertion(const std::vector<float>& pressures) {
    std::vector<MergedLevel> levels;
    for (std::size_t i = 0; i < pressures.size(); ++i) {
        MergedLevel level;
        level.pressure = pressures[i];
        level.temperature_qc_flag = static_cast<int>(i);
        levels.push_back(level);
    }
    std::vector<MergedLevel> inserted;
    for (const MergedLevel& level : levels) {
        auto at = inserted.begin();
        while (at != inserted.end() && !(at->pressure > level.pressure)) ++at;
        inserted.insert(at, level);
    }
    mergeLevels(levels);
    ASSERT_EQ(levels.size(), inserted.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i].pressure, inserted[i].pressure) << i;
        EXPECT_EQ(levels[i].temperature_qc_flag, inserted[i].temperature_qc_flag) << i;
    }
}

TEST(LevelMerge, StableOrderEqualsLinkedListInsertion) {
    expectMergeEqualsLinkedListInsertion({850, 925, 500, -32768, 850, 10, 500, -32768, 1000, 500});
}

TEST(LevelMerge, StableOrderOfLevelsHandedOverFromTheGroundUp) {
    // Standard levels and then significant levels, each from the ground up
    // (pressures that never rise), with equal pressures inside a run, across
    // the two runs and at their meeting point.
    const std::vector<std::vector<float>> cases = {
        {1000, 925, 850, 700, 500, 10, 1013, 1000, 925, 925, 850, 600, 600, 5},
        {1000, 1000, 850, 850, 10},
        {850, 850, 500, 850, 850, 500, 500},
        {500, 300, 300, 300, 200, 100, 50},
        {10, 5, 1000, 10, 10, 7, 5, 5, -32768},
        {-32768, -32768, 1000, -32768},
        {700},
        {},
    };
    for (const std::vector<float>& pressures : cases)
        expectMergeEqualsLinkedListInsertion(pressures);
}

TEST(LevelMerge, TwoFallingRunsWithoutTiesInsideEither) {
    // No two levels of one run share a pressure, the case a plain merge serves:
    // interleaved, one run wholly above the other, pressures shared across the
    // runs (the standard level first), and a full profile of 18 + 100 levels.
    std::vector<std::vector<float>> cases = {
        {1000, 850, 700, 500, 300, 100, 950, 900, 800, 600, 400, 200, 50},
        {1000, 925, 850, 500, 400, 300},
        {50, 20, 10, 1000, 925, 850},
        {1000, 850, 500, 1000, 850, 700, 500, 10},
        {850, 1013},
        {1000, 500, -32768, 990, 600, 5},
    };
    std::vector<float> full(std_level_pressures.begin(), std_level_pressures.end());
    for (int n = 0; n < max_sig_levels; ++n)
        full.push_back(1013.0f - static_cast<float>(n) * 10.1f - (n % 7 == 0 ? 0.4f : 0.0f));
    cases.push_back(full);
    for (const std::vector<float>& pressures : cases)
        expectMergeEqualsLinkedListInsertion(pressures);
}

TEST(LevelMerge, StableOrderHoldsForAFullProfileWithManyTies) {
    // 118 levels over four pressures and the missing one: long enough that a
    // sort which is not stable would reorder levels of equal pressure.
    const float pressures[] = {500, 850, -32768, 1000, 850, 10};
    std::vector<float> profile;
    for (int i = 0; i < num_levels; ++i) profile.push_back(pressures[(i * 7) % 6]);
    expectMergeEqualsLinkedListInsertion(profile);
}

// ---- The profile, decoded run by run, against the levels one by one --------------

// The profile of a record as the levels decoded one at a time and merged give it:
// each level variable's values in merged order, then the missing value. Compared
// bit for bit with decodeLevelProfile, which decodes each run of words whole.
void expectProfileEqualsLevelByLevel(const Record& record, const std::string& label) {
    LevelBuffer buffer;
    const int n = decodeLevels(record, buffer);
    std::vector<MergedLevel> levels(buffer.begin(), buffer.begin() + n);
    mergeLevels(levels);
    SoundingRow row;
    ASSERT_EQ(decodeLevelProfile(record, row), n) << label;
    auto expectColumn = [&](const auto& values, auto MergedLevel::*member, const char* name) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(num_levels); ++i) {
            using Value = std::decay_t<decltype(values[i])>;
            Value expected;
            if constexpr (std::is_same_v<Value, std::int8_t>)
                expected = i < levels.size()
                               ? flagByte(static_cast<std::int16_t>(levels[i].*member))
                               : missing_byte;
            else
                expected = i < levels.size() ? levels[i].*member : missing_float;
            ASSERT_EQ(std::memcmp(&values[i], &expected, sizeof expected), 0)
                << label << ": " << name << "[" << i << "] is " << +values[i] << ", not "
                << +expected;
        }
    };
#define SONDE_LEVEL_VARIABLE(field, ...) expectColumn(row.field, &MergedLevel::field, #field);
#include "sonde/granule_variables.def"
}

TEST(LevelProfile, RunsDecodedWholeGiveTheLevelsDecodedOneByOne) {
    // The records of the rules' edges: the height rules' boundaries, missing and
    // non-positive dewpoints, a missing significant pressure, every count word.
    std::vector<std::pair<std::string, Record>> records;
    Record edges = missingRecord();
    set(edges, std_height + 10, 16500);
    set(edges, std_height + 11, 18500);
    set(edges, std_temp + 2, -150);
    set(edges, std_dewpoint + 2, -250);
    set(edges, std_dewpoint + 4, -2732);  // absolute zero
    set(edges, std_temp_qc + 4, 3);
    set(edges, sig_count, 4);
    const std::int16_t sig_pressures[] = {800, 801, missing_word, 9500};
    for (int n = 0; n < 4; ++n) {
        set(edges, sig_pressure + n, sig_pressures[n]);
        set(edges, sig_height + n, static_cast<std::int16_t>(18000 + n));
        set(edges, sig_dewpoint + n, static_cast<std::int16_t>(-300 + 100 * n));
        set(edges, sig_pressure_qc + n, static_cast<std::int16_t>(0x1234 + n));
    }
    records.emplace_back("edges", edges);
    for (std::int16_t count :
         {std::int16_t{-1}, std::int16_t{0}, std::int16_t{100}, std::int16_t{101}, missing_word}) {
        Record counted = edges;
        set(counted, sig_count, count);
        records.emplace_back("count " + std::to_string(count), counted);
    }
    // Seeded random records: every word of every level run missing one time in
    // three, else any value; pressures from a few values, so that levels tie.
    std::mt19937 random(20240115);
    std::uniform_int_distribution<int> any_word(-32767, 32767), pressure(0, 6), count(0, 104);
    const std::int16_t pressure_words[] = {10000, 8500, 800, 801, 500, missing_word, -5};
    for (int r = 0; r < 40; ++r) {
        Record record = missingRecord();
        for (std::size_t w = 194; w < record_words; ++w)
            if (random() % 3 != 0) record[w] = static_cast<std::int16_t>(any_word(random));
        set(record, sig_count, static_cast<std::int16_t>(count(random)));
        for (int n = 0; n < 100; ++n)
            set(record, sig_pressure + n, pressure_words[pressure(random)]);
        records.emplace_back("random " + std::to_string(r), record);
    }
    for (const auto& [label, record] : records) expectProfileEqualsLevelByLevel(record, label);
}

}  // namespace
}  // namespace sonde
