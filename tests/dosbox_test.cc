// DOS tools run through DOSBox: whole runs, errorlevels, refusals, time limits and signals.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

using env_list = std::vector<std::pair<std::string, std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

// A file that is a DOS program to ZELK but is never meant to reach a real DOSBox.
const std::string DOS_STUB = "MZ stub\n";

// The line after a DOS line that gave errorlevel 255, after the program's name.
const std::string NOT_STARTED = "DOS gave errorlevel 255, as it does when it could not start the program\n";

// A game directory with dehacked.exe and deusf.exe as DOS programs (the DOS stand-in, or
// DOS_STUB for runs that never reach DOSBox) and one mod folder holding files, each with
// its own name and "\n" as its bytes.
void put_dos_game(const scratch_dir& scratch, bool standin, const std::string& mod,
                  const std::vector<std::string>& files) {
    for (const std::string tool : {"dehacked.exe", "deusf.exe"}) {
        if (standin) install_dos_standin(scratch, tool);
        else write_file(scratch.at(tool), DOS_STUB);
    }
    write_file(scratch.at("DOOM2.EXE"), "GAME\n");
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
    make_dir(scratch.at(mod));
    for (const std::string& file : files) write_file(scratch.at(mod + "/" + file), file + "\n");
}

// The path text zelk puts on a line for a file of a mod, which DOS gets as it is.
std::string host_text(const scratch_dir&, const std::string& mod, const std::string& file) {
    return c_text(mod + "/" + upper_case(file));
}
std::string dos_path(const std::string& mod, const std::string& file) {
    return c_text(mod + "/" + upper_case(file));
}

// What the DOS stand-in prints for a call with that command tail.
std::string said(const std::string& tool, const std::string& tail) {
    return "DOS " + tool + ":" + tail + "\n";
}

run_result run_dos_zelk(const scratch_dir& scratch, const std::vector<std::string>& args,
                        const env_list& env) {
    run_request request = zelk_request(scratch, args, "1\n", env);
    request.timeout_seconds = 120;
    return run_program(request);
}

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
    EXPECT_EQ(result.err, JOIN_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_file(scratch.at("DOOMHACK.EXE")), std::string("GAME\np.deh\n"));
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
              (std::vector<std::pair<std::string, std::string>>{{"ZELKMOD.EXE", "GAME\np.deh\n"},
                                                                {"ZELKMOD.WAD", "old wad\n"}}));
    EXPECT_FALSE(path_exists(scratch.at("DOOMHACK.EXE.zelk-earlier")));
}

TEST(DosTools, WholeRunLeavesOutputsTailsAndToolOutputInOrder) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    // Lower-case host names, which the lines carry in upper case; three patches whose path
    // texts (21 characters) need two DeHackEd lines.
    put_dos_game(scratch, true, "mymod",
                 {"patch001.deh", "patch002.deh", "patch003.deh", "one.wad", "two.wad", "three.wad"});
    ASSERT_EQ(host_text(scratch, "mymod", "patch001.deh").size(), 21u);
    const std::vector<std::string> patches = listed_with_extension(scratch.at("mymod"), ".DEH");
    const std::vector<std::string> wads = listed_with_extension(scratch.at("mymod"), ".WAD");
    ASSERT_EQ(wads.size(), 3u);

    const run_result result = run_dos_zelk(scratch, {"-c"}, private_home_and_tmp(scratch));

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
    EXPECT_EQ(dos_log(scratch), tails);
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
              (contents{{"mymod.EXE", exe}, {"mymod.WAD", wad + "APPEND\n"}}));
    // The second DeHackEd line added to what the first one made.
    EXPECT_EQ(read_file(scratch.at("DOOMHACK.EXE")), exe);
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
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
TEST(DosTools, AnyGameDirectoryBuildsAnEightThreeMod) {
    REQUIRE_DOSBOX();
    const std::vector<std::string> belows = {
        "home/alice smith/My Games/DOOM II collection",
        std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f') + "/" +
            std::string(60, 'g'),
    };
    for (const std::string& below : belows) {
        SCOPED_TRACE(below);
        scratch_dir scratch;
        const std::string game = scratch.root + "/" + below;
        ASSERT_TRUE(std::filesystem::create_directories(game + "/scythe2"));
        for (const std::string tool : {"dehacked.exe", "deusf.exe"}) {
            std::filesystem::copy_file(DOS_STANDIN, game + "/" + tool);
        }
        write_file(game + "/DOOM2.EXE", "GAME\n");
        write_file(game + "/DOOM2.WAD", "IWAD\n");
        for (const std::string name : {"scythe2.deh", "scythe2.wad", "sc2bonus.wad"}) {
            write_file(game + "/scythe2/" + name, name + "\n");
        }
        run_request request = zelk_request(scratch, {"-c"}, "1\n", private_home_and_tmp(scratch));
        request.dir = game;
        request.timeout_seconds = 120;
        const run_result result = run_program(request);

        EXPECT_EQ(result.out, menu_screen({"scythe2"}, 0) +
                                  said("dehacked", " . -load C:\\scythe2\\SCYTHE2.DEH") +
                                  said("deusf", " -join zelk_dir\\scythe2.WAD C:\\scythe2\\SCYTHE2.WAD") +
                                  said("deusf", " -append zelk_dir\\scythe2.WAD") +
                                  closing_line("scythe2"));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(game + "/zelk_dir/scythe2.WAD"),
                  std::string("sc2bonus.wad\nscythe2.wad\nAPPEND\n"));
        EXPECT_EQ(list_dir(game + "/zelk_dir"), (std::vector<std::string>{"scythe2.EXE", "scythe2.WAD"}));
        EXPECT_EQ(dosbox_processes_in(game), std::vector<int>{});
    }
}

