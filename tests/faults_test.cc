// Whole runs whose tools fail, crash, vanish or lose their execute bit at each line of the
// merges, and whose copies meet unreadable sources and unwritable or full output folders.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "hostile_checks.h"
#include "live_zelk.h"
#include "messages.h"
#include "scratch.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

const std::string OLD_EXE = "old exe\n";
const std::string OLD_WAD = "old wad\n";

// Bytes as a failure message shows them: large ones by size and FNV-1a digest only.
std::string shown_bytes(const std::string& bytes) {
    if (bytes.size() <= 256) return bytes;
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return "<" + std::to_string(bytes.size()) + " bytes, digest " + std::to_string(hash) + ">";
}

// folder_contents with the bytes as shown_bytes gives them.
contents shown_contents(const std::string& dir) {
    contents found = folder_contents(dir);
    for (auto& file : found) file.second = shown_bytes(file.second);
    return found;
}

// --- The game directory of the fault runs -------------------------------------------------

// Where the tools come from: the stand-in itself, or a wrapper script that runs the
// stand-in and, after the after-th call of either tool, one shell command.
struct tool_setup {
    int after = 0;       // 0: the stand-in itself
    std::string action;  // run in the game directory once that call has ended
};

// Installs dehacked.exe and deusf.exe in the game directory as set up.
void put_tools(const scratch_dir& scratch, const tool_setup& tools) {
    if (tools.after == 0) {
        install_standin(scratch.game, "dehacked.exe");
        install_standin(scratch.game, "deusf.exe");
        return;
    }
    make_dir(scratch.root + "/bin");
    for (const std::string tool : {"dehacked.exe", "deusf.exe"}) {
        install_standin(scratch.root + "/bin", tool);
        const std::string counter = scratch.root + "/calls";
        write_file(scratch.at(tool),
                   "#!/bin/sh\n"
                   "'" +
                       scratch.root + "/bin/" + tool +
                       "' \"$@\"\n"
                       "status=$?\n"
                       "count=$(cat '" +
                       counter +
                       "' 2>/dev/null || echo 0)\n"
                       "count=$((count + 1))\n"
                       "echo \"$count\" > '" +
                       counter +
                       "'\n"
                       "if [ \"$count\" -eq " +
                       std::to_string(tools.after) + " ]; then " + tools.action +
                       "; fi\n"
                       "exit $status\n");
        set_mode(scratch.at(tool), 0755);
    }
}

// What the first WAD of the mod is.
enum class first_wad {
    three_files,  // W1.WAD, W2.WAD, W3.WAD: a copy, two joins and the append
    folder,       // one X.WAD that is a folder
    dangling,     // one X.WAD that is a symlink to nothing
    large         // one X.WAD of 256 KiB
};

const size_t LARGE = 256 * 1024;

// Two patches whose path texts (C:\mod\ and 30 characters) need one DeHackEd line each.
const char* const PATCH_NAMES[] = {"P1XXXXXXXXXXXXXXXXXXXXXXXX.DEH", "P2XXXXXXXXXXXXXXXXXXXXXXXX.DEH"};

// The mod: the two patches, whose path texts need one DeHackEd line each, and its WADs;
// each file holds its own name and "\n".
struct fault_mod {
    std::vector<std::string> patches;  // in listing order
    std::vector<std::string> wads;
};

fault_mod put_fault_game(const scratch_dir& scratch, const tool_setup& tools, first_wad wad,
                         size_t exe_padding) {
    put_tools(scratch, tools);
    write_file(scratch.at("DOOM2.EXE"), "GAME\n" + std::string(exe_padding, 'x'));
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
    const std::string mod = scratch.at("mod");
    make_dir(mod);
    for (const std::string name : PATCH_NAMES) write_file(mod + "/" + name, name + "\n");
    switch (wad) {
        case first_wad::three_files:
            for (const std::string name : {"W1.WAD", "W2.WAD", "W3.WAD"}) {
                write_file(mod + "/" + name, name + "\n");
            }
            break;
        case first_wad::folder: make_dir(mod + "/X.WAD"); break;
        case first_wad::dangling: make_symlink(mod + "/none", mod + "/X.WAD"); break;
        case first_wad::large: write_file(mod + "/X.WAD", std::string(LARGE, 'w')); break;
    }
    return {listed_with_extension(mod, ".DEH"), listed_with_extension(mod, ".WAD")};
}

// The command lines and the stand-in's records of a fault run.
struct fault_lines {
    std::string game;  // the game directory as getcwd gives it
    std::string base;  // the output name without extension
    const fault_mod* mod;

