// Putting the day's two output files in place together, all or nothing.
//
// A run writes sonde.nc and Collocation_Info.nc into a journal directory J of the
// day's directory D and puts both in place by the commit below, under the day's
// run lock (day_directory.h). J carries a manifest M ("journal"): which old
// outputs existed (device, inode, size, or none) and which new files replace
// them, closed by a checksum. Every decision of a recovery reads M and compares
// inodes; none is taken from a file's absence.
//
// States of D, and what the next run of the day does with each (recoverDay, under
// the run lock and the pair lock, before anything else):
//
//   state  J's name                    M          final names    next run
//   -----  --------------------------  ---------  -------------  -------------------------------
//   S0     (none)                      -          old pair       nothing
//   S1     .sonde-granule.<random>.tmp any        old pair       removes J (removeStaleJournals);
//                                                                one held by a live run, or not a
//                                                                directory of this user: leaves
//                                                                it alone, names it
//   S2     .sonde-granule.commit       valid      old/mixed/new  rolls forward (rollForward); when
//                                                                a new file is in neither place,
//                                                                rolls back (rollBack)
//   S3     .sonde-granule.rollback     valid      old/mixed/new  rolls back; when a backup is in
//                                                                no place, rolls forward
//   S4     .sonde-granule.done         valid      settled        removes J (removeJournal)
//   S5     a fixed name, a directory   none or    settled        empty: removes the directory
//          of this user                invalid                   (a failed fsync of D then ends
//                                                                the run, saying so); otherwise
//                                                                leaves it alone, says so
//   S6     a fixed name, anything else -          settled        leaves it alone, says so
//   live   any, held by a live run     -          any            a fixed name: ends at once,
//                                                                changing nothing; staging: S1
//
// These are JournalState (journal.h); classifyJournal tells which one is at a
// name, and recovery.cpp settles each in a switch whose cases cite these rows.
// Each journal directory is locked (flock) by the run that made it for as long
// as that run lives, under every name it takes: a run whose lock file a clean-up
// job removed is still seen at work (the "live" row), and never loses its journal.
//
// Transitions of a commit (commitPair):
//
//   S0 -> S1   createStaging: J made with mode 0700; the run writes both new files.
//   S1         fsync each new file; link each old output into J as "<name>.old";
//              write M; fsync M; fsync J. Take the pair lock (readers wait).
//   S1 -> S2   rename J to .sonde-granule.commit; fsync D.     <- the commit point
//   S2         rename each new file over its final name; fsync D.
//   S2 -> S4   rename J to .sonde-granule.done; fsync D. Let the pair lock go.
//   S4 -> S0   remove the backups, then M, then J; fsync D.
//
//   A failure after the commit point rolls back:
//   S2 -> S3   rename J to .sonde-granule.rollback; fsync D. When the rename fails
//              the roll-back goes on under the commit name (M decides, not the
//              name); when the fsync fails nothing more is moved: the run fails,
//              says the next run settles the pair, and leaves J to it.
//   S3         for each output: an old file is linked from "<name>.old" to
//              "<name>.restore", which is renamed over the final name; a final name
//              that had no old file loses the new file M names. fsync D.
//   S3 -> S4 -> S0 as above.
//
// Invariants:
//   1. Before the commit point no final name changes: removing a staging journal
//      (S1) never costs a pair.
//   2. M, the new files and the backups are on disk before the commit point, so
//      every state from S2 on can be settled from M.
//   3. Nothing in J is removed while J bears the commit or roll-back name: every
//      backup lives until the pair is settled and J is renamed .sonde-granule.done.
//      (Only when that name is taken by something left alone, J is emptied under
//      its own name once the pair is settled and flushed, its manifest last.)
//   4. A recovery moves nothing until it has found every file that the direction
//      it takes needs (both new files, or every old one): never a mixed pair.
//   5. A journal without a valid manifest is never acted on by removing anything
//      but an empty directory.
//   6. The final names change only under the run lock and the pair lock, so a
//      reader holding the pair lock for reading never opens a mixed pair; it skips a
//      day whose D holds a commit or roll-back journal (S2, S3).
//   7. J stays private (0700) until its files are moved out; each output keeps the
//      mode it was created with (0666 less the umask).
//   8. Every fsync is checked. One that fails before the commit point stops the
//      commit with nothing replaced; after it, the commit rolls back, or (the
//      roll-back's own flushes) stops and leaves J to the next run; in the
//      clean-up it leaves the retired journal to the next run. Each says so, and
//      the run fails unless the new pair is in place and flushed.
#pragma once

#include <string>
#include <vector>

#include "publish/day_directory.h"
#include "publish/day_protocol.h"
#include "publish/file_descriptor.h"

