// The lines after a fixed message that name the cause and the way out.
#include "hints.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dosname.h"
#include "filelist.h"
#include "fileutil.h"
#include "gameutil.h"
#include "platform.h"

namespace {

// Changes the bytes a to z and no others, whatever the locale, so the length stays the same;
// has_ext's result can therefore be used to cut the original name by position.
std::string upper_cased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Whether the name ends in ext (".ZIP"), in any letter case, with something before it.
bool has_ext(const std::string& name, const char* ext) {
    const std::string upper = upper_cased(name);
    const std::string wanted(ext);
    // The size test is strict, so a file named just ".ZIP" does not match, while "a.zip" does. It
    // also keeps the subtraction in compare from going below zero.
    return upper.size() > wanted.size() &&
           upper.compare(upper.size() - wanted.size(), wanted.size(), wanted) == 0;
}

bool holds_backslash(const std::string& name) { return name.find('\\') != std::string::npos; }

// One entry of a listing, with whether the listing leaves open that it is a folder.
struct listed_entry {
    std::string name;
    // False lets a caller spare the attempt to open the entry. True proves nothing: whether it is
    // a folder is settled by list_folder's answer.
    bool may_be_folder;
};

// The entries of a folder in DOS name order, "." and ".." left out; opened by its listed
// name when listed is set (an entry of the current directory), else as a DOS name. False
// when it cannot be opened.
bool list_folder(const std::string& folder, bool listed, std::vector<listed_entry>* entries) {
    // Names taken from a listing must go through platform_open_listed_dir, which takes them as the
    // host spells them; a path joined with a backslash, as hint_at_hidden_mods builds for the
    // second level, must go through platform_open_dir.
    platform_dir* dir =
        listed ? platform_open_listed_dir(folder.c_str()) : platform_open_dir(folder.c_str());
    if (dir == nullptr) return false;
    std::string name;
    bool may_be_folder = true;
    while (platform_read_dir(dir, &name, &may_be_folder)) {
        if (name == "." || name == "..") continue;
        // Entries are appended and the vector is not cleared first, so callers pass a fresh one
        // for each folder.
        entries->push_back({name, may_be_folder});
    }
    platform_close_dir(dir);
    // The hints print in the order of this vector, so sorting keeps their lines and lists the same
    // however the file system orders the folder.
    std::sort(entries->begin(), entries->end(), [](const listed_entry& a, const listed_entry& b) {
        return comes_first_in_name_order(a.name, b.name);
    });
    return true;
}

// Whether a folder holds a .DEH or .WAD entry that the mod search would count.
bool holds_mod_files(const std::vector<listed_entry>& entries) {
    for (const listed_entry& entry : entries) {
        // count_mod_files does not count such a name either, so a folder holding nothing else must
        // not pass for a mod here.
        if (holds_backslash(entry.name)) continue;
        // has_ext wants something before the extension, but the mod search also counts a file
        // named exactly ".DEH" or ".WAD", which has the four characters it asks for. The two
        // equality tests close that gap.
        if (has_ext(entry.name, ".DEH") || has_ext(entry.name, ".WAD") ||
            upper_cased(entry.name) == ".DEH" || upper_cased(entry.name) == ".WAD") {
            return true;
        }
    }
    return false;
}

// The current directory as the host names it, for a line that says where ZELK looked.
std::string current_dir_text() {
    // The error_code form reports failure without throwing; the fallback words then fit the same
    // place in the sentence, "ZELK looked in the current directory and found ...".
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return "the current directory";
    return printable(here.string().c_str());
}

// The entry of the current directory that a tool name matches, when it is listed and leads
// to no file: a link whose target is gone. Empty otherwise, also when the directory cannot
// be listed.
std::string dangling_entry(const std::string& name) {
    std::vector<listed_entry> entries;
    if (!list_folder(".", true, &entries)) return "";
    std::string found;
    for (const listed_entry& entry : entries) {
        if (!platform_same_text_ignoring_case(entry.name, name)) continue;
        // Several entries can differ in letter case alone. The exact spelling wins wherever it
        // stands in the listing; without one, the lowest by byte value is kept, so DEUTEX.EXE is
        // taken before Deutex.exe.
        if (entry.name == name || found.empty() || (found != name && entry.name < found)) {
            found = entry.name;
        }
    }
    // The name came from the listing, so a failed probe means that the entry is there but leads
    // nowhere. The probe uses the entry's own spelling, not the one asked for.
    if (found.empty() || does_file_exist(found.c_str())) return "";
    return found;
}

// A name as a shell word of a command the user can type: quoted unless it is plain.
std::string shell_word(const std::string& name) {
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
        // One byte outside the plain set quotes the whole word: "my mod.zip" gets quotes because
        // of its space, "mod-1.zip" stays bare.
        if (!plain) return '"' + name + '"';
    }
    return name;
}

