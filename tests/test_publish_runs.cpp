// Whole runs of the converter against the ways a day's outputs get lost or mixed:
// a kill at each step of the commit, two runs of the day at once, planted
// symbolic links, signals during a large run, bad day arguments and inputs that
// are not regular files. Afterwards the two files under their final names always
// belong together: the same Num_Collocations and the same latitudes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/run_day.h"
#include "publish/day_directory.h"
#include "publish/pair_commit.h"
#include "tests/publish_fixtures.h"
#include "tests/support.h"
#include "tools/sample_day.h"

namespace sonde {
namespace {

// The converter makes the granule of the middle day, so runs with these arguments publish in
// out.dir/20240115. The neighbours are consecutive days, so neither the neighbour warning nor the
// order warning is printed.
const std::vector<std::string> day_args = {"20240114", "20240115", "20240116"};
// The sentence that ends several failure messages: after a signal, after a strict stop and after a
// lost lock. It holds no newline, so each expectation adds its own.
const std::string not_replaced = "sonde.nc and Collocation_Info.nc of 20240115 were not replaced.";

// A working directory: the three inputs and out.dir (or a link to a shared one).
struct Work : test::DayPlace {
    // Inputs of `soundings` soundings of the day; different counts give pairs that
    // can be told apart.
    void writeInputs(int soundings, std::uint64_t seed = 1) const {
        // Tests call this again on the same directory to change the inputs between runs, so
        // overwrite has to be set. The counts and seeds of the calls within a test differ, which
        // is how an assertion can tell whose pair it is looking at.
        SampleOptions options;
        options.soundings = soundings;
        options.seed = seed;
        options.overwrite = true;
        // ASSERT_TRUE returns from this method only. A failed write marks the test as failed, but
        // the caller goes on with whatever inputs are there.
        ASSERT_TRUE(writeSampleDay(root.path, options));
    }
};

// What the two final names hold.
struct Pair {
    // The defaults describe an empty directory. With one file missing the row counts stay 0 and
    // same_latitudes stays false, so a lone file can't pass for a consistent pair.
    bool granule = false;
    bool index = false;
    std::size_t granule_rows = 0;
    std::size_t index_rows = 0;
    bool same_latitudes = false;
};

// Reads the state through the final names, as a reader of the data would, and asserts nothing
// itself. It can therefore look at a half-finished commit as well as at a finished one.
Pair pairIn(const Work& work) {
    Pair pair;
    pair.granule = test::pathExists(work.final(granule_file_name));
    pair.index = test::pathExists(work.final(index_file_name));
    // Both files have to exist before either is opened. A commit stopped between its renames can
    // leave one name without a file when there was no earlier pair.
    if (!pair.granule || !pair.index) return pair;
    test::NcFile granule(work.final(granule_file_name));
    test::NcFile index(work.final(index_file_name));
    pair.granule_rows = granule.dimLength("Num_Collocations");
    pair.index_rows = index.dimLength("Num_Collocations");
    pair.same_latitudes = granule.floats("latitude") == index.floats("latitude");
    return pair;
}

// Both files of one run: present, the same rows, the same latitudes.
void expectConsistentPair(const Work& work, std::size_t rows) {
    // `rows` is the number of soundings given to writeInputs for the run that should have
    // published last, so the check also tells which run's pair is in place. The ASSERT comes
    // before the counts, because those mean nothing while a file is missing.
    Pair pair = pairIn(work);
    ASSERT_TRUE(pair.granule && pair.index);
    EXPECT_EQ(pair.granule_rows, rows);
    EXPECT_EQ(pair.index_rows, rows);
    EXPECT_TRUE(pair.same_latitudes);
}

// Names a run may leave in the day's directory besides the pair.
std::set<std::string> leftovers(const Work& work) {
    // Works on a copy of the listing. An empty result means that no staging directory or journal
    // is left, and tests with planted entries compare against the exact names that should remain.
    std::set<std::string> names = namesIn(work.day_dir);
    names.erase(granule_file_name);
    names.erase(index_file_name);
    return names;
}

// `status` and `signal` exclude each other: a child that handled a signal and exited by itself
// shows a status and signal 0, while a child killed by it shows status -1 and the signal's number.
struct Exit {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;
    std::string output;
};

// The capture file is read after the child has ended, so the output is complete. Reading earlier
// could miss text still held in the child's buffer.
Exit waitFor(pid_t pid, const std::string& capture) {
    test::ChildEnd end = test::waitForChild(pid);
    return Exit{end.status, end.signal, readFile(capture)};
}

// Starts the converter in `cwd` with its standard output in `capture`.
pid_t startConverter(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& capture) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // The capture is opened before chdir, so a relative path would count from the parent's
        // directory, not from `cwd`. Standard output alone is redirected; standard error stays
        // that of the test program.
        int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        // execv wants an array of non-const pointers closed by a null pointer, hence the casts and
        // the last push_back. The pointers refer to the strings in `args`, which live until the
        // program image is replaced.
        std::vector<char*> argv{const_cast<char*>(SONDE_GRANULE_EXE)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(SONDE_GRANULE_EXE, argv.data());
        // Reached when execv fails. _exit ends the child without running the test program's exit
        // handlers or flushing its copy of the parent's buffers, and 127 differs from the statuses
        // 0, 1 and 2 that the tests expect.
        _exit(127);
    }
    return pid;
}

// Runs the converter to its end and returns what it printed. The capture has a fixed name in
// `cwd`, so two runs at once need different working directories or their own call of
// startConverter. It is removed afterwards, so it doesn't remain among the inputs.
Exit runConverter(const std::string& cwd, const std::vector<std::string>& args = day_args) {
    const std::string capture = cwd + "/.stdout";
    Exit result = waitFor(startConverter(cwd, args, capture), capture);
    std::remove(capture.c_str());
    return result;
}

// In a forked child: the day's run of day_args, as main makes it, and the child's end.
[[noreturn]] void runDayAndExit() {
    // The strings are copied because argv needs writable characters. With the program name, three
    // days and the closing null the vector has 5 entries, and argc is passed as 5 - 1 = 4, since
    // the null doesn't count.
    std::vector<std::string> args = day_args;
    std::vector<char*> argv{const_cast<char*>("sonde-granule")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outputs outputs;
    // The hooks are copied here, so a setup that changes test::hooks has to run before this
    // function. runInChild and the forks written out in the tests keep that order.
    outputs.hooks = test::hooks;
    int status = runDay(static_cast<int>(argv.size()) - 1, argv.data(), outputs);
    endPublishing(outputs);
    printNotes(outputs);
    // _Exit flushes no stdio buffers. Without this fflush the last messages would be missing from
    // the capture that the parent reads.
    std::fflush(stdout);
    std::_Exit(status);
}

// A run made in a child of this process, so that the test seams can be set.
template <typename Setup>
Exit runInChild(const std::string& cwd, Setup setup) {
    const std::string capture = cwd + "/.stdout";
    // The child's freopen flushes the stream that it inherited. Text still buffered here would
    // then be printed twice, once by the child and once by the parent.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // The relative name .stdout resolves to `capture` because chdir has already happened. With
        // the two steps swapped the output would land in the parent's directory and waitFor would
        // read the wrong file.
        if (chdir(cwd.c_str()) != 0 || std::freopen(".stdout", "w", stdout) == nullptr)
            std::_Exit(99);
        // The setup runs after the fork, so its changes to test::hooks stay in the child's memory.
        // The parent and later runs keep their own hooks and need no reset.
        setup();
        runDayAndExit();
    }
    Exit result = waitFor(pid, capture);
    std::remove(capture.c_str());
    return result;
}

// ---------------------------------------------------------------------------
// A kill at each step of the commit.

TEST(PublishRun, KillAtEachCommitStepLeavesAPairThatTheNextRunSettles) {
    // Each kill step is tried twice: over an empty day, where a partial commit shows as a missing
    // file, and over an earlier pair of 6 rows, where it shows as two files that disagree.
    for (const test::KillStepCase& c : test::kill_step_cases) {
        for (bool with_earlier : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (with_earlier ? ", over an earlier pair" : ""));
            Work work;
            if (with_earlier) {
                work.writeInputs(6);
                ASSERT_EQ(runConverter(work.root.path).status, 0);
            }
            work.writeInputs(9, 2);
            // Set in the parent before the fork, so the child inherits the value. The hook that
            // reads it is installed in the child alone, and the converter started later as a
            // program of its own is not affected.
            test::kill_step = c.step;
            Exit killed =
                runInChild(work.root.path, [] { test::hooks.commit_step = test::killAtStep; });
            // Makes sure that the kill really happened. If the step were not reached, the child
            // would exit normally and the checks below would say nothing about an interrupted
            // commit.
            ASSERT_EQ(killed.signal, SIGKILL) << killed.output;

            // Until the next run, a pair that is not whole is always marked by the
            // commit directory that the next run rolls forward.
            Pair seen = pairIn(work);
            // Three states are told apart. A 9-row granule beside a 6-row index file is neither
            // whole nor none, and neither is a granule without an index file; these mixed states
            // need the commit directory as their mark. A whole pair, old or new, or no file at all
            // needs none.
            bool whole = seen.granule && seen.index && seen.granule_rows == seen.index_rows &&
                         seen.same_latitudes;
            bool none = !seen.granule && !seen.index;
            if (!whole && !none) {
                EXPECT_TRUE(test::pathExists(work.final(commit_dir_name)));
            }

            Exit next = runConverter(work.root.path);
            EXPECT_EQ(next.status, 0) << next.output;
            // `new_pair` says which side of the commit point the kill fell on. Past it, the next
            // run has to finish the interrupted commit; before it, the staging directory is the
            // one thing to clear away.
            if (c.new_pair) {
                EXPECT_NE(next.output.find("An interrupted commit in out.dir/20240115 was "
                                           "finished: sonde.nc and Collocation_Info.nc are the "
                                           "pair of the interrupted run.\n"),
                          std::string::npos)
                    << next.output;
            } else {
                EXPECT_NE(next.output.find("Removed 1 temporaries of interrupted runs from "
                                           "out.dir/20240115.\n"),
                          std::string::npos)
                    << next.output;
            }
            // 9 rows are right in both branches, because the next run converts the same inputs
            // again. The pair alone therefore can't show whether the commit was rolled forward,
            // which is why the messages above are checked as well.
            expectConsistentPair(work, 9);
            EXPECT_EQ(leftovers(work), std::set<std::string>{});
        }
    }
}

