#include "driver/writing_pass.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>

#include "publish/output_files.h"
#include "sonde/decode_sounding.h"
#include "sonde/large_buffer.h"
#include "sonde/sonde_passes.h"

namespace sonde {

namespace {

// A block of rows decoded but not yet written, in huge-page memory: rows
// first_row .. first_row + size - 1 of the granule.
struct RowBlock {
    LargeBuffer memory;
    std::span<SoundingRow> rows;
    int first_row = 0;
    std::size_t size = 0;

    RowBlock(std::size_t capacity, int first)
        : memory(capacity * sizeof(SoundingRow)),
          rows(reinterpret_cast<SoundingRow*>(memory.data), capacity),
          first_row(first) {
        std::uninitialized_value_construct(rows.begin(), rows.end());
    }
    bool full() const { return size == rows.size(); }
    std::span<const SoundingRow> filled() const { return rows.first(size); }
};

// Hands the block's rows to the granule and their identity to the collocation
// slots, and starts the next block after them.
void writeBlock(RowBlock& block, Granule& granule, CollocationArrays& collocations) {
    writeRows(granule, block.first_row, block.filled());
    addCollocations(collocations, block.first_row, block.filled());
    block.first_row += static_cast<int>(block.size);
    block.size = 0;
}

}  // namespace

int processSonde03(const char* file_name, int day_to_process, int prev_written, int reserved_rows,
                   Granule& granule, CollocationArrays& collocations, int& failures) {
    RowBlock block(static_cast<std::size_t>(std::clamp(reserved_rows, 1, rows_per_block)),
                   prev_written);
    PassResult pass = forEachSelectedRecord(day_to_process, file_name,
                                            [&](std::int64_t, int order, RecordWords words) {
                                                if (order >= reserved_rows)
                                                    return;  // never beyond the counted rows
                                                decodeSounding(words, block.rows[block.size++]);
                                                if (block.full())
                                                    writeBlock(block, granule, collocations);
                                            });
    if (!pass.opened) {
        printInputFileUnopened();
        fatalExit();
    }
    writeBlock(block, granule, collocations);
    const int num_written = block.first_row;

    if (pass.file_type != decoded_file_type) {
        std::printf("%s changed between counting and writing: its record length is now %d.\n",
                    file_name, pass.record_length);
        ++failures;
    }
    if (!pass.read_whole) {
        std::printf("%s could not be read to its end.\n", file_name);
        ++failures;
    }
    if (pass.selected != reserved_rows) {
        std::printf("%s changed between counting and writing: %d soundings counted, %d found.\n",
                    file_name, reserved_rows, pass.selected);
        ++failures;
    }

    std::printf("Num Written:  %d\n", num_written);
    return num_written;
}

}  // namespace sonde
