// The run's two outputs, from the day's directory to their final names.
//
// The run takes the day's directory (checked and locked, see day_directory.h),
// writes sonde.nc and Collocation_Info.nc into a private staging directory in it,
// and puts both in place together by the commit of pair_commit.h, or not at all:
// a failed or interrupted run leaves the earlier pair as it was.
#pragma once

#include <string>

#include "publish/day_directory.h"

namespace sonde {

// Takes the day's directory for the rest of the run. When it is usable, first
// finishes what an interrupted run of the day left (an unfinished commit,
// staging directories). Returns false when an interrupted commit could not be
// finished: the run must end without writing (its message printed).
bool beginPublishing(DayDirectory day);

// The path at which the output `name` ("sonde.nc", "Collocation_Info.nc") is
// created: in the run's staging directory, made at the first call. When no
// output can be made (the day's directory could not be created or written, or
// the staging directory cannot be made) it is a path that cannot be created,
// and the reason is printed by fatalExit after the message of the failure that
// follows.
std::string beginOutputFile(const char* name);

// Puts both outputs in place together. Returns false (with a message) when they
// are not; the earlier pair is then as it was.
bool commitOutputFiles();

// Removes the run's temporary files.
void discardOutputFiles();

// Test seam, never set by the program: when not null it is called before the
// temporary files of a run that made them are removed.
extern void (*discard_hook)();

// Lets the day's lock go at the end of the run.
void endPublishing();

// Ends the run after a fatal error: removes the temporaries, prints why no output
// could be made when that is known, releases the lock, flushes standard output
// and exits with status 1 without the libraries' exit-time clean-up.
[[noreturn]] void fatalExit();

}  // namespace sonde
