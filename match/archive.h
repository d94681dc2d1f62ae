// Reading the converter's output for sonde-match: the collocation index file of a
// day (position, date and time of every granule row) and station ids of sonde.nc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Reads sonde_station_id of the given rows (ascending, no repeats) of the granule at
// path into ids (same order), trailing blanks removed; returns an empty string, or
// what went wrong.
std::string readStationIds(const std::string& path, const std::vector<std::size_t>& rows,
                           std::vector<std::string>& ids);

}  // namespace sonde::match