TEST_P(DosErrorlevels, ComeBackExactlyAndEndTheirMerge) {
    REQUIRE_DOSBOX();
    const errorlevel_case c = GetParam();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    const std::vector<std::string> wads = listed_with_extension(scratch.at("m"), ".WAD");
    ASSERT_EQ(wads.size(), 2u);
    set_dos_rules(scratch, {{c.call, c.status}});

    const run_result result = run_dos_zelk(scratch, {}, private_home_and_tmp(scratch));

    const std::string lines[] = {
        "dehacked.exe . -load " + host_text(scratch, "m", "p.deh") + " ",
        "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + host_text(scratch, "m", wads[1]) + "\n",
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
    EXPECT_EQ(result.err, why + messages[failing]);
    EXPECT_EQ(result.status, 2);  // a step failed
    EXPECT_EQ(dos_log(scratch), logged);
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), outputs);
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OneLineFails, DosErrorlevels,
                         testing::Values(errorlevel_case{1, "1"}, errorlevel_case{2, "7"},
                                         errorlevel_case{3, "255"}),
                         [](const testing::TestParamInfo<errorlevel_case>& info) {
                             return "Call" + std::to_string(info.param.call) + "Gives" +
                                    info.param.status;
                         });

TEST(DosTools, ProgramThatNeverReturnsIsStoppedAtTheTimeLimit) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh"});
    set_dos_rules(scratch, {{1, "H"}});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOS_TIMEOUT", "4");

    const run_result result = run_dos_zelk(scratch, {}, env);

    const std::string line = "dehacked.exe . -load " + host_text(scratch, "m", "p.deh") + " ";
    // What it wrote before it hung still shows.
    EXPECT_EQ(result.out, menu_screen({"m"}, 0) + said("dehacked", " . -load " + dos_path("m", "p.deh")) +
                              command_failed(line, -1));
    EXPECT_EQ(result.err,
              "dehacked.exe: the DOS program did not end within 4 seconds; DOSBox was stopped\n" +
                  PATCH_ERROR);
    EXPECT_EQ(result.status, 2);  // a step failed
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_EQ(dosbox_processes_in(scratch.game), std::vector<int>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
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

// A dosbox that counts its starts in the scratch root's "starts", then is the real one.
std::string put_counting_dosbox(const scratch_dir& scratch) {
    return put_fake_dosbox(scratch, "dosbox", "echo >>'" + scratch.root + "/starts'\nexec " + DOSBOX + " \"$@\"\n");
}

size_t dosbox_starts(const scratch_dir& scratch) {
    const std::string starts = read_file(scratch.root + "/starts").value_or("");
    return static_cast<size_t>(std::count(starts.begin(), starts.end(), '\n'));
}

// per_line: ZELK_DOS_SESSION=line, one DOSBox for every line; else one for the whole run.
route_run run_route(bool per_line, const std::vector<std::string>& files,
                    const std::vector<std::pair<int, std::string>>& rules) {
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", files);
    set_dos_rules(scratch, rules);
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(scratch));
    env.emplace_back("ZELK_DOS_SESSION", per_line ? "line" : "Run");

    route_run run;
    run.result = run_dos_zelk(scratch, {"-c"}, env);
    const std::string root = dos_text(real_path(scratch.root));
    run.result.out = with_root_hidden(run.result.out, root);
    run.result.err = with_root_hidden(run.result.err, root);
    run.log = dos_log(scratch);
    run.outputs = folder_contents(scratch.at("zelk_dir"));
    run.starts = dosbox_starts(scratch);
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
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

TEST(DosSessions, TwentyWadsInOneDosboxGiveWhatOneDosboxALineGives) {
    REQUIRE_DOSBOX();
    std::vector<std::string> files = {"p.deh"};
    for (int i = 1; i <= 20; ++i) files.push_back("w" + std::to_string(100 + i).substr(1) + ".wad");
    // One DeHackEd line, 19 joins and the append: 21 starts, or one for the whole run.
    const route_run shared = expect_routes_agree(files, {}, 21, 1);
    EXPECT_EQ(shared.result.status, 0);
    EXPECT_EQ(shared.result.err, "");
    ASSERT_EQ(shared.outputs.size(), 2u);
    EXPECT_EQ(std::count(shared.outputs[1].second.begin(), shared.outputs[1].second.end(), '\n'), 21);
}

TEST(DosSessions, LineThatFailsEndsItsStepAsItWouldAlone) {
    REQUIRE_DOSBOX();
    struct row {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::pair<int, std::string>> rules;
        size_t line_starts;
        size_t run_starts;
    };
    const row rows[] = {
        // Call 1 is DeHackEd; calls 2 to 4 are the first joins, and no later line runs.
        {"a join in the middle gives 7", {"p.deh", "a.wad", "b.wad", "c.wad", "d.wad", "e.wad"},
         {{4, "7"}}, 4, 1},
        // Seven path texts of 17 characters: three, three and one to a DeHackEd line.
        {"the second of three DeHackEd batches gives 1",
         {"patch001.deh", "patch002.deh", "patch003.deh", "patch004.deh", "patch005.deh",
          "patch006.deh", "patch007.deh", "a.wad", "b.wad"},
         {{2, "1"}}, 4, 1},
        // The WAD step still runs, in the same DOSBox.
        {"the patch line fails", {"p.deh", "a.wad", "b.wad"}, {{1, "3"}}, 3, 1},
        // Refused before the copy: the WAD step starts no DOSBox at all.
        {"a later WAD that is no DOS 8.3 name", {"a.wad", "b.wad", "c.wad", "ninechars.wad"}, {}, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const route_run shared = expect_routes_agree(r.files, r.rules, r.line_starts, r.run_starts);
        EXPECT_EQ(shared.result.status, 2);
        if (r.line_starts == 0) {
            EXPECT_NE(shared.result.err.find("ninechars.wad is not a DOS 8.3 name"), std::string::npos);
            EXPECT_EQ(shared.outputs, contents{});
        }
    }
}

// A DOS line's output reaches stdout when the line ends, before the next one has ended:
// here the next one never does, and zelk is looked at while it waits.
TEST(DosSessions, EachLinesOutputShowsAsItEnds) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    set_dos_rules(scratch, {{2, "H"}});
    const std::string log = scratch.root + "/standin.log";
    setenv("ZELK_DOS_TIMEOUT", "20", 1);
    live_zelk run;
    ASSERT_TRUE(start_live(&run, scratch, {}));
    ASSERT_TRUE(read_live(&run, "[1-1] "));
    ASSERT_EQ(write(run.in, "1\n", 2), 2);
    EXPECT_TRUE(read_live(&run, said("dehacked", " . -load " + dos_path("m", "p.deh"))));
    // The join hangs: the first line's output came while zelk still waits.
    EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0);
    for (int i = 0; i < 400 && dos_log(scratch).size() < 2; ++i) usleep(50000);
    EXPECT_EQ(dos_log(scratch).size(), 2u);
    kill(run.pid, SIGTERM);
    const run_result result = finish_live(&run, "");
    unsetenv("ZELK_DOS_TIMEOUT");
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(dosbox_processes_in(scratch.game), std::vector<int>{});
    for (const std::string& name : list_dir(scratch.at("zelk_dir"))) EXPECT_NE(name.rfind(".zelk-dos-", 0), 0u) << name;
}

