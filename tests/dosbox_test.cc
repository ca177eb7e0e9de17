// DOS tools run through DOSBox: whole runs, errorlevels, refusals, time limits and signals.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "dos_game.h"
#include "dosbox.h"
#include "e2e_game.h"
#include "live_zelk.h"
#include "messages.h"
#include "platform.h"
#include "scratch.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;

// --- Whole runs with the DOS stand-in in DOSBox ----------------------------------------

// After an earlier run, in DOSBox: DOOMHACK.EXE of that run was moved aside on the host
// while DOSBox ran, so DOS DeHackEd made a new one from DOOM2.EXE; the failed join puts the
// earlier merged WAD back.
TEST(DosTools, EarlierRunsFilesInDosbox) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    write_file(scratch.at("DOOMHACK.EXE"), "GAME\nSTALE\n");
    make_dir(scratch.at("zelk_dir"), 0700);
    write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "old wad\n");
    set_dos_rules(scratch, {{2, "5"}});  // the join

    const run_result result = run_dos_zelk(scratch, {}, private_home_and_tmp(scratch));
    EXPECT_EQ(result.err, JOIN_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD") + not_made_line(false, true, true));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_file(scratch.at("DOOMHACK.EXE")), std::string("GAME\np.deh\n"));
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
              (std::vector<std::pair<std::string, std::string>>{{"ZELKMOD.EXE", "GAME\np.deh\n"},
                                                                {"ZELKMOD.WAD", "old wad\n"}}));
    EXPECT_FALSE(path_exists(scratch.at("DOOMHACK.EXE.zelk-earlier")));
}

TEST(DosTools, WholeRunLeavesOutputsTailsAndToolOutputInOrder) {
    REQUIRE_DOSBOX();
    // Lower-case host names, which the lines carry in upper case; three patches whose path
    // texts (21 characters) need two DeHackEd lines.
    dos_run dos(true, "mymod",
                {"patch001.deh", "patch002.deh", "patch003.deh", "one.wad", "two.wad", "three.wad"});
    ASSERT_EQ(dos_path("mymod", "patch001.deh").size(), 21u);
    const std::vector<std::string> patches = listed_with_extension(dos.scratch.at("mymod"), ".DEH");
    const std::vector<std::string> wads = listed_with_extension(dos.scratch.at("mymod"), ".WAD");
    ASSERT_EQ(wads.size(), 3u);

    const run_result result = dos.run({"-c"});

    std::vector<std::string> tails;
    std::string out = menu_screen({"mymod"}, 0);
    std::string exe = "GAME\n";
    std::string wad = wads[0] + "\n";
    ASSERT_EQ(patches.size(), 3u);
    tails.push_back(" . -load " + dos_path("mymod", patches[0]) + " " + dos_path("mymod", patches[1]));
    out += said("dehacked", tails.back());
    tails.push_back(" . -load " + dos_path("mymod", patches[2]));
    out += said("dehacked", tails.back());
    for (const std::string& patch : patches) exe += patch + "\n";
    for (size_t i = 1; i < wads.size(); ++i) {
        tails.push_back(" -join zelk_dir\\mymod.WAD " + dos_path("mymod", wads[i]));
        out += said("deusf", tails.back());
        wad += wads[i] + "\n";
    }
    tails.push_back(" -append zelk_dir\\mymod.WAD");
    out += said("deusf", tails.back()) + closing_line("mymod");

    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dos_log(dos.scratch), tails);
    EXPECT_EQ(folder_contents(dos.scratch.at("zelk_dir")),
              (contents{{"mymod.EXE", exe}, {"mymod.WAD", wad + "APPEND\n"}}));
    // The second DeHackEd line added to what the first one made.
    EXPECT_EQ(read_file(dos.scratch.at("DOOMHACK.EXE")), exe);
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
}

// The DOS stand-in's call n ends with an errorlevel; the mod has one patch and two WADs,
// so call 1 is DeHackEd, call 2 the join and call 3 the append.
struct errorlevel_case {
    int call;
    std::string status;
};

void PrintTo(const errorlevel_case& c, std::ostream* os) { *os << "call " << c.call << " gives " << c.status; }

class DosErrorlevels : public testing::TestWithParam<errorlevel_case> {};


// Game directories wherever people keep them, on the DOS route: DOSBox mounts the game
// directory as C:, so the lines hold C:\ paths and the location never counts.
class DosGamePlaces : public testing::TestWithParam<game_place> {};

