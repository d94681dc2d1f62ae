// The journal's system calls (each behind the system_call seam), what is at a
// journal's name, and the two directions in which a journal settles the pair.
#include "publish/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sonde {

namespace {

int seam(const Dir& dir, const char* call, const std::string& target) {
    return dir.hooks->system_call != nullptr ? dir.hooks->system_call(call, target) : 0;
}

int flushAs(const Dir& dir, int fd, const std::string& target) {
    if (int error = seam(dir, "fsync", target)) return error;
    return fsync(fd) == 0 ? 0 : errno;
}

bool isEmptyDirectory(int dir_fd) {
    DIR* listing = fdopendir(dup(dir_fd));
    if (listing == nullptr) return false;
    rewinddir(listing);
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    closedir(listing);
    return empty;
}

}  // namespace

// ---- The system calls ----

std::string at(const Dir& dir, const std::string& name) {
    return std::string(dir.role) + "/" + name;
}

int stepFails(const PublishHooks& hooks, CommitStep step) {
    return hooks.commit_step != nullptr ? hooks.commit_step(step) : 0;
}

int flushDirectory(const Dir& dir) {
    return flushAs(dir, dir.fd, dir.role);
}

int flushFile(const Dir& dir, int fd, const std::string& name) {
    return flushAs(dir, fd, at(dir, name));
}

int renameEntry(const Dir& from, const std::string& from_name, const Dir& to,
                const std::string& to_name, const std::string& target, unsigned flags) {
    if (int error = seam(from, "rename", target)) return error;
    return renameat2(from.fd, from_name.c_str(), to.fd, to_name.c_str(), flags) == 0 ? 0 : errno;
}

int linkEntry(const Dir& from, const std::string& from_name, const Dir& to,
              const std::string& to_name) {
    if (int error = seam(from, "link", at(from, from_name) + " -> " + at(to, to_name)))
        return error;
    return linkat(from.fd, from_name.c_str(), to.fd, to_name.c_str(), 0) == 0 ? 0 : errno;
}

int removeEntry(const Dir& dir, const std::string& name, const std::string& target, int flags) {
    if (int error = seam(dir, flags == AT_REMOVEDIR ? "rmdir" : "unlink", target)) return error;
    return unlinkat(dir.fd, name.c_str(), flags) == 0 || errno == ENOENT ? 0 : errno;
}

// ---- What is where ----

Entry entryAt(int dir_fd, const std::string& name) {
    Entry entry;
    entry.exists = fstatat(dir_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) == 0;
    return entry;
}

FileId idOf(const struct stat& info) {
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size)};
}

bool isFile(const FileId& id, const Entry& entry) {
    return id.exists && entry.exists && S_ISREG(entry.info.st_mode) &&
           static_cast<std::uint64_t>(entry.info.st_dev) == id.device &&
           static_cast<std::uint64_t>(entry.info.st_ino) == id.inode;
}

// ---- What is at a journal's name ----

