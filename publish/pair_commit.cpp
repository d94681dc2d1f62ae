#include "publish/pair_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "publish/interrupt.h"

namespace sonde {

int (*commit_step_hook)(CommitStep step) = nullptr;
std::string (*staging_name_hook)(int attempt) = nullptr;

namespace {

constexpr int staging_attempts = 100;
constexpr std::size_t random_characters = 8;
constexpr const char* output_names[] = {granule_file_name, index_file_name};

int stepFails(CommitStep step) {
    return commit_step_hook != nullptr ? commit_step_hook(step) : 0;
}

std::string oldName(const char* name) {
    return std::string(name) + ".old";
}

struct Entry {
    bool exists = false;
    struct stat info {};
};

Entry entryAt(int dir_fd, const std::string& name) {
    Entry entry;
    entry.exists = fstatat(dir_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) == 0;
    return entry;
}

bool sameFile(const Entry& a, const Entry& b) {
    return a.exists && b.exists && a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino;
}

// The random part of a staging directory's name: 8 characters of [a-z0-9].
std::string randomPart(int attempt) {
    if (staging_name_hook != nullptr) return staging_name_hook(attempt);
    unsigned char bytes[random_characters] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // The name needs no secrecy (mkdirat never reuses a name); vary it anyway.
        unsigned long long mix =
            static_cast<unsigned long long>(std::time(nullptr)) * 6364136223846793005ULL +
            static_cast<unsigned long long>(getpid()) * 1442695040888963407ULL +
            static_cast<unsigned long long>(attempt);
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>((mix >>= 5) & 0xff);
    }
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part;
    for (unsigned char byte : bytes) part += alphabet[byte % (sizeof alphabet - 1)];
    return part;
}

void reportNotPutInPlace(const DayDirectory& day, const char* name, int error) {
    std::printf("The output file %s/%s could not be put in place: %s\n", day.path.c_str(), name,
                std::strerror(error));
}

// Opens a staging, commit or roll-back directory left in the day's directory; an
// invalid descriptor when there is none, or when what is there was not made by this
// program for this user (it is then left alone).
FileDescriptor openJournal(const DayDirectory& day, const char* name) {
    FileDescriptor dir(openat(day.dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (dir.valid() && (fstat(dir.fd, &info) != 0 || info.st_uid != geteuid())) dir.reset();
    return dir;
}

// Removes what this program puts in a staging, commit or roll-back directory, then
// the directory itself. Returns 0 or the errno of the first failure.
int removeJournal(int day_fd, int dir_fd, const std::string& dir_name) {
    int error = 0;
    for (const char* name : staged_entry_names)
        if (unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT && error == 0) error = errno;
    if (unlinkat(day_fd, dir_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0)
        error = errno;
    fsync(day_fd);
    return error;
}

struct StepFailure {
    const char* name = nullptr;  // the final name concerned
    int error = 0;
};

// Flushes the renames made in the day's directory.
bool flushDayDirectory(const DayDirectory& day, StepFailure& failure) {
    if (fsync(day.dir.fd) == 0) return true;
    failure = {index_file_name, errno};
    return false;
}

// Moves the new files of a commit directory over the final names (a file already
// moved is skipped), then flushes the day's directory.
bool rollForward(const DayDirectory& day, int commit_fd, StepFailure& failure) {
    const CommitStep steps[] = {CommitStep::move_granule, CommitStep::move_index};
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        Entry fresh = entryAt(commit_fd, name);
        if (!fresh.exists) continue;  // moved already
        failure = {name, stepFails(steps[k])};
        if (failure.error != 0) return false;
        if (sameFile(entryAt(day.dir.fd, name), fresh)) {
            // Moved, but the commit directory's entry outlived a crash.
            unlinkat(commit_fd, name, 0);
            continue;
        }
        if (renameat(commit_fd, name, day.dir.fd, name) != 0) {
            failure.error = errno;
            return false;
        }
    }
    return flushDayDirectory(day, failure);
}

// Puts the old files back from their backups; a final name that had no old file
// and now holds the new one is removed. Then flushes the day's directory.
bool rollBack(const DayDirectory& day, int journal_fd, StepFailure& failure) {
    const CommitStep steps[] = {CommitStep::restore_granule, CommitStep::restore_index};
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        const std::string old = oldName(name);
        Entry backup = entryAt(journal_fd, old);
        Entry placed = entryAt(day.dir.fd, name);
        failure = {name, stepFails(steps[k])};
        if (failure.error != 0) return false;
        if (backup.exists) {
            if (sameFile(placed, backup)) continue;  // the old file is there (again)
            // The backup itself stays: while it exists, the old file existed.
            const std::string spare = std::string(name) + ".restore";
            unlinkat(journal_fd, spare.c_str(), 0);
            if (linkat(journal_fd, old.c_str(), journal_fd, spare.c_str(), 0) != 0 ||
                renameat(journal_fd, spare.c_str(), day.dir.fd, name) != 0) {
                failure.error = errno;
                return false;
            }
            continue;
        }
        Entry fresh = entryAt(journal_fd, name);
        bool moved = !fresh.exists || sameFile(placed, fresh);
        if (moved && placed.exists && !S_ISDIR(placed.info.st_mode) &&
            unlinkat(day.dir.fd, name, 0) != 0 && errno != ENOENT) {
            failure.error = errno;
            return false;
        }
    }
    return flushDayDirectory(day, failure);
}

// Turns the commit directory into a roll-back directory (so that a run killed
// from here on is rolled back by the next run too) and restores the old pair.
bool rollBackCommit(const DayDirectory& day, int commit_fd) {
    const char* journal = commit_dir_name;
    if (stepFails(CommitStep::start_rollback) == 0 &&
        renameat2(day.dir.fd, commit_dir_name, day.dir.fd, rollback_dir_name, RENAME_NOREPLACE) ==
            0) {
        journal = rollback_dir_name;
        fsync(day.dir.fd);
    }
    StepFailure failure;
    if (!rollBack(day, commit_fd, failure)) {
        std::printf(
            "The earlier output file %s/%s could not be restored: %s. The next run of the day "
            "restores it.\n",
            day.path.c_str(), failure.name, std::strerror(failure.error));
        return false;
    }
    if (stepFails(CommitStep::remove_rollback) == 0) removeJournal(day.dir.fd, commit_fd, journal);
    return true;
}

bool isStagingName(std::string_view name) {
    std::string_view prefix = staging_prefix, suffix = staging_suffix;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (char c : middle)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// ".sonde.nc.<pid>.tmp" and ".Collocation_Info.nc.<pid>.tmp": temporaries of
// earlier versions of the program.
bool isOldTemporaryName(std::string_view name) {
    for (std::string_view prefix : {".sonde.nc.", ".Collocation_Info.nc."}) {
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty()) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

// Removes the staging directories of killed runs and the temporaries of earlier
// versions; only directories and regular files of this user, never through a link.
int removeStaleTemporaries(const DayDirectory& day) {
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(openat(day.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    int removed = 0;
    for (const std::string& name : names) {
        if (isStagingName(name)) {
            FileDescriptor stale = openJournal(day, name.c_str());
            if (stale.valid() && removeJournal(day.dir.fd, stale.fd, name) == 0) ++removed;
        } else if (isOldTemporaryName(name)) {
            Entry old = entryAt(day.dir.fd, name);
            if (old.exists && S_ISREG(old.info.st_mode) && old.info.st_uid == geteuid() &&
                unlinkat(day.dir.fd, name.c_str(), 0) == 0)
                ++removed;
        }
    }
    return removed;
}

}  // namespace

bool createStaging(const DayDirectory& day, Staging& staging, std::string& detail) {
    for (int attempt = 0; attempt < staging_attempts; ++attempt) {
        const std::string name = staging_prefix + randomPart(attempt) + staging_suffix;
        const std::string path = day.path + "/" + name;
        InterruptsHeld held;
        if (mkdirat(day.dir.fd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // taken, perhaps by a planted link: never reused
            detail = pathReason(path, errno);
            return false;
        }
        FileDescriptor dir(
            openat(day.dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!dir.valid() || fstat(dir.fd, &info) != 0 || info.st_uid != geteuid() ||
            fchmod(dir.fd, 0700) != 0) {
            // Swapped between its creation and its opening: left to whoever did it.
            detail = path + ": replaced while it was being made";
            return false;
        }
        staging.path_prefix = "/proc/self/fd/" + std::to_string(dir.fd) + "/";
        staging.dir = std::move(dir);
        staging.name = name;
        noteStaging(staging.dir.fd, staging.name.c_str());

        struct stat through {};
        if (stat(staging.path_prefix.c_str(), &through) != 0 || through.st_dev != info.st_dev ||
            through.st_ino != info.st_ino) {
            detail = path + ": cannot be reached through /proc/self/fd";
            discardStaging(day, staging);
            return false;
        }
        return true;
    }
    detail = day.path + "/" + staging_prefix + "*" + staging_suffix + ": no free name in " +
             std::to_string(staging_attempts) + " attempts";
    return false;
}

std::string stagingPath(const Staging& staging, const char* file_name) {
    return staging.path_prefix + file_name;
}

void discardStaging(const DayDirectory& day, Staging& staging) {
    if (!staging.dir.valid()) return;
    InterruptsHeld held;
    removeJournal(day.dir.fd, staging.dir.fd, staging.name);
    noteStagingGone();
    staging.dir.reset();
    staging.name.clear();
}

bool commitPair(const DayDirectory& day, Staging& staging) {
    // 1. Both new files and the staging directory on disk.
    for (const char* name : output_names) {
        FileDescriptor file(openat(staging.dir.fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid() || fsync(file.fd) != 0) {
            reportNotPutInPlace(day, name, errno);
            discardStaging(day, staging);
            return false;
        }
    }

    // 2. Backups of the old files. A final name held by a directory, or an old file
    // that cannot be linked (immutable, a mount point), stops the commit here, with
    // nothing replaced.
    Entry placed[2] = {entryAt(day.dir.fd, granule_file_name),
                       entryAt(day.dir.fd, index_file_name)};
    for (int k = 0; k < 2; ++k) {
        if (placed[k].exists && S_ISDIR(placed[k].info.st_mode)) {
            reportNotPutInPlace(day, output_names[k], EISDIR);
            discardStaging(day, staging);
            return false;
        }
    }
    if (int error = stepFails(CommitStep::link_backups)) {
        reportNotPutInPlace(day, granule_file_name, error);
        discardStaging(day, staging);
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        if (!placed[k].exists) continue;
        if (linkat(day.dir.fd, output_names[k], staging.dir.fd, oldName(output_names[k]).c_str(),
                   0) != 0) {
            reportNotPutInPlace(day, output_names[k], errno);
            discardStaging(day, staging);
            return false;
        }
    }
    if (fsync(staging.dir.fd) != 0) {
        reportNotPutInPlace(day, granule_file_name, errno);
        discardStaging(day, staging);
        return false;
    }

    // 3. The commit point, with the interrupting signals held until the pair is
    // settled one way or the other. One that came before it ends the run here.
    InterruptsHeld held;
    yieldToPendingInterrupt();
    int error = stepFails(CommitStep::commit);
    if (error == 0 && renameat2(day.dir.fd, staging.name.c_str(), day.dir.fd, commit_dir_name,
                                RENAME_NOREPLACE) != 0)
        error = errno;
    if (error != 0) {
        std::printf("%s\n", pathReason(day.path + "/" + commit_dir_name, error).c_str());
        reportNotPutInPlace(day, granule_file_name, error);
        discardStaging(day, staging);
        return false;
    }
    FileDescriptor commit_dir = std::move(staging.dir);
    staging.name.clear();
    noteStagingGone();

    // 4. The new files over the final names.
    StepFailure failure;
    if (fsync(day.dir.fd) != 0) {
        failure = {granule_file_name, errno};
    } else if (rollForward(day, commit_dir.fd, failure)) {
        noteOutputsReplaced();
        // 5. The commit is complete; what is left is tidying up, which the next run
        // of the day finishes if this one cannot.
        if (stepFails(CommitStep::remove_commit) == 0)
            removeJournal(day.dir.fd, commit_dir.fd, commit_dir_name);
        return true;
    }
    reportNotPutInPlace(day, failure.name, failure.error);
    rollBackCommit(day, commit_dir.fd);
    return false;
}

bool recoverDay(const DayDirectory& day) {
    InterruptsHeld held;
    bool recovered = true;
    if (FileDescriptor journal = openJournal(day, rollback_dir_name); journal.valid()) {
        StepFailure failure;
        if (rollBack(day, journal.fd, failure)) {
            removeJournal(day.dir.fd, journal.fd, rollback_dir_name);
            std::printf(
                "An interrupted roll-back in %s was finished: sonde.nc and Collocation_Info.nc "
                "are the earlier pair.\n",
                day.path.c_str());
        } else {
            std::printf("An interrupted roll-back in %s could not be finished: %s/%s: %s\n",
                        day.path.c_str(), day.path.c_str(), failure.name,
                        std::strerror(failure.error));
            recovered = false;
        }
    }
    if (FileDescriptor journal = openJournal(day, commit_dir_name); journal.valid()) {
        StepFailure failure;
        if (rollForward(day, journal.fd, failure)) {
            removeJournal(day.dir.fd, journal.fd, commit_dir_name);
            std::printf(
                "An interrupted commit in %s was finished: sonde.nc and Collocation_Info.nc are "
                "the pair of the interrupted run.\n",
                day.path.c_str());
        } else {
            reportNotPutInPlace(day, failure.name, failure.error);
            if (rollBackCommit(day, journal.fd)) {
                std::printf(
                    "An interrupted commit in %s was rolled back: sonde.nc and "
                    "Collocation_Info.nc are the earlier pair.\n",
                    day.path.c_str());
            } else {
                recovered = false;
            }
        }
    }
    if (int removed = removeStaleTemporaries(day); removed > 0)
        std::printf("Removed %d temporaries of interrupted runs from %s.\n", removed,
                    day.path.c_str());
    return recovered;
}

}  // namespace sonde
