// The platform layer on POSIX hosts: DOS names, folders, and a small DOS command interpreter.
#include "platform.h"

#include "dosbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern char** environ;

struct platform_dir {
    DIR* dir;
};

// The run's DOS session: the DOSBox that carries the run's DOS lines.
struct platform_session {
    dosbox_session dos;
};

namespace {

// The longest line the interpreter accepts, as DOS's own does.
const size_t max_line = 80;

// The copy's temporary file beside its target: this prefix, then mkstemp's six letters.
const char copy_temp_prefix[] = ".zelk-copy-";
const size_t copy_temp_letters = 6;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Splits a DOS name at '\' and '/'; empty parts (doubled separators) are dropped.
std::vector<std::string> split_name(const char* name) {
    std::vector<std::string> parts;
    std::string text;
    for (const char* p = name; *p != '\0'; ++p) {
        if (is_separator(*p)) {
            if (!text.empty()) parts.push_back(text);
            text.clear();
        } else {
            text += *p;
        }
    }
    if (!text.empty()) parts.push_back(text);
    return parts;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The folder to hand to the OS for a host prefix; the empty prefix is the current one.
std::string folder_or_here(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

// For each name, the entry of a host folder spelled exactly so, else the byte-wise smallest
// entry that differs from it only in letter case, so the pick never depends on the listing
// order; empty when there is none. One pass over the listing, which is not kept: only the
// best match of each name is. False when the folder cannot be read.
bool match_entries(const std::string& folder, const std::vector<std::string>& names,
                   std::vector<std::string>* found) {
    found->assign(names.size(), std::string());
    DIR* dir = opendir(folder_or_here(folder).c_str());
    if (dir == nullptr) return false;
    std::vector<bool> exact(names.size(), false);
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        for (size_t i = 0; i < names.size(); ++i) {
            if (exact[i] || std::strlen(name) != names[i].size() ||
                !platform_same_text_ignoring_case(name, names[i])) {
                continue;
            }
            exact[i] = names[i] == name;
            std::string& best = (*found)[i];
            if (exact[i] || best.empty() || best > name) best = name;
        }
    }
    closedir(dir);
    return true;
}

// The host spelling of one entry of a folder, as match_entries picks it; the exact one is
// asked for first, which spares the listing. False when there is none.
bool find_entry(const std::string& folder, const std::string& name, std::string* found) {
    struct stat st;
    if (lstat(join_path(folder, name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    std::vector<std::string> matches;
    if (!match_entries(folder, {name}, &matches) || matches[0].empty()) return false;
    *found = matches[0];
    return true;
}

// The host path that a DOS name refers to, resolved part by part without regard to
// letter case. "." and ".." go to the OS as they are; from the first part that does not
// exist on, the parts are kept as written.
std::string host_path(const char* name) {
    std::string path = is_separator(name[0]) ? "/" : "";
    bool resolving = true;
    for (std::string text : split_name(name)) {
        if (resolving && text != "." && text != "..") {
            std::string found;
            if (find_entry(path, text, &found)) text = found;
            else resolving = false;
        }
        path = join_path(path, text);
    }
    // A trailing separator still asks for a folder.
    size_t length = std::strlen(name);
    if (length > 0 && is_separator(name[length - 1]) && !path.empty() && path.back() != '/') {
        path += '/';
    }
    return path;
}

// The DOS name with '/' for each '\\'. When the OS finds it, every part is spelled as on
// disk and host_path would give the same path, so it is tried first: that spares host_path's
// look-up of each part on every name that is already spelled right.
std::string as_written(const char* name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The drive letter a DOS name starts with ("C:..."), or 0 when it names none.
char drive_letter(const char* name) {
    const char c = name[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && name[1] == ':' ? c : 0;
}

// The game directory is drive C: and the current folder is its root, so a name rooted at
// '\' and one relative to the current folder both lead from the root. Gives the parts from
// there joined by '/', with "." and ".." resolved; false when the name is on another drive
// or would lead out of drive C:.
bool path_on_drive_c(const char* name, std::string* from_c) {
    const char drive = drive_letter(name);
    if (drive != 0 && drive != 'C' && drive != 'c') return false;
    std::vector<std::string> parts;
    for (const std::string& part : split_name(drive != 0 ? name + 2 : name)) {
        if (part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    from_c->clear();
    for (const std::string& part : parts) {
        if (!from_c->empty()) *from_c += '/';
        *from_c += part;
    }
    return true;
}

// Whether a word of a line names a path that the interpreter hands on as a host path:
// one that holds a '\' or starts with a drive letter.
bool is_path_word(const std::string& word) {
    return word.find('\\') != std::string::npos || drive_letter(word.c_str()) != 0;
}

// The host path of a word of a line. A word on drive C: ("C:\MOD\A.WAD", "c:/mod") or
// rooted at '\' or '/' lies in the game directory and becomes its absolute host path; any
// other word is resolved as written, relative to the game directory. False, with *why set,
// when the word names another drive or leads out of drive C:, whatever its form: the
// current folder is C:'s root, so a relative word climbs out as soon as "\..\x" would.
bool word_host_path(const std::string& word, std::string* host, std::string* why = nullptr) {
    const char drive = drive_letter(word.c_str());
    std::string from_c;
    if (!path_on_drive_c(word.c_str(), &from_c)) {
        if (why != nullptr) {
            *why = drive != 0 && drive != 'C' && drive != 'c'
                       ? word + " is on drive " + std::string(1, drive) +
                             ":, and only the game directory, drive C:, is here"
                       : word + " leads out of the game directory, drive C:";
        }
        return false;
    }
    if (drive == 0 && !is_separator(word[0])) {
        *host = host_path(word.c_str());
        return true;
    }
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            if (why != nullptr) *why = "cannot tell the game directory: " + std::string(std::strerror(errno));
            return false;
        }
        cwd.resize(cwd.size() * 2);
    }
    const std::string inside = from_c.empty() ? std::string() : host_path(from_c.c_str());
    *host = inside.empty() ? std::string(cwd.data()) : join_path(cwd.data(), inside);
    // A game directory deeper than the OS takes in one path: the program starts in the
    // game directory, so the path from there names the same file.
    if (host->size() + 1 >= PATH_MAX) *host = inside.empty() ? std::string(".") : inside;
    // A closing separator still asks for a folder, as it does in a relative word.
    if (!inside.empty() && is_separator(word.back()) && host->back() != '/') *host += '/';
    return true;
}

// Whether a program word names a DOS program of the game directory, which the interpreter
// hands to DOSBox.
bool is_dos_program_here(const std::string& program) {
    std::string found;
    return find_entry("", program, &found) && dosbox_is_dos_program(("./" + found).c_str());
}

std::string last_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void report(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

// Splits a command line into words at blanks, tabs and newlines. A double quote starts
// or ends a quoted stretch in which blanks belong to the word; the quotes themselves
// are dropped, and a quote left open runs to the end of the line, as cmd takes it.
std::vector<std::string> split_words(const char* line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char* p = line; *p != '\0'; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// The signals that end a run from the terminal or from the system.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Whether one of the ending signals is pending that will end the process once let in: not
// blocked already by the caller (outer) and not ignored, as SIGHUP is under nohup.
bool ending_signal_pending(const sigset_t& outer) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action;
        if (sigismember(&pending, signal_number) == 1 && sigismember(&outer, signal_number) == 0 &&
            sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            return true;
        }
    }
    return false;
}

// Copies the open source into a new temporary file beside target and renames it into
// place, so that target is either the old file or the whole copy. Returns 0, or errno
// with *reading telling which side failed. The ending signals wait while it works, and
// are looked for between chunks: one that came removes the temporary file before it is let
// in, so that the process ends as the signal would and leaves nothing behind.
int copy_into_place(int source, mode_t mode, const std::string& target, bool* reading) {
    *reading = false;
    const sigset_t ending = ending_signals();
    sigset_t outer;
    if (sigprocmask(SIG_BLOCK, &ending, &outer) != 0) return errno;

    std::string temp = join_path(folder_part(target), std::string(copy_temp_prefix) +
                                                          std::string(copy_temp_letters, 'X'));
    std::vector<char> temp_name(temp.begin(), temp.end());
    temp_name.push_back('\0');
    int out = mkstemp(temp_name.data());
    if (out < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &outer, nullptr);
        return error;
    }

    int error = 0;
    // The owner can always write the copy, so that the tools can join into it even when
    // the source was read-only (as files copied from a CD are).
    if (fchmod(out, (mode & 0777) | S_IWUSR) != 0) error = errno;
    char buffer[65536];
    while (error == 0) {
        if (ending_signal_pending(outer)) {
            error = EINTR;
            break;
        }
        ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            *reading = true;
        } else if (got == 0) {
            break;
        } else if (!write_all(out, buffer, static_cast<size_t>(got))) {
            error = errno;
        }
    }
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    if (error == 0 && ending_signal_pending(outer)) error = EINTR;
    if (error == 0 && rename(temp_name.data(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp_name.data());
    // A signal that came meanwhile is delivered here.
    sigprocmask(SIG_SETMASK, &outer, nullptr);
    return error;
}

// Whether a name is one that copy_into_place gives its temporary files.
bool is_copy_temp_name(const std::string& name) {
    const size_t prefix = sizeof copy_temp_prefix - 1;
    if (name.size() != prefix + copy_temp_letters ||
        name.compare(0, prefix, copy_temp_prefix) != 0) {
        return false;
    }
    for (size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The built-in copy: "copy SRC DST", DOS names both; a folder as DST takes the copy
// under the source's own name.
int run_copy(const std::vector<std::string>& words) {
    if (words.size() != 3) {
        report("copy: expected a source and a destination");
        return 1;
    }
    const std::string& source_name = words[1];
    const std::string& target_name = words[2];

    std::string source_path;
    std::string target_path;
    std::string why;
    if (!word_host_path(source_name, &source_path, &why) ||
        !word_host_path(target_name, &target_path, &why)) {
        report("copy: " + why);
        return -1;
    }
    // O_NONBLOCK so that a FIFO cannot hold the open; only plain files are copied.
    int source = open(source_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        report("copy: cannot read " + source_name + ": " + std::strerror(errno));
        return 1;
    }
    struct stat source_st;
    std::string problem;
    if (fstat(source, &source_st) != 0) problem = std::strerror(errno);
    else if (S_ISDIR(source_st.st_mode)) problem = std::strerror(EISDIR);
    else if (!S_ISREG(source_st.st_mode)) problem = "Not a regular file";
    if (!problem.empty()) {
        report("copy: cannot read " + source_name + ": " + problem);
        close(source);
        return 1;
    }
    fcntl(source, F_SETFL, fcntl(source, F_GETFL) & ~O_NONBLOCK);

    struct stat target_st;
    if (stat(target_path.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode)) {
        std::string name = last_part(source_path);
        std::string found;
        target_path = join_path(target_path, find_entry(target_path, name, &found) ? found : name);
    }
    const bool target_exists = stat(target_path.c_str(), &target_st) == 0;
    if (target_exists && target_st.st_dev == source_st.st_dev &&
        target_st.st_ino == source_st.st_ino) {
        report("copy: " + source_name + " cannot be copied onto itself");
        close(source);
        return 1;
    }
    // A file its owner made read-only stays, as DOS's copy leaves a read-only file. The
    // mode bits decide, not whether this process could write it: root can write anything.
    if (target_exists && (target_st.st_mode & S_IWUSR) == 0) {
        report("copy: cannot write " + target_name + ": Access denied");
        close(source);
        return 1;
    }

    bool reading = false;
    int error = copy_into_place(source, source_st.st_mode, target_path, &reading);
    close(source);
    if (error != 0) {
        report("copy: cannot " + std::string(reading ? "read " + source_name : "write " + target_name) +
               ": " + std::strerror(error));
        return 1;
    }
    return 0;
}

int run_cls() {
    if (isatty(STDOUT_FILENO)) {
        std::fputs("\033[H\033[2J", stdout);
        std::fflush(stdout);
    }
    return 0;
}

// Starts a program of the current directory with the words as its arguments, the DOS
// paths among them turned into host paths, and waits for it. A DOS program goes to
// DOSBox with the line itself.
int run_program(const char* line, const std::vector<std::string>& words,
                platform_session* session) {
    const std::string& program = words[0];
    if (program.find_first_of("\\/") != std::string::npos) {
        report(program + ": cannot run a program outside the current directory");
        return -1;
    }
    std::string found;
    if (!find_entry("", program, &found)) {
        report(program + ": cannot start program: " + std::strerror(ENOENT));
        return -1;
    }
    std::string path = "./" + found;

    std::vector<std::string> arguments;
    arguments.push_back(program);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string host = word;
        std::string why;
        if (is_path_word(word) && !word_host_path(word, &host, &why)) {
            report(program + ": cannot run: " + why);
            return -1;
        }
        arguments.push_back(host);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // execve takes a folder for a program only to fail; say so plainly before trying.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        report(program + ": cannot start program: " + std::strerror(EISDIR));
        return -1;
    }
    if (dosbox_is_dos_program(path.c_str())) {
        return dosbox_run_line(session != nullptr ? &session->dos : nullptr, line);
    }
    pid_t pid;
    int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        report(program + ": cannot start program: " + std::strerror(error));
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            report(program + ": cannot wait for program: " + std::strerror(errno));
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool platform_open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the null device gets this very number.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

// The lock file held open and locked, and its name; fd is -1 for a lock that holds nothing.
struct platform_lock {
    int fd;
    std::string path;
};

platform_lock* platform_lock_folder(const char* folder, bool* held_elsewhere) {
    if (held_elsewhere != nullptr) *held_elsewhere = false;
    if (folder == nullptr) return nullptr;
    const std::string folder_path = host_path(folder);
    const std::string path = join_path(folder_path, ".zelk-lock");
    // A run that ends removes the file it locked, so the lock taken counts only when it is
    // on the file that still bears the name; else the file was replaced meanwhile and the
    // new one is tried. A few rounds settle any such race.
    for (int round = 0; round < 16; ++round) {
        // Close-on-exec: a tool left running after ZELK was killed must not keep the lock.
        // Opened for writing, as NFS grants an exclusive lock only on such a descriptor.
        const int fd =
            open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EROFS || errno == EACCES) &&
            access(folder_or_here(folder_path).c_str(), W_OK) != 0) {
            // No file can be made in the folder, so neither can this run's outputs (each
            // copy first makes one): there is nothing to keep apart, and the copies say why.
            return new (std::nothrow) platform_lock{-1, ""};
        }
        if (fd < 0) return nullptr;
        struct stat own;
        if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
            close(fd);
            return nullptr;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (held_elsewhere != nullptr) *held_elsewhere = errno == EWOULDBLOCK;
            close(fd);
            return nullptr;
        }
        struct stat named;
        if (lstat(path.c_str(), &named) == 0 && named.st_dev == own.st_dev &&
            named.st_ino == own.st_ino) {
            platform_lock* lock = new (std::nothrow) platform_lock{fd, path};
            if (lock == nullptr) close(fd);
            return lock;
        }
        close(fd);
    }
    return nullptr;
}

void platform_unlock_folder(platform_lock* lock) {
    if (lock == nullptr) return;
    // Removed while still locked, so that no other run holds a lock on this same file.
    if (lock->fd >= 0) {
        unlink(lock->path.c_str());
        close(lock->fd);
    }
    delete lock;
}

void platform_remove_copy_leftovers(const char* folder) {
    if (folder == nullptr) return;
    const std::string path = host_path(folder);
    DIR* dir = opendir(folder_or_here(path).c_str());
    if (dir == nullptr) return;
    std::vector<std::string> leftovers;
    while (struct dirent* entry = readdir(dir)) {
        if (is_copy_temp_name(entry->d_name)) leftovers.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : leftovers) unlink(join_path(path, name).c_str());
    // And the scratch folders of DOS sessions whose run was killed with SIGKILL.
    dosbox_remove_leftovers(path);
}

bool platform_exists(const char* name) {
    if (name == nullptr) return false;
    struct stat st;
    return stat(as_written(name).c_str(), &st) == 0 || stat(host_path(name).c_str(), &st) == 0;
}

platform_dir* platform_open_dir(const char* name) {
    if (name == nullptr) return nullptr;
    DIR* dir = opendir(as_written(name).c_str());
    if (dir == nullptr) dir = opendir(host_path(name).c_str());
    if (dir == nullptr) return nullptr;
    platform_dir* result = new (std::nothrow) platform_dir{dir};
    if (result == nullptr) closedir(dir);
    return result;
}

bool platform_read_dir(platform_dir* dir, std::string* name, bool* may_be_folder) {
    if (dir == nullptr || name == nullptr) return false;
    struct dirent* entry = readdir(dir->dir);
    if (entry == nullptr) return false;
    *name = entry->d_name;
    if (may_be_folder != nullptr) {
        const unsigned char type = entry->d_type;
        *may_be_folder = type != DT_REG && type != DT_FIFO && type != DT_CHR && type != DT_BLK &&
                         type != DT_SOCK;
    }
    return true;
}

platform_dir* platform_open_listed_dir(const char* entry) {
    if (entry == nullptr || *entry == '\0') return nullptr;
    // A listed name is one bare host name: it goes to the OS as it is.
    DIR* dir = opendir(entry);
    if (dir == nullptr) return nullptr;
    platform_dir* result = new (std::nothrow) platform_dir{dir};
    if (result == nullptr) closedir(dir);
    return result;
}

std::vector<std::string> platform_match_names(const char* folder,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> found(names.size());
    // A folder that can be entered but not listed still lets its entries be probed: each
    // name is then its own answer, spelled exactly so.
    if (folder != nullptr && !match_entries(host_path(folder), names, &found) && errno == EACCES) {
        found = names;
    }
    return found;
}

void platform_close_dir(platform_dir* dir) {
    if (dir == nullptr) return;
    closedir(dir->dir);
    delete dir;
}

bool platform_same_file(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    struct stat first;
    struct stat second;
    return stat(host_path(a).c_str(), &first) == 0 && stat(host_path(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool platform_stat(const char* name, bool* is_dir) {
    if (name == nullptr) return false;
    struct stat st;
    if (stat(as_written(name).c_str(), &st) != 0 && stat(host_path(name).c_str(), &st) != 0) {
        return false;
    }
    if (is_dir != nullptr) *is_dir = S_ISDIR(st.st_mode);
    return true;
}

bool platform_is_special_file(const char* name) {
    if (name == nullptr) return false;
    struct stat st;
    if (stat(as_written(name).c_str(), &st) != 0 && stat(host_path(name).c_str(), &st) != 0) {
        return false;
    }
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
           S_ISSOCK(st.st_mode);
}

bool platform_make_dir(const char* name, int mode) {
    if (name == nullptr) return false;
    return mkdir(host_path(name).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool platform_absolute_path(const char* name, std::string* path) {
    if (name == nullptr || path == nullptr) return false;
    std::string from_c;
    if (!path_on_drive_c(name, &from_c)) return false;
    *path = "C:/" + from_c;
    return true;
}

bool platform_split_line(const char* line, std::vector<std::string>* words) {
    if (line == nullptr || words == nullptr) return false;
    *words = split_words(line);
    return !words->empty();
}

std::string platform_host_name(const char* dos_name) {
    std::string host;
    if (dos_name == nullptr || !word_host_path(dos_name, &host)) return std::string();
    return host;
}

bool platform_program_is_case_exact(const char* program) {
    std::string found;
    return program != nullptr && find_entry("", program, &found) && !is_dos_program_here(found);
}

const char* platform_word_breakers() {
    return "";
}

int platform_run(const char* line, platform_session* session) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (line == nullptr) {
        report("command: empty command line");
        return -1;
    }
    if (std::strlen(line) > max_line) {
        report("command: line longer than 80 characters");
        return -1;
    }
    std::vector<std::string> words;
    if (!platform_split_line(line, &words)) {
        report("command: empty command line");
        return -1;
    }
    if (platform_same_text_ignoring_case(words[0], "copy")) return run_copy(words);
    if (platform_same_text_ignoring_case(words[0], "cls")) return run_cls();
    return run_program(line, words, session);
}

platform_session* platform_open_session() {
    return new (std::nothrow) platform_session{};
}

void platform_close_session(platform_session* session) {
    if (session == nullptr) return;
    dosbox_end_session(&session->dos);
    delete session;
}

size_t platform_check_lines(platform_session* session, const std::vector<std::string>& lines) {
    size_t first_dos = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only a line that starts a DOS program of the game directory has more to be
        // checked now than when it runs; the rest is found when its turn comes.
        std::vector<std::string> words;
        if (!platform_split_line(lines[i].c_str(), &words)) continue;
        if (platform_same_text_ignoring_case(words[0], "copy") ||
            platform_same_text_ignoring_case(words[0], "cls") ||
            words[0].find_first_of("\\/") != std::string::npos) {
            continue;
        }
        if (!is_dos_program_here(words[0])) continue;
        std::string why;
        if (!dosbox_check_line(session != nullptr ? &session->dos : nullptr, lines[i], &why)) {
            report(why);
            return i;
        }
        if (first_dos == lines.size()) first_dos = i;
    }
    // DOSBox itself is tried before the step's first line too, which may replace a file.
    std::string why;
    if (first_dos < lines.size() &&
        !dosbox_ready_session(session != nullptr ? &session->dos : nullptr, lines[first_dos], &why)) {
        report(why);
        return first_dos;
    }
    return lines.size();
}
