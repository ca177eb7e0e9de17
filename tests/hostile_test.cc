// Whole runs on game directories whose mod folders and files carry hostile names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "hostile_checks.h"
#include "messages.h"
#include "scratch.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

// The plain files that a mod folder of a row holds besides its hostile ones.
const std::string PLAIN_PATCH = "P.DEH";
const std::string PLAIN_WAD = "B.WAD";

// How a listed file with a hostile name fares. Whether its path text fits on a command
// line is worked out apart, for every file.
enum class fate {
    carried,  // reaches the tool, quoted when it holds a blank
    refused   // "cannot be put on a command line" before any line of that merge
};

struct hostile_row {
    std::string label;
    std::string folder;              // the mod folder's name in the game directory
    std::vector<std::string> files;  // the files in it; each holds its own name and "\n"
    bool in_folder;                  // the folder's name is the hostile part: every entry is hit
    fate hostile;
    bool out_name_ok;                // create mode: the folder's name passes as an output name
};

struct name_piece {
    std::string label;
    std::string name;  // as a folder's name, and as a file's name before its extension
    fate hostile;
    bool out_name_ok;
};

// Names with what a shell or cmd would act on; the commands in them leave a file PWNED.
const std::vector<name_piece> PIECES = {
    {"semicolon", "a;b", fate::carried, true},
    {"semicolon and a command", "x;touch PWNED", fate::carried, false},
    {"semicolon and a short command", "x;id", fate::carried, true},
    {"pipe", "x|touch PWNED", fate::refused, false},
    {"ampersand", "x&touch PWNED", fate::refused, false},
    {"command substitution", "$(touch PWNED)", fate::carried, false},
    {"short command substitution", "$(id)", fate::carried, true},
    {"backquotes", "`touch PWNED`", fate::carried, false},
    {"short backquotes", "`id`", fate::carried, true},
    {"single quote", "it's", fate::carried, true},
    {"single quotes around a command", "x';touch PWNED;'", fate::carried, false},
    {"single quotes around a short command", "';id;'", fate::carried, true},
    {"double quotes", "x\";touch PWNED;\"", fate::refused, false},
    {"less than", "x<PWNED", fate::refused, false},
    {"greater than", "x>PWNED", fate::refused, false},
    {"caret", "x^y", fate::refused, false},
    {"percent", "%PATH%", fate::refused, false},
    {"blank", "my mod", fate::carried, false},
    {"newline", "x\ntouch PWNED", fate::refused, false},
    {"carriage return and tab", "x\r\ty", fate::refused, false},
    {"bytes that are not UTF-8", "\xff\xfe\xc0\x80", fate::carried, true},
};

std::vector<hostile_row> hostile_rows() {
    std::vector<hostile_row> rows;
    for (const name_piece& piece : PIECES) {
        rows.push_back({"folder: " + piece.label, piece.name, {PLAIN_PATCH, "A.WAD", PLAIN_WAD},
                        true, piece.hostile, piece.out_name_ok});
        rows.push_back({"files: " + piece.label, "mod",
                        {piece.name + ".DEH", piece.name + ".WAD", PLAIN_WAD}, false,
                        piece.hostile, true});
    }
    const std::string longest(255, 'L');
    const std::string long_stem(251, 'l');
    rows.push_back({"folder: 255 bytes", longest, {PLAIN_PATCH, "A.WAD", PLAIN_WAD}, true,
                    fate::carried, false});
    rows.push_back({"files: 255 bytes", "mod", {long_stem + ".DEH", long_stem + ".WAD", PLAIN_WAD},
                    false, fate::carried, true});
    return rows;
}

// One file of the pack as the run sees it.
struct listed_file {
    std::string entry;    // the name on the list: folder, '\', upper-cased file name
    std::string host;     // the host path the tool is handed
    std::string content;  // its bytes
    fate how;
};

std::vector<listed_file> pack_files(const hostile_row& r, const std::string& game,
                                    const std::string& ext) {
    std::vector<listed_file> files;
    for (const std::string& name : listed_with_extension(game + "/" + r.folder, ext)) {
        const bool hit = r.in_folder || (name != PLAIN_PATCH && name != PLAIN_WAD);
        files.push_back({r.folder + "\\" + upper_case(name), real_path(game) + "/" + r.folder + "/" + name,
                         read_file(game + "/" + r.folder + "/" + name).value_or("<unreadable>"),
                         hit ? r.hostile : fate::carried});
    }
    return files;
}

std::string shown(std::string entry) {
    for (char& c : entry) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return entry;
}

