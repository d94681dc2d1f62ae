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

// The record word of a per-sounding variable's first value (for one decoded by
// code of its own, the first word its code reads; no_word for none).
constexpr int recordWordOf(Var var) {
    return describe(var).word;
}
// The word of a level variable at standard level 0 (standard level n: + n).
constexpr int standardLevelWord(Var var) {
    return describe(var).std_word;
}
// The word of a level variable at significant level 0 (significant level n: + n).
constexpr int significantLevelWord(Var var) {
    return describe(var).sig_word;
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
