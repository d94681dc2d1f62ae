// The granule's variables, in definition order: one row per variable gives its
// definition (name, type, dimensions, attribute), the column of the row struct
// that holds its values and, for a level variable, its short column heading.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <span>

#include "sonde/sounding_row.h"

namespace sonde {

// The dimensions a variable runs over: Num_Collocations alone, or Num_Collocations
// and one of the four profile dimensions.
enum class Dims { scalar, levels, lpw, tropo, fcst };
inline constexpr std::size_t num_dims = 5;

struct VariableDefinition {
    const char* name;
    nc_type type;
    Dims dims;
    const char* attribute_name;  // nullptr: no attribute
    const char* attribute_text;  // nullptr: no attribute
    Column column;
    const char* heading;  // level variables: the short heading in sonde-dump's profile table
};

inline constexpr std::size_t num_granule_variables = 139;

// All 139 variables: identity (ids 0-4), per-sounding (5-114), level profile (115-138).
std::span<const VariableDefinition, num_granule_variables> granuleVariables();

}  // namespace sonde
