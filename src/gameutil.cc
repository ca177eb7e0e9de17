// Game detection: which game a folder holds, from the game files present.
#include "gameutil.h"

#include <iterator>
#include <string>
#include <vector>

#include "filelist.h"
#include "fileutil.h"
#include "platform.h"

namespace {

constexpr size_t MAX_DIR_LENGTH = 258;
constexpr size_t MAX_PREFIX_LENGTH = 246;

// Probes one game file behind the prefix by the entry its name matched (none: missing).
bool has_game_file(const std::string& prefix, const std::vector<std::string>& entries, size_t i) {
    return i < entries.size() && !entries[i].empty() &&
           does_file_exist((prefix + entries[i]).c_str());
}

// The decision over the game files, probed in GAME_FILE_NAMES's order; after a return no
// further file is probed.
int decide_game(const std::string& prefix, const std::vector<std::string>& entries) {
    int kind = has_game_file(prefix, entries, 0) ? GAME_DOOM : GAME_NONE;  // DOOM.EXE
    if (has_game_file(prefix, entries, 1)) {                               // DOOM2.EXE
        if (kind == GAME_DOOM) return GAME_MIXED;
        kind = GAME_DOOM2;
    }
    if (!has_game_file(prefix, entries, 2) && kind == GAME_DOOM) return GAME_MIXED;   // DOOM.WAD
    if (has_game_file(prefix, entries, 3)) return GAME_MIXED;                         // DOOM1.WAD
    if (!has_game_file(prefix, entries, 4) && kind == GAME_DOOM2) return GAME_MIXED;  // DOOM2.WAD
    return kind;
}

}  // namespace

int check_for_game(const char* dir) {
    if (dir == nullptr) return GAME_NONE;
    const std::string path(dir);
    if (path.empty() || path.size() > MAX_DIR_LENGTH) return GAME_NONE;
    std::string prefix;
    if (path != ".") {
        prefix = path;
        // Only the backslash counts as a separator here.
        if (prefix.back() != '\\') prefix += '\\';
    }
    if (prefix.size() > MAX_PREFIX_LENGTH) return GAME_NONE;
    const std::vector<std::string> names(std::begin(GAME_FILE_NAMES), std::end(GAME_FILE_NAMES));
    const std::vector<std::string> entries =
        platform_match_names(prefix.empty() ? "." : prefix.c_str(), names);
    return decide_game(prefix, entries);
}

int check_for_game_here(const std::vector<std::string>& entries) {
    return decide_game("", entries);
}

std::string explain_game_set(const std::vector<std::string>& entries) {
    // The files as they lie here, or as the game wants them when they are missing.
    std::string name[GAME_FILE_COUNT];
    bool here[GAME_FILE_COUNT];
    for (size_t i = 0; i < GAME_FILE_COUNT; ++i) {
        here[i] = has_game_file("", entries, i);
        name[i] = here[i] ? printable(entries[i].c_str()) : GAME_FILE_NAMES[i];
    }
    // The checks in the order in which the decision makes them.
    if (here[0] && here[1]) {
        return "Both " + name[0] + " and " + name[1] +
               " are here: keep one game's files in this directory and move the other's out.";
    }
    if (here[0] && !here[2]) {
        return name[0] + " is here but DOOM.WAD is not: put DOOM's main WAD beside it as doom.wad.";
    }
    if (here[3]) {
        return name[3] + " (shareware DOOM) is here: ZELK needs DOOM.WAD or DOOM2.WAD, so move " +
               name[3] + " out of this directory.";
    }
    if (here[1] && !here[4]) {
        return name[1] + " is here but DOOM2.WAD is not: put DOOM II's main WAD beside it as "
               "doom2.wad.";
    }
    return "The game files here do not make one game: DOOM.EXE with DOOM.WAD, or DOOM2.EXE with "
           "DOOM2.WAD.";
}
