// The two passes over a unified sonde file: counting the records dated the day
// to process, and visiting those records of a type-3 file with their words. The
// passes only read; what becomes of the records is up to their caller.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sonde/record.h"
#include "sonde/unified_file.h"

namespace sonde {

// What a pass found in one file.
struct PassResult {
    bool opened = false;             // false: the file could not be opened; nothing was read
    int file_type = no_file_type;    // the type code of the file's record length
    std::int32_t record_length = 0;  // as the header gives it
    int selected = 0;                // records dated the day to process
    bool read_whole = true;          // false: the file could not be read to its end
    bool damaged = false;            // a warning about the file's framing or reading was printed
    std::string failure;             // not opened: "<name>: <reason>"
};

// What the counting pass keeps for the writing pass: the indices of the records
// dated the day, and the state of the file they were found in. `usable` is false
// when the file could not be read to its end.
struct CountedRecords {
    bool usable = false;
    FileIdentity identity;
    FileHeader header;
    std::vector<std::int64_t> indices;
};

// Counts the records dated day_to_process among the whole records of the file.
// Prints the framing warning of a file that disagrees with its header, and a
// warning when the file cannot be read to its end. With `counted`, keeps there
// the indices of the records counted.
PassResult countCollocations(int day_to_process, const char* file_name,
                             CountedRecords* counted = nullptr);

// Whether the opened file is in the state its counting pass saw.
inline bool unchangedSinceCounted(const InputFile& file, const CountedRecords& counted) {
    return counted.usable && file.identity == counted.identity &&
           file.header.header_length == counted.header.header_length &&
           file.header.record_length == counted.header.record_length &&
           file.header.num_records == counted.header.num_records;
}

// Opens the file of a pass and notes in `result` what its header says; false
// (with the reason in result.failure) when it cannot be opened.
bool openForPass(const char* file_name, InputFile& file, PassResult& result);

// The words of a record held as little-endian bytes: the bytes themselves where
// they already are the words (a little-endian machine, the record at an even
// address: records are read whole into a buffer at an even offset), else a copy
// in `words`.
inline RecordWords recordWords(const std::uint8_t* record,
                               std::array<std::int16_t, record_words>& words) {
    if constexpr (std::endian::native == std::endian::little) {
        if (reinterpret_cast<std::uintptr_t>(record) % alignof(std::int16_t) == 0)
            return RecordWords(reinterpret_cast<const std::int16_t*>(record), record_words);
        std::memcpy(words.data(), record, sizeof words);
    } else {
        for (std::size_t k = 0; k < words.size(); ++k) words[k] = recordWord(record, k);
    }
    return RecordWords(words);
}

// Visits, in record order, every whole record dated day_to_process of a file of
// type 3: visit(record, order, words) with the record's index in the file, its
// order among the file's selected records (0, 1, ...) and its words. A file
// whose record length is not that of type 3 is not read (see file_type and
// record_length of the result). Prints nothing. With `counted` from the counting
// pass over a file that has not changed since, only the records it counted are
// read (their dates checked again); otherwise every record is.
template <class Visit>
PassResult forEachSelectedRecord(int day_to_process, const char* file_name, Visit&& visit,
                                 const CountedRecords* counted = nullptr) {
    PassResult result;
    InputFile file;
    if (!openForPass(file_name, file, result)) return result;
    if (result.file_type != decoded_file_type) return result;
    if (counted != nullptr && unchangedSinceCounted(file, *counted)) {
        ListedRecords listed = startListedRecords(file, counted->indices);
        std::array<std::int16_t, record_words> words{};
        for (;;) {
            const std::size_t first = listed.next;
            const std::size_t n = readListedRun(listed);
            if (n == 0) break;
            const std::uint8_t* record = listed.data.get();
            for (std::size_t k = 0; k < n; ++k, record += listed.record_length) {
                if (recordDate(record) != day_to_process) continue;
                visit(counted->indices[first + k], result.selected++, recordWords(record, words));
            }
        }
        result.read_whole = !listed.failed;
        return result;
    }

    Framing framing = frameRecords(file.header, file.size, file_name);
    std::array<std::int16_t, record_words> words{};
    result.read_whole =
        forEachRecord(file, framing.records, type3_record_length,
                      [&](std::int64_t index, const std::uint8_t* record) {
                          if (recordDate(record) != day_to_process) return;
                          visit(index, result.selected++, recordWords(record, words));
                      });
    return result;
}

}  // namespace sonde
