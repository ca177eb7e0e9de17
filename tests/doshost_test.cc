// The DOSBox host part on its own, with shell programs in DOSBox's place: how a started
// program ended, a program found but not runnable, and the leftovers of a killed run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dos_game.h"
#include "dosbox-host.h"
#include "scratch.h"

namespace {

dos_host_clock::time_point in_seconds(double seconds) {
    return dos_host_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

using DosHost = in_scratch_game;

// How a program found ended is told after it: its exit status or the signal that killed it.
// Found ended while waiting for a file, it stays until the next look lets it go.
TEST_F(DosHost, EndOfAProgramIsToldByStatusOrSignal) {
    struct row {
        const char* script;
        std::string told;
    };
    const row rows[] = {
        {"exit 3", "it ended with status 3"},
        {"exit 0", "it ended with status 0"},
        {"kill -9 $$", "it was killed by signal 9 (Killed)"},
        {"kill -TERM $$", "it was killed by signal 15 (Terminated)"},
        {"kill -SEGV $$", "it was killed by signal 11 (Segmentation fault)"},
    };
    const dos_held_signals held = dos_host_hold_signals();
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        std::string why;
        dos_process process = dos_host_start({"/bin/sh", "-c", r.script}, {}, scratch_.at("log"), held.get(), true, &why);
        ASSERT_TRUE(process) << why;
        EXPECT_EQ(dos_host_end_description(process), "");
        int signal_number = 0;
        const auto started = dos_host_clock::now();
        EXPECT_EQ(dos_host_wait(&process, scratch_.at("never"), in_seconds(10), held.get(), &signal_number),
                  dos_wait_end::exited);
        // No SDL in a shell: the splash is not waited for.
        EXPECT_LT(std::chrono::duration<double>(dos_host_clock::now() - started).count(), 0.4);
        ASSERT_TRUE(process);
        EXPECT_EQ(dos_host_end_description(process), r.told);
        EXPECT_FALSE(dos_host_running(&process));
        EXPECT_FALSE(process);
        EXPECT_EQ(dos_host_end_description(process), "");
    }
    // Waiting for its end alone lets it go at once.
    std::string why;
    dos_process process = dos_host_start({"/bin/sh", "-c", "exit 1"}, {}, scratch_.at("log"), held.get(), false, &why);
    ASSERT_TRUE(process) << why;
    int signal_number = 0;
    EXPECT_EQ(dos_host_wait(&process, "", in_seconds(10), held.get(), &signal_number), dos_wait_end::exited);
    EXPECT_FALSE(process);
}

// What a wrapper started without exec goes with the group when the started program ends.
TEST_F(DosHost, WhatTheProgramStartedGoesWithItsGroup) {
    const dos_held_signals held = dos_host_hold_signals();
    const std::string pid_file = scratch_.at("child.pid");
    std::string why;
    dos_process process = dos_host_start({"/bin/sh", "-c", "sleep 30 & echo $! > '" + pid_file + "'; exit 4"}, {},
                                         scratch_.at("log"), held.get(), true, &why);
    ASSERT_TRUE(process) << why;
    int signal_number = 0;
    EXPECT_EQ(dos_host_wait(&process, "", in_seconds(10), held.get(), &signal_number), dos_wait_end::exited);
    const std::optional<std::string> child = read_file(pid_file);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(gone_within(std::stoi(*child), 2));
}

// A program named but not runnable is told apart from one not there at all, by path and on
// PATH, where a runnable one later on PATH still wins.
TEST_F(DosHost, ProgramFoundButNotRunnableIsToldApart) {
    const std::string bin = scratch_.root + "/bin";
    const std::string late = scratch_.root + "/late";
    make_dir(bin);
    make_dir(late);
    write_file(bin + "/plain", "#!/bin/sh\n", 0644);
    write_file(bin + "/both", "#!/bin/sh\n", 0644);
    write_file(late + "/both", "#!/bin/sh\n", 0755);
    write_file(late + "/runs", "#!/bin/sh\n", 0755);
    make_dir(bin + "/folder");
    struct row {
        std::string name;
        std::string found;
        bool not_executable;
    };
    const row rows[] = {
        {bin + "/plain", "", true},
        {bin + "/folder", "", true},
        {bin + "/missing", "", false},
        {late + "/runs", late + "/runs", false},
        {"plain", "", true},
        {"folder", "", true},
        {"missing", "", false},
        {"both", late + "/both", false},
        {"runs", late + "/runs", false},
    };
    const std::optional<std::string> path = std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt;
    setenv("PATH", (bin + ":" + late).c_str(), 1);
    for (const row& r : rows) {
        bool not_executable = !r.not_executable;
        EXPECT_EQ(dos_host_find_program(r.name, &not_executable), r.found) << r.name;
        EXPECT_EQ(not_executable, r.not_executable) << r.name;
        EXPECT_EQ(dos_host_find_program(r.name), r.found) << r.name;
    }
    if (path.has_value()) setenv("PATH", path->c_str(), 1);
    else unsetenv("PATH");
}

// A process group started from the game directory with a configuration in a folder: pid of
// the shell and of the sleep it waits for.
struct leftover {
    pid_t shell = 0;
    pid_t sleeper = 0;
};

leftover start_leftover(const std::string& dir, const std::string& conf, const std::string& pid_file) {
    leftover started;
    started.shell = fork();
    if (started.shell == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const std::string script = "sleep 30 & echo $! > '" + pid_file + "'; wait";
        execl("/bin/sh", "sh", "-c", script.c_str(), "dosbox", "-conf", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(started.shell, started.shell);
    for (int i = 0; i < 200 && !read_file(pid_file).has_value(); ++i) usleep(10000);
    usleep(20000);
    const std::optional<std::string> sleeper = read_file(pid_file);
    if (sleeper.has_value() && !sleeper->empty()) started.sleeper = std::stoi(*sleeper);
    return started;
}

void end_leftover(const leftover& started) {
    kill(-started.shell, SIGKILL);
    waitpid(started.shell, nullptr, 0);
}

// What a killed run's DOSBox left running is ended with its group before its folder goes:
// only processes of this game directory with their configuration in that very folder.
TEST_F(DosHost, LeftoverDosboxOfTheFolderIsEndedWithItsGroup) {
    make_dir(scratch_.at("zelk_dir"));
    make_dir(scratch_.at("zelk_dir/.zelk-dos-Ab12Cd"));
    make_dir(scratch_.at("zelk_dir/.zelk-dos-Ef34Gh"));
    make_dir(scratch_.root + "/other");
    const leftover ours = start_leftover(scratch_.game, "zelk_dir/.zelk-dos-Ab12Cd/dosbox.conf", scratch_.root + "/1");
    const leftover absolute = start_leftover(scratch_.root + "/other", scratch_.at("zelk_dir/.zelk-dos-Ab12Cd/dosbox.conf"),
                                             scratch_.root + "/2");
    const leftover other_folder = start_leftover(scratch_.game, "zelk_dir/.zelk-dos-Ef34Gh/dosbox.conf", scratch_.root + "/3");
    ASSERT_GT(ours.sleeper, 0);
    ASSERT_GT(absolute.sleeper, 0);
    ASSERT_GT(other_folder.sleeper, 0);

    // A link under a scratch folder's name is not followed.
    make_symlink(".zelk-dos-Ab12Cd", scratch_.at("zelk_dir/.zelk-dos-Li12nk"));
    dos_host_end_leftover_dosbox("zelk_dir/.zelk-dos-Li12nk");
    EXPECT_FALSE(process_gone(ours.sleeper)) << "reached through a link";

    dos_host_end_leftover_dosbox("zelk_dir/.zelk-dos-Ab12Cd");

    EXPECT_TRUE(gone_within(ours.sleeper, 1));
    EXPECT_TRUE(gone_within(ours.shell, 1));
    EXPECT_FALSE(process_gone(absolute.sleeper)) << "another game directory's";
    EXPECT_FALSE(process_gone(other_folder.sleeper)) << "another folder's";
    end_leftover(ours);
    end_leftover(absolute);
    end_leftover(other_folder);
}

}  // namespace
