// Measures how DOSBox 0.74-3 behaves for the DOS session: output as it comes, the loop's
// pickups, proofs of a line's end, and the splash cut short by one SIGINT.
//
//   g++ -O2 -std=c++17 -Wall -Wextra -o dosbox_probe bench/dosbox_probe-posix.cc
//   dosbox_probe IMAGES SCENARIO [ARGS...]
//
// IMAGES is the folder of the nasm-built .COM images (build/tests/dosimages). Scenarios:
//   stream          a program prints, waits 2 s, prints again: when its output reaches the
//                   host file, without and with FLUSHER.COM, also behind a tool that hooks
//                   INT 21h and after a resident program that keeps all memory
//   pickup N        N command files one after another: ms from writing one to its pickup
//   hostile         the loop after a resident program that keeps all memory and after a
//                   tool that removes PATH: pickups, programs, IF EXIST, CALL
//   end [PROGRAM]   how the host sees a line's program end: the redirect's descriptor in
//                   /proc/PID/fd, and a batch that waits for a file the host writes then
//   call-pickup N, call-hostile: the same with a loop that picks up by CALL alone; a
//                   "sig-" before a scenario cuts each DOSBox's splash short with SIGINT
//   forge           the token design: a fresh token a line in the command file, pickup and
//                   result checked against it, the scratch folder checked before and after;
//                   tools that plant the next command file, the next result, read their own
//   tail            a batch's tail rewritten by the host while the line's program runs
//   splash N P L [both|signal]
//                   N DOSBox starts, P at a time, with L busy loops beside them: plain (with
//                   "both"), and with one SIGINT once SIGINT is caught; times, how many
//                   ended early or hung (with gdb's backtraces of a hung one)
//   splash-gated N P L   the same, the SIGINT sent only while DOSBox is in a system call
//   splash-stopped N P L the same, DOSBox stopped (SIGSTOP) and sent SIGINT only when it
//                   stopped outside SDL and the C library, away from SDL's locked event queue
// DOSBox comes from PATH; each runs headless in a process group of its own, in a scratch
// folder under /tmp that is removed afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string images;
// The loop under test: picking up by IF EXIST after RESCAN (false) or by CALL alone (true).
bool call_loop = false;
// Whether a loop's DOSBox gets one SIGINT once it catches SIGINT, to cut its splash short.
bool skip_splash = false;

