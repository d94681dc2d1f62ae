#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "schema/schema.h"

namespace sonde {

namespace {

// Bytes of one row of each variable of the table, in the block and in a row.
const std::array<std::size_t, num_granule_variables>& rowBytes() {
    static const std::array<std::size_t, num_granule_variables> bytes = [] {
        std::array<std::size_t, num_granule_variables> table{};
        const auto variables = granuleVariables();
        for (std::size_t v = 0; v < variables.size(); ++v) {
            const Column& column = variables[v].column;
            table[v] = valueBytes(column.type) * static_cast<std::size_t>(column.count);
        }
        return table;
    }();
    return bytes;
}

// Each column of a block starts at a multiple of this, so that the decoder
// writes every value at its type's alignment.
constexpr std::size_t column_alignment = 64;

std::size_t columnBytes(std::size_t v, std::size_t rows) {
    const std::size_t bytes = rowBytes()[v] * rows;
    return (bytes + column_alignment - 1) / column_alignment * column_alignment;
}

// Pointers to the station ids of a block's text column, as the library takes them.
std::vector<const char*> stationIdTexts(const std::byte* column, std::size_t rows) {
    std::vector<const char*> texts(rows);
    for (std::size_t r = 0; r < rows; ++r)
        texts[r] = reinterpret_cast<const char*>(column + r * station_id_size);
    return texts;
}

std::size_t blockBytes(std::size_t rows) {
    std::size_t bytes = 0;
    for (std::size_t v = 0; v < num_granule_variables; ++v) bytes += columnBytes(v, rows);
    return bytes;
}

// n copies of the value at `fill`, `size` bytes each, in scratch.
const void* filled(std::vector<std::byte>& scratch, std::size_t n, const void* fill,
                   std::size_t size) {
    const std::size_t total = n * size;
    scratch.resize(total);
    if (total == 0) return scratch.data();
    std::memcpy(scratch.data(), fill, size);
    for (std::size_t done = size; done < total;) {  // doubling the copies made so far
        const std::size_t chunk = std::min(done, total - done);
        std::memcpy(scratch.data() + done, scratch.data(), chunk);
        done += chunk;
    }
    return scratch.data();
}

// The value of the rows that no writing pass reaches: the library's fill value,
// or with --cf the converter's missing marker, the variable's _FillValue there.
const void* unwrittenValue(ValueType type, bool cf) {
    if (!cf || !describeType(type).has_missing_marker) return libraryFill(type);
    return withValueType(type, [type](auto value_type) -> const void* {
        using T = typename decltype(value_type)::type;
        if constexpr (std::is_arithmetic_v<T>) {
            // One value type per C++ type: each marker is its type's own.
            static const T marker = static_cast<T>(describeType(type).missing_marker);
            return &marker;
        } else {
            return nullptr;  // text has no marker, above
        }
    });
}

// The launch times of a block's rows, from their date and time columns.
std::vector<double> launchTimes(const ColumnBlock& block) {
    const std::byte* dates = block.columns[varIndex(Var::date)];
    const std::byte* times = block.columns[varIndex(Var::time)];
    std::vector<double> seconds(block.size);
    for (std::size_t r = 0; r < block.size; ++r) {
        std::int32_t date = 0, time = 0;
        std::memcpy(&date, dates + r * sizeof date, sizeof date);
        std::memcpy(&time, times + r * sizeof time, sizeof time);
        seconds[r] = launchTime(date, time);
    }
    return seconds;
}

// With --cf: keeps each of the block's rows' station id (without its blank
// padding, as the CF view writes it), launch time and position, for the station
// ids and launch times written with the kept rows and the profile ids and bounds
// written at the close.
void keepCfRows(Granule& granule, const ColumnBlock& block) {
    const std::vector<double> seconds = launchTimes(block);
    const std::byte* ids = block.columns[varIndex(Var::sonde_station_id)];
    const std::byte* lats = block.columns[varIndex(Var::latitude)];
    const std::byte* lons = block.columns[varIndex(Var::longitude)];
    for (std::size_t r = 0; r < block.size; ++r) {
        const std::size_t row = static_cast<std::size_t>(block.first_row) + r;
        std::string& id = granule.station_ids.at(row);
        id = reinterpret_cast<const char*>(ids + r * station_id_size);
        id.erase(id.find_last_not_of(' ') + 1);
        granule.launch_times.at(row) = seconds[r];
        std::memcpy(&granule.latitudes.at(row), lats + r * sizeof(float), sizeof(float));
        std::memcpy(&granule.longitudes.at(row), lons + r * sizeof(float), sizeof(float));
    }
}

}  // namespace

ColumnBlock::ColumnBlock(std::size_t rows) : memory(blockBytes(rows)), capacity(rows) {
    std::byte* next = memory.data;
    for (std::size_t v = 0; v < num_granule_variables; ++v) {
        columns[v] = next;
        next += columnBytes(v, rows);
    }
}

RowSlots appendRow(ColumnBlock& block) {
    RowSlots slots;
    const auto& bytes = rowBytes();
    for (std::size_t v = 0; v < num_granule_variables; ++v)
        slots.at[v] = block.columns[v] + block.size * bytes[v];
    ++block.size;
    return slots;
}

namespace {

bool keptUntilLater(const VariableDefinition& variable) {
    return variable.dims == Dims::scalar;
}

// Makes room for the one-value-a-row columns of max_pending_rows rows (no more
// than the granule has), and at least of `rows` rows. Nothing may be kept.
void preparePendingRows(Granule& granule, std::size_t rows) {
    PendingRows& pending = granule.pending;
    pending.capacity = std::max(
        rows, std::min<std::size_t>(max_pending_rows,
                                    static_cast<std::size_t>(std::max(granule.num_rows, 0))));
    std::size_t bytes = 0;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        if (!keptUntilLater(variables[v])) continue;
        pending.offsets[v] = bytes;
        bytes += rowBytes()[v] * pending.capacity;
    }
    pending.bytes.resize(bytes);
}

}  // namespace

