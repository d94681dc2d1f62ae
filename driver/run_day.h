// The day's pipeline: the command line, the counting passes, the writing passes
// that hand blocks of decoded rows to the granule, the collocation index file,
// and putting both outputs in place.
#pragma once

#include "publish/output_files.h"

namespace sonde {

// One whole run for the command line; returns the exit status. Whatever way it
// ends, the caller then ends `outputs` (endPublishing, then printNotes): that
// removes what the run did not publish and lets the day's lock go.
// `between_passes` is a test seam, never given by the program: when not null,
// runDay calls it once after the granule is defined and before the first writing
// pass, so that a test can change the input files between the two passes.
int runDay(int argc, char** argv, Outputs& outputs, void (*between_passes)() = nullptr);

// Prints what the publishing of the run did (outputs.notes, pair_commit.h), one
// line each, in order, and forgets it.
void printNotes(Outputs& outputs);

}  // namespace sonde
