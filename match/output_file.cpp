#include "match/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "publish/file_descriptor.h"
#include "publish/signals_held.h"

namespace sonde::match {

namespace {

// The temporary that the signal handler removes: set and cleared with the
// signals held, so the handler never sees a half-made change.
const char* signal_temporary = nullptr;

extern "C" void removeTemporaryAndEnd(int signal_number) {
    if (signal_temporary != nullptr) unlink(signal_temporary);
    static const char line[] = "sonde-match: interrupted: the output was not written\n";
    ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(128 + signal_number);
}

// The temporary file beside the target: made with mkstemp, removed at the end of
// its scope unless put in place, and by the signal handler meanwhile.
struct Temporary {
    std::string path;
    int fd = -1;
    bool kept = false;
    struct sigaction previous[std::size(handled_signals)]{};

    explicit Temporary(std::string pattern) : path(std::move(pattern)) {
        SignalsHeld held;
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndEnd;
        action.sa_mask = handledSignalSet();
        for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
            sigaction(handled_signals[i], &action, &previous[i]);
        }
        fd = mkstemp(path.data());
        if (fd >= 0) signal_temporary = path.c_str();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        SignalsHeld held;
        if (fd >= 0) close(fd);
        if (signal_temporary != nullptr && !kept) unlink(path.c_str());
        signal_temporary = nullptr;
        for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
            sigaction(handled_signals[i], &previous[i], nullptr);
        }
    }
};

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isDeviceOrFifo(mode_t mode) {
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode);
}

// Writes through a stdio stream on a duplicate of fd; true when all of it went.
bool writeStream(int fd, const std::function<bool(std::FILE*)>& write) {
    int stream_fd = dup(fd);
    if (stream_fd < 0) return false;
    std::FILE* stream = fdopen(stream_fd, "w");
    if (stream == nullptr) {
        close(stream_fd);
        return false;
    }
    bool ok = write(stream);
    ok = std::fflush(stream) == 0 && ok && !std::ferror(stream);
    int saved = errno;
    ok = std::fclose(stream) == 0 && ok;
    if (!ok && errno == 0) errno = saved;
    return ok;
}

std::string inPlace(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    FileDescriptor target{open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (target.fd < 0) return path + ": " + std::strerror(errno);
    struct stat found {};
    if (fstat(target.fd, &found) != 0) return path + ": " + std::strerror(errno);
    if (!isDeviceOrFifo(found.st_mode))
        return path + ": changed while it was opened; nothing was written";
    errno = 0;
    if (!writeStream(target.fd, write))
        return path + ": it could not be written: " + std::strerror(errno);
    return {};
}

std::string replace(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    std::string directory = directoryOf(path);
    std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    Temporary temporary((slash == std::string::npos ? std::string() : directory + "/") + "." +
                        base + ".XXXXXX");
    if (temporary.fd < 0)
        return path + ": no temporary file could be created beside it: " + std::strerror(errno);
    auto fail = [&](const char* what) { return path + ": " + what + ": " + std::strerror(errno); };
    // The mode of the file replaced, else the usual mode of a new file.
    struct stat old {};
    mode_t mode;
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(temporary.fd, mode) != 0) return fail("its mode could not be set");
    errno = 0;
    if (!writeStream(temporary.fd, write)) return fail("it could not be written");
    if (fsync(temporary.fd) != 0) return fail("it could not be flushed to disk");
    {
        SignalsHeld held;
        if (std::rename(temporary.path.c_str(), path.c_str()) != 0)
            return fail("it could not be put in place");
        temporary.kept = true;
    }
    // Make the rename itself durable.
    FileDescriptor dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) fsync(dir.fd);
    return {};
}

}  // namespace

std::string writeOutputFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    if (path.empty() || path.back() == '/') return path + ": names a directory, not a file";
    struct stat found {};
    if (lstat(path.c_str(), &found) != 0) {
        if (errno != ENOENT) return path + ": " + std::strerror(errno);
        return replace(path, write);
    }
    if (S_ISLNK(found.st_mode)) {
        // Written through only to a device or FIFO, and only when the link is ours
        // or root's (/dev/stdout); any other link is replaced, never followed.
        struct stat target {};
        bool trusted = found.st_uid == geteuid() || found.st_uid == 0;
        if (trusted && stat(path.c_str(), &target) == 0 && isDeviceOrFifo(target.st_mode))
            return inPlace(path, write);
        return replace(path, write);
    }
    if (isDeviceOrFifo(found.st_mode)) return inPlace(path, write);
    if (S_ISSOCK(found.st_mode)) return path + ": a socket, not a file: nothing written";
    return replace(path, write);
}

}  // namespace sonde::match
