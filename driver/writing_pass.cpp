#include "driver/writing_pass.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stop_token>
#include <thread>
#include <utility>

#include "driver/hand_off.h"
#include "sonde/decode_sounding.h"
#include "sonde/sonde_passes.h"

namespace sonde {

namespace {

// A block on its way from the decoding thread to the writing one. The last block
// of a file (possibly empty) also carries what the pass over that file found; a
// block that carries an error is the last of all.
struct Handed {
    ColumnBlock block;
    bool ends_file = false;
    PassResult pass;
    std::exception_ptr error;

    explicit Handed(std::size_t rows) : block(rows) {}
};

// The decoding thread's next block to fill, starting at granule row first_row;
// nullptr once the writing thread asked it to stop.
Handed* takeEmpty(HandOff<Handed>& hand_off, std::stop_token stop, int first_row) {
    Handed* handed = hand_off.takeEmpty(stop);
    if (handed == nullptr) return nullptr;
    handed->block.size = 0;
    handed->block.first_row = first_row;
    handed->ends_file = false;
    handed->pass = PassResult{};
    return handed;
}

// The decoding thread: every selected record of the files, in order, decoded
// straight into the rows of blocks. Ends after a file that cannot be opened,
// after an error (handed over with the block it was filling), or when asked to stop.
void decodeFiles(std::stop_token stop, int day_to_process, std::span<const DecodedFile> files,
                 HandOff<Handed>& hand_off) {
    int next_row = 0;
    Handed* handed = takeEmpty(hand_off, stop, next_row);
    if (handed == nullptr) return;
    try {
        for (const DecodedFile& file : files) {
            PassResult pass = forEachSelectedRecord(
                day_to_process, file.name,
                [&](std::int64_t, int order, RecordWords words) {
                    if (handed == nullptr || order >= file.reserved_rows)
                        return;  // stopping, or never beyond the counted rows
#ifdef SONDE_BENCH_NO_DECODING
                    decodeIdentity(words, appendRow(handed->block));  // the floor: bench/run
#else
                    decodeSounding(words, appendRow(handed->block));
#endif
                    ++next_row;
                    if (handed->block.full()) {
                        hand_off.passFilled(handed);
                        handed = takeEmpty(hand_off, stop, next_row);
                    }
                },
                file.counted);
            if (handed == nullptr) return;
            handed->ends_file = true;
            handed->pass = pass;
            hand_off.passFilled(handed);
            if (!pass.opened) return;
            handed = takeEmpty(hand_off, stop, next_row);
            if (handed == nullptr) return;
        }
        hand_off.giveBack(handed);
    } catch (...) {
        if (handed == nullptr) return;  // stopping: nobody waits for a block
        handed->error = std::current_exception();
        hand_off.passFilled(handed);
    }
}

// What the writing thread says once a file's blocks are written.
void reportFile(const DecodedFile& file, const PassResult& pass, int num_written, int& failures) {
    if (pass.file_type != decoded_file_type) {
        std::printf("%s changed between counting and writing: its record length is now %d.\n",
                    file.name, pass.record_length);
        ++failures;
    }
    if (!pass.read_whole) {
        std::printf("%s could not be read to its end.\n", file.name);
        ++failures;
    }
    if (pass.selected != file.reserved_rows) {
        std::printf("%s changed between counting and writing: %d soundings counted, %d found.\n",
                    file.name, file.reserved_rows, pass.selected);
        ++failures;
    }
    std::printf("Num Written:  %d\n", num_written);
}

}  // namespace

int writeDecodedRows(int day_to_process, std::span<const DecodedFile> files, Granule& granule,
                     CollocationArrays& collocations, int& failures) {
    if (files.empty()) return 0;
    int reserved = 0;
    for (const DecodedFile& file : files) reserved += file.reserved_rows;
    const auto block_rows = static_cast<std::size_t>(std::clamp(reserved, 1, rows_per_block));

    // Two blocks: the decoding thread fills one while this thread writes the other.
    Handed first(block_rows), second(block_rows);
    HandOff<Handed> hand_off({&first, &second});

    int num_written = 0;
    // Declared after the blocks: on any way out of this function the thread is
    // asked to stop and joined before the blocks go.
    std::jthread decoder = startFillingThread(
        [&](std::stop_token stop) { decodeFiles(stop, day_to_process, files, hand_off); });
    for (const DecodedFile& file : files) {
        for (;;) {
            Handed* handed = hand_off.takeFilled();
            if (handed->error) {
                decoder.join();
                std::rethrow_exception(handed->error);
            }
            writeBlock(granule, handed->block);
            addCollocations(collocations, handed->block);
            num_written += static_cast<int>(handed->block.size);
            const bool ends_file = handed->ends_file;
            const PassResult pass = handed->pass;
            hand_off.giveBack(handed);
            if (!ends_file) continue;
            if (!pass.opened) {
                decoder.join();
                printInputFileUnopened();
                std::printf("%s\n", pass.failure.c_str());
                return -1;
            }
            reportFile(file, pass, num_written, failures);
            break;
        }
    }
    decoder.join();
    return num_written;
}

}  // namespace sonde
