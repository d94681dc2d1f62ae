#include <netcdf.h>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "granule/registry.h"
#include "granule/schema.h"

namespace sonde {

namespace {

struct DimensionList {
    int count;
    const int* ids;
};

DimensionList dimensionList(Dims dims) {
    switch (dims) {
        case Dims::scalar:
            return {1, dimid_scalar};
        case Dims::levels:
            return {2, dimid_levels};
        case Dims::lpw:
            return {2, dimid_lpw};
        case Dims::tropo:
            return {2, dimid_tropo};
        case Dims::fcst:
            return {2, dimid_fcst};
    }
    return {1, dimid_scalar};
}

}  // namespace

void defineVariables(int nc_id, int num_collocations) {
    // A length of 0 is the library's unlimited length.
    nc_def_dim(nc_id, "Num_Collocations", static_cast<std::size_t>(num_collocations), &scalar_dim);
    nc_def_dim(nc_id, "Levels", num_levels, &dim_levels);
    nc_def_dim(nc_id, "LPW_Layers", num_lpw_layers, &dim_lpw);
    nc_def_dim(nc_id, "Tropopause_Levels", num_tropo_levels, &dim_tropo);
    nc_def_dim(nc_id, "GFS_Levels", num_gfs_levels, &dim_fcst);

    dimid_scalar[0] = scalar_dim;
    dimid_levels[0] = scalar_dim;
    dimid_levels[1] = dim_levels;
    dimid_lpw[0] = scalar_dim;
    dimid_lpw[1] = dim_lpw;
    dimid_tropo[0] = scalar_dim;
    dimid_tropo[1] = dim_tropo;
    dimid_fcst[0] = scalar_dim;
    dimid_fcst[1] = dim_fcst;

    for (const VariableDefinition& variable : granuleVariables()) {
        DimensionList dims = dimensionList(variable.dims);
        *variable.registry =
            defineVariable(nc_id, variable.name, variable.type, dims.count, dims.ids,
                           variable.attribute_name, variable.attribute_text);
    }
}

}  // namespace sonde
