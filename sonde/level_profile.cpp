#include "sonde/level_profile.h"

#include <algorithm>
#include <array>

#include "sonde/dwpt_to_wvmr.h"

namespace sonde {

namespace {

enum class LevelRule { kelvin, dewpoint, scaled, std_height, sig_height, raw, signed_integer };

// One level run: the word of level n is first_word + n. `tested` runs take part
// in the empty-level test. Exactly one of `real` and `integer` names the field.
struct LevelField {
    int first_word;
    LevelRule rule;
    double param;  // divisor or kelvin offset
    bool tested;
    float MergedLevel::*real;
    int MergedLevel::*integer;
};

constexpr double temp_offset = 273.13;
constexpr double dewpoint_offset = 273.15;
constexpr double background_offset = 273.12;

using M = MergedLevel;

// clang-format off
constexpr LevelField std_level_fields[] = {
    {194,  LevelRule::kelvin,         temp_offset,       true,  &M::temp,             nullptr},
    {212,  LevelRule::kelvin,         temp_offset,       true,  &M::radcor_temp,      nullptr},
    {230,  LevelRule::kelvin,         temp_offset,       true,  &M::cfsr_temp,        nullptr},
    {248,  LevelRule::dewpoint,       dewpoint_offset,   true,  &M::wvmr,             nullptr},
    {266,  LevelRule::dewpoint,       dewpoint_offset,   true,  &M::radcor_wvmr,      nullptr},
    {284,  LevelRule::scaled,         1000,              true,  &M::cfsr_wvmr,        nullptr},
    {302,  LevelRule::scaled,         100,               true,  &M::drift_time,       nullptr},
    {320,  LevelRule::scaled,         128,               true,  &M::drift_latitude,   nullptr},
    {338,  LevelRule::scaled,         128,               true,  &M::drift_longitude,  nullptr},
    {356,  LevelRule::std_height,     10,                true,  &M::geo_height,       nullptr},
    {374,  LevelRule::raw,            0,                 true,  &M::wind_dir,         nullptr},
    {392,  LevelRule::raw,            0,                 true,  &M::wind_speed,       nullptr},
    {410,  LevelRule::signed_integer, 0,                 false, nullptr,              &M::temp_qc},
    {428,  LevelRule::signed_integer, 0,                 false, nullptr,              &M::humidity_qc},
    {446,  LevelRule::signed_integer, 0,                 false, nullptr,              &M::height_qc},
    {464,  LevelRule::signed_integer, 0,                 false, nullptr,              &M::wind_qc},
    {482,  LevelRule::signed_integer, 0,                 false, nullptr,              &M::missing_flag},
    {500,  LevelRule::kelvin,         temp_offset,       false, &M::cfsr_reanal_temp, nullptr},
    {518,  LevelRule::scaled,         1000,              false, &M::cfsr_reanal_wvmr, nullptr},
    {2917, LevelRule::kelvin,         background_offset, false, &M::background_temp,  nullptr},
    {2935, LevelRule::scaled,         1000,              false, &M::background_wvmr,  nullptr},
};

constexpr int sig_count_word = 536;
constexpr int sig_pressure_word = 537;

// The pressure run (word 537) is decoded first, so that the dewpoint and
// height rules see it; it also takes part in the empty-level test.
constexpr LevelField sig_level_fields[] = {
    {537,  LevelRule::scaled,         10,                true,  &M::pressure,         nullptr},
    {637,  LevelRule::kelvin,         temp_offset,       true,  &M::temp,             nullptr},
    {737,  LevelRule::kelvin,         temp_offset,       true,  &M::radcor_temp,      nullptr},
    {837,  LevelRule::kelvin,         temp_offset,       true,  &M::cfsr_temp,        nullptr},
    {937,  LevelRule::dewpoint,       dewpoint_offset,   true,  &M::wvmr,             nullptr},
    {1037, LevelRule::dewpoint,       dewpoint_offset,   true,  &M::radcor_wvmr,      nullptr},
    {1137, LevelRule::scaled,         1000,              true,  &M::cfsr_wvmr,        nullptr},
    {1237, LevelRule::scaled,         100,               true,  &M::drift_time,       nullptr},
    {1337, LevelRule::scaled,         128,               true,  &M::drift_latitude,   nullptr},
    {1437, LevelRule::scaled,         128,               true,  &M::drift_longitude,  nullptr},
    {1537, LevelRule::sig_height,     10,                true,  &M::geo_height,       nullptr},
    {1637, LevelRule::raw,            0,                 true,  &M::wind_dir,         nullptr},
    {1737, LevelRule::raw,            0,                 true,  &M::wind_speed,       nullptr},
    {1837, LevelRule::signed_integer, 0,                 false, nullptr,              &M::pressure_qc},
    {1937, LevelRule::signed_integer, 0,                 false, nullptr,              &M::temp_qc},
    {2037, LevelRule::signed_integer, 0,                 false, nullptr,              &M::humidity_qc},
    {2137, LevelRule::signed_integer, 0,                 false, nullptr,              &M::height_qc},
    {2237, LevelRule::signed_integer, 0,                 false, nullptr,              &M::wind_qc},
    {2337, LevelRule::signed_integer, 0,                 false, nullptr,              &M::missing_flag},
    {2437, LevelRule::kelvin,         temp_offset,       false, &M::cfsr_reanal_temp, nullptr},
    {2537, LevelRule::scaled,         1000,              false, &M::cfsr_reanal_wvmr, nullptr},
    {2953, LevelRule::kelvin,         background_offset, false, &M::background_temp,  nullptr},
    {3053, LevelRule::scaled,         1000,              false, &M::background_wvmr,  nullptr},
};
// clang-format on

// Standard levels 11 to 17 (70 hPa and up) hold their heights in tenths.
constexpr int first_std_level_in_tenths = 11;
// Significant levels below 80 hPa (greater pressure) hold their heights in tenths.
constexpr float sig_height_boundary = 80.0f;

template <std::size_t N>
[[gnu::always_inline]] inline bool levelIsEmpty(const LevelField (&fields)[N], RecordWords words,
                                                int n) {
#pragma GCC unroll 32
    for (const LevelField& field : fields)
        if (field.tested && words[static_cast<std::size_t>(field.first_word + n)] != missing_word)
            return false;
    return true;
}

[[gnu::always_inline]] inline float levelValue(const LevelField& field, std::int16_t w, int n,
                                               float pressure) {
    if (w == missing_word) return missing_float;
    switch (field.rule) {
        case LevelRule::kelvin:
            return kelvinValue(w, field.param);
        case LevelRule::dewpoint:
            return dwptToWvmr(pressure, static_cast<float>(field.param + w / 10.0));
        case LevelRule::scaled:
            return scaledValue(w, field.param);
        case LevelRule::std_height:
            return n < first_std_level_in_tenths ? static_cast<float>(w)
                                                 : static_cast<float>(w / field.param);
        case LevelRule::sig_height:
            // A missing pressure (-32768.0) counts as 80 hPa or less.
            return pressure <= sig_height_boundary ? static_cast<float>(w)
                                                   : static_cast<float>(w / field.param);
        case LevelRule::raw:
        case LevelRule::signed_integer:
            return static_cast<float>(w);
    }
    return missing_float;
}

template <std::size_t N>
[[gnu::always_inline]] inline void decodeLevel(const LevelField (&fields)[N], RecordWords words,
                                               int n, MergedLevel& level) {
#pragma GCC unroll 32
    for (const LevelField& field : fields) {
        std::int16_t w = words[static_cast<std::size_t>(field.first_word + n)];
        if (field.integer != nullptr)
            level.*field.integer = w;  // sign-extended; the missing word stays -32768
        else
            level.*field.real = levelValue(field, w, n, level.pressure);
    }
}

}  // namespace

int significantLevelCount(RecordWords words) {
    int count = words[sig_count_word];
    return std::clamp(count, 0, max_sig_levels);
}

int decodeLevels(RecordWords words, LevelBuffer& levels) {
    int num = 0;
    for (int n = 0; n < num_std_levels; ++n) {
        if (levelIsEmpty(std_level_fields, words, n)) continue;
        MergedLevel& level = levels[static_cast<std::size_t>(num++)];
        level = MergedLevel{};
        level.std_or_sig = 1;
        level.pressure = std_level_pressures[static_cast<std::size_t>(n)];
        level.pressure_qc = missing_integer;  // no record word holds it
        decodeLevel(std_level_fields, words, n, level);
    }
    int sig_count = significantLevelCount(words);
    for (int n = 0; n < sig_count; ++n) {
        if (levelIsEmpty(sig_level_fields, words, n)) continue;
        MergedLevel& level = levels[static_cast<std::size_t>(num++)];
        level = MergedLevel{};
        level.std_or_sig = 0;
        decodeLevel(sig_level_fields, words, n, level);
    }
    static_assert(sig_level_fields[0].first_word == sig_pressure_word);
    return num;
}

void mergeLevels(std::span<MergedLevel> levels) {
    // Sorting the small (pressure, hand-over position) keys and moving each level
    // once costs far less than a stable sort moving whole levels; the position
    // breaks ties, so the order is that of a stable sort by pressure.
    struct Key {
        float pressure;
        int position;
    };
    auto by_pressure = [](const MergedLevel& a, const MergedLevel& b) {
        return a.pressure < b.pressure;
    };
    std::array<Key, num_levels> keys;
    if (levels.size() > keys.size()) {  // more than a profile holds: not from decodeLevels
        std::stable_sort(levels.begin(), levels.end(), by_pressure);
        return;
    }
    const std::size_t n = levels.size();
    if (n < 2) return;
    // A sounding hands its standard levels over from the ground up and then, as
    // a rule, its significant levels the same way: two runs of pressures that
    // never rise. Read from their ends, each run rises; merging them a group of
    // equal pressures at a time, each group kept in its own order and on equal
    // pressures the group of the first run (handed over earlier) first, gives
    // the order of the stable sort without sorting.
    auto falls = [&](std::size_t i) { return levels[i].pressure <= levels[i - 1].pressure; };
    std::size_t second = 1;
    while (second < n && falls(second)) ++second;
    std::size_t end = second + 1;
    while (end < n && falls(end)) ++end;
    if (end >= n) {
        LevelBuffer merged;
        std::size_t k = 0;
        std::size_t rest[2] = {second, n};  // the unmerged part of each run ends here
        const std::size_t run_start[2] = {0, second};
        while (rest[0] > run_start[0] || rest[1] > run_start[1]) {
            const std::size_t run =
                rest[0] == run_start[0] ? 1
                : rest[1] == run_start[1]
                    ? 0
                    : (levels[rest[1] - 1].pressure < levels[rest[0] - 1].pressure ? 1 : 0);
            const float pressure = levels[rest[run] - 1].pressure;
            std::size_t group = rest[run] - 1;
            while (group > run_start[run] && levels[group - 1].pressure == pressure) --group;
            for (std::size_t i = group; i < rest[run]; ++i) merged[k++] = levels[i];
            rest[run] = group;
        }
        std::copy(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(n), levels.begin());
        return;
    }
    for (std::size_t i = 0; i < n; ++i) keys[i] = {levels[i].pressure, static_cast<int>(i)};
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n),
              [](const Key& a, const Key& b) {
                  return a.pressure < b.pressure ||
                         (!(b.pressure < a.pressure) && a.position < b.position);
              });
    LevelBuffer sorted;
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = levels[static_cast<std::size_t>(keys[i].position)];
    std::copy(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n), levels.begin());
}

