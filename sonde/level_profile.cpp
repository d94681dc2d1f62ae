#include "sonde/level_profile.h"

#include <algorithm>
#include <array>
#include <type_traits>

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

using M = MergedLevel;

template <class T, class U>
constexpr T M::*memberIf(U M::*member) {
    if constexpr (std::is_same_v<T, U>)
        return member;
    else
        return nullptr;
}

// Every level variable as the table gives it.
struct LevelVariable {
    int std_word;
    int sig_word;
    Rule rule;
    double param;
    LevelTest test;
    float M::*real;
    int M::*integer;
    Column column;
};

constexpr LevelVariable level_variables[] = {
#define SONDE_LEVEL_VARIABLE(field, name, type, rule, std_word, sig_word, param, tested, ...) \
    {std_word,                                                                                \
     sig_word,                                                                                \
     Rule::rule,                                                                              \
     param,                                                                                   \
     LevelTest::tested,                                                                       \
     memberIf<float>(&M::field),                                                              \
     memberIf<int>(&M::field),                                                                \
     SONDE_COLUMN_OF(field, type, levels)},
#include "sonde/granule_variables.def"
};
static_assert(std::size(level_variables) > 0);

enum class Block { standard, significant };

constexpr int blockWord(const LevelVariable& variable, Block block) {
    return block == Block::standard ? variable.std_word : variable.sig_word;
}

constexpr LevelRule levelRule(Rule rule, Block block) {
    switch (rule) {
        case Rule::kelvin:
            return LevelRule::kelvin;
        case Rule::dewpoint:
            return LevelRule::dewpoint;
        case Rule::scaled:
            return LevelRule::scaled;
        case Rule::height:
            return block == Block::standard ? LevelRule::std_height : LevelRule::sig_height;
        case Rule::flag_byte:
            return LevelRule::signed_integer;
        default:
            return LevelRule::raw;
    }
}

constexpr bool decodedIn(const LevelVariable& variable, Block block) {
    return variable.rule != Rule::own_code && blockWord(variable, block) != no_word;
}

template <Block block>
constexpr std::size_t num_block_fields = [] {
    std::size_t n = 0;
    for (const LevelVariable& variable : level_variables) n += decodedIn(variable, block) ? 1 : 0;
    return n;
}();

// The runs of one block, in the granule's order: pressure, the first level
// variable with words, is decoded first, so that the dewpoint and height rules
// of a significant level see it.
template <Block block>
constexpr auto blockFields() {
    std::array<LevelField, num_block_fields<block>> fields{};
    std::size_t n = 0;
    for (const LevelVariable& variable : level_variables)
        if (decodedIn(variable, block))
            fields[n++] = {blockWord(variable, block),
                           levelRule(variable.rule, block),
                           variable.param,
                           variable.test == LevelTest::tested,
                           variable.real,
                           variable.integer};
    return fields;
}

constexpr auto std_level_fields = blockFields<Block::standard>();
constexpr auto sig_level_fields = blockFields<Block::significant>();

constexpr bool levelVariablesAreSound() {
    for (const LevelVariable& variable : level_variables) {
        if (variable.rule == Rule::own_code) continue;
        const bool flag = variable.rule == Rule::flag_byte;
        if (flag != (variable.column.type == ValueType::byte)) return false;
        if (flag == (variable.integer == nullptr) || flag != (variable.real == nullptr))
            return false;
        if (variable.std_word != no_word && variable.std_word + num_std_levels > record_words)
            return false;
        if (variable.sig_word == no_word || variable.sig_word + max_sig_levels > record_words)
            return false;
    }
    return true;
}
static_assert(levelVariablesAreSound(), "a level rule that does not fit its type or record");
static_assert(sig_level_fields[0].real == &M::pressure && sig_level_fields[0].tested);

constexpr int sig_count_word = 536;

// Standard levels 11 to 17 (70 hPa and up) hold their heights in tenths.
constexpr int first_std_level_in_tenths = 11;
// Significant levels below 80 hPa (greater pressure) hold their heights in tenths.
constexpr float sig_height_boundary = 80.0f;

template <std::size_t N>
[[gnu::always_inline]] inline bool levelIsEmpty(const std::array<LevelField, N>& fields,
                                                RecordWords words, int n) {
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
[[gnu::always_inline]] inline void decodeLevel(const std::array<LevelField, N>& fields,
                                               RecordWords words, int n, MergedLevel& level) {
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
        level.standard_or_significant_level_flag = 1;
        level.pressure = std_level_pressures[static_cast<std::size_t>(n)];
        decodeLevel(std_level_fields, words, n, level);
    }
    int sig_count = significantLevelCount(words);
    for (int n = 0; n < sig_count; ++n) {
        if (levelIsEmpty(sig_level_fields, words, n)) continue;
        MergedLevel& level = levels[static_cast<std::size_t>(num++)];
        level = MergedLevel{};
        level.standard_or_significant_level_flag = 0;
        decodeLevel(sig_level_fields, words, n, level);
    }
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

template <class T>
struct ProfileColumn {
    T MergedLevel::*field;
    Column column;
};

template <class T>
constexpr std::size_t num_profile_columns = [] {
    std::size_t n = 0;
    for (const LevelVariable& variable : level_variables)
        n += memberIf<T>(variable.real) != nullptr || memberIf<T>(variable.integer) != nullptr;
    return n;
}();

// The level variables of one member type (the flags, int; the quantities, float).
template <class T>
constexpr auto profileColumns() {
    std::array<ProfileColumn<T>, num_profile_columns<T>> columns{};
    std::size_t n = 0;
    for (const LevelVariable& variable : level_variables) {
        T M::*field = memberIf<T>(variable.real) != nullptr ? memberIf<T>(variable.real)
                                                            : memberIf<T>(variable.integer);
        if (field != nullptr) columns[n++] = {field, variable.column};
    }
    return columns;
}

constexpr auto profile_bytes = profileColumns<int>();
constexpr auto profile_floats = profileColumns<float>();
static_assert(profile_bytes.size() + profile_floats.size() == std::size(level_variables));

}  // namespace

void fillProfile(std::span<const MergedLevel> levels, SoundingRow& row) {
    std::size_t used = std::min(levels.size(), static_cast<std::size_t>(num_levels));
#pragma GCC unroll 8
    for (const ProfileColumn<int>& profile : profile_bytes) {
        std::int8_t* slots = columnValues<std::int8_t>(row, profile.column);
        for (std::size_t i = 0; i < used; ++i) {
            int value = levels[i].*profile.field;
            slots[i] = value == missing_integer ? missing_byte
                                                : flagByte(static_cast<std::int16_t>(value));
        }
        std::fill(slots + used, slots + num_levels, missing_byte);
    }
#pragma GCC unroll 20
    for (const ProfileColumn<float>& profile : profile_floats) {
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