TEST_P(DosGamePlaces, BuildAnEightThreeMod) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    const std::string game = scratch.root + "/" + GetParam().below;
    put_scythe2_game(game, "scythe2", DOS_STANDIN);
    run_request request = zelk_request(scratch, {"-c"}, "1\n", private_home_and_tmp(scratch));
    request.dir = game;
    request.timeout_seconds = 120;
    const run_result result = run_program(request);

    EXPECT_EQ(result.out, menu_screen({"scythe2"}, 0) +
                              said("dehacked", " . -load C:\\scythe2\\SCYTHE2.DEH") +
                              said("deusf", " -join zelk_dir\\scythe2.WAD C:\\scythe2\\SCYTHE2.WAD") +
                              said("deusf", " -append zelk_dir\\scythe2.WAD") + closing_line("scythe2"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(game + "/zelk_dir/scythe2.WAD"), std::string("sc2bonus.wad\nscythe2.wad\nAPPEND\n"));
    EXPECT_EQ(list_dir(game + "/zelk_dir"), (std::vector<std::string>{"scythe2.EXE", "scythe2.WAD"}));
    EXPECT_EQ(dosbox_processes_in(game), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(DosTools, DosGamePlaces, testing::ValuesIn(game_places()),
                         [](const testing::TestParamInfo<game_place>& info) {
                             return "Place" + std::to_string(info.index);
                         });

TEST_P(DosErrorlevels, ComeBackExactlyAndEndTheirMerge) {
    REQUIRE_DOSBOX();
    const errorlevel_case c = GetParam();
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"}, {{c.call, c.status}});
    const std::vector<std::string> wads = listed_with_extension(dos.scratch.at("m"), ".WAD");
    ASSERT_EQ(wads.size(), 2u);

    const run_result result = dos.run();

    const std::string lines[] = {
        "dehacked.exe . -load " + dos_path("m", "p.deh") + " ",
        "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + dos_path("m", wads[1]) + "\n",
        "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n"};
    const std::string tails[] = {" . -load " + dos_path("m", "p.deh"),
                                 " -join zelk_dir\\ZELKMOD.WAD " + dos_path("m", wads[1]),
                                 " -append zelk_dir\\ZELKMOD.WAD"};
    const std::string tools[] = {"dehacked", "deusf", "deusf"};
    const std::string messages[] = {PATCH_ERROR, JOIN_ERROR, APPEND_ERROR};
    const size_t failing = static_cast<size_t>(c.call - 1);

    // A failing DeHackEd line leaves the WAD merge to run; a failing join ends it.
    std::string out = menu_screen({"m"}, 0);
    std::vector<std::string> logged;
    for (size_t i = 0; i < 3; ++i) {
        if (i == 2 && failing == 1) break;
        logged.push_back(tails[i]);
        out += said(tools[i], tails[i]);
        if (i == failing) out += command_failed(lines[i], c.status);
    }
    contents outputs;
    if (failing != 0) outputs.emplace_back("ZELKMOD.EXE", "GAME\np.deh\n");
    outputs.emplace_back("ZELKMOD.WAD", wads[0] + "\n" + (failing != 1 ? wads[1] + "\n" : "") +
                                            (failing == 0 ? "APPEND\n" : ""));

    // DOS gives 255 also for a program it could not start, and so says the line before.
    const std::string why = c.status == "255" ? "deusf.exe: " + NOT_STARTED : "";
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, why + messages[failing] + not_made_line(failing == 0, failing != 0, true));
    EXPECT_EQ(result.status, 2);  // a step failed
    EXPECT_EQ(dos_log(dos.scratch), logged);
    EXPECT_EQ(folder_contents(dos.scratch.at("zelk_dir")), outputs);
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OneLineFails, DosErrorlevels,
                         testing::Values(errorlevel_case{1, "1"}, errorlevel_case{2, "7"},
                                         errorlevel_case{1, "10"}, errorlevel_case{3, "99"},
                                         errorlevel_case{2, "100"}, errorlevel_case{1, "128"},
                                         errorlevel_case{3, "200"}, errorlevel_case{2, "254"},
                                         errorlevel_case{3, "255"}),
                         [](const testing::TestParamInfo<errorlevel_case>& info) {
                             return "Call" + std::to_string(info.param.call) + "Gives" +
                                    info.param.status;
                         });

TEST(DosTools, ProgramThatNeverReturnsIsStoppedAtTheTimeLimit) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh"}, {{1, "H"}});
    dos.env.emplace_back("ZELK_DOS_TIMEOUT", "4");

    const run_result result = dos.run();

    const std::string line = "dehacked.exe . -load " + dos_path("m", "p.deh") + " ";
    // What it wrote before it hung still shows.
    EXPECT_EQ(result.out, menu_screen({"m"}, 0) + said("dehacked", " . -load " + dos_path("m", "p.deh")) +
                              command_failed(line, -1));
    EXPECT_EQ(result.err,
              "dehacked.exe: the DOS program did not end within 4 seconds; DOSBox was stopped\n" +
                  PATCH_ERROR + not_made_line(true, false));
    EXPECT_EQ(result.status, 2);  // a step failed
    EXPECT_EQ(list_dir(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
}

// --- One DOSBox for a whole run ------------------------------------------------------------

// One run of a mod "m" in a fresh game directory with the DOS stand-ins, in create mode.
struct route_run {
    run_result result;  // out and err with the scratch root's DOS path as <ROOT>
    std::vector<std::string> log;
    contents outputs;
    size_t starts;      // how many times DOSBox was started
};

std::string with_root_hidden(std::string text, const std::string& root) {
    for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<ROOT>");
    return text;
}

// per_line: ZELK_DOS_SESSION=line, one DOSBox for every line; else one for the whole run.
route_run run_route(bool per_line, const std::vector<std::string>& files,
                    const std::vector<std::pair<int, std::string>>& rules) {
    dos_run dos(true, "m", files, rules);
    dos.env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(dos.scratch));
    dos.env.emplace_back("ZELK_DOS_SESSION", per_line ? "line" : "Run");

    route_run run;
    run.result = dos.run({"-c"});
    const std::string root = dos_text(real_path(dos.scratch.root));
    run.result.out = with_root_hidden(run.result.out, root);
    run.result.err = with_root_hidden(run.result.err, root);
    run.log = dos_log(dos.scratch);
    run.outputs = folder_contents(dos.scratch.at("zelk_dir"));
    run.starts = dosbox_starts(dos.scratch);
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
    return run;
}

// The same mod through both routes: everything but the number of DOSBox starts agrees.
// Gives the run with one DOSBox for the run.
route_run expect_routes_agree(const std::vector<std::string>& files,
                              const std::vector<std::pair<int, std::string>>& rules,
                              size_t line_starts, size_t run_starts) {
    const route_run alone = run_route(true, files, rules);
    const route_run shared = run_route(false, files, rules);
    EXPECT_EQ(shared.result.out, alone.result.out);
    EXPECT_EQ(shared.result.err, alone.result.err);
    EXPECT_EQ(shared.result.status, alone.result.status);
    EXPECT_EQ(shared.log, alone.log);
    EXPECT_EQ(shared.outputs, alone.outputs);
    EXPECT_EQ(alone.starts, line_starts);
    EXPECT_EQ(shared.starts, run_starts);
    return shared;
}

// A clean run of the mod "m" in create mode, one patch p.deh and WADs wFIRST.wad to
// wLAST.wad, in one DOSBox for the run or one a line; the rows of a DOSBox a line take the
// twenty WADs in parts, so that they run side by side.
struct wads_case {
    bool per_line;
    int first;
    int last;
};

void PrintTo(const wads_case& c, std::ostream* os) {
    *os << (c.per_line ? "one DOSBox a line" : "one DOSBox") << " for w" << c.first << " to w" << c.last;
}

class TwentyWads : public testing::TestWithParam<wads_case> {};

// Both kinds of session are held to the same lines, output and files, the ones the DOS
// stand-in gives for each line alone; they differ only in the number of DOSBox starts.
TEST_P(TwentyWads, GiveInOneDosboxWhatOneDosboxALineGives) {
    REQUIRE_DOSBOX();
    const wads_case c = GetParam();
    std::vector<std::string> files = {"p.deh"};
    for (int i = c.first; i <= c.last; ++i) files.push_back("w" + std::to_string(100 + i).substr(1) + ".wad");
    const route_run run = run_route(c.per_line, files, {});

    std::vector<std::string> tails = {" . -load " + dos_path("m", "p.deh")};
    std::string wad = files[1] + "\n";
    for (size_t i = 2; i < files.size(); ++i) {
        tails.push_back(" -join zelk_dir\\m.WAD " + dos_path("m", files[i]));
        wad += files[i] + "\n";
    }
    tails.push_back(" -append zelk_dir\\m.WAD");
    std::string out = menu_screen({"m"}, 0);
    for (size_t i = 0; i < tails.size(); ++i) out += said(i == 0 ? "dehacked" : "deusf", tails[i]);
    EXPECT_EQ(run.result.out, out + closing_line("m"));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.log, tails);
    EXPECT_EQ(run.outputs, (contents{{"m.EXE", "GAME\np.deh\n"}, {"m.WAD", wad + "APPEND\n"}}));
    // One DeHackEd line, the joins and the append: a start for each, or one for the whole run.
    EXPECT_EQ(run.starts, c.per_line ? tails.size() : 1u);
}