// A hang in the last of four lines costs one time limit, not four; the DOSBox stopped at it
// is gone, and a later DOS line of the same run starts a new one.
TEST(DosSessions, TimeLimitHoldsForEachLineAndALaterLineGetsANewDosbox) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"a.wad", "b.wad", "c.wad"});
    set_dos_rules(scratch, {{3, "H"}});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOS_TIMEOUT", "3");
    env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(scratch));
    const auto started = std::chrono::steady_clock::now();
    const run_result result = run_dos_zelk(scratch, {}, env);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "deusf.exe: the DOS program did not end within 3 seconds; DOSBox was stopped\n" + APPEND_ERROR);
    EXPECT_LT(seconds, 3 + 3.0) << "stopped after one limit and a short grace, not after one per line";
    EXPECT_EQ(dosbox_starts(scratch), 1u);
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{"ZELKMOD.WAD"});
}

// --- Runs that never reach a real DOSBox -------------------------------------------------

// A dosbox that only notes that it was started.
std::string put_noting_dosbox(const scratch_dir& scratch) {
    return put_fake_dosbox(scratch, "dosbox", "touch '" + scratch.root + "/started'\n");
}

TEST(DosRefusals, NamesThatAreNotDos83StopTheLineBeforeDosboxStarts) {
    struct row {
        std::string folder;
        std::vector<std::string> files;
        bool folder_refused;  // else each line's own file is
    };
    // Each kept short enough for its lines to fit in 80 characters.
    const row rows[] = {
        {"longfoldername", {"a.deh"}, true},
        {"my mod", {"a.deh", "a.wad", "b.wad"}, true},
        {"dots", {"two.dots.deh"}, false},
        {"m", {"ninechars.wad", "eightch.x.wad"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        scratch_dir scratch;
        put_dos_game(scratch, false, r.folder, r.files);
        env_list env = private_home_and_tmp(scratch);
        env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(scratch));

        const run_result result = run_dos_zelk(scratch, {}, env);

        const std::vector<std::string> patches = listed_with_extension(scratch.at(r.folder), ".DEH");
        const std::vector<std::string> wads = listed_with_extension(scratch.at(r.folder), ".WAD");
        // zelk quotes a path that holds a blank.
        const std::string quote = r.folder.find(' ') != std::string::npos ? "\"" : "";
        const auto refused = [&](const std::string& tool, const std::string& file) {
            return tool + ": cannot run in DOSBox: " + (r.folder_refused ? r.folder : file) +
                   " is not a DOS 8.3 name\n";
        };
        std::string out = menu_screen({r.folder}, 0);
        std::string err;
        if (!patches.empty()) {
            out += command_failed("dehacked.exe . -load " + quote + host_text(scratch, r.folder, patches[0]) +
                                      quote + " ",
                                  -1);
            err += refused("dehacked.exe", patches[0]) + PATCH_ERROR;
        }
        if (!wads.empty()) {
            out += command_failed("deusf.exe -join zelk_dir\\ZELKMOD.WAD " + quote +
                                      host_text(scratch, r.folder, wads[1]) + quote + "\n",
                                  -1);
            err += refused("deusf.exe", wads[1]) + JOIN_ERROR;
        }
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, 2);  // a step failed
        EXPECT_FALSE(path_exists(scratch.root + "/started"));
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}

TEST(DosRefusals, MissingOrFailingDosboxGivesMinusOneWithOneClearLine) {
    struct row {
        const char* name;
        std::string dosbox;  // ZELK_DOSBOX; a name without '/' is looked up on PATH
        std::string fake;    // body of a fake dosbox put in bin/ under that name, if any
        std::string err;     // before the merge's own lines
    };
    const row rows[] = {
        {"none on PATH", "", "", "dehacked.exe: cannot run in DOSBox: DOSBox was not found on PATH (Debian package dosbox)\n"},
        {"ZELK_DOSBOX names no file", "/nonexistent/dosbox", "",
         "dehacked.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox "
         "(Debian package dosbox)\n"},
        {"ZELK_DOSBOX names no program on PATH", "nosuchbox", "",
         "dehacked.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=nosuchbox (Debian package dosbox)\n"},
        // A DOSBox that gives no errorlevel back: what it said is shown.
        {"dosbox on PATH fails", "", "echo 'dosbox: cannot start'; echo 'video failed' >&2; exit 1",
         "dehacked.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\n"
         "dosbox: cannot start\nvideo failed\n"},
        {"ZELK_DOSBOX found on PATH fails", "fakebox", "echo 'no status'",
         "dehacked.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\nno status\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir scratch;
        put_dos_game(scratch, false, "m", {"p.deh"});
        if (!r.fake.empty()) put_fake_dosbox(scratch, r.dosbox.empty() ? "dosbox" : r.dosbox, r.fake + "\n");
        env_list env = private_home_and_tmp(scratch);
        env.emplace_back("ZELK_DOSBOX", r.dosbox);
        env.emplace_back("PATH", scratch.root + "/bin");

        const run_result result = run_dos_zelk(scratch, {}, env);

        EXPECT_EQ(result.out,
                  menu_screen({"m"}, 0) +
                      command_failed("dehacked.exe . -load " + host_text(scratch, "m", "p.deh") + " ", -1));
        EXPECT_EQ(result.err, r.err + PATCH_ERROR);
        EXPECT_EQ(result.status, 2);  // a step failed
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}

// Signals that reach zelk while DOSBox runs: a fake dosbox sends one to zelk, its parent,
// and then waits; a stubborn one ignores SIGTERM as well.
TEST(DosSignals, EndDosboxThenZelkAsTheSignalWould) {
    struct row {
        int signal_number;
        bool stubborn;
    };
    const row rows[] = {{SIGINT, false},  {SIGTERM, false},   {SIGHUP, false},  {SIGINT, true},
                        {SIGQUIT, false}, {SIGUSR1, false},   {SIGUSR2, false}, {SIGALRM, false},
                        {SIGPIPE, false}, {SIGVTALRM, false}, {SIGXFSZ, false}, {SIGRTMIN + 2, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.signal_number) + (r.stubborn ? " stubborn" : ""));
        scratch_dir scratch;
        put_dos_game(scratch, false, "m", {"p.deh"});
        const std::string pid_file = scratch.root + "/fake.pid";
        env_list env = private_home_and_tmp(scratch);
        env.emplace_back("ZELK_DOSBOX",
                         put_fake_dosbox(scratch, "dosbox",
                                         std::string(r.stubborn ? "trap '' TERM\n" : "") + "echo $$ > '" +
                                             pid_file + "'\nkill -" + std::to_string(r.signal_number) +
                                             " $PPID\nwhile :; do sleep 1; done\n"));

        const run_result result = run_dos_zelk(scratch, {}, env);

        EXPECT_EQ(result.signal, r.signal_number);
        EXPECT_EQ(result.out, menu_screen({"m"}, 0));
        EXPECT_EQ(result.err, "");
        const std::optional<std::string> pid = read_file(pid_file);
        ASSERT_TRUE(pid.has_value());
        EXPECT_EQ(kill(std::stoi(*pid), 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{".zelk-lock"});
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}


// Whether a process is gone, or is a zombie that only waits to be reaped.
bool process_gone(int pid) {
    const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.has_value()) return true;
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

bool gone_within(int pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (process_gone(pid)) return true;
        usleep(50000);
    }
    return false;
}

std::vector<std::string> scratch_folders_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : list_dir(folder)) {
        if (name.rfind(".zelk-dos-", 0) == 0) found.push_back(name);
    }
    return found;
}

// A dosbox that is the real one, after noting its pid and arranging for the signal to
// reach zelk, its parent, a second and a half later (while the DOS line hangs).
std::string put_signalling_dosbox(const scratch_dir& scratch, const std::string& signal_name) {
    return put_fake_dosbox(scratch, "dosbox",
                           "echo $$ > '" + scratch.root + "/dosbox.pid'\n" +
                               (signal_name.empty() ? "" : "(sleep 1.5; kill -" + signal_name + " $PPID) &\n") +
                               "exec " + DOSBOX + " \"$@\"\n");
}

// Signals that end zelk in the middle of a DOS line in a real DOSBox: DOSBox goes too (even
// after SIGKILL, through its parent-death signal), and no scratch folder outlives the next run.
TEST(DosSignals, NothingOfDosboxOutlivesZelk) {
    REQUIRE_DOSBOX();
    const struct {
        const char* name;
        int number;
    } rows[] = {{"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"ALRM", SIGALRM}, {"PIPE", SIGPIPE}, {"KILL", SIGKILL}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir scratch;
        put_dos_game(scratch, true, "m", {"p.deh", "a.wad"});
        set_dos_rules(scratch, {{1, "H"}});
        env_list env = private_home_and_tmp(scratch);
        env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(scratch, r.name));

        const run_result result = run_dos_zelk(scratch, {}, env);

        EXPECT_EQ(result.signal, r.number);
        const std::optional<std::string> pid = read_file(scratch.root + "/dosbox.pid");
        ASSERT_TRUE(pid.has_value());
        EXPECT_TRUE(gone_within(std::stoi(*pid), 5));
        if (r.number != SIGKILL) {
            EXPECT_EQ(scratch_folders_in(scratch.at("zelk_dir")), std::vector<std::string>{});
        }
        // The next run removes what a killed one left, and leaves nothing itself.
        set_dos_rules(scratch, {});
        env.back().second = put_signalling_dosbox(scratch, "");
        const run_result next = run_dos_zelk(scratch, {}, env);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(scratch_folders_in(scratch.at("zelk_dir")), std::vector<std::string>{});
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}

// Under nohup, SIGHUP is ignored: it neither ends the run nor DOSBox, which keeps to the
// line until the time limit stops it.
TEST(DosSignals, IgnoredSignalStaysIgnored) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh"});
    set_dos_rules(scratch, {{1, "H"}});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(scratch, "HUP"));
    env.emplace_back("ZELK_DOS_TIMEOUT", "4");
    run_request request = zelk_request(scratch, {}, "1\n", env);
    request.args.insert(request.args.begin(), request.program);
    request.program = "/usr/bin/nohup";
    request.timeout_seconds = 60;

    const run_result result = run_program(request);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "dehacked.exe: the DOS program did not end within 4 seconds; DOSBox was stopped\n" + PATCH_ERROR);
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
}

