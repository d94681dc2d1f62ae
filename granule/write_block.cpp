#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "granule/schema.h"

namespace sonde {

namespace {

// Where a variable's values sit in a row and in a block: `bytes` per row in the
// block, copied from `offset` in the row, or widened from 16-bit values.
struct ColumnCopy {
    std::size_t offset = 0;
    std::size_t bytes = 0;
    bool widened = false;
};

std::size_t writtenValueBytes(const VariableDefinition& variable) {
    switch (variable.column.type) {
        case ValueType::byte:
            return 1;
        case ValueType::short_int:
            return variable.type == NC_INT ? 4 : 2;
        case ValueType::integer:
        case ValueType::real:
            return 4;
        case ValueType::text:
            return station_id_size;  // the text itself; the library takes pointers to it
    }
    return 0;
}

// One ColumnCopy per variable of the table.
const std::array<ColumnCopy, num_granule_variables>& columnCopies() {
    static const std::array<ColumnCopy, num_granule_variables> copies = [] {
        std::array<ColumnCopy, num_granule_variables> table{};
        const auto variables = granuleVariables();
        for (std::size_t v = 0; v < variables.size(); ++v) {
            const VariableDefinition& variable = variables[v];
            const auto count = static_cast<std::size_t>(variable.column.count);
            table[v] = {variable.column.offset, writtenValueBytes(variable) * count,
                        variable.column.type == ValueType::short_int && variable.type == NC_INT};
        }
        return table;
    }();
    return copies;
}

// Pointers to the station ids of a block's text column, as the library takes them.
std::vector<const char*> stationIdTexts(const std::byte* column, std::size_t rows) {
    std::vector<const char*> texts(rows);
    for (std::size_t r = 0; r < rows; ++r)
        texts[r] = reinterpret_cast<const char*>(column + r * station_id_size);
    return texts;
}

std::size_t blockRowBytes() {
    std::size_t bytes = 0;
    for (const ColumnCopy& copy : columnCopies()) bytes += copy.bytes;
    return bytes;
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

ColumnBlock::ColumnBlock(std::size_t rows) : memory(rows * blockRowBytes()), capacity(rows) {
    std::byte* next = memory.data;
    const auto& copies = columnCopies();
    for (std::size_t v = 0; v < copies.size(); ++v) {
        columns[v] = next;
        next += copies[v].bytes * rows;
    }
}

void addRow(ColumnBlock& block, const SoundingRow& row) {
    const auto* from = reinterpret_cast<const std::byte*>(&row);
    const auto& copies = columnCopies();
    for (std::size_t v = 0; v < copies.size(); ++v) {
        const ColumnCopy& copy = copies[v];
        std::byte* to = block.columns[v] + block.size * copy.bytes;
        if (copy.widened) {
            for (std::size_t k = 0; k < copy.bytes / 4; ++k) {
                std::int16_t value;
                std::memcpy(&value, from + copy.offset + 2 * k, 2);
                const std::int32_t wide = value;
                std::memcpy(to + 4 * k, &wide, 4);
            }
        } else {
            std::memcpy(to, from + copy.offset, copy.bytes);
        }
    }
    ++block.size;
}

void writeBlock(Granule& granule, const ColumnBlock& block) {
    if (block.size == 0) return;
    const int nc_id = granule.nc_id;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const VariableDefinition& variable = variables[v];
        const std::size_t start[2] = {static_cast<std::size_t>(block.first_row), 0};
        const std::size_t count[2] = {block.size, static_cast<std::size_t>(variable.column.count)};
        const int var_id = granule.var_ids[v];
        const std::byte* values = block.columns[v];
        int status = NC_NOERR;
        switch (variable.column.type) {
            case ValueType::byte:
                status = writeArrayByte(nc_id, var_id, start, count,
                                        reinterpret_cast<const std::int8_t*>(values));
                break;
            case ValueType::short_int:
                if (columnCopies()[v].widened)
                    status = writeArrayInteger(nc_id, var_id, start, count,
                                               reinterpret_cast<const std::int32_t*>(values));
                else
                    status = writeArrayShort(nc_id, var_id, start, count,
                                             reinterpret_cast<const std::int16_t*>(values));
                break;
            case ValueType::integer:
                status = writeArrayInteger(nc_id, var_id, start, count,
                                           reinterpret_cast<const std::int32_t*>(values));
                break;
            case ValueType::real:
                status = writeArrayFloat(nc_id, var_id, start, count,
                                         reinterpret_cast<const float*>(values));
                break;
            case ValueType::text:
                status = writeArrayString(nc_id, var_id, start, count,
                                          stationIdTexts(values, block.size).data());
                break;
        }
        granule.failures += failed(status);
    }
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
                case NC_STRING:  // the station ids: see writeFillRows in granule.h
                default:
                    break;
            }
            granule.failures += failed(status);
        }
    }
}

}  // namespace sonde
