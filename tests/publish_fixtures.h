// Helpers of the publishing tests: what a directory holds, small files, and
// runs in a child process (for the test seams and for kills).
#pragma once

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

#include "publish/day_directory.h"
#include "publish/day_protocol.h"
#include "publish/pair_commit.h"
#include "tests/support.h"

namespace sonde::test {

// The day of the publishing tests.
inline constexpr const char* test_day = "20240115";

// The publishing seams (pair_commit.h) of the calls below, set by a test or by
// the child it forks.
inline PublishHooks hooks;

// The publishing calls with the seams above, their notes printed as a run prints
// them (one line each), so that a test reads the transcript a run would write.
inline void printNotes(const DayDirectory& day, const PublishNotes& notes) {
    for (const PublishNote& note : notes) std::printf("%s\n", noteLine(day.path, note).c_str());
}
inline int createStaging(const DayDirectory& day, Staging& staging, std::string& detail) {
    PublishNotes notes;
    const int error = sonde::createStaging(day, staging, detail, notes, hooks);
    printNotes(day, notes);
    return error;
}
inline void discardStaging(const DayDirectory& day, Staging& staging) {
    PublishNotes notes;
    sonde::discardStaging(day, staging, notes, hooks);
    printNotes(day, notes);
}
inline bool commitPair(DayDirectory& day, Staging& staging) {
    PublishNotes notes;
    const bool committed = sonde::commitPair(day, staging, notes, hooks);
    printNotes(day, notes);
    return committed;
}
inline bool recoverDay(DayDirectory& day) {
    PublishNotes notes;
    const bool settled = sonde::recoverDay(day, notes, hooks);
    printNotes(day, notes);
    return settled;
}

// Command lines that name a bad day or a wrong argument, and the line that names it
// (after "sonde-granule: ", on standard error).
struct BadArgumentsCase {
    std::vector<std::string> args;
    const char* error;
};

inline const BadArgumentsCase bad_arguments_cases[] = {
    {{"20240114", "2024011", "20240116"},
     "DAY_TO_PROCESS \"2024011\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "20241399", "20240116"},
     "DAY_TO_PROCESS \"20241399\" is not a date of the calendar."},
    {{"-1", "20240115", "20240116"},
     "DAY_BEFORE \"-1\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "99999999999", "20240116"},
     "DAY_TO_PROCESS \"99999999999\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "2024O115", "20240116"},
     "DAY_TO_PROCESS \"2024O115\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "", "20240116"},
     "DAY_TO_PROCESS \"\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "../x", "20240116"},
     "DAY_TO_PROCESS \"../x\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "0x10", "20240116"},
     "DAY_TO_PROCESS \"0x10\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "20240115abc", "20240116"},
     "DAY_TO_PROCESS \"20240115abc\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", " 20240115", "20240116"},
     "DAY_TO_PROCESS \" 20240115\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "20240115", "20230229"}, "DAY_AFTER \"20230229\" is not a date of the calendar."},
    {{"20240114", "00000101", "20240116"},
     "DAY_TO_PROCESS \"00000101\" is not a date of the calendar."},
    {{"20240114", "20240100", "20240116"},
     "DAY_TO_PROCESS \"20240100\" is not a date of the calendar."},
    {{"20240114", "2024\n0115", "20240116"},
     "DAY_TO_PROCESS \"2024\\x0a0115\" is not a day: eight digits yyyymmdd are expected."},
    {{"20240114", "20240115", "20240116", "20240117"},
     "Unexpected argument \"20240117\": three days are expected."},
    {{"--strcit", "20240114", "20240115", "20240116"}, "unknown option --strcit"},
    {{"20240114", "20240115", "20240116", "--strict=yes"}, "option --strict takes no value"},
    {{"20240114", "20240115", "20240116", "-x"}, "unknown option -x"},
};

// A step of the commit at which a test kills the run, and what the pair is once
// the next run has settled it.
struct KillStepCase {
    CommitStep step;
    const char* label;
    bool new_pair;  // the kill came after the commit point: the killed run's pair wins
};

