// Whole runs of the converter in a temporary working directory: transcript,
// exit status and the contents of both output files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "schema/cf_view.h"
#include "granule/granule.h"
#include "schema/schema.h"
#include "sonde/decode_sounding.h"
#include "tests/row_values.h"
#include "tests/support.h"
#include "tools/unified_file_writer.h"

namespace sonde {
namespace {

using test::fileExists;
using test::NcFile;
using test::runGranule;
using test::RunResult;
using test::TempDir;

constexpr int day = 20240115;

const char* const input_names[3] = {"raob_before.file", "raob_baseday.file", "raob_after.file"};

RecordData sounding(const std::string& station, int yyyymmdd, int hhmm, std::int16_t lat_word,
                    std::int16_t lon_word, std::int32_t record_length = 6500) {
    RecordData record = makeRecord({}, record_length);
    setStationId(record, station);
    setRecordDate(record, yyyymmdd, hhmm);
    record.at(39) = lat_word;
    record.at(40) = lon_word;
    return record;
}

// A working directory with out.dir and the three input files.
struct WorkDir {
    TempDir dir;
    WorkDir() { mkdir(dir.file("out.dir").c_str(), 0755); }
    void write(int which, const UnifiedFileLayout& layout) const {
        ASSERT_TRUE(writeUnifiedFile(dir.file(input_names[which]), layout));
    }
    std::string output(const std::string& name, int for_day = day) const {
        return dir.file("out.dir/" + std::to_string(for_day) + "/" + name);
    }
};

UnifiedFileLayout fileOf(std::vector<RecordData> records, std::int32_t record_length = 6500) {
    UnifiedFileLayout layout;
    layout.record_length = record_length;
    layout.records = std::move(records);
    return layout;
}

std::string transcript(int total, int before, int baseday, int after,
                       const std::vector<int>& written, const std::string& day_text = "20240115") {
    std::string text =
        "\nReading unified radiosonde data and creating a netCDF granule\n\n"
        "Day before:        20240114\n"
        "Date to process:   " +
        day_text +
        "\n"
        "Day after:         20240116\n"
        "\nTotal collocations:  " +
        std::to_string(total) +
        "\n"
        "   Day before:       " +
        std::to_string(before) +
        "\n"
        "   Baseday:          " +
        std::to_string(baseday) +
        "\n"
        "   Day after:        " +
        std::to_string(after) + "\n";
    for (int n : written) text += "Num Written:  " + std::to_string(n) + "\n";
    return text + "\nProcessing completed.\n\n";
}

// ---- A complete run over files of mixed types ---------------------------------

TEST(EndToEnd, MixedFilesRowsInFileAndRecordOrder) {
    WorkDir work;
    work.write(0, fileOf({sounding("72469", day, 1200, 4864, -13000),
                          sounding("11111", 20240114, 2330, 100, 100),
                          sounding("03005", day, 5, -1280, 640)}));
    work.write(
        1, fileOf({sounding("91285", day, 0, 2500, -20000), sounding("47646", 20240116, 0, 0, 0),
                   sounding("A1B2", day, 1230, 6400, 12800),
                   sounding("10410", day, 2359, -32768, 32767)}));
    // A type-1 file: counted, never written.
    work.write(2, fileOf({sounding("99999", day, 0, 128, 128, 4000)}, 4000));

    RunResult run = runGranule(work.dir.path, day);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, transcript(6, 2, 3, 1, {2, 5}));
    EXPECT_EQ(run.errors, "");

    NcFile granule(work.output("sonde.nc"));
    EXPECT_EQ(granule.dimLength("Num_Collocations"), 6u);
    EXPECT_EQ(
        granule.strings("sonde_station_id"),
        (std::vector<std::string>{"72469   ", "03005   ", "91285   ", "A1B2    ", "10410   ", ""}));
    std::vector<float> lats = granule.floats("latitude");
    const std::vector<float> want_lats = {38.0f, -10.0f, 19.53125f, 50.0f, -256.0f, NC_FILL_FLOAT};
    EXPECT_EQ(lats, want_lats);
    EXPECT_EQ(granule.floats("longitude"), (std::vector<float>{-101.5625f, 5.0f, -156.25f, 100.0f,
                                                               255.9921875f, NC_FILL_FLOAT}));
    EXPECT_EQ(granule.ints("date"), (std::vector<int>{day, day, day, day, day, NC_FILL_INT}));
    EXPECT_EQ(granule.ints("time"),
              (std::vector<int>{120000, 500, 0, 123000, 235900, NC_FILL_INT}));

    // The index file holds the same values, element for row, and the fill values in
    // the row reserved for the type-1 file.
    NcFile index(work.output("Collocation_Info.nc"));
    EXPECT_EQ(index.dimLength("Num_Collocations"), 6u);
    EXPECT_EQ(index.floats("latitude"), lats);
    EXPECT_EQ(index.floats("longitude"), granule.floats("longitude"));
    EXPECT_EQ(index.ints("date"), granule.ints("date"));
    EXPECT_EQ(index.ints("time"), granule.ints("time"));
    EXPECT_EQ(index.textAttribute(NC_GLOBAL, "Baseline_Platform"), "Radiosonde");
    EXPECT_EQ(index.textAttribute(index.varId("date"), "format"), "yyyymmdd");
    short data_type = -1, platform_id = -1;
    EXPECT_EQ(nc_get_att_short(index.id, NC_GLOBAL, "Baseline_Data_Type", &data_type), NC_NOERR);
    EXPECT_EQ(nc_get_att_short(index.id, NC_GLOBAL, "Baseline_Platform_ID", &platform_id),
              NC_NOERR);
    EXPECT_EQ(data_type, 0);
    EXPECT_EQ(platform_id, 0);

