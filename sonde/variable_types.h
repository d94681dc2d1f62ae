// The words in which sonde/granule_variables.def describes a variable: its value
// type, its dimensions and how the decoder fills it. Neutral types: the netCDF
// type codes that stand for them live in granule/ alone.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Bytes of one value of a type, as the granule writer hands it to the library
// (the text itself for the station id; the library takes pointers to it).
constexpr std::size_t valueBytes(ValueType type) {
    switch (type) {
        case ValueType::byte:
            return 1;
        case ValueType::short_int:
            return 2;
        case ValueType::integer:
        case ValueType::real:
            return 4;
        case ValueType::text:
            return station_id_size;
    }
    return 0;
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

}  // namespace sonde
