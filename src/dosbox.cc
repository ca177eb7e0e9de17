// DOS lines run inside a headless DOSBox: the session's batch loop, the drives, the checks
// on what a line names, the errorlevels, the time limit and the signals met while waiting.
#include "dosbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
// How long DOSBox gets to end after SIGTERM before SIGKILL; it takes about 0.1 s, but a DOS
// program waiting for the keyboard keeps it from noticing at all.
const long stop_grace_milliseconds = 1000;
// How long the loop gets to leave once told to; it takes about 30 ms.
const long quit_grace_milliseconds = 2000;
// How often the host looks for a line's result while it waits.
const long poll_milliseconds = 1;
// The longest host path DOSBox 0.74-3 mounts; a longer one overflows a buffer of its own.
const size_t max_mount_path = 238;
// How many of DOSBox's own last lines a failure shows.
const size_t dosbox_said_lines = 20;

// The output folder of a game directory, in which a session's scratch folder is made, and
// the scratch folder's name there: a dot name, this prefix and mkdtemp's six letters.
const char output_folder[] = "zelk_dir";
const char scratch_prefix[] = ".zelk-dos-";
const size_t scratch_letters = 6;

// A .COM image that ends with errorlevel 255 (mov ax,4CFFh; int 21h). DOS leaves the
// errorlevel as it was when it cannot start a program, so this runs before every line.
const char reset_program[] = "ZELKRC.COM";
const unsigned char reset_image[] = {0xB8, 0xFF, 0x4C, 0xCD, 0x21};
const int not_started_level = 255;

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

// The devices of DOSBox 0.74-3 that a name opens instead of a file, whatever the
// extension and the folder (measured: COM3, COM4, LPT2, LPT3, CLOCK$ are plain files there).
bool is_dos_device(const std::string& name) {
    const std::string base = upper(name.substr(0, name.find('.')));
    for (const char* device : {"NUL", "CON", "AUX", "PRN", "COM1", "COM2", "LPT1", "EMMXXXX0", "MSCD001"}) {
        if (base == device) return true;
    }
    return false;
}

// Commands of DOSBox's shell: a program named like one runs the command instead.
bool is_shell_command(const std::string& base) {
    for (const char* command :
         {"ATTRIB", "CALL", "CD", "CHDIR", "CHOICE", "CLS", "COPY", "DATE", "DEL", "DELETE", "DIR",
          "ECHO", "ERASE", "EXIT", "GOTO", "HELP", "IF", "LH", "LOADHIGH", "MD", "MKDIR", "PATH",
          "PAUSE", "RD", "REM", "REN", "RENAME", "RESCAN", "RMDIR", "SET", "SHIFT", "SUBST", "TIME",
          "TYPE", "VER"}) {
        if (upper(base) == command) return true;
    }
    return false;
}

// The extension that DOSBox gives the alias of a long name: leading full stops dropped,
// then up to three characters after the last full stop; empty when there is none.
std::string alias_extension(const std::string& long_name) {
    std::string name = long_name.substr(std::min(long_name.find_first_not_of('.'), long_name.size()));
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return extension;
    for (char c : name.substr(dot + 1)) {
        if (c != ' ' && extension.size() < 3) extension += c;
    }
    return upper(extension);
}

// The start of a long name as DOSBox begins its alias: upper case, blanks and leading full
// stops dropped.
std::string alias_stem(const std::string& long_name) {
    std::string stem;
    for (char c : long_name.substr(std::min(long_name.find_first_not_of('.'), long_name.size()))) {
        if (c != ' ') stem += c;
    }
    return upper(stem);
}

// Whether a name has the form of a DOSBox alias: a base ending in '~' and digits.
bool looks_like_alias(const std::string& name) {
    const std::string base = name.substr(0, name.find('.'));
    const size_t tilde = base.rfind('~');
    return tilde != std::string::npos && tilde + 1 < base.size() &&
           base.find_first_not_of("0123456789", tilde + 1) == std::string::npos;
}

