// Large scratch buffers of the file passes (the block of decoded rows, the chunk
// of records read at once) in a private anonymous mapping advised to use
// transparent huge pages: a 10 MB block is then faulted in with a handful of
// page faults instead of thousands, which on a virtual machine cost more than
// decoding the rows that fill it. Where huge pages are not offered the advice is
// ignored and the buffer behaves like any other.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace sonde {

struct LargeBuffer {
    std::byte* data = nullptr;
    std::size_t bytes = 0;

    explicit LargeBuffer(std::size_t wanted) {
        constexpr std::size_t huge_page = std::size_t{2} << 20;
        bytes = (wanted + huge_page - 1) / huge_page * huge_page;
        if (bytes == 0) return;
        void* mapped =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        madvise(mapped, bytes, MADV_HUGEPAGE);
        data = static_cast<std::byte*>(mapped);  // zero-filled by the kernel
    }
    ~LargeBuffer() {
        if (data != nullptr) munmap(data, bytes);
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
};

}  // namespace sonde
