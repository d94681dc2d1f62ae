#include <cstdio>
#include <cstdlib>

#include "driver/run_day.h"

int main(int argc, char** argv) {
    int status = sonde::runDay(argc, argv);
    if (status != 0) {
        // A failed run may leave the netCDF library holding a file whose close
        // failed (a full disk), and the library's exit-time clean-up can crash on
        // it, losing the transcript. The run's files are already discarded, so end
        // without that clean-up once standard output is flushed.
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}
