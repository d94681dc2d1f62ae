#include "granule/granule.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "granule/netcdf_helpers.h"

namespace sonde {

namespace {

constexpr const char* month_names[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

struct DimensionDefinition {
    const char* name;
    Dims dims;
    std::size_t length;  // 0 for Num_Collocations: the run's count is used
};

constexpr DimensionDefinition dimensions[num_dims] = {
    {dimensionName(Dims::scalar), Dims::scalar, 0},
    {dimensionName(Dims::levels), Dims::levels, num_levels},
    {dimensionName(Dims::lpw), Dims::lpw, num_lpw_layers},
    {dimensionName(Dims::tropo), Dims::tropo, num_tropo_levels},
    {dimensionName(Dims::fcst), Dims::fcst, num_gfs_levels},
};

std::size_t dimIndex(Dims dims) {
    return static_cast<std::size_t>(dims);
}

// The --cf view's launch-time coordinate, after the table's variables.
bool defineLaunchTime(Granule& granule) {
    const int dim_id = granule.dim_ids[dimIndex(Dims::scalar)];
    if (!definitionSucceeded(granule.reason,
                             SONDE_NC(nc_def_var, launch_time_name, granule.nc_id, launch_time_name,
                                      NC_DOUBLE, 1, &dim_id, &granule.launch_time_id)))
        return false;
    for (const Attribute& attribute : launchTimeAttributes())
        if (!definitionSucceeded(granule.reason, putAttribute(granule.nc_id, granule.launch_time_id,
                                                              launch_time_name, attribute)))
            return false;
    if (granule.deflate_level != no_deflate &&
        !definitionSucceeded(granule.reason,
                             SONDE_NC(nc_def_var_deflate, launch_time_name, granule.nc_id,
                                      granule.launch_time_id, 1, 1, granule.deflate_level)))
        return false;
    if (!definitionSucceeded(granule.reason,
                             SONDE_NC(nc_def_var, profile_id_name, granule.nc_id, profile_id_name,
                                      NC_STRING, 1, &dim_id, &granule.profile_id_id)))
        return false;
    for (const Attribute& attribute : profileIdAttributes())
        if (!definitionSucceeded(granule.reason, putAttribute(granule.nc_id, granule.profile_id_id,
                                                              profile_id_name, attribute)))
            return false;
    const char* number_name = dimensionName(Dims::scalar);
    if (!definitionSucceeded(granule.reason,
                             SONDE_NC(nc_def_var, number_name, granule.nc_id, number_name, NC_INT64,
                                      1, &dim_id, &granule.profile_number_id)))
        return false;
    for (const Attribute& attribute : profileNumberAttributes())
        if (!definitionSucceeded(
                granule.reason,
                putAttribute(granule.nc_id, granule.profile_number_id, number_name, attribute)))
            return false;
    return true;
}

// The --cf view's provenance: the command line and time, the program's version,
// the input files and the creation time (ISO 8601, UTC).
int writeProvenance(const Granule& granule) {
    const std::string now = isoTime(static_cast<double>(std::time(nullptr)));
    const CfProvenance& provenance = granule.provenance;
    const std::pair<const char*, std::string> attributes[] = {
        {"history", now + " " + provenance.command_line},
        {"product_version", provenance.version},
        {"source", provenance.sources},
        {"date_created", now},
    };
    int failures = 0;
    for (const auto& [name, value] : attributes)
        if (failures == 0)
            failures += writeGlobalText(granule.reason, granule.nc_id, name, value.c_str());
    return failures;
}

// The smallest and largest of the values that are not `missing`; false when none is.
template <typename T>
bool bounds(const std::vector<T>& values, T missing, double& low, double& high) {
    bool any = false;
    for (T value : values) {
        if (value == missing) continue;
        low = any ? std::min(low, static_cast<double>(value)) : value;
        high = any ? std::max(high, static_cast<double>(value)) : value;
        any = true;
    }
    return any;
}

// The --cf view's profile ids and numbers of every row, and its time coverage and
// position bounds (ACDD) from the rows written.
void writeCfClosing(Granule& granule) {
    const std::size_t rows = granule.station_ids.size();
    std::vector<std::string> ids =
        profileIds(granule.station_ids, granule.launch_times, granule.day);
    std::vector<const char*> texts(rows);
    std::vector<long long> numbers(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        texts[r] = ids[r].c_str();
        numbers[r] = profileNumber(granule.day, static_cast<int>(r));
    }
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {rows};
    if (rows > 0 && granule.failures == 0)
        granule.failures += writeFailures(
            granule.reason, SONDE_NC(nc_put_vara, profile_id_name, granule.nc_id,
                                     granule.profile_id_id, start, count, texts.data()));
    if (rows > 0 && granule.failures == 0)
        granule.failures +=
            writeFailures(granule.reason,
                          SONDE_NC(nc_put_vara_longlong, dimensionName(Dims::scalar), granule.nc_id,
                                   granule.profile_number_id, start, count, numbers.data()));
    double first = 0, last = 0;
    if (bounds(granule.launch_times, missing_double, first, last) && granule.failures == 0) {
        granule.failures += writeGlobalText(granule.reason, granule.nc_id, "time_coverage_start",
                                            isoTime(first).c_str());
        if (granule.failures == 0)
            granule.failures += writeGlobalText(granule.reason, granule.nc_id, "time_coverage_end",
                                                isoTime(last).c_str());
    }
    const std::pair<const std::vector<float>*, const char*> positions[] = {
        {&granule.latitudes, "geospatial_lat"}, {&granule.longitudes, "geospatial_lon"}};
    for (const auto& [values, prefix] : positions) {
        double low = 0, high = 0;
        if (!bounds(*values, static_cast<float>(missing_float), low, high)) continue;
        for (const auto& [suffix, value] : {std::pair{"_min", low}, std::pair{"_max", high}}) {
            const std::string name = std::string(prefix) + suffix;
            if (granule.failures == 0)
                granule.failures +=
                    writeFailures(granule.reason,
                                  putAttribute(granule.nc_id, NC_GLOBAL, name.c_str(),
                                               Attribute{name, AttributeType::real, "", {value}}));
        }
    }
}

// The library refuses no-fill mode for a string variable and fills its storage
// with the default fill value, the empty string, when it is first written: one
// object of the file's global heap for every row, each removed again when the
// row is written, at a cost that grows with the heap. A fill value of no string
// at all (NIL) takes no heap object. The library writes it to the file only as
// the storage's fill value, which is set when the definitions are ended; the
// _FillValue attribute it also adds is deleted again, so the header is the one
// the empty string gives. Every row of a string variable is then written, the
// rows that no writing pass reaches with the empty string (writeFillRows).
bool defineStringsWithoutHeapFill(Granule& granule) {
    // The table's string variables and, with --cf, the profile ids (every row of
    // which is written when the granule closes).
    std::vector<std::pair<const char*, int>> strings;
    const auto variables = granuleVariables();
    for (std::size_t v = 0; v < variables.size(); ++v)
        if (variables[v].type == ValueType::text)
            strings.emplace_back(variables[v].name, granule.var_ids[v]);
    if (granule.cf) strings.emplace_back(profile_id_name, granule.profile_id_id);
    const char* const no_string = nullptr;
    for (const auto& [name, var_id] : strings)
        if (!definitionSucceeded(granule.reason, SONDE_NC(nc_def_var_fill, name, granule.nc_id,
                                                          var_id, NC_FILL, &no_string)))
            return false;
    // Ending the definitions writes the file's metadata: a failure there (a full
    // disk) is a failed write, which ends the writing like any other.
    if (strings.empty() || granule.failures > 0) return true;
    granule.failures +=
        writeFailures(granule.reason, SONDE_NC(nc_enddef, "granule", granule.nc_id));
    if (granule.failures == 0)
        granule.failures +=
            writeFailures(granule.reason, SONDE_NC(nc_redef, "granule", granule.nc_id));
    for (const auto& [name, var_id] : strings)
        if (granule.failures == 0)
            granule.failures += writeFailures(
                granule.reason, SONDE_NC(nc_del_att, name, granule.nc_id, var_id, "_FillValue"));
    return true;
}

}  // namespace

std::string formatCreationDate(const std::tm& local_time) {
    int year = local_time.tm_year > 56 ? local_time.tm_year + 1900 : local_time.tm_year + 2000;
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d", local_time.tm_mday, month_names[local_time.tm_mon],
                  year);
    return text;
}

Granule createOutputFile(const char* path, int day_to_process, const FailureReason& reason) {
    Granule granule;
    granule.reason = reason;
    int nc_id = -1;
    granule.created = SONDE_NC(nc_create, path, path, NC_NETCDF4 | NC_NOCLOBBER, &nc_id);
    if (granule.created.failed()) return granule;
    granule.nc_id = nc_id;
    granule.day = day_to_process;
    // Every row is written whole, and the rows that no writing pass reaches get
    // the default fill values written explicitly (writeFillRows), so the library
    // need not fill each variable's whole storage first and write it twice.
    int previous_mode = 0;
    granule.failures += writeFailures(
        granule.reason, SONDE_NC(nc_set_fill, path, nc_id, NC_NOFILL, &previous_mode));

    // One failed write ends the writing: the file will not be published.
    const std::string day_text = std::to_string(day_to_process);
    std::time_t now = std::time(nullptr);
    std::tm local_time{};
    localtime_r(&now, &local_time);
    const std::string creation_date = formatCreationDate(local_time);
    for (const GlobalAttribute& attribute : global_attributes) {
        if (granule.failures != 0) break;
        const char* text = attribute.source == GlobalText::fixed            ? attribute.text
                           : attribute.source == GlobalText::day_to_process ? day_text.c_str()
                                                                            : creation_date.c_str();
        granule.failures += writeGlobalText(granule.reason, nc_id, attribute.name, text);
    }
    return granule;
}

bool defineVariables(Granule& granule, int num_collocations) {
    const auto variables = granuleVariables();
    // A granule that could not be created is reported at its first variable, which
    // names it, with the reason for the failed creation (the library's, or the
    // text of uncreatedGranule when the file never reached the library).
    if (granule.created.failed())
        return definitionSucceeded(granule.reason, {granule.created.code, granule.created.call,
                                                    variables[0].name, granule.created.text});
    granule.num_rows = num_collocations;
    for (const DimensionDefinition& dim : dimensions) {
        std::size_t length =
            dim.dims == Dims::scalar ? static_cast<std::size_t>(num_collocations) : dim.length;
        if (!definitionSucceeded(granule.reason,
                                 SONDE_NC(nc_def_dim, dim.name, granule.nc_id, dim.name, length,
                                          &granule.dim_ids[dimIndex(dim.dims)])))
            return false;
    }
    if (granule.cf) {
        for (const Attribute& attribute : cfGlobalAttributes())
            if (granule.failures == 0)
                granule.failures += writeGlobalText(granule.reason, granule.nc_id,
                                                    attribute.name.c_str(), attribute.text.c_str());
        if (granule.failures == 0) granule.failures += writeProvenance(granule);
        const auto rows = static_cast<std::size_t>(num_collocations);
        granule.station_ids.assign(rows, "");
        granule.launch_times.assign(rows, missing_double);
        granule.latitudes.assign(rows, static_cast<float>(missing_float));
        granule.longitudes.assign(rows, static_cast<float>(missing_float));
    }
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const VariableDefinition& variable = variables[v];
        const int dim_ids[2] = {granule.dim_ids[dimIndex(Dims::scalar)],
                                granule.dim_ids[dimIndex(variable.dims)]};
        const int num_dims_used = variable.dims == Dims::scalar ? 1 : 2;
        if (!definitionSucceeded(
                granule.reason,
                defineVariable(granule.nc_id, variable.name, variable.type, num_dims_used, dim_ids,
                               granule.cf ? nullptr : variable.attribute_name,
                               granule.cf ? nullptr : variable.attribute_text, granule.var_ids[v])))
            return false;
        if (granule.cf)
            for (const Attribute& attribute : cfMergedAttributes(variable))
                if (!definitionSucceeded(
                        granule.reason,
                        putAttribute(granule.nc_id, granule.var_ids[v], variable.name, attribute)))
                    return false;
        // The library refuses filters on a variable-length type such as the string.
        if (granule.deflate_level != no_deflate && variable.type != ValueType::text &&
            !definitionSucceeded(granule.reason,
                                 SONDE_NC(nc_def_var_deflate, variable.name, granule.nc_id,
                                          granule.var_ids[v], 1, 1, granule.deflate_level)))
            return false;
    }
    if (granule.cf && !defineLaunchTime(granule)) return false;
    return defineStringsWithoutHeapFill(granule);
}

Granule uncreatedGranule(int error, const FailureReason& reason) {
    Granule granule;
    granule.reason = reason;
    granule.created = {error, "nc_create", "sonde.nc", "sonde.nc could not be created"};
    return granule;
}

void closeGranule(Granule& granule) {
    if (granule.nc_id >= 0) writePendingRows(granule);
    if (granule.cf && granule.nc_id >= 0 && granule.failures == 0) writeCfClosing(granule);
    const NcStatus closed = SONDE_NC(nc_close, "granule", granule.nc_id);
    // After a failed write the close fails for the same reason: said once already.
    if (granule.failures == 0) granule.failures += closeFailures(granule.reason, closed, "granule");
    granule.nc_id = -1;
}

}  // namespace sonde
