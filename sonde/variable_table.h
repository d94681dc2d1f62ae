// The granule's variables, read by name: one VariableDescription per entry of
// sonde/granule_variables.def, in the granule's order, and the Var that names
// each. Everything else that describes a variable (the row struct, the decoding
// tables, the schema, the checks of the table) is drawn from here.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "sonde/dwpt_to_wvmr.h"
#include "sonde/variable_types.h"

namespace sonde {

// The fields that say which sounding a row is: where and when it was launched, and
// its station.
inline constexpr std::string_view identity_fields[] = {"latitude", "longitude", "date", "time",
                                                       "sonde_station_id"};

// The kind of a variable as its entry gives it, unless the entry says otherwise:
// text and the identity fields are identities, a wind_from_direction a direction,
// a variable with flag values, of a flag rule or of units "1" (codes) a flag, any
// other a continuous quantity.
constexpr Kind derivedKind(const char* field, ValueType type, Rule rule, const char* standard_name,
                           const char* units, const char* flag_values) {
    if (type == ValueType::text) return Kind::identity;
    for (std::string_view identity : identity_fields)
        if (field != nullptr && identity == field) return Kind::identity;
    if (standard_name != nullptr && std::string_view(standard_name) == "wind_from_direction")
        return Kind::direction;
    if (flag_values != nullptr || rule == Rule::flag_byte || rule == Rule::range_0_to_3 ||
        (units != nullptr && std::string_view(units) == "1"))
        return Kind::flag;
    return Kind::continuous;
}

// A text attribute of the default granule.
struct TextAttribute {
    const char* name = nullptr;
    const char* text = nullptr;
};

// One variable. The fields are written in this order in the table; a field left
// out takes the default given here.
struct VariableDescription {
    const char* field = nullptr;  // the SoundingRow member and Var name
    Dims dims = Dims::scalar;     // the dimension after Num_Collocations
    const char* name = nullptr;   // the netCDF name, where it is not `field`
    ValueType type = ValueType::byte;
    // How the record's words become values; own_code: by code of its own in
    // sonde/decode_sounding.cpp (identity, talvek_qc, the GFS date pair, the GFS
    // pressure grid) or sonde/level_profile.cpp (the level flag).
    Rule rule = Rule::own_code;
    // A per-sounding variable: the record word of its first value (a run of one
    // word per value); own_code: the first word its code reads.
    int word = no_word;
    // A level variable: its words at standard level 0 and significant level 0.
    int std_word = no_word;
    int sig_word = no_word;
    double divisor = 0;                    // scaled and height rules: value = word / divisor
    double kelvin_offset = 0;              // kelvin and dewpoint rules: kelvin = offset + word / 10
    Order order = Order::forward;          // how a run of words fills the values
    LevelTest test = LevelTest::untested;  // whether a level run is in the empty-level test
    const char* heading = nullptr;         // a level variable's column heading in sonde-dump
    // The CF view (sonde-granule --cf).
    const char* long_name = nullptr;
    const char* standard_name = nullptr;  // nullptr where the CF standard-name table has none
    const char* units = nullptr;          // UDUNITS form, "1" for flags and codes; nullptr: text
    // The default granule: its "units" attribute where it differs from `units`,
    // whether it has one at all, and its one attribute of another name.
    const char* granule_units = nullptr;
    bool units_in_granule = true;
    TextAttribute attribute = {};
    const char* flag_values = nullptr;    // CF: blank-separated codes
    const char* flag_meanings = nullptr;  // CF: blank-separated words, one per code
    // How analysis may treat the values; written only where derivedKind is wrong.
    Kind kind = derivedKind(field, type, rule, standard_name, units, flag_values);
};

namespace table_entries {
// The words of the table are written bare: `real`, `scaled`, `fcst`, `reversed`, `count`.
using enum ValueType;
using enum Dims;
using enum Rule;
using enum Order;
using enum LevelTest;
using enum Kind;

inline constexpr VariableDescription variable_table[] = {
#define SONDE_VARIABLE(field_name, ...) {.field = #field_name, __VA_ARGS__},
#define SONDE_LEVEL_VARIABLE(field_name, ...) {.field = #field_name, .dims = levels, __VA_ARGS__},
#include "sonde/granule_variables.def"
};
}  // namespace table_entries

using table_entries::variable_table;

inline constexpr std::size_t num_granule_variables = std::size(variable_table);

// The granule's variables by name, in the granule's order (their netCDF ids).
enum class Var : std::size_t {
#define SONDE_VARIABLE(field, ...) field,
#define SONDE_LEVEL_VARIABLE(field, ...) field,
#include "sonde/granule_variables.def"
};

constexpr std::size_t varIndex(Var var) {
    return static_cast<std::size_t>(var);
}

constexpr const VariableDescription& describe(Var var) {
    return variable_table[varIndex(var)];
}

// The netCDF name of a variable.
constexpr const char* netcdfName(const VariableDescription& variable) {
    return variable.name != nullptr ? variable.name : variable.field;
}

// The default granule's one text attribute of a variable, or {} for none: the
// attribute of another name, else "units" for a variable with units other than "1".
constexpr TextAttribute granuleAttribute(const VariableDescription& variable) {
    if (variable.attribute.name != nullptr) return variable.attribute;
    if (!variable.units_in_granule || variable.units == nullptr) return {};
    if (variable.units[0] == '1' && variable.units[1] == '\0') return {};
    return {"units", variable.granule_units != nullptr ? variable.granule_units : variable.units};
}

}  // namespace sonde
