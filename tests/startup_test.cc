// Black-box tests of zelk's start-up: tool probes, the output folder, options, game check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

// Plain files in the game directory, each holding its own name.
void put_files(const scratch_dir& scratch, const std::vector<std::string>& names) {
    for (const std::string& name : names) write_file(scratch.at(name), name);
}

void put_tools(const scratch_dir& scratch, const std::vector<std::string>& names) {
    for (const std::string& name : names) install_standin(scratch.game, name);
}

// A game directory that passes start-up: both tools and a complete DOOM II set.
void put_good_game(const scratch_dir& scratch) {
    put_tools(scratch, {"dehacked.exe", "deusf.exe"});
    put_files(scratch, {"DOOM2.EXE", "DOOM2.WAD"});
}

void expect_failure(const run_result& result, const std::string& err) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, 1);
}

// zelk_dir as start-up makes it: a folder for the owner alone, with nothing in it.
void expect_new_output_folder(const scratch_dir& scratch) {
    EXPECT_TRUE(is_folder(scratch.at("zelk_dir")));
    EXPECT_EQ(file_mode(scratch.at("zelk_dir")), 0700);
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
}

run_result run_zelk_as(const scratch_dir& scratch, const std::string& argv0) {
    run_request request = zelk_request(scratch);
    request.argv0 = argv0;
    return run_program(request);
}

