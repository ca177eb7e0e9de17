// Whole runs where a fixed message alone would point the wrong way: the one line after it
// that names the cause and the way out, and help and version, which touch nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "e2e_game.h"
#include "fileutil.h"
#include "merge_game.h"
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
        // Without -c, a run that went well ends naming the outputs it made.
        bool patches = false;
        bool wads = false;
        for (const std::string& name : r.files) {
            patches = patches || upper_case(name).find(".DEH") != std::string::npos;
            wads = wads || upper_case(name).find(".WAD") != std::string::npos;
        }
        const std::string closing = r.closing                     ? closing_line(r.folder)
                                    : r.args.empty() && r.status == 0 ? default_closing_line(patches, wads)
                                                                      : "";
        EXPECT_EQ(result.out, menu_screen({r.folder}, 0) + closing);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
        // The earlier files are left as they were.
        for (const auto& file : r.earlier) {
            EXPECT_EQ(read_file(scratch.at("zelk_dir/" + file.first)), file.second);
        }
    }
}

// One whole run in a game directory that is not as ZELK expects it.
struct layout_row {
    std::string what;
    std::vector<std::string> tools;  // stand-ins of the game directory
    std::vector<std::string> files;  // each holds its name and "\n"; "a/b" lies in folder a,
                                     // made first; a trailing '/' makes a folder
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;  // exactly what stdout holds: the seed's lines, then any added one
    std::string err;  // the same for stderr; {DIR} stands for the game directory
    int status;
};

std::string with_dir(std::string text, const std::string& dir) {
    const std::string mark = "{DIR}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + dir.size())) {
        text.replace(at, mark.size(), dir);
    }
    return text;
}

