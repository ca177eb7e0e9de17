// File lists, the folder scan, the console menus, the command runner and the file probe.
#include "fileutil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform.h"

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
        std::fprintf(stderr, "Error: Out of memory when building internal file structures.\n");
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

unsigned char upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A')
                                : static_cast<unsigned char>(c);
}

// The scan's match: the upper-cased name has at least 4 characters and ends in ext exactly.
bool has_extension(std::string* entry, const std::string& ext) {
    for (char& c : *entry) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (entry->size() < 4 || entry->size() < ext.size()) return false;
    return entry->compare(entry->size() - ext.size(), ext.size(), ext) == 0;
}

bool holds_backslash(const std::string& name) { return name.find('\\') != std::string::npos; }

// Below 0 when a comes first with a-z upper-cased, above 0 when b does, 0 when equal that way;
// a text that is the start of the other comes first.
int compare_upper_cased(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = upper_char(a[i]);
        const unsigned char y = upper_char(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string printable(const char* name) {
    std::string shown(name);
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return shown;
}

void report_skipped_name(const char* folder, const std::string& entry) {
    const std::string where =
        std::string(folder) == "." ? std::string() : " in " + printable(folder);
    std::fprintf(stderr,
                 "Skipped %s%s: a name holding a backslash cannot be read as a DOS name.\n",
                 printable(entry.c_str()).c_str(), where.c_str());
}

bool comes_first_in_name_order(const std::string& a, const std::string& b) {
    // The name before the last full stop first, then the extension, as DOS keeps them apart:
    // so A.WAD comes before A-B.WAD although '-' is below '.'.
    const size_t a_dot = std::min(a.rfind('.'), a.size());
    const size_t b_dot = std::min(b.rfind('.'), b.size());
    const int names = compare_upper_cased(a.substr(0, a_dot), b.substr(0, b_dot));
    if (names != 0) return names < 0;
    const int extensions = compare_upper_cased(a.substr(a_dot), b.substr(b_dot));
    if (extensions != 0) return extensions < 0;
    return a < b;
}

int find_files(const char* folder, const char* ext, file_list* list) {
    if (folder == nullptr || ext == nullptr) return 0;
    const std::string extension(ext);
    const bool bare = std::string(folder) == ".";
    platform_dir* dir = platform_open_dir(folder);
    if (dir == nullptr) return 0;
    int count = 0;
    std::string entry;
    std::string upper;
    // The matches and the skipped names as listed, each sorted once the whole folder has
    // been read.
    std::vector<std::string> matches;
    std::vector<std::string> skipped;
    while (platform_read_dir(dir, &entry)) {
        if (entry == "." || entry == "..") continue;
        upper = entry;
        if (!has_extension(&upper, extension)) continue;
        if (holds_backslash(entry)) {
            skipped.push_back(entry);
            continue;
        }
        if (list != nullptr) matches.push_back(entry);
        ++count;
    }
    platform_close_dir(dir);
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
    return count;
}

bool count_mod_files(const char* entry, int* patches, int* wads) {
    if (entry == nullptr || patches == nullptr || wads == nullptr) return false;
    platform_dir* dir = platform_open_listed_dir(entry);
    if (dir == nullptr) return false;
    *patches = 0;
    *wads = 0;
    // Skipped names wait until the folder is judged: a mod's are reported by the scan of its
    // pack, should it be chosen, so that each is reported once in a run.
    std::vector<std::string> skipped_patches;
    std::vector<std::string> skipped_wads;
    std::string name;
    std::string upper;
    while (platform_read_dir(dir, &name)) {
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
    platform_close_dir(dir);
    if (*patches > 0 || *wads > 0) return true;
    // Reported in name order, as the scans report them.
    std::sort(skipped_patches.begin(), skipped_patches.end(), comes_first_in_name_order);
    for (const std::string& skipped : skipped_patches) report_skipped_name(entry, skipped);
    std::sort(skipped_wads.begin(), skipped_wads.end(), comes_first_in_name_order);
    for (const std::string& skipped : skipped_wads) report_skipped_name(entry, skipped);
    return true;
}

int word_to_number(const char* word) {
    char* end = nullptr;
    long long value = std::strtoll(word, &end, 10);
    if (end == word) return 0;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int choose_number(const char* prompt, int max_tries, int lowest, int highest, bool show_range) {
    int tries = 0;
    for (;;) {
        if (prompt != nullptr) std::printf("%s ", prompt);
        if (show_range) std::printf("[%d-%d] ", lowest, highest);
        std::fflush(stdout);
        // One white-space-delimited word of at most 32 characters per attempt; the rest of
        // the input stays unread for the next attempt.
        char word[33];
        if (std::scanf("%32s", word) != 1) return -1;
        const int number = word_to_number(word);
        if (number < lowest || number > highest) {
            std::printf("Error: Selection must be between %d and %d.\n", lowest, highest);
        } else {
            return number;
        }
        ++tries;
        if (max_tries > 0 && tries >= max_tries) return -1;
    }
}

file_list* choose_option(file_list* list, const char* title, const char* prompt, int page_size) {
    if (list == nullptr) return nullptr;
    if (page_size < 1) page_size = 1;
    std::vector<file_list*> page(static_cast<size_t>(page_size) + 1, nullptr);
    int page_number = 0;
    file_list* cursor = list;
    for (;;) {
        clear_screen();
        std::printf("%s\n", title != nullptr ? title : "Select a DeHackEd file:\n");
        const int lowest = page_number == 0 ? 1 : 0;
        if (page_number > 0) {
            std::printf("Page %d\n\n", page_number + 1);
            std::printf("\t0. Start over\n");
        }
        int shown = 0;
        while (cursor != nullptr && shown < page_size) {
            ++shown;
            // The entry stays as listed; only what reaches the terminal is made harmless.
            std::printf("\t%d. %s\n", shown,
                        cursor->name ? printable(cursor->name->c_str()).c_str() : "");
            page[static_cast<size_t>(shown)] = cursor;
            cursor = cursor->next;
        }
        int highest = shown;
        if (cursor != nullptr) {
            std::printf("\t%d. Next Page\n", page_size + 1);
            highest = page_size + 1;
        }
        std::printf("\n");
        const int choice = choose_number(prompt, -1, lowest, highest, true);
        if (choice < lowest || choice > highest) return nullptr;  // input ended
        if (choice == 0) {
            cursor = list;
            page_number = 0;
        } else if (cursor != nullptr && choice == page_size + 1) {
            ++page_number;
        } else {
            return page[static_cast<size_t>(choice)];
        }
    }
}

file_list* choose_file(file_list* list, const char* title, int page_size) {
    return choose_option(list, title, "Select a file: ", page_size);
}

void clear_screen() { platform_run("cls"); }

namespace {

void report_command_status(const char* line, int status) {
    if (status == 0) return;
    std::printf("Error: Command %s failed with error code %d.\n", line, status);
    // The step's own messages follow on stderr: a shared pipe must show them after this.
    std::fflush(stdout);
}

}  // namespace

int run_command(const char* line, platform_session* session) {
    const int status = platform_run(line, session);
    report_command_status(line, status);
    return status;
}

size_t check_commands(const std::vector<std::string>& lines, platform_session* session) {
    const size_t refused = platform_check_lines(session, lines);
    if (refused < lines.size()) report_command_status(lines[refused].c_str(), -1);
    return refused;
}

bool does_file_exist(const char* name) { return name != nullptr && platform_exists(name); }