INSTANTIATE_TEST_SUITE_P(DosSessions, TwentyWads,
                         testing::Values(wads_case{false, 1, 20}, wads_case{true, 1, 5}, wads_case{true, 6, 10},
                                         wads_case{true, 11, 15}, wads_case{true, 16, 20}),
                         [](const testing::TestParamInfo<wads_case>& info) {
                             return std::string(info.param.per_line ? "OneDosboxALine" : "OneDosbox") + "W" +
                                    std::to_string(info.param.first) + "To" + std::to_string(info.param.last);
                         });

// A line that fails in one DOSBox for the run: the same as with one DOSBox a line.
struct failing_line_case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::pair<int, std::string>> rules;
    size_t line_starts;
    size_t run_starts;
};

void PrintTo(const failing_line_case& c, std::ostream* os) { *os << c.name; }

class FailingLine : public testing::TestWithParam<failing_line_case> {};

TEST_P(FailingLine, EndsItsStepAsItWouldAlone) {
    REQUIRE_DOSBOX();
    const failing_line_case& c = GetParam();
    const route_run shared = expect_routes_agree(c.files, c.rules, c.line_starts, c.run_starts);
    EXPECT_EQ(shared.result.status, 2);
    if (c.line_starts == 0) {
        EXPECT_NE(shared.result.err.find("ninechars.wad is not a DOS 8.3 name"), std::string::npos);
        EXPECT_EQ(shared.outputs, contents{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    DosSessions, FailingLine,
    testing::Values(
        // Call 1 is DeHackEd; calls 2 to 4 are the first joins, and no later line runs.
        failing_line_case{"JoinInTheMiddleGives7", {"p.deh", "a.wad", "b.wad", "c.wad", "d.wad", "e.wad"},
                          {{4, "7"}}, 4, 1},
        // Seven path texts of 17 characters: three, three and one to a DeHackEd line.
        failing_line_case{"SecondOfThreeDehackedBatchesGives1",
                          {"patch001.deh", "patch002.deh", "patch003.deh", "patch004.deh", "patch005.deh",
                           "patch006.deh", "patch007.deh", "a.wad", "b.wad"},
                          {{2, "1"}}, 4, 1},
        // The WAD step still runs, in the same DOSBox.
        failing_line_case{"PatchLineFails", {"p.deh", "a.wad", "b.wad"}, {{1, "3"}}, 3, 1},
        // Refused before the copy: the WAD step starts no DOSBox at all.
        failing_line_case{"LaterWadThatIsNoDos83Name", {"a.wad", "b.wad", "c.wad", "ninechars.wad"}, {}, 0, 0}),
    [](const testing::TestParamInfo<failing_line_case>& info) { return std::string(info.param.name); });

// A DOS line's output reaches stdout when the line ends, before the next one has ended:
// here the next one never does, and zelk is looked at while it waits.
TEST(DosSessions, EachLinesOutputShowsAsItEnds) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"}, {{2, "H"}});
    const std::string log = dos.scratch.root + "/standin.log";
    setenv("ZELK_DOS_TIMEOUT", "20", 1);
    live_zelk run;
    ASSERT_TRUE(start_live(&run, dos.scratch, {}));
    ASSERT_TRUE(read_live(&run, "[1-1] "));
    ASSERT_EQ(write(run.in, "1\n", 2), 2);
    EXPECT_TRUE(read_live(&run, said("dehacked", " . -load " + dos_path("m", "p.deh"))));
    // The join hangs: the first line's output came while zelk still waits.
    EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0);
    for (int i = 0; i < 400 && dos_log(dos.scratch).size() < 2; ++i) usleep(50000);
    EXPECT_EQ(dos_log(dos.scratch).size(), 2u);
    kill(run.pid, SIGTERM);
    const run_result result = finish_live(&run, "");
    unsetenv("ZELK_DOS_TIMEOUT");
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
    for (const std::string& name : list_dir(dos.scratch.at("zelk_dir"))) EXPECT_NE(name.rfind(".zelk-dos-", 0), 0u) << name;
}

// A hang in the last of four lines costs one time limit, not four; the DOSBox stopped at it
// is gone, and a later DOS line of the same run starts a new one.
TEST(DosSessions, TimeLimitHoldsForEachLineAndALaterLineGetsANewDosbox) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"a.wad", "b.wad", "c.wad"}, {{3, "H"}});
    dos.env.emplace_back("ZELK_DOS_TIMEOUT", "3");
    dos.env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(dos.scratch));
    const auto started = std::chrono::steady_clock::now();
    const run_result result = dos.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "deusf.exe: the DOS program did not end within 3 seconds; DOSBox was stopped\n" +
                              APPEND_ERROR + not_made_line(false, true));
    EXPECT_LT(seconds, 3 + 3.0) << "stopped after one limit and a short grace, not after one per line";
    EXPECT_EQ(dosbox_starts(dos.scratch), 1u);
    EXPECT_EQ(list_dir(dos.scratch.at("zelk_dir")), std::vector<std::string>{"ZELKMOD.WAD"});
}