TEST(StartupTools, MissingToolIsReportedBeforeAnythingElse) {
    struct row {
        std::vector<std::string> tools;
        std::vector<std::string> game;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<row> rows = {
        {{}, {}, {}, NO_DEHACKED},
        {{"deusf.exe", "deutex.exe"}, {"DOOM2.EXE", "DOOM2.WAD"}, {}, NO_DEHACKED},
        // A bad option and a missing game go unreported while the patch tool is missing.
        {{"deusf.exe"}, {"DOOM1.WAD"}, {"--bad"}, NO_DEHACKED},
        {{"dehacked.ex", "dehacked", "deusf.exe"}, {"DOOM2.EXE", "DOOM2.WAD"}, {}, NO_DEHACKED},
        {{"dehacked.exe"}, {"DOOM2.EXE", "DOOM2.WAD"}, {}, NO_WAD_TOOL},
        {{"dehacked.exe"}, {}, {"--bad"}, NO_WAD_TOOL},
        {{"dehacked.exe", "deusf", "deutex", "deusf.ex"}, {"DOOM.EXE", "DOOM.WAD"}, {"-c"},
         NO_WAD_TOOL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("tools " + joined(r.tools) + " game " + joined(r.game) + " args " +
                     joined(r.args));
        scratch_dir scratch;
        put_tools(scratch, r.tools);
        put_files(scratch, r.game);
        // The line after the fixed one names where ZELK looked.
        const std::string here = real_path(scratch.game);
        const std::string hint = r.err == NO_DEHACKED ? no_dehacked_hint(here) : no_wad_tool_hint(here);
        expect_failure(run_zelk(scratch, r.args), r.err + hint);
        EXPECT_FALSE(path_exists(scratch.at("zelk_dir")));
        EXPECT_EQ(read_standin_log(scratch.log).size(), 0u);
    }
}

TEST(StartupTools, ToolWithACaseTwinEndsStartUpNamingBoth) {
    struct row {
        std::vector<std::string> tools;
        std::string err;  // empty: start-up goes on to the menu
    };
    const auto twins = [](const std::string& a, const std::string& b) {
        return "Error: The files " + a + " and " + b +
               " differ only in letter case; DOS takes them for one file.\n";
    };
    const std::vector<row> rows = {
        {{"dehacked.exe", "DEHACKED.EXE", "deusf.exe"}, twins("DEHACKED.EXE", "dehacked.exe")},
        {{"dehacked.exe", "DeHackEd.exe", "deusf.exe"}, twins("DeHackEd.exe", "dehacked.exe")},
        {{"dehacked.exe", "deusf.exe", "DEUSF.EXE"}, twins("DEUSF.EXE", "deusf.exe")},
        {{"dehacked.exe", "deutex.exe", "DEUTEX.exe"}, twins("DEUTEX.exe", "deutex.exe")},
        // A twin of a tool that is not used stands in no line.
        {{"dehacked.exe", "deusf.exe", "deutex.exe", "DEUTEX.EXE"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(joined(r.tools));
        scratch_dir scratch;
        put_tools(scratch, r.tools);
        put_files(scratch, {"DOOM2.EXE", "DOOM2.WAD"});
        const run_result result = run_zelk(scratch, {"--bad"});
        if (r.err.empty()) {
            expect_failure(result, unknown_argument(1, "--bad"));
            continue;
        }
        expect_failure(result, r.err);
        EXPECT_FALSE(path_exists(scratch.at("zelk_dir")));
        EXPECT_EQ(read_standin_log(scratch.log).size(), 0u);
    }
}

TEST(StartupTools, GameFileOrToolWithACaseTwinIsRefusedUnlessItIsTheSameFile) {
    // A DOS tool could take either of two such files: DeHackEd would patch, or DeuSF read as
    // the main WAD, the one DOSBox happens to list first. A link to the file itself is no twin.
    struct row {
        std::string what;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it names
        std::vector<std::string> files;                          // besides DOOM2.EXE, DOOM2.WAD
        std::string err;  // empty: start-up goes on (to "no mod folder")
    };
    const auto twins = [](const std::string& a, const std::string& b) {
        return "Error: The files " + a + " and " + b +
               " differ only in letter case; DOS takes them for one file.\n";
    };
    const std::vector<row> rows = {
        {"two executables", {}, {"doom2.exe"}, twins("DOOM2.EXE", "doom2.exe")},
        {"two main WADs", {}, {"doom2.wad"}, twins("DOOM2.WAD", "doom2.wad")},
        {"a lower-case link to the main WAD", {{"doom2.wad", "DOOM2.WAD"}}, {}, ""},
        {"a lower-case link to the executable", {{"Doom2.Exe", "DOOM2.EXE"}}, {}, ""},
        {"an upper-case link to the patch tool", {{"DEHACKED.EXE", "dehacked.exe"}}, {}, ""},
        // The other game's files play no part in a DOOM II run.
        {"two DOOM.WADs beside DOOM II", {}, {"DOOM.WAD", "doom.wad"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_good_game(scratch);
        put_files(scratch, r.files);
        for (const auto& link : r.links) ASSERT_TRUE(make_symlink(link.second, scratch.at(link.first)));
        const run_result result = run_zelk(scratch, {}, "1\n");
        expect_failure(result, r.err.empty() ? NO_MODS : r.err);
        // The run stops before the lock: zelk_dir is made, and nothing is in it.
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
    }
}

TEST(StartupTools, ToolsAndGameFilesAreFoundInAnyFormAndLetterCase) {
    enum class kind { program, folder, symlink, no_permissions };
    struct entry {
        std::string name;
        kind how;
    };
    struct row {
        std::vector<entry> tools;
        std::vector<std::string> game;
        std::string stop;  // the lines that end the run, when not the mod search's
    };
    // DeuTex opens only the lower-case main WAD: start-up stops for an upper-case one.
    const std::string upper_main_wad = main_wad_stop("doom2.wad", "DOOM2.WAD");
    const std::vector<row> rows = {
        {{{"DEHACKED.EXE", kind::program}, {"Deutex.exe", kind::program}}, {"doom2.wad", "doom2.exe"}, ""},
        {{{"Dehacked.Exe", kind::program}, {"DEUSF.EXE", kind::program}}, {"Doom.Exe", "doom.WAD"}, ""},
        {{{"dehacked.exe", kind::symlink}, {"deutex.exe", kind::symlink}}, {"DOOM2.EXE", "DOOM2.WAD"},
         upper_main_wad},
        // Only existence counts: a folder or a file nobody may read names a tool as well.
        {{{"dehacked.exe", kind::folder}, {"deusf.exe", kind::folder}}, {"DOOM.EXE", "DOOM.WAD"}, ""},
        {{{"dehacked.exe", kind::no_permissions}, {"deutex.exe", kind::no_permissions}},
         {"DOOM2.EXE", "DOOM2.WAD"}, upper_main_wad},
    };
    for (const row& r : rows) {
        std::string trace;
        for (const entry& e : r.tools) trace += "[" + e.name + " " + std::to_string(int(e.how)) + "]";
        SCOPED_TRACE("tools " + trace + " game " + joined(r.game));
        scratch_dir scratch;
        for (const entry& e : r.tools) {
            switch (e.how) {
                case kind::program: install_standin(scratch.game, e.name); break;
                case kind::folder: make_dir(scratch.at(e.name)); break;
                case kind::symlink:
                    install_standin(scratch.root, e.name);
                    make_symlink(scratch.root + "/" + e.name, scratch.at(e.name));
                    break;
                case kind::no_permissions:
                    install_standin(scratch.game, e.name);
                    set_mode(scratch.at(e.name), 0);
                    break;
            }
        }
        put_files(scratch, r.game);
        expect_failure(run_zelk(scratch, {}), r.stop.empty() ? NO_MODS : r.stop);
        expect_new_output_folder(scratch);
    }
}

TEST(StartupTools, DeusfIsPreferredOverDeutex) {
    struct row {
        std::vector<std::string> wad_tools;
        std::string used;  // the program name the WAD tool's line starts
    };
    const std::vector<row> rows = {
        {{"deusf.exe", "deutex.exe"}, "deusf.exe"},
        {{"deutex.exe", "DEUSF.EXE"}, "deusf.exe"},
        {{"deutex.exe"}, "deutex.exe"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("WAD tools " + joined(r.wad_tools));
        scratch_dir scratch;
        put_tools(scratch, {"dehacked.exe"});
        put_tools(scratch, r.wad_tools);
        // In lower case, the main WAD that DeuTex finds.
        put_files(scratch, {"DOOM2.EXE", "doom2.wad"});
        make_dir(scratch.at("MOD"));
        write_file(scratch.at("MOD/A.WAD"), "wad-a\n");

        const run_result result = run_zelk(scratch, {}, "1\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        // A mod of one WAD file: the copy, then a single append by the chosen tool.
        const std::vector<std::vector<std::string>> expected = {
            {r.used, "-append", "zelk_dir/ZELKMOD.WAD"}};
        EXPECT_EQ(read_standin_log(scratch.log), expected);
        EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), std::string("wad-a\nAPPEND\n"));
    }
}

TEST(StartupOutputFolder, IsMadeBeforeTheOptionsAndTheGameCheck) {
    struct row {
        std::vector<std::string> game;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string program = ZELK_BINARY;
    const std::vector<row> rows = {
        {{"DOOM2.EXE", "DOOM2.WAD"}, {"--bad"}, unknown_argument(1, "--bad")},
        {{}, {}, no_game(program)},
        {{"DOOM1.WAD"}, {"-c"}, mixed_game(program) + shareware_hint("DOOM1.WAD")},
        {{"DOOM.EXE", "doom.wad"}, {}, NO_MODS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("game " + joined(r.game) + " args " + joined(r.args));
        scratch_dir scratch;
        put_tools(scratch, {"dehacked.exe", "deutex.exe"});
        put_files(scratch, r.game);
        expect_failure(run_zelk(scratch, r.args), r.err);
        expect_new_output_folder(scratch);
    }
}

TEST(StartupOutputFolder, NameTakenByANonFolderCannotBeCreated) {
    struct row {
        bool dangling_symlink;  // else a plain file
        std::vector<std::string> args;
    };
    // The creation failure comes before the options are read.
    const std::vector<row> rows = {{false, {}}, {false, {"--bad"}}, {true, {}}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.dangling_symlink ? "dangling symlink" : "plain file") +
                     " args " + joined(r.args));
        scratch_dir scratch;
        put_good_game(scratch);
        if (r.dangling_symlink) {
            make_symlink(scratch.root + "/nowhere", scratch.at("zelk_dir"));
        } else {
            write_file(scratch.at("zelk_dir"), "not a folder\n");
        }
        expect_failure(run_zelk(scratch, r.args), CANNOT_CREATE);
        if (r.dangling_symlink) {
            EXPECT_FALSE(path_exists(scratch.root + "/nowhere"));
        } else {
            EXPECT_EQ(read_file(scratch.at("zelk_dir")), std::string("not a folder\n"));
        }
    }
}

TEST(StartupOutputFolder, UnlistableFolderCannotBeCreated) {
    if (geteuid() == 0) GTEST_SKIP() << "root lists folders whatever their permission bits";
    scratch_dir scratch;
    put_good_game(scratch);
    make_dir(scratch.at("zelk_dir"), 0);
    expect_failure(run_zelk(scratch, {}), CANNOT_CREATE);
    EXPECT_EQ(file_mode(scratch.at("zelk_dir")), 0);
}

TEST(StartupOutputFolder, ExistingFolderIsLeftAsItIsUntilTheRunGoesOn) {
    using contents = std::vector<std::pair<std::string, std::string>>;
    // What a killed run leaves: its lock file and the temporary file of a copy under way.
    const contents earlier = {{".zelk-copy-Ab12Cd", "half a copy\n"},
                              {".zelk-lock", ""},
                              {"OLD.WAD", "old\n"}};
    struct row {
        std::vector<std::string> game;
        std::vector<std::string> args;
        std::string err;
        contents after;
    };
    const std::string program = ZELK_BINARY;
    const std::vector<row> rows = {
        {{"DOOM2.EXE", "DOOM2.WAD"}, {"--bad"}, unknown_argument(1, "--bad"), earlier},
        {{"DOOM2.EXE", "DOOM2.WAD"}, {"-c", "-x"}, unknown_argument(2, "-x"), earlier},
        {{}, {}, no_game(program), earlier},
        {{"DOOM2.EXE"}, {"-c"}, mixed_game(program) + no_doom2_wad_hint("DOOM2.EXE"), earlier},
        // A run sure to go on takes the lock (its file goes at the end) and clears the copy.
        {{"DOOM2.EXE", "DOOM2.WAD"}, {}, NO_MODS, {{"OLD.WAD", "old\n"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("game " + joined(r.game) + " args " + joined(r.args));
        scratch_dir scratch;
        put_tools(scratch, {"dehacked.exe", "deusf.exe"});
        put_files(scratch, r.game);
        make_dir(scratch.at("zelk_dir"), 0755);
        for (const auto& file : earlier) write_file(scratch.at("zelk_dir/" + file.first), file.second);
        expect_failure(run_zelk(scratch, r.args), r.err);
        EXPECT_EQ(file_mode(scratch.at("zelk_dir")), 0755);
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), r.after);
    }
}

TEST(StartupOutputFolder, FolderInOtherLetterCaseIsTakenAsIt) {
    scratch_dir scratch;
    put_good_game(scratch);
    make_dir(scratch.at("ZELK_DIR"), 0750);
    expect_failure(run_zelk(scratch, {}), NO_MODS);
    EXPECT_FALSE(path_exists(scratch.at("zelk_dir")));
    EXPECT_EQ(file_mode(scratch.at("ZELK_DIR")), 0750);
}

TEST(StartupOptions, CreateOptionsInAnyLetterCaseAreAccepted) {
    struct row {
        std::vector<std::string> args;
        bool create;
    };
    const std::vector<row> rows = {
        {{}, false},
        {{"-c"}, true},
        {{"-C"}, true},
        {{"-create"}, true},
        {{"-CREATE"}, true},
        {{"-Create"}, true},
        {{"-cReAtE"}, true},
        {{"-c", "-create", "-C"}, true},
    };
    const std::string menu = "Select a gameplay mod:\n\n\t1. MOD\n\nSelect a file:  [1-1] ";
    for (const row& r : rows) {
        SCOPED_TRACE("args " + joined(r.args));
        scratch_dir scratch;
        put_good_game(scratch);
        make_dir(scratch.at("MOD"));
        write_file(scratch.at("MOD/A.WAD"), "wad-a\n");

        const run_result result = run_zelk(scratch, r.args, "1\n");
        const std::string closing = r.create ? closing_line("MOD") : default_closing_line(false, true);
        EXPECT_EQ(result.out, menu + closing);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::string wad = r.create ? "MOD.WAD" : "ZELKMOD.WAD";
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{wad});
    }
}

TEST(StartupOptions, AnyOtherArgumentIsRejectedByPosition) {
    struct row {
        std::vector<std::string> args;
        int position;
        std::string text;
    };
    const std::vector<row> rows = {
        {{"--create"}, 1, "--create"},
        {{"-cr"}, 1, "-cr"},
        {{"/c"}, 1, "/c"},
        {{"create"}, 1, "create"},
        {{""}, 1, ""},
        {{"-"}, 1, "-"},
        {{"-creat"}, 1, "-creat"},
        {{"-createx"}, 1, "-createx"},
        {{"-c "}, 1, "-c "},
        {{"a b"}, 1, "a b"},
        {{"-c", "x"}, 2, "x"},
        {{"x", "-c"}, 1, "x"},
        // Arguments after the first bad one are not looked at.
        {{"-c", "x", "--also-bad"}, 2, "x"},
        {{"-C", "-create", ""}, 3, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("args " + joined(r.args));
        scratch_dir scratch;
        // No game files: the options are judged before the game check.
        put_tools(scratch, {"dehacked.exe", "deusf.exe"});
        expect_failure(run_zelk(scratch, r.args), unknown_argument(r.position, r.text));
        expect_new_output_folder(scratch);
    }
}

TEST(StartupGame, OnlyOneCompleteGamePasses) {
    enum class outcome { passes, none, mixed };
    struct row {
        std::vector<std::string> files;
        outcome expected;
        std::string hint;  // after the fixed lines: the file at fault, or the one missing
    };
    const std::vector<row> rows = {
        {{}, outcome::none, ""},
        {{"DOOM.WAD", "DOOM2.WAD"}, outcome::none, no_exe_for_either_hint("DOOM.WAD", "DOOM2.WAD")},
        {{"DOOM1.WAD"}, outcome::mixed, shareware_hint("DOOM1.WAD")},
        {{"DOOM.EXE"}, outcome::mixed, no_doom_wad_hint("DOOM.EXE")},
        {{"DOOM2.EXE"}, outcome::mixed, no_doom2_wad_hint("DOOM2.EXE")},
        {{"DOOM2.EXE", "DOOM.WAD"}, outcome::mixed, no_doom2_wad_hint("DOOM2.EXE")},
        // The game a user means to mod, beside a free main WAD under its own name.
        {{"DOOM2.EXE", "freedoom2.wad"}, outcome::mixed, no_doom2_wad_hint("DOOM2.EXE")},
        {{"DOOM.EXE", "DOOM2.EXE", "DOOM.WAD", "DOOM2.WAD"}, outcome::mixed,
         both_games_hint("DOOM.EXE", "DOOM2.EXE")},
        {{"doom.exe", "Doom2.Exe"}, outcome::mixed, both_games_hint("doom.exe", "Doom2.Exe")},
        {{"DOOM.EXE", "DOOM.WAD", "DOOM1.WAD"}, outcome::mixed, shareware_hint("DOOM1.WAD")},
        {{"DOOM2.EXE", "DOOM2.WAD", "DOOM1.WAD"}, outcome::mixed, shareware_hint("DOOM1.WAD")},
        // The first fault in the order of the checks is the one named.
        {{"DOOM2.EXE", "DOOM1.WAD"}, outcome::mixed, shareware_hint("DOOM1.WAD")},
        {{"DOOM.EXE", "DOOM1.WAD"}, outcome::mixed, no_doom_wad_hint("DOOM.EXE")},
        {{"DOOM.EXE", "DOOM.WAD"}, outcome::passes, ""},
        {{"DOOM2.EXE", "DOOM2.WAD"}, outcome::passes, ""},
        {{"DOOM.EXE", "DOOM.WAD", "DOOM2.WAD"}, outcome::passes, ""},
        {{"DOOM2.EXE", "DOOM2.WAD", "DOOM.WAD"}, outcome::passes, ""},
        {{"doom.exe", "Doom.Wad"}, outcome::passes, ""},
        {{"doom1.wad"}, outcome::mixed, shareware_hint("doom1.wad")},
    };
    const std::string program = ZELK_BINARY;
    for (const row& r : rows) {
        SCOPED_TRACE("game " + joined(r.files));
        scratch_dir scratch;
        put_tools(scratch, {"dehacked.exe", "deusf.exe"});
        put_files(scratch, r.files);
        const std::string err = r.expected == outcome::passes ? NO_MODS
                                : r.expected == outcome::none ? no_game(program) + r.hint
                                                              : mixed_game(program) + r.hint;
        expect_failure(run_zelk(scratch, {}), err);
        expect_new_output_folder(scratch);
    }
}

TEST(StartupGame, MessagesNameTheProgramAsItWasStarted) {
    const std::vector<std::string> names = {ZELK_BINARY, "zelk", "C:\\GAMES\\ZELK.EXE",
                                            "./my zelk", ""};
    for (const std::string& name : names) {
        for (bool mixed : {false, true}) {
            SCOPED_TRACE("argv[0] [" + name + "]" + (mixed ? " mixed" : " no game"));
            scratch_dir scratch;
            put_tools(scratch, {"dehacked.exe", "deusf.exe"});
            if (mixed) put_files(scratch, {"DOOM1.WAD"});
            expect_failure(run_zelk_as(scratch, name),
                           mixed ? mixed_game(name) + shareware_hint("DOOM1.WAD") : no_game(name));
        }
    }
}

}  // namespace
