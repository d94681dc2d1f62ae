// Pure decoding of one selected type-3 sounding record into one granule row.
#pragma once

#include <array>

#include "sonde/record.h"
#include "sonde/sounding_row.h"

namespace sonde {

// The fixed pressure grid of the GFS analysis profiles, top (10 hPa) to bottom.
inline constexpr std::array<float, num_gfs_levels> gfs_pressures = {
    10,  20,  30,  50,  70,  100, 150, 200, 250, 300, 350, 400, 450,
    500, 550, 600, 650, 700, 750, 800, 850, 900, 925, 950, 975, 1000};

// The record words of each variable, from the variable table: `word` is the
// first word of a per-sounding variable (the first word its own code reads for
// one decoded by code of its own, 0 for none); a level variable has the words of
// standard level 0 and significant level 0 (no_word where its block holds none).
struct VariableWords {
    int word;
    int std_word;
    int sig_word;
};
inline constexpr std::array<VariableWords, num_granule_variables> variable_words = {{
#define SONDE_VARIABLE(field, name, type, dims, rule, word, ...) {word, no_word, no_word},
#define SONDE_LEVEL_VARIABLE(field, name, type, rule, std_word, sig_word, ...) \
    {no_word, std_word, sig_word},
#include "sonde/granule_variables.def"
}};

// The record word of a per-sounding variable's first value.
constexpr int recordWordOf(Var var) {
    return variable_words[varIndex(var)].word;
}
// The word of a level variable at standard level 0 (standard level n: + n).
constexpr int standardLevelWord(Var var) {
    return variable_words[varIndex(var)].std_word;
}
// The word of a level variable at significant level 0 (significant level n: + n).
constexpr int significantLevelWord(Var var) {
    return variable_words[varIndex(var)].sig_word;
}

// Identity: station id, latitude, longitude, date and time.
void decodeIdentity(RecordWords words, const RowSlots& slots);
void decodeIdentity(RecordWords words, SoundingRow& row);

// The per-sounding values: site, quality, screening, surface, cloud and GFS fields.
void decodePerSounding(RecordWords words, const RowSlots& slots);
void decodePerSounding(RecordWords words, SoundingRow& row);

// Every value of the row: identity, per-sounding values and the merged level
// profile. Returns the number of levels of the merged profile.
// Every value of the row is written, whatever the slots held before.
int decodeSounding(RecordWords words, const RowSlots& slots);
int decodeSounding(RecordWords words, SoundingRow& row);

}  // namespace sonde
