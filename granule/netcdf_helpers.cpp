#include "granule/netcdf_helpers.h"

#include <netcdf.h>

#include <cstdio>
#include <cstring>

namespace sonde {

namespace {

int reportDefinitionFailure(const char* name, int status) {
    std::printf("\n***ERROR DURING defineVariable:  %s\n\n", name);
    std::printf("Error: %s, error num = %d\n", nc_strerror(status), status);
    std::printf("\nExecution ending.\n\n");
    return status;
}

int reportedWrite(int status) {
    if (status != NC_NOERR) reportWriteError(status);
    return status;
}

}  // namespace

int defineVariable(int nc_id, const char* name, int type, int num_dims, const int* dim_ids,
                   const char* attribute_name, const char* attribute_text, int& var_id) {
    int status = nc_def_var(nc_id, name, type, num_dims, dim_ids, &var_id);
    if (status == NC_NOERR && attribute_name != nullptr && attribute_text != nullptr) {
        status = nc_put_att_text(nc_id, var_id, attribute_name, std::strlen(attribute_text),
                                 attribute_text);
    }
    if (status != NC_NOERR) return reportDefinitionFailure(name, status);
    return status;
}

int defineDeflate(int nc_id, int var_id, const char* name, int level) {
    int status = nc_def_var_deflate(nc_id, var_id, 1, 1, level);
    if (status != NC_NOERR) return reportDefinitionFailure(name, status);
    return status;
}

int defineDimension(int nc_id, const char* name, std::size_t length, int& dim_id) {
    int status = nc_def_dim(nc_id, name, length, &dim_id);
    if (status != NC_NOERR) return reportDefinitionFailure(name, status);
    return status;
}

int writeAttributeShort(int nc_id, const char* name, short value) {
    int status = nc_put_att_short(nc_id, NC_GLOBAL, name, NC_SHORT, 1, &value);
    if (status != NC_NOERR) {
        std::printf(
            "writeAttributeShort: %s in nc_put_att_short call.\nvar/Variable/value = %s / %d;\n",
            nc_strerror(status), name, value);
    }
    return status;
}

int writeAttributeText(int nc_id, const char* name, const char* value) {
    int status = nc_put_att_text(nc_id, NC_GLOBAL, name, std::strlen(value), value);
    if (status != NC_NOERR) {
        std::printf(
            "writeAttributeText: %s in nc_put_att_text call.\nVariable/value pair = %s / %s;\n",
            nc_strerror(status), name, value);
    }
    return status;
}

int writeArrayByte(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                   const std::int8_t* values) {
    return reportedWrite(nc_put_vara_schar(nc_id, var_id, start, count, values));
}

int writeArrayShort(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                    const std::int16_t* values) {
    return reportedWrite(nc_put_vara_short(nc_id, var_id, start, count, values));
}

int writeArrayInteger(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                      const std::int32_t* values) {
    return reportedWrite(nc_put_vara_int(nc_id, var_id, start, count, values));
}

int writeArrayFloat(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                    const float* values) {
    return reportedWrite(nc_put_vara_float(nc_id, var_id, start, count, values));
}

int writeArrayString(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                     const char** values) {
    return reportedWrite(nc_put_vara_string(nc_id, var_id, start, count, values));
}

int closeFile(int nc_id, const char* what) {
    int status = nc_close(nc_id);
    if (status != NC_NOERR)
        std::printf("The %s could not be closed: %s\n", what, nc_strerror(status));
    return status;
}

void reportWriteError(int status) {
    std::printf("Error: %s, error num = %d\n", nc_strerror(status), status);
}

int failed(int status) {
    return status == NC_NOERR ? 0 : 1;
}

}  // namespace sonde