// --- Signals ----------------------------------------------------------------------------

// A dosbox that is the real one, after noting its pid and arranging for the signal to
// reach zelk, its parent, a second and a half later (while the DOS line hangs).
std::string put_signalling_dosbox(const scratch_dir& scratch, const std::string& signal_name) {
    return put_fake_dosbox(scratch, "dosbox",
                           "echo $$ > '" + scratch.root + "/dosbox.pid'\n" +
                               (signal_name.empty() ? "" : "(sleep 1.5; kill -" + signal_name + " $PPID) &\n") +
                               "exec " + DOSBOX + " \"$@\"\n");
}

struct ending_signal {
    const char* name;
    int number;
};

void PrintTo(const ending_signal& c, std::ostream* os) { *os << "SIG" << c.name; }

// Signals that end zelk in the middle of a DOS line in a real DOSBox: DOSBox goes too (even
// after SIGKILL, through its parent-death signal), and no scratch folder outlives the next run.
class EndingSignal : public testing::TestWithParam<ending_signal> {};

TEST_P(EndingSignal, LeavesNothingOfDosboxBehindZelk) {
    REQUIRE_DOSBOX();
    const ending_signal r = GetParam();
    dos_run dos(true, "m", {"p.deh", "a.wad"}, {{1, "H"}});
    dos.env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(dos.scratch, r.name));

    const run_result result = dos.run();

    EXPECT_EQ(result.signal, r.number);
    const std::optional<std::string> pid = read_file(dos.scratch.root + "/dosbox.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(gone_within(std::stoi(*pid), 5));
    if (r.number != SIGKILL) {
        EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
    }
    // The next run removes what a killed one left, and leaves nothing itself.
    set_dos_rules(dos.scratch, {});
    dos.env.back().second = put_signalling_dosbox(dos.scratch, "");
    const run_result next = dos.run();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DosSignals, EndingSignal,
                         testing::Values(ending_signal{"QUIT", SIGQUIT}, ending_signal{"USR1", SIGUSR1},
                                         ending_signal{"ALRM", SIGALRM}, ending_signal{"PIPE", SIGPIPE},
                                         ending_signal{"KILL", SIGKILL}),
                         [](const testing::TestParamInfo<ending_signal>& info) {
                             return std::string("Sig") + info.param.name;
                         });

