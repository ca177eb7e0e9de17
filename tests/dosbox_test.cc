// DOS tools run through DOSBox: whole runs, errorlevels, refusals, time limits and signals.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "dos_game.h"
#include "dosbox.h"
#include "e2e_game.h"
#include "messages.h"
#include "platform.h"
#include "scratch.h"

namespace {

using env_list = std::vector<std::pair<std::string, std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

// A file that is a DOS program to ZELK but is never meant to reach a real DOSBox.
const std::string DOS_STUB = "MZ stub\n";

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

// The path text zelk puts on a line for a file of a mod, and the same path from C:\.
std::string host_text(const scratch_dir& scratch, const std::string& mod, const std::string& file) {
    return dos_text(real_path(scratch.game)) + "\\" + mod + "\\" + upper_case(file);
}
std::string dos_path(const std::string& mod, const std::string& file) {
    return "\\" + mod + "\\" + upper_case(file);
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

TEST(DosTools, WholeRunLeavesOutputsTailsAndToolOutputInOrder) {
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    // Lower-case host names, which the lines carry in upper case; two patches whose paths
    // are long enough to need a DeHackEd line each.
    put_dos_game(scratch, true, "mymod",
                 {"patch001.deh", "patch002.deh", "one.wad", "two.wad", "three.wad"});
    ASSERT_EQ(host_text(scratch, "mymod", "patch001.deh").size(), 45u);
    const std::vector<std::string> patches = listed_with_extension(scratch.at("mymod"), ".DEH");
    const std::vector<std::string> wads = listed_with_extension(scratch.at("mymod"), ".WAD");
    ASSERT_EQ(wads.size(), 3u);

    const run_result result = run_dos_zelk(scratch, {"-c"}, private_home_and_tmp(scratch));

    std::vector<std::string> tails;
    std::string out = menu_screen({"mymod"}, 0);
    std::string exe = "GAME\n";
    std::string wad = wads[0] + "\n";
    for (const std::string& patch : patches) {
        tails.push_back(" . -load " + dos_path("mymod", patch));
        out += said("dehacked", tails.back());
        exe += patch + "\n";
    }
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

    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, messages[failing]);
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
    EXPECT_EQ(processes_holding(scratch.root + "/tmp/"), std::vector<int>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
}

// --- A step's lines in one DOSBox session ---------------------------------------------------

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

// per_line: ZELK_DOS_SESSION=line, one DOSBox for every line; else one for each step.
route_run run_route(bool per_line, const std::vector<std::string>& files,
                    const std::vector<std::pair<int, std::string>>& rules) {
    scratch_dir scratch;
    put_dos_game(scratch, true, "m", files);
    set_dos_rules(scratch, rules);
    env_list env = private_home_and_tmp(scratch);
    // Counts its starts, then is the real one.
    env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(scratch, "dosbox", "echo >>'" + scratch.root +
                                                                           "/starts'\nexec " + DOSBOX +
                                                                           " \"$@\"\n"));
    if (per_line) env.emplace_back("ZELK_DOS_SESSION", "line");

    route_run run;
    run.result = run_dos_zelk(scratch, {"-c"}, env);
    const std::string root = dos_text(real_path(scratch.root));
    run.result.out = with_root_hidden(run.result.out, root);
    run.result.err = with_root_hidden(run.result.err, root);
    run.log = dos_log(scratch);
    run.outputs = folder_contents(scratch.at("zelk_dir"));
    const std::string starts = read_file(scratch.root + "/starts").value_or("");
    run.starts = static_cast<size_t>(std::count(starts.begin(), starts.end(), '\n'));
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    return run;
}

// The same mod through both routes: everything but the number of DOSBox starts agrees.
// Gives the run with one session a step; starts of 0 are not checked.
route_run expect_routes_agree(const std::vector<std::string>& files,
                              const std::vector<std::pair<int, std::string>>& rules,
                              size_t line_starts, size_t step_starts) {
    const route_run alone = run_route(true, files, rules);
    const route_run shared = run_route(false, files, rules);
    EXPECT_EQ(shared.result.out, alone.result.out);
    EXPECT_EQ(shared.result.err, alone.result.err);
    EXPECT_EQ(shared.result.status, alone.result.status);
    EXPECT_EQ(shared.log, alone.log);
    EXPECT_EQ(shared.outputs, alone.outputs);
    if (line_starts != 0) {
        EXPECT_EQ(alone.starts, line_starts);
    }
    if (step_starts != 0) {
        EXPECT_EQ(shared.starts, step_starts);
    }
    return shared;
}

TEST(DosSessions, TwentyWadsInOneSessionGiveWhatOneDosboxALineGives) {
    REQUIRE_DOSBOX();
    std::vector<std::string> files = {"p.deh"};
    for (int i = 1; i <= 20; ++i) files.push_back("w" + std::to_string(100 + i).substr(1) + ".wad");
    // One DeHackEd line, 19 joins and the append: 21 starts, or one for each step.
    const route_run shared = expect_routes_agree(files, {}, 21, 2);
    EXPECT_EQ(shared.result.status, 0);
    EXPECT_EQ(shared.result.err, "");
    ASSERT_EQ(shared.outputs.size(), 2u);
    EXPECT_EQ(std::count(shared.outputs[1].second.begin(), shared.outputs[1].second.end(), '\n'), 21);
}

TEST(DosSessions, LineThatFailsInASessionEndsItsStepAsItWouldAlone) {
    REQUIRE_DOSBOX();
    struct row {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::pair<int, std::string>> rules;
        size_t line_starts;
        size_t step_starts;
    };
    // The patches' paths are long enough to need a DeHackEd line each.
    const row rows[] = {
        // Call 1 is DeHackEd; calls 2 to 4 are the first joins, and no later line runs.
        {"a join in the middle gives 7", {"p.deh", "a.wad", "b.wad", "c.wad", "d.wad", "e.wad"},
         {{4, "7"}}, 4, 2},
        {"the second of three DeHackEd batches gives 1",
         {"patch001.deh", "patch002.deh", "patch003.deh", "a.wad", "b.wad"}, {{2, "1"}}, 4, 2},
        // The joins before the one that cannot reach DOS run; that one is refused after them.
        // Where it lies in the listing decides how many lines run, so the starts are not fixed.
        {"a later WAD that is no DOS 8.3 name", {"a.wad", "b.wad", "c.wad", "ninechars.wad"}, {}, 0,
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const route_run shared = expect_routes_agree(r.files, r.rules, r.line_starts, r.step_starts);
        EXPECT_EQ(shared.result.status, 2);
        if (r.line_starts == 0) {
            EXPECT_NE(shared.result.err.find("NINECHARS.WAD is not a DOS 8.3 name"), std::string::npos);
        }
    }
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
            return tool + ": cannot run in DOSBox: " + (r.folder_refused ? r.folder : upper_case(file)) +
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
    const row rows[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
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
        EXPECT_EQ(processes_holding(scratch.root + "/tmp/"), std::vector<int>{});
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}

// --- The runner itself, in this process ------------------------------------------------

// The current directory is the scratch game directory; TMPDIR and ZELK_DOSBOX point into
// the scratch root for the test and are given back afterwards.
class DosboxRunner : public in_scratch_game {
protected:
    void SetUp() override {
        in_scratch_game::SetUp();
        keep("TMPDIR");
        keep("ZELK_DOSBOX");
        keep("ZELK_DOS_TIMEOUT");
        for (const auto& pair : private_home_and_tmp(scratch_)) {
            if (pair.first == "TMPDIR") setenv("TMPDIR", pair.second.c_str(), 1);
        }
        unsetenv("ZELK_DOSBOX");
        unsetenv("ZELK_DOS_TIMEOUT");
    }

    void TearDown() override {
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
        dosbox_result result;
        captured output;
    };

    static outcome run(const std::vector<std::string>& lines) {
        output_capture capture;
        const dosbox_result result = dosbox_run_lines(lines);
        return {result, capture.finish()};
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(DosboxRunner, LinesRunInOneSessionInOrderUntilOneFails) {
    REQUIRE_DOSBOX();
    put_dos_game(scratch_, true, "mymod", {"a.deh", "b.wad"});
    write_file(scratch_.at("T.WAD"), "T\n");
    set_dos_rules(scratch_, {{2, "7"}});
    // All in upper case, the game directory's own path too: DOS names match host names
    // without regard to case.
    const std::string game = upper_case(dos_text(real_path(scratch_.game)));

    const outcome o = run({"dehacked.exe . -load " + game + "\\MYMOD\\A.DEH ",
                           "DEUSF.EXE -join T.WAD " + game + "\\MYMOD\\B.WAD\n", "deusf.exe -append T.WAD\n"});

    EXPECT_EQ(o.result.lines_run, 2u);
    EXPECT_EQ(o.result.status, 7);
    EXPECT_EQ(o.output.out, said("dehacked", " . -load \\MYMOD\\A.DEH") +
                                said("deusf", " -join T.WAD \\MYMOD\\B.WAD"));
    EXPECT_EQ(o.output.err, "");
    EXPECT_EQ(dos_log(scratch_), (std::vector<std::string>{" . -load \\MYMOD\\A.DEH",
                                                           " -join T.WAD \\MYMOD\\B.WAD"}));
    EXPECT_EQ(read_file(scratch_.at("DOOMHACK.EXE")), "GAME\na.deh\n");
    EXPECT_EQ(read_file(scratch_.at("T.WAD")), "T\n");
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

TEST_F(DosboxRunner, LinesThatCannotReachDosStartNothing) {
    setenv("ZELK_DOSBOX", put_noting_dosbox(scratch_).c_str(), 1);
    put_dos_game(scratch_, false, "m", {"a.deh"});
    make_dir(scratch_.at("longfoldername"));
    write_file(scratch_.at("readme.txt"), DOS_STUB);
    write_file(scratch_.at("exit.com"), DOS_STUB);
    write_file(scratch_.at("longprogram.exe"), DOS_STUB);
    for (const std::string twin : {"twin", "TWIN"}) {
        make_dir(scratch_.at(twin));
        write_file(scratch_.at(twin + "/a.deh"), twin + "\n");
    }
    const std::string game = dos_text(real_path(scratch_.game));
    const std::string good = "dehacked.exe . -load " + game + "\\m\\A.DEH ";
    struct row {
        std::vector<std::string> lines;
        std::string timeout;  // ZELK_DOS_TIMEOUT; unset when empty
        std::string err;
    };
    const std::string refused = "dehacked.exe: cannot run in DOSBox: ";
    const row rows[] = {
        {{"dehacked.exe . -load " + game + "\\longfoldername\\A.DEH"}, "", refused + "longfoldername is not a DOS 8.3 name\n"},
        // DOSBox would open either of twin and TWIN.
        {{"dehacked.exe . -load " + game + "\\twin\\A.DEH"}, "",
         refused + "twin names more than one host file when letter case is ignored, as DOS ignores it\n"},
        {{"dehacked.exe . -load \\etc\\A.DEH"}, "", refused + "\\etc\\A.DEH lies outside the game directory, drive C:\n"},
        {{"dehacked.exe . -load ..\\A.DEH"}, "", refused + "..\\A.DEH lies outside the game directory, drive C:\n"},
        {{"dehacked.exe . -load m\\A.DEH>D:\\X"}, "", refused + "the line holds a character that DOS's shell reads itself\n"},
        {{"dehacked.exe %PATH%"}, "", refused + "the line holds a character that DOS's shell reads itself\n"},
        {{"readme.txt"}, "", "readme.txt: cannot run in DOSBox: DOS starts only .EXE and .COM files, not readme.txt\n"},
        {{"EXIT.COM"}, "", "EXIT.COM: cannot run in DOSBox: DOS's shell would run its own command EXIT\n"},
        {{"longprogram.exe"}, "", "longprogram.exe: cannot run in DOSBox: longprogram.exe is not a DOS 8.3 name\n"},
        {{"nosuch.exe"}, "", "nosuch.exe: cannot start program: No such file or directory\n"},
        {{good}, "0", refused + "ZELK_DOS_TIMEOUT=0 is not a whole number of seconds\n"},
        {{good}, "10s", refused + "ZELK_DOS_TIMEOUT=10s is not a whole number of seconds\n"},
        {{good}, "-5", refused + "ZELK_DOS_TIMEOUT=-5 is not a whole number of seconds\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines.back());
        if (r.timeout.empty()) unsetenv("ZELK_DOS_TIMEOUT");
        else setenv("ZELK_DOS_TIMEOUT", r.timeout.c_str(), 1);
        const outcome o = run(r.lines);
        EXPECT_EQ(o.result.lines_run, 0u);
        EXPECT_EQ(o.result.status, -1);
        EXPECT_EQ(o.output.out, "");
        EXPECT_EQ(o.output.err, r.err);
        EXPECT_FALSE(path_exists(scratch_.root + "/started"));
        EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
    }
}

// How DOSBox is started, as a fake one sees it: headless, HOME and its configuration in a
// scratch folder under TMPDIR, in a process group of its own, reading nothing.
TEST_F(DosboxRunner, DosboxStartsHeadlessInAScratchFolderAndAGroupOfItsOwn) {
    put_dos_game(scratch_, false, "m", {"a.deh"});
    const std::string seen = scratch_.root + "/seen";
    setenv("ZELK_DOSBOX",
           put_fake_dosbox(scratch_, "dosbox",
                           "d=$(dirname \"$2\")\n"
                           "{ echo \"$#:$1:$(basename \"$2\")\"; echo \"$HOME\"; echo \"$d\";\n"
                           "  echo \"$SDL_VIDEODRIVER $SDL_AUDIODRIVER\"\n"
                           "  echo \"$(cut -d' ' -f5 /proc/$$/stat) $$ $(readlink /proc/$$/fd/0)\"\n"
                           "  cd \"$d\" && LC_ALL=C ls; } > '" + seen + "'\n"
                           "cp \"$2\" \"$d/RUN.BAT\" '" + scratch_.root + "/'\n")
               .c_str(),
           1);
    const std::string game = dos_text(real_path(scratch_.game));

    const outcome o = run({"dehacked.exe . -load " + game + "\\m\\A.DEH "});

    EXPECT_EQ(o.result.status, -1);  // the fake leaves no errorlevel
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> split;
        std::string text = read_file(seen).value_or("");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            split.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return split;
    }();
    ASSERT_EQ(lines.size(), 8u) << read_file(seen).value_or("");
    EXPECT_EQ(lines[0], "2:-conf:dosbox.conf");
    EXPECT_EQ(lines[1], lines[2]);  // HOME is the scratch folder
    EXPECT_EQ(lines[2].rfind(scratch_.root + "/tmp/zelk-dos-", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "dummy dummy");
    const size_t blank = lines[4].find(' ');
    EXPECT_EQ(lines[4].substr(0, blank), lines[4].substr(blank + 1, lines[4].rfind(' ') - blank - 1));
    EXPECT_EQ(lines[4].substr(lines[4].rfind(' ') + 1), "/dev/null");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"RUN.BAT", "dosbox.conf", "dosbox.log"}));

    const std::string config = read_file(scratch_.root + "/dosbox.conf").value_or("");
    EXPECT_NE(config.find("\nmount c \"" + real_path(scratch_.game) + "\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nmount d \"" + lines[2] + "\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\npriority=normal,normal\n"), std::string::npos) << config;
    const std::string batch = read_file(scratch_.root + "/RUN.BAT").value_or("");
    EXPECT_NE(batch.find("\r\ndehacked.exe . -load \\m\\A.DEH > D:\\OUT1.TXT\r\n"), std::string::npos) << batch;
    // DOS wants CRLF: no LF stands alone.
    for (size_t at = batch.find('\n'); at != std::string::npos; at = batch.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && batch[at - 1] == '\r') << "at byte " << at;
    }
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

// What a DOSBox that stops early leaves behind, written by a fake one into the scratch
// folder (the folder of its -conf file): the lines up to the one without an errorlevel.
TEST_F(DosboxRunner, SessionThatStopsEarlyReportsTheLinesThatRan) {
    put_dos_game(scratch_, false, "m", {"a.deh"});
    struct row {
        const char* name;
        std::string fake;  // after d=<scratch folder>
        size_t lines_run;
        int status;
        std::string out;
        std::string err;
        std::string timeout = "";  // ZELK_DOS_TIMEOUT; unset when empty
    };
    const std::string no_status =
        "deusf.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\n";
    const row rows[] = {
        {"second line gives 7", "printf 'one\\r\\n' > $d/OUT1.TXT; echo 0 > $d/RC1.TXT; printf 'two' > $d/OUT2.TXT; echo 7 > $d/RC2.TXT",
         2, 7, "one\ntwo", ""},
        {"stops inside the second line", "echo 0 > $d/RC1.TXT; printf 'half\\r\\n' > $d/OUT2.TXT; echo stopped",
         2, -1, "half\n", no_status + "stopped\n"},
        {"stops after the first line", "echo 0 > $d/RC1.TXT; echo gone; echo away >&2", 2, -1, "",
         no_status + "gone\naway\n"},
        {"errorlevel unreadable", "echo '' > $d/RC1.TXT", 1, -1, "",
         "dehacked.exe: DOSBox ended without the DOS program's exit status; DOSBox said:\n"},
        // Stopped at the time limit (one second a line, so three in all): inside the second
        // line, or after every status came back.
        {"hangs in the second line", "echo 0 > $d/RC1.TXT; exec sleep 30", 2, -1, "",
         "deusf.exe: the DOS program did not end within 1 second; DOSBox was stopped\n", "1"},
        {"hangs after the last line", "for n in 1 2 3; do echo 0 > $d/RC$n.TXT; done; exec sleep 30", 3, 0, "", "",
         "1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.timeout.empty()) unsetenv("ZELK_DOS_TIMEOUT");
        else setenv("ZELK_DOS_TIMEOUT", r.timeout.c_str(), 1);
        setenv("ZELK_DOSBOX", put_fake_dosbox(scratch_, "dosbox", "d=$(dirname \"$2\")\n" + r.fake + "\n").c_str(), 1);
        const outcome o = run({"dehacked.exe . -load m\\A.DEH", "deusf.exe -append m\\A.DEH", "deusf.exe -x"});
        EXPECT_EQ(o.result.lines_run, r.lines_run);
        EXPECT_EQ(o.result.status, r.status);
        EXPECT_EQ(o.output.out, r.out);
        EXPECT_EQ(o.output.err, r.err);
        EXPECT_EQ(processes_holding(scratch_.root + "/tmp/"), std::vector<int>{});
        EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
    }
}

TEST(DosPrograms, AreTheFilesNeitherElfNorScripts) {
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
        {"empty.com", "", true},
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
