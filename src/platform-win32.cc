// The platform layer on Windows: the C runtime's files and folders, and cmd for command lines.
#include "platform.h"

#include <direct.h>
#include <dirent.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_LINE = 80;

bool same_text_ignoring_case(const std::string& a, const char* b) {
    return _stricmp(a.c_str(), b) == 0;
}

}  // namespace

struct platform_dir {
    DIR* handle;
};

bool platform_exists(const char* name) { return _access(name, 0) == 0; }

platform_dir* platform_open_dir(const char* name) {
    DIR* handle = opendir(name);
    if (handle == nullptr) return nullptr;
    return new platform_dir{handle};
}

bool platform_read_dir(platform_dir* dir, std::string* name) {
    if (dir == nullptr) return false;
    struct dirent* entry = readdir(dir->handle);
    if (entry == nullptr) return false;
    name->assign(entry->d_name);
    return true;
}

void platform_close_dir(platform_dir* dir) {
    if (dir == nullptr) return;
    closedir(dir->handle);
    delete dir;
}

bool platform_stat(const char* name, bool* is_dir) {
    struct _stat status;
    if (_stat(name, &status) != 0) return false;
    *is_dir = (status.st_mode & _S_IFDIR) != 0;
    return true;
}

// Windows folders have no permission mode; the mode is ignored.
bool platform_make_dir(const char* name, int) { return _mkdir(name) == 0; }

bool platform_absolute_path(const char* name, std::string* path) {
    char buffer[_MAX_PATH];
    if (_fullpath(buffer, name, sizeof buffer) == nullptr) return false;
    path->assign(buffer);
    for (char& c : *path) {
        if (c == '\\') c = '/';
    }
    return true;
}

// Windows names cannot hold a '\', so a DOS name never splits one.
bool platform_splits_host_name(const char*) { return false; }

// cmd's copy also splits its arguments at these.
const char* platform_word_breakers() { return ";,="; }

// The words as cmd takes them apart: blanks, tabs and newlines end a word outside double
// quotes, and the quotes themselves are dropped.
bool platform_split_line(const char* line, std::vector<std::string>* words) {
    if (line == nullptr || words == nullptr) return false;
    words->clear();
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*p == ' ' || *p == '\t' || *p == '\n')) {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *p;
            in_word = true;
        }
    }
    if (in_word) words->push_back(word);
    return !words->empty();
}

// Windows itself reads DOS names, so a name goes on as it is.
std::string platform_host_name(const char* dos_name) {
    return dos_name == nullptr ? std::string() : std::string(dos_name);
}

int platform_run(const char* line) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string command(line);
    // A closing blank or newline only ends the last word; cmd takes a newline as an error.
    while (!command.empty() &&
           (command.back() == ' ' || command.back() == '\n' || command.back() == '\r' ||
            command.back() == '\t')) {
        command.pop_back();
    }
    if (command.size() > MAX_LINE) {
        std::fprintf(stderr, "zelk: command line longer than %u characters refused\n",
                     static_cast<unsigned>(MAX_LINE));
        return -1;
    }
    std::vector<std::string> words;
    if (!platform_split_line(command.c_str(), &words)) {
        std::fprintf(stderr, "zelk: empty command line refused\n");
        return -1;
    }
    const std::string& word = words[0];
    if (!same_text_ignoring_case(word, "copy") && !same_text_ignoring_case(word, "cls")) {
        // Only programs lying in the current directory are run.
        struct _stat status;
        if (word.find_first_of("\\/:") != std::string::npos || _stat(word.c_str(), &status) != 0 ||
            (status.st_mode & _S_IFDIR) != 0) {
            std::fprintf(stderr, "zelk: cannot start %s: no such program in the current folder\n",
                         word.c_str());
            return -1;
        }
    }
    return std::system(command.c_str());
}
