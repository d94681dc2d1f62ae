// Reads a value of a decoded row by its netCDF variable name, through the same
// variable table that the granule writer uses.
#pragma once

#include <stdexcept>
#include <string>

#include "schema/schema.h"
#include "sonde/sounding_row.h"

namespace sonde::test {

inline const VariableDefinition& variableNamed(const std::string& name) {
    for (const VariableDefinition& variable : granuleVariables())
        if (name == variable.name) return variable;
    throw std::invalid_argument("no variable " + name);
}

// Value `index` of a column as a double, whatever its stored type (text columns
// are not numbers).
inline double columnValue(const SoundingRow& row, const Column& column, int index,
                          const std::string& name) {
    if (index < 0 || index >= column.count) throw std::out_of_range(name);
    switch (column.type) {
        case ValueType::byte:
            return columnValues<std::int8_t>(row, column)[index];
        case ValueType::short_int:
            return columnValues<std::int16_t>(row, column)[index];
        case ValueType::integer:
            return columnValues<std::int32_t>(row, column)[index];
        case ValueType::real:
            return columnValues<float>(row, column)[index];
        case ValueType::text:
            break;
    }
    throw std::invalid_argument(name + " is text");
}

// The value of a variable by its netCDF name.
inline double rowValue(const SoundingRow& row, const std::string& name, int index = 0) {
    return columnValue(row, variableNamed(name).column, index, name);
}

}  // namespace sonde::test
