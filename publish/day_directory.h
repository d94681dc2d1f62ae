// The day's output directory "out.dir/<day>": opened once, checked to be a real
// directory of this user, and locked so that one run of the day works in it at a
// time. Every later access goes through its descriptor (openat, renameat, ...),
// so a directory renamed or replaced by a symbolic link under the run is never
// followed.
//
// The lock file (day_protocol.h) is made once, with mode 0644 less the umask,
// and never removed. Two POSIX record locks (fcntl) on it:
//   - the run lock: held for writing by a run from before it touches any
//     output until it ends; the kernel reports its holder's process id.
//   - the pair lock: held for writing by the run only while it changes
//     the final names (the commit point to the end of the commit, a recovery);
//     readers (sonde-match, the Python reader) hold it for reading while they
//     open both files of the day, so they always open one consistent pair. A
//     read lock needs only read access to the lock file.
// Record locks, unlike flock, also hold across NFS.
#pragma once

#include <string>

#include "publish/day_protocol.h"
#include "publish/file_descriptor.h"

namespace sonde {

enum class DayDirectoryState {
    usable,       // open, checked and locked by this run
    busy,         // another run of the day holds the lock
    unavailable,  // cannot be created or written (out.dir missing or read-only): no output can be
                  // made
    refused,      // not a real directory of this user, or it cannot be opened or locked
};

struct DayDirectory {
    DayDirectoryState state = DayDirectoryState::refused;
    std::string path;     // "out.dir/20240115", for messages
    FileDescriptor dir;   // the directory itself
    FileDescriptor lock;  // the lock file; the run lock lasts as long as it is open
    int holder_pid = 0;   // busy: the process id of the run holding the lock
    std::string detail;   // not usable: "<path>: <reason>"
    int error = 0;        // unavailable: the system's error number behind `detail`
};

// Opens out_dir_name/day_name, creating the last component (mode 0777 less the
// umask, as mkdir(1) does) when it is missing, checks it and takes the day's run
// lock without waiting.
DayDirectory openDayDirectory(const char* out_dir_name, const std::string& day_name);

// Makes sure the lock file's name still names the file this run locked. False,
// with the reason in `detail`, when it does not (a clean-up job removed it, and
// another run may have made and locked a new one): this run is then no longer
// sure to be the day's only run, and must not commit.
bool keepDayLock(DayDirectory& day, std::string& detail);

// Takes the pair lock, waiting while readers hold it, at most `wait_seconds`.
// Returns 0 or the reason (EAGAIN: readers kept it).
int lockPair(const DayDirectory& day, int wait_seconds);
void unlockPair(const DayDirectory& day);

// Lets the run lock go; the lock file stays.
void releaseDayDirectory(DayDirectory& day);

// "<path>: <reason>" for a failed system call on path.
std::string pathReason(const std::string& path, int error);

}  // namespace sonde
