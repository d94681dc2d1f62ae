// Fault injection: the converter run with its output directory on a full file
// system, with an output name taken by a directory, with an input name that is a
// directory, and with an input file that vanishes or changes between the counting
// and the writing pass. Whatever the fault, a run must say so on standard output,
// end with exit status 1 (never 0, never a crash), leave no temporary file behind,
// create nothing under the final names, and leave an earlier granule of the day
// exactly as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run_day.h"
#include "publish/output_files.h"
#include "publish/pair_commit.h"
#include "tests/support.h"
#include "tools/unified_file_writer.h"

namespace {

constexpr int day = 20240115;
constexpr const char* day_dir = "out.dir/20240115";
constexpr const char* granule_name = "sonde.nc";
constexpr const char* index_name = "Collocation_Info.nc";
constexpr const char* not_replaced =
    "sonde.nc and Collocation_Info.nc of 20240115 were not replaced.";
constexpr const char* input_unopened =
    "\n\nThe input file could not be opened.\nExecution ending.\n";

// A fresh working directory under /tmp, removed with its contents at the end of the scope.
struct Scratch {
    std::string path;
    Scratch() {
        char pattern[] = "/tmp/sonde-faults-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string output(const std::string& name) const { return path + "/" + day_dir + "/" + name; }
};

// A tmpfs of `bytes` mounted over `dir` for the scope; unmounted at its end.
struct TmpfsMount {
    std::string dir;
    bool mounted = false;
    int error = 0;
    TmpfsMount(const std::string& where, std::size_t bytes) : dir(where) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted) error = errno;
    }
    ~TmpfsMount() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
};

struct RunResult {
    int status = -1;  // exit status; -1 when the process was killed by a signal
    int signal = 0;
    std::string output;
};

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the converter for the day in the working directory `cwd`.
RunResult runConverter(const std::string& cwd) {
    std::string capture = cwd + "/.stdout";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        execl(SONDE_GRANULE_EXE, SONDE_GRANULE_EXE, "20240114", "20240115", "20240116",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.output = readBytes(capture);
    std::remove(capture.c_str());
    return result;
}

sonde::RecordData sounding(int yyyymmdd, int hhmm, const std::string& station, int lat128,
                           int lon128) {
    sonde::RecordData record = sonde::makeRecord(
        {{39, static_cast<std::int16_t>(lat128)}, {40, static_cast<std::int16_t>(lon128)}});
    sonde::setRecordDate(record, yyyymmdd, hhmm);
    sonde::setStationId(record, station);
    return record;
}

// The baseday file of a fixture day: `count` soundings of the day, positions
// shifted by `variant` so that two variants give granules of different bytes.
sonde::UnifiedFileLayout basedayLayout(int count, int variant) {
    sonde::UnifiedFileLayout layout;
    for (int k = 0; k < count; ++k)
        layout.records.push_back(sounding(day, k % 2 == 0 ? 0 : 1200, "7246" + std::to_string(k),
                                          4864 + 64 * k + variant, -12000 + 100 * k - variant));
    layout.records.push_back(sounding(20240116, 0, "72469", 4864, -12000));
    return layout;
}

// The before and after files of a fixture day: one sounding of the day each.
sonde::UnifiedFileLayout beforeLayout(int variant) {
    sonde::UnifiedFileLayout before;
    before.records.push_back(sounding(20240114, 2330, "72201", 3200, -10000));
    before.records.push_back(sounding(day, 0, "72201", 3200 + variant, -10000));
    return before;
}

sonde::UnifiedFileLayout afterLayout(int variant) {
    sonde::UnifiedFileLayout after;
    after.records.push_back(sounding(day, 1200, "91285", 2500, 20000 + variant));
    return after;
}

// The three input files of a small day: 1 + `baseday` + 1 soundings of the day, type 3.
void writeInputs(const std::string& dir, int variant, int baseday = 3) {
    ASSERT_TRUE(sonde::writeUnifiedFile(dir + "/raob_before.file", beforeLayout(variant)));
    ASSERT_TRUE(
        sonde::writeUnifiedFile(dir + "/raob_baseday.file", basedayLayout(baseday, variant)));
    ASSERT_TRUE(sonde::writeUnifiedFile(dir + "/raob_after.file", afterLayout(variant)));
}

struct Granule {
    std::string granule;  // bytes of sonde.nc
    std::string index;    // bytes of Collocation_Info.nc
};

// Writes the day with a good run of inputs `variant` and returns its two files.
Granule goodRun(const Scratch& scratch, int variant, int baseday = 3) {
    writeInputs(scratch.path, variant, baseday);
    std::filesystem::create_directories(scratch.file(day_dir));
    RunResult run = runConverter(scratch.path);
    EXPECT_EQ(run.status, 0) << run.output;
    Granule files{readBytes(scratch.output(granule_name)), readBytes(scratch.output(index_name))};
    EXPECT_FALSE(files.granule.empty());
    EXPECT_FALSE(files.index.empty());
    return files;
}

// Names in the day's output directory that a run leaves behind under a
// temporary name (its staging directory ".sonde-granule.<random>.tmp").
std::vector<std::string> temporaries(const Scratch& scratch) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.file(day_dir), ignored)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.front() == '.' && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void expectFailedRun(const RunResult& run, const std::string& message) {
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << "expected \"" << message << "\" in:\n"
                                                           << run.output;
}

