// The command line of a run: three days as yyyymmdd, checked before anything is
// created, and the options --strict, --deflate N and --cf.
#pragma once

#include <string>
#include <vector>

#include "granule/granule_options.h"

namespace sonde {

struct RunArguments {
    bool valid = false;
    bool strict = false;             // a warning about a damaged input ends the run with status 1
    int deflate_level = no_deflate;  // --deflate N: shuffle and deflate level N (0-9)
    bool cf = false;                 // --cf: the granule with CF-1.10 metadata
    int day_before = 0;
    int day_to_process = 0;
    int day_after = 0;
    std::string day_text;               // DAY_TO_PROCESS as given (eight digits)
    std::string error;                  // not valid: the line naming the bad argument
    std::vector<std::string> warnings;  // DAY_BEFORE or DAY_AFTER not the days around
};

// Takes argv[1 ..] (options may stand anywhere). Fewer than three days give an
// invalid result with an empty error: the usage line alone says what is missing.
RunArguments parseRunArguments(int argc, char** argv);

// True for eight digits that name a real date of the Gregorian calendar (years 1 to 9999).
bool isCalendarDay(const std::string& text);

// The day `offset` days after a valid yyyymmdd day, as eight digits.
std::string dayAfter(const std::string& day, int offset);

}  // namespace sonde