// ---------------------------------------------------------------------------
// Two runs of the day at once, with different inputs, over one out.dir.

TEST(PublishRun, TwoRunsOfTheDayAtOnceNeverMixThePair) {
    TempDir shared;
    const std::string out_dir = shared.file("out.dir");
    mkdir(out_dir.c_str(), 0755);
    Work runs[2];
    for (int k = 0; k < 2; ++k) {
        // Each run keeps its own working directory and inputs, while both out.dir links lead to
        // one directory. The two runs so compete for the same lock and the same final names, with
        // 5 and 8 soundings to tell their pairs apart.
        std::filesystem::remove(runs[k].out_dir);
        std::filesystem::create_directory_symlink(out_dir, runs[k].out_dir);
        runs[k].writeInputs(k == 0 ? 5 : 8, static_cast<std::uint64_t>(k + 1));
    }
    int lock_reported = 0;
    constexpr int rounds = 20;
    // Whether two processes overlap is up to the scheduler, so a single round may pass without a
    // conflict. The lock reports are summed over 20 rounds, and at least one is asked for at the
    // end, to show that the race took place.
    for (int round = 0; round < rounds; ++round) {
        pid_t pids[2];
        std::string captures[2];
        for (int k = 0; k < 2; ++k) {
            captures[k] = runs[k].root.file(".stdout");
            pids[k] = startConverter(runs[k].root.path, day_args, captures[k]);
        }
        Exit ends[2] = {waitFor(pids[0], captures[0]), waitFor(pids[1], captures[1])};
        int succeeded = 0;
        for (int k = 0; k < 2; ++k) {
            // A round may end with statuses 0 and 0, when one run followed the other, or with 0
            // and 1, when they met. Any status but 0 has to be the refusal at the lock; two
            // refusals in one round would fail the check on `succeeded`.
            if (ends[k].status == 0) {
                ++succeeded;
                continue;
            }
            EXPECT_EQ(ends[k].status, 1) << ends[k].output;
            EXPECT_NE(ends[k].output.find("Another run of day 20240115 holds the lock of "
                                          "out.dir/20240115 (process "),
                      std::string::npos)
                << ends[k].output;
            ++lock_reported;
        }
        EXPECT_GE(succeeded, 1);
        Pair pair = pairIn(runs[0]);
        ASSERT_TRUE(pair.granule && pair.index) << "round " << round;
        // Either run may have committed last, so the count may be 5 or 8. What matters is that
        // both files give the same one; a mix would show 5 in one file and 8 in the other.
        EXPECT_EQ(pair.granule_rows, pair.index_rows) << "round " << round;
        EXPECT_TRUE(pair.same_latitudes) << "round " << round;
        EXPECT_EQ(leftovers(runs[0]), std::set<std::string>{}) << "round " << round;
    }
    EXPECT_GT(lock_reported, 0) << "the two runs never overlapped";
}

TEST(PublishRun, SecondRunEndsAtOnceNamingTheHolderAndChangesNothing) {
    Work work;
    work.writeInputs(6);
    ASSERT_EQ(runConverter(work.root.path).status, 0);
    const std::string granule = readFile(work.final(granule_file_name));
    const std::string index = readFile(work.final(index_file_name));

    // The holder lives to the end of the test, so the lock is held during the whole second run.
    // The listing is taken after it has opened the lock, so anything it creates counts as present
    // before the run.
    test::LockHolder holder(work);
    ASSERT_TRUE(holder.opened);
    const std::set<std::string> names = namesIn(work.day_dir);
    // New inputs make a forbidden commit visible: a second run that published would leave 9 rows
    // and other bytes, whereas equal inputs might reproduce the same files.
    work.writeInputs(9, 2);

    Exit second = runConverter(work.root.path);
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.output.ends_with(
        "Day after:         20240116\n"
        "Another run of day 20240115 holds the lock of out.dir/20240115 (process " +
        std::to_string(holder.pid) + "): this run ends and changes nothing.\n"))
        << second.output;
    EXPECT_EQ(namesIn(work.day_dir), names);
    // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both netCDF files,
    // which are binary, into the test log.
    EXPECT_TRUE(readFile(work.final(granule_file_name)) == granule);
    EXPECT_TRUE(readFile(work.final(index_file_name)) == index);
}

