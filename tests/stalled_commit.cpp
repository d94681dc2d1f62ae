// A helper of the reader tests: the converter's run of a day, as sonde-granule makes
// it (same arguments, same working directory), that stops itself with SIGSTOP
// between the two renames of its commit: the new granule is in place, the index
// file still the old one, and the pair lock is held for writing. A test waits for
// the stop (waitpid with WUNTRACED), starts a reader, then lets the run go on with
// SIGCONT; the run then finishes its commit and exits as sonde-granule would.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "driver/run_day.h"
#include "publish/output_files.h"
#include "publish/pair_commit.h"

int main(int argc, char** argv) {
    sonde::Outputs outputs;
    outputs.hooks.commit_step = [](sonde::CommitStep step) {
        if (step == sonde::CommitStep::move_index) std::raise(SIGSTOP);
        return 0;
    };
    int status = sonde::runDay(argc, argv, outputs);
    sonde::endPublishing(outputs);
    std::fflush(stdout);
    std::_Exit(status);
}
