#include "driver/run_day.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/writing_pass.h"
#include "granule/granule.h"
#include "publish/output_files.h"
#include "sonde/sonde_passes.h"

namespace sonde {

void (*between_passes_hook)() = nullptr;

namespace {

constexpr const char* usage_line =
    "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)";

constexpr const char* help_text =
    "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)\n"
    "\n"
    "Reads raob_before.file, raob_baseday.file and raob_after.file from the current\n"
    "directory, selects every sounding dated DAY_TO_PROCESS, and writes\n"
    "out.dir/DAY_TO_PROCESS/sonde.nc and out.dir/DAY_TO_PROCESS/Collocation_Info.nc.\n"
    "DAY_BEFORE and DAY_AFTER are printed only.\n"
    "\n"
    "Exit status: 0 when both files were written completely, 1 otherwise.\n"
    "\n"
    "Options (before the days):\n"
    "  --deflate N  store every variable but the station id with the shuffle filter\n"
    "               and deflate compression at level N (0-9): the same variables\n"
    "               and values in a smaller file that takes longer to write\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n";

struct DayInput {
    const char* name;
    int count = 0;
    int file_type = no_file_type;
};

// Makes sure the day's output directory exists; ends the run when it cannot be checked.
void ensureOutputDirectory(const char* output_dir_name) {
    if (DIR* dir = opendir(output_dir_name)) {
        closedir(dir);
        return;
    }
    if (errno == ENOENT) {
        // Only the last component is created; a failure shows at the granule's creation.
        mkdir(output_dir_name, 0700);
        return;
    }
    std::puts("The directory check could not be done for an unknown reason.");
    std::puts("Execution will stop.\n");
    fatalExit();
}

// Runs the counting pass over the three files in order; returns the total.
// A file that cannot be opened ends the run; one that cannot be read to its end
// is counted in `failures`.
int countDay(int day_to_process, std::span<DayInput> files, int& failures) {
    long long total = 0;
    for (DayInput& file : files) {
        PassResult pass = countCollocations(day_to_process, file.name);
        if (!pass.opened) {
            printInputFileUnopened();
            fatalExit();
        }
        file.count = pass.selected;
        file.file_type = pass.file_type;
        if (!pass.read_whole) ++failures;
        total += file.count;
    }
    return static_cast<int>(total);
}

// Puts both output files in place when the run lost no output; otherwise
// removes them and says so. Returns whether the outputs are complete.
bool publishOutputs(int day_to_process, int failures) {
    if (failures == 0) return commitOutputFiles();
    discardOutputFiles();
    std::printf(
        "\nThe output is incomplete (%d failed output operations): sonde.nc and "
        "Collocation_Info.nc of %d were not replaced.\n",
        failures, day_to_process);
    return false;
}

// The options before the days: --deflate N (or --deflate=N). Returns the index
// of the first day argument, or -1 after a wrong option (usage and reason printed).
int parseOptions(int argc, char** argv, int& deflate_level) {
    int i = 1;
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        std::string_view arg = argv[i];
        if (arg != "--deflate" && !arg.starts_with("--deflate=")) {
            std::puts(usage_line);
            std::printf("Unknown option %s.\n", argv[i]);
            return -1;
        }
        const char* level = arg == "--deflate" ? (i + 1 < argc ? argv[++i] : "")
                                               : argv[i] + std::strlen("--deflate=");
        if (std::strlen(level) != 1 || level[0] < '0' || level[0] > '9') {
            std::puts(usage_line);
            std::printf("--deflate needs a level from 0 to 9, not \"%s\".\n", level);
            return -1;
        }
        deflate_level = level[0] - '0';
        ++i;
    }
    return i;
}

int runDayChecked(char** days, int deflate_level) {
    std::printf("\nReading unified radiosonde data and creating a netCDF granule\n\n");

    int day_before = std::atoi(days[0]);
    int day_to_process = std::atoi(days[1]);
    int day_after = std::atoi(days[2]);
    std::printf("Day before:        %d\n", day_before);
    std::printf("Date to process:   %d\n", day_to_process);
    std::printf("Day after:         %d\n", day_after);

    std::string output_dir_name = "out.dir/" + std::to_string(day_to_process);
    ensureOutputDirectory(output_dir_name.c_str());

    int failures = 0;  // lost input and index-file output; the granule counts its own
    DayInput files[3] = {{"raob_before.file"}, {"raob_baseday.file"}, {"raob_after.file"}};
    int num_collocations = countDay(day_to_process, files, failures);

    std::printf("\nTotal collocations:  %d\n", num_collocations);
    std::printf("   Day before:       %d\n", files[0].count);
    std::printf("   Baseday:          %d\n", files[1].count);
    std::printf("   Day after:        %d\n", files[2].count);

    CollocationArrays collocations = allocateCollocationArrays(num_collocations);

    std::string granule_path = beginOutputFile(output_dir_name + "/sonde.nc");
    Granule granule = createOutputFile(granule_path.c_str(), day_to_process);
    granule.deflate_level = deflate_level;
    if (!defineVariables(granule, num_collocations)) fatalExit();
    if (between_passes_hook != nullptr) between_passes_hook();

    std::vector<DecodedFile> decoded_files;
    for (const DayInput& file : files)
        if (file.file_type == decoded_file_type) decoded_files.push_back({file.name, file.count});
    int num_written =
        writeDecodedRows(day_to_process, decoded_files, granule, collocations, failures);
    writeFillRows(granule, num_written, num_collocations);
    closeGranule(granule);

    std::string index_path = beginOutputFile(output_dir_name + "/Collocation_Info.nc");
    if (!createCollocationInfo(index_path.c_str(), collocations, failures)) fatalExit();

    bool complete = publishOutputs(day_to_process, granule.failures + failures);
    std::printf("\nProcessing completed.\n\n");
    return complete ? 0 : 1;
}

}  // namespace

int runDay(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sonde-granule %s\n", SONDE_VERSION);
        return 0;
    }
    int deflate_level = no_deflate;
    const int first_day = parseOptions(argc, argv, deflate_level);
    if (first_day < 0) return 1;
    if (argc - first_day < 3) {
        std::puts(usage_line);
        return 1;
    }
    try {
        return runDayChecked(argv + first_day, deflate_level);
    } catch (const std::bad_alloc&) {
        std::puts("\nMemory could not be allocated.");
        std::puts("Execution ending.\n");
        fatalExit();
    }
}

}  // namespace sonde
