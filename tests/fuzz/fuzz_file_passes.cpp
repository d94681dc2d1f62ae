// libFuzzer target: the two passes over a unified sonde file, for any header and
// any file size.
//
// Input: 4 bytes of the day to process (int32, little-endian), 4 bytes giving a
// number of zero bytes to append to the file (up to 16 MiB, so that the file can
// be far longer than the input), then the file's own bytes. The file lives in
// memory (memfd) and is opened by name like any input file.
//
// Checks: the framing never reaches beyond the end of the file; the counting pass
// (countCollocations), the writing pass's reading (forEachSelectedRecord, whose
// selected records of a type-3 file are decoded here), a whole-record pass with
// the 6,500-byte record buffer (forEachRecord) and a count made directly over the
// bytes all agree; records are visited once each, in order, and never more than
// file size / record length of them, whatever num_records says; every visited
// record, and every word handed to the decoder, holds the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sonde/decode_sounding.h"
#include "sonde/record.h"
#include "sonde/sonde_passes.h"
#include "sonde/unified_file.h"

namespace {

constexpr std::uint32_t max_appended_zeros = (1u << 24) - 1;
constexpr std::size_t date_end = 2 * 38;  // the date words 35 to 37 end here

int file_fd = -1;
std::string file_path;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_file_passes: %s\n", what);
    std::abort();
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Byte `at` of the whole file: the input's bytes, then the appended zeros.
std::uint8_t fileByte(std::span<const std::uint8_t> content, std::int64_t at) {
    return at < static_cast<std::int64_t>(content.size()) ? content[static_cast<std::size_t>(at)]
                                                          : 0;
}

// The record date of the record that starts at `start`, read straight from the bytes.
std::int32_t dateAt(std::span<const std::uint8_t> content, std::int64_t start) {
    std::uint8_t date_words[date_end];
    for (std::size_t i = 0; i < date_end; ++i)
        date_words[i] = fileByte(content, start + static_cast<std::int64_t>(i));
    return sonde::recordDate(date_words);
}

// Whether `record` holds the `length` bytes of the file that start at `start`.
bool holdsFileBytes(std::span<const std::uint8_t> content, std::int64_t start,
                    const std::uint8_t* record, std::size_t length) {
    static const std::vector<std::uint8_t> zeros(sonde::type3_record_length, 0);
    const auto stored = static_cast<std::int64_t>(content.size());
    const std::size_t in_content =
        start >= stored ? 0
                        : static_cast<std::size_t>(std::min<std::int64_t>(stored - start, length));
    return (in_content == 0 || std::memcmp(record, content.data() + start, in_content) == 0) &&
           std::memcmp(record + in_content, zeros.data(), length - in_content) == 0;
}

void writeFile(std::span<const std::uint8_t> content, std::uint32_t appended_zeros) {
    check(ftruncate(file_fd, 0) == 0, "memfd truncate");
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n =
            pwrite(file_fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        check(n > 0, "memfd write");
        done += static_cast<std::size_t>(n);
    }
    check(ftruncate(file_fd, static_cast<off_t>(content.size() + appended_zeros)) == 0,
          "memfd extend");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file_fd = memfd_create("unified-sonde-file", 0);
    check(file_fd >= 0, "memfd_create");
    file_path = "/proc/self/fd/" + std::to_string(file_fd);
    // The passes print their warnings on standard output; libFuzzer reports on stderr.
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "silence stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return -1;
    const auto day_to_process = static_cast<std::int32_t>(le32(data));
    const std::uint32_t appended_zeros = le32(data + 4) & max_appended_zeros;
    const std::span<const std::uint8_t> content(data + 8, size - 8);
    writeFile(content, appended_zeros);
    const std::int64_t file_size = static_cast<std::int64_t>(content.size()) + appended_zeros;

    // Counting pass.
    const sonde::PassResult counting = sonde::countCollocations(day_to_process, file_path.c_str());
    check(counting.opened, "the counting pass could not open the file");
    check(counting.read_whole, "the counting pass could not read a file framed from its size");
    const int counted = counting.selected;

    // The same file opened as the writing pass opens it.
    sonde::InputFile file;
    check(sonde::openInputFile(file_path.c_str(), file), "the file does not open");
    std::uint8_t first[sonde::header_bytes_read] = {};
    for (std::size_t i = 0; i < sizeof first; ++i) first[i] = fileByte(content, i);
    const sonde::FileHeader header = sonde::parseHeader(first);
    check(file.header.header_length == header.header_length &&
              file.header.record_length == header.record_length &&
              file.header.num_records == header.num_records,
          "the header read from the file differs from its bytes");
    check(file.size == file_size, "wrong file size");

    const int code = sonde::fileTypeCode(header.record_length);
    check(counting.file_type == code, "wrong file type code");

    // Framing: only whole records inside the file, never more than the header says.
    const sonde::Framing framing = sonde::frameRecords(header, file_size, "fuzzed");
    check(framing.records >= 0, "negative record count");
    if (framing.records > 0) {
        check(header.header_length >= 0 && header.record_length >= sonde::min_record_length,
              "records framed from an unusable header");
        check(framing.records <= header.num_records, "more records than the header says");
        check(framing.records <= (file_size - header.header_length) / header.record_length,
              "records framed beyond the end of the file");
    }
    // Whole records beyond those the header counts also give a warning.
    const bool usable = file_size >= sonde::header_bytes_read && header.header_length >= 0 &&
                        header.record_length >= sonde::min_record_length &&
                        file_size >= header.header_length;
    const bool uncounted =
        usable && (file_size - header.header_length) / header.record_length >
                      std::max<std::int64_t>(header.num_records, 0);
    if (header.num_records > 0) {
        check(framing.missing == header.num_records - framing.records, "wrong missing count");
        check(framing.warning.empty() == (framing.missing == 0 && !uncounted),
              "warning and missing disagree");
    } else if (usable) {
        check(framing.warning.empty() == !uncounted, "uncounted records without a warning");
    }

    // A count straight from the bytes.
    int expected = 0;
    for (std::int64_t k = 0; k < framing.records; ++k)
        if (dateAt(content, header.header_length + k * header.record_length) == day_to_process)
            ++expected;
    check(counted == expected, "the counting pass disagrees with the bytes");

    // A pass with the writing pass's record buffer: whole records, at most 6,500 bytes each.
    const std::size_t record_bytes = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(header.record_length, 0)), sonde::type3_record_length);
    std::int64_t visited = 0;
    int found = 0;
    const bool read = sonde::forEachRecord(
        file, framing.records, sonde::type3_record_length,
        [&](std::int64_t rec, const std::uint8_t* record) {
            check(rec == visited, "records visited out of order");
            ++visited;
            const std::int64_t start = header.header_length + rec * header.record_length;
            check(holdsFileBytes(content, start, record, record_bytes),
                  "a record does not hold the file's bytes");
            if (sonde::recordDate(record) == day_to_process) ++found;
        });
    check(read, "a file framed from its own size could not be read");
    check(visited == framing.records, "not every framed record was visited");
    if (header.record_length > 0)
        check(visited <= file_size / header.record_length, "more records than the file holds");
    check(found == counted, "counting and whole-record passes disagree");

    // The writing pass's reading: the selected records of a type-3 file, decoded.
    const bool decodes = header.record_length == sonde::type3_record_length;
    auto row = std::make_unique<sonde::SoundingRow>();
    int visits = 0;
    std::int64_t previous = -1;
    const sonde::PassResult writing = sonde::forEachSelectedRecord(
        day_to_process, file_path.c_str(),
        [&](std::int64_t rec, int order, sonde::RecordWords words) {
            check(decodes, "a record of another type was handed over for decoding");
            check(order == visits++, "selected records handed over out of order");
            check(rec > previous && rec < framing.records, "a record outside the framing");
            previous = rec;
            const std::int64_t start = header.header_length + rec * header.record_length;
            for (std::size_t k = 0; k < words.size(); ++k) {
                const auto at = start + 2 * static_cast<std::int64_t>(k);
                const auto word = static_cast<std::int16_t>(fileByte(content, at) |
                                                            fileByte(content, at + 1) << 8);
                check(words[k] == word, "a word handed over differs from the file's bytes");
            }
            sonde::decodeSounding(words, *row);
            check(row->date == day_to_process, "a selected row is not dated the day");
        });
    check(writing.opened && writing.read_whole, "the writing pass could not read the file");
    check(writing.file_type == code, "the writing pass sees another file type");
    check(writing.selected == (decodes ? counted : 0), "counting and writing passes disagree");
    check(visits == writing.selected, "not every selected record was handed over");
    return 0;
}
