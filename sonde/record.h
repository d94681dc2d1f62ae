// Record words of a type-3 unified sonde record and the decoding rules that turn
// one word into a granule value. Arithmetic is done in double precision and the
// result rounded to the output type.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sonde/sounding_row.h"

namespace sonde {

inline constexpr int type3_record_length = 6500;  // bytes
inline constexpr int record_words = type3_record_length / 2;
inline constexpr std::int16_t missing_word = -32768;
// A word taken as it stands keeps its missing value as a float or a wider integer.
static_assert(static_cast<float>(missing_word) == missing_float && missing_word == missing_integer);

using RecordWords = std::span<const std::int16_t, record_words>;

// Word `index` of a record held as little-endian bytes.
inline std::int16_t recordWord(const std::uint8_t* record, std::size_t index) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(record[2 * index]) |
                                     static_cast<std::uint16_t>(record[2 * index + 1]) << 8);
}

// Record date: word 35 * 10000 + word 36 * 100 + word 37, the key by which a
// record is selected for a day, whatever its file type.
inline constexpr std::size_t year_word = 35;
inline constexpr std::size_t month_word = 36;
inline constexpr std::size_t day_word = 37;
inline std::int32_t recordDate(std::int16_t year, std::int16_t month, std::int16_t day) {
    return std::int32_t{year} * 10000 + std::int32_t{month} * 100 + std::int32_t{day};
}
// The record date of a record held as little-endian bytes (at least its first
// 38 words).
inline std::int32_t recordDate(const std::uint8_t* record) {
    return recordDate(recordWord(record, year_word), recordWord(record, month_word),
                      recordWord(record, day_word));
}
// The record date of a record's words.
inline std::int32_t recordDate(RecordWords words) {
    return recordDate(words[year_word], words[month_word], words[day_word]);
}

// Flag byte rule: the missing word gives -128, any other word its low 8 bits.
inline std::int8_t flagByte(std::int16_t w) {
    const auto low_byte = static_cast<std::int8_t>(static_cast<std::uint8_t>(w & 0xff));
    return w == missing_word ? missing_byte : low_byte;
}

// The scaled and kelvin rules are defined by a division in double precision,
// rounded to float. For their divisors and offsets in the format, the product
// with the reciprocal rounds to the same float for every one of the 65,536 words
// (productRoundsAsQuotient, kelvinProductRoundsAsQuotient: the decoding tables
// assert it of each of their parameters), and a product costs a fraction of a
// division, which is most of the time of decoding a record.
constexpr bool productRoundsAsQuotient(double d) {
    const double reciprocal = 1.0 / d;
    for (int w = -32768; w <= 32767; ++w)
        if (static_cast<float>(w * reciprocal) != static_cast<float>(w / d)) return false;
    return true;
}
constexpr bool kelvinProductRoundsAsQuotient(double k) {
    for (int w = -32768; w <= 32767; ++w)
        if (static_cast<float>(k + w * 0.1) != static_cast<float>(k + w / 10.0)) return false;
    return true;
}

// Both checks for every divisor and every kelvin offset given (each distinct one
// once: a check goes through all 65,536 words).
template <std::size_t D, std::size_t K>
constexpr bool productsRoundAsQuotients(const std::array<double, D>& divisors,
                                        std::size_t num_divisors,
                                        const std::array<double, K>& offsets,
                                        std::size_t num_offsets) {
    for (std::size_t i = 0; i < num_divisors; ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || divisors[j] == divisors[i];
        if (!seen && !productRoundsAsQuotient(divisors[i])) return false;
    }
    for (std::size_t i = 0; i < num_offsets; ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || offsets[j] == offsets[i];
        if (!seen && !kelvinProductRoundsAsQuotient(offsets[i])) return false;
    }
    return true;
}

// Scaled rule with divisor d: w / d, whether or not the word is missing.
inline float scaledProduct(std::int16_t w, double d) {
    return static_cast<float>(w * (1.0 / d));
}

// Kelvin rule with offset k: tenths of a degree Celsius to kelvin, k + w / 10,
// whether or not the word is missing.
inline float kelvinProduct(std::int16_t w, double k) {
    return static_cast<float>(k + w * 0.1);
}

// The value of a word, or the missing value for the missing word, chosen by a
// mask of bits rather than a branch, so that a loop over a run of words stays
// free of branches and vectorises.
inline float valueOrMissing(std::int16_t w, float value) {
    const std::uint32_t missing = 0u - static_cast<std::uint32_t>(w == missing_word);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(value) & ~missing) |
                                (std::bit_cast<std::uint32_t>(missing_float) & missing));
}

// The scaled and kelvin rules: the value is worked out whether or not the word
// is missing and then chosen, without a branch: missing words come in no order
// a processor can predict.
inline float scaledValue(std::int16_t w, double d) {
    return valueOrMissing(w, scaledProduct(w, d));
}
inline float kelvinValue(std::int16_t w, double k) {
    return valueOrMissing(w, kelvinProduct(w, k));
}

// Exponential rule: a mixing ratio stored as 1024 times its natural logarithm.
inline float exponentialValue(std::int16_t w) {
    return w == missing_word ? missing_float : static_cast<float>(std::exp(w / 1024.0));
}

}  // namespace sonde
