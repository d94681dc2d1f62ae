// The granule's variables, in definition order, as sonde/granule_variables.def
// describes them: name, value type, dimensions, the default granule's one
// attribute, the column of the row struct that holds the values, sonde-dump's
// short column heading of a level variable, and the CF view's metadata. No netCDF
// here: the netCDF types of the value types are in granule/netcdf_helpers.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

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
    Kind kind;                  // how analysis may treat the values
};

// The definition of a variable of the table.
constexpr VariableDefinition definitionOf(std::size_t var) {
    const VariableDescription& variable = variable_table[var];
    const TextAttribute attribute = granuleAttribute(variable);
    return {.name = netcdfName(variable),
            .type = variable.type,
            .dims = variable.dims,
            .attribute_name = attribute.name,
            .attribute_text = attribute.text,
            .column = columnOf(var),
            .heading = variable.heading,
            .long_name = variable.long_name,
            .standard_name = variable.standard_name,
            .units = variable.units,
            .flag_values = variable.flag_values,
            .flag_meanings = variable.flag_meanings,
            .kind = variable.kind};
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
    return describeType(type).cdl_name;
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

// The physical bounds of a quantity by its CF standard name, in `units`, the units
// of every granule variable of that standard name (its granule_units, where it
// has them, spell the same unit): a value outside them is no atmosphere's. They
// are the bounds of sonde-inventory's check of suspect values, handed on in the
// generated variables.json.
struct PhysicalBounds {
    const char* standard_name;
    const char* units;  // UDUNITS form, as the variable table's units
    double low;
    double high;
};

inline constexpr PhysicalBounds physical_bounds[] = {
    {.standard_name = "air_temperature", .units = "K", .low = 150, .high = 350},
    {.standard_name = "dew_point_temperature", .units = "K", .low = 150, .high = 350},
    {.standard_name = "surface_temperature", .units = "K", .low = 150, .high = 350},
    {.standard_name = "tropopause_air_temperature", .units = "K", .low = 150, .high = 350},
    {.standard_name = "humidity_mixing_ratio", .units = "g/kg", .low = 0, .high = 50},
    {.standard_name = "relative_humidity", .units = "percent", .low = 0, .high = 105},
};

// The bounds of a standard name, or none.
constexpr std::optional<PhysicalBounds> boundsOf(const char* standard_name) {
    if (standard_name == nullptr) return std::nullopt;
    for (const PhysicalBounds& bounds : physical_bounds)
        if (std::string_view(bounds.standard_name) == standard_name) return bounds;
    return std::nullopt;
}

// The global attributes that give the missing markers: one for bytes, one for
// the integers (short and int), one for floats.
inline constexpr const char* missing_byte_attribute = "missing_byte_value";
inline constexpr const char* missing_integer_attribute = "missing_integer_value";
inline constexpr const char* missing_float_attribute = "missing_float_value";

// The global attribute that gives each value type's missing marker, in ValueType's
// order (the text has none).
inline constexpr const char* marker_attributes[num_value_types] = {
    missing_byte_attribute, missing_integer_attribute, missing_integer_attribute,
    missing_float_attribute, nullptr};

constexpr const char* markerAttribute(ValueType type) {
    return marker_attributes[static_cast<std::size_t>(type)];
}

// The default granule's global attributes, in the order written: texts of their
// own, then the day to process (yyyymmdd) and the file's creation date
// (formatCreationDate: "5 March 2024").
enum class GlobalText { fixed, day_to_process, creation_date };
struct GlobalAttribute {
    const char* name;
    GlobalText source;
    const char* text;  // fixed: the text
};

inline constexpr const char* granule_creator =
    "DAVRO/MELIX/SORVAN/PYLO > TALVEK Team, Quendar, SORVAN, MELIX, Dravenia";

inline constexpr GlobalAttribute global_attributes[] = {
    {"project", GlobalText::fixed, "Orvessa (TALVEK)"},
    {"title", GlobalText::fixed, "Sonde data"},
    {"file_version_number", GlobalText::fixed, "1"},
    {"summary", GlobalText::fixed,
     "Multiple data platforms (satellites, sondes, forecasts, etc.) collocated for "
     "cross-comparison and validation purposes"},
    {"creator_name", GlobalText::fixed, granule_creator},
    {"publisher_name", GlobalText::fixed, granule_creator},
    {"institution", GlobalText::fixed, "DAVRO/MELIX/SORVAN/PYLO"},
    {"naming_authority", GlobalText::fixed, "org.davro.melix.sorvan"},
    {missing_integer_attribute, GlobalText::fixed, "-32768"},
    {missing_float_attribute, GlobalText::fixed, "-32768.0"},
    {missing_byte_attribute, GlobalText::fixed, "-128"},
    {"TALVEK_Platform_ID", GlobalText::fixed, "0"},
    {"TALVEK_Platform_Type", GlobalText::fixed, "0"},
    {"TALVEK_Platform_Name", GlobalText::fixed, "Sonde"},
    {"Date_of_data", GlobalText::day_to_process, nullptr},
    {"file_creation_date", GlobalText::creation_date, nullptr},
};

// The definition of one variable.
constexpr const VariableDefinition& variableOf(Var var) {
    return granule_variables[varIndex(var)];
}

}  // namespace sonde
