// libFuzzer target: the command service's translation of a DOS name into a host path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"

// The names are resolved in a small tree made in a folder of the current directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mkdir("host-name-tree", 0755);
    if (chdir("host-name-tree") != 0 || !make_host_name_tree()) {
        std::fprintf(stderr, "host_name: cannot make the tree of names to resolve in\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = check_host_name(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "host_name: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
