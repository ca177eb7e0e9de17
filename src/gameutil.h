// Game detection: which game a folder holds, from the game files present.
#ifndef ZELK_GAMEUTIL_H
#define ZELK_GAMEUTIL_H

// Game kinds.
constexpr int GAME_NONE = 0;
constexpr int GAME_DOOM = 1;
constexpr int GAME_DOOM2 = 2;
constexpr int GAME_MIXED = 3;

int check_for_game(const char* dir);

#endif
