// The writing pass of one type-3 file: its selected records decoded into rows,
// block by block, and each block handed to the granule.
#pragma once

#include "granule/granule.h"

namespace sonde {

// Rows are decoded into blocks of this many and each block is written with one
// netCDF call per variable.
inline constexpr int rows_per_block = 1024;

// Writes every record of a type-3 file dated day_to_process into rows
// prev_written, prev_written + 1, ... of the granule and their collocation slots,
// never beyond prev_written + reserved_rows (the rows its counting pass
// reserved). A file that changed since it was counted, or cannot be read to its
// end, is reported and counted in `failures`; one that cannot be opened ends the
// run. Prints "Num Written" and returns the new running row count.
int processSonde03(const char* file_name, int day_to_process, int prev_written, int reserved_rows,
                   Granule& granule, CollocationArrays& collocations, int& failures);

}  // namespace sonde
