// Whole runs after earlier ones: the patched executable is this run's own, a failed step
// leaves the last good output in zelk_dir, and a merged WAD that came out cut is a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;
using env_list = std::vector<std::pair<std::string, std::string>>;

std::string little_endian(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// A whole PWAD of one lump: the header, the lump's bytes, then the directory.
std::string whole_wad(const std::string& lump, const std::string& data) {
    std::string name = lump;
    name.resize(8, '\0');
    return "PWAD" + little_endian(1) + little_endian(12 + static_cast<uint32_t>(data.size())) +
           data + little_endian(12) + little_endian(static_cast<uint32_t>(data.size())) + name;
}

// A game directory with the stand-in tools, DOOM2.EXE ("GAME\n") and mods, each file
// holding its name and "\n".
void put_mods(const scratch_dir& scratch,
              const std::vector<std::pair<std::string, std::vector<std::string>>>& mods) {
    put_stand_in_game(scratch);
    for (const auto& mod : mods) {
        make_dir(scratch.at(mod.first));
        for (const std::string& file : mod.second) {
            write_file(scratch.at(mod.first + "/" + file), file + "\n");
        }
    }
}

// zelk_dir's files and the game directory's DOOMHACK.EXE, with nothing else of ZELK's
// beside them: no file kept aside is left once a run has ended.
struct after_run {
    contents zelk_dir;
    std::optional<std::string> doomhack;
};

after_run what_is_left(const scratch_dir& scratch) {
    for (const std::string& name : list_dir(scratch.game)) {
        EXPECT_EQ(name.find(".zelk-earlier"), std::string::npos) << name;
    }
    return {folder_contents(scratch.at("zelk_dir")), read_file(scratch.at("DOOMHACK.EXE"))};
}

// DeHackEd that ends 0 without writing (a cut download, a tool that did nothing) beside a
// DOOMHACK.EXE of an earlier run: the step fails, nothing stale is shipped, and the old
// files stay as they were.
TEST(PatchedExe, ToolThatWritesNothingBesideAStaleOneFails) {
    for (const bool earlier_output : {true, false}) {
        SCOPED_TRACE(earlier_output ? "an earlier ZELKMOD.EXE" : "no earlier ZELKMOD.EXE");
        scratch_dir scratch;
        put_mods(scratch, {{"m", {"P.DEH", "A.WAD"}}});
        write_file(scratch.at("DOOMHACK.EXE"), "GAME\nstale patches of another mod\n");
        make_dir(scratch.at("zelk_dir"), 0700);
        if (earlier_output) write_file(scratch.at("zelk_dir/ZELKMOD.EXE"), "old exe\n");

        const run_result result =
            run_zelk(scratch, {}, "1\n",
                     {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}, {"STANDIN_FAIL_STATUS", "0"}});

        EXPECT_EQ(result.out, menu_screen({"m"}, 0));
        EXPECT_EQ(result.err, no_doomhack_line("dehacked.exe") +
                                  (earlier_output ? earlier_output_line("ZELKMOD.EXE", "patch") : "") +
                                  not_made_line(true, false, true));
        EXPECT_EQ(result.status, 2);
        contents zelk_dir = {{"ZELKMOD.WAD", "A.WAD\nAPPEND\n"}};
        if (earlier_output) zelk_dir.insert(zelk_dir.begin(), {"ZELKMOD.EXE", "old exe\n"});
        const after_run left = what_is_left(scratch);
        EXPECT_EQ(left.zelk_dir, zelk_dir);
        EXPECT_EQ(left.doomhack, std::string("GAME\nstale patches of another mod\n"));
    }
}

// Mod A, then mod B: DeHackEd starts again from the game's executable, so B's executable
// holds none of A's patches, whatever the stand-in would have kept of DOOMHACK.EXE.
TEST(PatchedExe, SecondModCarriesNoneOfTheFirstOnesPatches) {
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "create mode" : "default names");
        scratch_dir scratch;
        put_mods(scratch, {{"heavy", {"HEALTH.DEH"}}, {"scythe2", {"SC2.DEH"}}});
        const std::vector<std::string> args = create ? std::vector<std::string>{"-c"}
                                                     : std::vector<std::string>{};
        const std::vector<std::string> menu = {"heavy", "scythe2"};
        ASSERT_EQ(run_zelk(scratch, args, "1\n").status, 0);
        const run_result second = run_zelk(scratch, args, "2\n");

        EXPECT_EQ(second.out, menu_screen(menu, 0) + (create ? closing_line("scythe2") : default_closing_line(true, false)));
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(second.status, 0);
        const after_run left = what_is_left(scratch);
        const contents zelk_dir =
            create ? contents{{"heavy.EXE", "GAME\nHEALTH.DEH\n"}, {"scythe2.EXE", "GAME\nSC2.DEH\n"}}
                   : contents{{"ZELKMOD.EXE", "GAME\nSC2.DEH\n"}};
        EXPECT_EQ(left.zelk_dir, zelk_dir);
        EXPECT_EQ(left.doomhack, std::string("GAME\nSC2.DEH\n"));
    }
}

