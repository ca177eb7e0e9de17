// The platform layer on POSIX hosts: DOS names, folders, and a small DOS command interpreter.
#include "platform.h"

#include "dosbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

extern char** environ;

struct platform_dir {
    DIR* dir;
};

namespace {

// The longest line the interpreter accepts, as DOS's own does.
const size_t max_line = 80;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// One part of a DOS name and the separator that ended it ('\0' for the last part).
struct name_part {
    std::string text;
    char separator;
};

// Splits a DOS name at '\' and '/'; empty parts (doubled separators) are dropped.
std::vector<name_part> split_name(const char* name) {
    std::vector<name_part> parts;
    std::string text;
    for (const char* p = name; *p != '\0'; ++p) {
        if (is_separator(*p)) {
            if (!text.empty()) parts.push_back({text, *p});
            text.clear();
        } else {
            text += *p;
        }
    }
    if (!text.empty()) parts.push_back({text, '\0'});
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

// The entries of a folder, "." and ".." left out; false when it cannot be read.
bool list_entries(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder_or_here(folder).c_str());
    if (dir == nullptr) return false;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(dir);
    return true;
}

// The host spelling of one entry of a folder: the exact one when it exists, else the
// byte-wise smallest entry that differs only in letter case, so the pick never depends
// on the listing order. False when there is none.
bool find_entry(const std::string& folder, const std::string& name, std::string* found) {
    struct stat st;
    if (lstat(join_path(folder, name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    std::vector<std::string> names;
    if (!list_entries(folder, &names)) return false;
    bool any = false;
    for (const std::string& entry : names) {
        if (platform_same_text_ignoring_case(entry, name) && (!any || entry < *found)) {
            *found = entry;
            any = true;
        }
    }
    return any;
}

// The host path that a DOS name refers to, resolved part by part without regard to
// letter case. "." and ".." go to the OS as they are; from the first part that does not
// exist on, the parts are kept as written.
std::string host_path(const char* name) {
    std::string path = is_separator(name[0]) ? "/" : "";
    bool resolving = true;
    for (const name_part& part : split_name(name)) {
        std::string text = part.text;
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

// Copies the open source into a new temporary file beside target and renames it into
// place, so that target is either the old file or the whole copy. Returns 0, or errno
// with *reading telling which side failed.
int copy_into_place(int source, mode_t mode, const std::string& target, bool* reading) {
    *reading = false;
    std::string temp = join_path(folder_part(target), ".zelk-copy-XXXXXX");
    std::vector<char> temp_name(temp.begin(), temp.end());
    temp_name.push_back('\0');
    int out = mkstemp(temp_name.data());
    if (out < 0) return errno;

    int error = 0;
    if (fchmod(out, mode & 0777) != 0) error = errno;
    char buffer[65536];
    while (error == 0) {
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
    if (error == 0 && rename(temp_name.data(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp_name.data());
    return error;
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

    std::string source_path = host_path(source_name.c_str());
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

    std::string target_path = host_path(target_name.c_str());
    struct stat target_st;
    if (stat(target_path.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode)) {
        std::string name = last_part(source_path);
        std::string found;
        target_path = join_path(target_path, find_entry(target_path, name, &found) ? found : name);
    }
    if (stat(target_path.c_str(), &target_st) == 0 && target_st.st_dev == source_st.st_dev &&
        target_st.st_ino == source_st.st_ino) {
        report("copy: " + source_name + " cannot be copied onto itself");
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
int run_program(const char* line, const std::vector<std::string>& words) {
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
        arguments.push_back(word.find('\\') != std::string::npos ? host_path(word.c_str()) : word);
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
    if (dosbox_is_dos_program(path.c_str())) return dosbox_run_lines({line}).status;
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

bool platform_read_dir(platform_dir* dir, std::string* name) {
    if (dir == nullptr || name == nullptr) return false;
    struct dirent* entry = readdir(dir->dir);
    if (entry == nullptr) return false;
    *name = entry->d_name;
    return true;
}

void platform_close_dir(platform_dir* dir) {
    if (dir == nullptr) return;
    closedir(dir->dir);
    delete dir;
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

bool platform_make_dir(const char* name, int mode) {
    if (name == nullptr) return false;
    return mkdir(host_path(name).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool platform_absolute_path(const char* name, std::string* path) {
    if (name == nullptr || path == nullptr) return false;
    std::vector<std::string> parts;
    if (!is_separator(name[0])) {
        std::vector<char> cwd(4096);
        while (getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) return false;
            cwd.resize(cwd.size() * 2);
        }
        // The current directory is a host path: only '/' separates it, and a '\' in it
        // stays part of a folder's name.
        std::string part;
        for (const char* p = cwd.data(); *p != '\0'; ++p) {
            if (*p != '/') {
                part += *p;
            } else if (!part.empty()) {
                parts.push_back(part);
                part.clear();
            }
        }
        if (!part.empty()) parts.push_back(part);
    }
    for (const name_part& part : split_name(name)) {
        if (part.text == ".") continue;
        if (part.text == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part.text);
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    *path = result.empty() ? "/" : result;
    return true;
}

namespace {

// Folder listings already read during one check of a whole list of names.
using listing_memo = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string>* memo_entries(const std::string& folder, listing_memo* memo) {
    auto found = memo->find(folder);
    if (found == memo->end()) {
        std::vector<std::string> entries;
        if (!list_entries(folder, &entries)) return nullptr;
        found = memo->emplace(folder, std::move(entries)).first;
    }
    return &found->second;
}

bool splits_host_name(const char* name, listing_memo* memo) {
    std::vector<name_part> parts = split_name(name);
    std::string folder = is_separator(name[0]) ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        // Only parts joined by '\' can together spell one host name.
        if (parts[i].separator == '\\') {
            const std::vector<std::string>* entries = memo_entries(folder, memo);
            if (entries == nullptr) return false;
            std::string joined = parts[i].text;
            for (size_t j = i + 1; j < parts.size() && parts[j - 1].separator == '\\'; ++j) {
                joined += "\\" + parts[j].text;
                for (const std::string& entry : *entries) {
                    if (platform_same_text_ignoring_case(entry, joined)) return true;
                }
            }
        }
        std::string text = parts[i].text;
        if (text != "." && text != "..") {
            std::string found;
            if (!find_entry(folder, text, &found)) return false;
            text = found;
        }
        folder = join_path(folder, text);
    }
    return false;
}

}  // namespace

std::vector<bool> platform_split_host_names(const std::vector<std::string>& names) {
    // The files of one mod share their folders: each folder is listed once for them all.
    listing_memo memo;
    std::vector<bool> splits;
    splits.reserve(names.size());
    for (const std::string& name : names) splits.push_back(splits_host_name(name.c_str(), &memo));
    return splits;
}

bool platform_split_line(const char* line, std::vector<std::string>* words) {
    if (line == nullptr || words == nullptr) return false;
    *words = split_words(line);
    return !words->empty();
}

std::string platform_host_name(const char* dos_name) {
    return dos_name == nullptr ? std::string() : host_path(dos_name);
}

const char* platform_word_breakers() {
    return "";
}

int platform_run(const char* line) {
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
    return run_program(line, words);
}
