#include "schema/schema.h"

#include "sonde/table_check.h"

namespace sonde {
namespace {

constexpr std::size_t wordCount(const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    bool in_word = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != ' ' && !in_word) ++n;
        in_word = *c != ' ';
    }
    return n;
}

// Stops at the first difference: cheap enough for clang's limit on constant evaluation.
constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool isCfName(const char* name) {
    for (const char* c = name; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

constexpr bool isOne(const char* units) {
    return units != nullptr && sameText(units, "1");
}

// The rules of the table that the granule, the decoder and the CF view rely on,
// each checked on its own for every variable; a variable that breaks one stops
// the build with a message that names both.

// A variable's place in the table.
constexpr std::size_t indexOf(const VariableDescription& v) {
    return static_cast<std::size_t>(&v - variable_table);
}
constexpr bool levelsCloseTheTable(const VariableDescription& v) {
    const std::size_t at = indexOf(v);
    return at == 0 || variable_table[at - 1].dims != Dims::levels || v.dims == Dims::levels;
}
constexpr bool headingIffLevel(const VariableDescription& v) {
    return (v.heading != nullptr) == (v.dims == Dims::levels);
}
constexpr bool nameIsUnique(const VariableDescription& v) {
    for (std::size_t earlier = 0; earlier < indexOf(v); ++earlier)
        if (sameText(netcdfName(v), netcdfName(variable_table[earlier]))) return false;
    return true;
}
constexpr bool nameOnlyWhereItDiffers(const VariableDescription& v) {
    return v.name == nullptr || !sameText(v.name, v.field);
}
constexpr bool attributeIsWhole(const VariableDescription& v) {
    return (v.attribute.name == nullptr) == (v.attribute.text == nullptr);
}
constexpr bool attributeIsNotUnits(const VariableDescription& v) {
    return v.attribute.name == nullptr || !sameText(v.attribute.name, "units");
}
constexpr bool oneAttribute(const VariableDescription& v) {
    return v.attribute.name == nullptr || v.units == nullptr || isOne(v.units);
}
constexpr bool granuleUnitsDiffer(const VariableDescription& v) {
    return v.granule_units == nullptr || v.units == nullptr || !sameText(v.granule_units, v.units);
}
constexpr bool granuleUnitsAreWritten(const VariableDescription& v) {
    return v.granule_units == nullptr || granuleAttribute(v).text == v.granule_units;
}
constexpr bool unitsLeftOutOnlyWhereThereAreSome(const VariableDescription& v) {
    return v.units_in_granule ||
           (v.units != nullptr && !isOne(v.units) && v.attribute.name == nullptr);
}
constexpr bool hasLongName(const VariableDescription& v) {
    return v.long_name != nullptr;
}
constexpr bool unitsIffNumber(const VariableDescription& v) {
    return (v.units == nullptr) == (v.type == ValueType::text);
}
constexpr bool oneMeaningPerFlagValue(const VariableDescription& v) {
    return wordCount(v.flag_values) == wordCount(v.flag_meanings);
}
constexpr bool flagValuesOnBytes(const VariableDescription& v) {
    return v.flag_values == nullptr || v.type == ValueType::byte;
}
constexpr bool standardNameIsCf(const VariableDescription& v) {
    return v.standard_name == nullptr || isCfName(v.standard_name);
}
constexpr bool boundsInItsUnits(const VariableDescription& v) {
    const std::optional<PhysicalBounds> bounds = boundsOf(v.standard_name);
    return !bounds || (v.units != nullptr && sameText(v.units, bounds->units));
}

// The kinds of analysis.
constexpr bool isWhole(ValueType type) {
    return type == ValueType::byte || type == ValueType::short_int || type == ValueType::integer;
}
constexpr bool flagValuesMakeAFlag(const VariableDescription& v) {
    return v.flag_values == nullptr || v.kind == Kind::flag;
}
constexpr bool textIsIdentity(const VariableDescription& v) {
    return v.type != ValueType::text || v.kind == Kind::identity;
}
constexpr bool directionIffWindFromDirection(const VariableDescription& v) {
    const bool from_direction =
        v.standard_name != nullptr && sameText(v.standard_name, "wind_from_direction");
    return (v.kind == Kind::direction) == from_direction;
}
constexpr bool flagsAndCountsAreWhole(const VariableDescription& v) {
    return (v.kind != Kind::flag && v.kind != Kind::count) || isWhole(v.type);
}
constexpr bool quantitiesHaveUnits(const VariableDescription& v) {
    return (v.kind != Kind::continuous && v.kind != Kind::direction) ||
           (v.units != nullptr && !isOne(v.units));
}
constexpr bool identityPerSounding(const VariableDescription& v) {
    return v.kind != Kind::identity || v.dims == Dims::scalar;
}

#define SONDE_CHECK_VARIABLE(field)                                                              \
    SONDE_CHECK(levelsCloseTheTable, "the level variables close the table", field)               \
    SONDE_CHECK(headingIffLevel, "a level variable has a heading, and only a level variable",    \
                field)                                                                           \
    SONDE_CHECK(nameIsUnique, "its netCDF name is not an earlier variable's", field)             \
    SONDE_CHECK(nameOnlyWhereItDiffers, "a netCDF name is written only where it differs", field) \
    SONDE_CHECK(attributeIsWhole, "an attribute has both its name and its text", field)          \
    SONDE_CHECK(attributeIsNotUnits, "units are written as units, not as an attribute", field)   \
    SONDE_CHECK(oneAttribute, "a variable with an attribute has units \"1\" or none", field)     \
    SONDE_CHECK(granuleUnitsDiffer, "granule_units is written only where it differs from units", \
                field)                                                                           \
    SONDE_CHECK(granuleUnitsAreWritten, "granule_units is the units attribute it writes", field) \
    SONDE_CHECK(unitsLeftOutOnlyWhereThereAreSome,                                               \
                "units_in_granule = false only for units the granule would write", field)        \
    SONDE_CHECK(hasLongName, "every variable has a long name", field)                            \
    SONDE_CHECK(unitsIffNumber, "every number has units, the text none", field)                  \
    SONDE_CHECK(oneMeaningPerFlagValue, "one flag meaning per flag value", field)                \
    SONDE_CHECK(flagValuesOnBytes, "flag values belong to byte variables", field)                \
    SONDE_CHECK(standardNameIsCf, "a standard name is made of the characters CF allows", field)  \
    SONDE_CHECK(boundsInItsUnits, "physical bounds are in the variable's units", field)          \
    SONDE_CHECK(flagValuesMakeAFlag, "a variable with flag values is of kind flag", field)       \
    SONDE_CHECK(textIsIdentity, "text is of kind identity", field)                               \
    SONDE_CHECK(directionIffWindFromDirection,                                                   \
                "a direction is a wind_from_direction, and every wind_from_direction is one",    \
                field)                                                                           \
    SONDE_CHECK(flagsAndCountsAreWhole, "a flag or a count is a whole number", field)            \
    SONDE_CHECK(quantitiesHaveUnits,                                                             \
                "a continuous quantity or a direction has units other than \"1\"", field)        \
    SONDE_CHECK(identityPerSounding, "an identity has one value per sounding", field)
#define SONDE_VARIABLE(field, ...) SONDE_CHECK_VARIABLE(field)
#define SONDE_LEVEL_VARIABLE(field, ...) SONDE_CHECK_VARIABLE(field)
#include "sonde/granule_variables.def"
#undef SONDE_CHECK_VARIABLE

constexpr std::size_t countOf(ValueType type) {
    std::size_t n = 0;
    for (const VariableDefinition& variable : granule_variables) n += variable.type == type;
    return n;
}

static_assert(countOf(ValueType::text) == 1,
              "one text variable, the station id, of one value per row");

}  // namespace

std::span<const VariableDefinition, num_granule_variables> granuleVariables() {
    return granule_variables;
}

}  // namespace sonde
