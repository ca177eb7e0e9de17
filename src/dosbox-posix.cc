// The DOSBox session's host part on POSIX hosts: fork and exec in a process group of its
// own, the parent-death signal, the held signals, waiting and stopping, and plain files.
#include "dosbox-host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostpath-posix.h"
#include "leftovers-posix.h"
#include "owners-posix.h"
#include "signals-posix.h"
#include "space-posix.h"

extern char** environ;

// How often the host looks for a file or the end of DOSBox while it waits.
static const long poll_milliseconds = 1;

// The signals held: every ending one that takes its default course (an ignored one, as
// SIGHUP under nohup, stays ignored), and SIGCHLD, which wakes the wait when DOSBox ends.
// The mask and SIGCHLD's action as they were before, to be put back.
struct dos_host_signals {
    sigset_t set;
    sigset_t old_mask;
    struct sigaction old_child;
};

// The running DOSBox: its process id, which is its process group's too.
struct dos_host_process {
    pid_t pid;
};

namespace {

void reap(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool is_program_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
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
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return fd.close() == 0 && done == text.size();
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

std::string dos_host_find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return is_program_file(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (is_program_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

void dos_host_signals_release::operator()(dos_host_signals* held) const {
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
    struct timespec none = {0, 0};
    for (;;) {
        const int got = sigtimedwait(&held->set, nullptr, &none);
        if (got <= 0) return 0;
        if (got != SIGCHLD) return got;
    }
}

void dos_host_end_as_signal(int signal_number) {
    end_as_signal(signal_number);
}

void dos_host_process_release::operator()(dos_host_process* process) const {
    if (process->pid > 0) {
        kill(-process->pid, SIGKILL);
        reap(process->pid);
    }
    delete process;
}

dos_process dos_host_start(const std::vector<std::string>& arguments, const std::vector<std::string>& changes,
                           const std::string& log_file, const dos_host_signals* held, bool skip_splash,
                           std::string* why) {
    (void)skip_splash;  // the splash is left to run here for now
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = changed_environment(changes);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    dos_process started(new dos_host_process{0});

    const unique_fd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const unique_fd log_fd(open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int ends[2] = {-1, -1};
    if (!null_fd || !log_fd || pipe2(ends, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return dos_process();
    }
    const unique_fd report_in(ends[0]);
    unique_fd report_out(ends[1]);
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
    int error = 0;
    ssize_t got;
    while ((got = read(report_in.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        reap(pid);
        *why = std::strerror(error);
        return dos_process();
    }
    started->pid = pid;
    return started;
}

bool dos_host_running(dos_process* process) {
    if (!*process) return false;
    int status;
    if (waitpid((*process)->pid, &status, WNOHANG) != (*process)->pid) return true;
    (*process)->pid = 0;
    process->reset();
    return false;
}

dos_wait_end dos_host_wait(dos_process* process, const std::string& file, dos_host_clock::time_point deadline,
                           const dos_host_signals* held, int* signal_number) {
    for (;;) {
        if (!file.empty() && dos_host_exists(file)) return dos_wait_end::ready;
        int status;
        const pid_t pid = *process ? (*process)->pid : -1;
        const pid_t done = pid > 0 ? waitpid(pid, &status, WNOHANG) : -1;
        if (pid <= 0 || done == pid || (done < 0 && errno == ECHILD)) {
            // Reaped: nothing is left to kill when the owner lets it go.
            if (*process) (*process)->pid = 0;
            process->reset();
            return !file.empty() && dos_host_exists(file) ? dos_wait_end::ready : dos_wait_end::exited;
        }
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - dos_host_clock::now()).count();
        if (left <= 0) return dos_wait_end::timed_out;
        const long long step = std::min<long long>(left, poll_milliseconds);
        struct timespec wait_time = {static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000};
        const int got = sigtimedwait(&held->set, nullptr, &wait_time);
        if (got > 0 && got != SIGCHLD) {
            *signal_number = got;
            return dos_wait_end::signalled;
        }
    }
}

std::string dos_host_end_description(const dos_process& process) {
    (void)process;
    return std::string();
}

dos_host_clock::duration dos_host_stopped_time(const dos_host_signals* held) {
    (void)held;
    return dos_host_clock::duration::zero();
}

void dos_host_terminate(const dos_process& process) {
    if (process && process->pid > 0) kill(-process->pid, SIGTERM);
}

void dos_host_kill(dos_process* process) {
    process->reset();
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
