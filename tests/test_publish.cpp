// Publishing a day's outputs: the day's directory and its lock, the all-or-nothing
// commit of the pair with its recovery, the staging directory's names, the
// signal handler, and the checks of the day arguments. The commit is exercised on
// small plain files: the protocol does not look inside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver/day_arguments.h"
#include "publish/day_directory.h"
#include "publish/interrupt.h"
#include "publish/pair_commit.h"
#include "tests/publish_fixtures.h"
#include "tests/support.h"

namespace sonde {
namespace {

using test::inChild;

// The expected messages below spell the day out as 20240115, so they hold as long as test_day is
// that day.
constexpr const char* day_name = test::test_day;

// A working directory holding out.dir; the day's directory is opened from it.
using Workplace = test::DayPlace;

// Stages a new pair of plain files, as a run does with its two netCDF files.
void stageNewPair(const DayDirectory& day, Staging& staging) {
    std::string detail;
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails at its
    // next check.
    ASSERT_EQ(createStaging(day, staging, detail), 0) << detail;
    // The files get their final names inside the staging directory. Their texts are what
    // place.pair() later shows, joined by " + ", so a mixed pair can be told from an old or a new
    // one.
    writeText(stagingPath(staging, granule_file_name), "new granule");
    writeText(stagingPath(staging, index_file_name), "new index");
}

// ---------------------------------------------------------------------------
// The day's directory and its lock.

TEST(DayDirectory, MadeWithTheUsualModeAndLockedUntilReleasedTheLockFileStays) {
    // The three masks give directory modes 0755, 0700 and 0775, and lock file modes 0644, 0600 and
    // 0644.
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        Workplace place;
        mode_t previous = umask(mask);
        DayDirectory day = place.open();
        // The mask belongs to the whole process. It is put back before the first ASSERT, which
        // could otherwise leave the test with the mask still changed for the tests after it.
        umask(previous);
        ASSERT_EQ(day.state, DayDirectoryState::usable) << day.detail;
        EXPECT_EQ(day.path, place.out_dir + "/" + day_name);
        struct stat info {
        }, lock{};
        ASSERT_EQ(stat(place.day_dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0777u & ~mask);  // as mkdir(1) makes it
        ASSERT_EQ(stat(place.final(lock_file_name).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 0777, 0644u & ~mask);  // readers lock it for reading
        releaseDayDirectory(day);
        // namesIn leaves the lock file out of its result, which is why the set is empty here and
        // the file is looked up separately below.
        EXPECT_EQ(namesIn(place.day_dir), std::set<std::string>{});
        struct stat after {};
        ASSERT_EQ(stat(place.final(lock_file_name).c_str(), &after), 0) << "the lock file stays";
        // The same inode shows that the file was not removed and made again. If a release deleted
        // it, one run could hold a lock on the deleted file while another locked a new file of the
        // same name, and both would believe they own the day.
        EXPECT_EQ(after.st_ino, lock.st_ino);
    }
}

TEST(DayDirectory, SecondRunOfTheDaySeesTheLockAndTheHoldersPid) {
    Workplace place;
    test::LockHolder holder(place);
    ASSERT_TRUE(holder.opened);
    const std::set<std::string> before = namesIn(place.day_dir);

    // The day is busy, so the caller gets the holder's pid and no open directory: there is no
    // descriptor through which it could change anything.
    DayDirectory second = place.open();
    EXPECT_EQ(second.state, DayDirectoryState::busy);
    EXPECT_EQ(second.holder_pid, holder.pid);
    EXPECT_FALSE(second.dir.valid());
    EXPECT_EQ(namesIn(place.day_dir), before);  // changes nothing

    holder.release();
    // The holder ended without releasing (as a killed run does): the lock went with it.
    DayDirectory third = place.open();
    EXPECT_EQ(third.state, DayDirectoryState::usable) << third.detail;
}

// Two outcomes are told apart. A missing out.dir is unavailable; something of the wrong kind at
// out.dir, at the day's name or at the lock file's name is refused. In each case the detail names
// the path at fault and no directory is left open.
TEST(DayDirectory, WhatIsNotARealDirectoryOfThisUserIsRefused) {
    struct Case {
        const char* label;
        // Prepares the place before the day is opened.
        void (*make)(const Workplace&);
        DayDirectoryState state;
        // Just the end is compared, as the front of the path is a temporary directory that differs
        // from run to run.
        const char* detail_end;
    };
    const Case cases[] = {
        {"symbolic link to a directory",
         [](const Workplace& place) {
             mkdir(place.root.file("elsewhere").c_str(), 0700);
             symlink(place.root.file("elsewhere").c_str(), place.day_dir.c_str());
         },
         DayDirectoryState::refused, "/20240115: a symbolic link, not a directory"},
        {"dangling symbolic link",
         [](const Workplace& place) {
             symlink(place.root.file("nowhere").c_str(), place.day_dir.c_str());
         },
         DayDirectoryState::refused, "/20240115: a symbolic link, not a directory"},
        {"regular file", [](const Workplace& place) { writeText(place.day_dir, "x"); },
         DayDirectoryState::refused, "/20240115: Not a directory"},
        {"out.dir missing", [](const Workplace& place) { rmdir(place.out_dir.c_str()); },
         DayDirectoryState::unavailable, "/out.dir: No such file or directory"},
        {"out.dir a file",
         [](const Workplace& place) {
             rmdir(place.out_dir.c_str());
             writeText(place.out_dir, "x");
         },
         DayDirectoryState::refused, "/out.dir: Not a directory"},
        {"symbolic link at the lock file's name",
         [](const Workplace& place) {
             mkdir(place.day_dir.c_str(), 0700);
             writeText(place.root.file("victim"), "victim");
             symlink(place.root.file("victim").c_str(), place.final(lock_file_name).c_str());
         },
         DayDirectoryState::refused, "/.sonde-granule.lock: a symbolic link, not a lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Workplace place;
        c.make(place);
        DayDirectory day = place.open();
        EXPECT_EQ(day.state, c.state);
        EXPECT_TRUE(day.detail.ends_with(c.detail_end)) << day.detail;
        EXPECT_FALSE(day.dir.valid());
        // A lock file in the link's target would mean that the link had been followed before it
        // was refused.
        EXPECT_FALSE(test::pathExists(place.root.file("elsewhere/" + std::string(lock_file_name))));
        // Only the lock file case makes the victim. Its text must survive, so the lock file may
        // not be opened through the link in a way that empties or changes it.
        if (test::pathExists(place.root.file("victim"))) {
            EXPECT_EQ(readFile(place.root.file("victim")), "victim");
        }
    }
}

TEST(DayDirectory, DirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
    Workplace place;
    // Mode 0777 would let any user write here, so the refusal has to come from the owner check and
    // not from a lack of permission.
    mkdir(place.day_dir.c_str(), 0777);
    ASSERT_EQ(chown(place.day_dir.c_str(), 65534, 65534), 0);
    DayDirectory day = place.open();
    EXPECT_EQ(day.state, DayDirectoryState::refused);
    EXPECT_TRUE(day.detail.ends_with("/20240115: owned by user id 65534, not by this run's (0)"))
        << day.detail;
    EXPECT_EQ(namesIn(place.day_dir), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// The commit of the pair.

TEST(PairCommit, NewPairReplacesOldOrNoneAndNothingElseIsLeft) {
    // The commit has to work with and without files at the final names: with none there is nothing
    // to back up. In both cases a stranger's file in the same directory keeps its content.
    for (bool with_old : {false, true}) {
        SCOPED_TRACE(with_old ? "over an old pair" : "no old pair");
        Workplace place;
        if (with_old) place.placeOldPair();
        // Does nothing if placeOldPair has already made the directory; without an old pair it is
        // needed for the file written next.
        std::filesystem::create_directories(place.day_dir);
        writeText(place.final("quicklook.png"), "someone else's");
        DayDirectory day = place.open();
        ASSERT_EQ(day.state, DayDirectoryState::usable);
        Staging staging;
        stageNewPair(day, staging);
        EXPECT_TRUE(commitPair(day, staging));
        EXPECT_EQ(place.pair(), "new granule + new index");
        releaseDayDirectory(day);
        EXPECT_EQ(namesIn(place.day_dir),
                  (std::set<std::string>{"Collocation_Info.nc", "quicklook.png", "sonde.nc"}));
        EXPECT_EQ(readFile(place.final("quicklook.png")), "someone else's");
    }
}

using test::kill_step_cases;
using test::killAtStep;
using KillStepCase = test::KillStepCase;

// After a commit that was killed or failed: either the same pair as before, or
// the new one, or a commit in progress that recovery settles.
void expectRecoveredPair(const Workplace& place, bool with_old, bool new_pair) {
    // Opens the day as the next run would. This must succeed although the earlier run ended
    // abruptly, since recovery works under the lock of an open day directory.
    DayDirectory next = place.open();
    ASSERT_EQ(next.state, DayDirectoryState::usable) << next.detail;
    EXPECT_TRUE(recoverDay(next));
    const std::string old_pair = with_old ? "old granule + old index" : "(none) + (none)";
    // new_pair is the outcome the case prescribes: rolled forward to the new files, or back to
    // what was there before, which may be no files at all.
    EXPECT_EQ(place.pair(), new_pair ? "new granule + new index" : old_pair);
    releaseDayDirectory(next);
    std::set<std::string> left = namesIn(place.day_dir);
    // Takes the two outputs out so that whatever remains is a leftover. With no old pair and a
    // roll-back they are absent, and erasing an absent name does nothing.
    left.erase(granule_file_name);
    left.erase(index_file_name);
    EXPECT_EQ(left, std::set<std::string>{}) << "temporaries or journal left after recovery";
}

// A child process runs the commit and is killed by the hook at the given step, so no destructor or
// cleanup code runs. The parent then looks at the directory as found and lets recovery settle it.
// Each step is tried with and without an old pair, because the backups differ.
TEST(PairCommit, KilledAtEachStepTheNextRunSettlesThePair) {
    for (const KillStepCase& c : kill_step_cases) {
        for (bool with_old : {false, true}) {
            SCOPED_TRACE(std::string(c.label) +
                         (with_old ? ", over an old pair" : ", no old pair"));
            Workplace place;
            if (with_old) place.placeOldPair();
            // Set before the child starts, as the child works on its own copy of the parent's
            // memory. The hook itself is installed in the child, so the parent's commits stay
            // undisturbed.
            test::kill_step = c.step;
            test::ChildEnd child = inChild([&] {
                DayDirectory day = place.open();
                Staging staging;
                stageNewPair(day, staging);
                test::hooks.commit_step = killAtStep;
                commitPair(day, staging);
                // Reached when the hook did not fire. The child then ends normally and the SIGKILL
                // check below fails, so a step that is no longer visited is noticed.
                _exit(0);
            });
            ASSERT_EQ(child.signal, SIGKILL);
            // Before recovery a mixed pair is only ever seen with the commit directory beside it.
            std::string seen = place.pair();
            // Mixed means that a new file stands beside an old or an absent one, as in "new
            // granule + old index" or "new granule + (none)". A reader may meet this state, and
            // the commit directory is what tells the next run to settle it.
            bool mixed =
                seen.find("new") != std::string::npos &&
                (seen.find("old") != std::string::npos || seen.find("none") != std::string::npos);
            if (mixed) {
                EXPECT_TRUE(test::pathExists(place.final(commit_dir_name))) << seen;
            }
            expectRecoveredPair(place, with_old, c.new_pair);
        }
    }
}

// The step to fail and its errno are kept in globals, because a hook is handed nothing but the
// step. A hook that returns 0 lets the step go ahead; any other value is taken as the errno of a
// failed step.
int fail_at_errno = 0;
CommitStep fail_at;
int failAtStep(CommitStep step) {
    // Lets one commit both fail and be killed: the failure at fail_at starts the roll-back, and a
    // kill_step within the roll-back then ends the process.
    if (step == test::kill_step) raise(SIGKILL);
    return step == fail_at ? fail_at_errno : 0;
}

// Here the process survives and commitPair has to undo its own work. recoverDay is not called
// before the directory is checked, so the old pair must be back and the staging and commit
// directories gone by the time the commit returns and the lock is released.
TEST(PairCommit, FailedStepLeavesTheOldPairAndNoJournal) {
    for (const KillStepCase& c : kill_step_cases) {
        if (c.step == CommitStep::remove_commit) continue;  // the pair is in place by then
        for (bool with_old : {false, true}) {
            SCOPED_TRACE(std::string(c.label) +
                         (with_old ? ", over an old pair" : ", no old pair"));
            Workplace place;
            if (with_old) place.placeOldPair();
            DayDirectory day = place.open();
            Staging staging;
            stageNewPair(day, staging);
            fail_at = c.step;
            fail_at_errno = EIO;
            // Unlike failAtStep, this hook ignores test::kill_step. An earlier test may have left
            // that set, and a kill here would end the test program itself, as this commit does not
            // run in a child.
            test::hooks.commit_step = [](CommitStep step) {
                return step == fail_at ? fail_at_errno : 0;
            };
            testing::internal::CaptureStdout();
            EXPECT_FALSE(commitPair(day, staging));
            std::string output = testing::internal::GetCapturedStdout();
            // The hook is in this process, not in a child, and would make later commits fail if it
            // stayed.
            test::hooks.commit_step = nullptr;
            EXPECT_NE(output.find("could not be put in place: Input/output error"),
                      std::string::npos)
                << output;
            EXPECT_EQ(place.pair(), with_old ? "old granule + old index" : "(none) + (none)");
            releaseDayDirectory(day);
            std::set<std::string> left = namesIn(place.day_dir);
            left.erase(granule_file_name);
            left.erase(index_file_name);
            EXPECT_EQ(left, std::set<std::string>{});
        }
    }
}

TEST(PairCommit, RollBackKilledAtEachStepIsFinishedByTheNextRun) {
    // Killed before the commit directory became a roll-back directory, the next run
    // rolls the commit forward (when it can): a consistent pair either way.
    const KillStepCase rollback_steps[] = {
        {CommitStep::start_rollback, "before the roll-back starts", true},
        {CommitStep::restore_granule, "before the granule is restored", false},
        {CommitStep::restore_index, "before the index file is restored", false},
        {CommitStep::remove_rollback, "before the roll-back directory is removed", false},
    };
    // The commit fails at move_index, when the granule has been replaced and the index file has
    // not, and is then killed on its way back. At start_rollback the journal still describes a
    // commit, so the next run finishes it and the new pair stands. From restore_granule on, the
    // journal describes a roll-back, and the next run completes that, giving the old pair or none.
    for (const KillStepCase& c : rollback_steps) {
        for (bool with_old : {false, true}) {
            SCOPED_TRACE(std::string(c.label) +
                         (with_old ? ", over an old pair" : ", no old pair"));
            const CommitStep step = c.step;
            Workplace place;
            if (with_old) place.placeOldPair();
            test::kill_step = step;
            fail_at = CommitStep::move_index;  // the second rename fails: roll back
            // An errno other than the EIO used above; the outcome depends on the step that failed
            // and not on its error.
            fail_at_errno = EPERM;
            test::ChildEnd child = inChild([&] {
                DayDirectory day = place.open();
                Staging staging;
                stageNewPair(day, staging);
                test::hooks.commit_step = failAtStep;
                commitPair(day, staging);
                _exit(0);
            });
            ASSERT_EQ(child.signal, SIGKILL);
            expectRecoveredPair(place, with_old, c.new_pair);
        }
    }
}

// A rename cannot put a file over a directory, so the index file could not be placed. The granule
// comes first in the commit, and its old text shows that the obstacle was found before the first
// rename and not by a failure halfway.
TEST(PairCommit, FinalNameHeldByADirectoryStopsBeforeAnythingIsReplaced) {
    Workplace place;
    place.placeOldPair();
    std::filesystem::remove(place.final(index_file_name));
    mkdir(place.final(index_file_name).c_str(), 0700);
    DayDirectory day = place.open();
    Staging staging;
    stageNewPair(day, staging);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(commitPair(day, staging));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The output file " + place.day_dir +
                  "/Collocation_Info.nc could not be put in place: Is a directory\n");
    EXPECT_EQ(readFile(place.final(granule_file_name)), "old granule");
    releaseDayDirectory(day);
    // Both names are still there, with Collocation_Info.nc being the directory. The staging
    // directory is gone without a call to recoverDay.
    EXPECT_EQ(namesIn(place.day_dir), (std::set<std::string>{"Collocation_Info.nc", "sonde.nc"}));
}

// ---------------------------------------------------------------------------
// Temporaries: names that cannot be hijacked, leftovers removed under the lock.

std::string numberedName(int attempt) {
    // Attempt 10 gives "test0010", eight characters like the random part of a real name. The
    // buffer has room for more digits than the 100 attempts need.
    char text[16];
    std::snprintf(text, sizeof text, "test%04d", attempt);
    return text;
}

TEST(Staging, PlantedLinksAtEveryNameARunCanTryAreNeverFollowed) {
    // With 10 links, attempts 0 to 9 hit a taken name and attempt 10 succeeds as test0010. With
    // 100, attempts 0 to 99 are all taken and staging has to give up with a message, leaving the
    // old pair in place.
    for (int planted : {10, 100}) {  // some names, then every name a run tries
        SCOPED_TRACE(planted);
        Workplace place;
        place.placeOldPair();
        writeText(place.root.file("victim"), "victim");
        mkdir(place.root.file("victim_dir").c_str(), 0700);
        std::filesystem::create_directories(place.day_dir);
        std::vector<std::string> links;
        for (int attempt = 0; attempt < planted; ++attempt) {
            std::string name = staging_prefix + numberedName(attempt) + staging_suffix;
            // Links to a file and to a directory take turns. Following the first kind could
            // overwrite the victim; following the second could put the staged files into
            // victim_dir.
            const std::string target = place.root.file(attempt % 2 == 0 ? "victim" : "victim_dir");
            ASSERT_EQ(symlink(target.c_str(), place.final(name.c_str()).c_str()), 0);
            links.push_back(name);
        }
        // Links at the fixed names of the protocol and at the old predictable names.
        for (std::string name :
             {std::string(rollback_dir_name),
              std::string(".sonde.nc.") + std::to_string(getpid()) + ".tmp",
              std::string(".Collocation_Info.nc.") + std::to_string(getpid()) + ".tmp"}) {
            ASSERT_EQ(symlink(place.root.file("victim").c_str(), place.final(name.c_str()).c_str()),
                      0);
            links.push_back(name);
        }
        // Makes the names predictable, so that the links can stand at the very names the run is
        // going to try.
        test::hooks.staging_name = numberedName;
        DayDirectory day = place.open();
        ASSERT_EQ(day.state, DayDirectoryState::usable);
        testing::internal::CaptureStdout();
        // Recovery meets the links too, before staging does. It must neither follow nor delete
        // them, and finding them is not a failure.
        EXPECT_TRUE(recoverDay(day));
        Staging staging;
        std::string detail;
        bool staged = createStaging(day, staging, detail) == 0;
        std::string output = testing::internal::GetCapturedStdout();
        // Put back before the first ASSERT, so that a failure here does not leave later tests with
        // numbered names.
        test::hooks.staging_name = nullptr;
        if (planted < 100) {
            ASSERT_TRUE(staged) << output;
            EXPECT_EQ(staging.name, staging_prefix + numberedName(planted) + staging_suffix);
            writeText(stagingPath(staging, granule_file_name), "new granule");
            writeText(stagingPath(staging, index_file_name), "new index");
            EXPECT_TRUE(commitPair(day, staging));
            EXPECT_EQ(place.pair(), "new granule + new index");
        } else {
            EXPECT_FALSE(staged);
            EXPECT_EQ(detail,
                      place.day_dir + "/.sonde-granule.*.tmp: no free name in 100 attempts");
            EXPECT_EQ(place.pair(), "old granule + old index");
        }
        EXPECT_EQ(readFile(place.root.file("victim")), "victim");
        EXPECT_EQ(namesIn(place.root.file("victim_dir")), std::set<std::string>{});
        for (const std::string& name : links) {
            struct stat info {};
            // lstat looks at the link itself. With stat, a link replaced by a regular file would
            // go unnoticed.
            EXPECT_EQ(lstat(place.final(name.c_str()).c_str(), &info), 0) << name;
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
        }
        releaseDayDirectory(day);
    }
}

// The link takes the name the commit directory needs. Recovery reports it and still returns true,
// since an entry that is not a journal leaves nothing to settle. The commit then fails with "File
// exists" before it touches the outputs.
TEST(Staging, LinkAtTheCommitNameStopsTheCommitBeforeAnythingIsReplaced) {
    Workplace place;
    place.placeOldPair();
    writeText(place.root.file("victim"), "victim");
    ASSERT_EQ(symlink(place.root.file("victim").c_str(), place.final(commit_dir_name).c_str()), 0);
    DayDirectory day = place.open();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(recoverDay(day));  // not this program's: left alone
    Staging staging;
    stageNewPair(day, staging);
    EXPECT_FALSE(commitPair(day, staging));
    // The first sentence comes from recovery. The two after it belong to the commit: one names the
    // path that was taken, the other the output that could not be replaced.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Left alone: " + place.day_dir +
                  "/.sonde-granule.commit is not a journal of this program (not a "
                  "directory).\n" +
                  place.day_dir + "/.sonde-granule.commit: File exists\nThe output file " +
                  place.day_dir + "/sonde.nc could not be put in place: File exists\n");
    releaseDayDirectory(day);
    EXPECT_EQ(place.pair(), "old granule + old index");
    EXPECT_EQ(readFile(place.root.file("victim")), "victim");
    // The link is still there, and the run's own staging directory has been removed by the failed
    // commit.
    EXPECT_EQ(namesIn(place.day_dir),
              (std::set<std::string>{"Collocation_Info.nc", "sonde.nc", commit_dir_name}));
}

TEST(Staging, NamesAreRandomAndPrivate) {
    Workplace place;
    DayDirectory day = place.open();
    std::set<std::string> names;
    for (int k = 0; k < 20; ++k) {
        Staging staging;
        std::string detail;
        ASSERT_EQ(createStaging(day, staging, detail), 0);
        struct stat info {};
        // The mode is read from the open descriptor, so it is that of the directory the run really
        // works in, whatever stands at its name. With 0700, other users can neither list it nor
        // put files into it.
        ASSERT_EQ(fstat(staging.dir.fd, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(staging.name.size(), std::string(".sonde-granule.12345678.tmp").size());
        names.insert(staging.name);
        // Discarded before the next one is made, so no two exist at once. The names then differ
        // because they are random, and not because a taken name was avoided.
        discardStaging(day, staging);
    }
    EXPECT_EQ(names.size(), 20u);
    releaseDayDirectory(day);
    EXPECT_EQ(namesIn(place.day_dir), std::set<std::string>{});
}

// Builds a directory with four entries that recovery must remove and six that it must keep.
// Removal goes by the exact form of the name and by the kind of entry: a similar name is not
// enough, and neither is a fitting name on a symbolic link.
TEST(Staging, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
    Workplace place;
    place.placeOldPair();
    // Two runs killed while writing, one with its backups already linked.
    for (int k = 0; k < 2; ++k) {
        test::ChildEnd child = inChild([&] {
            // The child opens the day without calling recoverDay, so the second one leaves the
            // first one's staging directory where it is.
            DayDirectory day = place.open();
            Staging staging;
            stageNewPair(day, staging);
            if (k == 1) {
                // Killed just before the commit step, when the backups are already linked into the
                // staging directory but nothing has been replaced.
                test::kill_step = CommitStep::commit;
                test::hooks.commit_step = killAtStep;
                commitPair(day, staging);
            }
            // Ends the first child. The second one is killed inside commitPair and does not get
            // here.
            raise(SIGKILL);
        });
        ASSERT_EQ(child.signal, SIGKILL);
    }
    // Temporaries of earlier versions of the program, and look-alikes that are not ours.
    writeText(place.final(".sonde.nc.4242.tmp"), "old temporary");
    writeText(place.final(".Collocation_Info.nc.4243.tmp"), "old temporary");
    writeText(place.final(".sonde.nc.x42.tmp"), "not a temporary");
    writeText(place.final(".sonde-granule.notes"), "not a temporary");
    mkdir(place.final(".sonde-granule.UPPER.tmp").c_str(), 0700);
    writeText(place.root.file("victim"), "victim");
    symlink(place.root.file("victim").c_str(), place.final(".sonde.nc.77.tmp").c_str());
    // Two outputs, two staging directories, two old temporaries, two look-alike files, one
    // look-alike directory and one link: 10 entries before recovery.
    EXPECT_EQ(namesIn(place.day_dir).size(), 2u + 2u + 2u + 2u + 1u + 1u);

    DayDirectory day = place.open();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(recoverDay(day));
    // The four are the two staging directories and the two old temporaries, 4242 and 4243. A
    // directory counts as one, whatever it holds.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Removed 4 temporaries of interrupted runs from " + place.day_dir + ".\n");
    releaseDayDirectory(day);
    // Of the entries kept, .sonde.nc.77.tmp has the form of an old temporary but is a symbolic
    // link. The others do not have the form: x42 is not a number and UPPER is in capitals.
    EXPECT_EQ(namesIn(place.day_dir),
              (std::set<std::string>{"Collocation_Info.nc", "sonde.nc", ".sonde.nc.x42.tmp",
                                     ".sonde-granule.notes", ".sonde-granule.UPPER.tmp",
                                     ".sonde.nc.77.tmp"}));
    EXPECT_EQ(place.pair(), "old granule + old index");
    EXPECT_EQ(readFile(place.root.file("victim")), "victim");
}

// ---------------------------------------------------------------------------
// Signals.

struct SignalCase {
    const char* label;
    int signal_number;
    CommitStep raise_at;  // the signal is raised by the hook before this step
    bool replaced;        // the outputs were replaced before the run ended
};

const SignalCase signal_cases[] = {
    // Before the commit point: the run's staging directory goes, the old pair stays.
    {"SIGTERM before the backups", SIGTERM, CommitStep::link_backups, false},
    {"SIGINT before the backups", SIGINT, CommitStep::link_backups, false},
    {"SIGHUP before the backups", SIGHUP, CommitStep::link_backups, false},
    // Held during the commit: it is finished first, then the run ends.
    {"SIGTERM between the renames", SIGTERM, CommitStep::move_index, true},
};

// Kept in globals for the hook, like fail_at above, and set before the child starts.
int raise_signal = 0;
CommitStep raise_at;
int raiseAtStep(CommitStep step) {
    if (step == raise_at) raise(raise_signal);
    // A return of 0 lets the commit go on, which matters when the signal is held: the step after
    // it has to be carried out as usual.
    return 0;
}

// The child runs the usual order of a run: handlers, day directory, staging, commit. The hook
// raises the signal from within the commit, so its moment is exact and needs no timing. The parent
// then checks the exit status, the text printed, the pair and the names left.
TEST(Interrupt, SignalRemovesTheRunsTemporariesSaysSoAndEndsWith128PlusItsNumber) {
    for (const SignalCase& c : signal_cases) {
        SCOPED_TRACE(c.label);
        Workplace place;
        place.placeOldPair();
        // Outside the day's directory, so that the file does not show up among the names checked
        // at the end.
        std::string capture = place.root.file("stdout");
        raise_signal = c.signal_number;
        raise_at = c.raise_at;
        test::ChildEnd child = inChild([&] {
            // 99 is none of the statuses expected below, so a failed redirection cannot pass for
            // an interrupted run.
            if (std::freopen(capture.c_str(), "w", stdout) == nullptr) _exit(99);
            installInterruptHandlers(day_name);
            // Output to a file is held in a buffer by default, and _exit does not write it out.
            // The line has to reach the file all the same, and ahead of the message about the
            // signal.
            std::printf("a line of the transcript\n");
            DayDirectory day = place.open();
            // Called once the directory is open and before anything is staged, so that a signal
            // from then on finds the descriptor noted.
            noteDayDirectory(day.dir.fd);
            Staging staging;
            stageNewPair(day, staging);
            test::hooks.commit_step = raiseAtStep;
            commitPair(day, staging);
            _exit(0);
        });
        // The child ends by exiting, not by dying of the signal: 143 for SIGTERM (15), 130 for
        // SIGINT (2) and 129 for SIGHUP (1).
        EXPECT_EQ(child.status, 128 + c.signal_number);
        const char* name = c.signal_number == SIGTERM  ? "SIGTERM"
                           : c.signal_number == SIGINT ? "SIGINT"
                                                       : "SIGHUP";
        // The message must agree with the directory. Once the pair has been replaced, a text
        // saying that it was not would mislead whoever decides on a rerun.
        EXPECT_EQ(readFile(capture),
                  std::string("a line of the transcript\n\nInterrupted by ") + name +
                      (c.replaced ? " after sonde.nc and Collocation_Info.nc of 20240115 were "
                                    "replaced.\n"
                                  : ": sonde.nc and Collocation_Info.nc of 20240115 were not "
                                    "replaced.\n"));
        EXPECT_EQ(place.pair(), c.replaced ? "new granule + new index" : "old granule + old index");
        EXPECT_EQ(namesIn(place.day_dir),
                  (std::set<std::string>{"Collocation_Info.nc", "sonde.nc"}));
    }
}

// ---------------------------------------------------------------------------
// Day arguments.

std::vector<char*> argv(std::vector<std::string>& args) {
    // Builds what main receives. The pointers lead into the strings of args, so args must outlive
    // the result and not be changed while it is in use.
    std::vector<char*> pointers;
    // Static, so that the pointer to the program name stays valid after the return.
    static char program[] = "sonde-granule";
    pointers.push_back(program);
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return pointers;
}

RunArguments parse(std::vector<std::string> args) {
    std::vector<char*> pointers = argv(args);
    // The closing null pointer is not counted: three arguments give five pointers and an argc of
    // 4.
    return parseRunArguments(static_cast<int>(pointers.size()) - 1, pointers.data());
}

TEST(DayArguments, BadDaysAreNamed) {
    for (const test::BadArgumentsCase& c : test::bad_arguments_cases) {
        RunArguments arguments = parse(c.args);
        // The error text is compared in full, as it is what tells the user which day is wrong.
        EXPECT_FALSE(arguments.valid) << c.error;
        EXPECT_EQ(arguments.error, c.error);
    }
}

TEST(DayArguments, GoodDaysNeighboursAndStrict) {
    // 2024 is a leap year, so February 29 lies between these neighbours and there is no warning.
    RunArguments plain = parse({"20240228", "20240229", "20240301"});
    EXPECT_TRUE(plain.valid);
    EXPECT_FALSE(plain.strict);
    EXPECT_EQ(plain.day_to_process, 20240229);
    EXPECT_EQ(plain.day_text, "20240229");
    EXPECT_EQ(plain.warnings, std::vector<std::string>{});

    RunArguments year_end = parse({"--strict", "20231231", "20240101", "20240102"});
    EXPECT_TRUE(year_end.valid);
    EXPECT_TRUE(year_end.strict);
    EXPECT_EQ(year_end.warnings, std::vector<std::string>{});
    // The option is accepted after the days as well as before them.
    EXPECT_TRUE(parse({"20230227", "20230228", "20230301", "--strict"}).strict);

    // Neighbours that are not adjacent give one warning each, and the run stays valid. The days
    // still count as in order, since a day equal to its neighbour is not outside the two.
    RunArguments far = parse({"20240110", "20240115", "20240115"});
    EXPECT_TRUE(far.valid);
    EXPECT_EQ(far.warnings,
              (std::vector<std::string>{
                  "Warning: DAY_BEFORE 20240110 is not the day before 20240115 (20240114); it is "
                  "only printed.",
                  "Warning: DAY_AFTER 20240115 is not the day after 20240115 (20240116); it is "
                  "only printed."}));

    RunArguments two = parse({"20240114", "20240115"});
    EXPECT_FALSE(two.valid);
    EXPECT_EQ(two.error, "");  // the usage line alone
}

// Days out of order: DAY_TO_PROCESS not between the other two. The warning names the
// day processed and the call for the middle day, the one most likely meant.
TEST(DayArguments, DaysOutOfOrderNameTheDayMeant) {
    // The arguments are in the order before, to process, after. For 20240115, 20240114, 20240116
    // the sorted days are 14, 15 and 16, so the warning suggests a run for the 15th.
    struct Case {
        std::vector<std::string> args;
        const char* warning;  // empty: in order
    };
    const Case cases[] = {
        {{"20240115", "20240114", "20240116"},
         "Warning: DAY_TO_PROCESS 20240114 is not between DAY_BEFORE 20240115 and DAY_AFTER "
         "20240116: this run makes the granule of 20240114. For 20240115 run: sonde-granule "
         "20240114 20240115 20240116"},
        {{"20240114", "20240116", "20240115"},
         "Warning: DAY_TO_PROCESS 20240116 is not between DAY_BEFORE 20240114 and DAY_AFTER "
         "20240115: this run makes the granule of 20240116. For 20240115 run: sonde-granule "
         "20240114 20240115 20240116"},
        {{"20231231", "20240102", "20240101"},
         "Warning: DAY_TO_PROCESS 20240102 is not between DAY_BEFORE 20231231 and DAY_AFTER "
         "20240101: this run makes the granule of 20240102. For 20240101 run: sonde-granule "
         "20231231 20240101 20240102"},
        {{"20240301", "20240228", "20240229"},
         "Warning: DAY_TO_PROCESS 20240228 is not between DAY_BEFORE 20240301 and DAY_AFTER "
         "20240229: this run makes the granule of 20240228. For 20240229 run: sonde-granule "
         "20240228 20240229 20240301"},
        // Reversed, or equal to a neighbour: between them, only the neighbour warnings.
        {{"20240116", "20240115", "20240114"}, ""},
        {{"20240115", "20240115", "20240116"}, ""},
    };
    for (const Case& c : cases) {
        RunArguments arguments = parse(c.args);
        EXPECT_TRUE(arguments.valid) << c.args[1];
        // An empty warning in the table stands for days in order; its first character is then the
        // terminating zero.
        EXPECT_EQ(arguments.days_out_of_order, *c.warning != '\0') << c.args[1];
        if (*c.warning != '\0') {
            // The whole list is compared: days out of order give this one warning, without the two
            // about the neighbours beside it.
            EXPECT_EQ(arguments.warnings, std::vector<std::string>{c.warning});
            // The warning does not change what is done: the day processed is still the second
            // argument as given.
            EXPECT_EQ(arguments.day_text, c.args[1]);
        }
    }
}

// The month lengths are checked as well as the digits: April has no 31st and there is no month 13.
// dayAfter takes a signed number of days, so -1 gives the day before, across the end of a month
// and the leap day.
TEST(DayArguments, CalendarRules) {
    EXPECT_TRUE(isCalendarDay("20000229"));   // divisible by 400
    EXPECT_FALSE(isCalendarDay("19000229"));  // by 100 only
    EXPECT_TRUE(isCalendarDay("20240229"));
    EXPECT_FALSE(isCalendarDay("20240431"));
    EXPECT_TRUE(isCalendarDay("99991231"));
    EXPECT_FALSE(isCalendarDay("20241301"));
    EXPECT_EQ(dayAfter("20240229", 1), "20240301");
    EXPECT_EQ(dayAfter("20240301", -1), "20240229");
    EXPECT_EQ(dayAfter("20231231", 1), "20240101");
}

}  // namespace
}  // namespace sonde