namespace {

struct ProfileByte {
    int MergedLevel::*field;
    Column column;
};
struct ProfileFloat {
    float MergedLevel::*field;
    Column column;
};

// clang-format off
constexpr ProfileByte profile_bytes[] = {
    {&M::std_or_sig,   SONDE_COLUMN(standard_or_significant_level_flag)},
    {&M::pressure_qc,  SONDE_COLUMN(pressure_qc_flag)},
    {&M::temp_qc,      SONDE_COLUMN(temperature_qc_flag)},
    {&M::humidity_qc,  SONDE_COLUMN(humidity_qc_flag)},
    {&M::height_qc,    SONDE_COLUMN(geopotential_height_qc_flag)},
    {&M::wind_qc,      SONDE_COLUMN(wind_qc_flag)},
    {&M::missing_flag, SONDE_COLUMN(level_missing_flag)},
};

constexpr ProfileFloat profile_floats[] = {
    {&M::pressure,         SONDE_COLUMN(pressure)},
    {&M::temp,             SONDE_COLUMN(temperature)},
    {&M::radcor_temp,      SONDE_COLUMN(radiation_corrected_temperature)},
    {&M::cfsr_temp,        SONDE_COLUMN(cfsr_forecast_temperature)},
    {&M::cfsr_reanal_temp, SONDE_COLUMN(cfsr_reanalysis_temperature)},
    {&M::background_temp,  SONDE_COLUMN(gfs_forecast_background_temperature)},
    {&M::background_wvmr,  SONDE_COLUMN(gfs_forecast_background_water_vapor_mixing_ratio)},
    {&M::wvmr,             SONDE_COLUMN(water_vapor_mixing_ratio)},
    {&M::radcor_wvmr,      SONDE_COLUMN(radiation_corrected_water_vapor_mixing_ratio)},
    {&M::cfsr_wvmr,        SONDE_COLUMN(cfsr_forecast_water_vapor_mixing_ratio)},
    {&M::cfsr_reanal_wvmr, SONDE_COLUMN(cfsr_reanalysis_water_vapor_mixing_ratio)},
    {&M::drift_time,       SONDE_COLUMN(balloon_drift_time_delta)},
    {&M::drift_latitude,   SONDE_COLUMN(balloon_drift_latitude)},
    {&M::drift_longitude,  SONDE_COLUMN(balloon_drift_longitude)},
    {&M::geo_height,       SONDE_COLUMN(geopotential_height)},
    {&M::wind_dir,         SONDE_COLUMN(wind_direction)},
    {&M::wind_speed,       SONDE_COLUMN(wind_speed)},
};
// clang-format on

}  // namespace

