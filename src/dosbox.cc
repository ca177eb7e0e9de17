// DOS lines run inside a headless DOSBox: the batch, the drives, the errorlevels, the waiting.
#include "dosbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

extern char** environ;

namespace {

// The limit for one line when ZELK_DOS_TIMEOUT is not set: ten minutes.
const long default_timeout_seconds = 600;
// How long DOSBox gets to end after SIGTERM before SIGKILL; it takes about 0.1 s.
const long stop_grace_milliseconds = 2000;

void report(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The parts of a path split at '/' and '\', empty parts dropped.
std::vector<std::string> path_parts(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_dos_name_character(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("!#$&'()-@^_`{}~", c) != nullptr;
}

// A DOS 8.3 name: a base of 1 to 8 characters, then optionally a full stop and an
// extension of 1 to 3, in the characters DOS allows in names. Any other name DOSBox
// shows only under an alias of its own making, which cannot be foreseen.
bool is_dos_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string::npos && extension.empty()) return false;
    for (char c : base + extension) {
        if (!is_dos_name_character(c)) return false;
    }
    return true;
}

// Commands of DOSBox's shell: a program named like one runs the command instead.
bool is_shell_command(const std::string& base) {
    static const char* const commands[] = {
        "ATTRIB", "CALL", "CD",    "CHDIR",    "CHOICE", "CLS",    "COPY",   "DATE",  "DEL",
        "DELETE", "DIR",  "ECHO",  "ERASE",    "EXIT",   "GOTO",   "HELP",   "IF",    "LH",
        "LOADHIGH", "MD", "MKDIR", "PATH",     "PAUSE",  "RD",     "REM",    "REN",   "RENAME",
        "RMDIR",  "SET",  "SHIFT", "SUBST",    "TIME",   "TYPE",   "VER"};
    for (const char* command : commands) {
        if (upper(base) == command) return true;
    }
    return false;
}

// Quotes a word that holds a blank, so that it reaches DOS as one word again.
std::string dos_word(const std::string& word) {
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) return "\"" + word + "\"";
    return word;
}

// One line made ready for the batch: the program's name as written, for messages, and
// the line as DOS gets it.
struct dos_line {
    std::string program;
    std::string text;
};

// Whether the program of a line is a file of the game directory that DOS can name and
// start; false with the reason, one line for stderr, in *why.
bool check_program(const std::string& name, std::string* why) {
    if (name.find_first_of("\\/") != std::string::npos) {
        *why = name + ": cannot run a program outside the current directory";
        return false;
    }
    const std::string host = platform_host_name(name.c_str());
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        *why = name + ": cannot start program: " + std::strerror(errno);
        return false;
    }
    const std::string refused = name + ": cannot run in DOSBox: ";
    const size_t dot = host.find('.');
    const std::string base = upper(host.substr(0, dot));
    const std::string extension = dot == std::string::npos ? "" : upper(host.substr(dot + 1));
    std::string problem;
    if (!S_ISREG(st.st_mode)) problem = host + " is not a file";
    else if (!is_dos_name(host)) problem = host + " is not a DOS 8.3 name";
    else if (extension != "EXE" && extension != "COM") problem = "DOS starts only .EXE and .COM files, not " + host;
    else if (is_shell_command(base)) problem = "DOS's shell would run its own command " + base;
    if (!problem.empty()) *why = refused + problem;
    return problem.empty();
}

// The entries of a host folder that DOS, which ignores letter case, takes for name.
std::vector<std::string> case_blind_matches(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (struct dirent* entry = readdir(dir)) {
        if (platform_same_text_ignoring_case(entry->d_name, name)) found.push_back(entry->d_name);
    }
    closedir(dir);
    return found;
}

