// Game detection: which game a folder holds, from the game files present.
#include "gameutil.h"

#include <iterator>
#include <string>
#include <vector>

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
