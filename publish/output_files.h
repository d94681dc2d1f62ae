// The run's two outputs, from the day's directory to their final names.
//
// The run takes the day's directory (checked and locked, see day_directory.h),
// writes sonde.nc and Collocation_Info.nc into a private staging directory in it,
// and puts both in place together by the commit of pair_commit.h, or not at all:
// a failed or interrupted run leaves the earlier pair as it was.
#pragma once

#include <string>

#include "publish/day_directory.h"
#include "publish/pair_commit.h"

namespace sonde {

// The publishing state of one run, owned by the run's caller (main), which ends
// it with endPublishing whatever way the run ended. The signal handler keeps its
// own copy of what it must remove (interrupt.h).
struct Outputs {
    DayDirectory day;
    Staging staging;
    PublishHooks hooks;           // test seams (pair_commit.h); the program sets none
    PublishNotes notes;           // what the publishing did, for the run to print, in order
    std::string unavailable;      // why no output can be made: "<path>: <reason>"
    int unavailable_error = 0;    // the system's error number behind `unavailable`
    bool reason_printed = false;  // `unavailable` has been said
    bool full_said = false;       // a full file system has been said
    bool published = false;       // the new pair is in place
};

// Takes the day's directory for the rest of the run. When it is usable, first
// finishes what an interrupted run of the day left (an unfinished commit,
// staging directories), with notes. Returns false when that could not be done:
// the run must end without writing (day.state busy: another live run works in
// the day's directory).
bool beginPublishing(Outputs& outputs, DayDirectory day);

// The path at which the output `name` ("sonde.nc", "Collocation_Info.nc") is
// created: in the run's staging directory, made at the first call. When no
// output can be made (the day's directory could not be created or written, or
// the staging directory cannot be made) the reason is printed at the first call
// and the path is empty: the file is not to be handed to the netCDF library.
std::string beginOutputFile(Outputs& outputs, const char* name);

// Puts both outputs in place together. Returns false (with a note) when they are
// not; the earlier pair is then as it was.
bool commitOutputFiles(Outputs& outputs);

// After a failed output operation: when the day's file system is full, says so in
// the system's own words ("<path>: No space left on device"), once.
void sayWhyOutputFailed(Outputs& outputs);

// Removes the run's temporary files, lets the day's lock go (the lock file stays).
void endPublishing(Outputs& outputs);

}  // namespace sonde
