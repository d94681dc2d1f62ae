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
//   S1     .sonde-granule.<random>.tmp any        old pair       removes J (removeStaleJournals)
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

#include "publish/day_directory.h"
#include "publish/day_protocol.h"
#include "publish/file_descriptor.h"

namespace sonde {

struct Staging {
    FileDescriptor dir;
    std::string name;         // in the day's directory
    std::string path_prefix;  // "/proc/self/fd/<n>/": files are created through the descriptor
};

// Creates the run's staging directory. 0, or the error number (EEXIST for a
// directory swapped under the run or no free name) with the reason in `detail`
// ("<path>: <reason>").
int createStaging(const DayDirectory& day, Staging& staging, std::string& detail);

// The path through which a file of the staging directory is created (netCDF
// takes a path): it starts at the staging directory's descriptor, so no
// directory on the way can be swapped, and a new name inside the private
// directory cannot have been planted.
std::string stagingPath(const Staging& staging, const char* file_name);

// Removes the staging directory and what the run put in it.
void discardStaging(const DayDirectory& day, Staging& staging);

// Puts both staged files in place by the protocol above. True when the new pair
// is in place and flushed; otherwise the old pair is (or, when even the roll-back
// failed, a journal from which the next run settles it), and a message says why.
bool commitPair(DayDirectory& day, Staging& staging);

// Run under the run lock before anything else: settles what an interrupted run
// left (S1 to S5), with one line for each thing done. False (with a message) when
// the pair could not be settled: the run must end without writing.
bool recoverDay(DayDirectory& day);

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

// Test seam, never set by the program: when not null it is called before every
// system call by which a commit or a recovery changes or flushes the day's
// directory, with the call ("fsync", "link", "rename", "unlink", "rmdir", "create",
// "write") and what it is about: a directory by its role ("day", "staging",
// "commit", "rollback", "done") or an entry in one ("staging/sonde.nc"); a rename
// or link as "<from> -> <to>" ("commit/sonde.nc -> day/sonde.nc", "staging ->
// commit" for the journal itself). A non-zero result is taken as the errno with
// which the call fails.
extern int (*system_call_hook)(const char* call, const std::string& target);

// Test seam: when not null it gives the random part of the staging directory's
// name for each attempt (0, 1, ...), so that a test knows every name a run can try.
extern std::string (*staging_name_hook)(int attempt);

}  // namespace sonde
