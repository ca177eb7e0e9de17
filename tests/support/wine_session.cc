// The Wine prefix of a test program, short scratch game folders, and runs under Wine.
#include "wine_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Prepares one Wine prefix for a test program, runs Windows programs in it, and converts paths and
// line ends between host and Windows form. start_wine_session comes first: it fills the
// wine_session that the run functions read, and it reports trouble in problem or dos_problem
// instead of failing a test itself. run_windows builds a run_request and waits through
// run_program, while start_windows forks by itself and returns a process id that the caller must
// hand to kill_started. Both take their Wine settings from wine_env, so they reach the same prefix
// and server.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Absolute paths, because execve does not search PATH.
const char* const WINE = "/usr/lib/wine/wine64";
const char* const WINESERVER = "/usr/lib/wine/wineserver";

// An unset variable and an empty one look the same to the callers, which test only with empty().
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What every Windows program of the tests runs with: the prefix, no Wine debug output,
// and none of the prefix's optional parts that would only slow its first start.
std::vector<std::pair<std::string, std::string>> wine_env(const std::string& prefix) {
    // In WINEDLLOVERRIDES both an empty value and d disable a module. With mscoree and mshtml off,
    // a new prefix does not stop to offer Mono and Gecko.
    return {{"WINEPREFIX", prefix},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
}

// Our environment with wine_env's variables put in, replacing ours of the same names.
std::vector<std::string> wine_variables(const std::string& prefix) {
    std::vector<std::string> env_texts;
    const auto extra = wine_env(prefix);
    // Our own entries of these names are dropped before the new ones go in, so that no name stands
    // twice in the block and leaves it open which one counts.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& pair : extra) replaced = replaced || pair.first == key;
        if (!replaced) env_texts.push_back(text);
    }
    for (const auto& pair : extra) env_texts.push_back(pair.first + "=" + pair.second);
    return env_texts;
}

// Runs a program with all three standard streams on /dev/null and waits for it. Wine's
// servers and services outlive the program that starts them and would hold the pipes of
// run_program open; started here once, they hold nothing of ours. The status, or -1.
int run_quietly(const std::vector<std::string>& argv_texts, const std::string& prefix,
                int timeout_seconds) {
    // The strings and both pointer arrays are finished before fork, so the child only makes system
    // calls. The pointers lead into args and env_texts, which must not change or go away before
    // execve.
    std::vector<std::string> args = argv_texts;
    std::vector<char*> argv;
    for (std::string& text : args) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = wine_variables(prefix);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
        // If one of our standard streams was closed, open may itself have returned 0, 1 or 2.
        // Closing that number would undo the redirection.
        if (null_fd > 2) close(null_fd);
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and the buffered output copied from the test program,
        // which would otherwise run or appear twice.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child is running, so the loop can watch the deadline between
        // sleeps of 20 ms.
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) break;
        if (waited < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

wine_session start_wine_session() {
    wine_session session;
    session.must_run = !env_text("CI").empty();
    const std::string build = env_text("ZELK_WIN_BUILD");
    if (build.empty()) {
        session.problem = "ZELK_WIN_BUILD is not set: point it at the cross build's folder "
                          "(scripts/test-windows does)";
        return session;
    }
    // Asked for by name, the Windows tests must run: from here on a problem fails them.
    session.must_run = true;
    std::error_code ec;
    // The path must be absolute because the programs are started from the game folder, where a
    // relative one would lead elsewhere.
    session.win_build = fs::absolute(build, ec).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so "/tmp/build/" becomes "/tmp/build" here. The
    // size check leaves a plain "/" as it is.
    while (session.win_build.size() > 1 && session.win_build.back() == '/') {
        session.win_build.pop_back();
    }
    for (const char* program : {"zelk.exe", "standin.exe", "probe.exe"}) {
        if (!fs::is_regular_file(session.win_build + "/" + program, ec)) {
            session.problem = "ZELK_WIN_BUILD=" + build + " holds no " + program;
            return session;
        }
    }
    session.wine = WINE;
    if (access(WINE, X_OK) != 0 || access(WINESERVER, X_OK) != 0) {
        session.problem = std::string("Wine is missing: no ") + WINE + " or " + WINESERVER +
                          " (Debian package wine64)";
        return session;
    }

    session.dosbox = env_text("ZELK_WIN_DOSBOX");
    // These checks do not return: the tests without DOS programs can still run. Only the first
    // reason found is kept.
    if (session.dosbox.empty()) {
        session.dos_problem = "ZELK_WIN_DOSBOX is not set: point it at the dosbox.exe of "
                              "scripts/build-dosbox-win (scripts/test-windows does)";
    } else if (!fs::is_regular_file(session.dosbox, ec)) {
        session.dos_problem = "ZELK_WIN_DOSBOX=" + session.dosbox + " is no file";
    } else if (!fs::is_regular_file(session.win_build + "/launch.exe", ec)) {
        session.dos_problem = "ZELK_WIN_BUILD=" + build + " holds no launch.exe";
    }

    session.prefix = env_text("ZELK_WINEPREFIX");
    if (session.prefix.empty()) {
        // mkdtemp writes the chosen name over the X's, so it needs an array of our own and not a
        // string literal.
        char pattern[] = "/tmp/zelk-wineprefix-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            session.problem = std::string("mkdtemp: ") + std::strerror(errno);
            return session;
        }
        session.prefix = pattern;
        // Set only once the folder exists, so stop_wine_session never removes a prefix that the
        // caller brought.
        session.own_prefix = true;
    }
    // A server that stays until it is told to stop spares each run the start of one.
    // When the prefix already has one this changes nothing.
    run_quietly({WINESERVER, "-p"}, session.prefix, 30);
    // The command does nothing itself, but Wine must set up the prefix before it can run, hence
    // 240 seconds instead of 30. On failure own_prefix stays as it is, so a fresh prefix is still
    // removed.
    const int status = run_quietly({WINE, "cmd.exe", "/c", "exit"}, session.prefix, 240);
    if (status != 0) {
        session.problem = "Wine could not start cmd.exe in the prefix " + session.prefix +
                          " (status " + std::to_string(status) + ")";
    }
    return session;
}