// zelk | head: the output of a line that finds the pipe closed ends the run with SIGPIPE,
// DOSBox and the scratch folder with it, before the next line runs.
TEST(DosSignals, ClosedPipeWhileRelayingEndsTheRunCleanly) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOSBOX", put_signalling_dosbox(scratch, ""));
    run_request request = zelk_request(scratch, {}, "1\n", env);
    const size_t menu = menu_screen({"m"}, 0).size();
    request.args = {"-c", "set -o pipefail; '" + request.program + "' | head -c " + std::to_string(menu + 1) + " >/dev/null"};
    request.program = "/bin/bash";
    request.timeout_seconds = 60;

    const run_result result = run_program(request);

    EXPECT_EQ(result.status, 128 + SIGPIPE);
    EXPECT_EQ(dos_log(scratch).size(), 2u);  // DeHackEd and the join; the append never ran
    const std::optional<std::string> pid = read_file(scratch.root + "/dosbox.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(gone_within(std::stoi(*pid), 5));
    EXPECT_EQ(scratch_folders_in(scratch.at("zelk_dir")), std::vector<std::string>{});
}

// zelk | a reader that takes nothing: a signal that comes while a line's output waits for
// room in the pipe ends the run as that signal, DOSBox and the scratch folder with it.
TEST(DosSignals, SignalWhileOutputWaitsForAFullPipe) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh"});
    set_dos_rules(scratch, {{1, "L"}});  // a hundred kilobytes, more than a pipe holds
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(scratch, "dosbox",
                                                    "echo $$ > '" + scratch.root + "/dosbox.pid'\n" +
                                                        "(sleep 3; kill -TERM $PPID) &\nexec " + DOSBOX +
                                                        " \"$@\"\n"));
    run_request request = zelk_request(scratch, {}, "1\n", env);
    const std::string status_file = scratch.root + "/zelk.status";
    // Without the signal seen, zelk would wait until sleep ends and then meet SIGPIPE.
    request.args = {"-c", "{ '" + request.program + "'; echo $? > '" + status_file + "'; } | sleep 6"};
    request.program = "/bin/bash";
    request.timeout_seconds = 60;

    run_program(request);

    EXPECT_EQ(read_file(status_file), std::to_string(128 + SIGTERM) + "\n");
    const std::optional<std::string> pid = read_file(scratch.root + "/dosbox.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_gone(std::stoi(*pid)));
    EXPECT_EQ(scratch_folders_in(scratch.at("zelk_dir")), std::vector<std::string>{});
}