    std::string text(const std::string& file) const {
        return c_text("mod/" + upper_case(file));
    }
    std::string host(const std::string& file) const { return game + "/mod/" + file; }
    std::string deh_line(size_t i) const {
        return "dehacked.exe . -load " + text(mod->patches[i]) + " ";
    }
    std::string exe_copy() const { return "copy DOOMHACK.EXE zelk_dir\\" + base + ".EXE\n"; }
    std::string wad_copy() const {
        return "copy " + text(mod->wads[0]) + " zelk_dir\\" + base + ".WAD \n";
    }
    std::string join_line(size_t i) const {
        return "deusf.exe -join zelk_dir\\" + base + ".WAD " + text(mod->wads[i]) + "\n";
    }
    std::string append_line() const { return "deusf.exe -append zelk_dir\\" + base + ".WAD\n"; }

    std::vector<std::string> deh_call(size_t i) const {
        return {"dehacked.exe", ".", "-load", host(mod->patches[i])};
    }
    std::vector<std::string> join_call(size_t i) const {
        return {"deusf.exe", "-join", "zelk_dir/" + base + ".WAD", host(mod->wads[i])};
    }
    std::vector<std::string> append_call() const {
        return {"deusf.exe", "-append", "zelk_dir/" + base + ".WAD"};
    }
};

// The outputs of an earlier run, which a failed copy must leave as they are.
void put_old_outputs(const std::string& zelk_dir, const std::string& base) {
    write_file(zelk_dir + "/" + base + ".EXE", OLD_EXE);
    write_file(zelk_dir + "/" + base + ".WAD", OLD_WAD);
}

// --- Tool lines: each DeHackEd batch, each join, the append -------------------------------

enum class fault { fails, crashes, missing, not_executable };

// The tool lines in the order they run: 0, 1 the DeHackEd batches, 2, 3 the joins, 4 the append.
const char* const LINE_NAMES[] = {"first DeHackEd batch", "second DeHackEd batch", "first join",
                                  "second join", "append"};
const char* const FAULT_NAMES[] = {"fails", "crashes", "is missing", "is not executable"};

