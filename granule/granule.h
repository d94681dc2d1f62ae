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

#include "granule/granule_options.h"
#include "granule/netcdf_helpers.h"
#include "schema/schema.h"
#include "sonde/large_buffer.h"
#include "sonde/sounding_row.h"

namespace sonde {

// What a --cf granule says of where it comes from: the command line, the
// program's version and the input files.
struct CfProvenance {
    std::string command_line;
    std::string version;
    std::string sources;
};

// The one-value-a-row columns (the variables of the Num_Collocations dimension
// alone) of consecutive rows that blocks brought but that are not written yet:
// each such column of a block is a few kilobytes, and the library's work for
// one write of it, mostly its sieve buffer's reading and writing back 64 KiB
// around it, cost more than the values; kept for up to `capacity` rows, they are
// written in runs that many times longer. Column v at offsets[v], row r's value
// at offsets[v] + r * its bytes; the profile columns of a block are written at once.
struct PendingRows {
    std::vector<std::byte> bytes;
    std::array<std::size_t, num_granule_variables> offsets{};
    std::size_t capacity = 0;  // rows; 0 until the first block comes
    std::size_t size = 0;      // rows kept
    int first_row = 0;         // the granule row of the first row kept
};

// Rows of one-value-a-row columns kept at most before they are written.
inline constexpr std::size_t max_pending_rows = 8192;

// An open granule: its netCDF id, its dimension ids (indexed by Dims) and its
// variable ids (indexed like granuleVariables()), set once by defineVariables.
struct Granule {
    int nc_id = -1;    // -1: the file could not be created
    NcStatus created;  // the creation's status: a failed one is reported at the first definition
    std::array<int, num_dims> dim_ids{};
    std::array<int, num_granule_variables> var_ids{};
    int failures = 0;  // failed attribute writes, value writes and closes so far
    // Storage filters of every variable but the string one: no_deflate, or
    // shuffle and deflate at this level (0-9).
    int deflate_level = no_deflate;
    // --cf: the CF view's attributes, the launch_time variable (its id, after
    // the table's variables) and the missing markers in the rows no pass reaches.
    bool cf = false;
    int launch_time_id = -1;
    // --cf: the provenance of the global attributes (set before defineVariables),
    // the ids of the added variables, and what the written rows hold for the
    // profile ids, the time coverage and the bounds written when the granule closes.
    CfProvenance provenance;
    int day = 0;
    int profile_id_id = -1;
    int profile_number_id = -1;
    std::vector<std::string> station_ids;  // without padding, "" in rows not written
    std::vector<double> launch_times;      // missing_double in rows not written
    std::vector<float> latitudes, longitudes;

    // Said before each failure message (netcdf_helpers.h), as its creation was given.
    FailureReason reason;

    int num_rows = 0;  // the rows of the granule (Num_Collocations), set by defineVariables
    PendingRows pending;
};

// Creates the granule at `path` in netCDF-4 format, in no-fill mode, and writes
// the global attributes of global_attributes. When the file cannot be created, nc_id stays -1 and
// the first variable definition reports it with the library's reason (`created`).
Granule createOutputFile(const char* path, int day_to_process, const FailureReason& reason = {});

// The granule of a run that could not even hand the file to the library (its
// directory could not be made or written; the system's reason, `error`, has been
// printed): the first variable definition reports that sonde.nc could not be
// created, with that error number.
Granule uncreatedGranule(int error, const FailureReason& reason = {});

// Defines the five dimensions and every variable of the table in one sequence, with
// the granule's deflate level (with --cf: the CF view's attributes and
// launch_time). String variables get a fill value that takes no room in the
// file's heap, the header staying as it was (defineStringsWithoutHeapFill).
// Returns false after a failed definition (its message printed):
// the run must end.
bool defineVariables(Granule& granule, int num_collocations);

// A block of consecutive granule rows laid out as the library takes them: one
// buffer per variable of the table (indexed like granuleVariables()), row r's
// values at [r * count, (r + 1) * count), in the variable's own type. Filling a
// block calls no netCDF function, so one thread can fill a block while another
// writes the one before.
struct ColumnBlock {
    LargeBuffer memory;
    std::array<std::byte*, num_granule_variables> columns{};
    std::size_t capacity = 0;
    std::size_t size = 0;  // rows filled so far
    int first_row = 0;     // the granule row of the block's first row

    explicit ColumnBlock(std::size_t rows);
    bool full() const { return size == capacity; }
};

// Appends one row to the block (which must not be full) and returns where its
// values go; the caller writes every one of them.
RowSlots appendRow(ColumnBlock& block);

// Writes the block's rows: one netCDF call per profile variable for the whole
// block; the one-value-a-row columns, the station ids among them, are kept in
// granule.pending and written with those of the blocks that follow, up to
// max_pending_rows rows at a time (writePendingRows). Blocks come in row order.
// Nothing is written once a write of the granule has failed (granule.failures >
// 0), which ends the writing. Each station id is one object of the file's global
// heap; the storage holds no fill strings to remove first (see defineVariables),
// so a row costs the same whatever the size of the day.
void writeBlock(Granule& granule, const ColumnBlock& block);

// Writes the rows kept in granule.pending (with --cf, their launch times too);
// closeGranule does it first.
void writePendingRows(Granule& granule);

// Writes the netCDF default fill value of its type (NC_FILL_BYTE, NC_FILL_FLOAT...)
// (nothing once a write has failed)
// into rows first_row .. end_row - 1 of every variable but the station id: the
// rows that no writing pass reached, which read as the library's fill values.
// With --cf they hold the converter's missing marker instead (the variable's
// _FillValue there), and launch_time's marker.
// The station id's rows get the empty string, which they would read as under the
// library's default fill value for strings (the granule's string variables keep
// no fill strings in the file: see defineVariables).
void writeFillRows(Granule& granule, int first_row, int end_row);

// Closes the granule (with --cf, after writing the profile ids, the profile
// numbers and the global attributes of time coverage and position bounds); a failed close is
// printed and counted, unless an earlier failure was (the close then fails for the same reason).
void closeGranule(Granule& granule);

// The text of the file_creation_date attribute for a broken-down local time.
std::string formatCreationDate(const std::tm& local_time);

// ---- The collocation index file ----

// The latitude, longitude, date and time of every granule row, for the
// collocation index file. Slots that no writing pass fills keep the netCDF
// library's default fill values, as the granule does.
struct CollocationArrays {
    std::vector<std::int32_t> dates;
    std::vector<std::int32_t> times;
    std::vector<float> lats;
    std::vector<float> lons;
};
CollocationArrays allocateCollocationArrays(int num_collocations);

// Keeps the identity of the block's rows in their slots (from the block's first row on).
void addCollocations(CollocationArrays& collocations, const ColumnBlock& block);

// Writes the collocation index file at `path` with a Num_Collocations dimension
// of one element per slot. A failed write, a file that cannot be created or a
// failed close is printed and added to `failures`; the first failure ends the
// writing (the file is closed without a further message). Returns false after a failed
// definition (its message printed): the run must end.
bool createCollocationInfo(const char* path, const CollocationArrays& collocations, int& failures,
                           const FailureReason& reason = {});

}  // namespace sonde
