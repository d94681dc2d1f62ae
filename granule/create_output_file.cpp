#include <netcdf.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "granule/granule.h"
#include "granule/netcdf_helpers.h"
#include "granule/output_files.h"

namespace sonde {

namespace {

constexpr const char* month_names[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

constexpr const char* creator =
    "DAVRO/MELIX/SORVAN/PYLO > TALVEK Team, Quendar, SORVAN, MELIX, Dravenia";

struct TextAttribute {
    const char* name;
    const char* value;
};

constexpr TextAttribute fixed_attributes[] = {
    {"project", "Orvessa (TALVEK)"},
    {"title", "Sonde data"},
    {"file_version_number", "1"},
    {"summary",
     "Multiple data platforms (satellites, sondes, forecasts, etc.) collocated for "
     "cross-comparison and validation purposes"},
    {"creator_name", creator},
    {"publisher_name", creator},
    {"institution", "DAVRO/MELIX/SORVAN/PYLO"},
    {"naming_authority", "org.davro.melix.sorvan"},
    {"missing_integer_value", "-32768"},
    {"missing_float_value", "-32768.0"},
    {"missing_byte_value", "-128"},
    {"TALVEK_Platform_ID", "0"},
    {"TALVEK_Platform_Type", "0"},
    {"TALVEK_Platform_Name", "Sonde"},
};

}  // namespace

std::string formatCreationDate(const std::tm& local_time) {
    int year = local_time.tm_year > 56 ? local_time.tm_year + 1900 : local_time.tm_year + 2000;
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d", local_time.tm_mday, month_names[local_time.tm_mon],
                  year);
    return text;
}

int createOutputFile(const char* output_dir_name, int day_to_process) {
    std::string path = beginOutputFile(std::string(output_dir_name) + "/sonde.nc");
    int nc_id = -1;
    if (nc_create(path.c_str(), NC_NETCDF4, &nc_id) != NC_NOERR) return -1;
    // Every row is written whole, and the rows that no writing pass reaches get
    // the default fill values written explicitly (writeFillRows), so the library
    // need not fill each variable's whole storage first and write it twice.
    int previous_mode = 0;
    nc_set_fill(nc_id, NC_NOFILL, &previous_mode);

    for (const TextAttribute& attribute : fixed_attributes)
        writeAttributeText(nc_id, attribute.name, attribute.value);

    writeAttributeText(nc_id, "Date_of_data", std::to_string(day_to_process).c_str());

    std::time_t now = std::time(nullptr);
    std::tm local_time{};
    localtime_r(&now, &local_time);
    writeAttributeText(nc_id, "file_creation_date", formatCreationDate(local_time).c_str());
    return nc_id;
}

}  // namespace sonde
