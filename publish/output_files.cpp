#include "publish/output_files.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "publish/interrupt.h"

namespace sonde {

bool beginPublishing(Outputs& outputs, DayDirectory day) {
    outputs.day = std::move(day);
    if (outputs.day.state != DayDirectoryState::usable) {
        outputs.unavailable = outputs.day.detail;
        outputs.unavailable_error = outputs.day.error != 0 ? outputs.day.error : EACCES;
        return true;
    }
    {
        InterruptsHeld held;
        noteDayDirectory(outputs.day.dir.fd);
    }
    return recoverDay(outputs.day, outputs.notes, outputs.hooks);
}

std::string beginOutputFile(Outputs& outputs, const char* name) {
    if (outputs.unavailable.empty() && !outputs.staging.dir.valid())
        outputs.unavailable_error = createStaging(outputs.day, outputs.staging, outputs.unavailable,
                                                  outputs.notes, outputs.hooks);
    if (outputs.unavailable.empty()) return stagingPath(outputs.staging, name);
    // The reason first, once; the caller then reports the file as not created.
    if (!outputs.reason_printed) std::printf("%s\n", outputs.unavailable.c_str());
    outputs.reason_printed = true;
    return "";
}

bool commitOutputFiles(Outputs& outputs) {
    if (!outputs.staging.dir.valid()) return false;
    outputs.published = commitPair(outputs.day, outputs.staging, outputs.notes, outputs.hooks);
    return outputs.published;
}

void sayWhyOutputFailed(Outputs& outputs) {
    struct statvfs space {};
    if (outputs.full_said || !outputs.day.dir.valid() || fstatvfs(outputs.day.dir.fd, &space) != 0)
        return;
    // Less than a block or no inode left for an unprivileged writer: full.
    if (space.f_bavail > 0 && (space.f_favail > 0 || space.f_files == 0)) return;
    std::printf("%s\n", pathReason(outputs.day.path, ENOSPC).c_str());
    outputs.full_said = true;
}

void endPublishing(Outputs& outputs) {
    if (outputs.day.state == DayDirectoryState::usable) {
        if (outputs.hooks.discard != nullptr && outputs.staging.dir.valid())
            outputs.hooks.discard();
        discardStaging(outputs.day, outputs.staging, outputs.notes, outputs.hooks);
    }
    InterruptsHeld held;
    noteDayDirectory(-1);
    releaseDayDirectory(outputs.day);
}

}  // namespace sonde
