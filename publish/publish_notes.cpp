// The transcript's lines of the notes of pair_commit.h: the one place where what
// a commit or a recovery did is put into words.
#include <cerrno>
#include <cstring>

#include "publish/pair_commit.h"

namespace sonde {

namespace {

// Hard links are what the commit needs of the file system; say so when it has none.
std::string reasonText(int error, bool linking) {
    std::string text = std::strerror(error);
    if (linking && (error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK))
        text +=
            " (the commit keeps the earlier file through a hard link, which this file "
            "system refuses)";
    return text;
}

std::string earlierText(EarlierPair earlier) {
    switch (earlier) {
        case EarlierPair::both:
            return "sonde.nc and Collocation_Info.nc are the earlier pair";
        case EarlierPair::none:
            return "the day has no sonde.nc and Collocation_Info.nc, as before";
        case EarlierPair::granule_only:
            return std::string("the day has only its earlier ") + granule_file_name + ", as before";
        case EarlierPair::index_only:
            return std::string("the day has only its earlier ") + index_file_name + ", as before";
    }
    return {};
}

}  // namespace

std::string noteLine(const std::string& day_path, const PublishNote& note) {
    const std::string& path = day_path;
    const std::string journal = path + "/" + note.journal;
    const std::string reason = note.error != 0 ? std::strerror(note.error) : "";
    const std::string what = note.rollback ? "An interrupted roll-back" : "An interrupted commit";
    switch (note.kind) {
        case NoteKind::not_put_in_place:
            return "The output file " + path + "/" + note.name +
                   " could not be put in place: " + reasonText(note.error, note.linking);
        case NoteKind::journal_not_removed:
            return "The journal of the commit in " + path + " could not be removed: " + reason +
                   ". The next run of the day removes it.";
        case NoteKind::rollback_not_flushed:
            return "The earlier output files of " + path +
                   " could not be restored: the roll-back journal could not be flushed (" + reason +
                   "). The next run of the day settles the pair from the journal " + journal + ".";
        case NoteKind::not_restored:
            return "The earlier output file " + path + "/" + note.name +
                   " could not be restored: " + reason +
                   ". The next run of the day settles the pair from the journal " + journal + ".";
        case NoteKind::not_a_journal:
            return "Left alone: " + journal + " is not a journal of this program (" + note.detail +
                   ").";
        case NoteKind::empty_not_flushed:
            return "The removal of the empty directory " + journal +
                   " could not be flushed: " + reason +
                   ". The next run of the day removes it if it comes back.";
        case NoteKind::no_valid_manifest:
            return "Left alone: " + journal +
                   " holds no valid manifest of a commit, so nothing in it is used or removed.";
        case NoteKind::not_finished:
            return what + " in " + path + " could not be finished: " + path + "/" + note.name +
                   ": " + reason;
        case NoteKind::finished:
            if (note.rollback)
                return "An interrupted roll-back in " + path +
                       " could not restore the earlier files, so the commit was finished "
                       "instead: sonde.nc and Collocation_Info.nc are the pair of the "
                       "interrupted run.";
            return "An interrupted commit in " + path +
                   " was finished: sonde.nc and Collocation_Info.nc are the pair of the "
                   "interrupted run.";
        case NoteKind::rolled_back:
            return what + " in " + path +
                   (note.rollback ? " was finished: " : " was rolled back: ") +
                   earlierText(note.earlier) + ".";
        case NoteKind::cannot_settle:
            return what + " in " + path +
                   " cannot be settled: neither the new nor the earlier files are all in place "
                   "or in " +
                   journal + ", which is left alone.";
        case NoteKind::another_run_works:
            return "Another run of the day works in " + path + " without its lock file (it holds " +
                   note.journal + "): this run ends and changes nothing.";
        case NoteKind::left_alone:
            return "Left alone in " + path + ": " + note.detail + ".";
        case NoteKind::temporaries_removed:
            return "Removed " + std::to_string(note.count) +
                   " temporaries of interrupted runs from " + path + ".";
        case NoteKind::staging_not_removed:
            return "The temporary files of this run in " + journal +
                   " could not be removed: " + reason + ". The next run of the day removes them.";
        case NoteKind::lock_not_kept:
            return note.detail;
        case NoteKind::lock_lost:
            return "This run lost the lock of " + path +
                   ", so it may not be the day's only run: sonde.nc and Collocation_Info.nc of " +
                   note.name + " were not replaced.";
        case NoteKind::lock_lost_after:
            return "This run lost the lock of " + path +
                   " after its commit point, where no other run touches its journal: sonde.nc "
                   "and Collocation_Info.nc of " +
                   note.name + " were replaced by its pair all the same.";
        case NoteKind::pair_lock_kept:
            return path + "/" + lock_file_name + ": readers kept the pair lock for " +
                   std::to_string(note.count) + " seconds";
        case NoteKind::pair_lock_not_taken:
            return path + "/" + lock_file_name + ": the pair lock could not be taken: " +
                   (note.error == EAGAIN ? std::string("readers kept it") : reason);
        case NoteKind::commit_name_taken:
            return pathReason(path + "/" + commit_dir_name, note.error);
    }
    return {};
}

}  // namespace sonde