bool sigint_caught(pid_t pid);

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void sleep_ms(double ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(static_cast<long long>(ms * 1e6) % 1000000000)};
    nanosleep(&ts, nullptr);
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Writes aside, then renames, so that DOS never sees half a file.
bool publish(const std::string& path, const std::string& text) {
    const std::string aside = path.substr(0, path.rfind('/')) + "/../TMP.TMP";
    return write_file(aside, text) && rename(aside.c_str(), path.c_str()) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string make_scratch() {
    char pattern[] = "/tmp/dosprobe-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string dir = pattern;
    for (const char* sub : {"/CMD", "/OUT", "/PICK"}) mkdir((dir + sub).c_str(), 0700);
    for (const char* image : {"FLUSHER", "SLOWOUT", "HOOK21", "HOGMEM", "NOPATH", "PLANT", "ENDLESS", "CLOSEOUT"}) {
        const std::string bytes = read_file(images + "/" + image + ".COM");
        if (bytes.empty()) {
            std::fprintf(stderr, "no %s.COM in %s\n", image, images.c_str());
            std::exit(1);
        }
        write_file(dir + "/" + image + ".COM", bytes);
    }
    // The errorlevel setters: 255 and 0.
    write_file(dir + "/ZELKRC.COM", std::string("\xB8\xFF\x4C\xCD\x21", 5));
    write_file(dir + "/ZELK0.COM", std::string("\xB8\x00\x4C\xCD\x21", 5));
    return dir;
}

void remove_tree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string inside = path + "/" + name;
            struct stat st;
            if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(inside);
            else unlink(inside.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

std::string config(const std::string& dir, const std::string& autoexec) {
    return "[sdl]\npriority=normal,normal\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
           "[midi]\nmpu401=none\nmididevice=none\n[autoexec]\nmount c \"" + dir + "\"\nmount d \"" + dir +
           "\"\n" + autoexec;
}

// Starts DOSBox on DIR/dosbox.conf in a process group of its own, its log in DIR/log.
pid_t start_dosbox(const std::string& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        const int log_fd = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("HOME", dir.c_str(), 1);
        const std::string conf = dir + "/dosbox.conf";
        execlp("dosbox", "dosbox", "-conf", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// Waits for DOSBox to end, at most ms; false (and DOSBox killed) when it did not.
bool wait_end(pid_t pid, double ms, int* status = nullptr) {
    const double until = now_ms() + ms;
    int st = 0;
    while (now_ms() < until) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            if (status) *status = st;
            return true;
        }
        sleep_ms(1);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &st, 0);
    if (status) *status = st;
    return false;
}

// Polls every 0.5 ms until the file exists and has at least size bytes; the time, or -1.
double wait_size(const std::string& path, long size, double until) {
    for (;;) {
        if (file_size(path) >= size) return now_ms();
        if (now_ms() >= until) return -1;
        sleep_ms(0.5);
    }
}

std::string crlf(const std::string& lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// ---- stream ----

// One run: RUN.BAT marks its start in PICK\P.TXT, runs the program to O.TXT; the host
// notes when P.TXT appears, when 7 bytes ("first\r\n") and when 15 ("second\r\n" too) are there.
void stream_case(const char* title, const std::string& before, const std::string& program) {
    const std::string dir = make_scratch();
    write_file(dir + "/dosbox.conf", config(dir, "D:\nCALL D:\\RUN.BAT\nexit\n"));
    write_file(dir + "/RUN.BAT", crlf("@ECHO OFF\n" + before + "ECHO x> D:\\PICK\\P.TXT\nD:\\" + program +
                                      " > D:\\OUT\\O.TXT\nECHO x> D:\\PICK\\E.TXT\n"));
    const double start = now_ms();
    const pid_t pid = start_dosbox(dir);
    const double picked = wait_size(dir + "/PICK/P.TXT", 1, start + 10000);
    const double first = wait_size(dir + "/OUT/O.TXT", 7, start + 10000);
    const double second = wait_size(dir + "/OUT/O.TXT", 15, start + 10000);
    const double ended = wait_size(dir + "/PICK/E.TXT", 1, start + 10000);
    wait_end(pid, 5000);
    std::string out = read_file(dir + "/OUT/O.TXT");
    for (char& c : out) {
        if (c == '\r') c = '|';
        if (c == '\n') c = ' ';
    }
    if (first < 0) {
        std::printf("%-44s no output; the batch went on: %s; output: '%s'\n", title, ended < 0 ? "no" : "yes", out.c_str());
    } else {
        std::printf("%-44s first %7.1f ms after the pickup, second %7.1f ms after first, end %7.1f ms after first; output: %s\n",
                    title, first - picked, second < 0 ? -1 : second - first, ended < 0 ? -1 : ended - first, out.c_str());
    }
    remove_tree(dir);
}

void stream() {
    for (int round = 0; round < 3; ++round) {
        stream_case("no flusher", "", "SLOWOUT.COM");
        stream_case("flusher", "D:\\FLUSHER.COM\n", "SLOWOUT.COM");
        stream_case("flusher started twice", "D:\\FLUSHER.COM\nD:\\FLUSHER.COM\n", "SLOWOUT.COM");
        stream_case("flusher, tool hooks INT 21h", "D:\\FLUSHER.COM\n", "HOOK21.COM");
        stream_case("flusher, then HOOK21, then SLOWOUT", "D:\\FLUSHER.COM\nD:\\HOOK21.COM > NUL\n", "SLOWOUT.COM");
        stream_case("flusher, then NOPATH", "D:\\FLUSHER.COM\nD:\\NOPATH.COM\n", "SLOWOUT.COM");
        stream_case("flusher, then HOGMEM (SLOWOUT cannot run)", "D:\\FLUSHER.COM\nD:\\HOGMEM.COM\n", "SLOWOUT.COM");
    }
}

// ---- the loop ----

// The loop proposed for the session: the flusher once, then for each line PATH, COMSPEC,
// the drive and folder put back, RESCAN by full path, a pickup test by IF EXIST.
std::string loop_text() {
    if (call_loop) {
        return crlf("@ECHO OFF\nD:\\FLUSHER.COM\nSET NEXT=1\nSET QUIT=\n:LOOP\nSET PATH=Z:\\\nSET COMSPEC=Z:\\COMMAND.COM\n"
                    "D:\nCD \\\nZ:\\RESCAN.COM\nC:\nCD \\\nCALL D:\\CMD\\C%NEXT%.BAT\nIF \"%QUIT%\"==\"\" GOTO LOOP\n");
    }
    return crlf("@ECHO OFF\nD:\\FLUSHER.COM\nSET NEXT=1\n:LOOP\nSET PATH=Z:\\\nSET COMSPEC=Z:\\COMMAND.COM\n"
                "D:\nCD \\\nZ:\\RESCAN.COM\nC:\nCD \\\nIF EXIST D:\\QUIT.TXT GOTO END\n"
                "IF NOT EXIST D:\\CMD\\C%NEXT%.BAT GOTO LOOP\nCALL D:\\CMD\\C%NEXT%.BAT\nGOTO LOOP\n:END\n");
}

// Command n: pickup announced, programs shown to start (ZELK0 gives 0, ZELKRC 255: with no
// memory neither runs and the errorlevel stays), the program, its errorlevel, the result.
std::string command_text(unsigned n, const std::string& program) {
    const std::string k = std::to_string(n);
    std::string text = "ECHO " + k + "> D:\\PICK\\P" + k + ".TXT\nSET NEXT=" + std::to_string(n + 1) +
                       "\nD:\\ZELK0.COM\nIF ERRORLEVEL 1 GOTO NOSTART\nD:\\ZELKRC.COM\n"
                       "IF NOT ERRORLEVEL 255 GOTO NOSTART\n" + program + " > D:\\OUT\\O" + k + ".TXT\n";
    for (int level = 0; level <= 255; ++level) text += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\n";
    text += "ECHO " + k + " %RC%> D:\\R.TMP\nGOTO DONE\n:NOSTART\nECHO " + k + " NOSTART> D:\\R.TMP\n:DONE\nD:\nCD \\\nREN R.TMP R" + k + ".TXT\n";
    return crlf(text);
}

struct loop_session {
    std::string dir;
    pid_t pid = 0;
    unsigned next = 1;
};

loop_session start_loop() {
    loop_session s;
    s.dir = make_scratch();
    write_file(s.dir + "/LOOP.BAT", loop_text());
    write_file(s.dir + "/dosbox.conf", config(s.dir, "CALL D:\\LOOP.BAT\nexit\n"));
    s.pid = start_dosbox(s.dir);
    if (skip_splash) {
        const double until = now_ms() + 2000;
        while (now_ms() < until && !sigint_caught(s.pid)) sleep_ms(0.2);
        kill(s.pid, SIGINT);
    }
    return s;
}

// Runs one command; gives the pickup time (ms after the command file appeared, -1: none
// within pickup_ms) and the result text (empty: none within result_ms).
double run_command(loop_session* s, const std::string& program, double pickup_ms, double result_ms, std::string* result) {
    const std::string k = std::to_string(s->next);
    publish(s->dir + "/CMD/C" + k + ".BAT", command_text(s->next, program));
    const double written = now_ms();
    const double picked = wait_size(s->dir + "/PICK/P" + k + ".TXT", 1, written + pickup_ms);
    result->clear();
    if (picked >= 0 && wait_size(s->dir + "/R" + k + ".TXT", 1, written + result_ms) >= 0) {
        sleep_ms(1);
        *result = read_file(s->dir + "/R" + k + ".TXT");
        while (!result->empty() && (result->back() == '\n' || result->back() == '\r')) result->pop_back();
    }
    s->next++;
    return picked < 0 ? -1 : picked - written;
}

void end_loop(loop_session* s) {
    write_file(s->dir + "/QUIT.TXT", "");
    if (call_loop) publish(s->dir + "/CMD/C" + std::to_string(s->next) + ".BAT", crlf("SET QUIT=1\n"));
    if (!wait_end(s->pid, 3000)) std::printf("  (the loop did not leave on QUIT.TXT: killed)\n");
    remove_tree(s->dir);
}

void print_spread(const char* title, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("%s: n=%zu min %.2f median %.2f p90 %.2f max %.2f ms\n", title, v.size(), v.front(), v[v.size() / 2],
                v[v.size() * 9 / 10], v.back());
}

void pickup(int count) {
    const double start = now_ms();
    loop_session s = start_loop();
    std::string result;
    const double first = run_command(&s, "D:\\ZELK0.COM", 10000, 10000, &result);
    std::printf("first result %.1f ms after DOSBox's start (pickup %.1f ms after the command file): result '%s'\n", now_ms() - start,
                first, result.c_str());
    std::vector<double> times;
    std::vector<double> whole;
    for (int i = 0; i < count; ++i) {
        const double start = now_ms();
        const double t = run_command(&s, "D:\\ZELK0.COM", 5000, 5000, &result);
        whole.push_back(now_ms() - start);
        if (t < 0 || result != std::to_string(s.next - 1) + " 0") std::printf("  command %u: pickup %.1f result '%s'\n", s.next - 1, t, result.c_str());
        if (t >= 0) times.push_back(t);
        // Now and then the loop has been idle for a while.
        if (i % 10 == 9) sleep_ms(200);
    }
    print_spread("pickup after the command file appears", times);
    print_spread("whole command (pickup to result)", whole);
    end_loop(&s);
}

void hostile() {
    for (const char* tool : {"D:\\HOGMEM.COM", "D:\\NOPATH.COM"}) {
        std::printf("-- after %s\n", tool);
        loop_session s = start_loop();
        std::string result;
        double t = run_command(&s, "D:\\ZELK0.COM", 10000, 10000, &result);
        std::printf("  start: pickup %.1f ms, result '%s'\n", t, result.c_str());
        t = run_command(&s, tool, 3000, 5000, &result);
        std::printf("  %s: pickup %.1f ms, result '%s', output '%s'\n", tool, t, result.c_str(),
                    read_file(s.dir + "/OUT/O" + std::to_string(s.next - 1) + ".TXT").c_str());
        for (int i = 0; i < 2; ++i) {
            t = run_command(&s, "D:\\ZELK0.COM", 3000, 5000, &result);
            std::printf("  next line: pickup %.1f ms, result '%s'\n", t, result.c_str());
        }
        end_loop(&s);
    }
    // What batch lines still do after HOGMEM: RESCAN, IF EXIST and CALL on files the host
    // makes afterwards, ECHO to a file, SET.
    std::printf("-- batch lines after HOGMEM, on files the host makes afterwards (upper-case names)\n");
    const std::string dir = make_scratch();
    write_file(dir + "/dosbox.conf", config(dir, "D:\nCALL D:\\RUN.BAT\nexit\n"));
    write_file(dir + "/RUN.BAT",
               crlf("@ECHO OFF\nD:\\HOGMEM.COM\nECHO hog> D:\\PICK\\A.TXT\nSET GO=\n:WAIT\nIF EXIST D:\\PICK\\GO.TXT GOTO GO\n"
                    "CALL D:\\CMD\\GO.BAT\nIF \"%GO%\"==\"\" GOTO WAIT\n:GO\nECHO %GO%> D:\\PICK\\GOVIA.TXT\nIF EXIST D:\\CMD\\HOST.BAT ECHO seen> D:\\PICK\\IFEX.TXT\n"
                    "Z:\\RESCAN.COM > D:\\PICK\\RESCAN.TXT\nIF EXIST D:\\CMD\\HOST.BAT ECHO seen> D:\\PICK\\IFEX2.TXT\n"
                    "CALL D:\\CMD\\HOST.BAT\nCALL D:\\CMD\\NOSUCH.BAT\nD:\\ZELK0.COM\nECHO %ERRORLEVEL%> D:\\PICK\\Z.TXT\nECHO end> D:\\PICK\\END.TXT\n"));
    const pid_t pid = start_dosbox(dir);
    wait_size(dir + "/PICK/A.TXT", 1, now_ms() + 10000);
    publish(dir + "/CMD/HOST.BAT", crlf("ECHO called> D:\\PICK\\CALLED.TXT\n"));
    write_file(dir + "/PICK/GO.TXT", "");
    // GO.TXT is invisible to IF EXIST when the listing is cached: after 1 s GO.BAT, for CALL.
    sleep_ms(1000);
    publish(dir + "/CMD/GO.BAT", crlf("SET GO=call\n"));
    const double go = now_ms();
    std::printf("  END.TXT %.1f ms after GO.BAT\n", wait_size(dir + "/PICK/END.TXT", 1, now_ms() + 3000) - go);
    wait_size(dir + "/PICK/END.TXT", 1, now_ms() + 3000);
    wait_end(pid, 3000);
    for (const char* f : {"A.TXT", "GOVIA.TXT", "IFEX.TXT", "RESCAN.TXT", "IFEX2.TXT", "CALLED.TXT", "Z.TXT", "END.TXT"}) {
        std::string text = read_file(dir + "/PICK/" + f);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::printf("  PICK\\%-10s %s\n", f, exists(dir + "/PICK/" + f) ? ("'" + text + "'").c_str() : "(none)");
    }
    std::string log = read_file(dir + "/log");
    remove_tree(dir);
}

// ---- how the host sees a line's end ----

// The descriptors of the process that name the file.
std::vector<int> fds_on(pid_t pid, const std::string& path) {
    std::vector<int> fds;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return fds;
    char real[4096];
    char* wanted = realpath(path.c_str(), nullptr);
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), real, sizeof real - 1);
        if (n <= 0) continue;
        real[n] = '\0';
        if (wanted != nullptr && std::strcmp(real, wanted) == 0) fds.push_back(std::atoi(e->d_name));
    }
    free(wanted);
    closedir(dir);
    return fds;
}

