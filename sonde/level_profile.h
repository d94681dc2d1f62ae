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

// One level of the merged profile: one member per level variable, named after
// it. Float members without a value hold -32768.0; the flags hold the
// sign-extended record word (-32768 when missing), made flag bytes when the
// profile is laid out.
namespace detail {
template <ValueType V>
struct LevelValueOf {
    using type = float;
    static constexpr float missing = missing_float;
};
template <>
struct LevelValueOf<ValueType::byte> {
    using type = int;
    static constexpr int missing = missing_integer;
};
}  // namespace detail
template <ValueType V>
using LevelValue = typename detail::LevelValueOf<V>::type;
template <ValueType V>
inline constexpr LevelValue<V> level_missing = detail::LevelValueOf<V>::missing;

struct MergedLevel {
#define SONDE_LEVEL_VARIABLE(field, ...) \
    LevelValue<describe(Var::field).type> field = level_missing<describe(Var::field).type>;
#include "sonde/granule_variables.def"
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

// The merged profile of one record: its levels decoded, put in the order of
// mergeLevels and laid out into the row's profile arrays; slots past the last
// level hold -128 or -32768.0. Returns the number of levels of the profile.
int decodeLevelProfile(RecordWords words, const RowSlots& slots);
int decodeLevelProfile(RecordWords words, SoundingRow& row);

}  // namespace sonde