// A step that fails after a good run: its output in zelk_dir is the good run's again, with
// the line that says so; the step that succeeded has this run's. Without a good run before,
// the failed step's partial file stays, as it always has.
TEST(EarlierOutputs, FailedStepAfterAGoodRunLeavesTheGoodOutput) {
    struct row {
        std::string what;
        env_list env;        // how the second run fails
        bool good_run;       // a good run came first
        std::string out;     // after the menu
        std::string err;
        contents zelk_dir;   // afterwards
        std::string doomhack;
    };
    const std::string good_exe = "GAME\nG.DEH\n";
    const std::string good_wad = "G1.WAD\nG2.WAD\nAPPEND\n";
    const std::string bad_exe = "GAME\nB.DEH\n";
    const std::string bad_wad = "B1.WAD\nB2.WAD\nAPPEND\n";
    const std::string patch_line = "dehacked.exe . -load " + c_text("bad/B.DEH") + " ";
    const std::string join_line =
        "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + c_text("bad/B2.WAD") + "\n";
    const std::string append_line = "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n";
    const std::vector<row> rows = {
        {"failing patch line", {{"STANDIN_FAIL_TOOL", "deh"}, {"STANDIN_FAIL_AT", "1"}}, true,
         command_failed(patch_line, 1), PATCH_ERROR + earlier_output_line("ZELKMOD.EXE", "patch"),
         {{"ZELKMOD.EXE", good_exe}, {"ZELKMOD.WAD", bad_wad}}, good_exe},
        {"failing join", {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}}, true,
         command_failed(join_line, 1), JOIN_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD"),
         {{"ZELKMOD.EXE", bad_exe}, {"ZELKMOD.WAD", good_wad}}, bad_exe},
        {"failing append", {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "2"}}, true,
         command_failed(append_line, 1), APPEND_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD"),
         {{"ZELKMOD.EXE", bad_exe}, {"ZELKMOD.WAD", good_wad}}, bad_exe},
        {"failing append, no run before", {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "2"}},
         false, command_failed(append_line, 1), APPEND_ERROR,
         {{"ZELKMOD.EXE", bad_exe}, {"ZELKMOD.WAD", "B1.WAD\nB2.WAD\n"}}, bad_exe},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_mods(scratch, {{"bad", {"B.DEH", "B1.WAD", "B2.WAD"}}, {"good", {"G.DEH", "G1.WAD", "G2.WAD"}}});
        if (r.good_run) {
            const run_result good = run_zelk(scratch, {}, "2\n");
            ASSERT_EQ(good.status, 0) << good.err;
            ASSERT_EQ(what_is_left(scratch).zelk_dir,
                      (contents{{"ZELKMOD.EXE", good_exe}, {"ZELKMOD.WAD", good_wad}}));
            // The stand-in counts its calls in its log: the second run counts from 1.
            std::remove(scratch.log.c_str());
        }
        const run_result result = run_zelk(scratch, {}, "1\n", r.env);
        EXPECT_EQ(result.out, menu_screen({"bad", "good"}, 0) + r.out);
        // Without -c the run ends naming what the failed step did not make.
        const bool patch_failed = r.what == "failing patch line";
        EXPECT_EQ(result.err, r.err + not_made_line(patch_failed, !patch_failed, true));
        EXPECT_EQ(result.status, 2);
        const after_run left = what_is_left(scratch);
        EXPECT_EQ(left.zelk_dir, r.zelk_dir);
        EXPECT_EQ(left.doomhack, r.doomhack);
    }
}

