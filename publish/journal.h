// What the commit (pair_commit.cpp) and the recovery (recovery.cpp) of
// pair_commit.h share: the system calls that change the day's directory, each
// behind its test seam; where each file of the pair is; the manifest
// (manifest.cpp); the names (journal_names.cpp); what is at a journal's name, as
// a state of the table; and the two directions in which a journal settles the
// pair. Internal to publish/.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "publish/pair_commit.h"

namespace sonde {

inline constexpr const char* output_names[] = {granule_file_name, index_file_name};
inline constexpr int pair_lock_wait_seconds = 60;

// ---- The system calls that change or flush the day's directory ----

// A directory, its role as the seam names it ("day", "staging", "commit",
// "rollback", "done"), and the seams of the run.
struct Dir {
    int fd;
    const char* role;
    const PublishHooks* hooks;
};

// "<role>/<name>": an entry of a directory, as the seam names it.
std::string at(const Dir& dir, const std::string& name);

// The errno with which the commit_step seam fails `step`, or 0.
int stepFails(const PublishHooks& hooks, CommitStep step);

// Each returns 0 or the errno of the failure.
int flushDirectory(const Dir& dir);                              // the directory itself
int flushFile(const Dir& dir, int fd, const std::string& name);  // a file in it
int renameEntry(const Dir& from, const std::string& from_name, const Dir& to,
                const std::string& to_name, const std::string& target, unsigned flags = 0);
int linkEntry(const Dir& from, const std::string& from_name, const Dir& to,
              const std::string& to_name);
// A file (or, with AT_REMOVEDIR, an empty directory); a missing one is no failure.
int removeEntry(const Dir& dir, const std::string& name, const std::string& target, int flags = 0);

// ---- What is where ----

struct Entry {
    bool exists = false;
    struct stat info {};
};
Entry entryAt(int dir_fd, const std::string& name);

// A file as the manifest names it.
struct FileId {
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
};
FileId idOf(const struct stat& info);

// True when the entry is the regular file the manifest names.
bool isFile(const FileId& id, const Entry& entry);

// ---- The manifest (manifest.cpp) ----

// The old and the new file of each output, indexed like output_names.
struct Manifest {
    FileId old_files[2];
    FileId new_files[2];
};

// Writes the manifest into the journal and flushes it: 0 or the errno.
int writeManifest(const Dir& journal, const Manifest& manifest);

// True when the journal holds a whole manifest of this user: every line, and the
// checksum that closes it.
bool readManifest(int journal_fd, Manifest& manifest);

// ---- Names (journal_names.cpp) ----

std::string backupName(const char* name);   // "<name>.old"
std::string restoreName(const char* name);  // "<name>.restore"

// The random part of a staging directory's name: 8 characters of [a-z0-9].
std::string randomPart(const PublishHooks& hooks, int attempt);

// ".sonde-granule.<[a-z0-9]...>.tmp".
bool isStagingName(std::string_view name);

// ".sonde.nc.<pid>.tmp" and ".Collocation_Info.nc.<pid>.tmp": temporaries of
// earlier versions of the program.
bool isOldTemporaryName(std::string_view name);

// ---- What is at a journal's name: the states of the table in pair_commit.h ----

enum class JournalState {
    none,         // S0: nothing at the name
    staging,      // S1: a staging directory of this user
    commit,       // S2: the commit name, a valid manifest
    rollback,     // S3: the roll-back name, a valid manifest
    done,         // S4: the retired name, a valid manifest
    empty,        // S5: a fixed name, an empty directory of this user
    no_manifest,  // S5: a fixed name, a directory of this user without a valid manifest
    foreign,      // S6: not a directory of this user
    live,         // a journal that another live run holds (its lock, journal.cpp)
};

// A journal as found: its state, the open directory (locked by this run unless
// `live`), its manifest (commit, rollback, done) or why it is foreign.
struct FoundJournal {
    JournalState state = JournalState::none;
    FileDescriptor dir;
    Manifest manifest;
    std::string why_foreign;     // foreign: "not a directory", "owned by user id ..."
    bool symbolic_link = false;  // foreign: a symbolic link at the name
};

// The one function that tells the state of what is at `name` in the day's
// directory (a fixed journal name or a staging name).
FoundJournal classifyJournal(const DayDirectory& day, const std::string& name);

// The seam's role of a journal by the name it bears.
const char* roleOf(const std::string& journal_name);

// Locks a journal directory for this run (flock, for as long as `dir_fd` is
// open). False when another live run holds it.
bool lockJournal(int dir_fd);

// ---- Settling the pair from a journal ----

struct StepFailure {
    const char* name = nullptr;  // the final name concerned
    int error = 0;
};

// Where each file of the pair is: at its final name, in the journal under its own
// name, as a backup, as a restoring link.
struct Places {
    Entry placed[2], fresh[2], backup[2], restore[2];
};
Places look(const Dir& day, const Dir& journal);

// Both new files are at hand: at their final names or in the journal.
bool canRollForward(const Manifest& manifest, const Places& places);

// Every old file is at hand, and a final name that had none holds nothing or the new file.
bool canRollBack(const Manifest& manifest, const Places& places);

// Moves the new files the manifest names over the final names (a file in place
// already is skipped), then flushes the day's directory.
bool rollForward(const Dir& day, const Dir& journal, const Manifest& manifest,
                 StepFailure& failure);

// Puts the old files back from their backups; a final name that had no old file
// and holds the new one loses it. Then flushes the day's directory.
bool rollBack(const Dir& day, const Dir& journal, const Manifest& manifest, StepFailure& failure);

// Removes what this program puts in a journal directory, the manifest last, then
// the directory itself, and flushes the day's directory. 0 or the first errno.
int removeJournal(const Dir& day, const Dir& journal, const std::string& journal_name);

// The journal of a settled pair is renamed .sonde-granule.done (and that flushed)
// before anything in it is removed. 0 or the first errno.
int retireJournal(const Dir& day, Dir& journal, std::string& journal_name);

}  // namespace sonde
