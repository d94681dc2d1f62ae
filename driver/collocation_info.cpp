#include <netcdf.h>

#include <cstdio>
#include <string>

#include "driver/run_day.h"
#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"
#include "granule/registry.h"

namespace sonde {

void createCollocationInfo(int day_to_process, int num_collocations,
                           const CollocationArrays& collocations) {
    std::string path =
        beginOutputFile("out.dir/" + std::to_string(day_to_process) + "/Collocation_Info.nc");
    int ci_id = 0;
    if (nc_create(path.c_str(), NC_NETCDF4, &ci_id) != NC_NOERR) {
        std::puts("The collocation index file could not be created.");
        noteOutputFailure();
        return;
    }

    writeAttributeShort(ci_id, "Baseline_Data_Type", 0);
    writeAttributeText(ci_id, "Baseline_Platform", "Radiosonde");
    writeAttributeShort(ci_id, "Baseline_Platform_ID", 0);

    int dim_id = 0;
    nc_def_dim(ci_id, "Num_Collocations", static_cast<std::size_t>(num_collocations), &dim_id);
    dimid_scalar[0] = dim_id;

    int vid_coll_lat =
        defineVariable(ci_id, "latitude", NC_FLOAT, 1, dimid_scalar, "units", "degrees_north");
    int vid_coll_lon =
        defineVariable(ci_id, "longitude", NC_FLOAT, 1, dimid_scalar, "units", "degrees_east");
    int vid_coll_date =
        defineVariable(ci_id, "date", NC_INT, 1, dimid_scalar, "format", "yyyymmdd");
    int vid_coll_time = defineVariable(ci_id, "time", NC_INT, 1, dimid_scalar, "format", "hhmmss");

    if (num_collocations > 0) {
        const std::size_t start[1] = {0};
        const std::size_t count[1] = {static_cast<std::size_t>(num_collocations)};
        writeArrayFloat(ci_id, vid_coll_lat, start, count, collocations.lats.data());
        writeArrayFloat(ci_id, vid_coll_lon, start, count, collocations.lons.data());
        writeArrayInteger(ci_id, vid_coll_date, start, count, collocations.dates.data());
        writeArrayInteger(ci_id, vid_coll_time, start, count, collocations.times.data());
    }

    int status = nc_close(ci_id);
    if (status != NC_NOERR) {
        std::printf("The collocation index file could not be closed: %s\n", nc_strerror(status));
        noteOutputFailure();
    }
}

}  // namespace sonde
