// sonde-dump: its formatting helpers, its reports on fixture files, and the
// values it shows for a record compared with what the converter writes for it.
// Also the converter's --help and --version.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema/schema.h"
#include "sonde/unified_file.h"
#include "tests/support.h"
#include "tools/dump_format.h"
#include "tools/unified_file_writer.h"

namespace fs = std::filesystem;
using namespace sonde;

namespace {

constexpr int day = 20240115;

struct CommandResult {
    std::string output;
    int status = -1;
};

// Runs `exe args...` in `dir` with a shell, standard output and error together.
CommandResult run(const fs::path& dir, const std::string& exe, const std::string& args) {
    std::string command = "cd '" + dir.string() + "' && '" + exe + "' " + args + " 2>&1";
    CommandResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult dump(const fs::path& dir, const std::string& args) {
    return run(dir, SONDE_DUMP_EXE, args);
}

// A fresh directory under the test's temporary directory, removed with its
// contents at the end of the scope.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const char* name) {
        std::string pattern =
            (fs::path(testing::TempDir()) / (std::string(name) + ".XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        char* made = mkdtemp(buffer.data());
        EXPECT_NE(made, nullptr);
        if (made != nullptr) path = made;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

RecordData datedRecord(int yyyymmdd, int hhmm, const std::string& station, double latitude,
                       double longitude) {
    RecordData record = makeRecord();
    setStationId(record, station);
    setRecordDate(record, yyyymmdd, hhmm);
    record[39] = static_cast<std::int16_t>(std::lround(latitude * 128));
    record[40] = static_cast<std::int16_t>(std::lround(longitude * 128));
    return record;
}

// A record whose words past the identity are random, a tenth of them missing:
// every decoding rule meets ordinary, extreme and missing words.
RecordData randomRecord(std::mt19937& rng, int yyyymmdd, int hhmm, const std::string& station) {
    std::uniform_int_distribution<int> any(-32767, 32767);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> sig_count(-5, 110);
    RecordData record = makeRecord();
    for (std::size_t k = 41; k < record.size(); ++k)
        record[k] = percent(rng) < 10 ? missing_word : static_cast<std::int16_t>(any(rng));
    setStationId(record, station);
    setRecordDate(record, yyyymmdd, hhmm);
    record[39] = static_cast<std::int16_t>(any(rng) / 3);
    record[40] = static_cast<std::int16_t>(any(rng));
    record[536] = static_cast<std::int16_t>(sig_count(rng));
    return record;
}

void writeFile(const fs::path& path, const UnifiedFileLayout& layout) {
    ASSERT_TRUE(writeUnifiedFile(path.string(), layout)) << path;
}

// ---- A small JSON reader, enough to check the output and walk it ----

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    std::string text;  // number text, string contents, "true"/"false"
    std::vector<Json> items;
    // An object's members, as names and values side by side (a std::pair of a
    // name and the incomplete Json does not compile with every compiler).
    std::vector<std::string> member_names;
    std::vector<Json> member_values;

    const Json& operator[](const std::string& key) const {
        for (std::size_t i = 0; i < member_names.size(); ++i)
            if (member_names[i] == key) return member_values[i];
        static const Json none;
        ADD_FAILURE() << "no member " << key;
        return none;
    }
    bool has(const std::string& key) const {
        return std::find(member_names.begin(), member_names.end(), key) != member_names.end();
    }
};

struct JsonReader {
    const std::string& in;
    std::size_t at = 0;
    bool ok = true;

    void space() {
        while (at < in.size() && std::isspace(static_cast<unsigned char>(in[at]))) ++at;
    }
    bool take(char c) {
        space();
        if (at < in.size() && in[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) ok = false;
    }
    std::string stringBody() {
        std::string out;
        expect('"');
        while (ok && at < in.size() && in[at] != '"') {
            char c = in[at++];
            if (static_cast<unsigned char>(c) < 0x20) ok = false;
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = at < in.size() ? in[at++] : '\0';
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (at + 4 > in.size()) {
                        ok = false;
                        break;
                    }
                    unsigned code = std::stoul(in.substr(at, 4), nullptr, 16);
                    at += 4;
                    if (code > 0xff) ok = false;  // only byte escapes are written
                    out += static_cast<char>(code);
                    break;
                }
                default:
                    ok = false;
            }
        }
        expect('"');
        return out;
    }
    Json value() {
        Json v;
        space();
        if (at >= in.size()) {
            ok = false;
            return v;
        }
        char c = in[at];
        if (c == '{') {
            v.kind = Json::object;
            ++at;
            if (take('}')) return v;
            do {
                space();
                std::string key = stringBody();
                expect(':');
                v.member_names.push_back(key);
                v.member_values.push_back(value());
            } while (ok && take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::array;
            ++at;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (ok && take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::string;
            v.text = stringBody();
        } else if (in.compare(at, 4, "null") == 0) {
            at += 4;
        } else if (in.compare(at, 4, "true") == 0 || in.compare(at, 5, "false") == 0) {
            v.kind = Json::boolean;
            v.text = in[at] == 't' ? "true" : "false";
            at += v.text.size();
        } else {
            v.kind = Json::number;
            std::size_t start = at;
            if (in[at] == '-') ++at;
            while (at < in.size() && (std::isdigit(static_cast<unsigned char>(in[at])) ||
                                      std::strchr(".eE+-", in[at]) != nullptr))
                ++at;
            v.text = in.substr(start, at - start);
            if (v.text.empty() || v.text == "-") ok = false;
        }
        return v;
    }
};

Json parseJson(const std::string& text, bool& ok) {
    JsonReader reader{text};
    Json v = reader.value();
    reader.space();
    ok = reader.ok && reader.at == text.size();
    return v;
}

// ---- Values that the converter wrote, read back with the netCDF library ----

// One variable's values at one granule row, each as the text the dump would show.
// Writes the three files of a run for 20240115 into dir and runs the converter there.
CommandResult convertDay(const fs::path& dir, const UnifiedFileLayout& before,
                         const UnifiedFileLayout& baseday, const UnifiedFileLayout& after) {
    writeFile(dir / "raob_before.file", before);
    writeFile(dir / "raob_baseday.file", baseday);
    writeFile(dir / "raob_after.file", after);
    fs::create_directories(dir / "out.dir");
    return run(dir, SONDE_GRANULE_EXE, "20240114 20240115 20240116");
}

struct GranuleReader {
    int nc_id = -1;
    explicit GranuleReader(const fs::path& path) {
        EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc_id), NC_NOERR) << path;
    }
    ~GranuleReader() {
        if (nc_id >= 0) nc_close(nc_id);
    }
    GranuleReader(const GranuleReader&) = delete;
    GranuleReader& operator=(const GranuleReader&) = delete;

    std::size_t rows() const {
        int dim_id = -1;
        std::size_t length = 0;
        nc_inq_dimid(nc_id, "Num_Collocations", &dim_id);
        nc_inq_dimlen(nc_id, dim_id, &length);
        return length;
    }

    std::vector<std::string> values(const VariableDefinition& variable, std::size_t row) const {
        int var_id = -1;
        EXPECT_EQ(nc_inq_varid(nc_id, variable.name, &var_id), NC_NOERR) << variable.name;
        auto count = static_cast<std::size_t>(variable.column.count);
        const std::size_t start[2] = {row, 0};
        const std::size_t counts[2] = {1, count};
        std::vector<std::string> texts;
        int status = NC_NOERR;
        switch (variable.type) {
            case ValueType::byte: {
                std::vector<signed char> v(count);
                status = nc_get_vara_schar(nc_id, var_id, start, counts, v.data());
                for (signed char x : v) texts.push_back(std::to_string(x));
                break;
            }
            case ValueType::short_int: {
                std::vector<short> v(count);
                status = nc_get_vara_short(nc_id, var_id, start, counts, v.data());
                for (short x : v) texts.push_back(std::to_string(x));
                break;
            }
            case ValueType::integer: {
                std::vector<int> v(count);
                status = nc_get_vara_int(nc_id, var_id, start, counts, v.data());
                for (int x : v) texts.push_back(std::to_string(x));
                break;
            }
            case ValueType::real: {
                std::vector<float> v(count);
                status = nc_get_vara_float(nc_id, var_id, start, counts, v.data());
                // Nine significant digits hold every float exactly, independent of the dump.
                char text[32];
                for (float x : v) {
                    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
                    texts.push_back(text);
                }
                break;
            }
            case ValueType::text: {
                char* text = nullptr;
                status = nc_get_vara_string(nc_id, var_id, start, counts, &text);
                texts.push_back(text != nullptr ? text : "");
                if (text != nullptr) nc_free_string(1, &text);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected type of " << variable.name;
        }
        EXPECT_EQ(status, NC_NOERR) << variable.name;
        return texts;
    }
};

// A value shown by the dump against the granule's: floats bit for bit (NaN
// against NaN), everything else as text.
void expectSameValue(const std::string& shown, const std::string& written,
                     const VariableDefinition& variable, std::size_t slot) {
    if (variable.type == ValueType::real) {
        float a = std::strtof(shown.c_str(), nullptr);
        float b = std::strtof(written.c_str(), nullptr);
        bool same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
        EXPECT_TRUE(same) << variable.name << "[" << slot << "]: shown " << shown << ", written "
                          << written;
    } else {
        EXPECT_EQ(shown, written) << variable.name << "[" << slot << "]";
    }
}

// Reads the text back from quotedText.
std::string unquote(const std::string& quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out += quoted[i];
        } else if (quoted[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += quoted[++i];
        }
    }
    return out;
}

// The values of every variable as the text report of --record shows them.
std::map<std::string, std::vector<std::string>> valuesFromText(const std::string& output) {
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> all = lines(output);
    std::size_t i = 0;
    while (i < all.size() && all[i].rfind("Per-sounding values", 0) != 0) ++i;
    for (++i; i < all.size() && !all[i].empty(); ++i) {
        std::vector<std::string> parts = words(all[i]);
        if (parts.size() < 3) {
            ADD_FAILURE() << "short line: " << all[i];
            continue;
        }
        if (parts[0] == "sonde_station_id") {
            std::size_t quote = all[i].find('"');
            values[parts[0]] = {unquote(all[i].substr(quote))};
        } else {
            values[parts[0]].assign(parts.begin() + 2, parts.end());
        }
    }
    while (i < all.size() && all[i].rfind("Merged profile:", 0) != 0) ++i;
    if (i == all.size()) return values;
    int levels = std::stoi(words(all[i])[2]);
    std::vector<std::string> headings = words(all[i + 1]);
    std::map<std::string, std::string> by_heading;
    for (const VariableDefinition& variable : granuleVariables())
        if (isLevelVariable(variable)) by_heading[levelColumnHeading(variable)] = variable.name;
    for (int level = 0; level < levels; ++level) {
        std::vector<std::string> cells = words(all[i + 2 + static_cast<std::size_t>(level)]);
        EXPECT_EQ(cells.size(), headings.size());
        EXPECT_EQ(cells[0], std::to_string(level));
        for (std::size_t c = 1; c < cells.size() && c < headings.size(); ++c)
            values[by_heading[headings[c]]].push_back(cells[c]);
    }
    return values;
}

// The values of every variable as --record --json gives them.
std::map<std::string, std::vector<std::string>> valuesFromJson(const Json& granule) {
    std::map<std::string, std::vector<std::string>> values;
    const Json& variables = granule["variables"];
    for (std::size_t i = 0; i < variables.member_names.size(); ++i) {
        const std::string& name = variables.member_names[i];
        const Json& variable = variables.member_values[i];
        // A null value is the variable's missing marker; an int given as a string
        // is a time in its hhmmss form.
        auto text = [&variable](const Json& item) {
            if (item.kind == Json::null) return variable["missing_value"].text;
            if (item.kind == Json::string && variable["type"].text == "int")
                return std::to_string(std::stol(item.text));
            return item.text;
        };
        if (variable.has("value")) {
            values[name].push_back(text(variable["value"]));
        } else {
            for (const Json& item : variable["values"].items) values[name].push_back(text(item));
        }
    }
    return values;
}

// ---- Formatting helpers ----

TEST(DumpFormat, FloatsReadBackExactly) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {38.0f, "38"},       {-32768.0f, "-32768"},
        {0.1f, "0.1"},       {273.13f, "273.13"},
        {-0.0f, "-0"},       {1e-10f, "1e-10"},
        {NAN, "nan"},        {INFINITY, "inf"},
        {-INFINITY, "-inf"}, {-104.5078125f, "-104.50781"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.text);

    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t b = bits(rng);
        float value;
        std::memcpy(&value, &b, sizeof value);
        if (!std::isfinite(value)) continue;
        float back = std::strtof(formatFloat(value).c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&value, &back, sizeof value), 0) << formatFloat(value);
    }
}