TEST(AddedLines, EachFollowsTheSeedsLinesOnTheirStream) {
    const std::vector<std::string> tools = {"dehacked.exe", "deusf.exe"};
    const std::vector<std::string> game = {"DOOM2.EXE", "DOOM2.WAD"};
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string program = ZELK_BINARY;
    const std::string menu = menu_screen({"mod"}, 0);
    const std::string deh_line = "dehacked.exe . -load C:\\mod\\P.DEH ";
    const std::string append_line = "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n";
    const std::vector<layout_row> rows = {
        // The chosen mod: what it holds that no step takes. Its readme is no news.
        {"a .bex in the chosen mod", tools,
         plus(game, {"mod/ALIENS.WAD", "mod/aliens.bex", "mod/readme.txt"}), {}, {"-c"}, {},
         menu + closing_line("mod"), unused_files("mod", bex_part("aliens.bex", true)), 0},
        {"BEX patches, archives and a package beside a patch", tools,
         plus(game, {"mod/P.DEH", "mod/b.BEX", "mod/a.bex", "mod/maps.zip", "mod/more.7z",
                     "mod/zd.pk3", "mod/notes.txt"}),
         {}, {}, {}, menu + default_closing_line(true, false),
         unused_files("mod", bex_part("a.bex and b.BEX", false) + "; " +
                                 archive_part("maps.zip and more.7z", false) + "; " +
                                 package_part("zd.pk3", true)),
         0},
        // No mod: each reason gets its line, in DOS name order of the game directory.
        {"a .zip with no mods", tools, plus(game, {"spooky.zip", "readme.txt"}), {}, {}, {}, "",
         NO_MODS + zip_hint("spooky.zip", "spooky.zip", "spooky"), 1},
        {"a .ZIP with a blank, and a nested mod", tools,
         plus(game, {"My Maps.ZIP", "spooky2/Spooky/SPOOKY.WAD", "spooky2/Spooky/S.DEH",
                     "spooky2/readme.txt"}),
         {}, {}, {}, "",
         NO_MODS + zip_hint("My Maps.ZIP", "\"My Maps.ZIP\"", "\"My Maps\"") +
             nested_hint("spooky2", "Spooky"),
         1},
        {"a nested mod folder", tools, plus(game, {"spooky2/Spooky/SPOOKY.WAD"}), {}, {}, {}, "",
         NO_MODS + nested_hint("spooky2", "Spooky"), 1},
        // No game: a source port's directory holds the main WAD alone.
        {"doom2.wad without DOOM2.EXE", tools, {"doom2.wad", "mod/A.WAD"}, {}, {}, {}, "",
         no_game(program) + no_exe_hint("doom2.wad", "DOOM2.EXE"), 1},
        {"DOOM.WAD without DOOM.EXE", tools, {"DOOM.WAD", "mod/A.WAD"}, {}, {}, {}, "",
         no_game(program) + no_exe_hint("DOOM.WAD", "DOOM.EXE"), 1},
        {"no game files at all", tools, {"mod/A.WAD"}, {}, {}, {}, "", no_game(program), 1},
        // No tool: where ZELK looked, and the way out.
        {"no dehacked.exe", {"deusf.exe"}, game, {}, {}, {}, "",
         NO_DEHACKED + no_dehacked_hint("{DIR}"), 1},
        {"a dangling dehacked.exe", {"deusf.exe"}, game, {{"dehacked.exe", "/nonexistent/dh"}},
         {}, {}, "", NO_DEHACKED + dangling_dehacked_hint("{DIR}"), 1},
        {"no WAD tool", {"dehacked.exe"}, game, {}, {}, {}, "",
         NO_WAD_TOOL + no_wad_tool_hint("{DIR}"), 1},
        {"a dangling deutex.exe", {"dehacked.exe"}, game,
         {{"deutex.exe", "/usr/games/no-deutex"}}, {}, {}, "",
         NO_WAD_TOOL + dangling_wad_tool_hint("deutex.exe", "{DIR}", true), 1},
        {"a dangling deusf.exe and Deutex.exe", {"dehacked.exe"}, game,
         {{"deusf.exe", "gone"}, {"Deutex.exe", "gone"}}, {}, {}, "",
         NO_WAD_TOOL + dangling_wad_tool_hint("deusf.exe and Deutex.exe", "{DIR}", false,
                                              "Deutex.exe"),
         1},
        {"an unknown argument", tools, plus(game, {"mod/A.WAD"}), {}, {"-v"}, {}, "",
         unknown_argument_line(1, "-v") + HELP_HINT, 1},
        // The end of a run without -c: what is in zelk_dir now, or what a failed step did not
        // make. Create mode keeps its own closing line, and adds nothing to a failure.
        {"the closing line without -c", tools, plus(game, {"mod/P.DEH", "mod/A.WAD"}), {}, {},
         {}, menu + default_closing_line(), "", 0},
        {"without -c, the patch step failed", tools, plus(game, {"mod/P.DEH", "mod/A.WAD"}), {},
         {}, {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}},
         menu + command_failed(deh_line, 1), PATCH_ERROR + not_made_line(true, false, true), 2},
        {"without -c, the WAD step failed", tools, plus(game, {"mod/P.DEH", "mod/A.WAD"}), {},
         {}, {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}},
         menu + command_failed(append_line, 1), APPEND_ERROR + not_made_line(false, true, true),
         2},
        {"without -c, both steps failed", {}, plus(game, {"dehacked.exe/", "deusf.exe/", "mod/P.DEH", "mod/A.WAD"}),
         {}, {}, {}, menu + command_failed(deh_line, -1) + command_failed(append_line, -1),
         "dehacked.exe: cannot start program: Is a directory\n" + PATCH_ERROR +
             "deusf.exe: cannot start program: Is a directory\n" + APPEND_ERROR +
             not_made_line(true, true),
         2},
        {"with -c, the patch step failed", tools, plus(game, {"mod/P.DEH", "mod/A.WAD"}), {},
         {"-c"}, {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}},
         menu + command_failed(deh_line, 1), PATCH_ERROR, 2},
    };
    for (const layout_row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        for (const std::string& tool : r.tools) install_standin(scratch.game, tool);
        for (const std::string& file : r.files) {
            for (size_t cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1)) {
                if (!is_folder(scratch.at(file.substr(0, cut)))) make_dir(scratch.at(file.substr(0, cut)));
            }
            if (file.back() != '/') write_file(scratch.at(file), file + "\n");
        }
        for (const auto& link : r.links) make_symlink(link.second, scratch.at(link.first));
        const run_result result = run_zelk(scratch, r.args, "1\n", r.env);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, with_dir(r.err, real_path(scratch.game)));
        EXPECT_EQ(result.status, r.status);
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
            EXPECT_EQ(result.out, menu_screen({"maps"}, 0) + default_closing_line(false, true));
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

// DOS compares the name before the extension first: A.WAD comes before A-B.WAD, although
// '-' comes before '.' in a plain comparison of the whole names.
TEST(NameOrder, NameBeforeTheExtensionFirstThenTheExtensionThenTheBytes) {
    struct row {
        std::string first;
        std::string second;
    };
    const std::vector<row> rows = {
        {"A.WAD", "A-B.WAD"}, {"A-B.WAD", "AB.WAD"}, {"A.WAD", "AB.WAD"},
        {"a.wad", "A-B.WAD"}, {"A", "A.WAD"},        {"A.DEH", "A.WAD"},
        {"A.WAD", "A1.DEH"},  {"A.WAD", "A.B.WAD"},  {"A-C.WAD", "A.B.WAD"},
        {"A.WAD", "a.wad"},   {"B.wad", "b.WAD"},    {"A.WA", "A.WAD"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.first + " before " + r.second);
        EXPECT_TRUE(comes_first_in_name_order(r.first, r.second));
        EXPECT_FALSE(comes_first_in_name_order(r.second, r.first));
    }
    EXPECT_FALSE(comes_first_in_name_order("A-B.WAD", "A-B.WAD"));
}

