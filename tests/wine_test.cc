// The Windows build under Wine: start-up failures, whole runs whose copies are made by cmd's
// own copy, and the Windows command-line service driven through the probe program.
//
// The programs come from the cross build named by ZELK_WIN_BUILD (see scripts/test-windows).
// Without it the tests are skipped, unless CI is set: then they fail.
//
// What is normalised, and why: a Windows program writes to a pipe in text mode, so the C
// runtime turns every "\n" of ZELK's and the stand-in's output into "\r\n", and cmd ends its
// own lines ("File not found.") with "\r\n" too. unix_lines() turns "\r\n" back into "\n"
// and fails the test on any other line end, so the expected texts below read as on Linux
// while the bytes are still checked. Nothing else is changed.
//
// What cmd gives here (Wine 8): its copy prints nothing on success (no "1 file(s) copied."),
// and cls writes nothing to a pipe; so the expected standard output holds neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"
#include "wine_session.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using env_list = std::vector<std::pair<std::string, std::string>>;

wine_environment* const wine = add_wine_environment();

class Wine : public testing::Test {
protected:
    void SetUp() override {
        if (wine->session.problem.empty()) return;
        if (wine->session.must_run) FAIL() << wine->session.problem;
        GTEST_SKIP() << wine->session.problem;
    }

    const wine_session& session() const { return wine->session; }

    // How Wine hands zelk.exe its own name: the DOS path of the program under drive Z:.
    std::string program_name() const { return z_drive_path(session().win_build + "/zelk.exe"); }

    run_result run_zelk_exe(const scratch_dir& game, const std::vector<std::string>& args,
                            const std::string& input = "", const env_list& env = {}) const {
        return run_windows(session(), game, "zelk.exe", args, input, env);
    }
};

class WineStartup : public Wine {};
class WineRun : public Wine {};
class WineCommand : public Wine {};

// What a game folder is laid out with: a Windows stand-in, a file, or a folder.
enum class kind { program, file, folder };

struct entry {
    std::string name;
    kind type;
    std::string bytes;  // a file's contents
};

using layout = std::vector<entry>;

