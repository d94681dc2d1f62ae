// SIGINT, SIGTERM and SIGHUP during a run: the handler removes the run's
// temporary files (the staging directory and what it holds), writes one line
// saying that the run was interrupted and ends the process with status 128 + the
// signal's number (the day's locks go with the process; the lock file stays).
// It does only async-signal-safe work: unlinkat on descriptors opened
// beforehand, write and _exit.
//
// Standard output is made line-buffered, so every whole line of the transcript
// has reached its file or pipe when a signal ends the run.
#pragma once

#include <string>

#include "publish/signals_held.h"

namespace sonde {

// Installs the handlers; `day_text` (yyyymmdd) goes into the interrupted line.
void installInterruptHandlers(const std::string& day_text);

// Holds SIGINT, SIGTERM and SIGHUP for its scope: a signal that arrives meanwhile
// is handled when the scope ends. Used around every change of what the handler
// must clean up and around the commit of the outputs, which is never cut short.
using InterruptsHeld = SignalsHeld;

// When one of the three signals is waiting (held), lets it be handled now, which
// ends the run; otherwise returns at once.
void yieldToPendingInterrupt();

// What the handler cleans up. Each must be called with interrupts held.
void noteDayDirectory(int day_fd);  // where the staging directory is; -1: none
void noteStaging(int staging_fd, const char* staging_name);  // removes the staging directory
void noteStagingGone();                                      // nothing staged any more
void noteOutputsReplaced();                                  // the new pair is in place

}  // namespace sonde
