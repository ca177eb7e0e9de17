// DOSBox for Windows under Wine, as the test rig builds it: the DOS stand-in runs in it with
// exact errorlevels, and a Job Object with kill-on-close ends it when its parent dies.
//
// dosbox.exe comes from ZELK_WIN_DOSBOX (scripts/build-dosbox-win, run by
// scripts/test-windows), launch.exe from the Windows build; without them the tests are
// skipped, unless CI is set.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dos_game.h"
#include "scratch.h"
#include "wine_session.h"

namespace {

wine_environment* const wine = add_wine_environment();

class WineDosbox : public testing::Test {
protected:
    void SetUp() override {
        const std::string problem = wine_dos_problem(wine->session);
        if (problem.empty()) return;
        if (wine->session.must_run) FAIL() << problem;
        GTEST_SKIP() << problem;
    }

    const wine_session& session() const { return wine->session; }

    // A game folder with the DOS stand-in as dehacked.exe and two WADs, and beside it the
    // folder d, DOSBox's working folder and drive D:, holding its configuration, which runs
    // D:\RUN.BAT (holding batch) and exits.
    void lay_out(const scratch_dir& game, const std::string& batch) {
        scratch = game.root + "/d";
        ASSERT_TRUE(make_dir(scratch));
        ASSERT_TRUE(write_file(game.at("dehacked.exe"), read_file(DOS_STANDIN).value_or("")));
        ASSERT_TRUE(write_file(game.at("A.WAD"), "PWAD-A"));
        ASSERT_TRUE(write_file(game.at("B.WAD"), "PWAD-B"));
        ASSERT_TRUE(write_file(scratch + "/RUN.BAT", batch));
        ASSERT_TRUE(write_file(scratch + "/dosbox.conf",
                               "[sdl]\npriority=normal,normal\nwaitonerror=false\n"
                               "[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                               "[midi]\nmpu401=none\nmididevice=none\n"
                               "[autoexec]\nmount c \"" + z_drive_path(game.game) + "\"\n"
                               "mount d \"" + z_drive_path(scratch) + "\"\n"
                               "CALL D:\\RUN.BAT\nexit\n"));
    }

    // launch.exe's words for starting dosbox.exe headless in a Job Object, in folder d.
    std::vector<std::string> launch_words() const {
        return {"--job", "--headless", "--dir", z_drive_path(scratch), "--", z_drive_path(session().dosbox),
                "-conf", z_drive_path(scratch + "/dosbox.conf"), "-noconsole"};
    }

    // The DOSBox processes of this test: their command line names its configuration.
    std::vector<int> dosbox_processes() const {
        std::vector<int> found;
        const std::vector<int> launchers = processes_holding("launch.exe");
        for (int pid : processes_holding(z_drive_path(scratch + "/dosbox.conf"))) {
            bool launcher = false;
            for (int other : launchers) launcher = launcher || other == pid;
            if (!launcher) found.push_back(pid);
        }
        return found;
    }

    std::string scratch;
};

// A DOS line's exact errorlevel: the highest k of 256 ascending IF ERRORLEVEL k tests.
std::string errorlevel_ladder(const std::string& record) {
    std::string lines;
    for (int level = 0; level <= 255; ++level) {
        lines += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\r\n";
    }
    return lines + "ECHO " + record + " %RC%>> D:\\RC.TXT\r\n";
}

TEST_F(WineDosbox, TheStandInRunsWithExactErrorlevelsAndDOSBoxLogsInItsWorkingFolder) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    lay_out(game, "@ECHO OFF\r\nC:\r\n"
                  "dehacked.exe -append A.WAD > D:\\OUT1.TXT\r\n" + errorlevel_ladder("1") +
                  "dehacked.exe -join A.WAD B.WAD > D:\\OUT2.TXT\r\n" + errorlevel_ladder("2") +
                  "dehacked.exe -join A.WAD B.WAD > D:\\OUT3.TXT\r\n" + errorlevel_ladder("3"));
    ASSERT_TRUE(write_file(game.at("DOSRULE.TXT"), "1 7\n2 200\n"));

    const run_result run = run_windows(session(), game, "launch.exe", launch_words());
    // DOSBox's own status is 0 whatever the DOS programs gave.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(unix_lines(run.out).find("\nended 0 after "), std::string::npos) << run.out;
    EXPECT_EQ(read_file(scratch + "/RC.TXT").value_or("<none>"), "1 7\r\n2 200\r\n3 0\r\n");
    EXPECT_EQ(read_file(scratch + "/OUT1.TXT").value_or("<none>"), "DOS deusf: -append A.WAD\r\n");
    EXPECT_EQ(read_file(scratch + "/OUT3.TXT").value_or("<none>"), "DOS deusf: -join A.WAD B.WAD\r\n");
    EXPECT_EQ(read_file(game.at("A.WAD")).value_or("<none>"), "PWAD-APWAD-B");
    // -noconsole sends DOSBox's log to stdout.txt in its working folder, not the game's.
    EXPECT_NE(read_file(scratch + "/stdout.txt").value_or("").find("DOSBox version 0.74-3"), std::string::npos);
    EXPECT_EQ(list_dir(game.game),
              (std::vector<std::string>{"A.WAD", "B.WAD", "DOSLOG.TXT", "DOSRULE.TXT", "dehacked.exe"}));
}

TEST_F(WineDosbox, AKilledParentTakesDOSBoxWithItThroughTheJobObject) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    lay_out(game, "@ECHO OFF\r\nC:\r\ndehacked.exe -append A.WAD > D:\\OUT1.TXT\r\n");
    ASSERT_TRUE(write_file(game.at("DOSRULE.TXT"), "1 H\n"));

    const int launcher = start_windows(session(), game, "launch.exe", launch_words());
    ASSERT_GT(launcher, 0);
    // The stand-in logs its call, then never returns.
    const auto started = std::chrono::steady_clock::now();
    while (!path_exists(game.at("DOSLOG.TXT")) && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<int> dosbox = dosbox_processes();
    EXPECT_EQ(dosbox.size(), 1u) << "DOSBox did not start, or more than one did";

    kill_started(launcher);
    const auto killed = std::chrono::steady_clock::now();
    while (!dosbox_processes().empty() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(dosbox_processes().empty()) << "DOSBox still runs 5 s after its parent was killed";
    for (int pid : dosbox_processes()) kill_started(pid);
}

}  // namespace
