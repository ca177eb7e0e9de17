// libFuzzer target: the DOS name rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"

// A non-empty string from check_dos_name is the failure text, printed first because abort() ends
// the run and libFuzzer reports the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = check_dos_name(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "dos_name: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
