#include <netcdf.h>

#include <cstdio>
#include <cstring>

#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"

namespace sonde {

int defineVariable(int nc_id, const char* name, int type, int num_dims, const int* dim_ids,
                   const char* attribute_name, const char* attribute_text) {
    int var_id = 0;
    int status = nc_def_var(nc_id, name, type, num_dims, dim_ids, &var_id);
    if (status == NC_NOERR && attribute_name != nullptr && attribute_text != nullptr) {
        status = nc_put_att_text(nc_id, var_id, attribute_name, std::strlen(attribute_text),
                                 attribute_text);
    }
    if (status != NC_NOERR) {
        std::printf("\n***ERROR DURING defineVariable:  %s\n\n", name);
        std::printf("Error: %s, error num = %d\n", nc_strerror(status), status);
        std::printf("\nExecution ending.\n\n");
        fatalExit();
    }
    return var_id;
}

}  // namespace sonde
