#include "tests/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/day_arguments.h"

namespace sonde::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/sonde-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd) {
    TempDir capture;
    std::string out_path = capture.file("stdout");
    std::string err_path = capture.file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.output = readFile(out_path);
    result.errors = readFile(err_path);
    return result;
}

RunResult runGranule(const std::string& cwd, int day_to_process) {
    const std::string day = std::to_string(day_to_process);
    return runProgram(SONDE_GRANULE_EXE, {dayAfter(day, -1), day, dayAfter(day, 1)}, cwd);
}

std::array<std::int16_t, record_words> missingRecord() {
    std::array<std::int16_t, record_words> words;
    words.fill(missing_word);
    return words;
}

NcFile::NcFile(const std::string& path) {
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        throw std::runtime_error("cannot open " + path);
}

NcFile::~NcFile() {
    if (id >= 0) nc_close(id);
}

int NcFile::varId(const std::string& name) const {
    int var_id = -1;
    if (nc_inq_varid(id, name.c_str(), &var_id) != NC_NOERR)
        throw std::runtime_error("no variable " + name);
    return var_id;
}

std::size_t NcFile::dimLength(const std::string& name) const {
    int dim_id = -1;
    std::size_t length = 0;
    if (nc_inq_dimid(id, name.c_str(), &dim_id) != NC_NOERR ||
        nc_inq_dimlen(id, dim_id, &length) != NC_NOERR)
        throw std::runtime_error("no dimension " + name);
    return length;
}

namespace {

std::size_t valueCount(int nc_id, int var_id) {
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    nc_inq_varndims(nc_id, var_id, &ndims);
    nc_inq_vardimid(nc_id, var_id, dims);
    std::size_t total = 1;
    for (int d = 0; d < ndims; ++d) {
        std::size_t length = 0;
        nc_inq_dimlen(nc_id, dims[d], &length);
        total *= length;
    }
    return total;
}

}  // namespace

std::vector<float> NcFile::floats(const std::string& name) const {
    int var_id = varId(name);
    std::vector<float> values(valueCount(id, var_id));
    if (!values.empty() && nc_get_var_float(id, var_id, values.data()) != NC_NOERR)
        throw std::runtime_error("cannot read " + name);
    return values;
}

std::vector<int> NcFile::ints(const std::string& name) const {
    int var_id = varId(name);
    std::vector<int> values(valueCount(id, var_id));
    if (!values.empty() && nc_get_var_int(id, var_id, values.data()) != NC_NOERR)
        throw std::runtime_error("cannot read " + name);
    return values;
}

std::vector<std::string> NcFile::strings(const std::string& name) const {
    int var_id = varId(name);
    std::vector<char*> raw(valueCount(id, var_id), nullptr);
    if (!raw.empty() && nc_get_var_string(id, var_id, raw.data()) != NC_NOERR)
        throw std::runtime_error("cannot read " + name);
    std::vector<std::string> values;
    for (char* text : raw) values.emplace_back(text != nullptr ? text : "");
    if (!raw.empty()) nc_free_string(raw.size(), raw.data());
    return values;
}

std::string NcFile::textAttribute(int var_id, const std::string& name) const {
    std::size_t length = 0;
    if (nc_inq_attlen(id, var_id, name.c_str(), &length) != NC_NOERR)
        throw std::runtime_error("no attribute " + name);
    std::string text(length, '\0');
    nc_get_att_text(id, var_id, name.c_str(), text.data());
    return text;
}

bool writeSparseUnifiedFile(const std::string& path, std::int32_t record_length,
                            std::int64_t num_records,
                            const std::vector<std::pair<std::int64_t, RecordData>>& records) {
    constexpr std::int64_t header_length = 32;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<std::uint8_t> header =
        encodeHeader(header_length, record_length, static_cast<std::int32_t>(num_records));
    bool ok = pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    for (const auto& [index, record] : records) {
        const auto bytes_given = static_cast<std::int32_t>(
            std::min<std::size_t>(2 * record.size(), static_cast<std::size_t>(record_length)));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bytes_given));
        encodeRecord(record, bytes_given, bytes.data());
        const off_t at = header_length + index * std::int64_t{record_length};
        ok = ok && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    }
    ok = ok && ftruncate(fd, header_length + num_records * std::int64_t{record_length}) == 0;
    return close(fd) == 0 && ok;
}

// Record k begins at byte 32 + k x 3,000,003.
static_assert(large_record_length > (1 << 21));
static_assert(32 + 715 * std::int64_t{large_record_length} < (std::int64_t{1} << 31) &&
              32 + 716 * std::int64_t{large_record_length} > (std::int64_t{1} << 31));
static_assert(32 + 1431 * std::int64_t{large_record_length} < (std::int64_t{1} << 32) &&
              32 + 1432 * std::int64_t{large_record_length} > (std::int64_t{1} << 32));

const std::vector<DatedRecord>& largeRecordDates() {
    static const std::vector<DatedRecord> dates = {
        {0, 20240115},
        {715, 20240115},   // across byte 2^31
        {716, 20240115},   // past 2^31
        {717, 20240114},   // another day
        {1431, 20240115},  // across byte 2^32
        {1432, 20240115},  // past 2^32
        {1433, 20240116},  // another day
        {large_record_count - 1, 20240115},
    };
    return dates;
}

bool writeLargeRecordFile(const std::string& path) {
    std::vector<std::pair<std::int64_t, RecordData>> records;
    for (const DatedRecord& dated : largeRecordDates()) {
        RecordData record = makeRecord({}, 100);  // the first 50 words, the date among them
        setRecordDate(record, dated.yyyymmdd, 1200);
        records.emplace_back(dated.record, record);
    }
    return writeSparseUnifiedFile(path, large_record_length, large_record_count, records);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace sonde::test