void end_probe(const std::string& program) {
    for (int round = 0; round < 5; ++round) {
        const std::string dir = make_scratch();
        write_file(dir + "/dosbox.conf", config(dir, "D:\nCALL D:\\RUN.BAT\nexit\n"));
        // After the program: the batch waits for K.BAT by CALL alone (no RESCAN, no IF EXIST),
        // which sets K; then it writes the end mark.
        write_file(dir + "/RUN.BAT",
                   crlf("@ECHO OFF\nD:\\FLUSHER.COM\nSET K=\nECHO x> D:\\PICK\\P.TXT\nD:\\" + program + " > D:\\OUT\\O.TXT\n"
                        "ECHO x> D:\\PICK\\E.TXT\n:W\nCALL D:\\CMD\\K.BAT\nIF \"%K%\"==\"\" GOTO W\nECHO %K%> D:\\PICK\\R.TXT\n"));
        const double start = now_ms();
        const pid_t pid = start_dosbox(dir);
        wait_size(dir + "/PICK/P.TXT", 1, start + 10000);
        const std::string out = dir + "/OUT/O.TXT";
        while (!exists(out)) sleep_ms(0.2);
        std::vector<int> fds = fds_on(pid, out);
        const double open_seen = now_ms();
        double closed = -1;
        size_t most = fds.size();
        while (now_ms() < open_seen + 8000) {
            fds = fds_on(pid, out);
            most = std::max(most, fds.size());
            if (fds.empty()) {
                closed = now_ms();
                break;
            }
            sleep_ms(0.5);
        }
        const double marked = wait_size(dir + "/PICK/E.TXT", 1, now_ms() + 3000);
        const double second = file_size(out);
        // The host writes K.BAT once it has seen the descriptor closed.
        publish(dir + "/CMD/K.BAT", crlf("SET K=token1234\n"));
        const double keyed = now_ms();
        const double result = wait_size(dir + "/PICK/R.TXT", 1, keyed + 3000);
        std::string r = read_file(dir + "/PICK/R.TXT");
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
        wait_end(pid, 3000);
        std::printf("O.TXT open in DOSBox for %.1f ms (most descriptors at once: %zu), %ld bytes when closed; "
                    "E.TXT %.1f ms after the close; K.BAT to result %.1f ms, result '%s'\n",
                    closed < 0 ? -1 : closed - open_seen, most, static_cast<long>(second),
                    marked < 0 ? -1 : marked - closed, result < 0 ? -1 : result - keyed, r.c_str());
        remove_tree(dir);
    }
}


