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
// variable for the whole block. The station id is left to writeStationIds.
void writeRows(int nc_id, int first_row, std::span<const SoundingRow> rows);

// Writes sonde_station_id for every row of the granule in one call (a row with no
// sounding holds the empty id, the string fill value). A string variable written
// piecewise would have every element filled first and each of those fill strings
// removed again from the file's heap when overwritten, which costs far more than
// all the other writes together.
void writeStationIds(int nc_id, std::span<const StationId> ids);

// Writes the netCDF default fill value of its type (NC_FILL_BYTE, NC_FILL_FLOAT...)
// into rows first_row .. end_row - 1 of every variable but the station id: the
// rows that no writing pass reached, which read as the library's fill values.
void writeFillRows(int nc_id, int first_row, int end_row);

// The text of the file_creation_date attribute for a broken-down local time.
std::string formatCreationDate(const std::tm& local_time);

}  // namespace sonde
