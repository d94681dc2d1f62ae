#include "driver/run_day.h"

#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "driver/day_arguments.h"
#include "driver/writing_pass.h"
#include "granule/granule.h"
#include "publish/day_directory.h"
#include "publish/day_protocol.h"
#include "publish/interrupt.h"
#include "publish/output_files.h"
#include "sonde/sonde_passes.h"
#include "sonde/unified_file.h"

namespace sonde {

namespace {

struct DayInput {
    const char* name;
    int count = 0;
    int file_type = no_file_type;
    CountedRecords counted{};  // the records counted, for the writing pass to read alone
};

// Opens the day's output directory (making it when it is missing), takes the
// day's lock and settles what an interrupted run left, before any output is
// touched. Returns false when the run must end, changing nothing: another run of
// the day holds the lock, the directory is refused, or an interrupted commit
// could not be settled. A directory that cannot be made or written (out.dir
// missing or read-only) lets the run go on to the granule's creation, which then
// fails after the reason.
bool takeOutputDirectory(int day_to_process, Outputs& outputs) {
    const std::string day_name = std::to_string(day_to_process);
    DayDirectory day = openDayDirectory(output_directory_name, day_name);
    if (day.state == DayDirectoryState::busy) {
        std::printf(
            "Another run of day %d holds the lock of %s (process %d): this run ends and changes "
            "nothing.\n",
            day_to_process, day.path.c_str(), day.holder_pid);
        return false;
    }
    if (day.state == DayDirectoryState::refused) {
        if (day.detail.empty())
            std::puts("The directory check could not be done for an unknown reason.");
        else
            std::printf("The directory check could not be done: %s.\n", day.detail.c_str());
        std::puts("Execution will stop.\n");
        return false;
    }
    InterruptsHeld held;  // the notes of a recovery are printed before a signal ends the run
    const bool settled = beginPublishing(outputs, std::move(day));
    printNotes(outputs);
    if (!settled && outputs.day.state != DayDirectoryState::busy)
        std::printf(
            "This run ends: sonde.nc and Collocation_Info.nc of %s are left to the next run.\n",
            outputs.day.path.c_str());
    return settled;
}

// Runs the counting pass over the three files in order; returns the total, or
// -1 after a file that cannot be opened (its message printed). One that cannot be read to its end
// is counted in `failures`, and every file with a warning about its framing or
// reading in `damaged`.
int countDay(int day_to_process, std::span<DayInput> files, int& failures, int& damaged) {
    long long total = 0;
    for (DayInput& file : files) {
        PassResult pass = countCollocations(day_to_process, file.name, &file.counted);
        if (!pass.opened) {
            printInputFileUnopened();
            std::puts(pass.failure.c_str());
            return -1;
        }
        file.count = pass.selected;
        file.file_type = pass.file_type;
        if (!pass.read_whole) ++failures;
        if (pass.damaged) ++damaged;
        total += file.count;
    }
    return static_cast<int>(total);
}

// Puts both output files in place when the run lost no output; otherwise
// removes them and says so. Returns whether the outputs are complete.
bool publishOutputs(Outputs& outputs, int day_to_process, int failures) {
    if (failures == 0) {
        // A signal held during the commit ends the run after its notes are printed.
        InterruptsHeld held;
        const bool committed = commitOutputFiles(outputs);
        printNotes(outputs);
        return committed;
    }
    sayWhyOutputFailed(outputs);
    std::printf(
        "\nThe output is incomplete (%d failed output operations): sonde.nc and "
        "Collocation_Info.nc of %d were not replaced.\n",
        failures, day_to_process);
    return false;
}

// The reason said before the first failure message of the netCDF writing
// (granule/netcdf_helpers.h): a full file system comes first, once.
void sayWhyBeforeFailure(void* outputs) {
    sayWhyOutputFailed(*static_cast<Outputs*>(outputs));
}

int runDayChecked(const RunArguments& arguments, Outputs& outputs, void (*between_passes)()) {
    const FailureReason reason{sayWhyBeforeFailure, &outputs};
    std::printf("\nReading unified radiosonde data and creating a netCDF granule\n\n");

    const int day_to_process = arguments.day_to_process;
    std::printf("Day before:        %d\n", arguments.day_before);
    std::printf("Date to process:   %d\n", day_to_process);
    std::printf("Day after:         %d\n", arguments.day_after);
    for (const std::string& warning : arguments.warnings) std::puts(warning.c_str());
    if (arguments.strict && arguments.days_out_of_order) {
        std::printf(
            "\nThe run ends because the days are out of order (--strict): nothing was "
            "written.\n");
        return 1;
    }

    if (!takeOutputDirectory(day_to_process, outputs)) return 1;

    int failures = 0;  // lost input and index-file output; the granule counts its own
    int damaged = 0;   // input files with a warning
    DayInput files[3] = {{day_file_names[0]}, {day_file_names[1]}, {day_file_names[2]}};
    int num_collocations = countDay(day_to_process, files, failures, damaged);
    if (num_collocations < 0) return 1;

    std::printf("\nTotal collocations:  %d\n", num_collocations);
    std::printf("   Day before:       %d\n", files[0].count);
    std::printf("   Baseday:          %d\n", files[1].count);
    std::printf("   Day after:        %d\n", files[2].count);

    if (arguments.strict && damaged > 0) {
        std::printf(
            "\nThe run ends because of the input warnings above (--strict): sonde.nc and "
            "Collocation_Info.nc of %d were not replaced.\n",
            day_to_process);
        return 1;
    }

    CollocationArrays collocations = allocateCollocationArrays(num_collocations);

    // A path that cannot be made (its reason printed) is never handed to the
    // library, whose text for it would mislead; the first definition says so.
    std::string granule_path = beginOutputFile(outputs, granule_file_name);
    printNotes(outputs);
    Granule granule = granule_path.empty()
                          ? uncreatedGranule(outputs.unavailable_error, reason)
                          : createOutputFile(granule_path.c_str(), day_to_process, reason);
    granule.deflate_level = arguments.deflate_level;
    granule.cf = arguments.cf;
    if (granule.cf)
        granule.provenance = {
            arguments.command_line, SONDE_VERSION,
            std::string(day_file_names[0]) + " " + day_file_names[1] + " " + day_file_names[2]};
    if (!defineVariables(granule, num_collocations)) {
        sayWhyOutputFailed(outputs);
        return 1;
    }
    if (between_passes != nullptr) between_passes();

    std::vector<DecodedFile> decoded_files;
    for (const DayInput& file : files)
        if (file.file_type == decoded_file_type)
            decoded_files.push_back({file.name, file.count, &file.counted});
    int num_written =
        writeDecodedRows(day_to_process, decoded_files, granule, collocations, failures);
    if (num_written < 0) return 1;
    writeFillRows(granule, num_written, num_collocations);
    closeGranule(granule);

    // One failed write ends the writing: after the granule's, no index file.
    if (granule.failures == 0) {
        std::string index_path = beginOutputFile(outputs, index_file_name);
        printNotes(outputs);
        if (!createCollocationInfo(index_path.c_str(), collocations, failures, reason)) {
            sayWhyOutputFailed(outputs);
            return 1;
        }
    }

    bool complete = publishOutputs(outputs, day_to_process, granule.failures + failures);
    std::printf("\nProcessing completed.\n\n");
    return complete ? 0 : 1;
}

}  // namespace

void printNotes(Outputs& outputs) {
    for (const PublishNote& note : outputs.notes)
        std::printf("%s\n", noteLine(outputs.day.path, note).c_str());
    outputs.notes.clear();
}

int runDay(int argc, char** argv, Outputs& outputs, void (*between_passes)()) {
    RunArguments arguments = parseRunArguments(argc, argv);
    arguments.command_line = "sonde-granule";
    for (int k = 1; k < argc; ++k) arguments.command_line += std::string(" ") + argv[k];
    if (arguments.help) {
        std::fputs(runHelpText().c_str(), stdout);
        return 0;
    }
    if (arguments.version) {
        std::printf("sonde-granule %s\n", SONDE_VERSION);
        return 0;
    }
    if (!arguments.error.empty())
        return cli::commandLineError("sonde-granule", arguments.error, runHelpText());
    if (!arguments.valid) {
        // Fewer than three days: the usage line on standard output, status 1.
        std::puts(usage_line);
        return 1;
    }
    installInterruptHandlers(arguments.day_text);
    try {
        return runDayChecked(arguments, outputs, between_passes);
    } catch (const std::bad_alloc&) {
        std::puts("\nMemory could not be allocated.");
        std::puts("Execution ending.\n");
        return 1;
    }
}

}  // namespace sonde
