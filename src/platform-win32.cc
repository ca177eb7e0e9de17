// The platform layer on Windows: the C runtime's files and folders, cmd for the host's
// command lines, and DOSBox (through the DOSBox session) for lines of DOS programs.
#include "platform.h"

#include "dosbox.h"
#include "dosline.h"
#include "dosname.h"
#include "layer.h"
#include "session.h"

#include <direct.h>
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The service's own messages: one line on standard error.
// Whether an entry's attributes are those of a plain file: no folder, no reparse point (a
// symbolic link or a junction).
bool is_plain_file(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The line that says why what bears the lock file's name is not ZELK's lock file.
std::string lock_problem(const std::string& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return path + " is a symbolic link, not ZELK's lock file; ZELK leaves it alone: remove it";
    }
    return path + " is not a plain file, so not ZELK's lock file; ZELK leaves it alone: move it away";
}

}  // namespace

struct platform_dir {
    DIR* handle;
};

// The lock file held open and locked, and its name; fd is -1 for a lock that holds nothing.
struct platform_lock {
    int fd;
    std::string path;
};

// Nothing to do: a file opened on Windows never takes over a standard stream. Handles are
// not handed out lowest number first, and the C runtime keeps descriptors 0 to 2 reserved
// even when the process was started without a console or a handle behind them.
bool platform_open_standard_streams() { return true; }

platform_lock* platform_lock_folder(const char* folder, bool* held_elsewhere, std::string* why) {
    if (held_elsewhere != nullptr) *held_elsewhere = false;
    if (why != nullptr) why->clear();
    if (folder == nullptr) return nullptr;
    const std::string path = std::string(folder) + "\\" + LOCK_FILE_NAME;
    // The name itself is opened, never what a reparse point (a symbolic link, a junction)
    // leads to; nothing is truncated. Not inherited: a tool left running after ZELK was
    // killed must not keep the lock. No delete share: another run cannot remove the file.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !is_plain_file(attributes)) {
            if (why != nullptr) *why = lock_problem(path, attributes);
            return nullptr;
        }
        // A folder in which no file can be made cannot take this run's outputs either.
        if (error == ERROR_ACCESS_DENIED) return new_record<platform_lock>(-1, std::string());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    if (!read || !is_plain_file(info.dwFileAttributes)) {
        CloseHandle(handle);
        if (read && why != nullptr) *why = lock_problem(path, info.dwFileAttributes);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    // The first byte, locked without waiting; Windows lets go of it when the process ends.
    OVERLAPPED at_start = {};
    if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start)) {
        if (held_elsewhere != nullptr) *held_elsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        _close(fd);
        return nullptr;
    }
    platform_lock* lock = new_record<platform_lock>(fd, path);
    if (lock == nullptr) _close(fd);
    return lock;
}

void platform_unlock_folder(platform_lock* lock) {
    if (lock == nullptr) return;
    if (lock->fd >= 0) {
        _close(lock->fd);
        // Windows refuses to remove a file another run has open, so its lock stays whole;
        // a link put under the name meanwhile goes as the link itself.
        std::remove(lock->path.c_str());
    }
    delete lock;
}

// cmd's copy leaves no temporary file of ZELK's behind; a killed run's DOS session leaves
// its scratch folder.
void platform_remove_copy_leftovers(const char* folder) {
    if (folder != nullptr) dosbox_remove_leftovers(folder);
}

bool platform_exists(const char* name) { return name != nullptr && _access(name, 0) == 0; }

platform_dir* platform_open_dir(const char* name) {
    if (name == nullptr) return nullptr;
    DIR* handle = opendir(name);
    if (handle == nullptr) return nullptr;
    platform_dir* dir = new_record<platform_dir>(handle);
    if (dir == nullptr) closedir(handle);
    return dir;
}

// The C runtime's listing does not tell an entry's kind: every entry may be a folder.
bool platform_read_dir(platform_dir* dir, std::string* name, bool* may_be_folder) {
    if (dir == nullptr || name == nullptr) return false;
    struct dirent* entry = readdir(dir->handle);
    if (entry == nullptr) return false;
    name->assign(entry->d_name);
    if (may_be_folder != nullptr) *may_be_folder = true;
    return true;
}

// Windows names cannot hold a '\', so a listed name is also the DOS name of its entry.
platform_dir* platform_open_listed_dir(const char* entry) {
    if (entry == nullptr || *entry == '\0') return nullptr;
    return platform_open_dir(entry);
}

// Windows matches names without regard to letter case itself: each name is its own entry,
// and the status test tells whether it exists.
std::vector<std::string> platform_match_names(const char*, const std::vector<std::string>& names) {
    return names;
}