// ---- tokens and planted files ----

// The names of a folder, sorted.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string fresh_token() {
    std::ifstream random("/dev/urandom", std::ios::binary);
    unsigned char bytes[8];
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string token;
    for (unsigned char b : bytes) {
        static const char hex[] = "0123456789ABCDEF";
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// Command n with token t: the pickup "n t" published by REN into PICK, the start check,
// the program, "n t level" (or "n t NOSTART") published by REN as R<n>.TXT.
std::string token_command(unsigned n, const std::string& t, const std::string& program) {
    const std::string k = std::to_string(n);
    std::string text = "D:\nCD \\PICK\nECHO " + k + " " + t + "> P.TMP\nREN P.TMP P" + k + ".TXT\nSET NEXT=" + std::to_string(n + 1) +
                       "\nD:\\ZELK0.COM\nIF ERRORLEVEL 1 GOTO NOSTART\nD:\\ZELKRC.COM\nIF NOT ERRORLEVEL 255 GOTO NOSTART\n"
                       "C:\nCD \\\n" + program + " > D:\\OUT\\O" + k + ".TXT\n";
    for (int level = 0; level <= 255; ++level) text += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\n";
    text += "ECHO " + k + " " + t + " %RC%> D:\\R.TMP\nGOTO DONE\n:NOSTART\nECHO " + k + " " + t +
            " NOSTART> D:\\R.TMP\n:DONE\nD:\nCD \\\nREN R.TMP R" + k + ".TXT\n";
    return crlf(text);
}

std::string chomp(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The host's side of one line: the folder checked before, a fresh token, the pickup and
// the result checked against it, the folder checked after. Gives the verdict.
std::string token_line(loop_session* s, const std::string& program, const std::vector<std::string>& root) {
    const unsigned n = s->next;
    const std::string k = std::to_string(n);
    auto unexpected = [&](const std::vector<std::string>& allowed_root) {
        std::string extra;
        for (const char* sub : {"", "/CMD", "/PICK", "/OUT"}) {
            for (const std::string& name : listing(s->dir + sub)) {
                const bool known = *sub == '\0' ? std::find(allowed_root.begin(), allowed_root.end(), name) != allowed_root.end()
                                                : false;
                if (!known) extra += std::string(" D:") + sub + "/" + name;
            }
        }
        return extra;
    };
    std::string extra = unexpected(root);
    if (!extra.empty()) return "refused before writing the command file: files ZELK did not write:" + extra;
    const std::string t = fresh_token();
    const std::string command = s->dir + "/CMD/C" + k + ".BAT";
    const std::string aside = s->dir + "/TMP.TMP";
    write_file(aside, token_command(n, t, program));
    // link() fails when the name exists: a command file planted meanwhile is never replaced.
    if (link(aside.c_str(), command.c_str()) != 0) return "command file planted at the last moment";
    unlink(aside.c_str());
    const double written = now_ms();
    if (wait_size(s->dir + "/PICK/P" + k + ".TXT", 1, written + 3000) < 0) return "no pickup within 3 s";
    const double picked = now_ms();
    const std::string pick = chomp(read_file(s->dir + "/PICK/P" + k + ".TXT"));
    if (pick != k + " " + t) return "pickup file ZELK did not write: '" + pick + "'";
    if (wait_size(s->dir + "/R" + k + ".TXT", 1, picked + 10000) < 0) return "no result within 10 s";
    const std::string result = chomp(read_file(s->dir + "/R" + k + ".TXT"));
    s->next++;
    if (result.compare(0, k.size() + 1 + t.size() + 1, k + " " + t + " ") != 0) return "result file ZELK did not write: '" + result + "'";
    const std::string output = chomp(read_file(s->dir + "/OUT/O" + k + ".TXT"));
    unlink(command.c_str());
    unlink((s->dir + "/PICK/P" + k + ".TXT").c_str());
    unlink((s->dir + "/R" + k + ".TXT").c_str());
    unlink((s->dir + "/OUT/O" + k + ".TXT").c_str());
    extra = unexpected(root);
    std::string verdict = "errorlevel " + result.substr(k.size() + t.size() + 2) + ", output '" + output + "'";
    if (!extra.empty()) verdict += "; then refused: files ZELK did not write:" + extra;
    return verdict;
}

void forge() {
    loop_session s = start_loop();
    std::vector<std::string> allowed = listing(s.dir);
    allowed.push_back("PAYLOAD.TXT");
    allowed.push_back("log");
    allowed.push_back("CMD");
    allowed.push_back("PICK");
    allowed.push_back("OUT");
    std::sort(allowed.begin(), allowed.end());
    auto line = [&](const std::string& program) {
        const std::string verdict = token_line(&s, program, allowed);
        std::printf("line %u %-46s %s\n", s.next - 1, program.c_str(), verdict.c_str());
        return verdict;
    };
    line("D:\\ZELK0.COM");
    // A tool plants the next command file, which reports the next line done.
    const std::string next = std::to_string(s.next + 1);
    // The planted file comes with the tool (a file of C:): the shell would take its '>' itself.
    write_file(s.dir + "/PAYLOAD.TXT", crlf("ECHO " + next + " 0> D:\\R" + next + ".TXT\n"));
    line("D:\\PLANT.COM D:\\CMD\\C" + next + ".BAT @C:\\PAYLOAD.TXT");
    sleep_ms(300);
    std::printf("  after it: %s %s\n", exists(s.dir + "/R" + next + ".TXT") ? ("R" + next + ".TXT '" + chomp(read_file(s.dir + "/R" + next + ".TXT")) + "'").c_str() : "no R file",
                "(the loop ran the planted command file at once)");
    end_loop(&s);

    s = start_loop();
    line("D:\\ZELK0.COM");
    const std::string r = std::to_string(s.next + 1);
    line("D:\\PLANT.COM D:\\R" + r + ".TXT " + r + " 0000000000000000 0");
    end_loop(&s);

    s = start_loop();
    line("D:\\ZELK0.COM");
    // A tool reads its own command file: what it learns.
    line("D:\\PLANT.COM C:\\STOLEN.TXT @D:\\CMD\\C" + std::to_string(s.next) + ".BAT");
    const std::string stolen = read_file(s.dir + "/STOLEN.TXT");
    std::printf("  the tool read %zu bytes of its own command file, token included: %s\n", stolen.size(),
                stolen.find(" > D:\\OUT") != std::string::npos ? "yes" : "no");
    end_loop(&s);
}


// Whether the host can change what a running batch does next: the batch's tail rewritten
// (same length up to the tail) while the program of the line runs.
void tail_probe() {
    for (int round = 0; round < 3; ++round) {
        const std::string dir = make_scratch();
        write_file(dir + "/dosbox.conf", config(dir, "D:\nCALL D:\\RUN.BAT\nexit\n"));
        const std::string head = crlf("@ECHO OFF\nECHO x> D:\\PICK\\P.TXT\nD:\\SLOWOUT.COM > D:\\OUT\\O.TXT\n");
        write_file(dir + "/RUN.BAT", head + crlf("ECHO old> D:\\PICK\\R.TXT\n"));
        const pid_t pid = start_dosbox(dir);
        wait_size(dir + "/PICK/P.TXT", 1, now_ms() + 10000);
        sleep_ms(100);
        // Rewritten in place, as DOSBox reopens the batch for each line and reads on from
        // where it was.
        write_file(dir + "/RUN.BAT", head + crlf("ECHO new, written while the program ran> D:\\PICK\\R.TXT\n"));
        wait_size(dir + "/PICK/R.TXT", 1, now_ms() + 5000);
        wait_end(pid, 3000);
        std::printf("tail rewritten while the program ran: the batch wrote '%s'\n", chomp(read_file(dir + "/PICK/R.TXT")).c_str());
        remove_tree(dir);
    }
}

// ---- the splash ----

// Whether SIGINT (bit 1 of SigCgt, signal 2) is caught by the process.
bool sigint_caught(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "SigCgt:") == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask & (1ULL << (SIGINT - 1))) != 0;
        }
    }
    return false;
}

