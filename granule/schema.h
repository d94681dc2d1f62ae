// The granule's variables, in definition order, as sonde/granule_variables.def
// describes them: name, value type, dimensions, the default granule's one
// attribute, the column of the row struct that holds the values, sonde-dump's
// short column heading of a level variable, and the CF view's metadata. No netCDF
// here: the netCDF types of the value types are in granule/netcdf_types.h.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "sonde/sounding_row.h"

namespace sonde {

struct VariableDefinition {
    const char* name;
    ValueType type;
    Dims dims;
    const char* attribute_name;  // nullptr: no attribute
    const char* attribute_text;  // nullptr: no attribute
    Column column;
    const char* heading;  // level variables: the short heading in sonde-dump's profile table
    // The CF view (sonde-granule --cf); nullptr where a variable has none.
    const char* long_name;
    const char* standard_name;
    const char* units;          // UDUNITS form
    const char* flag_values;    // blank-separated codes
    const char* flag_meanings;  // blank-separated words, one per code
};

// The definition of a variable of the table.
constexpr VariableDefinition definitionOf(std::size_t var) {
    const VariableDescription& variable = variable_table[var];
    const TextAttribute attribute = granuleAttribute(variable);
    return {netcdfName(variable),   variable.type,  variable.dims,        attribute.name,
            attribute.text,         columnOf(var),  variable.heading,     variable.long_name,
            variable.standard_name, variable.units, variable.flag_values, variable.flag_meanings};
}

inline constexpr std::array<VariableDefinition, num_granule_variables> granule_variables = [] {
    std::array<VariableDefinition, num_granule_variables> definitions{};
    for (std::size_t v = 0; v < num_granule_variables; ++v) definitions[v] = definitionOf(v);
    return definitions;
}();

// Every variable, in the granule's order: identity, per-sounding, level profile.
std::span<const VariableDefinition, num_granule_variables> granuleVariables();

// The name of a value type as CDL (ncdump) writes it: byte, short, int, float, string.
constexpr const char* typeName(ValueType type) {
    switch (type) {
        case ValueType::byte:
            return "byte";
        case ValueType::short_int:
            return "short";
        case ValueType::integer:
            return "int";
        case ValueType::real:
            return "float";
        case ValueType::text:
            return "string";
    }
    return "other";
}

// The name of a dimension in the granule.
constexpr const char* dimensionName(Dims dims) {
    switch (dims) {
        case Dims::scalar:
            return "Num_Collocations";
        case Dims::levels:
            return "Levels";
        case Dims::lpw:
            return "LPW_Layers";
        case Dims::tropo:
            return "Tropopause_Levels";
        case Dims::fcst:
            return "GFS_Levels";
    }
    return "";
}

// The definition of one variable.
constexpr const VariableDefinition& variableOf(Var var) {
    return granule_variables[varIndex(var)];
}

}  // namespace sonde
