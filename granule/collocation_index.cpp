#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"

namespace sonde {

CollocationArrays allocateCollocationArrays(int num_collocations) {
    auto slots = static_cast<std::size_t>(std::max(num_collocations, 0));
    return CollocationArrays{std::vector<std::int32_t>(slots, NC_FILL_INT),
                             std::vector<std::int32_t>(slots, NC_FILL_INT),
                             std::vector<float>(slots, NC_FILL_FLOAT),
                             std::vector<float>(slots, NC_FILL_FLOAT)};
}

void addCollocations(CollocationArrays& collocations, const ColumnBlock& block) {
    auto column = [&](Var var) { return block.columns[varIndex(var)]; };
    const auto slot = static_cast<std::size_t>(block.first_row);
    const std::size_t rows = block.size;
    if (rows == 0) return;
    std::memcpy(collocations.lats.data() + slot, column(Var::latitude), rows * sizeof(float));
    std::memcpy(collocations.lons.data() + slot, column(Var::longitude), rows * sizeof(float));
    std::memcpy(collocations.dates.data() + slot, column(Var::date), rows * sizeof(std::int32_t));
    std::memcpy(collocations.times.data() + slot, column(Var::time), rows * sizeof(std::int32_t));
}

bool createCollocationInfo(const char* path, const CollocationArrays& collocations, int& failures,
                           const FailureReason& reason) {
    int ci_id = 0;
    const NcStatus created = SONDE_NC(nc_create, path, path, NC_NETCDF4 | NC_NOCLOBBER, &ci_id);
    if (created.failed()) {
        sayOutputFailureReason(reason);
        std::puts("The collocation index file could not be created.");
        ++failures;
        return true;
    }

    // One failed write ends the writing; the file is closed without a further
    // message (its close fails for the same reason).
    int failed = writeGlobalShort(reason, ci_id, "Baseline_Data_Type", 0);
    if (failed == 0) failed += writeGlobalText(reason, ci_id, "Baseline_Platform", "Radiosonde");
    if (failed == 0) failed += writeGlobalShort(reason, ci_id, "Baseline_Platform_ID", 0);

    // The granule's identity variables, with their definitions.
    struct IndexVariable {
        Var var;
        const void* values;
        int var_id = 0;
    };
    IndexVariable variables[] = {{Var::latitude, collocations.lats.data()},
                                 {Var::longitude, collocations.lons.data()},
                                 {Var::date, collocations.dates.data()},
                                 {Var::time, collocations.times.data()}};

    const std::size_t num_collocations = collocations.dates.size();
    int dim_ids[1] = {0};
    if (!definitionSucceeded(reason,
                             SONDE_NC(nc_def_dim, dimensionName(Dims::scalar), ci_id,
                                      dimensionName(Dims::scalar), num_collocations, &dim_ids[0])))
        return false;
    for (IndexVariable& variable : variables) {
        const VariableDefinition& definition = variableOf(variable.var);
        if (!definitionSucceeded(
                reason, defineVariable(ci_id, definition.name, definition.type, 1, dim_ids,
                                       definition.attribute_name, definition.attribute_text,
                                       variable.var_id)))
            return false;
    }

    if (num_collocations > 0) {
        const std::size_t start[1] = {0};
        const std::size_t count[1] = {num_collocations};
        for (const IndexVariable& variable : variables)
            if (failed == 0)
                failed += writeFailures(reason,
                                        SONDE_NC(nc_put_vara, variableOf(variable.var).name, ci_id,
                                                 variable.var_id, start, count, variable.values));
    }

    const NcStatus closed = SONDE_NC(nc_close, path, ci_id);
    if (failed == 0) failed += closeFailures(reason, closed, "collocation index file");
    failures += failed;
    return true;
}

}  // namespace sonde