    // No temporary file is left beside the outputs; the day's lock file stays.
    EXPECT_EQ(test::runProgram("/bin/ls", {"-A", work.output("", day)}, work.dir.path).output,
              ".sonde-granule.lock\nCollocation_Info.nc\nsonde.nc\n");
}

TEST(EndToEnd, OnlyTheAfterFileOfTypeThreeIsWritten) {
    WorkDir work;
    work.write(0, fileOf({sounding("01001", day, 0, 1, 1, 8500)}, 8500));
    work.write(1, fileOf({}));
    work.write(2, fileOf({sounding("02002", day, 100, 256, 256)}));
    RunResult run = runGranule(work.dir.path, day);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, transcript(2, 1, 0, 1, {0, 1}));
    NcFile granule(work.output("sonde.nc"));
    EXPECT_EQ(granule.strings("sonde_station_id"), (std::vector<std::string>{"02002   ", ""}));
    EXPECT_EQ(granule.floats("latitude"), (std::vector<float>{2.0f, NC_FILL_FLOAT}));
}

TEST(EndToEnd, DayWithoutSoundings) {
    WorkDir work;
    for (int f = 0; f < 3; ++f) work.write(f, fileOf({sounding("01001", 20240101, 0, 0, 0)}));
    RunResult run = runGranule(work.dir.path, day);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, transcript(0, 0, 0, 0, {0, 0, 0}));
    NcFile granule(work.output("sonde.nc"));
    EXPECT_EQ(granule.dimLength("Num_Collocations"), 0u);
    int nvars = 0;
    nc_inq_nvars(granule.id, &nvars);
    EXPECT_EQ(static_cast<std::size_t>(nvars), num_granule_variables);
    NcFile index(work.output("Collocation_Info.nc"));
    EXPECT_EQ(index.dimLength("Num_Collocations"), 0u);
    EXPECT_TRUE(index.floats("latitude").empty());
}

TEST(EndToEnd, NonNumericDayIsRefusedAndNothingIsCreated) {
    WorkDir work;
    for (int f = 0; f < 3; ++f) work.write(f, fileOf({sounding("01001", day, 0, 0, 0)}));
    RunResult run =
        test::runProgram(SONDE_GRANULE_EXE, {"20240114", "abc", "20240116"}, work.dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "sonde-granule: DAY_TO_PROCESS \"abc\" is not a day: eight digits yyyymmdd are "
              "expected.\n"
              "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)\n"
              "Run 'sonde-granule --help' for the options.\n");
    EXPECT_EQ(test::runProgram("/bin/ls", {"-A", work.dir.file("out.dir")}, work.dir.path).output,
              "");
}

TEST(EndToEnd, DaysBeforeAndAfterOnlyChangeTheirLines) {
    WorkDir work;
    work.write(0, fileOf({sounding("01001", day, 0, 10, 20)}));
    work.write(1, fileOf({sounding("01002", day, 1200, 30, 40)}));
    work.write(2, fileOf({sounding("01003", day, 0, 50, 60)}));
    auto dump = [&](const std::string& path) {
        std::string text = test::runProgram("/usr/bin/ncdump", {path}, work.dir.path).output;
        std::string::size_type at = text.find(":file_creation_date");
        return text.erase(at, text.find('\n', at) - at);
    };
    RunResult first = runGranule(work.dir.path, day);
    std::string granule_first = dump(work.output("sonde.nc"));
    RunResult second =
        test::runProgram(SONDE_GRANULE_EXE, {"20230101", "20240115", "20250101"}, work.dir.path);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(dump(work.output("sonde.nc")), granule_first);
    EXPECT_NE(second.output.find("Day before:        20230101\n"), std::string::npos);
    EXPECT_NE(second.output.find("Day after:         20250101\n"), std::string::npos);
}

TEST(EndToEnd, ExistingOutputsAreReplaced) {
    WorkDir work;
    for (int f = 0; f < 3; ++f) work.write(f, fileOf({sounding("01001", day, 0, 0, 0)}));
    ASSERT_EQ(runGranule(work.dir.path, day).status, 0);
    work.write(1, fileOf({}));
    ASSERT_EQ(runGranule(work.dir.path, day).status, 0);
    EXPECT_EQ(NcFile(work.output("sonde.nc")).dimLength("Num_Collocations"), 2u);
    EXPECT_EQ(NcFile(work.output("Collocation_Info.nc")).dimLength("Num_Collocations"), 2u);
}

// ---- Rows reserved for files of another type ----------------------------------------

// The first of `values` (per_row of them per row, from row first_row) that is not
// (want_fill) or is (!want_fill) `fill`, as "row r [i] holds v"; empty when none is.
template <class T>
std::string firstMismatch(const std::vector<T>& values, std::size_t per_row, std::size_t first_row,
                          T fill, bool want_fill) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        if ((values[k] == fill) != want_fill) {
            std::ostringstream text;
            text << "row " << first_row + k / per_row << " [" << k % per_row << "] holds "
                 << values[k];
            return text.str();
        }
    }
    return "";
}

struct RowsCheck {
    int type = NC_NAT;
    int ndims = 0;
    std::string mismatch;
};

