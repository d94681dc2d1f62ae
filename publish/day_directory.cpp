#include "publish/day_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace sonde {

namespace {

constexpr int lock_attempts = 100;

DayDirectory fail(DayDirectory& day, DayDirectoryState state, std::string detail, int error = 0) {
    day.state = state;
    day.detail = std::move(detail);
    day.error = error;
    day.lock.reset();
    day.dir.reset();
    return std::move(day);
}

// Why an existing name cannot serve as the day's directory or as its lock file:
// it is not what it should be, or it belongs to another user.
std::string ownershipReason(const std::string& path, const struct stat& info, bool directory) {
    if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return path + (directory ? ": Not a directory" : ": not a regular file");
    return path + ": owned by user id " + std::to_string(info.st_uid) + ", not by this run's (" +
           std::to_string(geteuid()) + ")";
}

struct flock byteLock(short type, int byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

// 0, or the errno of a lock that cannot be taken now (EAGAIN or EACCES: held).
int tryLock(int fd, short type, int byte) {
    struct flock lock = byteLock(type, byte);
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

bool heldElsewhere(int error) {
    return error == EAGAIN || error == EACCES;
}

// The process id of the run holding the run lock; 0 when nobody holds it (any more).
int lockHolder(int lock_fd) {
    struct flock query = byteLock(F_WRLCK, run_lock_byte);
    if (fcntl(lock_fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK) return 0;
    return query.l_pid > 0 ? query.l_pid : 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class LockResult { locked, busy, retry, failed };

// Opens the lock file at its name and takes the run lock on it without waiting.
// locked: `lock` holds it and the name still names the file. busy: `holder` holds
// it. retry: the file changed under the attempt. failed: `detail` says why.
LockResult lockAtName(const DayDirectory& day, FileDescriptor& lock, int& holder,
                      std::string& detail, DayDirectoryState& failure_state, int& failure_error) {
    const std::string lock_path = day.path + "/" + lock_file_name;
    lock = FileDescriptor(openat(day.dir.fd, lock_file_name,
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!lock.valid()) {
        int error = errno;
        failure_error = error;
        failure_state = (error == EACCES || error == EROFS || error == EPERM)
                            ? DayDirectoryState::unavailable
                            : DayDirectoryState::refused;
        detail = error == ELOOP ? lock_path + ": a symbolic link, not a lock file"
                                : pathReason(lock_path, error);
        return LockResult::failed;
    }
    struct stat locked {};
    if (fstat(lock.fd, &locked) != 0) {
        failure_state = DayDirectoryState::refused;
        detail = pathReason(lock_path, errno);
        return LockResult::failed;
    }
    if (!S_ISREG(locked.st_mode) || locked.st_uid != geteuid()) {
        failure_state = DayDirectoryState::refused;
        detail = ownershipReason(lock_path, locked, false);
        return LockResult::failed;
    }
    if (int error = tryLock(lock.fd, F_WRLCK, run_lock_byte)) {
        if (!heldElsewhere(error)) {
            failure_state = DayDirectoryState::refused;
            detail = pathReason(lock_path, error);
            return LockResult::failed;
        }
        holder = lockHolder(lock.fd);
        lock.reset();
        return holder > 0 ? LockResult::busy : LockResult::retry;  // 0: it has just ended
    }
    // A lock taken on a file that is no longer at its name is no lock.
    struct stat named {};
    if (fstatat(day.dir.fd, lock_file_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, locked))
        return LockResult::locked;
    lock.reset();
    return LockResult::retry;
}

}  // namespace

std::string pathReason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

DayDirectory openDayDirectory(const char* out_dir_name, const std::string& day_name) {
    DayDirectory day;
    day.path = std::string(out_dir_name) + "/" + day_name;

    FileDescriptor parent(open(out_dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        int error = errno;
        return fail(day,
                    error == ENOENT ? DayDirectoryState::unavailable : DayDirectoryState::refused,
                    pathReason(out_dir_name, error), error);
    }
    // The usual mode of a new directory (0777 less the umask): the umask decides
    // who may read the archive. Only the staging directories are private.
    if (mkdirat(parent.fd, day_name.c_str(), 0777) == 0) {
        // A directory made for the first outputs of a day must itself survive a crash.
        if (fsync(parent.fd) != 0) {
            const int error = errno;
            return fail(day, DayDirectoryState::unavailable,
                        pathReason(out_dir_name, error) + " (flushing the new day directory)",
                        error);
        }
    } else if (errno != EEXIST) {
        const int error = errno;
        return fail(day, DayDirectoryState::unavailable, pathReason(day.path, error), error);
    }

    // O_NOFOLLOW: a symbolic link at the day's name is refused, never followed.
    day.dir = FileDescriptor(
        openat(parent.fd, day_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!day.dir.valid()) {
        int error = errno;
        struct stat link {};
        bool symbolic = fstatat(parent.fd, day_name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(link.st_mode);
        return fail(day, DayDirectoryState::refused,
                    symbolic ? day.path + ": a symbolic link, not a directory"
                             : pathReason(day.path, error));
    }
    struct stat info {};
    if (fstat(day.dir.fd, &info) != 0)
        return fail(day, DayDirectoryState::refused, pathReason(day.path, errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return fail(day, DayDirectoryState::refused, ownershipReason(day.path, info, true));

    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        std::string detail;
        DayDirectoryState failure_state = DayDirectoryState::refused;
        int failure_error = 0;
        switch (lockAtName(day, day.lock, day.holder_pid, detail, failure_state, failure_error)) {
            case LockResult::locked:
                day.state = DayDirectoryState::usable;
                return day;
            case LockResult::busy:
                return fail(day, DayDirectoryState::busy,
                            day.path + "/" + lock_file_name + ": locked by another run");
            case LockResult::failed:
                // The system's own error number (EROFS on a read-only archive, not EACCES).
                return fail(day, failure_state, detail, failure_error);
            case LockResult::retry:
                break;
        }
    }
    return fail(day, DayDirectoryState::refused,
                day.path + "/" + lock_file_name + ": keeps changing under this run");
}

bool keepDayLock(DayDirectory& day, std::string& detail) {
    struct stat named {
    }, held{};
    if (fstat(day.lock.fd, &held) == 0 &&
        fstatat(day.dir.fd, lock_file_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, held))
        return true;
    // The file this run locked is gone from its name (a clean-up job removed it):
    // another run of the day may have taken a new one and be working beside this
    // one, so this run no longer knows itself the only one. Who holds the file now
    // at the name, if anyone, is only told.
    const std::string lock_path = day.path + "/" + lock_file_name;
    FileDescriptor now(
        openat(day.dir.fd, lock_file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int holder = now.valid() ? lockHolder(now.fd) : 0;
    if (holder > 0)
        detail = lock_path + ": replaced while this run held it, and now locked by process " +
                 std::to_string(holder);
    else
        detail = lock_path + ": removed while this run held it";
    return false;
}

int lockPair(const DayDirectory& day, int wait_seconds) {
    const std::time_t until = std::time(nullptr) + wait_seconds;
    for (;;) {
        int error = tryLock(day.lock.fd, F_WRLCK, pair_lock_byte);
        if (!heldElsewhere(error)) return error;
        if (std::time(nullptr) >= until) return EAGAIN;
        struct timespec pause {
            0, 10'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

void unlockPair(const DayDirectory& day) {
    if (day.lock.valid()) tryLock(day.lock.fd, F_UNLCK, pair_lock_byte);
}

void releaseDayDirectory(DayDirectory& day) {
    day.lock.reset();  // closing the file lets both record locks go
}

}  // namespace sonde