// Quotes a word that holds a blank, so that it reaches DOS as one word again.
std::string dos_word(const std::string& word) {
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) return "\"" + word + "\"";
    return word;
}

// The entries of a folder's listing, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> list_folder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Checks one path part that DOS would look up in a host folder (empty: the part does not
// exist there, so there is nothing DOS could mistake it for). Gives the host entry it names
// in *entry (empty when none), or false with the reason, naming the part as the host lists it.
bool check_part(const std::string& folder, const std::string& part, std::string* entry,
                std::string* why) {
    entry->clear();
    std::vector<std::string> twins;
    std::vector<std::string> entries = folder.empty() ? std::vector<std::string>() : list_folder(folder);
    for (const std::string& name : entries) {
        if (platform_same_text_ignoring_case(name, part)) twins.push_back(name);
    }
    std::sort(twins.begin(), twins.end());
    if (twins.size() == 1) *entry = twins[0];
    const std::string shown = entry->empty() ? part : *entry;
    if (!is_dos_name(part)) {
        *why = shown + " is not a DOS 8.3 name";
        return false;
    }
    if (is_dos_device(part)) {
        *why = shown + " is the name of a DOS device, which DOS opens instead of a file";
        return false;
    }
    if (twins.size() > 1) {
        std::string all;
        for (const std::string& twin : twins) all += (all.empty() ? "" : " and ") + twin;
        *why = all + " are one name to DOS, which ignores letter case";
        return false;
    }
    if (looks_like_alias(part)) {
        const size_t dot = part.find('.');
        const std::string extension = upper(dot == std::string::npos ? "" : part.substr(dot + 1));
        const std::string base = upper(part.substr(0, part.rfind('~', dot)));
        std::sort(entries.begin(), entries.end());
        for (const std::string& name : entries) {
            if (!is_dos_name(name) && alias_extension(name) == extension &&
                alias_stem(name).compare(0, base.size(), base) == 0) {
                *why = shown + " may be the name DOSBox gives " + name + " in the same folder";
                return false;
            }
        }
    }
    return true;
}

// Checks a path word of a DOS line: drive C: (the game directory) or none, every part a
// name DOS can carry and cannot take for another entry. False with the reason in *why.
bool check_path_word(const std::string& word, std::string* why) {
    std::string rest = word;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        if (rest[0] != 'C' && rest[0] != 'c') {
            *why = word + " names drive " + upper(rest.substr(0, 1)) +
                   ":, but the game directory, drive C:, is the only drive a line can name";
            return false;
        }
        rest = rest.substr(2);
    }
    // The current folder of every line is the root of C:, so rooted and relative words
    // both start from the game directory.
    std::vector<std::string> host = {"."};
    bool exists = true;
    for (const std::string& part : path_parts(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            if (host.size() == 1) {
                *why = word + " lies outside the game directory, drive C:";
                return false;
            }
            host.pop_back();
            continue;
        }
        std::string folder;
        for (const std::string& step : host) folder += (folder.empty() ? "" : "/") + step;
        std::string entry;
        if (!check_part(exists ? folder : std::string(), part, &entry, why)) return false;
        exists = !entry.empty();
        host.push_back(exists ? entry : part);
    }
    return true;
}

// Whether the program of a line is a file of the game directory that DOS can name and
// start; false with the reason, one line for stderr, in *why.
bool check_program(const std::string& name, std::string* why) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        *why = name + ": cannot run a program outside the current directory";
        return false;
    }
    const std::string host = platform_host_name(name.c_str());
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        *why = name + ": cannot start program: " + std::strerror(errno);
        return false;
    }
    std::string entry;
    std::string problem;
    const size_t dot = host.find('.');
    const std::string extension = dot == std::string::npos ? "" : upper(host.substr(dot + 1));
    if (!S_ISREG(st.st_mode)) problem = host + " is not a file";
    else if (!check_part(".", name, &entry, &problem)) {
    } else if (extension != "EXE" && extension != "COM") problem = "DOS starts only .EXE and .COM files, not " + host;
    else if (is_shell_command(upper(host.substr(0, dot)))) problem = "DOS's shell would run its own command " + upper(host.substr(0, dot));
    if (!problem.empty()) *why = name + ": cannot run in DOSBox: " + problem;
    return problem.empty();
}

