#include <netcdf.h>

#include <cstdio>

#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"

namespace sonde {

int writeAttributeShort(int nc_id, const char* name, short value) {
    int status = nc_put_att_short(nc_id, NC_GLOBAL, name, NC_SHORT, 1, &value);
    if (status != NC_NOERR) {
        std::printf(
            "writeAttributeShort: %s in nc_put_att_short call.\nvar/Variable/value = %s / %d;\n",
            nc_strerror(status), name, value);
        noteOutputFailure();
    }
    return status;
}

}  // namespace sonde
