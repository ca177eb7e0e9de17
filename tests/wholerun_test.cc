// Whole runs of the built zelk in scratch game directories, with the stand-in as the tools.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using env_list = std::vector<std::pair<std::string, std::string>>;

run_result run_zelk_with_input(const scratch_dir& scratch, stdin_kind input,
                               const std::string& bytes) {
    run_request request = zelk_request(scratch, {}, bytes);
    request.input = input;
    return run_program(request);
}

// --- The worked example: seven folders, two pages -------------------------------------

// Pieces of the dialogue on stdout, by short names, for the seven-mod menu.
std::string dialogue(const std::vector<std::string>& order, const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part == "page1") text += menu_screen(order, 0);
        else if (part == "page2") text += menu_screen(order, 1);
        else if (part == "range1-6") text += selection_range(1, 6);
        else if (part == "range0-2") text += selection_range(0, 2);
        else if (part == "prompt1") text += "Select a file:  [1-6] ";
        else if (part == "prompt2") text += "Select a file:  [0-2] ";
        else ADD_FAILURE() << "unknown dialogue part " << part;
    }
    return text;
}

TEST(WorkedExample, ScreensAreTheTwoPagesOfTheExample) {
    scratch_dir scratch;
    const std::vector<std::string> o = put_seven_mods(scratch);
    ASSERT_EQ(o.size(), 7u);
    const run_result result = run_zelk(scratch, {}, "6\n2\n");
    const std::string first =
        "Select a gameplay mod:\n"
        "\n"
        "\t1. " + o[0] + "\n"
        "\t2. " + o[1] + "\n"
        "\t3. " + o[2] + "\n"
        "\t4. " + o[3] + "\n"
        "\t5. " + o[4] + "\n"
        "\t6. Next Page\n"
        "\n"
        "Select a file:  [1-6] ";
    const std::string second =
        "Select a gameplay mod:\n"
        "\n"
        "Page 2\n"
        "\n"
        "\t0. Start over\n"
        "\t1. " + o[5] + "\n"
        "\t2. " + o[6] + "\n"
        "\n"
        "Select a file:  [0-2] ";
    EXPECT_EQ(result.out, first + second + default_closing_line(false, true));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), o[6] + "\nAPPEND\n");
}

