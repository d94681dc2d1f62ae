#include "sonde/level_profile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <utility>

#include "sonde/dwpt_to_wvmr.h"
#include "sonde/table_check.h"

namespace sonde {

namespace {

enum class LevelRule { kelvin, dewpoint, scaled, std_height, sig_height, raw, signed_integer };

// One level run: the word of level n is first_word + n. `tested` runs take part
// in the empty-level test. Exactly one of `real` and `integer` names the field.
struct LevelField {
    int first_word;
    LevelRule rule;
    double divisor;        // scaled and height rules
    double kelvin_offset;  // kelvin and dewpoint rules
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

// Every level variable as the table gives it, with its member of MergedLevel.
struct LevelVariable {
    int std_word;
    int sig_word;
    Rule rule;
    double divisor;
    double kelvin_offset;
    LevelTest test;
    float M::*real;
    int M::*integer;
    Column column;
};

template <class U>
constexpr LevelVariable levelVariable(Var var, U M::*member) {
    const VariableDescription& variable = describe(var);
    return {.std_word = variable.std_word,
            .sig_word = variable.sig_word,
            .rule = variable.rule,
            .divisor = variable.divisor,
            .kelvin_offset = variable.kelvin_offset,
            .test = variable.test,
            .real = memberIf<float>(member),
            .integer = memberIf<int>(member),
            .column = columnOf(var)};
}

constexpr LevelVariable level_variables[] = {
#define SONDE_LEVEL_VARIABLE(field, ...) levelVariable(Var::field, &M::field),
#include "sonde/granule_variables.def"
};
static_assert(std::size(level_variables) > 0);

// Each rule of a level variable, checked on its own; a variable that breaks one
// stops the build with a message that names both.
constexpr bool flagRuleIffByte(const VariableDescription& v) {
    return v.rule == Rule::own_code || (v.rule == Rule::flag_byte) == (v.type == ValueType::byte);
}
constexpr bool levelRuleFits(const VariableDescription& v) {
    return v.rule != Rule::range_0_to_3 && v.rule != Rule::exponential;
}
constexpr bool levelValueIsFloatOrFlag(const VariableDescription& v) {
    return v.type == ValueType::real || v.type == ValueType::byte;
}
constexpr bool standardRunInsideRecord(const VariableDescription& v) {
    return v.std_word == no_word ||
           (v.std_word >= 0 && v.std_word + num_std_levels <= record_words);
}
constexpr bool significantRunInsideRecord(const VariableDescription& v) {
    return v.rule == Rule::own_code ||
           (v.sig_word >= 0 && v.sig_word + max_sig_levels <= record_words);
}
constexpr bool levelDivisorIffScaled(const VariableDescription& v) {
    return (v.rule == Rule::scaled || v.rule == Rule::height) == (v.divisor != 0);
}
constexpr bool levelOffsetIffKelvin(const VariableDescription& v) {
    return (v.rule == Rule::kelvin || v.rule == Rule::dewpoint) == (v.kelvin_offset != 0);
}
constexpr bool noPerSoundingWord(const VariableDescription& v) {
    return v.word == no_word && v.order == Order::forward;
}

#define SONDE_LEVEL_VARIABLE(field, ...)                                                         \
    SONDE_CHECK(flagRuleIffByte, "a byte takes the flag-byte rule, and only a byte", field)      \
    SONDE_CHECK(levelRuleFits, "a level takes no range or exponential rule", field)              \
    SONDE_CHECK(levelValueIsFloatOrFlag, "a level value is a float or a flag byte", field)       \
    SONDE_CHECK(standardRunInsideRecord, "its standard-level run lies inside the record", field) \
    SONDE_CHECK(significantRunInsideRecord, "it has a significant-level run, inside the record", \
                field)                                                                           \
    SONDE_CHECK(levelDivisorIffScaled,                                                           \
                "a divisor goes with the scaled and height rules, and only with them", field)    \
    SONDE_CHECK(levelOffsetIffKelvin,                                                            \
                "a kelvin offset goes with the kelvin and dewpoint rules, and only with them",   \
                field)                                                                           \
    SONDE_CHECK(noPerSoundingWord, "a level variable has no per-sounding word or order", field)
#include "sonde/granule_variables.def"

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
                           variable.divisor,
                           variable.kelvin_offset,
                           variable.test == LevelTest::tested,
                           variable.real,
                           variable.integer};
    return fields;
}

constexpr auto std_level_fields = blockFields<Block::standard>();
constexpr auto sig_level_fields = blockFields<Block::significant>();

// The scaled, kelvin, dewpoint and height rules are worked out as products (see
// scaledValue and kelvinValue).
constexpr bool levelProductsAreExact() {
    std::array<double, std::size(level_variables)> divisors{}, offsets{};
    std::size_t num_divisors = 0, num_offsets = 0;
    for (const LevelVariable& variable : level_variables) {
        if (variable.rule == Rule::scaled || variable.rule == Rule::height)
            divisors[num_divisors++] = variable.divisor;
        if (variable.rule == Rule::kelvin || variable.rule == Rule::dewpoint)
            offsets[num_offsets++] = variable.kelvin_offset;
    }
    return productsRoundAsQuotients(divisors, num_divisors, offsets, num_offsets);
}
static_assert(levelProductsAreExact(),
              "a divisor or kelvin offset whose product form rounds differently for some word");
static_assert(sig_level_fields[0].real == &M::pressure && sig_level_fields[0].tested &&
              sig_level_fields[0].rule == LevelRule::scaled);

constexpr int sig_count_word = 536;

// Standard levels 11 to 17 (70 hPa and up) hold their heights in tenths.
constexpr int first_std_level_in_tenths = 11;
// Significant levels below 80 hPa (greater pressure) hold their heights in tenths.
constexpr float sig_height_boundary = 80.0f;

// The value of a level word by a level rule. Only the dewpoint rule, the one
// costly rule, is skipped for a missing word; for the others the value is worked
// out and the missing value chosen instead without a branch (missing words come
// in no order a processor can predict). A word taken as it stands needs no
// choice: the missing word is -32768.0, the missing value, as a float.
[[gnu::always_inline]] inline float levelValue(const LevelField& field, std::int16_t w, int n,
                                               float pressure) {
    switch (field.rule) {
        case LevelRule::kelvin:
            return kelvinValue(w, field.kelvin_offset);
        case LevelRule::dewpoint:
            if (w == missing_word) return missing_float;
            return dwptToWvmr(pressure, kelvinValue(w, field.kelvin_offset));
        case LevelRule::scaled:
            return scaledValue(w, field.divisor);
        case LevelRule::std_height: {
            const float tenths = scaledValue(w, field.divisor);
            return n < first_std_level_in_tenths ? static_cast<float>(w) : tenths;
        }
        case LevelRule::sig_height: {
            const float tenths = scaledValue(w, field.divisor);
            return pressure <= sig_height_boundary ? static_cast<float>(w) : tenths;
        }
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

// A non-empty level as the record hands it over: its block, its index there
// and its pressure (the standard level's own, or the significant level's word).
struct HandedLevel {
    float pressure;
    std::int16_t n;
    bool standard;
};

struct HandedLevels {
    int count = 0;
    std::array<HandedLevel, num_levels> at;
};

// Whether each of the first N levels of a block holds a word in any of the
// runs that take part in the empty-level test, worked out run by run: a fixed
// number of contiguous words each, with no branch per word.
template <std::size_t N, std::size_t F>
[[gnu::always_inline]] inline std::array<std::uint8_t, N> levelsHeld(
    const std::array<LevelField, F>& fields, RecordWords words) {
    std::array<std::uint8_t, N> held{};
#pragma GCC unroll 32
    for (const LevelField& field : fields) {
        if (!field.tested) continue;
        const std::int16_t* run = words.data() + field.first_word;
        for (std::size_t n = 0; n < N; ++n)
            held[n] |= static_cast<std::uint8_t>(run[n] != missing_word);
    }
    return held;
}

// The non-empty levels in hand-over order: standard levels 0-17, then
// significant levels in record order. Each level is written to the next place
// and the count moves on only when it is not empty.
HandedLevels handedLevels(RecordWords words) {
    HandedLevels levels;
    std::size_t count = 0;
    const auto std_held = levelsHeld<num_std_levels>(std_level_fields, words);
    for (std::size_t n = 0; n < num_std_levels; ++n) {
        levels.at[count] = {std_level_pressures[n], static_cast<std::int16_t>(n), true};
        count += std_held[n];
    }
    const auto sig_held = levelsHeld<max_sig_levels>(sig_level_fields, words);
    const LevelField& sig_pressure = sig_level_fields[0];
    const std::int16_t* pressure_run = words.data() + sig_pressure.first_word;
    const auto sig_count = static_cast<std::size_t>(significantLevelCount(words));
    for (std::size_t n = 0; n < sig_count; ++n) {
        levels.at[count] = {
            levelValue(sig_pressure, pressure_run[n], static_cast<int>(n), missing_float),
            static_cast<std::int16_t>(n), false};
        count += sig_held[n];
    }
    levels.count = static_cast<int>(count);
    return levels;
}

// The merged order of n levels in hand-over order, pressure(i) the pressure of
// level i: order[k] is the hand-over position of the k-th level of the profile,
// which ascends in single-precision pressure; on equal pressures the level
// handed over first comes first (the order of a stable sort).
template <class PressureOf>
void mergeOrder(std::size_t n, PressureOf pressure, std::uint8_t* order) {
    static_assert(num_levels <= 256, "a hand-over position fits a byte");
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
    if (n < 2) return;
    // A sounding hands its standard levels over from the ground up and then, as
    // a rule, its significant levels the same way: two runs of pressures that
    // never rise. Read from their ends, each run rises; merging them a group of
    // equal pressures at a time, each group kept in its own order and on equal
    // pressures the group of the first run (handed over earlier) first, gives
    // the order of the stable sort without sorting.
    bool ties = false;  // two neighbours of one run at the same pressure
    auto falls = [&](std::size_t i) {
        const float p = pressure(i), before = pressure(i - 1);
        ties = ties || p == before;
        return p <= before;
    };
    std::size_t second = 1;
    while (second < n && falls(second)) ++second;
    std::size_t end = second + 1;
    while (end < n && falls(end)) ++end;
    if (end >= n && !ties) {
        // Every group a single level: the plain merge of the two runs from their
        // ends, the level of the second run taken only when its pressure is
        // lower, each choice a select rather than a branch (the runs interleave
        // in no order a processor can predict).
        std::ptrdiff_t a = static_cast<std::ptrdiff_t>(second) - 1;
        std::ptrdiff_t b = static_cast<std::ptrdiff_t>(n) - 1;
        const auto b_start = static_cast<std::ptrdiff_t>(second);
        std::size_t k = 0;
        while (a >= 0 && b >= b_start) {
            const bool take_b =
                pressure(static_cast<std::size_t>(b)) < pressure(static_cast<std::size_t>(a));
            order[k++] = static_cast<std::uint8_t>(take_b ? b : a);
            b -= take_b ? 1 : 0;
            a -= take_b ? 0 : 1;
        }
        while (a >= 0) order[k++] = static_cast<std::uint8_t>(a--);
        while (b >= b_start) order[k++] = static_cast<std::uint8_t>(b--);
        return;
    }
    if (end >= n) {
        std::size_t k = 0;
        std::size_t rest[2] = {second, n};  // the unmerged part of each run ends here
        const std::size_t run_start[2] = {0, second};
        while (rest[0] > run_start[0] || rest[1] > run_start[1]) {
            const std::size_t run = rest[0] == run_start[0] ? 1
                                    : rest[1] == run_start[1]
                                        ? 0
                                        : (pressure(rest[1] - 1) < pressure(rest[0] - 1) ? 1 : 0);
            const float group_pressure = pressure(rest[run] - 1);
            std::size_t group = rest[run] - 1;
            while (group > run_start[run] && pressure(group - 1) == group_pressure) --group;
            for (std::size_t i = group; i < rest[run]; ++i)
                order[k++] = static_cast<std::uint8_t>(i);
            rest[run] = group;
        }
        return;
    }
    // Otherwise the positions are sorted by (pressure, hand-over position).
    std::sort(order, order + n, [&](std::uint8_t a, std::uint8_t b) {
        return pressure(a) < pressure(b) || (!(pressure(b) < pressure(a)) && a < b);
    });
}

// Decodes one handed-over level into `level`.
void decodeHandedLevel(RecordWords words, const HandedLevel& handed, MergedLevel& level) {
    level = MergedLevel{};
    if (handed.standard) {
        level.standard_or_significant_level_flag = 1;
        level.pressure = handed.pressure;
        decodeLevel(std_level_fields, words, handed.n, level);
    } else {
        level.standard_or_significant_level_flag = 0;
        decodeLevel(sig_level_fields, words, handed.n, level);
    }
}

}  // namespace

int significantLevelCount(RecordWords words) {
    int count = words[sig_count_word];
    return std::clamp(count, 0, max_sig_levels);
}

int decodeLevels(RecordWords words, LevelBuffer& levels) {
    const HandedLevels handed = handedLevels(words);
    for (int i = 0; i < handed.count; ++i)
        decodeHandedLevel(words, handed.at[static_cast<std::size_t>(i)],
                          levels[static_cast<std::size_t>(i)]);
    return handed.count;
}

void mergeLevels(std::span<MergedLevel> levels) {
    if (levels.size() > static_cast<std::size_t>(num_levels)) {
        // More than a profile holds: not from decodeLevels.
        std::stable_sort(
            levels.begin(), levels.end(),
            [](const MergedLevel& a, const MergedLevel& b) { return a.pressure < b.pressure; });
        return;
    }
    std::array<std::uint8_t, num_levels> order;
    mergeOrder(
        levels.size(), [&](std::size_t i) { return levels[i].pressure; }, order.data());
    LevelBuffer merged;
    for (std::size_t k = 0; k < levels.size(); ++k) merged[k] = levels[order[k]];
    std::copy(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(levels.size()),
              levels.begin());
}

namespace {

// The profile decoded run by run. Each level variable's words lie in two runs of
// contiguous words, one per block; a run is decoded whole, one rule for all its
// words and no branch per word (the missing value is a select), into the
// variable's values in hand-over slots: standard level n at slot n, significant
// level n at slot 18 + n, and one more slot that holds the missing value. A
// standard run is decoded whole (18 words), a significant run as far as the
// record's count of significant levels: no level of the profile lies beyond,
// and the slots there are never read. The profile then takes its 118 values
// from the slots of its levels in merged order, the slots past its last level
// being the missing one, so that no second pass fills them. Only the dewpoint
// rule, whose conversion is costly, is worked out for the profile's levels
// alone and only for a word that is not missing.

constexpr std::size_t sig_slot = num_std_levels;  // the slot of significant level 0
constexpr std::size_t missing_slot = num_levels;  // the slot that holds the missing value
constexpr std::size_t num_slots = num_levels + 1;

// The pressure of every slot: the standard levels' own, the significant levels' decoded words.
using SlotPressures = std::array<float, num_slots>;

// The slots of the profile's levels, in merged order, then missing_slot.
struct ProfileSlots {
    std::size_t count = 0;
    std::size_t sig_count = 0;  // the record's significant levels: the slots a level can take
    std::array<std::uint8_t, num_levels> slot;
};

constexpr std::size_t num_level_variables = std::size(level_variables);

// Every slot's word of a variable, from its two runs (the missing word in the
// standard slots of a variable with no standard run, and in missing_slot).
template <int std_word, int sig_word>
[[gnu::always_inline]] inline std::array<std::int16_t, num_slots> slotWords(RecordWords words) {
    std::array<std::int16_t, num_slots> slot_words;
    if constexpr (std_word == no_word)
        std::fill(slot_words.begin(), slot_words.begin() + sig_slot, missing_word);
    else
        std::copy_n(words.data() + std_word, num_std_levels, slot_words.begin());
    std::copy_n(words.data() + sig_word, max_sig_levels, slot_words.begin() + sig_slot);
    slot_words[missing_slot] = missing_word;
    return slot_words;
}

// The profile's values of a variable, from its values in slots.
template <class T>
[[gnu::always_inline]] inline void layOut(const std::array<T, num_slots>& values,
                                          const ProfileSlots& profile, T* out) {
    for (std::size_t k = 0; k < num_levels; ++k) out[k] = values[profile.slot[k]];
}

template <std::size_t I>
[[gnu::always_inline]] inline void decodeFlagColumn(RecordWords words, const ProfileSlots& profile,
                                                    const RowSlots& row) {
    constexpr LevelVariable variable = level_variables[I];
    std::array<std::int8_t, num_slots> values;
    if constexpr (variable.rule == Rule::own_code) {
        static_assert(variable.integer == &M::standard_or_significant_level_flag);
        std::fill(values.begin(), values.begin() + sig_slot, 1);
        std::fill(values.begin() + sig_slot, values.end(), 0);
    } else {
        const auto slot_words = slotWords<variable.std_word, variable.sig_word>(words);
        for (std::size_t n = 0; n < num_slots; ++n) values[n] = flagByte(slot_words[n]);
    }
    values[missing_slot] = missing_byte;
    layOut(values, profile, columnValues<std::int8_t>(row, variable.column));
}

// The value of one word by a rule other than the dewpoint and height rules.
template <Rule rule>
[[gnu::always_inline]] inline float runValue(std::int16_t w, double divisor, double offset) {
    if constexpr (rule == Rule::kelvin)
        return kelvinValue(w, offset);
    else if constexpr (rule == Rule::scaled)
        return scaledValue(w, divisor);
    else
        return static_cast<float>(w);  // raw: the missing word is the missing value
}

template <std::size_t I>
[[gnu::always_inline]] inline void decodeRealColumn(RecordWords words, const ProfileSlots& profile,
                                                    const SlotPressures& pressures,
                                                    const RowSlots& row) {
    constexpr LevelVariable variable = level_variables[I];
    constexpr int std_word = variable.std_word, sig_word = variable.sig_word;
    constexpr Rule rule = variable.rule;
    constexpr double divisor = variable.divisor, offset = variable.kelvin_offset;
    float* out = columnValues<float>(row, variable.column);
    if constexpr (variable.real == &M::pressure) {
        layOut(pressures, profile, out);
    } else if constexpr (rule == Rule::dewpoint) {
        // The profile's levels with a word are listed first (the list moves on
        // only for a word that is not missing), then converted one by one.
        const auto slot_words = slotWords<std_word, sig_word>(words);
        std::array<std::uint8_t, num_levels> held;
        std::size_t num_held = 0;
        for (std::size_t k = 0; k < profile.count; ++k) {
            held[num_held] = static_cast<std::uint8_t>(k);
            num_held += slot_words[profile.slot[k]] != missing_word ? 1 : 0;
        }
        std::fill(out, out + num_levels, missing_float);
        for (std::size_t i = 0; i < num_held; ++i) {
            const std::size_t slot = profile.slot[held[i]];
            out[held[i]] = dwptToWvmr(pressures[slot], kelvinValue(slot_words[slot], offset));
        }
    } else {
        std::array<float, num_slots> values;
        const std::int16_t* run = words.data() + sig_word;
        if constexpr (std_word == no_word) {
            std::fill(values.begin(), values.begin() + sig_slot, missing_float);
        } else if constexpr (rule == Rule::height) {
            // Standard levels 11 to 17 hold their heights in tenths.
            const std::int16_t* std_run = words.data() + std_word;
            for (std::size_t n = 0; n < first_std_level_in_tenths; ++n)
                values[n] = static_cast<float>(std_run[n]);
            for (std::size_t n = first_std_level_in_tenths; n < sig_slot; ++n)
                values[n] = scaledValue(std_run[n], divisor);
        } else {
            const std::int16_t* std_run = words.data() + std_word;
            for (std::size_t n = 0; n < sig_slot; ++n)
                values[n] = runValue<rule>(std_run[n], divisor, offset);
        }
        float* sig_values = values.data() + sig_slot;
        const float* sig_pressures = pressures.data() + sig_slot;
        if constexpr (rule == Rule::height) {
            // Significant levels below 80 hPa hold their heights in tenths.
            for (std::size_t n = 0; n < profile.sig_count; ++n) {
                const float tenths = scaledValue(run[n], divisor);
                const std::uint32_t whole =
                    0u - static_cast<std::uint32_t>(sig_pressures[n] <= sig_height_boundary);
                sig_values[n] = std::bit_cast<float>(
                    (std::bit_cast<std::uint32_t>(static_cast<float>(run[n])) & whole) |
                    (std::bit_cast<std::uint32_t>(tenths) & ~whole));
            }
        } else {
            for (std::size_t n = 0; n < profile.sig_count; ++n)
                sig_values[n] = runValue<rule>(run[n], divisor, offset);
        }
        values[missing_slot] = missing_float;
        layOut(values, profile, out);
    }
}

template <std::size_t I>
[[gnu::always_inline]] inline void decodeColumn(RecordWords words, const ProfileSlots& profile,
                                                const SlotPressures& pressures,
                                                const RowSlots& row) {
    if constexpr (level_variables[I].integer != nullptr)
        decodeFlagColumn<I>(words, profile, row);
    else
        decodeRealColumn<I>(words, profile, pressures, row);
}

}  // namespace

int decodeLevelProfile(RecordWords words, const RowSlots& slots) {
    // The merged order comes from the pressures alone; each variable's runs are
    // then decoded and its values laid into the profile in that order.
    const HandedLevels handed = handedLevels(words);
    const auto n = static_cast<std::size_t>(handed.count);
    std::array<std::uint8_t, num_levels> order;
    mergeOrder(
        n, [&](std::size_t i) { return handed.at[i].pressure; }, order.data());
    ProfileSlots profile;
    profile.count = n;
    profile.sig_count = static_cast<std::size_t>(significantLevelCount(words));
    for (std::size_t k = 0; k < n; ++k) {
        const HandedLevel& level = handed.at[order[k]];
        profile.slot[k] = static_cast<std::uint8_t>(level.standard ? level.n : sig_slot + level.n);
    }
    std::fill(profile.slot.begin() + static_cast<std::ptrdiff_t>(n), profile.slot.end(),
              static_cast<std::uint8_t>(missing_slot));
    SlotPressures pressures;
    std::copy(std_level_pressures.begin(), std_level_pressures.end(), pressures.begin());
    const LevelField& sig_pressure = sig_level_fields[0];
    const std::int16_t* pressure_run = words.data() + sig_pressure.first_word;
    for (std::size_t k = 0; k < max_sig_levels; ++k)
        pressures[sig_slot + k] = scaledValue(pressure_run[k], sig_pressure.divisor);
    pressures[missing_slot] = missing_float;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (decodeColumn<I>(words, profile, pressures, slots), ...);
    }
    (std::make_index_sequence<num_level_variables>{});
    return handed.count;
}

int decodeLevelProfile(RecordWords words, SoundingRow& row) {
    return decodeLevelProfile(words, rowSlots(row));
}

}  // namespace sonde
