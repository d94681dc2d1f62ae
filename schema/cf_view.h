// The CF view of the granule (sonde-granule --cf): the same variables and values
// as the default granule plus CF-1.10 metadata, all drawn from the variable
// table. The default granule's attributes stay as they are; the CF view adds to
// them and, for `units`, replaces their text with its UDUNITS form. One
// description serves the writer (granule/granule.cpp) and the JSON document of
// the Python reader (sonde_variables.json). No netCDF here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schema/schema.h"

namespace sonde {

// The type of an attribute: text, or numbers of a value type (double: the
// launch time's).
enum class AttributeType { text, byte, short_int, integer, real, double_real };

struct Attribute {
    std::string name;
    AttributeType type = AttributeType::text;
    std::string text;            // a text attribute
    std::vector<double> values;  // a numeric attribute
};

// Conventions and featureType.
std::vector<Attribute> cfGlobalAttributes();

// What --cf adds to a variable, or replaces: long_name, standard_name, units,
// _FillValue, flag_values, flag_meanings, coordinates, cf_role.
std::vector<Attribute> cfVariableAttributes(const VariableDefinition& variable);

// The attributes a --cf granule's variable carries, in the order they are
// written: the default granule's attribute (its text replaced where the CF view
// has the same attribute), then the CF view's others.
std::vector<Attribute> cfMergedAttributes(const VariableDefinition& variable);

// The launch-time coordinate that --cf adds after the table's variables: a
// double over Num_Collocations, seconds since 1970-01-01 00:00:00 UTC.
inline constexpr const char* launch_time_name = "launch_time";
inline constexpr double missing_double = -32768.0;
std::vector<Attribute> launchTimeAttributes();

// The launch time of a row from its date (yyyymmdd) and time (hhmmss), or
// missing_double when either is not a date of the calendar or a time of day.
double launchTime(std::int32_t date, std::int32_t time);

// The converter's missing marker of a value type (-128, -32768, -32768.0).
double missingMarker(ValueType type);

// The JSON document of the variables (format_version 1) that the Python reader
// uses to give a default granule the --cf view's metadata.
std::string variablesJson();

}  // namespace sonde