TEST(DumpFormat, JsonFloatsAreValidJson) {
    EXPECT_EQ(jsonFloat(2.5f), "2.5");
    EXPECT_EQ(jsonFloat(NAN), "\"nan\"");
    EXPECT_EQ(jsonFloat(-INFINITY), "\"-inf\"");
}

TEST(DumpFormat, TextIsEscaped) {
    struct Case {
        std::string text;
        const char* json;
        const char* quoted;
    };
    const Case cases[] = {
        {"72469   ", "\"72469   \"", "\"72469   \""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {std::string("\x01\x7f\xe9", 3), "\"\\u0001\\u007f\\u00e9\"", "\"\\x01\\x7f\\xe9\""},
        {"", "\"\"", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(c.text), c.json);
        EXPECT_EQ(quotedText(c.text), c.quoted);
        EXPECT_EQ(unquote(quotedText(c.text)), c.text);
    }
}

TEST(DumpFormat, SizeVerdicts) {
    struct Case {
        FileHeader header;
        std::int64_t size;
        const char* starts;
    };
    const Case cases[] = {
        {{64, 6500, 2}, 64 + 2 * 6500, "agrees with the header (64 + 2 x 6500 = 13064 bytes)"},
        {{28, 6500, 0}, 28, "agrees"},
        {{64, 6500, 2},
         64 + 6500,
         "does not agree: 6500 bytes short of the header's 64 + 2 x 6500"},
        {{64, 6500, 2}, 13070, "does not agree: 6 bytes beyond the header's"},
        {{64, 6500, 2},
         10,
         "does not agree: the file has 10 bytes, fewer than the 28 header bytes"},
        {{-1, 6500, 2}, 100, "cannot be checked"},
        {{64, 6500, -3}, 64, "agrees"},
    };
    for (const Case& c : cases) {
        FileReport report;
        report.header = c.header;
        report.file_size = c.size;
        EXPECT_EQ(sizeVerdict(report).rfind(c.starts, 0), 0u)
            << sizeVerdict(report) << " / expected " << c.starts;
    }
}

TEST(DumpFormat, FileTypeTexts) {
    struct Case {
        std::int32_t record_length;
        const char* starts;
    };
    const Case cases[] = {{6500, "3 (records decoded"},
                          {4000, "1 (records counted, never decoded)"},
                          {6000, "2 (records counted"},
                          {8500, "5 (records counted"},
                          {6502, "none"}};
    for (const Case& c : cases) {
        FileReport report;
        report.header.record_length = c.record_length;
        report.file_type = fileTypeCode(c.record_length);
        EXPECT_EQ(fileTypeText(report).rfind(c.starts, 0), 0u) << fileTypeText(report);
    }
}

TEST(DumpFormat, LevelColumnsHaveDistinctShortHeadings) {
    std::set<std::string> headings;
    int level_variables = 0;
    for (const VariableDefinition& variable : granuleVariables()) {
        if (!isLevelVariable(variable)) continue;
        ++level_variables;
        std::string heading = levelColumnHeading(variable);
        EXPECT_LT(heading.size(), std::strlen(variable.name) + 1) << variable.name;
        EXPECT_TRUE(headings.insert(heading).second) << heading;
    }
    EXPECT_EQ(level_variables, 24);
}

TEST(DumpFormat, UnitsOnlyFromUnitsAttributes) {
    std::map<std::string, std::string> units;
    for (const VariableDefinition& variable : granuleVariables())
        units[variable.name] = variableUnits(variable);
    EXPECT_EQ(units["latitude"], "degrees_north");
    EXPECT_EQ(units["surface_temperature"], "K");
    EXPECT_EQ(units["water_vapor_mixing_ratio"], "g/kg");
    EXPECT_EQ(units["date"], "");      // a format, not units
    EXPECT_EQ(units["sonde_qc"], "");  // a list of values
    EXPECT_EQ(units["wind_direction"], "");
}

TEST(DumpFormat, RecordLines) {
    RecordData record = datedRecord(day, 1230, "72469", 38.5, -104.5);
    record[536] = 7;
    std::vector<std::uint8_t> bytes(type3_record_length);
    encodeRecord(record, type3_record_length, bytes.data());

    RecordSummary summary = summarizeRecord(4, bytes.data(), 3, day);
    EXPECT_TRUE(summary.identity);
    EXPECT_TRUE(summary.selected);
    EXPECT_EQ(summary.station_id, "72469   ");
    EXPECT_EQ(summary.time, 123000);
    EXPECT_EQ(summary.significant_levels, 7);
    summary.selection = 2;
    EXPECT_EQ(words(formatRecordLine(summary, true)),
              (std::vector<std::string>{"4", "\"72469", "\"", "20240115", "123000", "38.5",
                                        "-104.5", "7", "*", "2"}));
    EXPECT_EQ(words(formatRecordLine(summary, false)).size(), 8u);

    // Any other file type: the date alone, the selection key of the counting pass.
    RecordSummary other = summarizeRecord(0, bytes.data(), 1, 20240116);
    EXPECT_FALSE(other.identity);
    EXPECT_FALSE(other.selected);
    EXPECT_EQ(words(formatRecordLine(other, true)),
              (std::vector<std::string>{"0", "-", "20240115", "-", "-", "-", "-"}));

    // A significant-level count beyond the block is bounded as the profile bounds it.
    record[536] = 250;
    encodeRecord(record, type3_record_length, bytes.data());
    EXPECT_EQ(summarizeRecord(0, bytes.data(), 3, std::nullopt).significant_levels, 100);
}

// ---- sonde-dump on fixture files ----

TEST(SondeDump, HeaderReport) {
    ScratchDir scratch("dump_header");
    const fs::path& dir = scratch.path;
    struct Case {
        std::string name;
        UnifiedFileLayout layout;
        std::vector<std::string> expected_lines;
    };
    UnifiedFileLayout type3;
    type3.header_length = 40;
    type3.records = {datedRecord(day, 0, "1", 0, 0), datedRecord(day, 0, "2", 0, 0),
                     datedRecord(day, 0, "3", 0, 0)};
    UnifiedFileLayout type1;
    type1.record_length = 4000;
    type1.records = {makeRecord({}, 4000)};
    UnifiedFileLayout empty;
    empty.header_length = 28;
    UnifiedFileLayout longer = type3;
    longer.num_records = 2;
    const Case cases[] = {
        {"three.file",
         type3,
         {"Size:            19540 bytes", "Header length:   40 bytes",
          "Record length:   6500 bytes", "Record count:    3",
          "File type code:  3 (records decoded into the granule)",
          "File size:       agrees with the header (40 + 3 x 6500 = 19540 bytes)",
          "Records read:    3"}},
        {"type1.file",
         type1,
         {"Record length:   4000 bytes", "File type code:  1 (records counted, never decoded)",
          "Records read:    1"}},
        {"empty.file",
         empty,
         {"Size:            28 bytes", "Record count:    0",
          "File size:       agrees with the header (28 + 0 x 6500 = 28 bytes)",
          "Records read:    0"}},
        {"longer.file",
         longer,
         {"Record count:    2",
          "File size:       does not agree: 6500 bytes beyond the header's 40 + 2 x 6500 = 13040 "
          "bytes; they are not read",
          "Records read:    2"}},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.layout);
        CommandResult result = dump(dir, c.name);
        EXPECT_EQ(result.status, 0) << result.output;
        std::vector<std::string> out = lines(result.output);
        EXPECT_EQ(out.at(0), "File:            " + c.name);
        for (const std::string& line : c.expected_lines)
            EXPECT_NE(std::find(out.begin(), out.end(), line), out.end())
                << c.name << ": no line \"" << line << "\" in\n"
                << result.output;
    }

    // The same in JSON.
    CommandResult json_result = dump(dir, "--json three.file");
    bool ok = false;
    Json json = parseJson(json_result.output, ok);
    ASSERT_TRUE(ok) << json_result.output;
    const Json& header = json["header"];
    EXPECT_EQ(header["header_length"].text, "40");
    EXPECT_EQ(header["record_length"].text, "6500");
    EXPECT_EQ(header["record_count"].text, "3");
    EXPECT_EQ(header["file_type"].text, "3");
    EXPECT_EQ(header["size_agrees"].text, "true");
    EXPECT_EQ(header["warning"].kind, Json::null);
    EXPECT_EQ(json["records"].items.size(), 3u);
}

