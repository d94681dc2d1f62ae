#include "driver/day_arguments.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "cli/command_line.h"
#include "sonde/unified_file.h"

namespace sonde {

using cli::shown;

namespace {

constexpr const char* day_names[3] = {"DAY_BEFORE", "DAY_TO_PROCESS", "DAY_AFTER"};

bool isEightDigits(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::chrono::year_month_day calendarDay(const std::string& text) {
    int value = std::atoi(text.c_str());
    return std::chrono::year_month_day{std::chrono::year{value / 10000},
                                       std::chrono::month{static_cast<unsigned>(value / 100 % 100)},
                                       std::chrono::day{static_cast<unsigned>(value % 100)}};
}

}  // namespace

bool isCalendarDay(const std::string& text) {
    if (!isEightDigits(text)) return false;
    std::chrono::year_month_day date = calendarDay(text);
    return date.ok() && static_cast<int>(date.year()) >= 1;
}

std::string dayAfter(const std::string& day, int offset) {
    std::chrono::year_month_day date{std::chrono::sys_days{calendarDay(day)} +
                                     std::chrono::days{offset}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

namespace {

// The options, in the order of run_options: what the parser reads, what --help says.
enum class RunOption { strict, deflate, cf };
constexpr cli::KnownOption run_options[] = {
    {.name = "--strict",
     .help = "end with status 1, replacing nothing, when an input file is\n"
             "damaged (any \"Warning\" line about an input file) or when\n"
             "DAY_TO_PROCESS is not between DAY_BEFORE and DAY_AFTER"},
    {.name = "--deflate",
     .takes_value = true,
     .value_name = "N",
     .help = "store every variable but the station id with the shuffle filter\n"
             "and deflate compression at level N (0-9): the same variables\n"
             "and values in a smaller file that takes longer to write"},
    {.name = "--cf",
     .help = "add CF-1.10 metadata (long_name, standard_name, UDUNITS units,\n"
             "_FillValue, flag_values and flag_meanings, a launch_time\n"
             "coordinate): the same variables and values, and rows that no\n"
             "sounding fills hold the missing markers"},
};

// Each RunOption stands for its entry of run_options: reordering either stops the build.
constexpr bool optionIs(RunOption option, std::string_view name) {
    return run_options[static_cast<std::size_t>(option)].name == name;
}
static_assert(optionIs(RunOption::strict, "--strict"), "RunOption::strict is --strict");
static_assert(optionIs(RunOption::deflate, "--deflate"), "RunOption::deflate is --deflate");
static_assert(optionIs(RunOption::cf, "--cf"), "RunOption::cf is --cf");
static_assert(static_cast<std::size_t>(RunOption::cf) + 1 == std::size(run_options),
              "RunOption::cf, the last RunOption, is the last of run_options");

}  // namespace

const std::string& runHelpText() {
    static const std::string text =
        std::string(usage_line) +
        "\n"
        "\n"
        "Reads raob_before.file, raob_baseday.file and raob_after.file from the current\n"
        "directory, selects every sounding dated DAY_TO_PROCESS, and writes\n"
        "out.dir/DAY_TO_PROCESS/sonde.nc and out.dir/DAY_TO_PROCESS/Collocation_Info.nc.\n"
        "DAY_BEFORE and DAY_AFTER are printed only; a warning says so when they are not\n"
        "the days around DAY_TO_PROCESS, and names the day meant when DAY_TO_PROCESS is\n"
        "not between them.\n"
        "\n"
        "Exit status: 0 when both files were written completely, 1 otherwise; 2 for a\n"
        "wrong option or day (fewer than three days: the usage line and status 1).\n"
        "\n"
        "Options (before or after the days; --deflate=N or --deflate N):\n" +
        cli::optionHelpLines(run_options) +
        "  -h, --help    print this text and exit\n"
        "  --version     print the version and exit\n";
    return text;
}

RunArguments parseRunArguments(int argc, char** argv) {
    const cli::CommandLine line = cli::parseCommandLine(argc, argv, run_options);
    RunArguments arguments;
    arguments.help = line.help;
    arguments.version = line.version;
    if (!line.error.empty()) {
        arguments.error = line.error;
        return arguments;
    }
    for (const cli::Option& option : line.options) {
        switch (static_cast<RunOption>(option.index)) {
            case RunOption::strict:
                arguments.strict = true;
                break;
            case RunOption::cf:
                arguments.cf = true;
                break;
            case RunOption::deflate: {
                const std::string& level = option.value;
                if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
                    arguments.error =
                        "--deflate needs a level from 0 to 9, not " + shown(level) + ".";
                    return arguments;
                }
                arguments.deflate_level = level[0] - '0';
                break;
            }
        }
    }
    const std::vector<std::string>& days = line.operands;
    if (days.size() > 3) {
        arguments.error = "Unexpected argument " + shown(days[3]) + ": three days are expected.";
        return arguments;
    }
    if (days.size() < 3) return arguments;
    for (int k = 0; k < 3; ++k) {
        const std::string& text = days[static_cast<std::size_t>(k)];
        if (!isEightDigits(text)) {
            arguments.error = std::string(day_names[k]) + " " + shown(text) +
                              " is not a day: eight digits yyyymmdd are expected.";
            return arguments;
        }
        if (!isCalendarDay(text)) {
            arguments.error =
                std::string(day_names[k]) + " " + shown(text) + " is not a date of the calendar.";
            return arguments;
        }
    }
    arguments.day_before = std::atoi(days[0].c_str());
    arguments.day_to_process = std::atoi(days[1].c_str());
    arguments.day_after = std::atoi(days[2].c_str());
    arguments.day_text = days[1];
    // DAY_BEFORE and DAY_AFTER: the days of raob_before.file and raob_after.file.
    const int before_offset = day_files[0].day_offset, after_offset = day_files[2].day_offset;
    const std::string before = dayAfter(days[1], before_offset);
    const std::string after = dayAfter(days[1], after_offset);
    const std::string& earlier = std::min(days[0], days[2]);
    const std::string& later = std::max(days[0], days[2]);
    if (days[1] < earlier || days[1] > later) {
        // Most likely the days were given in another order: the day meant is the middle one.
        const std::string meant = days[1] < earlier ? earlier : later;
        arguments.days_out_of_order = true;
        arguments.warnings.push_back(
            "Warning: DAY_TO_PROCESS " + days[1] + " is not between DAY_BEFORE " + days[0] +
            " and DAY_AFTER " + days[2] + ": this run makes the granule of " + days[1] + ". For " +
            meant + " run: sonde-granule " + dayAfter(meant, before_offset) + " " + meant + " " +
            dayAfter(meant, after_offset));
        arguments.valid = true;
        return arguments;
    }
    if (days[0] != before)
        arguments.warnings.push_back("Warning: DAY_BEFORE " + days[0] + " is not the day before " +
                                     days[1] + " (" + before + "); it is only printed.");
    if (days[2] != after)
        arguments.warnings.push_back("Warning: DAY_AFTER " + days[2] + " is not the day after " +
                                     days[1] + " (" + after + "); it is only printed.");
    arguments.valid = true;
    return arguments;
}

}  // namespace sonde
