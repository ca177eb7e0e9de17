// Capture of what this process writes to stdout and stderr, taken at the file descriptor.
#ifndef ZELK_TESTS_CAPTURE_H
#define ZELK_TESTS_CAPTURE_H

#include <cstdio>
#include <string>

// One standard stream pointed somewhere else until restore_stream. The stream is flushed
// on both sides of the switch, and the switch is of its file descriptor, so programs this
// process starts in between write where it does. saved is -1 when the switch failed.
struct stream_redirect {
    std::FILE* stream;
    int saved;
};
stream_redirect redirect_stream(std::FILE* stream, int fd);
void restore_stream(stream_redirect redirect);

// One standard stream sent to a temporary file until end_capture, which gives back
// every byte written to it in the meantime.
struct stream_capture {
    stream_redirect redirect;
    std::FILE* file;
};
stream_capture begin_capture(std::FILE* stream);
std::string end_capture(stream_capture capture);

// What our own process wrote to stdout and stderr while a capture was on.
struct captured {
    std::string out;
    std::string err;
};

// Sends stdout and stderr apart to temporary files until finish(), or until the value
// goes away. No test assertion may print while a capture is on.
struct output_capture {
    stream_capture out;
    stream_capture err;
    bool on = false;

    output_capture();
    ~output_capture();
    output_capture(const output_capture&) = delete;
    output_capture& operator=(const output_capture&) = delete;
    captured finish();
};

#endif