void expectNoTemporaries(const Scratch& scratch) {
    EXPECT_EQ(temporaries(scratch), std::vector<std::string>{});
}

// Compares whole files without printing their bytes.
void expectSameBytes(const std::string& path, const std::string& expected) {
    std::string actual = readBytes(path);
    EXPECT_TRUE(actual == expected)
        << path << " is not the file of the earlier run (" << actual.size() << " bytes, expected "
        << expected.size() << ")";
}

void expectEarlierGranuleKept(const Scratch& scratch, const Granule& earlier) {
    expectSameBytes(scratch.output(granule_name), earlier.granule);
    expectSameBytes(scratch.output(index_name), earlier.index);
}

void expectNoFinalFiles(const Scratch& scratch) {
    EXPECT_FALSE(exists(scratch.output(granule_name))) << "a sonde.nc the run did not finish";
    EXPECT_FALSE(exists(scratch.output(index_name)))
        << "a Collocation_Info.nc the run did not finish";
}

// Lays out one case: an earlier good run of other inputs when asked for, then the
// inputs of the run under test. Returns the earlier run's outputs.
Granule prepareFailingRun(const Scratch& scratch, bool with_earlier, int baseday = 3) {
    Granule earlier;
    if (with_earlier) earlier = goodRun(scratch, 0);
    writeInputs(scratch.path, 1, baseday);
    return earlier;
}

// After a failed run: no temporaries, and the final names as they were before it.
void expectOutputsLeftAsBefore(const Scratch& scratch, bool with_earlier, const Granule& earlier) {
    expectNoTemporaries(scratch);
    if (with_earlier)
        expectEarlierGranuleKept(scratch, earlier);
    else
        expectNoFinalFiles(scratch);
}

std::size_t pageRounded(std::size_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}

// ---------------------------------------------------------------------------
// The output directory on a full file system.

struct FullDiskCase {
    const char* name;
    // Free space left for the run's own files, given the size of the granule a
    // good run of the same inputs writes.
    std::size_t (*free_bytes)(std::size_t new_granule_bytes);
    const char* failure;  // the line that names the failed operation
    bool fatal;           // the run ends at once instead of going on to its end
    int baseday = 3;      // soundings of the day in raob_baseday.file
};

const FullDiskCase full_disk_cases[] = {
    // Not a byte free: sonde.nc cannot be created, so the first definition fails.
    {"no_space_at_all", [](std::size_t) -> std::size_t { return 0; },
     "\n***ERROR DURING defineVariable:  latitude\n", true},
    // Not even the granule's metadata fits: its first value write fails, which
    // ends the writing (the close that fails next is not reported again).
    {"granule_does_not_fit", [](std::size_t) -> std::size_t { return 16 * 1024; },
     "\nError: NetCDF: HDF error, error num = -101\n", false},
    // sonde.nc fits (the library needs a page more than the file's size while it
    // writes), Collocation_Info.nc of 400 rows does not.
    {"index_file_does_not_fit",
     [](std::size_t granule) -> std::size_t { return pageRounded(granule) + 2 * 4096; },
     "The collocation index file could not be", false, 400},
    // A day of 400 soundings on 256 KiB: the value writes of the blocks fail, each
    // of the table's variables' in turn unless the first failure ends the writing.
    {"rows_do_not_fit", [](std::size_t) -> std::size_t { return 256 * 1024; },
     "\nError: NetCDF: HDF error, error num = -101\n", false, 400},
};

