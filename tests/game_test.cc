// Tests of game detection against scratch game folders: the decision over the five game files,
// the path prefix and its length limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "gameutil.h"
#include "scratch.h"

namespace {

const char* const GAME_FILES[5] = {"DOOM.EXE", "DOOM2.EXE", "DOOM.WAD", "DOOM1.WAD", "DOOM2.WAD"};

// A scratch folder that the test process works in, left again afterwards.
using Game = in_scratch_game;

// Host folder (relative to the game directory) holding the named files.
void put_game(const scratch_dir& scratch, const std::string& folder,
              const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        write_file(scratch.at(folder.empty() ? name : folder + "/" + name), name);
    }
}

// Makes folder in the game directory holding the named files; the game found from inside
// it and the game found through the path prefix folder must both be kind.
void expect_game_folder(const scratch_dir& scratch, const std::string& folder,
                        const std::vector<std::string>& names, int kind) {
    make_dir(scratch.at(folder));
    put_game(scratch, folder, names);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    EXPECT_EQ(check_for_game("."), kind) << "from inside " << folder;
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(check_for_game(folder.c_str()), kind) << "through the prefix " << folder;
}

// One row of the decision: 'y' present, 'n' missing, '*' either, for the five game files in
// probe order, and the game kind that follows.
struct decision_row {
    const char* files;
    int kind;
};

const decision_row DECISION[] = {
    {"yy***", GAME_MIXED},
    {"ynn**", GAME_MIXED},
    {"ynyy*", GAME_MIXED},
    {"ynyn*", GAME_DOOM},
    {"ny*y*", GAME_MIXED},
    {"ny*nn", GAME_MIXED},
    {"ny*ny", GAME_DOOM2},
    {"nn*y*", GAME_MIXED},
    {"nn*n*", GAME_NONE},
};

bool row_matches(const decision_row& row, int present) {
    const std::string pattern = row.files;
    for (int i = 0; i < 5; ++i) {
        const bool here = (present >> i) & 1;
        if (pattern[i] == 'y' && !here) return false;
        if (pattern[i] == 'n' && here) return false;
    }
    return true;
}

TEST_F(Game, EveryCombinationOfGameFilesIsDecided) {
    for (int present = 0; present < 32; ++present) {
        std::vector<std::string> names;
        std::string shown;
        for (int i = 0; i < 5; ++i) {
            if ((present >> i) & 1) {
                names.push_back(GAME_FILES[i]);
                shown += std::string(" ") + GAME_FILES[i];
            }
        }
        SCOPED_TRACE("present:" + shown);
        int expected = -1;
        int matching_rows = 0;
        for (const decision_row& row : DECISION) {
            if (row_matches(row, present)) {
                expected = row.kind;
                ++matching_rows;
            }
        }
        ASSERT_EQ(matching_rows, 1);

        ASSERT_NO_FATAL_FAILURE(
            expect_game_folder(scratch_, "set" + std::to_string(present), names, expected));
    }
}

TEST_F(Game, PathPrefixWithAndWithoutTrailingBackslash) {
    make_dir(scratch_.at("GAMES"));
    make_dir(scratch_.at("GAMES/DOOM"));
    put_game(scratch_, "GAMES/DOOM", {"DOOM.EXE", "DOOM.WAD"});
    make_dir(scratch_.at("G"));
    put_game(scratch_, "G", {"DOOM2.EXE", "DOOM2.WAD"});
    // The game directory itself holds DOOM II: a path that fell back to the bare names
    // would be taken for it.
    put_game(scratch_, "", {"DOOM2.EXE", "DOOM2.WAD"});
    struct row {
        const char* dir;
        int kind;
    };
    const row rows[] = {
        {".", GAME_DOOM2},
        {"GAMES\\DOOM", GAME_DOOM},
        {"GAMES\\DOOM\\", GAME_DOOM},
        {"games\\doom", GAME_DOOM},
        {"G", GAME_DOOM2},
        {"G\\", GAME_DOOM2},
        {"GAMES", GAME_NONE},
        {"NOSUCH", GAME_NONE},
        {"", GAME_NONE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("dir \"") + r.dir + "\"");
        EXPECT_EQ(check_for_game(r.dir), r.kind);
    }
}

TEST_F(Game, GameFilesStoredInLowerCaseAreFound) {
    struct row {
        const char* folder;
        std::vector<std::string> names;
        int kind;
    };
    const row rows[] = {
        {"lower2", {"doom2.exe", "doom2.wad"}, GAME_DOOM2},
        {"mixed1", {"Doom.Exe", "doom.WAD"}, GAME_DOOM},
        {"lowerdemo", {"doom1.wad"}, GAME_MIXED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        ASSERT_NO_FATAL_FAILURE(expect_game_folder(scratch_, r.folder, r.names, r.kind));
    }
}

// A path of exactly length characters that leads to the folder "G..." holding a DOOM set:
// it winds through "a\..\" steps (a is a real folder) and ends in a folder named to fit.
std::string winding_path(const scratch_dir& scratch, size_t length, bool trailing_backslash) {
    const std::string step = "a\\..\\";
    const size_t tail_room = length - (trailing_backslash ? 1 : 0);
    std::string path;
    while (path.size() + step.size() + 1 <= tail_room) path += step;
    const std::string folder(tail_room - path.size(), 'G');
    path += folder;
    if (trailing_backslash) path += '\\';
    if (!is_folder(scratch.at(folder))) {
        make_dir(scratch.at(folder));
        write_file(scratch.at(folder + "/DOOM.EXE"), "exe");
        write_file(scratch.at(folder + "/DOOM.WAD"), "wad");
    }
    EXPECT_EQ(path.size(), length);
    return path;
}

TEST_F(Game, LongPathsUpToTheLimitAreAccepted) {
    make_dir(scratch_.at("a"));
    struct row {
        size_t length;
        bool trailing_backslash;
        int kind;
    };
    const row rows[] = {
        {244, false, GAME_DOOM},
        {245, false, GAME_DOOM},  // prefix of 246 with the added backslash
        {246, false, GAME_NONE},  // prefix of 247
        {246, true, GAME_DOOM},   // already ends in a backslash: prefix of 246
        {247, true, GAME_NONE},
        {258, true, GAME_NONE},
        {259, false, GAME_NONE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("length " + std::to_string(r.length) +
                     (r.trailing_backslash ? " ending in a backslash" : ""));
        const std::string path = winding_path(scratch_, r.length, r.trailing_backslash);
        EXPECT_EQ(check_for_game(path.c_str()), r.kind) << path;
    }
}

TEST_F(Game, EmptyPathIsRefusedEvenWithAGameHere) {
    put_game(scratch_, "", {"DOOM.EXE", "DOOM.WAD"});
    EXPECT_EQ(check_for_game("."), GAME_DOOM);
    EXPECT_EQ(check_for_game(""), GAME_NONE);
}

}  // namespace