// Everything known before a step is checked before its first line, the copy included: an
// earlier merged WAD stays as it was.
TEST(DosRefusals, RefusalBeforeTheCopyKeepsTheEarlierMergedWad) {
    struct row {
        const char* what;
        std::string folder;
        std::vector<std::string> files;
        env_list env;
        std::string err;  // the refusal line
        bool dosbox_fails = false;  // a dosbox that says why and exits before running a line
    };
    const row rows[] = {
        {"a later WAD is no 8.3 name", "m", {"a.wad", "ninechars.wad"}, {},
         "deusf.exe: cannot run in DOSBox: ninechars.wad is not a DOS 8.3 name\n"},
        {"a later WAD is a device", "m", {"a.wad", "aux.wad"}, {},
         "deusf.exe: cannot run in DOSBox: aux.wad is the name of a DOS device, which DOS opens instead of a file\n"},
        {"no DOSBox", "m", {"a.wad", "b.wad"}, {{"ZELK_DOSBOX", "/nonexistent/dosbox"}},
         "deusf.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox (Debian package dosbox)\n"},
        {"a bad time limit", "m", {"a.wad", "b.wad"}, {{"ZELK_DOS_TIMEOUT", "soon"}},
         "deusf.exe: cannot run in DOSBox: ZELK_DOS_TIMEOUT=soon is not a whole number of seconds\n"},
        {"a bad session kind", "m", {"a.wad", "b.wad"}, {{"ZELK_DOS_SESSION", "step"}},
         "deusf.exe: cannot run in DOSBox: ZELK_DOS_SESSION=step is neither line (one DOSBox a line) nor run (one DOSBox a run)\n"},
        {"a DOSBox that fails", "m", {"a.wad", "b.wad"}, {},
         "deusf.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\n"
         "Exit to error: Could not initialize video\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_dos_game(scratch, false, r.folder, r.files);
        make_dir(scratch.at("zelk_dir"));
        write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "GOOD\n");
        env_list env = private_home_and_tmp(scratch);
        if (r.dosbox_fails) {
            env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(scratch, "dosbox",
                                                            "echo 'Exit to error: Could not initialize video'\nexit 1\n"));
        } else if (r.env.empty() || r.env[0].first != "ZELK_DOSBOX") {
            env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(scratch));
        }
        for (const auto& pair : r.env) env.push_back(pair);

        const run_result result = run_dos_zelk(scratch, {}, env);

        const std::vector<std::string> wads = listed_with_extension(scratch.at(r.folder), ".WAD");
        EXPECT_EQ(result.err, r.err + JOIN_ERROR);
        EXPECT_EQ(result.out, menu_screen({r.folder}, 0) +
                                  command_failed("deusf.exe -join zelk_dir\\ZELKMOD.WAD " +
                                                     host_text(scratch, r.folder, wads[1]) + "\n",
                                                 -1));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), "GOOD\n");
        EXPECT_FALSE(path_exists(scratch.root + "/started"));
        EXPECT_EQ(scratch_folders_in(scratch.at("zelk_dir")), std::vector<std::string>{});
    }
}