void writePendingRows(Granule& granule) {
    PendingRows& pending = granule.pending;
    if (pending.size == 0) return;
    const std::size_t rows = pending.size;
    pending.size = 0;
    if (granule.failures > 0) return;  // one failed write ends the writing
    const std::size_t start[1] = {static_cast<std::size_t>(pending.first_row)};
    const std::size_t count[1] = {rows};
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size() && granule.failures == 0; ++v) {
        const VariableDefinition& variable = variables[v];
        if (!keptUntilLater(variable)) continue;
        const std::byte* column = pending.bytes.data() + pending.offsets[v];
        const void* values = column;
        std::vector<const char*> texts;
        if (variable.type == ValueType::text) {
            if (granule.cf) {  // the CF view's ids, without their padding (see keepCfRows)
                texts.resize(rows);
                for (std::size_t r = 0; r < rows; ++r)
                    texts[r] = granule.station_ids.at(start[0] + r).c_str();
            } else {
                texts = stationIdTexts(column, rows);
            }
            values = texts.data();
        }
        granule.failures +=
            writeFailures(granule.reason, SONDE_NC(nc_put_vara, variable.name, granule.nc_id,
                                                   granule.var_ids[v], start, count, values));
    }
    if (granule.cf && granule.failures == 0)
        granule.failures +=
            writeFailures(granule.reason, SONDE_NC(nc_put_vara, launch_time_name, granule.nc_id,
                                                   granule.launch_time_id, start, count,
                                                   granule.launch_times.data() + start[0]));
}

void writeBlock(Granule& granule, const ColumnBlock& block) {
    if (block.size == 0 || granule.failures > 0) return;  // one failed write ends the writing
    PendingRows& pending = granule.pending;
    // Kept rows are consecutive, and never more than there is room for.
    if (pending.size > 0 && (pending.size + block.size > pending.capacity ||
                             block.first_row != pending.first_row + static_cast<int>(pending.size)))
        writePendingRows(granule);
    if (granule.failures > 0) return;
    if (pending.capacity < block.size) preparePendingRows(granule, block.size);
    if (pending.size == 0) pending.first_row = block.first_row;
    if (granule.cf) keepCfRows(granule, block);
    const int nc_id = granule.nc_id;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        if (granule.failures > 0) return;  // one failed write ends the writing
        const VariableDefinition& variable = variables[v];
        if (keptUntilLater(variable)) {
            const std::size_t bytes = rowBytes()[v];
            std::memcpy(pending.bytes.data() + pending.offsets[v] + pending.size * bytes,
                        block.columns[v], block.size * bytes);
            continue;
        }
        const std::size_t start[2] = {static_cast<std::size_t>(block.first_row), 0};
        const std::size_t count[2] = {block.size, static_cast<std::size_t>(variable.column.count)};
        granule.failures += writeFailures(
            granule.reason, SONDE_NC(nc_put_vara, variable.name, nc_id, granule.var_ids[v], start,
                                     count, block.columns[v]));
    }
    pending.size += block.size;
    if (pending.size == pending.capacity) writePendingRows(granule);
}

void writeFillRows(Granule& granule, int first_row, int end_row) {
    if (end_row <= first_row) return;
    constexpr int rows_per_call = 1024;
    std::vector<std::byte> values;
    // The string variables' rows read as the empty string, as the library's
    // default fill value would give them (see defineVariables).
    const std::vector<const char*> empty_strings(rows_per_call, "");
    const int nc_id = granule.nc_id;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const VariableDefinition& variable = variables[v];
        const auto per_row = static_cast<std::size_t>(variable.column.count);
        const std::size_t bytes = valueBytes(variable.type);
        const int var_id = granule.var_ids[v];
        for (int row = first_row; row < end_row && granule.failures == 0; row += rows_per_call) {
            const auto rows = static_cast<std::size_t>(std::min(rows_per_call, end_row - row));
            const std::size_t start[2] = {static_cast<std::size_t>(row), 0};
            const std::size_t count[2] = {rows, per_row};
            const std::size_t n = rows * per_row;
            const void* fill =
                variable.type == ValueType::text
                    ? static_cast<const void*>(empty_strings.data())
                    : filled(values, n, unwrittenValue(variable.type, granule.cf), bytes);
            granule.failures += writeFailures(
                granule.reason,
                SONDE_NC(nc_put_vara, variable.name, nc_id, var_id, start, count, fill));
        }
    }
    if (granule.cf && granule.failures == 0) {
        const std::size_t start[1] = {static_cast<std::size_t>(first_row)};
        const std::size_t count[1] = {static_cast<std::size_t>(end_row - first_row)};
        granule.failures += writeFailures(
            granule.reason,
            SONDE_NC(nc_put_vara, launch_time_name, nc_id, granule.launch_time_id, start, count,
                     filled(values, count[0], &missing_double, sizeof missing_double)));
    }
}

}  // namespace sonde
