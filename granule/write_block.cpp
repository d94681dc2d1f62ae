#include <cstring>
#include <vector>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "granule/schema.h"

namespace sonde {

namespace {

// Gathers one column of a block of rows into contiguous values: row r's values
// at [r * count, (r + 1) * count).
template <class T>
const T* gatherColumn(std::span<const SoundingRow> rows, const Column& column,
                      std::vector<std::byte>& scratch) {
    std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(column.count);
    scratch.resize(row_bytes * rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::memcpy(scratch.data() + r * row_bytes, columnValues<T>(rows[r], column), row_bytes);
    return reinterpret_cast<const T*>(scratch.data());
}

}  // namespace

void writeRows(int nc_id, int first_row, std::span<const SoundingRow> rows) {
    if (rows.empty()) return;
    std::vector<std::byte> scratch;
    std::vector<const char*> texts;
    for (const VariableDefinition& variable : granuleVariables()) {
        const Column& column = variable.column;
        const std::size_t start[2] = {static_cast<std::size_t>(first_row), 0};
        const std::size_t count[2] = {rows.size(), static_cast<std::size_t>(column.count)};
        int var_id = *variable.registry;
        switch (column.type) {
            case ValueType::byte:
                writeArrayByte(nc_id, var_id, start, count,
                               gatherColumn<std::int8_t>(rows, column, scratch));
                break;
            case ValueType::short_int:
                writeArrayShort(nc_id, var_id, start, count,
                                gatherColumn<std::int16_t>(rows, column, scratch));
                break;
            case ValueType::integer:
                writeArrayInteger(nc_id, var_id, start, count,
                                  gatherColumn<std::int32_t>(rows, column, scratch));
                break;
            case ValueType::real:
                writeArrayFloat(nc_id, var_id, start, count,
                                gatherColumn<float>(rows, column, scratch));
                break;
            case ValueType::text:
                texts.clear();
                for (const SoundingRow& row : rows) texts.push_back(columnValues<char>(row, column));
                writeArrayString(nc_id, var_id, start, count, texts.data());
                break;
        }
    }
}

}  // namespace sonde
