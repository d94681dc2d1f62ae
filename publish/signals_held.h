// The signals that end a program which is writing outputs (SIGINT, SIGTERM,
// SIGHUP), and holding them for a scope. Header only: the converter's publishing
// layer (interrupt.h) and sonde-match's output file both install handlers for
// these three and hold them around every change their handler must see whole.
#pragma once

#include <signal.h>

namespace sonde {

inline constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t handledSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : handled_signals) sigaddset(&set, signal_number);
    return set;
}

// Holds the three signals for its scope: one that arrives meanwhile is handled
// when the scope ends.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld() {
        sigset_t set = handledSignalSet();
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace sonde