// Names joined for a line: "a", "a and b", "a, b and c".
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is the one with i + 1 equal to the size: of three names, the second
        // follows ", " and the third " and ". A single name gets no separator.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += printable(names[i].c_str());
    }
    return text;
}

}  // namespace

void hint_at_help() {
    std::fprintf(stderr,
                 "ZELK takes only -c or -create, in any letter case; zelk --help shows what "
                 "they do.\n");
}

// Looks for dangling links first, since "found none there" would mislead a user who sees the entry
// in the directory. One line is printed: for the links if there are any, else for the missing
// tools.
void hint_at_missing_tool(const std::vector<std::string>& names, bool wad_tool) {
    const std::string here = current_dir_text();
    std::vector<std::string> dangling;
    for (const std::string& name : names) {
        const std::string entry = dangling_entry(name);
        if (!entry.empty()) dangling.push_back(entry);
    }
    if (!dangling.empty()) {
        const bool one = dangling.size() == 1;
        std::string way_out = "point it at DeHackEd";
        if (wad_tool) {
            // DeuTex goes in under the name deutex.exe has here, so that it has no twin.
            std::string deutex = "deutex.exe";
            // If the link here is spelled DEUTEX.EXE, the suggested ln -sf replaces that very
            // entry; with the default spelling it would add deutex.exe beside it on a file system
            // that tells case apart.
            for (const std::string& entry : dangling) {
                if (platform_same_text_ignoring_case(entry, deutex)) deutex = entry;
            }
            way_out = std::string(one ? "point it" : "point one") +
                      " at the WAD tool; on Linux, Debian's DeuTex serves: ln -sf "
                      "/usr/games/deutex " + shell_word(deutex);
        }
        // With wad_tool the line ends in a command to be typed, so it gets no full stop, which
        // could be copied as part of the file name.
        std::fprintf(stderr, "%s in %s %s, to no file: %s%s\n", joined_names(dangling).c_str(),
                     here.c_str(), one ? "is a dangling link" : "are dangling links",
                     way_out.c_str(), wad_tool ? "" : ".");
        return;
    }
    if (wad_tool) {
        std::fprintf(stderr,
                     "ZELK looked in %s and found neither deusf.exe nor deutex.exe there: run "
                     "ZELK in the game directory; on Linux, Debian's DeuTex serves as deutex.exe: "
                     "ln -s /usr/games/deutex deutex.exe\n",
                     here.c_str());
        return;
    }
    std::fprintf(stderr,
                 "ZELK looked in %s and found no dehacked.exe there: run ZELK in the game "
                 "directory, beside the game and its tools.\n",
                 here.c_str());
}

// Prints nothing unless a main WAD is present. The entries are in the order of GAME_FILE_NAMES,
// and an empty one or a vector that is too short counts as missing.
void hint_at_missing_executable(const std::vector<std::string>& game_files) {
    // The main WADs as they lie here: DOOM.WAD, DOOM2.WAD (index 2 and 4 of the game files).
    const auto here = [&game_files](size_t i) {
        return i < game_files.size() && !game_files[i].empty() &&
               does_file_exist(game_files[i].c_str());
    };
    const bool doom = here(2);
    const bool doom2 = here(4);
    if (!doom && !doom2) return;
    const char* what = "ZELK patches the DOS game's executable, so put";
    if (doom && doom2) {
        std::fprintf(stderr,
                     "%s and %s are here, but neither DOOM.EXE nor DOOM2.EXE: %s the game's "
                     "DOOM.EXE or DOOM2.EXE beside its WAD.\n",
                     printable(game_files[2].c_str()).c_str(),
                     printable(game_files[4].c_str()).c_str(), what);
        return;
    }
    // Exactly one WAD is here by now, so doom alone decides: with just DOOM2.WAD present, index 4
    // and DOOM2.EXE are used.
    const std::string& wad = game_files[doom ? 2 : 4];
    const char* exe = doom ? "DOOM.EXE" : "DOOM2.EXE";
    std::fprintf(stderr, "%s is here but %s is not: %s %s beside it.\n",
                 printable(wad.c_str()).c_str(), exe, what, exe);
}

