#include "sonde/unified_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sonde/record.h"

namespace sonde {

namespace {

std::int32_t int32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t at = offset + i;
        std::uint32_t byte = at < bytes.size() ? bytes[at] : 0;
        value |= byte << (8 * i);
    }
    return static_cast<std::int32_t>(value);
}

// Records of up to this many bytes are read several at a time in chunks of this size.
constexpr std::size_t chunk_bytes = std::size_t{128} << 10;
// A wanted start of a record no longer than this fraction of it (1/8) is read
// alone, record by record, rather than with the whole record.
constexpr std::size_t prefix_read_ratio = 8;

// The records of the decoded type are the records the decoder reads.
static_assert(fileTypeCode(type3_record_length) == decoded_file_type,
              "a type-3 record is the decoder's record length");

}  // namespace

FileHeader parseHeader(std::span<const std::uint8_t> first_bytes) {
    return FileHeader{int32At(first_bytes, header_length_offset),
                      int32At(first_bytes, record_length_offset),
                      int32At(first_bytes, num_records_offset)};
}

Framing frameRecords(const FileHeader& header, std::int64_t file_size, const char* file_name) {
    Framing framing;
    char text[256];
    // A header whose count disagrees with the whole records the file holds: the count is
    // kept, and the warning gives both.
    auto sayCountDisagrees = [&](std::int64_t whole) {
        std::snprintf(text, sizeof text,
                      "Warning: %s holds %lld whole records, but its header counts %d; only "
                      "the counted records are used.",
                      file_name, static_cast<long long>(whole), header.num_records);
        framing.warning = text;
    };
    if (file_size < header_bytes_read ||
        (header.num_records <= 0 && file_size < header.header_length)) {
        // An empty file (a failed transfer) or a cut header: no header words to trust.
        std::snprintf(text, sizeof text,
                      "Warning: %s is too short to hold its header (%lld bytes); it holds no "
                      "records.",
                      file_name, static_cast<long long>(file_size));
        framing.missing = std::max(0, header.num_records);
        framing.warning = text;
        return framing;
    }
    if (header.num_records <= 0 && header.header_length >= 0 &&
        header.record_length >= min_record_length) {
        // A count of none in a file that holds records.
        std::int64_t whole = (file_size - header.header_length) / header.record_length;
        if (whole > 0) {
            sayCountDisagrees(whole);
        }
        return framing;
    }
    if (header.num_records <= 0) return framing;
    if (header.header_length < 0 || header.record_length < min_record_length) {
        std::snprintf(text, sizeof text,
                      "Warning: %s: its header (header length %d, record length %d) describes no "
                      "readable records; none of its %d records is used.",
                      file_name, header.header_length, header.record_length, header.num_records);
        framing.missing = header.num_records;
        framing.warning = text;
        return framing;
    }
    std::int64_t space = std::max<std::int64_t>(0, file_size - header.header_length);
    std::int64_t whole = space / header.record_length;
    framing.records = std::min<std::int64_t>(header.num_records, whole);
    framing.missing = header.num_records - framing.records;
    if (framing.missing > 0) {
        std::snprintf(text, sizeof text,
                      "Warning: %s is shorter than its header says: %lld of its %d records are "
                      "missing; only the %lld whole records are used.",
                      file_name, static_cast<long long>(framing.missing), header.num_records,
                      static_cast<long long>(framing.records));
        framing.warning = text;
    } else if (whole > header.num_records) {
        // Records beyond the count.
        sayCountDisagrees(whole);
    }
    return framing;
}

void printInputFileUnopened() {
    std::puts("\n\nThe input file could not be opened.");
    std::puts("Execution ending.\n");
}

namespace {

bool refuseInput(InputFile& file, const char* file_name, const char* reason) {
    file.failure = std::string(file_name) + ": " + reason;
    return false;
}

}  // namespace