// Reads rows [first_row, first_row + rows) of any variable of an open netCDF file in
// its own type and compares them with the netCDF library's default fill value of
// that type (NC_FILL_BYTE ... NC_FILL_STRING). A type other than the five of the
// granule is reported as a mismatch.
RowsCheck checkRowsAgainstFill(const NcFile& file, int var_id, std::size_t first_row,
                               std::size_t rows, bool want_fill) {
    RowsCheck check;
    int dims[NC_MAX_VAR_DIMS];
    EXPECT_EQ(nc_inq_var(file.id, var_id, nullptr, &check.type, &check.ndims, dims, nullptr),
              NC_NOERR);
    std::size_t start[2] = {first_row, 0};
    std::size_t count[2] = {rows, 1};
    if (check.ndims == 2) {
        EXPECT_EQ(nc_inq_dimlen(file.id, dims[1], &count[1]), NC_NOERR);
    }
    const std::size_t per_row = count[1];
    const std::size_t n = rows * per_row;
    if (n == 0) return check;
    auto read = [&](auto* values, auto get) {
        EXPECT_EQ(get(file.id, var_id, start, count, values), NC_NOERR) << var_id;
    };
    switch (check.type) {
        case NC_BYTE: {
            std::vector<signed char> values(n);
            read(values.data(), nc_get_vara_schar);
            check.mismatch =
                firstMismatch<signed char>(values, per_row, first_row, NC_FILL_BYTE, want_fill);
            break;
        }
        case NC_SHORT: {
            std::vector<short> values(n);
            read(values.data(), nc_get_vara_short);
            check.mismatch =
                firstMismatch<short>(values, per_row, first_row, NC_FILL_SHORT, want_fill);
            break;
        }
        case NC_INT: {
            std::vector<int> values(n);
            read(values.data(), nc_get_vara_int);
            check.mismatch = firstMismatch<int>(values, per_row, first_row, NC_FILL_INT, want_fill);
            break;
        }
        case NC_FLOAT: {
            std::vector<float> values(n);
            read(values.data(), nc_get_vara_float);
            check.mismatch =
                firstMismatch<float>(values, per_row, first_row, NC_FILL_FLOAT, want_fill);
            break;
        }
        case NC_STRING: {
            std::vector<char*> raw(n, nullptr);
            read(raw.data(), nc_get_vara_string);
            // A row never written may read as no string at all (ncdump's NIL), which
            // is not the library's fill value, the empty string.
            std::vector<std::string> values;
            for (char* text : raw) values.emplace_back(text != nullptr ? text : "NIL");
            nc_free_string(n, raw.data());
            check.mismatch =
                firstMismatch<std::string>(values, per_row, first_row, NC_FILL_STRING, want_fill);
            break;
        }
        default:
            check.mismatch = "a variable of netCDF type " + std::to_string(check.type);
    }
    return check;
}

// Every variable of the file: rows [written, total) hold the library's fill values,
// and the last written row holds none (the fill starts exactly after it). Returns
// how many variables of each netCDF type and how many 2-D ones were checked.
std::map<std::string, int> expectFillRows(const NcFile& file, std::size_t written,
                                          std::size_t total) {
    std::map<std::string, int> checked;
    int nvars = 0;
    EXPECT_EQ(nc_inq_nvars(file.id, &nvars), NC_NOERR);
    for (int var_id = 0; var_id < nvars; ++var_id) {
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_varname(file.id, var_id, name);
        RowsCheck fill = checkRowsAgainstFill(file, var_id, written, total - written, true);
        EXPECT_EQ(fill.mismatch, "") << name << ": not the fill value";
        if (written > 0) {
            RowsCheck last = checkRowsAgainstFill(file, var_id, written - 1, 1, false);
            EXPECT_EQ(last.mismatch, "") << name << ": a fill value in the last written row";
        }
        const char* type_names[] = {"?",     "byte",   "char", "short", "int",    "float", "double",
                                    "ubyte", "ushort", "uint", "int64", "uint64", "string"};
        ++checked[fill.type >= 0 && fill.type <= NC_STRING ? type_names[fill.type] : "?"];
        if (fill.ndims == 2) ++checked["2-D " + std::string(type_names[fill.type])];
    }
    return checked;
}

struct ReservedRowsCase {
    const char* label;
    // Record length and soundings of the day of raob_before, raob_baseday, raob_after.
    std::int32_t record_length[3];
    int soundings[3];
};

void PrintTo(const ReservedRowsCase& c, std::ostream* out) {
    *out << c.label;
}

class ReservedRows : public ::testing::TestWithParam<ReservedRowsCase> {};

// Rows counted for files of type 1, 2 or 5 are the last of the granule and are
// never written: every one of their values, in every variable of the granule and
// of the index file, is the netCDF library's default fill value of its type.
TEST_P(ReservedRows, EveryVariableHoldsTheLibraryFillValues) {
    const ReservedRowsCase& c = GetParam();
    WorkDir work;
    std::size_t written = 0, total = 0;
    for (int f = 0; f < 3; ++f) {
        std::vector<RecordData> records;
        for (int k = 0; k < c.soundings[f]; ++k) {
            records.push_back(sounding(std::to_string(10000 + k), day, k % 2400,
                                       static_cast<std::int16_t>(k % 1000), 640,
                                       c.record_length[f]));
            if (k % 7 == 0)  // another day's sounding between them
                records.push_back(sounding("99999", 20240114, 0, 0, 0, c.record_length[f]));
        }
        work.write(f, fileOf(records, c.record_length[f]));
        total += static_cast<std::size_t>(c.soundings[f]);
        if (c.record_length[f] == 6500) written += static_cast<std::size_t>(c.soundings[f]);
    }
    RunResult run = runGranule(work.dir.path, day);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nTotal collocations:  " + std::to_string(total) + "\n"),
              std::string::npos)
        << run.output;

    NcFile granule(work.output("sonde.nc"));
    ASSERT_EQ(granule.dimLength("Num_Collocations"), total);
    std::map<std::string, int> checked = expectFillRows(granule, written, total);
    // Every variable of the table, and among them every value type and the 2-D ones.
    std::map<std::string, int> variables_by_type;
    for (const VariableDefinition& variable : granuleVariables()) {
        ++variables_by_type[typeName(variable.type)];
        if (variable.dims != Dims::scalar)
            ++variables_by_type["2-D " + std::string(typeName(variable.type))];
    }
    EXPECT_EQ(checked, variables_by_type);

    NcFile index(work.output("Collocation_Info.nc"));
    ASSERT_EQ(index.dimLength("Num_Collocations"), total);
    EXPECT_EQ(expectFillRows(index, written, total),
              (std::map<std::string, int>{{"float", 2}, {"int", 2}}));
    EXPECT_EQ(index.floats("latitude"), granule.floats("latitude"));
    EXPECT_EQ(index.floats("longitude"), granule.floats("longitude"));
    EXPECT_EQ(index.ints("date"), granule.ints("date"));
    EXPECT_EQ(index.ints("time"), granule.ints("time"));
}