std::string refusal(const listed_file& file) {
    return name_refused(shown(file.entry));
}

// The absolute DOS path of a file: the game directory is drive C:.
std::string absolute_text(const listed_file& file, const std::string&) {
    return "C:\\" + file.entry;
}

// The path text of a file: its absolute DOS path, or the entry when that passes 260.
std::string path_text(const listed_file& file, const std::string& game) {
    std::string text = absolute_text(file, game);
    if (text.size() > 260) text = file.entry;
    if (text.find(' ') != std::string::npos) text = '"' + text + '"';
    return text;
}

// The WAD fit test on the longer of the entry and its resolved path, and the whole line.
bool wad_line_fits(const listed_file& file, const std::string& game, const std::string& line) {
    const size_t resolved = absolute_text(file, game).size();
    const size_t longer = std::max(file.entry.size(), resolved > 260 ? 0 : resolved);
    return longer + 26 + 1 <= 80 && line.size() <= 80;
}

const listed_file* first_refused(const std::vector<listed_file>& files) {
    for (const listed_file& file : files) {
        if (file.how == fate::refused) return &file;
    }
    return nullptr;
}

struct expected_run {
    std::string out;
    std::string err;
    int status = 0;
    records log;
    contents outputs;  // zelk_dir, by name
    bool patches = false;  // a step had files to work on, and whether it failed
    bool wads = false;
    bool patch_failed = false;
    bool wad_failed = false;
};

// What the merges of a run of the row must give, in create mode or not.
expected_run expect_steps(const hostile_row& r, const std::string& game, bool create) {
    expected_run e;
    e.out = menu_screen({r.folder}, 0);
    const std::string base = create ? r.folder : "ZELKMOD";
    const bool name_ok = !create || r.out_name_ok;

    const std::vector<listed_file> patches = pack_files(r, game, ".DEH");
    EXPECT_LE(patches.size(), 1u) << "the expectations hold one DeHackEd line only";
    e.patches = !patches.empty();
    if (!patches.empty()) {
        const std::string text = path_text(patches[0], game);
        e.patch_failed = true;
        if (const listed_file* bad = first_refused(patches)) {
            e.err += refusal(*bad);
        } else if (std::string("dehacked.exe . -load ").size() + text.size() + 1 > 80) {
            e.err += patch_path_too_long(text);
        } else {
            e.patch_failed = !name_ok;
            e.log.push_back({"dehacked.exe", ".", "-load", patches[0].host});
            if (name_ok) e.outputs.emplace_back(base + ".EXE", "GAME\n" + patches[0].content);
            else e.err += NAMING_ERROR;
        }
    }

    if (!name_ok) {
        e.err += NAMING_ERROR;
        // What is wrong with the name, in the order the line says it.
        const std::string& f = r.folder;
        const std::string fault = f.size() > 8 ? "it has " + std::to_string(f.size()) + " characters"
                                  : f.find('.') != std::string::npos ? "it holds a full stop"
                                  : f.find(' ') != std::string::npos ? "it holds a blank"
                                  : "it holds a character that a command line cannot carry";
        e.err += folder_name_hint(shown(f), fault);
        return e;
    }
    const std::vector<listed_file> wads = pack_files(r, game, ".WAD");
    e.wads = !wads.empty();
    e.wad_failed = true;
    if (const listed_file* bad = first_refused(wads)) {
        e.err += refusal(*bad);
        return e;
    }
    const std::string target = "zelk_dir\\" + base + ".WAD";
    const std::string host_target = "zelk_dir/" + base + ".WAD";
    std::string merged;
    records joins;
    for (size_t i = 0; i < wads.size(); ++i) {
        const std::string text = path_text(wads[i], game);
        const std::string line = i == 0 ? "copy " + text + " " + target + " \n"
                                        : "deusf.exe -join " + target + " " + text + "\n";
        // Every WAD line is judged before the first runs: a refused one leaves no target.
        if (!wad_line_fits(wads[i], game, line)) {
            // The hint: a listed name past the allowance by itself, else the most of the path
            // text that the allowance and the line leave.
            const size_t resolved = absolute_text(wads[i], game).size();
            const size_t entry = wads[i].entry.size();
            if (entry > 53 && resolved <= 260 && entry >= resolved) {
                e.err += fit_error(wads[i].entry, 53);
            } else {
                const size_t quotes = text.size() - (resolved > 260 ? entry : resolved);
                e.err += fit_error(text, std::min(53 + quotes, 80 - (line.size() - text.size())));
            }
            return e;
        }
        if (i > 0) joins.push_back({"deusf.exe", "-join", host_target, wads[i].host});
        merged += wads[i].content;
    }
    e.wad_failed = false;
    if (!wads.empty()) {
        e.log.insert(e.log.end(), joins.begin(), joins.end());
        e.log.push_back({"deusf.exe", "-append", host_target});
        e.outputs.emplace_back(base + ".WAD", merged + "APPEND\n");
    }
    return e;
}