// The DOS form of a path word: an absolute path under the game directory from C:\, a
// relative one as written. False, with the reason in *why, when the path leaves the game
// directory, reaches a name that is not a DOS 8.3 name, or reaches a name that stands for
// more than one host entry when letter case is ignored.
bool dos_path(const std::string& word, const std::vector<std::string>& game_parts,
              const std::string& refused, std::string* dos, std::string* why) {
    std::string absolute;
    if (!platform_absolute_path(word.c_str(), &absolute)) {
        *why = refused + "cannot resolve the path " + word;
        return false;
    }
    const std::vector<std::string> parts = path_parts(absolute);
    bool inside = parts.size() >= game_parts.size();
    for (size_t j = 0; inside && j < game_parts.size(); ++j) {
        inside = platform_same_text_ignoring_case(parts[j], game_parts[j]);
    }
    if (!inside) {
        *why = refused + word + " lies outside the game directory, drive C:";
        return false;
    }
    std::string from_c;
    // DOSBox opens any one of several host names that differ only in letter case, maybe
    // another than the one the line meant; from the first part that does not exist on,
    // there is nothing to mistake.
    std::string host_folder;
    for (const std::string& part : game_parts) host_folder += "/" + part;
    if (host_folder.empty()) host_folder = "/";
    for (size_t j = game_parts.size(); j < parts.size(); ++j) {
        if (!is_dos_name(parts[j])) {
            *why = refused + parts[j] + " is not a DOS 8.3 name";
            return false;
        }
        from_c += "\\" + parts[j];
        if (host_folder.empty()) continue;
        const std::vector<std::string> matches = case_blind_matches(host_folder, parts[j]);
        if (matches.size() > 1) {
            *why = refused + parts[j] + " names more than one host file when letter case is ignored, as DOS ignores it";
            return false;
        }
        host_folder = matches.empty() ? "" : host_folder + "/" + matches[0];
    }
    const bool rooted = word[0] == '\\' || word[0] == '/';
    *dos = !rooted ? word : from_c.empty() ? "\\" : from_c;
    return true;
}

// Turns a line into its DOS form: the words joined by single blanks, every absolute path
// under the game directory given from C:\ instead. False, with the reason (one line for
// stderr) in *why, when the line cannot reach DOS as it means.
bool prepare_line(const std::string& line, const std::string& game, dos_line* out,
                  std::string* why) {
    std::vector<std::string> words;
    if (!platform_split_line(line.c_str(), &words)) {
        *why = "command: empty command line";
        return false;
    }
    out->program = words[0];
    const std::string refused = words[0] + ": cannot run in DOSBox: ";
    for (const std::string& word : words) {
        for (char c : word) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || std::strchr("<>|%", c) != nullptr) {
                *why = refused + "the line holds a character that DOS's shell reads itself";
                return false;
            }
        }
    }
    if (!check_program(words[0], why)) return false;

    const std::vector<std::string> game_parts = path_parts(game);
    out->text = dos_word(words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        std::string word = words[i];
        // As in the interpreter, a word with a '\' is a path.
        if (word.find('\\') != std::string::npos &&
            !dos_path(words[i], game_parts, refused, &word, why)) {
            return false;
        }
        out->text += " " + dos_word(word);
    }
    return true;
}

// The time limit for one line, in seconds; 0 (after one line on stderr) when
// ZELK_DOS_TIMEOUT is set but is no whole number of seconds from 1 on.
long timeout_seconds(const std::string& program) {
    const char* value = std::getenv("ZELK_DOS_TIMEOUT");
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    errno = 0;
    char* end = nullptr;
    long seconds = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || value[0] < '0' || value[0] > '9') {
        report(program + ": cannot run in DOSBox: ZELK_DOS_TIMEOUT=" + value +
               " is not a whole number of seconds");
        return 0;
    }
    // Past a century the limit is as good as none, and the deadline cannot overflow.
    return std::min(seconds, 100L * 365 * 24 * 3600);
}

