// libFuzzer target: the file list under a sequence of add_file operations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = check_file_list(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "file_list: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
