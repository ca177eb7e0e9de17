// Shared pieces of the whole-run tests: game directories, listing order, the expected menu.
#ifndef ZELK_TESTS_E2E_GAME_H
#define ZELK_TESTS_E2E_GAME_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "messages.h"
#include "scratch.h"

// Names in DOS name order (DIR /ON): the names before the last full stop compared after a-z
// are upper-cased, then the extensions so, then the names' bytes.
std::vector<std::string> in_dos_name_order(std::vector<std::string> names);

// The entries of listing_order(dir) that are among wanted, in DOS name order.
std::vector<std::string> listed_among(const std::string& dir,
                                      const std::vector<std::string>& wanted);

// The entries of listing_order(dir) whose upper-cased name ends in ext (".WAD", ".DEH"), in
// DOS name order.
std::vector<std::string> listed_with_extension(const std::string& dir, const std::string& ext);

std::string upper_case(std::string text);

// Words for a trace, each in brackets, so that empty words and blanks show: "[-c][]".
std::string joined(const std::vector<std::string>& words);

// The path as getcwd would give it (symlinks resolved), or the path itself when it cannot
// be resolved.
std::string real_path(const std::string& path);

// A file of the game directory as zelk writes it on a command line: "C:\" and its path from
// the game directory, with every '/' turned into '\'.
std::string c_text(const std::string& rel);

// A host path with every '/' turned into '\'.
std::string dos_text(const std::string& host_path);

// A game directory that passes start-up: the stand-in as dehacked.exe and as wad_tool,
// DOOM2.EXE holding "GAME\n" and a DOOM2.WAD placeholder.
void put_stand_in_game(const scratch_dir& scratch, const std::string& wad_tool = "deusf.exe");

// A game directory that passes start-up with one mod folder holding files, each of which
// holds its own name and "\n".
void put_game_with_mod(const scratch_dir& scratch, const std::string& folder,
                       const std::vector<std::string>& files);

// Seven one-WAD mods, alpha to golf, in a game directory that passes start-up; each WAD
// ("m.wad") holds its folder's name and "\n". Gives the folders in menu order.
std::vector<std::string> put_seven_mods(const scratch_dir& scratch);

// What zelk writes for the mod menu with page size 5: page (counted from 0) of mods,
// from the title to the prompt with its range hint, as a pipe receives it.
std::string menu_screen(const std::vector<std::string>& mods, int page);

// Where people keep game directories: paths below a scratch root that hold blanks or run
// deep, for the tests that build the same mod wherever the game directory lies.
struct game_place {
    std::string what;
    std::string below;
};
std::vector<game_place> game_places();

// The game of those tests in the folder game (made when missing): DOOM2.EXE ("GAME\n"),
// DOOM2.WAD, a mod folder mod holding scythe2.deh, scythe2.wad and sc2bonus.wad (each its
// own name and "\n"), and dehacked.exe and deusf.exe copied from tool, or symbolic links
// to it when link is set.
void put_scythe2_game(const std::string& game, const std::string& mod, const std::string& tool,
                      bool link = false);

// A main WAD that Debian's DeuTex would find in its own folder, /usr/share/games/doom, on
// this machine (a run with a native DeuTex then always finds one); empty when there is none.
std::string deutex_default_main_wad();

// An empty text when every path exists, otherwise which ones are missing.
std::string missing_paths(const std::vector<std::string>& paths);

// Tools the test needs from the machine: a failure in CI, where .ci/run installs them,
// otherwise a skip that names what is missing.
#define E2E_REQUIRE_PATHS(...)                                                        \
    do {                                                                              \
        const std::string e2e_missing = missing_paths({__VA_ARGS__});                 \
        if (!e2e_missing.empty()) {                                                   \
            if (std::getenv("CI") != nullptr) FAIL() << e2e_missing << " (CI is set)"; \
            GTEST_SKIP() << e2e_missing;                                              \
        }                                                                             \
    } while (0)

#endif
