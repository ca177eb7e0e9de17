// zelk.exe under Wine with DOS tools: the bcc-built DOS stand-in as dehacked.exe and
// deusf.exe runs in the rig's DOSBox for Windows, and the Windows build gives what the Linux
// build gives for the same game directory; errorlevels, the time limit, a kill and the 8.3
// refusal; one DOSBox for the whole run, and none left behind.
//
// dosbox.exe comes from ZELK_WIN_DOSBOX (scripts/build-dosbox-win, run by
// scripts/test-windows), zelk.exe from ZELK_WIN_BUILD; without them the tests are skipped,
// unless CI is set. The Linux runs they are compared with need the Linux dosbox.
//
// What is normalised: "\r\n" back into "\n" (unix_lines), and on stderr the lines Wine itself
// prints for DOSBox's look at each drive ("wine: Read access denied for device ..."), which
// are Wine's and not ZELK's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos_game.h"
#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"
#include "wine_session.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;
using rules = std::vector<std::pair<int, std::string>>;

wine_environment* const wine = add_wine_environment();

// stderr without the lines Wine prints for DOSBox (which end in a bare "\n").
std::string without_wine_notes(const std::string& text) {
    const std::string note = "wine: Read access denied for device ";
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, note.size(), note) != 0) kept += line;
        at = end;
    }
    return kept;
}

// What a run leaves to compare: both streams, the status, the stand-in's calls and the
// game directory's outputs.
struct dos_outcome {
    run_result result;
    std::vector<std::string> log;
    contents outputs;
    std::string doomhack;
};

dos_outcome outcome_of(const scratch_dir& game, run_result result) {
    dos_outcome outcome;
    outcome.result = std::move(result);
    outcome.log = dos_log(game);
    // A folder left in zelk_dir shows as such.
    for (const std::string& name : list_dir(game.at("zelk_dir"))) {
        const std::string path = game.at("zelk_dir/" + name);
        outcome.outputs.emplace_back(name, is_folder(path) ? "<folder>" : read_file(path).value_or("<unreadable>"));
    }
    outcome.doomhack = read_file(game.at("DOOMHACK.EXE")).value_or("<none>");
    return outcome;
}

void expect_same(const dos_outcome& windows, const dos_outcome& linux_run) {
    EXPECT_EQ(windows.result.out, linux_run.result.out);
    EXPECT_EQ(windows.result.err, linux_run.result.err);
    EXPECT_EQ(windows.result.status, linux_run.result.status);
    EXPECT_EQ(windows.log, linux_run.log);
    EXPECT_EQ(windows.outputs, linux_run.outputs);
    EXPECT_EQ(windows.doomhack, linux_run.doomhack);
}

class WineDos : public testing::Test {
protected:
    void SetUp() override {
        const std::string problem = wine_dos_problem(wine->session);
        if (problem.empty()) return;
        if (wine->session.must_run) FAIL() << problem;
        GTEST_SKIP() << problem;
    }

    const wine_session& session() const { return wine->session; }

    // The text only the command lines of this game's DOSBoxes hold: their -conf names a
    // scratch folder in the game's output folder, as Windows programs see it.
    static std::string dosbox_mark(const scratch_dir& game) {
        return "Z:" + game.game + "/zelk_dir/.zelk-dos-";
    }

