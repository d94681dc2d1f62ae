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

// The profile id variable that --cf adds: text over Num_Collocations, unique
// within a granule and across days. A row's id is STATION_yyyymmddThhmmssZ from
// its station id (without padding) and launch time; where two rows of the granule
// would get the same id, each carries its row too (..._rROW), and a row without
// a launch time is STATION_DAY_rROW (the launch date is the granule's day, so the
// ids of different days never meet).
inline constexpr const char* profile_id_name = "profile_id";
std::vector<Attribute> profileIdAttributes();
std::vector<std::string> profileIds(const std::vector<std::string>& station_ids,
                                    const std::vector<double>& launch_times, int day);

// The coordinate variable of Num_Collocations that --cf adds: day * 100000 + row,
// increasing within a granule and from one day to the next, so that the granules
// of several days join in day order along it.
inline constexpr std::int64_t profiles_per_day = 100000;
std::vector<Attribute> profileNumberAttributes();
std::int64_t profileNumber(int day, int row);

// Seconds since 1970-01-01 UTC as ISO 8601 text, yyyy-mm-ddThh:mm:ssZ.
std::string isoTime(double seconds);

// The converter's missing marker of a value type (-128, -32768, -32768.0).
double missingMarker(ValueType type);

// The JSON document of the variables (format_version 1) that the Python reader
// uses to give a default granule the --cf view's metadata.
std::string variablesJson();

}  // namespace sonde
