// The day's output directory "out.dir/<day>": opened once, checked to be a real
// directory of this user, and locked so that one run of the day works in it at a
// time. Every later access goes through its descriptor (openat, renameat, ...),
// so a directory renamed or replaced by a symbolic link under the run is never
// followed.
#pragma once

#include <string>

#include "publish/file_descriptor.h"

namespace sonde {

// The lock file in the day's directory. A run holds an exclusive flock on it from
// before it touches any output until it ends, and removes it at its end.
inline constexpr const char* lock_file_name = ".sonde-granule.lock";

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
    FileDescriptor lock;  // the lock file; the lock lasts as long as it is open
    int holder_pid = 0;   // busy: the process id of the run holding the lock, 0 when unknown
    std::string detail;   // not usable: "<path>: <reason>"
};

// Opens out_dir_name/day_name, creating the last component (mode 0700) when it is
// missing, checks it and takes the day's lock without waiting.
DayDirectory openDayDirectory(const char* out_dir_name, const std::string& day_name);

// Removes the lock file while the lock is still held, then lets the lock go.
void releaseDayDirectory(DayDirectory& day);

// "<path>: <reason>" for a failed system call on path.
std::string pathReason(const std::string& path, int error);

}  // namespace sonde
