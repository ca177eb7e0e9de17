// Whole runs where a fixed message alone would point the wrong way: the one line after it
// that names the cause and the way out, and help and version, which touch nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;

// One whole run of the one mod of a stand-in game directory.
struct hint_row {
    std::string what;
    std::string folder;                // the mod folder
    std::vector<std::string> files;    // its files, each holding its name and "\n"
    std::vector<std::string> args;
    std::string wad_tool;              // "deusf.exe" or "deutex.exe"
    std::vector<std::string> game;     // the game files (each holding its name)
    contents earlier;                  // zelk_dir's files from an earlier run
    std::string err;                   // exactly what stderr holds
    int status;
    bool closing;                      // the closing line of create mode follows the menu
};

TEST(AddedLines, EachMisleadingCaseGetsOneLineAfterTheFixedOnes) {
    const std::vector<std::string> doom2 = {"DOOM2.EXE", "DOOM2.WAD"};
    const std::vector<std::string> doom2_lower = {"DOOM2.EXE", "doom2.wad"};
    const std::vector<hint_row> rows = {
        // A create-mode folder name that cannot name the outputs: both steps give the
        // fixed lines, the cause is said once, after them.
        {"long name with -c", "scythe2_final", {"S.DEH", "S.WAD"}, {"-c"}, "deusf.exe",
         doom2_lower, {}, NAMING_ERROR + NAMING_ERROR +
         folder_name_hint("scythe2_final", "it has 13 characters"), 2, false},
        {"full stop with -c, WADs only", "my.mod", {"M.WAD"}, {"-create"}, "deusf.exe",
         doom2_lower, {}, NAMING_ERROR + folder_name_hint("my.mod", "it holds a full stop"), 2,
         false},
        {"blank with -c, patches only", "my mod", {"M.DEH"}, {"-C"}, "deusf.exe", doom2_lower,
         {}, NAMING_ERROR + NAMING_ERROR + folder_name_hint("my mod", "it holds a blank"), 2,
         false},
        {"a name of 8 with -c is no fault", "abcdefgh", {"M.WAD"}, {"-c"}, "deusf.exe",
         doom2_lower, {}, "", 0, true},
        // A step with nothing to do beside an output of that step from an earlier run.
        {"WADs only, an earlier ZELKMOD.EXE", "maps", {"M.WAD"}, {}, "deusf.exe", doom2_lower,
         {{"ZELKMOD.EXE", "old exe\n"}}, earlier_exe_note("ZELKMOD.EXE", "maps"), 0, false},
        {"patches only, an earlier ZELKMOD.WAD", "tweak", {"T.DEH"}, {}, "deusf.exe",
         doom2_lower, {{"ZELKMOD.WAD", "old wad\n"}}, earlier_wad_note("ZELKMOD.WAD", "tweak"),
         0, false},
        {"WADs only with -c, an earlier output of that name", "maps", {"M.WAD"}, {"-c"},
         "deusf.exe", doom2_lower, {{"maps.EXE", "old exe\n"}, {"ZELKMOD.EXE", "other\n"}},
         earlier_exe_note("maps.EXE", "maps"), 0, true},
        {"WADs only, only outputs of other names", "maps", {"M.WAD"}, {}, "deusf.exe",
         doom2_lower, {{"maps.EXE", "old exe\n"}}, "", 0, false},
        // DeuTex opens only the lower-case main WAD (MainWadCase has the upper-case ones).
        {"DeuTex, doom2.wad", "maps", {"M.WAD"}, {}, "deutex.exe", doom2_lower, {}, "", 0, false},
        {"DeuSF, DOOM2.WAD", "maps", {"M.WAD"}, {}, "deusf.exe", doom2, {}, "", 0, false},
    };
    for (const hint_row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        install_standin(scratch.game, "dehacked.exe");
        install_standin(scratch.game, r.wad_tool);
        for (const std::string& name : r.game) write_file(scratch.at(name), name + "\n");
        make_dir(scratch.at(r.folder));
        for (const std::string& name : r.files) {
            write_file(scratch.at(r.folder + "/" + name), name + "\n");
        }
        if (!r.earlier.empty()) make_dir(scratch.at("zelk_dir"), 0700);
        for (const auto& file : r.earlier) {
            write_file(scratch.at("zelk_dir/" + file.first), file.second);
        }
        const run_result result = run_zelk(scratch, r.args, "1\n");
        EXPECT_EQ(result.out, menu_screen({r.folder}, 0) + (r.closing ? closing_line(r.folder) : ""));
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
        // The earlier files are left as they were.
        for (const auto& file : r.earlier) {
            EXPECT_EQ(read_file(scratch.at("zelk_dir/" + file.first)), file.second);
        }
    }
}

