// sonde-sample: writes a realistic day of unified sonde files
// (raob_before.file, raob_baseday.file, raob_after.file) for a given date.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sample_day.h"

namespace {

void usage() {
    std::puts(
        "Usage: sonde-sample --day YYYYMMDD [--seed N] [--soundings N] [--neighbours N]\n"
        "                    [--baseday-share PERCENT] [--dir DIR]\n"
        "\n"
        "Writes raob_before.file, raob_baseday.file and raob_after.file into DIR (default .):\n"
        "N soundings dated the day (default 120), spread over the three files, and N\n"
        "soundings of the neighbouring days in each file (default a quarter of --soundings).\n"
        "PERCENT of the day's soundings (default 70) are in raob_baseday.file, the rest\n"
        "split evenly between the other two files. Records are written as they are made,\n"
        "so any number of soundings needs little memory.\n"
        "The same options and seed always give the same files.");
}

}  // namespace

int main(int argc, char** argv) {
    sonde::SampleOptions options;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--help") {
            usage();
            return 0;
        } else if (arg == "--day" && has_value) {
            options.day = std::atoi(argv[++i]);
        } else if (arg == "--seed" && has_value) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--soundings" && has_value) {
            options.soundings = std::atoi(argv[++i]);
        } else if (arg == "--neighbours" && has_value) {
            options.neighbour_soundings = std::atoi(argv[++i]);
        } else if (arg == "--baseday-share" && has_value) {
            options.baseday_percent = std::atoi(argv[++i]);
        } else if (arg == "--dir" && has_value) {
            dir = argv[++i];
        } else {
            usage();
            return 1;
        }
    }
    if (options.day < 10000101 || options.soundings < 0 || options.baseday_percent < 0 ||
        options.baseday_percent > 100) {
        usage();
        return 1;
    }
    if (!sonde::writeSampleDay(dir, options)) {
        std::printf("sonde-sample: the files could not be written in %s\n", dir.c_str());
        return 1;
    }
    std::printf("sonde-sample: wrote %d soundings dated %d into %s\n", options.soundings,
                options.day, dir.c_str());
    return 0;
}
