// Writes the seed corpus of the fuzz targets into DIR/decode_sounding and
// DIR/file_passes (the committed corpus is tests/fuzz/corpus):
//   make_corpus DIR
// The seeds are small, named after what they show, and made with the writer of
// unified sonde files so that they follow the format the converter reads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/sample_day.h"
#include "tools/unified_file_writer.h"

namespace {

constexpr int day = 20240115;

bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

std::vector<std::uint8_t> recordBytes(const sonde::RecordData& record) {
    std::vector<std::uint8_t> bytes(sonde::type3_record_length);
    sonde::encodeRecord(record, sonde::type3_record_length, bytes.data());
    return bytes;
}

// A file_passes input: the day, the number of zero bytes to append, the file.
std::vector<std::uint8_t> passesInput(std::int32_t day_to_process, std::uint32_t appended_zeros,
                                      const sonde::UnifiedFileLayout& layout) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : {static_cast<std::uint32_t>(day_to_process), appended_zeros})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    std::vector<std::uint8_t> file = sonde::encodeUnifiedFile(layout);
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

sonde::RecordData dated(int yyyymmdd, std::int32_t record_length = sonde::type3_record_length) {
    // Room for the time word only from 78 bytes on: the date words alone end at byte 76.
    sonde::RecordData record = sonde::makeRecord({}, std::max(record_length, 78));
    sonde::setRecordDate(record, yyyymmdd, 1200);
    record.resize(static_cast<std::size_t>(record_length / 2));
    return record;
}

// Records of `record_length` bytes, every other one dated the day.
sonde::UnifiedFileLayout shortRecords(std::int32_t record_length, int count) {
    sonde::UnifiedFileLayout layout;
    layout.record_length = record_length;
    for (int k = 0; k < count; ++k)
        layout.records.push_back(dated(k % 2 == 0 ? day : day + 1, record_length));
    return layout;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: make_corpus DIR");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path decode_dir = root / "decode_sounding";
    const std::filesystem::path passes_dir = root / "file_passes";
    std::filesystem::create_directories(decode_dir);
    std::filesystem::create_directories(passes_dir);
    bool ok = true;

    // decode_sounding: one 6,500-byte record each.
    std::mt19937_64 rng(20240115);
    ok &= writeBytes(decode_dir / "realistic_sounding",
                     recordBytes(sonde::sampleSounding(rng, "72469", 39.75f, -104.87f, day, 1200)));
    ok &= writeBytes(decode_dir / "all_words_missing", recordBytes(dated(day)));
    ok &= writeBytes(decode_dir / "all_words_zero", recordBytes(sonde::makeRecord({}, 6500, 0)));
    {
        // 100 significant levels, all at one pressure, some empty.
        sonde::RecordData record = dated(day);
        record[536] = 100;
        for (int n = 0; n < 100; ++n) {
            record[static_cast<std::size_t>(537 + n)] = 5000;
            if (n % 3 != 0)
                record[static_cast<std::size_t>(637 + n)] = static_cast<std::int16_t>(-n);
            if (n % 5 == 0) record[static_cast<std::size_t>(937 + n)] = -100;
        }
        ok &= writeBytes(decode_dir / "full_significant_block", recordBytes(record));
    }
    {
        // A significant-level count beyond the block and negative words everywhere else.
        sonde::RecordData record = sonde::makeRecord({{536, 32767}}, 6500, -1);
        ok &= writeBytes(decode_dir / "count_beyond_block", recordBytes(record));
    }

    // file_passes: a day, appended zeros, a file.
    {
        sonde::UnifiedFileLayout layout;
        layout.records = {dated(day), dated(day - 1), dated(day)};
        ok &= writeBytes(passes_dir / "type3_three_records", passesInput(day, 0, layout));
        layout.truncate_to = 32 + 6500 + 3000;
        ok &= writeBytes(passes_dir / "type3_truncated", passesInput(day, 0, layout));
    }
    {
        sonde::UnifiedFileLayout layout = shortRecords(100, 6);
        layout.num_records = 0x7fffffff;
        ok &= writeBytes(passes_dir / "huge_num_records", passesInput(day, 0, layout));
    }
    {
        sonde::UnifiedFileLayout layout = shortRecords(4000, 2);
        ok &= writeBytes(passes_dir / "type1_two_records", passesInput(day, 0, layout));
    }
    {
        sonde::UnifiedFileLayout layout = shortRecords(76, 8);
        layout.header_length = -4;
        ok &= writeBytes(passes_dir / "negative_header_length", passesInput(day, 0, layout));
        layout.header_length = 32;
        layout.record_length = 75;
        ok &= writeBytes(passes_dir / "record_too_short", passesInput(day, 0, layout));
        layout.record_length = 76;
        layout.header_length = 1 << 20;
        layout.truncate_to = 640;  // the file ends long before its first record
        ok &= writeBytes(passes_dir / "header_beyond_file", passesInput(day, 0, layout));
    }
    {
        // Day 0 over a long run of zero bytes: every record of the appended zeros counts.
        sonde::UnifiedFileLayout layout = shortRecords(80, 2);
        layout.num_records = 20000;
        ok &= writeBytes(passes_dir / "zero_records_day_0", passesInput(0, 1u << 20, layout));
    }
    {
        // Records longer than the read chunk: read by prefix.
        sonde::UnifiedFileLayout layout;
        layout.record_length = (5 << 20) + 2;
        layout.num_records = 3;
        ok &= writeBytes(passes_dir / "records_longer_than_chunk",
                         passesInput(0, (1u << 24) - 1, layout));
    }
    {
        sonde::UnifiedFileLayout layout;
        layout.truncate_to = 10;  // not even the header words
        ok &= writeBytes(passes_dir / "header_cut_short", passesInput(day, 0, layout));
    }

    if (!ok) {
        std::printf("make_corpus: the seeds could not be written into %s\n", root.c_str());
        return 1;
    }
    return 0;
}
