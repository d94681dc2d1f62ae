// A fixed set of buffers passed back and forth between two threads: a filling
// thread takes an empty one, fills it and passes it on; the other thread takes
// the filled ones in the order they were passed on and gives each back once done
// with it. No buffer is ever made or freed on the way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "publish/interrupt.h"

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

// Starts the filling thread (a std::jthread: asked to stop and joined when it
// goes out of scope) so that it never receives the signals that stop a run
// (SIGINT, SIGTERM, SIGHUP): they go to the calling thread, which owns the
// outputs.
template <class Work>
std::jthread startFillingThread(Work work) {
    InterruptsHeld held;                   // until the thread is started
    return std::jthread(std::move(work));  // the new thread inherits the mask
}

}  // namespace sonde
