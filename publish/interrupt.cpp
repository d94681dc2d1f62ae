#include "publish/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "publish/day_protocol.h"

namespace sonde {

namespace {

// What the handler must remove, and the texts of its line: the one process-wide
// state of the publishing layer, because a signal handler can reach nothing else.
// Everything in it is set before the handlers are installed or while the signals
// are held, so the handler never sees a half-made change; it holds descriptors
// and fixed-size texts only, so the handler needs no allocation.
struct InterruptState {
    int day_fd = -1;
    int staging_fd = -1;
    char staging_name[64] = {};
    bool outputs_replaced = false;
    char not_replaced_tail[128] = {};  // ": sonde.nc and ... of <day> were not replaced.\n"
    char replaced_tail[128] = {};      // " after sonde.nc and ... of <day> were replaced.\n"
};
InterruptState interrupt_state;

const char* signalName(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void appendText(char* line, std::size_t& length, std::size_t capacity, const char* text) {
    for (; *text != '\0' && length + 1 < capacity; ++text) line[length++] = *text;
    line[length] = '\0';
}

extern "C" void onInterrupt(int signal_number) {
    const InterruptState& state = interrupt_state;
    if (state.staging_fd >= 0) {
        for (const char* name : staged_entry_names) unlinkat(state.staging_fd, name, 0);
        if (state.day_fd >= 0) unlinkat(state.day_fd, state.staging_name, AT_REMOVEDIR);
    }

    char line[256];
    std::size_t length = 0;
    appendText(line, length, sizeof line, "\nInterrupted by ");
    appendText(line, length, sizeof line, signalName(signal_number));
    appendText(line, length, sizeof line,
               state.outputs_replaced ? state.replaced_tail : state.not_replaced_tail);
    ssize_t ignored = write(STDOUT_FILENO, line, length);
    (void)ignored;
    _exit(128 + signal_number);
}

}  // namespace

void installInterruptHandlers(const std::string& day_text) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    InterruptsHeld held;
    interrupt_state = InterruptState{};
    std::snprintf(interrupt_state.not_replaced_tail, sizeof interrupt_state.not_replaced_tail,
                  ": sonde.nc and Collocation_Info.nc of %s were not replaced.\n",
                  day_text.c_str());
    std::snprintf(interrupt_state.replaced_tail, sizeof interrupt_state.replaced_tail,
                  " after sonde.nc and Collocation_Info.nc of %s were replaced.\n",
                  day_text.c_str());
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_mask = handledSignalSet();  // one handler at a time
    for (int signal_number : handled_signals) sigaction(signal_number, &action, nullptr);
}

void yieldToPendingInterrupt() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int signal_number : handled_signals) {
        if (sigismember(&pending, signal_number) != 1) continue;
        sigset_t set = handledSignalSet();
        sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the handler runs and ends the process
    }
}

void noteDayDirectory(int day_fd) {
    interrupt_state.day_fd = day_fd;
}

void noteStaging(int staging_fd, const char* staging_name) {
    interrupt_state.staging_fd = staging_fd;
    std::snprintf(interrupt_state.staging_name, sizeof interrupt_state.staging_name, "%s",
                  staging_name);
}

void noteStagingGone() {
    interrupt_state.staging_fd = -1;
    interrupt_state.staging_name[0] = '\0';
}

void noteOutputsReplaced() {
    noteStagingGone();
    interrupt_state.outputs_replaced = true;
}

}  // namespace sonde
