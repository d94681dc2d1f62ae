#include "tools/unified_file_writer.h"

#include <algorithm>
#include <cstdio>

#include "sonde/unified_file.h"

namespace sonde {

namespace {

void putInt32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

RecordData makeRecord(std::initializer_list<std::pair<int, std::int16_t>> words,
                      std::int32_t record_length, std::int16_t fill) {
    RecordData record(static_cast<std::size_t>(std::max(record_length, 0) / 2), fill);
    for (const auto& [index, value] : words) record.at(static_cast<std::size_t>(index)) = value;
    return record;
}

void setRecordDate(RecordData& record, int yyyymmdd, int hhmm) {
    record.at(35) = static_cast<std::int16_t>(yyyymmdd / 10000);
    record.at(36) = static_cast<std::int16_t>(yyyymmdd / 100 % 100);
    record.at(37) = static_cast<std::int16_t>(yyyymmdd % 100);
    record.at(38) = static_cast<std::int16_t>(hhmm);
}

void setStationId(RecordData& record, const std::string& id) {
    std::string padded = id;
    padded.resize(6, ' ');
    for (std::size_t k = 0; k < 3; ++k) {
        int code1 = static_cast<unsigned char>(padded[2 * k]);
        int code2 = static_cast<unsigned char>(padded[2 * k + 1]);
        record.at(29 + k) = static_cast<std::int16_t>(code1 * 100 + code2);
    }
}

std::vector<std::uint8_t> encodeHeader(std::int32_t header_length, std::int32_t record_length,
                                       std::int32_t num_records) {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max(header_length, std::int32_t{header_bytes_read})), 0);
    putInt32(bytes, header_length_offset, header_length);
    putInt32(bytes, record_length_offset, record_length);
    putInt32(bytes, num_records_offset, num_records);
    return bytes;
}

void encodeRecord(const RecordData& record, std::int32_t record_length, std::uint8_t* out) {
    auto record_bytes = static_cast<std::size_t>(std::max(record_length, 0));
    std::fill(out, out + record_bytes, std::uint8_t{0});
    for (std::size_t k = 0; k < record.size() && 2 * k + 1 < record_bytes; ++k) {
        auto u = static_cast<std::uint16_t>(record[k]);
        out[2 * k] = static_cast<std::uint8_t>(u & 0xff);
        out[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
    }
}

std::vector<std::uint8_t> encodeUnifiedFile(const UnifiedFileLayout& layout) {
    std::int32_t num_records = layout.num_records >= 0
                                   ? layout.num_records
                                   : static_cast<std::int32_t>(layout.records.size());
    std::vector<std::uint8_t> bytes =
        encodeHeader(layout.header_length, layout.record_length, num_records);
    std::size_t header = bytes.size();
    std::size_t record_bytes = static_cast<std::size_t>(std::max(layout.record_length, 0));
    bytes.resize(header + layout.records.size() * record_bytes, 0);
    for (std::size_t r = 0; r < layout.records.size(); ++r)
        encodeRecord(layout.records[r], layout.record_length,
                     bytes.data() + header + r * record_bytes);
    if (layout.truncate_to >= 0 && static_cast<std::size_t>(layout.truncate_to) < bytes.size())
        bytes.resize(static_cast<std::size_t>(layout.truncate_to));
    return bytes;
}

bool writeUnifiedFile(const std::string& path, const UnifiedFileLayout& layout) {
    std::vector<std::uint8_t> bytes = encodeUnifiedFile(layout);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace sonde
