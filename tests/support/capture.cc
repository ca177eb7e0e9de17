// Capture of our own stdout and stderr through temporary files, for the in-process tests.
#include "capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

// Output is diverted by swapping the descriptor under a stdio stream, while a duplicate of the old
// descriptor waits in saved. begin_capture points the stream at a temporary file, and end_capture
// switches it back before reading that file from the start. output_capture runs one such pair for
// stdout and one for stderr, and its finish() unwinds both.
stream_redirect redirect_stream(std::FILE* stream, int fd) {
    std::fflush(stream);
    stream_redirect redirect{stream, dup(fileno(stream))};
    if (redirect.saved < 0 || dup2(fd, fileno(stream)) < 0) {
        ADD_FAILURE() << "cannot redirect a standard stream: " << std::strerror(errno);
        if (redirect.saved >= 0) close(redirect.saved);
        redirect.saved = -1;
    }
    return redirect;
}

void restore_stream(stream_redirect redirect) {
    if (redirect.saved < 0) return;
    std::fflush(redirect.stream);
    dup2(redirect.saved, fileno(redirect.stream));
    close(redirect.saved);
}

stream_capture begin_capture(std::FILE* stream) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "cannot make a file to capture into: " << std::strerror(errno);
        return {{stream, -1}, nullptr};
    }
    return {redirect_stream(stream, fileno(file)), file};
}

std::string end_capture(stream_capture capture) {
    restore_stream(capture.redirect);
    std::string text;
    if (capture.file == nullptr) return text;
    // The descriptor under the stream shared its file offset with this file, so after the writes
    // it stands at the end.
    std::rewind(capture.file);
    for (int c; (c = std::fgetc(capture.file)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture.file);
    return text;
}

output_capture::output_capture()
    : out(begin_capture(stdout)), err(begin_capture(stderr)), on(true) {}

output_capture::~output_capture() { finish(); }

captured output_capture::finish() {
    captured result;
    if (!on) return result;
    // Cleared first, so that the destructor after an explicit finish() does not close the same
    // files and descriptors again.
    on = false;
    // Given back in the opposite order of taking.
    result.err = end_capture(err);
    result.out = end_capture(out);
    return result;
}