// One run with the tool of one line faulty: the fixed messages and exit status, the lines
// that ran, zelk_dir's outputs of an earlier run as they were and the line that says so,
// the mod folder unchanged.
void check_tool_fault(size_t line, fault kind, bool create) {
    SCOPED_TRACE(std::string(LINE_NAMES[line]) + " " + FAULT_NAMES[static_cast<int>(kind)] +
                 (create ? ", create mode" : ", default names"));
    const bool deh = line < 2;
    const std::string tool = deh ? "dehacked.exe" : "deusf.exe";
    // Just before its line the tool is removed or loses its execute bits: for the first
    // line by the test while zelk waits at the menu, else by a wrapper script once the
    // call before has ended.
    const bool at_menu = line == 0 && (kind == fault::missing || kind == fault::not_executable);
    tool_setup tools;
    if (!at_menu && (kind == fault::missing || kind == fault::not_executable)) {
        tools.after = static_cast<int>(line);
        tools.action = (kind == fault::missing ? "rm -f " : "chmod 644 ") + tool;
    }
    std::vector<std::pair<std::string, std::string>> env;
    const std::string call = std::to_string(line + 1);
    if (kind == fault::fails) env = {{"STANDIN_FAIL_AT", call}, {"STANDIN_FAIL_STATUS", "7"}};
    if (kind == fault::crashes) env = {{"STANDIN_CRASH_AT", call}};

    scratch_dir scratch;
    const fault_mod mod = put_fault_game(scratch, tools, first_wad::three_files, 0);
    ASSERT_EQ(mod.patches.size(), 2u);
    ASSERT_EQ(mod.wads.size(), 3u);
    const fault_lines lines{real_path(scratch.game), create ? "mod" : "ZELKMOD", &mod};
    // Two path texts of 37 characters cannot share a line after the head of 21.
    ASSERT_EQ(lines.text(mod.patches[0]).size(), 37u);
    make_dir(scratch.at("zelk_dir"));
    put_old_outputs(scratch.at("zelk_dir"), lines.base);
    const tree_snapshot mod_before = snapshot_tree(scratch.at("mod"));
    const std::vector<std::string> args =
        create ? std::vector<std::string>{"-c"} : std::vector<std::string>{};

    run_result result;
    if (at_menu) {
        live_zelk live;
        ASSERT_TRUE(start_live(&live, scratch, args));
        if (!read_live(&live, menu_screen({"mod"}, 0))) {
            finish_live(&live, "");
            FAIL() << "no menu: " << live.result.out << live.result.err;
        }
        if (kind == fault::missing) {
            ASSERT_EQ(unlink(scratch.at(tool).c_str()), 0);
        } else {
            ASSERT_TRUE(set_mode(scratch.at(tool), 0644));
        }
        result = finish_live(&live, "1\n");
    } else {
        result = run_zelk(scratch, args, "1\n", env);
    }

    const std::vector<std::string> failing_lines = {lines.deh_line(0), lines.deh_line(1),
                                                    lines.join_line(1), lines.join_line(2),
                                                    lines.append_line()};
    const std::vector<std::vector<std::string>> calls = {lines.deh_call(0), lines.deh_call(1),
                                                         lines.join_call(1), lines.join_call(2),
                                                         lines.append_call()};
    const bool logged = kind == fault::fails || kind == fault::crashes;
    records log;
    for (size_t i = 0; i < 5; ++i) {
        // After a failing DeHackEd batch the next batch does not run, but the
        // WAD merge runs whole; after a failing WAD line nothing follows.
        if (deh && i < 2 && i > line) continue;
        if (i == line) {
            if (logged) log.push_back(calls[i]);
            if (!deh) break;
            continue;
        }
        log.push_back(calls[i]);
    }
    int code = -1;
    std::string tool_message;
    if (kind == fault::fails) code = 7;
    if (kind == fault::crashes) code = 134;
    if (kind == fault::missing)
        tool_message = tool + ": cannot start program: No such file or directory\n";
    if (kind == fault::not_executable)
        tool_message = tool + ": cannot start program: Permission denied\n";
    const std::string merge_message[] = {PATCH_ERROR, PATCH_ERROR, JOIN_ERROR, JOIN_ERROR,
                                         APPEND_ERROR};

    // The target holds the first WAD's copy and what each WAD line before the
    // failing one added to it.
    // A failed WAD step puts back the earlier merged WAD; the patch step never reaches its copy.
    const std::string wad =
        deh ? mod.wads[0] + "\n" + mod.wads[1] + "\n" + mod.wads[2] + "\nAPPEND\n" : OLD_WAD;
    const std::string exe =
        deh ? OLD_EXE : "GAME\n" + mod.patches[0] + "\n" + mod.patches[1] + "\n";
    const std::string earlier =
        earlier_output_line(lines.base + (deh ? ".EXE" : ".WAD"), deh ? "patch" : "WAD");

    // A failed step: no closing line, and status 2; without -c a last line names what the
    // failed step did not make.
    EXPECT_EQ(result.out, menu_screen({"mod"}, 0) + command_failed(failing_lines[line], code));
    EXPECT_EQ(result.err, tool_message + merge_message[line] + earlier +
                              (create ? "" : not_made_line(deh, !deh, true)));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_standin_log(scratch.log), log);
    EXPECT_EQ(shown_contents(scratch.at("zelk_dir")),
              (contents{{lines.base + ".EXE", exe}, {lines.base + ".WAD", wad}}));
    EXPECT_EQ(tree_difference(mod_before, snapshot_tree(scratch.at("mod"))), "");
}

// One tool line at fault; its four faults in both naming modes. The lines run side by side.
class ToolLineFault : public testing::TestWithParam<size_t> {};

TEST_P(ToolLineFault, LeavesTheFixedMessagesAndNothingHalfWritten) {
    for (const fault kind : {fault::fails, fault::crashes, fault::missing, fault::not_executable}) {
        for (const bool create : {false, true}) check_tool_fault(GetParam(), kind, create);
    }
}