TEST(SondeDump, DayMarksTheRecordsARunSelects) {
    ScratchDir scratch("dump_day");
    const fs::path& dir = scratch.path;
    UnifiedFileLayout layout;
    // The selection is by the date words alone: a record of the day before at 2330 is not taken.
    const int dates[] = {day, 20240114, day, 20240116, day, 20240114};
    const int times[] = {0, 2330, 1200, 5, 1804, 0};
    for (int i = 0; i < 6; ++i)
        layout.records.push_back(datedRecord(dates[i], times[i], std::to_string(10000 + i), i, -i));
    writeFile(dir / "raob_baseday.file", layout);

    CommandResult marked = dump(dir, "--day 20240115 raob_baseday.file");
    ASSERT_EQ(marked.status, 0) << marked.output;
    std::vector<std::string> out = lines(marked.output);
    auto heading = std::find_if(out.begin(), out.end(),
                                [](const std::string& l) { return l.find("station") != l.npos; });
    ASSERT_NE(heading, out.end());
    std::vector<std::string> rows(heading + 1, heading + 7);
    std::int64_t next_selection = 0;
    for (int i = 0; i < 6; ++i) {
        std::vector<std::string> cells = words(rows[static_cast<std::size_t>(i)]);
        ASSERT_GE(cells.size(), 8u) << rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(cells[0], std::to_string(i));
        EXPECT_EQ(cells[3], std::to_string(dates[i]));
        bool is_marked = cells.size() == 10 && cells[8] == "*";
        EXPECT_EQ(is_marked, dates[i] == day) << rows[static_cast<std::size_t>(i)];
        if (is_marked) {
            EXPECT_EQ(cells[9], std::to_string(next_selection++));
        }
    }
    EXPECT_NE(marked.output.find("3 of 6 records are dated 20240115: a run for that day writes"),
              std::string::npos);

    // --selected keeps only the marked records; the converter writes the same three.
    CommandResult kept = dump(dir, "--day 20240115 --selected --json raob_baseday.file");
    bool ok = false;
    Json json = parseJson(kept.output, ok);
    ASSERT_TRUE(ok) << kept.output;
    std::vector<std::string> indices;
    for (const Json& record : json["records"].items) {
        indices.push_back(record["index"].text);
        EXPECT_EQ(record["selected"].text, "true");
        EXPECT_EQ(record["date"].text, "20240115");
    }
    EXPECT_EQ(indices, (std::vector<std::string>{"0", "2", "4"}));
    EXPECT_EQ(json["selected"].text, "3");

    writeFile(dir / "raob_before.file", UnifiedFileLayout{});
    writeFile(dir / "raob_after.file", UnifiedFileLayout{});
    fs::create_directory(dir / "out.dir");
    CommandResult converter = run(dir, SONDE_GRANULE_EXE, "20240114 20240115 20240116");
    EXPECT_NE(converter.output.find("   Baseday:          3\n"), std::string::npos)
        << converter.output;

    // In a file of another type the records are counted, never written.
    UnifiedFileLayout type5;
    type5.record_length = 8500;
    RecordData record = makeRecord({}, 8500);
    setRecordDate(record, day, 0);
    type5.records = {record, record};
    writeFile(dir / "type5.file", type5);
    CommandResult other = dump(dir, "--day 20240115 type5.file");
    EXPECT_NE(other.output.find("2 of 2 records are dated 20240115: a run for that day counts "
                                "them but writes none of them."),
              std::string::npos)
        << other.output;
}

