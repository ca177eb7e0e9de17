// The exact command lines the merges build, read back from run_command's report of a failed line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "merge_game.h"
#include "messages.h"
#include "scratch.h"
#include "zelk.h"

namespace {

using records = std::vector<std::vector<std::string>>;

// A file "<folder>\<name>" whose path text is exactly length characters, quotes not counted.
std::string make_file(const merge_game& game, const std::string& folder, char stem, size_t length,
                      const std::string& ext) {
    // The last argument varies with the stem, 'A' giving "A;", so files made with different stems
    // can be told apart.
    return put_of_length(game, folder, stem, length, ext, std::string(1, stem) + ";");
}

// ---- Patch merging ----

// The DeHackEd lines of each batch, byte for byte, are checked with the batching table in
// merge_test.cc (PatchBatches.EachLineByteForByte).

TEST(PatchLines, StatusIsShownAsTheToolEnded) {
    // The knob is the environment variable set to value for the run, and code is the status text
    // the report must end up with.
    struct status_case {
        const char* what;
        const char* knob;
        const char* value;
        const char* code;
    };
    // The last row expects 134 because a shell reports death by a signal as 128 plus its number,
    // and SIGABRT is 6.
    const std::vector<status_case> cases = {
        {"exit status 1", "STANDIN_FAIL_STATUS", "1", "1"},
        {"exit status 255", "STANDIN_FAIL_STATUS", "255", "255"},
        {"killed by SIGABRT", "STANDIN_CRASH_AT", "1", "134"},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        const std::string entry = make_file(game, "M", 'A', 27, ".DEH");
        owned_list files({entry});
        // The two status rows need a second knob to say which call fails, here the first. The
        // crash row gives the call number as its own value.
        if (std::string(c.knob) == "STANDIN_FAIL_STATUS") setenv("STANDIN_FAIL_AT", "1", 1);
        setenv(c.knob, c.value, 1);

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

        EXPECT_EQ(outcome.result, merge_result::failed);
        // The whole of standard output is compared, so the blank after the last path counts and no
        // other line may appear.
        EXPECT_EQ(outcome.output.out,
                  command_failed("dehacked.exe . -load " + game.dos(entry) + " ", c.code));
        EXPECT_EQ(outcome.output.err, PATCH_ERROR);
    }
}

TEST(PatchLines, ToolThatCannotStartGivesMinusOne) {
    merge_game game;
    const std::string entry = make_file(game, "M", 'A', 27, ".DEH");
    owned_list files({entry});
    // The unlink must succeed, or the tool would still be there to start and the test would prove
    // nothing about -1.
    ASSERT_EQ(unlink(game.host("dehacked.exe").c_str()), 0);

    const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

    EXPECT_EQ(outcome.result, merge_result::failed);
    EXPECT_EQ(outcome.output.out,
              command_failed("dehacked.exe . -load " + game.dos(entry) + " ", -1));
    // The interpreter's own line first, then ours.
    expect_interpreter_line_then(outcome.output.err, "dehacked.exe: ", PATCH_ERROR);
}

TEST(PatchLines, CopyLineByteForByte) {
    struct copy_case {
        const char* out_name;
        const char* line;
    };
    // No name gives ZELKMOD, a given name keeps its letter case, and ABCDEFGH fills all 8
    // characters of a DOS base name.
    const std::vector<copy_case> cases = {
        {nullptr, "copy DOOMHACK.EXE zelk_dir\\ZELKMOD.EXE\n"},
        {"MYMOD", "copy DOOMHACK.EXE zelk_dir\\MYMOD.EXE\n"},
        {"ABCDEFGH", "copy DOOMHACK.EXE zelk_dir\\ABCDEFGH.EXE\n"},
        {"mymod", "copy DOOMHACK.EXE zelk_dir\\mymod.EXE\n"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.out_name ? c.out_name : "(none)");
        merge_game game;
        owned_list files({make_file(game, "M", 'A', 27, ".DEH")});
        // With the output folder gone the patch run still succeeds and the copy after it is the
        // line that fails. rmdir removes only an empty folder, so this has to come before the
        // merge.
        ASSERT_EQ(rmdir(game.host("zelk_dir").c_str()), 0);

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", c.out_name);

        EXPECT_EQ(outcome.result, merge_result::failed);
        EXPECT_EQ(outcome.output.out, command_failed(c.line, "1"));
    }
}

// ---- WAD merging ----

struct wad_line_case {
    // The two lengths are those of the first and second WAD paths without quotes; the third path
    // is 30 in each row.
    const char* what;
    const char* tool;
    const char* out_name;
    std::string folder;
    size_t first_length;
    size_t second_length;
};

TEST(WadLines, CopyJoinAndAppendLinesByteForByte) {
    // In the row of 80 the copy line is 5 for "copy ", 52 for the path, 1 blank, 20 for
    // zelk_dir\ZELKMOD.WAD and 2 for the blank and newline. The join line is 9 + 7 + 20 + 1 + 42 +
    // 1, its newline counted too.
    const std::vector<wad_line_case> cases = {
        {"DeuSF, default name", "deusf.exe", nullptr, "M", 30, 30},
        {"DeuTex, a name of 8", "deutex.exe", "ABCDEFGH", "M", 30, 30},
        {"lower-case name", "deusf.exe", "mymod", "M", 30, 30},
        {"copy and join lines of exactly 80", "deusf.exe", nullptr, "M", 52, 42},
        {"paths with a blank, in quotes", "deusf.exe", nullptr, "my mod", 30, 30},
    };
    for (const wad_line_case& c : cases) {
        const std::string wad_name = c.out_name ? std::string(c.out_name) + ".WAD" : "ZELKMOD.WAD";
        const bool quoted = c.folder.find(' ') != std::string::npos;
        // fail_at 0: the copy fails for want of the output folder; k: the k-th tool call fails.
        for (int fail_at = 0; fail_at <= 3; ++fail_at) {
            SCOPED_TRACE(std::string(c.what) + ", failing line " + std::to_string(fail_at));
            // Each failing step gets a new game, since a run that stops halfway has already
            // changed the output folder.
            merge_game game;
            install_standin(game.root, "deutex.exe");
            const std::vector<std::string> entries = {
                make_file(game, c.folder, 'A', c.first_length, ".WAD"),
                make_file(game, c.folder, 'B', c.second_length, ".WAD"),
                make_file(game, c.folder, 'C', 30, ".WAD")};
            owned_list files(entries);
            if (fail_at == 0) {
                ASSERT_EQ(rmdir(game.host("zelk_dir").c_str()), 0);
            } else {
                setenv("STANDIN_FAIL_AT", std::to_string(fail_at).c_str(), 1);
            }

            const merge_outcome outcome = capture_merge_wad(files.head, c.tool, c.out_name);

            std::vector<std::string> texts;
            for (const std::string& entry : entries) {
                // Quotes belong to the command text only; entries stays unquoted because the paths
                // are also used to find the host files.
                texts.push_back(quoted ? "\"" + game.dos(entry) + "\"" : game.dos(entry));
            }
            const std::string target = "zelk_dir\\" + wad_name;
            // The index is the value of fail_at: 0 the copy, 1 and 2 the joins, 3 the append. Only
            // the copy line has a blank before its newline.
            const std::vector<std::string> lines = {
                "copy " + texts[0] + " " + target + " \n",
                std::string(c.tool) + " -join " + target + " " + texts[1] + "\n",
                std::string(c.tool) + " -join " + target + " " + texts[2] + "\n",
                std::string(c.tool) + " -append " + target + "\n",
            };
            EXPECT_EQ(outcome.result, merge_result::failed);
            // Steps that succeeded before the failing one must leave nothing on standard output.
            EXPECT_EQ(outcome.output.out, command_failed(lines[static_cast<size_t>(fail_at)], "1"));
            if (c.first_length == 52) {
                EXPECT_EQ(lines[0].size(), 80u);
                EXPECT_EQ(lines[1].size(), 80u);
            }
            // These are the arguments as the tool received them, so quotes are gone and the paths
            // are in host form.
            const records all = {{c.tool, "-join", "zelk_dir/" + wad_name, game.host(entries[1])},
                                 {c.tool, "-join", "zelk_dir/" + wad_name, game.host(entries[2])},
                                 {c.tool, "-append", "zelk_dir/" + wad_name}};
            // The failing call is recorded too, and nothing may run after it: fail_at 0 expects no
            // calls, and 2 expects both joins but no append.
            EXPECT_EQ(game.calls(), records(all.begin(), all.begin() + fail_at));
        }
    }
}

}  // namespace
