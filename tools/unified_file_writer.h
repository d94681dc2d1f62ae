// Writer of unified sonde files: the header, fixed-length records given as
// words, and optional truncation. Serves the sample generator and test fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sonde/record.h"

namespace sonde {

using RecordData = std::vector<std::int16_t>;  // one record's words

struct UnifiedFileLayout {
    std::int32_t header_length = 32;
    std::int32_t record_length = type3_record_length;
    std::int32_t num_records = -1;  // -1: the number of records given
    std::vector<RecordData> records;
    std::int64_t truncate_to = -1;  // -1: no truncation; else the file's size in bytes
};

// A record of record_length bytes with every word `fill`, then the given words set.
RecordData makeRecord(std::initializer_list<std::pair<int, std::int16_t>> words = {},
                      std::int32_t record_length = type3_record_length,
                      std::int16_t fill = missing_word);

// Sets the date words 35 to 37 from yyyymmdd and the time word 38 from hhmm.
void setRecordDate(RecordData& record, int yyyymmdd, int hhmm = 0);

// Sets words 29 to 31 from a station id of up to six characters (codes below 100),
// padded with blanks.
void setStationId(RecordData& record, const std::string& id);

// The header bytes: header_length bytes (at least 28), the three words set.
std::vector<std::uint8_t> encodeHeader(std::int32_t header_length, std::int32_t record_length,
                                       std::int32_t num_records);

// Writes the record's words as little-endian bytes into out[0 .. record_length).
void encodeRecord(const RecordData& record, std::int32_t record_length, std::uint8_t* out);

std::vector<std::uint8_t> encodeUnifiedFile(const UnifiedFileLayout& layout);

// Writes the file; false when it cannot be written.
bool writeUnifiedFile(const std::string& path, const UnifiedFileLayout& layout);

}  // namespace sonde