const ReservedRowsCase reserved_rows_cases[] = {
    {"type1_after_file", {6500, 6500, 4000}, {2, 1, 3}},
    // More than 2 x 1,024 unwritten rows, starting at a row that no multiple of
    // 1,024 reaches, from files of type 5 and 2 on both sides of a type-3 file.
    {"types_5_and_2_many_rows", {8500, 6500, 6000}, {1100, 5, 1000}},
    // No writing pass at all: every row of the day is unwritten.
    {"no_type3_file", {4000, 6000, 8500}, {1030, 0, 2}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReservedRows, ::testing::ValuesIn(reserved_rows_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Every variable of every row, as the decoder gives it -------------------------

// `count` records of random words (a share of them missing, so every rule is
// exercised); every fifth is dated the day before when `neighbours` is set.
std::vector<RecordData> randomRecords(std::mt19937& rng, int count, bool neighbours) {
    std::uniform_int_distribution<int> any_word(-32768, 32767);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<RecordData> records;
    for (int r = 0; r < count; ++r) {
        RecordData record = makeRecord();
        for (auto& w : record) {
            int roll = percent(rng);
            w = roll < 20
                    ? missing_word
                    : static_cast<std::int16_t>(roll < 60 ? any_word(rng) % 400 : any_word(rng));
        }
        record[536] = static_cast<std::int16_t>(percent(rng) + 10);
        setStationId(record, std::to_string(10000 + r));
        setRecordDate(record, neighbours && r % 5 == 0 ? 20240114 : day, r % 2400);
        records.push_back(record);
    }
    return records;
}

// Runs the converter on the before and baseday files (the after file empty) and
// checks every variable of every row of the granule against the decoder's row
// for the record of the day at that place.
void expectEveryRowAsDecoded(const std::vector<RecordData>& before,
                             const std::vector<RecordData>& baseday) {
    WorkDir work;
    work.write(0, fileOf(before));
    work.write(1, fileOf(baseday));
    work.write(2, fileOf({}));
    RunResult run = runGranule(work.dir.path, day);
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<SoundingRow> expected;
    for (const auto* file : {&before, &baseday}) {
        for (const RecordData& record : *file) {
            if (recordDate(record[35], record[36], record[37]) != day) continue;
            std::array<std::int16_t, record_words> words;
            std::copy(record.begin(), record.end(), words.begin());
            expected.emplace_back();
            decodeSounding(words, expected.back());
        }
    }
    NcFile granule(work.output("sonde.nc"));
    ASSERT_EQ(granule.dimLength("Num_Collocations"), expected.size());
    for (const VariableDefinition& variable : granuleVariables()) {
        const int n = variable.column.count;
        if (variable.column.type == ValueType::text) {
            std::vector<std::string> ids = granule.strings(variable.name);
            for (std::size_t r = 0; r < expected.size(); ++r)
                ASSERT_EQ(ids[r], std::string(expected[r].sonde_station_id.data())) << r;
            continue;
        }
        // Doubles hold every byte, short, int and float value exactly.
        std::vector<double> values(expected.size() * static_cast<std::size_t>(n));
        ASSERT_EQ(nc_get_var_double(granule.id, granule.varId(variable.name), values.data()),
                  NC_NOERR)
            << variable.name;
        for (std::size_t r = 0; r < expected.size(); ++r) {
            for (int i = 0; i < n; ++i) {
                double want = test::columnValue(expected[r], variable.column, i, variable.name);
                double got = values[r * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
                if (std::isnan(want)) {
                    ASSERT_TRUE(std::isnan(got))
                        << variable.name << " row " << r << " [" << i << "]";
                } else {
                    ASSERT_EQ(got, want) << variable.name << " row " << r << " [" << i << "]";
                }
            }
        }
    }
}

TEST(EndToEnd, EveryVariableOfEveryRowMatchesTheDecoder) {
    std::mt19937 rng(20240115);
    std::vector<RecordData> before = randomRecords(rng, 700, true);
    std::vector<RecordData> baseday = randomRecords(rng, 600, true);
    expectEveryRowAsDecoded(before, baseday);
}

TEST(EndToEnd, RowsAcrossBlockBoundariesWithinOneFile) {
    // A file with some rows, then one with more than two blocks of 1,024 rows of
    // the day: rows shifted or lost at a block boundary, or a block started at
    // the wrong row, show in every variable after it.
    std::mt19937 rng(7);
    std::vector<RecordData> before = randomRecords(rng, 150, true);
    std::vector<RecordData> baseday = randomRecords(rng, 2700, true);
    expectEveryRowAsDecoded(before, baseday);
}

TEST(EndToEnd, ShorterProfileAfterLongerLeavesOnlyMissingValues) {
    RecordData tall = sounding("01001", day, 0, 0, 0);
    for (int n = 0; n < 18; ++n)
        tall[static_cast<std::size_t>(194 + n)] = static_cast<std::int16_t>(-20 * n);
    tall[536] = 30;
    for (int n = 0; n < 30; ++n) {
        tall[static_cast<std::size_t>(537 + n)] = static_cast<std::int16_t>(9900 - 300 * n);
        tall[static_cast<std::size_t>(2953 + n)] = 10;  // background temperatures
    }
    RecordData short_one = sounding("01002", day, 1200, 0, 0);
    short_one[194] = 150;
    short_one[194 + 2] = 50;
    WorkDir work;
    work.write(0, fileOf({}));
    work.write(1, fileOf({tall, short_one}));
    work.write(2, fileOf({}));
    ASSERT_EQ(runGranule(work.dir.path, day).status, 0);
    NcFile granule(work.output("sonde.nc"));
    std::vector<float> pressure = granule.floats("pressure");
    std::vector<float> background = granule.floats("gfs_forecast_background_temperature");
    std::vector<int> kind = granule.ints("standard_or_significant_level_flag");
    ASSERT_EQ(pressure.size(), 2u * 118u);
    EXPECT_NE(pressure[47], -32768.0f);  // the tall sounding has 48 levels
    EXPECT_EQ(std::count_if(background.begin(), background.begin() + 118,
                            [](float v) { return v != -32768.0f; }),
              30);
    EXPECT_EQ(pressure[118 + 0], 850.0f);
    EXPECT_EQ(pressure[118 + 1], 1000.0f);
    for (std::size_t i = 118 + 2; i < 2 * 118; ++i) {
        EXPECT_EQ(pressure[i], -32768.0f) << i;
        EXPECT_EQ(background[i], -32768.0f) << i;
        EXPECT_EQ(kind[i], -128) << i;
    }
}

// ---- Fatal paths ------------------------------------------------------------------

TEST(FatalPaths, MissingInputFile) {
    WorkDir work;
    work.write(0, fileOf({}));
    work.write(2, fileOf({}));
    RunResult run = runGranule(work.dir.path, day);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.substr(run.output.find("\n\n\nThe input")),
              "\n\n\nThe input file could not be opened.\nExecution ending.\n\n"
              "raob_baseday.file: No such file or directory\n");
    EXPECT_TRUE(fileExists(work.output("")));  // the day's directory exists by then
    EXPECT_FALSE(fileExists(work.output("sonde.nc")));
    EXPECT_FALSE(fileExists(work.output("Collocation_Info.nc")));
}

TEST(FatalPaths, MissingOutDirEndsAtTheFirstDefinition) {
    TempDir dir;
    for (const char* name : input_names) ASSERT_TRUE(writeUnifiedFile(dir.file(name), fileOf({})));
    RunResult run = runGranule(dir.path, day);
    EXPECT_EQ(run.status, 1);
    std::string tail = run.output.substr(run.output.find("   Day after:"));
    EXPECT_EQ(tail.substr(0, tail.find('\n') + 1), "   Day after:        0\n");
    // The reason first and once, then the definition's own message.
    const std::size_t reason = run.output.find("\nout.dir: No such file or directory\n");
    const std::size_t definition =
        run.output.find("\n***ERROR DURING defineVariable:  latitude\n\nError: ");
    ASSERT_NE(reason, std::string::npos) << run.output;
    ASSERT_NE(definition, std::string::npos) << run.output;
    EXPECT_LT(reason, definition) << run.output;
    EXPECT_EQ(run.output.find("No such file or directory", definition), std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("\nExecution ending.\n\n")) << run.output;
    EXPECT_FALSE(fileExists(dir.file("out.dir")));
}

// An out.dir in which the day's directory cannot be made: the system's reason
// first and once, then the definition message of the granule that could not be
// created, with the system's error number and no text of the netCDF library
// (which was never handed the file).
struct UnusableOutDirCase {
    const char* name;
    void (*prepare)(const std::string& out_dir);  // null: out.dir is missing
    bool as_other_user;                           // the run is made by user id 65534
    const char* reason;                           // the line before the message
    int error;                                    // its error number
};

void readOnlyMount(const std::string& out_dir) {
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    if (mount("tmpfs", out_dir.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "mounting a read-only tmpfs was refused: " << std::strerror(errno);
}

// An archive mounted read-only that already holds the day's directory: the lock
// file is what cannot be made.
void readOnlyWithTheDay(const std::string& out_dir) {
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    if (mount("tmpfs", out_dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    ASSERT_EQ(mkdir((out_dir + "/20240115").c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", out_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
}

void notWritable(const std::string& out_dir) {
    ASSERT_EQ(mkdir(out_dir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(out_dir.c_str(), 0555), 0);
}

const UnusableOutDirCase unusable_out_dir_cases[] = {
    {"missing", nullptr, false, "out.dir: No such file or directory", ENOENT},
    {"read_only_file_system", readOnlyMount, false, "out.dir/20240115: Read-only file system",
     EROFS},
    {"not_writable", notWritable, true, "out.dir/20240115: Permission denied", EACCES},
    {"read_only_with_the_day", readOnlyWithTheDay, false,
     "out.dir/20240115/.sonde-granule.lock: Read-only file system", EROFS},
};

void PrintTo(const UnusableOutDirCase& param, std::ostream* out) {
    *out << param.name;
}

class UnusableOutDir : public ::testing::TestWithParam<UnusableOutDirCase> {};

TEST_P(UnusableOutDir, ReasonFirstThenTheDefinitionMessage) {
    const UnusableOutDirCase& param = GetParam();
    const bool mounted = param.prepare == readOnlyMount || param.prepare == readOnlyWithTheDay;
    if ((mounted || param.as_other_user) && geteuid() != 0)
        GTEST_SKIP() << "needs root (a mount, or a run as another user)";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // the other user works in it
    for (const char* name : input_names) {
        ASSERT_TRUE(writeUnifiedFile(dir.file(name), fileOf({})));
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0644), 0);
    }
    const std::string out_dir = dir.file("out.dir");
    if (param.prepare != nullptr) param.prepare(out_dir);
    if (testing::Test::IsSkipped()) return;

    RunResult run = param.as_other_user
                        ? test::runProgram("/usr/bin/setpriv",
                                           {"--reuid=65534", "--regid=65534", "--clear-groups",
                                            SONDE_GRANULE_EXE, "20240114", "20240115", "20240116"},
                                           dir.path)
                        : runGranule(dir.path, day);
    if (mounted) umount2(out_dir.c_str(), MNT_DETACH);

    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    const std::string expected_tail = std::string("   Day after:        0\n") + param.reason +
                                      "\n\n***ERROR DURING defineVariable:  latitude\n\n"
                                      "Error: sonde.nc could not be created, error num = " +
                                      std::to_string(param.error) + "\n\nExecution ending.\n\n";
    EXPECT_TRUE(run.output.ends_with(expected_tail)) << run.output;
    // The reason once; no library text that would mislead.
    const std::string reason_text = std::strerror(param.error);
    EXPECT_EQ(run.output.find(reason_text), run.output.rfind(reason_text)) << run.output;
    for (const char* misleading : {"NetCDF", "Malformed URL", "Not a valid ID"})
        EXPECT_EQ(run.output.find(misleading), std::string::npos) << run.output;
    if (param.prepare == nullptr) {
        EXPECT_FALSE(fileExists(dir.file("out.dir")));
    }
    if (param.prepare == notWritable) {
        EXPECT_FALSE(fileExists(dir.file("out.dir/20240115")));
    }
}

INSTANTIATE_TEST_SUITE_P(FatalPaths, UnusableOutDir, ::testing::ValuesIn(unusable_out_dir_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A granule that cannot be created is reported at its first definition with the
// library's reason for the failed creation, not with a reason of its own making.
TEST(FatalPaths, FailedGranuleCreationKeepsTheLibrarysReason) {
    TempDir dir;
    const std::string path = dir.file("missing_directory/sonde.nc");
    int nc_id = -1;
    int expected = nc_create(path.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &nc_id);
    ASSERT_NE(expected, NC_NOERR);

    testing::internal::CaptureStdout();
    Granule granule = createOutputFile(path.c_str(), 20240115);
    bool defined = defineVariables(granule, 3);
    std::fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(defined);
    EXPECT_EQ(granule.created.code, expected);
    EXPECT_EQ(output, std::string("\n***ERROR DURING defineVariable:  latitude\n\nError: ") +
                          nc_strerror(expected) + ", error num = " + std::to_string(expected) +
                          "\n\nExecution ending.\n\n");
}

TEST(FatalPaths, DirectoryCheckFailsForAnotherReason) {
    TempDir dir;
    ASSERT_TRUE(writeUnifiedFile(dir.file("out.dir"), fileOf({})));  // a file, not a directory
    RunResult run = runGranule(dir.path, day);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.output.ends_with("Day after:         20240116\n"
                             "The directory check could not be done: out.dir: Not a directory.\n"
                             "Execution will stop.\n\n"))
        << run.output;
}

TEST(FatalPaths, FewerThanThreeArgumentsPrintUsage) {
    TempDir dir;
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"20240114"}, {"20240114", "20240115"}}) {
        RunResult run = test::runProgram(SONDE_GRANULE_EXE, args, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output,
                  "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)\n");
    }
    EXPECT_EQ(test::runProgram("/bin/ls", {"-A", dir.path}, dir.path).output, "");
}

// ---- Damaged input files -----------------------------------------------------------

TEST(DamagedInput, TruncatedFileWritesOnlyWholeRecords) {
    WorkDir work;
    UnifiedFileLayout cut =
        fileOf({sounding("01001", day, 0, 0, 0), sounding("01002", day, 0, 0, 0),
                sounding("01003", day, 0, 0, 0)});
    cut.truncate_to = 32 + 2 * 6500 + 3000;
    work.write(0, fileOf({}));
    work.write(1, cut);
    work.write(2, fileOf({}));
    RunResult run = runGranule(work.dir.path, day);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(
        run.output.find("Warning: raob_baseday.file is shorter than its header says: 1 of its 3 "
                        "records are missing; only the 2 whole records are used.\n"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Total collocations:  2\n"), std::string::npos);
    EXPECT_EQ(NcFile(work.output("sonde.nc")).strings("sonde_station_id"),
              (std::vector<std::string>{"01001   ", "01002   "}));
}

TEST(DamagedInput, HeadersThatDescribeNoRecords) {
    struct Case {
        const char* label;
        std::int32_t header_length;
        std::int32_t record_length;
        std::int32_t num_records;
    };
    for (Case c :
         {Case{"negative header length", -100, 6500, 1}, Case{"record too short", 32, 40, 1},
          Case{"huge record count", 32, 6500, INT_MAX}}) {
        WorkDir work;
        UnifiedFileLayout layout = fileOf({sounding("01001", day, 0, 0, 0)});
        layout.header_length = c.header_length;
        layout.record_length = c.record_length;
        layout.num_records = c.num_records;
        work.write(0, fileOf({}));
        work.write(1, layout);
        work.write(2, fileOf({}));
        RunResult run = runGranule(work.dir.path, day);
        EXPECT_EQ(run.status, 0) << c.label;
        EXPECT_NE(run.output.find("Warning: raob_baseday.file"), std::string::npos)
            << c.label << run.output;
        std::size_t expected_rows = std::string(c.label) == "huge record count" ? 1u : 0u;
        EXPECT_EQ(NcFile(work.output("sonde.nc")).dimLength("Num_Collocations"), expected_rows)
            << c.label;
    }
}

// ---- An input file larger than 4 GiB -----------------------------------------------

TEST(LargeInput, RecordsPastTwoAndFourGibibytesAreFoundAndDecoded) {
    // Record k begins at byte 32 + 6500 k.
    constexpr std::int64_t num_records = 660800;  // 4,295,200,032 bytes
    constexpr std::int64_t two_gib = std::int64_t{1} << 31, four_gib = std::int64_t{1} << 32;
    static_assert(32 + 330382 * 6500LL < two_gib && 32 + 330383 * 6500LL > two_gib);
    static_assert(32 + 660764 * 6500LL < four_gib && 32 + 660765 * 6500LL > four_gib);
    struct Placed {
        std::int64_t record;
        const char* station;
        int yyyymmdd;
        int hhmm;
        std::int16_t lat_word;       // word 39, latitude = w / 128
        std::int16_t cap_word;       // word 2902, gfs_temperature_cap_pressure = w / 10
        std::int16_t cloud_word;     // word 2744, low_cloud_amount = w
        std::int16_t synoptic_word;  // word 2704, synoptic_hour = low 8 bits of w
        std::int16_t tropo_word;     // word 2701, tropopause_deflection_point_pressure[2] = w / 10
    };
    const Placed placed[] = {
        {0, "B00001", day, 0, 128, 1000, 1, 1, 2500},
        {330382, "B30382", day, 600, 256, 2000, 2, 2, 2600},        // across byte 2^31
        {330383, "B30383", day, 1200, -384, 3001, 3, 3, 2700},      // past 2^31
        {330384, "B30384", 20240116, 1200, 512, 4000, 4, 4, 2800},  // another day
        {660764, "B60764", day, 1800, 640, 5002, 5, 4, 2900},       // across byte 2^32
        {660765, "B60765", day, 2359, -768, 6000, 6, 1, 3000},      // past 2^32
        {num_records - 1, "B60799", day, 30, 896, 7003, 7, 2, 3100},
    };
    WorkDir work;
    std::vector<std::pair<std::int64_t, RecordData>> records;
    for (const Placed& p : placed) {
        RecordData record = sounding(p.station, p.yyyymmdd, p.hhmm, p.lat_word, -1280);
        record.at(2902) = p.cap_word;
        record.at(2744) = p.cloud_word;
        record.at(2704) = p.synoptic_word;
        record.at(2701) = p.tropo_word;
        records.emplace_back(p.record, record);
    }
    // Only the records placed hold words; the others are holes, read as zero bytes
    // (date 0, never selected).
    ASSERT_TRUE(test::writeSparseUnifiedFile(work.dir.file("raob_baseday.file"),
                                             type3_record_length, num_records, records));
    work.write(0, fileOf({sounding("A00001", day, 0, 64, 64)}));
    work.write(2, fileOf({}));

    RunResult run = runGranule(work.dir.path, day);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, transcript(7, 1, 6, 0, {1, 7, 7}));

    NcFile granule(work.output("sonde.nc"));
    ASSERT_EQ(granule.dimLength("Num_Collocations"), 7u);
    std::vector<std::string> ids = granule.strings("sonde_station_id");
    std::vector<float> lats = granule.floats("latitude");
    std::vector<float> lons = granule.floats("longitude");
    std::vector<int> dates = granule.ints("date");
    std::vector<int> times = granule.ints("time");
    std::vector<float> caps = granule.floats("gfs_temperature_cap_pressure");
    std::vector<int> clouds = granule.ints("low_cloud_amount");
    std::vector<int> synoptic = granule.ints("synoptic_hour");
    std::vector<float> tropo = granule.floats("tropopause_deflection_point_pressure");
    EXPECT_EQ(ids[0], "A00001  ");  // raob_before.file comes first
    std::size_t row = 1;
    for (const Placed& p : placed) {
        if (p.yyyymmdd != day) continue;
        SCOPED_TRACE("record " + std::to_string(p.record));
        EXPECT_EQ(ids[row], std::string(p.station) + "  ");
        EXPECT_EQ(lats[row], static_cast<float>(p.lat_word / 128.0));
        EXPECT_EQ(lons[row], -10.0f);
        EXPECT_EQ(dates[row], day);
        EXPECT_EQ(times[row], p.hhmm * 100);
        EXPECT_EQ(caps[row], static_cast<float>(p.cap_word / 10.0));
        EXPECT_EQ(clouds[row], p.cloud_word);
        EXPECT_EQ(synoptic[row], p.synoptic_word);
        EXPECT_EQ(tropo[row * 5 + 2], static_cast<float>(p.tropo_word / 10.0));
        EXPECT_EQ(tropo[row * 5 + 0], -32768.0f);
        ++row;
    }
    EXPECT_EQ(row, 7u);

    NcFile index(work.output("Collocation_Info.nc"));
    EXPECT_EQ(index.floats("latitude"), lats);
    EXPECT_EQ(index.floats("longitude"), lons);
    EXPECT_EQ(index.ints("date"), dates);
    EXPECT_EQ(index.ints("time"), times);
}

TEST(LargeInput, RecordsOverTwoMebibytesPastTwoAndFourGibibytesAreCounted) {
    // raob_after.file: records of 3,000,003 bytes (no file type code: counted, and
    // their rows reserved), six of them dated the day, up to past byte 2^32.
    WorkDir work;
    ASSERT_TRUE(test::writeLargeRecordFile(work.dir.file("raob_after.file")));
    int of_the_day = 0;
    for (const test::DatedRecord& dated : test::largeRecordDates())
        of_the_day += dated.yyyymmdd == day ? 1 : 0;
    ASSERT_EQ(of_the_day, 6);
    work.write(0, fileOf({sounding("A00001", day, 0, 64, 64)}));
    work.write(1, fileOf({}));

    RunResult run = runGranule(work.dir.path, day);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, transcript(7, 1, 0, 6, {1, 1}));

    NcFile granule(work.output("sonde.nc"));
    ASSERT_EQ(granule.dimLength("Num_Collocations"), 7u);
    std::vector<std::string> ids = granule.strings("sonde_station_id");
    std::vector<int> dates = granule.ints("date");
    std::vector<float> lats = granule.floats("latitude");
    EXPECT_EQ(ids[0], "A00001  ");
    EXPECT_EQ(dates[0], day);
    for (std::size_t row = 1; row < 7; ++row) {  // reserved for raob_after.file: fill values
        EXPECT_EQ(ids[row], "") << row;
        EXPECT_EQ(dates[row], NC_FILL_INT) << row;
        EXPECT_EQ(lats[row], NC_FILL_FLOAT) << row;
    }
    NcFile index(work.output("Collocation_Info.nc"));
    EXPECT_EQ(index.ints("date"), dates);
}

// ---- The schema, as ncdump shows it ----------------------------------------------

// Compares a header with its reference in tests/data and shows the unified diff
// when they differ. With SONDE_REGENERATE_REFERENCE=1 in the environment the
// reference is written instead:
//   SONDE_REGENERATE_REFERENCE=1 ctest --test-dir build-test -R ReferenceCdl
void expectReferenceCdl(const std::string& cdl, const std::string& reference_name,
                        const std::string& work_dir) {
    const std::string reference = std::string(SONDE_TEST_DATA) + "/" + reference_name;
    const char* regenerate = std::getenv("SONDE_REGENERATE_REFERENCE");
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        std::ofstream(reference, std::ios::binary | std::ios::trunc) << cdl;
        return;
    }
    if (cdl == test::readFile(reference)) return;
    const std::string written = work_dir + "/" + reference_name;
    std::ofstream(written, std::ios::binary | std::ios::trunc) << cdl;
    const std::string diff =
        test::runProgram("/usr/bin/diff", {"-u", reference, written}, work_dir).output;
    ADD_FAILURE() << "ncdump -h differs from tests/data/" << reference_name
                  << " (regenerate it with SONDE_REGENERATE_REFERENCE=1 ctest --test-dir "
                  << "build-test -R ReferenceCdl):\n"
                  << diff;
}

TEST(Schema, HeaderMatchesTheReferenceCdl) {
    WorkDir work;
    work.write(0, fileOf({}));
    work.write(1, fileOf({sounding("01001", day, 0, 0, 0), sounding("01002", day, 0, 0, 0)}));
    work.write(2, fileOf({}));
    ASSERT_EQ(runGranule(work.dir.path, day).status, 0);
    std::string cdl =
        test::runProgram("/usr/bin/ncdump", {"-h", work.output("sonde.nc")}, work.dir.path).output;
    // The creation date is the only line that changes from run to run.
    std::string::size_type at = cdl.find("\t\t:file_creation_date = \"");
    ASSERT_NE(at, std::string::npos);
    cdl.replace(at, cdl.find('\n', at) - at, "\t\t:file_creation_date = \"<date>\" ;");
    expectReferenceCdl(cdl, "ref_sonde_header.cdl", work.dir.path);
}

// The --cf granule's header, every attribute with its type (flag_values of the
// variable's own type, byte flags as 0b, 1b ...): the lines of the run's time and
// command line replaced.
TEST(Schema, CfHeaderMatchesTheReferenceCdl) {
    WorkDir work;
    work.write(0, fileOf({}));
    work.write(1, fileOf({sounding("01001", day, 0, 0, 0), sounding("01002", day, 0, 0, 0)}));
    work.write(2, fileOf({}));
    ASSERT_EQ(test::runProgram(SONDE_GRANULE_EXE, {"--cf", "20240114", "20240115", "20240116"},
                               work.dir.path)
                  .status,
              0);
    std::string cdl =
        test::runProgram("/usr/bin/ncdump", {"-h", work.output("sonde.nc")}, work.dir.path).output;
    for (const char* name : {"file_creation_date", "history", "date_created", "product_version"}) {
        const std::string line = std::string("\t\t:") + name + " = \"";
        std::string::size_type at = cdl.find(line);
        ASSERT_NE(at, std::string::npos) << name;
        cdl.replace(at, cdl.find('\n', at) - at, line + "<" + name + ">\" ;");
    }
    std::string reference =
        test::readFile(std::string(SONDE_TEST_DATA) + "/ref_sonde_cf_header.cdl");
    EXPECT_EQ(cdl, reference) << "ncdump -h differs from tests/data/ref_sonde_cf_header.cdl";
}

// Profile ids, worked out by hand: station and launch time; the row where two rows
// would share an id; the day and row where the launch time is missing.
TEST(CfView, ProfileIdsAreUniqueWithinTheGranule) {
    const double t0 = 1705276800.0;  // 2024-01-15 00:00:00 UTC
    const std::vector<std::string> stations = {"01001", "01002", "01001", "01001", "", "01003"};
    const std::vector<double> launches = {
        t0, t0, t0 + 43200 + 61, t0 + 43200 + 61, missing_double, missing_double};
    const std::vector<std::string> expected = {
        "01001_20240115T000000Z",    "01002_20240115T000000Z", "01001_20240115T120101Z_r2",
        "01001_20240115T120101Z_r3", "_20240115_r4",           "01003_20240115_r5"};
    EXPECT_EQ(profileIds(stations, launches, 20240115), expected);
    EXPECT_EQ(profileNumber(20240115, 7), 2024011500007);
    EXPECT_LT(profileNumber(20240115, 99999), profileNumber(20240116, 0));
    EXPECT_EQ(isoTime(t0 + 86399), "2024-01-15T23:59:59Z");
}

TEST(Schema, CollocationIndexHeaderMatchesTheReferenceCdl) {
    WorkDir work;
    work.write(0, fileOf({}));
    work.write(1, fileOf({sounding("01001", day, 0, 0, 0), sounding("01002", day, 0, 0, 0)}));
    work.write(2, fileOf({}));
    ASSERT_EQ(runGranule(work.dir.path, day).status, 0);
    std::string cdl = test::runProgram("/usr/bin/ncdump",
                                       {"-h", work.output("Collocation_Info.nc")}, work.dir.path)
                          .output;
    expectReferenceCdl(cdl, "ref_collocation_info_header.cdl", work.dir.path);
}

// The documentation says the counts once, in the variable table's section of
// docs/architecture.md; they are the tables' own.
TEST(Docs, CountsMatchTheTables) {
    std::size_t level_variables = 0;
    for (const VariableDefinition& variable : granuleVariables())
        level_variables += variable.dims == Dims::levels;
    const std::string sentence =
        "The table holds " + std::to_string(num_granule_variables) + " variables (ids 0 to " +
        std::to_string(num_granule_variables - 1) +
        "): " + std::to_string(num_granule_variables - level_variables) + " per-sounding and " +
        std::to_string(level_variables) + " level variables; the granule has " +
        std::to_string(std::size(global_attributes)) + " global attributes and " +
        std::to_string(num_dims) + " dimensions.";
    const std::string doc =
        test::readFile(std::string(SONDE_TEST_DATA) + "/../../docs/architecture.md");
    EXPECT_NE(doc.find("\n" + sentence + "\n"), std::string::npos)
        << "docs/architecture.md should say, on a line of its own:\n"
        << sentence;
}

TEST(Schema, CreationDateFormat) {
    std::tm march{};
    march.tm_mday = 5;
    march.tm_mon = 2;
    march.tm_year = 124;
    EXPECT_EQ(formatCreationDate(march), "5 March 2024");
    std::tm early{};
    early.tm_mday = 31;
    early.tm_mon = 11;
    early.tm_year = 56;  // a count of 56 or less reads as 20xx
    EXPECT_EQ(formatCreationDate(early), "31 December 2056");
    early.tm_year = 57;
    EXPECT_EQ(formatCreationDate(early), "31 December 1957");
}

}  // namespace
}  // namespace sonde