// ---------------------------------------------------------------------------
// Planted symbolic links.

std::string numberedName(int attempt) {
    // Makes the staging names predictable, so that links can be planted at them before the run
    // starts. Attempt 7 gives plnt0007, and even the longest int fits in the 16 characters.
    char text[16];
    std::snprintf(text, sizeof text, "plnt%04d", attempt);
    return text;
}

TEST(PublishRun, PlantedLinksAtEveryTemporaryNameAreNeverWrittenThrough) {
    // With 20 links the attempts 0 to 19 are blocked and attempt 20 finds a free name, so the run
    // succeeds. With 100 links the attempts 0 to 99 are blocked, and the run has to give up and
    // leave the earlier pair in place.
    for (int planted : {20, 100}) {  // then every name the run can try
        SCOPED_TRACE(planted);
        Work work;
        work.writeInputs(6);
        ASSERT_EQ(runConverter(work.root.path).status, 0);
        const std::string granule = readFile(work.final(granule_file_name));
        work.writeInputs(9, 2);
        const std::string victim = work.root.file("victim");
        std::FILE* file = std::fopen(victim.c_str(), "w");
        std::fputs("victim", file);
        std::fclose(file);
        mkdir(work.root.file("victim_dir").c_str(), 0700);
        std::vector<std::string> links;
        // A failed ASSERT leaves this lambda, not the test, so a link that could not be made is
        // not added to `links` either.
        auto plant = [&](const std::string& name, const std::string& target) {
            ASSERT_EQ(symlink(target.c_str(), work.final(name.c_str()).c_str()), 0) << name;
            links.push_back(name);
        };
        // Even attempts lead to a file and odd ones to a directory. A run that followed the first
        // kind would change the text of `victim`; one that followed the second would leave entries
        // in `victim_dir`. Both are checked after the run.
        for (int attempt = 0; attempt < planted; ++attempt)
            plant(staging_prefix + numberedName(attempt) + staging_suffix,
                  attempt % 2 == 0 ? victim : work.root.file("victim_dir"));
        plant(rollback_dir_name, work.root.file("victim_dir"));

        // The setup captures `work` by reference, which is fine in the forked child because it has
        // its own copy of the parent's memory.
        Exit run = runInChild(work.root.path, [&] {
            test::hooks.staging_name = numberedName;
            // The names that earlier versions of the program wrote through.
            for (const char* name : {".sonde.nc.", ".Collocation_Info.nc."}) {
                // These names contain the process id of the run. They can be planted only from
                // within the child, where getpid() already gives the run's own id, since
                // runDayAndExit goes on in the same process without an exec.
                std::string old = work.day_dir + "/" + name + std::to_string(getpid()) + ".tmp";
                if (symlink(victim.c_str(), old.c_str()) != 0) std::_Exit(98);
            }
        });
        if (planted < 100) {
            EXPECT_EQ(run.status, 0) << run.output;
            expectConsistentPair(work, 9);
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("no free name in 100 attempts"), std::string::npos)
                << run.output;
            EXPECT_TRUE(readFile(work.final(granule_file_name)) == granule);
            expectConsistentPair(work, 6);
        }
        EXPECT_EQ(readFile(victim), "victim");
        EXPECT_EQ(namesIn(work.root.file("victim_dir")), std::set<std::string>{});
        for (const std::string& name : links) {
            struct stat info {};
            // lstat looks at the entry itself. stat would follow the link and report the victim,
            // so it could not show that the run had replaced or removed the planted link.
            EXPECT_EQ(lstat(work.final(name.c_str()).c_str(), &info), 0) << name;
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
        }
    }
}

