// Reports of sonde-dump: the framing of a unified sonde file, one summary line
// per record, and every granule value of one record. Every value comes from the
// converter's own reader and decoder; this file only lays them out as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/json_text.h"
#include "schema/schema.h"
#include "sonde/record.h"
#include "sonde/sounding_row.h"
#include "sonde/unified_file.h"

namespace sonde {

// ---- Small formatting helpers ----

// The shortest decimal text that reads back as the same float ("38.5", "-32768",
// "nan", "inf").
std::string formatFloat(float value);

// A JSON number for a float; values that JSON cannot hold become the strings
// "nan", "inf" and "-inf".
std::string jsonFloat(float value);

// A time as JSON: the string "hhmmss" with its leading zeros ("003000"); the
// missing value -32768 is null.
std::string jsonTime(std::int32_t hhmmss);

// Text between double quotes with quotes, backslashes and unprintable bytes
// escaped (\xNN), so that blanks and odd bytes show.
std::string quotedText(std::string_view text);

// The units of a variable: its attribute text when the attribute is "units", else "".
std::string variableUnits(const VariableDefinition& variable);

// The netCDF type of a variable as a word: byte, short, int, float or string.
const char* typeName(const VariableDefinition& variable);

// ---- The file's framing ----

struct FileReport {
    std::string name;
    FileHeader header;
    int file_type = no_file_type;
    std::int64_t file_size = 0;
    Framing framing;  // the records a run reads, and the converter's warning text
};

FileReport describeFile(const char* file_name, const InputFile& file);

// header_length + num_records x record_length, the size the header announces;
// nullopt when the header's lengths are negative.
std::optional<std::int64_t> announcedSize(const FileHeader& header);

// One sentence on whether the file's size agrees with its header.
std::string sizeVerdict(const FileReport& report);

// The file type code with what the converter does with the records.
std::string fileTypeText(const FileReport& report);

std::string formatFileReport(const FileReport& report);
std::string fileReportJson(const FileReport& report);

// ---- One line per record ----

struct RecordSummary {
    std::int64_t index = 0;
    std::int32_t date = 0;   // record date, the selection key of every file type
    bool identity = false;   // a type-3 record: the fields below are decoded
    std::string station_id;  // the text that reaches the granule
    std::int32_t time = 0;   // hhmmss
    float latitude = 0;
    float longitude = 0;
    int significant_levels = 0;   // the count the merged profile uses
    bool selected = false;        // dated the day of --day
    std::int64_t selection = -1;  // 0, 1, ... among this file's selected records
    // Given the files of a whole day: the granule row of a selected type-3
    // record, or `reserved` for a selected record of another type (its row is
    // counted but never written).
    std::optional<std::int64_t> row;
    bool reserved = false;
};

// The record's words (whole type-3 record) or its first min_record_length bytes
// (any other type) summarised; `day` is the day of --day, if any.
RecordSummary summarizeRecord(std::int64_t index, const std::uint8_t* record, int file_type,
                              std::optional<std::int32_t> day);

std::string recordLineHeading(bool with_day);
std::string formatRecordLine(const RecordSummary& summary, bool with_day);
std::string recordSummaryJson(const RecordSummary& summary, bool with_day);

// ---- Every granule value of one record ----

// The record's words from its little-endian bytes (a type-3 record, 6500 bytes).
std::vector<std::int16_t> recordWords(const std::uint8_t* record);

struct RecordValues {
    SoundingRow row;
    int levels = 0;  // levels of the merged profile; slots past them hold missing values
};
RecordValues decodeRecordValues(RecordWords words);

// Whether a variable is one of the 24 level profile variables (over Levels).
bool isLevelVariable(const VariableDefinition& variable);

// The values of one variable in the row, each as text (the station id as its text).
std::vector<std::string> variableValueTexts(const SoundingRow& row,
                                            const VariableDefinition& variable);

// "name  units  value value ...", one line per per-sounding variable.
std::string formatVariableLines(const SoundingRow& row);

// The short heading of a level variable's column in the profile table.
std::string levelColumnHeading(const VariableDefinition& variable);

// The merged profile as a table: one row per level, one column per level variable,
// followed by a legend of the column headings.
std::string formatProfileTable(const RecordValues& values);

// {"variables": {name: {"type", "units", "missing_value", "value" or "values"}},
// "levels": n}. A value equal to its type's missing marker (-32768, -32768.0,
// -128), which "missing_value" gives, is null; the time is "hhmmss".
std::string recordValuesJson(const RecordValues& values);

}  // namespace sonde
