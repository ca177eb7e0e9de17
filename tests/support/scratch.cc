// Scratch game directories and a child-process runner for the black-box tests.
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../standin/log_format.h"

extern char** environ;

namespace fs = std::filesystem;

void remove_tree(const std::string& path) {
    // A scratch_dir whose mkdtemp failed has an empty root, and its destructor still comes here.
    if (path.empty()) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Tests may take permissions away from folders, and remove_all could not empty those. The
        // iterator enters a folder only on the next increment, so the rights added here count in
        // time. Links are left out because permissions() would follow them and change a target
        // that may lie outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path, ec);
}

scratch_dir::scratch_dir(const std::string& pattern, const std::string& game_name) {
    // mkdtemp writes the chosen name over the X's of its argument, so it needs a writable copy
    // ending in a null byte. If it fails, root, game and log stay empty, which is what users of
    // the directory test for.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    root = path.data();
    game = root + "/" + game_name;
    // The log lies beside the game folder, not in it, so it does not show up among the game's
    // files.
    log = root + "/standin.log";
    make_dir(game, 0755);
}

scratch_dir::~scratch_dir() { remove_tree(root); }

std::string scratch_dir::at(const std::string& name) const { return game + "/" + name; }

std::string scratch_dir::host(const std::string& rel) const {
    std::string path = at(rel);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The counterpart of host: "MOD/A.WAD" becomes "C:\MOD\A.WAD" here, while host turns "MOD\A.WAD"
// into a path with slashes below game.
std::string scratch_dir::dos(const std::string& rel) const {
    std::string path = "C:\\" + rel;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void scratch_dir::put(const std::string& rel, const std::string& bytes) const {
    const fs::path path = host(rel);
    std::error_code ec;
    // The error code is not looked at: if a folder is missing afterwards, write_file cannot open
    // the file and records the failure.
    fs::create_directories(path.parent_path(), ec);
    write_file(path.string(), bytes);
}

std::vector<std::vector<std::string>> scratch_dir::calls() const { return read_standin_log(log); }

working_dir::working_dir(const std::string& dir) {
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        ADD_FAILURE() << "getcwd: " << std::strerror(errno);
    } else if (chdir(dir.c_str()) != 0) {
        ADD_FAILURE() << dir << ": " << std::strerror(errno);
    } else {
        // Set only once both calls have succeeded, so an empty before means the process did not
        // move, and the destructor then has nothing to undo.
        before = buffer.data();
    }
}

working_dir::~working_dir() {
    if (!before.empty() && chdir(before.c_str()) != 0) {
        ADD_FAILURE() << before << ": " << std::strerror(errno);
    }
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the stream state tested next.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
    return static_cast<bool>(out);
}

bool write_file(const std::string& path, const std::string& bytes, int mode) {
    return write_file(path, bytes) && set_mode(path, mode);
}

namespace {

// ok as given; when false, records which host call failed on path and why.
bool host_call_ok(bool ok, const char* call, const std::string& path) {
    // Saved first, because building the failure message may itself change errno.
    const int error = errno;
    if (!ok) ADD_FAILURE() << call << " " << path << ": " << std::strerror(error);
    return ok;
}

}  // namespace

// mkdir's mode is cut by the umask (0777 under umask 022 gives 0755), so chmod sets the exact bits
// afterwards. A directory that already exists counts as a failure.
bool make_dir(const std::string& path, int mode) {
    return host_call_ok(mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 &&
                            chmod(path.c_str(), static_cast<mode_t>(mode)) == 0,
                        "mkdir", path);
}

bool make_symlink(const std::string& target, const std::string& link) {
    return host_call_ok(symlink(target.c_str(), link.c_str()) == 0, "symlink", link);
}

bool set_mode(const std::string& path, int mode) {
    return host_call_ok(chmod(path.c_str(), static_cast<mode_t>(mode)) == 0, "chmod", path);
}

bool install_standin(const std::string& dir, const std::string& name) {
    const std::string target = dir + "/" + name;
    std::error_code ec;
    fs::copy_file(STANDIN_BINARY, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ADD_FAILURE() << "cannot install the stand-in as " << target << ": " << ec.message();
        return false;
    }
    return set_mode(target, 0755);
}

// Looks at the entry itself, so a link gives its own mode and not its target's. The mask keeps the
// set-user, set-group and sticky bits beside the nine permission bits; -1 means lstat failed.
int file_mode(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

bool is_folder(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A dangling link exists by this test, since lstat does not follow it.
bool path_exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Errors end the listing quietly, so a missing directory looks the same as an empty one. Sorting
// makes the result independent of the file system's order.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<std::string, std::string>> folder_contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : list_dir(dir)) {
        found.emplace_back(name, read_file(dir + "/" + name).value_or("<unreadable>"));
    }
    return found;
}

// Unlike list_dir, keeps the order in which readdir hands out the names, for tests where that
// order matters.
std::vector<std::string> listing_order(const std::string& dir) {
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        ADD_FAILURE() << "cannot list " << dir;
        return names;
    }
    while (struct dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(handle);
    return names;
}

void in_scratch_game::SetUp() {
    // A fatal failure in SetUp keeps the test body from running, so no test works in the wrong
    // directory.
    ASSERT_FALSE(scratch_.game.empty());
    inside_.emplace(scratch_.game);
    ASSERT_FALSE(inside_->before.empty());
}

void in_scratch_game::TearDown() { inside_.reset(); }

namespace {

void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The present flags are read first, because F_SETFL replaces the whole set.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::vector<std::vector<std::string>> read_standin_log(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    std::optional<std::string> bytes = read_file(path);
    // No log file means no recorded calls, not an error.
    if (!bytes) return records;
    std::string::size_type start = 0;
    while (start < bytes->size()) {
        std::string::size_type end = bytes->find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "stand-in log " << path << " ends inside a record";
            // A cut last record is still read up to the end of the bytes; start then passes the
            // size and the loop ends.
            end = bytes->size();
        }
        const std::string line = bytes->substr(start, end - start);
        std::vector<std::string> fields;
        if (!split_log_record(line, &fields)) {
            ADD_FAILURE() << "stand-in log record without end mark: " << line;
        }
        // A record without its end mark is kept too, so the number of records still matches the
        // number of lines.
        records.push_back(fields);
        start = end + 1;
    }
    return records;
}

// Forks, gives the child its streams, directory and environment, then feeds stdin and collects
// both outputs in one poll loop, so that a full pipe in one direction cannot stall the others.
// Afterwards it reaps the child and turns its end into status and signal.
run_result run_program(const run_request& request) {
    run_result result;

    // Everything the child needs is built before fork, so the child only makes system calls.
    std::vector<std::string> arg_texts;
    arg_texts.push_back(request.argv0 ? *request.argv0 : request.program);
    arg_texts.insert(arg_texts.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // These pointers lead into arg_texts, which must not grow or change from here until execve;
    // the same holds for env_texts below.
    for (std::string& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        if (key.rfind("STANDIN_", 0) == 0) continue;
        bool replaced = false;
        for (const auto& pair : request.env) replaced = replaced || pair.first == key;
        if (!replaced) env_texts.push_back(text);
    }
    for (const auto& pair : request.env) env_texts.push_back(pair.first + "=" + pair.second);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if ((request.input == stdin_kind::bytes && pipe(in_pipe) != 0) || pipe(out_pipe) != 0 ||
        pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // The parent's ends must close at exec. A child still holding the write end of its own stdin
    // would wait for an end of file that cannot come.
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
        if (fd >= 0) set_cloexec(fd);
    }

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so a timeout also ends the tools it started
        // An ignored signal stays ignored across exec, so the default is put back for the program.
        signal(SIGPIPE, SIG_DFL);
        if (request.input == stdin_kind::bytes) {
            dup2(in_pipe[0], 0);
        } else if (request.input == stdin_kind::dev_null) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            // If descriptor 0 was free, open returned 0 itself, and closing it would take stdin
            // away again.
            if (null_fd > 0) close(null_fd);
        } else {
            close(0);
        }
        if (request.stdout_closed) close(1);
        else dup2(out_pipe[1], 1);
        if (request.stderr_closed) close(2);
        else dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]}) {
            if (fd > 2) close(fd);
        }
        // Comes after the streams are set up, so the message below reaches the parent through the
        // stderr pipe.
        if (!request.dir.empty() && chdir(request.dir.c_str()) != 0) {
            const char message[] = "run_program: chdir failed\n";
            ssize_t ignored = write(2, message, sizeof message - 1);
            (void)ignored;
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run and be written twice.
            _exit(126);
        }
        execve(request.program.c_str(), argv.data(), envp.data());
        const char message[] = "run_program: exec failed\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    // Done in both processes, so the group exists whichever runs first; the kill on a timeout
    // depends on it.
    setpgid(pid, pid);

    if (in_pipe[0] >= 0) close(in_pipe[0]);
    // While the parent held these write ends, its reads would not reach end of file even after the
    // child had gone.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // A child that stops reading must not kill us with SIGPIPE.
    struct sigaction ignore_pipe = {};
    struct sigaction old_pipe = {};
    ignore_pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore_pipe, &old_pipe);

    int in_fd = in_pipe[1];
    std::string::size_type written = 0;
    // With nothing to send, closing at once gives the child its end of file; the loop closes in_fd
    // only after a write.
    if (in_fd >= 0 && request.stdin_bytes.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // A blocking write larger than the pipe's free space would stop this process while the child
    // may be waiting for its output to be read.
    if (in_fd >= 0) set_nonblocking(in_fd);
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_seconds);
    // Ends when both outputs reach end of file, not when the child exits: a tool it started that
    // still holds a pipe keeps the loop going, up to the deadline.
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        struct pollfd fds[3];
        int count = 0;
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (int i = 0; i < count; ++i) {
            // A hang-up or error also sets revents, so the read below runs and meets the end of
            // file.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t n = write(in_fd, request.stdin_bytes.data() + written,
                                  request.stdin_bytes.size() - written);
                if (n > 0) written += static_cast<std::string::size_type>(n);
                // A full pipe or an interrupted call is tried again next round. Other errors, such
                // as a reader that has gone, end the input just as the last byte does.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                    written == request.stdin_bytes.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::string::size_type>(n));
            } else {
                // End of file or a read error; -1 takes the stream out of the next poll and out of
                // the loop's condition.
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }

    if (result.timed_out) {
        // The negative number addresses the whole process group. Killing before waitpid also keeps
        // that call from waiting on a hung child.
        kill(-pid, SIGKILL);
        ADD_FAILURE() << "timed out after " << request.timeout_seconds << " s: "
                      << request.program;
    }
    // Input left open is closed before the wait, so a child that closed its outputs but still
    // reads stdin gets its end of file.
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) close(fd);
    }

    int wait_status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    if (waited != pid) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return result;
    }
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
        // Follows the shell's convention: a child killed by SIGKILL (9) has status 137.
        result.status = 128 + result.signal;
    }
    return result;
}

run_request zelk_request(const scratch_dir& scratch, const std::vector<std::string>& args,
                         const std::string& stdin_bytes,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    run_request request;
    request.program = ZELK_BINARY;
    request.args = args;
    request.dir = scratch.game;
    request.stdin_bytes = stdin_bytes;
    request.env = env;
    bool has_log = false;
    for (const auto& pair : env) has_log = has_log || pair.first == "STANDIN_LOG";
    // The scratch log is only a default; a STANDIN_LOG given in env stands, and calls() then does
    // not see those records unless it names the same file.
    if (!has_log) request.env.emplace_back("STANDIN_LOG", scratch.log);
    return request;
}

run_result run_zelk(const scratch_dir& scratch, const std::vector<std::string>& args,
                    const std::string& stdin_bytes,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    return run_program(zelk_request(scratch, args, stdin_bytes, env));
}