std::string line_name(const testing::TestParamInfo<size_t>& info) {
    const char* const names[] = {"FirstDehackedBatch", "SecondDehackedBatch", "FirstJoin", "SecondJoin",
                                 "Append"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(ToolFaults, ToolLineFault, testing::Range<size_t>(0, 5), line_name);

// --- The two copies: unreadable sources, unwritable and full output folders --------------

// How zelk_dir is made for a run.
enum class output_folder { plain, read_only, full };

// A tmpfs mounted on a folder for one test, unmounted when the value goes away.
struct mounted_tmpfs {
    std::string path;
    bool mounted = false;
    std::string error;  // why it could not be mounted

    mounted_tmpfs(const std::string& where, const std::string& options) : path(where) {
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror(errno);
    }
    ~mounted_tmpfs() {
        if (mounted && umount2(path.c_str(), MNT_DETACH) != 0) {
            ADD_FAILURE() << "umount " << path << ": " << std::strerror(errno);
        }
    }
    mounted_tmpfs(const mounted_tmpfs&) = delete;
    mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
};

struct copy_fault_row {
    std::string label;
    first_wad wad;
    tool_setup tools;
    output_folder folder;
    size_t exe_padding;     // bytes added to DOOM2.EXE, and so to DOOMHACK.EXE
    std::string exe_error;  // the interpreter's line when the EXE copy fails; empty when it works
    std::string wad_error;  // the same for the copy of the first WAD
    bool no_doomhack = false;  // DeHackEd's last line ends 0 with no DOOMHACK.EXE: no copy
};

// {SRC} is the first WAD's path text, {EXE} and {WAD} the copies' destinations, {WHY} the
// reason a read-only zelk_dir gives.
std::vector<copy_fault_row> copy_fault_rows() {
    const std::string no_file = "No such file or directory";
    const std::string no_space = "No space left on device";
    const first_wad three = first_wad::three_files;
    const output_folder plain = output_folder::plain;
    return {
        {"DOOMHACK.EXE gone at its copy", three, {2, "rm -f DOOMHACK.EXE"}, plain, 0, "", "",
         true},
        {"DOOMHACK.EXE a folder at its copy", three,
         {2, "rm -f DOOMHACK.EXE && mkdir DOOMHACK.EXE"}, plain, 0,
         "copy: cannot read DOOMHACK.EXE: Is a directory", ""},
        {"first WAD a folder", first_wad::folder, {}, plain, 0, "",
         "copy: cannot read {SRC}: Is a directory"},
        {"first WAD a dangling symlink", first_wad::dangling, {}, plain, 0, "",
         "copy: cannot read {SRC}: " + no_file},
        {"read-only zelk_dir", three, {}, output_folder::read_only, 0,
         "copy: cannot write {EXE}: {WHY}", "copy: cannot write {WAD}: {WHY}"},
        {"full zelk_dir, large WAD", first_wad::large, {}, output_folder::full, 0, "",
         "copy: cannot write {WAD}: " + no_space},
        {"full zelk_dir, large EXE", three, {}, output_folder::full, LARGE,
         "copy: cannot write {EXE}: " + no_space, ""},
    };
}

std::string fill_in(std::string text,
                    const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& value : values) {
        for (size_t at; (at = text.find(value.first)) != std::string::npos;) {
            text.replace(at, value.first.size(), value.second);
        }
    }
    return text;
}

// Why a tmpfs cannot be mounted here, or empty when it can: tried on a folder of its own.
std::string tmpfs_refusal() {
    char pattern[] = "/tmp/zelk-mount-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    std::string reason;
    {
        mounted_tmpfs probe(pattern, "size=64k");
        if (!probe.mounted) reason = "mount -t tmpfs: " + probe.error;
    }
    rmdir(pattern);
    return reason;
}

// One run of a copy fault row: the fixed messages, the old output kept where its copy
// failed, no temporary file, the mod folder unchanged.
void check_copy_fault(const copy_fault_row& r, bool create) {
    SCOPED_TRACE(r.label + (create ? ", create mode" : ", default names"));
    scratch_dir scratch;
    const fault_mod mod = put_fault_game(scratch, r.tools, r.wad, r.exe_padding);
    const fault_lines lines{real_path(scratch.game), create ? "mod" : "ZELKMOD", &mod};
    const std::string zelk_dir = scratch.at("zelk_dir");
    make_dir(zelk_dir);

    // Root writes through mode bits, so as root a read-only folder is a read-only tmpfs.
    const bool mounts =
        r.folder == output_folder::full || (r.folder == output_folder::read_only && geteuid() == 0);
    std::optional<mounted_tmpfs> tmpfs;  // declared after scratch: unmounted before it goes
    if (mounts) {
        tmpfs.emplace(zelk_dir,
                      r.folder == output_folder::full ? "size=64k,mode=0700" : "size=1m,mode=0700");
        ASSERT_TRUE(tmpfs->mounted) << tmpfs->error;
    }
    put_old_outputs(zelk_dir, lines.base);
    std::string why;
    if (r.folder == output_folder::read_only && mounts) {
        ASSERT_EQ(
            mount("tmpfs", zelk_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m,mode=0700"),
            0)
            << std::strerror(errno);
        why = std::strerror(EROFS);
    } else if (r.folder == output_folder::read_only) {
        ASSERT_TRUE(set_mode(zelk_dir, 0555));
        why = std::strerror(EACCES);
    }
    const tree_snapshot mod_before = snapshot_tree(scratch.at("mod"));

    const run_result result = run_zelk(
        scratch, create ? std::vector<std::string>{"-c"} : std::vector<std::string>{}, "1\n");

    const std::vector<std::pair<std::string, std::string>> values = {
        {"{SRC}", lines.text(mod.wads[0])},
        {"{EXE}", "zelk_dir\\" + lines.base + ".EXE"},
        {"{WAD}", "zelk_dir\\" + lines.base + ".WAD"},
        {"{WHY}", why}};
    std::string out = menu_screen({"mod"}, 0);
    std::string err;
    records log = {lines.deh_call(0), lines.deh_call(1)};
    std::string exe =
        "GAME\n" + std::string(r.exe_padding, 'x') + mod.patches[0] + "\n" + mod.patches[1] + "\n";
    std::string wad = OLD_WAD;
    if (r.no_doomhack) {
        err += no_doomhack_line("dehacked.exe") + earlier_output_line(lines.base + ".EXE", "patch");
        exe = OLD_EXE;
    }
    if (!r.exe_error.empty()) {
        out += command_failed(lines.exe_copy(), 1);
        err += fill_in(r.exe_error, values) + "\n" + EXE_COPY_ERROR +
               earlier_output_line(lines.base + ".EXE", "patch");
        exe = OLD_EXE;
    }
    if (!r.wad_error.empty()) {
        out += command_failed(lines.wad_copy(), 1);
        err += fill_in(r.wad_error, values) + "\n" + WAD_COPY_ERROR +
               earlier_output_line(lines.base + ".WAD", "WAD");
    } else {
        wad = r.wad == first_wad::large ? std::string(LARGE, 'w') : mod.wads[0] + "\n";
        for (size_t i = 1; i < mod.wads.size(); ++i) {
            log.push_back(lines.join_call(i));
            wad += mod.wads[i] + "\n";
        }
        log.push_back(lines.append_call());
        wad += "APPEND\n";
    }
    if (create && err.empty()) out += closing_line("mod");
    if (!create && err.empty()) out += default_closing_line();
    if (!create && !err.empty()) {
        const bool exe_failed = !r.exe_error.empty() || r.no_doomhack;
        const bool wad_failed = !r.wad_error.empty();
        err += not_made_line(exe_failed, wad_failed, true);
    }

    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, err.empty() ? 0 : 2);
    EXPECT_EQ(read_standin_log(scratch.log), log);
    // Exactly the two outputs: no temporary file is left beside them.
    EXPECT_EQ(shown_contents(zelk_dir), (contents{{lines.base + ".EXE", shown_bytes(exe)},
                                                  {lines.base + ".WAD", shown_bytes(wad)}}));
    EXPECT_EQ(tree_difference(mod_before, snapshot_tree(scratch.at("mod"))), "");
}

void check_copy_faults(output_folder folder) {
    for (const copy_fault_row& r : copy_fault_rows()) {
        if (r.folder != folder) continue;
        for (const bool create : {false, true}) check_copy_fault(r, create);
    }
}

TEST(CopyFaults, UnreadableSourceLeavesTheOldOutputAndNoTemporaryFile) {
    check_copy_faults(output_folder::plain);
}

TEST(CopyFaults, ReadOnlyOutputFolderKeepsTheOldOutputs) {
    if (geteuid() == 0) {
        const std::string refusal = tmpfs_refusal();
        if (!refusal.empty()) {
            GTEST_SKIP() << "running as root, which writes through mode bits, and no read-only "
                            "tmpfs can be mounted here ("
                         << refusal << ")";
        }
    }
    check_copy_faults(output_folder::read_only);
}

TEST(CopyFaults, FullOutputFolderKeepsTheOldOutputs) {
    const std::string refusal = tmpfs_refusal();
    if (!refusal.empty()) {
        GTEST_SKIP() << "no 64 KiB tmpfs can be mounted on zelk_dir here (" << refusal << ")";
    }
    check_copy_faults(output_folder::full);
}

}  // namespace

namespace {

TEST(EmptiedMod, FolderEmptiedWhileTheMenuWaitsBuildsNothingAndSaysSo) {
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"P.DEH", "A.WAD"});

    live_zelk live;
    ASSERT_TRUE(start_live(&live, scratch, {"-c"}));
    if (!read_live(&live, menu_screen({"mod"}, 0))) {
        finish_live(&live, "");
        FAIL() << "no menu: " << live.result.out << live.result.err;
    }
    ASSERT_EQ(unlink(scratch.at("mod/P.DEH").c_str()), 0);
    ASSERT_EQ(unlink(scratch.at("mod/A.WAD").c_str()), 0);
    const run_result result = finish_live(&live, "1\n");

    // No closing line: nothing was made.
    EXPECT_EQ(result.out, menu_screen({"mod"}, 0));
    EXPECT_EQ(result.err, "Error: The folder mod holds no .DEH or .WAD files any more.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_standin_log(scratch.log), records{});
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
}

}  // namespace
