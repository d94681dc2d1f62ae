// Creation, definition and block writing of the granule sonde.nc.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "sonde/sounding_row.h"

namespace sonde {

// Creates "<output_dir_name>/sonde.nc" (under its temporary name) in netCDF-4
// format and writes the 16 global attributes. Returns the netCDF id, or an id
// that the library rejects when the file cannot be created.
int createOutputFile(const char* output_dir_name, int day_to_process);

// Defines the five dimensions and all 139 variables, filling the dimension ids
// and the variable-id registry.
void defineVariables(int nc_id, int num_collocations);

// Writes a block of consecutive rows starting at first_row: one netCDF call per
// variable for the whole block.
void writeRows(int nc_id, int first_row, std::span<const SoundingRow> rows);

// The text of the file_creation_date attribute for a broken-down local time.
std::string formatCreationDate(const std::tm& local_time);

}  // namespace sonde