    // Waits up to seconds for the game's DOSBoxes to be gone; whether they are.
    static bool dosbox_gone_within(const scratch_dir& game, int seconds) {
        const auto start = std::chrono::steady_clock::now();
        while (!processes_holding(dosbox_mark(game)).empty()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::vector<std::pair<std::string, std::string>> windows_env(const std::vector<std::pair<std::string, std::string>>& env) const {
        // The rig's DOSBox, unless the test names one.
        std::vector<std::pair<std::string, std::string>> all = env;
        bool named = false;
        for (const auto& pair : env) named = named || pair.first == "ZELK_DOSBOX";
        if (!named) all.emplace_back("ZELK_DOSBOX", z_drive_path(session().dosbox));
        return all;
    }

    // zelk.exe in the game with args, answering "1" at the menu; the game's DOSBox processes
    // are watched meanwhile, every 20 ms (a DOSBox lives most of a second at the least).
    dos_outcome run_windows_zelk(const scratch_dir& game, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::atomic<bool> done{false};
        std::mutex guard;
        std::set<int> seen;
        std::thread watcher([&] {
            while (!done) {
                const std::vector<int> now = processes_holding(dosbox_mark(game));
                {
                    const std::lock_guard<std::mutex> lock(guard);
                    seen.insert(now.begin(), now.end());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        run_result result = run_windows(session(), game, "zelk.exe", args, "1\n", windows_env(env));
        done = true;
        watcher.join();
        dosbox_starts = seen.size();
        result.out = unix_lines(result.out);
        result.err = unix_lines(without_wine_notes(result.err));
        // Nothing outlives zelk.exe: its DOSBox ended with the run.
        EXPECT_TRUE(dosbox_gone_within(game, 10)) << "a DOSBox outlived zelk.exe by 10 s";
        return outcome_of(game, std::move(result));
    }

    // zelk.exe started in the game, answering "1" at the menu, without waiting for it: once
    // the stand-in has logged its first call (which a rule of {1, "H"} holds there), or after
    // 60 s. Its host process id, or -1.
    int start_mid_line(const scratch_dir& game) {
        const int zelk = start_windows(session(), game, "zelk.exe", {}, "1\n", windows_env({}));
        const auto started = std::chrono::steady_clock::now();
        while (zelk > 0 && dos_log(game).empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return zelk;
    }

    // The Linux build in a game laid out the same way, with the Linux DOSBox.
    static dos_outcome run_linux_zelk(const scratch_dir& game, const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<std::pair<std::string, std::string>> all = private_home_and_tmp(game);
        all.insert(all.end(), env.begin(), env.end());
        return outcome_of(game, run_dos_zelk(game, args, all));
    }

    // The Linux runs need the Linux DOSBox: a failure under CI, else the comparison is skipped.
    static bool linux_dosbox_here() {
        const std::string missing = dos_missing();
        if (missing.empty()) return true;
        if (std::getenv("CI") != nullptr) ADD_FAILURE() << missing << " (CI is set)";
        return false;
    }

    size_t dosbox_starts = 0;  // the DOSBoxes the last run_windows_zelk saw
};

// Lower-case host names, which the lines carry in upper case; three patches whose path
// texts need two DeHackEd lines, and three WADs.
const std::vector<std::string> WHOLE_MOD = {"patch001.deh", "patch002.deh", "patch003.deh",
                                            "one.wad",      "two.wad",      "three.wad"};

TEST_F(WineDos, WholeRunInCreateModeGivesTheLinuxBytesInOneDosbox) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "mymod", WHOLE_MOD);
    const dos_outcome windows = run_windows_zelk(game, {"-c"});

    EXPECT_EQ(windows.result.status, 0) << windows.result.err;
    EXPECT_EQ(windows.result.err, "");
    EXPECT_EQ(windows.log.size(), 5u);  // two DeHackEd lines, two joins, the append
    EXPECT_EQ(list_dir(game.at("zelk_dir")), (std::vector<std::string>{"mymod.EXE", "mymod.WAD"}));
    // One DOSBox carried all five DOS lines.
    EXPECT_EQ(dosbox_starts, 1u);

    if (!linux_dosbox_here()) return;
    scratch_dir linux_game;
    put_dos_game(linux_game, true, "mymod", WHOLE_MOD);
    expect_same(windows, run_linux_zelk(linux_game, {"-c"}));
}

// A call of the DOS stand-in that ends with an errorlevel: the mod has one patch and two
// WADs, so call 1 is DeHackEd and call 2 the join.
struct level_case {
    const char* name;
    int call;
    const char* level;
};

void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }

class WineDosErrorlevels : public WineDos, public testing::WithParamInterface<level_case> {};

TEST_P(WineDosErrorlevels, ComeBackExactlyAsOnLinux) {
    const level_case c = GetParam();
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh", "a.wad", "b.wad"});
    set_dos_rules(game, {{c.call, c.level}});
    const dos_outcome windows = run_windows_zelk(game, {});

    // The runner names the line and its exact errorlevel.
    EXPECT_NE(windows.result.out.find(std::string("failed with error code ") + c.level + ".\n"), std::string::npos)
        << windows.result.out;
    EXPECT_EQ(windows.result.status, 2);  // a step failed
    EXPECT_EQ(dosbox_starts, 1u);

    if (!linux_dosbox_here()) return;
    scratch_dir linux_game;
    put_dos_game(linux_game, true, "m", {"p.deh", "a.wad", "b.wad"});
    set_dos_rules(linux_game, {{c.call, c.level}});
    expect_same(windows, run_linux_zelk(linux_game, {}));
}

INSTANTIATE_TEST_SUITE_P(WineDos, WineDosErrorlevels,
                         testing::Values(level_case{"PatchGives7", 1, "7"}, level_case{"JoinGives200", 2, "200"}),
                         [](const testing::TestParamInfo<level_case>& info) { return info.param.name; });

TEST_F(WineDos, LineThatNeverEndsIsStoppedAtTheLimitWithNoDosboxLeft) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh"});
    set_dos_rules(game, {{1, "H"}});
    const auto start = std::chrono::steady_clock::now();
    const dos_outcome windows = run_windows_zelk(game, {}, {{"ZELK_DOS_TIMEOUT", "3"}});
    const auto took = std::chrono::steady_clock::now() - start;

    const std::string line = "dehacked.exe . -load " + dos_path("m", "p.deh") + " ";
    // What it wrote before it hung still shows, as on Linux: the flusher on D: passes it on.
    EXPECT_EQ(windows.result.out,
              menu_screen({"m"}, 0) + said("dehacked", " . -load " + dos_path("m", "p.deh")) + command_failed(line, -1));
    EXPECT_EQ(windows.result.err, "dehacked.exe: the DOS program did not end within 3 seconds; DOSBox was stopped\n" +
                                      PATCH_ERROR + not_made_line(true, false));
    EXPECT_EQ(windows.result.status, 2);
    EXPECT_EQ(windows.log, std::vector<std::string>{" . -load " + dos_path("m", "p.deh")});
    EXPECT_EQ(list_dir(game.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(WineDos, KilledMidLineTakesItsDosboxAlongAndTheNextRunClearsTheScratchFolder) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh"});
    set_dos_rules(game, {{1, "H"}});
    const int zelk = start_mid_line(game);
    ASSERT_GT(zelk, 0);
    ASSERT_EQ(dos_log(game).size(), 1u);
    EXPECT_EQ(processes_holding(dosbox_mark(game)).size(), 1u);

    kill_started(zelk);
    EXPECT_TRUE(dosbox_gone_within(game, 5)) << "DOSBox still runs 5 s after zelk.exe was killed";
    for (int pid : processes_holding(dosbox_mark(game))) kill_started(pid);
    // A kill leaves the scratch folder; the next run removes it under the lock.
    EXPECT_EQ(scratch_folders_in(game.at("zelk_dir")).size(), 1u);

    const dos_outcome next = run_windows_zelk(game, {});
    EXPECT_EQ(next.result.status, 0) << next.result.err;
    EXPECT_EQ(scratch_folders_in(game.at("zelk_dir")), std::vector<std::string>{});
}

// Without ZELK_DOSBOX: one line names every place looked at and where DOSBox is to be had.
TEST_F(WineDos, NoDosboxAnywhereNamesThePlacesLookedAt) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh"});
    const std::string beside = z_drive_path(session().win_build + "/dosbox.exe");
    ASSERT_FALSE(path_exists(session().win_build + "/dosbox.exe"));
    const dos_outcome run = run_windows_zelk(game, {}, {{"ZELK_DOSBOX", ""}});
    EXPECT_EQ(run.result.err.substr(0, run.result.err.find('\n') + 1),
              "dehacked.exe: cannot run in DOSBox: DOSBox was not found on PATH (dosbox.exe), beside zelk.exe (" +
                  beside + "), in the game directory (" + windows_name(game, "dosbox.exe") +
                  ") or at C:\\Program Files (x86)\\DOSBox-0.74-3\\DOSBox.exe (get the DOSBox 0.74-3 installer "
                  "from https://www.dosbox.com)\n");
    EXPECT_EQ(run.log, std::vector<std::string>{});
    EXPECT_EQ(run.result.status, 2);
}

// Without ZELK_DOSBOX, dosbox.exe is found on PATH, beside zelk.exe or in the game directory.
TEST_F(WineDos, DosboxIsFoundInEachOfItsPlaces) {
    for (const std::string place : {"PATH", "beside zelk.exe", "game directory"}) {
        SCOPED_TRACE(place);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        put_dos_game(game, true, "m", {"p.deh"});
        const std::string bin = game.root + "/bin";
        make_dir(bin);
        run_request request;
        request.program = session().wine;
        request.args = {session().win_build + "/zelk.exe"};
        request.dir = game.game;
        request.stdin_bytes = "1\n";
        request.timeout_seconds = 60;
        request.env = {{"WINEPREFIX", session().prefix}, {"WINEDEBUG", "-all"}, {"ZELK_DOSBOX", ""}};
        if (place == "PATH") {
            make_symlink(session().dosbox, bin + "/dosbox.exe");
            request.env.emplace_back("WINEPATH", z_drive_path(bin));
        } else if (place == "beside zelk.exe") {
            install_windows_program(session(), "zelk.exe", bin, "zelk.exe");
            make_symlink(session().dosbox, bin + "/dosbox.exe");
            request.args = {bin + "/zelk.exe"};
        } else {
            make_symlink(session().dosbox, game.at("dosbox.exe"));
        }
        const run_result result = run_program(request);
        EXPECT_EQ(result.status, 0) << unix_lines(without_wine_notes(result.err));
        EXPECT_EQ(dos_log(game), std::vector<std::string>{" . -load " + dos_path("m", "p.deh")});
    }
}

TEST_F(WineDos, LeftoversAreRemovedWithoutFollowingALink) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh"});
    const std::string outside = game.root + "/outside";
    make_dir(outside);
    write_file(outside + "/KEEP.TXT", "keep\n");
    // Two scratch folders of killed runs: a plain one, and one holding links out of it
    // beside its own files, one of them read-only.
    make_dir(game.at("zelk_dir"));
    const std::string plain = game.at("zelk_dir/.zelk-dos-aaaaaa");
    const std::string linked = game.at("zelk_dir/.zelk-dos-bbbbbb");
    make_dir(plain);
    write_file(plain + "/LOOP.BAT", "x");
    make_dir(linked);
    make_dir(linked + "/OUT");
    write_file(linked + "/OUT/O1.TXT", "x");
    write_file(linked + "/R1.TXT", "x", 0444);
    make_symlink(outside, linked + "/folder");
    make_symlink(outside + "/KEEP.TXT", linked + "/file");

    const dos_outcome run = run_windows_zelk(game, {});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(list_dir(outside), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(read_file(outside + "/KEEP.TXT").value_or("<none>"), "keep\n");
    EXPECT_FALSE(path_exists(plain));
    // Wine names what a link leads to in place of the link, so ZELK cannot tell it from
    // what it leads to and leaves the links, and so their folder (Windows shows a link as
    // a reparse point, which goes as a link).
    EXPECT_EQ(list_dir(linked), (std::vector<std::string>{"file", "folder"}));
}

// Wine turns SIGINT into the console's Ctrl-C event, as a Ctrl-C in a console gives it.
TEST_F(WineDos, CtrlCMidLineEndsDosboxAndTheScratchFolderThenZelkAsCtrlCWould) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"p.deh"});
    set_dos_rules(game, {{1, "H"}});
    make_dir(game.at("zelk_dir"));
    const int zelk = start_mid_line(game);
    ASSERT_GT(zelk, 0);
    ASSERT_EQ(dos_log(game).size(), 1u);
    ASSERT_EQ(scratch_folders_in(game.at("zelk_dir")).size(), 1u);

    kill(zelk, SIGINT);
    int status = 0;
    bool reaped = false;
    const auto sent = std::chrono::steady_clock::now();
    while (!(reaped = waitpid(zelk, &status, WNOHANG) == zelk) &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) kill_started(zelk);
    ASSERT_TRUE(reaped) << "zelk.exe still ran 10 s after Ctrl-C";
    // STATUS_CONTROL_C_EXIT, 0xC000013A, of which the host sees the low byte.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << "status " << status;
    EXPECT_TRUE(dosbox_gone_within(game, 3));
    EXPECT_EQ(scratch_folders_in(game.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_EQ(list_dir(game.at("zelk_dir")), std::vector<std::string>{".zelk-lock"});
}

TEST_F(WineDos, NameThatIsNotEightThreeIsRefusedBeforeTheFirstLineKeepingTheEarlierWad) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    put_dos_game(game, true, "m", {"a.wad", "b.wad"});
    const dos_outcome first = run_windows_zelk(game, {});
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    const std::string earlier = read_file(game.at("zelk_dir/ZELKMOD.WAD")).value_or("<none>");
    ASSERT_EQ(earlier, "a.wad\nb.wad\nAPPEND\n");

    write_file(game.at("m/ninechars.wad"), "ninechars.wad\n");
    const dos_outcome windows = run_windows_zelk(game, {});
    EXPECT_NE(windows.result.err.find("deusf.exe: cannot run in DOSBox: ninechars.wad is not a DOS 8.3 name\n"),
              std::string::npos)
        << windows.result.err;
    EXPECT_EQ(windows.result.status, 2);
    // Refused before the copy: no new call, and the earlier WAD is still there.
    EXPECT_EQ(windows.log, first.log);
    EXPECT_EQ(read_file(game.at("zelk_dir/ZELKMOD.WAD")).value_or("<none>"), earlier);

    if (!linux_dosbox_here()) return;
    scratch_dir linux_game;
    put_dos_game(linux_game, true, "m", {"a.wad", "b.wad"});
    run_linux_zelk(linux_game, {});
    write_file(linux_game.at("m/ninechars.wad"), "ninechars.wad\n");
    expect_same(windows, run_linux_zelk(linux_game, {}));
}

}  // namespace