TEST(SondeDump, LargeRecordsPastTwoAndFourGibibytesShowTheirOwnDates) {
    // Records of 3,000,003 bytes up to past byte 2^32: each record's date is read
    // from its own place in the file (date 0 where nothing was written).
    ScratchDir scratch("dump_large");
    const fs::path& dir = scratch.path;
    ASSERT_TRUE(sonde::test::writeLargeRecordFile((dir / "large.file").string()));
    std::map<std::int64_t, int> dates;
    for (const sonde::test::DatedRecord& dated : sonde::test::largeRecordDates())
        dates[dated.record] = dated.yyyymmdd;

    CommandResult listed = dump(dir, "--json --day 20240115 large.file");
    ASSERT_EQ(listed.status, 0) << listed.output.substr(0, 2000);
    bool ok = false;
    Json json = parseJson(listed.output, ok);
    ASSERT_TRUE(ok);
    const std::vector<Json>& records = json["records"].items;
    ASSERT_EQ(static_cast<std::int64_t>(records.size()), sonde::test::large_record_count);
    int selected = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        auto placed = dates.find(static_cast<std::int64_t>(k));
        int date = placed == dates.end() ? 0 : placed->second;
        EXPECT_EQ(records[k]["index"].text, std::to_string(k));
        EXPECT_EQ(records[k]["date"].text, std::to_string(date)) << "record " << k;
        EXPECT_EQ(records[k]["selected"].text, date == day ? "true" : "false") << "record " << k;
        selected += date == day ? 1 : 0;
    }
    EXPECT_EQ(json["selected"].text, std::to_string(selected));
    EXPECT_EQ(selected, 6);
}

