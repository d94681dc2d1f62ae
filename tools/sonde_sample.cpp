// sonde-sample: writes a realistic day of unified sonde files
// (raob_before.file, raob_baseday.file, raob_after.file) for a given date.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sample_day.h"

namespace {

constexpr int max_soundings = 1000000;  // per option: 6.5 GB of records at most
constexpr int exit_command_line = 2;

void usage() {
    std::puts(
        "Usage: sonde-sample --day YYYYMMDD [OPTION]...\n"
        "\n"
        "Writes raob_before.file, raob_baseday.file and raob_after.file into DIR (default .):\n"
        "N soundings dated the day (default 120), spread over the three files, and N\n"
        "soundings of the neighbouring days in each file (default a quarter of --soundings).\n"
        "PERCENT of the day's soundings (default 70) are in raob_baseday.file, the rest\n"
        "split evenly between the other two files. Records are written as they are made,\n"
        "so any number of soundings needs little memory.\n"
        "The same options and seed always give the same files.\n"
        "\n"
        "Options:\n"
        "  --day YYYYMMDD         the day of the soundings (a date of the calendar)\n"
        "  --seed N               seed of the generator, 0 to 18446744073709551615 (default 1)\n"
        "  --soundings N          soundings dated the day, 0 to 1000000 (default 120)\n"
        "  --neighbours N         soundings of the neighbouring days per file, 0 to 1000000\n"
        "  --baseday-share PERCENT  0 to 100 (default 70)\n"
        "  --dir DIR              directory of the files (default .)\n"
        "  --force                replace files of the same names; without it an existing\n"
        "                         file is never overwritten\n"
        "  --help                 print this text and exit\n"
        "  --version              print the version and exit\n"
        "\n"
        "Exit status: 0 when the files were written, 1 when they could not be written or\n"
        "one exists already (without --force), 2 for a wrong command line.");
}

int commandLineError(const std::string& message) {
    std::fprintf(stderr, "sonde-sample: %s\nRun sonde-sample --help for the usage.\n",
                 message.c_str());
    return exit_command_line;
}

// The whole text as a number of type T within [low, high]; nothing otherwise.
template <typename T>
std::optional<T> parseNumber(std::string_view text, T low, T high) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// A yyyymmdd day that the calendar has (years 1000 to 9999).
bool isCalendarDay(int yyyymmdd) {
    if (yyyymmdd < 10000101 || yyyymmdd > 99991231) return false;
    std::chrono::year_month_day day{std::chrono::year{yyyymmdd / 10000},
                                    std::chrono::month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                                    std::chrono::day{static_cast<unsigned>(yyyymmdd % 100)}};
    return day.ok();
}

}  // namespace

int main(int argc, char** argv) {
    sonde::SampleOptions options;
    std::string dir = ".";
    bool day_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            usage();
            return 0;
        }
        if (arg == "--version") {
            std::printf("sonde-sample %s\n", SONDE_VERSION);
            return 0;
        }
        if (arg == "--force") {
            options.overwrite = true;
            continue;
        }
        if (arg != "--day" && arg != "--seed" && arg != "--soundings" && arg != "--neighbours" &&
            arg != "--baseday-share" && arg != "--dir") {
            return commandLineError("unknown argument " + arg);
        }
        if (i + 1 >= argc) return commandLineError(arg + " needs a value");
        std::string_view value = argv[++i];
        std::string bad = arg + " " + std::string(value) + ": ";
        if (arg == "--day") {
            auto day = parseNumber<int>(value, 0, 99999999);
            if (!day || !isCalendarDay(*day)) return commandLineError(bad + "not a day (yyyymmdd)");
            options.day = *day;
            day_given = true;
        } else if (arg == "--seed") {
            auto seed = parseNumber<std::uint64_t>(value, 0, UINT64_MAX);
            if (!seed) return commandLineError(bad + "not a number from 0 to 18446744073709551615");
            options.seed = *seed;
        } else if (arg == "--dir") {
            dir = value;
        } else {
            int high = arg == "--baseday-share" ? 100 : max_soundings;
            auto number = parseNumber<int>(value, 0, high);
            if (!number) {
                return commandLineError(bad + "not a number from 0 to " + std::to_string(high));
            }
            (arg == "--soundings"    ? options.soundings
             : arg == "--neighbours" ? options.neighbour_soundings
                                     : options.baseday_percent) = *number;
        }
    }
    if (!day_given) return commandLineError("--day is missing");

    if (!options.overwrite) {
        bool exists = false;
        for (const char* name : sonde::sample_file_names) {
            std::string path = dir + "/" + name;
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0) {
                std::fprintf(stderr, "sonde-sample: %s exists; --force replaces it\n",
                             path.c_str());
                exists = true;
            }
        }
        if (exists) return 1;
    }
    if (!sonde::writeSampleDay(dir, options)) {
        std::fprintf(stderr, "sonde-sample: the files could not be written in %s: %s\n",
                     dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("sonde-sample: wrote %d soundings dated %d into %s\n", options.soundings,
                options.day, dir.c_str());
    return 0;
}
