// The command line of a run: three days as yyyymmdd, checked before anything is
// created, the options --strict, --deflate N and --cf, and --help and --version.
#pragma once

#include <string>
#include <vector>

#include "granule/granule_options.h"

namespace sonde {

struct RunArguments {
    bool valid = false;
    bool help = false;               // -h or --help anywhere: print the help, run nothing
    bool version = false;            // --version anywhere
    bool strict = false;             // a warning about a damaged input ends the run with status 1
    int deflate_level = no_deflate;  // --deflate N: shuffle and deflate level N (0-9)
    bool cf = false;                 // --cf: the granule with CF-1.10 metadata
    int day_before = 0;
    int day_to_process = 0;
    int day_after = 0;
    std::string day_text;               // DAY_TO_PROCESS as given (eight digits)
    std::string error;                  // a wrong command line: the line naming the bad argument
    std::vector<std::string> warnings;  // DAY_BEFORE or DAY_AFTER not the days around
    bool days_out_of_order = false;     // DAY_TO_PROCESS not between the other two (a warning;
                                        // --strict ends the run on it)
};

// The usage line, printed alone when fewer than three days are given.
inline constexpr const char* usage_line =
    "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)";

// The --help text: the usage line, what a run does, and the options of the
// table that parseRunArguments reads.
const std::string& runHelpText();

// Takes argv[1 ..] (options may stand anywhere, as --name value or --name=value).
// Fewer than three days give an invalid result with an empty error: the usage line
// alone says what is missing.
RunArguments parseRunArguments(int argc, char** argv);

// True for eight digits that name a real date of the Gregorian calendar (years 1 to 9999).
bool isCalendarDay(const std::string& text);

// The day `offset` days after a valid yyyymmdd day, as eight digits.
std::string dayAfter(const std::string& day, int offset);

}  // namespace sonde
