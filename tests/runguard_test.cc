// Whole runs against what the system does around them: closed standard descriptors, a second
// run in the same game directory, leftovers of killed copies, signals during a copy.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "live_zelk.h"
#include "messages.h"
#include "scratch.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

const std::string LOCK_FILE = ".zelk-lock";
const std::string LEFTOVER = ".zelk-copy-Ab12Cd";

// The mod "mod" with the patch p.deh and the WAD w.wad in a stand-in game directory: a run
// that picks it makes one DeHackEd call and the append.
void put_one_mod(const scratch_dir& scratch) {
    put_stand_in_game(scratch);
    make_dir(scratch.at("mod"));
    write_file(scratch.at("mod/p.deh"), "p\n");
    write_file(scratch.at("mod/w.wad"), "w\n");
}

records one_mod_calls(const scratch_dir& scratch) {
    return {{"dehacked.exe", ".", "-load", real_path(scratch.game) + "/mod/p.deh"},
            {"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}};
}

const contents ONE_MOD_OUTPUTS = {{"ZELKMOD.EXE", "GAME\np\n"}, {"ZELKMOD.WAD", "w\nAPPEND\n"}};

// A whole run of the one mod that went right: the menu, no message, both outputs, and
// nothing else left in zelk_dir (no lock file, no leftover).
void expect_one_mod_built(const scratch_dir& scratch, const run_result& result) {
    EXPECT_EQ(result.out, menu_screen({"mod"}, 0) + default_closing_line());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_standin_log(scratch.log), one_mod_calls(scratch));
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), ONE_MOD_OUTPUTS);
}

// A run turned away by the lock: its one line, before the menu, and no tool ran.
void expect_turned_away(const scratch_dir& scratch, const run_result& result) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, ANOTHER_RUN);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_standin_log(scratch.log), records{});
}

// --- Closed standard descriptors -------------------------------------------------------

// What the patch tool found behind its descriptors, read from /proc before it opened
// anything, one "NUMBER TARGET" line each; it then leaves DOOMHACK.EXE as DeHackEd would.
const char* const DESCRIPTOR_TOOL =
    "#!/bin/sh\n"
    "fds=$(for f in /proc/$$/fd/*; do printf '%s %s\\n' \"${f##*/}\" \"$(readlink \"$f\")\"; "
    "done)\n"
    "printf '%s\\n' \"$fds\" > \"$ZELK_TEST_FDS\"\n"
    "cp DOOM2.EXE DOOMHACK.EXE\n";

std::map<int, std::string> read_descriptors(const std::string& path) {
    std::map<int, std::string> found;
    std::istringstream in(read_file(path).value_or(""));
    int fd;
    std::string target;
    while (in >> fd >> target) found[fd] = target;
    return found;
}

// zelk started with stdout or stderr closed hands the tools the null device in its place,
// so that no file a tool opens becomes its console; the run's lock is not handed on.
TEST(ClosedDescriptors, ToolsGetTheNullDeviceForAClosedStream) {
    for (const int closed : {1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        scratch_dir scratch;
        put_one_mod(scratch);
        write_file(scratch.at("dehacked.exe"), DESCRIPTOR_TOOL);
        set_mode(scratch.at("dehacked.exe"), 0755);
        const std::string fds = scratch.root + "/fds";
        run_request request = zelk_request(scratch, {}, "1\n", {{"ZELK_TEST_FDS", fds}});
        request.stdout_closed = closed == 1;
        request.stderr_closed = closed == 2;
        const run_result result = run_program(request);

        EXPECT_EQ(result.out, closed == 1 ? "" : menu_screen({"mod"}, 0) + default_closing_line());
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::map<int, std::string> found = read_descriptors(fds);
        for (int fd = 0; fd <= 2; ++fd) {
            ASSERT_EQ(found.count(fd), 1u) << "descriptor " << fd << " closed in the tool";
            if (fd == closed) {
                EXPECT_EQ(found.at(fd), "/dev/null");
            } else {
                EXPECT_EQ(found.at(fd).rfind("pipe:", 0), 0u) << fd << " " << found.at(fd);
            }
        }
        for (const auto& entry : found) {
            EXPECT_EQ(entry.second.find(LOCK_FILE), std::string::npos) << entry.first;
        }
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
                  (contents{{"ZELKMOD.EXE", "GAME\n"}, {"ZELKMOD.WAD", "w\nAPPEND\n"}}));
    }
}

