// sonde-match's output file (match/output_file.h): what is at the path decides
// how it is written. Each case plants what the path holds (a regular file, a
// device node made with mknod, a FIFO, links of the running user and of another)
// and checks both what was written and that nothing else was touched; then the
// faults: a full file system and SIGTERM at each point of a write.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "match/output_file.h"
#include "tests/support.h"

namespace sonde::match {
namespace {

using test::TempDir;

const std::string new_text = "track_index,day,row\n0,20240116,3\n";

bool writeNew(std::FILE* out) {
    return std::fputs(new_text.c_str(), out) >= 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return found;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

mode_t modeOf(const std::string& path, bool follow = false) {
    struct stat found {};
    if ((follow ? stat(path.c_str(), &found) : lstat(path.c_str(), &found)) != 0) return 0;
    return found.st_mode;
}

TEST(OutputFile, ANewFileOrARegularFileIsReplacedWholeKeepingItsMode) {
    TempDir dir;
    // A new file.
    EXPECT_EQ(writeOutputFile(dir.file("new.csv"), writeNew), "");
    EXPECT_EQ(contents(dir.file("new.csv")), new_text);
    // An existing file: a new inode (replaced, not rewritten), its mode kept.
    put(dir.file("old.csv"), "earlier matches\n");
    chmod(dir.file("old.csv").c_str(), 0640);
    struct stat before {};
    stat(dir.file("old.csv").c_str(), &before);
    EXPECT_EQ(writeOutputFile(dir.file("old.csv"), writeNew), "");
    struct stat after {};
    stat(dir.file("old.csv").c_str(), &after);
    EXPECT_EQ(contents(dir.file("old.csv")), new_text);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"new.csv", "old.csv"}));
}

TEST(OutputFile, AFailedWriteLeavesTheTargetAndNoTemporary) {
    TempDir dir;
    put(dir.file("m.csv"), "earlier matches\n");
    std::string error = writeOutputFile(dir.file("m.csv"), [](std::FILE* out) {
        std::fputs("half", out);
        return false;
    });
    EXPECT_NE(error.find(dir.file("m.csv") + ": "), std::string::npos) << error;
    EXPECT_EQ(contents(dir.file("m.csv")), "earlier matches\n");
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"m.csv"});
}

TEST(OutputFile, ADeviceNodeIsWrittenInPlaceNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    // A node of the null device, as /dev/null is, in a directory of the test's own.
    std::string null_device = dir.file("null");
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    EXPECT_EQ(writeOutputFile(null_device, writeNew), "");
    EXPECT_TRUE(S_ISCHR(modeOf(null_device)));
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"null"});
}

TEST(OutputFile, SondeMatchOntoADeviceNodeLeavesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    std::string null_device = dir.file("null");
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    put(dir.file("track.csv"), "time,latitude,longitude\n2024-01-16T12:00:00Z,0,0\n");
    mkdir(dir.file("archive").c_str(), 0755);
    test::RunResult run =
        test::runProgram(SONDE_MATCH_EXE,
                         {"--archive", dir.file("archive"), "--track", dir.file("track.csv"),
                          "--radius-km", "100", "--window-minutes", "60", "--output", null_device},
                         dir.path);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(S_ISCHR(modeOf(null_device)));
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"archive", "null", "track.csv"}));
}

TEST(OutputFile, AFifoIsWrittenInPlaceForItsReader) {
    TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens first (without waiting for a writer), so the write finds it;
    // a FIFO that was never opened for writing reads as empty, never blocks.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(writeOutputFile(fifo, writeNew), "");
    std::string read;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) read.append(buffer, n);
    close(reader);
    EXPECT_EQ(read, new_text);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"pipe"});
}

// A link is never followed to a file: it is replaced, its target left alone. Only
// a link of the running user (or root) to a device or FIFO is written through.
TEST(OutputFile, LinksAreReplacedNeverFollowedToAFile) {
    TempDir dir;
    mkdir(dir.file("elsewhere").c_str(), 0755);
    put(dir.file("victim"), "the operator's file\n");
    ASSERT_EQ(symlink("victim", dir.file("ours").c_str()), 0);
    ASSERT_EQ(symlink("nothing-here", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file("to-directory").c_str()), 0);
    std::vector<std::string> links = {"ours", "dangling", "to-directory"};
    if (geteuid() == 0) {
        ASSERT_EQ(symlink("victim", dir.file("planted").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("planted").c_str(), 65534, 65534), 0);
        links.push_back("planted");
    }
    for (const std::string& name : links) {
        EXPECT_EQ(writeOutputFile(dir.file(name), writeNew), "") << name;
        EXPECT_TRUE(S_ISREG(modeOf(dir.file(name)))) << name << " is still a link";
        EXPECT_EQ(contents(dir.file(name)), new_text) << name;
    }
    EXPECT_EQ(contents(dir.file("victim")), "the operator's file\n");
    EXPECT_FALSE(modeOf(dir.file("nothing-here")));
    EXPECT_TRUE(names(dir.file("elsewhere")).empty());

    // Our link to a FIFO: written through, the link and the FIFO kept.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.file("to-pipe").c_str()), 0);
    int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(writeOutputFile(dir.file("to-pipe"), writeNew), "");
    char buffer[256];
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), new_text);
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("to-pipe"))));
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("pipe"))));
}

TEST(OutputFile, AMissingDirectoryIsNamedInTheUsersWords) {
    TempDir dir;
    std::string error = writeOutputFile(dir.file("no/m.csv"), writeNew);
    EXPECT_EQ(error, dir.file("no/m.csv") +
                         ": no temporary file could be created beside it: No such file or "
                         "directory");
}

TEST(OutputFile, AFullFileSystemLeavesTheEarlierFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    put(dir.file("m.csv"), "earlier matches\n");
    std::string error = writeOutputFile(dir.file("m.csv"), [](std::FILE* out) {
        std::string line(1000, 'x');
        for (int i = 0; i < 1000; ++i)
            if (std::fputs(line.c_str(), out) < 0) return false;
        return true;
    });
    std::string earlier = contents(dir.file("m.csv"));
    std::vector<std::string> left = names(dir.path);
    umount2(dir.path.c_str(), MNT_DETACH);
    EXPECT_EQ(error.find(dir.file("m.csv") + ": "), 0u) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(earlier, "earlier matches\n");
    EXPECT_EQ(left, std::vector<std::string>{"m.csv"});
}

// SIGTERM at each point of a write (before anything, after each line, after the
// last): the process ends with 128 + 15, the earlier file stays, no temporary.
TEST(OutputFile, SigtermAtEachPointLeavesNoTemporary) {
    constexpr int lines = 5;
    for (int point = 0; point <= lines; ++point) {
        TempDir dir;
        put(dir.file("m.csv"), "earlier matches\n");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error = writeOutputFile(dir.file("m.csv"), [&](std::FILE* out) {
                for (int i = 0; i < lines; ++i) {
                    if (i == point) kill(getpid(), SIGTERM);
                    std::fputs("0,20240116,3\n", out);
                    std::fflush(out);
                }
                if (point == lines) kill(getpid(), SIGTERM);
                return true;
            });
            _exit(error.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "at point " << point;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "at point " << point;
        EXPECT_EQ(contents(dir.file("m.csv")), "earlier matches\n") << "at point " << point;
        EXPECT_EQ(names(dir.path), std::vector<std::string>{"m.csv"}) << "at point " << point;
    }
}

}  // namespace
}  // namespace sonde::match
