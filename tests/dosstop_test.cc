// What stops or ends ZELK while a real DOSBox runs a line: Ctrl-Z and SIGCONT, SIGSTOP from
// outside, SIGKILL with a dosbox wrapper that does not exec it; and DOSBox's splash cut short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos_game.h"
#include "dosbox-host.h"
#include "scratch.h"

namespace {

std::string images_missing() {
    if (std::string(DOS_IMAGES_FOLDER).empty()) return "nasm was not installed when the build was configured (package nasm)";
    return "";
}

std::string image(const std::string& name) {
    std::ifstream in(std::string(DOS_IMAGES_FOLDER) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The state letter of a process in /proc/PID/stat ('T' stopped, 'Z' a zombie); 0 when gone.
char state_of(int pid) {
    const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.has_value()) return 0;
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 0;
}

// The processes of a process group.
std::vector<int> group_members(int group) {
    std::vector<int> members;
    for (const std::string& name : list_dir("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<std::string> stat = read_file("/proc/" + name + "/stat");
        if (!stat.has_value()) continue;
        std::istringstream rest(stat->substr(stat->rfind(')') + 1));
        char state;
        int parent;
        int pgrp;
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') members.push_back(std::stoi(name));
    }
    return members;
}

// Whether every process of the list is in the state (stopped: 'T'), or in none of them.
bool all_stopped(const std::vector<int>& pids, bool stopped) {
    for (int pid : pids) {
        if ((state_of(pid) == 'T') != stopped) return false;
    }
    return !pids.empty();
}

bool all_within(const std::vector<int>& pids, bool stopped, double seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (all_stopped(pids, stopped)) return true;
        usleep(10000);
    }
    return all_stopped(pids, stopped);
}

// The number in a file, once a program wrote it; 0 after 30 s.
int read_pid(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        const std::optional<std::string> text = read_file(path);
        if (text.has_value() && !text->empty() && text->back() == '\n') return std::stoi(*text);
        usleep(10000);
    }
    return 0;
}

// A zelk run of a DOS game in a thread of its own, in a process group of its own, whose
// dosbox is put_wrapper's: start gives the pids the wrapper notes (0 when none came).
struct background_zelk {
    run_result result;
    std::thread thread;
    int zelk = 0;
    int group = 0;  // the wrapper's, whose process group DOSBox's is
    void start(const dos_run& dos) {
        thread = std::thread([this, &dos] { result = dos.run(); });
        zelk = read_pid(dos.scratch.root + "/zelk.pid");
        group = read_pid(dos.scratch.root + "/group.pid");
    }
    // Waits up to 20 s for the DOS stand-in's first call.
    void wait_for_first_call(const dos_run& dos) const {
        for (int i = 0; i < 400 && dos_log(dos.scratch).empty(); ++i) usleep(50000);
    }
    run_result finish() {
        thread.join();
        return result;
    }
};

// A dosbox that notes zelk's pid and its own (its group's), then is the real one, by exec
// or, with exec false, as a child of its own, as a wrapper script might.
std::string put_wrapper(const scratch_dir& scratch, bool exec) {
    return put_fake_dosbox(scratch, "dosbox",
                           "echo $PPID > '" + scratch.root + "/zelk.pid'\necho $$ > '" + scratch.root +
                               "/group.pid'\n" + (exec ? "exec " : "") + DOSBOX + " \"$@\"\n");
}

// A game whose DeHackEd is SLOWOUT.COM: it prints a line, waits 2 s, prints two more.
void put_slow_game(dos_run* dos) {
    write_file(dos->scratch.at("dehacked.exe"), image("SLOWOUT.COM"));
    dos->env.emplace_back("ZELK_DOS_TIMEOUT", "4");
    dos->env.emplace_back("ZELK_DOSBOX", put_wrapper(dos->scratch, true));
}

// Ctrl-Z in the middle of a line stops DOSBox's group and then zelk; both stay stopped
// longer than the line's limit, and both go on with SIGCONT to zelk alone. The line ends as
// it does when nothing stopped it: the time stopped does not count against the limit.
TEST(DosStops, CtrlZStopsDosboxThenZelkAndTheTimeStoppedDoesNotCount) {
    REQUIRE_DOSBOX();
    if (!images_missing().empty()) GTEST_SKIP() << images_missing();
    dos_run plain(false, "m", {"p.deh"});
    put_slow_game(&plain);
    const run_result unstopped = plain.run();
    ASSERT_EQ(unstopped.out.find("first\nsecond\nthird\n") != std::string::npos, true) << unstopped.out;

    dos_run dos(false, "m", {"p.deh"});
    put_slow_game(&dos);
    background_zelk run;
    run.start(dos);
    const int zelk = run.zelk;
    const int group = run.group;
    ASSERT_GT(zelk, 0);
    ASSERT_GT(group, 0);
    // Into the line: DOSBox starts in a few tenths of a second, the program takes two.
    usleep(900000);
    const std::vector<int> dosbox = group_members(group);
    ASSERT_FALSE(dosbox.empty());
    ASSERT_EQ(kill(zelk, SIGTSTP), 0);
    EXPECT_TRUE(all_within({zelk}, true, 2));
    EXPECT_TRUE(all_stopped(dosbox, true));
    usleep(5000000);
    EXPECT_TRUE(all_stopped({zelk}, true));
    EXPECT_TRUE(all_stopped(dosbox, true));
    ASSERT_EQ(kill(zelk, SIGCONT), 0);
    EXPECT_TRUE(all_within(dosbox, false, 2));
    const run_result result = run.finish();

    EXPECT_EQ(result.out, unstopped.out);
    EXPECT_EQ(result.err, unstopped.err);
    EXPECT_EQ(result.status, unstopped.status);
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
}

// zelk stopped from outside, and its DOSBox too: SIGCONT to zelk alone lets both go on.
TEST(DosStops, SigcontToAStoppedZelkGoesOnToItsDosbox) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh"}, {{1, "H"}});
    dos.env.emplace_back("ZELK_DOS_TIMEOUT", "30");
    dos.env.emplace_back("ZELK_DOSBOX", put_wrapper(dos.scratch, true));
    background_zelk run;
    run.start(dos);
    const int zelk = run.zelk;
    const int group = run.group;
    ASSERT_GT(zelk, 0);
    ASSERT_GT(group, 0);
    run.wait_for_first_call(dos);
    const std::vector<int> dosbox = group_members(group);
    ASSERT_FALSE(dosbox.empty());
    ASSERT_EQ(kill(zelk, SIGSTOP), 0);
    ASSERT_EQ(kill(-group, SIGSTOP), 0);
    EXPECT_TRUE(all_within({zelk}, true, 2));
    EXPECT_TRUE(all_within(dosbox, true, 2));
    ASSERT_EQ(kill(zelk, SIGCONT), 0);
    EXPECT_TRUE(all_within(dosbox, false, 2));
    EXPECT_TRUE(all_within({zelk}, false, 2));
    kill(zelk, SIGTERM);
    const run_result result = run.finish();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
}