// --- One run at a time -----------------------------------------------------------------

// A process of the test's own holding the lock, as another run would, until it is killed.
struct lock_holder {
    pid_t pid = -1;

    explicit lock_holder(const std::string& lock_path) {
        int ready[2];
        if (pipe(ready) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
            const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 'n';
        if (pid < 0 || read(ready[0], &answer, 1) != 1 || answer != 'y') {
            ADD_FAILURE() << "the lock holder could not take the lock";
        }
        close(ready[0]);
    }

    // Ends the holder the hard way: the system alone lets go of its lock.
    void kill_hard() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    ~lock_holder() { kill_hard(); }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
};

TEST(RunLock, AHeldLockEndsTheRunBeforeAnythingElse) {
    scratch_dir scratch;
    put_one_mod(scratch);
    make_dir(scratch.at("zelk_dir"), 0700);
    write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "old wad\n");
    // The held lock may belong to a run whose copy is under way: its file stays.
    write_file(scratch.at("zelk_dir/" + LEFTOVER), "a copy under way\n");
    lock_holder holder(scratch.at("zelk_dir/" + LOCK_FILE));
    const contents before = folder_contents(scratch.at("zelk_dir"));

    // The lock comes after the options and the game check, before the menu and any tool.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-c"}}) {
        SCOPED_TRACE(joined(args));
        expect_turned_away(scratch, run_zelk(scratch, args, "1\n"));
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), before);
    }
    // A bad option ends the run before the lock is asked for.
    const run_result bad = run_zelk(scratch, {"-bad"}, "1\n");
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, unknown_argument(1, "-bad"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(read_standin_log(scratch.log), records{});
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), before);

    // Once the holder is gone, however it ended, the next run goes ahead, clears what the
    // killed copy left and removes its own lock file at its end.
    holder.kill_hard();
    expect_one_mod_built(scratch, run_zelk(scratch, {}, "1\n"));
}

TEST(RunLock, TwoRunsAtOnceDoNotMix) {
    scratch_dir scratch;
    put_one_mod(scratch);

    // The first run holds the lock while it waits at the menu.
    live_zelk first;
    ASSERT_TRUE(start_live(&first, scratch, {}));
    if (!read_live(&first, menu_screen({"mod"}, 0))) {
        finish_live(&first, "");
        FAIL() << "no menu: " << first.result.out << first.result.err;
    }
    expect_turned_away(scratch, run_zelk(scratch, {"-c"}, "1\n"));
    expect_one_mod_built(scratch, finish_live(&first, "1\n"));

    // A run killed at the menu leaves its lock file, but not its lock.
    live_zelk killed;
    ASSERT_TRUE(start_live(&killed, scratch, {}));
    ASSERT_TRUE(read_live(&killed, menu_screen({"mod"}, 0)));
    ASSERT_TRUE(path_exists(scratch.at("zelk_dir/" + LOCK_FILE)));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finish_live(&killed, "").signal, SIGKILL);
    std::remove(scratch.log.c_str());
    std::remove(scratch.at("DOOMHACK.EXE").c_str());
    expect_one_mod_built(scratch, run_zelk(scratch, {}, "1\n"));
}

