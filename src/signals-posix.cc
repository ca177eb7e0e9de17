// The signals that end a run.
#include "signals-posix.h"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>

// Lists the signals to hold, tests what they would do once let in, and ends the process by one of
// them. The tests only read state; ending_signal_pending needs the mask from before the hold,
// since a signal blocked there stays blocked after it.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        sigaddset(&set, s);
    }
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

bool ends_by_default(int signal_number) {
    struct sigaction action;
    // With SA_SIGINFO set the handler is in sa_sigaction, so sa_handler says nothing reliable.
    return sigaction(signal_number, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_DFL;
}

bool ending_signal_pending(const sigset_t& outer) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    const sigset_t ending = ending_signals();
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action;
        if (sigismember(&ending, s) == 1 && sigismember(&pending, s) == 1 && sigismember(&outer, s) == 0 &&
            sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            return true;
        }
    }
    return false;
}

void end_as_signal(int signal_number) {
    std::fflush(stdout);
    std::fflush(stderr);
    signal(signal_number, SIG_DFL);
    // While held, the signal only becomes pending here; the unblocking below delivers it, with the
    // default action already in place.
    raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Reached only if the signal did not end the process; SIGTERM (15) gives 143.
    _exit(128 + signal_number);
}
