// Path texts and the checks on the names a step hands to its tools.
#include "pathtext.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dosname.h"
#include "platform.h"

namespace {

constexpr size_t MAX_OUT_NAME = 8;

// Whether the text holds a character that would change what a command line does, or that
// cannot stand in a DOS name.
bool holds_unsafe_char(const std::string& text) {
    for (char c : text) {
        if (dos_line_unsafe(c)) return true;
    }
    return false;
}

bool needs_quotes(const std::string& text) {
    return text.find_first_of(std::string(" ") + platform_word_breakers()) != std::string::npos;
}

}  // namespace

path_text make_path_text(const char* entry, bool in_dosbox) {
    path_text result{entry, 0, ""};
    if (holds_unsafe_char(entry) || dos_leads_outside(entry)) {
        result.refused = entry;
        return result;
    }
    // A listed entry always lies in the game directory: behind ".\\" a first part such as
    // "C:" is a folder's name, never a drive.
    std::string absolute;
    const std::string relative = std::string(".\\") + entry;
    // Inside DOSBox the game directory is drive C:, whatever the host calls it.
    bool formed = false;
    if (in_dosbox) {
        std::string from_c;
        formed = dos_path_on_drive_c(relative, &from_c);
        absolute = "C:/" + from_c;
    } else {
        formed = platform_absolute_path(relative.c_str(), &absolute);
    }
    if (formed && absolute.size() <= MAX_PATH_TEXT) {
        result.resolved_length = absolute.size();
        std::string dos_path = absolute;
        for (char& c : dos_path) {
            if (c == '/') c = '\\';
        }
        // The listed name is fine, so a fault lies in the game directory's own path (on a
        // host where it is part of the path text): cmd would read such a character itself.
        if (holds_unsafe_char(dos_path)) {
            result.refused = absolute;
            return result;
        }
        result.text = dos_path;
    } else if (!result.text.empty() && (result.text[0] == '-' || result.text[0] == '/')) {
        // Unresolved, the listed entry itself goes on the line, and a tool would read one
        // that starts like this as an option instead of a file.
        result.refused = entry;
        return result;
    }
    if (needs_quotes(result.text)) result.text = '"' + result.text + '"';
    return result;
}

namespace {

void report_case_twins(const std::string& a, const std::string& b) {
    std::fprintf(stderr,
                 "Error: The files %s and %s differ only in letter case; DOS takes them for "
                 "one file.\n",
                 printable(a.c_str()).c_str(), printable(b.c_str()).c_str());
}

void report_unputtable(const path_text& text) {
    std::fprintf(stderr, "Error: The name %s cannot be put on a command line.\n",
                 printable(text.refused.c_str()).c_str());
}

// Makes the path texts of a whole list; false, with a message, when one cannot be carried.
bool make_path_texts(const file_list* files, std::vector<path_text>* texts, bool in_dosbox) {
    std::vector<std::string> names;
    for (const file_list* node = files; node != nullptr && node->name; node = node->next) {
        names.push_back(*node->name);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        texts->push_back(make_path_text(names[i].c_str(), in_dosbox));
        if (!texts->back().refused.empty()) {
            report_unputtable(texts->back());
            return false;
        }
    }
    return true;
}

// The host entries of an entry's folder that DOS would take for the entry's own name: the
// scan lists "FOLDER\NAME" in upper case, so a.wad and A.WAD give the same entry.
std::vector<std::string> case_variants(const std::string& entry) {
    const size_t cut = entry.find_last_of('\\');
    const std::string folder = cut == std::string::npos ? "." : entry.substr(0, cut);
    const std::string prefix = cut == std::string::npos ? "" : entry.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
    std::vector<std::string> found;
    const platform_dir_owner dir(platform_open_dir(folder.c_str()));
    std::string host;
    while (dir && platform_read_dir(dir.get(), &host)) {
        if (dos_same_text_ignoring_case(host, name)) found.push_back(prefix + host);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Refuses a list that holds one DOS name twice: one file would be used twice and the other
// never. Entries are compared without regard to case, as DOS compares them.
bool check_one_file_per_name(const file_list* files) {
    // Each entry with its name as DOS reads it, sorted so that equal names lie side by side.
    std::vector<std::pair<std::string, std::string>> names;
    for (const file_list* node = files; node != nullptr && node->name; node = node->next) {
        names.emplace_back(dos_upper(*node->name), *node->name);
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); ++i) {
        if (names[i].first != names[i - 1].first) continue;
        std::vector<std::string> hosts = case_variants(names[i].second);
        while (hosts.size() < 2) hosts.push_back(names[i].second);
        report_case_twins(hosts[0], hosts[1]);
        return false;
    }
    return true;
}

// Refuses FIFOs, devices and sockets: a tool would wait on them forever or read a stream
// that is no file. Folders are left to the copy and the tools, which report them.
bool check_no_special_files(const file_list* files) {
    for (const file_list* node = files; node != nullptr && node->name; node = node->next) {
        if (platform_is_special_file(node->name->c_str())) {
            std::fprintf(stderr, "Error: %s is a FIFO, a device or a socket, not a file.\n",
                         printable(node->name->c_str()).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool make_host_path_text(const char* entry, path_text* text) {
    *text = make_path_text(entry, false);
    if (text->refused.empty()) return true;
    report_unputtable(*text);
    return false;
}

bool check_step_files(const file_list* files, std::vector<path_text>* texts, bool in_dosbox) {
    return make_path_texts(files, texts, in_dosbox) && check_one_file_per_name(files) &&
           check_no_special_files(files);
}

bool check_no_case_twin(const char* name) {
    const std::vector<std::string> hosts = case_variants(name);
    // Names that lead to one file (a lower-case link to the upper-case file) are no twins:
    // whichever DOS takes, it gets the same file.
    for (size_t i = 1; i < hosts.size(); ++i) {
        if (platform_same_file(hosts[0].c_str(), hosts[i].c_str())) continue;
        report_case_twins(hosts[0], hosts[i]);
        return false;
    }
    return true;
}

bool is_valid_out_name(const char* out_name) {
    const std::string name(out_name);
    if (name.empty() || name.size() > MAX_OUT_NAME) return false;
    if (name.find_first_of("./\\") != std::string::npos) return false;
    return !holds_unsafe_char(name) && !needs_quotes(name);
}

