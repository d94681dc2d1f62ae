// The sounding's level blocks (18 standard and up to 100 significant levels),
// decoded into level records and merged into one profile ascending in pressure.
#pragma once

#include <array>
#include <span>

#include "sonde/record.h"
#include "sonde/sounding_row.h"

namespace sonde {

inline constexpr int num_std_levels = 18;
inline constexpr int max_sig_levels = 100;

inline constexpr std::array<float, num_std_levels> std_level_pressures = {
    1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50, 30, 20, 10, 7, 5};

// One level of the merged profile. Float fields without a value hold -32768.0,
// int fields -32768; the six flags hold the sign-extended record word.
struct MergedLevel {
    int std_or_sig = 0;
    float pressure = missing_float;
    float temp = missing_float;
    float radcor_temp = missing_float;
    float cfsr_temp = missing_float;
    float cfsr_reanal_temp = missing_float;
    float wvmr = missing_float;
    float radcor_wvmr = missing_float;
    float cfsr_wvmr = missing_float;
    float cfsr_reanal_wvmr = missing_float;
    float drift_time = missing_float;
    float drift_latitude = missing_float;
    float drift_longitude = missing_float;
    float geo_height = missing_float;
    float wind_dir = missing_float;
    float wind_speed = missing_float;
    int pressure_qc = missing_integer;
    int temp_qc = missing_integer;
    int humidity_qc = missing_integer;
    int height_qc = missing_integer;
    int wind_qc = missing_integer;
    int missing_flag = missing_integer;
    float background_temp = missing_float;
    float background_wvmr = missing_float;
};

using LevelBuffer = std::array<MergedLevel, num_levels>;

// The significant-level count word, bounded to the 100 levels the block holds.
int significantLevelCount(RecordWords words);

// Decodes the non-empty levels in hand-over order (standard levels 0-17, then
// significant levels in record order) into `levels`; returns how many.
int decodeLevels(RecordWords words, LevelBuffer& levels);

// Orders levels by ascending single-precision pressure; a level goes after
// every level of equal pressure that was handed over before it.
void mergeLevels(std::span<MergedLevel> levels);

// Lays the merged levels into the row's 24 profile arrays; slots past the last
// level hold -128 or -32768.0.
void fillProfile(std::span<const MergedLevel> levels, SoundingRow& row);

// decodeLevels, mergeLevels and fillProfile for one record; returns the number
// of levels of the merged profile.
int decodeLevelProfile(RecordWords words, SoundingRow& row);

}  // namespace sonde