// Under nohup, SIGHUP is ignored: it neither ends the run nor DOSBox, which keeps to the
// line until the time limit stops it.
TEST(DosSignals, IgnoredSignalStaysIgnored) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh"}, {{1, "H"}});
    dos.env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(dos.scratch, "HUP"));
    dos.env.emplace_back("ZELK_DOS_TIMEOUT", "4");
    run_request request = zelk_request(dos.scratch, {}, "1\n", dos.env);
    request.args.insert(request.args.begin(), request.program);
    request.program = "/usr/bin/nohup";
    request.timeout_seconds = 60;

    const run_result result = run_program(request);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "dehacked.exe: the DOS program did not end within 4 seconds; DOSBox was stopped\n" +
                              PATCH_ERROR + not_made_line(true, false));
    EXPECT_EQ(list_dir(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
}

// zelk | head: the output of a line that finds the pipe closed ends the run with SIGPIPE,
// DOSBox and the scratch folder with it, before the next line runs.
TEST(DosSignals, ClosedPipeWhileRelayingEndsTheRunCleanly) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"});
    dos.env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(dos.scratch, ""));
    run_request request = zelk_request(dos.scratch, {}, "1\n", dos.env);
    const size_t menu = menu_screen({"m"}, 0).size();
    request.args = {"-c", "set -o pipefail; '" + request.program + "' | head -c " + std::to_string(menu + 1) + " >/dev/null"};
    request.program = "/bin/bash";
    request.timeout_seconds = 60;

    const run_result result = run_program(request);

    EXPECT_EQ(result.status, 128 + SIGPIPE);
    EXPECT_EQ(dos_log(dos.scratch).size(), 2u);  // DeHackEd and the join; the append never ran
    const std::optional<std::string> pid = read_file(dos.scratch.root + "/dosbox.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(gone_within(std::stoi(*pid), 5));
    EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
}

