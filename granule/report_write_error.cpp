#include <netcdf.h>

#include <cstdio>

#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"

namespace sonde {

void reportWriteError(int status) {
    std::printf("Error: %s, error num = %d\n", nc_strerror(status), status);
    noteOutputFailure();
}

}  // namespace sonde
