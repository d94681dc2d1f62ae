#include <malloc.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/run_day.h"

namespace {

// Sets malloc up for a run: freed memory is kept for reuse instead of being handed
// back to the kernel (the row blocks, read chunks and the HDF5 library's 1 MiB
// conversion buffers come and go), and the first 16 MiB of the heap, which the
// netCDF/HDF5 libraries fill with per-variable buffers (the sieve buffers, one per
// variable, take 9 MiB alone), are faulted in as transparent huge pages where the kernel offers
// them. On a virtual machine thousands of 4 KiB page faults cost more than
// decoding the whole day.
void prepareHeap() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    constexpr std::size_t warm_bytes = std::size_t{16} << 20;
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    char* warm = static_cast<char*>(std::malloc(warm_bytes));
    if (warm == nullptr) return;
    auto at = reinterpret_cast<std::uintptr_t>(warm);
    std::uintptr_t first = (at + huge_page - 1) / huge_page * huge_page;
    std::uintptr_t last = (at + warm_bytes) / huge_page * huge_page;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    volatile char* touch = warm;  // stores the compiler may not drop before free()
    for (std::size_t offset = 0; offset < warm_bytes; offset += 4096) touch[offset] = 0;
    std::free(warm);
#endif
}

}  // namespace

// The one way out of a run: runDay returns its outcome here, and only here are
// the outputs it did not publish removed, the day's lock let go and the process
// ended. (The signal handler of publish/interrupt.h is the other end, for
// SIGINT, SIGTERM and SIGHUP.)
int main(int argc, char** argv) {
    prepareHeap();
    // A transcript that cannot be written (standard output a closed pipe) never
    // stops the run, least of all half-way through a commit: the writes fail and
    // the exit status still says whether the pair was published.
    std::signal(SIGPIPE, SIG_IGN);
    sonde::Outputs outputs;
    int status = sonde::runDay(argc, argv, outputs);
    sonde::endPublishing(outputs);
    sonde::printNotes(outputs);
    std::fflush(stdout);
    if (status != 0) {
        // A failed run may leave the netCDF library holding a file whose close
        // failed (a full disk), and the library's exit-time clean-up can crash on
        // it, losing the transcript. The run's files are already discarded, so end
        // without that clean-up.
        std::_Exit(status);
    }
    return status;
}
