#include "driver/day_arguments.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sonde {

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

// The argument as it can be shown on one line: bytes that are not printable ASCII as \xNN.
std::string shown(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out + "\"";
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
    RunArguments arguments;
    std::vector<std::string> days;
    for (int k = 1; k < argc; ++k) {
        std::string_view argument = argv[k];
        if (argument == "--strict") {
            arguments.strict = true;
        } else if (argument == "--cf") {
            arguments.cf = true;
        } else if (argument == "--deflate" || argument.starts_with("--deflate=")) {
            std::string_view level = argument == "--deflate"
                                         ? (k + 1 < argc ? std::string_view(argv[++k]) : "")
                                         : argument.substr(std::string_view("--deflate=").size());
            if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
                arguments.error = "--deflate needs a level from 0 to 9, not " + shown(level) + ".";
                return arguments;
            }
            arguments.deflate_level = level[0] - '0';
        } else if (argument.starts_with("--")) {
            arguments.error = "Unknown option " + shown(argument) + ".";
            return arguments;
        } else if (days.size() == 3) {
            arguments.error =
                "Unexpected argument " + shown(argument) + ": three days are expected.";
            return arguments;
        } else {
            days.emplace_back(argument);
        }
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
