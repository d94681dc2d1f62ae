#include "sonde/decode_sounding.h"

#include <type_traits>
#include <utility>

#include "sonde/level_profile.h"

namespace sonde {

namespace {

// One per-sounding field: the record word (the first of a run of column.count
// words), its rule with divisor or kelvin offset, the order in which a run
// fills the row's array, and the column of the row that receives it.
struct FieldRule {
    int word;
    Rule rule;
    double param;
    Order order;
    Column column;
};

// Every variable but the level ones, in the granule's order.
constexpr FieldRule variable_fields[] = {
#define SONDE_VARIABLE(field, name, type, dims, rule, word, param, order, ...) \
    {word, Rule::rule, param, Order::order, SONDE_COLUMN_OF(field, type, dims)},
#include "sonde/granule_variables.def"
};

constexpr bool isTableDecoded(const FieldRule& field) {
    return field.rule != Rule::own_code;
}

constexpr std::size_t num_table_fields = [] {
    std::size_t n = 0;
    for (const FieldRule& field : variable_fields) n += isTableDecoded(field) ? 1 : 0;
    return n;
}();

// The fields that the table decodes; the others have code of their own below.
constexpr std::array<FieldRule, num_table_fields> per_sounding_fields = [] {
    std::array<FieldRule, num_table_fields> fields{};
    std::size_t n = 0;
    for (const FieldRule& field : variable_fields)
        if (isTableDecoded(field)) fields[n++] = field;
    return fields;
}();

constexpr bool fieldsAreSound() {
    for (const FieldRule& field : variable_fields) {
        if (!isTableDecoded(field)) continue;
        const ValueType type = field.column.type;
        const bool byte_rule = field.rule == Rule::flag_byte || field.rule == Rule::range_0_to_3;
        if (byte_rule != (type == ValueType::byte)) return false;
        if (type == ValueType::text || field.rule == Rule::dewpoint || field.rule == Rule::height)
            return false;
        if (field.rule != Rule::raw && !byte_rule && type != ValueType::real) return false;
        if ((field.rule == Rule::scaled || field.rule == Rule::kelvin) != (field.param != 0))
            return false;
        if (field.word < 0 || field.word + field.column.count > record_words) return false;
    }
    return true;
}
static_assert(fieldsAreSound(), "a per-sounding rule that does not fit its type or record");

// The scaled and kelvin rules are worked out as products (see scaledValue).
constexpr bool fieldProductsAreExact() {
    std::array<double, std::size(variable_fields)> divisors{}, offsets{};
    std::size_t num_divisors = 0, num_offsets = 0;
    for (const FieldRule& field : variable_fields) {
        if (field.rule == Rule::scaled) divisors[num_divisors++] = field.param;
        if (field.rule == Rule::kelvin) offsets[num_offsets++] = field.param;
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
                return scaledValue(w, field.param);
            case Rule::kelvin:
                return kelvinValue(w, field.param);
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
