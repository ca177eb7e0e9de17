// File lists, the folder scan and the mod search's count of one folder.
#include "filelist.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dosname.h"
#include "platform.h"

// Exhausted memory shows as std::bad_alloc. Each function here catches it before it leaves
// the file and answers as for its own failure, after report_out_of_memory's line where the
// answer alone would not tell.

void report_out_of_memory() {
    std::fprintf(stderr, "Error: Out of memory when building internal file structures.\n");
}

file_list* create_file_list() { return new (std::nothrow) file_list(); }

void add_file(file_list* list, const char* name) {
    if (list == nullptr || name == nullptr) return;
    try {
        if (!list->name) {
            list->name.emplace(name);
            return;
        }
        file_list* node = new file_list();
        try {
            node->name.emplace(name);
        } catch (const std::bad_alloc&) {
            delete node;
            throw;
        }
        file_list* last = list;
        while (last->next != nullptr) last = last->next;
        last->next = node;
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
    }
}

void destroy(file_list* list) {
    // A loop, not recursion: a long list must not use one stack frame per node.
    while (list != nullptr) {
        file_list* next = list->next;
        delete list;
        list = next;
    }
}

namespace {

// The scan's match: the upper-cased name has at least 4 characters and ends in ext exactly.
bool has_extension(std::string* entry, const std::string& ext) {
    *entry = dos_upper(std::move(*entry));
    if (entry->size() < 4 || entry->size() < ext.size()) return false;
    return entry->compare(entry->size() - ext.size(), ext.size(), ext) == 0;
}

bool holds_backslash(const std::string& name) { return name.find('\\') != std::string::npos; }

// An open listing, closed however the scan ends.
struct dir_release {
    void operator()(platform_dir* dir) const { platform_close_dir(dir); }
};
using dir_owner = std::unique_ptr<platform_dir, dir_release>;

// find_files' scan of an open listing: count holds the matches counted so far.
void scan_folder(dir_owner dir, const char* folder, const std::string& extension,
                 file_list* list, int* count) {
    const bool bare = std::string(folder) == ".";
    std::string entry;
    std::string upper;
    // The matches and the skipped names as listed, each sorted once the whole folder has
    // been read.
    std::vector<std::string> matches;
    std::vector<std::string> skipped;
    while (platform_read_dir(dir.get(), &entry)) {
        if (entry == "." || entry == "..") continue;
        upper = entry;
        if (!has_extension(&upper, extension)) continue;
        if (holds_backslash(entry)) {
            skipped.push_back(entry);
            continue;
        }
        if (list != nullptr) matches.push_back(entry);
        ++*count;
    }
    dir.reset();
    std::sort(skipped.begin(), skipped.end(), comes_first_in_name_order);
    for (const std::string& name : skipped) report_skipped_name(folder, name);
    std::sort(matches.begin(), matches.end(), comes_first_in_name_order);
    std::string path;
    for (const std::string& match : matches) {
        upper = match;
        has_extension(&upper, extension);
        path = bare ? upper : std::string(folder) + '\\' + upper;
        add_file(list, path.c_str());
    }
}

// count_mod_files' count of an open listing.
void count_in_folder(dir_owner dir, const char* entry, int* patches, int* wads) {
    // Skipped names wait until the folder is judged: a mod's are reported by the scan of its
    // pack, should it be chosen, so that each is reported once in a run.
    std::vector<std::string> skipped_patches;
    std::vector<std::string> skipped_wads;
    std::string name;
    std::string upper;
    while (platform_read_dir(dir.get(), &name)) {
        if (name == "." || name == "..") continue;
        upper = name;
        if (has_extension(&upper, ".DEH")) {
            if (holds_backslash(name)) skipped_patches.push_back(name);
            else ++*patches;
        } else if (has_extension(&upper, ".WAD")) {
            if (holds_backslash(name)) skipped_wads.push_back(name);
            else ++*wads;
        }
    }
    dir.reset();
    if (*patches > 0 || *wads > 0) return;
    // Reported in name order, as the scans report them.
    std::sort(skipped_patches.begin(), skipped_patches.end(), comes_first_in_name_order);
    for (const std::string& skipped : skipped_patches) report_skipped_name(entry, skipped);
    std::sort(skipped_wads.begin(), skipped_wads.end(), comes_first_in_name_order);
    for (const std::string& skipped : skipped_wads) report_skipped_name(entry, skipped);
}

}  // namespace

std::string printable(const char* name) {
    return dos_shown_text(name);
}

void report_skipped_name(const char* folder, const std::string& entry) {
    const std::string where =
        std::string(folder) == "." ? std::string() : " in " + printable(folder);
    std::fprintf(stderr,
                 "Skipped %s%s: a name holding a backslash cannot be read as a DOS name.\n",
                 printable(entry.c_str()).c_str(), where.c_str());
}

bool comes_first_in_name_order(std::string_view a, std::string_view b) {
    return dos_comes_first_in_name_order(a, b);
}

int find_files(const char* folder, const char* ext, file_list* list) {
    if (folder == nullptr || ext == nullptr) return 0;
    dir_owner dir(platform_open_dir(folder));
    if (dir == nullptr) return 0;
    int count = 0;
    try {
        scan_folder(std::move(dir), folder, ext, list, &count);
    } catch (const std::bad_alloc&) {
        // The list keeps what was added; the count what was counted.
        report_out_of_memory();
    }
    return count;
}

bool count_mod_files(const char* entry, int* patches, int* wads) {
    if (entry == nullptr || patches == nullptr || wads == nullptr) return false;
    dir_owner dir(platform_open_listed_dir(entry));
    if (dir == nullptr) return false;
    *patches = 0;
    *wads = 0;
    try {
        count_in_folder(std::move(dir), entry, patches, wads);
    } catch (const std::bad_alloc&) {
        // A folder that cannot be judged is left out of the menu, as one that is no folder.
        report_out_of_memory();
        return false;
    }
    return true;
}
