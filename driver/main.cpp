#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "driver/run_day.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Keep freed memory for reuse instead of handing it back to the kernel: the
    // row blocks, read chunks and the HDF5 library's 1 MiB conversion buffers are
    // allocated again and again, and faulting their pages in anew each time cost
    // more than the decoding itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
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
