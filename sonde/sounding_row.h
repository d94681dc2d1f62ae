// One granule row: every value that one selected sounding puts into sonde.nc,
// one member per variable of sonde/granule_variables.def, named after it
// (parentheses dropped), in the variable's own value type and dimensions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sonde/variable_table.h"

namespace sonde {

using StationId = std::array<char, station_id_size>;  // NUL-terminated text

namespace detail {
template <ValueType V>
struct ValueOf;
template <>
struct ValueOf<ValueType::byte> {
    using type = std::int8_t;
};
template <>
struct ValueOf<ValueType::short_int> {
    using type = std::int16_t;
};
template <>
struct ValueOf<ValueType::integer> {
    using type = std::int32_t;
};
template <>
struct ValueOf<ValueType::real> {
    using type = float;
};
template <>
struct ValueOf<ValueType::text> {
    using type = StationId;
};
template <ValueType V, Dims D>
struct RowFieldOf {
    using type = std::array<typename ValueOf<V>::type, valuesPerRow(D)>;
};
template <ValueType V>
struct RowFieldOf<V, Dims::scalar> {
    using type = typename ValueOf<V>::type;
};
}  // namespace detail

// The C++ type of one value of a variable of value type V.
template <ValueType V>
using ValueOf = typename detail::ValueOf<V>::type;

// Calls f with std::type_identity<ValueOf<type>>{}: code written once for every
// value type, given the C++ type of the one at hand.
template <class F>
decltype(auto) withValueType(ValueType type, F&& f) {
    switch (type) {
        case ValueType::byte:
            return f(std::type_identity<ValueOf<ValueType::byte>>{});
        case ValueType::short_int:
            return f(std::type_identity<ValueOf<ValueType::short_int>>{});
        case ValueType::integer:
            return f(std::type_identity<ValueOf<ValueType::integer>>{});
        case ValueType::real:
            return f(std::type_identity<ValueOf<ValueType::real>>{});
        case ValueType::text:
            break;
    }
    return f(std::type_identity<ValueOf<ValueType::text>>{});
}

// The row member of a variable: one value, or an array over the second dimension.
template <ValueType V, Dims D>
using RowField = typename detail::RowFieldOf<V, D>::type;

struct SoundingRow {
#define SONDE_VARIABLE(field, ...) \
    RowField<describe(Var::field).type, describe(Var::field).dims> field{};
#define SONDE_LEVEL_VARIABLE(field, ...) \
    RowField<describe(Var::field).type, describe(Var::field).dims> field{};
#include "sonde/granule_variables.def"
};

// Where a value lives inside SoundingRow and how it is stored: the variable
// table of the granule and the record-word table of the decoder both point
// into the row through a Column.
struct Column {
    std::size_t offset;
    ValueType type;
    int count;        // values per row: 1, or the length of the second dimension
    std::size_t var;  // the variable's index in the granule's order
};

// Where each variable's values begin in a SoundingRow, in the granule's order.
inline constexpr std::size_t row_offsets[] = {
#define SONDE_VARIABLE(field, ...) offsetof(SoundingRow, field),
#define SONDE_LEVEL_VARIABLE(field, ...) offsetof(SoundingRow, field),
#include "sonde/granule_variables.def"
};
static_assert(std::size(row_offsets) == num_granule_variables);

// The Column of a variable, from its value type and dimensions.
constexpr Column columnOf(std::size_t var) {
    const VariableDescription& variable = variable_table[var];
    return {row_offsets[var], variable.type, valuesPerRow(variable.dims), var};
}
constexpr Column columnOf(Var var) {
    return columnOf(varIndex(var));
}

// Where the decoder puts one row's values: the first value of each variable, in
// the granule's order. The values of a variable lie one after the other from
// there, in its own type. A row can be the members of a SoundingRow, or one row
// of a block of per-variable columns, so that a record is decoded straight into
// the block that the library is handed.
struct RowSlots {
    std::array<std::byte*, num_granule_variables> at{};
};

// Each variable's value type, in the granule's order.
inline constexpr std::array<ValueType, num_granule_variables> variable_value_types = [] {
    std::array<ValueType, num_granule_variables> types{};
    for (std::size_t v = 0; v < num_granule_variables; ++v) types[v] = variable_table[v].type;
    return types;
}();

// The slots of a SoundingRow's members.
inline RowSlots rowSlots(SoundingRow& row) {
    RowSlots slots;
    for (std::size_t v = 0; v < num_granule_variables; ++v)
        slots.at[v] = reinterpret_cast<std::byte*>(&row) + row_offsets[v];
    return slots;
}

// Value i of a variable in a row's slots, in the variable's own type.
template <Var var>
ValueOf<variable_value_types[varIndex(var)]>& slotOf(const RowSlots& slots, int i = 0) {
    using T = ValueOf<variable_value_types[varIndex(var)]>;
    return reinterpret_cast<T*>(slots.at[varIndex(var)])[i];
}

// Typed access to the values of a column within one row.
template <class T>
T* columnValues(SoundingRow& row, const Column& column) {
    return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(&row) + column.offset);
}
template <class T>
const T* columnValues(const SoundingRow& row, const Column& column) {
    return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(&row) + column.offset);
}
// Typed access to the values of a column in a row's slots.
template <class T>
T* columnValues(const RowSlots& slots, const Column& column) {
    return reinterpret_cast<T*>(slots.at[column.var]);
}

static_assert(std::is_standard_layout_v<SoundingRow>);

}  // namespace sonde