TEST(PublishRun, SymlinkedDayDirectoryIsRefused) {
    Work work;
    work.writeInputs(6);
    const std::string elsewhere = work.root.file("elsewhere");
    mkdir(elsewhere.c_str(), 0700);
    // The day's directory doesn't exist before the first run, so the link can take its name. Had a
    // run gone before, symlink would fail with EEXIST.
    ASSERT_EQ(symlink(elsewhere.c_str(), work.day_dir.c_str()), 0);
    Exit run = runConverter(work.root.path);
    EXPECT_EQ(run.status, 1);
    // The known reason, once, in the line that says the check failed.
    EXPECT_TRUE(run.output.ends_with(
        "The directory check could not be done: out.dir/20240115: a symbolic link, not a "
        "directory.\n"
        "Execution will stop.\n\n"))
        << run.output;
    EXPECT_EQ(run.output.find("unknown reason"), std::string::npos) << run.output;
    // The refusal has to come before anything is created through the link, not just before the
    // commit.
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// Signals during a large run.

struct SignalCase {
    int signal_number;
    // The name as the converter prints it after "Interrupted by".
    const char* name;
};

TEST(PublishRun, SignalDuringALargeRunLeavesTheEarlierPairAndNoTemporary) {
    Work work;
    work.writeInputs(6);
    ASSERT_EQ(runConverter(work.root.path).status, 0);
    const std::string granule = readFile(work.final(granule_file_name));
    const std::string index = readFile(work.final(index_file_name));
    // 6000 soundings make the run long enough to be caught while it writes. The input must stay
    // large: a run that finished within the wait below would replace the earlier pair and fail the
    // test.
    work.writeInputs(6000, 3);

    // SIGTERM has to come first. Its run cleans up after itself, while the SIGKILL run leaves its
    // staging directory. In the other order the wait below would find that old directory at once,
    // before the new run had written anything.
    for (SignalCase c : {SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGKILL, "SIGKILL"}}) {
        SCOPED_TRACE(c.name);
        const std::string capture = work.root.file(".stdout");
        pid_t pid = startConverter(work.root.path, day_args, capture);
        // Wait until the run is writing its granule in its staging directory.
        bool writing = false;
        // Polls for up to 3000 rounds of 2 ms, at least 6 seconds in all, and stops as soon as a
        // staging directory holds sonde.nc. A staging directory alone is not enough here, because
        // the signal is meant to fall into the writing.
        for (int wait = 0; wait < 3000 && !writing; ++wait) {
            for (const std::string& name : namesIn(work.day_dir))
                if (name.ends_with(".tmp") &&
                    test::pathExists(work.final(name.c_str()) + "/sonde.nc"))
                    writing = true;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(writing);
        // Lets the run get beyond the creation of the file, so that the signal meets a partly
        // written granule.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, c.signal_number);
        Exit run = waitFor(pid, capture);
        if (c.signal_number == SIGKILL) {
            EXPECT_EQ(run.signal, SIGKILL);
            EXPECT_EQ(leftovers(work).size(), 1u);  // the staging directory (and the lock file)
        } else {
            // A caught signal ends the run by a normal exit with 128 plus the signal's number, as
            // shells report it: SIGTERM is 15, so the status is 143. SIGKILL can't be caught, so
            // that run leaves its temporaries behind.
            EXPECT_EQ(run.status, 128 + c.signal_number) << run.output;
            EXPECT_TRUE(run.output.starts_with(
                "\nReading unified radiosonde data and creating a netCDF granule\n"))
                << run.output;
            EXPECT_TRUE(run.output.ends_with(std::string("\nInterrupted by ") + c.name + ": " +
                                             not_replaced + "\n"))
                << run.output;
            EXPECT_EQ(leftovers(work), std::set<std::string>{});
        }
        EXPECT_TRUE(readFile(work.final(granule_file_name)) == granule);
        EXPECT_TRUE(readFile(work.final(index_file_name)) == index);
    }
    // The next run removes what the killed one left.
    work.writeInputs(6, 4);
    Exit next = runConverter(work.root.path);
    EXPECT_EQ(next.status, 0);
    // The count is 1 and not 2 because the SIGTERM run removed its own staging directory; just the
    // one of the SIGKILL run is left to clear.
    EXPECT_NE(
        next.output.find("Removed 1 temporaries of interrupted runs from out.dir/20240115.\n"),
        std::string::npos)
        << next.output;
    EXPECT_EQ(leftovers(work), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// Bad day arguments, and inputs that are not regular files or are empty.

constexpr const char* usage_lines =
    "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)\n"
    "Run 'sonde-granule --help' for the options.\n";

TEST(PublishRun, BadDayArgumentsEndTheRunAndCreateNothing) {
    for (const test::BadArgumentsCase& c : test::bad_arguments_cases) {
        Work work;
        work.writeInputs(6);
        // The listing is taken once the inputs are there. Comparing it afterwards catches any file
        // made in the working directory, while out.dir is checked separately to be empty.
        const std::set<std::string> before = namesIn(work.root.path);
        // runProgram keeps standard output and standard error apart, which runConverter does not.
        // The message and the usage lines must go to standard error alone, with status 2 to set a
        // usage error apart from a failed run's 1.
        test::RunResult run = test::runProgram(SONDE_GRANULE_EXE, c.args, work.root.path);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.output, "") << c.error;
        EXPECT_EQ(run.errors, std::string("sonde-granule: ") + c.error + "\n" + usage_lines);
        EXPECT_EQ(namesIn(work.root.path), before) << c.error;
        EXPECT_EQ(namesIn(work.out_dir), std::set<std::string>{}) << c.error;
    }
}

TEST(PublishRun, NeighbourDaysThatAreNotAroundTheDayGiveAWarning) {
    Work work;
    work.writeInputs(6);
    Exit run = runConverter(work.root.path, {"20240110", "20240115", "20240116"});
    EXPECT_EQ(run.status, 0);
    // The expected text starts with the "Day after" line, so it also fixes the place of the
    // warning directly below the list of days. The wrong neighbour changes nothing else: the run
    // still ends with status 0.
    EXPECT_NE(run.output.find("Day after:         20240116\n"
                              "Warning: DAY_BEFORE 20240110 is not the day before 20240115 "
                              "(20240114); it is only printed.\n"),
              std::string::npos)
        << run.output;
}

TEST(PublishRun, DaysOutOfOrderWarnAndFailWithStrict) {
    Work work;
    work.writeInputs(6);
    const char* warning =
        "Day after:         20240116\n"
        "Warning: DAY_TO_PROCESS 20240114 is not between DAY_BEFORE 20240115 and DAY_AFTER "
        "20240116: this run makes the granule of 20240114. For 20240115 run: sonde-granule "
        "20240114 20240115 20240116\n";
    // The strict run has to go first, because the check after it expects an empty out.dir. The
    // plain run then creates 20240114, the middle argument, even though the days are out of order.
    Exit strict = runConverter(work.root.path, {"--strict", "20240115", "20240114", "20240116"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(strict.output.ends_with(
        std::string(warning) +
        "\nThe run ends because the days are out of order (--strict): nothing was written.\n"))
        << strict.output;
    EXPECT_EQ(namesIn(work.out_dir), std::set<std::string>{});

    Exit plain = runConverter(work.root.path, {"20240115", "20240114", "20240116"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.output.find(warning), std::string::npos) << plain.output;
    EXPECT_EQ(namesIn(work.out_dir), std::set<std::string>{"20240114"});
}

// What stands in for raob_baseday.file. `uncounted` edits the real file in place; the other kinds
// remove it and put something else under its name.
enum class InputKind { fifo, socket, device, empty, cut_header, uncounted };

struct InputCase {
    const char* label;
    InputKind kind;
    bool strict;
    int status;
    // For `uncounted` this is a printf format with one %lld, filled in from the real file. For the
    // other kinds it is the literal text, so a percent sign there would be searched for as it
    // stands.
    const char* message;
};

// Inputs that are not regular files end the run with status 1 whether or not --strict is given. A
// short file or an uncounted record is a warning with status 0, which --strict turns into 1.
const InputCase input_cases[] = {
    {"FIFO with no writer", InputKind::fifo, false, 1,
     "\n\nThe input file could not be opened.\nExecution ending.\n\n"
     "raob_baseday.file: not a regular file\n"},
    {"socket", InputKind::socket, false, 1,
     "\n\nThe input file could not be opened.\nExecution ending.\n\n"
     "raob_baseday.file: not a regular file\n"},
    {"link to /dev/zero", InputKind::device, false, 1,
     "\n\nThe input file could not be opened.\nExecution ending.\n\n"
     "raob_baseday.file: not a regular file\n"},
    {"empty file", InputKind::empty, false, 0,
     "Warning: raob_baseday.file is too short to hold its header (0 bytes); it holds no "
     "records.\n"},
    {"cut header", InputKind::cut_header, false, 0,
     "Warning: raob_baseday.file is too short to hold its header (20 bytes); it holds no "
     "records.\n"},
    {"empty file, --strict", InputKind::empty, true, 1,
     "Warning: raob_baseday.file is too short to hold its header (0 bytes); it holds no "
     "records.\n"},
    // A header that counts none of the file's records (%lld: the whole records).
    {"header counts none", InputKind::uncounted, false, 0,
     "Warning: raob_baseday.file holds %lld whole records, but its header counts 0; only the "
     "counted records are used.\n"},
    {"header counts none, --strict", InputKind::uncounted, true, 1,
     "Warning: raob_baseday.file holds %lld whole records, but its header counts 0; only the "
     "counted records are used.\n"},
};

TEST(PublishRun, InputsThatAreNotRegularFilesOrHoldNoHeader) {
    for (const InputCase& c : input_cases) {
        SCOPED_TRACE(c.label);
        Work work;
        work.writeInputs(6);
        ASSERT_EQ(runConverter(work.root.path).status, 0);
        const std::string granule = readFile(work.final(granule_file_name));
        const std::string baseday = work.root.file("raob_baseday.file");
        std::string message = c.message;
        if (c.kind == InputKind::uncounted) {
            std::string bytes = readFile(baseday);
            // Reads a 32-bit number at a byte offset in the machine's own byte order. memcpy is
            // used because the string's bytes have no guaranteed alignment for an int32_t.
            auto word = [&](std::size_t at) {
                std::int32_t value = 0;
                std::memcpy(&value, bytes.data() + at, 4);
                return value;
            };
            // The word at 8 is taken as the length of the header and the word at 16 as the length
            // of a record; the division drops a partial record. With a header of h bytes and
            // records of 100 bytes, a file of h + 350 bytes gives 3.
            long long whole = (static_cast<long long>(bytes.size()) - word(8)) / word(16);
            ASSERT_GT(whole, 0);
            char text[256];
            std::snprintf(text, sizeof text, c.message, whole);
            message = text;
            // Only the count in bytes 24 to 27 is cleared. The records and the file size stay as
            // they were, so the file still holds `whole` records that its header doesn't mention.
            std::memset(bytes.data() + 24, 0, 4);  // the record count
            writeText(baseday, bytes);
        }
        // mkfifo, bind and symlink all refuse a name that already exists, so the sample file has
        // to go first. For `uncounted` it must stay, since the edited bytes were just written to
        // it.
        if (c.kind != InputKind::uncounted) std::filesystem::remove(baseday);
        int socket_fd = -1;
        switch (c.kind) {
            case InputKind::fifo:
                ASSERT_EQ(mkfifo(baseday.c_str(), 0600), 0);
                break;
            case InputKind::socket: {
                socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // bind creates the socket at the path given here. The path has to fit into
                // sun_path, 108 bytes on Linux, because snprintf would cut a longer one and the
                // socket would appear under another name.
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", baseday.c_str());
                ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
                          0);
                break;
            }
            case InputKind::device:
                ASSERT_EQ(symlink("/dev/zero", baseday.c_str()), 0);
                break;
            case InputKind::empty:
                std::fclose(std::fopen(baseday.c_str(), "w"));
                break;
            case InputKind::uncounted:
                break;
            case InputKind::cut_header: {
                std::FILE* file = std::fopen(baseday.c_str(), "w");
                // The length is given as 20 because the data contains null bytes, at which a
                // string function would stop. The file so ends before the record count at offset
                // 24.
                std::fwrite("\0\0\0\0\0\0\0\0\x20\0\0\0\0\0\0\0\x64\x19\0\0", 1, 20, file);
                std::fclose(file);
                break;
            }
        }
        std::vector<std::string> args = day_args;
        if (c.strict) args.insert(args.begin(), "--strict");
        auto started = std::chrono::steady_clock::now();
        Exit run = runConverter(work.root.path, args);
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no
        // end. The time limit states that the converter must turn such inputs down instead of
        // waiting on them or reading them.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        if (socket_fd >= 0) close(socket_fd);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        // Runs with status 0 did publish a new pair from the changed inputs, so the earlier
        // granule can be expected only after a failed run.
        if (c.status != 0) {
            EXPECT_TRUE(readFile(work.final(granule_file_name)) == granule);
            EXPECT_EQ(leftovers(work), std::set<std::string>{});
        }
        if (c.strict) {
            EXPECT_NE(run.output.find("The run ends because of the input warnings above "
                                      "(--strict): " +
                                      not_replaced + "\n"),
                      std::string::npos)
                << run.output;
        }
    }
}

// ---------------------------------------------------------------------------
// Journals planted at the fixed names: empty, partial, another user's.

enum class Planted { empty, partial, foreign };

struct PlantedCase {
    const char* name;  // a fixed journal name
    Planted kind;
};

TEST(PublishRun, PlantedJournalsAreNeverUsedAndOnlyEmptyOnesRemoved) {
    // Indexed by the value of Planted, so the order here has to follow the order of the enum.
    const char* kinds[] = {"empty", "partial", "another user's"};
    for (const char* name : {commit_dir_name, rollback_dir_name, done_dir_name}) {
        for (Planted kind : {Planted::empty, Planted::partial, Planted::foreign}) {
            SCOPED_TRACE(std::string(name) + ", " + kinds[int(kind)]);
            // Without root the foreign cases are passed over and the test goes on with the other
            // kinds, so such a run says nothing about journals of other users.
            if (kind == Planted::foreign && geteuid() != 0) continue;  // chown needs root
            Work work;
            work.writeInputs(6);
            ASSERT_EQ(runConverter(work.root.path).status, 0);
            work.writeInputs(9, 2);
            const std::string journal = work.final(name);
            ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
            if (kind != Planted::empty) {
                // A manifest cut short, and a backup it might have named.
                writeText(journal + "/journal", "sonde-granule journal 1\nsonde.nc old 1 2");
                writeText(journal + "/sonde.nc.old", "keep");
            }
            // The directory and both files in it get the other owner, so the whole journal is
            // foreign and not just its outer entry.
            if (kind == Planted::foreign) {
                for (const std::string& path :
                     {journal, journal + "/journal", journal + "/sonde.nc.old"})
                    ASSERT_EQ(lchown(path.c_str(), 12345, 12345), 0);
            }
            Exit run = runConverter(work.root.path);
            const bool left_alone = kind != Planted::empty;
            // Of the three names, the commit directory is the one that a new commit needs for its
            // own journal. Something left there stops the commit: status 1 and the old 6 rows. At
            // the other two names the run goes through with status 0 and 9 rows, as it does where
            // an empty directory was removed.
            const bool blocks_commit = left_alone && std::string(name) == commit_dir_name;
            EXPECT_EQ(run.status, blocks_commit ? 1 : 0) << run.output;
            expectConsistentPair(work, blocks_commit ? 6 : 9);
            EXPECT_EQ(test::pathExists(journal), left_alone) << run.output;
            if (left_alone) {
                // Why, in the run's words: another user's directory is not opened at all.
                const std::string why =
                    kind == Planted::foreign
                        ? " is not a journal of this program (owned by user id 12345, not by "
                          "this run's (" +
                              std::to_string(geteuid()) + "))."
                        : " holds no valid manifest of a commit, so nothing in it is used or "
                          "removed.";
                EXPECT_NE(run.output.find("\nLeft alone: out.dir/20240115/" + std::string(name) +
                                          why + "\n"),
                          std::string::npos)
                    << run.output;
                // The planted backup carries a name that a rollback could use. Its unchanged text
                // shows that it was neither moved nor overwritten.
                EXPECT_EQ(readFile(journal + "/sonde.nc.old"), "keep");
                EXPECT_EQ(namesIn(journal), (std::set<std::string>{"journal", "sonde.nc.old"}));
            }
            if (blocks_commit) {
                EXPECT_NE(run.output.find("out.dir/20240115/sonde.nc could not be put in place: "
                                          "File exists\n"),
                          std::string::npos)
                    << run.output;
            } else {
                // Nor does it stop the runs after.
                EXPECT_EQ(runConverter(work.root.path).status, 0);
                expectConsistentPair(work, 9);
                std::set<std::string> others = leftovers(work);
                // Takes out the planted journal, which may still be there. For the empty kind the
                // name is already gone and erase does nothing.
                others.erase(name);
                EXPECT_EQ(others, std::set<std::string>{});
            }
        }
    }
}

// Manifests of a real interrupted commit, whole and well formed but damaged: the
// checksum that closes them is all that tells them from sound ones.

// The manifest with its checksum's last hex digit changed.
std::string wrongChecksum(std::string text) {
    // Expects text that ends in one newline, so the last digit is at size() - 2. A text ending in
    // 3f becomes 30, and one ending in 30 becomes 31: the digit changes in every case, stays a hex
    // digit and keeps the length.
    const std::size_t last = text.size() - 2;  // before the closing newline
    text[last] = text[last] == '0' ? '1' : '0';
    return text;
}

// The manifest with the last digit of its new sonde.nc line changed (the size of
// the new granule), the checksum kept.
std::string changedFileLine(std::string text) {
    const std::size_t line = text.find("\nsonde.nc new ");
    // The search begins at line + 1 because the match itself starts with a newline, which would
    // otherwise be found again. One before the next newline is the last digit of that line.
    const std::size_t digit = text.find('\n', line + 1) - 1;
    // Adds one and wraps within a single digit, so the length is kept: a size ending in 4 then
    // ends in 5, and one ending in 9 ends in 0.
    text[digit] = static_cast<char>('0' + (text[digit] - '0' + 1) % 10);
    return text;
}

TEST(PublishRun, DamagedManifestsAreLeftAloneAndNothingInTheirJournalIsRemoved) {
    // Each case pairs a label with a function that takes the sound manifest and returns the
    // damaged one, so a further kind of damage needs just a function and an entry here.
    const struct {
        const char* label;
        std::string (*damage)(std::string);
    } cases[] = {{"a wrong checksum", wrongChecksum}, {"a digit of a file line", changedFileLine}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Work work;
        work.writeInputs(6);
        ASSERT_EQ(runConverter(work.root.path).status, 0);
        work.writeInputs(9, 2);
        // Killed just after its commit point: the journal names the new pair.
        test::kill_step = CommitStep::move_granule;
        Exit killed =
            runInChild(work.root.path, [] { test::hooks.commit_step = test::killAtStep; });
        ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
        const std::string journal = work.final(commit_dir_name);
        const std::string manifest = journal + "/" + manifest_name;
        const std::string sound = readFile(manifest);
        // Confirms that the file is a manifest of the expected form before it is damaged, since
        // both functions depend on its layout.
        ASSERT_EQ(sound.rfind("sonde-granule journal 1\n", 0), 0u) << sound;
        const std::string damaged = c.damage(sound);
        ASSERT_NE(damaged, sound);
        // An equal length rules out that the damage is noticed merely by the size of the manifest.
        ASSERT_EQ(damaged.size(), sound.size());
        writeText(manifest, damaged);
        const std::set<std::string> held = namesIn(journal);
        ASSERT_EQ(held.size(), 5u);  // both new files, both backups, the manifest

        Exit next = runConverter(work.root.path);
        EXPECT_EQ(next.status, 1) << next.output;
        EXPECT_NE(next.output.find("\nLeft alone: out.dir/20240115/.sonde-granule.commit holds "
                                   "no valid manifest of a commit, so nothing in it is used or "
                                   "removed.\n"),
                  std::string::npos)
            << next.output;
        // With a sound manifest this next run would have finished the interrupted commit. The
        // missing message, the unchanged journal and the 6 rows together show that it was not
        // rolled forward.
        EXPECT_EQ(next.output.find("An interrupted commit"), std::string::npos) << next.output;
        EXPECT_EQ(namesIn(journal), held);
        EXPECT_EQ(readFile(manifest), damaged);
        expectConsistentPair(work, 6);  // the earlier pair, as the final names held it
    }
}

// ---------------------------------------------------------------------------
// The lock file removed while a run holds it; standard output a closed pipe.

TEST(PublishRun, LockFileRemovedMidRunNeverLetsTheFirstRunClaimWhatItDidNotDo) {
    Work first;
    first.writeInputs(6000, 3);
    // A second working directory with other inputs and the same out.dir.
    Work second;
    second.writeInputs(9, 2);
    std::filesystem::remove_all(second.out_dir);
    ASSERT_EQ(symlink(first.out_dir.c_str(), second.out_dir.c_str()), 0);

    const std::string capture = first.root.file(".stdout");
    pid_t pid = startConverter(first.root.path, day_args, capture);
    bool writing = false;
    for (int wait = 0; wait < 3000 && !writing; ++wait) {
        // The staging directory by itself is enough here, unlike in the signal test: it shows that
        // the run has taken its lock and begun its work, which is the moment to remove the lock
        // file.
        for (const std::string& name : namesIn(first.day_dir))
            if (name.ends_with(".tmp")) writing = true;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(writing);
    // unlink removes the name, not the file that the first run has open, so that run keeps its
    // lock on a file without a name. The second run creates a new file there and can lock it,
    // which leaves two runs each holding a lock.
    ASSERT_EQ(unlink(first.final(lock_file_name).c_str()), 0);  // a clean-up job
    Exit other = runConverter(second.root.path);
    Exit run = waitFor(pid, capture);
    for (const Exit* e : {&run, &other})
        EXPECT_EQ(e->output.find("process id unknown"), std::string::npos) << e->output;
    EXPECT_EQ(other.status, 0) << other.output;
    Pair pair = pairIn(first);
    ASSERT_TRUE(pair.granule && pair.index);
    // Both ends are allowed, since timing decides between them. Success must mean the first run's
    // own 6000 rows are in place; failure must be reported and leave the second run's 9 rows.
    if (run.status == 0) {
        // It took the new lock file after the second run ended, and committed last.
        expectConsistentPair(first, 6000);
    } else {
        EXPECT_NE(run.output.find(not_replaced), std::string::npos) << run.output;
        expectConsistentPair(first, 9);
    }
    EXPECT_EQ(leftovers(first), std::set<std::string>{});
}

TEST(PublishRun, StandardOutputAClosedPipeStillPublishesAndSaysSoByTheStatus) {
    Work work;
    work.writeInputs(6);
    ASSERT_EQ(runConverter(work.root.path).status, 0);
    work.writeInputs(9, 2);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Closed before the fork, so that the child doesn't inherit a reading end. With one still open
    // in the child, its writes would go into the pipe's buffer instead of failing.
    close(pipe_ends[0]);  // nobody reads: every write fails with EPIPE
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec. Setting the default makes sure that the
        // converter copes with SIGPIPE itself and isn't shielded by the way the tests were
        // started.
        signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
        if (dup2(pipe_ends[1], 1) < 0 || chdir(work.root.path.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(SONDE_GRANULE_EXE)};
        for (const std::string& arg : day_args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(SONDE_GRANULE_EXE, argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    test::ChildEnd end = test::waitForChild(pid);
    // Signal 0 shows that the run was not killed by SIGPIPE, and the checks after it show that the
    // pair was committed although no message could be delivered.
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0);
    expectConsistentPair(work, 9);
    EXPECT_EQ(leftovers(work), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// Readers: another user under umask 022, a reader during a stalled commit.

TEST(PublishRun, AnotherUserReadsANewDayMadeUnderUmask022) {
    if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
    Work work;
    work.writeInputs(6);
    // The other user needs search permission on these directories to reach the day's directory.
    // Without it the reader would fail on the way there, whatever modes the converter had set.
    chmod(work.root.path.c_str(), 0755);
    chmod(work.out_dir.c_str(), 0755);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // The umask is set in the child and passed on through exec, so the result doesn't depend
        // on the umask of the test program, which stays unchanged.
        umask(022);
        if (chdir(work.root.path.c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char*> argv{const_cast<char*>(SONDE_GRANULE_EXE)};
        for (const std::string& arg : day_args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(SONDE_GRANULE_EXE, argv.data());
        _exit(127);
    }
    ASSERT_EQ(test::waitForChild(pid).status, 0);
    test::ChildEnd reader = test::inChild([&] {
        // The group has to be changed first: once setuid has given up root, setgid would no longer
        // be permitted. The exit codes 3, 4 and 5 tell the parent which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        for (const char* name : {granule_file_name, index_file_name}) {
            int fd = open(work.final(name).c_str(), O_RDONLY);
            char byte;
            if (fd < 0 || read(fd, &byte, 1) != 1) _exit(4);
            close(fd);
        }
        // The pair lock, for reading, with read access alone.
        int lock = open(work.final(lock_file_name).c_str(), O_RDONLY);
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        shared.l_start = pair_lock_byte;
        shared.l_len = 1;
        // F_SETLK returns at once instead of waiting, so a conflict would show as a failure and
        // not as a hang. The lock goes away by itself when this child exits.
        if (lock < 0 || fcntl(lock, F_SETLK, &shared) != 0) _exit(5);
        _exit(0);
    });
    EXPECT_EQ(reader.status, 0) << "3: setuid, 4: an output unreadable, 5: the lock";
    struct stat info {};
    ASSERT_EQ(stat(work.day_dir.c_str(), &info), 0);
    // 0755 is 0777 without the bits of the umask 022, so others may list and enter the directory
    // but not write in it.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// A test sets this in the parent before it forks, and the child inherits it. It keeps its last
// value, which has no effect on runs that don't install stallAtStep.
int stall_step = -1;
int stallAtStep(CommitStep step) {
    // SIGSTOP can't be caught or ignored, so the process halts right here, inside the commit and
    // with its locks held. After SIGCONT, raise returns and the 0 lets the commit go on.
    if (static_cast<int>(step) == stall_step) raise(SIGSTOP);
    return 0;
}

TEST(PublishRun, AReaderWaitsWhileACommitIsStalledBetweenItsRenames) {
    Work work;
    work.writeInputs(6);
    ASSERT_EQ(runConverter(work.root.path).status, 0);
    work.writeInputs(9, 2);
    stall_step = static_cast<int>(CommitStep::move_index);
    const std::string capture = work.root.file(".stdout");
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.root.path.c_str()) != 0 || !std::freopen(".stdout", "w", stdout)) _exit(99);
        test::hooks.commit_step = stallAtStep;
        runDayAndExit();
    }
    int wstatus = 0;
    // WUNTRACED makes waitpid return for a stopped child as well as for an ended one. The parent
    // so knows that the commit stands at the chosen step, without sleeping or polling.
    ASSERT_EQ(waitpid(pid, &wstatus, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(wstatus));
    // Between the renames: the granule is new, the index file old, the journal there.
    EXPECT_TRUE(test::pathExists(work.final(commit_dir_name)));
    int lock = open(work.final(lock_file_name).c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = pair_lock_byte;
    shared.l_len = 1;
    // Cleared so that the value checked after the call comes from fcntl.
    errno = 0;
    EXPECT_NE(fcntl(lock, F_SETLK, &shared), 0) << "a reader got in between the renames";
    // POSIX allows either error for a lock held by another process, so both are accepted.
    EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << std::strerror(errno);
    kill(pid, SIGCONT);
    Exit run = waitFor(pid, capture);
    EXPECT_EQ(run.status, 0) << run.output;
    // The same request on the same descriptor now succeeds, so it was the stalled commit that kept
    // the reader out, not a missing permission or a wrong lock range.
    EXPECT_EQ(fcntl(lock, F_SETLK, &shared), 0) << std::strerror(errno);
    close(lock);
    expectConsistentPair(work, 9);
}

// The first run is stopped before it makes its staging directory (holding the
// run lock on the lock file it opened); its lock file is then removed, and a
// second run of the day takes a new one and is stopped half-way through its
// commit. The first run, let go, must not commit beside it: at its commit point
// it finds the lock file at the name locked by the second run, says so by that
// run's process id, and replaces nothing. The second run then finishes its pair.
std::string stalledStagingName(int attempt) {
    // Stops at the first attempt alone. Once let go, the run gets the name first0, and a retry
    // would get first1 without stopping again.
    if (attempt == 0) raise(SIGSTOP);
    return "first" + std::to_string(attempt);
}

TEST(PublishRun, LockFileRemovedMidRunTheFirstRunYieldsToTheRunHoldingTheNewOne) {
    Work first;
    first.writeInputs(6, 3);
    Work second;
    second.writeInputs(9, 2);
    std::filesystem::remove_all(second.out_dir);
    ASSERT_EQ(symlink(first.out_dir.c_str(), second.out_dir.c_str()), 0);

    // Starts a run that is expected to stop itself and returns when it has. The checks inside are
    // EXPECT because ASSERT returns no value and can't be used in a lambda that returns the
    // process id.
    auto startStalled = [](const Work& work, auto setup) {
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.root.path.c_str()) != 0 || !std::freopen(".stdout", "w", stdout))
                _exit(99);
            setup();
            runDayAndExit();
        }
        int wstatus = 0;
        EXPECT_EQ(waitpid(pid, &wstatus, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(wstatus)) << "the run was not stopped where planned";
        return pid;
    };
    pid_t first_pid = startStalled(first, [] { test::hooks.staging_name = stalledStagingName; });
    ASSERT_EQ(unlink(first.final(lock_file_name).c_str()), 0);  // a clean-up job
    // Set after the first fork, so only the second run inherits this assignment. The first has no
    // commit hook installed and would not look at the value anyway.
    stall_step = static_cast<int>(CommitStep::move_index);
    pid_t second_pid = startStalled(second, [] { test::hooks.commit_step = stallAtStep; });

    kill(first_pid, SIGCONT);
    // Waits for the first run while the second is still stopped. The first run therefore has to
    // give up by itself; if it waited for the other's lock, neither would get any further.
    Exit run = waitFor(first_pid, first.root.file(".stdout"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("out.dir/20240115/.sonde-granule.lock: replaced while this run held "
                              "it, and now locked by process " +
                              std::to_string(second_pid) + "\n"),
              std::string::npos)
        << run.output;
    kill(second_pid, SIGCONT);
    Exit other = waitFor(second_pid, second.root.file(".stdout"));
    EXPECT_EQ(other.status, 0) << other.output;
    expectConsistentPair(first, 9);
    EXPECT_EQ(leftovers(first), std::set<std::string>{});
}

// A run stopped before its commit point or between its renames loses its lock
// file to a clean-up job, and a second run of the day starts meanwhile. The second
// never removes or settles the first's live journal: it leaves a staging
// directory alone (naming it) and commits its own pair, or ends at once beside a
// commit in progress. The first, let go, never commits without its lock: before
// its commit point it ends replacing nothing; past it, it finishes its own commit.
TEST(PublishRun, LockFileRemovedWhileARunIsStoppedItsLiveJournalIsNeverTouched) {
    // The two stops lie on either side of the commit point, where the right behaviour turns round:
    // before it the run without its lock has to yield, after it the other run has to.
    const struct {
        const char* label;
        CommitStep stall;
        bool past_commit_point;
    } cases[] = {{"before the commit point", CommitStep::link_backups, false},
                 {"between the renames", CommitStep::move_index, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Work first;
        // The earlier pair has 6 rows, the stopped run's 8 and the second run's 9, so each row
        // count checked below names the run whose pair is in place.
        first.writeInputs(6, 3);
        ASSERT_EQ(runConverter(first.root.path).status, 0);
        first.writeInputs(8, 4);
        Work second;
        second.writeInputs(9, 2);
        std::filesystem::remove_all(second.out_dir);
        ASSERT_EQ(symlink(first.out_dir.c_str(), second.out_dir.c_str()), 0);

        stall_step = static_cast<int>(c.stall);
        std::fflush(stdout);
        pid_t first_pid = fork();
        if (first_pid == 0) {
            if (chdir(first.root.path.c_str()) != 0 || !std::freopen(".stdout", "w", stdout))
                _exit(99);
            test::hooks.commit_step = stallAtStep;
            runDayAndExit();
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(first_pid, &wstatus, WUNTRACED), first_pid);
        ASSERT_TRUE(WIFSTOPPED(wstatus));
        std::set<std::string> journals = leftovers(first);
        // The stopped run owns exactly one entry: its staging directory before the commit point,
        // or the commit directory after it. The name is read from the listing because the staging
        // name isn't known beforehand.
        ASSERT_EQ(journals.size(), 1u);
        const std::string journal = *journals.begin();
        if (c.past_commit_point) {
            ASSERT_EQ(journal, commit_dir_name);
        }
        struct stat before {};
        ASSERT_EQ(stat(first.final(journal.c_str()).c_str(), &before), 0);
        ASSERT_EQ(unlink(first.final(lock_file_name).c_str()), 0);  // a clean-up job

        Exit other = runConverter(second.root.path);
        struct stat after {};
        ASSERT_EQ(stat(first.final(journal.c_str()).c_str(), &after), 0) << other.output;
        // The same inode number shows that the directory is still the first run's own, and not one
        // that was removed and made again under the same name.
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Between the renames the final names hold a mixed pair, so the second run may not commit
        // and leaves the finishing to the first. Before the commit point nothing has been replaced
        // yet, and the second run can publish its 9 rows.
        if (c.past_commit_point) {
            EXPECT_EQ(other.status, 1) << other.output;
            EXPECT_NE(other.output.find("\nAnother run of the day works in out.dir/20240115 "
                                        "without its lock file (it holds .sonde-granule.commit): "
                                        "this run ends and changes nothing.\n"),
                      std::string::npos)
                << other.output;
        } else {
            EXPECT_EQ(other.status, 0) << other.output;
            EXPECT_NE(other.output.find("\nLeft alone in out.dir/20240115: " + journal +
                                        " (in use by another run of the day).\n"),
                      std::string::npos)
                << other.output;
            EXPECT_EQ(other.output.find("Removed "), std::string::npos) << other.output;
            expectConsistentPair(first, 9);
        }

        kill(first_pid, SIGCONT);
        Exit run = waitFor(first_pid, first.root.file(".stdout"));
        if (c.past_commit_point) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("\nout.dir/20240115/.sonde-granule.lock: removed while this "
                                      "run held it\nThis run lost the lock of out.dir/20240115 "
                                      "after its commit point, where no other run touches its "
                                      "journal: sonde.nc and Collocation_Info.nc of 20240115 were "
                                      "replaced by its pair all the same.\n"),
                      std::string::npos)
                << run.output;
            // The first run finishes what it began, so its 8 rows are in place. In the other
            // branch the 9 rows of the second run have to survive the first run's end.
            expectConsistentPair(first, 8);
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("\nout.dir/20240115/.sonde-granule.lock: removed while this "
                                      "run held it\nThis run lost the lock of out.dir/20240115, "
                                      "so it may not be the day's only run: " +
                                      not_replaced + "\n"),
                      std::string::npos)
                << run.output;
            expectConsistentPair(first, 9);
        }
        // Holds in both cases: the first run also clears away its own journal after losing its
        // lock, whether it committed or gave up.
        EXPECT_EQ(leftovers(first), std::set<std::string>{});
    }
}

// Entries at staging names that are no staging directory of this run's user are
// never removed nor followed, and named on one line, each with why.
TEST(PublishRun, EntriesLeftAloneAtStagingNamesAreNamedOnOneLine) {
    Work work;
    work.writeInputs(6);
    ASSERT_EQ(runConverter(work.root.path).status, 0);
    writeText(work.root.file("victim"), "victim");
    // The three names have the form of staging directories, so they lie where the converter looks
    // for leftovers of interrupted runs and can't be passed over as unrelated files.
    const std::string link = ".sonde-granule.aaaaaaaa.tmp";
    const std::string file = ".sonde-granule.bbbbbbbb.tmp";
    const std::string foreign = ".sonde-granule.cccccccc.tmp";
    ASSERT_EQ(symlink(work.root.file("victim").c_str(), work.final(link.c_str()).c_str()), 0);
    writeText(work.final(file.c_str()), "a file");
    const bool root = geteuid() == 0;  // giving a directory away needs root
    if (root) {
        ASSERT_EQ(mkdir(work.final(foreign.c_str()).c_str(), 0700), 0);
        ASSERT_EQ(lchown(work.final(foreign.c_str()).c_str(), 12345, 12345), 0);
    }
    work.writeInputs(9, 2);
    Exit run = runConverter(work.root.path);
    EXPECT_EQ(run.status, 0) << run.output;
    // The expected line lists the entries in the order of their names, a, b, c, with commas
    // between them and one full stop at the end. The foreign directory is added only when root
    // could create it.
    std::string line = "\nLeft alone in out.dir/20240115: " + link + " (a symbolic link), " + file +
                       " (not a directory)";
    if (root)
        line += ", " + foreign + " (owned by user id 12345, not by this run's (" +
                std::to_string(geteuid()) + "))";
    EXPECT_NE(run.output.find(line + ".\n"), std::string::npos) << run.output;
    expectConsistentPair(work, 9);
    EXPECT_EQ(readFile(work.root.file("victim")), "victim");
    // An exact set: the planted entries have to be there still, and nothing of the run itself may
    // remain beside them.
    std::set<std::string> expected = {link, file};
    if (root) expected.insert(foreign);
    EXPECT_EQ(leftovers(work), expected);
}

}  // namespace
}  // namespace sonde
