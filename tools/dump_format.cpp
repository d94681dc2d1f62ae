#include "tools/dump_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "sonde/decode_sounding.h"
#include "sonde/level_profile.h"

namespace sonde {

namespace {

std::string printfText(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

std::string stationText(const SoundingRow& row) {
    const char* id = row.sonde_station_id.data();
    return std::string(id, strnlen(id, row.sonde_station_id.size()));
}

// A value as JSON, null when it is its type's missing marker.
template <typename T>
std::string valueJson(T value, T marker) {
    return value == marker ? "null" : std::to_string(value);
}
std::string valueJson(float value) {
    return value == missing_float ? "null" : jsonFloat(value);
}

// The missing marker of a column type as JSON (null for the station id, which has none).
std::string missingMarkerJson(ValueType type) {
    const ValueTypeDescription& description = describeType(type);
    if (!description.has_missing_marker) return "null";
    if (description.json == JsonForm::number)
        return jsonFloat(static_cast<float>(description.missing_marker));
    return std::to_string(static_cast<long long>(description.missing_marker));
}

}  // namespace

// ---- Small formatting helpers ----

std::string formatFloat(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string jsonFloat(float value) {
    if (!std::isfinite(value)) return jsonString(formatFloat(value));
    return formatFloat(value);
}

std::string jsonTime(std::int32_t hhmmss) {
    if (hhmmss == missing_integer) return "null";
    if (hhmmss < 0) return jsonString(std::to_string(hhmmss));
    return jsonString(printfText("%06d", hhmmss));
}

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            out += printfText("\\x%02x", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string variableUnits(const VariableDefinition& variable) {
    if (variable.attribute_name == nullptr || variable.attribute_text == nullptr) return "";
    if (std::strcmp(variable.attribute_name, "units") != 0) return "";
    return variable.attribute_text;
}

const char* typeName(const VariableDefinition& variable) {
    return typeName(variable.type);
}

// ---- The file's framing ----

FileReport describeFile(const char* file_name, const InputFile& file) {
    FileReport report;
    report.name = file_name;
    report.header = file.header;
    report.file_type = fileTypeCode(file.header.record_length);
    report.file_size = file.size;
    report.framing = frameRecords(file.header, file.size, file_name);
    return report;
}

std::optional<std::int64_t> announcedSize(const FileHeader& header) {
    if (header.header_length < 0 || header.record_length < 0) return std::nullopt;
    std::int64_t records = std::max<std::int32_t>(header.num_records, 0);
    return std::int64_t{header.header_length} + records * header.record_length;
}

std::string sizeVerdict(const FileReport& report) {
    const FileHeader& header = report.header;
    if (report.file_size < header_bytes_read)
        return printfText(
            "does not agree: the file has %lld bytes, fewer than the %d header bytes that are "
            "read (the missing bytes count as 0)",
            static_cast<long long>(report.file_size), header_bytes_read);
    std::optional<std::int64_t> announced = announcedSize(header);
    if (!announced) return "cannot be checked: the header's lengths are negative";
    std::string sum = printfText("%d + %d x %d = %lld bytes", header.header_length,
                                 std::max<std::int32_t>(header.num_records, 0),
                                 header.record_length, static_cast<long long>(*announced));
    if (report.file_size == *announced) return "agrees with the header (" + sum + ")";
    if (report.file_size < *announced)
        return printfText("does not agree: %lld bytes short of the header's ",
                          static_cast<long long>(*announced - report.file_size)) +
               sum;
    return printfText("does not agree: %lld bytes beyond the header's ",
                      static_cast<long long>(report.file_size - *announced)) +
           sum + "; they are not read";
}

std::string fileTypeText(const FileReport& report) {
    if (report.file_type == decoded_file_type)
        return std::to_string(decoded_file_type) + " (records decoded into the granule)";
    if (report.file_type == no_file_type)
        return "none (the record length has no code; records are counted, never decoded)";
    return std::to_string(report.file_type) + " (records counted, never decoded)";
}

std::string formatFileReport(const FileReport& report) {
    const FileHeader& header = report.header;
    std::string text;
    text += "File:            " + report.name + "\n";
    text += printfText("Size:            %lld bytes\n", static_cast<long long>(report.file_size));
    text += printfText("Header length:   %d bytes\n", header.header_length);
    text += printfText("Record length:   %d bytes\n", header.record_length);
    text += printfText("Record count:    %d\n", header.num_records);
    text += "File type code:  " + fileTypeText(report) + "\n";
    text += "File size:       " + sizeVerdict(report) + "\n";
    text += printfText("Records read:    %lld\n", static_cast<long long>(report.framing.records));
    if (!report.framing.warning.empty()) text += report.framing.warning + "\n";
    return text;
}

std::string fileReportJson(const FileReport& report) {
    const FileHeader& header = report.header;
    std::optional<std::int64_t> announced = announcedSize(header);
    std::string json = "{";
    json += "\"file\": " + jsonString(report.name);
    json += printfText(", \"size\": %lld", static_cast<long long>(report.file_size));
    json += printfText(", \"header_length\": %d", header.header_length);
    json += printfText(", \"record_length\": %d", header.record_length);
    json += printfText(", \"record_count\": %d", header.num_records);
    json +=
        ", \"file_type\": " +
        (report.file_type == no_file_type ? std::string("null") : std::to_string(report.file_type));
    json +=
        ", \"announced_size\": " + (announced ? std::to_string(*announced) : std::string("null"));
    bool agrees =
        report.file_size >= header_bytes_read && announced && *announced == report.file_size;
    json += std::string(", \"size_agrees\": ") + (agrees ? "true" : "false");
    json += ", \"size_verdict\": " + jsonString(sizeVerdict(report));
    json += printfText(", \"records_read\": %lld", static_cast<long long>(report.framing.records));
    json +=
        ", \"warning\": " +
        (report.framing.warning.empty() ? std::string("null") : jsonString(report.framing.warning));
    return json + "}";
}

// ---- One line per record ----

RecordSummary summarizeRecord(std::int64_t index, const std::uint8_t* record, int file_type,
                              std::optional<std::int32_t> day) {
    RecordSummary summary;
    summary.index = index;
    summary.date = recordDate(record);
    summary.selected = day && summary.date == *day;
    if (file_type != decoded_file_type) return summary;

    std::vector<std::int16_t> words = recordWords(record);
    RecordWords words_view(words.data(), words.size());
    SoundingRow row{};
    decodeIdentity(words_view, row);
    summary.identity = true;
    summary.station_id = stationText(row);
    summary.time = row.time;
    summary.latitude = row.latitude;
    summary.longitude = row.longitude;
    summary.significant_levels = significantLevelCount(words_view);
    return summary;
}

std::string recordLineHeading(bool with_day) {
    std::string text = printfText("%7s  %-10s  %-9s  %-8s  %-10s  %-11s  %s", "record", "station",
                                  "date", "time", "latitude", "longitude", "sig_levels");
    if (with_day) text += "  selected";
    return text;
}

std::string formatRecordLine(const RecordSummary& summary, bool with_day) {
    std::string text;
    if (summary.identity) {
        text = printfText("%7lld  %-10s  %-9d  %06d    %-10s  %-11s  %-10d",
                          static_cast<long long>(summary.index),
                          quotedText(summary.station_id).c_str(), summary.date, summary.time,
                          formatFloat(summary.latitude).c_str(),
                          formatFloat(summary.longitude).c_str(), summary.significant_levels);
    } else {
        text = printfText("%7lld  %-10s  %-9d  %-8s  %-10s  %-11s  %-10s",
                          static_cast<long long>(summary.index), "-", summary.date, "-", "-", "-",
                          "-");
    }
    if (with_day && summary.selected) {
        if (summary.row)
            text += printfText("  * row %lld", static_cast<long long>(*summary.row));
        else if (summary.reserved)
            text += "  * counted, no row written";
        else
            text += printfText("  * %lld", static_cast<long long>(summary.selection));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string recordSummaryJson(const RecordSummary& summary, bool with_day) {
    std::string json = printfText("{\"index\": %lld, \"date\": %d",
                                  static_cast<long long>(summary.index), summary.date);
    if (summary.identity) {
        json += ", \"station_id\": " + jsonString(summary.station_id);
        json += ", \"time\": " + jsonTime(summary.time);
        json += ", \"latitude\": " + valueJson(summary.latitude);
        json += ", \"longitude\": " + valueJson(summary.longitude);
        json += printfText(", \"significant_levels\": %d", summary.significant_levels);
    }
    if (with_day) {
        json += std::string(", \"selected\": ") + (summary.selected ? "true" : "false");
        if (summary.selected)
            json += printfText(", \"selection\": %lld", static_cast<long long>(summary.selection));
        if (summary.selected && summary.row)
            json += printfText(", \"row\": %lld", static_cast<long long>(*summary.row));
        else if (summary.selected && summary.reserved)
            json += ", \"row\": null";
    }
    return json + "}";
}

// ---- Every granule value of one record ----

std::vector<std::int16_t> recordWords(const std::uint8_t* record) {
    std::vector<std::int16_t> words(record_words);
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = recordWord(record, k);
    return words;
}

RecordValues decodeRecordValues(RecordWords words) {
    RecordValues values;
    values.levels = decodeSounding(words, values.row);
    return values;
}

bool isLevelVariable(const VariableDefinition& variable) {
    return variable.dims == Dims::levels;
}

std::vector<std::string> variableValueTexts(const SoundingRow& row,
                                            const VariableDefinition& variable) {
    const Column& column = variable.column;
    std::vector<std::string> texts;
    auto count = static_cast<std::size_t>(column.count);
    for (std::size_t i = 0; i < count; ++i) {
        texts.push_back(withValueType(column.type, [&](auto value_type) -> std::string {
            using T = typename decltype(value_type)::type;
            if constexpr (std::is_same_v<T, StationId>)
                return stationText(row);
            else if constexpr (std::is_same_v<T, float>)
                return formatFloat(columnValues<float>(row, column)[i]);
            else
                return std::to_string(columnValues<T>(row, column)[i]);
        }));
    }
    return texts;
}

std::string formatVariableLines(const SoundingRow& row) {
    std::size_t name_width = 0;
    for (const VariableDefinition& variable : granuleVariables())
        if (!isLevelVariable(variable))
            name_width = std::max(name_width, std::strlen(variable.name));
    std::string text;
    for (const VariableDefinition& variable : granuleVariables()) {
        if (isLevelVariable(variable)) continue;
        std::vector<std::string> values = variableValueTexts(row, variable);
        if (variable.column.type == ValueType::text) values[0] = quotedText(values[0]);
        std::string units = variableUnits(variable);
        text += printfText("  %-*s  %-13s  ", static_cast<int>(name_width), variable.name,
                           units.empty() ? "-" : units.c_str());
        text += joined(values, " ") + "\n";
    }
    return text;
}

std::string levelColumnHeading(const VariableDefinition& variable) {
    return variable.heading != nullptr ? variable.heading : variable.name;
}

std::string formatProfileTable(const RecordValues& values) {
    std::vector<const VariableDefinition*> columns;
    for (const VariableDefinition& variable : granuleVariables())
        if (isLevelVariable(variable)) columns.push_back(&variable);

    // Cells: one heading row, then one row per level of the merged profile.
    const auto levels = static_cast<std::size_t>(std::clamp(values.levels, 0, num_levels));
    std::vector<std::vector<std::string>> cells(levels + 1);
    cells[0].push_back("level");
    for (std::size_t i = 0; i < levels; ++i) cells[i + 1].push_back(std::to_string(i));
    for (const VariableDefinition* variable : columns) {
        std::vector<std::string> texts = variableValueTexts(values.row, *variable);
        cells[0].push_back(levelColumnHeading(*variable));
        for (std::size_t i = 0; i < levels; ++i) cells[i + 1].push_back(texts[i]);
    }
    std::vector<std::size_t> widths(cells[0].size(), 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());

    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (c > 0) out += "  ";
            out += std::string(widths[c] - line[c].size(), ' ') + line[c];
        }
        text += out + "\n";
    }
    if (levels < static_cast<std::size_t>(num_levels))
        text += printfText("Slots %zu to %d hold the missing values -32768 (flags -128).\n", levels,
                           num_levels - 1);
    text += "Columns:\n";
    for (const VariableDefinition* variable : columns) {
        std::string units = variableUnits(*variable);
        text += printfText("  %-11s  %s%s\n", levelColumnHeading(*variable).c_str(), variable->name,
                           units.empty() ? "" : (" [" + units + "]").c_str());
    }
    return text;
}

std::string recordValuesJson(const RecordValues& values) {
    std::string json = "{\"variables\": {";
    bool first = true;
    for (const VariableDefinition& variable : granuleVariables()) {
        if (!first) json += ", ";
        first = false;
        json += jsonString(variable.name) + ": {\"type\": \"" + typeName(variable) + "\"";
        std::string units = variableUnits(variable);
        json += ", \"units\": " + (units.empty() ? std::string("null") : jsonString(units));

        std::vector<std::string> items;
        const Column& column = variable.column;
        const bool is_time = &variable == &variableOf(Var::time);
        for (int i = 0; i < column.count; ++i) {
            items.push_back(withValueType(column.type, [&](auto value_type) -> std::string {
                using T = typename decltype(value_type)::type;
                if constexpr (std::is_same_v<T, StationId>) {
                    return jsonString(stationText(values.row));
                } else if constexpr (std::is_same_v<T, float>) {
                    return valueJson(columnValues<float>(values.row, column)[i]);
                } else {
                    const T value = columnValues<T>(values.row, column)[i];
                    if (is_time) return jsonTime(value);
                    return valueJson(value,
                                     static_cast<T>(describeType(column.type).missing_marker));
                }
            }));
        }
        json += ", \"missing_value\": " + missingMarkerJson(column.type);
        if (column.count == 1)
            json += ", \"value\": " + items[0] + "}";
        else
            json += ", \"values\": [" + joined(items, ", ") + "]}";
    }
    json += printfText("}, \"levels\": %d}", values.levels);
    return json;
}

}  // namespace sonde
