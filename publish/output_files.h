// Output files are written under a temporary name in their final directory and
// renamed into place only when the whole run has written them completely, so a
// failed run never leaves a half-written sonde.nc or Collocation_Info.nc behind
// and an earlier complete granule of the same day stays as it was.
#pragma once

#include <string>

namespace sonde {

// Registers final_path as an output of this run and returns the temporary path
// to create instead: ".<name>.<pid>.tmp" in the same directory.
std::string beginOutputFile(const std::string& final_path);

// Renames every registered output into place, in registration order. Returns
// false (with a message) when a rename fails; the remaining temporaries are removed.
bool commitOutputFiles();

// Removes the temporary files of every registered output.
void discardOutputFiles();

// Ends the run after a fatal error: removes the temporaries, flushes standard
// output and exits with status 1 without the libraries' exit-time clean-up.
[[noreturn]] void fatalExit();

}  // namespace sonde