// The netCDF failure messages in a transcript: value and attribute writes,
// definitions (one "Error:" line each), closes, a file not created.
int netcdfFailureMessages(const std::string& transcript) {
    int messages = 0;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Error: ") || line.starts_with("writeAttribute") ||
            line.find(" could not be closed: ") != std::string::npos ||
            line == "The collocation index file could not be created.")
            ++messages;
    return messages;
}

void PrintTo(const FullDiskCase& param, std::ostream* out) {
    *out << param.name;
}

class FullFileSystem : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullFileSystem, FailedRunEndsWithStatus1AndKeepsEarlierGranule) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }

    // The granule that the failing run would write, measured on a roomy disk.
    Scratch reference;
    Granule expected_new = goodRun(reference, 1, GetParam().baseday);
    const std::size_t free_bytes = GetParam().free_bytes(expected_new.granule.size());

    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "over an earlier granule" : "no earlier granule");
        Scratch scratch;
        Granule earlier = prepareFailingRun(scratch, with_earlier, GetParam().baseday);
        std::filesystem::create_directories(scratch.file(day_dir));

        std::size_t earlier_bytes =
            pageRounded(earlier.granule.size()) + pageRounded(earlier.index.size());
        // One page more, taken by a file of its own (a tmpfs of size 0 would be unbounded).
        TmpfsMount disk(scratch.file(day_dir), earlier_bytes + free_bytes + 4096);
        if (!disk.mounted) {
            GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(disk.error);
        }
        std::ofstream(scratch.output("other_files"), std::ios::binary) << std::string(4096, 'x');
        if (with_earlier) {
            std::ofstream(scratch.output(granule_name), std::ios::binary) << earlier.granule;
            std::ofstream(scratch.output(index_name), std::ios::binary) << earlier.index;
            expectEarlierGranuleKept(scratch, earlier);
        }

        RunResult run = runConverter(scratch.path);
        expectFailedRun(run, GetParam().failure);
        // The system's own words for the reason, once.
        const std::string full = "out.dir/20240115: No space left on device\n";
        const std::size_t said = run.output.find(full);
        ASSERT_NE(said, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(full, said + 1), std::string::npos) << run.output;
        // The reason first: no library text before it, and after it the first
        // failure's message alone, no cascade of one per variable or file.
        EXPECT_EQ(run.output.find("NetCDF:"), run.output.find("NetCDF:", said)) << run.output;
        EXPECT_EQ(netcdfFailureMessages(run.output.substr(0, said)), 0) << run.output;
        EXPECT_EQ(netcdfFailureMessages(run.output.substr(said)), 1) << run.output;
        EXPECT_NE(run.output.find(GetParam().failure, said), std::string::npos) << run.output;
        if (GetParam().fatal) {
            EXPECT_EQ(run.output.find("Processing completed."), std::string::npos) << run.output;
        } else {
            EXPECT_NE(run.output.find(not_replaced), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("\nProcessing completed.\n"), std::string::npos)
                << run.output;
        }
        expectOutputsLeftAsBefore(scratch, with_earlier, earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FullFileSystem, ::testing::ValuesIn(full_disk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The whole out.dir on a 1 MiB tmpfs, and a real sample day (120 soundings: a
// granule of about 1.2 MB) that cannot fit in it, over an earlier small pair of
// the day and with none.

// The names in a directory, sorted, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SmallFileSystem, ASampleDayThatDoesNotFitInA1MiBOutDirChangesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "over an earlier pair" : "no earlier pair");
        Scratch scratch;
        const std::string out_dir = scratch.file("out.dir");
        ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
        TmpfsMount disk(out_dir, 1024 * 1024);
        if (!disk.mounted) {
            GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(disk.error);
        }
        Granule earlier;
        if (with_earlier) earlier = goodRun(scratch, 0);  // about 140 kB, in the 1 MiB
        ASSERT_EQ(
            sonde::test::runProgram(
                SONDE_SAMPLE_EXE,
                {"--day", "20240115", "--soundings", "120", "--seed", "7", "--force"}, scratch.path)
                .status,
            0);

        RunResult run = runConverter(scratch.path);
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_NE(run.status, 0) << run.output;
        const std::string full = "out.dir/20240115: No space left on device\n";
        const std::size_t said = run.output.find(full);
        ASSERT_NE(said, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(full, said + 1), std::string::npos) << run.output;
        EXPECT_EQ(netcdfFailureMessages(run.output.substr(0, said)), 0) << run.output;
        EXPECT_LE(netcdfFailureMessages(run.output.substr(said)), 1) << run.output;

        // Nothing left but the lock file and the pair (or none).
        EXPECT_EQ(namesIn(out_dir), std::vector<std::string>{"20240115"});
        std::vector<std::string> expected_names = {".sonde-granule.lock"};
        if (with_earlier) expected_names.insert(expected_names.end(), {index_name, granule_name});
        EXPECT_EQ(namesIn(scratch.file(day_dir)), expected_names);
        if (with_earlier) expectEarlierGranuleKept(scratch, earlier);
    }
}

// ---------------------------------------------------------------------------
// An output name taken by a directory.

struct BlockedOutputCase {
    const char* name;
    const char* blocked;  // the final name that is a directory
    bool with_content;    // the directory holds a file
};

const BlockedOutputCase blocked_output_cases[] = {
    {"granule_empty_directory", granule_name, false},
    {"granule_directory_with_content", granule_name, true},
    // The regression: sonde.nc used to be renamed into place before the rename
    // of Collocation_Info.nc failed, replacing the earlier granule.
    {"index_empty_directory", index_name, false},
    {"index_directory_with_content", index_name, true},
};

void PrintTo(const BlockedOutputCase& param, std::ostream* out) {
    *out << param.name;
}

class OutputNameIsDirectory : public ::testing::TestWithParam<BlockedOutputCase> {};

TEST_P(OutputNameIsDirectory, RunFailsAndReplacesNothing) {
    const BlockedOutputCase& param = GetParam();
    const std::string other =
        param.blocked == std::string(granule_name) ? index_name : granule_name;
    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "over an earlier granule" : "no earlier granule");
        Scratch scratch;
        Granule earlier = prepareFailingRun(scratch, with_earlier);
        std::filesystem::create_directories(scratch.file(day_dir));

        const std::string blocked = scratch.output(param.blocked);
        std::filesystem::remove(blocked);
        std::filesystem::create_directory(blocked);
        if (param.with_content) std::ofstream(blocked + "/keep") << "keep";

        RunResult run = runConverter(scratch.path);
        expectFailedRun(run, "The output file out.dir/20240115/" + std::string(param.blocked) +
                                 " could not be put in place: Is a directory");
        expectNoTemporaries(scratch);
        EXPECT_TRUE(std::filesystem::is_directory(blocked));
        if (param.with_content) {
            EXPECT_EQ(readBytes(blocked + "/keep"), "keep");
        }
        if (with_earlier) {
            expectSameBytes(scratch.output(other),
                            other == granule_name ? earlier.granule : earlier.index);
        } else {
            EXPECT_FALSE(exists(scratch.output(other))) << other << " was put in place";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputNameIsDirectory, ::testing::ValuesIn(blocked_output_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An input name that is a directory.

class InputNameIsDirectory : public ::testing::TestWithParam<const char*> {};

TEST_P(InputNameIsDirectory, RunEndsBeforeAnyOutput) {
    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "over an earlier granule" : "no earlier granule");
        Scratch scratch;
        Granule earlier = prepareFailingRun(scratch, with_earlier);
        std::filesystem::remove(scratch.file(GetParam()));
        std::filesystem::create_directory(scratch.file(GetParam()));

        RunResult run = runConverter(scratch.path);
        expectFailedRun(run, input_unopened);
        EXPECT_EQ(run.output.find("Processing completed."), std::string::npos) << run.output;
        expectOutputsLeftAsBefore(scratch, with_earlier, earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, InputNameIsDirectory,
                         ::testing::Values("raob_before.file", "raob_baseday.file",
                                           "raob_after.file"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(5, name.find('.') - 5);
                         });

// ---------------------------------------------------------------------------
// An input file that vanishes or changes between the counting and the writing
// pass. The run is made in this process, with the driver's between-passes hook
// changing raob_baseday.file after it was counted (3 soundings of the day).

void removeBaseday() {
    std::remove("raob_baseday.file");
}

void basedayBecomesDirectory() {
    std::remove("raob_baseday.file");
    mkdir("raob_baseday.file", 0700);
}

void basedayLosesRecords() {
    sonde::UnifiedFileLayout layout = basedayLayout(3, 1);
    layout.truncate_to = 32 + 6500;  // one whole record is left
    sonde::writeUnifiedFile("raob_baseday.file", layout);
}

void basedayGainsRecords() {
    sonde::writeUnifiedFile("raob_baseday.file", basedayLayout(5, 1));
}

void basedayChangesRecordLength() {
    sonde::UnifiedFileLayout layout = basedayLayout(3, 1);
    layout.record_length = 6000;
    for (sonde::RecordData& record : layout.records) record.resize(3000);
    sonde::writeUnifiedFile("raob_baseday.file", layout);
}

struct VanishingCase {
    const char* name;
    void (*change)();
    const char* message;
    bool fatal;  // the run ends at once instead of going on to its end
};

const VanishingCase vanishing_cases[] = {
    {"removed", removeBaseday, input_unopened, true},
    {"replaced_by_directory", basedayBecomesDirectory, input_unopened, true},
    {"truncated", basedayLosesRecords,
     "raob_baseday.file changed between counting and writing: 3 soundings counted, 1 found.",
     false},
    {"grown", basedayGainsRecords,
     "raob_baseday.file changed between counting and writing: 3 soundings counted, 5 found.",
     false},
    {"record_length_changed", basedayChangesRecordLength,
     "raob_baseday.file changed between counting and writing: its record length is now 6000.",
     false},
};

void PrintTo(const VanishingCase& param, std::ostream* out) {
    *out << param.name;
}

class InputChangesBetweenPasses : public ::testing::TestWithParam<VanishingCase> {};

// The statement of the death tests: one run of the day in `dir`, its standard
// output sent to `dir`/.stdout, the hook set to `change`.
[[noreturn]] void runDayChanging(const std::string& dir, void (*change)()) {
    if (chdir(dir.c_str()) != 0 || std::freopen(".stdout", "w", stdout) == nullptr) std::_Exit(99);
    sonde::between_passes_hook = change;
    char arg0[] = "sonde-granule", arg1[] = "20240114", arg2[] = "20240115", arg3[] = "20240116";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    sonde::Outputs outputs;
    int status = sonde::runDay(4, argv, outputs);
    sonde::endPublishing(outputs);
    std::fflush(stdout);
    std::exit(status);
}

TEST_P(InputChangesBetweenPasses, RunFailsAndKeepsEarlierGranule) {
    const VanishingCase& param = GetParam();
    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "over an earlier granule" : "no earlier granule");
        Scratch scratch;
        Granule earlier = prepareFailingRun(scratch, with_earlier);
        std::filesystem::create_directories(scratch.file(day_dir));

        EXPECT_EXIT(runDayChanging(scratch.path, param.change), ::testing::ExitedWithCode(1), "");
        RunResult run{1, 0, readBytes(scratch.file(".stdout"))};
        expectFailedRun(run, param.message);
        if (param.fatal) {
            EXPECT_EQ(run.output.find("Processing completed."), std::string::npos) << run.output;
        } else {
            EXPECT_NE(run.output.find(not_replaced), std::string::npos) << run.output;
        }
        expectOutputsLeftAsBefore(scratch, with_earlier, earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, InputChangesBetweenPasses, ::testing::ValuesIn(vanishing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An input file that gains soundings of the day between the passes. Its writing
// pass must take only the rows its counting pass reserved: the other files' rows
// stay theirs, no row beyond the counted total is written, and the index file
// agrees with the granule row for row. The run fails and removes its outputs, so
// a seam keeps them under other names before they are removed: hard links to the
// files of the run's staging directory, whose name a second seam fixes.

constexpr const char* kept_granule = "kept_sonde.nc";
constexpr const char* kept_index = "kept_Collocation_Info.nc";

std::string keptStagingName(int attempt) {
    return "kept" + std::to_string(attempt);
}

void keepTemporaryOutputs() {
    const std::string staging = std::string(day_dir) + "/" + sonde::staging_prefix +
                                keptStagingName(0) + sonde::staging_suffix;
    link((staging + "/" + granule_name).c_str(), kept_granule);
    link((staging + "/" + index_name).c_str(), kept_index);
}

// Appends two soundings of the day and one of another day to the file's records.
void grow(const char* name, sonde::UnifiedFileLayout layout) {
    layout.records.push_back(sounding(day, 600, "GROWN1", 1280, 1280));
    layout.records.push_back(sounding(20240116, 0, "GROWN2", 1280, 1280));
    layout.records.push_back(sounding(day, 1800, "GROWN3", 2560, 2560));
    sonde::writeUnifiedFile(name, layout);
}

void beforeGrows() {
    grow("raob_before.file", beforeLayout(1));
}
void basedayGrows() {
    grow("raob_baseday.file", basedayLayout(3, 1));
}
void afterGrows() {
    grow("raob_after.file", afterLayout(1));
}

struct GrowingCase {
    const char* name;
    void (*change)();
    const char* message;
};

const GrowingCase growing_cases[] = {
    {"before", beforeGrows,
     "raob_before.file changed between counting and writing: 1 soundings counted, 3 found."},
    {"baseday", basedayGrows,
     "raob_baseday.file changed between counting and writing: 3 soundings counted, 5 found."},
    {"after", afterGrows,
     "raob_after.file changed between counting and writing: 1 soundings counted, 3 found."},
};

void PrintTo(const GrowingCase& param, std::ostream* out) {
    *out << param.name;
}

// ncdump of a file without its first line (the file's name) and its creation date.
std::string dumpedData(const std::string& path) {
    std::string text = sonde::test::runProgram("/usr/bin/ncdump", {path}, "/").output;
    text.erase(0, text.find('\n'));
    std::string::size_type at = text.find(":file_creation_date");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
}

// The first line where two texts differ, as "line N: <a> / <b>"; empty when equal.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream in_a(a), in_b(b);
    std::string line_a, line_b;
    for (int n = 1;; ++n) {
        bool more_a = static_cast<bool>(std::getline(in_a, line_a));
        bool more_b = static_cast<bool>(std::getline(in_b, line_b));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || line_a != line_b)
            return "line " + std::to_string(n) + ": " + (more_a ? line_a : "<end>") + " / " +
                   (more_b ? line_b : "<end>");
    }
}

class InputGrowsBetweenPasses : public ::testing::TestWithParam<GrowingCase> {};

TEST_P(InputGrowsBetweenPasses, WritesOnlyTheCountedRows) {
    // What a run writes from the same inputs when nothing changes under it.
    Scratch reference;
    goodRun(reference, 1);

    Scratch scratch;
    writeInputs(scratch.path, 1);
    std::filesystem::create_directories(scratch.file(day_dir));
    sonde::staging_name_hook = keptStagingName;
    sonde::discard_hook = keepTemporaryOutputs;
    EXPECT_EXIT(runDayChanging(scratch.path, GetParam().change), ::testing::ExitedWithCode(1), "");
    sonde::staging_name_hook = nullptr;
    sonde::discard_hook = nullptr;
    RunResult run{1, 0, readBytes(scratch.file(".stdout"))};
    expectFailedRun(run, GetParam().message);
    // Every file's writing pass ends at the rows counted up to it: 1, 1 + 3, 1 + 3 + 1.
    EXPECT_EQ(linesStartingWith(run.output, "Num Written:"),
              (std::vector<std::string>{"Num Written:  1", "Num Written:  4", "Num Written:  5"}));
    // The change is the only failure: no value was written outside the granule's rows.
    EXPECT_NE(run.output.find("\nThe output is incomplete (1 failed output operations): " +
                              std::string(not_replaced) + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Error:"), std::string::npos) << run.output;
    expectOutputsLeftAsBefore(scratch, false, Granule{});

    // What the failed run had written: the rows of the unchanged run, every value.
    ASSERT_TRUE(exists(scratch.file(kept_granule))) << "no temporary granule to keep";
    ASSERT_TRUE(exists(scratch.file(kept_index))) << "no temporary index file to keep";
    EXPECT_EQ(firstDifference(dumpedData(scratch.file(kept_granule)),
                              dumpedData(reference.output(granule_name))),
              "")
        << "the granule differs from the unchanged run's";
    EXPECT_EQ(firstDifference(dumpedData(scratch.file(kept_index)),
                              dumpedData(reference.output(index_name))),
              "")
        << "the index file differs from the unchanged run's";
    sonde::test::NcFile granule(scratch.file(kept_granule));
    sonde::test::NcFile index(scratch.file(kept_index));
    EXPECT_EQ(granule.dimLength("Num_Collocations"), 5u);
    EXPECT_EQ(
        granule.strings("sonde_station_id"),
        (std::vector<std::string>{"72201   ", "72460   ", "72461   ", "72462   ", "91285   "}));
    EXPECT_EQ(index.floats("latitude"), granule.floats("latitude"));
    EXPECT_EQ(index.floats("longitude"), granule.floats("longitude"));
    EXPECT_EQ(index.ints("date"), granule.ints("date"));
    EXPECT_EQ(index.ints("time"), granule.ints("time"));
}

INSTANTIATE_TEST_SUITE_P(Faults, InputGrowsBetweenPasses, ::testing::ValuesIn(growing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
