// Game directories, listing order and the expected mod menu for the whole-run tests.
#include "e2e_game.h"

#include <limits.h>
#include <algorithm>
#include <tuple>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

// Builds throwaway game directories on disk and works out the texts and listings that a run in
// them should give. The two listing filters take their names from listing_order and pass them
// through in_dos_name_order, so the result does not depend on the order in which the directory
// gave them. put_seven_mods and put_game_with_mod lay the start-up files with put_stand_in_game
// before adding mod folders, and the list from put_seven_mods can go straight into menu_screen.
// put_scythe2_game works on plain paths instead of a scratch_dir. The functions share no state
// except the files they write.
std::vector<std::string> in_dos_name_order(std::vector<std::string> names) {
    // Each name as DOS sorts it: the upper-cased part before the last full stop, then the
    // upper-cased extension, then the name's own bytes.
    const auto key = [](const std::string& name) {
        const size_t dot = name.find_last_of('.');
        const std::string upper = upper_case(name);
        // A name without a full stop gets an empty extension, so "alpha" sorts before "alpha.wad".
        if (dot == std::string::npos) return std::make_tuple(upper, std::string(), name);
        // Only the last full stop splits: "map.v1.wad" gives "MAP.V1" and "WAD". The position
        // found in name also fits upper, because upper_case keeps the length.
        return std::make_tuple(upper.substr(0, dot), upper.substr(dot + 1), name);
    };
    // std::sort is not stable. The name's own bytes as the last key settle the order of "Alpha"
    // and "alpha", which are otherwise equal.
    std::sort(names.begin(), names.end(),
              [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return names;
}

std::vector<std::string> listed_among(const std::string& dir,
                                      const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const std::string& name : listing_order(dir)) {
        for (const std::string& want : wanted) {
            // The match is exact, letter case included. A wanted name that the listing lacks is
            // left out, and one given twice in wanted comes out twice.
            if (name == want) found.push_back(name);
        }
    }
    return in_dos_name_order(found);
}

std::string upper_case(std::string text) {
    for (char& c : text) {
        // Only a-z change, whatever the locale; bytes above 0x7f stay as they are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += "[" + word + "]";
    return text;
}

std::vector<std::string> listed_with_extension(const std::string& dir, const std::string& ext) {
    std::vector<std::string> found;
    for (const std::string& name : listing_order(dir)) {
        const std::string upper = upper_case(name);
        // The size test comes first because the subtraction below would wrap for a name shorter
        // than ext. Only the name is upper-cased, so ext must be given in upper case: ".wad" would
        // match nothing.
        if (upper.size() >= ext.size() &&
            upper.compare(upper.size() - ext.size(), ext.size(), ext) == 0) {
            found.push_back(name);
        }
    }
    return in_dos_name_order(found);
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    // After a failure the contents of resolved are not defined, so path itself is returned.
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

std::string c_text(const std::string& rel) {
    std::string text = "C:\\" + rel;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

std::string dos_text(const std::string& host_path) {
    std::string text = host_path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

void put_stand_in_game(const scratch_dir& scratch, const std::string& wad_tool) {
    install_standin(scratch.game, "dehacked.exe");
    install_standin(scratch.game, wad_tool);
    write_file(scratch.at("DOOM2.EXE"), "GAME\n");
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
}

std::vector<std::string> put_seven_mods(const scratch_dir& scratch) {
    const std::vector<std::string> seven = {"alpha", "bravo",   "charlie", "delta",
                                            "echo",  "foxtrot", "golf"};
    put_stand_in_game(scratch);
    for (const std::string& name : seven) {
        make_dir(scratch.at(name));
        write_file(scratch.at(name + "/m.wad"), name + "\n");
    }
    // Read back from the directory, so a folder that the listing does not give is missing here
    // too.
    return listed_among(scratch.game, seven);
}

void put_game_with_mod(const scratch_dir& scratch, const std::string& folder,
                       const std::vector<std::string>& files) {
    put_stand_in_game(scratch);
    make_dir(scratch.at(folder));
    for (const std::string& name : files) write_file(scratch.at(folder + "/" + name), name + "\n");
}

// With seven mods, page 0 shows five entries, "6. Next Page" and the range [1-6]; page 1 starts at
// index 5 and shows two entries, "0. Start over" and [0-2]. page must not be negative, since the
// cast to size_t would make it huge.
std::string menu_screen(const std::vector<std::string>& mods, int page) {
    const size_t page_size = 5;
    const size_t first = static_cast<size_t>(page) * page_size;
    std::string text = "Select a gameplay mod:\n\n";
    if (page > 0) text += "Page " + std::to_string(page + 1) + "\n\n\t0. Start over\n";
    size_t shown = 0;
    for (size_t i = first; i < mods.size() && shown < page_size; ++i) {
        // Numbers restart at 1 on each page, so entry 1 of page 1 is mods[5].
        ++shown;
        // The terminal gets '?' for each control character of a name.
        std::string shown_name = mods[i];
        for (char& c : shown_name) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would turn into '?' as well.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        text += "\t" + std::to_string(shown) + ". " + shown_name + "\n";
    }
    size_t highest = shown;
    // Exactly five mods fill page 0 without a next page: 0 + 5 < 5 is false, and highest stays 5.
    if (first + shown < mods.size()) {
        // The 6 is page_size + 1 written out, so it has to change along with page_size.
        text += "\t6. Next Page\n";
        highest = page_size + 1;
    }
    text += "\nSelect a file:  [" + std::string(page > 0 ? "0" : "1") + "-" +
            std::to_string(highest) + "] ";
    return text;
}

std::string missing_paths(const std::vector<std::string>& paths) {
    std::string missing;
    for (const std::string& path : paths) {
        // The prefix goes before the first missing path only, as in "missing: /a, /b".
        if (!path_exists(path)) missing += (missing.empty() ? "missing: " : ", ") + path;
    }
    return missing;
}

// The deep paths come to 4 * 60 + 3 = 243 and 3 * 100 + 2 = 302 characters before the scratch root
// is added. No single folder name exceeds 100, well within the usual limit of 255 bytes per name.
std::vector<game_place> game_places() {
    return {
        {"under a home folder with blanks", "home/alice smith/My Games/DOOM II collection"},
        {"more than 200 characters deep", std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                                              std::string(60, 'f') + "/" + std::string(60, 'g')},
        {"more than 260 characters deep",
         std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f')},
    };
}

void put_scythe2_game(const std::string& game, const std::string& mod, const std::string& tool,
                      bool link) {
    std::error_code ec;
    std::filesystem::create_directories(game + "/" + mod, ec);
    // ADD_FAILURE marks the test as failed but does not stop it, so the steps below still run.
    if (ec) ADD_FAILURE() << "cannot make " << game << "/" << mod << ": " << ec.message();
    write_file(game + "/DOOM2.EXE", "GAME\n");
    write_file(game + "/DOOM2.WAD", "IWAD\n");
    for (const std::string name : {"dehacked.exe", "deusf.exe"}) {
        const std::string path = game + "/" + name;
        if (link) {
            make_symlink(tool, path);
        } else {
            // Overwriting lets a second call on the same folder replace the earlier copy instead
            // of reporting an error.
            std::filesystem::copy_file(tool, path, std::filesystem::copy_options::overwrite_existing, ec);
            // The copy keeps the tool's mode: the stand-in's is executable, the DOS one's not.
            if (ec) ADD_FAILURE() << "cannot copy " << tool << " to " << path << ": " << ec.message();
        }
    }
    for (const std::string name : {"scythe2.deh", "scythe2.wad", "sc2bonus.wad"}) {
        write_file(game + "/" + mod + "/" + name, name + "\n");
    }
}

std::string deutex_default_main_wad() {
    for (const char* name : {"doom.wad", "doom2.wad", "plutonia.wad", "tnt.wad", "freedoom.wad",
                             "freedm.wad", "blasphem.wad", "heretic.wad", "hexen.wad",
                             "strife1.wad", "doompres.wad", "doom1.wad", "heretic1.wad",
                             "strife0.wad", "hacx.wad", "chex3.wad"}) {
        const std::string path = std::string("/usr/share/games/doom/") + name;
        // The first hit wins, so the order of the names decides: with both doom2.wad and tnt.wad
        // present, doom2.wad is returned.
        if (path_exists(path)) return path;
    }
    return "";
}
