// The command-line service on POSIX hosts: a small DOS command interpreter, never a shell.
// The line classifier (dosline.cc) says what a line is; this runs the built-in copy and cls,
// starts native programs of the game directory and hands DOS programs to DOSBox.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dosbox.h"
#include "dosline.h"
#include "dosname.h"
#include "layer.h"
#include "session.h"
#include "hostpath-posix.h"
#include "leftovers-posix.h"
#include "owners-posix.h"
#include "signals-posix.h"

extern char** environ;

namespace {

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

// A line as the interpreter runs it: the classifier's plan, and for a program the words it
// gets, path words as host paths.
struct host_plan {
    line_plan plan;
    std::vector<std::string> arguments;
};

// The classifier's plan, and the host paths of a program's words; a word the host cannot
// resolve refuses the line before a program that is a folder does.
host_plan plan_line(const char* line) {
    host_plan host;
    host.plan = classify_line(line);
    line_plan& plan = host.plan;
    if (plan.kind != line_kind::dos && plan.kind != line_kind::native) return host;
    const std::string& program = plan.words[0];
    host.arguments.push_back(program);
    for (size_t i = 1; i < plan.words.size(); ++i) {
        const std::string& word = plan.words[i];
        std::string path = word;
        std::string why;
        if (dos_is_path_word(word) && !host_word_path(word, &path, &why)) {
            plan.why = program + ": cannot run: " + why;
            return host;
        }
        host.arguments.push_back(path);
    }
    return host;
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

    // Beside the target, so that the rename cannot cross file systems.
    std::string temp = host_join(folder_part(target), made_name_pattern(COPY_TEMP_PREFIX));
    std::vector<char> temp_name(temp.begin(), temp.end());
    temp_name.push_back('\0');
    unique_fd out(mkstemp(temp_name.data()));
    if (!out) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &outer, nullptr);
        return error;
    }

    int error = 0;
    // The owner can always write the copy, so that the tools can join into it even when
    // the source was read-only (as files copied from a CD are).
    if (fchmod(out.get(), (mode & 0777) | S_IWUSR) != 0) error = errno;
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
        } else if (!write_all(out.get(), buffer, static_cast<size_t>(got))) {
            error = errno;
        }
    }
    if (error == 0 && fsync(out.get()) != 0) error = errno;
    if (out.close() != 0 && error == 0) error = errno;
    if (error == 0 && ending_signal_pending(outer)) error = EINTR;
    if (error == 0 && rename(temp_name.data(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp_name.data());
    // A signal that came meanwhile is delivered here.
    sigprocmask(SIG_SETMASK, &outer, nullptr);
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

    std::string source_path;
    std::string target_path;
    std::string why;
    if (!host_word_path(source_name, &source_path, &why) ||
        !host_word_path(target_name, &target_path, &why)) {
        report("copy: " + why);
        return -1;
    }
    // O_NONBLOCK so that a FIFO cannot hold the open; only plain files are copied.
    const unique_fd source(open(source_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source) {
        report("copy: cannot read " + source_name + ": " + std::strerror(errno));
        return 1;
    }
    struct stat source_st;
    std::string problem;
    if (fstat(source.get(), &source_st) != 0) problem = std::strerror(errno);
    else if (S_ISDIR(source_st.st_mode)) problem = std::strerror(EISDIR);
    else if (!S_ISREG(source_st.st_mode)) problem = "Not a regular file";
    if (!problem.empty()) {
        report("copy: cannot read " + source_name + ": " + problem);
        return 1;
    }
    fcntl(source.get(), F_SETFL, fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    struct stat target_st;
    if (stat(target_path.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode)) {
        std::string name = last_part(source_path);
        std::string found;
        target_path = host_join(target_path, host_find_entry(target_path, name, &found) ? found : name);
    }
    const bool target_exists = stat(target_path.c_str(), &target_st) == 0;
    if (target_exists && target_st.st_dev == source_st.st_dev &&
        target_st.st_ino == source_st.st_ino) {
        report("copy: " + source_name + " cannot be copied onto itself");
        return 1;
    }
    // A file its owner made read-only stays, as DOS's copy leaves a read-only file. The
    // mode bits decide, not whether this process could write it: root can write anything.
    if (target_exists && (target_st.st_mode & S_IWUSR) == 0) {
        report("copy: cannot write " + target_name + ": Access denied");
        return 1;
    }

    bool reading = false;
    const int error = copy_into_place(source.get(), source_st.st_mode, target_path, &reading);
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

// Starts a native program of the current directory with the line's words, the DOS paths
// among them turned into host paths, and waits for it.
int run_native(const host_plan& host) {
    const line_plan& plan = host.plan;
    const std::string& program = plan.words[0];
    std::vector<std::string> arguments = host.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int error = posix_spawn(&pid, plan.program_path.c_str(), nullptr, nullptr, argv.data(), environ);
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

void platform_remove_copy_leftovers(const char* folder) {
    if (folder == nullptr) return;
    // The folder as the outputs reach it, as the lock took it; nothing in it is reached
    // through a link.
    const std::string path = host_folder_or_here(host_path(folder));
    const unique_fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    remove_leftovers_at(dir.get(), leftover_kind::copy_temporary);
    // And the scratch folders of DOS sessions whose run was killed with SIGKILL, each after
    // what still runs of its DOSBox.
    for (const std::string& name : dos_host_list(path)) {
        if (is_leftover_name(leftover_kind::scratch_folder, name)) dos_host_end_leftover_dosbox(path + "/" + name);
    }
    remove_leftovers_at(dir.get(), leftover_kind::scratch_folder);
}

bool platform_split_line(const char* line, std::vector<std::string>* words) {
    if (line == nullptr || words == nullptr) return false;
    *words = dos_split_line(line);
    return !words->empty();
}

std::string platform_host_name(const char* dos_name) {
    std::string host;
    if (dos_name == nullptr || !host_word_path(dos_name, &host)) return std::string();
    return host;
}

bool platform_program_is_case_exact(const char* program) {
    std::string found;
    return program != nullptr && host_find_entry("", program, &found) &&
           !dosbox_is_dos_program(("./" + found).c_str());
}

bool platform_program_is_dos(const char* program) {
    return program != nullptr && dosline_program_is_dos(program);
}

const char* platform_word_breakers() {
    return "";
}

int platform_run(const char* line, platform_session* session) {
    std::fflush(stdout);
    std::fflush(stderr);
    const host_plan host = plan_line(line);
    const line_plan& plan = host.plan;
    if (!plan.why.empty()) {
        report(plan.why);
        return -1;
    }
    switch (plan.kind) {
        case line_kind::copy:
            return run_copy(plan.words);
        case line_kind::cls:
            return run_cls();
        case line_kind::dos:
            return dosbox_run_line(dos_of(session), line);
        case line_kind::native:
            return run_native(host);
        case line_kind::refused:
            break;
    }
    return -1;
}

