// libFuzzer target: the menu's word reader, choose_number, choose_option and word_to_number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = check_menu(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "menu: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
