// libFuzzer target: the command service's splitting of a line into words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = check_split_line(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "split_line: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