TEST(SondeDump, BadFilesGetTheConvertersMessages) {
    ScratchDir scratch("dump_bad");
    const fs::path& dir = scratch.path;
    UnifiedFileLayout layout;
    for (int i = 0; i < 4; ++i) layout.records.push_back(datedRecord(day, 0, "4711", 1, 1));
    layout.truncate_to = 32 + 2 * type3_record_length + 100;  // two whole records and a piece
    writeFile(dir / "raob_before.file", layout);
    writeFile(dir / "raob_baseday.file", UnifiedFileLayout{});
    fs::create_directory(dir / "out.dir");

    // A missing input file: the converter's sentence, naming the file, exit status 1.
    CommandResult converter_missing = run(dir, SONDE_GRANULE_EXE, "20240114 20240115 20240116");
    CommandResult dump_missing = dump(dir, "raob_after.file");
    const std::string unopened = "\n\nThe input file could not be opened.\nExecution ending.\n\n";
    EXPECT_EQ(converter_missing.status, 1);
    EXPECT_EQ(dump_missing.status, 1);
    EXPECT_EQ(dump_missing.output,
              "sonde-dump: raob_after.file: The input file could not be opened. (No such file or "
              "directory)\n");
    // The converter adds a line with the name and the reason.
    EXPECT_TRUE(converter_missing.output.ends_with(unopened +
                                                   "raob_after.file: No such file or directory\n"))
        << converter_missing.output;

    // A truncated file: the converter's framing warning, word for word.
    std::string warning =
        "Warning: raob_before.file is shorter than its header says: 2 of its 4 records are "
        "missing; only the 2 whole records are used.";
    EXPECT_NE(converter_missing.output.find(warning + "\n"), std::string::npos)
        << converter_missing.output;
    CommandResult truncated = dump(dir, "--day 20240115 raob_before.file");
    EXPECT_EQ(truncated.status, 0);
    EXPECT_NE(truncated.output.find(warning + "\n"), std::string::npos) << truncated.output;
    EXPECT_NE(truncated.output.find("File size:       does not agree: 12900 bytes short of the "
                                    "header's 32 + 4 x 6500 = 26032 bytes"),
              std::string::npos)
        << truncated.output;
    EXPECT_NE(truncated.output.find("2 of 2 records are dated 20240115"), std::string::npos);
    bool ok = false;
    Json json = parseJson(dump(dir, "--json raob_before.file").output, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(json["header"]["warning"].text, warning);
    EXPECT_EQ(json["header"]["size_agrees"].text, "false");
    EXPECT_EQ(json["records"].items.size(), 2u);

    // A record past the whole ones, and a record of a type that is never decoded.
    CommandResult past = dump(dir, "--record 2 raob_before.file");
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.output.find("Record 2 is not in the file: its records are 0 to 1."),
              std::string::npos)
        << past.output;
    UnifiedFileLayout type2;
    type2.record_length = 6000;
    type2.records = {makeRecord({}, 6000)};
    writeFile(dir / "type2.file", type2);
    EXPECT_EQ(dump(dir, "--record 0 type2.file").status, 1);

    // A header cut short: the bytes that are there, the rest read as 0.
    std::vector<std::uint8_t> bytes = encodeUnifiedFile(layout);
    std::FILE* stub = std::fopen((dir / "stub.file").c_str(), "wb");
    ASSERT_NE(stub, nullptr);
    std::fwrite(bytes.data(), 1, 20, stub);
    std::fclose(stub);
    CommandResult cut = dump(dir, "stub.file");
    EXPECT_EQ(cut.status, 0);
    EXPECT_NE(cut.output.find("File size:       does not agree: the file has 20 bytes, fewer "
                              "than the 28 header bytes"),
              std::string::npos)
        << cut.output;
    EXPECT_NE(cut.output.find("Record count:    0"), std::string::npos);

    // Wrong command lines.
    for (const char* args :
         {"", "--day 2024x a", "--record -1 a", "--selected a", "--record 0 a b", "--x a"})
        EXPECT_EQ(dump(dir, args).status, 2) << args;
}

