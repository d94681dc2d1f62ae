// sonde-match against a day whose converter run is stopped between the two renames
// of its commit (the new granule in place, the old index file beside it, the pair
// lock held for writing): it waits for the run, says once what it waits for, and
// then reads the new pair whole; past --lock-wait it fails naming the day. And a
// lock file it cannot open is named, not passed over in silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace sonde::test {
namespace {

constexpr const char* day = "20240115";
const std::vector<std::string> day_args = {"20240114", "20240115", "20240116"};

// Starts exe in cwd with its standard output and error in files; returns its pid.
pid_t startProgram(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& out, const std::string& err) {
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of a child, waiting at most `limit`; -1 (and the child killed)
// when it was still running then, -2 when it ended by a signal.
int exitWithin(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -2;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether the child has not ended yet (an ended one is left to be waited for).
bool stillRunning(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// A day made of 6 soundings, then the inputs of 9 other ones, and the run that
// makes them into the day's new pair stopped between its renames.
struct StalledDay {
    TempDir work;
    std::string out_dir = work.file("out.dir");
    std::string day_dir = out_dir + "/" + day;
    std::string track = work.file("track.csv");
    pid_t run = -1;

    StalledDay() {
        std::filesystem::create_directory(out_dir);
        sample(6, 1);
        EXPECT_EQ(runProgram(SONDE_GRANULE_EXE, day_args, work.path).status, 0);
        sample(9, 2);
        // One observation whose window and radius take in every sounding of the day.
        std::FILE* f = std::fopen(track.c_str(), "w");
        std::fputs("time,latitude,longitude\n2024-01-15T12:00:00Z,0,0\n", f);
        std::fclose(f);
        run = startProgram(SONDE_STALLED_COMMIT_EXE, day_args, work.path, work.file("run.out"),
                           work.file("run.err"));
        int wstatus = 0;
        EXPECT_EQ(waitpid(run, &wstatus, WUNTRACED), run);
        EXPECT_TRUE(WIFSTOPPED(wstatus)) << "the run did not stop in its commit";
        EXPECT_TRUE(std::filesystem::exists(day_dir + "/.sonde-granule.commit"));
    }
    ~StalledDay() {
        if (run > 0) {
            kill(run, SIGCONT);
            exitWithin(run, std::chrono::seconds(60));
        }
    }
    void sample(int soundings, int seed) {
        RunResult made = runProgram(SONDE_SAMPLE_EXE,
                                    {"--day", day, "--soundings", std::to_string(soundings),
                                     "--seed", std::to_string(seed), "--force"},
                                    work.path);
        EXPECT_EQ(made.status, 0) << made.errors;
    }
    pid_t startMatch(const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--archive",   out_dir, "--track",          track,
                                         "--radius-km", "20100", "--window-minutes", "720"};
        args.insert(args.end(), options.begin(), options.end());
        return startProgram(SONDE_MATCH_EXE, args, work.path, work.file("match.out"),
                            work.file("match.err"));
    }
    // Lets the run finish its commit; true when it published the pair.
    bool letGo() {
        kill(run, SIGCONT);
        int status = exitWithin(run, std::chrono::seconds(60));
        run = -1;
        return status == 0;
    }
};

// The station_id column of sonde-match's CSV output, by row.
std::vector<std::pair<std::size_t, std::string>> stationsByRow(const std::string& csv) {
    std::vector<std::pair<std::size_t, std::string>> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() > 3) out.emplace_back(std::stoul(fields[2]), fields[3]);
    }
    return out;
}

TEST(MatchWaits, ForACommitStalledBetweenItsRenamesThenReadsTheNewPairWhole) {
    StalledDay stalled;
    pid_t match = stalled.startMatch({});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(stillRunning(match))
        << "sonde-match did not wait for the commit: " << readFile(stalled.work.file("match.err"));
    const std::string waiting = "sonde-match: note: waiting at most 60 s for process " +
                                std::to_string(stalled.run) + " to finish putting the pair of " +
                                stalled.day_dir + " in place\n";
    ASSERT_TRUE(stalled.letGo());
    EXPECT_EQ(exitWithin(match, std::chrono::seconds(60)), 0);
    const std::string errors = readFile(stalled.work.file("match.err"));
    EXPECT_NE(errors.find(waiting), std::string::npos) << errors;
    EXPECT_EQ(errors.find(waiting), errors.rfind(waiting)) << "said more than once: " << errors;

    // Every sounding of the new pair, each with its own station id from the new granule.
    NcFile granule(stalled.day_dir + "/sonde.nc");
    std::vector<std::string> ids = granule.strings("sonde_station_id");
    ASSERT_EQ(ids.size(), 9u);
    auto found = stationsByRow(readFile(stalled.work.file("match.out")));
    std::set<std::size_t> rows;
    for (const auto& [row, id] : found) {
        ASSERT_LT(row, ids.size());
        std::string padded = ids[row];
        while (!padded.empty() && padded.back() == ' ') padded.pop_back();
        EXPECT_EQ(id, padded) << "row " << row;
        rows.insert(row);
    }
    EXPECT_EQ(rows.size(), 9u) << readFile(stalled.work.file("match.out"));
}

TEST(MatchWaits, GivesUpPastItsLockWaitNamingTheDay) {
    StalledDay stalled;
    auto start = std::chrono::steady_clock::now();
    pid_t match = stalled.startMatch({"--lock-wait", "1", "--output", stalled.work.file("m.csv")});
    int status = exitWithin(match, std::chrono::seconds(30));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 1) << "-1: still waiting after 30 s";
    EXPECT_GE(waited, 1.0);
    const std::string errors = readFile(stalled.work.file("match.err"));
    EXPECT_NE(
        errors.find("sonde-match: " + stalled.day_dir + ": process " + std::to_string(stalled.run) +
                    " did not finish putting its pair of files in place within 1 s "
                    "(--lock-wait); it may be stopped: run sonde-match again once it ends\n"),
        std::string::npos)
        << errors;
    EXPECT_FALSE(fileExists(stalled.work.file("m.csv")));
    EXPECT_TRUE(stalled.letGo());
}

TEST(MatchWaits, ALockFileThatCannotBeOpenedIsNamed) {
    TempDir work;
    std::filesystem::create_directory(work.file("out.dir"));
    ASSERT_EQ(runProgram(SONDE_SAMPLE_EXE, {"--day", day, "--soundings", "5"}, work.path).status,
              0);
    ASSERT_EQ(runProgram(SONDE_GRANULE_EXE, day_args, work.path).status, 0);
    // The lock file replaced by a symbolic link to it, which a reader never follows.
    const std::string day_dir = work.file("out.dir/") + day;
    const std::string lock = day_dir + "/.sonde-granule.lock";
    std::filesystem::rename(lock, day_dir + "/lock.real");
    std::filesystem::create_symlink("lock.real", lock);
    std::FILE* f = std::fopen(work.file("track.csv").c_str(), "w");
    std::fputs("time,latitude,longitude\n2024-01-15T12:00:00Z,0,0\n", f);
    std::fclose(f);
    RunResult result =
        runProgram(SONDE_MATCH_EXE,
                   {"--archive", work.file("out.dir"), "--track", work.file("track.csv"),
                    "--radius-km", "20100", "--window-minutes", "720"},
                   work.path);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("sonde-match: note: " + lock +
                                 " cannot be opened (Too many levels of symbolic links): " +
                                 day_dir + " is read without its pair lock\n"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 6);
}

}  // namespace
}  // namespace sonde::test