// Looks two levels down from the current directory for mods that the search passes over: archives
// still packed, and folders whose mod files lie one folder too deep.
void hint_at_hidden_mods() {
    std::vector<listed_entry> entries;
    if (!list_folder(".", true, &entries)) return;
    for (const listed_entry& entry : entries) {
        const std::string& name = entry.name;
        if (platform_same_text_ignoring_case(name, ZELK_DIR) || holds_backslash(name)) continue;
        std::vector<listed_entry> inside;
        // An entry that opens as a folder is never taken for an archive, even if its name ends in
        // .ZIP.
        if (!entry.may_be_folder || !list_folder(name, true, &inside)) {
            if (!has_ext(name, ".ZIP")) continue;
            // has_ext has matched four characters with something before them, so the folder name
            // cannot be empty: "mymod.zip" gives "mymod".
            const std::string folder = name.substr(0, name.size() - 4);
            std::fprintf(stderr,
                         "%s is an archive, and ZELK finds mods only in folders; unpack it into "
                         "a mod folder of its own with: unzip %s -d %s\n",
                         printable(name.c_str()).c_str(), printable(shell_word(name).c_str()).c_str(),
                         printable(shell_word(folder).c_str()).c_str());
            continue;
        }
        // The mod search finds this folder by itself, so its subfolders need no hint.
        if (holds_mod_files(inside)) continue;
        for (const listed_entry& inner : inside) {
            // The inner name becomes part of a DOS path below, where a backslash of its own would
            // be read as a separator.
            if (!inner.may_be_folder || holds_backslash(inner.name)) continue;
            std::vector<listed_entry> deeper;
            if (!list_folder(name + '\\' + inner.name, false, &deeper)) continue;
            if (!holds_mod_files(deeper)) continue;
            std::fprintf(stderr,
                         "%s holds no .DEH or .WAD files itself, but its folder %s does: move the "
                         "files of %s up into %s.\n",
                         printable(name.c_str()).c_str(), printable(inner.name.c_str()).c_str(),
                         printable(inner.name.c_str()).c_str(), printable(name.c_str()).c_str());
        }
    }
}

// Sorts the mod's files into three groups by extension and prints them as one line on stderr, or
// nothing when all groups are empty. Names within a group keep list_folder's order.
void report_unused_files(const char* mod) {
    if (mod == nullptr) return;
    std::vector<listed_entry> entries;
    if (!list_folder(mod, true, &entries)) return;
    std::vector<std::string> patches;
    std::vector<std::string> archives;
    std::vector<std::string> packages;
    for (const listed_entry& entry : entries) {
        const std::string& name = entry.name;
        if (has_ext(name, ".BEX")) {
            patches.push_back(name);
        } else if (has_ext(name, ".ZIP") || has_ext(name, ".7Z") || has_ext(name, ".RAR")) {
            archives.push_back(name);
        } else if (has_ext(name, ".PK3") || has_ext(name, ".PK7")) {
            packages.push_back(name);
        }
    }
    std::vector<std::string> parts;
    if (!patches.empty()) {
        parts.push_back(joined_names(patches) +
                        (patches.size() == 1
                             ? " (DeHackEd reads only .DEH patches; a BEX patch needs a "
                               "Boom-compatible port)"
                             : " (DeHackEd reads only .DEH patches; BEX patches need a "
                               "Boom-compatible port)"));
    }
    if (!archives.empty()) {
        parts.push_back(joined_names(archives) +
                        (archives.size() == 1
                             ? " (an archive: unpack it into a mod folder of its own)"
                             : " (archives: unpack each into a mod folder of its own)"));
    }
    if (!packages.empty()) {
        parts.push_back(joined_names(packages) +
                        (packages.size() == 1
                             ? " (a source port's package, which DOS DOOM cannot load)"
                             : " (source ports' packages, which DOS DOOM cannot load)"));
    }
    if (parts.empty()) return;
    std::string line = "Files of " + printable(mod) + " that ZELK does not use: ";
    // With a BEX patch and an archive, the line reads "...: a.bex (...); b.zip (...)", the groups
    // set apart by semicolons because the names inside them already use commas.
    for (size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? "; " : "") + parts[i];
    std::fprintf(stderr, "%s.\n", line.c_str());
}

// Success goes to stdout and names the files made; a failure goes to stderr and names the failed
// steps. With no failure and no step run, nothing is printed.
void report_default_outputs(bool patches, bool patch_failed, bool wads, bool wad_failed) {
    const std::string exe = "ZELKMOD.EXE";
    const std::string wad = "ZELKMOD.WAD";
    if (!patch_failed && !wad_failed) {
        std::vector<std::string> made;
        if (patches) made.push_back(exe);
        if (wads) made.push_back(wad);
        if (made.empty()) return;
        std::printf("\n\nZELK: Created %s in the %s subdirectory.\n", joined_names(made).c_str(),
                    ZELK_DIR);
        return;
    }
    std::vector<std::string> causes;
    if (patch_failed) causes.push_back("the patch step failed and did not make " + exe);
    if (wad_failed) causes.push_back("the WAD step failed and did not make " + wad);
    // At least one step failed here, so causes[0] exists. Both causes begin with "the": the first
    // is capitalised to open the sentence, the second stays as it is after ", and ".
    std::string line = causes[0];
    line[0] = 'T';
    if (causes.size() > 1) line += ", and " + causes[1];
    // Adds what is still usable when one step failed and the other took part. With patch_failed
    // and wads set, the line ends by saying that the folder holds ZELKMOD.WAD; when both failed,
    // it is left out.
    if (patch_failed != wad_failed && (patch_failed ? wads : patches)) {
        line += "; " + std::string(ZELK_DIR) + " now holds " + (patch_failed ? wad : exe) +
                " from this run";
    }
    std::fprintf(stderr, "%s.\n", line.c_str());
}
