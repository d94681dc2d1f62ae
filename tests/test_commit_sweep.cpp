// The commit and its recovery, system call by system call: the order of the
// flushes, and a sweep that makes each call of a commit fail (EIO) and kills the
// run at each later call, then lets the next run settle the day, which may itself
// fail and be killed. The pair is always the earlier one or the new one, never
// missing, never mixed, and every line the runs print about it is true.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "publish/day_directory.h"
#include "publish/pair_commit.h"
#include "tests/publish_fixtures.h"
#include "tests/support.h"

namespace sonde {
namespace {

const std::string old_pair = "old granule + old index";
const std::string new_pair = "new granule + new index";
const std::string no_pair = "(none) + (none)";

// In a tmpfs when there is one: thousands of commits, each with its flushes.
const char* sweepBase() {
    struct stat info {};
    return stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "/tmp";
}

struct Place : test::DayPlace {
    explicit Place(bool with_old) : DayPlace(sweepBase()) {
        std::filesystem::create_directories(day_dir);
        if (with_old) placeOldPair();
    }
    // Anything but the pair (and the lock file).
    std::set<std::string> journals() const {
        std::set<std::string> names = namesIn(day_dir);
        names.erase(granule_file_name);
        names.erase(index_file_name);
        return names;
    }
};

// ---- The seam: a record of the calls, one failure, one kill ----

std::vector<std::string> calls;
int fail_call = -1;         // the index of the call that fails with EIO; -1: none
int second_fail_call = -1;  // and of a second one; -1: none
int kill_call = -1;         // the index of the call before which the run is killed; -1: none

int recordCall(const char* call, const std::string& target) {
    const int index = static_cast<int>(calls.size());
    calls.push_back(std::string(call) + " " + target);
    if (index == kill_call) raise(SIGKILL);
    return index == fail_call || index == second_fail_call ? EIO : 0;
}

void resetSeam(int fail, int kill, int second_fail = -1) {
    calls.clear();
    fail_call = fail;
    second_fail_call = second_fail;
    kill_call = kill;
    test::hooks.system_call = recordCall;
}

// Stages the new pair and commits it, in this process; returns commitPair's result.
bool stageAndCommit(const Place& place) {
    DayDirectory day = place.open();
    Staging staging;
    std::string detail;
    if (createStaging(day, staging, detail) != 0) return false;
    writeText(stagingPath(staging, granule_file_name), "new granule");
    writeText(stagingPath(staging, index_file_name), "new index");
    return commitPair(day, staging);
}

bool recover(const Place& place) {
    DayDirectory day = place.open();
    return day.state == DayDirectoryState::usable && recoverDay(day);
}

// ---- Flushes in order ----

// The calls of a commit and of each way of recovering, as the protocol in
// pair_commit.h orders them. Every fsync stands where the state table puts it.
const std::vector<std::string> journal_removal(const char* role) {
    std::vector<std::string> steps;
    for (const char* name : staged_entry_names)
        steps.push_back(std::string("unlink ") + role + "/" + name);
    steps.push_back(std::string("rmdir ") + role);
    steps.push_back("fsync day");
    return steps;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::string> new_files_flushed = {
    "fsync staging/sonde.nc",
    "fsync staging/Collocation_Info.nc",
};
const std::vector<std::string> backups_linked = {
    "link day/sonde.nc -> staging/sonde.nc.old",
    "link day/Collocation_Info.nc -> staging/Collocation_Info.nc.old",
};
const std::vector<std::string> manifest_and_commit_point = {
    "create staging/journal",
    "write staging/journal",
    "fsync staging/journal",
    "fsync staging",
    "rename staging -> commit",  // the commit point
    "fsync day",
};
const std::vector<std::string> moved_in = {
    "rename commit/sonde.nc -> day/sonde.nc",
    "rename commit/Collocation_Info.nc -> day/Collocation_Info.nc",
    "fsync day",
};
const std::vector<std::string> retired_after_commit = {"rename commit -> done", "fsync day"};

struct FlushCase {
    const char* label;
    bool with_old;
    CommitStep kill_at;  // the commit is killed before this step (remove_rollback: not killed)
    CommitStep fail_at;  // and this step fails (link_backups: none)
    std::vector<std::string> commit_calls;    // the commit's calls up to its end or kill
    std::vector<std::string> recovery_calls;  // the next run's recovery
};

int flush_kill_step = -1, flush_fail_step = -1;
int stepSeam(CommitStep step) {
    if (static_cast<int>(step) == flush_kill_step) raise(SIGKILL);
    return static_cast<int>(step) == flush_fail_step ? EIO : 0;
}

// Writes each call down before it is made (a kill loses none) in $SONDE_CALL_LOG.
int logCall(const char* call, const std::string& target) {
    std::FILE* file = std::fopen(getenv("SONDE_CALL_LOG"), "a");
    std::fprintf(file, "%s %s\n", call, target.c_str());
    std::fclose(file);
    return 0;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> all;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        all.push_back(text.substr(start, end - start));
    return all;
}

TEST(CommitFlushes, EachFlushStandsWhereTheProtocolPutsIt) {
    const int none = -1;
    const std::vector<FlushCase> cases = {
        {"commit over an earlier pair",
         true,
         CommitStep::remove_rollback,
         CommitStep::link_backups,
         joined({new_files_flushed, backups_linked, manifest_and_commit_point, moved_in,
                 retired_after_commit, journal_removal("done")}),
         {}},
        {"commit of a first pair",
         false,
         CommitStep::remove_rollback,
         CommitStep::link_backups,
         joined({new_files_flushed, manifest_and_commit_point, moved_in, retired_after_commit,
                 journal_removal("done")}),
         {}},
        {"roll-forward by the next run", true, CommitStep::move_index, CommitStep::link_backups,
         joined({new_files_flushed,
                 backups_linked,
                 manifest_and_commit_point,
                 {"rename commit/sonde.nc -> day/sonde.nc"}}),
         joined({{"rename commit/Collocation_Info.nc -> day/Collocation_Info.nc", "fsync day",
                  "rename commit -> done", "fsync day"},
                 journal_removal("done")})},
        {"roll-back in the run",
         true,
         CommitStep::remove_rollback,
         CommitStep::move_index,
         joined({new_files_flushed,
                 backups_linked,
                 manifest_and_commit_point,
                 {"rename commit/sonde.nc -> day/sonde.nc", "rename commit -> rollback",
                  "fsync day", "unlink rollback/sonde.nc.restore",
                  "link rollback/sonde.nc.old -> rollback/sonde.nc.restore",
                  "rename rollback/sonde.nc.restore -> day/sonde.nc", "fsync day",
                  "rename rollback -> done", "fsync day"},
                 journal_removal("done")}),
         {}},
        {"roll-back by the next run", true, CommitStep::restore_index, CommitStep::move_index,
         joined({new_files_flushed,
                 backups_linked,
                 manifest_and_commit_point,
                 {"rename commit/sonde.nc -> day/sonde.nc", "rename commit -> rollback",
                  "fsync day", "unlink rollback/sonde.nc.restore",
                  "link rollback/sonde.nc.old -> rollback/sonde.nc.restore",
                  "rename rollback/sonde.nc.restore -> day/sonde.nc"}}),
         joined({{"fsync day", "rename rollback -> done", "fsync day"}, journal_removal("done")})},
        {"roll-back of a first pair by the next run", false, CommitStep::restore_index,
         CommitStep::move_index,
         joined({new_files_flushed,
                 manifest_and_commit_point,
                 {"rename commit/sonde.nc -> day/sonde.nc", "rename commit -> rollback",
                  "fsync day", "unlink day/sonde.nc"}}),
         joined({{"fsync day", "rename rollback -> done", "fsync day"}, journal_removal("done")})},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.label);
        Place place(c.with_old);
        flush_kill_step = c.kill_at == CommitStep::remove_rollback ? none : int(c.kill_at);
        flush_fail_step = c.fail_at == CommitStep::link_backups ? none : int(c.fail_at);
        const std::string log = place.root.file("calls");
        setenv("SONDE_CALL_LOG", log.c_str(), 1);
        test::inChild([&] {
            test::hooks.system_call = logCall;
            test::hooks.commit_step = stepSeam;
            std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
            (void)quiet;
            stageAndCommit(place);
        });
        EXPECT_EQ(linesOf(readFile(log)), c.commit_calls);
        writeText(log, "");
        test::inChild([&] {
            test::hooks.system_call = logCall;
            std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
            (void)quiet;
            recover(place);
        });
        EXPECT_EQ(linesOf(readFile(log)), c.recovery_calls);
        EXPECT_EQ(place.journals(), std::set<std::string>{});
    }
}

// ---- Messages ----

int link_errno = 0;
int refuseLinks(const char* call, const std::string&) {
    return std::string(call) == "link" ? link_errno : 0;
}

TEST(CommitMessages, AFileSystemWithoutHardLinksIsNamedAsTheNeed) {
    for (int error : {EPERM, EOPNOTSUPP}) {
        Place place(true);
        link_errno = error;
        const std::string capture = place.root.file("output");
        test::ChildEnd end = test::inChild([&] {
            if (std::freopen(capture.c_str(), "w", stdout) == nullptr) _exit(99);
            test::hooks.system_call = refuseLinks;
            const bool committed = stageAndCommit(place);
            std::fflush(stdout);
            _exit(committed ? 0 : 1);
        });
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(readFile(capture),
                  "The output file " + place.day_dir +
                      "/sonde.nc could not be put in place: " + std::strerror(error) +
                      " (the commit keeps the earlier file through a hard link, which this file "
                      "system refuses)\n");
        EXPECT_EQ(place.pair(), old_pair);
        EXPECT_EQ(place.journals(), std::set<std::string>{});
    }
}

// ---- The sweep ----

// What a run printed and how it ended.
struct Outcome {
    bool killed = false;
    bool committed = false;  // commitPair or recoverDay returned true
    std::string output;
    int calls = 0;  // system calls made through the seam
};

// Runs `body` (a commit or a recovery) in a child with call `fail` failing and a
// kill before call `kill`.
// With `second_fail`, that call fails too. The calls made are kept in the file "calls".
template <typename Body>
Outcome runSwept(const Place& place, int fail, int kill, Body body, int second_fail = -1) {
    const std::string capture = place.root.file("output");
    const std::string count = place.root.file("count");
    std::remove(capture.c_str());
    test::ChildEnd end = test::inChild([&] {
        if (std::freopen(capture.c_str(), "w", stdout) == nullptr) _exit(99);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        resetSeam(fail, kill, second_fail);
        bool result = body();
        std::string made;
        for (const std::string& call : calls) made += call + "\n";
        writeText(place.root.file("calls"), made);
        writeText(count, std::to_string(calls.size()));
        _exit(result ? 0 : 1);
    });
    Outcome outcome;
    outcome.killed = end.signal == SIGKILL;
    outcome.committed = end.status == 0;
    outcome.output = readFile(capture);
    if (!outcome.killed) outcome.calls = std::stoi(readFile(count));
    return outcome;
}

bool says(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

// The pair a recovery's lines say it left, or "" when they say nothing about it.
std::string saidByRecovery(const std::string& output, bool with_old) {
    if (says(output, "are the pair of the interrupted run")) return new_pair;
    if (says(output, "are the earlier pair") || says(output, "as before"))
        return with_old ? old_pair : no_pair;
    return "";
}

struct SweepCounts {
    int commits = 0, recoveries = 0;
};

// The day after a commit that was failed and killed: recovered, perhaps failed and
// killed in turn, then recovered again. Checks the pair at every step.
void settleAndCheck(const Place& place, bool with_old, const std::string& after_commit,
                    int recovery_fail, int recovery_kill, SweepCounts& counts) {
    const std::string earlier = with_old ? old_pair : no_pair;
    Outcome first = runSwept(place, recovery_fail, recovery_kill, [&] { return recover(place); });
    ++counts.recoveries;
    std::string pair = place.pair();
    EXPECT_TRUE(pair == earlier || pair == new_pair || !place.journals().empty())
        << "a mixed or missing pair without a journal: " << pair;
    if (!first.killed && first.committed) {
        std::string said = saidByRecovery(first.output, with_old);
        if (!said.empty()) {
            EXPECT_EQ(pair, said) << first.output;
        }
        if (recovery_fail < 0) {
            EXPECT_EQ(place.journals(), std::set<std::string>{});
        }
    }
    Outcome second = runSwept(place, -1, -1, [&] { return recover(place); });
    ++counts.recoveries;
    EXPECT_TRUE(second.committed) << second.output;
    pair = place.pair();
    EXPECT_TRUE(pair == earlier || pair == new_pair) << pair;
    if (!after_commit.empty()) {
        EXPECT_EQ(pair, after_commit) << "what the commit said";
    }
    std::string said = saidByRecovery(second.output, with_old);
    if (!said.empty()) {
        EXPECT_EQ(pair, said) << second.output;
    }
    EXPECT_EQ(place.journals(), std::set<std::string>{}) << second.output;
}

TEST(CommitSweep, EachCallFailedThenKilledAtEachLaterCallLeavesOneWholePair) {
    SweepCounts counts;
    for (bool with_old : {true, false}) {
        SCOPED_TRACE(with_old ? "over an earlier pair" : "a first pair");
        // The calls of an undisturbed commit.
        int commit_calls = 0;
        {
            Place place(with_old);
            commit_calls = runSwept(place, -1, -1, [&] { return stageAndCommit(place); }).calls;
            ASSERT_GT(commit_calls, 20);
        }
        const std::string earlier = with_old ? old_pair : no_pair;
        for (int fail = -1; fail < commit_calls; ++fail) {
            for (int kill = fail + 1; kill <= commit_calls; ++kill) {
                const bool killed = kill < commit_calls;
                SCOPED_TRACE("call " + std::to_string(fail) + " fails, killed before call " +
                             (killed ? std::to_string(kill) : std::string("none")));
                Place place(with_old);
                Outcome commit = runSwept(place, fail, killed ? kill : -1,
                                          [&] { return stageAndCommit(place); });
                ++counts.commits;
                const std::string pair = place.pair();
                // What the commit said is true at once.
                std::string promised;
                if (!commit.killed && commit.committed) {
                    EXPECT_EQ(pair, new_pair) << commit.output;
                    promised = new_pair;
                } else if (!commit.killed) {
                    EXPECT_TRUE(says(commit.output, "could not be put in place")) << commit.output;
                    if (!says(commit.output, "could not be restored")) {
                        EXPECT_EQ(pair, earlier) << commit.output;
                        promised = earlier;
                    }
                }
                // The next run settles the day, undisturbed or itself failed and killed
                // (a few points, when the commit left a journal to settle).
                const bool journal = !place.journals().empty();
                settleAndCheck(place, with_old, promised, -1, -1, counts);
                if (!journal || fail >= 0) continue;
                for (int recovery_fail = -1; recovery_fail < 12; recovery_fail += 6)
                    for (int recovery_kill = recovery_fail + 1; recovery_kill < 14;
                         recovery_kill += 4) {
                        SCOPED_TRACE("recovery: call " + std::to_string(recovery_fail) +
                                     " fails, killed before call " + std::to_string(recovery_kill));
                        Place again(with_old);
                        runSwept(again, fail, kill, [&] { return stageAndCommit(again); });
                        settleAndCheck(again, with_old, promised, recovery_fail, recovery_kill,
                                       counts);
                    }
            }
        }
    }
    std::printf("Sweep: %d commits and %d recoveries\n", counts.commits, counts.recoveries);
}

// The index of the first call `text` at or after `from`; -1 when there is none.
int callIndex(const std::vector<std::string>& made, const std::string& text, int from = 0) {
    for (int k = from; k < static_cast<int>(made.size()); ++k)
        if (made[static_cast<std::size_t>(k)] == text) return k;
    return -1;
}

// A commit rolls back after a failure past its commit point (each call that can
// fail there), and the flush after its journal's rename to .sonde-granule.rollback
// fails too. The run stops there, fails, says that the next run settles the pair,
// and leaves the journal. The next run, failed at each of its calls and killed
// before each later one (or not), then the run after it, leave one whole pair
// and say which.
TEST(CommitSweep, AFailedFlushOfTheRollBackThenAKillAtEachLaterCall) {
    SweepCounts counts;
    int runs = 0;
    for (bool with_old : {true, false}) {
        SCOPED_TRACE(with_old ? "over an earlier pair" : "a first pair");
        std::vector<std::string> undisturbed;
        {
            Place place(with_old);
            runSwept(place, -1, -1, [&] { return stageAndCommit(place); });
            undisturbed = linesOf(readFile(place.root.file("calls")));
        }
        const int commit_point = callIndex(undisturbed, "rename staging -> commit");
        const int retired = callIndex(undisturbed, "rename commit -> done");
        ASSERT_GT(commit_point, 0);
        ASSERT_GT(retired, commit_point);
        // Every call from the commit point's flush to the journal's retirement.
        for (int trigger = commit_point + 1; trigger < retired; ++trigger) {
            SCOPED_TRACE("call " + std::to_string(trigger) + " (" +
                         undisturbed[static_cast<std::size_t>(trigger)] + ") fails");
            std::vector<std::string> rolled_back;
            {
                Place place(with_old);
                runSwept(place, trigger, -1, [&] { return stageAndCommit(place); });
                rolled_back = linesOf(readFile(place.root.file("calls")));
            }
            const int renamed = callIndex(rolled_back, "rename commit -> rollback", trigger);
            ASSERT_GT(renamed, trigger);
            const int flush = renamed + 1;
            ASSERT_EQ(rolled_back.at(static_cast<std::size_t>(flush)), "fsync day");
            // The commit stops at the failed flush: there is no later call of its own
            // to kill it at, so the kills go to the next run, which may fail too.
            Place place(with_old);
            Outcome commit = runSwept(
                place, trigger, -1, [&] { return stageAndCommit(place); }, flush);
            ++runs;
            EXPECT_FALSE(commit.committed) << commit.output;
            EXPECT_TRUE(says(commit.output, "could not be put in place")) << commit.output;
            EXPECT_TRUE(says(commit.output,
                             "could not be restored: the roll-back journal could not be "
                             "flushed (Input/output error). The next run of the day "
                             "settles the pair from the journal " +
                                 place.day_dir + "/.sonde-granule.rollback.\n"))
                << commit.output;
            // Nothing more was moved: the journal is there for the next run.
            EXPECT_EQ(commit.calls, flush + 1) << commit.output;
            EXPECT_EQ(place.journals(), std::set<std::string>{rollback_dir_name});
            Outcome recovery = runSwept(place, -1, -1, [&] { return recover(place); });
            const int recovery_calls = recovery.calls;
            ASSERT_GT(recovery_calls, 0);
            // Undisturbed or killed before each of its calls; or each call failing,
            // then killed before the next one or not at all.
            std::vector<std::pair<int, int>> disturbances;
            for (int kill = 0; kill <= recovery_calls; ++kill)
                disturbances.emplace_back(-1, kill < recovery_calls ? kill : -1);
            for (int fail = 0; fail < recovery_calls; ++fail) {
                disturbances.emplace_back(fail, fail + 1 < recovery_calls ? fail + 1 : -1);
                disturbances.emplace_back(fail, -1);
            }
            for (const auto& [recovery_fail, recovery_kill] : disturbances) {
                SCOPED_TRACE("next run: call " + std::to_string(recovery_fail) +
                             " fails, killed before call " + std::to_string(recovery_kill));
                Place again(with_old);
                runSwept(
                    again, trigger, -1, [&] { return stageAndCommit(again); }, flush);
                ++runs;
                settleAndCheck(again, with_old, "", recovery_fail, recovery_kill, counts);
            }
        }
    }
    EXPECT_GT(runs, 0);
    std::printf("Roll-back flush sweep: %d commits and %d recoveries\n", runs, counts.recoveries);
}

const char* roleName(const char* journal) {
    if (std::string(journal) == commit_dir_name) return "commit";
    if (std::string(journal) == rollback_dir_name) return "rollback";
    return "done";
}

// An empty directory at a journal's name (what a kill in an earlier version's
// clean-up left) is removed by the next run; when the flush of that removal
// fails, the run ends, saying so, and the pair is untouched; the run after it
// finds nothing left to do. A staging directory whose removal cannot be flushed
// is reported the same way.
TEST(CommitSweep, AFailedFlushInTheCleanUpIsSaidAndChangesNoPair) {
    for (const char* journal : {commit_dir_name, rollback_dir_name, done_dir_name}) {
        for (bool with_old : {true, false}) {
            SCOPED_TRACE(std::string(journal) + (with_old ? ", earlier pair" : ", no pair"));
            Place place(with_old);
            const std::string earlier = place.pair();
            ASSERT_EQ(mkdir((place.day_dir + "/" + journal).c_str(), 0700), 0);
            Outcome clean = runSwept(place, -1, -1, [&] { return recover(place); });
            const std::vector<std::string> made = linesOf(readFile(place.root.file("calls")));
            const int removal = callIndex(made, std::string("rmdir ") + roleName(journal));
            ASSERT_GE(removal, 0) << clean.output;
            ASSERT_EQ(made.at(static_cast<std::size_t>(removal + 1)), "fsync day");

            ASSERT_EQ(mkdir((place.day_dir + "/" + journal).c_str(), 0700), 0);
            Outcome failed = runSwept(place, removal + 1, -1, [&] { return recover(place); });
            EXPECT_FALSE(failed.committed);
            EXPECT_EQ(failed.output, "The removal of the empty directory " + place.day_dir + "/" +
                                         journal +
                                         " could not be flushed: Input/output error. The next "
                                         "run of the day removes it if it comes back.\n");
            EXPECT_EQ(place.pair(), earlier);
            Outcome next = runSwept(place, -1, -1, [&] { return recover(place); });
            EXPECT_TRUE(next.committed) << next.output;
            EXPECT_EQ(place.pair(), earlier);
            EXPECT_EQ(place.journals(), std::set<std::string>{});
        }
    }

    // A run's staging directory, removed after a failed run: its last flush fails.
    Place place(true);
    Outcome discarded = runSwept(place, -1, -1, [&] {
        DayDirectory day = place.open();
        Staging staging;
        std::string detail;
        if (createStaging(day, staging, detail) != 0) return false;
        writeText(stagingPath(staging, granule_file_name), "new granule");
        const std::string name = staging.name;
        // Its removal: an unlink for each entry, the rmdir, then the flush.
        const int entries = static_cast<int>(std::size(staged_entry_names));
        second_fail_call = static_cast<int>(calls.size()) + entries + 1;
        discardStaging(day, staging);
        return calls.back() == "fsync day" && !test::pathExists(place.day_dir + "/" + name);
    });
    EXPECT_TRUE(discarded.committed) << discarded.output;
    EXPECT_TRUE(says(discarded.output,
                     "The temporary files of this run in " + place.day_dir + "/.sonde-granule.") &&
                says(discarded.output,
                     " could not be removed: Input/output error. The next run of the day removes "
                     "them.\n"))
        << discarded.output;
    EXPECT_EQ(place.pair(), old_pair);
}

}  // namespace
}  // namespace sonde