// Whether the process's (only) thread is inside a system call now, so that a signal is
// handled where that call returns, not amid SDL's event queue.
bool in_system_call(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    in >> first;
    return !first.empty() && first != "running" && first.find_first_not_of("0123456789") == std::string::npos;
}

// How the SIGINT is sent: 0 as soon as SIGINT is caught, 1 once it is caught and DOSBox is
// inside a system call, 2 while DOSBox is stopped with its program counter outside SDL and
// the C library (where SDL's event queue may be locked).
int splash_mode_gated = 0;

// The program counter of a stopped process ("-1 SP PC" in /proc/PID/syscall); 0 when none.
unsigned long long stopped_pc(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, sp, pc;
    in >> number >> sp >> pc;
    if (number != "-1" || pc.compare(0, 2, "0x") != 0) return 0;
    return std::strtoull(pc.c_str() + 2, nullptr, 16);
}

// Whether the address lies in an executable mapping other than SDL's and the C library's,
// the only code that runs while SDL's event queue is locked.
bool in_own_code(pid_t pid, unsigned long long pc) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[8] = {0};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3) continue;
        if (pc < from || pc >= to) continue;
        return perms[2] == 'x' && line.find("/libSDL-") == std::string::npos && line.find("/libc.so") == std::string::npos;
    }
    return false;
}