// The merge takes the mod's files in that order, made in the order that byte order gives.
TEST(NameOrder, PatchesAndWadsOfAModGoInDosNameOrder) {
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"AB.WAD", "A-B.WAD", "A.WAD", "A-B.DEH", "A.DEH"});
    const run_result result = run_zelk(scratch, {"-c"}, "1\n");
    EXPECT_EQ(result.out, menu_screen({"mod"}, 0) + closing_line("mod"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string host = real_path(scratch.game) + "/mod/";
    EXPECT_EQ(read_standin_log(scratch.log),
              (std::vector<std::vector<std::string>>{
                  {"dehacked.exe", ".", "-load", host + "A.DEH", host + "A-B.DEH"},
                  {"deusf.exe", "-join", "zelk_dir/mod.WAD", host + "A-B.WAD"},
                  {"deusf.exe", "-join", "zelk_dir/mod.WAD", host + "AB.WAD"},
                  {"deusf.exe", "-append", "zelk_dir/mod.WAD"}}));
    EXPECT_EQ(read_file(scratch.at("zelk_dir/mod.WAD")),
              std::string("A.WAD\nA-B.WAD\nAB.WAD\nAPPEND\n"));
}

// Gives the user uid everything under root, root itself included; false when one cannot be.
bool hand_over(const std::string& root, uid_t uid, gid_t gid) {
    if (lchown(root.c_str(), uid, gid) != 0) return false;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (lchown(it->path().c_str(), uid, gid) != 0) return false;
    }
    return !ec;
}

// A game directory that can be entered but not listed (mode 0311): the tools and the game
// files are still found by their exact names, and the run ends at the mod search, which
// must list it. Root lists any folder, so a root run starts zelk as the user nobody.
TEST(UnlistableGameDirectory, EndsAtTheModSearchNotAtTheToolProbes) {
    const uid_t nobody = 65534;
    const std::string setpriv = "/usr/bin/setpriv";
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"A.WAD"});
    run_request request = zelk_request(scratch);
    if (geteuid() == 0) {
        if (!path_exists(setpriv)) GTEST_SKIP() << "no " << setpriv << " to run as another user";
        if (access(ZELK_BINARY, R_OK | X_OK) != 0 || !hand_over(scratch.root, nobody, nobody)) {
            GTEST_SKIP() << "the user nobody cannot be given the scratch folder and zelk";
        }
        set_mode(scratch.root, 0700);
        request.program = setpriv;
        request.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", ZELK_BINARY};
    }
    set_mode(scratch.game, 0311);
    const run_result result = run_program(request);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Could not open current directory.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(is_folder(scratch.at("zelk_dir")));
    EXPECT_EQ(read_standin_log(scratch.log).size(), 0u);
}

// A path text past 260 characters cannot be resolved, so the listed entry itself stands on
// the line: the most the hint names is what that line leaves, as for a resolved path.
TEST(FitLimit, UnresolvedPathGetsTheMostItsLineLeaves) {
    struct row {
        std::string what;
        bool on_join;          // the long entry is the second, else the first
        size_t length;         // its path text "C:\\..." before it is given up
        const char* out_name;  // create mode's output name, or none
        size_t most;
    };
    const std::vector<row> rows = {
        // "copy " and " zelk_dir\\ZELKMOD.WAD \n" leave 52, as for a resolved path of 53.
        {"resolved, first WAD", false, 53, nullptr, 52},
        {"unresolved, first WAD", false, 270, nullptr, 52},
        // "deusf.exe -join zelk_dir\\ZELKMOD.WAD " and "\n" leave 42.
        {"unresolved, joined WAD", true, 270, nullptr, 42},
        // A shorter target leaves 56: the fixed allowance of 53 is the lesser.
        {"unresolved, first WAD with -c", false, 270, "mod", 53},
    };
    const std::string folder(150, 'F');
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        merge_game game;
        const std::string dir = r.length > 260 ? folder : "M";
        const std::string long_entry = put_of_length(game, dir, 'L', r.length, ".WAD", "L;");
        game.put("M/S.WAD", "S;");
        const owned_list files(r.on_join ? std::vector<std::string>{"M\\S.WAD", long_entry}
                                         : std::vector<std::string>{long_entry, "M\\S.WAD"});
        const merge_outcome outcome = capture_merge_wad(files.head, "deusf.exe", r.out_name);
        EXPECT_EQ(outcome.result, merge_result::failed);
        EXPECT_EQ(outcome.output.out, "");
        const std::string text = r.length > 260 ? long_entry : game.dos(long_entry);
        EXPECT_EQ(outcome.output.err, fit_error(text, r.most));
        EXPECT_EQ(game.calls().size(), 0u);
    }
}

}  // namespace
