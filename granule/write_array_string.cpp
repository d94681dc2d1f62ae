#include <netcdf.h>

#include "granule/netcdf_helpers.h"

namespace sonde {

int writeArrayString(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                     const char** values) {
    int status = nc_put_vara_string(nc_id, var_id, start, count, values);
    if (status != NC_NOERR) reportWriteError(status);
    return status;
}

}  // namespace sonde