// The whole run: status 0 and, in create mode, the closing line only when no step failed.
expected_run expect(const hostile_row& r, const std::string& game, bool create) {
    expected_run e = expect_steps(r, game, create);
    if (e.status == 1) return e;
    e.status = e.err.empty() ? 0 : 2;
    if (create && e.status == 0) e.out += closing_line(r.folder);
    // Without -c the run ends naming what it made, or what a failed step did not make.
    if (!create && e.status == 0) e.out += default_closing_line(e.patches, e.wads);
    if (!create && e.status == 2) {
        e.err += not_made_line(e.patches && e.patch_failed, e.wads && e.wad_failed,
                               e.patch_failed ? e.wads && !e.wad_failed : e.patches);
    }
    return e;
}

// The game directory and, beside it, a canary folder that a '..' could reach.
void put_game_with_canary(const scratch_dir& scratch) {
    put_stand_in_game(scratch);
    make_dir(scratch.root + "/canary");
    write_file(scratch.root + "/canary/X.DEH", "canary patch\n");
    write_file(scratch.root + "/canary/X.WAD", "canary wad\n");
}

void put_files(const std::string& folder, const std::vector<std::string>& files) {
    make_dir(folder);
    for (const std::string& file : files) write_file(folder + "/" + file, file + "\n");
}

// What must hold after any run, whatever its outcome: nothing but the two tools ran, none
// was handed a path outside the mod folder and zelk_dir, and nothing outside zelk_dir
// changed except DOOMHACK.EXE (DeHackEd's own output) and the stand-in's log.
void expect_contained(const scratch_dir& scratch, const std::string& game,
                      const std::string& mod_folder, const tree_snapshot& before) {
    const records log = read_standin_log(scratch.log);
    EXPECT_EQ(unexpected_programs(log, {"dehacked.exe", "deusf.exe"}), "");
    EXPECT_EQ(arguments_outside(log, game, {game + "/" + mod_folder, game + "/zelk_dir"}), "");
    EXPECT_EQ(entries_named(scratch.root, "PWNED"), std::vector<std::string>{});
    EXPECT_EQ(tree_difference(before, snapshot_tree(scratch.root, {"standin.log",
                                                                     "game/zelk_dir",
                                                                     "game/DOOMHACK.EXE"})),
              "");
}

// One row of hostile_rows() in default names or in create mode; the rows run side by side.
class HostileName : public testing::TestWithParam<std::tuple<hostile_row, bool>> {};

TEST_P(HostileName, EndsInACorrectBuildOrAClearMessage) {
    const hostile_row& r = std::get<0>(GetParam());
    const bool create = std::get<1>(GetParam());
    SCOPED_TRACE(r.label + (create ? ", create mode" : ", default names"));
    const bool pwned_before = path_exists("/tmp/PWNED");
    scratch_dir scratch;
    put_game_with_canary(scratch);
    put_files(scratch.at(r.folder), r.files);
    const expected_run want = expect(r, scratch.game, create);
    const tree_snapshot before =
        snapshot_tree(scratch.root, {"standin.log", "game/zelk_dir", "game/DOOMHACK.EXE"});

    const run_result result = run_zelk(scratch, create ? std::vector<std::string>{"-c"}
                                                      : std::vector<std::string>{},
                                       "1\n");

    EXPECT_EQ(result.out, want.out);
    EXPECT_EQ(result.err, want.err);
    EXPECT_EQ(result.status, want.status);
    EXPECT_EQ(read_standin_log(scratch.log), want.log);
    EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), want.outputs);
    expect_contained(scratch, scratch.game, r.folder, before);
    EXPECT_EQ(path_exists("/tmp/PWNED"), pwned_before);
}

void PrintTo(const hostile_row& r, std::ostream* os) { *os << r.label; }

// Test names from the row's label: its letters and digits, each word capitalised.
std::string row_name(const testing::TestParamInfo<std::tuple<hostile_row, bool>>& info) {
    std::string name;
    bool word_start = true;
    for (const char c : std::get<0>(info.param).label) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            word_start = true;
            continue;
        }
        name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name + (std::get<1>(info.param) ? "CreateMode" : "DefaultNames");
}

