// DOS names resolved to host paths on a POSIX host.
#include "hostpath-posix.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dosname.h"
#include "owners-posix.h"

// Turns DOS names, whose separators may be '\' or '/' and whose letter case does not count, into
// paths the OS can open. host_word_path first refuses words that leave drive C:, then hands the
// rest to host_path, which walks the parts from left to right and asks host_find_entry how each is
// spelled on disk. That tries the exact name before falling back on the listing in
// host_match_entries. Nothing is cached between calls, so each look-up sees the folder as it is
// then.
std::string host_join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string host_folder_or_here(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

bool host_match_entries(const std::string& folder, const std::vector<std::string>& names,
                        std::vector<std::string>* found) {
    found->assign(names.size(), std::string());
    const unique_dir dir(opendir(host_folder_or_here(folder).c_str()));
    if (!dir) return false;
    std::vector<bool> exact(names.size(), false);
    while (struct dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const size_t length = std::strlen(name);
        for (size_t i = 0; i < names.size(); ++i) {
            if (exact[i] || length != names[i].size() || !dos_same_text_ignoring_case(name, names[i])) {
                continue;
            }
            exact[i] = names[i] == name;
            std::string& best = (*found)[i];
            // An exact match replaces an earlier pick and ends the search for that name. For
            // "a.wad", "A.WAD" beats "A.wad" since 'W' sorts before 'w', but "a.wad" itself beats
            // both.
            if (exact[i] || best.empty() || best > name) best = name;
        }
    }
    return true;
}

bool host_find_entry(const std::string& folder, const std::string& name, std::string* found) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as an entry.
    if (lstat(host_join(folder, name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    std::vector<std::string> matches;
    if (!host_match_entries(folder, {name}, &matches) || matches[0].empty()) return false;
    *found = matches[0];
    return true;
}

std::string host_path(const std::string& name) {
    std::string path = !name.empty() && dos_is_separator(name[0]) ? "/" : "";
    bool resolving = true;
    for (std::string text : dos_path_parts(name)) {
        // Below a missing part there is nothing to look up. With only MOD on disk, "mod\new\a.wad"
        // becomes "MOD/new/a.wad".
        if (resolving && text != "." && text != "..") {
            std::string found;
            if (host_find_entry(path, text, &found)) text = found;
            else resolving = false;
        }
        path = host_join(path, text);
    }
    // A trailing separator still asks for a folder.
    if (!name.empty() && dos_is_separator(name.back()) && !path.empty() && path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string host_as_written(const std::string& name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool host_word_path(const std::string& word, std::string* host, std::string* why) {
    const char drive = dos_drive_letter(word);
    std::string from_c;
    if (!dos_path_on_drive_c(word, &from_c)) {
        if (why != nullptr) {
            *why = drive != 0 && drive != 'C' && drive != 'c'
                       ? word + " is on drive " + std::string(1, drive) +
                             ":, and only the game directory, drive C:, is here"
                       : word + " leads out of the game directory, drive C:";
        }
        return false;
    }
    // A relative word without a drive stays relative; from_c served only to check that it does not
    // climb out.
    if (drive == 0 && (word.empty() || !dos_is_separator(word[0]))) {
        *host = host_path(word);
        return true;
    }
    std::vector<char> cwd(4096);
    // ERANGE means the buffer is too small, so it doubles, 4096 to 8192 and on; other errors end
    // the attempt.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            if (why != nullptr) *why = "cannot tell the game directory: " + std::string(std::strerror(errno));
            return false;
        }
        cwd.resize(cwd.size() * 2);
    }
    // Resolved from the current folder, which is C:'s root; an empty from_c means that root
    // itself.
    const std::string inside = from_c.empty() ? std::string() : host_path(from_c);
    *host = inside.empty() ? std::string(cwd.data()) : host_join(cwd.data(), inside);
    // A game directory deeper than the OS takes in one path: the program starts in the
    // game directory, so the path from there names the same file.
    if (host->size() + 1 >= PATH_MAX) *host = inside.empty() ? std::string(".") : inside;
    // A closing separator still asks for a folder, as it does in a relative word.
    if (!inside.empty() && dos_is_separator(word.back()) && host->back() != '/') *host += '/';
    return true;
}
