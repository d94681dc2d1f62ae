#include "sonde/decode_sounding.h"

#include <type_traits>
#include <utility>

#include "sonde/level_profile.h"
#include "sonde/table_check.h"

namespace sonde {

namespace {

// One per-sounding field: the record word (the first of a run of column.count
// words), its rule with divisor or kelvin offset, the order in which a run
// fills the row's array, and the column of the row that receives it.
struct FieldRule {
    int word;
    Rule rule;
    double divisor;
    double kelvin_offset;
    Order order;
    Column column;
};

constexpr bool isTableDecoded(const VariableDescription& variable) {
    return variable.dims != Dims::levels && variable.rule != Rule::own_code;
}

constexpr std::size_t num_table_fields = [] {
    std::size_t n = 0;
    for (const VariableDescription& variable : variable_table) n += isTableDecoded(variable);
    return n;
}();

// The per-sounding fields that the table decodes, in the granule's order; the
// others have code of their own below.
constexpr std::array<FieldRule, num_table_fields> per_sounding_fields = [] {
    std::array<FieldRule, num_table_fields> fields{};
    std::size_t n = 0;
    for (std::size_t v = 0; v < num_granule_variables; ++v) {
        const VariableDescription& variable = variable_table[v];
        if (isTableDecoded(variable))
            fields[n++] = {.word = variable.word,
                           .rule = variable.rule,
                           .divisor = variable.divisor,
                           .kelvin_offset = variable.kelvin_offset,
                           .order = variable.order,
                           .column = columnOf(v)};
    }
    return fields;
}();

// Each rule of a per-sounding variable, checked on its own; a variable that
// breaks one stops the build with a message that names both.
constexpr bool isByteRule(Rule rule) {
    return rule == Rule::flag_byte || rule == Rule::range_0_to_3;
}
constexpr bool byteRuleIffByte(const VariableDescription& v) {
    return !isTableDecoded(v) || isByteRule(v.rule) == (v.type == ValueType::byte);
}
constexpr bool textHasOwnCode(const VariableDescription& v) {
    return !isTableDecoded(v) || v.type != ValueType::text;
}
constexpr bool noLevelRule(const VariableDescription& v) {
    return !isTableDecoded(v) || (v.rule != Rule::dewpoint && v.rule != Rule::height);
}
constexpr bool convertedRuleGivesReal(const VariableDescription& v) {
    return !isTableDecoded(v) || v.rule == Rule::raw || isByteRule(v.rule) ||
           v.type == ValueType::real;
}
constexpr bool divisorIffScaled(const VariableDescription& v) {
    return (v.rule == Rule::scaled) == (v.divisor != 0);
}
constexpr bool offsetIffKelvin(const VariableDescription& v) {
    return (v.rule == Rule::kelvin) == (v.kelvin_offset != 0);
}
constexpr bool runInsideRecord(const VariableDescription& v) {
    if (!isTableDecoded(v)) return v.word == no_word || (v.word >= 0 && v.word < record_words);
    return v.word >= 0 && v.word + valuesPerRow(v.dims) <= record_words;
}
constexpr bool noLevelWords(const VariableDescription& v) {
    return v.std_word == no_word && v.sig_word == no_word;
}
constexpr bool perSoundingRunOrder(const VariableDescription& v) {
    return v.order == Order::forward || v.dims != Dims::scalar;
}

#define SONDE_VARIABLE(field, ...)                                                                \
    SONDE_CHECK(byteRuleIffByte, "a byte takes the flag-byte rules, and only a byte", field)      \
    SONDE_CHECK(textHasOwnCode, "text is decoded by code of its own", field)                      \
    SONDE_CHECK(noLevelRule, "the dewpoint and height rules are for level variables", field)      \
    SONDE_CHECK(convertedRuleGivesReal, "a scaled, kelvin or exponential value is real", field)   \
    SONDE_CHECK(divisorIffScaled, "a divisor goes with the scaled rule, and only with it", field) \
    SONDE_CHECK(offsetIffKelvin, "a kelvin offset goes with the kelvin rule, and only with it",   \
                field)                                                                            \
    SONDE_CHECK(runInsideRecord, "its run of words lies inside the record", field)                \
    SONDE_CHECK(noLevelWords, "a per-sounding variable has no level words", field)                \
    SONDE_CHECK(perSoundingRunOrder, "only a run of words can be reversed", field)
#include "sonde/granule_variables.def"

// The scaled and kelvin rules are worked out as products (see scaledValue).
constexpr bool fieldProductsAreExact() {
    std::array<double, std::size(per_sounding_fields)> divisors{}, offsets{};
    std::size_t num_divisors = 0, num_offsets = 0;
    for (const FieldRule& field : per_sounding_fields) {
        if (field.rule == Rule::scaled) divisors[num_divisors++] = field.divisor;
        if (field.rule == Rule::kelvin) offsets[num_offsets++] = field.kelvin_offset;
    }
    return productsRoundAsQuotients(divisors, num_divisors, offsets, num_offsets);
}
static_assert(fieldProductsAreExact(),
              "a divisor or kelvin offset whose product form rounds differently for some word");

constexpr int gfs_date_month_day_word = 2760;
// The top element of the u-wind profile: the word before the tropopause u wind.
constexpr int u_wind_top_word = 2839;

std::int8_t superadiabaticFlag(std::int16_t w) {
    // The whole 16-bit value is tested before any narrowing.
    return (w < 0 || w > 3) ? missing_byte : static_cast<std::int8_t>(w);
}

// The value of a word by a field's rule and value type. The field is a constant
// of the table, so each use compiles to the one rule it names.
template <class T>
[[gnu::always_inline]] inline T fieldValue(const FieldRule& field, std::int16_t w) {
    if constexpr (std::is_same_v<T, std::int8_t>) {
        return field.rule == Rule::range_0_to_3 ? superadiabaticFlag(w) : flagByte(w);
    } else if constexpr (std::is_same_v<T, float>) {
        switch (field.rule) {
            case Rule::scaled:
                return scaledValue(w, field.divisor);
            case Rule::kelvin:
                return kelvinValue(w, field.kelvin_offset);
            case Rule::exponential:
                return exponentialValue(w);
            default:
                return static_cast<float>(w);  // raw rule: the missing word arrives as -32768.0
        }
    } else {
        return w;  // raw rule, sign-extended
    }
}

// Field f of the table, each of its values into its slot.
template <std::size_t f>
[[gnu::always_inline]] inline void decodeField(RecordWords words, const RowSlots& slots) {
    constexpr const FieldRule& field = per_sounding_fields[f];
    using T = ValueOf<per_sounding_fields[f].column.type>;
    T* values = columnValues<T>(slots, field.column);
    for (int i = 0; i < field.column.count; ++i) {
        const int slot = field.order == Order::reversed ? field.column.count - 1 - i : i;
        values[slot] = fieldValue<T>(field, words[static_cast<std::size_t>(field.word + i)]);
    }
}

template <std::size_t... f>
void decodeTableFields(RecordWords words, const RowSlots& slots, std::index_sequence<f...>) {
    (decodeField<f>(words, slots), ...);
}

}  // namespace

void decodeIdentity(RecordWords words, const RowSlots& slots) {
    // Station id: each of words 29 to 31 carries two character codes as decimal
    // digit pairs (code1 * 100 + code2); each code becomes the low 8 bits of a byte.
    StationId& station_id = slotOf<Var::sonde_station_id>(slots);
    for (int k = 0; k < 3; ++k) {
        int w = words[static_cast<std::size_t>(recordWordOf(Var::sonde_station_id) + k)];
        station_id[2 * k] = static_cast<char>(static_cast<std::uint8_t>(w / 100));
        station_id[2 * k + 1] = static_cast<char>(static_cast<std::uint8_t>(w % 100));
    }
    station_id[6] = ' ';
    station_id[7] = ' ';
    station_id[8] = '\0';

    slotOf<Var::latitude>(slots) = static_cast<float>(words[recordWordOf(Var::latitude)] / 128.0);
    slotOf<Var::longitude>(slots) = static_cast<float>(words[recordWordOf(Var::longitude)] / 128.0);

    slotOf<Var::date>(slots) = recordDate(words);
    const std::int16_t hhmm = words[recordWordOf(Var::time)];
    int hour = hhmm / 100;  // truncating toward zero, remainder with the word's sign
    int minute = hhmm % 100;
    int second = 0;
    slotOf<Var::time>(slots) = hour * 10000 + minute * 100 + second;
}

void decodePerSounding(RecordWords words, const RowSlots& slots) {
    decodeTableFields(words, slots, std::make_index_sequence<num_table_fields>());

    slotOf<Var::talvek_qc>(slots) = 0;  // no record word: every sounding passes

    std::int16_t year = words[recordWordOf(Var::gfs_analysis_date)];
    std::int16_t month_day = words[gfs_date_month_day_word];
    slotOf<Var::gfs_analysis_date>(slots) = (year == missing_word || month_day == missing_word)
                                                ? missing_integer
                                                : std::int32_t{year} * 10000 + month_day;

    for (int i = 0; i < num_gfs_levels; ++i)
        slotOf<Var::gfs_analysis_pressure>(slots, i) = gfs_pressures[static_cast<std::size_t>(i)];

    // The top element of the u-wind profile is taken from word 2839 again,
    // replacing word 2840 (the tropopause u wind) that the run put there.
    slotOf<Var::gfs_analysis_u_component_wind>(slots, 0) = scaledValue(words[u_wind_top_word], 100);
}

int decodeSounding(RecordWords words, const RowSlots& slots) {
    decodeIdentity(words, slots);
    decodePerSounding(words, slots);
    return decodeLevelProfile(words, slots);
}

void decodeIdentity(RecordWords words, SoundingRow& row) {
    decodeIdentity(words, rowSlots(row));
}

void decodePerSounding(RecordWords words, SoundingRow& row) {
    decodePerSounding(words, rowSlots(row));
}

int decodeSounding(RecordWords words, SoundingRow& row) {
    return decodeSounding(words, rowSlots(row));
}

}  // namespace sonde
