#include "publish/output_files.h"

#include <cstdio>
#include <utility>

#include "publish/interrupt.h"

namespace sonde {

void (*discard_hook)() = nullptr;

bool beginPublishing(Outputs& outputs, DayDirectory day) {
    outputs.day = std::move(day);
    if (outputs.day.state != DayDirectoryState::usable) {
        outputs.unavailable = outputs.day.detail;
        return true;
    }
    {
        InterruptsHeld held;
        noteDayDirectory(outputs.day.dir.fd);
    }
    if (recoverDay(outputs.day)) return true;
    std::printf("This run ends: sonde.nc and Collocation_Info.nc of %s are left to the next run.\n",
                outputs.day.path.c_str());
    return false;
}

std::string beginOutputFile(Outputs& outputs, const char* name) {
    if (outputs.unavailable.empty() && !outputs.staging.dir.valid())
        createStaging(outputs.day, outputs.staging, outputs.unavailable);
    if (outputs.unavailable.empty()) return stagingPath(outputs.staging, name);
    // The reason first, once; the netCDF creation then fails and says so.
    if (!outputs.reason_printed) std::printf("%s\n", outputs.unavailable.c_str());
    outputs.reason_printed = true;
    return "";
}

bool commitOutputFiles(Outputs& outputs) {
    if (!outputs.staging.dir.valid()) return false;
    outputs.published = commitPair(outputs.day, outputs.staging);
    return outputs.published;
}

void endPublishing(Outputs& outputs) {
    if (outputs.day.state == DayDirectoryState::usable) {
        if (discard_hook != nullptr && outputs.staging.dir.valid()) discard_hook();
        discardStaging(outputs.day, outputs.staging);
    }
    InterruptsHeld held;
    noteDayDirectory(-1);
    releaseDayDirectory(outputs.day);
}

}  // namespace sonde