namespace sonde {

struct Staging {
    FileDescriptor dir;
    std::string name;         // in the day's directory
    std::string path_prefix;  // "/proc/self/fd/<n>/": files are created through the descriptor
};

// The steps of a commit and of a roll-back, for the test seams below.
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

// Test seams, never set by the program, passed to the functions below (and kept
// by the run's Outputs, output_files.h). Each, when not null:
//   - commit_step: is called before each step; a non-zero result is taken as the
//     errno with which that step fails;
//   - system_call: is called before every system call by which a commit or a
//     recovery changes or flushes the day's directory, with the call ("fsync",
//     "link", "rename", "unlink", "rmdir", "create", "write") and what it is
//     about: a directory by its role ("day", "staging", "commit", "rollback",
//     "done") or an entry in one ("staging/sonde.nc"); a rename or link as
//     "<from> -> <to>" ("commit/sonde.nc -> day/sonde.nc", "staging -> commit" for
//     the journal itself). A non-zero result is taken as the errno with which the
//     call fails;
//   - staging_name: gives the random part of the staging directory's name for
//     each attempt (0, 1, ...), so that a test knows every name a run can try;
//   - discard: is called before the temporary files of a run that made them are
//     removed (endPublishing).
struct PublishHooks {
    int (*commit_step)(CommitStep step) = nullptr;
    int (*system_call)(const char* call, const std::string& target) = nullptr;
    std::string (*staging_name)(int attempt) = nullptr;
    void (*discard)() = nullptr;
};

// ---- What the functions below did, as data ----
// They print nothing: each thing the transcript says is a note, in order, and
// the run prints them (noteLine gives the line).

enum class NoteKind {
    not_put_in_place,      // name: a final name; error; linking: a hard link failed
    journal_not_removed,   // error
    rollback_not_flushed,  // error; journal
    not_restored,          // name: a final name; error; journal
    not_a_journal,         // journal; detail: why
    empty_not_flushed,     // journal; error
    no_valid_manifest,     // journal
    not_finished,          // rollback; name: a final name; error
    finished,              // rollback: a roll-back that had to roll forward instead
    rolled_back,           // rollback; earlier: what the earlier pair was
    cannot_settle,         // rollback; journal
    another_run_works,     // journal
    left_alone,            // detail: "<name> (<why>), ..."
    temporaries_removed,   // count
    staging_not_removed,   // journal; error
    lock_not_kept,         // detail: why (keepDayLock)
    lock_lost,             // name: the day (yyyymmdd)
    lock_lost_after,       // name: the day; the lock was lost after the commit point
    pair_lock_kept,        // count: the seconds the run waited for readers
    pair_lock_not_taken,   // error
    commit_name_taken,     // error
};

// What the final names hold after a roll-back: the earlier pair, none, or one of it.
enum class EarlierPair { both, none, granule_only, index_only };

struct PublishNote {
    NoteKind kind{};
    std::string name{};     // a final name, or the day
    std::string journal{};  // a journal's name in the day's directory
    int error = 0;          // the system's error number
    std::string detail{};
    bool linking = false;
    bool rollback = false;  // the interrupted journal was a roll-back's, not a commit's
    EarlierPair earlier = EarlierPair::both;
    int count = 0;
};

using PublishNotes = std::vector<PublishNote>;

// The transcript's line of a note (without its newline), for the day's directory
// `day_path` ("out.dir/20240115").
std::string noteLine(const std::string& day_path, const PublishNote& note);

// ---- The commit and the recovery ----

// Creates the run's staging directory. 0, or the error number (EEXIST for a
// directory swapped under the run or no free name) with the reason in `detail`
// ("<path>: <reason>").
int createStaging(const DayDirectory& day, Staging& staging, std::string& detail,
                  PublishNotes& notes, const PublishHooks& hooks = {});

// The path through which a file of the staging directory is created (netCDF
// takes a path): it starts at the staging directory's descriptor, so no
// directory on the way can be swapped, and a new name inside the private
// directory cannot have been planted.
std::string stagingPath(const Staging& staging, const char* file_name);

// Removes the staging directory and what the run put in it.
void discardStaging(const DayDirectory& day, Staging& staging, PublishNotes& notes,
                    const PublishHooks& hooks = {});

// Puts both staged files in place by the protocol above. True when the new pair
// is in place and flushed; otherwise the old pair is (or, when even the roll-back
// failed, a journal from which the next run settles it), and a note says why.
bool commitPair(DayDirectory& day, Staging& staging, PublishNotes& notes,
                const PublishHooks& hooks = {});

// Run under the run lock before anything else: settles what an interrupted run
// left (S1 to S6), with a note for each thing done. False (with a note) when the
// pair could not be settled: the run must end without writing; day.state is then
// busy when another live run works in the day's directory.
bool recoverDay(DayDirectory& day, PublishNotes& notes, const PublishHooks& hooks = {});

}  // namespace sonde
