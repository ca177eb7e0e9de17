// A zelk run started in the background, so that a test can act while it waits at the menu.
#include "live_zelk.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

// Runs zelk as a child process with its standard streams on pipes, gathers what it writes and
// turns its end into a run_result. start_live must have returned true before the others are used;
// read_live may then be called repeatedly, and finish_live comes last and once, as it closes the
// input and collects the child. They share the live_zelk, whose result grows with each read.
extern char** environ;

bool start_live(live_zelk* run, const scratch_dir& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> arg_texts = {ZELK_BINARY};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of arg_texts, so that vector must be complete by now and stay
    // unchanged until execve.
    for (std::string& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The 8 is the length of the prefix. Dropping these keeps the test's own settings out of
        // the run and leaves a single STANDIN_LOG.
        if (std::strncmp(*entry, "STANDIN_", 8) != 0) env_texts.push_back(*entry);
    }
    env_texts.push_back("STANDIN_LOG=" + scratch.log);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the original pipe ends vanish at execve, while the dup2 copies on 0, 1 and 2
    // stay open. Otherwise zelk would hold a write end of its own input and never see it end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    run->pid = fork();
    if (run->pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }
    if (run->pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // test process.
        if (chdir(scratch.game.c_str()) != 0) _exit(126);
        execve(ZELK_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end of an output pipe, reading that pipe would never reach its
    // end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    run->in = in_pipe[1];
    run->out = out_pipe[0];
    run->err = err_pipe[0];
    return true;
}

bool read_live(live_zelk* run, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The search covers all output gathered so far, so text that came with an earlier call is
    // found without reading. Empty text would match at once, so it is tested apart and means read
    // to the end.
    while (text.empty() || run->result.out.find(text) == std::string::npos) {
        if (run->out < 0 && run->err < 0) return text.empty();
        // Worked out anew each round, so the limit holds for the whole call and not for each poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "timed out waiting for zelk";
            return false;
        }
        struct pollfd fds[2];
        int count = 0;
        if (run->out >= 0) fds[count++] = {run->out, POLLIN, 0};
        if (run->err >= 0) fds[count++] = {run->err, POLLIN, 0};
        if (poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            // A closed pipe sets POLLHUP here although only POLLIN was asked for; the read then
            // returns 0 and the stream is closed below.
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            const bool is_out = fds[i].fd == run->out;
            if (n > 0) {
                (is_out ? run->result.out : run->result.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (is_out ? run->out : run->err) = -1;
            }
        }
    }
    return true;
}

run_result finish_live(live_zelk* run, const std::string& input) {
    // A zelk that has already ended must not end us with SIGPIPE.
    struct sigaction ignore_pipe = {};
    struct sigaction old_pipe = {};
    ignore_pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore_pipe, &old_pipe);
    if (write(run->in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "write to zelk: " << std::strerror(errno);
    }
    // Closed before reading, since a zelk that waits for more input would otherwise not end before
    // the time limit.
    close(run->in);
    run->in = -1;
    sigaction(SIGPIPE, &old_pipe, nullptr);
    // With empty text, false means a timeout or a failed poll. The kill keeps waitpid from
    // blocking on a child that still runs.
    if (!read_live(run, "")) kill(run->pid, SIGKILL);
    for (int fd : {run->out, run->err}) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    while (waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run->result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        run->result.signal = WTERMSIG(status);
        // Follows the shell's convention: SIGKILL, signal 9, gives 137.
        run->result.status = 128 + run->result.signal;
    }
    return run->result;
}
