// Blocks written through the granule layer: the one-value-a-row columns are kept
// over several blocks and written later, the profile columns at once; every row
// must still read back as its block gave it, wherever the writes fell.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "granule/granule.h"
#include "schema/cf_view.h"
#include "schema/schema.h"
#include "tests/support.h"

namespace sonde {
namespace {

using test::TempDir;

// The values a row is given, from its row number alone.
float latitudeOf(int row) {
    return static_cast<float>(row % 18000) * 0.005f - 45.0f;
}
std::int32_t timeOf(int row) {
    return (row * 7) % 2400 / 100 * 100 + (row * 7) % 60;
}
std::string stationOf(int row) {
    char id[station_id_size];
    std::snprintf(id, sizeof id, "%05d  ", row % 100000);  // padded with blanks, as decoded
    return id;
}
float pressureOf(int row, int level) {
    return static_cast<float>(row) + static_cast<float>(level) / 128.0f;
}

void fillBlock(ColumnBlock& block, int first_row, int rows) {
    block.size = 0;
    block.first_row = first_row;
    for (int row = first_row; row < first_row + rows; ++row) {
        const RowSlots slots = appendRow(block);
        slotOf<Var::latitude>(slots) = latitudeOf(row);
        slotOf<Var::longitude>(slots) = -latitudeOf(row);
        slotOf<Var::date>(slots) = 20240115;
        slotOf<Var::time>(slots) = timeOf(row);
        const std::string id = stationOf(row);
        std::copy(id.begin(), id.end() + 1, slotOf<Var::sonde_station_id>(slots).begin());
        for (int level = 0; level < num_levels; ++level)
            slotOf<Var::pressure>(slots, level) = pressureOf(row, level);
    }
}

struct WritingCase {
    const char* name;
    int rows;                                // of the granule
    std::vector<std::pair<int, int>> parts;  // first row and rows of each block, in order
    bool cf;
};

void PrintTo(const WritingCase& param, std::ostream* out) {
    *out << param.name;
}

class KeptRows : public ::testing::TestWithParam<WritingCase> {};

// Every written row reads back as its block gave it; the rows no block reached
// hold the fill values (the empty string for the station id).
TEST_P(KeptRows, EveryRowReadsBackAsItsBlockGaveIt) {
    const WritingCase& param = GetParam();
    TempDir dir("/dev/shm");
    const std::string path = dir.file("sonde.nc");
    Granule granule = createOutputFile(path.c_str(), 20240115);
    granule.cf = param.cf;
    ASSERT_TRUE(defineVariables(granule, param.rows));
    ColumnBlock block(1024);
    for (const auto& [first_row, rows] : param.parts) {
        fillBlock(block, first_row, rows);
        writeBlock(granule, block);
    }
    // Then the rows no block reached: gaps the blocks left, and the rest.
    int end = 0;
    for (const auto& [first_row, rows] : param.parts) {
        if (first_row > end) writeFillRows(granule, end, first_row);
        end = first_row + rows;
    }
    writeFillRows(granule, end, param.rows);
    closeGranule(granule);
    ASSERT_EQ(granule.failures, 0);

    std::vector<bool> written(static_cast<std::size_t>(param.rows), false);
    for (const auto& [first_row, rows] : param.parts)
        for (int row = first_row; row < first_row + rows; ++row)
            written[static_cast<std::size_t>(row)] = true;

    int nc_id = -1, var_id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc_id), NC_NOERR);
    const auto rows = static_cast<std::size_t>(param.rows);
    std::vector<float> latitudes(rows), pressures(rows * num_levels);
    std::vector<int> times(rows);
    std::vector<char*> ids(rows);
    ASSERT_EQ(nc_inq_varid(nc_id, "latitude", &var_id), NC_NOERR);
    ASSERT_EQ(nc_get_var_float(nc_id, var_id, latitudes.data()), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc_id, "time", &var_id), NC_NOERR);
    ASSERT_EQ(nc_get_var_int(nc_id, var_id, times.data()), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc_id, "pressure", &var_id), NC_NOERR);
    ASSERT_EQ(nc_get_var_float(nc_id, var_id, pressures.data()), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc_id, variableOf(Var::sonde_station_id).name, &var_id), NC_NOERR);
    ASSERT_EQ(nc_get_var_string(nc_id, var_id, ids.data()), NC_NOERR);
    std::vector<double> launch_times(rows);
    if (param.cf) {
        ASSERT_EQ(nc_inq_varid(nc_id, launch_time_name, &var_id), NC_NOERR);
        ASSERT_EQ(nc_get_var_double(nc_id, var_id, launch_times.data()), NC_NOERR);
    }

    int wrong = 0;
    for (std::size_t r = 0; r < rows && wrong < 5; ++r) {
        const int row = static_cast<int>(r);
        const bool ok =
            written[r] ? latitudes[r] == latitudeOf(row) && times[r] == timeOf(row) &&
                             pressures[r * num_levels + 117] == pressureOf(row, 117) &&
                             std::string(ids[r]) ==
                                 (param.cf ? stationOf(row).substr(0, 5) : stationOf(row)) &&
                             (!param.cf || launch_times[r] == launchTime(20240115, timeOf(row)))
                       : latitudes[r] == (param.cf ? -32768.0f : NC_FILL_FLOAT) &&
                             pressures[r * num_levels] == (param.cf ? -32768.0f : NC_FILL_FLOAT) &&
                             std::string(ids[r]).empty();
        if (!ok) {
            ++wrong;
            ADD_FAILURE() << "row " << row << (written[r] ? " (written)" : " (not reached)")
                          << ": latitude " << latitudes[r] << ", time " << times[r]
                          << ", station id \"" << ids[r] << "\"";
        }
    }
    nc_free_string(rows, ids.data());
    nc_close(nc_id);
}

// Blocks as the writing pass makes them, and blocks around the edges of what is
// kept: one block, more rows than are kept at once (a write while blocks still
// come), rows no block reaches at the end and between blocks.
const WritingCase writing_cases[] = {
    {"one_block", 5, {{0, 5}}, false},
    {"many_blocks_past_what_is_kept", static_cast<int>(max_pending_rows) + 1500,
     [] {
         std::vector<std::pair<int, int>> parts;
         for (int first = 0; first < static_cast<int>(max_pending_rows) + 1500; first += 1000)
             parts.emplace_back(first,
                                std::min(1000, static_cast<int>(max_pending_rows) + 1500 - first));
         return parts;
     }(),
     false},
    {"rows_not_reached", 3000, {{0, 1024}, {1024, 1024}}, false},
    {"gap_between_blocks", 3000, {{0, 1000}, {1500, 1000}}, false},
    {"cf_view", 2500, {{0, 1024}, {1024, 1024}, {2048, 400}}, true},
};

INSTANTIATE_TEST_SUITE_P(GranuleWriting, KeptRows, ::testing::ValuesIn(writing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonde
