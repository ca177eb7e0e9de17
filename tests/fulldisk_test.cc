// Whole runs on the DOS route with a full disk: a small tmpfs as the game directory or as
// zelk_dir, the DOS stand-in in a real DOSBox as both tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

// The size of the measured run's DOOM2.EXE; the stand-in's DOOMHACK.EXE is a copy of it.
const size_t GAME_SIZE = 1200016;

// A mod with a patch and a WAD in a game directory whose DOOM2.EXE does not fit twice on a
// 2 MiB disk. With the game directory full, DOSBox drops the end of DOOMHACK.EXE and the
// stand-in ends 0 (measured: 872,448 bytes of 1,200,016 written): the line fails with the
// line that names the cause, and no cut-off ZELKMOD.EXE is shipped. The WAD step stops
// before its first line, the copy: DOSBox, tried first, finds the disk still full. With
// zelk_dir full the host's copy says so itself.
TEST(FullDisk, ALineOnAFullDiskFailsWithItsCause) {
    REQUIRE_DOSBOX();
    struct row {
        const char* what;
        const char* game_size;  // the game directory's tmpfs; none: on the scratch folder's disk
        const char* output_size;
        std::string err;
        std::vector<std::string> outputs;  // in zelk_dir afterwards
    };
    const row rows[] = {
        {"a full game directory", "size=2m", "size=8m",
         no_space("dehacked.exe", "the game directory") + PATCH_ERROR + no_space("deusf.exe", "the game directory") +
             APPEND_ERROR + not_made_line(true, true),
         {}},
        {"a full zelk_dir", nullptr, "size=1m", COPY_NO_SPACE + EXE_COPY_ERROR + not_made_line(true, false, true),
         {"ZELKMOD.WAD"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        tmpfs_mount game;
        if (r.game_size != nullptr) {
            MOUNT_OR_SKIP(game, scratch.game, r.game_size);
        }
        tmpfs_mount output;
        MOUNT_OR_SKIP(output, scratch.at("zelk_dir"), r.output_size);
        ASSERT_TRUE(install_dos_standin(scratch, "dehacked.exe"));
        ASSERT_TRUE(install_dos_standin(scratch, "deusf.exe"));
        ASSERT_TRUE(write_file(scratch.at("DOOM2.EXE"), std::string(GAME_SIZE, 'G')));
        ASSERT_TRUE(write_file(scratch.at("DOOM2.WAD"), "IWAD\n"));
        ASSERT_TRUE(make_dir(scratch.at("mod")));
        ASSERT_TRUE(write_file(scratch.at("mod/p.deh"), "p.deh\n"));
        ASSERT_TRUE(write_file(scratch.at("mod/w.wad"), "w.wad\n"));

        const run_result result = run_dos_zelk(scratch, {}, private_home_and_tmp(scratch));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(list_dir(scratch.at("zelk_dir")), r.outputs);
        EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
    }
}

}  // namespace
