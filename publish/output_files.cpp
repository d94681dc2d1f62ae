#include "publish/output_files.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "publish/interrupt.h"
#include "publish/pair_commit.h"

namespace sonde {

namespace {

struct Publishing {
    DayDirectory day;
    Staging staging;
    std::string unavailable;       // why no output can be made: "<path>: <reason>"
    bool outputs_refused = false;  // an output was asked for and could not be given a path
};

Publishing& publishing() {
    static Publishing state;
    return state;
}

}  // namespace

void (*discard_hook)() = nullptr;

bool beginPublishing(DayDirectory day) {
    Publishing& state = publishing();
    state.day = std::move(day);
    if (state.day.state != DayDirectoryState::usable) {
        state.unavailable = state.day.detail;
        return true;
    }
    {
        InterruptsHeld held;
        noteDayDirectory(state.day.dir.fd);
    }
    if (recoverDay(state.day)) return true;
    std::printf("This run ends: sonde.nc and Collocation_Info.nc of %s are left to the next run.\n",
                state.day.path.c_str());
    return false;
}

std::string beginOutputFile(const char* name) {
    Publishing& state = publishing();
    if (state.unavailable.empty() && !state.staging.dir.valid())
        createStaging(state.day, state.staging, state.unavailable);
    if (!state.unavailable.empty()) {
        state.outputs_refused = true;
        return "";  // netCDF cannot create it: the creation fails and says so
    }
    return stagingPath(state.staging, name);
}

bool commitOutputFiles() {
    Publishing& state = publishing();
    if (!state.staging.dir.valid()) return false;
    return commitPair(state.day, state.staging);
}

void discardOutputFiles() {
    Publishing& state = publishing();
    if (state.day.state != DayDirectoryState::usable) return;
    if (discard_hook != nullptr && state.staging.dir.valid()) discard_hook();
    discardStaging(state.day, state.staging);
}

void endPublishing() {
    Publishing& state = publishing();
    discardOutputFiles();
    {
        InterruptsHeld held;
        noteDayDirectory(-1);
        releaseDayDirectory(state.day);
    }
}

void fatalExit() {
    Publishing& state = publishing();
    endPublishing();
    if (state.outputs_refused) std::printf("%s\n", state.unavailable.c_str());
    std::fflush(stdout);
    // No exit-time clean-up of the netCDF library: the granule may still be open,
    // its file already removed, and the library can crash closing a file that
    // failed to close. Nothing of the run is kept, so there is nothing to flush.
    std::_Exit(1);
}

}  // namespace sonde
