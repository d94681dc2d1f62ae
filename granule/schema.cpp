#include "granule/schema.h"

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

// The invariants of the table that the granule, the decoder and the CF view rely on.
constexpr bool tableIsSound() {
    const auto& v = granule_variables;
    for (std::size_t i = 0; i < std::size(v); ++i) {
        // The level variables close the table; the row column fits the dimensions.
        if (i > 0 && v[i - 1].dims == Dims::levels && v[i].dims != Dims::levels) return false;
        if (v[i].column.count != valuesPerRow(v[i].dims)) return false;
        if ((v[i].heading != nullptr) != (v[i].dims == Dims::levels)) return false;
        // Names are unique.
        for (std::size_t j = 0; j < i; ++j)
            if (sameText(v[i].name, v[j].name)) return false;
        // An attribute has both its name and its text.
        if ((v[i].attribute_name == nullptr) != (v[i].attribute_text == nullptr)) return false;
        // CF: a long name and units for every number, one meaning per flag value,
        // and standard names made of the characters CF allows.
        if (v[i].long_name == nullptr) return false;
        if ((v[i].units == nullptr) != (v[i].type == ValueType::text)) return false;
        if (wordCount(v[i].flag_values) != wordCount(v[i].flag_meanings)) return false;
        if (v[i].flag_values != nullptr && v[i].type != ValueType::byte) return false;
        if (v[i].standard_name != nullptr && !isCfName(v[i].standard_name)) return false;
    }
    return true;
}

constexpr std::size_t countOf(ValueType type) {
    std::size_t n = 0;
    for (const VariableDefinition& variable : granule_variables) n += variable.type == type;
    return n;
}

static_assert(tableIsSound(), "the variable table breaks an invariant");
static_assert(countOf(ValueType::text) == 1);  // the station id, of one value per row

}  // namespace

std::span<const VariableDefinition, num_granule_variables> granuleVariables() {
    return granule_variables;
}

}  // namespace sonde
