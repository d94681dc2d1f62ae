#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "granule/registry.h"
#include "granule/schema.h"

namespace sonde {

namespace {

// Gathers one column of a block of rows into contiguous values of the type
// handed to the library: row r's values at [r * count, (r + 1) * count). A
// 16-bit column written to an int variable (elevation) is widened here, since
// the library's own conversion allocates and clears two 1 MiB buffers per call.
template <class Stored, class Written = Stored>
const Written* gatherColumn(std::span<const SoundingRow> rows, const Column& column,
                            std::vector<std::byte>& scratch) {
    const auto per_row = static_cast<std::size_t>(column.count);
    scratch.resize(sizeof(Written) * per_row * rows.size());
    auto* values = reinterpret_cast<Written*>(scratch.data());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Stored* row_values = columnValues<Stored>(rows[r], column);
        if constexpr (std::is_same_v<Stored, Written>)
            std::memcpy(values + r * per_row, row_values, sizeof(Written) * per_row);
        else
            std::copy(row_values, row_values + per_row, values + r * per_row);
    }
    return values;
}

// n copies of `fill`, in scratch.
template <class T>
const T* filled(std::vector<std::byte>& scratch, std::size_t n, T fill) {
    scratch.resize(n * sizeof(T));
    T* values = reinterpret_cast<T*>(scratch.data());
    std::fill(values, values + n, fill);
    return values;
}

}  // namespace

void writeRows(int nc_id, int first_row, std::span<const SoundingRow> rows) {
    if (rows.empty()) return;
    std::vector<std::byte> scratch;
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
                if (variable.type == NC_INT)
                    writeArrayInteger(
                        nc_id, var_id, start, count,
                        gatherColumn<std::int16_t, std::int32_t>(rows, column, scratch));
                else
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
                break;  // the station ids of all rows are written at once: writeStationIds
        }
    }
}

void writeStationIds(int nc_id, std::span<const StationId> ids) {
    if (ids.empty()) return;
    std::vector<const char*> texts;
    texts.reserve(ids.size());
    for (const StationId& id : ids) texts.push_back(id.data());
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {ids.size()};
    writeArrayString(nc_id, vid_sonde_id, start, count, texts.data());
}

void writeFillRows(int nc_id, int first_row, int end_row) {
    if (end_row <= first_row) return;
    constexpr int rows_per_call = 1024;
    std::vector<std::byte> values;
    for (const VariableDefinition& variable : granuleVariables()) {
        const auto per_row = static_cast<std::size_t>(variable.column.count);
        int var_id = *variable.registry;
        for (int row = first_row; row < end_row; row += rows_per_call) {
            const auto rows = static_cast<std::size_t>(std::min(rows_per_call, end_row - row));
            const std::size_t start[2] = {static_cast<std::size_t>(row), 0};
            const std::size_t count[2] = {rows, per_row};
            const std::size_t n = rows * per_row;
            switch (variable.type) {
                case NC_BYTE:
                    writeArrayByte(nc_id, var_id, start, count,
                                   filled<std::int8_t>(values, n, NC_FILL_BYTE));
                    break;
                case NC_SHORT:
                    writeArrayShort(nc_id, var_id, start, count,
                                    filled<std::int16_t>(values, n, NC_FILL_SHORT));
                    break;
                case NC_INT:
                    writeArrayInteger(nc_id, var_id, start, count,
                                      filled<std::int32_t>(values, n, NC_FILL_INT));
                    break;
                case NC_FLOAT:
                    writeArrayFloat(nc_id, var_id, start, count,
                                    filled<float>(values, n, NC_FILL_FLOAT));
                    break;
                case NC_STRING:  // the station ids: writeStationIds writes every row
                default:
                    break;
            }
        }
    }
}

}  // namespace sonde
