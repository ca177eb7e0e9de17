// Whole runs with symbolic links planted in zelk_dir under ZELK's own names, as a tar of a
// "ready game directory" may carry them: what they lead to stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Every entry under a folder, links not followed: "dir", "link -> TARGET" or "file BYTES",
// keyed by the path from the folder; entries under skip (a path from the folder) left out.
std::map<std::string, std::string> snapshot(const std::string& folder, const std::string& skip) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string at = it->path().lexically_relative(folder).string();
        if (at == skip || at.compare(0, skip.size() + 1, skip + "/") == 0) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) found[at] = "link -> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec)) found[at] = "dir";
        else found[at] = "file " + read_file(it->path().string()).value_or("?");
    }
    return found;
}

// A link under each of ZELK's names, to a folder or a file outside the game directory by
// its absolute path, to "../.." (the folder that holds the game directory and the victim),
// to ".." (the game directory itself), or to nothing yet. Start-up removes a link under a
// scratch folder's or a copy temporary's name as the link itself; a link as the lock file
// stops the run at the lock, with the line that says what to do. Either way nothing outside
// zelk_dir changes but what the run's tools write.
TEST(PlantedLinks, ALinkUnderZelksNamesLeavesWhatItLeadsToIntact) {
    struct row {
        std::string name;    // in zelk_dir
        std::string target;  // "VICTIM" stands for the absolute path of the victim folder
        bool runs;           // the run goes on; else it stops at the lock
    };
    const row rows[] = {{".zelk-dos-AAAAAA", "VICTIM", true},
                        {".zelk-dos-AAAAAA", "../..", true},
                        {".zelk-dos-AAAAAA", "..", true},
                        {".zelk-dos-q1W2e3", "VICTIM/keep.txt", true},
                        {".zelk-copy-Ab12Cd", "VICTIM/keep.txt", true},
                        {".zelk-copy-Ab12Cd", "VICTIM", true},
                        {".zelk-copy-Ab12Cd", "../..", true},
                        {".zelk-lock", "VICTIM/keep.txt", false},
                        {".zelk-lock", "VICTIM", false},
                        {".zelk-lock", "../..", false},
                        {".zelk-lock", "../../victim/new.txt", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + " -> " + r.target);
        scratch_dir scratch;
        put_game_with_mod(scratch, "mod", {"p.deh", "w.wad"});
        const std::string victim = scratch.root + "/victim";
        ASSERT_TRUE(make_dir(victim));
        ASSERT_TRUE(write_file(victim + "/keep.txt", "keep\n"));
        ASSERT_TRUE(make_dir(victim + "/sub"));
        ASSERT_TRUE(write_file(victim + "/sub/inner.txt", "inner\n"));
        ASSERT_TRUE(make_dir(scratch.at("zelk_dir")));
        std::string target = r.target;
        if (target.compare(0, 6, "VICTIM") == 0) target = victim + target.substr(6);
        const std::string link = scratch.at("zelk_dir/" + r.name);
        ASSERT_TRUE(make_symlink(target, link));
        const std::map<std::string, std::string> before = snapshot(scratch.root, "game/zelk_dir");

        const run_result result = run_zelk(scratch, {}, "1\n");
        std::map<std::string, std::string> after = snapshot(scratch.root, "game/zelk_dir");
        if (r.runs) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_FALSE(path_exists(link));
            // What the tools of a run leave outside zelk_dir.
            after.erase("game/DOOMHACK.EXE");
            after.erase("standin.log");
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, CANNOT_LOCK + LOCK_IS_LINK);
            EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{".zelk-lock"});
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(victim + "/keep.txt"), std::optional<std::string>("keep\n"));
        EXPECT_EQ(read_file(victim + "/sub/inner.txt"), std::optional<std::string>("inner\n"));
    }
}

// zelk_dir itself may be a link to the output folder, which the run writes through: the
// leftovers of a killed run in that folder go at start-up, the link and its folder stay.
TEST(PlantedLinks, LeftoversGoInALinkedOutputFolder) {
    scratch_dir scratch;
    put_game_with_mod(scratch, "mod", {"w.wad"});
    const std::string out = scratch.root + "/out";
    ASSERT_TRUE(make_dir(out));
    ASSERT_TRUE(make_symlink(out, scratch.at("zelk_dir")));
    ASSERT_TRUE(write_file(out + "/.zelk-copy-Ab12Cd", "half a copy\n"));
    ASSERT_TRUE(make_dir(out + "/.zelk-dos-Ab12Cd"));
    ASSERT_TRUE(write_file(out + "/.zelk-dos-Ab12Cd/dosbox.conf", "[sdl]\n"));
    ASSERT_TRUE(write_file(out + "/notes.txt", "mine\n"));

    const run_result result = run_zelk(scratch, {}, "1\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(scratch.at("zelk_dir")));
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"ZELKMOD.WAD", "notes.txt"}));
}

}  // namespace