INSTANTIATE_TEST_SUITE_P(HostileNames, HostileName,
                         testing::Combine(testing::ValuesIn(hostile_rows()), testing::Bool()), row_name);

// A game directory whose own path holds what a shell would act on. The game directory is
// drive C:, so its own path never reaches a command line and every one of them builds.
TEST(HostileNames, GameDirectoryPathWithABlankOrShellCharactersBuilds) {
    const std::vector<std::string> rows = {"my game", "a; $(b)", "`b` 'c'", "g&touch PWNED",
                                           "back\\slash", "100% %PATH%"};
    for (const std::string& name : rows) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(name + (create ? ", create mode" : ", default names"));
            scratch_dir scratch;
            const std::string game = scratch.root + "/" + name;
            make_dir(game);
            install_standin(game, "dehacked.exe");
            install_standin(game, "deusf.exe");
            write_file(game + "/DOOM2.EXE", "GAME\n");
            write_file(game + "/DOOM2.WAD", "IWAD\n");
            put_files(game + "/mod", {"P.DEH", "A.WAD", "B.WAD"});
            const tree_snapshot before = snapshot_tree(
                scratch.root,
                {"standin.log", name + "/zelk_dir", name + "/DOOMHACK.EXE"});

            run_request request;
            request.program = ZELK_BINARY;
            request.dir = game;
            if (create) request.args = {"-c"};
            request.stdin_bytes = "1\n";
            request.env = {{"STANDIN_LOG", scratch.log}};
            const run_result result = run_program(request);

            const std::string base = create ? "mod" : "ZELKMOD";
            const std::string host = real_path(game) + "/mod/";
            EXPECT_EQ(result.out, menu_screen({"mod"}, 0) +
                                      (create ? closing_line("mod") : default_closing_line()));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(read_standin_log(scratch.log),
                      (records{{"dehacked.exe", ".", "-load", host + "P.DEH"},
                               {"deusf.exe", "-join", "zelk_dir/" + base + ".WAD", host + "B.WAD"},
                               {"deusf.exe", "-append", "zelk_dir/" + base + ".WAD"}}));
            EXPECT_EQ(folder_contents(game + "/zelk_dir"),
                      (contents{{base + ".EXE", "GAME\nP.DEH\n"},
                                {base + ".WAD", "A.WAD\nB.WAD\nAPPEND\n"}}));
            const records log = read_standin_log(scratch.log);
            EXPECT_EQ(arguments_outside(log, game, {game + "/mod", game + "/zelk_dir"}), "");
            EXPECT_EQ(entries_named(scratch.root, "PWNED"), std::vector<std::string>{});
            EXPECT_EQ(tree_difference(before, snapshot_tree(scratch.root,
                                                            {"standin.log", name + "/zelk_dir",
                                                             name + "/DOOMHACK.EXE"})),
                      "");
        }
    }
}

// ---- Host names holding a '\' ----

// Read as DOS names, these would be other files: the game directory's parent, another
// game's mod, a folder given by its absolute path (as "\tmp\out" is), the root. They are
// never offered or listed; each is named on stderr where it is left out.
struct backslash_entry {
    std::string name;
    std::vector<std::string> files;  // none: an empty file; else a folder holding these
};

// The entries, with outside the DOS form of the scratch root ("\tmp\zelk-test-...").
std::vector<backslash_entry> game_dir_backslash_entries(const std::string& outside) {
    return {
        {outside + "\\out", {}},                   // leading: an absolute path
        {"..\\", {}},                              // trailing: the parent
        {"..\\other\\MOD\\", {}},                  // another game directory's mod
        {"\\", {}},                                // the root
        {"\\" + outside + "\\\\out", {}},          // doubled
        {"esc\x1b[31m\\red", {}},                  // shown with '?'
        {"..\\\\canary", {"A.WAD", "P.DEH"}},      // a folder that would be a mod
        {"x\\", {"W.WAD"}},
    };
}

// Files of the mod folder "good" besides P.DEH, A.WAD and B.WAD: the first five would be
// read as files outside the game directory; the last two do not match an extension.
std::vector<std::string> mod_backslash_files(const std::string& outside) {
    return {"\\..\\..\\.." + outside + "\\out\\x.wad", "..\\..\\canary\\X.WAD",
            "..\\..\\canary\\X.DEH", "..\\..\\PARENT.WAD", outside + "\\out\\P.DEH",
            "a\\\\b.WAD", "..\\..\\canary\\", "sub\\X.TXT"};
}

