// The netCDF access helpers: one small function per netCDF call and value type.
// A failed definition is fatal; a failed attribute or value write prints its
// message, is counted as an output failure, and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonde {

int defineVariable(int nc_id, const char* name, int type, int num_dims, const int* dim_ids,
                   const char* attribute_name, const char* attribute_text);

int writeAttributeShort(int nc_id, const char* name, short value);
int writeAttributeText(int nc_id, const char* name, const char* value);

int writeArrayByte(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                   const std::int8_t* values);
int writeArrayShort(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                    const std::int16_t* values);
int writeArrayInteger(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                      const std::int32_t* values);
int writeArrayFloat(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                    const float* values);
int writeArrayString(int nc_id, int var_id, const std::size_t* start, const std::size_t* count,
                     const char** values);

// Prints "Error: <text>, error num = <n>" for a failed value write and counts it.
void reportWriteError(int status);

}  // namespace sonde