// zelk | a reader that takes nothing: a signal that comes while a line's output waits for
// room in the pipe ends the run as that signal, DOSBox and the scratch folder with it.
TEST(DosSignals, SignalWhileOutputWaitsForAFullPipe) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh"}, {{1, "L"}});  // a hundred kilobytes, more than a pipe holds
    dos.env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(dos.scratch, "dosbox",
                                                    "echo $$ > '" + dos.scratch.root + "/dosbox.pid'\n" +
                                                        "(sleep 3; kill -TERM $PPID) &\nexec " + DOSBOX +
                                                        " \"$@\"\n"));
    run_request request = zelk_request(dos.scratch, {}, "1\n", dos.env);
    const std::string status_file = dos.scratch.root + "/zelk.status";
    // Without the signal seen, zelk would wait until sleep ends and then meet SIGPIPE.
    request.args = {"-c", "{ '" + request.program + "'; echo $? > '" + status_file + "'; } | sleep 6"};
    request.program = "/bin/bash";
    request.timeout_seconds = 60;

    run_program(request);

    EXPECT_EQ(read_file(status_file), std::to_string(128 + SIGTERM) + "\n");
    const std::optional<std::string> pid = read_file(dos.scratch.root + "/dosbox.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_gone(std::stoi(*pid)));
    EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
}

// A TMPDIR too long for DOSBox to mount does not matter in a game directory.
TEST(DosTools, LongTmpdirDoesNotMatter) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"});
    std::string deep = dos.scratch.root + "/tmp";
    while (deep.size() < 250) deep += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    dos.env.emplace_back("TMPDIR", deep);
    const run_result result = dos.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_dir(deep), std::vector<std::string>{});
}

// The patch line hangs and is stopped; the WAD step of the same run gets a new DOSBox.
TEST(DosSessions, StepAfterALineStoppedAtTheLimitRunsInANewDosbox) {
    REQUIRE_DOSBOX();
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"}, {{1, "H"}});
    dos.env.emplace_back("ZELK_DOS_TIMEOUT", "2");
    dos.env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(dos.scratch));
    const run_result result = dos.run();
    const std::vector<std::string> wads = listed_with_extension(dos.scratch.at("m"), ".WAD");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "dehacked.exe: the DOS program did not end within 2 seconds; DOSBox was stopped\n" +
                              PATCH_ERROR + not_made_line(true, false, true));
    EXPECT_EQ(dosbox_starts(dos.scratch), 2u);
    EXPECT_EQ(dos_log(dos.scratch).size(), 3u);
    EXPECT_EQ(folder_contents(dos.scratch.at("zelk_dir")),
              (contents{{"ZELKMOD.WAD", wads[0] + "\n" + wads[1] + "\nAPPEND\n"}}));
}

// --- DOS lines run in this process -----------------------------------------------------------

using DosboxRunner = dosbox_lines;