bool is_program_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The dosbox to start: ZELK_DOSBOX when set (a name without '/' is looked up on PATH),
// else "dosbox" on PATH. Empty, after one line on stderr, when there is none.
std::string find_dosbox(const std::string& program) {
    const char* chosen = std::getenv("ZELK_DOSBOX");
    const bool from_variable = chosen != nullptr && *chosen != '\0';
    const std::string name = from_variable ? chosen : "dosbox";
    if (name.find('/') != std::string::npos) {
        if (is_program_file(name)) return name;
    } else {
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "";
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            std::string folder = folders.substr(start, end - start);
            std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
            if (is_program_file(candidate)) return candidate;
            start = end + 1;
        }
    }
    report(program + ": cannot run in DOSBox: DOSBox was not found " +
           (from_variable ? "at ZELK_DOSBOX=" + name : std::string("on PATH")) +
           " (Debian package dosbox)");
    return "";
}

bool write_text(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == text.size();
}

bool read_text(const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
}

// Removes a folder with everything in it, symbolic links not followed.
void remove_tree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names) {
            std::string inside = path + "/" + name;
            struct stat st;
            if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(inside);
            else unlink(inside.c_str());
        }
    }
    rmdir(path.c_str());
}

std::string capture_name(const char* kind, size_t line) {
    return std::string(kind) + std::to_string(line + 1) + ".TXT";
}

// The batch: each line with its output sent to D:\OUTn.TXT, then its exact errorlevel
// caught in 256 ascending IF ERRORLEVEL tests (each true one overwrites RC) and written
// to D:\RCn.TXT; a line that does not give 0 ends the batch. DOS wants CRLF.
std::string batch_text(const std::vector<dos_line>& lines) {
    std::string batch = "@ECHO OFF\r\nC:\r\nCD \\\r\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        batch += lines[i].text + " > D:\\" + capture_name("OUT", i) + "\r\n";
        for (int level = 0; level <= 255; ++level) {
            batch += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) +
                     "\r\n";
        }
        batch += "ECHO %RC%> D:\\" + capture_name("RC", i) + "\r\n";
        batch += "IF NOT %RC%==0 GOTO END\r\n";
    }
    return batch + ":END\r\n";
}

// The configuration DOSBox runs with: no change of its priority (it renices its whole
// process group otherwise), full speed, no sound devices, and an autoexec that mounts the
// game directory as C: and the scratch folder as D:, runs the batch and leaves.
std::string config_text(const std::string& game, const std::string& scratch) {
    return "[sdl]\npriority=normal,normal\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[midi]\nmpu401=none\nmididevice=none\n"
           "[autoexec]\n"
           "mount c \"" + game + "\"\n"
           "mount d \"" + scratch + "\"\n"
           "CALL D:\\RUN.BAT\n"
           "exit\n";
}

// A host path that the autoexec can mount: a double quote or a control character would
// break its line, and a '%' would be read as a variable.
bool can_mount(const std::string& path) {
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '%') return false;
    }
    return true;
}

std::vector<std::string> dosbox_environment(const std::string& scratch) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string key = text.substr(0, text.find('='));
        if (key != "HOME" && key != "SDL_VIDEODRIVER" && key != "SDL_AUDIODRIVER") env.push_back(text);
    }
    // Headless, and whatever DOSBox or its libraries keep under HOME stays in the scratch folder.
    env.push_back("HOME=" + scratch);
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

long long now_milliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How the wait for DOSBox ended.
enum class wait_end { exited, timed_out, signalled };

// Waits until the child has ended, or until the deadline passes, or until one of the
// blocked signals of stop_set other than SIGCHLD arrives (*signal_number tells which).
// Those signals are blocked by the caller, so none is lost between two checks.
wait_end wait_until(pid_t pid, long long deadline, const sigset_t& stop_set, int* signal_number) {
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return wait_end::exited;
        long long left = deadline - now_milliseconds();
        if (left <= 0) return wait_end::timed_out;
        struct timespec wait_for;
        wait_for.tv_sec = static_cast<time_t>(left / 1000);
        wait_for.tv_nsec = static_cast<long>(left % 1000) * 1000000;
        int got = sigtimedwait(&stop_set, nullptr, &wait_for);
        if (got > 0 && got != SIGCHLD) {
            *signal_number = got;
            return wait_end::signalled;
        }
    }
}

