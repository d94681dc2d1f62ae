#include "sonde/decode_sounding.h"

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

constexpr int gfs_date_month_day_word = 2760;
// The top element of the u-wind profile: the word before the tropopause u wind.
constexpr int u_wind_top_word = 2839;

std::int8_t superadiabaticFlag(std::int16_t w) {
    // The whole 16-bit value is tested before any narrowing.
    return (w < 0 || w > 3) ? missing_byte : static_cast<std::int8_t>(w);
}

float floatValue(const FieldRule& field, std::int16_t w) {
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
}

void decodeField(const FieldRule& field, RecordWords words, SoundingRow& row) {
    const Column& column = field.column;
    for (int i = 0; i < column.count; ++i) {
        std::int16_t w = words[static_cast<std::size_t>(field.word + i)];
        int slot = field.order == Order::reversed ? column.count - 1 - i : i;
        switch (column.type) {
            case ValueType::byte:
                columnValues<std::int8_t>(row, column)[slot] =
                    field.rule == Rule::range_0_to_3 ? superadiabaticFlag(w) : flagByte(w);
                break;
            case ValueType::short_int:
                columnValues<std::int16_t>(row, column)[slot] = w;
                break;
            case ValueType::integer:
                columnValues<std::int32_t>(row, column)[slot] = w;
                break;
            case ValueType::real:
                columnValues<float>(row, column)[slot] = floatValue(field, w);
                break;
            case ValueType::text:
                break;
        }
    }
}

}  // namespace

void decodeIdentity(RecordWords words, SoundingRow& row) {
    // Station id: each of words 29 to 31 carries two character codes as decimal
    // digit pairs (code1 * 100 + code2); each code becomes the low 8 bits of a byte.
    for (int k = 0; k < 3; ++k) {
        int w = words[static_cast<std::size_t>(recordWordOf(Var::sonde_station_id) + k)];
        row.sonde_station_id[2 * k] = static_cast<char>(static_cast<std::uint8_t>(w / 100));
        row.sonde_station_id[2 * k + 1] = static_cast<char>(static_cast<std::uint8_t>(w % 100));
    }
    row.sonde_station_id[6] = ' ';
    row.sonde_station_id[7] = ' ';
    row.sonde_station_id[8] = '\0';

    row.latitude = static_cast<float>(words[recordWordOf(Var::latitude)] / 128.0);
    row.longitude = static_cast<float>(words[recordWordOf(Var::longitude)] / 128.0);

    row.date = recordDate(words);
    const std::int16_t hhmm = words[recordWordOf(Var::time)];
    int hour = hhmm / 100;  // truncating toward zero, remainder with the word's sign
    int minute = hhmm % 100;
    int second = 0;
    row.time = hour * 10000 + minute * 100 + second;
}

void decodePerSounding(RecordWords words, SoundingRow& row) {
    for (const FieldRule& field : per_sounding_fields) decodeField(field, words, row);

    row.talvek_qc = 0;  // no record word: every sounding passes

    std::int16_t year = words[recordWordOf(Var::gfs_analysis_date)];
    std::int16_t month_day = words[gfs_date_month_day_word];
    row.gfs_analysis_date = (year == missing_word || month_day == missing_word)
                                ? missing_integer
                                : std::int32_t{year} * 10000 + month_day;

    row.gfs_analysis_pressure = gfs_pressures;

    // The top element of the u-wind profile is taken from word 2839 again,
    // replacing word 2840 (the tropopause u wind) that the run put there.
    row.gfs_analysis_u_component_wind[0] = scaledValue(words[u_wind_top_word], 100);
}

int decodeSounding(RecordWords words, SoundingRow& row) {
    decodeIdentity(words, row);
    decodePerSounding(words, row);
    return decodeLevelProfile(words, row);
}

}  // namespace sonde
