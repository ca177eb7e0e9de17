// The DOSBox session's host part on POSIX hosts: fork and exec in a process group of its
// own, the parent-death signal and a watchdog for the group, the splash cut short, the held
// signals (Ctrl-Z included), waiting and stopping, and plain files.
#include "dosbox-host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "hostpath-posix.h"
#include "leftovers-posix.h"
#include "owners-posix.h"
#include "signals-posix.h"
#include "space-posix.h"

extern char** environ;

// How often the host looks for a file or the end of DOSBox while it waits.
static const long poll_milliseconds = 1;

// How long the splash may take to become safe to cut short before DOSBox is left to show it,
// and how long a started program may take to map SDL at all (DOSBox does so as it starts;
// a wrapper execs it within milliseconds).
static const long splash_give_up_milliseconds = 1000;
static const long splash_no_sdl_milliseconds = 500;
static const long splash_poll_microseconds = 200;
// How long after SDL's SIGINT handler appeared the SIGINT may still be sent: the splash lasts
// about 600 ms from then, and a SIGINT after it would end DOSBox itself.
static const long splash_window_milliseconds = 300;

// The signals held: every ending one that takes its default course (an ignored one, as
// SIGHUP under nohup, stays ignored), SIGCHLD, which wakes the wait when DOSBox ends, and the
// stops from the terminal and SIGCONT when they take theirs. The mask and SIGCHLD's action as
// they were before, to be put back. The group of the DOSBox last started or waited on, which
// a stop stops too, and the time spent stopped.
struct dos_host_signals {
    sigset_t set;
    sigset_t old_mask;
    struct sigaction old_child;
    mutable pid_t group = 0;
    mutable dos_host_clock::duration stopped = dos_host_clock::duration::zero();
};

// The started program: its process id, which is its process group's too (0 once it was
// waited for), and how it ended; the watchdog that kills the group should ZELK die (0 when
// none) and the pipe's end whose closing tells it so.
struct dos_host_process {
    pid_t pid = 0;
    pid_t watchdog = 0;
    unique_fd watch;
    bool ended = false;
    int status = 0;
    // The splash to cut short while ZELK waits: since when, whether SDL was seen, and since
    // when its SIGINT handler was (none yet: splash_from).
    bool splash = false;
    dos_host_clock::time_point splash_from;
    bool splash_sdl = false;
    bool splash_caught = false;
    dos_host_clock::time_point splash_caught_from;
};

