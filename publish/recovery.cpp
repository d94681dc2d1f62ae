// Recovery: what the next run of a day does with what an interrupted run left,
// by the rows of the state table in pair_commit.h.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "publish/interrupt.h"
#include "publish/journal.h"

namespace sonde {

namespace {

// What the final names hold once a journal has rolled the pair back.
EarlierPair earlierPair(const Manifest& manifest) {
    const bool granule = manifest.old_files[0].exists, index = manifest.old_files[1].exists;
    if (granule && index) return EarlierPair::both;
    if (!granule && !index) return EarlierPair::none;
    return granule ? EarlierPair::granule_only : EarlierPair::index_only;
}

// S2 and S3: settles the pair by the manifest, forward first from the commit
// name, back first from the roll-back name; a direction is taken only when every
// file it needs is at hand. False (with a note) when the pair is left unsettled.
bool settlePair(const Dir& day, const Dir& journal, const FoundJournal& found,
                const std::string& name, PublishNotes& notes) {
    const bool rollback = found.state == JournalState::rollback;
    const Places places = look(day, journal);
    const bool forward = canRollForward(found.manifest, places);
    const bool back = canRollBack(found.manifest, places);
    StepFailure failure;
    if (forward && (!rollback || !back)) {
        if (!rollForward(day, journal, found.manifest, failure)) {
            notes.push_back({.kind = NoteKind::not_finished,
                             .name = failure.name,
                             .error = failure.error,
                             .rollback = rollback});
            return false;
        }
        notes.push_back({.kind = NoteKind::finished, .rollback = rollback});
        return true;
    }
    if (back) {
        if (!rollBack(day, journal, found.manifest, failure)) {
            notes.push_back({.kind = NoteKind::not_finished,
                             .name = failure.name,
                             .error = failure.error,
                             .rollback = rollback});
            return false;
        }
        notes.push_back({.kind = NoteKind::rolled_back,
                         .rollback = rollback,
                         .earlier = earlierPair(found.manifest)});
        return true;
    }
    notes.push_back({.kind = NoteKind::cannot_settle, .journal = name, .rollback = rollback});
    return false;
}

// Settles what is at one of the fixed journal names. False (with a note) when the
// pair is left unsettled, or another live run holds the journal (day.state busy).
bool settleJournal(DayDirectory& day, const std::string& name, const PublishHooks& hooks,
                   PublishNotes& notes, int& removed) {
    FoundJournal found = classifyJournal(day, name);
    const Dir day_dir{day.dir.fd, "day", &hooks};
    Dir journal{found.dir.fd, roleOf(name), &hooks};
    std::string journal_name = name;
    switch (found.state) {
        case JournalState::none:     // S0: nothing to do
        case JournalState::staging:  // (never at a fixed name)
            return true;
        case JournalState::foreign:  // S6: left alone, says so
            notes.push_back(
                {.kind = NoteKind::not_a_journal, .journal = name, .detail = found.why_foreign});
            return true;
        case JournalState::live:  // live: a run that lost its lock file; this one ends
            notes.push_back({.kind = NoteKind::another_run_works, .journal = name});
            day.state = DayDirectoryState::busy;
            return false;
        case JournalState::empty:  // S5, empty: removed
            if (removeEntry(day_dir, name, journal.role, AT_REMOVEDIR) == 0) {
                if (int error = flushDirectory(day_dir)) {
                    // Nothing of the pair depends on it, but a day directory that cannot
                    // be flushed is no place for a commit.
                    notes.push_back(
                        {.kind = NoteKind::empty_not_flushed, .journal = name, .error = error});
                    return false;
                }
                ++removed;
                return true;
            }
            [[fallthrough]];             // not empty any more: as S5 without a manifest
        case JournalState::no_manifest:  // S5: left alone, says so
            notes.push_back({.kind = NoteKind::no_valid_manifest, .journal = name});
            return true;
        case JournalState::commit:    // S2: rolls forward; a new file in neither place: back
        case JournalState::rollback:  // S3: rolls back; a backup in no place: forward
        case JournalState::done: {    // S4: removed, the manifest last
            PublishNotes outcome;
            if (found.state != JournalState::done &&
                !settlePair(day_dir, journal, found, name, outcome)) {
                notes.insert(notes.end(), outcome.begin(), outcome.end());
                return false;
            }
            int error = retireJournal(day_dir, journal, journal_name);
            if (error == 0) error = removeJournal(day_dir, journal, journal_name);
            notes.insert(notes.end(), outcome.begin(), outcome.end());
            if (error != 0) {
                notes.push_back({.kind = NoteKind::journal_not_removed, .error = error});
                return false;
            }
            if (found.state == JournalState::done) ++removed;
            return true;
        }
    }
    return true;
}

// Why an entry at a staging name is left alone, in the words of the one line
// that names them; "" for S1, a staging directory to remove.
std::string whyLeftAlone(const FoundJournal& found) {
    switch (found.state) {
        case JournalState::live:
            return "in use by another run of the day";
        case JournalState::foreign:
            return found.symbolic_link ? "a symbolic link" : found.why_foreign;
        default:
            return "";
    }
}

// S1: removes the staging directories of killed runs (made before their commit
// point, so no final name depends on them) and the temporaries of earlier
// versions; only directories and regular files of this user that no live run
// holds, never through a link. What is left alone at a staging name is named on
// one line.
int removeStaleJournals(const DayDirectory& day, const PublishHooks& hooks, PublishNotes& notes) {
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(openat(day.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());  // the line names them in one order
    const Dir day_dir{day.dir.fd, "day", &hooks};
    int removed = 0;
    std::string left_alone;
    for (const std::string& name : names) {
        if (isStagingName(name)) {
            const FoundJournal found = classifyJournal(day, name);
            if (found.state == JournalState::none) continue;  // gone meanwhile
            std::string why = whyLeftAlone(found);
            if (found.state == JournalState::staging) {
                if (int error = removeJournal(day_dir, {found.dir.fd, "staging", &hooks}, name))
                    why = std::string("not removed: ") + std::strerror(error);
                else
                    ++removed;
            }
            if (!why.empty())
                left_alone += (left_alone.empty() ? "" : ", ") + name + " (" + why + ")";
        } else if (isOldTemporaryName(name)) {
            Entry old = entryAt(day.dir.fd, name);
            if (old.exists && S_ISREG(old.info.st_mode) && old.info.st_uid == geteuid() &&
                unlinkat(day.dir.fd, name.c_str(), 0) == 0)
                ++removed;
        }
    }
    if (!left_alone.empty()) notes.push_back({.kind = NoteKind::left_alone, .detail = left_alone});
    return removed;
}

}  // namespace

bool recoverDay(DayDirectory& day, PublishNotes& notes, const PublishHooks& hooks) {
    InterruptsHeld held;
    if (int error = lockPair(day, pair_lock_wait_seconds)) {
        notes.push_back({.kind = NoteKind::pair_lock_not_taken, .error = error});
        return false;
    }
    int removed = 0;
    bool settled = true;
    for (const char* name : {done_dir_name, rollback_dir_name, commit_dir_name})
        if (settled) settled = settleJournal(day, name, hooks, notes, removed);
    unlockPair(day);
    if (!settled) return false;
    removed += removeStaleJournals(day, hooks, notes);
    if (removed > 0) notes.push_back({.kind = NoteKind::temporaries_removed, .count = removed});
    return true;
}

}  // namespace sonde
