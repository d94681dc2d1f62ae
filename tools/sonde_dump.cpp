// sonde-dump: shows what a unified sonde file holds, with the converter's own
// reader and decoder: its header and framing, one line per record, and every
// value that one record puts into the granule.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/dump_format.h"

namespace {

struct Options {
    const char* file_name = nullptr;
    std::optional<std::int32_t> day;
    bool selected_only = false;
    std::optional<std::int64_t> record;
    bool json = false;
};

constexpr const char* usage_text =
    "Usage: sonde-dump [--day YYYYMMDD [--selected]] [--record N] [--json] FILE\n"
    "\n"
    "Shows a unified sonde file as the converter reads it: its header (header length,\n"
    "record length, record count, file type code, whether the file's size agrees),\n"
    "then one line per record: index, station id, date, time, latitude, longitude and\n"
    "significant-level count.\n"
    "\n"
    "Options:\n"
    "  --day YYYYMMDD  mark with * the records that a run for that day selects, with\n"
    "                  their order among the file's selected records\n"
    "  --selected      with --day: list only the selected records\n"
    "  --record N      instead of the list, every value that record N (from 0) puts\n"
    "                  into the granule, variable by variable with its units, and its\n"
    "                  merged profile as a table of levels\n"
    "  --json          the same as one JSON object\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 when the file was shown, 1 when it could not be opened or read or\n"
    "the record does not exist, 2 for a wrong command line.\n";

bool parseInteger(const char* text, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

int usageError(const char* what) {
    std::fprintf(stderr, "sonde-dump: %s\n\n%s", what, usage_text);
    return 2;
}

// The converter's message for an input file it cannot open.
int inputFileUnopened() {
    sonde::printInputFileUnopened();
    return 1;
}

void readFailure(const char* file_name) {
    std::printf("Warning: %s could not be read to its end.\n", file_name);
}

int listRecords(const Options& options, sonde::InputFile& file, const sonde::FileReport& report) {
    const bool with_day = options.day.has_value();
    const std::size_t prefix = report.file_type == sonde::decoded_file_type
                                   ? sonde::type3_record_length
                                   : sonde::min_record_length;
    std::vector<sonde::RecordSummary> summaries;
    std::int64_t selected = 0;
    bool read = sonde::forEachRecord(
        file, report.framing.records, prefix, [&](std::int64_t index, const std::uint8_t* record) {
            sonde::RecordSummary summary =
                sonde::summarizeRecord(index, record, report.file_type, options.day);
            if (summary.selected) summary.selection = selected++;
            if (!options.selected_only || summary.selected) summaries.push_back(summary);
        });

    std::string selection_note;
    if (with_day) {
        selection_note = std::to_string(selected) + " of " +
                         std::to_string(report.framing.records) + " records are dated " +
                         std::to_string(*options.day);
        selection_note += report.file_type == sonde::decoded_file_type
                              ? ": a run for that day writes them into the granule"
                              : ": a run for that day counts them but writes none of them";
    }

    if (options.json) {
        std::string json = "{\"header\": " + sonde::fileReportJson(report);
        json += ", \"day\": " + (with_day ? std::to_string(*options.day) : std::string("null"));
        json += ", \"records\": [";
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (i > 0) json += ", ";
            json += "\n  " + sonde::recordSummaryJson(summaries[i], with_day);
        }
        json += "]";
        if (with_day) json += ", \"selected\": " + std::to_string(selected);
        json += std::string(", \"read_to_end\": ") + (read ? "true" : "false") + "}";
        std::puts(json.c_str());
    } else {
        std::fputs(sonde::formatFileReport(report).c_str(), stdout);
        std::printf("\n%s\n", sonde::recordLineHeading(with_day).c_str());
        for (const sonde::RecordSummary& summary : summaries)
            std::printf("%s\n", sonde::formatRecordLine(summary, with_day).c_str());
        if (with_day) std::printf("\n%s.\n", selection_note.c_str());
        if (!read) readFailure(options.file_name);
    }
    return read ? 0 : 1;
}

int showRecord(const Options& options, sonde::InputFile& file, const sonde::FileReport& report) {
    const std::int64_t index = *options.record;
    if (index < 0 || index >= report.framing.records) {
        if (!options.json) std::fputs(sonde::formatFileReport(report).c_str(), stdout);
        std::printf("Record %lld is not in the file: its records are 0 to %lld.\n",
                    static_cast<long long>(index),
                    static_cast<long long>(report.framing.records - 1));
        return 1;
    }
    if (report.file_type != sonde::decoded_file_type) {
        if (!options.json) std::fputs(sonde::formatFileReport(report).c_str(), stdout);
        std::printf("Record %lld is not decoded: the converter decodes only records of type 3.\n",
                    static_cast<long long>(index));
        return 1;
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
    if (!read || words.empty()) {
        readFailure(options.file_name);
        return 1;
    }
    const bool with_day = options.day.has_value();
    sonde::RecordValues values =
        sonde::decodeRecordValues(sonde::RecordWords(words.data(), words.size()));

    if (options.json) {
        std::string json = "{\"header\": " + sonde::fileReportJson(report);
        json += ", \"day\": " + (with_day ? std::to_string(*options.day) : std::string("null"));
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
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long number = 0;
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("sonde-dump %s\n", SONDE_VERSION);
            return 0;
        } else if (arg == "--day") {
            if (!parseInteger(value, number) || number < 0 || number > 99999999)
                return usageError("--day needs a day as yyyymmdd");
            options.day = static_cast<std::int32_t>(number);
            ++i;
        } else if (arg == "--record") {
            if (!parseInteger(value, number) || number < 0)
                return usageError("--record needs a record index (0, 1, ...)");
            options.record = number;
            ++i;
        } else if (arg == "--selected") {
            options.selected_only = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg.starts_with("--")) {
            return usageError(("unknown option " + arg).c_str());
        } else if (options.file_name == nullptr) {
            options.file_name = argv[i];
        } else {
            return usageError("only one FILE can be shown");
        }
    }
    if (options.file_name == nullptr) return usageError("no FILE given");
    if (options.selected_only && !options.day) return usageError("--selected needs --day");

    sonde::InputFile file;
    if (!sonde::openInputFile(options.file_name, file)) return inputFileUnopened();
    sonde::FileReport report = sonde::describeFile(options.file_name, file);
    return options.record ? showRecord(options, file, report) : listRecords(options, file, report);
}
