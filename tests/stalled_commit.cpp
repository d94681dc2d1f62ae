// A program of the reader tests: the converter's run of a day, as sonde-granule makes
// it (same arguments, same working directory), that stops itself with SIGSTOP
// during its commit. A test waits for the stop (waitpid with WUNTRACED), looks at
// the day's directory or starts a reader, then lets the run go on with SIGCONT; the
// run then finishes its commit and exits as sonde-granule would.
//
// Where it stops, by the environment variable SONDE_STALL_AT:
//   - "commit" (or unset): between the two renames of the commit; the new granule
//     is in place, the index file still the old one, the journal bears the commit
//     name and the pair lock is held for writing;
//   - "staging": before the commit's first step; both new files are in the
//     staging journal, the pair lock is not taken yet;
//   - "done": once the journal is retired; the pair is in place, the journal bears
//     the done name and the pair lock is let go.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/run_day.h"
#include "publish/output_files.h"
#include "publish/pair_commit.h"

namespace {

sonde::CommitStep stall_step = sonde::CommitStep::move_index;

int stopAtStep(sonde::CommitStep step) {
    if (step == stall_step) std::raise(SIGSTOP);
    return 0;
}

// The first call about an entry of the retired journal (its removal) stops the run.
int stopInRetiredJournal(const char*, const std::string& target) {
    static bool stopped = false;
    if (!stopped && target.starts_with("done/")) {
        stopped = true;
        std::raise(SIGSTOP);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sonde::Outputs outputs;
    const char* at = std::getenv("SONDE_STALL_AT");
    const std::string_view where = at == nullptr ? "commit" : at;
    if (where == "done") {
        outputs.hooks.system_call = stopInRetiredJournal;
    } else if (where == "staging" || where == "commit") {
        stall_step =
            where == "staging" ? sonde::CommitStep::link_backups : sonde::CommitStep::move_index;
        outputs.hooks.commit_step = stopAtStep;
    } else {
        std::fprintf(stderr, "SONDE_STALL_AT is staging, commit or done, not %s\n", at);
        return 2;
    }
    int status = sonde::runDay(argc, argv, outputs);
    sonde::endPublishing(outputs);
    std::fflush(stdout);
    std::_Exit(status);
}