TEST(RunLock, ALockThatCannotBeTakenEndsTheRun) {
    scratch_dir scratch;
    put_one_mod(scratch);
    make_dir(scratch.at("zelk_dir"), 0700);
    make_dir(scratch.at("zelk_dir/" + LOCK_FILE));
    const run_result result = run_zelk(scratch, {}, "1\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, CANNOT_LOCK + LOCK_NOT_A_FILE);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_standin_log(scratch.log), records{});
}

// --- Leftovers of killed copies ------------------------------------------------------------

TEST(CopyLeftovers, AKilledCopysFileGoesAtStartUp) {
    scratch_dir scratch;
    put_stand_in_game(scratch);
    make_dir(scratch.at("zelk_dir"), 0700);
    write_file(scratch.at("zelk_dir/" + LEFTOVER), std::string(4096, 'x'));
    write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "old wad\n");
    // Not a name the copy gives its files.
    write_file(scratch.at("zelk_dir/.zelk-copy-notes"), "mine\n");
    // Start-up ends on the missing mods, after the clean-up.
    const run_result result = run_zelk(scratch, {}, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, NO_MODS);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
              (contents{{".zelk-copy-notes", "mine\n"}, {"ZELKMOD.WAD", "old wad\n"}}));
}

// --- Signals during a copy ----------------------------------------------------------------

// The copy's temporary files in a folder.
std::vector<std::string> copy_temps(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : list_dir(dir)) {
        if (name.rfind(".zelk-copy-", 0) == 0) found.push_back(name);
    }
    return found;
}

const off_t MIB = 1024 * 1024;

TEST(CopySignals, ASignalDuringTheCopyRemovesItsFileAndEndsTheRun) {
    struct row {
        int signal_number;
        bool ignored;  // as under nohup: the copy goes on
        // Large enough that the copy is still under way when the test has seen its
        // temporary file; smaller where the copy goes on, which must then reach the disk.
        off_t size;
    };
    // The copy holds the same ending signals as the DOSBox wait, not only the terminal's.
    for (const row& r : {row{SIGINT, false, 256 * MIB}, row{SIGTERM, false, 256 * MIB},
                         row{SIGHUP, false, 256 * MIB}, row{SIGHUP, true, 32 * MIB},
                         row{SIGUSR1, false, 256 * MIB}, row{SIGALRM, false, 256 * MIB}}) {
        SCOPED_TRACE(std::string(strsignal(r.signal_number)) + (r.ignored ? ", ignored" : ""));
        scratch_dir scratch;
        put_stand_in_game(scratch);
        make_dir(scratch.at("mod"));
        // Sparse, so that it costs no disk space to make.
        write_file(scratch.at("mod/BIG.WAD"), "");
        ASSERT_EQ(truncate(scratch.at("mod/BIG.WAD").c_str(), r.size), 0);

        live_zelk live;
        struct sigaction ignore = {};
        struct sigaction old = {};
        ignore.sa_handler = SIG_IGN;
        if (r.ignored) sigaction(r.signal_number, &ignore, &old);
        const bool started = start_live(&live, scratch, {});
        if (r.ignored) sigaction(r.signal_number, &old, nullptr);
        ASSERT_TRUE(started);
        ASSERT_TRUE(read_live(&live, menu_screen({"mod"}, 0)));
        ASSERT_EQ(write(live.in, "1\n", 2), 2);

        // The signal goes in as soon as the copy has made its temporary file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (copy_temps(scratch.at("zelk_dir")).empty() &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_EQ(copy_temps(scratch.at("zelk_dir")).size(), 1u);
        kill(live.pid, r.signal_number);
        const run_result result = finish_live(&live, "");

        // An ignored signal lets the run go on to its end.
        EXPECT_EQ(result.out,
                  menu_screen({"mod"}, 0) + (r.ignored ? default_closing_line(false, true) : ""));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(copy_temps(scratch.at("zelk_dir")), std::vector<std::string>{});
        struct stat st;
        if (r.ignored) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{"ZELKMOD.WAD"});
            ASSERT_EQ(stat(scratch.at("zelk_dir/ZELKMOD.WAD").c_str(), &st), 0);
            EXPECT_EQ(st.st_size, r.size + 7);  // the copy and the stand-in's "APPEND\n"
            EXPECT_EQ(read_standin_log(scratch.log),
                      (records{{"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}}));
        } else {
            // Ended by the signal itself, in the middle of the copy: no output, no tool ran,
            // and only the lock file, which the next run takes over, stays.
            EXPECT_EQ(result.signal, r.signal_number);
            EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{LOCK_FILE});
            EXPECT_EQ(read_standin_log(scratch.log), records{});
        }
    }
}

}  // namespace
