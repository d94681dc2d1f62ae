// Framing of a unified sonde file: its header, its file type code and the
// records that lie whole inside the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace sonde {

// The three header words, little-endian int32 at these byte offsets.
inline constexpr int header_length_offset = 8;   // the byte offset of the first record
inline constexpr int record_length_offset = 16;  // bytes per record
inline constexpr int num_records_offset = 24;    // the records the file holds
inline constexpr int header_bytes_read = num_records_offset + 4;  // the header words end at byte 28

// The file type code of each record length the format knows.
struct FileType {
    std::int32_t record_length;
    int code;
};
inline constexpr FileType file_types[] = {{4000, 1}, {6000, 2}, {6500, 3}, {8500, 5}};
inline constexpr int no_file_type = 0;       // a record length with no file type code
inline constexpr int decoded_file_type = 3;  // the only type whose records are decoded
// The date words 35 to 37 end at byte 76: a shorter record holds no sounding.
inline constexpr int min_record_length = 76;

// A day's three input files, in the order a run reads them: each one's role, its
// name, and the day whose file it is, in days from the day to process (the days
// DAY_BEFORE, DAY_TO_PROCESS and DAY_AFTER name when they are in order).
struct DayFile {
    const char* role;
    const char* name;
    int day_offset;
};
inline constexpr DayFile day_files[3] = {{"before", "raob_before.file", -1},
                                         {"day", "raob_baseday.file", 0},
                                         {"after", "raob_after.file", 1}};
inline constexpr const char* day_file_names[3] = {day_files[0].name, day_files[1].name,
                                                  day_files[2].name};

struct FileHeader {
    std::int32_t header_length = 0;  // byte offset of the first record
    std::int32_t record_length = 0;  // bytes per record
    std::int32_t num_records = 0;
};

// The three header words, from the file's first bytes (little-endian int32 at
// byte offsets 8, 16 and 24). Bytes missing from a short file read as 0.
FileHeader parseHeader(std::span<const std::uint8_t> first_bytes);

// 1, 2, 3 or 5 from a record length of 4000, 6000, 6500 or 8500 (file_types);
// otherwise no_file_type.
constexpr int fileTypeCode(std::int32_t record_length) {
    for (const FileType& type : file_types)
        if (type.record_length == record_length) return type.code;
    return no_file_type;
}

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

// What tells one state of a file from another: the same file (device and inode)
// with the same size and modification and change times has not been written since.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An input file opened for one pass; closed when it goes out of scope.
struct InputFile {
    std::FILE* stream = nullptr;
    FileHeader header;
    std::int64_t size = 0;
    FileIdentity identity;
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

// Reads records 0 .. records-1 of a file in order, a run of records at a time,
// into one buffer that serves the whole pass. Whole records (or a start of each
// that is more than an eighth of it) are read several at a time, sequentially,
// in chunks of 128 KiB that stay in the processor's cache between the kernel's
// copy and their use. A small start of each record, such as the date words the
// counting pass looks at, is read alone with one positioned read per record:
// the rest of the record is never copied. On a 38,400-sounding day (57,600
// records of 6,500 bytes) the 76-byte reads took about 0.6 times the processor
// time of reading the files whole, and the run about 4 % less.
struct RecordChunks {
    InputFile* file = nullptr;
    std::int64_t records = 0;  // records to read
    std::int64_t next = 0;     // the index of the next record to read
    std::size_t record_length = 0;
    std::size_t prefix_bytes = 0;  // bytes wanted of each record (<= record_length)
    std::size_t stride = 0;        // bytes from one record to the next in `data`
    std::int64_t per_read = 0;     // records per read
    std::unique_ptr<std::uint8_t[]> data;
    bool failed = false;  // the file could not be read as framed
};

// Prepares the reading of records 0 .. records-1 of the file, with the first
// prefix_bytes (at most the record length) of each.
RecordChunks startRecordChunks(InputFile& file, std::int64_t records, std::size_t prefix_bytes);

// Reads the next run of records into chunks.data; returns how many (0 after the
// last record, or when the file could not be read as framed: chunks.failed).
std::int64_t readRecordChunk(RecordChunks& chunks);

// Reads the listed records (ascending indices, each below the file's framed
// records) whole, a run at a time: consecutive records of the list are read
// together, up to a chunk (128 KiB) per read, with one positioned read per run.
// Returns how many records the run holds (0 after the last, or when the file
// could not be read: failed).
struct ListedRecords {
    InputFile* file = nullptr;
    std::span<const std::int64_t> indices;
    std::size_t next = 0;  // the position in `indices` of the next record to read
    std::size_t record_length = 0;
    std::size_t per_read = 0;
    std::unique_ptr<std::uint8_t[]> data;
    bool failed = false;
};
ListedRecords startListedRecords(InputFile& file, std::span<const std::int64_t> indices);
std::size_t readListedRun(ListedRecords& listed);

// Visits records 0 .. records-1 in order: visit(index, bytes) with the first
// `prefix_bytes` bytes of each (prefix_bytes <= record_length). Returns false
// when the file could not be read as framed.
template <class Visit>
bool forEachRecord(InputFile& file, std::int64_t records, std::size_t prefix_bytes, Visit&& visit) {
    RecordChunks chunks = startRecordChunks(file, records, prefix_bytes);
    for (;;) {
        const std::int64_t first = chunks.next;
        const std::int64_t n = readRecordChunk(chunks);
        if (n == 0) return !chunks.failed;
        const std::uint8_t* record = chunks.data.get();
        for (std::int64_t k = 0; k < n; ++k, record += chunks.stride) visit(first + k, record);
    }
}

}  // namespace sonde
