// Small helpers that the rooms of the platform layer share on every host: a record made
// without an exception leaving the layer, and one whole line on stderr.
#ifndef ZELK_LAYER_H
#define ZELK_LAYER_H

#include <cstdio>
#include <new>
#include <string>
#include <utility>

// A new record that owns what it is given; none when memory is exhausted, the one failure
// the platform layer gives for it. Nothing throws out of the layer.
template <typename Record, typename... Parts>
Record* new_record(Parts&&... parts) {
    try {
        return new Record{std::forward<Parts>(parts)...};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// One line on stderr, flushed at once: it must come before what a tool writes next.
inline void report(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

#endif
