// What every program that touches a day's directory "out.dir/<day>" agrees on:
// the names of the two outputs, of the lock file and of the journal directories
// of a commit (pair_commit.h), and the bytes locked in the lock file. The
// converter (publish/), sonde-match (match/) and, through the generated
// variables.json, the Python reader all read them from here. Header only: a
// reader includes it without linking the publishing code.
#pragma once

namespace sonde {

// The directory, below a run's working directory, that holds a directory per day.
inline constexpr const char* output_directory_name = "out.dir";

inline constexpr const char* granule_file_name = "sonde.nc";
inline constexpr const char* index_file_name = "Collocation_Info.nc";

// The lock file: created once and never removed. Two POSIX record locks (fcntl)
// on it, one byte each:
//   - the run lock: held for writing by a run from before it touches any output
//     until it ends;
//   - the pair lock: held for writing by a run only while it changes the final
//     names; readers hold it for reading while they open both files of the day.
inline constexpr const char* lock_file_name = ".sonde-granule.lock";
inline constexpr int run_lock_byte = 0;
inline constexpr int pair_lock_byte = 1;

// How long a reader waits for a day's pair lock, in seconds, unless told otherwise.
inline constexpr double default_lock_wait_seconds = 60;

// The journal directory of a commit, by its state (the table in pair_commit.h):
// staging ".sonde-granule.<8 of [a-z0-9]>.tmp", then one of the three fixed names.
inline constexpr const char* staging_prefix = ".sonde-granule.";
inline constexpr const char* staging_suffix = ".tmp";
inline constexpr const char* commit_dir_name = ".sonde-granule.commit";
inline constexpr const char* rollback_dir_name = ".sonde-granule.rollback";
inline constexpr const char* done_dir_name = ".sonde-granule.done";

// The journals that mark a day's pair as not in place: a reader skips (or
// refuses) a day whose directory holds one of them.
inline constexpr const char* unsettled_journal_names[] = {commit_dir_name, rollback_dir_name};

// The manifest inside a journal directory: which old and new files the commit
// concerns, written and flushed before the journal is renamed to commit_dir_name.
inline constexpr const char* manifest_name = "journal";

// The suffixes of the two links of an old output a journal holds: the backup,
// and the second link through which a roll-back puts it back.
inline constexpr const char* backup_suffix = ".old";
inline constexpr const char* restore_suffix = ".restore";

// Every name a journal directory can hold: the new files, the hard links of the
// old ones, a second link of an old file made to restore it, and the manifest
// (last: it is removed after everything else). Nothing else is ever made or
// removed in a journal directory.
inline constexpr const char* staged_entry_names[] = {
    "sonde.nc",         "Collocation_Info.nc",         "sonde.nc.old", "Collocation_Info.nc.old",
    "sonde.nc.restore", "Collocation_Info.nc.restore", manifest_name};

}  // namespace sonde
