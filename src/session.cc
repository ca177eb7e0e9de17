// The run's session of the command-line service, the same on every host: it holds the DOSBox
// session that carries the run's DOS lines, and checks a step's lines against it.
#include "session.h"

#include "dosline.h"
#include "layer.h"
#include "platform.h"

platform_session* platform_open_session() { return new_record<platform_session>(); }

void platform_close_session(platform_session* session) {
    if (session == nullptr) return;
    dosbox_end_session(&session->dos);
    delete session;
}

size_t platform_check_lines(platform_session* session, const std::vector<std::string>& lines) {
    return dosline_check_lines(dos_of(session), lines);
}
