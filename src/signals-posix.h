// The signals that end a run, held while ZELK must clean up before it ends.
#ifndef ZELK_SIGNALS_POSIX_H
#define ZELK_SIGNALS_POSIX_H

#include <signal.h>

// The ending signals: every one whose default action ends the process, from the terminal or
// the system, the real-time ones included. Signals of a fault in ZELK itself (SIGSEGV and the
// like) are not among them, nor are those that stop or do nothing by default.
sigset_t ending_signals();

// Whether the signal, once let in, takes its default course, ending the process: it is not
// ignored (as SIGHUP is under nohup) and no handler catches it.
bool ends_by_default(int signal_number);

// Whether one of the ending signals is pending that will end the process once let in: not
// blocked already by the caller (outer) and not ignored.
bool ending_signal_pending(const sigset_t& outer);

// Ends the process as the signal would have, the signal being held: flushes stdout and
// stderr, restores its default action and lets it in; failing that, exits with 128 + it.
[[noreturn]] void end_as_signal(int signal_number);

#endif
