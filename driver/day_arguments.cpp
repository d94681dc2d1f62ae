#include "driver/day_arguments.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/command_line.h"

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

RunArguments parseRunArguments(int argc, char** argv) {
    static constexpr cli::KnownOption known_options[] = {
        {"--strict", false}, {"--deflate", true}, {"--cf", false}};
    const cli::CommandLine line = cli::parseCommandLine(argc, argv, known_options);
    RunArguments arguments;
    arguments.help = line.help;
    arguments.version = line.version;
    if (!line.error.empty()) {
        arguments.error = line.error;
        return arguments;
    }
    for (const cli::Option& option : line.options) {
        if (option.name == "--strict") {
            arguments.strict = true;
        } else if (option.name == "--cf") {
            arguments.cf = true;
        } else {
            const std::string& level = option.value;
            if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
                arguments.error = "--deflate needs a level from 0 to 9, not " + shown(level) + ".";
                return arguments;
            }
            arguments.deflate_level = level[0] - '0';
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
    const std::string before = dayAfter(days[1], -1), after = dayAfter(days[1], 1);
    const std::string& earlier = std::min(days[0], days[2]);
    const std::string& later = std::max(days[0], days[2]);
    if (days[1] < earlier || days[1] > later) {
        // Most likely the days were given in another order: the day meant is the middle one.
        const std::string meant = days[1] < earlier ? earlier : later;
        arguments.days_out_of_order = true;
        arguments.warnings.push_back("Warning: DAY_TO_PROCESS " + days[1] +
                                     " is not between DAY_BEFORE " + days[0] + " and DAY_AFTER " +
                                     days[2] + ": this run makes the granule of " + days[1] +
                                     ". For " + meant + " run: sonde-granule " +
                                     dayAfter(meant, -1) + " " + meant + " " + dayAfter(meant, 1));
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