TEST_F(DosboxRunner, LinesOfASessionShareOneDosboxAndStartFromTheRootOfC) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "mymod", {"a.deh", "b.wad"});
    make_dir(scratch_.at("zelk_dir"));
    write_file(scratch_.at("T.WAD"), "T\n");
    // A tool that leaves DOS in another folder of C: (C:\ZELK_DIR) and on drive D:.
    // mov ah,3Bh; mov dx,111h; int 21h; mov ah,0Eh; mov dl,3; int 21h; mov ax,4C00h; int 21h
    const unsigned char wander[] = {0xB4, 0x3B, 0xBA, 0x11, 0x01, 0xCD, 0x21, 0xB4, 0x0E, 0xB2, 0x03,
                                    0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
    write_file(scratch_.at("wander.com"), std::string(reinterpret_cast<const char*>(wander), sizeof wander) + "ZELK_DIR" +
                                              std::string(1, '\0'));
    setenv("ZELK_DOSBOX", put_counting_dosbox(scratch_).c_str(), 1);
    set_dos_rules(scratch_, {{3, "7"}});
    const struct {
        std::string line;
        int status;
        std::string out;
    } rows[] = {
        {"dehacked.exe . -load C:\\MYMOD\\A.DEH ", 0, said("dehacked", " . -load C:\\MYMOD\\A.DEH")},
        {"wander.com\n", 0, ""},
        {"DEUSF.EXE -join T.WAD \\mymod\\B.WAD\n", 0, said("deusf", " -join T.WAD \\mymod\\B.WAD")},
        {"wander.com", 0, ""},
        {"deusf.exe -append T.WAD\n", 7, said("deusf", " -append T.WAD")},
        {"deusf.exe -append c:\\T.WAD\n", 0, said("deusf", " -append c:\\T.WAD")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const outcome o = run(r.line);
        EXPECT_EQ(o.status, r.status);
        EXPECT_EQ(o.output.out, r.out);
        EXPECT_EQ(o.output.err, "");
    }
    EXPECT_EQ(dos_log(scratch_), (std::vector<std::string>{" . -load C:\\MYMOD\\A.DEH", " -join T.WAD \\mymod\\B.WAD",
                                                           " -append T.WAD", " -append c:\\T.WAD"}));
    EXPECT_EQ(read_file(scratch_.at("DOOMHACK.EXE")), "GAME\na.deh\n");
    EXPECT_EQ(read_file(scratch_.at("T.WAD")), "T\nb.wad\nAPPEND\n");
    EXPECT_EQ(dosbox_starts(scratch_), 1u);
    EXPECT_TRUE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders().size(), 1u);
    dosbox_end_session(&session_);
    EXPECT_FALSE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

// A program that DOS cannot load leaves the errorlevel as it was; the line fails all the same.
TEST_F(DosboxRunner, ProgramThatDosCannotStartFails) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "m", {"a.deh"});
    // An .EXE whose header asks for more memory than DOS has.
    std::string big = std::string("MZ\x40\x00\x01\x00\x00\x00\x02\x00\xff\xff\xff\xff\x00\x00\x00\x01", 18);
    big += std::string(32 - big.size(), '\0') + std::string("\xb8\x00\x4c\xcd\x21", 5);
    write_file(scratch_.at("big.exe"), big);
    write_file(scratch_.at("empty.com"), "");
    set_mode(scratch_.at("empty.com"), 0755);
    const outcome fine = run("dehacked.exe . -load C:\\M\\A.DEH");
    EXPECT_EQ(fine.status, 0);
    const outcome o = run("big.exe");
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.output.out, "");
    EXPECT_EQ(o.output.err, "big.exe: " + NOT_STARTED);
    // A program that removes a file of the scratch drive D: (the one that sets the
    // errorlevel before each line) and ends with 0 does not make the next line pass.
    const std::string name = "D:\\ZELKRC.COM";
    write_file(scratch_.at("wiper.com"),
               std::string("\xb4\x41\xba\x0c\x01\xcd\x21\xb8\x00\x4c\xcd\x21", 12) + name + std::string(1, '\0'));
    EXPECT_EQ(run("wiper.com").status, 0);
    const outcome after = run("big.exe");
    EXPECT_EQ(after.status, 255);
    EXPECT_EQ(after.output.err, "big.exe: " + NOT_STARTED);
    // An empty file is no DOS program, nor one of the host.
    output_capture capture;
    const int status = platform_run("empty.com");
    const captured empty = capture.finish();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(empty.err, "empty.com: cannot start program: Exec format error\n");
}

