#include "publish/pair_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string_view>
#include <vector>

#include "publish/interrupt.h"

namespace sonde {

int (*commit_step_hook)(CommitStep step) = nullptr;
int (*system_call_hook)(const char* call, const std::string& target) = nullptr;
std::string (*staging_name_hook)(int attempt) = nullptr;

namespace {

constexpr int staging_attempts = 100;
constexpr std::size_t random_characters = 8;
constexpr const char* output_names[] = {granule_file_name, index_file_name};
constexpr int pair_lock_wait_seconds = 60;
constexpr std::size_t manifest_limit = 4096;
constexpr const char* manifest_heading = "sonde-granule journal 1";

int stepFails(CommitStep step) {
    return commit_step_hook != nullptr ? commit_step_hook(step) : 0;
}

// ---- The system calls that change or flush the day's directory ----

// A directory and its role, as the seam names it.
struct Dir {
    int fd;
    const char* role;  // "day", "staging", "commit", "rollback", "done"
};

std::string at(const Dir& dir, const std::string& name) {
    return std::string(dir.role) + "/" + name;
}

int seam(const char* call, const std::string& target) {
    return system_call_hook != nullptr ? system_call_hook(call, target) : 0;
}

// Each returns 0 or the errno of the failure.
int flush(int fd, const std::string& target) {
    if (int error = seam("fsync", target)) return error;
    return fsync(fd) == 0 ? 0 : errno;
}

int renameEntry(const Dir& from, const std::string& from_name, const Dir& to,
                const std::string& to_name, const std::string& target, unsigned flags = 0) {
    if (int error = seam("rename", target)) return error;
    return renameat2(from.fd, from_name.c_str(), to.fd, to_name.c_str(), flags) == 0 ? 0 : errno;
}

int linkEntry(const Dir& from, const std::string& from_name, const Dir& to,
              const std::string& to_name) {
    if (int error = seam("link", at(from, from_name) + " -> " + at(to, to_name))) return error;
    return linkat(from.fd, from_name.c_str(), to.fd, to_name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes a file (or, with AT_REMOVEDIR, an empty directory); a missing one is no failure.
int removeEntry(const Dir& dir, const std::string& name, const std::string& target, int flags = 0) {
    if (int error = seam(flags == AT_REMOVEDIR ? "rmdir" : "unlink", target)) return error;
    return unlinkat(dir.fd, name.c_str(), flags) == 0 || errno == ENOENT ? 0 : errno;
}

// ---- What is where ----

struct Entry {
    bool exists = false;
    struct stat info {};
};

Entry entryAt(int dir_fd, const std::string& name) {
    Entry entry;
    entry.exists = fstatat(dir_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) == 0;
    return entry;
}

// A file as the manifest names it.
struct FileId {
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
};

FileId idOf(const struct stat& info) {
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size)};
}

// True when the entry is the regular file the manifest names.
bool isFile(const FileId& id, const Entry& entry) {
    return id.exists && entry.exists && S_ISREG(entry.info.st_mode) &&
           static_cast<std::uint64_t>(entry.info.st_dev) == id.device &&
           static_cast<std::uint64_t>(entry.info.st_ino) == id.inode;
}

struct Manifest {
    FileId old_files[2];
    FileId new_files[2];
};

std::uint64_t checksum(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

std::string formatManifest(const Manifest& manifest) {
    std::string body = std::string(manifest_heading) + "\n";
    char line[160];
    auto add = [&](const char* name, const char* side, const FileId& id) {
        if (id.exists)
            std::snprintf(line, sizeof line, "%s %s %" PRIu64 " %" PRIu64 " %" PRId64 "\n", name,
                          side, id.device, id.inode, id.size);
        else
            std::snprintf(line, sizeof line, "%s %s none\n", name, side);
        body += line;
    };
    for (int k = 0; k < 2; ++k) {
        add(output_names[k], "old", manifest.old_files[k]);
        add(output_names[k], "new", manifest.new_files[k]);
    }
    std::snprintf(line, sizeof line, "end %016" PRIx64 "\n", checksum(body));
    return body + line;
}

// True when `text` is a whole manifest: every line, the closing checksum.
bool parseManifest(const std::string& text, Manifest& manifest) {
    const std::size_t end_at = text.rfind("\nend ");
    if (end_at == std::string::npos || text.empty() || text.back() != '\n') return false;
    const std::string body = text.substr(0, end_at + 1);
    char sum[17] = {};
    if (std::sscanf(text.c_str() + end_at + 1, "end %16[0-9a-f]", sum) != 1) return false;
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016" PRIx64, checksum(body));
    if (std::string_view(sum) != expected || text.size() != end_at + 1 + 4 + 16 + 1) return false;

    std::istringstream lines(body);
    std::string line;
    if (!std::getline(lines, line) || line != manifest_heading) return false;
    for (int k = 0; k < 2; ++k) {
        for (FileId* id : {&manifest.old_files[k], &manifest.new_files[k]}) {
            const char* side = id == &manifest.old_files[k] ? "old" : "new";
            if (!std::getline(lines, line)) return false;
            std::istringstream words(line);
            std::string name, seen_side, first;
            words >> name >> seen_side >> first;
            if (name != output_names[k] || seen_side != side) return false;
            if (first == "none" && id == &manifest.old_files[k] && words.eof()) {
                *id = FileId{};
                continue;
            }
            std::istringstream numbers(line.substr(name.size() + 1 + seen_side.size() + 1));
            *id = FileId{};
            if (!(numbers >> id->device >> id->inode >> id->size) || !numbers.eof()) return false;
            id->exists = true;
        }
    }
    return !std::getline(lines, line);
}

int writeManifest(const Dir& journal, const Manifest& manifest) {
    const std::string text = formatManifest(manifest);
    if (int error = seam("create", at(journal, manifest_name))) return error;
    FileDescriptor file(openat(journal.fd, manifest_name,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return errno;
    if (int error = seam("write", at(journal, manifest_name))) return error;
    if (write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return errno != 0 ? errno : ENOSPC;
    return flush(file.fd, at(journal, manifest_name));
}

enum class ManifestRead { valid, invalid };

ManifestRead readManifest(int journal_fd, Manifest& manifest) {
    FileDescriptor file(
        openat(journal_fd, manifest_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid() || static_cast<std::size_t>(info.st_size) > manifest_limit)
        return ManifestRead::invalid;
    std::string text(manifest_limit + 1, '\0');
    ssize_t got = read(file.fd, text.data(), text.size());
    if (got < 0) return ManifestRead::invalid;
    text.resize(static_cast<std::size_t>(got));
    return parseManifest(text, manifest) ? ManifestRead::valid : ManifestRead::invalid;
}

// ---- Names ----

std::string oldName(const char* name) {
    return std::string(name) + ".old";
}

std::string restoreName(const char* name) {
    return std::string(name) + ".restore";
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

const char* roleOf(const char* journal_name) {
    if (std::strcmp(journal_name, commit_dir_name) == 0) return "commit";
    if (std::strcmp(journal_name, rollback_dir_name) == 0) return "rollback";
    if (std::strcmp(journal_name, done_dir_name) == 0) return "done";
    return "staging";
}

// ---- Messages ----

// Hard links are what the commit needs of the file system; say so when it has none.
std::string reasonText(int error, bool linking) {
    std::string text = std::strerror(error);
    if (linking && (error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK))
        text +=
            " (the commit keeps the earlier file through a hard link, which this file "
            "system refuses)";
    return text;
}

void reportNotPutInPlace(const DayDirectory& day, const char* name, int error,
                         bool linking = false) {
    std::printf("The output file %s/%s could not be put in place: %s\n", day.path.c_str(), name,
                reasonText(error, linking).c_str());
}

// ---- Journals ----

// Opens a journal directory; an invalid descriptor with `error` set when there is
// none (ENOENT) or when what is at the name is not a directory of this user.
FileDescriptor openJournal(const DayDirectory& day, const char* name, std::string& why_not) {
    FileDescriptor dir(openat(day.dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno != ENOENT)
            why_not = errno == ENOTDIR || errno == ELOOP ? "not a directory" : std::strerror(errno);
        return dir;
    }
    struct stat info {};
    if (fstat(dir.fd, &info) != 0) {
        why_not = std::strerror(errno);
        dir.reset();
    } else if (info.st_uid != geteuid()) {
        why_not = "owned by user id " + std::to_string(info.st_uid) + ", not by this run's (" +
                  std::to_string(geteuid()) + ")";
        dir.reset();
    }
    return dir;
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

// Every journal directory is locked (flock) by the run that made it, through the
// descriptor it keeps until it ends: a run that lost its lock file is still seen
// at work. True when another open of the directory holds that lock; otherwise the
// caller now holds it, for as long as `dir_fd` is open.
bool heldByAnotherRun(int dir_fd) {
    return flock(dir_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Removes what this program puts in a journal directory, the manifest last, then
// the directory itself, and flushes the day's directory. 0 or the first errno.
int removeJournal(const Dir& day, const Dir& journal, const std::string& journal_name) {
    for (const char* name : staged_entry_names)  // the manifest last, and only after the rest
        if (int error = removeEntry(journal, name, at(journal, name))) return error;
    if (int failed = removeEntry(day, journal_name, journal.role, AT_REMOVEDIR)) return failed;
    return flush(day.fd, day.role);
}

// The journal of a settled pair is renamed .sonde-granule.done (and that flushed)
// before anything in it is removed; then it is removed. 0 or the first errno.
int retireJournal(const Dir& day, Dir& journal, std::string& journal_name) {
    if (journal_name != done_dir_name) {
        if (int error = renameEntry(day, journal_name, day, done_dir_name,
                                    std::string(journal.role) + " -> done", RENAME_NOREPLACE)) {
            // The name is taken by something left alone: the pair is settled and
            // flushed, so the journal is removed under its own name, the manifest last.
            return error == EEXIST || error == ENOTEMPTY ? 0 : error;
        }
        journal_name = done_dir_name;
        journal.role = "done";
        if (int error = flush(day.fd, day.role)) return error;
    }
    return 0;
}

struct StepFailure {
    const char* name = nullptr;  // the final name concerned
    int error = 0;
};

// Where each file of the pair is: at its final name, in the journal under its own
// name, as a backup, as a restoring link.
struct Places {
    Entry placed[2], fresh[2], backup[2], spare[2];
};

Places look(const Dir& day, const Dir& journal) {
    Places places;
    for (int k = 0; k < 2; ++k) {
        places.placed[k] = entryAt(day.fd, output_names[k]);
        places.fresh[k] = entryAt(journal.fd, output_names[k]);
        places.backup[k] = entryAt(journal.fd, oldName(output_names[k]));
        places.spare[k] = entryAt(journal.fd, restoreName(output_names[k]));
    }
    return places;
}

// Both new files are at hand: at their final names or in the journal.
bool canRollForward(const Manifest& manifest, const Places& places) {
    for (int k = 0; k < 2; ++k)
        if (!isFile(manifest.new_files[k], places.placed[k]) &&
            !isFile(manifest.new_files[k], places.fresh[k]))
            return false;
    return true;
}

// Every old file is at hand, and a final name that had none holds nothing or the new file.
bool canRollBack(const Manifest& manifest, const Places& places) {
    for (int k = 0; k < 2; ++k) {
        const FileId& old = manifest.old_files[k];
        if (old.exists) {
            if (!isFile(old, places.placed[k]) && !isFile(old, places.backup[k]) &&
                !isFile(old, places.spare[k]))
                return false;
        } else if (places.placed[k].exists && !isFile(manifest.new_files[k], places.placed[k])) {
            return false;  // something else has come to the name: not this commit's to remove
        }
    }
    return true;
}

// Moves the new files the manifest names over the final names (a file in place
// already is skipped), then flushes the day's directory.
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
        if ((failure.error = stepFails(steps[k])) != 0) return false;
        failure.error =
            renameEntry(journal, name, day, name, at(journal, name) + " -> " + at(day, name));
        if (failure.error != 0) return false;
    }
    failure = {index_file_name, flush(day.fd, day.role)};
    return failure.error == 0;
}

// Puts the old files back from their backups; a final name that had no old file
// and holds the new one loses it. Then flushes the day's directory.
bool rollBack(const Dir& day, const Dir& journal, const Manifest& manifest, StepFailure& failure) {
    const CommitStep steps[] = {CommitStep::restore_granule, CommitStep::restore_index};
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        const FileId& old = manifest.old_files[k];
        Places places = look(day, journal);
        failure = {name, stepFails(steps[k])};
        if (failure.error != 0) return false;
        if (!old.exists) {
            if (isFile(manifest.new_files[k], places.placed[k]))
                failure.error = removeEntry(day, name, at(day, name));
            if (failure.error != 0) return false;
            continue;
        }
        if (isFile(old, places.placed[k])) continue;  // the old file is there (again)
        const std::string spare = restoreName(name);
        if (!isFile(old, places.spare[k])) {
            // The backup itself stays until the journal is retired.
            if (!isFile(old, places.backup[k])) {
                failure.error = ENOENT;
                return false;
            }
            failure.error = removeEntry(journal, spare, at(journal, spare));
            if (failure.error == 0)
                failure.error = linkEntry(journal, oldName(name), journal, spare);
            if (failure.error != 0) return false;
        }
        failure.error =
            renameEntry(journal, spare, day, name, at(journal, spare) + " -> " + at(day, name));
        if (failure.error != 0) return false;
    }
    failure = {index_file_name, flush(day.fd, day.role)};
    return failure.error == 0;
}

void reportRetireFailure(const DayDirectory& day, int error) {
    std::printf(
        "The journal of the commit in %s could not be removed: %s. The next run of the day "
        "removes it.\n",
        day.path.c_str(), std::strerror(error));
}

// After a failure past the commit point: turns the commit journal into a roll-back
// journal and restores the old pair. False (with a message) when it could not.
bool rollBackCommit(const DayDirectory& day, Dir& journal, std::string& journal_name,
                    const Manifest& manifest) {
    const Dir day_dir{day.dir.fd, "day"};
    if (stepFails(CommitStep::start_rollback) == 0 &&
        renameEntry(day_dir, journal_name, day_dir, rollback_dir_name, "commit -> rollback",
                    RENAME_NOREPLACE) == 0) {
        journal_name = rollback_dir_name;
        journal.role = "rollback";
        // A failed flush leaves the disk's state unknown (after a crash the name may
        // be the commit's again, and the manifest then decides): nothing more is
        // moved, and the next run settles the pair from the journal, which readers
        // skip meanwhile.
        if (int error = flush(day.dir.fd, "day")) {
            std::printf(
                "The earlier output files of %s could not be restored: the roll-back journal "
                "could not be flushed (%s). The next run of the day settles the pair from the "
                "journal %s/%s.\n",
                day.path.c_str(), std::strerror(error), day.path.c_str(), journal_name.c_str());
            return false;
        }
    }
    StepFailure failure;
    if (!rollBack(day_dir, journal, manifest, failure)) {
        std::printf(
            "The earlier output file %s/%s could not be restored: %s. The next run of the day "
            "settles the pair from the journal %s/%s.\n",
            day.path.c_str(), failure.name, std::strerror(failure.error), day.path.c_str(),
            journal_name.c_str());
        return false;
    }
    if (stepFails(CommitStep::remove_rollback) != 0) return true;
    if (int error = retireJournal(day_dir, journal, journal_name)) {
        reportRetireFailure(day, error);
        return true;
    }
    unlockPair(day);
    if (int error = removeJournal(day_dir, journal, journal_name)) reportRetireFailure(day, error);
    return true;
}

// What a settled journal leaves: the earlier pair, or none.
std::string earlierPair(const Manifest& manifest) {
    if (manifest.old_files[0].exists && manifest.old_files[1].exists)
        return "sonde.nc and Collocation_Info.nc are the earlier pair";
    if (!manifest.old_files[0].exists && !manifest.old_files[1].exists)
        return "the day has no sonde.nc and Collocation_Info.nc, as before";
    return std::string("the day has only its earlier ") +
           (manifest.old_files[0].exists ? granule_file_name : index_file_name) + ", as before";
}

// A journal held by a live run that no longer holds the lock file (a clean-up job
// removed it): this run takes the day for busy and ends, changing nothing.
void sayAnotherRunWorks(DayDirectory& day, const std::string& journal_name) {
    std::printf(
        "Another run of the day works in %s without its lock file (it holds %s): this run ends "
        "and changes nothing.\n",
        day.path.c_str(), journal_name.c_str());
    day.state = DayDirectoryState::busy;
}

// Settles the journal at one of the fixed names. False when the pair is left unsettled.
bool settleJournal(DayDirectory& day, const char* journal_fixed_name, int& removed) {
    std::string why_not;
    FileDescriptor fd = openJournal(day, journal_fixed_name, why_not);
    if (!fd.valid()) {
        if (!why_not.empty())
            std::printf("Left alone: %s/%s is not a journal of this program (%s).\n",
                        day.path.c_str(), journal_fixed_name, why_not.c_str());
        return true;
    }
    if (heldByAnotherRun(fd.fd)) {
        sayAnotherRunWorks(day, journal_fixed_name);
        return false;
    }
    const Dir day_dir{day.dir.fd, "day"};
    Dir journal{fd.fd, roleOf(journal_fixed_name)};
    std::string journal_name = journal_fixed_name;
    Manifest manifest;
    if (readManifest(fd.fd, manifest) != ManifestRead::valid) {
        if (isEmptyDirectory(fd.fd) &&
            removeEntry(day_dir, journal_name, journal.role, AT_REMOVEDIR) == 0) {
            if (int error = flush(day.dir.fd, "day")) {
                // Nothing of the pair depends on it, but a day directory that cannot be
                // flushed is no place for a commit.
                std::printf(
                    "The removal of the empty directory %s/%s could not be flushed: %s. The next "
                    "run of the day removes it if it comes back.\n",
                    day.path.c_str(), journal_fixed_name, std::strerror(error));
                return false;
            }
            ++removed;
            return true;
        }
        std::printf(
            "Left alone: %s/%s holds no valid manifest of a commit, so nothing in it is used or "
            "removed.\n",
            day.path.c_str(), journal_fixed_name);
        return true;
    }

    const bool done = journal_name == done_dir_name;
    const bool forward_first = journal_name == commit_dir_name;
    std::string outcome;
    if (!done) {
        Places places = look(day_dir, journal);
        const bool forward = canRollForward(manifest, places);
        const bool back = canRollBack(manifest, places);
        const char* what = forward_first ? "An interrupted commit" : "An interrupted roll-back";
        StepFailure failure;
        if (forward && (forward_first || !back)) {
            if (!rollForward(day_dir, journal, manifest, failure)) {
                std::printf("%s in %s could not be finished: %s/%s: %s\n", what, day.path.c_str(),
                            day.path.c_str(), failure.name, std::strerror(failure.error));
                return false;
            }
            outcome = std::string(what) + " in " + day.path +
                      " was finished: sonde.nc and Collocation_Info.nc are the pair of the "
                      "interrupted run.";
            if (!forward_first)
                outcome = "An interrupted roll-back in " + day.path +
                          " could not restore the earlier files, so the commit was finished "
                          "instead: sonde.nc and Collocation_Info.nc are the pair of the "
                          "interrupted run.";
        } else if (back) {
            if (!rollBack(day_dir, journal, manifest, failure)) {
                std::printf("%s in %s could not be finished: %s/%s: %s\n", what, day.path.c_str(),
                            day.path.c_str(), failure.name, std::strerror(failure.error));
                return false;
            }
            outcome = std::string(what) + " in " + day.path +
                      (forward_first ? " was rolled back: " : " was finished: ") +
                      earlierPair(manifest) + ".";
        } else {
            std::printf(
                "%s in %s cannot be settled: neither the new nor the earlier files are all in "
                "place or in %s/%s, which is left alone.\n",
                what, day.path.c_str(), day.path.c_str(), journal_fixed_name);
            return false;
        }
    }
    int error = retireJournal(day_dir, journal, journal_name);
    if (error == 0) error = removeJournal(day_dir, journal, journal_name);
    if (!outcome.empty()) std::printf("%s\n", outcome.c_str());
    if (error != 0) {
        reportRetireFailure(day, error);
        return false;
    }
    if (done) ++removed;
    return true;
}

// Why an entry at a staging name is not removed, or "" when it is a staging
// directory of this user that no live run holds (then locked through `dir`).
std::string whyLeftAlone(const DayDirectory& day, const std::string& name, FileDescriptor& dir) {
    Entry entry = entryAt(day.dir.fd, name);
    if (S_ISLNK(entry.info.st_mode)) return "a symbolic link";
    if (!S_ISDIR(entry.info.st_mode)) return "not a directory";
    std::string why_not;
    dir = openJournal(day, name.c_str(), why_not);
    if (!dir.valid()) return why_not.empty() ? std::strerror(ENOENT) : why_not;
    if (heldByAnotherRun(dir.fd)) return "in use by another run of the day";
    return "";
}

// Removes the staging directories of killed runs (made before their commit point,
// so no final name depends on them) and the temporaries of earlier versions; only
// directories and regular files of this user that no live run holds, never
// through a link. What is left alone at a staging name is named on one line.
int removeStaleJournals(const DayDirectory& day) {
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(openat(day.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());  // the line names them in one order
    const Dir day_dir{day.dir.fd, "day"};
    int removed = 0;
    std::string left_alone;
    for (const std::string& name : names) {
        if (isStagingName(name)) {
            if (!entryAt(day.dir.fd, name).exists) continue;  // gone meanwhile
            FileDescriptor stale;
            std::string why = whyLeftAlone(day, name, stale);
            if (why.empty()) {
                if (int error = removeJournal(day_dir, {stale.fd, "staging"}, name))
                    why = std::string("not removed: ") + std::strerror(error);
                else
                    ++removed;
            }
            if (!why.empty()) left_alone += (left_alone.empty() ? "" : ", ") + name + " (" + why + ")";
        } else if (isOldTemporaryName(name)) {
            Entry old = entryAt(day.dir.fd, name);
            if (old.exists && S_ISREG(old.info.st_mode) && old.info.st_uid == geteuid() &&
                unlinkat(day.dir.fd, name.c_str(), 0) == 0)
                ++removed;
        }
    }
    if (!left_alone.empty())
        std::printf("Left alone in %s: %s.\n", day.path.c_str(), left_alone.c_str());
    return removed;
}

}  // namespace

int createStaging(const DayDirectory& day, Staging& staging, std::string& detail) {
    for (int attempt = 0; attempt < staging_attempts; ++attempt) {
        const std::string name = staging_prefix + randomPart(attempt) + staging_suffix;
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
        struct stat named {};
        if (heldByAnotherRun(dir.fd) ||
            fstatat(day.dir.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != info.st_dev || named.st_ino != info.st_ino)
            continue;
        staging.path_prefix = "/proc/self/fd/" + std::to_string(dir.fd) + "/";
        staging.dir = std::move(dir);
        staging.name = name;
        noteStaging(staging.dir.fd, staging.name.c_str());

        struct stat through {};
        if (stat(staging.path_prefix.c_str(), &through) != 0 || through.st_dev != info.st_dev ||
            through.st_ino != info.st_ino) {
            detail = path + ": cannot be reached through /proc/self/fd";
            discardStaging(day, staging);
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

void discardStaging(const DayDirectory& day, Staging& staging) {
    if (!staging.dir.valid()) return;
    InterruptsHeld held;
    // Made before any commit point: what is left of it (a removal lost with an
    // unflushed directory) is no part of a pair, and the next run removes it.
    if (int error = removeJournal({day.dir.fd, "day"}, {staging.dir.fd, "staging"}, staging.name))
        std::printf(
            "The temporary files of this run in %s/%s could not be removed: %s. The next run of "
            "the day removes them.\n",
            day.path.c_str(), staging.name.c_str(), std::strerror(error));
    noteStagingGone();
    staging.dir.reset();
    staging.name.clear();
}

bool commitPair(DayDirectory& day, Staging& staging) {
    const Dir day_dir{day.dir.fd, "day"};
    Dir journal{staging.dir.fd, "staging"};
    auto give_up = [&](const char* name, int error, bool linking = false) {
        reportNotPutInPlace(day, name, error, linking);
        discardStaging(day, staging);
        return false;
    };
    Manifest manifest;

    // 1. Both new files on disk.
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        FileDescriptor file(openat(staging.dir.fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || fstat(file.fd, &info) != 0) return give_up(name, errno);
        if (!S_ISREG(info.st_mode)) return give_up(name, EINVAL);
        manifest.new_files[k] = idOf(info);
        if (int error = flush(file.fd, at(journal, name))) return give_up(name, error);
    }

    // 2. Backups of the old files. A final name held by a directory, or an old file
    // that cannot be linked (immutable, a mount point, no hard links on this file
    // system), stops the commit here, with nothing replaced.
    for (int k = 0; k < 2; ++k) {
        Entry placed = entryAt(day.dir.fd, output_names[k]);
        if (placed.exists && S_ISDIR(placed.info.st_mode)) return give_up(output_names[k], EISDIR);
    }
    if (int error = stepFails(CommitStep::link_backups)) return give_up(granule_file_name, error);
    for (int k = 0; k < 2; ++k) {
        const char* name = output_names[k];
        if (!entryAt(day.dir.fd, name).exists) continue;
        const std::string old = oldName(name);
        if (int error = linkEntry(day_dir, name, journal, old)) {
            if (error == ENOENT) continue;  // gone meanwhile: there is no old file
            return give_up(name, error, true);
        }
        Entry backup = entryAt(staging.dir.fd, old);
        if (!backup.exists || !S_ISREG(backup.info.st_mode)) return give_up(name, EINVAL);
        manifest.old_files[k] = idOf(backup.info);
    }

    // 3. The manifest, and the journal with all it holds, on disk.
    if (int error = writeManifest(journal, manifest)) return give_up(granule_file_name, error);
    if (int error = flush(staging.dir.fd, journal.role)) return give_up(granule_file_name, error);

    // 4. The commit point, with the interrupting signals held until the pair is
    // settled one way or the other. One that came before it ends the run here.
    InterruptsHeld held;
    yieldToPendingInterrupt();
    std::string detail;
    if (!keepDayLock(day, detail)) {
        const std::string day_name = day.path.substr(day.path.rfind('/') + 1);
        std::printf(
            "%s\nThis run lost the lock of %s, so it may not be the day's only run: sonde.nc and "
            "Collocation_Info.nc of %s were not replaced.\n",
            detail.c_str(), day.path.c_str(), day_name.c_str());
        discardStaging(day, staging);
        return false;
    }
    if (int error = lockPair(day, pair_lock_wait_seconds)) {
        std::printf("%s/%s: readers kept the pair lock for %d seconds\n", day.path.c_str(),
                    lock_file_name, pair_lock_wait_seconds);
        return give_up(granule_file_name, error);
    }
    int error = stepFails(CommitStep::commit);
    if (error == 0)
        error = renameEntry(day_dir, staging.name, day_dir, commit_dir_name, "staging -> commit",
                            RENAME_NOREPLACE);
    if (error != 0) {
        unlockPair(day);
        std::printf("%s\n", pathReason(day.path + "/" + commit_dir_name, error).c_str());
        return give_up(granule_file_name, error);
    }
    FileDescriptor commit_dir = std::move(staging.dir);
    staging.name.clear();
    noteStagingGone();
    journal = {commit_dir.fd, "commit"};
    std::string journal_name = commit_dir_name;

    // 5. The new files over the final names.
    StepFailure failure{granule_file_name, flush(day.dir.fd, "day")};
    if (failure.error == 0 && rollForward(day_dir, journal, manifest, failure)) {
        noteOutputsReplaced();
        // 6. The pair is settled; what is left is tidying up, which the next run of
        // the day finishes if this one cannot.
        if (stepFails(CommitStep::remove_commit) == 0) {
            if (int retire = retireJournal(day_dir, journal, journal_name)) {
                reportRetireFailure(day, retire);
            } else {
                unlockPair(day);
                if (int removal = removeJournal(day_dir, journal, journal_name))
                    reportRetireFailure(day, removal);
            }
        }
        unlockPair(day);
        return true;
    }
    reportNotPutInPlace(day, failure.name, failure.error);
    rollBackCommit(day, journal, journal_name, manifest);
    unlockPair(day);
    return false;
}

bool recoverDay(DayDirectory& day) {
    InterruptsHeld held;
    if (int error = lockPair(day, pair_lock_wait_seconds)) {
        std::printf("%s/%s: the pair lock could not be taken: %s\n", day.path.c_str(),
                    lock_file_name, error == EAGAIN ? "readers kept it" : std::strerror(error));
        return false;
    }
    int removed = 0;
    bool settled = true;
    for (const char* name : {done_dir_name, rollback_dir_name, commit_dir_name})
        if (settled) settled = settleJournal(day, name, removed);
    unlockPair(day);
    if (!settled) return false;
    removed += removeStaleJournals(day);
    if (removed > 0)
        std::printf("Removed %d temporaries of interrupted runs from %s.\n", removed,
                    day.path.c_str());
    return true;
}

}  // namespace sonde
