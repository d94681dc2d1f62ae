// The commit: from the run's staging directory to the final names, by the
// transitions of the table in pair_commit.h (S0 -> S1 -> S2 -> S4 -> S0, or
// S2 -> S3 -> S4 -> S0 after a failure past the commit point).
#include "publish/pair_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "publish/interrupt.h"
#include "publish/journal.h"

namespace sonde {

namespace {

constexpr int staging_attempts = 100;

// The pair lock, taken at the commit point and let go once: as soon as the pair
// is settled and its journal retired, or when the commit ends.
struct PairLock {
    const DayDirectory& day;
    bool held = true;
    explicit PairLock(const DayDirectory& locked) : day(locked) {}
    void release() {
        if (held) unlockPair(day);
        held = false;
    }
    ~PairLock() { release(); }
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;
};

// S4 -> S0: the journal of a settled pair is retired, the pair lock let go, the
// journal removed. A failure leaves the journal to the next run, with a note.
void retireAndRemove(const Dir& day, Dir& journal, std::string& journal_name, PairLock& pair_lock,
                     PublishNotes& notes) {
    if (int error = retireJournal(day, journal, journal_name)) {
        notes.push_back({.kind = NoteKind::journal_not_removed, .error = error});
        return;
    }
    pair_lock.release();
    if (int error = removeJournal(day, journal, journal_name))
        notes.push_back({.kind = NoteKind::journal_not_removed, .error = error});
}

// S2 -> S3 -> S4 after a failure past the commit point: turns the commit journal
// into a roll-back journal and restores the old pair; a note says when it could not.
void rollBackCommit(const Dir& day, Dir& journal, std::string& journal_name,
                    const Manifest& manifest, PairLock& pair_lock, PublishNotes& notes) {
    if (stepFails(*day.hooks, CommitStep::start_rollback) == 0 &&
        renameEntry(day, journal_name, day, rollback_dir_name, "commit -> rollback",
                    RENAME_NOREPLACE) == 0) {
        journal_name = rollback_dir_name;
        journal.role = "rollback";
        // A failed flush leaves the disk's state unknown (after a crash the name may
        // be the commit's again, and the manifest then decides): nothing more is
        // moved, and the next run settles the pair from the journal, which readers
        // skip meanwhile.
        if (int error = flushDirectory(day)) {
            notes.push_back(
                {.kind = NoteKind::rollback_not_flushed, .journal = journal_name, .error = error});
            return;
        }
    }
    StepFailure failure;
    if (!rollBack(day, journal, manifest, failure)) {
        notes.push_back({.kind = NoteKind::not_restored,
                         .name = failure.name,
                         .journal = journal_name,
                         .error = failure.error});
        return;
    }
    if (stepFails(*day.hooks, CommitStep::remove_rollback) != 0) return;
    retireAndRemove(day, journal, journal_name, pair_lock, notes);
}

}  // namespace

// S0 -> S1.
int createStaging(const DayDirectory& day, Staging& staging, std::string& detail,
                  PublishNotes& notes, const PublishHooks& hooks) {
    for (int attempt = 0; attempt < staging_attempts; ++attempt) {
        const std::string name = staging_prefix + randomPart(hooks, attempt) + staging_suffix;
        const std::string path = day.path + "/" + name;
        InterruptsHeld held;
        if (mkdirat(day.dir.fd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // taken, perhaps by a planted link: never reused
            const int error = errno;
            detail = pathReason(path, error);
            return error;
        }
        FileDescriptor dir(
            openat(day.dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!dir.valid() || fstat(dir.fd, &info) != 0 || info.st_uid != geteuid() ||
            fchmod(dir.fd, 0700) != 0) {
            // Swapped between its creation and its opening: left to whoever did it.
            detail = path + ": replaced while it was being made";
            return EEXIST;
        }
        // Locked for as long as the run keeps it, and still the directory at the
        // name once locked (a run that lost its lock file may remove an unlocked
        // one): otherwise the next name is tried.
        const Entry named = entryAt(day.dir.fd, name);
        if (!lockJournal(dir.fd) || !named.exists || named.info.st_dev != info.st_dev ||
            named.info.st_ino != info.st_ino)
            continue;
        staging.path_prefix = "/proc/self/fd/" + std::to_string(dir.fd) + "/";
        staging.dir = std::move(dir);
        staging.name = name;
        noteStaging(staging.dir.fd, staging.name.c_str());

        struct stat through {};
        if (stat(staging.path_prefix.c_str(), &through) != 0 || through.st_dev != info.st_dev ||
            through.st_ino != info.st_ino) {
            detail = path + ": cannot be reached through /proc/self/fd";
            discardStaging(day, staging, notes, hooks);
            return ENOENT;
        }
        return 0;
    }
    detail = day.path + "/" + staging_prefix + "*" + staging_suffix + ": no free name in " +
             std::to_string(staging_attempts) + " attempts";
    return EEXIST;
}

std::string stagingPath(const Staging& staging, const char* file_name) {
    return staging.path_prefix + file_name;
}

// S1 -> S0.
void discardStaging(const DayDirectory& day, Staging& staging, PublishNotes& notes,
                    const PublishHooks& hooks) {
    if (!staging.dir.valid()) return;
    InterruptsHeld held;
    // Made before any commit point: what is left of it (a removal lost with an
    // unflushed directory) is no part of a pair, and the next run removes it.
    if (int error = removeJournal({day.dir.fd, "day", &hooks}, {staging.dir.fd, "staging", &hooks},
                                  staging.name))
        notes.push_back(
            {.kind = NoteKind::staging_not_removed, .journal = staging.name, .error = error});
    noteStagingGone();
    staging.dir.reset();
    staging.name.clear();
}

bool commitPair(DayDirectory& day, Staging& staging, PublishNotes& notes,
                const PublishHooks& hooks) {
    const Dir day_dir{day.dir.fd, "day", &hooks};
    Dir journal{staging.dir.fd, "staging", &hooks};
    // Before the commit point (S1): nothing is replaced, the staging directory goes.
    auto give_up = [&](const char* name, int error, bool linking = false) {
        notes.push_back(
            {.kind = NoteKind::not_put_in_place, .name = name, .error = error, .linking = linking});
        discardStaging(day, staging, notes, hooks);
        return false;
    };
    Manifest manifest;

    // S1: both new files on disk.
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        FileDescriptor file(openat(staging.dir.fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || fstat(file.fd, &info) != 0) return give_up(name, errno);
        if (!S_ISREG(info.st_mode)) return give_up(name, EINVAL);
        manifest.new_files[k] = idOf(info);
        if (int error = flushFile(journal, file.fd, name)) return give_up(name, error);
    }

    // S1: backups of the old files. A final name held by a directory, or an old file
    // that cannot be linked (immutable, a mount point, no hard links on this file
    // system), stops the commit here, with nothing replaced.
    for (int k = 0; k < 2; ++k) {
        Entry placed = entryAt(day.dir.fd, output_names[k]);
        if (placed.exists && S_ISDIR(placed.info.st_mode)) return give_up(output_names[k], EISDIR);
    }
    if (int error = stepFails(hooks, CommitStep::link_backups))
        return give_up(granule_file_name, error);
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        if (!entryAt(day.dir.fd, name).exists) continue;
        const std::string backup_name = backupName(name);
        if (int error = linkEntry(day_dir, name, journal, backup_name)) {
            if (error == ENOENT) continue;  // gone meanwhile: there is no old file
            return give_up(name, error, true);
        }
        Entry backup = entryAt(staging.dir.fd, backup_name);
        if (!backup.exists || !S_ISREG(backup.info.st_mode)) return give_up(name, EINVAL);
        manifest.old_files[k] = idOf(backup.info);
    }

    // S1: the manifest, and the journal with all it holds, on disk (invariant 2).
    if (int error = writeManifest(journal, manifest)) return give_up(granule_file_name, error);
    if (int error = flushDirectory(journal)) return give_up(granule_file_name, error);

    // S1 -> S2, the commit point, with the interrupting signals held until the pair
    // is settled one way or the other. One that came before it ends the run here.
    InterruptsHeld held;
    yieldToPendingInterrupt();
    std::string detail;
    if (!keepDayLock(day, detail)) {
        // Another run may work beside this one: it never commits without its lock.
        notes.push_back({.kind = NoteKind::lock_not_kept, .detail = detail});
        notes.push_back(
            {.kind = NoteKind::lock_lost, .name = day.path.substr(day.path.rfind('/') + 1)});
        discardStaging(day, staging, notes, hooks);
        return false;
    }
    if (int error = lockPair(day, pair_lock_wait_seconds)) {
        notes.push_back({.kind = NoteKind::pair_lock_kept, .count = pair_lock_wait_seconds});
        return give_up(granule_file_name, error);
    }
    PairLock pair_lock{day};
    int error = stepFails(hooks, CommitStep::commit);
    if (error == 0)
        error = renameEntry(day_dir, staging.name, day_dir, commit_dir_name, "staging -> commit",
                            RENAME_NOREPLACE);
    if (error != 0) {
        pair_lock.release();
        notes.push_back({.kind = NoteKind::commit_name_taken, .error = error});
        return give_up(granule_file_name, error);
    }
    FileDescriptor commit_dir = std::move(staging.dir);
    staging.name.clear();
    noteStagingGone();
    journal = {commit_dir.fd, "commit", &hooks};
    std::string journal_name = commit_dir_name;

    // S2: the new files over the final names.
    StepFailure failure{granule_file_name, flushDirectory(day_dir)};
    if (failure.error == 0 && rollForward(day_dir, journal, manifest, failure)) {
        noteOutputsReplaced();
        // S2 -> S4 -> S0: the pair is settled; what is left is tidying up, which the
        // next run of the day finishes if this one cannot.
        if (stepFails(hooks, CommitStep::remove_commit) == 0)
            retireAndRemove(day_dir, journal, journal_name, pair_lock, notes);
        // A lock file removed past the commit point is said too: the pair is this
        // run's, and the run ends as it would have.
        if (!keepDayLock(day, detail)) {
            notes.push_back({.kind = NoteKind::lock_not_kept, .detail = detail});
            notes.push_back({.kind = NoteKind::lock_lost_after,
                             .name = day.path.substr(day.path.rfind('/') + 1)});
        }
        return true;
    }
    notes.push_back(
        {.kind = NoteKind::not_put_in_place, .name = failure.name, .error = failure.error});
    rollBackCommit(day_dir, journal, journal_name, manifest, pair_lock, notes);
    return false;
}

}  // namespace sonde
