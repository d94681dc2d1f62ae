// Putting the day's two output files in place together, all or nothing.
//
// A run writes sonde.nc and Collocation_Info.nc into a private staging directory
// of the day's directory, ".sonde-granule.<8 random characters>.tmp" (mode 0700,
// created with mkdirat, which never follows or reuses an existing name). The
// commit, made under the day's lock:
//
//   1. flush both new files and the staging directory (fsync);
//   2. hard-link each old output into the staging directory as "<name>.old";
//      flush the staging directory;
//   3. rename the staging directory to ".sonde-granule.commit" and flush the
//      day's directory: the commit point. From here on the new pair wins;
//   4. rename both new files out of the commit directory over the final names;
//      flush the day's directory;
//   5. remove the backups and the commit directory; flush the day's directory.
//
// When a step after the commit point fails, the commit directory is renamed to
// ".sonde-granule.rollback" and the old files are put back from their backups
// (through a second link, so that the backup stays until the roll-back is
// complete); a final name that had no old file is removed again. The next run of
// the day, under the lock and before anything else, finishes what it finds: a
// commit directory is rolled forward, a roll-back directory is rolled back, and
// staging directories of killed runs are removed.
#pragma once

#include <string>

#include "publish/day_directory.h"
#include "publish/file_descriptor.h"

namespace sonde {

inline constexpr const char* granule_file_name = "sonde.nc";
inline constexpr const char* index_file_name = "Collocation_Info.nc";
inline constexpr const char* commit_dir_name = ".sonde-granule.commit";
inline constexpr const char* rollback_dir_name = ".sonde-granule.rollback";
inline constexpr const char* staging_prefix = ".sonde-granule.";
inline constexpr const char* staging_suffix = ".tmp";

// Every name a staging, commit or roll-back directory can hold: the new files,
// the hard links of the old ones, and a second link of an old file made to
// restore it. Nothing else is ever made or removed in them.
inline constexpr const char* staged_entry_names[] = {
    "sonde.nc",         "Collocation_Info.nc",        "sonde.nc.old", "Collocation_Info.nc.old",
    "sonde.nc.restore", "Collocation_Info.nc.restore"};

struct Staging {
    FileDescriptor dir;
    std::string name;         // in the day's directory
    std::string path_prefix;  // "/proc/self/fd/<n>/": files are created through the descriptor
};

// Creates the run's staging directory; false when it cannot, with the reason in
// `detail` ("<path>: <reason>").
bool createStaging(const DayDirectory& day, Staging& staging, std::string& detail);

// The path through which a file of the staging directory is created (netCDF
// takes a path): it starts at the staging directory's descriptor, so no
// directory on the way can be swapped, and a new name inside the private
// directory cannot have been planted.
std::string stagingPath(const Staging& staging, const char* file_name);

// Removes the staging directory and what the run put in it.
void discardStaging(const DayDirectory& day, Staging& staging);

// Puts both staged files in place by the protocol above. True when the new pair
// is in place and flushed; otherwise the old pair is, and a message says why.
bool commitPair(const DayDirectory& day, Staging& staging);

// Run under the lock before anything else: finishes an interrupted commit or
// roll-back and removes temporaries of killed runs, with one line for each thing
// done. False (with a message) when an interrupted commit could not be finished.
bool recoverDay(const DayDirectory& day);

// The steps of a commit and of a roll-back, for the test seam below.
enum class CommitStep {
    link_backups,
    commit,
    move_granule,
    move_index,
    remove_commit,
    start_rollback,
    restore_granule,
    restore_index,
    remove_rollback,
};

// Test seam, never set by the program: when not null it is called before each
// step; a non-zero result is taken as the errno with which that step fails.
extern int (*commit_step_hook)(CommitStep step);

// Test seam: when not null it gives the random part of the staging directory's
// name for each attempt (0, 1, ...), so that a test knows every name a run can try.
extern std::string (*staging_name_hook)(int attempt);

}  // namespace sonde
