// sonde-sample: writes a realistic day of unified sonde files
// (raob_before.file, raob_baseday.file, raob_after.file) for a given date, or an
// archive of one file per day as sonde-reprocess reads it.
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
#include <vector>

#include "cli/command_line.h"
#include "tools/sample_day.h"

namespace {

constexpr int max_soundings = 1000000;  // per option: 6.5 GB of records at most
constexpr const char* program = "sonde-sample";

constexpr const char* help_text =
    "Usage: sonde-sample --day YYYYMMDD [OPTION]...\n"
    "   or: sonde-sample --archive DIR --from YYYYMMDD --to YYYYMMDD [OPTION]...\n"
    "\n"
    "Writes raob_before.file, raob_baseday.file and raob_after.file into DIR (default .):\n"
    "N soundings dated the day (default 120), spread over the three files, and N\n"
    "soundings of the neighbouring days in each file (default a quarter of --soundings).\n"
    "PERCENT of the day's soundings (default 70) are in raob_baseday.file, the rest\n"
    "split evenly between the other two files. Records are written as they are made,\n"
    "so any number of soundings needs little memory.\n"
    "The stations are a fixed list of about a thousand land and island stations and\n"
    "a few ships, each launching at 00Z and 12Z (some at 06Z and 18Z too); the same\n"
    "options and seed always give the same files.\n"
    "\n"
    "With --archive, writes one file a day into DIR (made when missing), as\n"
    "sonde-reprocess reads them with its default --pattern: DIR/raob_yyyymmdd.file for\n"
    "every day from --from to --to, each the raob_baseday.file that --day of that day\n"
    "and the same other options write. Then\n"
    "  sonde-reprocess FIRST LAST DIR OUT\n"
    "makes the granules of the days from the second to the last but one (the first and\n"
    "the last day lack a neighbour: add --allow-missing-neighbours for them).\n"
    "\n"
    "Options (--name=value or --name value):\n"
    "  --day YYYYMMDD         the day of the soundings (a date of the calendar)\n"
    "  --archive DIR          write one file a day into DIR instead (with --from, --to)\n"
    "  --from YYYYMMDD        the first day of the archive\n"
    "  --to YYYYMMDD          the last day of the archive\n"
    "  --seed N               seed of the generator, 0 to 18446744073709551615 (default 1)\n"
    "  --soundings N          soundings dated the day, 0 to 1000000 (default 120)\n"
    "  --neighbours N         soundings of the neighbouring days per file, 0 to 1000000\n"
    "  --baseday-share PERCENT  0 to 100 (default 70)\n"
    "  --dir DIR              directory of the files (default .)\n"
    "  --force                replace files of the same names; without it an existing\n"
    "                         file is never overwritten\n"
    "  --with-faults          plant suspect values, as real archives have them, in about\n"
    "                         one sounding in a hundred of each day for each kind: a word\n"
    "                         at the 16-bit limit, two levels' pressures exchanged, a\n"
    "                         level reported twice, a temperature or mixing ratio out of\n"
    "                         physical bounds, a station at a second position, a sounding\n"
    "                         written twice (one more record); none without it\n"
    "  -h, --help             print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Exit status: 0 when the files were written, 1 when they could not be written or\n"
    "one exists already (without --force), 2 for a wrong command line.\n";

constexpr sonde::cli::KnownOption known_options[] = {
    {"--day", true},  {"--archive", true},   {"--from", true},         {"--to", true},
    {"--seed", true}, {"--soundings", true}, {"--neighbours", true},   {"--baseday-share", true},
    {"--dir", true},  {"--force", false},    {"--with-faults", false},
};

int commandLineError(const std::string& message) {
    return sonde::cli::commandLineError(program, message, help_text);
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

// The files that exist among paths (a dangling link too), each named on standard error.
bool anyExists(const std::vector<std::string>& paths) {
    bool exists = false;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            std::fprintf(stderr, "%s: %s exists; --force replaces it\n", program, path.c_str());
            exists = true;
        }
    }
    return exists;
}