// Turns a line into the text DOS gets: its words joined by single blanks. False, with the
// reason (one line for stderr) in *why, when the line cannot reach DOS as it means.
bool prepare_line(const std::string& line, std::string* program, std::string* text, std::string* why) {
    std::vector<std::string> words;
    if (!platform_split_line(line.c_str(), &words)) {
        *why = "command: empty command line";
        return false;
    }
    *program = words[0];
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
    *text = dos_word(words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // As in the interpreter, a word with a '\' or a drive is a path.
        const bool path = word.find('\\') != std::string::npos ||
                          (word.size() >= 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])));
        std::string problem;
        if (path && !check_path_word(word, &problem)) {
            *why = refused + problem;
            return false;
        }
        *text += " " + dos_word(word);
    }
    return true;
}

// The time limit for one line, in seconds; 0, with the reason in *why, when
// ZELK_DOS_TIMEOUT is set but is no whole number of seconds from 1 on.
long timeout_seconds(std::string* why) {
    const char* value = std::getenv("ZELK_DOS_TIMEOUT");
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    errno = 0;
    char* end = nullptr;
    long seconds = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || value[0] < '0' || value[0] > '9') {
        *why = "ZELK_DOS_TIMEOUT=" + std::string(value) + " is not a whole number of seconds";
        return 0;
    }
    // Past a century the limit is as good as none, and the deadline cannot overflow.
    return std::min(seconds, 100L * 365 * 24 * 3600);
}

// How the DOS lines of a run share DOSBox, from ZELK_DOS_SESSION: false for one DOSBox
// for the run ("run", the default), true for one a line ("line"); any other value gives
// false with the reason in *why.
bool one_dosbox_a_line(bool* per_line, std::string* why) {
    const char* value = std::getenv("ZELK_DOS_SESSION");
    *per_line = false;
    if (value == nullptr || *value == '\0' || platform_same_text_ignoring_case(value, "run")) return true;
    if (platform_same_text_ignoring_case(value, "line")) {
        *per_line = true;
        return true;
    }
    *why = "ZELK_DOS_SESSION=" + std::string(value) + " is neither line (one DOSBox a line) nor run (one DOSBox a run)";
    return false;
}

bool is_program_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The dosbox to start: ZELK_DOSBOX when set (a name without '/' is looked up on PATH),
// else "dosbox" on PATH. Empty, with the reason in *why, when there is none.
std::string find_dosbox(std::string* why) {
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
    *why = "DOSBox was not found " + (from_variable ? "at ZELK_DOSBOX=" + name : std::string("on PATH")) +
           " (Debian package dosbox)";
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
    for (const std::string& name : list_folder(path)) {
        const std::string inside = path + "/" + name;
        struct stat st;
        if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(inside);
        else unlink(inside.c_str());
    }
    rmdir(path.c_str());
}

// Whether a name is one that make_scratch gives a scratch folder in the output folder.
bool is_scratch_name(const std::string& name) {
    const size_t prefix = sizeof scratch_prefix - 1;
    if (name.size() != prefix + scratch_letters || name.compare(0, prefix, scratch_prefix) != 0) return false;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// A host path that the autoexec can mount: a double quote or a control character would
// break its line, a '%' would be read as a variable, and a path that long overflows DOSBox.
bool can_mount(const std::string& path) {
    if (path.size() > max_mount_path) return false;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '%') return false;
    }
    return true;
}