bool lockJournal(int dir_fd) {
    // Every journal directory is locked by the run that made it, through the
    // descriptor it keeps until it ends, under every name the journal takes: a
    // run that lost its lock file is still seen at work. A file system without
    // flock on directories is taken as unlocked.
    return flock(dir_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

FoundJournal classifyJournal(const DayDirectory& day, const std::string& name) {
    FoundJournal found;
    found.dir = FileDescriptor(
        openat(day.dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!found.dir.valid()) {
        if (errno == ENOENT) return found;  // S0
        found.why_foreign =
            errno == ENOTDIR || errno == ELOOP ? "not a directory" : std::strerror(errno);
        const Entry entry = entryAt(day.dir.fd, name);
        found.symbolic_link = entry.exists && S_ISLNK(entry.info.st_mode);
        found.state = JournalState::foreign;  // S6
        return found;
    }
    struct stat info {};
    if (fstat(found.dir.fd, &info) != 0) {
        found.why_foreign = std::strerror(errno);
    } else if (info.st_uid != geteuid()) {
        found.why_foreign = "owned by user id " + std::to_string(info.st_uid) +
                            ", not by this run's (" + std::to_string(geteuid()) + ")";
    }
    if (!found.why_foreign.empty()) {
        found.dir.reset();
        found.state = JournalState::foreign;  // S6
    } else if (!lockJournal(found.dir.fd)) {
        found.state = JournalState::live;
    } else if (isStagingName(name)) {
        found.state = JournalState::staging;  // S1
    } else if (readManifest(found.dir.fd, found.manifest)) {
        found.state = name == commit_dir_name     ? JournalState::commit    // S2
                      : name == rollback_dir_name ? JournalState::rollback  // S3
                                                  : JournalState::done;     // S4
    } else {
        found.state = isEmptyDirectory(found.dir.fd) ? JournalState::empty         // S5
                                                     : JournalState::no_manifest;  // S5
    }
    return found;
}

// ---- Settling the pair from a journal ----

Places look(const Dir& day, const Dir& journal) {
    Places places;
    for (int k = 0; k < 2; ++k) {
        places.placed[k] = entryAt(day.fd, output_names[k]);
        places.fresh[k] = entryAt(journal.fd, output_names[k]);
        places.backup[k] = entryAt(journal.fd, backupName(output_names[k]));
        places.restore[k] = entryAt(journal.fd, restoreName(output_names[k]));
    }
    return places;
}

bool canRollForward(const Manifest& manifest, const Places& places) {
    for (int k = 0; k < 2; ++k)
        if (!isFile(manifest.new_files[k], places.placed[k]) &&
            !isFile(manifest.new_files[k], places.fresh[k]))
            return false;
    return true;
}

bool canRollBack(const Manifest& manifest, const Places& places) {
    for (int k = 0; k < 2; ++k) {
        const FileId& old = manifest.old_files[k];
        if (old.exists) {
            if (!isFile(old, places.placed[k]) && !isFile(old, places.backup[k]) &&
                !isFile(old, places.restore[k]))
                return false;
        } else if (places.placed[k].exists && !isFile(manifest.new_files[k], places.placed[k])) {
            return false;  // something else has come to the name: not this commit's to remove
        }
    }
    return true;
}

bool rollForward(const Dir& day, const Dir& journal, const Manifest& manifest,
                 StepFailure& failure) {
    const CommitStep steps[] = {CommitStep::move_granule, CommitStep::move_index};
    Places places = look(day, journal);
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        failure = {name, 0};
        if (isFile(manifest.new_files[k], places.placed[k])) continue;
        if (!isFile(manifest.new_files[k], places.fresh[k])) {
            failure.error = ENOENT;
            return false;
        }
        if ((failure.error = stepFails(*day.hooks, steps[k])) != 0) return false;
        failure.error =
            renameEntry(journal, name, day, name, at(journal, name) + " -> " + at(day, name));
        if (failure.error != 0) return false;
    }
    failure = {index_file_name, flushDirectory(day)};
    return failure.error == 0;
}

bool rollBack(const Dir& day, const Dir& journal, const Manifest& manifest, StepFailure& failure) {
    const CommitStep steps[] = {CommitStep::restore_granule, CommitStep::restore_index};
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        const FileId& old = manifest.old_files[k];
        Places places = look(day, journal);
        failure = {name, stepFails(*day.hooks, steps[k])};
        if (failure.error != 0) return false;
        if (!old.exists) {
            if (isFile(manifest.new_files[k], places.placed[k]))
                failure.error = removeEntry(day, name, at(day, name));
            if (failure.error != 0) return false;
            continue;
        }
        if (isFile(old, places.placed[k])) continue;  // the old file is there (again)
        const std::string restore = restoreName(name);
        if (!isFile(old, places.restore[k])) {
            // The backup itself stays until the journal is retired.
            if (!isFile(old, places.backup[k])) {
                failure.error = ENOENT;
                return false;
            }
            failure.error = removeEntry(journal, restore, at(journal, restore));
            if (failure.error == 0)
                failure.error = linkEntry(journal, backupName(name), journal, restore);
            if (failure.error != 0) return false;
        }
        failure.error =
            renameEntry(journal, restore, day, name, at(journal, restore) + " -> " + at(day, name));
        if (failure.error != 0) return false;
    }
    failure = {index_file_name, flushDirectory(day)};
    return failure.error == 0;
}

int removeJournal(const Dir& day, const Dir& journal, const std::string& journal_name) {
    for (const char* name : staged_entry_names)  // the manifest last, and only after the rest
        if (int error = removeEntry(journal, name, at(journal, name))) return error;
    if (int failed = removeEntry(day, journal_name, journal.role, AT_REMOVEDIR)) return failed;
    return flushDirectory(day);
}

int retireJournal(const Dir& day, Dir& journal, std::string& journal_name) {
    if (journal_name == done_dir_name) return 0;
    if (int error = renameEntry(day, journal_name, day, done_dir_name,
                                std::string(journal.role) + " -> done", RENAME_NOREPLACE)) {
        // The name is taken by something left alone: the pair is settled and
        // flushed, so the journal is removed under its own name, the manifest last.
        return error == EEXIST || error == ENOTEMPTY ? 0 : error;
    }
    journal_name = done_dir_name;
    journal.role = "done";
    return flushDirectory(day);
}

}  // namespace sonde
