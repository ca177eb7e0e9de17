// Game detection: which game a folder holds, from the game files present.
#include "gameutil.h"

#include <string>

#include "fileutil.h"

namespace {

constexpr size_t MAX_DIR_LENGTH = 258;
constexpr size_t MAX_PREFIX_LENGTH = 246;

bool has_game_file(const std::string& prefix, const char* name) {
    return does_file_exist((prefix + name).c_str());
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

    int kind = has_game_file(prefix, "DOOM.EXE") ? GAME_DOOM : GAME_NONE;
    if (has_game_file(prefix, "DOOM2.EXE")) {
        if (kind == GAME_DOOM) return GAME_MIXED;
        kind = GAME_DOOM2;
    }
    if (!has_game_file(prefix, "DOOM.WAD") && kind == GAME_DOOM) return GAME_MIXED;
    if (has_game_file(prefix, "DOOM1.WAD")) return GAME_MIXED;
    if (!has_game_file(prefix, "DOOM2.WAD") && kind == GAME_DOOM2) return GAME_MIXED;
    return kind;
}