// Every value that --record shows, as text and as JSON, is the value the
// converter writes into the granule row of that record.
TEST(SondeDump, RecordValuesEqualTheGranule) {
    ScratchDir scratch("dump_values");
    const fs::path& dir = scratch.path;
    std::mt19937 rng(20240115);
    UnifiedFileLayout before, baseday, after;
    before.records = {randomRecord(rng, day, 1200, "11111"), randomRecord(rng, 20240114, 0, "2")};
    baseday.header_length = 100;
    baseday.records = {randomRecord(rng, 20240116, 0, "3"), randomRecord(rng, day, 0, "72469"),
                       randomRecord(rng, day, 1159, "AB12"), randomRecord(rng, day, 2359, "09")};
    // One record with its levels out of pressure order and equal pressures.
    RecordData ordered = datedRecord(day, 600, "ORDER", 10, 20);
    ordered[536] = 3;
    const std::int16_t pressures[] = {8500, 8500, 4000};
    for (int n = 0; n < 3; ++n) {
        ordered[static_cast<std::size_t>(537 + n)] = pressures[n];
        ordered[static_cast<std::size_t>(637 + n)] = static_cast<std::int16_t>(-100 * n);
    }
    ordered[194 + 2] = 55;  // the 850 hPa standard level
    baseday.records.push_back(ordered);
    CommandResult converter = convertDay(dir, before, baseday, after);
    ASSERT_EQ(converter.status, 0) << converter.output;

    GranuleReader granule(dir / "out.dir" / "20240115" / "sonde.nc");
    ASSERT_EQ(granule.rows(), 5u);

    // Granule row of each shown record: the before file's one selected record
    // comes first, then the baseday records in record order.
    struct Shown {
        const char* file;
        int record;
        std::size_t row;
    };
    const Shown shown[] = {{"raob_before.file", 0, 0},
                           {"raob_baseday.file", 1, 1},
                           {"raob_baseday.file", 2, 2},
                           {"raob_baseday.file", 3, 3},
                           {"raob_baseday.file", 4, 4}};
    for (const Shown& s : shown) {
        SCOPED_TRACE(std::string(s.file) + " record " + std::to_string(s.record));
        std::string args = "--day 20240115 --record " + std::to_string(s.record) + " " + s.file;
        CommandResult text = dump(dir, args);
        ASSERT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find("a run for 20240115 selects it"), std::string::npos);
        CommandResult json_result = dump(dir, "--json " + args);
        ASSERT_EQ(json_result.status, 0);
        bool ok = false;
        Json json = parseJson(json_result.output, ok);
        ASSERT_TRUE(ok) << json_result.output.substr(0, 2000);

        std::map<std::string, std::vector<std::string>> from_text = valuesFromText(text.output);
        std::map<std::string, std::vector<std::string>> from_json = valuesFromJson(json["granule"]);
        EXPECT_EQ(from_json.size(), granuleVariables().size());
        int levels = std::stoi(json["granule"]["levels"].text);

        for (const VariableDefinition& variable : granuleVariables()) {
            std::vector<std::string> written = granule.values(variable, s.row);
            const std::vector<std::string>& json_values = from_json[variable.name];
            ASSERT_EQ(json_values.size(), written.size()) << variable.name;
            for (std::size_t k = 0; k < written.size(); ++k)
                expectSameValue(json_values[k], written[k], variable, k);

            // The text table shows the levels of the merged profile; the granule
            // holds missing values past them.
            const std::vector<std::string>& text_values = from_text[variable.name];
            std::size_t shown_count =
                isLevelVariable(variable) ? static_cast<std::size_t>(levels) : written.size();
            ASSERT_EQ(text_values.size(), shown_count) << variable.name;
            for (std::size_t k = 0; k < written.size(); ++k) {
                if (k < shown_count)
                    expectSameValue(text_values[k], written[k], variable, k);
                else
                    EXPECT_EQ(written[k], variable.type == ValueType::byte ? "-128" : "-32768")
                        << variable.name << "[" << k << "]";
            }
        }
    }

    // The ordered record: 850 hPa standard level, then the two significant 850s in
    // record order, with the 400 hPa level before them.
    CommandResult ordered_text = dump(dir, "--record 4 raob_baseday.file");
    std::map<std::string, std::vector<std::string>> values = valuesFromText(ordered_text.output);
    EXPECT_EQ(values["pressure"], (std::vector<std::string>{"400", "850", "850", "850"}));
    EXPECT_EQ(values["standard_or_significant_level_flag"],
              (std::vector<std::string>{"0", "1", "0", "0"}));
    EXPECT_EQ(values["temperature"],
              (std::vector<std::string>{"253.13", "278.63", "273.13", "263.13"}));
}

// ---- Errors: on standard error, and as a JSON object with --json ----

// Runs sonde-dump in `dir` with standard output and standard error apart.
struct SplitResult {
    std::string out;
    std::string err;
    int status = -1;
};

std::string readWhole(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    return text;
}

SplitResult dumpSplit(const fs::path& dir, const std::string& args) {
    const fs::path err_file = dir / ".stderr";
    std::string command = "cd '" + dir.string() + "' && '" + SONDE_DUMP_EXE + "' " + args + " 2>'" +
                          err_file.string() + "'";
    SplitResult split;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return split;
    split.out = readWhole(pipe);
    int status = pclose(pipe);
    split.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* err = std::fopen(err_file.c_str(), "rb")) {
        split.err = readWhole(err);
        std::fclose(err);
    }
    fs::remove(err_file);
    return split;
}

