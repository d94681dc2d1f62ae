// A fixed set of buffers passed back and forth between two threads: a filling
// thread takes an empty one, fills it and passes it on; the other thread takes
// the filled ones in the order they were passed on and gives each back once done
// with it. No buffer is ever made or freed on the way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace sonde {

template <class Buffer>
struct HandOff {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<Buffer*> empty;
    std::deque<Buffer*> filled;

    explicit HandOff(std::vector<Buffer*> buffers) : empty(std::move(buffers)) {}

    // The filling thread's next buffer; nullptr once `stop` is requested.
    Buffer* takeEmpty(std::stop_token stop) {
        std::unique_lock lock(mutex);
        if (!changed.wait(lock, stop, [&] { return !empty.empty(); })) return nullptr;
        Buffer* buffer = empty.back();
        empty.pop_back();
        return buffer;
    }

    void passFilled(Buffer* buffer) {
        {
            std::lock_guard lock(mutex);
            filled.push_back(buffer);
        }
        changed.notify_all();
    }

    // The next filled buffer, waiting for it as long as it takes.
    Buffer* takeFilled() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !filled.empty(); });
        Buffer* buffer = filled.front();
        filled.pop_front();
        return buffer;
    }

    void giveBack(Buffer* buffer) {
        {
            std::lock_guard lock(mutex);
            empty.push_back(buffer);
        }
        changed.notify_all();
    }
};

}  // namespace sonde