void fillProfile(std::span<const MergedLevel> levels, SoundingRow& row) {
    std::size_t used = std::min(levels.size(), static_cast<std::size_t>(num_levels));
#pragma GCC unroll 8
    for (const ProfileByte& profile : profile_bytes) {
        std::int8_t* slots = columnValues<std::int8_t>(row, profile.column);
        for (std::size_t i = 0; i < used; ++i) {
            int value = levels[i].*profile.field;
            slots[i] = value == missing_integer ? missing_byte
                                                : flagByte(static_cast<std::int16_t>(value));
        }
        std::fill(slots + used, slots + num_levels, missing_byte);
    }
#pragma GCC unroll 20
    for (const ProfileFloat& profile : profile_floats) {
        float* slots = columnValues<float>(row, profile.column);
        for (std::size_t i = 0; i < used; ++i) slots[i] = levels[i].*profile.field;
        std::fill(slots + used, slots + num_levels, missing_float);
    }
}

int decodeLevelProfile(RecordWords words, SoundingRow& row) {
    LevelBuffer levels;
    int num = decodeLevels(words, levels);
    std::span<MergedLevel> merged(levels.data(), static_cast<std::size_t>(num));
    mergeLevels(merged);
    fillProfile(merged, row);
    return num;
}

}  // namespace sonde
