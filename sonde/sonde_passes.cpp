#include "sonde/sonde_passes.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>

#include "granule/granule.h"
#include "granule/output_files.h"
#include "sonde/decode_sounding.h"
#include "sonde/large_buffer.h"
#include "sonde/record.h"
#include "sonde/unified_file.h"

namespace sonde {

namespace {

// Rows are decoded into blocks of this many and each block is written with one
// netCDF call per variable.
constexpr int rows_per_block = 1024;

// The date words (35 to 37) lie in the first 38 words of a record.
constexpr std::size_t date_prefix_bytes = 2 * 38;

[[noreturn]] void inputFileUnopened() {
    printInputFileUnopened();
    fatalExit();
}

std::int32_t dateOfRecord(const std::uint8_t* record) {
    return recordDate(recordWord(record, 35), recordWord(record, 36), recordWord(record, 37));
}

}  // namespace

CollocationArrays allocateCollocationArrays(int num_collocations) {
    auto slots = static_cast<std::size_t>(std::max(num_collocations, 0));
    return CollocationArrays{
        std::vector<std::int32_t>(slots, NC_FILL_INT),
        std::vector<std::int32_t>(slots, NC_FILL_INT), std::vector<float>(slots, NC_FILL_FLOAT),
        std::vector<float>(slots, NC_FILL_FLOAT), std::vector<StationId>(slots, StationId{})};
}

int countCollocations(int day_to_process, const char* file_name, int& file_type) {
    InputFile file;
    if (!openInputFile(file_name, file)) inputFileUnopened();

    int code = fileTypeCode(file.header.record_length);
    if (code != no_file_type) file_type = code;

    Framing framing = frameRecords(file.header, file.size, file_name);
    if (!framing.warning.empty()) std::printf("%s\n", framing.warning.c_str());

    int count = 0;
    bool read = forEachRecord(file, framing.records, date_prefix_bytes,
                              [&](std::int64_t, const std::uint8_t* record) {
                                  if (dateOfRecord(record) == day_to_process) ++count;
                              });
    if (!read) {
        std::printf(
            "Warning: %s could not be read to its end; only %d soundings of it are counted.\n",
            file_name, count);
        noteOutputFailure();
    }
    return count;
}

int processSonde03(const char* file_name, int day_to_process, int nc_id, int prev_written,
                   int reserved_rows, CollocationArrays& collocations) {
    int num_written = prev_written;
    const int row_limit = prev_written + reserved_rows;

    InputFile file;
    if (!openInputFile(file_name, file)) inputFileUnopened();

    int found = 0;
    bool read = true;
    if (file.header.record_length != type3_record_length) {
        std::printf("%s changed between counting and writing: its record length is now %d.\n",
                    file_name, file.header.record_length);
        noteOutputFailure();
    } else {
        Framing framing = frameRecords(file.header, file.size, file_name);
        const auto block_size =
            static_cast<std::size_t>(std::clamp(reserved_rows, 1, rows_per_block));
        LargeBuffer block_memory(block_size * sizeof(SoundingRow));
        std::span<SoundingRow> block(reinterpret_cast<SoundingRow*>(block_memory.data), block_size);
        std::uninitialized_value_construct(block.begin(), block.end());
        int block_first_row = num_written;
        int block_rows = 0;
        std::array<std::int16_t, record_words> words{};

        auto write_record = [&](std::int64_t, const std::uint8_t* record) {
            if (dateOfRecord(record) != day_to_process) return;
            ++found;
            if (num_written >= row_limit) return;  // never beyond the counted rows
            int row = num_written++;
            for (std::size_t k = 0; k < words.size(); ++k) words[k] = recordWord(record, k);
            SoundingRow& decoded = block[static_cast<std::size_t>(block_rows++)];
            decodeSounding(words, decoded);

            auto slot = static_cast<std::size_t>(row);
            collocations.lats[slot] = decoded.latitude;
            collocations.lons[slot] = decoded.longitude;
            collocations.dates[slot] = decoded.date;
            collocations.times[slot] = decoded.time;
            collocations.station_ids[slot] = decoded.sonde_station_id;

            if (block_rows == static_cast<int>(block.size())) {
                writeRows(nc_id, block_first_row, block);
                block_first_row += block_rows;
                block_rows = 0;
            }
        };
        read = forEachRecord(file, framing.records, type3_record_length, write_record);
        writeRows(nc_id, block_first_row,
                  std::span<const SoundingRow>(block.data(), static_cast<std::size_t>(block_rows)));
    }

    if (!read) {
        std::printf("%s could not be read to its end.\n", file_name);
        noteOutputFailure();
    }
    if (found != reserved_rows) {
        std::printf("%s changed between counting and writing: %d soundings counted, %d found.\n",
                    file_name, reserved_rows, found);
        noteOutputFailure();
    }

    std::printf("Num Written:  %d\n", num_written);
    return num_written;
}

}  // namespace sonde