namespace {

void reap(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Whether the path is a program that can be started; *found tells whether anything of that
// name is there at all.
bool is_program_file(const std::string& path, bool* found) {
    struct stat st;
    *found = stat(path.c_str(), &st) == 0;
    return *found && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

double milliseconds_since(dos_host_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(dos_host_clock::now() - from).count();
}

void sleep_microseconds(long microseconds) {
    struct timespec pause = {0, microseconds * 1000};
    nanosleep(&pause, nullptr);
}

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the process is a child of ZELK not yet waited for, so that its id and its group's
// cannot have gone to another process.
bool is_own_child(pid_t pid) {
    siginfo_t info;
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Whether the child has ended, without waiting for it yet.
bool has_ended(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// The state letter and the process group in /proc/PID/stat; false when it cannot be read.
bool process_state(pid_t pid, char* state, pid_t* group) {
    const std::string text = proc_file(pid, "stat");
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return false;
    std::istringstream rest(text.substr(end + 1));
    long parent = 0;
    long pgrp = 0;
    rest >> *state >> parent >> pgrp;
    *group = static_cast<pid_t>(pgrp);
    return static_cast<bool>(rest);
}

// The stop from the terminal carried out: DOSBox's group stopped first, then ZELK, as the
// signal does by default; both go on with SIGCONT. A stop the system drops (ZELK's group
// orphaned) lets DOSBox go on at once.
void stop_with_dosbox(const dos_host_signals* held, int signal_number) {
    const dos_host_clock::time_point from = dos_host_clock::now();
    const pid_t group = is_own_child(held->group) ? held->group : 0;
    if (group > 0) kill(-group, SIGSTOP);
    std::fflush(stdout);
    std::fflush(stderr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    if (group > 0) kill(-group, SIGCONT);
    held->stopped += dos_host_clock::now() - from;
}

// Takes the held signals that have come, within the wait given, carrying out stops and
// passing SIGCONT on to DOSBox; gives the first ending one, or 0.
int take_held(const dos_host_signals* held, const struct timespec* wait) {
    for (;;) {
        const int got = sigtimedwait(&held->set, nullptr, wait);
        if (got <= 0) return 0;
        if (got == SIGTSTP || got == SIGTTIN || got == SIGTTOU) {
            stop_with_dosbox(held, got);
        } else if (got == SIGCONT) {
            if (is_own_child(held->group)) kill(-held->group, SIGCONT);
        } else if (got != SIGCHLD) {
            return got;
        }
        // After one signal only look at what else is pending.
        static const struct timespec none = {0, 0};
        wait = &none;
    }
}

// Ends the process's group (the program may be gone and only what it started left), the
// watchdog with it, then waits for the program, keeping how it ended.
void finish(dos_host_process* process) {
    if (process->pid > 0) kill(-process->pid, SIGKILL);
    if (process->watchdog > 0) {
        kill(process->watchdog, SIGKILL);
        reap(process->watchdog);
        process->watchdog = 0;
    }
    process->watch.reset();
    if (process->pid > 0) {
        int status = 0;
        while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
        }
        process->status = status;
        process->ended = true;
        process->pid = 0;
    }
}

// A watchdog for the group of the program about to start: a process of ZELK's own, in a
// group of its own that the terminal's signals do not reach, holding the read end of a pipe
// whose other end only ZELK holds. It reads the group's id; when the pipe closes, ZELK has
// died, however it died, and it kills the group, also what a wrapper started without exec.
// Gives its id (0 when it could not be made) and ZELK's end of the pipe in *watch.
pid_t start_watchdog(int null_fd, unique_fd* watch) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    const unique_fd read_end(ends[0]);
    unique_fd write_end(ends[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const sigset_t ending = ending_signals();
        for (int s = 1; s < NSIG; ++s) {
            if (sigismember(&ending, s) == 1 || s == SIGTSTP || s == SIGTTIN || s == SIGTTOU) signal(s, SIG_IGN);
        }
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        int keep = read_end.get();
        if (keep < 3) keep = fcntl(keep, F_DUPFD, 3);
        if (keep > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
        pid_t group = 0;
        char* at = reinterpret_cast<char*>(&group);
        size_t got = 0;
        char rest;
        ssize_t n;
        while (got < sizeof group && ((n = read(keep, at + got, sizeof group - got)) > 0 || (n < 0 && errno == EINTR))) {
            if (n > 0) got += static_cast<size_t>(n);
        }
        while ((n = read(keep, &rest, 1)) != 0 && (n > 0 || errno == EINTR)) {
        }
        if (got == sizeof group && group > 1) kill(-group, SIGKILL);
        _exit(0);
    }
    if (pid < 0) return 0;
    *watch = std::move(write_end);
    return pid;
}

// The executable mappings of a process: their ranges, and whether SDL or the C library's code
// lies there; whether SDL is mapped at all.
struct code_range {
    unsigned long long from;
    unsigned long long to;
    bool library;
};

bool read_code_ranges(pid_t pid, std::vector<code_range>* ranges) {
    std::istringstream maps(proc_file(pid, "maps"));
    std::string line;
    bool sdl = false;
    ranges->clear();
    while (std::getline(maps, line)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char perms[8] = {0};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3 || perms[2] != 'x') continue;
        const bool is_sdl = line.find("/libSDL-") != std::string::npos;
        sdl = sdl || is_sdl;
        ranges->push_back({from, to, is_sdl || line.find("/libc.so") != std::string::npos});
    }
    return sdl;
}

// Whether SIGINT is in one of the signal masks of /proc/PID/status ("SigCgt:", "SigIgn:").
bool sigint_in(pid_t pid, const std::string& mask_name) {
    std::istringstream status(proc_file(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, mask_name.size(), mask_name) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + mask_name.size(), nullptr, 16);
            return (mask & (1ULL << (SIGINT - 1))) != 0;
        }
    }
    return false;
}

// The started process and what it started, a few generations down: where a wrapper that
// does not exec DOSBox has it.
void family_of(pid_t pid, int depth, std::vector<pid_t>* family) {
    family->push_back(pid);
    if (depth == 0) return;
    std::istringstream children(proc_file(pid, ("task/" + std::to_string(pid) + "/children").c_str()));
    long child;
    while (children >> child) family_of(static_cast<pid_t>(child), depth - 1, family);
}

// What SIGINT may be sent to: the process of the family that maps SDL and has its SIGINT
// handler in place; 0 when none has yet. *sdl tells whether one maps SDL at all, *ignored
// whether one that does ignores SIGINT, as SDL then leaves it.
pid_t splash_target(pid_t started, bool* sdl, bool* ignored) {
    std::vector<pid_t> family;
    family_of(started, 3, &family);
    std::vector<code_range> ranges;
    for (pid_t pid : family) {
        // The handler first: reading the mappings costs more.
        const bool caught = sigint_in(pid, "SigCgt:");
        if (!caught && *sdl) continue;
        const bool maps_sdl = read_code_ranges(pid, &ranges);
        *sdl = *sdl || maps_sdl;
        if (caught && maps_sdl) return pid;
        *ignored = *ignored || (maps_sdl && sigint_in(pid, "SigIgn:"));
    }
    return 0;
}

// Stops DOSBox and sends it SIGINT only when it stopped in its own code, outside SDL and
// the C library: SDL's handler for it locks the event queue, which the interrupted code may
// hold there, and DOSBox would wait on itself for good. DOSBox goes on either way. Gives
// whether it was sent; *unreadable when where it stood cannot be read at all.
bool interrupt_when_safe(pid_t pid, bool* unreadable) {
    if (kill(pid, SIGSTOP) != 0) {
        *unreadable = true;
        return false;
    }
    char state = 0;
    pid_t group = 0;
    for (int i = 0; i < 400 && process_state(pid, &state, &group) && state != 'T' && state != 't'; ++i) {
        sleep_microseconds(25);
    }
    bool safe = false;
    if (state == 'T' || state == 't') {
        // A process stopped outside a system call shows "-1 SP PC".
        std::istringstream where(proc_file(pid, "syscall"));
        std::string number, sp, pc;
        where >> number >> sp >> pc;
        *unreadable = number.empty();
        if (number == "-1" && pc.compare(0, 2, "0x") == 0) {
            const unsigned long long at = std::strtoull(pc.c_str() + 2, nullptr, 16);
            std::vector<code_range> ranges;
            read_code_ranges(pid, &ranges);
            for (const code_range& range : ranges) {
                if (at >= range.from && at < range.to) safe = !range.library;
            }
        }
    }
    if (safe) kill(pid, SIGINT);
    kill(pid, SIGCONT);
    return safe;
}

// One look on the way to cutting DOSBox's splash short, made while ZELK waits on it: once
// the process that maps SDL catches SIGINT, sends it one when it is safe, else looks again
// shortly. Gives up, leaving the splash to run, a second after the start, when nothing maps
// SDL within half a second, when SDL finds SIGINT ignored, or when it was never safe within
// the splash's first 300 ms. False once there is nothing more to do.
bool splash_step(dos_host_process* process) {
    const double since = milliseconds_since(process->splash_from);
    if (since > splash_give_up_milliseconds || (!process->splash_sdl && since > splash_no_sdl_milliseconds) ||
        (process->splash_caught && milliseconds_since(process->splash_caught_from) > splash_window_milliseconds)) {
        return false;
    }
    bool ignored = false;
    const pid_t target = splash_target(process->pid, &process->splash_sdl, &ignored);
    if (ignored) return false;
    if (target == 0) return true;
    if (!process->splash_caught) {
        process->splash_caught = true;
        process->splash_caught_from = dos_host_clock::now();
    }
    bool unreadable = false;
    return !interrupt_when_safe(target, &unreadable) && !unreadable;
}

// The host's environment with the changes put in place of the entries they name.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('=')) + "=";
        bool changed = false;
        for (const std::string& change : changes) changed = changed || change.compare(0, key.size(), key) == 0;
        if (!changed) env.push_back(text);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

}  // namespace

std::string dos_host_error() {
    return std::strerror(errno);
}

dos_host_kind dos_host_kind_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return dos_host_kind::none;
    if (S_ISREG(st.st_mode)) return dos_host_kind::file;
    return S_ISDIR(st.st_mode) ? dos_host_kind::folder : dos_host_kind::other;
}

std::string dos_host_resolve(const std::string& dos_name) {
    std::string host;
    return host_word_path(dos_name, &host) ? host : std::string();
}

std::vector<std::string> dos_host_list(const std::string& folder) {
    std::vector<std::string> names;
    const unique_dir dir(opendir(folder.c_str()));
    if (!dir) return names;
    while (struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

bool dos_host_read_head(const std::string& path, size_t count, std::string* head) {
    const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    // Only a plain file can be a program image; anything else is left to the host.
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    head->assign(count, '\0');
    ssize_t got;
    while ((got = read(fd.get(), &(*head)[0], count)) < 0 && errno == EINTR) {
    }
    head->resize(got > 0 ? static_cast<size_t>(got) : 0);
    return got >= 0;
}

bool dos_host_make_unique_folder(const std::string& pattern, std::string* made) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return false;
    *made = name.data();
    return true;
}

bool dos_host_make_folder(const std::string& path) {
    return mkdir(path.c_str(), 0700) == 0;
}

bool dos_host_write_file(const std::string& path, const std::string& text) {
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return false;
    const bool written = write_all(fd.get(), text.data(), text.size());
    return fd.close() == 0 && written;
}

bool dos_host_read_file(const std::string& path, std::string* text) {
    const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    text->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd.get(), buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    return n == 0;
}

bool dos_host_read_from(const std::string& path, uint64_t offset, size_t most, std::string* bytes) {
    const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    bytes->assign(most, '\0');
    size_t done = 0;
    while (done < most) {
        const ssize_t n = pread(fd.get(), &(*bytes)[done], most - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes->clear();
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    return true;
}

bool dos_host_file_size(const std::string& path, uint64_t* size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool dos_host_place_new(const std::string& from, const std::string& to) {
    // link() fails when the name exists, where rename() would replace it.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // A file system without hard links (FAT): a rename that does not replace, else a look
    // before the rename.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

bool dos_host_random64(uint64_t* value) {
    unsigned char bytes[sizeof *value];
    size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < sizeof bytes) {
        // Kernels without getrandom still have the device.
        const unique_fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        done = 0;
        while (fd && done < sizeof bytes) {
            const ssize_t n = read(fd.get(), bytes + done, sizeof bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done < sizeof bytes) return false;
    }
    *value = 0;
    for (unsigned char b : bytes) *value = (*value << 8) | b;
    return true;
}

bool dos_host_rename(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool dos_host_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

void dos_host_remove_file(const std::string& path) {
    unlink(path.c_str());
}

void dos_host_remove_tree(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The folder that holds it is the one the session made it in by this same path, so a
    // link to that folder (TMPDIR's, zelk_dir's) is followed as it was then.
    const unique_fd folder(open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    remove_leftover_at(folder.get(), name,
                       is_leftover_name(leftover_kind::scratch_folder, name) ? leftover_kind::scratch_folder
                                                                              : leftover_kind::tmp_scratch_folder);
}

std::string dos_host_space_problem(const std::string& folder, const std::string& program,
                                   const std::string& shown) {
    return space_of_folder(folder) == folder_space::none_left ? no_space_line(program, shown) : std::string();
}

// DOSBox starts in the game directory, so every path goes to it as it is.
std::string dos_host_mount_path(const std::string& folder) {
    return folder;
}

// DOSBox's output and messages are redirected into the log file itself.
std::vector<std::string> dos_host_log_files(const std::string& log_file) {
    return {log_file};
}

std::string dos_host_default_dosbox(std::string* looked, std::string* get) {
    *looked = "on PATH";
    *get = "Debian package dosbox";
    return dos_host_find_program("dosbox");
}

std::string dos_host_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string dos_host_find_program(const std::string& name, bool* not_executable) {
    bool found = false;
    bool found_any = false;
    std::string program;
    if (name.find('/') != std::string::npos) {
        if (is_program_file(name, &found)) program = name;
        found_any = found;
    } else {
        const char* path = std::getenv("PATH");
        const std::string folders = path != nullptr ? path : "";
        size_t start = 0;
        while (program.empty() && start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = folders.substr(start, end - start);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
            if (is_program_file(candidate, &found)) program = candidate;
            found_any = found_any || found;
            start = end + 1;
        }
    }
    if (not_executable != nullptr) *not_executable = program.empty() && found_any;
    return program;
}

void dos_host_signals_release::operator()(dos_host_signals* held) const {
    // A stop that came last is carried out while DOSBox can still be stopped with ZELK.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        if (sigismember(&held->set, s) == 1) sigaddset(&stops, s);
    }
    struct timespec none = {0, 0};
    int got;
    while ((got = sigtimedwait(&stops, nullptr, &none)) > 0) {
        if (got != SIGCONT) stop_with_dosbox(held, got);
        else if (is_own_child(held->group)) kill(-held->group, SIGCONT);
    }
    sigaction(SIGCHLD, &held->old_child, nullptr);
    sigprocmask(SIG_SETMASK, &held->old_mask, nullptr);
    delete held;
}

dos_held_signals dos_host_hold_signals() {
    dos_held_signals held(new dos_host_signals);
    sigemptyset(&held->set);
    const sigset_t ending = ending_signals();
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&ending, s) == 1 && ends_by_default(s)) sigaddset(&held->set, s);
    }
    sigaddset(&held->set, SIGCHLD);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        if (ends_by_default(s)) sigaddset(&held->set, s);
    }
    sigprocmask(SIG_BLOCK, &held->set, &held->old_mask);
    // An ignored SIGCHLD would reap DOSBox unseen and never wake the wait.
    sigaction(SIGCHLD, nullptr, &held->old_child);
    if (held->old_child.sa_handler == SIG_IGN) {
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &plain, nullptr);
    }
    return held;
}

int dos_host_take_signal(const dos_host_signals* held) {
    const struct timespec none = {0, 0};
    return take_held(held, &none);
}

dos_host_clock::duration dos_host_stopped_time(const dos_host_signals* held) {
    return held->stopped;
}

void dos_host_end_as_signal(int signal_number) {
    end_as_signal(signal_number);
}

void dos_host_process_release::operator()(dos_host_process* process) const {
    finish(process);
    delete process;
}

bool dos_host_can_skip_splash() { return true; }

dos_process dos_host_start(const std::vector<std::string>& arguments, const std::vector<std::string>& changes,
                           const std::string& log_file, const dos_host_signals* held, bool skip_splash,
                           std::string* why) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = changed_environment(changes);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    dos_process started(new dos_host_process);

    const unique_fd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const unique_fd log_fd(open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int ends[2] = {-1, -1};
    if (!null_fd || !log_fd || pipe2(ends, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return dos_process();
    }
    const unique_fd report_in(ends[0]);
    unique_fd report_out(ends[1]);
    // The watchdog comes first, so that no moment is left in which the group could outlive
    // ZELK unwatched; without one the parent-death signal still ends the program itself.
    started->watchdog = start_watchdog(null_fd.get(), &started->watch);
    const bool child_ignored = held->old_child.sa_handler == SIG_IGN;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(null_fd.get(), 0);
        dup2(log_fd.get(), 1);
        dup2(log_fd.get(), 2);
        if (child_ignored) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        ssize_t ignored = write(report_out.get(), &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    report_out.reset();
    if (pid < 0) {
        *why = std::strerror(errno);
        return dos_process();
    }
    setpgid(pid, pid);
    started->pid = pid;
    if (started->watch) {
        ssize_t told = write(started->watch.get(), &pid, sizeof pid);
        (void)told;
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report_in.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        started.reset();
        *why = std::strerror(error);
        return dos_process();
    }
    held->group = pid;
    started->splash = skip_splash;
    started->splash_from = dos_host_clock::now();
    return started;
}

bool dos_host_running(dos_process* process) {
    if (!*process) return false;
    if ((*process)->pid > 0 && !has_ended((*process)->pid)) return true;
    process->reset();
    return false;
}

std::string dos_host_end_description(const dos_process& process) {
    if (!process || !process->ended) return std::string();
    const int status = process->status;
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "it was killed by signal " + std::to_string(WTERMSIG(status)) +
               (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    }
    return std::string();
}

dos_wait_end dos_host_wait(dos_process* process, const std::string& file, dos_host_clock::time_point deadline,
                           const dos_host_signals* held, int* signal_number) {
    held->group = *process ? (*process)->pid : 0;
    for (;;) {
        if (!file.empty() && dos_host_exists(file)) return dos_wait_end::ready;
        const pid_t pid = *process ? (*process)->pid : 0;
        if (pid <= 0 || has_ended(pid)) {
            // Waited for, the group with it: nothing is left to kill when the owner lets it go.
            if (*process) finish(process->get());
            held->group = 0;
            const bool ready = !file.empty() && dos_host_exists(file);
            if (ready || file.empty() || pid <= 0) process->reset();
            return ready ? dos_wait_end::ready : dos_wait_end::exited;
        }
        if ((*process)->splash) (*process)->splash = splash_step(process->get());
        const long long left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - dos_host_clock::now()).count();
        if (left <= 0) return dos_wait_end::timed_out;
        // Quicker looks while the splash may still be cut short.
        const long long step = std::min<long long>(left, (*process)->splash ? splash_poll_microseconds : poll_milliseconds * 1000);
        struct timespec wait_time = {static_cast<time_t>(step / 1000000), static_cast<long>(step % 1000000) * 1000};
        const dos_host_clock::duration stopped_before = held->stopped;
        const int got = take_held(held, &wait_time);
        deadline += held->stopped - stopped_before;
        if (got != 0) {
            *signal_number = got;
            return dos_wait_end::signalled;
        }
    }
}

void dos_host_terminate(const dos_process& process) {
    if (process && process->pid > 0) kill(-process->pid, SIGTERM);
}

void dos_host_kill(dos_process* process) {
    process->reset();
}

void dos_host_end_leftover_dosbox(const std::string& folder) {
    struct stat scratch;
    struct stat here;
    // Only a folder of this user's under the name, no link followed.
    if (lstat(folder.c_str(), &scratch) != 0 || !S_ISDIR(scratch.st_mode) || scratch.st_uid != geteuid() ||
        stat(".", &here) != 0) {
        return;
    }
    std::vector<pid_t> ended;
    for (const std::string& name : dos_host_list("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        const std::string proc = "/proc/" + name;
        struct stat cwd;
        if (pid == getpid() || stat((proc + "/cwd").c_str(), &cwd) != 0 || cwd.st_dev != here.st_dev ||
            cwd.st_ino != here.st_ino) {
            continue;
        }
        // Its configuration: the word after "-conf", from its own current folder.
        std::vector<std::string> words;
        std::istringstream line(proc_file(pid, "cmdline"));
        for (std::string word; std::getline(line, word, '\0');) words.push_back(word);
        bool ours = false;
        for (size_t i = 0; i + 1 < words.size() && !ours; ++i) {
            if (words[i] != "-conf") continue;
            const std::string& conf = words[i + 1];
            const size_t slash = conf.rfind('/');
            const std::string conf_folder = slash == std::string::npos ? "." : conf.substr(0, slash);
            const std::string seen = conf_folder.compare(0, 1, "/") == 0 ? conf_folder : proc + "/cwd/" + conf_folder;
            struct stat st;
            ours = stat(seen.c_str(), &st) == 0 && st.st_dev == scratch.st_dev && st.st_ino == scratch.st_ino;
        }
        char state = 0;
        pid_t group = 0;
        if (!ours || !process_state(pid, &state, &group)) continue;
        if (group > 1 && group != getpgrp()) kill(-group, SIGKILL);
        kill(pid, SIGKILL);
        ended.push_back(pid);
    }
    // Gone before the folder is removed: a second at most.
    const dos_host_clock::time_point from = dos_host_clock::now();
    for (pid_t pid : ended) {
        char state = 0;
        pid_t group = 0;
        while (process_state(pid, &state, &group) && state != 'Z' && milliseconds_since(from) < 1000) {
            sleep_microseconds(1000);
        }
    }
}

int dos_host_write_output(const std::string& text, const dos_host_signals* held) {
    std::fflush(stdout);
    for (size_t done = 0; done < text.size();) {
        const int signal_number = dos_host_take_signal(held);
        if (signal_number != 0) return signal_number;
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, static_cast<int>(poll_milliseconds));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, std::min<size_t>(text.size() - done, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A closed pipe leaves SIGPIPE pending, which the caller takes.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return 0;
}
