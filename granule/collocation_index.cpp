#include <netcdf.h>

#include <algorithm>
#include <cstdio>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"

namespace sonde {

CollocationArrays allocateCollocationArrays(int num_collocations) {
    auto slots = static_cast<std::size_t>(std::max(num_collocations, 0));
    return CollocationArrays{std::vector<std::int32_t>(slots, NC_FILL_INT),
                             std::vector<std::int32_t>(slots, NC_FILL_INT),
                             std::vector<float>(slots, NC_FILL_FLOAT),
                             std::vector<float>(slots, NC_FILL_FLOAT)};
}

void addCollocations(CollocationArrays& collocations, int first_row,
                     std::span<const SoundingRow> rows) {
    auto slot = static_cast<std::size_t>(first_row);
    for (const SoundingRow& row : rows) {
        collocations.lats[slot] = row.latitude;
        collocations.lons[slot] = row.longitude;
        collocations.dates[slot] = row.date;
        collocations.times[slot] = row.time;
        ++slot;
    }
}

bool createCollocationInfo(const char* path, const CollocationArrays& collocations, int& failures) {
    int ci_id = 0;
    if (nc_create(path, NC_NETCDF4 | NC_NOCLOBBER, &ci_id) != NC_NOERR) {
        std::puts("The collocation index file could not be created.");
        ++failures;
        return true;
    }

    failures += failed(writeAttributeShort(ci_id, "Baseline_Data_Type", 0));
    failures += failed(writeAttributeText(ci_id, "Baseline_Platform", "Radiosonde"));
    failures += failed(writeAttributeShort(ci_id, "Baseline_Platform_ID", 0));

    const std::size_t num_collocations = collocations.dates.size();
    int dim_ids[1] = {0};
    int vid_coll_lat = 0;
    int vid_coll_lon = 0;
    int vid_coll_date = 0;
    int vid_coll_time = 0;
    if (defineDimension(ci_id, "Num_Collocations", num_collocations, dim_ids[0]) != NC_NOERR ||
        defineVariable(ci_id, "latitude", NC_FLOAT, 1, dim_ids, "units", "degrees_north",
                       vid_coll_lat) != NC_NOERR ||
        defineVariable(ci_id, "longitude", NC_FLOAT, 1, dim_ids, "units", "degrees_east",
                       vid_coll_lon) != NC_NOERR ||
        defineVariable(ci_id, "date", NC_INT, 1, dim_ids, "format", "yyyymmdd", vid_coll_date) !=
            NC_NOERR ||
        defineVariable(ci_id, "time", NC_INT, 1, dim_ids, "format", "hhmmss", vid_coll_time) !=
            NC_NOERR)
        return false;

    if (num_collocations > 0) {
        const std::size_t start[1] = {0};
        const std::size_t count[1] = {num_collocations};
        failures +=
            failed(writeArrayFloat(ci_id, vid_coll_lat, start, count, collocations.lats.data()));
        failures +=
            failed(writeArrayFloat(ci_id, vid_coll_lon, start, count, collocations.lons.data()));
        failures += failed(
            writeArrayInteger(ci_id, vid_coll_date, start, count, collocations.dates.data()));
        failures += failed(
            writeArrayInteger(ci_id, vid_coll_time, start, count, collocations.times.data()));
    }

    failures += failed(closeFile(ci_id, "collocation index file"));
    return true;
}

}  // namespace sonde
