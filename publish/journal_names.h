// The names a run uses in the day's directory "out.dir/<day>": the two outputs,
// the lock file, and the journal directories of the commit (pair_commit.h), with
// every name a journal directory can hold. The signal handler (interrupt.cpp) and
// the commit (pair_commit.cpp) both read them from here.
#pragma once

namespace sonde {

inline constexpr const char* granule_file_name = "sonde.nc";
inline constexpr const char* index_file_name = "Collocation_Info.nc";

// The lock file: created once and never removed (lock_file_name in day_directory.h
// says what is locked in it).
inline constexpr const char* lock_file_name = ".sonde-granule.lock";

// The journal directory of a commit, by its state (the table in pair_commit.h):
// staging ".sonde-granule.<8 of [a-z0-9]>.tmp", then one of the three fixed names.
inline constexpr const char* staging_prefix = ".sonde-granule.";
inline constexpr const char* staging_suffix = ".tmp";
inline constexpr const char* commit_dir_name = ".sonde-granule.commit";
inline constexpr const char* rollback_dir_name = ".sonde-granule.rollback";
inline constexpr const char* done_dir_name = ".sonde-granule.done";

// The manifest inside a journal directory: which old and new files the commit
// concerns, written and flushed before the journal is renamed to commit_dir_name.
inline constexpr const char* manifest_name = "journal";

// Every name a journal directory can hold: the new files, the hard links of the
// old ones, a second link of an old file made to restore it, and the manifest
// (last: it is removed after everything else). Nothing else is ever made or
// removed in a journal directory.
inline constexpr const char* staged_entry_names[] = {
    "sonde.nc",         "Collocation_Info.nc",         "sonde.nc.old", "Collocation_Info.nc.old",
    "sonde.nc.restore", "Collocation_Info.nc.restore", manifest_name};

}  // namespace sonde