// The children of a process.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    std::istringstream text(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children").value_or(""));
    for (int child; text >> child;) children.push_back(child);
    return children;
}

// zelk killed with SIGKILL in the middle of a line, its dosbox a wrapper that runs DOSBox
// without exec: the parent-death signal ends only the wrapper. zelk's watchdog ends DOSBox
// at once; with the watchdog killed too, the next run ends it before it starts its own.
TEST(DosStops, SigkillWithAWrapperThatDoesNotExecLeavesNoDosbox) {
    REQUIRE_DOSBOX();
    for (const bool watchdog_killed : {false, true}) {
        SCOPED_TRACE(watchdog_killed ? "watchdog killed too" : "zelk alone killed");
        dos_run dos(true, "m", {"p.deh"}, {{1, "H"}});
        dos.env.emplace_back("ZELK_DOSBOX", put_wrapper(dos.scratch, false));
        background_zelk run;
        run.start(dos);
        const int zelk = run.zelk;
        const int wrapper = run.group;
        ASSERT_GT(zelk, 0);
        ASSERT_GT(wrapper, 0);
        run.wait_for_first_call(dos);
        ASSERT_EQ(dos_log(dos.scratch).size(), 1u) << "the line runs";
        const std::vector<int> dosbox = dosbox_processes_in(dos.scratch.game);
        ASSERT_EQ(dosbox.size(), 2u) << "the wrapper and the DOSBox it started";
        if (watchdog_killed) {
            std::vector<int> watchdogs = children_of(zelk);
            watchdogs.erase(std::remove(watchdogs.begin(), watchdogs.end(), wrapper), watchdogs.end());
            ASSERT_EQ(watchdogs.size(), 1u);
            kill(watchdogs[0], SIGKILL);
        }
        ASSERT_EQ(kill(zelk, SIGKILL), 0);
        EXPECT_EQ(run.finish().signal, SIGKILL);
        if (!watchdog_killed) {
            for (int pid : dosbox) EXPECT_TRUE(gone_within(pid, 2)) << pid;
        } else {
            EXPECT_TRUE(gone_within(wrapper, 2));
            usleep(500000);
            EXPECT_EQ(dosbox_processes_in(dos.scratch.game).size(), 1u) << "only the next run can end it";
        }
        set_dos_rules(dos.scratch, {});
        const run_result next = dos.run();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
        EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
    }
}

