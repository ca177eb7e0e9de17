// The record behind platform.h's platform_session, shared by the hosts' command-line services.
#ifndef ZELK_SESSION_H
#define ZELK_SESSION_H

#include "dosbox.h"

// The run's DOS session: the DOSBox that carries the run's DOS lines; every other line runs
// on its own.
struct platform_session {
    dosbox_session dos;
};

// The DOSBox session of a run's session; none without one (a line then gets a DOSBox of its own).
inline dosbox_session* dos_of(platform_session* session) {
    return session != nullptr ? &session->dos : nullptr;
}

#endif