// A mod folder named like a device, in create mode: the output name, the first path on the
// join line, is one too.
TEST(DosRefusals, DeviceNamedModFolderInCreateMode) {
    scratch_dir scratch;
    put_dos_game(scratch, false, "aux", {"p.deh", "a.wad", "b.wad"});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(scratch));
    const run_result result = run_dos_zelk(scratch, {"-c"}, env);
    const std::string device = " is the name of a DOS device, which DOS opens instead of a file\n";
    EXPECT_EQ(result.err, "dehacked.exe: cannot run in DOSBox: aux" + device + PATCH_ERROR +
                              "deusf.exe: cannot run in DOSBox: aux.WAD" + device + JOIN_ERROR);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(path_exists(scratch.root + "/started"));
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
}

// A TMPDIR too long for DOSBox to mount does not matter in a game directory.
TEST(DosTools, LongTmpdirDoesNotMatter) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    env_list env = private_home_and_tmp(scratch);
    std::string deep = scratch.root + "/tmp";
    while (deep.size() < 250) deep += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    env.emplace_back("TMPDIR", deep);
    const run_result result = run_dos_zelk(scratch, {}, env);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_dir(deep), std::vector<std::string>{});
}

// The patch line hangs and is stopped; the WAD step of the same run gets a new DOSBox.
TEST(DosSessions, StepAfterALineStoppedAtTheLimitRunsInANewDosbox) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", {"p.deh", "a.wad", "b.wad"});
    set_dos_rules(scratch, {{1, "H"}});
    env_list env = private_home_and_tmp(scratch);
    env.emplace_back("ZELK_DOS_TIMEOUT", "2");
    env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(scratch));
    const run_result result = run_dos_zelk(scratch, {}, env);
    const std::vector<std::string> wads = listed_with_extension(scratch.at("m"), ".WAD");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "dehacked.exe: the DOS program did not end within 2 seconds; DOSBox was stopped\n" + PATCH_ERROR);
    EXPECT_EQ(dosbox_starts(scratch), 2u);
    EXPECT_EQ(dos_log(scratch).size(), 3u);
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
              (contents{{"ZELKMOD.WAD", wads[0] + "\n" + wads[1] + "\nAPPEND\n"}}));
}

// --- DOS lines run in this process -----------------------------------------------------------

// The current directory is the scratch game directory; TMPDIR and the DOS variables are set
// for the test and given back afterwards.
class DosboxRunner : public in_scratch_game {
protected:
    void SetUp() override {
        in_scratch_game::SetUp();
        for (const char* name : {"TMPDIR", "ZELK_DOSBOX", "ZELK_DOS_TIMEOUT", "ZELK_DOS_SESSION"}) keep(name);
        for (const auto& pair : private_home_and_tmp(scratch_)) {
            if (pair.first == "TMPDIR") setenv("TMPDIR", pair.second.c_str(), 1);
        }
        unsetenv("ZELK_DOSBOX");
        unsetenv("ZELK_DOS_TIMEOUT");
        unsetenv("ZELK_DOS_SESSION");
    }

    void TearDown() override {
        dosbox_end_session(&session_);
        for (const auto& pair : kept_) {
            if (pair.second.has_value()) setenv(pair.first.c_str(), pair.second->c_str(), 1);
            else unsetenv(pair.first.c_str());
        }
        in_scratch_game::TearDown();
    }

    void keep(const char* name) {
        const char* value = getenv(name);
        kept_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }

    struct outcome {
        int status;
        captured output;
    };

    // One line in the fixture's session (none: a DOSBox of its own).
    outcome run(const std::string& line, bool in_session = true) {
        output_capture capture;
        const int status = dosbox_run_line(in_session ? &session_ : nullptr, line);
        return {status, capture.finish()};
    }

    outcome check(const std::string& line) {
        output_capture capture;
        std::string why;
        const bool fine = dosbox_check_line(&session_, line, &why);
        captured output = capture.finish();
        if (!fine) output.err += why + "\n";
        return {fine ? 0 : -1, output};
    }

    // What the game directory's output folder holds besides the given names.
    std::vector<std::string> scratch_folders() {
        std::vector<std::string> found;
        if (!is_folder(scratch_.at("zelk_dir"))) return found;
        for (const std::string& name : list_dir(scratch_.at("zelk_dir"))) {
            if (name.rfind(".zelk-dos-", 0) == 0) found.push_back(name);
        }
        return found;
    }

    dosbox_session session_;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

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
    EXPECT_NE(session_.pid, 0);
    EXPECT_EQ(scratch_folders().size(), 1u);
    dosbox_end_session(&session_);
    EXPECT_EQ(session_.pid, 0);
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
    EXPECT_EQ(session_.pid, 0);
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
    EXPECT_EQ(session_.pid, 0);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(dosbox_starts(scratch_), 2u);
}

