// The two passes over a unified sonde file: counting the records dated the day
// to process, and visiting those records of a type-3 file with their words. The
// passes only read; what becomes of the records is up to their caller.
#pragma once

#include <cstdint>
#include <functional>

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
};

// Counts the records dated day_to_process among the whole records of the file.
// Prints the framing warning of a file that disagrees with its header, and a
// warning when the file cannot be read to its end.
PassResult countCollocations(int day_to_process, const char* file_name);

// Called for each selected record: its index in the file, its order among the
// file's selected records (0, 1, ...) and its words.
using SelectedRecordVisitor =
    std::function<void(std::int64_t record, int order, RecordWords words)>;

// Visits, in record order, every whole record dated day_to_process of a file of
// type 3. A file whose record length is not that of type 3 is not read (see
// file_type and record_length of the result). Prints nothing.
PassResult forEachSelectedRecord(int day_to_process, const char* file_name,
                                 const SelectedRecordVisitor& visit);

}  // namespace sonde
