#include <netcdf.h>

#include "granule/netcdf_helpers.h"

namespace sonde {

int writeArrayShort(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                    const std::int16_t* values) {
    int status = nc_put_vara_short(nc_id, var_id, start, count, values);
    if (status != NC_NOERR) reportWriteError(status);
    return status;
}

}  // namespace sonde
