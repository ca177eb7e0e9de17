// Whole runs whose steps are refused before any line, and what the exit status and the
// streams then say: names DOS cannot tell apart, special files, option-like paths, output
// that cannot be written, and the order of both streams in one pipe.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

using records = std::vector<std::vector<std::string>>;
using contents = std::vector<std::pair<std::string, std::string>>;

// What one step does in a row below: builds its output, or is refused before any line.
enum class step { builds, refused };

struct refusal_row {
    std::string what;
    std::vector<std::string> files;  // plain files of "mod", each holding its name and "\n"
    std::string special;             // "fifo:NAME", "socket:NAME", "device:NAME" or empty
    step patches;
    step wads;
    std::string err;                 // exactly what stderr holds
};

// Makes one special file in the mod folder; false when the host refuses.
bool make_special(const std::string& mod, const std::string& special) {
    const size_t colon = special.find(':');
    const std::string kind = special.substr(0, colon);
    const std::string path = mod + "/" + special.substr(colon + 1);
    if (kind == "fifo") return mkfifo(path.c_str(), 0644) == 0;
    if (kind == "device") return make_symlink("/dev/null", path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

TEST(StepRefusals, EachRefusalStopsItsOwnStepBeforeAnyLineAndTheOtherStepRuns) {
    const std::string both_wads =
        "Error: The files mod\\A.WAD and mod\\a.wad differ only in letter case; DOS takes them "
        "for one file.\n";
    const std::string both_patches =
        "Error: The files mod\\P.DEH and mod\\p.deh differ only in letter case; DOS takes them "
        "for one file.\n";
    const std::vector<refusal_row> rows = {
        {"a.wad beside A.WAD", {"P.DEH", "a.wad", "A.WAD"}, "", step::builds, step::refused,
         both_wads},
        {"p.deh beside P.DEH", {"p.deh", "P.DEH", "A.WAD"}, "", step::refused, step::builds,
         both_patches},
        // The tool would wait on the FIFO forever.
        {"a FIFO behind a good first WAD", {"P.DEH", "A.WAD"}, "fifo:B.WAD", step::builds,
         step::refused, "Error: mod\\B.WAD is a FIFO, a device or a socket, not a file.\n"},
        {"a FIFO among the patches", {"P.DEH", "A.WAD"}, "fifo:Q.DEH", step::refused,
         step::builds, "Error: mod\\Q.DEH is a FIFO, a device or a socket, not a file.\n"},
        {"a socket among the WADs", {"P.DEH", "A.WAD"}, "socket:S.WAD", step::builds,
         step::refused, "Error: mod\\S.WAD is a FIFO, a device or a socket, not a file.\n"},
        {"a link to a device among the WADs", {"P.DEH", "A.WAD"}, "device:N.WAD", step::builds,
         step::refused, "Error: mod\\N.WAD is a FIFO, a device or a socket, not a file.\n"},
    };
    for (const refusal_row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_game_with_mod(scratch, "mod", r.files);
        const std::string mod = scratch.at("mod");
        if (!r.special.empty()) {
            ASSERT_TRUE(make_special(mod, r.special)) << std::strerror(errno);
        }
        const std::string host = real_path(scratch.game) + "/mod/";
        const std::vector<std::string> wads = listed_with_extension(mod, ".WAD");

        run_request request = zelk_request(scratch, {}, "1\n");
        request.timeout_seconds = 10;
        const run_result result = run_program(request);

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, menu_screen({"mod"}, 0));
        EXPECT_EQ(result.err, r.err + not_made_line(r.patches == step::refused,
                                                    r.wads == step::refused, true));
        EXPECT_EQ(result.status, 2);
        records log;
        contents outputs;
        if (r.patches == step::builds) {
            log.push_back({"dehacked.exe", ".", "-load", host + "P.DEH"});
            outputs.emplace_back("ZELKMOD.EXE", "GAME\nP.DEH\n");
        }
        if (r.wads == step::builds) {
            log.push_back({"deusf.exe", "-append", "zelk_dir/ZELKMOD.WAD"});
            outputs.emplace_back("ZELKMOD.WAD", "A.WAD\nAPPEND\n");
        }
        EXPECT_EQ(read_standin_log(scratch.log), log);
        EXPECT_EQ(folder_contents(scratch.at("zelk_dir")), outputs);
    }
}

// A game directory whose own path is longer than the OS takes in one path (PATH_MAX),
// reached through two symbolic links, each to half of the folders, so that every path the
// test itself uses stays short. Removed, half by half, before the scratch root is.
struct game_past_path_max {
    std::string root;
    std::string game;  // the short path, through the links

    explicit game_past_path_max(const std::string& scratch_root) : root(scratch_root) {
        std::string half;
        for (int i = 0; i < 12; ++i) half += (half.empty() ? "" : "/") + std::string(200, 'p');
        std::filesystem::create_directories(root + "/A/" + half);
        std::filesystem::create_directory_symlink("A/" + half, root + "/l1");
        std::filesystem::create_directories(root + "/l1/B/" + half);
        std::filesystem::create_directory_symlink("B/" + half, root + "/l1/l2");
        game = root + "/l1/l2/game";
        std::filesystem::create_directory(game);
    }
    ~game_past_path_max() {
        std::error_code ec;
        std::filesystem::remove_all(game, ec);
        std::filesystem::remove(root + "/l1/l2", ec);
        std::filesystem::remove_all(root + "/l1/B", ec);
        std::filesystem::remove(root + "/l1", ec);
    }
};

// Game directories wherever people keep them. The game directory is drive C:, so its own
// location never counts against the 80 characters and never shows on a line.
TEST(AnyGameDirectory, BuildsAnEightThreeModAndShowsOnlyDriveCPaths) {
    // The game directory's path below the scratch root; empty: one longer than PATH_MAX.
    std::vector<game_place> rows = game_places();
    rows.back().what += ", mod named like an option";
    // A tool starts in the game directory, so there the path from it names the file.
    rows.push_back({"longer than the OS takes in one path", ""});
    for (const game_place& r : rows) {
        for (const bool create : {false, true}) {
            for (const bool failing : {false, true}) {
                SCOPED_TRACE(r.what + (create ? ", create mode" : ", default names") +
                             (failing ? ", first join fails" : ""));
                scratch_dir scratch;
                const bool past_path_max = r.below.empty();
                std::unique_ptr<game_past_path_max> deep;
                if (past_path_max) deep = std::make_unique<game_past_path_max>(scratch.root);
                const std::string game = past_path_max ? deep->game : scratch.root + "/" + r.below;
                const std::string mod = r.what.find("option") != std::string::npos ? "-x" : "scythe2";
                // Past PATH_MAX the tools are links to the stand-in: a sanitized one warns
                // when its own path is too long to read back.
                put_scythe2_game(game, mod, STANDIN_BINARY, past_path_max);

                run_request request = zelk_request(scratch, create ? std::vector<std::string>{"-c"}
                                                                   : std::vector<std::string>{},
                                                   "1\n");
                request.dir = game;
                if (failing) request.env.emplace_back("STANDIN_FAIL_AT", "2");
                const run_result result = run_program(request);

                const std::string base = create ? mod : "ZELKMOD";
                const std::string host = (past_path_max ? "" : real_path(game) + "/") + mod + "/";
                // In name order: SC2BONUS.WAD is the base, SCYTHE2.WAD is joined into it.
                const std::string join =
                    "deusf.exe -join zelk_dir\\" + base + ".WAD C:\\" + mod + "\\SCYTHE2.WAD\n";
                if (failing) {
                    EXPECT_EQ(result.out, menu_screen({mod}, 0) + command_failed(join, 1));
                    EXPECT_EQ(result.err, JOIN_ERROR + (create ? "" : not_made_line(false, true, true)));
                    EXPECT_EQ(result.status, 2);
                } else {
                    EXPECT_EQ(result.out, menu_screen({mod}, 0) +
                                              (create ? closing_line(mod) : default_closing_line()));
                    EXPECT_EQ(result.err, "");
                    EXPECT_EQ(result.status, 0);
                    EXPECT_EQ(read_file(game + "/zelk_dir/" + base + ".WAD"),
                              std::string("sc2bonus.wad\nscythe2.wad\nAPPEND\n"));
                }
                EXPECT_EQ(result.out.find(real_path(scratch.root)), std::string::npos);
                EXPECT_EQ(read_file(game + "/zelk_dir/" + base + ".EXE"), std::string("GAME\nscythe2.deh\n"));
                const records calls = read_standin_log(scratch.log);
                ASSERT_GE(calls.size(), 2u);
                EXPECT_EQ(calls[0], (std::vector<std::string>{"dehacked.exe", ".", "-load", host + "scythe2.deh"}));
                EXPECT_EQ(calls[1], (std::vector<std::string>{"deusf.exe", "-join",
                                                              "zelk_dir/" + base + ".WAD", host + "scythe2.wad"}));
            }
        }
    }
}

// zelk started through sh, so that the test can give it streams a plain run cannot; tail
// holds its arguments and redirections.
run_result run_zelk_through_shell(const scratch_dir& scratch, const std::string& tail,
                                  const std::string& answer,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
    run_request request = zelk_request(scratch, {}, answer, env);
    request.args = {"-c", "exec \"$0\" " + tail, ZELK_BINARY};
    request.program = "/bin/sh";
    return run_program(request);
}

TEST(OutputStreams, OnePipeForBothStreamsShowsLinesInTheOrderTheyWereWritten) {
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"P.DEH", "A.WAD"});
    const std::string deh_line =
        "dehacked.exe . -load C:\\mod\\P.DEH ";

    const run_result result = run_zelk_through_shell(
        scratch, "2>&1", "1\n", {{"STANDIN_FAIL_AT", "1"}, {"STANDIN_ERR", "tool complains\n"}});

    // The runner's line on stdout comes before the step's messages on stderr.
    EXPECT_EQ(result.out, menu_screen({"mod"}, 0) + "tool complains\n" +
                              command_failed(deh_line, 1) + PATCH_ERROR + "tool complains\n" +
                              not_made_line(true, false, true));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
}

struct full_row {
    std::string what;
    std::string answer;
    std::string err;
    int status;
};

TEST(OutputStreams, StandardOutputThatCannotBeWrittenIsAFailure) {
    const std::string lost = "Error: Could not write to standard output.\n";
    const std::vector<full_row> rows = {
        // Both steps built, but nobody saw the menu or the closing line.
        {"a whole run", "1\n", lost, 2},
        // A failure before the merges keeps its own status.
        {"input ends at the menu", "", INPUT_ENDED + lost, 1},
    };
    for (const full_row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        put_game_with_mod(scratch, "mod", {"A.WAD"});
        const run_result result = run_zelk_through_shell(scratch, "-c >/dev/full", r.answer, {});

        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
    }
}

}  // namespace