TEST(SondeDump, ErrorsOnStandardErrorAndAsJson) {
    ScratchDir scratch("dump_errors");
    const fs::path& dir = scratch.path;
    UnifiedFileLayout layout;
    layout.records = {datedRecord(day, 0, "4711", 1, 1), datedRecord(day, 1200, "4712", 2, 2)};
    writeFile(dir / "raob_baseday.file", layout);
    fs::create_directory(dir / "subdir");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string args;
        int status;
        const char* file;     // the file the error names, "" for none
        std::string message;  // the error text
    };
    const Case cases[] = {
        {"missing.file", 1, "missing.file",
         "missing.file: The input file could not be opened. (No such file or directory)"},
        {"subdir", 1, "subdir", "subdir: The input file could not be opened. (Is a directory)"},
        {"pipe", 1, "pipe", "pipe: The input file could not be opened. (not a regular file)"},
        {"--day 20240115 raob_baseday.file missing.file raob_baseday.file", 1, "missing.file",
         "missing.file: The input file could not be opened. (No such file or directory)"},
        {"--record 2 raob_baseday.file", 1, "raob_baseday.file",
         "raob_baseday.file: Record 2 is not in the file: its records are 0 to 1."},
        {"--day 20240115 --trace 2 raob_baseday.file", 1, "",
         "Row 2 is not in the granule of 20240115: its rows are 0 to 1."},
        {"--day 20240115 --trace 0 raob_baseday.file missing.file", 1, "missing.file",
         "missing.file: The input file could not be opened. (No such file or directory)"},
        {"--trace 0 raob_baseday.file", 2, "", "--trace needs --day"},
        {"--record 0 raob_baseday.file raob_baseday.file", 2, "",
         "--record shows a record of one FILE"},
        {"--bogus raob_baseday.file", 2, "", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        SplitResult text = dumpSplit(dir, c.args);
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.err.substr(0, text.err.find('\n') + 1), "sonde-dump: " + c.message + "\n");
        EXPECT_EQ(text.out.find(c.message), std::string::npos) << "the error is on standard output";

        SplitResult json_result = dumpSplit(dir, "--json " + c.args);
        EXPECT_EQ(json_result.status, c.status);
        bool ok = false;
        Json json = parseJson(json_result.out, ok);
        ASSERT_TRUE(ok) << json_result.out;
        EXPECT_EQ(json["error"].text, c.message);
        if (*c.file != '\0') {
            EXPECT_EQ(json["file"].text, c.file);
        } else {
            EXPECT_EQ(json["file"].kind, Json::null);
        }
        EXPECT_NE(json_result.err.find(c.message), std::string::npos);
    }
}

// ---- The files of a day: granule rows, and the record behind a row ----

