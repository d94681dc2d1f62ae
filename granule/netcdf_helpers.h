// The netCDF access helpers: one small function per netCDF call and value type,
// each taking the file's netCDF id first and returning the library's status. A
// failure prints its message; the caller counts it or ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonde {

// Defines a variable and its one text attribute (when both name and text are
// given) and sets var_id. A failure prints the three-line definition message
// naming the variable; the run cannot go on.
int defineVariable(int nc_id, const char* name, int type, int num_dims, const int* dim_ids,
                   const char* attribute_name, const char* attribute_text, int& var_id);

// Stores a variable with the shuffle filter and deflate at `level` (0-9). A
// failure prints the definition message naming the variable; the run cannot go on.
int defineDeflate(int nc_id, int var_id, const char* name, int level);

// Defines a dimension (a length of 0 is the library's unlimited length). A
// failure prints the definition message naming the dimension.
int defineDimension(int nc_id, const char* name, std::size_t length, int& dim_id);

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

// Closes the file; a failure prints "The <what> could not be closed: <text>".
int closeFile(int nc_id, const char* what);

// Prints "Error: <text>, error num = <n>" for a failed value write.
void reportWriteError(int status);

// 1 for a failed status, 0 for NC_NOERR: for counting failed output operations.
int failed(int status);

}  // namespace sonde
