// Patch merging and WAD merging, run for real against stand-in tools in a scratch game directory.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e_game.h"
#include "merge_game.h"
#include "messages.h"
#include "scratch.h"
#include "zelk.h"

namespace {

using records = std::vector<std::vector<std::string>>;

// Output names the rule refuses: too long, a full stop, empty, and what a command line or a
// DOS file name cannot carry.
const std::vector<std::string> refused_out_names = {
    "ABCDEFGHI", "MY.MOD", ".",   "ABCDEFG.", "",    "my mod", "A&B", "A|B", "A\"B",
    "A%B",       "A^B",    "A<B", "A>B",      "A\nB", "A\tB",  "A\\B", "A/B"};

// A patch file "M\<name>" whose path text is exactly length characters; its bytes are "<stem>;".
std::string make_patch(const merge_game& game, char stem, size_t length) {
    return put_of_length(game, "M", stem, length, ".DEH", std::string(1, stem) + ";");
}

// A WAD file "M\<name>" likewise; its bytes are "<stem>-wad;".
std::string make_wad(const merge_game& game, char stem, size_t length) {
    return put_of_length(game, "M", stem, length, ".WAD", std::string(1, stem) + "-wad;");
}

// The tool each merge runs in these tests: DeHackEd for ".DEH", DeuSF for ".WAD".
const char* tool_of(const std::string& ext) { return ext == ".DEH" ? "dehacked.exe" : "deusf.exe"; }

// The patch merge for ".DEH", the WAD merge for ".WAD".
merge_outcome capture_merge(const std::string& ext, const file_list* files, const char* tool,
                            const char* out_name) {
    return ext == ".DEH" ? capture_merge_deh(files, tool, out_name)
                         : capture_merge_wad(files, tool, out_name);
}

std::vector<std::string> deh_call(const merge_game& game, const std::vector<std::string>& entries) {
    std::vector<std::string> call = {"dehacked.exe", ".", "-load"};
    for (const std::string& entry : entries) call.push_back(game.host(entry));
    return call;
}

std::vector<std::string> join_call(const merge_game& game, const std::string& tool,
                                   const std::string& wad_name, const std::string& entry) {
    return {tool, "-join", "zelk_dir/" + wad_name, game.host(entry)};
}

std::vector<std::string> append_call(const std::string& tool, const std::string& wad_name) {
    return {tool, "-append", "zelk_dir/" + wad_name};
}

std::optional<std::string> file_at(const merge_game& game, const std::string& rel) {
    return read_file(game.host(rel));
}

// ---- Patch merging ----

// How the patch merge spreads path texts over DeHackEd lines: the one table of the test of
// the calls and of the test of each line's bytes.
struct batching_case {
    const char* name;
    std::string folder;                     // where the patches lie; a blank makes them quoted
    std::vector<size_t> lengths;            // path text lengths, quotes not counted, in list order
    std::vector<std::vector<int>> batches;  // which entries each DeHackEd line carries
    std::vector<size_t> line_lengths;       // the length of each line, quotes included
};

void PrintTo(const batching_case& c, std::ostream* os) { *os << c.name; }

class PatchBatches : public testing::TestWithParam<batching_case> {
protected:
    // The patches of the case in a game directory, each holding "<stem>;".
    std::vector<std::string> put_patches(const merge_game& game) const {
        std::vector<std::string> entries;
        for (size_t i = 0; i < GetParam().lengths.size(); ++i) {
            const char stem = static_cast<char>('A' + i);
            entries.push_back(put_of_length(game, GetParam().folder, stem, GetParam().lengths[i], ".DEH",
                                            std::string(1, stem) + ";"));
        }
        return entries;
    }
};

TEST_P(PatchBatches, SpreadOverLinesOfAtMost80InListOrder) {
    const batching_case& c = GetParam();
    merge_game game;
    const std::vector<std::string> entries = put_patches(game);
    std::string patched = "GAME;";
    for (size_t i = 0; i < entries.size(); ++i) patched += std::string(1, static_cast<char>('A' + i)) + ";";
    owned_list files(entries);

    const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

    EXPECT_EQ(outcome.result, merge_result::done);
    EXPECT_EQ(outcome.output.out, "");
    EXPECT_EQ(outcome.output.err, "");
    records expected;
    for (const std::vector<int>& batch : c.batches) {
        std::vector<std::string> carried;
        for (int index : batch) carried.push_back(entries[static_cast<size_t>(index)]);
        expected.push_back(deh_call(game, carried));
    }
    EXPECT_EQ(game.calls(), expected);
    EXPECT_EQ(file_at(game, "DOOMHACK.EXE"), patched);
    EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.EXE"), patched);
}

// Each line read back from run_command's report when that line fails.
TEST_P(PatchBatches, EachLineByteForByte) {
    const batching_case& c = GetParam();
    const bool quoted = c.folder.find(' ') != std::string::npos;
    for (size_t failing = 0; failing < c.batches.size(); ++failing) {
        SCOPED_TRACE("line " + std::to_string(failing + 1) + " fails");
        merge_game game;
        const std::vector<std::string> entries = put_patches(game);
        owned_list files(entries);
        setenv("STANDIN_FAIL_AT", std::to_string(failing + 1).c_str(), 1);

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

        std::string line = "dehacked.exe . -load ";
        std::vector<std::string> arguments = {"dehacked.exe", ".", "-load"};
        for (int index : c.batches[failing]) {
            const std::string& entry = entries[static_cast<size_t>(index)];
            line += quoted ? "\"" + game.dos(entry) + "\" " : game.dos(entry) + " ";
            arguments.push_back(game.host(entry));
        }
        EXPECT_EQ(line.size(), c.line_lengths[failing]);
        EXPECT_EQ(outcome.result, merge_result::failed);
        EXPECT_EQ(outcome.output.out, command_failed(line, "1"));
        const records calls = game.calls();
        ASSERT_EQ(calls.size(), failing + 1);
        EXPECT_EQ(calls.back(), arguments);
    }
}

// "dehacked.exe . -load " is 21 characters, and each path text takes its blank.
INSTANTIATE_TEST_SUITE_P(
    PatchMerge, PatchBatches,
    testing::Values(
        batching_case{"OnePatchGivesOneLine", "M", {27}, {{0}}, {49}},
        batching_case{"ThreeOf27GiveALineOf77ThenOneOf49", "M", {27, 27, 27}, {{0, 1}, {2}}, {77, 49}},
        batching_case{"RunningLengthOfExactly80StaysOnOneLine", "M", {28, 29}, {{0, 1}}, {80}},
        batching_case{"EightyOneStartsANewLine", "M", {29, 29}, {{0}, {1}}, {51, 51}},
        batching_case{"OnePathTextOf58FillsALineOf80", "M", {58}, {{0}}, {80}},
        batching_case{"FullLineBetweenTwoShortOnes", "M", {20, 58, 20}, {{0}, {1}, {2}}, {42, 80, 42}},
        batching_case{"ManyShortOnesTwoPerLineInOrder", "M", {20, 20, 20, 20, 20}, {{0, 1}, {2, 3}, {4}},
                      {63, 63, 42}},
        batching_case{"PathWithABlankInQuotes", "my mod", {30}, {{0}}, {54}},
        batching_case{"QuotedPathsTwoToALine", "my mod", {24, 24, 24}, {{0, 1}, {2}}, {75, 48}}),
    [](const testing::TestParamInfo<batching_case>& info) { return std::string(info.param.name); });

struct failing_batch_case {
    const char* what;
    int fail_at;
    const char* status;
    size_t calls;
    std::optional<std::string> doomhack;  // what DeHackEd left in the game directory
};

TEST(PatchMerge, FailingBatchStopsBeforeLaterBatchesAndTheCopy) {
    const std::vector<failing_batch_case> cases = {
        {"first of two batches", 1, "1", 1, std::nullopt},
        {"second of two batches", 2, "7", 2, std::string("GAME;A;B;")},
    };
    for (const failing_batch_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        const std::vector<std::string> entries = {make_patch(game, 'A', 27), make_patch(game, 'B', 27),
                                                  make_patch(game, 'C', 27)};
        owned_list files(entries);
        setenv("STANDIN_FAIL_AT", std::to_string(c.fail_at).c_str(), 1);
        setenv("STANDIN_FAIL_STATUS", c.status, 1);

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

        EXPECT_EQ(outcome.result, merge_result::failed);
        const std::string failed_line =
            c.fail_at == 1 ? "dehacked.exe . -load " + game.dos(entries[0]) + " " + game.dos(entries[1]) + " "
                           : "dehacked.exe . -load " + game.dos(entries[2]) + " ";
        EXPECT_EQ(outcome.output.out, command_failed(failed_line, c.status));
        EXPECT_EQ(outcome.output.err, PATCH_ERROR);
        const records all = {deh_call(game, {entries[0], entries[1]}), deh_call(game, {entries[2]})};
        EXPECT_EQ(game.calls(), records(all.begin(), all.begin() + static_cast<long>(c.calls)));
        EXPECT_EQ(file_at(game, "DOOMHACK.EXE"), c.doomhack);
        EXPECT_EQ(list_dir(game.host("zelk_dir")), std::vector<std::string>{});
    }
}

TEST(PatchMerge, OutputNameOfEightIsTakenAsIs) {
    for (const std::string name : {"ABCDEFGH", "mymod", "A"}) {
        SCOPED_TRACE(name);
        merge_game game;
        owned_list files({make_patch(game, 'A', 27)});

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", name.c_str());

        EXPECT_EQ(outcome.result, merge_result::done);
        EXPECT_EQ(outcome.output.out, "");
        EXPECT_EQ(outcome.output.err, "");
        EXPECT_EQ(list_dir(game.host("zelk_dir")), std::vector<std::string>{name + ".EXE"});
        EXPECT_EQ(file_at(game, "zelk_dir/" + name + ".EXE"), std::string("GAME;A;"));
    }
}

TEST(PatchMerge, BadOutputNameIsJudgedAfterTheDeHackEdLines) {
    for (const std::string& name : refused_out_names) {
        SCOPED_TRACE("out_name [" + name + "]");
        merge_game game;
        const std::vector<std::string> entries = {make_patch(game, 'A', 40), make_patch(game, 'B', 40)};
        owned_list files(entries);

        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", name.c_str());

        EXPECT_EQ(outcome.result, merge_result::failed);
        EXPECT_EQ(outcome.output.out, "");
        EXPECT_EQ(outcome.output.err, NAMING_ERROR);
        // Both lines ran; DOOMHACK.EXE stays in the game directory and nothing reaches zelk_dir.
        EXPECT_EQ(game.calls(), (records{deh_call(game, {entries[0]}), deh_call(game, {entries[1]})}));
        EXPECT_EQ(file_at(game, "DOOMHACK.EXE"), std::string("GAME;A;B;"));
        EXPECT_EQ(list_dir(game.host("zelk_dir")), std::vector<std::string>{});
    }
}

// A merge call that must stop before any tool runs.
struct refused_case {
    const char* what;
    const file_list* files;
    const char* tool;
    const char* out_name;
};

// Each call gives nothing to do (err empty) or failed, with nothing on stdout and exactly err on stderr; afterwards no
// tool has run and nothing has reached zelk_dir.
void expect_refused_before_any_tool(const merge_game& game, const std::string& ext,
                                    const std::vector<refused_case>& cases,
                                    const std::string& err) {
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        const merge_outcome outcome = capture_merge(ext, c.files, c.tool, c.out_name);
        // A call that says nothing had nothing to do; one that says why failed.
        EXPECT_EQ(outcome.result, err.empty() ? merge_result::nothing_to_do : merge_result::failed);
        EXPECT_EQ(outcome.output.out, "");
        EXPECT_EQ(outcome.output.err, err);
    }
    EXPECT_EQ(game.calls(), records{});
    EXPECT_EQ(list_dir(game.host("zelk_dir")), std::vector<std::string>{});
}