// Ends DOSBox and its process group: SIGTERM, then SIGKILL when it is still there after
// the grace time, or at once when a signal asks ZELK to stop meanwhile (*signal_number
// tells which); and reaps it.
void stop_dosbox(pid_t pid, const sigset_t& stop_set, int* signal_number) {
    kill(-pid, SIGTERM);
    if (wait_until(pid, now_milliseconds() + stop_grace_milliseconds, stop_set, signal_number) !=
        wait_end::exited) {
        kill(-pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// The errorlevel in an RCn.TXT ("7\r\n"), or -1 when it holds none.
int read_errorlevel(const std::string& path) {
    std::string text;
    if (!read_text(path, &text)) return -1;
    size_t end = text.find_first_not_of("0123456789");
    std::string digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || text.find_first_not_of("\r\n", digits.size()) != std::string::npos)
        return -1;
    int level = std::atoi(digits.c_str());
    return level <= 255 ? level : -1;
}

// What DOS wrote, as the host writes text: CRLF turned into LF.
void copy_output(const std::string& path) {
    std::string text;
    if (!read_text(path, &text) || text.empty()) return;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    std::fwrite(plain.data(), 1, plain.size(), stdout);
    std::fflush(stdout);
}

// Starts DOSBox on the prepared scratch folder and waits for it. Gives how the wait ended.
wait_end run_dosbox(const std::string& dosbox, const std::string& scratch, long long deadline,
                    const std::string& program, int* signal_number, bool* started) {
    *started = false;
    sigset_t stop_set;
    sigemptyset(&stop_set);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_set, s);
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
    // An ignored SIGCHLD would reap DOSBox unseen and never wake the wait.
    struct sigaction old_child;
    sigaction(SIGCHLD, nullptr, &old_child);
    if (old_child.sa_handler == SIG_IGN) {
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &plain, nullptr);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults = stop_set;
    sigaddset(&defaults, SIGPIPE);
    // Its own process group, so that it and anything it starts can be ended together,
    // and its priority setting touches no one else.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    // Its chatter goes to a file of the scratch folder; it reads nothing.
    const std::string log = scratch + "/dosbox.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    std::vector<std::string> arguments = {dosbox, "-conf", scratch + "/dosbox.conf"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = dosbox_environment(scratch);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    pid_t pid;
    int error = posix_spawn(&pid, dosbox.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    wait_end end = wait_end::exited;
    if (error != 0) {
        report(program + ": cannot start DOSBox " + dosbox + ": " + std::strerror(error));
    } else {
        *started = true;
        end = wait_until(pid, deadline, stop_set, signal_number);
        if (end != wait_end::exited) {
            int later = 0;
            stop_dosbox(pid, stop_set, &later);
            // A signal while DOSBox was being stopped at the time limit still ends ZELK.
            if (later != 0 && end == wait_end::timed_out) {
                end = wait_end::signalled;
                *signal_number = later;
            }
        }
    }

    // Signals that came meanwhile stay pending and act once the old mask is back.
    sigaction(SIGCHLD, &old_child, nullptr);
    if (end != wait_end::signalled) sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return end;
}

// Ends ZELK as the signal that asked it to stop would have; the signal is still blocked.
void end_as_signal(int signal_number) {
    std::fflush(stdout);
    std::fflush(stderr);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal_number);
}

}  // namespace

