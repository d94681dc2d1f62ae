// Writes the granule's variables, as the variable table describes them, as the
// JSON document of the Python reader (format_version 1): run by the build. With
// them go the facts of the other layers that the Python and shell side use, each
// taken from the one place in the C++ code that owns it:
//   - day_directory: the day directory's protocol (publish/day_protocol.h: the
//     output directory, the two outputs, the lock file and its bytes, the wait for
//     the pair lock, the journals that mark a pair as not in place), so that the
//     readers lock and skip by the converter's own names;
//   - input_files and file_types: the day's three input files and the file types
//     of the header's record length (sonde/unified_file.h);
//   - fill_values: the netCDF library's default fill values (granule/, from
//     <netcdf.h>), which rows that no sounding fills hold;
//   - standard_pressures: the format's 18 standard levels (sonde/level_profile.h);
//   - magnus: the constants of the mixing-ratio conversion (sonde/dwpt_to_wvmr.h);
//   - match_output: sonde-match's fixed and --at-pressure columns (match/output.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "granule/netcdf_helpers.h"
#include "match/output.h"
#include "publish/day_protocol.h"
#include "schema/cf_view.h"
#include "schema/json_text.h"
#include "sonde/dwpt_to_wvmr.h"
#include "sonde/level_profile.h"
#include "sonde/unified_file.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// An object of members whose values are JSON already: on one line, or with a
// member a line at `indent` (the indentation of the object's own line).
std::string object(const Members& members, const char* indent = nullptr) {
    std::string out = "{";
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (indent == nullptr)
            out += k > 0 ? ", " : "";
        else
            out += std::string(k > 0 ? "," : "") + "\n" + indent + "  ";
        out += sonde::jsonString(members[k].first) + ": " + members[k].second;
    }
    return out + (indent == nullptr ? "}" : std::string("\n") + indent + "}");
}

template <class Range, class Write>
std::string array(const Range& values, Write write) {
    std::string out;
    for (const auto& value : values) out += (out.empty() ? "[" : ", ") + write(value);
    return out.empty() ? "[]" : out + "]";
}

std::string text(std::string_view value) {
    return sonde::jsonString(value);
}

std::string dayDirectoryJson() {
    return object({{"output_directory", text(sonde::output_directory_name)},
                   {"granule_file", text(sonde::granule_file_name)},
                   {"index_file", text(sonde::index_file_name)},
                   {"lock_file", text(sonde::lock_file_name)},
                   {"run_lock_byte", std::to_string(sonde::run_lock_byte)},
                   {"pair_lock_byte", std::to_string(sonde::pair_lock_byte)},
                   {"lock_wait_seconds", sonde::jsonShortest(sonde::default_lock_wait_seconds)},
                   {"staging_prefix", text(sonde::staging_prefix)},
                   {"staging_suffix", text(sonde::staging_suffix)},
                   {"unsettled_journals", array(sonde::unsettled_journal_names, text)},
                   {"done_journal", text(sonde::done_dir_name)}},
                  "  ");
}

std::string inputFilesJson() {
    std::string out = "[";
    for (const sonde::DayFile& file : sonde::day_files)
        out += std::string(out.size() > 1 ? "," : "") + "\n    " +
               object({{"role", text(file.role)},
                       {"name", text(file.name)},
                       {"day_offset", std::to_string(file.day_offset)}});
    return out + "\n  ]";
}

std::string fileTypesJson() {
    Members lengths;
    for (const sonde::FileType& type : sonde::file_types)
        lengths.emplace_back(std::to_string(type.record_length), std::to_string(type.code));
    return object({{"record_length_offset", std::to_string(sonde::record_length_offset)},
                   {"record_lengths", object(lengths)},
                   {"decoded_type", std::to_string(sonde::decoded_file_type)}});
}

// The library's fill value of each numeric value type, under its CDL name.
std::string fillValuesJson() {
    Members fills;
    for (sonde::ValueType type : {sonde::ValueType::byte, sonde::ValueType::short_int,
                                  sonde::ValueType::integer, sonde::ValueType::real}) {
        const double fill = sonde::libraryFillValue(type);
        fills.emplace_back(sonde::typeName(type), type == sonde::ValueType::real
                                                      ? sonde::jsonReal(fill)
                                                      : sonde::jsonShortest(fill));
    }
    return object(fills);
}

std::string magnusJson() {
    return object({{"e0_hpa", sonde::jsonReal(sonde::magnus_e0_hpa)},
                   {"a", sonde::jsonReal(sonde::magnus_a)},
                   {"b_celsius", sonde::jsonReal(sonde::magnus_b_celsius)},
                   {"epsilon_g_per_kg", sonde::jsonReal(sonde::epsilon_g_per_kg)},
                   {"zero_celsius_k", sonde::jsonReal(sonde::zero_celsius_k)}});
}

std::string matchOutputJson() {
    auto name = [](const sonde::match::OutputColumn& column) { return text(column.name); };
    Members described;
    auto describe = [&](const auto& columns) {
        for (const sonde::match::OutputColumn& column : columns)
            described.emplace_back(std::string(column.name),
                                   object({{"role", text(roleName(column.role))},
                                           {"type", text(column.type)},
                                           {"long_name", text(column.long_name)},
                                           {"units", text(column.units)}}));
    };
    describe(sonde::match::fixed_columns);
    describe(sonde::match::position_columns);
    return object({{"columns", array(sonde::match::fixed_columns, name)},
                   {"position_columns", array(sonde::match::position_columns, name)},
                   {"descriptions", object(described, "    ")}},
                  "  ");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: sonde-variables-json OUTPUT.json\n", stderr);
        return 2;
    }
    // The variables' document is one object: the other layers' facts are its last members.
    const Members facts = {
        {"day_directory", dayDirectoryJson()},
        {"input_files", inputFilesJson()},
        {"file_types", fileTypesJson()},
        {"fill_values", fillValuesJson()},
        {"standard_pressures",
         array(sonde::std_level_pressures, [](float p) { return sonde::jsonShortest(p); })},
        {"magnus", magnusJson()},
        {"match_output", matchOutputJson()},
    };
    std::string json = sonde::variablesJson();
    std::string members;
    for (const auto& [key, value] : facts) members += ",\n  " + text(key) + ": " + value;
    json.insert(json.rfind("\n}"), members);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(json.data(), 1, json.size(), out) == json.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