TEST(WorkedExample, AnswersChooseTheEntryShownUnderThatNumber) {
    struct row {
        std::string input;
        std::vector<std::string> dialogue;
        size_t chosen;  // index in the menu order
    };
    const std::vector<row> rows = {
        {"1\n", {"page1"}, 0},
        {"5\n", {"page1"}, 4},
        {"6\n1\n", {"page1", "page2"}, 5},
        {"6\n2\n", {"page1", "page2"}, 6},
        // Start over from page 2, then a pick on page 1.
        {"6\n0\n3\n", {"page1", "page2", "page1"}, 2},
        // A word that is not a number is Start over on page 2.
        {"6\nabc\n1\n", {"page1", "page2", "page1"}, 0},
        {"9\n4\n", {"page1", "range1-6", "prompt1"}, 3},
        {"0\n7\n2\n", {"page1", "range1-6", "prompt1", "range1-6", "prompt1"}, 1},
        {"6\n3\n2\n", {"page1", "page2", "range0-2", "prompt2"}, 6},
        // Words typed together are the answers of successive questions.
        {"6 2\n", {"page1", "page2"}, 6},
        {"\n\n  3abc\n", {"page1"}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("input " + testing::PrintToString(r.input));
        scratch_dir scratch;
        const std::vector<std::string> order = put_seven_mods(scratch);
        ASSERT_EQ(order.size(), 7u);
        const run_result result = run_zelk(scratch, {}, r.input);
        EXPECT_EQ(result.out, dialogue(order, r.dialogue) + default_closing_line(false, true));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::string chosen = order[r.chosen];
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"ZELKMOD.WAD", chosen + "\nAPPEND\n"}}));
        EXPECT_EQ(read_standin_log(scratch.log),
                  (records{{"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}}));
        EXPECT_FALSE(path_exists(scratch.at("DOOMHACK.EXE")));
    }
}

TEST(WorkedExample, EndOfInputAtTheMenuEndsTheRunWithoutAChoice) {
    struct row {
        std::string label;
        stdin_kind input;
        std::string bytes;
        std::vector<std::string> dialogue;
    };
    const std::vector<row> rows = {
        {"empty input", stdin_kind::bytes, "", {"page1"}},
        {"closed stdin", stdin_kind::closed, "", {"page1"}},
        {"/dev/null", stdin_kind::dev_null, "", {"page1"}},
        {"blank lines only", stdin_kind::bytes, "  \n\n\t\n", {"page1"}},
        {"out of range, then the end", stdin_kind::bytes, "9\n", {"page1", "range1-6", "prompt1"}},
        {"out of range without a line end", stdin_kind::bytes, "9",
         {"page1", "range1-6", "prompt1"}},
        {"end on page 2", stdin_kind::bytes, "6\n", {"page1", "page2"}},
        {"end after Start over", stdin_kind::bytes, "6\n0\n", {"page1", "page2", "page1"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        scratch_dir scratch;
        const std::vector<std::string> order = put_seven_mods(scratch);
        const run_result result = run_zelk_with_input(scratch, r.input, r.bytes);
        // The prompt is not asked again once the input has ended.
        EXPECT_EQ(result.out, dialogue(order, r.dialogue));
        EXPECT_EQ(result.err, INPUT_ENDED);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
        EXPECT_EQ(read_standin_log(scratch.log), records{});
    }
}

// --- Which folders are mods ------------------------------------------------------------

// Entries of a game directory that must never be offered.
void put_decoys(const scratch_dir& scratch) {
    make_dir(scratch.at("ZELK_DIR"));  // the output folder in another letter case
    write_file(scratch.at("ZELK_DIR/OLD.WAD"), "old\n");
    write_file(scratch.at("TOP.WAD"), "top\n");  // loose files of the game directory
    write_file(scratch.at("TOP.DEH"), "top\n");
    make_dir(scratch.at("empty"));
    make_dir(scratch.at("docs"));
    write_file(scratch.at("docs/README.TXT"), "readme\n");
    make_dir(scratch.at("deep"));  // the scan does not descend
    make_dir(scratch.at("deep/sub"));
    write_file(scratch.at("deep/sub/X.WAD"), "x\n");
    make_dir(scratch.at("near"));  // names that only look like the extensions
    write_file(scratch.at("near/WAD"), "");
    write_file(scratch.at("near/X.WADS"), "");
    write_file(scratch.at("near/XDEH"), "");
    write_file(scratch.at("near/.DEH.TXT"), "");
}

TEST(ModDiscovery, OnlyFoldersHoldingPatchesOrWadsAreOfferedOnceEach) {
    scratch_dir scratch;
    put_stand_in_game(scratch);
    put_decoys(scratch);
    make_dir(scratch.at("both"));
    write_file(scratch.at("both/A.DEH"), "A.DEH\n");
    write_file(scratch.at("both/B.WAD"), "B.WAD\n");
    make_dir(scratch.at("wadonly"));
    write_file(scratch.at("wadonly/x.wad"), "x.wad\n");
    make_dir(scratch.at("dehonly"));
    write_file(scratch.at("dehonly/p.Deh"), "p.Deh\n");
    make_dir(scratch.at("dirwad"));  // a folder named like a WAD counts as one
    make_dir(scratch.at("dirwad/LEVELS.WAD"));
    make_dir(scratch.at(".hidden"));
    write_file(scratch.at(".hidden/H.WAD"), "h\n");
    const std::vector<std::string> order =
        listed_among(scratch.game, {"both", "wadonly", "dehonly", "dirwad", ".hidden"});
    ASSERT_EQ(order.size(), 5u);

    size_t both = 0;
    while (order[both] != "both") ++both;
    const run_result result = run_zelk(scratch, {}, std::to_string(both + 1) + "\n");
    EXPECT_EQ(result.out, menu_screen(order, 0) + default_closing_line());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::string game = real_path(scratch.game);
    EXPECT_EQ(read_standin_log(scratch.log),
              (records{{"dehacked.exe", ".", "-load", game + "/both/A.DEH"},
                       {"deusf.exe", "-append", "ZELK_DIR/ZELKMOD.WAD"}}));
    // The folder of another letter case is the output folder itself.
    EXPECT_EQ(folder_contents(scratch.at("ZELK_DIR")),
              (std::vector<std::pair<std::string, std::string>>{
                  {"OLD.WAD", "old\n"},
                  {"ZELKMOD.EXE", "GAME\nA.DEH\n"},
                  {"ZELKMOD.WAD", "B.WAD\nAPPEND\n"}}));
}

TEST(ModDiscovery, EntriesAreJudgedByWhatTheyLeadTo) {
    // A link to a mod folder is a mod; links that lead nowhere or to a file, a FIFO and a
    // folder the run cannot list are left out without a word.
    scratch_dir scratch;
    put_stand_in_game(scratch);
    make_dir(scratch.at("real"));
    write_file(scratch.at("real/A.WAD"), "A.WAD\n");
    make_symlink("real", scratch.at("linked"));
    make_symlink("nowhere", scratch.at("dangling"));
    write_file(scratch.at("TOP.WAD"), "top\n");
    make_symlink("TOP.WAD", scratch.at("filelink"));
    ASSERT_EQ(mkfifo(scratch.at("fifo").c_str(), 0644), 0);
    std::vector<std::string> mods = {"real", "linked"};
    make_dir(scratch.at("locked"));
    write_file(scratch.at("locked/L.WAD"), "L.WAD\n");
    set_mode(scratch.at("locked"), 0);
    if (geteuid() == 0) mods.push_back("locked");  // root lists it whatever its bits

    const std::vector<std::string> order = listed_among(scratch.game, mods);
    const run_result result = run_zelk(scratch, {}, "1\n");
    set_mode(scratch.at("locked"), 0755);
    EXPECT_EQ(result.out, menu_screen(order, 0) + default_closing_line(false, true));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(ModDiscovery, NoModFolderEndsTheRunBeforeTheMenu) {
    scratch_dir scratch;
    put_stand_in_game(scratch);
    put_decoys(scratch);
    const run_result result = run_zelk(scratch, {"-c"}, "1\n");
    EXPECT_EQ(result.out, "");
    // The X.WAD of deep/sub makes no mod, but is named after the fixed line.
    EXPECT_EQ(result.err, NO_MODS + nested_hint("deep", "sub"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(scratch.at("ZELK_DIR")), std::vector<std::string>{"OLD.WAD"});
    EXPECT_EQ(read_standin_log(scratch.log), records{});
}

TEST(ModDiscovery, MenuPatchesAndWadsComeInDosNameOrderWhateverTheyWereMadeIn) {
    // Each made in reverse order: file systems that list in order of making, or by a hash,
    // must give the same menu and the same merge.
    scratch_dir scratch;
    put_stand_in_game(scratch);
    const std::vector<std::string> mods = {"_last", "zeta", "Beta", "alpha", "2nd", "10th"};
    for (const std::string& mod : mods) {
        make_dir(scratch.at(mod));
        write_file(scratch.at(mod + "/M.WAD"), mod + "\n");
    }
    const std::vector<std::string> files = {"patch_b.deh", "Patch_A.deh", "3music.wad", "2maps.wad",
                                            "1base.WAD"};
    for (const std::string& file : files) write_file(scratch.at("alpha/" + file), file + "\n");

    const run_result result = run_zelk(scratch, {}, "2\n");

    // Upper-cased, '_' comes after 'Z'; byte order would put "Beta" before "alpha".
    const std::vector<std::string> menu = {"10th", "2nd", "alpha", "Beta", "zeta", "_last"};
    EXPECT_EQ(result.out.substr(0, menu_screen(menu, 0).size()), menu_screen(menu, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), std::string("2nd\nAPPEND\n"));

    scratch_dir second;
    put_stand_in_game(second);
    make_dir(second.at("alpha"));
    for (const std::string& file : files) write_file(second.at("alpha/" + file), file + "\n");
    const run_result built = run_zelk(second, {}, "1\n");
    EXPECT_EQ(built.status, 0);
    const std::string host = real_path(second.game) + "/alpha/";
    EXPECT_EQ(read_standin_log(second.log),
              (records{{"dehacked.exe", ".", "-load", host + "Patch_A.deh", host + "patch_b.deh"},
                       {"deusf.exe", "-join", "zelk_dir/ZELKMOD.WAD", host + "2maps.wad"},
                       {"deusf.exe", "-join", "zelk_dir/ZELKMOD.WAD", host + "3music.wad"},
                       {"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}}));
    EXPECT_EQ(read_file(second.at("zelk_dir/ZELKMOD.WAD")),
              std::string("1base.WAD\n2maps.wad\n3music.wad\nAPPEND\n"));
    EXPECT_EQ(read_file(second.at("zelk_dir/ZELKMOD.EXE")),
              std::string("GAME\nPatch_A.deh\npatch_b.deh\n"));
}

// --- Building one mod: outputs, tool calls and failures ---------------------------------

// What a row expects is written with placeholders for the mod's files in listing order:
// {D1}, {W2}, ... the path text on a command line (absolute, '\', upper-cased name);
// {H:D1} the host path the tool receives; {N:W1} the stored name, which is also the
// file's content before its "\n".
struct mod_files {
    std::string game;    // the game directory as getcwd gives it
    std::string folder;  // the mod folder
    std::vector<std::string> patches;
    std::vector<std::string> wads;
};

std::string expand(const std::string& text, const mod_files& mod) {
    std::string out;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const std::string::size_type open = text.find('{', at);
        if (open == std::string::npos) {
            out += text.substr(at);
            break;
        }
        const std::string::size_type close = text.find('}', open);
        out += text.substr(at, open - at);
        std::string token = text.substr(open + 1, close - open - 1);
        at = close + 1;
        char form = 'P';
        if (token.size() > 2 && token[1] == ':') {
            form = token[0];
            token = token.substr(2);
        }
        const std::vector<std::string>& files = token[0] == 'D' ? mod.patches : mod.wads;
        const size_t index = static_cast<size_t>(std::stoi(token.substr(1))) - 1;
        if (index >= files.size()) {
            ADD_FAILURE() << "no file for {" << token << "}";
            continue;
        }
        const std::string& name = files[index];
        if (form == 'N') out += name;
        else if (form == 'H') out += mod.game + "/" + mod.folder + "/" + name;
        else out += c_text(mod.folder + "/" + upper_case(name));
    }
    return out;
}

struct build_row {
    std::string label;
    std::string folder;
    std::vector<std::string> files;  // each holds its name and "\n"; a trailing '/' makes a folder
    std::vector<std::string> args;
    std::string wad_tool;
    bool wad_tool_is_folder;  // a WAD tool that is there but cannot be started
    env_list env;
    std::string out_tail;  // stdout after the menu
    std::string err;
    records log;
    std::vector<std::pair<std::string, std::string>> outputs;  // zelk_dir, by name
    std::string doomhack;  // DOOMHACK.EXE in the game directory; "-" when absent
};

// Two patches whose path texts (C:\m\ and 27 characters) cannot share a DeHackEd line.
const std::string P1 = "P1XXXXXXXXXXXXXXXXXXXXX.DEH";
const std::string P2 = "P2XXXXXXXXXXXXXXXXXXXXX.DEH";
const std::vector<std::string> FOUR = {P1, P2, "A.WAD", "B.WAD"};
const std::string ZMW = "zelk_dir/ZELKMOD.WAD";
const std::string PATCHED = "GAME\n{N:D1}\n{N:D2}\n";
const std::string MERGED = "{N:W1}\n{N:W2}\nAPPEND\n";

std::vector<build_row> build_rows() {
    const std::vector<std::string> deh1 = {"dehacked.exe", ".", "-load", "{H:D1}"};
    const std::vector<std::string> deh2 = {"dehacked.exe", ".", "-load", "{H:D2}"};
    const std::vector<std::string> join2 = {"deusf.exe", "-join", ZMW, "{H:W2}"};
    const std::vector<std::string> append = {"deusf.exe", "-append", ZMW};
    const std::string join_line = "deusf.exe -join zelk_dir\\ZELKMOD.WAD {W2}\n";
    const std::string append_line = "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n";
    return {
        // The stand-ins' own output shows that the menu was written out before they ran.
        {"default mode", "m", FOUR, {}, "deusf.exe", false, {{"STANDIN_OUT", "tool\n"}},
         "tool\ntool\ntool\ntool\n" + default_closing_line(), "", {deh1, deh2, join2, append},
         {{"ZELKMOD.EXE", PATCHED}, {"ZELKMOD.WAD", MERGED}}, PATCHED},
        {"create mode, lower-case files, DeuTex", "mymod",
         {"p1xxxxxxxxxxxxxxxxxxxxx.deh", "p2xxxxxxxxxxxxxxxxxxxxx.deh", "a.wad", "b.wad"},
         {"-create"}, "deutex.exe", false, {}, closing_line("mymod"), "",
         {deh1, deh2, {"deutex.exe", "-join", "zelk_dir/mymod.WAD", "{H:W2}"},
          {"deutex.exe", "-append", "zelk_dir/mymod.WAD"}},
         {{"mymod.EXE", PATCHED}, {"mymod.WAD", MERGED}}, PATCHED},
        {"create mode, a name of eight characters", "eightchr", {"P.DEH", "A.WAD"}, {"-c"},
         "deusf.exe", false, {}, closing_line("eightchr"), "",
         {deh1, {"deusf.exe", "-append", "zelk_dir/eightchr.WAD"}},
         {{"eightchr.EXE", "GAME\nP.DEH\n"}, {"eightchr.WAD", "A.WAD\nAPPEND\n"}},
         "GAME\nP.DEH\n"},
        // A bad output name: judged after DeHackEd ran, and again before any WAD line.
        {"create mode, a name of twelve characters", "toolongname9", {"P.DEH", "A.WAD"},
         {"-c"}, "deusf.exe", false, {}, "",
         NAMING_ERROR + NAMING_ERROR + folder_name_hint("toolongname9", "it has 12 characters"),
         {deh1}, {}, "GAME\nP.DEH\n"},
        {"create mode, a name with a full stop", "v1.2", {"P.DEH", "A.WAD"}, {"-C"},
         "deusf.exe", false, {}, "",
         NAMING_ERROR + NAMING_ERROR + folder_name_hint("v1.2", "it holds a full stop"), {deh1}, {},
         "GAME\nP.DEH\n"},
        // Paths with a blank are quoted on the line and reach the tools whole.
        {"a folder name with a blank", "my mod", {"P.DEH", "A.WAD", "B.WAD"}, {}, "deusf.exe",
         false, {}, default_closing_line(), "", {deh1, join2, append},
         {{"ZELKMOD.EXE", "GAME\nP.DEH\n"}, {"ZELKMOD.WAD", MERGED}}, "GAME\nP.DEH\n"},
        {"a failing line with a quoted path", "my mod", {"P.DEH", "A.WAD"}, {}, "deusf.exe",
         false, {{"STANDIN_FAIL_AT", "1"}},
         command_failed("dehacked.exe . -load \"{D1}\" ", 1), PATCH_ERROR + not_made_line(true, false, true), {deh1, append},
         {{"ZELKMOD.WAD", "A.WAD\nAPPEND\n"}}, "-"},
        {"WAD files only", "m", {"A.WAD", "B.WAD"}, {}, "deusf.exe", false, {},
         default_closing_line(false, true), "",
         {join2, append}, {{"ZELKMOD.WAD", MERGED}}, "-"},
        {"WAD files only, create mode", "wads", {"A.WAD"}, {"-CREATE"}, "deusf.exe", false, {},
         closing_line("wads"), "", {{"deusf.exe", "-append", "zelk_dir/wads.WAD"}},
         {{"wads.WAD", "A.WAD\nAPPEND\n"}}, "-"},
        {"patch files only", "m", {P1, P2}, {}, "deusf.exe", false, {},
         default_closing_line(true, false), "",
         {deh1, deh2}, {{"ZELKMOD.EXE", PATCHED}}, PATCHED},
        // A failing DeHackEd line: no EXE is copied, the WAD merge runs all the same.
        {"first DeHackEd line fails", "m", FOUR, {}, "deusf.exe", false,
         {{"STANDIN_FAIL_AT", "1"}},
         command_failed("dehacked.exe . -load {D1} ", 1), PATCH_ERROR + not_made_line(true, false, true),
         {deh1, join2, append}, {{"ZELKMOD.WAD", MERGED}}, "-"},
        {"second DeHackEd line fails", "m", FOUR, {}, "deusf.exe", false,
         {{"STANDIN_FAIL_AT", "2"}, {"STANDIN_FAIL_STATUS", "3"}},
         command_failed("dehacked.exe . -load {D2} ", 3), PATCH_ERROR + not_made_line(true, false, true),
         {deh1, deh2, join2, append}, {{"ZELKMOD.WAD", MERGED}}, "GAME\n{N:D1}\n"},
        {"DeHackEd killed by a signal", "m", FOUR, {}, "deusf.exe", false,
         {{"STANDIN_CRASH_AT", "1"}},
         command_failed("dehacked.exe . -load {D1} ", 134), PATCH_ERROR + not_made_line(true, false, true),
         {deh1, join2, append}, {{"ZELKMOD.WAD", MERGED}}, "-"},
        {"DeHackEd leaves no DOOMHACK.EXE", "m", {"P.DEH", "A.WAD"}, {}, "deusf.exe", false,
         {{"STANDIN_FAIL_AT", "1"}, {"STANDIN_FAIL_STATUS", "0"}}, "",
         no_doomhack_line("dehacked.exe") + not_made_line(true, false, true), {deh1, append},
         {{"ZELKMOD.WAD", "A.WAD\nAPPEND\n"}}, "-"},
        {"first WAD cannot be copied", "m", {"P.DEH", "A.WAD/"}, {}, "deusf.exe", false, {},
         command_failed("copy {W1} zelk_dir\\ZELKMOD.WAD \n", 1),
         "copy: cannot read {W1}: Is a directory\n" + WAD_COPY_ERROR + not_made_line(false, true, true),
         {deh1}, {{"ZELKMOD.EXE", "GAME\nP.DEH\n"}}, "GAME\nP.DEH\n"},
        {"join fails", "m", FOUR, {}, "deusf.exe", false,
         {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}, {"STANDIN_FAIL_STATUS", "5"}},
         command_failed(join_line, 5), JOIN_ERROR + not_made_line(false, true, true), {deh1, deh2, join2},
         {{"ZELKMOD.EXE", PATCHED}, {"ZELKMOD.WAD", "{N:W1}\n"}}, PATCHED},
        {"append fails", "m", FOUR, {}, "deusf.exe", false,
         {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "2"}},
         command_failed(append_line, 1), APPEND_ERROR + not_made_line(false, true, true), {deh1, deh2, join2, append},
         {{"ZELKMOD.EXE", PATCHED}, {"ZELKMOD.WAD", "{N:W1}\n{N:W2}\n"}}, PATCHED},
        {"WAD tool cannot be started", "m", FOUR, {}, "deusf.exe", true, {},
         command_failed(join_line, -1),
         "deusf.exe: cannot start program: Is a directory\n" + JOIN_ERROR + not_made_line(false, true, true),
         {deh1, deh2}, {{"ZELKMOD.EXE", PATCHED}, {"ZELKMOD.WAD", "{N:W1}\n"}}, PATCHED},
        // Path texts of 54 and 59 characters: past the WAD fit test and past a DeHackEd line.
        {"WAD path too long for a command line", "m",
         {"P.DEH", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRS.WAD"},
         {}, "deusf.exe", false, {}, "",
         fit_error("C:\\m\\ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRS.WAD", 52) + not_made_line(false, true, true), {deh1},
         {{"ZELKMOD.EXE", "GAME\nP.DEH\n"}},
         "GAME\nP.DEH\n"},
        {"patch path too long for a command line", "m",
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWX.DEH", "A.WAD"}, {}, "deusf.exe",
         false, {}, "",
         patch_path_too_long("C:\\m\\ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWX.DEH") + not_made_line(true, false, true), {append}, {{"ZELKMOD.WAD", "A.WAD\nAPPEND\n"}}, "-"},
    };
}

TEST(BuildMod, OutputsToolCallsAndMessagesOfEachOutcome) {
    for (const build_row& r : build_rows()) {
        SCOPED_TRACE(r.label + ", args " + joined(r.args));
        scratch_dir scratch;
        // The long-path rows count on a game directory path of 26 characters.
        ASSERT_EQ(real_path(scratch.game).size(), 26u) << real_path(scratch.game);
        put_stand_in_game(scratch, r.wad_tool);
        // DeuTex finds the main WAD in lower case only.
        if (r.wad_tool == "deutex.exe") {
            ASSERT_EQ(rename(scratch.at("DOOM2.WAD").c_str(), scratch.at("doom2.wad").c_str()), 0);
        }
        if (r.wad_tool_is_folder) {
            // A folder in the tool's place: found by the probe, but nothing starts.
            ASSERT_EQ(unlink(scratch.at(r.wad_tool).c_str()), 0);
            make_dir(scratch.at(r.wad_tool));
        }
        make_dir(scratch.at(r.folder));
        for (const std::string& file : r.files) {
            if (file.back() == '/') {
                make_dir(scratch.at(r.folder + "/" + file.substr(0, file.size() - 1)));
            } else {
                write_file(scratch.at(r.folder + "/" + file), file + "\n");
            }
        }
        const std::string mod_dir = scratch.at(r.folder);
        const mod_files mod{real_path(scratch.game), r.folder,
                            listed_with_extension(mod_dir, ".DEH"),
                            listed_with_extension(mod_dir, ".WAD")};

        const run_result result = run_zelk(scratch, r.args, "1\n", r.env);
        EXPECT_EQ(result.out, menu_screen({r.folder}, 0) + expand(r.out_tail, mod));
        EXPECT_EQ(result.err, expand(r.err, mod));
        // Any step's message means a failed step, and status 2.
        EXPECT_EQ(result.status, r.err.empty() ? 0 : 2);

        records log;
        for (const std::vector<std::string>& call : r.log) {
            std::vector<std::string> expanded;
            for (const std::string& field : call) expanded.push_back(expand(field, mod));
            log.push_back(expanded);
        }
        EXPECT_EQ(read_standin_log(scratch.log), log);

        std::vector<std::pair<std::string, std::string>> outputs;
        for (const auto& output : r.outputs) {
            outputs.emplace_back(output.first, expand(output.second, mod));
        }
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), outputs);
        if (r.doomhack == "-") {
            EXPECT_FALSE(path_exists(scratch.at("DOOMHACK.EXE")));
        } else {
            EXPECT_EQ(read_file(scratch.at("DOOMHACK.EXE")), expand(r.doomhack, mod));
        }
    }
}

}  // namespace