void stop_wine_session(wine_session* session) {
    if (session == nullptr || !session->own_prefix) return;
    // The server goes first, as it could still write to the prefix while the folder is being
    // deleted.
    run_quietly({WINESERVER, "-k"}, session->prefix, 30);
    std::error_code ec;
    // remove_all takes the prefix's drive links (dosdevices/z: -> /) as links, not folders.
    fs::remove_all(session->prefix, ec);
    // Makes a second call do nothing.
    session->own_prefix = false;
}

std::string windows_name(const scratch_dir& game, const std::string& name) {
    std::string path = z_drive_path(game.game) + "\\" + name;
    // The game folder's slashes are already turned by z_drive_path; this loop is for those inside
    // name.
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string z_drive_path(const std::string& host_path) {
    // host_path must begin with '/': "/tmp/x" gives "Z:\tmp\x", while "x" would give "Z:x", which
    // is relative to the drive's current folder.
    std::string path = "Z:" + host_path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

bool install_windows_program(const wine_session& session, const std::string& program,
                             const std::string& dir, const std::string& name) {
    std::error_code ec;
    fs::copy_file(session.win_build + "/" + program, dir + "/" + name,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ADD_FAILURE() << "cannot install " << program << " as " << dir << "/" << name << ": "
                      << ec.message();
        return false;
    }
    return true;
}

run_result run_windows(const wine_session& session, const scratch_dir& game,
                       const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_bytes,
                       const std::vector<std::pair<std::string, std::string>>& env) {
    run_request request;
    request.program = session.wine;
    // The loader is the program started, so the Windows program is its first argument and args
    // follow from the second.
    request.args.push_back(session.win_build + "/" + program);
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.dir = game.game;
    request.stdin_bytes = stdin_bytes;
    request.env = wine_env(session.prefix);
    bool has_log = false;
    // A caller's own STANDIN_LOG takes the place of the default, so the request names it once.
    for (const auto& pair : env) has_log = has_log || pair.first == "STANDIN_LOG";
    if (!has_log) request.env.emplace_back("STANDIN_LOG", game.log);
    request.env.insert(request.env.end(), env.begin(), env.end());
    request.timeout_seconds = 60;
    return run_program(request);
}

int start_windows(const wine_session& session, const scratch_dir& game, const std::string& program,
                  const std::vector<std::string>& args, const std::string& stdin_bytes,
                  const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> texts = {session.wine, session.win_build + "/" + program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (const std::string& text : wine_variables(session.prefix)) {
        bool replaced = false;
        // The "=" is part of the comparison, so that a caller's WINE does not knock out
        // WINEPREFIX.
        for (const auto& pair : env) replaced = replaced || text.compare(0, pair.first.size() + 1, pair.first + "=") == 0;
        if (!replaced) env_texts.push_back(text);
    }
    for (const auto& pair : env) env_texts.push_back(pair.first + "=" + pair.second);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    // -1 marks that there is no pipe; the child then keeps /dev/null as its input.
    int input[2] = {-1, -1};
    if (!stdin_bytes.empty() && pipe(input) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
        if (input[0] >= 0) {
            dup2(input[0], 0);
            close(input[0]);
            // A write end left open in the child would keep its own input from ever ending.
            close(input[1]);
        }
        // The folder is changed in the child alone, so the test program stays where it is.
        if (chdir(game.game.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (input[0] >= 0) {
        close(input[0]);
        // A few bytes, well within a pipe's buffer: written whole without waiting.
        const ssize_t wrote = write(input[1], stdin_bytes.data(), stdin_bytes.size());
        (void)wrote;
        // Closing the last write end gives the program its end of input after stdin_bytes.
        close(input[1]);
    }
    return pid > 0 ? pid : -1;
}

void kill_started(int pid) {
    // kill takes 0 as our whole process group and -1 as every process we may signal, so a failed
    // start must not get through.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status;
    // An interrupted wait is tried again; any other error, such as no such child, ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string unix_lines(const std::string& text) {
    std::string out;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        // Only the '\r' of a pair is skipped; its '\n' is copied in the next round, where the look
        // back finds the '\r'. So "a\r\nb\n" gives "a\nb\n" with one failure, at byte 4.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\r') ADD_FAILURE() << "a lone \\r at byte " << i << " of: " << text;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << "a bare \\n at byte " << i << " of: " << text;
        }
        out += text[i];
    }
    return out;
}

std::string wine_dos_problem(const wine_session& session) {
    // The general problem comes first, because start_wine_session may return before it has looked
    // for DOSBox, leaving dos_problem empty.
    if (!session.problem.empty()) return session.problem;
    if (!session.dos_problem.empty()) return session.dos_problem;
    if (std::string(DOS_STANDIN_BINARY).empty()) return "the DOS stand-in was not built (no bcc)";
    return "";
}
