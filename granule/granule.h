// The granule sonde.nc and the collocation index file: the program's only netCDF
// output. Every failed attribute or value write is printed and counted in the
// open file's value; a failed definition is printed and ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "granule/schema.h"
#include "sonde/sounding_row.h"

namespace sonde {

// An open granule: its netCDF id, its dimension ids (indexed by Dims) and its
// variable ids (indexed like granuleVariables()), set once by defineVariables.
struct Granule {
    int nc_id = -1;  // -1: the file could not be created
    std::array<int, num_dims> dim_ids{};
    std::array<int, num_granule_variables> var_ids{};
    int failures = 0;  // failed attribute writes, value writes and closes so far
};

// Creates the granule at `path` in netCDF-4 format, in no-fill mode, and writes
// the 16 global attributes. When the file cannot be created, nc_id stays -1 and
// the first variable definition reports it.
Granule createOutputFile(const char* path, int day_to_process);

// Defines the five dimensions and all 139 variables in one sequence. Returns
// false after a failed definition (its message printed): the run must end.
bool defineVariables(Granule& granule, int num_collocations);

// Writes a block of consecutive rows starting at first_row: one netCDF call per
// variable for the whole block. The station id is left to writeStationIds.
void writeRows(Granule& granule, int first_row, std::span<const SoundingRow> rows);

// Writes sonde_station_id for every row of the granule in one call (a row with no
// sounding holds the empty id, the string fill value). A string variable written
// piecewise would have every element filled first and each of those fill strings
// removed again from the file's heap when overwritten, which costs far more than
// all the other writes together.
void writeStationIds(Granule& granule, std::span<const StationId> ids);

// Writes the netCDF default fill value of its type (NC_FILL_BYTE, NC_FILL_FLOAT...)
// into rows first_row .. end_row - 1 of every variable but the station id: the
// rows that no writing pass reached, which read as the library's fill values.
void writeFillRows(Granule& granule, int first_row, int end_row);

// Closes the granule; a failed close is printed and counted.
void closeGranule(Granule& granule);

// The text of the file_creation_date attribute for a broken-down local time.
std::string formatCreationDate(const std::tm& local_time);

// ---- The collocation index file ----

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

// Keeps the identity of rows first_row, first_row + 1, ... in their slots.
void addCollocations(CollocationArrays& collocations, int first_row,
                     std::span<const SoundingRow> rows);

// Writes the collocation index file at `path` with a Num_Collocations dimension
// of one element per slot. Failed writes, a file that cannot be created and a
// failed close are printed and added to `failures`. Returns false after a failed
// definition (its message printed): the run must end.
bool createCollocationInfo(const char* path, const CollocationArrays& collocations, int& failures);

}  // namespace sonde