// A native DeuTex (a link to Debian's) finds its main WAD as doom.wad, doom2.wad or another
// game's lower-case name, here, in the folder DOOMWADDIR names (lower-cased) or in
// /usr/share/games/doom, and nowhere else. With none of them the run stops before it
// touches anything: status 1, the fixed-style line and the way out. With one of them it
// goes on, and the line says how to mend it.
TEST(MainWadCase, NativeDeutexWithoutALowerCaseMainWadStopsBeforeAnythingIsTouched) {
    struct row {
        std::string what;
        std::vector<std::string> game;  // the game files, each holding its name
        std::string wad_dir;            // DOOMWADDIR, from the game directory; empty: unset
        std::string err;
        bool goes_on;
    };
    const std::string doom2_hint = main_wad_case_hint("doom2.wad", "DOOM2.WAD");
    const std::vector<row> rows = {
        {"DOOM2.WAD", {"DOOM2.EXE", "DOOM2.WAD"}, "", main_wad_stop("doom2.wad", "DOOM2.WAD"), false},
        {"Doom.Wad", {"DOOM.EXE", "Doom.Wad"}, "", main_wad_stop("doom.wad", "Doom.Wad"), false},
        {"DOOM2.WAD, DOOMWADDIR with a doom2.wad", {"DOOM2.EXE", "DOOM2.WAD"}, "../iwads",
         doom2_hint, true},
        {"DOOM2.WAD, DOOMWADDIR with a DOOM2.WAD only", {"DOOM2.EXE", "DOOM2.WAD"}, "../upper",
         main_wad_stop("doom2.wad", "DOOM2.WAD"), false},
        // DeuTex lower-cases the whole of DOOMWADDIR: ../Iwads is ../iwads to it.
        {"DOOM2.WAD, DOOMWADDIR in another letter case", {"DOOM2.EXE", "DOOM2.WAD"}, "../Mixed",
         main_wad_stop("doom2.wad", "DOOM2.WAD"), false},
        {"DOOM2.WAD beside a lower-case heretic.wad", {"DOOM2.EXE", "DOOM2.WAD", "heretic.wad"}, "",
         doom2_hint, true},
        {"DOOM2.WAD beside a lower-case doom.wad", {"DOOM2.EXE", "DOOM2.WAD", "doom.wad"}, "",
         doom2_hint, true},
    };
    if (!deutex_default_main_wad().empty()) {
        GTEST_SKIP() << "DeuTex finds " << deutex_default_main_wad() << " on this machine";
    }
    unsetenv("DOOMWADDIR");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        install_standin(scratch.game, "dehacked.exe");
        install_standin(scratch.game, "deutex.exe");
        for (const std::string& name : r.game) write_file(scratch.at(name), name + "\n");
        make_dir(scratch.at("maps"));
        write_file(scratch.at("maps/M.WAD"), "M.WAD\n");
        // An earlier run's output and a killed copy's leftover: a run that stops touches neither.
        make_dir(scratch.at("zelk_dir"), 0700);
        write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "old wad\n");
        write_file(scratch.at("zelk_dir/.zelk-copy-AbC123"), "leftover");
        // Main WADs beside the game directory: iwads and Mixed hold doom2.wad, upper DOOM2.WAD.
        for (const char* folder : {"iwads", "Mixed", "upper"}) {
            make_dir(scratch.root + "/" + folder);
            const std::string name = std::string(folder) == "upper" ? "DOOM2.WAD" : "doom2.wad";
            write_file(scratch.root + "/" + folder + "/" + name, "IWAD\n");
        }
        std::vector<std::pair<std::string, std::string>> env;
        if (!r.wad_dir.empty()) env.emplace_back("DOOMWADDIR", r.wad_dir);

        const run_result result = run_zelk(scratch, {}, "1\n", env);
        EXPECT_EQ(result.err, r.err);
        if (r.goes_on) {
            EXPECT_EQ(result.out, menu_screen({"maps"}, 0));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), std::string("M.WAD\nAPPEND\n"));
            continue;
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_standin_log(scratch.log), std::vector<std::vector<std::string>>{});
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
                  (contents{{".zelk-copy-AbC123", "leftover"}, {"ZELKMOD.WAD", "old wad\n"}}));
    }
}