// What a run killed in the middle of a step left aside is the last good output: the next
// run that writes that file puts it back first, so a failure there leaves it, and a success
// replaces it.
TEST(EarlierOutputs, WhatAKilledRunLeftAsideIsTheLastGoodOutput) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the next WAD step fails" : "the next run succeeds");
        scratch_dir scratch;
        put_mods(scratch, {{"m", {"P.DEH", "A.WAD", "B.WAD"}}});
        make_dir(scratch.at("zelk_dir"), 0700);
        write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "half of a merge\n");
        write_file(scratch.at("zelk_dir/ZELKMOD.WAD.zelk-earlier"), "good wad\n");
        write_file(scratch.at("DOOMHACK.EXE"), "half of a patch\n");
        write_file(scratch.at("DOOMHACK.EXE.zelk-earlier"), "GAME\nold patches\n");
        env_list env;
        if (fails) env = {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_FAIL_AT", "1"}};

        const run_result result = run_zelk(scratch, {}, "1\n", env);
        const std::string join_line =
            "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + c_text("m/B.WAD") + "\n";
        EXPECT_EQ(result.out,
                  menu_screen({"m"}, 0) + (fails ? command_failed(join_line, 1) : default_closing_line()));
        EXPECT_EQ(result.err, fails ? JOIN_ERROR + earlier_output_line("ZELKMOD.WAD", "WAD") +
                                          not_made_line(false, true, true)
                                    : "");
        EXPECT_EQ(result.status, fails ? 2 : 0);
        const after_run left = what_is_left(scratch);
        EXPECT_EQ(left.zelk_dir, (contents{{"ZELKMOD.EXE", "GAME\nP.DEH\n"},
                                           {"ZELKMOD.WAD", fails ? "good wad\n" : "A.WAD\nB.WAD\nAPPEND\n"}}));
        // DeHackEd started from the game's executable, not from either leftover.
        EXPECT_EQ(left.doomhack, std::string("GAME\nP.DEH\n"));
    }
}

// A WAD tool that ends 0 but leaves the merge cut, as DOSBox does on a full disk: when the
// mod's WADs are whole, the cut merge is a failure, and an earlier one comes back.
TEST(WholeWads, CutMergeOfWholeWadsIsAFailure) {
    struct row {
        std::string what;
        bool whole;          // the mod's WADs are whole WADs
        std::string cut_at;  // the WAD tool's call that cuts: 1 the join, 2 the append
        bool earlier;        // zelk_dir holds a merged WAD of an earlier run
        bool fails;
    };
    const std::vector<row> rows = {
        {"append cuts", true, "2", false, true},
        {"join cuts, append adds to the cut", true, "1", false, true},
        {"append cuts, an earlier merge", true, "2", true, true},
        {"nothing cut", true, "", true, false},
        // Files that are no WADs cannot be judged: the merge is the tool's word.
        {"append cuts files that are no whole WADs", false, "2", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_stand_in_game(scratch);
        make_dir(scratch.at("m"));
        const std::string a = r.whole ? whole_wad("MAP01", "first map") : "A.WAD\n";
        const std::string b = r.whole ? whole_wad("MAP02", "second map") : "B.WAD\n";
        write_file(scratch.at("m/A.WAD"), a);
        write_file(scratch.at("m/B.WAD"), b);
        make_dir(scratch.at("zelk_dir"), 0700);
        if (r.earlier) write_file(scratch.at("zelk_dir/ZELKMOD.WAD"), "earlier merge\n");
        env_list env;
        if (!r.cut_at.empty()) env = {{"STANDIN_FAIL_TOOL", "wad"}, {"STANDIN_CUT_AT", r.cut_at}};

        const run_result result = run_zelk(scratch, {}, "1\n", env);
        EXPECT_EQ(result.out, menu_screen({"m"}, 0) + (r.fails ? "" : default_closing_line(false, true)));
        EXPECT_EQ(result.err,
                  r.fails ? cut_wad_line("deusf.exe", "zelk_dir\\ZELKMOD.WAD") +
                                (r.earlier ? earlier_output_line("ZELKMOD.WAD", "WAD") : "") +
                                not_made_line(false, true)
                          : "");
        EXPECT_EQ(result.status, r.fails ? 2 : 0);
        const std::string merged = a + b + "APPEND\n";
        std::string expected = merged;
        if (r.cut_at == "2") expected = merged.substr(0, 12);
        if (r.cut_at == "1") expected = merged.substr(0, 12) + "APPEND\n";
        if (r.fails && r.earlier) expected = "earlier merge\n";
        EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.WAD")), expected);
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{"ZELKMOD.WAD"});
    }
}

}  // namespace