bool holds_backslash(const std::string& name) { return name.find('\\') != std::string::npos; }

// The skip lines of one folder in the mod search, or of the pack's two scans: the ".DEH"
// ones, then the ".WAD" ones. The search names them only for a folder that is no mod; a
// mod's are left to its pack, so that each is named once in a run.
std::string folder_skips(const std::string& game, const std::string& folder, bool pack) {
    std::string lines;
    bool counted = false;
    for (const char* ext : {".DEH", ".WAD"}) {
        for (const std::string& name : listed_with_extension(game + "/" + folder, ext)) {
            if (holds_backslash(name)) lines += skipped_name(shown(name), folder);
            else counted = true;
        }
    }
    return pack || !counted ? lines : "";
}

TEST(HostileNames, BackslashNamesAreNeverReadAsDosNames) {
    for (const bool with_mods : {true, false}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(with_mods ? "good mods" : "no mod") +
                         (create ? ", create mode" : ", default names"));
            scratch_dir scratch;
            put_game_with_canary(scratch);
            const std::string outside = dos_text(real_path(scratch.root));
            write_file(scratch.root + "/PARENT.WAD", "parent wad\n");
            put_files(scratch.root + "/other", {});
            put_files(scratch.root + "/other/MOD", {"O.WAD"});
            put_files(scratch.root + "/out", {"x.wad", "P.DEH"});
            for (const backslash_entry& e : game_dir_backslash_entries(outside)) {
                if (e.files.empty()) write_file(scratch.at(e.name), "");
                else put_files(scratch.at(e.name), e.files);
            }
            // Only WADs that cannot be read: not a mod, named in the search. A patch besides:
            // a mod, whose skipped names are named only when it is chosen.
            put_files(scratch.at("onlybad"), {"..\\..\\canary\\X.WAD", "z\\Y.WAD"});
            if (with_mods) {
                std::vector<std::string> files = mod_backslash_files(outside);
                files.insert(files.end(), {"P.DEH", "A.WAD", "B.WAD"});
                put_files(scratch.at("good"), files);
                put_files(scratch.at("patchbad"), {"Q.DEH", "..\\..\\canary\\X.WAD"});
            }
            const tree_snapshot before =
                snapshot_tree(scratch.root, {"standin.log", "game/zelk_dir", "game/DOOMHACK.EXE"});

            // Which entry is "good" in the menu: mods show in DOS name order.
            const std::vector<std::string> mods = listed_among(scratch.game, {"good", "patchbad"});
            const size_t good = mods.size() > 1 && mods[1] == "good" ? 2 : 1;
            const run_result result =
                run_zelk(scratch, create ? std::vector<std::string>{"-c"} : std::vector<std::string>{},
                         std::to_string(good) + "\n");

            // The search names what it skips in DOS name order too, whatever the file
            // system's own order.
            std::string err;
            for (const std::string& entry : in_dos_name_order(listing_order(scratch.game))) {
                if (holds_backslash(entry)) err += skipped_name(shown(entry));
                else if (entry == "good" || entry == "onlybad" || entry == "patchbad")
                    err += folder_skips(scratch.game, entry, false);
            }
            if (!with_mods) {
                EXPECT_EQ(result.out, "");
                EXPECT_EQ(result.err, err + NO_MODS);
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(read_standin_log(scratch.log), records{});
            } else {
                const std::string base = create ? "good" : "ZELKMOD";
                const std::vector<std::string> wads = listed_among(scratch.at("good"), {"A.WAD", "B.WAD"});
                const std::string host = real_path(scratch.game) + "/good/";
                EXPECT_EQ(result.out, menu_screen(mods, 0) +
                                          (create ? closing_line("good") : default_closing_line()));
                EXPECT_EQ(result.err, err + folder_skips(scratch.game, "good", true));
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(read_standin_log(scratch.log),
                          (records{{"dehacked.exe", ".", "-load", host + "P.DEH"},
                                   {"deusf.exe", "-join", "zelk_dir/" + base + ".WAD", host + wads[1]},
                                   {"deusf.exe", "-append", "zelk_dir/" + base + ".WAD"}}));
                // Every byte of the outputs comes from the mod's own plain files.
                EXPECT_EQ(folder_contents(scratch.at("zelk_dir")),
                          (contents{{base + ".EXE", "GAME\nP.DEH\n"},
                                    {base + ".WAD", wads[0] + "\n" + wads[1] + "\nAPPEND\n"}}));
            }
            expect_contained(scratch, scratch.game, "good", before);
        }
    }
}

}  // namespace
