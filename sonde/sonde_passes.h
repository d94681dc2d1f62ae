// The two passes over a unified sonde file: counting the records dated the day
// to process, and writing the records of a type-3 file into the granule.
#pragma once

#include <cstdint>
#include <vector>

#include "sonde/sounding_row.h"

namespace sonde {

// The latitude, longitude, date and time of every granule row, for the
// collocation index file. Slots that no writing pass fills keep the netCDF
// library's default fill values, as the granule does. The station id of every
// row is kept too, for the granule's one write of sonde_station_id at the end of
// the run; a slot with no sounding holds the empty id.
struct CollocationArrays {
    std::vector<std::int32_t> dates;
    std::vector<std::int32_t> times;
    std::vector<float> lats;
    std::vector<float> lons;
    std::vector<StationId> station_ids;
};
CollocationArrays allocateCollocationArrays(int num_collocations);

// Returns the number of records dated day_to_process and sets file_type to the
// file's type code when its record length has one. A file that cannot be opened
// ends the run.
int countCollocations(int day_to_process, const char* file_name, int& file_type);

// Writes every record of a type-3 file dated day_to_process into rows
// prev_written, prev_written + 1, ... of the open granule, never beyond
// prev_written + reserved_rows (the rows its counting pass reserved). Prints
// "Num Written" and returns the new running row count.
int processSonde03(const char* file_name, int day_to_process, int nc_id, int prev_written,
                   int reserved_rows, CollocationArrays& collocations);

}  // namespace sonde