inline constexpr KillStepCase kill_step_cases[] = {
    {CommitStep::link_backups, "before the backups", false},
    {CommitStep::commit, "before the commit point", false},
    {CommitStep::move_granule, "after the commit point", true},
    {CommitStep::move_index, "between the two renames", true},
    {CommitStep::remove_commit, "before the commit directory is removed", true},
};

// The commit_step seam of a run killed before kill_step.
inline CommitStep kill_step = CommitStep::link_backups;
inline int killAtStep(CommitStep step) {
    if (step == kill_step) raise(SIGKILL);
    return 0;
}

// True when anything, a dangling link included, is at path.
inline bool pathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The names in a directory ("." and ".." left out, and the day's lock file, which
// every run that took the lock leaves behind).
inline std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        if (entry.path().filename() != lock_file_name)
            names.insert(entry.path().filename().string());
    return names;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A working directory in `base` holding out.dir; the day's directory below it is
// made by a run, or by the test.
struct DayPlace {
    TempDir root;
    std::string out_dir = root.file(output_directory_name);
    std::string day_dir = out_dir + "/" + test_day;
    explicit DayPlace(const char* base = "/tmp") : root(base) { mkdir(out_dir.c_str(), 0755); }
    // A name in the day's directory.
    std::string final(const char* name) const { return day_dir + "/" + name; }
    // The day's directory opened as a run opens it.
    DayDirectory open() const { return openDayDirectory(out_dir.c_str(), test_day); }
    // An earlier pair in place.
    void placeOldPair() const {
        std::filesystem::create_directories(day_dir);
        writeText(final(granule_file_name), "old granule");
        writeText(final(index_file_name), "old index");
    }
    // What the two final names hold: "<granule> + <index>", "(none)" for a missing one.
    std::string pair() const {
        auto show = [&](const char* name) {
            return pathExists(final(name)) ? readFile(final(name)) : std::string("(none)");
        };
        return show(granule_file_name) + " + " + show(index_file_name);
    }
};

struct ChildEnd {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;
};

inline ChildEnd waitForChild(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildEnd end;
    if (WIFEXITED(wstatus)) end.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) end.signal = WTERMSIG(wstatus);
    return end;
}

// A child process that opens the day's directory, as a run does (taking its run
// lock), and holds it until release(). A child that ends without releasing (as a
// killed run does) takes the lock with it.
struct LockHolder {
    pid_t pid = -1;
    bool opened = false;  // the child found the day's directory usable and holds its lock
    explicit LockHolder(const DayPlace& place) {
        if (pipe(ready_) != 0 || pipe(done_) != 0) return;
        std::fflush(stdout);
        pid = fork();
        if (pid == 0) {
            DayDirectory day = place.open();
            char byte = day.state == DayDirectoryState::usable ? 'y' : 'n';
            if (write(ready_[1], &byte, 1) != 1 || read(done_[0], &byte, 1) != 1) _exit(2);
            _exit(0);
        }
        char byte = 0;
        opened = pid > 0 && read(ready_[0], &byte, 1) == 1 && byte == 'y';
    }
    // Lets the child end, and waits for it.
    void release() {
        if (pid <= 0) return;
        const char byte = 'x';
        if (write(done_[1], &byte, 1) != 1) kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() {
        release();
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]})
            if (fd >= 0) close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    int ready_[2] = {-1, -1};
    int done_[2] = {-1, -1};
};

// Runs `body` in a child process, which ends with _exit(0) after it unless the
// body ends it first (by _exit or a signal).
template <typename Body>
ChildEnd inChild(Body body) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return waitForChild(pid);
}

}  // namespace sonde::test

namespace sonde {

// The publishing tests call the functions above by their plain names: those calls
// (createStaging, commitPair, ...) take fewer arguments than the library's
// functions of the same names, and so find the test's versions.
using test::commitPair;
using test::createStaging;
using test::discardStaging;
using test::namesIn;
using test::readFile;
using test::recoverDay;
using test::TempDir;
using test::writeText;

}  // namespace sonde