TEST(PatchMerge, PathTextThatCannotFitEvenAloneRunsNothing) {
    // 21 for the head, 59 for the path text and 1 for its blank make 81.
    for (size_t position : {0, 2}) {
        SCOPED_TRACE("too long at position " + std::to_string(position));
        merge_game game;
        std::vector<std::string> entries = {make_patch(game, 'A', 20), make_patch(game, 'B', 20)};
        const std::string too_long = make_patch(game, 'C', 59);
        entries.insert(entries.begin() + static_cast<long>(position), too_long);
        owned_list files(entries);

        expect_refused_before_any_tool(
            game, ".DEH", {{"three patches", files.head, "dehacked.exe", nullptr}},
            patch_path_too_long(game.dos(too_long)));
        EXPECT_FALSE(path_exists(game.host("DOOMHACK.EXE")));
    }
}

TEST(PatchMerge, DoomhackWithACaseTwinRunsNothing) {
    // DeHackEd could write one of the two and the copy take the other, an earlier run's.
    for (const std::string twin : {"doomhack.exe", "DoomHack.Exe"}) {
        SCOPED_TRACE(twin);
        merge_game game;
        game.put("DOOMHACK.EXE", "stale;");
        game.put(twin, "other;");
        owned_list files({make_patch(game, 'A', 20)});
        expect_refused_before_any_tool(
            game, ".DEH", {{"one patch", files.head, "dehacked.exe", nullptr}},
            "Error: The files DOOMHACK.EXE and " + twin +
                " differ only in letter case; DOS takes them for one file.\n");
        EXPECT_EQ(read_file(game.host("DOOMHACK.EXE")), std::string("stale;"));
    }
}

