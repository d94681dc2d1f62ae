// sonde-match: the soundings of an archive of granules near the observations of a
// satellite track, in space (great-circle distance) and time (launch time).
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "match/archive.h"
#include "match/output.h"
#include "match/search.h"
#include "match/track.h"
#include "publish/day_protocol.h"

using namespace sonde::match;

namespace {

// Runs one search from the command line to the written records. main parses the options, reads the
// track, lets findMatches fill the matches, lets stationIds look up their station ids, and passes
// both on to be written. The Archive ties these steps together: findMatches fills its days and
// granules, Match::source indexes them, so the search has to come before the lookup. Errors travel
// as strings, empty for success, and end the run with status 1. A day that cannot be read is
// recorded in the Archive instead and shows only in the final status.
constexpr const char* usage_text =
    "Usage: sonde-match --archive OUT --track TRACK.csv --radius-km R --window-minutes M "
    "[OPTION]...\n"
    "\n"
    "Finds, for every observation of a satellite track, the soundings of an archive of\n"
    "granules launched within M minutes of it and within R km of it (great-circle\n"
    "distance on a sphere of radius 6371.0 km). OUT holds day directories OUT/yyyymmdd\n"
    "with Collocation_Info.nc and sonde.nc, as sonde-granule and sonde-reprocess make\n"
    "them; the days from the earliest observation minus M to the latest plus M are read.\n"
    "\n"
    "TRACK.csv is a CSV file whose header line names a time column (time, datetime or\n"
    "obs_time), a latitude column (latitude or lat) and a longitude column (longitude,\n"
    "lon or long), in any order and among any others (an unnamed one too, as pandas'\n"
    "to_csv writes its index); then one observation a line. Times are ISO 8601,\n"
    "YYYY-MM-DDTHH:MM:SS or with a blank for the T, optionally with a fraction of the\n"
    "second, then Z, an offset +HH:MM or nothing (UTC); latitudes in degrees north\n"
    "(-90 to 90), longitudes in degrees east (-180 to 360). A field holding a control\n"
    "byte other than a tab is refused.\n"
    "\n"
    "Options (--name=value or --name value):\n"
    "  --archive OUT         the directory of day directories\n"
    "  --track TRACK.csv     the observations\n"
    "  --track-format csv|binary\n"
    "                        TRACK is the CSV file above (default), or binary: nothing\n"
    "                        but records of 24 bytes, one an observation, each its time\n"
    "                        (signed 64-bit integer, nanoseconds since\n"
    "                        1970-01-01T00:00:00Z), latitude and longitude (64-bit\n"
    "                        doubles), all little-endian, as numpy writes a structured\n"
    "                        array of dtype [(\"time\", \"<i8\"), (\"latitude\", \"<f8\"),\n"
    "                        (\"longitude\", \"<f8\")]; such a track has no other columns\n"
    "  --radius-km R         greatest distance in km (R >= 0)\n"
    "  --window-minutes M    greatest time difference in minutes (0 <= M <= 10000000)\n"
    "  --max-per-point K     keep only the K nearest soundings of each observation\n"
    "  --per-sounding all|nearest\n"
    "                        every match of a sounding (default), or only its nearest\n"
    "                        observation: the nearest in distance, then in time, then\n"
    "                        the first in the track (not with --max-per-point)\n"
    "  --at-pressure P       match each sounding where its balloon was at P hPa\n"
    "                        (0 < P <= 1100): its drift position and time there,\n"
    "                        interpolated in log pressure between the levels around\n"
    "                        P; its launch point and time where those levels have no\n"
    "                        drift and P is within 50 hPa of its lowest level; no\n"
    "                        match where it never reached P or its position there\n"
    "                        is unknown. Adds the columns position (drift or launch),\n"
    "                        position_time, position_latitude, position_longitude\n"
    "  --format csv|json     CSV with a header line (default), or one JSON array\n"
    "  --output FILE         write to FILE, put in place only when complete, instead of\n"
    "                        standard output\n"
    "  --lock-wait S         wait at most S seconds (default 60) for a day whose pair of\n"
    "                        files sonde-granule is putting in place, then fail\n"
    "  -h, --help            print this text and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Output: one record per match, ordered by track_index, then distance, then day and\n"
    "row: track_index,day,row,station_id,launch_time,latitude,longitude,distance_km,\n"
    "time_difference_minutes (launch time minus observation time), observation_time\n"
    "(UTC), observation_latitude, observation_longitude (as the track gives them), with\n"
    "--at-pressure the position columns (distance and time difference are then those\n"
    "of the position), then\n"
    "the track's other columns under their own names (an unnamed one as\n"
    "track_column_N, N its position from 1; a name already used to its left gets the\n"
    "prefix track_, again until it is unique).\n"
    "In JSON their values are numbers where the track writes a JSON number, null where\n"
    "it writes nothing, and strings otherwise.\n"
    "\n"
    "A day whose files cannot be read (a granule cut short, say) never stops the\n"
    "others: it is named on standard error and its soundings are left out.\n"
    "\n"
    "Exit status: 0 when the search was done, matches or not; 3 when it was done and\n"
    "written but a day's files could not be read (the other days' matches are\n"
    "written, each such day named on standard error); 1 when the track has a\n"
    "malformed line or record, a day stays locked longer than --lock-wait or the\n"
    "output cannot be written (nothing is written then); 2 for a wrong command line.\n";

// Values not given stay distinguishable from given ones: a radius or window of 0 is valid, so
// those are optionals, while an empty archive or track string counts as not given. An empty
// at_pressure has its own meaning, matching at the launch point.
struct Options {
    std::string archive, track, output;
    std::optional<double> radius_km, window_minutes, at_pressure;
    // 0 stands for no limit, as in Query; the parser therefore refuses a 0 typed by the user.
    std::size_t max_per_point = 0;
    PerSounding per_sounding = PerSounding::all;
    Format format = Format::csv;
    bool binary_track = false;
    double lock_wait_seconds = sonde::default_lock_wait_seconds;
};

// The exit status of a run that wrote the other days' matches while leaving out a
// day it could not read.
constexpr int days_left_out = 3;

// The status goes back through parseOptions to main, which ends the run with it.
int usageError(const std::string& what) {
    return sonde::cli::commandLineError("sonde-match", what, usage_text);
}

// Messages go to standard error, so they do not mix with records written to standard output.
int failure(const std::string& what) {
    std::fprintf(stderr, "sonde-match: %s\n", what.c_str());
    return 1;
}

// The whole text has to be one finite number. from_chars stops at the first character it cannot
// use, so "50km" ends at the k and is refused by the end test; a leading blank or plus sign is
// refused too. It does accept "inf" and "nan", which is why isfinite is tested as well.
std::optional<double> number(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Parses the command line; returns an exit status when the run ends here.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    // Each name here has its branch in the loop below. That loop has no final else, so a name
    // added only here would be taken without any effect.
    static constexpr sonde::cli::KnownOption known_options[] = {
        {"--archive", true},     {"--track", true},          {"--output", true},
        {"--radius-km", true},   {"--window-minutes", true}, {"--max-per-point", true},
        {"--format", true},      {"--lock-wait", true},      {"--per-sounding", true},
        {"--at-pressure", true}, {"--track-format", true},
    };
    const sonde::cli::CommandLine line = sonde::cli::parseCommandLine(argc, argv, known_options);
    // Help and version are tested before line.error: when both are set, the text is printed and
    // the status is 0.
    if (line.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("sonde-match %s\n", SONDE_VERSION);
        return 0;
    }
    if (!line.error.empty()) return usageError(line.error);
    if (!line.operands.empty())
        return usageError("unexpected argument " + sonde::cli::named(line.operands[0]));
    // Options are applied in the order listed, so the later of two equal names stands, though both
    // values are checked.
    for (const sonde::cli::Option& option : line.options) {
        const std::string_view arg = option.name;
        const std::string& value = option.value;
        if (arg == "--archive") {
            options.archive = value;
        } else if (arg == "--track") {
            options.track = value;
        } else if (arg == "--output") {
            options.output = value;
        } else if (arg == "--radius-km") {
            // A refused text leaves the optional empty, which is tested at once; past this branch
            // a set radius is finite and not negative.
            options.radius_km = number(value);
            if (!options.radius_km || *options.radius_km < 0)
                return usageError("--radius-km needs a number of km, 0 or more");
        } else if (arg == "--window-minutes") {
            options.window_minutes = number(value);
            // The bound also limits the days read: 10000000 minutes are about 6944 days, so a
            // single observation can already reach some 13890 day directories, counting both
            // sides.
            if (!options.window_minutes || *options.window_minutes < 0 ||
                *options.window_minutes > 1e7)
                return usageError("--window-minutes needs a number of minutes from 0 to 10000000");
        } else if (arg == "--max-per-point") {
            // Parsed as unsigned, so "-1" is refused instead of wrapping to a huge limit, and
            // "2.5" fails because parsing stops at the point.
            unsigned long long k = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), k);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || k == 0)
                return usageError("--max-per-point needs a whole number, 1 or more");
            options.max_per_point = static_cast<std::size_t>(k);
        } else if (arg == "--lock-wait") {
            std::optional<double> seconds = number(value);
            if (!seconds || *seconds < 0 || *seconds > 1e6)
                return usageError("--lock-wait needs a number of seconds from 0 to 1000000");
            options.lock_wait_seconds = *seconds;
        } else if (arg == "--at-pressure") {
            options.at_pressure = number(value);
            // 0 is excluded because positions are interpolated in log pressure, and 0 has no
            // logarithm.
            if (!options.at_pressure || *options.at_pressure <= 0 || *options.at_pressure > 1100)
                return usageError("--at-pressure needs a pressure in hPa, above 0 up to 1100");
        } else if (arg == "--per-sounding") {
            if (value == "all") {
                options.per_sounding = PerSounding::all;
            } else if (value == "nearest") {
                options.per_sounding = PerSounding::nearest;
            } else {
                return usageError("--per-sounding is all or nearest");
            }
        } else if (arg == "--track-format") {
            if (value == "csv") {
                options.binary_track = false;
            } else if (value == "binary") {
                options.binary_track = true;
            } else {
                return usageError("--track-format is csv or binary");
            }
        } else if (arg == "--format") {
            if (value == "csv") {
                options.format = Format::csv;
            } else if (value == "json") {
                options.format = Format::json;
            } else {
                return usageError("--format is csv or json");
            }
        }
    }
    // Required options can be checked only after the loop, since they may come in any order.
    if (options.archive.empty()) return usageError("--archive is required");
    if (options.track.empty()) return usageError("--track is required");
    if (!options.radius_km) return usageError("--radius-km is required");
    if (!options.window_minutes) return usageError("--window-minutes is required");
    // findMatches cuts each observation to its K nearest before it picks the nearest observation
    // of a sounding. With K = 1, a sounding 10 km from A would be cut there by another at 5 km,
    // then kept with B at 20 km, which is not its nearest.
    if (options.max_per_point != 0 && options.per_sounding == PerSounding::nearest)
        return usageError("--max-per-point and --per-sounding nearest exclude each other");
    // No status means the run goes on. From here radius_km and window_minutes hold values, which
    // main relies on when it dereferences them.
    return std::nullopt;
}