int writeDay(const std::string& dir, const sonde::SampleOptions& options) {
    std::vector<std::string> paths;
    for (const char* name : sonde::sample_file_names) paths.push_back(dir + "/" + name);
    if (!options.overwrite && anyExists(paths)) return 1;
    if (!sonde::writeSampleDay(dir, options)) {
        std::fprintf(stderr, "%s: the files could not be written in %s: %s\n", program, dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s: wrote %d soundings dated %d into %s\n", program, options.soundings,
                options.day, dir.c_str());
    return 0;
}

std::string archivePath(const std::string& dir, int day) {
    return dir + "/raob_" + std::to_string(day) + ".file";
}

int writeArchive(const std::string& dir, int first, int last, sonde::SampleOptions options) {
    std::vector<std::string> paths;
    for (int day = first; day <= last; day = sonde::shiftDay(day, 1))
        paths.push_back(archivePath(dir, day));
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: the archive directory %s could not be made: %s\n", program,
                     dir.c_str(), std::strerror(errno));
        return 1;
    }
    if (!options.overwrite && anyExists(paths)) return 1;
    for (int day = first; day <= last; day = sonde::shiftDay(day, 1)) {
        options.day = day;
        if (!sonde::writeSampleFiles({"", archivePath(dir, day), ""}, options)) {
            std::fprintf(stderr, "%s: %s could not be written: %s\n", program,
                         archivePath(dir, day).c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s: wrote %zu files, raob_%d.file to raob_%d.file, into %s\n", program,
                paths.size(), first, last, dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const sonde::cli::CommandLine line = sonde::cli::parseCommandLine(argc, argv, known_options);
    if (line.help) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("%s %s\n", program, SONDE_VERSION);
        return 0;
    }
    if (!line.error.empty()) return commandLineError(line.error);
    if (!line.operands.empty())
        return commandLineError("unexpected argument " + sonde::cli::named(line.operands[0]));

    sonde::SampleOptions options;
    std::string dir = ".", archive;
    std::optional<int> day, first, last;
    bool dir_given = false;
    for (const sonde::cli::Option& option : line.options) {
        const std::string_view arg = option.name;
        const std::string& value = option.value;
        const std::string bad = std::string(arg) + " " + value + ": ";
        if (arg == "--force") {
            options.overwrite = true;
        } else if (arg == "--with-faults") {
            options.with_faults = true;
        } else if (arg == "--day" || arg == "--from" || arg == "--to") {
            auto number = parseNumber<int>(value, 0, 99999999);
            if (!number || !isCalendarDay(*number))
                return commandLineError(bad + "not a day (yyyymmdd)");
            (arg == "--day" ? day : arg == "--from" ? first : last) = *number;
        } else if (arg == "--seed") {
            auto seed = parseNumber<std::uint64_t>(value, 0, UINT64_MAX);
            if (!seed) return commandLineError(bad + "not a number from 0 to 18446744073709551615");
            options.seed = *seed;
        } else if (arg == "--dir") {
            dir = value;
            dir_given = true;
        } else if (arg == "--archive") {
            archive = value;
            if (archive.empty()) return commandLineError("--archive needs a directory");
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

    if (archive.empty()) {
        if (first || last) return commandLineError("--from and --to need --archive");
        if (!day) return commandLineError("--day is missing");
        options.day = *day;
        return writeDay(dir, options);
    }
    if (day) return commandLineError("--day and --archive exclude each other");
    if (!first || !last) return commandLineError("--archive needs --from and --to");
    if (*first > *last)
        return commandLineError("--from " + std::to_string(*first) + " is after --to " +
                                std::to_string(*last));
    if (dir_given) return commandLineError("--dir and --archive exclude each other");
    return writeArchive(archive, *first, *last, options);
}
