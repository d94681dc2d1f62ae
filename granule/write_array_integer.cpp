#include <netcdf.h>

#include "granule/netcdf_helpers.h"

namespace sonde {

int writeArrayInteger(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                      const std::int32_t* values) {
    int status = nc_put_vara_int(nc_id, var_id, start, count, values);
    if (status != NC_NOERR) reportWriteError(status);
    return status;
}

}  // namespace sonde
