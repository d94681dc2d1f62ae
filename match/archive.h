// Reading the converter's output for sonde-match: the collocation index file of a
// day (position, date and time of every granule row) and station ids of sonde.nc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "publish/day_protocol.h"

namespace sonde::match {

// The four variables of a Collocation_Info.nc, one element per granule row, with
// the fill value each variable reads as where nothing was written (its _FillValue
// attribute, else the library's default).
struct IndexRows {
    std::vector<float> latitude, longitude;
    std::vector<std::int32_t> date, time;
    float latitude_fill = 0, longitude_fill = 0;
    std::int32_t date_fill = 0, time_fill = 0;
};

// Reads the index file at path; returns an empty string, or what went wrong.
std::string readIndexFile(const std::string& path, IndexRows& rows);

// The granule of a day as it was when its index file was read: a later read of
// the granule must find the same file, or the pair has changed meanwhile.
struct GranuleId {
    std::uint64_t device = 0, inode = 0;
};

// Holds the day's pair lock for reading while it lives: the converter takes it for
// writing only while it changes the day's final names, so both files opened
// meanwhile belong to one pair. Needs only read access to the day's lock file; a
// day without one (never written by a locking converter) is read unlocked. A lock
// file that cannot be opened (another user's without read access, a symbolic
// link) gives one note on `notes` and the day is read unlocked.
//
// While a run holds the lock for writing, the reader says once on `notes` what it
// waits for, then waits at most wait_seconds; past that `error` says so (and no
// lock is held). Waiting is done by trying again every few milliseconds, so the
// bound holds without signals.
struct DayReadLock {
    int fd = -1;
    std::string error;  // not empty: the lock was not taken, and why
    DayReadLock(const std::string& day_directory, double wait_seconds, std::FILE* notes);
    ~DayReadLock();
    DayReadLock(const DayReadLock&) = delete;
    DayReadLock& operator=(const DayReadLock&) = delete;
};

// The name of a commit or roll-back journal in the day directory ("" when there is
// none): the day's pair is being put in place, or was left half-way by a killed
// run, and must not be read until the converter's next run of the day settles it.
std::string unsettledJournal(const std::string& day_directory);

// The granule's identity at path ("" or what went wrong).
std::string granuleId(const std::string& path, GranuleId& id);

// Reads sonde_station_id of the given rows (ascending, no repeats) of the granule at
// path into ids (same order), trailing blanks removed; returns an empty string, or
// what went wrong.
std::string readStationIds(const std::string& path, const std::vector<std::size_t>& rows,
                           std::vector<std::string>& ids);

// The level profiles of a granule's rows that a balloon's position at a pressure is
// read from: pressure and the three balloon drift variables, `levels` values a row
// (row r's from r * levels), as the granule holds them.
struct DriftProfiles {
    std::size_t rows = 0, levels = 0;
    std::vector<float> pressure, latitude, longitude, time_delta;
};

// Reads the drift profiles of the granule at path; returns an empty string, or what
// went wrong.
std::string readDriftProfiles(const std::string& path, DriftProfiles& profiles);

}  // namespace sonde::match