// The station id of every match, read from sonde.nc of its day for the matched rows;
// the matches of a day whose sonde.nc cannot be read are left out with it.
std::string stationIds(Archive& archive, std::vector<Match>& matches,
                       std::vector<std::string>& ids) {
    // Grouped by Match::source, the index of archive.days, so that each day's granule is locked
    // and read once however many matches it has.
    std::vector<std::vector<std::size_t>> rows(archive.days.size());
    for (const Match& m : matches) rows[m.source].push_back(m.row);
    // Parallel to rows: read[source][k] is taken as the station id of granule row rows[source][k].
    std::vector<std::vector<std::string>> read(archive.days.size());
    for (std::size_t source = 0; source < rows.size(); ++source) {
        std::vector<std::size_t>& wanted = rows[source];
        // A day without matches is not opened, so a damaged granule there goes unnoticed by this
        // step.
        if (wanted.empty()) continue;
        // One sounding can match several observations, so rows repeat: 7, 3, 7 becomes 3, 7. The
        // ascending order is also what the lower_bound below needs.
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        char day[16];
        std::snprintf(day, sizeof day, "%08d", archive.days[source]);
        const std::string directory = archive.root + "/" + day;
        const std::string path = directory + "/" + sonde::granule_file_name;
        // Declared inside the loop, so the identity check and the read happen under one lock, and
        // days are locked one after another. A failed lock ends the whole run, as it does in
        // loadDay.
        DayReadLock lock(directory, archive.lock_wait_seconds, stderr);
        if (!lock.error.empty()) return lock.error;
        GranuleId now;
        const GranuleId& then = archive.granules[source];
        // Match::row counts rows of the granule that stood beside the index file when it was read.
        // In a replaced file the same row may be another sounding, so the run fails instead of
        // pairing a match with a wrong id. Device and inode are compared together because inode
        // numbers are unique only within one device. If either identity is unavailable the
        // comparison is skipped, and readStationIds decides whether the file can be used.
        if (granuleId(path, now).empty() && then.inode != 0 &&
            (now.device != then.device || now.inode != then.inode))
            return path + ": replaced since its index file was read; run sonde-match again";
        std::string error = readStationIds(path, wanted, read[source]);
        if (!error.empty()) {
            // Not an error of the run: the day is added to unreadable_days and the loop goes on.
            // wanted refers to rows[source], so clearing it marks the day for the erase_if below.
            leaveOutDay(archive, archive.days[source], error, stderr);
            wanted.clear();
        }
    }
    // Each match put its row in the list of its day, so a list is empty here only if it was
    // cleared above. This has to precede the id lookup, which would otherwise index the results of
    // a failed read. The order of the remaining matches is kept.
    std::erase_if(matches, [&](const Match& m) { return rows[m.source].empty(); });
    ids.clear();
    ids.reserve(matches.size());
    for (const Match& m : matches) {
        const std::vector<std::size_t>& wanted = rows[m.source];
        // The row is certain to be found, as it came from this very match. With wanted 3, 7, row 7
        // is at offset 1 and takes read[source][1]. Ids are appended in match order, so ids[i]
        // belongs to matches[i].
        auto at = std::lower_bound(wanted.begin(), wanted.end(), std::size_t{m.row});
        ids.push_back(read[m.source][static_cast<std::size_t>(at - wanted.begin())]);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = parseOptions(argc, argv, options)) return *status;

    struct stat info;
    // loadDay treats a missing day directory as a day without soundings. Without this test a
    // mistyped archive path would end as a successful search with no matches.
    if (stat(options.archive.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failure("the archive " + options.archive + " is not a directory");

    // The whole track is held in memory before the search, which needs it in time order. A track
    // without observations is no error in findMatches and gives no matches.
    Track track = options.binary_track ? readBinaryTrack(options.track) : readTrack(options.track);
    if (!track.error.empty()) return failure(track.error);

    Archive archive;
    archive.root = options.archive;
    // The wait applies to each lock, and a day with matches is locked twice, once for the search
    // and once for its station ids.
    archive.lock_wait_seconds = options.lock_wait_seconds;
    std::vector<Match> matches;
    // The braces fill Query in the order its fields are declared. Radius and window are both
    // doubles, so swapping those fields in Query would still compile and exchange their values
    // here.
    std::string error =
        findMatches(archive, track.observations,
                    {*options.radius_km, *options.window_minutes, options.max_per_point,
                     options.per_sounding, options.at_pressure},
                    matches, stderr);
    if (!error.empty()) return failure(error);
    std::vector<std::string> ids;
    // May remove matches as well as fill ids, so matches must not be used with ids from before
    // this call.
    error = stationIds(archive, matches, ids);
    if (!error.empty()) return failure(error);
    // Output starts only after search and lookup have both succeeded, so their failures write no
    // records. The last argument tells writeMatches whether a pressure was asked for.
    error = writeOutput(options.output, [&](std::FILE* out) {
        return writeMatches(out, options.format, archive, track, matches, ids,
                            options.at_pressure.has_value());
    });
    if (!error.empty()) return failure(error);
    // Tested last because both steps can add days. Without a pressure the search does not read the
    // contents of sonde.nc, so a damaged one is first found by stationIds.
    return archive.unreadable_days.empty() ? 0 : days_left_out;
}
