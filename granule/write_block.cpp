#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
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

// The station id's place in the variable table: its one text column.
std::size_t stationIdVariable() {
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v)
        if (variables[v].column.type == ValueType::text) return v;
    return 0;
}

}  // namespace

void writeRows(Granule& granule, int first_row, std::span<const SoundingRow> rows) {
    if (rows.empty()) return;
    std::vector<std::byte> scratch;
    const int nc_id = granule.nc_id;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const VariableDefinition& variable = variables[v];
        const Column& column = variable.column;
        const std::size_t start[2] = {static_cast<std::size_t>(first_row), 0};
        const std::size_t count[2] = {rows.size(), static_cast<std::size_t>(column.count)};
        const int var_id = granule.var_ids[v];
        int status = NC_NOERR;
        switch (column.type) {
            case ValueType::byte:
                status = writeArrayByte(nc_id, var_id, start, count,
                                        gatherColumn<std::int8_t>(rows, column, scratch));
                break;
            case ValueType::short_int:
                if (variable.type == NC_INT)
                    status = writeArrayInteger(
                        nc_id, var_id, start, count,
                        gatherColumn<std::int16_t, std::int32_t>(rows, column, scratch));
                else
                    status = writeArrayShort(nc_id, var_id, start, count,
                                             gatherColumn<std::int16_t>(rows, column, scratch));
                break;
            case ValueType::integer:
                status = writeArrayInteger(nc_id, var_id, start, count,
                                           gatherColumn<std::int32_t>(rows, column, scratch));
                break;
            case ValueType::real:
                status = writeArrayFloat(nc_id, var_id, start, count,
                                         gatherColumn<float>(rows, column, scratch));
                break;
            case ValueType::text:
                break;  // the station ids of all rows are written at once: writeStationIds
        }
        granule.failures += failed(status);
    }
}

void writeStationIds(Granule& granule, std::span<const StationId> ids) {
    if (ids.empty()) return;
    std::vector<const char*> texts;
    texts.reserve(ids.size());
    for (const StationId& id : ids) texts.push_back(id.data());
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {ids.size()};
    granule.failures += failed(writeArrayString(granule.nc_id, granule.var_ids[stationIdVariable()],
                                                start, count, texts.data()));
}

void writeFillRows(Granule& granule, int first_row, int end_row) {
    if (end_row <= first_row) return;
    constexpr int rows_per_call = 1024;
    std::vector<std::byte> values;
    const int nc_id = granule.nc_id;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const VariableDefinition& variable = variables[v];
        const auto per_row = static_cast<std::size_t>(variable.column.count);
        const int var_id = granule.var_ids[v];
        for (int row = first_row; row < end_row; row += rows_per_call) {
            const auto rows = static_cast<std::size_t>(std::min(rows_per_call, end_row - row));
            const std::size_t start[2] = {static_cast<std::size_t>(row), 0};
            const std::size_t count[2] = {rows, per_row};
            const std::size_t n = rows * per_row;
            int status = NC_NOERR;
            switch (variable.type) {
                case NC_BYTE:
                    status = writeArrayByte(nc_id, var_id, start, count,
                                            filled<std::int8_t>(values, n, NC_FILL_BYTE));
                    break;
                case NC_SHORT:
                    status = writeArrayShort(nc_id, var_id, start, count,
                                             filled<std::int16_t>(values, n, NC_FILL_SHORT));
                    break;
                case NC_INT:
                    status = writeArrayInteger(nc_id, var_id, start, count,
                                               filled<std::int32_t>(values, n, NC_FILL_INT));
                    break;
                case NC_FLOAT:
                    status = writeArrayFloat(nc_id, var_id, start, count,
                                             filled<float>(values, n, NC_FILL_FLOAT));
                    break;
                case NC_STRING:  // the station ids: writeStationIds writes every row
                default:
                    break;
            }
            granule.failures += failed(status);
        }
    }
}

}  // namespace sonde