// A day whose files are of type 3, type 2 and type 3 (with a longer header):
// the type-3 files' records of the day are the granule's first rows in file
// order, and the type-2 file's records of the day are counted into rows at the
// end that hold fill values.
TEST(SondeDump, DayFilesGiveTheGranuleRowsAndTraceThem) {
    ScratchDir scratch("dump_rows");
    const fs::path& dir = scratch.path;
    std::mt19937 rng(7);
    UnifiedFileLayout before, baseday, after;
    before.records = {randomRecord(rng, day, 30, "B0"), randomRecord(rng, 20240114, 2330, "B1"),
                      randomRecord(rng, day, 600, "B2")};
    baseday.record_length = 6000;
    for (int i = 0; i < 3; ++i) {
        RecordData record = makeRecord({}, 6000);
        setRecordDate(record, i == 1 ? 20240116 : day, 0);
        baseday.records.push_back(record);
    }
    after.header_length = 100;
    after.records = {randomRecord(rng, 20240116, 0, "A0"), randomRecord(rng, day, 1200, "A1"),
                     randomRecord(rng, day, 1800, "A2"), randomRecord(rng, 20240114, 0, "A3"),
                     randomRecord(rng, day, 2359, "A4")};
    CommandResult converter = convertDay(dir, before, baseday, after);
    ASSERT_EQ(converter.status, 0) << converter.output;
    GranuleReader granule(dir / "out.dir" / "20240115" / "sonde.nc");
    ASSERT_EQ(granule.rows(), 7u);

    // The records behind the rows, from the layout above: file, record, byte offset.
    struct Behind {
        const char* file;
        int record;
        long long offset;
    };
    const Behind behind[] = {{"raob_before.file", 0, 32},
                             {"raob_before.file", 2, 32 + 2 * 6500},
                             {"raob_after.file", 1, 100 + 6500},
                             {"raob_after.file", 2, 100 + 2 * 6500},
                             {"raob_after.file", 4, 100 + 4 * 6500}};
    const std::string files = " raob_before.file raob_baseday.file raob_after.file";
    const std::vector<std::string> identity = {"sonde_station_id", "date", "time", "latitude",
                                               "longitude"};
    auto variable = [](const std::string& name) -> const VariableDefinition& {
        for (const VariableDefinition& v : granuleVariables())
            if (name == v.name) return v;
        ADD_FAILURE() << name;
        return granuleVariables()[0];
    };

    // The list over the three files numbers every selected type-3 record with its row.
    bool ok = false;
    CommandResult list = dump(dir, "--json --day 20240115" + files);
    ASSERT_EQ(list.status, 0) << list.output;
    Json json = parseJson(list.output, ok);
    ASSERT_TRUE(ok) << list.output;
    EXPECT_EQ(json["num_collocations"].text, "7");
    ASSERT_EQ(json["files"].items.size(), 3u);
    std::vector<std::string> rows_seen;
    for (const Json& file : json["files"].items) {
        for (const Json& record : file["records"].items) {
            if (record["selected"].text != "true") continue;
            std::string name = file["header"]["file"].text;
            if (name == "raob_baseday.file") {
                EXPECT_EQ(record["row"].kind, Json::null) << "a type-2 record has no row";
                continue;
            }
            std::size_t row = std::stoul(record["row"].text);
            ASSERT_LT(row, 5u);
            EXPECT_EQ(behind[row].file, name);
            EXPECT_EQ(std::to_string(behind[row].record), record["index"].text);
            EXPECT_EQ(record["station_id"].text,
                      granule.values(variable("sonde_station_id"), row)[0]);
            EXPECT_EQ(std::stoi(record["time"].text),
                      std::stoi(granule.values(variable("time"), row)[0]));
            EXPECT_EQ(record["time"].text.size(), 6u) << "hhmmss keeps its leading zeros";
            rows_seen.push_back(record["row"].text);
        }
    }
    EXPECT_EQ(rows_seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(json["files"].items[1]["first_row"].text, "5");
    CommandResult text = dump(dir, "--day 20240115" + files);
    EXPECT_NE(text.output.find("* row 4"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Granule of 20240115: 7 rows"), std::string::npos);
    EXPECT_NE(text.output.find("rows 5 to 6 (reserved"), std::string::npos) << text.output;

    // --trace of every row: the record behind it, whose values are the row's.
    for (std::size_t row = 0; row < 5; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        CommandResult traced =
            dump(dir, "--json --day 20240115 --trace " + std::to_string(row) + files);
        ASSERT_EQ(traced.status, 0) << traced.output;
        Json traced_json = parseJson(traced.output, ok);
        ASSERT_TRUE(ok) << traced.output;
        const Json& trace = traced_json["trace"];
        EXPECT_EQ(trace["file"].text, behind[row].file);
        EXPECT_EQ(trace["record"].text, std::to_string(behind[row].record));
        EXPECT_EQ(trace["offset"].text, std::to_string(behind[row].offset));

        CommandResult record =
            dump(dir, "--json --record " + trace["record"].text + " " + trace["file"].text);
        Json values_json = parseJson(record.output, ok);
        ASSERT_TRUE(ok);
        std::map<std::string, std::vector<std::string>> values =
            valuesFromJson(values_json["granule"]);
        for (const VariableDefinition& v : granuleVariables()) {
            std::vector<std::string> written = granule.values(v, row);
            ASSERT_EQ(values[v.name].size(), written.size()) << v.name;
            for (std::size_t k = 0; k < written.size(); ++k)
                expectSameValue(values[v.name][k], written[k], v, k);
        }
        CommandResult traced_text =
            dump(dir, "--day 20240115 --trace " + std::to_string(row) + files);
        EXPECT_NE(traced_text.output.find("  Offset:  byte " + std::to_string(behind[row].offset)),
                  std::string::npos)
            << traced_text.output;
    }
    for (int row : {5, 6}) {
        CommandResult reserved = dump(dir, "--day 20240115 --trace " + std::to_string(row) + files);
        EXPECT_EQ(reserved.status, 1);
        EXPECT_NE(reserved.output.find("raob_baseday.file: Row " + std::to_string(row) +
                                       " is one of the rows 5 to 6 reserved"),
                  std::string::npos)
            << reserved.output;
    }
}

// In JSON, a value equal to its type's missing marker is null and the marker
// is the variable's missing_value; the time keeps its hhmmss form.
TEST(SondeDump, JsonMissingValuesAndTimes) {
    ScratchDir scratch("dump_missing");
    const fs::path& dir = scratch.path;
    UnifiedFileLayout layout;
    layout.records = {datedRecord(day, 30, "72469", 39.75, -104.875)};
    writeFile(dir / "raob_baseday.file", layout);
    bool ok = false;
    Json json = parseJson(dump(dir, "--json --record 0 raob_baseday.file").output, ok);
    ASSERT_TRUE(ok);
    const Json& variables = json["granule"]["variables"];
    EXPECT_EQ(variables["time"]["value"].text, "003000");
    EXPECT_EQ(variables["time"]["value"].kind, Json::string);
    EXPECT_EQ(variables["date"]["value"].text, "20240115");
    EXPECT_EQ(json["record"]["time"].text, "003000");
    // Every word past the identity is missing in this record.
    EXPECT_EQ(variables["surface_temperature"]["value"].kind, Json::null);
    EXPECT_EQ(variables["surface_temperature"]["missing_value"].text, "-32768");
    EXPECT_EQ(variables["sonde_qc"]["value"].kind, Json::null);
    EXPECT_EQ(variables["sonde_qc"]["missing_value"].text, "-128");
    EXPECT_EQ(variables["temperature"]["values"].items[0].kind, Json::null);
    EXPECT_EQ(variables["latitude"]["value"].text, "39.75");
    EXPECT_EQ(variables["sonde_station_id"]["missing_value"].kind, Json::null);
}

// ---- The converter's own --help and --version ----

TEST(SondeGranule, HelpAndVersion) {
    ScratchDir scratch("granule_help");
    const fs::path& dir = scratch.path;
    CommandResult help = run(dir, SONDE_GRANULE_EXE, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER", 0), 0u)
        << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos);

    CommandResult version = run(dir, SONDE_GRANULE_EXE, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("sonde-granule ") + SONDE_VERSION + "\n");

    // Neither writes anything: no output directory appears.
    EXPECT_FALSE(fs::exists(dir / "out.dir"));

    // Fewer than three days: the usage line and exit status 1.
    CommandResult too_few = run(dir, SONDE_GRANULE_EXE, "20240115");
    EXPECT_EQ(too_few.status, 1);
    EXPECT_EQ(too_few.output.rfind("Usage: sonde-granule", 0), 0u) << too_few.output;

    CommandResult dump_version = dump(dir, "--version");
    EXPECT_EQ(dump_version.status, 0);
    EXPECT_EQ(dump_version.output, std::string("sonde-dump ") + SONDE_VERSION + "\n");
    CommandResult dump_help = dump(dir, "--help");
    EXPECT_EQ(dump_help.status, 0);
    EXPECT_EQ(dump_help.output.rfind("Usage: sonde-dump", 0), 0u);
}

}  // namespace