// --- The splash ----------------------------------------------------------------------------

using DosSplash = in_scratch_game;

// Seconds from DOSBox's start to its end, with a batch that notes it ran and exits.
double dosbox_run_seconds(const scratch_dir& scratch, const std::string& dosbox, bool skip, std::string* told) {
    const std::string conf = scratch.root + "/splash.conf";
    write_file(conf, "[sdl]\npriority=normal,normal\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                     "[autoexec]\nmount c \"" + scratch.root + "\"\nECHO ran> C:\\RAN.TXT\nexit\n");
    remove_tree(scratch.root + "/RAN.TXT");
    const dos_held_signals held = dos_host_hold_signals();
    std::string why;
    const auto started = std::chrono::steady_clock::now();
    dos_process process =
        dos_host_start({dosbox, "-conf", conf}, {"HOME=" + scratch.root, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                       scratch.root + "/splash.log", held.get(), skip, &why);
    EXPECT_TRUE(process) << why;
    int signal_number = 0;
    EXPECT_EQ(dos_host_wait(&process, scratch.root + "/never", std::chrono::steady_clock::now() + std::chrono::seconds(20),
                            held.get(), &signal_number),
              dos_wait_end::exited);
    *told = dos_host_end_description(process) + (path_exists(scratch.root + "/RAN.TXT") ? ", the batch ran" : "");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// One SIGINT cuts DOSBox's 0.6 s splash short and the batch still runs, also through a
// wrapper that starts DOSBox without exec.
TEST_F(DosSplash, OneSigintCutsTheSplashShortAndTheBatchStillRuns) {
    REQUIRE_DOSBOX();
    for (const bool exec : {true, false}) {
        SCOPED_TRACE(exec ? "DOSBox itself" : "a wrapper without exec");
        const std::string dosbox = put_wrapper(scratch_, exec);
        std::string plain_told;
        std::string skipped_told;
        const double plain = dosbox_run_seconds(scratch_, dosbox, false, &plain_told);
        const double skipped = dosbox_run_seconds(scratch_, dosbox, true, &skipped_told);
        EXPECT_EQ(plain_told, "it ended with status 0, the batch ran");
        EXPECT_EQ(skipped_told, plain_told);
        // The splash is 0.6 s of wall time whatever the load.
        EXPECT_GT(plain - skipped, 0.4) << plain << " s plain, " << skipped << " s skipped";
    }
}

}  // namespace
