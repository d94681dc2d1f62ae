#include "publish/day_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sonde {

namespace {

DayDirectory fail(DayDirectory& day, DayDirectoryState state, std::string detail) {
    day.state = state;
    day.detail = std::move(detail);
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

// The process id of the run that holds the day's lock: each run also holds a
// record lock on the lock file, which the kernel reports with its owner's pid.
int lockHolder(int lock_fd) {
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (fcntl(lock_fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK) return 0;
    return query.l_pid > 0 ? query.l_pid : 0;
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
                    pathReason(out_dir_name, error));
    }
    if (mkdirat(parent.fd, day_name.c_str(), 0700) == 0) {
        // A directory made for the first outputs of a day must itself survive a crash.
        fsync(parent.fd);
    } else if (errno != EEXIST) {
        return fail(day, DayDirectoryState::unavailable, pathReason(day.path, errno));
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

    const std::string lock_path = day.path + "/" + lock_file_name;
    // The lock file may be removed by the run that holds it as that run ends; a
    // lock taken on a file no longer at its name is no lock, so try again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        day.lock =
            FileDescriptor(openat(day.dir.fd, lock_file_name,
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!day.lock.valid()) {
            int error = errno;
            if (error == EACCES || error == EROFS || error == EPERM)
                return fail(day, DayDirectoryState::unavailable, pathReason(lock_path, error));
            return fail(day, DayDirectoryState::refused,
                        error == ELOOP ? lock_path + ": a symbolic link, not a lock file"
                                       : pathReason(lock_path, error));
        }
        struct stat lock_info {};
        if (fstat(day.lock.fd, &lock_info) != 0)
            return fail(day, DayDirectoryState::refused, pathReason(lock_path, errno));
        if (!S_ISREG(lock_info.st_mode) || lock_info.st_uid != geteuid())
            return fail(day, DayDirectoryState::refused,
                        ownershipReason(lock_path, lock_info, false));

        if (flock(day.lock.fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error == EWOULDBLOCK) {
                day.holder_pid = lockHolder(day.lock.fd);
                return fail(day, DayDirectoryState::busy, lock_path + ": locked by another run");
            }
            return fail(day, DayDirectoryState::refused, pathReason(lock_path, error));
        }
        struct stat named {};
        if (fstatat(day.dir.fd, lock_file_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == lock_info.st_dev && named.st_ino == lock_info.st_ino) {
            struct flock record {};
            record.l_type = F_WRLCK;
            record.l_whence = SEEK_SET;
            fcntl(day.lock.fd, F_SETLK, &record);  // only to tell the pid to other runs
            day.state = DayDirectoryState::usable;
            return day;
        }
        day.lock.reset();
    }
    return fail(day, DayDirectoryState::refused, lock_path + ": keeps changing under this run");
}

void releaseDayDirectory(DayDirectory& day) {
    if (day.state == DayDirectoryState::usable && day.lock.valid())
        unlinkat(day.dir.fd, lock_file_name, 0);
    day.lock.reset();
}

}  // namespace sonde
