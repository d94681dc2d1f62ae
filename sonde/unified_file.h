// Framing of a unified sonde file: its header, its file type code and the
// records that lie whole inside the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace sonde {

inline constexpr int header_bytes_read = 28;  // the three header words end at byte 28
inline constexpr int no_file_type = 0;        // a record length with no file type code
inline constexpr int decoded_file_type = 3;   // the only type whose records are decoded
// The date words 35 to 37 end at byte 76: a shorter record holds no sounding.
inline constexpr int min_record_length = 76;

// A day's three input files, in the order a run reads them.
inline constexpr const char* day_file_names[3] = {"raob_before.file", "raob_baseday.file",
                                                  "raob_after.file"};

struct FileHeader {
    std::int32_t header_length = 0;  // byte offset of the first record
    std::int32_t record_length = 0;  // bytes per record
    std::int32_t num_records = 0;
};

// The three header words, from the file's first bytes (little-endian int32 at
// byte offsets 8, 16 and 24). Bytes missing from a short file read as 0.
FileHeader parseHeader(std::span<const std::uint8_t> first_bytes);

// 1, 2, 3 or 5 from a record length of 4000, 6000, 6500 or 8500; otherwise no_file_type.
int fileTypeCode(std::int32_t record_length);

// The records a run may read: those that lie whole inside a file of file_size
// bytes. `warning` explains, without a line end, why fewer records are used than
// the header announces, or that the file is too short to hold its header (fewer
// than 28 bytes, or fewer than its header length when it announces no records);
// it is empty when the header and the file agree.
struct Framing {
    std::int64_t records = 0;
    std::int64_t missing = 0;
    std::string warning;
};
Framing frameRecords(const FileHeader& header, std::int64_t file_size, const char* file_name);

// An input file opened for one pass; closed when it goes out of scope.
struct InputFile {
    std::FILE* stream = nullptr;
    FileHeader header;
    std::int64_t size = 0;
    std::string failure;  // why it could not be opened: "<name>: <reason>"
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (stream != nullptr) std::fclose(stream);
    }
};

// Prints the message for an input file that cannot be opened (or is a directory).
void printInputFileUnopened();

// Opens the file and reads its header and size; false when it cannot be opened,
// with the reason in file.failure. Only a regular file is an input: a FIFO, a
// device or a socket is refused without waiting (the open never blocks).
bool openInputFile(const char* file_name, InputFile& file);

// Visits records 0 .. records-1 in order with the first `prefix_bytes` bytes of
// each (prefix_bytes <= record_length). Records are read whole in large sequential
// chunks; only records longer than a chunk get one positioned read of their prefix.
// Returns false when the file could not be read as framed.
bool forEachRecord(InputFile& file, std::int64_t records, std::size_t prefix_bytes,
                   const std::function<void(std::int64_t, const std::uint8_t*)>& visit);

}  // namespace sonde
