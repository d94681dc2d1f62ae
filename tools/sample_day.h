// Generation of a realistic day of unified sonde files: raob_before.file,
// raob_baseday.file and raob_after.file for a given date, deterministic for a seed.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "sonde/unified_file.h"
#include "tools/sample_stations.h"
#include "tools/unified_file_writer.h"

namespace sonde {

// The suspect values that --with-faults plants, each kind in about one sounding
// in a hundred of the day (at least one of each kind).
enum class SampleFault {
    none,
    limit_word,          // a word at the 16-bit limit, 32767 or -32767
    pressure_order,      // two levels' pressures exchanged: heights out of order
    repeated_level,      // a significant level reported twice
    out_of_bounds,       // a temperature or a mixing ratio no atmosphere has
    two_positions,       // a station launching at the far side of the globe
    duplicate_sounding,  // a sounding written twice
};
inline constexpr int sample_fault_kinds = 6;

struct SampleOptions {
    int day = 20240115;  // yyyymmdd
    std::uint64_t seed = 1;
    int soundings = 120;           // soundings dated the day, over the three files
    int neighbour_soundings = -1;  // soundings of the neighbouring days per file; -1: soundings / 4
    int baseday_percent = 70;      // share of the day's soundings in raob_baseday.file; the
                                   // rest are split evenly between the other two files
    bool overwrite = false;        // replace files of the same names; otherwise never
    bool with_faults = false;      // plant suspect values (SampleFault); none otherwise
};

// The files written: those a run of the converter reads.
inline constexpr const auto& sample_file_names = day_file_names;

// The yyyymmdd of the day `offset` days from `day`.
int shiftDay(int day, int offset);

// One realistic type-3 sounding record of a station at a date and launch time.
RecordData sampleSounding(std::mt19937_64& rng, const std::string& station_id, float latitude,
                          float longitude, int yyyymmdd, int hhmm);

// The same for a station of the sample's station list, at its position at that time.
RecordData sampleSounding(std::mt19937_64& rng, const SampleStation& station, int yyyymmdd,
                          int hhmm);

// Writes the three files into `dir`; returns false, with errno set, when a file cannot
// be written, or when one exists already and options.overwrite is false (EEXIST).
bool writeSampleDay(const std::string& dir, const SampleOptions& options);

// The same with a path for each of the three files (before, baseday, after); a file
// whose path is empty is made but not written, so that the others hold the same
// records as the files writeSampleDay writes.
bool writeSampleFiles(const std::array<std::string, 3>& paths, const SampleOptions& options);

}  // namespace sonde
