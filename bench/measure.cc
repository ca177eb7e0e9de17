// Times two commands in alternation and prints each one's median wall time and peak memory.
//
//   measure ROUNDS WARMUP DIR_A STDIN_A COMMAND_A... --- DIR_B STDIN_B COMMAND_B...
//
// Each round runs A and B, in turns first, each in its own folder with standard input read from a file
// ("-" for /dev/null) and standard output and error thrown away, so both see the same
// state of the machine. WARMUP rounds go first and are not counted. Prints, for A and B:
//   A median_ms=... min_ms=... max_ms=... peak_kib=...
// where peak_kib is the largest resident set of the command (or of a program it waited
// for) over all rounds. Exits 1 when a command fails or cannot be run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct command {
    std::string dir;
    std::string input;
    std::vector<std::string> args;
    std::vector<double> times_ms;
    long peak_kib = 0;
};

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Runs the command once; false, with a message, when it fails.
bool run_once(command* cmd, bool counted) {
    std::vector<char*> argv;
    for (std::string& arg : cmd->args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("measure: fork");
        return false;
    }
    if (pid == 0) {
        const int in = open(cmd->input == "-" ? "/dev/null" : cmd->input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || chdir(cmd->dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("measure: wait4");
        return false;
    }
    const double took = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measure: %s (in %s) ended with status %d\n", cmd->args[0].c_str(),
                     cmd->dir.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    if (counted) {
        cmd->times_ms.push_back(took);
        cmd->peak_kib = std::max(cmd->peak_kib, usage.ru_maxrss);
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* label, const command& cmd) {
    std::printf("%s median_ms=%.3f min_ms=%.3f max_ms=%.3f peak_kib=%ld\n", label,
                median(cmd.times_ms), *std::min_element(cmd.times_ms.begin(), cmd.times_ms.end()),
                *std::max_element(cmd.times_ms.begin(), cmd.times_ms.end()), cmd.peak_kib);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto split = std::find(args.begin(), args.end(), "---");
    if (args.size() < 2 || split == args.end() || split - args.begin() < 5 || args.end() - split < 4) {
        std::fprintf(stderr,
                     "usage: measure ROUNDS WARMUP DIR_A STDIN_A COMMAND_A... --- DIR_B STDIN_B "
                     "COMMAND_B...\n");
        return 2;
    }
    const int rounds = std::atoi(args[0].c_str());
    const int warmup = std::atoi(args[1].c_str());
    if (rounds < 1 || warmup < 0) {
        std::fprintf(stderr, "measure: ROUNDS must be at least 1 and WARMUP at least 0\n");
        return 2;
    }
    command a{args[2], args[3], std::vector<std::string>(args.begin() + 4, split), {}, 0};
    command b{split[1], split[2], std::vector<std::string>(split + 3, args.end()), {}, 0};
    for (int round = 0; round < warmup + rounds; ++round) {
        const bool counted = round >= warmup;
        // Which goes first changes every round, so neither always finds the caches warmed.
        command* first = round % 2 == 0 ? &a : &b;
        command* second = round % 2 == 0 ? &b : &a;
        if (!run_once(first, counted) || !run_once(second, counted)) return 1;
    }
    report("A", a);
    report("B", b);
    return 0;
}
