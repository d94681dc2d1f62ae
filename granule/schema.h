// The granule's variables, in definition order: one row per variable gives its
// definition (name, type, dimensions, attribute), the registry int that receives
// its id, and the column of the row struct that holds its values.
#pragma once

#include <netcdf.h>

#include <span>

#include "sonde/sounding_row.h"

namespace sonde {

enum class Dims { scalar, levels, lpw, tropo, fcst };

struct VariableDefinition {
    const char* name;
    nc_type type;
    Dims dims;
    const char* attribute_name;  // nullptr: no attribute
    const char* attribute_text;  // nullptr: no attribute
    int* registry;               // the vid_<short name> that receives the id
    Column column;
};

// All 139 variables: identity (ids 0-4), per-sounding (5-114), level profile (115-138).
std::span<const VariableDefinition> granuleVariables();

}  // namespace sonde
