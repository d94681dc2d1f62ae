#pragma once

#include "sonde/sonde_passes.h"

namespace sonde {

// Writes "out.dir/<day>/Collocation_Info.nc" (under its temporary name) from the
// collocation arrays, with a Num_Collocations dimension of num_collocations.
void createCollocationInfo(int day_to_process, int num_collocations,
                           const CollocationArrays& collocations);

// One whole run for the command line; returns the exit status.
int runDay(int argc, char** argv);

// Test seam, never set by the program: when not null, runDay calls it once after
// the granule is defined and before the first writing pass, so that a test can
// change the input files between the counting and the writing passes.
extern void (*between_passes_hook)();

}  // namespace sonde