bool openInputFile(const char* file_name, InputFile& file) {
    // O_NONBLOCK: opening a FIFO with no writer would wait for one for ever.
    int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat info {};
        if (error == ENXIO && stat(file_name, &info) == 0 && !S_ISREG(info.st_mode))
            return refuseInput(file, file_name, "not a regular file");  // a socket
        return refuseInput(file, file_name, std::strerror(error));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        return refuseInput(file, file_name, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        // A directory opens for reading on Linux but holds no records; a FIFO or a
        // device would be read without end, or block.
        close(fd);
        return refuseInput(file, file_name,
                           S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.identity = {static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size),
                     info.st_mtim.tv_sec * std::int64_t{1000000000} + info.st_mtim.tv_nsec,
                     info.st_ctim.tv_sec * std::int64_t{1000000000} + info.st_ctim.tv_nsec};
    file.stream = fdopen(fd, "rb");
    if (file.stream == nullptr) {
        int error = errno;
        close(fd);
        return refuseInput(file, file_name, std::strerror(error));
    }
    std::uint8_t first[header_bytes_read] = {};
    std::size_t got = std::fread(first, 1, sizeof first, file.stream);
    file.header = parseHeader(std::span<const std::uint8_t>(first, got));
    if (fseeko(file.stream, 0, SEEK_END) != 0) return false;
    file.size = ftello(file.stream);
    return file.size >= 0;
}

RecordChunks startRecordChunks(InputFile& file, std::int64_t records, std::size_t prefix_bytes) {
    RecordChunks chunks;
    chunks.file = &file;
    chunks.records = std::max<std::int64_t>(records, 0);
    if (chunks.records == 0) return chunks;
    chunks.record_length = static_cast<std::size_t>(file.header.record_length);
    chunks.prefix_bytes = std::min(prefix_bytes, chunks.record_length);
    if (chunks.prefix_bytes * prefix_read_ratio <= chunks.record_length) {
        // A small start of each record: one positioned read of it, so that the
        // bytes nobody looks at are never copied.
        chunks.stride = chunks.prefix_bytes;
        chunks.per_read = std::min(
            static_cast<std::int64_t>(std::max<std::size_t>(1, chunk_bytes / chunks.stride)),
            chunks.records);
    } else {
        // Whole records, several at a time, sequentially.
        chunks.stride = chunks.record_length;
        chunks.per_read = std::min(
            static_cast<std::int64_t>(std::max<std::size_t>(1, chunk_bytes / chunks.record_length)),
            chunks.records);
        if (fseeko(file.stream, file.header.header_length, SEEK_SET) != 0) chunks.failed = true;
    }
    chunks.data.reset(new std::uint8_t[static_cast<std::size_t>(chunks.per_read) * chunks.stride]);
    return chunks;
}

namespace {

// Reads `bytes` at `at` whole, across interrupted and short reads; false when
// the file ends first or cannot be read.
bool readWhole(int fd, std::uint8_t* into, std::size_t bytes, off_t at) {
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t r = pread(fd, into + got, bytes - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

std::int64_t readRecordChunk(RecordChunks& chunks) {
    if (chunks.failed || chunks.next >= chunks.records) return 0;
    const std::int64_t n = std::min(chunks.per_read, chunks.records - chunks.next);
    if (chunks.stride == chunks.record_length) {
        const std::size_t bytes = static_cast<std::size_t>(n) * chunks.stride;
        if (std::fread(chunks.data.get(), 1, bytes, chunks.file->stream) != bytes)
            chunks.failed = true;
    } else {
        const int fd = fileno(chunks.file->stream);
        for (std::int64_t k = 0; k < n && !chunks.failed; ++k) {
            const off_t at =
                chunks.file->header.header_length +
                static_cast<off_t>(chunks.next + k) * static_cast<off_t>(chunks.record_length);
            chunks.failed =
                !readWhole(fd, chunks.data.get() + static_cast<std::size_t>(k) * chunks.stride,
                           chunks.stride, at);
        }
    }
    if (chunks.failed) return 0;
    chunks.next += n;
    return n;
}

ListedRecords startListedRecords(InputFile& file, std::span<const std::int64_t> indices) {
    ListedRecords listed;
    listed.file = &file;
    listed.indices = indices;
    listed.record_length = static_cast<std::size_t>(std::max(file.header.record_length, 1));
    listed.per_read = std::max<std::size_t>(1, chunk_bytes / listed.record_length);
    if (!indices.empty())
        listed.data.reset(new std::uint8_t[listed.per_read * listed.record_length]);
    return listed;
}

std::size_t readListedRun(ListedRecords& listed) {
    if (listed.failed || listed.next >= listed.indices.size()) return 0;
    const std::int64_t first = listed.indices[listed.next];
    std::size_t n = 1;
    while (n < listed.per_read && listed.next + n < listed.indices.size() &&
           listed.indices[listed.next + n] == first + static_cast<std::int64_t>(n))
        ++n;
    const std::size_t bytes = n * listed.record_length;
    const off_t at = listed.file->header.header_length +
                     static_cast<off_t>(first) * static_cast<off_t>(listed.record_length);
    if (!readWhole(fileno(listed.file->stream), listed.data.get(), bytes, at)) {
        listed.failed = true;
        return 0;
    }
    listed.next += n;
    return n;
}

}  // namespace sonde