TEST(PatchMerge, FailingCopyIsReported) {
    merge_game game;
    owned_list files({make_patch(game, 'A', 27)});
    // Without the output folder the copy has nowhere to write.
    ASSERT_EQ(rmdir(game.host("zelk_dir").c_str()), 0);

    const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);

    EXPECT_EQ(outcome.result, merge_result::failed);
    EXPECT_EQ(outcome.output.out, command_failed("copy DOOMHACK.EXE zelk_dir\\ZELKMOD.EXE\n", 1));
    expect_interpreter_line_then(outcome.output.err, "copy: ", EXE_COPY_ERROR);
    EXPECT_EQ(game.calls().size(), 1u);
    EXPECT_EQ(file_at(game, "DOOMHACK.EXE"), std::string("GAME;A;"));
}

// ---- WAD merging ----

struct order_case {
    const char* what;
    size_t count;
    const char* tool;
    const char* out_name;
    const char* wad_name;
};

TEST(WadMerge, CopyThenJoinsThenAppendInListOrder) {
    const std::vector<order_case> cases = {
        {"one WAD: copy and append, no join", 1, "deusf.exe", nullptr, "ZELKMOD.WAD"},
        {"three WADs", 3, "deusf.exe", nullptr, "ZELKMOD.WAD"},
        {"four WADs with DeuTex and a name of 8", 4, "deutex.exe", "ABCDEFGH", "ABCDEFGH.WAD"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        install_standin(game.root, "deutex.exe");
        std::vector<std::string> entries;
        std::string merged;
        for (size_t i = 0; i < c.count; ++i) {
            const char stem = static_cast<char>('A' + i);
            entries.push_back(make_wad(game, stem, 30));
            merged += std::string(1, stem) + "-wad;";
        }
        owned_list files(entries);

        const merge_outcome outcome = capture_merge_wad(files.head, c.tool, c.out_name);

        EXPECT_EQ(outcome.result, merge_result::done);
        EXPECT_EQ(outcome.output.out, "");
        EXPECT_EQ(outcome.output.err, "");
        records expected;
        for (size_t i = 1; i < entries.size(); ++i) {
            expected.push_back(join_call(game, c.tool, c.wad_name, entries[i]));
        }
        expected.push_back(append_call(c.tool, c.wad_name));
        EXPECT_EQ(game.calls(), expected);
        EXPECT_EQ(list_dir(game.host("zelk_dir")), std::vector<std::string>{c.wad_name});
        EXPECT_EQ(file_at(game, std::string("zelk_dir/") + c.wad_name), merged + "APPEND\n");
        // The first WAD was copied, not merged into.
        EXPECT_EQ(file_at(game, entries[0]), std::string("A-wad;"));
    }
}

struct wad_failure_case {
    const char* what;
    int fail_at;  // 0: the copy fails, its source being missing
    size_t calls;
    std::optional<std::string> target;
    std::string ours;  // what the merge itself writes to stderr
};

TEST(WadMerge, EachFailingLineStopsAtOnce) {
    const std::vector<wad_failure_case> cases = {
        {"the copy", 0, 0, std::nullopt, WAD_COPY_ERROR},
        {"the first join", 1, 1, std::string("A-wad;"), JOIN_ERROR},
        {"the second join", 2, 2, std::string("A-wad;B-wad;"), JOIN_ERROR},
        {"the append", 3, 3, std::string("A-wad;B-wad;C-wad;"), APPEND_ERROR},
    };
    for (const wad_failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        std::vector<std::string> entries = {make_wad(game, 'A', 30), make_wad(game, 'B', 30),
                                            make_wad(game, 'C', 30)};
        if (c.fail_at == 0) {
            ASSERT_EQ(unlink(game.host(entries[0]).c_str()), 0);
        } else {
            setenv("STANDIN_FAIL_AT", std::to_string(c.fail_at).c_str(), 1);
        }
        owned_list files(entries);

        const merge_outcome outcome = capture_merge_wad(files.head, "deusf.exe", nullptr);

        EXPECT_EQ(outcome.result, merge_result::failed);
        const std::vector<std::string> lines = {
            "copy " + game.dos(entries[0]) + " zelk_dir\\ZELKMOD.WAD \n",
            "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + game.dos(entries[1]) + "\n",
            "deusf.exe -join zelk_dir\\ZELKMOD.WAD " + game.dos(entries[2]) + "\n",
            "deusf.exe -append zelk_dir\\ZELKMOD.WAD\n",
        };
        EXPECT_EQ(outcome.output.out, command_failed(lines[static_cast<size_t>(c.fail_at)], 1));
        if (c.fail_at == 0) {
            expect_interpreter_line_then(outcome.output.err, "copy: ", c.ours);
        } else {
            EXPECT_EQ(outcome.output.err, c.ours);
        }
        const records all = {join_call(game, "deusf.exe", "ZELKMOD.WAD", entries[1]),
                             join_call(game, "deusf.exe", "ZELKMOD.WAD", entries[2]),
                             append_call("deusf.exe", "ZELKMOD.WAD")};
        EXPECT_EQ(game.calls(), records(all.begin(), all.begin() + static_cast<long>(c.calls)));
        EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.WAD"), c.target);
    }
}

// "M\.\.\...\<file>" of exactly length characters, a listed name far longer than the
// path it resolves to; the file is "<stem>.WAD" or "<stem><stem>.WAD", whichever fits.
std::string padded_entry(size_t length, char stem) {
    const std::string file = length % 2 ? std::string(1, stem) + ".WAD" : std::string(2, stem) + ".WAD";
    std::string entry = "M";
    while (entry.size() + 1 + file.size() < length) entry += "\\.";
    entry += "\\" + file;
    EXPECT_EQ(entry.size(), length);
    return entry;
}

struct fit_case {
    const char* what;
    size_t first_length;    // listed name of the first entry; 0: a plain "M\A.WAD"
    size_t second_length;   // listed name of the second entry; 0: a plain "M\B.WAD"
    size_t second_resolved; // when not 0, the second entry is plain with a path text this long
    bool fits;
    size_t calls;           // stand-in calls made
    size_t most;            // for one that does not fit: the most the hint names
};

TEST(WadMerge, FitTestTakesTheLongerOfListedNameAndResolvedPath) {
    const std::vector<fit_case> cases = {
        {"listed names of 53 pass", 53, 53, 0, true, 2, 0},
        {"a listed name of 54 fails although its path is short", 0, 54, 0, false, 0, 53},
        {"a first entry of 54 runs nothing", 54, 0, 0, false, 0, 53},
        // Its join line would hold at most 42 characters of it.
        {"a resolved path of 54 fails although the listed name is short", 0, 0, 54, false, 0, 42},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        for (const char* name : {"M/A.WAD", "M/AA.WAD"}) game.put(name, "A-wad;");
        for (const char* name : {"M/B.WAD", "M/BB.WAD"}) game.put(name, "B-wad;");
        const std::string first = c.first_length ? padded_entry(c.first_length, 'A') : "M\\A.WAD";
        std::string second = c.second_length ? padded_entry(c.second_length, 'B') : "M\\B.WAD";
        if (c.second_resolved) second = make_wad(game, 'B', c.second_resolved);
        owned_list files({first, second});

        const merge_outcome outcome = capture_merge_wad(files.head, "deusf.exe", nullptr);

        EXPECT_EQ(outcome.result, c.fits ? merge_result::done : merge_result::failed);
        EXPECT_EQ(outcome.output.out, "");
        // The hint names what failed: the listed name when it is the longer, else the path text.
        const std::string failed = c.first_length ? first : c.second_resolved ? game.dos(second) : second;
        EXPECT_EQ(outcome.output.err, c.fits ? "" : fit_error(failed, c.most));
        EXPECT_EQ(game.calls().size(), c.calls);
        const std::optional<std::string> target = file_at(game, "zelk_dir/ZELKMOD.WAD");
        // Every line is judged before the first: a later entry that fails runs not even the copy.
        EXPECT_EQ(target, c.fits ? std::optional<std::string>("A-wad;B-wad;APPEND\n") : std::nullopt);
    }
}

struct long_line_case {
    const char* what;
    bool on_join;        // the long path text is the second entry's, else the first's
    size_t text_length;  // its path text
    const char* tool;
    const char* out_name;
    const char* wad_name;
    bool runs;
    size_t most;  // for a line that is refused: the most of its path text that fits there
};

TEST(WadMerge, LineLongerThan80IsRefusedEvenWhenTheFitTestPasses) {
    const std::vector<long_line_case> cases = {
        {"copy line of 80", false, 52, "deusf.exe", nullptr, "ZELKMOD.WAD", true, 0},
        {"copy line of 81", false, 53, "deusf.exe", nullptr, "ZELKMOD.WAD", false, 52},
        {"copy line of 82 with a name of 12", false, 53, "deusf.exe", "ABCDEFGH", "ABCDEFGH.WAD", false,
         51},
        {"join line of 80", true, 42, "deusf.exe", nullptr, "ZELKMOD.WAD", true, 0},
        {"join line of 81", true, 43, "deusf.exe", nullptr, "ZELKMOD.WAD", false, 42},
        {"DeuTex join line of 80 with a name of 12", true, 40, "deutex.exe", "ABCDEFGH", "ABCDEFGH.WAD",
         true, 0},
        {"DeuTex join line of 85", true, 45, "deutex.exe", "ABCDEFGH", "ABCDEFGH.WAD", false, 40},
    };
    for (const long_line_case& c : cases) {
        SCOPED_TRACE(c.what);
        merge_game game;
        install_standin(game.root, "deutex.exe");
        const std::string first = make_wad(game, 'A', c.on_join ? 30 : c.text_length);
        const std::string second = make_wad(game, 'B', c.on_join ? c.text_length : 30);
        owned_list files({first, second});
        game.put(std::string("zelk_dir/") + c.wad_name, "a good merge of an earlier run;");

        const merge_outcome outcome = capture_merge_wad(files.head, c.tool, c.out_name);

        EXPECT_EQ(outcome.result, c.runs ? merge_result::done : merge_result::failed);
        EXPECT_EQ(outcome.output.out, "");
        EXPECT_EQ(outcome.output.err,
                  c.runs ? "" : fit_error(game.dos(c.on_join ? second : first), c.most));
        const std::optional<std::string> target = file_at(game, std::string("zelk_dir/") + c.wad_name);
        if (c.runs) {
            EXPECT_EQ(game.calls(), (records{join_call(game, c.tool, c.wad_name, second),
                                             append_call(c.tool, c.wad_name)}));
            EXPECT_EQ(target, std::string("A-wad;B-wad;APPEND\n"));
        } else {
            // No line runs, so the copy does not replace the earlier run's good target with
            // the start of a merge that could never be finished.
            EXPECT_EQ(game.calls(), records{});
            EXPECT_EQ(target, std::string("a good merge of an earlier run;"));
        }
    }
}

TEST(WadMerge, BadOutputNameIsReportedBeforeTheListIsLookedAt) {
    for (const std::string& name : refused_out_names) {
        SCOPED_TRACE("out_name [" + name + "]");
        merge_game game;
        owned_list empty({});
        owned_list two({make_wad(game, 'A', 30), make_wad(game, 'B', 30)});
        expect_refused_before_any_tool(game, ".WAD",
                                       {{"no list", nullptr, "deusf.exe", name.c_str()},
                                        {"empty list", empty.head, "deusf.exe", name.c_str()},
                                        {"two WADs", two.head, "deusf.exe", name.c_str()}},
                                       NAMING_ERROR);
    }
}

// No list, an empty one or no tool: false, silent, and no tool runs, in both merges.
class NothingToMerge : public testing::TestWithParam<std::string> {};

TEST_P(NothingToMerge, IsFalseAndSilent) {
    const std::string ext = GetParam();
    merge_game game;
    owned_list empty({});
    owned_list one({ext == ".DEH" ? make_patch(game, 'A', 27) : make_wad(game, 'A', 30)});
    const char* tool = tool_of(ext);
    std::vector<refused_case> cases = {{"no list", nullptr, tool, nullptr},
                                       {"empty list", empty.head, tool, nullptr},
                                       {"empty list with a good name", empty.head, tool, "MYMOD"},
                                       {"empty list with a name of 8", empty.head, tool, "ABCDEFGH"},
                                       {"no tool", one.head, nullptr, nullptr}};
    // The patch merge looks at the list before the output name; the WAD merge judges the
    // name first (BadOutputNameIsReportedBeforeTheListIsLookedAt).
    if (ext == ".DEH") cases.push_back({"empty list with a bad name", empty.head, tool, "MY.MOD"});
    expect_refused_before_any_tool(game, ext, cases, "");
    EXPECT_FALSE(path_exists(game.host("DOOMHACK.EXE")));
}

INSTANTIATE_TEST_SUITE_P(Merges, NothingToMerge, testing::Values(".DEH", ".WAD"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == ".DEH" ? std::string("PatchMerge") : std::string("WadMerge");
                         });

// ---- Names a command line cannot carry as they are ----

TEST(HostileNamesInMerges, BlankInFolderNameIsQuotedAndReachesTheToolAsOneArgument) {
    merge_game game;
    game.put("my mod/A.DEH", "A;");
    game.put("my mod/A.WAD", "A-wad;");
    game.put("my mod/B.WAD", "B-wad;");
    owned_list patches({"my mod\\A.DEH"});
    owned_list wads({"my mod\\A.WAD", "my mod\\B.WAD"});

    const merge_outcome deh = capture_merge_deh(patches.head, "dehacked.exe", nullptr);
    const merge_outcome wad = capture_merge_wad(wads.head, "deusf.exe", nullptr);

    EXPECT_EQ(deh.result, merge_result::done);
    EXPECT_EQ(wad.result, merge_result::done);
    EXPECT_EQ(deh.output.out + deh.output.err + wad.output.out + wad.output.err, "");
    EXPECT_EQ(game.calls(), (records{{"dehacked.exe", ".", "-load", game.root + "/my mod/A.DEH"},
                                     {"deusf.exe", "-join", "zelk_dir/ZELKMOD.WAD", game.root + "/my mod/B.WAD"},
                                     {"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}}));
    EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.EXE"), std::string("GAME;A;"));
    EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.WAD"), std::string("A-wad;B-wad;APPEND\n"));
}

// A file "my mod\<name>" whose path text, quotes left out, is exactly length characters.
std::string make_quoted(const merge_game& game, size_t length, const std::string& ext) {
    return put_of_length(game, "my mod", 'Q', length, ext, "Q;");
}

TEST(HostileNamesInMerges, QuotesCountTowardsTheLineLength) {
    {
        SCOPED_TRACE("patch path of 56, 58 quoted: a line of 80");
        merge_game game;
        owned_list files({make_quoted(game, 56, ".DEH")});
        const merge_outcome outcome = capture_merge_deh(files.head, "dehacked.exe", nullptr);
        EXPECT_EQ(outcome.result, merge_result::done);
        EXPECT_EQ(outcome.output.err, "");
        EXPECT_EQ(game.calls().size(), 1u);
    }
    {
        SCOPED_TRACE("patch path of 57, 59 quoted: cannot fit");
        merge_game game;
        const std::string entry = make_quoted(game, 57, ".DEH");
        owned_list files({entry});
        expect_refused_before_any_tool(
            game, ".DEH", {{"one patch", files.head, "dehacked.exe", nullptr}},
            patch_path_too_long("\"" + game.dos(entry) + "\""));
    }
    {
        SCOPED_TRACE("WAD path of 50, 52 quoted: a copy line of 80");
        merge_game game;
        owned_list files({make_quoted(game, 50, ".WAD")});
        const merge_outcome outcome = capture_merge_wad(files.head, "deusf.exe", nullptr);
        EXPECT_EQ(outcome.result, merge_result::done);
        EXPECT_EQ(outcome.output.err, "");
        EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.WAD"), std::string("Q;APPEND\n"));
    }
    {
        SCOPED_TRACE("WAD path of 51, 53 quoted: a copy line of 81");
        merge_game game;
        owned_list files({make_quoted(game, 51, ".WAD")});
        expect_refused_before_any_tool(
            game, ".WAD", {{"one WAD", files.head, "deusf.exe", nullptr}},
            fit_error("\"" + game.dos(entries_of(files.head)[0]) + "\"", 52));
        EXPECT_FALSE(path_exists(game.host("zelk_dir/ZELKMOD.WAD")));
    }
}

struct refused_name_case {
    std::string folder;  // the second entry's folder
    std::string file;    // the second entry's file name, before its extension
    std::string shown;   // the second entry as the message shows it
};

TEST(HostileNamesInMerges, NameThatWouldChangeTheLineIsRefusedBeforeAnyLineRuns) {
    const std::vector<refused_name_case> cases = {
        {"M", "B&C", "M\\B&C"},   {"M", "B|C", "M\\B|C"},  {"M", "B\"C", "M\\B\"C"},
        {"M", "B%C", "M\\B%C"},   {"M", "B^C", "M\\B^C"},  {"M", "B<C", "M\\B<C"},
        {"M", "B>C", "M\\B>C"},   {"M", "B\nC", "M\\B?C"}, {"M", "B\tC", "M\\B?C"},
        {"M", "B\x7f" "C", "M\\B?C"}, {"M&N", "B", "M&N\\B"}, {"M\rN", "B", "M?N\\B"},
    };
    for (const refused_name_case& c : cases) {
        for (const std::string ext : {".DEH", ".WAD"}) {
            SCOPED_TRACE("[" + c.shown + ext + "]");
            merge_game game;
            // A first entry that could be carried: nothing runs for it either.
            const std::string first = "OK\\A" + ext;
            const std::string second = c.folder + "\\" + c.file + ext;
            game.put("OK/A" + ext, "A;");
            game.put(c.folder + "/" + c.file + ext, "B;");
            owned_list files({first, second});

            expect_refused_before_any_tool(
                game, ext, {{"both entries", files.head, tool_of(ext), nullptr}},
                name_refused(c.shown + ext));
            EXPECT_FALSE(path_exists(game.host("DOOMHACK.EXE")));
        }
    }
}

TEST(HostileNamesInMerges, HostFileNameHoldingABackslashIsLeftOutOfThePack) {
    // On Linux "a\b.WAD" is one file; read as a DOS name it would be a\ then b.WAD. The scan
    // names it and leaves it out; the merge gets the other file alone.
    for (const std::string ext : {".DEH", ".WAD"}) {
        SCOPED_TRACE(ext);
        merge_game game;
        ASSERT_TRUE(make_dir(game.host("MOD")));
        ASSERT_TRUE(make_dir(game.host("MOD/a")));
        write_file(game.root + "/MOD/a/b" + ext, "decoy;");
        write_file(game.root + "/MOD/a\\b" + ext, "AB;");
        write_file(game.root + "/MOD/C" + ext, "C;");
        output_capture capture;
        gamepack* pack = convert_dir_to_gamepack("MOD");
        const captured scan = capture.finish();
        ASSERT_NE(pack, nullptr);
        const file_list* files = ext == ".DEH" ? pack->deh_files : pack->wad_files;
        EXPECT_EQ(entries_of(files), std::vector<std::string>{"MOD\\C" + ext});
        EXPECT_EQ(scan.out, "");
        EXPECT_EQ(scan.err, skipped_name("a\\b" + ext, "MOD"));

        const merge_outcome merged = capture_merge(ext, files, tool_of(ext), nullptr);
        EXPECT_EQ(merged.result, merge_result::done);
        EXPECT_EQ(merged.output.err, "");
        EXPECT_EQ(game.calls(), ext == ".DEH" ? records{deh_call(game, {"MOD\\C.DEH"})}
                                              : records{append_call("deusf.exe", "ZELKMOD.WAD")});
        destroy_gamepack(pack, false);
    }
}

TEST(HostileNamesInMerges, FolderNamedLikeADriveIsAFolderOfTheGameDirectory) {
    // On Linux "C:" and "D:x" are plain folder names. Their files must not be read as the
    // game directory's own (C:\A.WAD) or as another drive's.
    for (const std::string folder : {"C:", "d:x"}) {
        SCOPED_TRACE(folder);
        merge_game game;
        game.put("A.WAD", "decoy-a;");
        game.put("B.WAD", "decoy-b;");
        game.put(folder + "/A.WAD", "A-wad;");
        game.put(folder + "/B.WAD", "B-wad;");
        owned_list wads({folder + "\\A.WAD", folder + "\\B.WAD"});
        const merge_outcome wad = capture_merge_wad(wads.head, "deusf.exe", nullptr);
        EXPECT_EQ(wad.result, merge_result::done);
        EXPECT_EQ(wad.output.out + wad.output.err, "");
        EXPECT_EQ(game.calls(), (records{{"deusf.exe", "-join", "zelk_dir/ZELKMOD.WAD",
                                          game.root + "/" + folder + "/B.WAD"},
                                         append_call("deusf.exe", "ZELKMOD.WAD")}));
        EXPECT_EQ(file_at(game, "zelk_dir/ZELKMOD.WAD"), std::string("A-wad;B-wad;APPEND\n"));
    }
}

TEST(HostileNamesInMerges, GameDirectoryHoldingABackslashBuilds) {
    // The game directory is drive C:, so its own host path, '\\' and all, never reaches a line.
    merge_game game;
    const std::string inner = game.root + "/g\\h";
    ASSERT_TRUE(make_dir(inner));
    ASSERT_TRUE(make_dir(inner + "/M"));
    write_file(inner + "/M/A.WAD", "A-wad;");
    write_file(inner + "/M/B.WAD", "B-wad;");
    write_file(inner + "/M/A.DEH", "A;");
    install_standin(inner, "dehacked.exe");
    install_standin(inner, "deusf.exe");
    write_file(inner + "/DOOM2.EXE", "GAME;");
    ASSERT_TRUE(make_dir(inner + "/zelk_dir"));
    ASSERT_EQ(chdir(inner.c_str()), 0);
    owned_list patches({"M\\A.DEH"});
    owned_list wads({"M\\A.WAD", "M\\B.WAD"});

    const merge_outcome deh = capture_merge_deh(patches.head, "dehacked.exe", nullptr);
    const merge_outcome wad = capture_merge_wad(wads.head, "deusf.exe", nullptr);
    ASSERT_EQ(chdir(game.root.c_str()), 0);

    EXPECT_EQ(deh.result, merge_result::done);
    EXPECT_EQ(wad.result, merge_result::done);
    EXPECT_EQ(deh.output.out + wad.output.out, "");
    EXPECT_EQ(deh.output.err + wad.output.err, "");
    const std::string host = real_path(inner);
    EXPECT_EQ(game.calls(),
              (records{{"dehacked.exe", ".", "-load", host + "/M/A.DEH"},
                       {"deusf.exe", "-join", "zelk_dir/ZELKMOD.WAD", host + "/M/B.WAD"},
                       {"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"}}));
    EXPECT_EQ(list_dir(inner + "/zelk_dir"), (std::vector<std::string>{"ZELKMOD.EXE", "ZELKMOD.WAD"}));
}

// ---- Through the program, from the menu to both merges ----

struct program_run_case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
    std::string closing;
    std::vector<std::string> outputs;
    int status;
};

TEST(MergeThroughProgram, ModFolderWithABlank) {
    const std::vector<program_run_case> cases = {
        {"default names: both merges build", {}, "", default_closing_line(),
         {"ZELKMOD.EXE", "ZELKMOD.WAD"}, 0},
        {"create mode: the folder name is no output name", {"-c"},
         NAMING_ERROR + NAMING_ERROR + folder_name_hint("my mod", "it holds a blank"), "", {}, 2},
    };
    for (const program_run_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir scratch;
        put_stand_in_game(scratch);
        make_dir(scratch.at("my mod"));
        write_file(scratch.at("my mod/A.DEH"), "A;");
        write_file(scratch.at("my mod/A.WAD"), "A-wad;");

        const run_result run = run_zelk(scratch, c.args, "1\n");

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, menu_screen({"my mod"}, 0) + c.closing);
        EXPECT_EQ(run.err, c.err);
        const records calls = read_standin_log(scratch.log);
        ASSERT_GE(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<std::string>{"dehacked.exe", ".", "-load", scratch.game + "/my mod/A.DEH"}));
        EXPECT_EQ(calls.size(), c.outputs.empty() ? 1u : 2u);
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), c.outputs);
        EXPECT_EQ(read_file(scratch.at("DOOMHACK.EXE")), std::string("GAME\nA;"));
    }
}

}  // namespace
