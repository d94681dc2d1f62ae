#include <netcdf.h>

#include <cstdio>
#include <cstring>

#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"

namespace sonde {

int writeAttributeText(int nc_id, const char* name, const char* value) {
    int status = nc_put_att_text(nc_id, NC_GLOBAL, name, std::strlen(value), value);
    if (status != NC_NOERR) {
        std::printf(
            "writeAttributeText: %s in nc_put_att_text call.\nVariable/value pair = %s / %s;\n",
            nc_strerror(status), name, value);
        noteOutputFailure();
    }
    return status;
}

}  // namespace sonde