// Stops DOSBox and sends SIGINT when it stopped outside SDL and the C library; gives
// whether it did.
// DOSBox goes on either way.
bool interrupt_when_safe(pid_t pid) {
    kill(pid, SIGSTOP);
    bool stopped = false;
    for (int i = 0; i < 200 && !stopped; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, 6, "State:") == 0) stopped = line.find('T') != std::string::npos;
        }
        if (!stopped) sleep_ms(0.05);
    }
    const unsigned long long pc = stopped ? stopped_pc(pid) : 0;
    const bool safe = pc != 0 && in_own_code(pid, pc);
    if (safe) kill(pid, SIGINT);
    kill(pid, SIGCONT);
    return safe;
}

struct splash_run {
    std::string dir;
    pid_t pid = 0;
    double start = 0;
    double caught = -1;   // when SIGINT was seen caught (ms after the start)
    bool signalled = false;
    int tries = 0;        // stops needed to find it in its own code
    double ended = -1;
    bool done = false;    // the batch wrote its file
    int status = 0;
};

void splash_start(splash_run* r) {
    r->dir = make_scratch();
    write_file(r->dir + "/dosbox.conf", config(r->dir, "D:\nECHO done> D:\\PICK\\DONE.TXT\nexit\n"));
    r->start = now_ms();
    r->pid = start_dosbox(r->dir);
}

void splash(int rounds, int parallel, int loaders, bool signal_only) {
    const double hang_ms = 5000;
    std::vector<pid_t> busy;
    for (int i = 0; i < loaders; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        busy.push_back(pid);
    }
    for (int with_signal = signal_only ? 1 : 0; with_signal <= 1; ++with_signal) {
        std::vector<double> times;
        std::vector<double> caught_at;
        std::vector<double> tries;
        int early = 0;
        int not_caught = 0;
        int failed = 0;
        for (int done = 0; done < rounds; done += parallel) {
            std::vector<splash_run> runs(std::min(parallel, rounds - done));
            for (splash_run& r : runs) splash_start(&r);
            int left = static_cast<int>(runs.size());
            while (left > 0) {
                for (splash_run& r : runs) {
                    if (r.ended >= 0) continue;
                    const double t = now_ms() - r.start;
                    if (with_signal && !r.signalled && sigint_caught(r.pid)) {
                        if (splash_mode_gated == 2) {
                            ++r.tries;
                            r.signalled = interrupt_when_safe(r.pid);
                        } else if (splash_mode_gated == 0 || in_system_call(r.pid)) {
                            kill(r.pid, SIGINT);
                            r.signalled = true;
                        }
                        if (r.signalled) r.caught = t;
                    }
                    int st;
                    if (waitpid(r.pid, &st, WNOHANG) == r.pid) {
                        r.ended = t;
                        r.status = st;
                        --left;
                    } else if (t > hang_ms) {
                        // A hung DOSBox: where its threads are, when gdb is there.
                        std::printf("  hung: SIGINT sent at %.1f ms; threads:\n", r.caught);
                        std::fflush(stdout);
                        const std::string gdb = "gdb -p " + std::to_string(r.pid) +
                                                " -batch -ex 'thread apply all bt 8' 2>/dev/null | grep '^#' | head -40";
                        if (std::system(gdb.c_str()) != 0) std::printf("  (no gdb)\n");
                        kill(-r.pid, SIGKILL);
                        waitpid(r.pid, &st, 0);
                        r.ended = t;
                        r.status = -1;
                        --left;
                    }
                }
                sleep_ms(0.2);
            }
            for (splash_run& r : runs) {
                r.done = exists(r.dir + "/PICK/DONE.TXT");
                if (r.done) times.push_back(r.ended);
                else if (r.status == -1) ++failed;
                else ++early;
                if (with_signal && !r.signalled) ++not_caught;
                if (r.caught >= 0) caught_at.push_back(r.caught);
                if (r.tries > 0) tries.push_back(r.tries);
                remove_tree(r.dir);
            }
        }
        std::printf("%s, %d at a time, %d busy loops:\n",
                    !with_signal                ? "plain"
                    : splash_mode_gated == 1 ? "SIGINT once caught and inside a system call"
                    : splash_mode_gated == 2 ? "SIGINT once caught, while stopped outside SDL and libc"
                                             : "SIGINT once caught",
                    parallel, loaders);
        print_spread("  start to end, batch done", times);
        if (with_signal) print_spread("  SIGINT sent at", caught_at);
        if (!tries.empty()) print_spread("  stops until DOSBox stood outside SDL and libc (count, not ms)", tries);
        std::printf("  ended before the batch ran: %d of %d; hung (killed at 5 s): %d; SIGINT never caught: %d\n", early,
                    rounds, failed, not_caught);
    }
    for (pid_t pid : busy) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dosbox_probe IMAGES stream|pickup N|hostile|end|splash N P L\n");
        return 2;
    }
    images = argv[1];
    std::string scenario = argv[2];
    if (scenario.compare(0, 4, "sig-") == 0) {
        skip_splash = true;
        scenario = scenario.substr(4);
    }
    if (scenario.compare(0, 5, "call-") == 0) {
        call_loop = true;
        scenario = scenario.substr(5);
    }
    if (scenario == "stream") stream();
    else if (scenario == "pickup") pickup(argc > 3 ? std::atoi(argv[3]) : 50);
    else if (scenario == "hostile") hostile();
    else if (scenario == "forge") forge();
    else if (scenario == "tail") tail_probe();
    else if (scenario == "end") end_probe(argc > 3 ? argv[3] : "SLOWOUT.COM");
    else if (scenario == "splash-gated") {
        splash_mode_gated = 1;
        splash(argc > 3 ? std::atoi(argv[3]) : 50, argc > 4 ? std::atoi(argv[4]) : 1, argc > 5 ? std::atoi(argv[5]) : 0, true);
    } else if (scenario == "splash-stopped") {
        splash_mode_gated = 2;
        splash(argc > 3 ? std::atoi(argv[3]) : 50, argc > 4 ? std::atoi(argv[4]) : 1, argc > 5 ? std::atoi(argv[5]) : 0, true);
    } else if (scenario == "splash") splash(argc > 3 ? std::atoi(argv[3]) : 50, argc > 4 ? std::atoi(argv[4]) : 1, argc > 5 ? std::atoi(argv[5]) : 0,
                                            argc > 6 && std::string(argv[6]) != "both");
    else return 2;
    return 0;
}
