#include "publish/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sonde {

namespace {

struct PendingOutput {
    std::string temporary_path;
    std::string final_path;
};

std::vector<PendingOutput>& pendingOutputs() {
    static std::vector<PendingOutput> pending;
    return pending;
}

}  // namespace

std::string beginOutputFile(const std::string& final_path) {
    std::string::size_type slash = final_path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    std::string temporary = dir + "." + base + "." + std::to_string(getpid()) + ".tmp";
    pendingOutputs().push_back({temporary, final_path});
    return temporary;
}

namespace {

void reportNotPutInPlace(const PendingOutput& out, int error) {
    std::printf("The output file %s could not be put in place: %s\n", out.final_path.c_str(),
                std::strerror(error));
}

// Removes a temporary; one that was never created (the run ended before it) is
// no failure.
void removeTemporary(const PendingOutput& out) {
    if (std::remove(out.temporary_path.c_str()) != 0 && errno != ENOENT)
        std::printf("The temporary file %s could not be removed: %s\n",
                    out.temporary_path.c_str(), std::strerror(errno));
}

}  // namespace

bool commitOutputFiles() {
    // A final name held by a directory would make its rename fail after the
    // outputs before it were already put in place, replacing part of an earlier
    // day's pair. Check every name first, so that either all are put in place or none.
    bool ok = true;
    for (const PendingOutput& out : pendingOutputs()) {
        struct stat info {};
        if (ok && lstat(out.final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            reportNotPutInPlace(out, EISDIR);
            ok = false;
        }
    }
    for (const PendingOutput& out : pendingOutputs()) {
        if (!ok) {
            removeTemporary(out);
            continue;
        }
        if (std::rename(out.temporary_path.c_str(), out.final_path.c_str()) != 0) {
            reportNotPutInPlace(out, errno);
            removeTemporary(out);
            ok = false;
        }
    }
    pendingOutputs().clear();
    return ok;
}

void discardOutputFiles() {
    for (const PendingOutput& out : pendingOutputs()) removeTemporary(out);
    pendingOutputs().clear();
}

void fatalExit() {
    discardOutputFiles();
    std::fflush(stdout);
    // No exit-time clean-up of the netCDF library: the granule may still be open,
    // its file already removed, and the library can crash closing a file that
    // failed to close. Nothing of the run is kept, so there is nothing to flush.
    std::_Exit(1);
}

}  // namespace sonde
