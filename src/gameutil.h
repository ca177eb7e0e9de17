// Game detection: which game a folder holds, from the game files present.
#ifndef ZELK_GAMEUTIL_H
#define ZELK_GAMEUTIL_H

#include <cstddef>
#include <string>
#include <vector>

// Game kinds.
constexpr int GAME_NONE = 0;
constexpr int GAME_DOOM = 1;
constexpr int GAME_DOOM2 = 2;
constexpr int GAME_MIXED = 3;

// The game files, in the order in which they are probed.
constexpr std::size_t GAME_FILE_COUNT = 5;
inline constexpr const char* GAME_FILE_NAMES[GAME_FILE_COUNT] = {"DOOM.EXE", "DOOM2.EXE",
                                                                 "DOOM.WAD", "DOOM1.WAD",
                                                                 "DOOM2.WAD"};

// The game in dir; its game files are matched in one listing of the folder.
int check_for_game(const char* dir);
// The game in the current directory, given the entries that GAME_FILE_NAMES match there
// (as platform_match_names gives them), so that a caller can match them in the same
// listing as names of its own.
int check_for_game_here(const std::vector<std::string>& entries);
// For a mixed or incomplete set in the current directory (entries as check_for_game_here
// takes them), one line without its newline: which game file decides it, and what to do.
std::string explain_game_set(const std::vector<std::string>& entries);

#endif
