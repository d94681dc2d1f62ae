// The words in which sonde/granule_variables.def describes a variable: its value
// type, its dimensions and how the decoder fills it. Neutral types: the netCDF
// type codes that stand for them live in granule/ alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace sonde {

inline constexpr int num_levels = 118;  // Levels: 18 standard + 100 significant
inline constexpr int num_lpw_layers = 18;
inline constexpr int num_tropo_levels = 5;
inline constexpr int num_gfs_levels = 26;
inline constexpr std::size_t station_id_size = 9;  // six characters, two blanks, NUL

inline constexpr float missing_float = -32768.0f;
inline constexpr std::int16_t missing_short = -32768;
inline constexpr std::int32_t missing_integer = -32768;
inline constexpr std::int8_t missing_byte = -128;

// The value type of a variable, in the row and in the granule: signed 8, 16 and
// 32-bit integers, 32-bit floats, and the station id's text.
enum class ValueType { byte, short_int, integer, real, text };
inline constexpr std::size_t num_value_types = 5;

// How the tools write a value of a type in JSON: an integer, the shortest float
// that reads back the same, or a string literal.
enum class JsonForm { integer, number, string };

// Everything a value type is, in one place (the C++ type is ValueOf<type> in
// sonde/sounding_row.h; the netCDF type and the library's fill value, which
// need the netCDF header, are the one table of granule/netcdf_helpers.cpp).
struct ValueTypeDescription {
    ValueType type;
    const char* cdl_name;  // as CDL (ncdump) writes it
    // Bytes of one value as the granule writer hands it to the library (the text
    // itself for the station id; the library takes pointers to it).
    std::size_t bytes;
    bool has_missing_marker;  // the station id's text has none
    double missing_marker;    // the converter's missing value
    JsonForm json;
};

inline constexpr ValueTypeDescription value_types[num_value_types] = {
    {ValueType::byte, "byte", 1, true, missing_byte, JsonForm::integer},
    {ValueType::short_int, "short", 2, true, missing_short, JsonForm::integer},
    {ValueType::integer, "int", 4, true, missing_integer, JsonForm::integer},
    {ValueType::real, "float", 4, true, missing_float, JsonForm::number},
    {ValueType::text, "string", station_id_size, false, 0, JsonForm::string},
};

constexpr const ValueTypeDescription& describeType(ValueType type) {
    return value_types[static_cast<std::size_t>(type)];
}

constexpr bool valueTypesAreInOrder() {
    for (std::size_t t = 0; t < num_value_types; ++t)
        if (static_cast<std::size_t>(value_types[t].type) != t) return false;
    return true;
}
static_assert(valueTypesAreInOrder(), "value_types lists the value types in their order");

constexpr std::size_t valueBytes(ValueType type) {
    return describeType(type).bytes;
}

// The dimensions a variable runs over: Num_Collocations alone, or Num_Collocations
// and one of the four profile dimensions.
enum class Dims { scalar, levels, lpw, tropo, fcst };
inline constexpr std::size_t num_dims = 5;

// Values per row of a variable over `dims`.
constexpr int valuesPerRow(Dims dims) {
    switch (dims) {
        case Dims::scalar:
            return 1;
        case Dims::levels:
            return num_levels;
        case Dims::lpw:
            return num_lpw_layers;
        case Dims::tropo:
            return num_tropo_levels;
        case Dims::fcst:
            return num_gfs_levels;
    }
    return 1;
}

// How a record word becomes a value (the decoding rules of the format). own_code:
// the variable is decoded by code of its own, not through the tables.
enum class Rule {
    own_code,
    flag_byte,     // missing word -128, else the low 8 bits
    range_0_to_3,  // the flag byte rule for 0 to 3, -128 for any other value
    raw,           // the word converted to the value type, no test
    scaled,        // w / param
    kelvin,        // param + w / 10 (tenths of a degree Celsius)
    exponential,   // exp(w / 1024)
    dewpoint,      // levels: mixing ratio of the dewpoint param + w / 10 at the level's pressure
    height,        // levels: whole metres, or tenths on the upper levels
};

// The order in which a run of words fills a per-sounding variable's values.
enum class Order { forward, reversed };

// Whether a level run takes part in the test that skips empty levels.
enum class LevelTest { untested, tested };

inline constexpr int no_word = -1;

// What a variable's values are, for the analysis of the granule: a physical
// quantity that may be averaged and interpolated (continuous), a direction (it
// goes through its u and v components), a code or flag (never averaged), a count
// (never averaged), or what says which sounding a row is (never changed).
enum class Kind { continuous, direction, flag, count, identity };

// The name of each kind, in Kind's order.
inline constexpr const char* kind_names[] = {"continuous", "direction", "flag", "count",
                                             "identity"};
static_assert(std::size(kind_names) == static_cast<std::size_t>(Kind::identity) + 1,
              "a name for every Kind");

constexpr const char* kindName(Kind kind) {
    return kind_names[static_cast<std::size_t>(kind)];
}

}  // namespace sonde
