// The writing pass over the day's type-3 files: their selected records decoded
// into rows, block by block, and each block handed to the granule. Decoding runs
// on a thread of its own while the calling thread writes the block before; only
// the calling thread ever calls the netCDF library.
#pragma once

#include <span>

#include "granule/granule.h"
#include "sonde/sonde_passes.h"

namespace sonde {

// Rows are decoded into blocks of this many and each block is written with one
// netCDF call per variable.
inline constexpr int rows_per_block = 1024;

// A type-3 file of the day and the rows its counting pass reserved for it.
struct DecodedFile {
    const char* name;
    int reserved_rows = 0;
    const CountedRecords* counted = nullptr;  // what the counting pass kept, if anything
};

// Writes every record dated day_to_process of the files, in order, into rows 0,
// 1, ... of the granule and their collocation slots, never beyond the rows each
// file's counting pass reserved. After each file, in order: a file that changed
// since it was counted or cannot be read to its end is reported and counted in
// `failures`, and "Num Written" is printed; a file that cannot be opened ends
// the run: -1 is returned then, after its message. Otherwise returns the number
// of rows written.
int writeDecodedRows(int day_to_process, std::span<const DecodedFile> files, Granule& granule,
                     CollocationArrays& collocations, int& failures);

}  // namespace sonde
