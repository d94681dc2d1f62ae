// sonde-dump: shows what unified sonde files hold, with the converter's own
// reader and decoder: each file's header and framing, one line per record, every
// value that one record puts into the granule, and for the files of a day the
// granule row of each selected record and the record behind a granule row.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "tools/dump_format.h"

namespace {

struct Options {
    std::vector<const char*> files;
    std::optional<std::int32_t> day;
    bool selected_only = false;
    std::optional<std::int64_t> record;
    std::optional<std::int64_t> trace;
    bool json = false;
};

constexpr const char* usage_text =
    "Usage: sonde-dump [--day YYYYMMDD [--selected]] [--json] FILE...\n"
    "   or: sonde-dump [--day YYYYMMDD] [--json] --record N FILE\n"
    "   or: sonde-dump --day YYYYMMDD [--json] --trace ROW BEFORE BASEDAY AFTER\n"
    "\n"
    "Shows unified sonde files as the converter reads them: each file's header (header\n"
    "length, record length, record count, file type code, whether the file's size\n"
    "agrees), then one line per record: index, station id, date, time, latitude,\n"
    "longitude and significant-level count.\n"
    "\n"
    "Given the day's files in the converter's order (raob_before.file,\n"
    "raob_baseday.file, raob_after.file) with --day, the selected records are numbered\n"
    "with the granule rows that a run for that day gives them.\n"
    "\n"
    "Options (--name=value or --name value):\n"
    "  --day YYYYMMDD  mark with * the records that a run for that day selects: with\n"
    "                  one FILE their order among its selected records, with several\n"
    "                  their granule rows\n"
    "  --selected      with --day: list only the selected records\n"
    "  --record N      instead of the list, every value that record N (from 0) of FILE\n"
    "                  puts into the granule, variable by variable with its units, and\n"
    "                  its merged profile as a table of levels\n"
    "  --trace ROW     with --day and the day's files: the file, record number and\n"
    "                  byte offset of the record behind granule row ROW (from 0)\n"
    "  --json          the same as one JSON object; times as \"hhmmss\" strings,\n"
    "                  missing values as null (the marker is the variable's\n"
    "                  \"missing_value\"); an error as {\"error\": ..., \"file\": ...}\n"
    "  -h, --help      print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Errors go to standard error (and, with --json, to standard output as a JSON\n"
    "object).\n"
    "\n"
    "Exit status: 0 when the files were shown, 1 when a file could not be opened or\n"
    "read or is a netCDF file (a granule), or the record or row does not exist, 2 for\n"
    "a wrong command line.\n";

bool parseInteger(const char* text, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// An error: one line on standard error and, with --json, the same as a JSON
// object on standard output, so that a reader of the output always gets JSON.
int reportError(bool json, const std::string& message, const char* file_name, int status) {
    std::string line = file_name != nullptr ? std::string(file_name) + ": " + message : message;
    std::fprintf(stderr, "sonde-dump: %s\n", line.c_str());
    if (json) {
        std::printf("{\"error\": %s, \"file\": %s}\n", sonde::jsonString(line).c_str(),
                    file_name != nullptr ? sonde::jsonString(file_name).c_str() : "null");
    }
    return status;
}

int usageError(bool json, const char* what) {
    if (json) {
        std::printf("{\"error\": %s, \"file\": null}\n", sonde::jsonString(what).c_str());
    }
    return sonde::cli::commandLineError("sonde-dump", what, usage_text);
}

// The converter's sentence for an input file it cannot open, with the reason the
// reader gave ("<name>: <reason>").
int inputFileUnopened(bool json, const char* file_name, const sonde::InputFile& file) {
    std::string message = "The input file could not be opened.";
    const std::string prefix = std::string(file_name) + ": ";
    if (file.failure.starts_with(prefix))
        message += " (" + file.failure.substr(prefix.size()) + ")";
    return reportError(json, message, file_name, 1);
}

// A netCDF file (classic, 64-bit offset, CDF-5, or netCDF-4 on HDF5) is a granule
// or its index file: a typical thing to give by mistake. Its header read as a
// unified sonde file's would make no sense.
bool isNetcdf(const sonde::InputFile& file) {
    char head[8] = {};
    ssize_t got = pread(fileno(file.stream), head, sizeof head, 0);
    if (got < 4) return false;
    std::string_view bytes(head, static_cast<std::size_t>(got));
    return bytes.starts_with("CDF\x01") || bytes.starts_with("CDF\x02") ||
           bytes.starts_with("CDF\x05") || bytes == std::string_view("\x89HDF\r\n\x1a\n", 8);
}

// Opens an input file as the converter does, refusing a netCDF file; false after
// an error (reported, its status in `status`).
bool openUnifiedFile(const Options& options, const char* file_name, sonde::InputFile& file,
                     int& status) {
    if (!sonde::openInputFile(file_name, file)) {
        status = inputFileUnopened(options.json, file_name, file);
        return false;
    }
    if (isNetcdf(file)) {
        status = reportError(options.json,
                             "The file is a netCDF granule, not a unified sonde file: "
                             "read it with ncdump or the Python reader.",
                             file_name, 1);
        return false;
    }
    return true;
}

// One file as a run for the day reads it: its framing and every record's summary.
struct ScannedFile {
    sonde::FileReport report;
    std::vector<sonde::RecordSummary> summaries;
    std::int64_t selected = 0;
    bool read = true;
};

ScannedFile scanFile(const char* file_name, sonde::InputFile& file,
                     std::optional<std::int32_t> day) {
    ScannedFile scanned;
    scanned.report = sonde::describeFile(file_name, file);
    const std::size_t prefix = scanned.report.file_type == sonde::decoded_file_type
                                   ? sonde::type3_record_length
                                   : sonde::min_record_length;
    scanned.read = sonde::forEachRecord(file, scanned.report.framing.records, prefix,
                                        [&](std::int64_t index, const std::uint8_t* record) {
                                            sonde::RecordSummary summary = sonde::summarizeRecord(
                                                index, record, scanned.report.file_type, day);
                                            if (summary.selected)
                                                summary.selection = scanned.selected++;
                                            scanned.summaries.push_back(summary);
                                        });
    return scanned;
}

// Opens and scans every file in order; nullopt after an error (reported).
std::optional<std::vector<ScannedFile>> scanFiles(const Options& options, int& status) {
    std::vector<ScannedFile> scanned;
    for (const char* file_name : options.files) {
        sonde::InputFile file;
        if (!openUnifiedFile(options, file_name, file, status)) return std::nullopt;
        scanned.push_back(scanFile(file_name, file, options.day));
    }
    return scanned;
}

// The granule rows of a day's files: a run writes the selected records of the
// type-3 files in file order, then reserves the rows of the other files' selected
// records, which keep fill values. Sets each selected summary's row; returns the
// first row of each file and the number of rows.
struct RowLayout {
    std::vector<std::int64_t> first_rows;
    std::int64_t total = 0;
};

RowLayout assignRows(std::vector<ScannedFile>& files) {
    RowLayout layout;
    layout.first_rows.assign(files.size(), 0);
    for (int decoded = 1; decoded >= 0; --decoded) {
        for (std::size_t f = 0; f < files.size(); ++f) {
            ScannedFile& file = files[f];
            if ((file.report.file_type == sonde::decoded_file_type) != (decoded == 1)) continue;
            layout.first_rows[f] = layout.total;
            for (sonde::RecordSummary& summary : file.summaries) {
                if (!summary.selected) continue;
                if (decoded == 1)
                    summary.row = layout.total + summary.selection;
                else
                    summary.reserved = true;
            }
            layout.total += file.selected;
        }
    }
    return layout;
}

std::string selectionNote(const ScannedFile& file, std::int32_t day) {
    std::string note = std::to_string(file.selected) + " of " +
                       std::to_string(file.report.framing.records) + " records are dated " +
                       std::to_string(day);
    note += file.report.file_type == sonde::decoded_file_type
                ? ": a run for that day writes them into the granule"
                : ": a run for that day counts them but writes none of them";
    return note;
}

std::string rowRange(std::int64_t first, std::int64_t count) {
    if (count == 0) return "no rows";
    if (count == 1) return "row " + std::to_string(first);
    return "rows " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

void printFileText(const Options& options, const ScannedFile& file) {
    const bool with_day = options.day.has_value();
    std::fputs(sonde::formatFileReport(file.report).c_str(), stdout);
    std::printf("\n%s\n", sonde::recordLineHeading(with_day).c_str());
    for (const sonde::RecordSummary& summary : file.summaries)
        if (!options.selected_only || summary.selected)
            std::printf("%s\n", sonde::formatRecordLine(summary, with_day).c_str());
    if (with_day) std::printf("\n%s.\n", selectionNote(file, *options.day).c_str());
}

std::string dayJson(const Options& options) {
    return options.day ? std::to_string(*options.day) : std::string("null");
}

// A file's report and records as JSON; `extra` holds more members, each
// starting with ", ".
std::string fileJson(const Options& options, const ScannedFile& file, const std::string& extra) {
    const bool with_day = options.day.has_value();
    std::string json = "{\"header\": " + sonde::fileReportJson(file.report) + extra;
    json += ", \"records\": [";
    bool first = true;
    for (const sonde::RecordSummary& summary : file.summaries) {
        if (options.selected_only && !summary.selected) continue;
        if (!first) json += ", ";
        first = false;
        json += "\n  " + sonde::recordSummaryJson(summary, with_day);
    }
    json += "]";
    if (with_day) json += ", \"selected\": " + std::to_string(file.selected);
    return json + std::string(", \"read_to_end\": ") + (file.read ? "true" : "false") + "}";
}

// A file that could not be read to its end is shown with what was read, and the
// run ends with status 1.
int readFailures(const std::vector<ScannedFile>& files) {
    int status = 0;
    for (const ScannedFile& file : files) {
        if (file.read) continue;
        std::fprintf(stderr, "sonde-dump: %s: Warning: the file could not be read to its end.\n",
                     file.report.name.c_str());
        status = 1;
    }
    return status;
}

int listRecords(const Options& options) {
    int status = 0;
    std::optional<std::vector<ScannedFile>> scanned = scanFiles(options, status);
    if (!scanned) return status;
    std::vector<ScannedFile>& files = *scanned;
    const bool day_rows = options.day.has_value() && files.size() > 1;
    RowLayout layout;
    if (day_rows) layout = assignRows(files);

    if (files.size() == 1) {
        // One file: its own report, as it always was.
        if (options.json) {
            std::puts(fileJson(options, files[0], ", \"day\": " + dayJson(options)).c_str());
        } else {
            printFileText(options, files[0]);
        }
        return readFailures(files);
    }

    if (options.json) {
        std::string json = "{\"day\": " + dayJson(options) + ", \"files\": [";
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::string first_row =
                day_rows ? ", \"first_row\": " + std::to_string(layout.first_rows[f]) : "";
            json += (f > 0 ? ",\n" : "\n") + fileJson(options, files[f], first_row);
        }
        json += "]";
        if (day_rows) json += ", \"num_collocations\": " + std::to_string(layout.total);
        std::puts((json + "}").c_str());
        return readFailures(files);
    }

    for (std::size_t f = 0; f < files.size(); ++f) {
        if (f > 0) std::puts("");
        printFileText(options, files[f]);
    }
    if (day_rows) {
        std::printf("\nGranule of %d: %lld rows (Num_Collocations)\n", *options.day,
                    static_cast<long long>(layout.total));
        for (std::size_t f = 0; f < files.size(); ++f) {
            const ScannedFile& file = files[f];
            bool decoded = file.report.file_type == sonde::decoded_file_type;
            std::printf("  %-22s %s%s\n", file.report.name.c_str(),
                        rowRange(layout.first_rows[f], file.selected).c_str(),
                        decoded || file.selected == 0
                            ? ""
                            : " (reserved: counted, never decoded; they hold fill values)");
        }
    }
    return readFailures(files);
}

int traceRow(const Options& options) {
    int status = 0;
    std::optional<std::vector<ScannedFile>> scanned = scanFiles(options, status);
    if (!scanned) return status;
    std::vector<ScannedFile>& files = *scanned;
    RowLayout layout = assignRows(files);
    const std::int64_t row = *options.trace;
    if (readFailures(files) != 0)
        return reportError(options.json, "the files could not be read to their end", nullptr, 1);
    if (row >= layout.total)
        return reportError(options.json,
                           "Row " + std::to_string(row) + " is not in the granule of " +
                               std::to_string(*options.day) + ": its rows are " +
                               (layout.total == 0 ? std::string("none")
                                                  : "0 to " + std::to_string(layout.total - 1)) +
                               ".",
                           nullptr, 1);

    for (std::size_t f = 0; f < files.size(); ++f) {
        const ScannedFile& file = files[f];
        if (row < layout.first_rows[f] || row >= layout.first_rows[f] + file.selected) continue;
        if (file.report.file_type != sonde::decoded_file_type)
            return reportError(options.json,
                               "Row " + std::to_string(row) + " is one of the " +
                                   rowRange(layout.first_rows[f], file.selected) +
                                   " reserved for the records of this file, which the "
                                   "converter counts but never decodes: it holds fill values.",
                               file.report.name.c_str(), 1);
        for (const sonde::RecordSummary& summary : file.summaries) {
            if (summary.row != row) continue;
            const sonde::FileHeader& header = file.report.header;
            const std::int64_t offset =
                std::int64_t{header.header_length} + summary.index * header.record_length;
            if (options.json) {
                std::string json = "{\"day\": " + dayJson(options);
                json += ", \"num_collocations\": " + std::to_string(layout.total);
                json += ", \"trace\": {\"row\": " + std::to_string(row);
                json += ", \"file\": " + sonde::jsonString(file.report.name);
                json += ", \"record\": " + std::to_string(summary.index);
                json += ", \"offset\": " + std::to_string(offset);
                json += ", \"header_length\": " + std::to_string(header.header_length);
                json += ", \"record_length\": " + std::to_string(header.record_length);
                json += ", \"summary\": " + sonde::recordSummaryJson(summary, true) + "}}";
                std::puts(json.c_str());
                return 0;
            }
            std::printf("Granule row %lld of %d (of %lld rows) comes from:\n",
                        static_cast<long long>(row), *options.day,
                        static_cast<long long>(layout.total));
            std::printf("  File:    %s\n", file.report.name.c_str());
            std::printf("  Record:  %lld (the file's selected record %lld of %lld)\n",
                        static_cast<long long>(summary.index),
                        static_cast<long long>(summary.selection),
                        static_cast<long long>(file.selected));
            std::printf("  Offset:  byte %lld (header length %d + %lld x record length %d)\n",
                        static_cast<long long>(offset), header.header_length,
                        static_cast<long long>(summary.index), header.record_length);
            std::printf("\n%s\n%s\n", sonde::recordLineHeading(false).c_str(),
                        sonde::formatRecordLine(summary, false).c_str());
            std::printf("\nsonde-dump --record %lld %s shows every value it puts into the row.\n",
                        static_cast<long long>(summary.index), file.report.name.c_str());
            return 0;
        }
    }
    return reportError(options.json, "Row " + std::to_string(row) + " could not be traced.",
                       nullptr, 1);
}

int showRecord(const Options& options) {
    const char* file_name = options.files[0];
    sonde::InputFile file;
    int status = 0;
    if (!openUnifiedFile(options, file_name, file, status)) return status;
    sonde::FileReport report = sonde::describeFile(file_name, file);
    const std::int64_t index = *options.record;
    if (index < 0 || index >= report.framing.records) {
        if (!options.json) std::fputs(sonde::formatFileReport(report).c_str(), stdout);
        return reportError(options.json,
                           "Record " + std::to_string(index) +
                               " is not in the file: its records are 0 to " +
                               std::to_string(report.framing.records - 1) + ".",
                           file_name, 1);
    }
    if (report.file_type != sonde::decoded_file_type) {
        if (!options.json) std::fputs(sonde::formatFileReport(report).c_str(), stdout);
        return reportError(options.json,
                           "Record " + std::to_string(index) +
                               " is not decoded: the converter decodes only records of type 3.",
                           file_name, 1);
    }

    std::vector<std::int16_t> words;
    sonde::RecordSummary summary;
    bool read = sonde::forEachRecord(file, index + 1, sonde::type3_record_length,
                                     [&](std::int64_t at, const std::uint8_t* record) {
                                         if (at != index) return;
                                         words = sonde::recordWords(record);
                                         summary = sonde::summarizeRecord(
                                             at, record, report.file_type, options.day);
                                     });
    if (!read || words.empty())
        return reportError(options.json, "Warning: the file could not be read to its end.",
                           file_name, 1);
    const bool with_day = options.day.has_value();
    sonde::RecordValues values =
        sonde::decodeRecordValues(sonde::RecordWords(words.data(), words.size()));

    if (options.json) {
        std::string json = "{\"header\": " + sonde::fileReportJson(report);
        json += ", \"day\": " + dayJson(options);
        json += ", \"record\": " + sonde::recordSummaryJson(summary, with_day);
        json += ", \"granule\": " + sonde::recordValuesJson(values) + "}";
        std::puts(json.c_str());
        return 0;
    }
    std::fputs(sonde::formatFileReport(report).c_str(), stdout);
    std::printf("\nRecord %lld, dated %d", static_cast<long long>(index), summary.date);
    if (with_day)
        std::printf(summary.selected ? ": a run for %d selects it" : ": a run for %d passes it by",
                    *options.day);
    std::printf("\n\nPer-sounding values (variable, units, values):\n");
    std::fputs(sonde::formatVariableLines(values.row).c_str(), stdout);
    std::printf("\nMerged profile: %d levels\n", values.levels);
    std::fputs(sonde::formatProfileTable(values).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static constexpr sonde::cli::KnownOption known_options[] = {
        {"--day", true},       {"--record", true}, {"--trace", true},
        {"--selected", false}, {"--json", false},
    };
    const sonde::cli::CommandLine line = sonde::cli::parseCommandLine(argc, argv, known_options);
    if (line.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("sonde-dump %s\n", SONDE_VERSION);
        return 0;
    }
    Options options;
    for (const sonde::cli::Option& option : line.options)
        if (option.name == "--json") options.json = true;
    const bool json = options.json;
    if (!line.error.empty()) return usageError(json, line.error.c_str());
    for (const sonde::cli::Option& option : line.options) {
        const char* value = option.value.c_str();
        long long number = 0;
        if (option.name == "--day") {
            if (!parseInteger(value, number) || number < 0 || number > 99999999)
                return usageError(json, "--day needs a day as yyyymmdd");
            options.day = static_cast<std::int32_t>(number);
        } else if (option.name == "--record") {
            if (!parseInteger(value, number) || number < 0)
                return usageError(json, "--record needs a record index (0, 1, ...)");
            options.record = number;
        } else if (option.name == "--trace") {
            if (!parseInteger(value, number) || number < 0)
                return usageError(json, "--trace needs a granule row (0, 1, ...)");
            options.trace = number;
        } else if (option.name == "--selected") {
            options.selected_only = true;
        }
    }
    for (const std::string& operand : line.operands) options.files.push_back(operand.c_str());
    if (options.files.empty()) return usageError(json, "no FILE given");
    if (options.selected_only && !options.day) return usageError(json, "--selected needs --day");
    if (options.record && options.trace)
        return usageError(json, "--record and --trace exclude each other");
    if (options.record && options.files.size() != 1)
        return usageError(json, "--record shows a record of one FILE");
    if (options.trace && !options.day) return usageError(json, "--trace needs --day");

    if (options.record) return showRecord(options);
    if (options.trace) return traceRow(options);
    return listRecords(options);
}
