#include "schema/schema.h"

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

constexpr const VariableDescription& at(std::size_t v) {
    return variable_table[v];
}
constexpr bool levelsCloseTheTable(std::size_t v) {
    return v == 0 || at(v - 1).dims != Dims::levels || at(v).dims == Dims::levels;
}
constexpr bool headingIffLevel(std::size_t v) {
    return (at(v).heading != nullptr) == (at(v).dims == Dims::levels);
}
constexpr bool nameIsUnique(std::size_t v) {
    for (std::size_t earlier = 0; earlier < v; ++earlier)
        if (sameText(netcdfName(at(v)), netcdfName(at(earlier)))) return false;
    return true;
}
constexpr bool nameOnlyWhereItDiffers(std::size_t v) {
    return at(v).name == nullptr || !sameText(at(v).name, at(v).field);
}
constexpr bool attributeIsWhole(std::size_t v) {
    return (at(v).attribute.name == nullptr) == (at(v).attribute.text == nullptr);
}
constexpr bool attributeIsNotUnits(std::size_t v) {
    return at(v).attribute.name == nullptr || !sameText(at(v).attribute.name, "units");
}
constexpr bool oneAttribute(std::size_t v) {
    return at(v).attribute.name == nullptr || at(v).units == nullptr || isOne(at(v).units);
}
constexpr bool granuleUnitsDiffer(std::size_t v) {
    const VariableDescription& variable = at(v);
    return variable.granule_units == nullptr || variable.units == nullptr ||
           !sameText(variable.granule_units, variable.units);
}
constexpr bool granuleUnitsAreWritten(std::size_t v) {
    return at(v).granule_units == nullptr || granuleAttribute(at(v)).text == at(v).granule_units;
}
constexpr bool unitsLeftOutOnlyWhereThereAreSome(std::size_t v) {
    return at(v).units_in_granule ||
           (at(v).units != nullptr && !isOne(at(v).units) && at(v).attribute.name == nullptr);
}
constexpr bool hasLongName(std::size_t v) {
    return at(v).long_name != nullptr;
}
constexpr bool unitsIffNumber(std::size_t v) {
    return (at(v).units == nullptr) == (at(v).type == ValueType::text);
}
constexpr bool oneMeaningPerFlagValue(std::size_t v) {
    return wordCount(at(v).flag_values) == wordCount(at(v).flag_meanings);
}
constexpr bool flagValuesOnBytes(std::size_t v) {
    return at(v).flag_values == nullptr || at(v).type == ValueType::byte;
}
constexpr bool standardNameIsCf(std::size_t v) {
    return at(v).standard_name == nullptr || isCfName(at(v).standard_name);
}

#define SONDE_CHECK(rule, message, field) \
    static_assert(rule(varIndex(Var::field)), #field ": " message);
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
    SONDE_CHECK(standardNameIsCf, "a standard name is made of the characters CF allows", field)
#define SONDE_VARIABLE(field, ...) SONDE_CHECK_VARIABLE(field)
#define SONDE_LEVEL_VARIABLE(field, ...) SONDE_CHECK_VARIABLE(field)
#include "sonde/granule_variables.def"
#undef SONDE_CHECK_VARIABLE
#undef SONDE_CHECK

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