void platform_close_dir(platform_dir* dir) {
    if (dir == nullptr) return;
    closedir(dir->handle);
    delete dir;
}

bool platform_stat(const char* name, bool* is_dir) {
    if (name == nullptr) return false;
    struct _stat status;
    if (_stat(name, &status) != 0) return false;
    if (is_dir != nullptr) *is_dir = (status.st_mode & _S_IFDIR) != 0;
    return true;
}

// A pipe or a character device (CON, NUL, COM1) is what _stat can tell apart from a file.
bool platform_is_special_file(const char* name) {
    if (name == nullptr) return false;
    struct _stat status;
    if (_stat(name, &status) != 0) return false;
    return (status.st_mode & _S_IFMT) == _S_IFCHR || (status.st_mode & _S_IFMT) == _S_IFIFO;
}

// Windows matches names without regard to letter case, so it never lists two names that
// could be one file's; nothing asks it to tell them apart.
bool platform_same_file(const char*, const char*) { return false; }

// Windows folders have no permission mode; the mode is ignored.
bool platform_make_dir(const char* name, int) { return name != nullptr && _mkdir(name) == 0; }

bool platform_absolute_path(const char* name, std::string* path) {
    if (name == nullptr || path == nullptr) return false;
    // Room beyond _MAX_PATH, so that a path too long for a command line is still formed
    // and then judged by its length, as on other hosts.
    char buffer[4096];
    if (_fullpath(buffer, name, sizeof buffer) == nullptr) return false;
    path->assign(buffer);
    for (char& c : *path) {
        if (c == '\\') c = '/';
    }
    return true;
}

// Windows finds a name in any letter case, for every program.
bool platform_program_is_case_exact(const char*) { return false; }

bool platform_program_is_dos(const char* program) {
    return program != nullptr && dosline_program_is_dos(program);
}

// cmd's copy also splits its arguments at these.
const char* platform_word_breakers() { return ";,="; }

// The words as cmd takes them apart, by the DOS rule.
bool platform_split_line(const char* line, std::vector<std::string>* words) {
    if (line == nullptr || words == nullptr) return false;
    *words = dos_split_line(line);
    return !words->empty();
}

// Windows itself reads DOS names, so a name goes on as it is.
std::string platform_host_name(const char* dos_name) {
    return dos_name == nullptr ? std::string() : std::string(dos_name);
}

namespace {

}  // namespace

int platform_run(const char* line, platform_session* session) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (line == nullptr) {
        report("command: empty command line");
        return -1;
    }
    // The limit holds for the line as given, its closing newline included.
    if (std::strlen(line) > DOS_LINE_LIMIT) {
        report("command: line longer than 80 characters");
        return -1;
    }
    std::string command(line);
    // A closing blank or newline only ends the last word; cmd takes a newline as an error.
    while (!command.empty() &&
           (command.back() == ' ' || command.back() == '\n' || command.back() == '\r' ||
            command.back() == '\t')) {
        command.pop_back();
    }
    std::vector<std::string> words;
    if (!platform_split_line(command.c_str(), &words)) {
        report("command: empty command line");
        return -1;
    }
    // Only programs lying in the current directory are run; cmd would search further, on
    // another drive too.
    const std::string& program = words[0];
    if (program.find(':') != std::string::npos) {
        report(program + ": cannot run a program outside the current directory");
        return -1;
    }
    line_plan plan = classify_line(command.c_str());
    const bool built_in = plan.kind == line_kind::copy || plan.kind == line_kind::cls;
    // cmd knows its built-ins only by an unquoted first word: quoted, it names a program.
    if (built_in && command[0] == '"') {
        struct _stat status;
        plan.kind = line_kind::native;
        if (_stat(program.c_str(), &status) != 0) plan.why = program + ": cannot start program: " + std::strerror(ENOENT);
        else if ((status.st_mode & _S_IFDIR) != 0) plan.why = program + ": cannot start program: " + std::strerror(EISDIR);
    }
    if (!plan.why.empty()) {
        report(plan.why);
        return -1;
    }
    // A DOS program runs in the run's DOSBox, the game directory as drive C:.
    if (plan.kind == line_kind::dos) return dosbox_run_line(dos_of(session), command);
    // cmd /c drops the first and the last quote of a line that begins with one; a pair of
    // its own keeps the line's quotes as they were written.
    if (command[0] == '"') command = '"' + command + '"';
    // cmd's copy asks before it replaces a file unless told not to; the line must replace
    // it, and nobody is there to answer.
    if (plan.kind != line_kind::native && _putenv_s("COPYCMD", "/Y") != 0) {
        report("copy: cannot set COPYCMD");
        return -1;
    }
    return std::system(command.c_str());
}