layout operator+(layout a, const layout& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const layout TOOLS = {{"dehacked.exe", kind::program, ""},
                                  {"deusf.exe", kind::program, ""}};
const layout GAME = {{"DOOM2.EXE", kind::file, "GAME\n"},
                                 {"DOOM2.WAD", kind::file, "IWAD\n"}};
// A mod with one patch and one WAD, so that the order of a listing plays no part.
const layout MOD = {{"MOD", kind::folder, ""},
                                {"MOD/P.DEH", kind::file, "PATCH\n"},
                                {"MOD/A.WAD", kind::file, "AAAA"}};

void lay_out(const wine_session& session, const scratch_dir& game,
             const layout& entries) {
    for (const entry& e : entries) {
        switch (e.type) {
            case kind::program: install_windows_program(session, "standin.exe", game.game, e.name); break;
            case kind::file: write_file(game.at(e.name), e.bytes); break;
            case kind::folder: make_dir(game.at(e.name)); break;
        }
    }
}

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (std::string::size_type at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

// --- Start-up ----------------------------------------------------------------------------

TEST_F(WineStartup, EachFailureEndsTheRunWithItsLines) {
    const std::string no_game_here = no_game(program_name());
    const std::string mixed = mixed_game(program_name());
    struct row {
        const char* what;
        layout entries;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> listing;  // the game folder afterwards, sorted
    };
    const row rows[] = {
        // A missing tool comes first: no folder is made and the options are not read.
        {"no patch tool", layout{{"deusf.exe", kind::program, ""}} + GAME, {"-x"}, NO_DEHACKED,
         {"DOOM2.EXE", "DOOM2.WAD", "deusf.exe"}},
        {"no WAD tool", layout{{"dehacked.exe", kind::program, ""}} + GAME, {}, NO_WAD_TOOL,
         {"DOOM2.EXE", "DOOM2.WAD", "dehacked.exe"}},
        {"zelk_dir is a file", TOOLS + GAME + layout{{"zelk_dir", kind::file, "x"}}, {},
         CANNOT_CREATE, {"DOOM2.EXE", "DOOM2.WAD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        // The output folder is made before the options and the game are looked at.
        {"second argument", TOOLS + GAME + MOD, {"-c", "x"}, unknown_argument(2, "x"),
         {"DOOM2.EXE", "DOOM2.WAD", "MOD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"empty argument", TOOLS + GAME + MOD, {""}, unknown_argument(1, ""),
         {"DOOM2.EXE", "DOOM2.WAD", "MOD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"a Windows-style option", TOOLS + GAME + MOD, {"/c"}, unknown_argument(1, "/c"),
         {"DOOM2.EXE", "DOOM2.WAD", "MOD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"no game", TOOLS + MOD, {"-c"}, no_game_here,
         {"MOD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"DOOM2.EXE without its WAD", TOOLS + MOD + layout{{"DOOM2.EXE", kind::file, ""}},
         {}, mixed + no_doom2_wad_hint("DOOM2.EXE"),
         {"DOOM2.EXE", "MOD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"both games",
         TOOLS + GAME + layout{{"DOOM.EXE", kind::file, ""}, {"DOOM.WAD", kind::file, ""}},
         {}, mixed + both_games_hint("DOOM.EXE", "DOOM2.EXE"),
         {"DOOM.EXE", "DOOM.WAD", "DOOM2.EXE", "DOOM2.WAD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        {"no mod folder", TOOLS + GAME, {}, NO_MODS,
         {"DOOM2.EXE", "DOOM2.WAD", "dehacked.exe", "deusf.exe", "zelk_dir"}},
        // Windows matches names without regard to case: ZELK_DIR is the output folder, so
        // no zelk_dir is made beside it, and its old WAD does not make it a mod.
        {"only the output folder holds a WAD",
         TOOLS + GAME +
             layout{{"ZELK_DIR", kind::folder, ""}, {"ZELK_DIR/OLD.WAD", kind::file, "old"}},
         {}, NO_MODS, {"DOOM2.EXE", "DOOM2.WAD", "ZELK_DIR", "dehacked.exe", "deusf.exe"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game, r.entries);
        const run_result result = run_zelk_exe(game, r.args, "1\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // A missing tool's line names the folder looked in, as Windows programs see it.
        const std::string here = z_drive_path(game.game);
        const std::string hint = r.err == NO_DEHACKED ? no_dehacked_hint(here)
                                 : r.err == NO_WAD_TOOL ? no_wad_tool_hint(here)
                                                        : "";
        EXPECT_EQ(unix_lines(result.err), r.err + hint);
        EXPECT_EQ(list_dir(game.game), r.listing);
        EXPECT_FALSE(path_exists(game.log)) << "a tool was run";
    }
}

// Help and version on Windows, where /? is how one asks: stdout, status 0, nothing made.
TEST_F(WineStartup, HelpAndVersionMakeNothing) {
    for (const char* ask : {"/?", "--help", "--version"}) {
        SCOPED_TRACE(ask);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game, TOOLS + GAME);
        const run_result result = run_zelk_exe(game, {ask}, "");
        EXPECT_EQ(result.status, 0);
        const std::string first_line = std::string(ask) == "--version"
                                           ? "zelk " ZELK_PROJECT_VERSION "\n"
                                           : "Usage: zelk [-c | -create]\n";
        EXPECT_EQ(unix_lines(result.out).substr(0, first_line.size()), first_line);
        EXPECT_EQ(unix_lines(result.err), "");
        EXPECT_EQ(list_dir(game.game), (std::vector<std::string>{"DOOM2.EXE", "DOOM2.WAD",
                                                                 "dehacked.exe", "deusf.exe"}));
    }
}

TEST_F(WineStartup, ToolsAndGameFilesAreFoundInAnyLetterCase) {
    struct row {
        layout entries;
        std::string wad_tool;  // the name the WAD tool's lines begin with
    };
    const layout lower_game = {{"doom2.exe", kind::file, "GAME\n"},
                                           {"doom2.wad", kind::file, "IWAD\n"}};
    const row rows[] = {
        {TOOLS + GAME, "deusf.exe"},
        {layout{{"dehacked.exe", kind::program, ""}, {"deutex.exe", kind::program, ""}} + GAME,
         "deutex.exe"},
        {TOOLS + layout{{"deutex.exe", kind::program, ""}} + GAME, "deusf.exe"},
        {layout{{"DEHACKED.EXE", kind::program, ""}, {"DeuTex.Exe", kind::program, ""}} + lower_game,
         "deutex.exe"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.entries[1].name);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game, r.entries + MOD);
        const run_result result = run_zelk_exe(game, {}, "1\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(unix_lines(result.out), menu_screen({"MOD"}, 0) + default_closing_line());
        EXPECT_EQ(unix_lines(result.err), "");
        // cmd starts each program under the name the line gives it.
        const records expected = {{"dehacked.exe", ".", "-load", windows_name(game, "MOD\\P.DEH")},
                                  {r.wad_tool, "-append", "zelk_dir\\ZELKMOD.WAD"}};
        EXPECT_EQ(read_standin_log(game.log), expected);
        EXPECT_EQ(read_file(game.at("zelk_dir/ZELKMOD.EXE")).value_or("<none>"), "GAME\nPATCH\n");
    }
}

// --- Whole runs --------------------------------------------------------------------------

// Two WADs, so that the first is copied by cmd and the second joined by the WAD tool; which
// of them comes first is the listing's order, read back from the join in the log.
TEST_F(WineRun, MenuAndBothOutputsMadeWithCmdsCopy) {
    struct row {
        std::vector<std::string> args;
        std::string exe;
        std::string wad;
        std::string closing;
    };
    const row rows[] = {
        {{"-c"}, "MOD.EXE", "MOD.WAD", closing_line("MOD")},
        {{}, "ZELKMOD.EXE", "ZELKMOD.WAD", default_closing_line()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.exe);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game,
                TOOLS + GAME + MOD + layout{{"MOD/B.WAD", kind::file, "BBBB"}});
        const run_result result = run_zelk_exe(game, r.args, "1\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(unix_lines(result.out), menu_screen({"MOD"}, 0) + r.closing);
        EXPECT_EQ(unix_lines(result.err), "");

        const records log = read_standin_log(game.log);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], (std::vector<std::string>{"dehacked.exe", ".", "-load",
                                                    windows_name(game, "MOD\\P.DEH")}));
        ASSERT_EQ(log[1].size(), 4u);
        const bool b_joined = log[1][3] == windows_name(game, "MOD\\B.WAD");
        EXPECT_EQ(log[1], (std::vector<std::string>{"deusf.exe", "-join", "zelk_dir\\" + r.wad,
                                                    windows_name(game, b_joined ? "MOD\\B.WAD" : "MOD\\A.WAD")}));
        EXPECT_EQ(log[2], (std::vector<std::string>{"deusf.exe", "-append", "zelk_dir\\" + r.wad}));

        // No tool was asked to copy: both copies are cmd's, and the WAD begins with the
        // first WAD's bytes because cmd's copy put them there.
        const std::string merged = b_joined ? "AAAABBBBAPPEND\n" : "BBBBAAAAAPPEND\n";
        const std::vector<std::pair<std::string, std::string>> expected = {
            {r.exe, "GAME\nPATCH\n"}, {r.wad, merged}};
        EXPECT_EQ(folder_contents(game.at("zelk_dir")), expected);
        EXPECT_EQ(read_file(game.at("DOOMHACK.EXE")).value_or("<none>"), "GAME\nPATCH\n");
    }
}

// A second run replaces the outputs of the first. cmd's copy would ask before replacing a
// file when COPYCMD says so (as it does by default on Windows outside batch files); nobody
// answers, so ZELK must tell it not to ask.
TEST_F(WineRun, ASecondRunReplacesTheOutputsWithoutAsking) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    lay_out(session(), game, TOOLS + GAME + MOD);
    ASSERT_EQ(run_zelk_exe(game, {"-c"}, "1\n").status, 0);
    ASSERT_TRUE(write_file(game.at("MOD/A.WAD"), "NEWA"));
    ASSERT_TRUE(write_file(game.at("DOOM2.EXE"), "NEWGAME\n"));
    ASSERT_TRUE(std::filesystem::remove(game.at("DOOMHACK.EXE")));
    const run_result result = run_zelk_exe(game, {"-c"}, "1\n", {{"COPYCMD", "/-Y"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(unix_lines(result.out), menu_screen({"MOD"}, 0) + closing_line("MOD"));
    EXPECT_EQ(unix_lines(result.err), "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"MOD.EXE", "NEWGAME\nPATCH\n"}, {"MOD.WAD", "NEWAAPPEND\n"}};
    EXPECT_EQ(folder_contents(game.at("zelk_dir")), expected);
}

// The stand-in reads its failure settings from the environment, so these rows also show
// that Wine hands ordinary variables on to the Windows program.
TEST_F(WineRun, FailingStepsAreReportedAndTheRunGoesOn) {
    const std::string full_wad = "AAAAAPPEND\n";
    const std::string append_line = "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n";
    struct row {
        const char* what;
        env_list env;
        const char* folder_tool;  // a tool lying there as a folder instead of a program
        std::string out;          // after the menu; %D stands for the patch's DOS path
        std::string err;
        std::vector<std::pair<std::string, std::string>> outputs;
    };
    const row rows[] = {
        {"patch tool fails", {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}}, nullptr,
         command_failed("dehacked.exe . -load %D ", 1), PATCH_ERROR, {{"ZELKMOD.WAD", full_wad}}},
        // A Windows exit status is not cut to eight bits.
        {"patch tool fails with 300",
         {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}, {"STANDIN_FAIL_STATUS", "300"}},
         nullptr, command_failed("dehacked.exe . -load %D ", 300), PATCH_ERROR,
         {{"ZELKMOD.WAD", full_wad}}},
        // DeHackEd ends 0 but leaves no DOOMHACK.EXE: the step fails before the copy.
        {"no patched executable",
         {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}, {"STANDIN_FAIL_STATUS", "0"}},
         nullptr, "", no_doomhack_line("dehacked.exe"), {{"ZELKMOD.WAD", full_wad}}},
        {"WAD tool fails", {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}}, nullptr,
         command_failed(append_line, 1), APPEND_ERROR,
         {{"ZELKMOD.EXE", "GAME\nPATCH\n"}, {"ZELKMOD.WAD", "AAAA"}}},
        // A folder passes the start-up probe, but names no program: the line gives -1.
        {"patch tool is a folder", {}, "dehacked.exe",
         command_failed("dehacked.exe . -load %D ", -1),
         "dehacked.exe: cannot start program: Is a directory\n" + PATCH_ERROR,
         {{"ZELKMOD.WAD", full_wad}}},
        {"WAD tool is a folder", {}, "deusf.exe", command_failed(append_line, -1),
         "deusf.exe: cannot start program: Is a directory\n" + APPEND_ERROR,
         {{"ZELKMOD.EXE", "GAME\nPATCH\n"}, {"ZELKMOD.WAD", "AAAA"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        for (const entry& tool : TOOLS) {
            if (r.folder_tool != nullptr && tool.name == r.folder_tool) {
                make_dir(game.at(tool.name));
            } else {
                lay_out(session(), game, {tool});
            }
        }
        lay_out(session(), game, GAME + MOD);
        const run_result result = run_zelk_exe(game, {}, "1\n", r.env);
        EXPECT_EQ(result.status, 2);  // a step failed
        EXPECT_EQ(unix_lines(result.out),
                  menu_screen({"MOD"}, 0) + replaced(r.out, "%D", windows_name(game, "MOD\\P.DEH")));
        // The last line names the step that failed; the other made its output.
        const bool exe_made = r.outputs[0].first == "ZELKMOD.EXE";
        EXPECT_EQ(unix_lines(result.err), r.err + not_made_line(!exe_made, exe_made, true));
        EXPECT_EQ(folder_contents(game.at("zelk_dir")), r.outputs);
    }
}

// After an earlier run, with cmd's copy: DOOMHACK.EXE of that run waits aside, so DeHackEd
// starts from the game's executable; the output of a step that fails is the earlier one
// again, with the line that says so; a step that succeeds replaces it.
TEST_F(WineRun, FailedStepLeavesTheEarlierOutputAndDeHackEdStartsAfresh) {
    const std::string append_line = "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n";
    struct row {
        const char* what;
        env_list env;
        std::string out;  // after the menu; %D stands for the patch's DOS path
        std::string err;
        std::vector<std::pair<std::string, std::string>> outputs;
        std::string doomhack;
    };
    const std::string fresh = "GAME\nPATCH\n";
    const row rows[] = {
        {"both steps succeed", {}, "", "",
         {{"ZELKMOD.EXE", fresh}, {"ZELKMOD.WAD", "AAAAAPPEND\n"}}, fresh},
        {"patch tool fails", {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}},
         command_failed("dehacked.exe . -load %D ", 1),
         PATCH_ERROR + earlier_output_line("ZELKMOD.EXE", "patch"),
         {{"ZELKMOD.EXE", "old exe\n"}, {"ZELKMOD.WAD", "AAAAAPPEND\n"}}, "GAME\nSTALE\n"},
        {"WAD tool fails", {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}},
         command_failed(append_line, 1), APPEND_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD"),
         {{"ZELKMOD.EXE", fresh}, {"ZELKMOD.WAD", "old wad\n"}}, fresh},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game,
                TOOLS + GAME + MOD +
                    layout{{"DOOMHACK.EXE", kind::file, "GAME\nSTALE\n"},
                           {"zelk_dir", kind::folder, ""},
                           {"zelk_dir/ZELKMOD.EXE", kind::file, "old exe\n"},
                           {"zelk_dir/ZELKMOD.WAD", kind::file, "old wad\n"}});
        const run_result result = run_zelk_exe(game, {}, "1\n", r.env);
        EXPECT_EQ(result.status, r.err.empty() ? 0 : 2);
        EXPECT_EQ(unix_lines(result.out),
                  menu_screen({"MOD"}, 0) + (r.err.empty() ? default_closing_line() : "") + replaced(r.out, "%D", windows_name(game, "MOD\\P.DEH")));
        // Without -c the run ends naming what zelk_dir holds now, or what a failed step did
        // not make.
        const bool patch_failed = r.what == std::string("patch tool fails");
        const bool wad_failed = r.what == std::string("WAD tool fails");
        EXPECT_EQ(unix_lines(result.err),
                  r.err + (patch_failed || wad_failed ? not_made_line(patch_failed, wad_failed, true) : ""));
        EXPECT_EQ(folder_contents(game.at("zelk_dir")), r.outputs);
        EXPECT_EQ(read_file(game.at("DOOMHACK.EXE")), r.doomhack);
        EXPECT_FALSE(path_exists(game.at("DOOMHACK.EXE.zelk-earlier")));
    }
}

// A path with a blank is quoted, and so is one with ';', ',' or '=', at which cmd's copy
// would split it; cmd's copy, and the tools' own argument splitting, take the quoted path
// as one argument.
TEST_F(WineRun, PathsWithBlanksAndCopySeparatorsGoThroughCmdQuoted) {
    for (const std::string name : {"MY MOD", "A;B", "A,B", "A=B"}) {
        SCOPED_TRACE(name);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out(session(), game,
                TOOLS + GAME +
                    layout{{name, kind::folder, ""},
                                       {name + "/P.DEH", kind::file, "PATCH\n"},
                                       {name + "/W1.WAD", kind::file, "1111"},
                                       {name + "/W2.WAD", kind::file, "2222"}});
        const run_result result = run_zelk_exe(game, {}, "1\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(unix_lines(result.out), menu_screen({name}, 0) + default_closing_line());
        EXPECT_EQ(unix_lines(result.err), "");

        const records log = read_standin_log(game.log);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], (std::vector<std::string>{"dehacked.exe", ".", "-load",
                                                    windows_name(game, name + "\\P.DEH")}));
        ASSERT_EQ(log[1].size(), 4u);
        const bool second_joined = log[1][3] == windows_name(game, name + "\\W2.WAD");
        EXPECT_EQ(log[1][3], windows_name(game, name + (second_joined ? "\\W2.WAD" : "\\W1.WAD")));
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"ZELKMOD.EXE", "GAME\nPATCH\n"},
            {"ZELKMOD.WAD", second_joined ? "11112222APPEND\n" : "22221111APPEND\n"}};
        EXPECT_EQ(folder_contents(game.at("zelk_dir")), expected);
    }
}

// --- The command-line service, through the probe ------------------------------------------

// A game folder for the probe: the stand-in as t.exe, a folder named like a program, a
// program in a subfolder, a WAD, a WAD whose name holds cmd's separator ';', and zelk_dir.
void lay_out_command_folder(const wine_session& session, const scratch_dir& game) {
    lay_out(session, game,
            {{"t.exe", kind::program, ""},
             {"dir.exe", kind::folder, ""},
             {"sub", kind::folder, ""},
             {"sub/t.exe", kind::program, ""},
             {"A.WAD", kind::file, "AAAA"},
             {"A;B.WAD", kind::file, "SEMI"},
             {"zelk_dir", kind::folder, ""}});
}

TEST_F(WineCommand, LinesRunThroughCmdOrAreRefused) {
    const std::string long_name = std::string(62, 'L') + ".WAD";
    const std::string line_80 = "t.exe -append " + long_name;  // 80 characters
    const std::string line_79 = "t.exe -append " + long_name.substr(1);
    struct row {
        std::string line;
        int status;  // run_command reports the line when it is not 0
        std::string err;
        std::string made;  // a file the line makes or changes, and its bytes
        std::string bytes;
    };
    const row rows[] = {
        {"cls", 0, "", "", ""},
        {"CLS", 0, "", "", ""},
        // The closing blank and newline are dropped: cmd takes a newline as an error.
        {"copy A.WAD zelk_dir\\B.WAD \n", 0, "", "zelk_dir/B.WAD", "AAAA"},
        {"COPY A.WAD zelk_dir\\B.WAD", 0, "", "zelk_dir/B.WAD", "AAAA"},
        {"copy \"A;B.WAD\" \"zelk_dir\\C D.WAD\"\n", 0, "", "zelk_dir/C D.WAD", "SEMI"},
        // Why such a name is quoted: unquoted, cmd's copy splits it at the ';'.
        {"copy A;B.WAD zelk_dir\\E.WAD\n", 1, "Syntax error\n", "", ""},
        {"copy nope.wad zelk_dir\\B.WAD\n", 1, "File not found.\n\n", "", ""},
        {"t.exe -append A.WAD", 0, "", "A.WAD", "AAAAAPPEND\n"},
        {"T.EXE -append A.WAD \n", 0, "", "A.WAD", "AAAAAPPEND\n"},
        // A quoted first word: cmd /c would drop the line's first and last quote.
        {"\"t.exe\" -append \"A.WAD\"", 0, "", "A.WAD", "AAAAAPPEND\n"},
        {"t.exe", 2, "standin: unexpected arguments:\n", "", ""},
        // Lines that name no program of the current folder give -1, and cmd is not asked.
        {"nosuch.exe a", -1, "nosuch.exe: cannot start program: No such file or directory\n", "",
         ""},
        {"dir.exe a", -1, "dir.exe: cannot start program: Is a directory\n", "", ""},
        {"sub\\t.exe a", -1, "sub\\t.exe: cannot run a program outside the current directory\n",
         "", ""},
        {"Z:t.exe a", -1, "Z:t.exe: cannot run a program outside the current directory\n", "", ""},
        // Quoted, copy is no built-in of cmd's, and no program lies there by that name.
        {"\"copy\" A.WAD zelk_dir\\B.WAD", -1,
         "copy: cannot start program: No such file or directory\n", "", ""},
        {" \n", -1, "command: empty command line\n", "", ""},
        // 80 characters at most, a closing newline counted: the stand-in runs (and finds no
        // such target, status 3) or the line is refused.
        {line_80, 3, "standin: target WAD not found: " + long_name + "\n", "", ""},
        {line_79 + "\n", 3, "standin: target WAD not found: " + long_name.substr(1) + "\n", "", ""},
        {line_80 + "\n", -1, "command: line longer than 80 characters\n", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out_command_folder(session(), game);
        const run_result result = run_windows(session(), game, "probe.exe", {"run", r.line});
        EXPECT_EQ(result.status, 0);
        const std::string report = r.status == 0 ? "" : command_failed(r.line, r.status);
        EXPECT_EQ(unix_lines(result.out), report + "= " + std::to_string(r.status) + "\n");
        EXPECT_EQ(unix_lines(result.err), r.err);
        if (!r.made.empty()) {
            EXPECT_EQ(read_file(game.at(r.made)).value_or("<none>"), r.bytes);
        }
        if (r.status == -1) {
            EXPECT_FALSE(path_exists(game.log)) << "a program was started";
        }
    }
}

// What a program started by a line receives: the line's words as the C runtime splits
// them, quotes dropped, and nothing of the closing blank and newline.
TEST_F(WineCommand, ProgramsGetTheWordsOfTheLine) {
    struct row {
        std::string line;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"t.exe -append zelk_dir\\Q.WAD \n", {"-append", "zelk_dir\\Q.WAD"}},
        {"t.exe -join \"a b.wad\" \"c;d.wad\" \n", {"-join", "a b.wad", "c;d.wad"}},
        {"\"t.exe\" . -load \"x y.deh\" ", {".", "-load", "x y.deh"}},
        // Only cmd's copy splits at ',' and '='; a program gets such a word whole.
        {"t.exe . -load Z:\\a,b\\P.DEH x=y.deh ", {".", "-load", "Z:\\a,b\\P.DEH", "x=y.deh"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        scratch_dir game(WINE_SCRATCH, WINE_GAME);
        lay_out_command_folder(session(), game);
        run_windows(session(), game, "probe.exe", {"run", r.line});
        std::vector<std::string> expected = {"t.exe"};
        expected.insert(expected.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(read_standin_log(game.log), records{expected});
    }
}

// The lock of zelk_dir shuts out a second holder, in the same process or another: zelk.exe
// started while the probe holds it ends at once with its line and status 1.
TEST_F(WineCommand, TheRunLockHasOneHolderAtATime) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    // A whole game: the lock comes after the game check.
    lay_out(session(), game, TOOLS + GAME + layout{{"zelk_dir", kind::folder, ""}});
    ASSERT_TRUE(install_windows_program(session(), "zelk.exe", game.game, "zelk.exe"));
    const run_result result = run_windows(
        session(), game, "probe.exe",
        {"lock", "zelk_dir", "lock", "ZELK_DIR", "run", "zelk.exe", "unlock", "-",
         "exists", "zelk_dir\\.zelk-lock", "run", "zelk.exe", "lock", "nope"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(unix_lines(result.out),
              "= taken\n= held\n" + command_failed("zelk.exe", 1) + "= 1\n= 1\n= 0\n" +
                  command_failed("zelk.exe", 1) + "= 1\n= none\n");
    // The second zelk.exe got past the lock and stopped at the missing mods.
    EXPECT_EQ(unix_lines(result.err), ANOTHER_RUN + NO_MODS);
    EXPECT_EQ(read_standin_log(game.log), records{});
}

TEST_F(WineCommand, FilesAndFoldersThroughTheCRuntime) {
    scratch_dir game(WINE_SCRATCH, WINE_GAME);
    lay_out(session(), game,
            {{"MOD", kind::folder, ""},
             {"MOD/A.WAD", kind::file, "AAAA"},
             {"DOOM2.WAD", kind::file, "IWAD"},
             {"RO.WAD", kind::file, "RO"},
             {".hidden", kind::file, ""}});
    set_mode(game.at("RO.WAD"), 0444);  // Wine shows it as read-only
    std::string game_slashes = z_drive_path(game.game);
    std::replace(game_slashes.begin(), game_slashes.end(), '\\', '/');
    std::string root_slashes = z_drive_path(game.root);
    std::replace(root_slashes.begin(), root_slashes.end(), '\\', '/');

    const run_result result = run_windows(
        session(), game, "probe.exe",
        {"abs", "MOD\\A.WAD", "abs", "nope\\..\\..\\q.wad", "abs", "a/b",
         "exists", "doom2.wad", "exists", "mod", "exists", "nope\\DOOM2.WAD",
         "exists", "RO.WAD", "exists", ".hidden",
         "stat", "MOD", "stat", "mod\\a.wad", "stat", "nope",
         "list", "nope", "mkdir", "zelk_dir", "mkdir", "ZELK_DIR"});
    EXPECT_EQ(result.status, 0);
    // The absolute path comes with '/' as separator, ".." resolved, existing or not.
    EXPECT_EQ(unix_lines(result.out),
              "= " + game_slashes + "/MOD/A.WAD\n"
              "= " + root_slashes + "/q.wad\n"
              "= " + game_slashes + "/a/b\n"
              "= 1\n= 1\n= 0\n= 1\n= 1\n"
              "= dir\n= file\n= none\n"
              "= none\n"
              "= 1\n= 0\n");
    EXPECT_EQ(unix_lines(result.err), "");
    EXPECT_TRUE(is_folder(game.at("zelk_dir")));

    // A listing gives "." and ".." too, and names as they are stored.
    const run_result listed = run_windows(session(), game, "probe.exe", {"list", "mod"});
    std::vector<std::string> lines;
    const std::string text = unix_lines(listed.out);
    for (std::string::size_type start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"+ .", "+ ..", "+ A.WAD", "= 3"}));
}

}  // namespace