TEST_F(DosboxRunner, LineStoppedAtTheLimitEndsItsDosboxAndTheNextStartsAnother) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    setenv("ZELK_DOSBOX", put_counting_dosbox(scratch_).c_str(), 1);
    setenv("ZELK_DOS_TIMEOUT", "2", 1);
    set_dos_rules(scratch_, {{2, "H"}});
    EXPECT_EQ(run("dehacked.exe . -load C:\\M\\A.DEH").status, 0);
    const outcome hung = run("dehacked.exe . -load C:\\M\\A.DEH");
    EXPECT_EQ(hung.status, -1);
    EXPECT_EQ(hung.output.err, "dehacked.exe: the DOS program did not end within 2 seconds; DOSBox was stopped\n");
    EXPECT_FALSE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    const outcome later = run("dehacked.exe . -load C:\\M\\A.DEH");
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.output.err, "");
    EXPECT_EQ(dosbox_starts(scratch_), 2u);
    EXPECT_EQ(dos_log(scratch_).size(), 3u);
}

// ZELK_DOS_SESSION=line, and a line run with no session: a DOSBox for that line alone.
TEST_F(DosboxRunner, OneDosboxALineWhenAskedOrWithoutASession) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    setenv("ZELK_DOSBOX", put_counting_dosbox(scratch_).c_str(), 1);
    EXPECT_EQ(run("dehacked.exe . -load C:\\M\\A.DEH", false).status, 0);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    setenv("ZELK_DOS_SESSION", "LINE", 1);
    EXPECT_EQ(run("dehacked.exe . -load C:\\M\\A.DEH").status, 0);
    EXPECT_FALSE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(dosbox_starts(scratch_), 2u);
}

// Outside a game directory (no output folder) the scratch folder goes under TMPDIR, which
// DOSBox cannot mount when it is long; in a game directory TMPDIR's length does not matter.
TEST_F(DosboxRunner, ScratchFolderInTheOutputFolderElseUnderAShortTmpdir) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "m", {"a.deh"});
    std::string deep = scratch_.root + "/tmp";
    while (deep.size() < 240) deep += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    setenv("TMPDIR", deep.c_str(), 1);
    const std::string line = "dehacked.exe . -load C:\\M\\A.DEH";
    const outcome refused = run(line);
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(refused.output.err.rfind("dehacked.exe: cannot run in DOSBox: DOSBox cannot mount the scratch folder " + deep + "/zelk-dos-", 0), 0u)
        << refused.output.err;
    EXPECT_NE(refused.output.err.find(": set TMPDIR to a short folder\n"), std::string::npos) << refused.output.err;
    setenv("TMPDIR", "/nonexistent", 1);
    EXPECT_EQ(run(line).output.err,
              "dehacked.exe: cannot run in DOSBox: cannot make a scratch folder /nonexistent/zelk-dos-XXXXXX: No such file or directory\n");
    make_dir(scratch_.at("zelk_dir"));
    setenv("TMPDIR", deep.c_str(), 1);
    const outcome fine = run(line);
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.output.err, "");
    dosbox_end_session(&session_);
    EXPECT_EQ(list_dir(deep), std::vector<std::string>{});
}

// A game directory deeper than DOSBox mounts by its path: DOSBox gets only short relative paths.
TEST_F(DosboxRunner, DeepGameDirectoryWorks) {
    REQUIRE_DOSBOX();
    std::string deep = scratch_.game;
    while (deep.size() < 260) deep += "/a game folder with a long name";
    ASSERT_TRUE(std::filesystem::create_directories(deep + "/zelk_dir"));
    ASSERT_EQ(chdir(deep.c_str()), 0);
    install_dos_standin(scratch_, "deep.com");
    std::filesystem::rename(scratch_.at("deep.com"), deep + "/dehacked.exe");
    write_file(deep + "/DOOM2.EXE", "GAME\n");
    make_dir(deep + "/m");
    write_file(deep + "/m/a.deh", "a.deh\n");
    const outcome o = run("dehacked.exe . -load C:\\M\\A.DEH");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output.out, said("dehacked", " . -load C:\\M\\A.DEH"));
    EXPECT_EQ(o.output.err, "");
    EXPECT_EQ(read_file(deep + "/DOOMHACK.EXE"), "GAME\na.deh\n");
    dosbox_end_session(&session_);
    EXPECT_EQ(list_dir(deep + "/zelk_dir"), std::vector<std::string>{});
}

}  // namespace