// The batch loop DOSBox runs for a whole session: it waits for D:\CMD\C<n>.BAT, n counted
// by NEXT, and calls it. RESCAN, with the drive current, makes DOSBox see the files the host
// made since it listed the folder; it also lets SIGTERM end DOSBox. DOS wants CRLF.
std::string loop_text() {
    return "@ECHO OFF\r\nSET NEXT=1\r\nC:\r\nCD \\\r\n:LOOP\r\nD:\r\nRESCAN\r\nC:\r\n"
           "IF EXIST D:\\QUIT.TXT GOTO END\r\n"
           "IF NOT EXIST D:\\CMD\\C%NEXT%.BAT GOTO LOOP\r\nRESCAN\r\n"
           "CALL D:\\CMD\\C%NEXT%.BAT\r\nC:\r\nGOTO LOOP\r\n:END\r\n";
}

// Command n: the line from C:\ on drive C:, whatever the line before left, after the
// errorlevel was set to 255; its output to D:\OUT\O<n>.TXT; its exact errorlevel caught by
// 256 ascending IF ERRORLEVEL tests (each true one overwrites RC). The result is published
// by the REN, the very last line: DOSBox reads a batch line by line, and the host removes
// this file as soon as the result is there.
std::string command_text(const std::string& text, unsigned long n) {
    const std::string number = std::to_string(n);
    std::string batch = "C:\r\nCD \\\r\nD:\\" + std::string(reset_program) + "\r\n" + text + " > D:\\OUT\\O" +
                        number + ".TXT\r\n";
    for (int level = 0; level <= 255; ++level) {
        batch += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\r\n";
    }
    batch += "ECHO " + number + " %RC%> D:\\R.TMP\r\nSET NEXT=" + std::to_string(n + 1) + "\r\n";
    return batch + "D:\r\nCD \\\r\nREN R.TMP R" + number + ".TXT\r\n";
}

// The configuration DOSBox runs with: no change of its priority (it renices its whole
// process group otherwise), full speed, no sound devices, and an autoexec that mounts the
// game directory (its current directory) as C: and the scratch folder as D: and runs the
// loop. Both paths are short: DOSBox overflows on long ones.
std::string config_text(const std::string& scratch) {
    return "[sdl]\npriority=normal,normal\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[midi]\nmpu401=none\nmididevice=none\n"
           "[autoexec]\n"
           "mount c .\n"
           "mount d \"" + scratch + "\"\n"
           "CALL D:\\LOOP.BAT\n"
           "exit\n";
}