// Names on a DOS line that DOS would take for something else, or cannot name, and the
// settings a DOS line needs: each refused by the check and by the run alike, with -1 and one
// line, before DOSBox starts.
TEST_F(DosboxRunner, LinesThatCannotReachDosStartNothing) {
    setenv("ZELK_DOSBOX", put_fake_dosbox(scratch_, "dosbox", "touch '" + scratch_.root + "/started'\n").c_str(), 1);
    put_dos_game(scratch_, false, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    make_dir(scratch_.at("longfoldername"));
    write_file(scratch_.at("readme.txt"), DOS_STUB);
    write_file(scratch_.at("exit.com"), DOS_STUB);
    write_file(scratch_.at("longprogram.exe"), DOS_STUB);
    write_file(scratch_.at("m/a+b.deh"), "x\n");
    for (const std::string twin : {"twin", "TWIN"}) {
        make_dir(scratch_.at(twin));
        write_file(scratch_.at(twin + "/a.deh"), twin + "\n");
    }
    // Devices of DOSBox, as files and as folders, in any case and with any extension.
    for (const std::string device : {"nul.deh", "Con.wad", "aux", "PRN.txt", "com1.deh", "com2", "lpt1.wad",
                                     "emmxxxx0.deh", "mscd001.wad"}) {
        write_file(scratch_.at("m/" + device), "x\n");
    }
    make_dir(scratch_.at("lpt1"));
    // A real name that is also DOSBox's alias of a long one beside it.
    make_dir(scratch_.at("modxyz~1"));
    make_dir(scratch_.at("modxyzlongname"));
    write_file(scratch_.at("m/plain~1.wad"), "x\n");
    write_file(scratch_.at("m/plainlong.wad"), "x\n");
    const std::string good = "dehacked.exe . -load C:\\m\\A.DEH ";
    struct row {
        std::string line;
        std::string err;
        std::vector<std::pair<std::string, std::string>> env = {};
    };
    const std::string refused = "dehacked.exe: cannot run in DOSBox: ";
    const std::string device = " is the name of a DOS device, which DOS opens instead of a file\n";
    const row rows[] = {
        {"dehacked.exe . -load C:\\LONGFOLDERNAME\\A.DEH", refused + "longfoldername is not a DOS 8.3 name\n"},
        {"dehacked.exe . -load C:\\M\\A+B.DEH", refused + "a+b.deh is not a DOS 8.3 name\n"},
        {"dehacked.exe . -load \\twin\\A.DEH", refused + "TWIN and twin are one name to DOS, which ignores letter case\n"},
        {"dehacked.exe . -load C:\\M\\NUL.DEH", refused + "nul.deh" + device},
        {"dehacked.exe . -load C:\\M\\CON.WAD", refused + "Con.wad" + device},
        {"dehacked.exe . -load C:\\M\\AUX", refused + "aux" + device},
        {"dehacked.exe . -load m\\prn.txt", refused + "PRN.txt" + device},
        {"dehacked.exe . -load C:\\M\\COM1.DEH C:\\M\\COM2", refused + "com1.deh" + device},
        {"dehacked.exe . -load C:\\M\\LPT1.WAD", refused + "lpt1.wad" + device},
        {"dehacked.exe . -load C:\\LPT1\\A.WAD", refused + "lpt1" + device},
        {"dehacked.exe . -load C:\\M\\EMMXXXX0.DEH", refused + "emmxxxx0.deh" + device},
        {"dehacked.exe . -load C:\\M\\MSCD001.WAD", refused + "mscd001.wad" + device},
        // Named as a new file (an output name) too.
        {"dehacked.exe -join zelk_dir\\aux.WAD C:\\M\\A.DEH", refused + "aux.WAD" + device},
        {"dehacked.exe . -load C:\\MODXYZ~1\\A.DEH", refused + "modxyz~1 may be the name DOSBox gives modxyzlongname in the same folder\n"},
        {"dehacked.exe . -load C:\\M\\PLAIN~1.WAD", refused + "plain~1.wad may be the name DOSBox gives plainlong.wad in the same folder\n"},
        {"dehacked.exe . -load D:\\M\\A.DEH", refused + "D:\\M\\A.DEH names drive D:, but the game directory, drive C:, is the only drive a line can name\n"},
        {"dehacked.exe . -load ..\\A.DEH", refused + "..\\A.DEH lies outside the game directory, drive C:\n"},
        {"dehacked.exe . -load m\\A.DEH>D:\\X", refused + "the line holds a character that DOS's shell reads itself\n"},
        {"dehacked.exe %PATH%", refused + "the line holds a character that DOS's shell reads itself\n"},
        {"readme.txt", "readme.txt: cannot run in DOSBox: DOS starts only .EXE and .COM files, not readme.txt\n"},
        {"EXIT.COM", "EXIT.COM: cannot run in DOSBox: DOS's shell would run its own command EXIT\n"},
        {"longprogram.exe", "longprogram.exe: cannot run in DOSBox: longprogram.exe is not a DOS 8.3 name\n"},
        {"nosuch.exe", "nosuch.exe: cannot start program: No such file or directory\n"},
        {good, refused + "ZELK_DOS_TIMEOUT=0 is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "0"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=10s is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "10s"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=-5 is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "-5"}}},
        {good, refused + "ZELK_DOS_SESSION=step is neither line (one DOSBox a line) nor run (one DOSBox a run)\n",
         {{"ZELK_DOS_SESSION", "step"}}},
        {good, refused + "DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox (Debian package dosbox)\n",
         {{"ZELK_DOSBOX", "/nonexistent/dosbox"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<std::pair<std::string, std::optional<std::string>>> before;
        for (const auto& pair : r.env) {
            const char* value = getenv(pair.first.c_str());
            before.emplace_back(pair.first, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            setenv(pair.first.c_str(), pair.second.c_str(), 1);
        }
        const outcome checked = check(r.line);
        const outcome o = run(r.line);
        for (const auto& pair : before) {
            if (pair.second.has_value()) setenv(pair.first.c_str(), pair.second->c_str(), 1);
            else unsetenv(pair.first.c_str());
        }
        EXPECT_EQ(checked.status, -1);
        EXPECT_EQ(checked.output.err, r.err);
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.output.out, "");
        EXPECT_EQ(o.output.err, r.err);
        EXPECT_FALSE(path_exists(scratch_.root + "/started"));
    }
    // Names that DOSBox leaves to be plain files pass.
    for (const std::string plain : {"com3.deh", "lpt2.wad", "clock$.deh", "nullx.deh"}) {
        write_file(scratch_.at("m/" + plain), "x\n");
        EXPECT_EQ(check("dehacked.exe . -load C:\\M\\" + upper_case(plain)).status, 0) << plain;
    }
    dosbox_end_session(&session_);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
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

// How DOSBox is started, as a fake one sees it: headless, in the game directory, HOME and its
// configuration in the scratch folder inside the output folder, in a process group of its
// own, reading nothing. It gives no result, so the line fails with what it said.
TEST_F(DosboxRunner, DosboxStartsHeadlessWithShortPathsInAGroupOfItsOwn) {
    put_dos_game(scratch_, false, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    const std::string seen = scratch_.root + "/seen";
    setenv("ZELK_DOSBOX",
           put_fake_dosbox(scratch_, "dosbox",
                           "d=$(dirname \"$2\")\n"
                           "{ echo \"$#:$1:$2\"; echo \"$HOME\"; pwd\n"
                           "  echo \"$SDL_VIDEODRIVER $SDL_AUDIODRIVER\"\n"
                           "  echo \"$(cut -d' ' -f5 /proc/$$/stat) $$ $(readlink /proc/$$/fd/0)\"\n"
                           "  (cd \"$d\" && LC_ALL=C ls); } > '" + seen + "'\n"
                           "cp \"$2\" \"$d/LOOP.BAT\" \"$d/ZELKRC.COM\" '" + scratch_.root + "/'\n"
                           "for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22; do echo \"said $n\"; done\n")
               .c_str(),
           1);

    const outcome o = run("dehacked.exe . -load C:\\M\\A.DEH");

    EXPECT_EQ(o.status, -1);
    std::string last20;
    for (int n = 3; n <= 22; ++n) last20 += "said " + std::to_string(n) + "\n";
    EXPECT_EQ(o.output.err, "dehacked.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\n" + last20);
    std::vector<std::string> lines;
    {
        const std::string text = read_file(seen).value_or("");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    ASSERT_EQ(lines.size(), 12u) << read_file(seen).value_or("");
    EXPECT_EQ(lines[0].rfind("2:-conf:zelk_dir/.zelk-dos-", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "/dosbox.conf");
    const std::string folder = lines[0].substr(8, lines[0].size() - 8 - 12);
    EXPECT_EQ(lines[1], folder);  // HOME is the scratch folder
    EXPECT_EQ(lines[2], real_path(scratch_.game));
    EXPECT_EQ(lines[3], "dummy dummy");
    const size_t blank = lines[4].find(' ');
    EXPECT_EQ(lines[4].substr(0, blank), lines[4].substr(blank + 1, lines[4].rfind(' ') - blank - 1));
    EXPECT_EQ(lines[4].substr(lines[4].rfind(' ') + 1), "/dev/null");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"CMD", "LOOP.BAT", "OUT", "TMP", "ZELKRC.COM", "dosbox.conf", "dosbox.log"}));

    const std::string config = read_file(scratch_.root + "/dosbox.conf").value_or("");
    EXPECT_NE(config.find("\nmount c .\nmount d \"" + folder + "\"\nCALL D:\\LOOP.BAT\nexit\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\npriority=normal,normal\n"), std::string::npos) << config;
    EXPECT_EQ(read_file(scratch_.root + "/ZELKRC.COM"), std::string("\xb8\xff\x4c\xcd\x21", 5));
    const std::string loop = read_file(scratch_.root + "/LOOP.BAT").value_or("");
    // DOS wants CRLF: no LF stands alone.
    for (size_t at = loop.find('\n'); at != std::string::npos; at = loop.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && loop[at - 1] == '\r') << "at byte " << at;
    }
    EXPECT_EQ(session_.pid, 0);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

// A killed run's scratch folder goes at the next run's start-up; only names of that form.
TEST(DosLeftovers, ScratchFoldersOfKilledRunsAreRemoved) {
    scratch_dir scratch;
    const std::string out = scratch.at("zelk_dir");
    make_dir(out);
    make_dir(out + "/.zelk-dos-Ab12Cd");
    write_file(out + "/.zelk-dos-Ab12Cd/dosbox.conf", "x");
    make_dir(out + "/.zelk-dos-Ab12Cd/CMD");
    make_dir(out + "/.zelk-dos-toolong1");
    write_file(out + "/zelk-dos-Ab12Cd", "x");
    write_file(out + "/ZELKMOD.WAD", "x");
    dosbox_remove_leftovers(out);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{".zelk-dos-toolong1", "ZELKMOD.WAD", "zelk-dos-Ab12Cd"}));
}

TEST(DosPrograms, AreTheFilesNeitherEmptyNorElfNorScripts) {
    scratch_dir scratch;
    struct row {
        const char* name;
        std::string bytes;
        bool dos;
    };
    const row rows[] = {
        {"exe.exe", "MZ\x90\x00", true},
        {"old.exe", "ZM", true},
        {"com.com", std::string("\xb4\x4c\xcd\x21", 4), true},
        {"text.exe", "just some text\n", true},
        {"one.com", "M", true},
        {"empty.com", "", false},
        {"elf.exe", "\x7f" "ELF\x02\x01", false},
        {"script.exe", "#!/bin/sh\nexit 0\n", false},
    };
    for (const row& r : rows) {
        write_file(scratch.at(r.name), r.bytes);
        EXPECT_EQ(dosbox_is_dos_program(scratch.at(r.name).c_str()), r.dos) << r.name;
    }
    EXPECT_FALSE(dosbox_is_dos_program(scratch.at("missing.exe").c_str()));
    ASSERT_EQ(mkfifo(scratch.at("fifo.exe").c_str(), 0644), 0);
    EXPECT_FALSE(dosbox_is_dos_program(scratch.at("fifo.exe").c_str()));
    EXPECT_FALSE(dosbox_is_dos_program(STANDIN_BINARY));
}

}  // namespace