// A DOS DeuTex runs in DOSBox, which finds DOOM2.WAD in any letter case: no line about it.
TEST(AddedLines, DosDeutexNeedsNoLowerCaseMainWad) {
    for (const bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "DOS DeuTex" : "native DeuTex");
        scratch_dir scratch;
        install_standin(scratch.game, "dehacked.exe");
        if (dos) write_file(scratch.at("deutex.exe"), std::string("MZ\x90\x00 a DOS program"));
        else install_standin(scratch.game, "deutex.exe");
        write_file(scratch.at("DOOM2.EXE"), "GAME\n");
        write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
        const run_result result = run_zelk(scratch, {}, "1\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, dos ? NO_MODS : main_wad_stop("doom2.wad", "DOOM2.WAD"));
        EXPECT_EQ(result.status, 1);
    }
}

// Help and version, from any folder: the text on stdout, status 0, and nothing probed or made.
TEST(HelpAndVersion, AnswerFromAnEmptyFolderAndMakeNothing) {
    const std::string version = "zelk " ZELK_PROJECT_VERSION "\n";
    struct row {
        std::vector<std::string> args;
        bool help;  // else the version
    };
    const std::vector<row> rows = {
        {{"--help"}, true}, {{"-h"}, true}, {{"/?"}, true}, {{"-H"}, true},
        {{"--HELP"}, true}, {{"--help", "--bad"}, true}, {{"--version"}, false},
        {{"--Version"}, false}, {{"--version", "-c"}, false},
    };
    std::string help_text;
    for (const row& r : rows) {
        SCOPED_TRACE(joined(r.args));
        scratch_dir scratch;
        const run_result result = run_zelk(scratch, r.args);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(list_dir(scratch.game), std::vector<std::string>{});
        if (!r.help) {
            EXPECT_EQ(result.out, version);
            continue;
        }
        // One text for every way of asking, naming what a user needs first.
        if (help_text.empty()) help_text = result.out;
        EXPECT_EQ(result.out, help_text);
        for (const char* part : {"Usage: zelk [-c | -create]\n", "-c, -create", "zelk_dir/",
                                        "game directory", "ZELK_DOSBOX", "ZELK_DOS_TIMEOUT",
                                        "ZELK_DOS_SESSION", "man zelk"}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        }
    }
}

// Help in a game directory changes nothing there either: no zelk_dir, no lock, no tool run.
TEST(HelpAndVersion, LeaveAGameDirectoryAsItIs) {
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"A.WAD"});
    for (const char* ask : {"--help", "--version", "/?"}) {
        SCOPED_TRACE(ask);
        const run_result result = run_zelk(scratch, {ask});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(path_exists(scratch.at("zelk_dir")));
        EXPECT_EQ(read_standin_log(scratch.log).size(), 0u);
    }
    // Only the first argument asks: later, it is an unknown argument as any other.
    const run_result late = run_zelk(scratch, {"-c", "--help"});
    EXPECT_EQ(late.err, unknown_argument(2, "--help"));
    EXPECT_EQ(late.status, 1);
}

}  // namespace