// Makes a scratch folder for a DOSBox with what it needs before it starts. In a game
// directory it lies in the output folder, as a dot name with a short path relative to the
// game directory, where the next run removes it should this one be killed; elsewhere (a
// line run outside any game directory) under TMPDIR. False with the reason in *why.
bool make_scratch(std::string* scratch, std::string* why) {
    const std::string output = platform_host_name(output_folder);
    struct stat st;
    std::string pattern;
    bool under_tmp = false;
    if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        pattern = output + "/" + scratch_prefix + std::string(scratch_letters, 'X');
    } else {
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelk-dos-XXXXXX";
        under_tmp = true;
    }
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (mkdtemp(made.data()) == nullptr) {
        *why = "cannot make a scratch folder " + pattern + ": " + std::strerror(errno);
        return false;
    }
    *scratch = made.data();
    if (!can_mount(*scratch)) {
        *why = "DOSBox cannot mount the scratch folder " + *scratch +
               (under_tmp ? " (DOSBox mounts no path over " + std::to_string(max_mount_path) +
                                " characters, nor one with '\"' or '%'): set TMPDIR to a short folder"
                          : std::string());
        remove_tree(*scratch);
        scratch->clear();
        return false;
    }
    const std::string reset(reinterpret_cast<const char*>(reset_image), sizeof reset_image);
    bool made_all = true;
    for (const char* folder : {"/CMD", "/OUT", "/TMP"}) {
        made_all = made_all && mkdir((*scratch + folder).c_str(), 0700) == 0;
    }
    if (!made_all || !write_text(*scratch + "/LOOP.BAT", loop_text()) ||
        !write_text(*scratch + "/" + reset_program, reset) ||
        !write_text(*scratch + "/dosbox.conf", config_text(*scratch))) {
        *why = "cannot write into the scratch folder " + *scratch + ": " + std::strerror(errno);
        remove_tree(*scratch);
        scratch->clear();
        return false;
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

// The signals held back while ZELK waits on DOSBox or relays a line's output: every one
// whose default action ends the process and that is not ignored (an ignored one, as SIGHUP
// under nohup, stays ignored), and SIGCHLD, which wakes the wait when DOSBox ends. Signals of
// a fault in ZELK itself (SIGSEGV and the like) are left alone. The mask and SIGCHLD's
// action as they were before, to be put back.
struct held_signals {
    sigset_t set;
    sigset_t old_mask;
    struct sigaction old_child;
};

void hold_signals(held_signals* held) {
    sigemptyset(&held->set);
    std::vector<int> ending = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                               SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
    for (int s : ending) {
        struct sigaction action;
        if (sigaction(s, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_DFL) {
            sigaddset(&held->set, s);
        }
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
}

void release_signals(const held_signals& held) {
    sigaction(SIGCHLD, &held.old_child, nullptr);
    sigprocmask(SIG_SETMASK, &held.old_mask, nullptr);
}

// A held ending signal that has come, taken from the pending ones; 0 when none has.
int take_ending_signal(const held_signals& held) {
    struct timespec none = {0, 0};
    for (;;) {
        const int got = sigtimedwait(&held.set, nullptr, &none);
        if (got <= 0) return 0;
        if (got != SIGCHLD) return got;
    }
}

// How a wait on DOSBox ended.
enum class wait_end { ready, exited, timed_out, signalled };

// Waits until the file exists (none given: never), DOSBox has ended, the deadline passes
// or a held ending signal comes (*signal_number tells which). The signals are held, so none
// is lost between two looks.
wait_end wait_for(dosbox_session* session, const std::string& file, long long deadline,
                  const held_signals& held, int* signal_number) {
    for (;;) {
        if (!file.empty() && access(file.c_str(), F_OK) == 0) return wait_end::ready;
        int status;
        const pid_t done = waitpid(session->pid, &status, WNOHANG);
        if (done == session->pid || (done < 0 && errno == ECHILD)) {
            session->pid = 0;
            return !file.empty() && access(file.c_str(), F_OK) == 0 ? wait_end::ready : wait_end::exited;
        }
        const long long left = deadline - now_milliseconds();
        if (left <= 0) return wait_end::timed_out;
        const long long step = std::min<long long>(left, poll_milliseconds);
        struct timespec wait_time = {static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000};
        const int got = sigtimedwait(&held.set, nullptr, &wait_time);
        if (got > 0 && got != SIGCHLD) {
            *signal_number = got;
            return wait_end::signalled;
        }
    }
}

// Ends DOSBox and its process group: SIGTERM, then SIGKILL when it is still there after
// the grace time, or at once when an ending signal comes meanwhile (*signal_number then
// tells which); and reaps it.
void stop_dosbox(dosbox_session* session, const held_signals& held, int* signal_number) {
    if (session->pid == 0) return;
    const pid_t pid = session->pid;
    kill(-pid, SIGTERM);
    if (wait_for(session, "", now_milliseconds() + stop_grace_milliseconds, held, signal_number) != wait_end::exited) {
        kill(-pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        session->pid = 0;
    }
}

// Lets the loop leave, so that DOSBox ends as a finished session does (stopped when it
// does not); then removes the scratch folder.
void quit_dosbox(dosbox_session* session, const held_signals& held, int* signal_number) {
    if (session->pid != 0) {
        write_text(session->scratch + "/QUIT.TXT", "");
        if (wait_for(session, "", now_milliseconds() + quit_grace_milliseconds, held, signal_number) !=
            wait_end::exited) {
            int later = 0;
            stop_dosbox(session, held, &later);
            if (*signal_number == 0) *signal_number = later;
        }
    }
    if (!session->scratch.empty()) remove_tree(session->scratch);
    session->scratch.clear();
}

// Ends ZELK as the signal that asked it to stop would have; the signal is still held.
[[noreturn]] void end_as_signal(int signal_number) {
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

// Ends DOSBox at once, removes the scratch folder, and ends ZELK as the signal would have.
[[noreturn]] void end_run_for_signal(dosbox_session* session, int signal_number) {
    if (session->pid != 0) {
        kill(-session->pid, SIGKILL);
        int status;
        while (waitpid(session->pid, &status, 0) < 0 && errno == EINTR) {
        }
        session->pid = 0;
    }
    if (!session->scratch.empty()) remove_tree(session->scratch);
    session->scratch.clear();
    end_as_signal(signal_number);
}

// Starts DOSBox on the session's scratch folder, in a process group of its own (so that it
// and anything it starts can be ended together, and its priority setting touches no one
// else), reading nothing, its own messages going to dosbox.log. It dies with ZELK, even
// when ZELK is killed with SIGKILL. False with the reason in *why.
bool start_dosbox(dosbox_session* session, const std::string& dosbox, const held_signals& held,
                  std::string* why) {
    std::vector<std::string> arguments = {dosbox, "-conf", session->scratch + "/dosbox.conf"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = dosbox_environment(session->scratch);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log_fd = open((session->scratch + "/dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int report_pipe[2] = {-1, -1};
    if (null_fd < 0 || log_fd < 0 || pipe2(report_pipe, O_CLOEXEC) != 0) {
        *why = "cannot start DOSBox " + dosbox + ": " + std::strerror(errno);
        if (null_fd >= 0) close(null_fd);
        if (log_fd >= 0) close(log_fd);
        return false;
    }
    const bool child_ignored = held.old_child.sa_handler == SIG_IGN;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        if (child_ignored) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(dosbox.c_str(), argv.data(), envp.data());
        const int error = errno;
        ssize_t ignored = write(report_pipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(null_fd);
    close(log_fd);
    close(report_pipe[1]);
    if (pid < 0) {
        *why = "cannot start DOSBox " + dosbox + ": " + std::strerror(errno);
        close(report_pipe[0]);
        return false;
    }
    setpgid(pid, pid);
    int error = 0;
    ssize_t got;
    while ((got = read(report_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *why = "cannot start DOSBox " + dosbox + ": " + std::strerror(error);
        return false;
    }
    session->pid = pid;
    session->next = 1;
    return true;
}

// The errorlevel in command n's result ("n level\r\n"), or -1 when it holds none.
int read_errorlevel(const std::string& path, unsigned long n) {
    std::string text;
    if (!read_text(path, &text)) return -1;
    const std::string head = std::to_string(n) + " ";
    if (text.compare(0, head.size(), head) != 0) return -1;
    text = text.substr(head.size());
    const size_t end = text.find_first_not_of("0123456789");
    const std::string digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || text.find_first_not_of("\r\n", digits.size()) != std::string::npos) {
        return -1;
    }
    const int level = std::atoi(digits.c_str());
    return level <= 255 ? level : -1;
}

// What DOS wrote, as the host writes text: CRLF turned into LF. The signals are held while
// it is written, so a reader that takes nothing would keep a blocking write, and ZELK, from
// ever seeing one: it is written a pipe's buffer at a time, only when it fits, looking for
// an ending signal in between. Gives the ending signal that came meanwhile, or 0.
int copy_output(const std::string& path, const held_signals& held) {
    std::string text;
    if (!read_text(path, &text) || text.empty()) return 0;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    std::fflush(stdout);
    for (size_t done = 0; done < plain.size();) {
        const int signal_number = take_ending_signal(held);
        if (signal_number != 0) return signal_number;
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, static_cast<int>(poll_milliseconds));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = write(STDOUT_FILENO, plain.data() + done, std::min<size_t>(plain.size() - done, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A closed pipe leaves SIGPIPE pending, which the caller takes.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The last lines of what DOSBox said, for a failure that only it can explain.
std::string last_lines(const std::string& text, size_t count) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (size_t seen = 0; at > 0; --at) {
        if (text[at - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(at);
}

// The settings and the DOSBox that a DOS line needs, read and found; false with the
// reason in *why.
struct line_settings {
    long seconds;
    bool per_line;
    std::string dosbox;
};

bool read_settings(line_settings* settings, std::string* why) {
    settings->seconds = timeout_seconds(why);
    if (settings->seconds == 0) return false;
    if (!one_dosbox_a_line(&settings->per_line, why)) return false;
    settings->dosbox = find_dosbox(why);
    return !settings->dosbox.empty();
}

// Runs the text of a line in the session's DOSBox, started when there is none, and gives
// its errorlevel; -1 with one line for stderr in *why when it gives none. Alone (or with
// one DOSBox a line) the DOSBox ends with the line, as it does after any failure.
int run_text(dosbox_session* session, const std::string& program, const std::string& text,
             const line_settings& settings, bool alone, std::string* why) {
    const std::string refused = program + ": cannot run in DOSBox: ";
    held_signals held;
    hold_signals(&held);
    if (session->pid == 0 && !start_dosbox(session, settings.dosbox, held, why)) {
        remove_tree(session->scratch);
        session->scratch.clear();
        release_signals(held);
        *why = program + ": " + *why;
        return -1;
    }

    // The command file appears whole: written aside, then renamed into the loop's sight.
    const unsigned long n = session->next;
    const std::string number = std::to_string(n);
    const std::string result_file = session->scratch + "/R" + number + ".TXT";
    const std::string output_file = session->scratch + "/OUT/O" + number + ".TXT";
    const std::string command_file = session->scratch + "/CMD/C" + number + ".BAT";
    const std::string aside = session->scratch + "/TMP/C.BAT";
    int status = -1;
    int signal_number = 0;
    // The program that sets the errorlevel is written again for each line: a DOS program
    // of the line before may have removed or changed it on D:.
    const std::string reset(reinterpret_cast<const char*>(reset_image), sizeof reset_image);
    if (!write_text(session->scratch + "/" + reset_program, reset) || !write_text(aside, command_text(text, n)) ||
        rename(aside.c_str(), command_file.c_str()) != 0) {
        *why = "cannot write into the scratch folder " + session->scratch + ": " + std::strerror(errno);
        quit_dosbox(session, held, &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        release_signals(held);
        *why = refused + *why;
        return -1;
    }
    const long long deadline = now_milliseconds() + settings.seconds * 1000;
    const wait_end end = wait_for(session, result_file, deadline, held, &signal_number);
    if (end == wait_end::signalled) end_run_for_signal(session, signal_number);

    if (end == wait_end::ready) {
        status = read_errorlevel(result_file, n);
        signal_number = copy_output(output_file, held);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        unlink(command_file.c_str());
        unlink(output_file.c_str());
        unlink(result_file.c_str());
        session->next = n + 1;
    } else if (end == wait_end::timed_out) {
        stop_dosbox(session, held, &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        signal_number = copy_output(output_file, held);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        *why = program + ": the DOS program did not end within " + std::to_string(settings.seconds) +
              (settings.seconds == 1 ? " second" : " seconds") + "; DOSBox was stopped";
    } else {
        // DOSBox itself failed: what it said is all there is to go by.
        signal_number = copy_output(output_file, held);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        std::string said;
        read_text(session->scratch + "/dosbox.log", &said);
        *why = program + ": DOSBox ended without the DOS program's exit status; DOSBox said:\n" +
              last_lines(said, dosbox_said_lines);
        while (!why->empty() && why->back() == '\n') why->pop_back();
    }
    // Output that could not be written (SIGPIPE) and signals that came meanwhile.
    signal_number = take_ending_signal(held);
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    if (status < 0 || settings.per_line || alone) {
        if (status < 0 && session->pid != 0) stop_dosbox(session, held, &signal_number);
        quit_dosbox(session, held, &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
    }
    release_signals(held);
    return status;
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
    // DOS starts no empty file; the host says plainly that it cannot either.
    if (got <= 0) return false;
    if (got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) return true;
    if (got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return false;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return false;
    return true;
}

bool dosbox_check_line(dosbox_session* session, const std::string& line, std::string* why) {
    std::string program;
    std::string text;
    if (!prepare_line(line, &program, &text, why)) return false;
    line_settings settings;
    std::string reason;
    if (session == nullptr || session->scratch.empty()) {
        std::string scratch;
        if (read_settings(&settings, &reason) && make_scratch(&scratch, &reason)) {
            if (session != nullptr) session->scratch = scratch;
            else remove_tree(scratch);
        }
    } else {
        read_settings(&settings, &reason);
    }
    if (!reason.empty()) *why = program + ": cannot run in DOSBox: " + reason;
    return reason.empty();
}

int dosbox_run_line(dosbox_session* session, const std::string& line) {
    std::fflush(stdout);
    std::fflush(stderr);
    dosbox_session own;
    const bool alone = session == nullptr;
    if (alone) session = &own;

    std::string program;
    std::string text;
    std::string why;
    if (!prepare_line(line, &program, &text, &why)) {
        report(why);
        return -1;
    }
    const std::string refused = program + ": cannot run in DOSBox: ";
    line_settings settings;
    if (!read_settings(&settings, &why) || (session->scratch.empty() && !make_scratch(&session->scratch, &why))) {
        report(refused + why);
        return -1;
    }

    why.clear();
    const int status = run_text(session, program, text, settings, alone, &why);
    if (!why.empty()) report(why);
    if (status == not_started_level) {
        report(program + ": DOS gave errorlevel 255, as it does when it could not start the program");
    }
    return status;
}

bool dosbox_ready_session(dosbox_session* session, const std::string& line, std::string* why) {
    std::string program;
    std::string text;
    line_settings settings;
    std::string reason;
    if (!prepare_line(line, &program, &text, why)) return false;
    if (!read_settings(&settings, &reason)) {
        *why = program + ": cannot run in DOSBox: " + reason;
        return false;
    }
    if (session == nullptr || settings.per_line) return true;
    // A DOSBox that has ended since the last line is replaced with a new one.
    int status;
    if (session->pid != 0 && waitpid(session->pid, &status, WNOHANG) == session->pid) {
        session->pid = 0;
        remove_tree(session->scratch);
        session->scratch.clear();
    }
    if (session->pid != 0) return true;
    if (session->scratch.empty() && !make_scratch(&session->scratch, &reason)) {
        *why = program + ": cannot run in DOSBox: " + reason;
        return false;
    }
    // Any errorlevel at all shows that DOSBox started and its loop runs lines.
    return run_text(session, program, "REM", settings, false, why) >= 0;
}

void dosbox_end_session(dosbox_session* session) {
    if (session == nullptr || (session->pid == 0 && session->scratch.empty())) return;
    held_signals held;
    hold_signals(&held);
    int signal_number = 0;
    quit_dosbox(session, held, &signal_number);
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    signal_number = take_ending_signal(held);
    if (signal_number != 0) end_as_signal(signal_number);
    release_signals(held);
}

void dosbox_remove_leftovers(const std::string& host_folder) {
    const std::string folder = host_folder.empty() ? "." : host_folder;
    for (const std::string& name : list_folder(folder)) {
        if (is_scratch_name(name)) remove_tree(folder + "/" + name);
    }
}
