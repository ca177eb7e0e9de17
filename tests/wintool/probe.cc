// A Windows test driver: runs the platform layer's services on the words it is given.
//
// Arguments come in pairs, VERB ARGUMENT, done in order; after each a result line goes to
// standard output:
//   run LINE      run_command(LINE), then "= STATUS"
//   exists NAME   does_file_exist(NAME): "= 1" or "= 0"
//   abs NAME      the absolute path: "= PATH", or "= none" when it cannot be formed
//   stat NAME     "= dir", "= file", or "= none" when the status cannot be read
//   list FOLDER   one "+ NAME" per entry in the listing's own order, then "= COUNT";
//                 "= none" when the folder cannot be opened
//   mkdir NAME    platform_make_dir(NAME, 0700): "= 1" or "= 0"
//   lock FOLDER   platform_lock_folder(FOLDER), held until unlock or the probe's end:
//                 "= taken", "= held" when another holder has it, or "= none"
//   unlock FOLDER lets go of the lock taken last (FOLDER is not looked at): "= 1", or
//                 "= 0" when no lock is held
// An unknown verb, or a verb without its argument, ends the run with status 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "fileutil.h"
#include "platform.h"

namespace {

bool is_verb(const char* word, const char* verb) { return std::strcmp(word, verb) == 0; }

}  // namespace

int main(int argc, char** argv) {
    platform_lock* lock = nullptr;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "probe: %s needs an argument\n", argv[i]);
            return 2;
        }
        const char* verb = argv[i];
        const char* argument = argv[i + 1];
        if (is_verb(verb, "run")) {
            const int status = run_command(argument);
            std::printf("= %d\n", status);
        } else if (is_verb(verb, "exists")) {
            std::printf("= %d\n", does_file_exist(argument) ? 1 : 0);
        } else if (is_verb(verb, "abs")) {
            std::string path;
            std::printf("= %s\n", platform_absolute_path(argument, &path) ? path.c_str() : "none");
        } else if (is_verb(verb, "stat")) {
            bool is_dir = false;
            const bool known = platform_stat(argument, &is_dir);
            std::printf("= %s\n", !known ? "none" : is_dir ? "dir" : "file");
        } else if (is_verb(verb, "list")) {
            platform_dir* dir = platform_open_dir(argument);
            if (dir == nullptr) {
                std::printf("= none\n");
                continue;
            }
            int count = 0;
            std::string name;
            while (platform_read_dir(dir, &name)) {
                std::printf("+ %s\n", name.c_str());
                ++count;
            }
            platform_close_dir(dir);
            std::printf("= %d\n", count);
        } else if (is_verb(verb, "mkdir")) {
            std::printf("= %d\n", platform_make_dir(argument, 0700) ? 1 : 0);
        } else if (is_verb(verb, "lock")) {
            bool held = false;
            platform_lock* taken = platform_lock_folder(argument, &held);
            if (taken != nullptr) {
                platform_unlock_folder(lock);
                lock = taken;
            }
            std::printf("= %s\n", taken != nullptr ? "taken" : held ? "held" : "none");
        } else if (is_verb(verb, "unlock")) {
            std::printf("= %d\n", lock != nullptr ? 1 : 0);
            platform_unlock_folder(lock);
            lock = nullptr;
        } else {
            std::fprintf(stderr, "probe: unknown verb %s\n", verb);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