bool dosbox_is_dos_program(const char* host_path) {
    if (host_path == nullptr) return false;
    int fd = open(host_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Only a plain file can be a program image; anything else is left to the host.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    unsigned char head[4] = {0, 0, 0, 0};
    ssize_t got;
    while ((got = read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (got < 0) return false;
    if (got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) return true;
    if (got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return false;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return false;
    return true;
}

dosbox_result dosbox_run_lines(const std::vector<std::string>& lines) {
    std::fflush(stdout);
    std::fflush(stderr);
    dosbox_result result = {0, -1};
    if (lines.empty()) return result;

    // Every line is checked before anything starts.
    std::string game;
    if (!platform_absolute_path(".", &game)) {
        report("command: cannot tell the current directory: " + std::string(std::strerror(errno)));
        return result;
    }
    // The session carries the lines before the first that cannot reach DOS; that one is
    // refused only once they all gave 0, as it would be when each line ran on its own.
    std::vector<dos_line> prepared(lines.size());
    std::string refusal;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!prepare_line(lines[i], game, &prepared[i], &refusal)) {
            prepared.resize(i);
            break;
        }
    }
    if (prepared.empty()) {
        report(refusal);
        return result;
    }
    const std::string& first = prepared[0].program;
    const long seconds = timeout_seconds(first);
    if (seconds == 0) return result;
    const std::string dosbox = find_dosbox(first);
    if (dosbox.empty()) return result;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelk-dos-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (mkdtemp(made.data()) == nullptr) {
        report(first + ": cannot run in DOSBox: cannot make a scratch folder " + pattern + ": " +
               std::strerror(errno));
        return result;
    }
    const std::string scratch = made.data();
    if (!can_mount(game) || !can_mount(scratch)) {
        report(first + ": cannot run in DOSBox: DOSBox cannot mount " + (can_mount(game) ? scratch : game));
        remove_tree(scratch);
        return result;
    }
    if (!write_text(scratch + "/RUN.BAT", batch_text(prepared)) ||
        !write_text(scratch + "/dosbox.conf", config_text(game, scratch))) {
        report(first + ": cannot run in DOSBox: cannot write into the scratch folder " + scratch);
        remove_tree(scratch);
        return result;
    }

    // Each line has the whole limit, so the session has it once for every line.
    const long long deadline =
        now_milliseconds() + seconds * 1000 * static_cast<long long>(prepared.size());
    int signal_number = 0;
    bool started = false;
    const wait_end end = run_dosbox(dosbox, scratch, deadline, first, &signal_number, &started);
    if (!started) {
        remove_tree(scratch);
        return result;
    }

    // Each line runs when the one before gave 0; a line gave a status when its
    // errorlevel was written, and none when DOSBox stopped before or inside it.
    for (size_t i = 0; i < prepared.size(); ++i) {
        result.lines_run = i + 1;
        result.status = read_errorlevel(scratch + "/" + capture_name("RC", i));
        copy_output(scratch + "/" + capture_name("OUT", i));
        if (result.status != 0) break;
    }
    const std::string& last = prepared[result.lines_run - 1].program;
    if (end == wait_end::signalled) {
        remove_tree(scratch);
        end_as_signal(signal_number);
    } else if (end == wait_end::timed_out && result.status < 0) {
        // (A DOSBox stopped only after the last status came back has done its work.)
        report(last + ": the DOS program did not end within " + std::to_string(seconds) +
               (seconds == 1 ? " second" : " seconds") + "; DOSBox was stopped");
    } else if (result.status < 0) {
        // DOSBox itself failed: what it said is all there is to go by.
        std::string chatter;
        read_text(scratch + "/dosbox.log", &chatter);
        report(last + ": DOSBox ended without the DOS program's exit status; DOSBox said:");
        std::fwrite(chatter.data(), 1, chatter.size(), stderr);
        std::fflush(stderr);
    }
    remove_tree(scratch);
    if (result.status == 0 && prepared.size() < lines.size()) {
        report(refusal);
        result = {prepared.size() + 1, -1};
    }
    return result;
}
