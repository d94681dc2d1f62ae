// The hand-off between the decoding thread and the writing thread: buffers come
// through in order and are reused, a filler waiting for a buffer ends when asked
// to stop instead of hanging the run, and the signals that stop a run reach the
// calling thread only.
#include "driver/hand_off.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <csignal>
#include <thread>
#include <vector>

namespace sonde {
namespace {

struct Numbered {
    int value = -1;
};

TEST(HandOff, FilledBuffersArriveInOrderAndOnlyTheGivenBuffersAreUsed) {
    std::array<Numbered, 2> buffers;
    HandOff<Numbered> hand_off({&buffers[0], &buffers[1]});
    constexpr int count = 2000;
    std::jthread filler([&](std::stop_token stop) {
        for (int k = 0; k < count; ++k) {
            Numbered* buffer = hand_off.takeEmpty(stop);
            if (buffer == nullptr) return;
            buffer->value = k;
            hand_off.passFilled(buffer);
        }
    });
    for (int k = 0; k < count; ++k) {
        Numbered* buffer = hand_off.takeFilled();
        ASSERT_TRUE(buffer == &buffers[0] || buffer == &buffers[1]);
        ASSERT_EQ(buffer->value, k);
        hand_off.giveBack(buffer);
    }
    filler.join();
    EXPECT_EQ(hand_off.empty.size(), 2u);
    EXPECT_TRUE(hand_off.filled.empty());
}

TEST(HandOff, AFillerWaitingForAnEmptyBufferEndsWhenAskedToStop) {
    std::array<Numbered, 2> buffers;
    HandOff<Numbered> hand_off({&buffers[0], &buffers[1]});
    int passed = 0;
    bool saw_stop = false;
    std::jthread filler([&](std::stop_token stop) {
        for (;;) {
            Numbered* buffer = hand_off.takeEmpty(stop);
            if (buffer == nullptr) {
                saw_stop = true;
                return;
            }
            ++passed;
            hand_off.passFilled(buffer);
        }
    });
    // Both buffers filled and none given back: the filler now waits.
    Numbered* first = hand_off.takeFilled();
    Numbered* second = hand_off.takeFilled();
    EXPECT_NE(first, second);
    filler.request_stop();
    filler.join();  // hangs if a waiting filler missed the request
    EXPECT_EQ(passed, 2);
    EXPECT_TRUE(saw_stop);
}

TEST(HandOff, TheFillingThreadLeavesTheStopSignalsToTheCallingThread) {
    auto blocked = [](int signal) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return sigismember(&mask, signal) == 1;
    };
    std::array<bool, 3> in_filler{};
    std::jthread filler = startFillingThread([&](std::stop_token) {
        in_filler = {blocked(SIGINT), blocked(SIGTERM), blocked(SIGHUP)};
    });
    filler.join();
    EXPECT_EQ(in_filler, (std::array<bool, 3>{true, true, true}));
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_FALSE(blocked(SIGTERM));
    EXPECT_FALSE(blocked(SIGHUP));
}

}  // namespace
}  // namespace sonde
