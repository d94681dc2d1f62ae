// Shared helpers of the test suite: temporary working directories, running the
// converter as a child process, and reading netCDF files back.
#pragma once

#include <netcdf.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sonde/record.h"
#include "tools/unified_file_writer.h"

namespace sonde::test {

// A fresh directory under /tmp, removed with its contents at the end of the scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunResult {
    int status = -1;     // exit status, or -1 when the process did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs `exe` with `args` in the working directory `cwd`.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd);

// Runs the converter for day_to_process in cwd, with the days around it as the
// day before and the day after.
RunResult runGranule(const std::string& cwd, int day_to_process);

// The words of a type-3 record, all missing but for those given.
std::array<std::int16_t, record_words> missingRecord();

// An open netCDF file, closed at the end of the scope.
struct NcFile {
    int id = -1;
    explicit NcFile(const std::string& path);
    ~NcFile();
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;
    int varId(const std::string& name) const;
    std::size_t dimLength(const std::string& name) const;
    std::vector<float> floats(const std::string& name) const;
    std::vector<int> ints(const std::string& name) const;
    std::vector<std::string> strings(const std::string& name) const;
    std::string textAttribute(int var_id, const std::string& name) const;
};

// Writes a unified sonde file (header length 32) of num_records records of
// record_length bytes in which only the records given hold bytes: the words of
// each, from its start, as many as it has. Every other byte is a hole, read as
// zero (date 0, never selected), so even a file of several GiB takes almost no
// disk space. False when the file cannot be written.
bool writeSparseUnifiedFile(const std::string& path, std::int32_t record_length,
                            std::int64_t num_records,
                            const std::vector<std::pair<std::int64_t, RecordData>>& records);

// A file of records longer than the 128 KiB chunks in which files of shorter
// records are read (a record of this length has no file type code: its records
// are counted, never decoded), reaching past byte 2^32. A few records carry a
// date, below, across and past bytes 2^31 and 2^32; the others read as date 0.
inline constexpr std::int32_t large_record_length = 3000003;
inline constexpr std::int64_t large_record_count = 1440;  // 4,320,004,352 bytes
struct DatedRecord {
    std::int64_t record;
    int yyyymmdd;
};
const std::vector<DatedRecord>& largeRecordDates();
bool writeLargeRecordFile(const std::string& path);

bool fileExists(const std::string& path);
std::string readFile(const std::string& path);

}  // namespace sonde::test
