// Checks that run one fuzz input through a part of ZELK and compare it with a reference.
#include "fuzz_checks.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "dosname.h"
#include "filelist.h"
#include "menu.h"
#include "messages.h"
#include "owners-posix.h"
#include "platform.h"

namespace {

// ---- Standard input and output of the menu, swapped for in-memory files ----

struct swapped_streams {
    int saved_in = -1;   // the caller's stdin, -1 when it was closed
    int saved_out = -1;  // the caller's stdout, -1 when it was closed
    int out = -1;        // what the menu wrote goes here
};

// A descriptor above 2, so that a closed stdin or stdout is never taken for a new file.
int high_fd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Makes the bytes the menu's standard input and an empty memory file its standard output.
bool swap_streams(const uint8_t* input, size_t size, swapped_streams* streams) {
    std::fflush(stdout);
    const int in = high_fd(memfd_create("zelk-fuzz-in", MFD_CLOEXEC));
    const int out = high_fd(memfd_create("zelk-fuzz-out", MFD_CLOEXEC));
    if (in < 0 || out < 0 || !write_all(in, reinterpret_cast<const char*>(input), size) || lseek(in, 0, SEEK_SET) != 0) {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        return false;
    }
    streams->saved_in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    streams->saved_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    streams->out = out;
    dup2(in, 0);
    dup2(out, 1);
    close(in);
    // Whatever stdio had buffered or remembered of the old stdin is not ours.
    __fpurge(stdin);
    clearerr(stdin);
    return true;
}

// Puts the caller's streams back and returns what was written in between.
std::string restore_streams(swapped_streams* streams) {
    std::fflush(stdout);
    std::string written;
    struct stat st;
    if (fstat(streams->out, &st) == 0 && st.st_size > 0) {
        written.resize(static_cast<size_t>(st.st_size));
        const ssize_t got = pread(streams->out, &written[0], written.size(), 0);
        written.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    close(streams->out);
    if (streams->saved_out >= 0) {
        dup2(streams->saved_out, 1);
        close(streams->saved_out);
    } else {
        close(1);
    }
    if (streams->saved_in >= 0) {
        dup2(streams->saved_in, 0);
        close(streams->saved_in);
    } else {
        close(0);
    }
    __fpurge(stdin);
    clearerr(stdin);
    return written;
}

// ---- Models of the word reader and the number conversion ----

// White space as scanf's %s knows it in the C locale.
bool is_scanf_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words that successive "%32s" reads yield: runs of non-white bytes, each cut into
// pieces of at most 32 bytes. A NUL byte is part of a word, as scanf stores it.
std::vector<std::string> scanf_words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (is_scanf_space(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && word.size() < 32 &&
               !is_scanf_space(static_cast<unsigned char>(text[i]))) {
            word += text[i++];
        }
        words.push_back(word);
    }
    return words;
}

// An optional sign and the digits after it, saturated at the 32-bit limits; 0 when the
// text does not begin that way. The text ends at its first NUL, as a C string does.
int reference_number(const char* text) {
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (text[i] < '0' || text[i] > '9') return 0;
    const long long cap = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(cap, value * 10 + (text[i] - '0'));
    }
    if (negative) return value >= cap ? INT_MIN : static_cast<int>(-value);
    return value >= cap ? INT_MAX : static_cast<int>(value);
}

std::string show(const std::string& bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        }
    }
    return "\"" + shown + "\"";
}

std::string show_words(const std::vector<std::string>& words) {
    std::string shown = "[";
    for (size_t i = 0; i < words.size(); ++i) shown += (i > 0 ? ", " : "") + show(words[i]);
    return shown + "]";
}

// The words still unread on stdin after a menu call, read the way the menu reads them.
std::vector<std::string> unread_words() {
    std::vector<std::string> words;
    char word[33];
    while (std::scanf("%32s", word) == 1) words.push_back(word);
    return words;
}

// A NUL read into a word cuts its C string short, so words are compared up to it.
std::vector<std::string> as_c_strings(std::vector<std::string> words) {
    for (std::string& word : words) word = word.c_str();
    return words;
}

// What the menu's header bytes ask for.
struct menu_setup {
    bool show_range;
    const char* prompt;
    bool no_list;
    int entries;
    int page_size;
    int max_tries;
    int lowest;
    int highest;
};

const size_t menu_header_size = 12;

menu_setup read_menu_setup(const uint8_t* data, size_t size) {
    uint8_t header[menu_header_size] = {};
    std::copy(data, data + std::min(size, menu_header_size), header);
    menu_setup setup;
    setup.show_range = (header[0] & 1) != 0;
    setup.prompt = (header[0] & 2) != 0 ? "Select a file:" : nullptr;
    setup.no_list = (header[0] & 4) != 0;
    setup.entries = 1 + header[1] % 24;
    setup.page_size = 1 + header[2] % 8;
    setup.max_tries = static_cast<int8_t>(header[3]);
    if ((header[0] & 8) != 0) {
        // The whole 32-bit range, to reach the saturated ends.
        uint32_t low = 0;
        uint32_t high = 0;
        for (int i = 0; i < 4; ++i) {
            low |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
            high |= static_cast<uint32_t>(header[8 + i]) << (8 * i);
        }
        setup.lowest = static_cast<int32_t>(low);
        setup.highest = static_cast<int32_t>(high);
    } else {
        setup.lowest = static_cast<int8_t>(header[4]);
        setup.highest = static_cast<int8_t>(header[5]);
    }
    return setup;
}

// choose_number as the model sees it: its result, how many words it takes and what it writes.
struct number_outcome {
    int result;
    size_t taken;
    std::string written;
};

number_outcome model_choose_number(const menu_setup& setup, const std::vector<std::string>& words) {
    number_outcome outcome{-1, 0, ""};
    int attempts = 0;
    for (;;) {
        if (setup.prompt != nullptr) outcome.written += std::string(setup.prompt) + " ";
        if (setup.show_range) {
            outcome.written +=
                "[" + std::to_string(setup.lowest) + "-" + std::to_string(setup.highest) + "] ";
        }
        if (outcome.taken == words.size()) return outcome;
        const int number = reference_number(words[outcome.taken++].c_str());
        if (number >= setup.lowest && number <= setup.highest) {
            outcome.result = number;
            return outcome;
        }
        outcome.written += selection_range(setup.lowest, setup.highest);
        ++attempts;
        if (setup.max_tries > 0 && attempts >= setup.max_tries) return outcome;
    }
}

// choose_option as the model sees it: the index of the chosen entry (-1 for none) and how
// many words it takes.
struct option_outcome {
    int index;
    size_t taken;
};

option_outcome model_choose_option(int entries, int page_size, const std::vector<std::string>& words) {
    option_outcome outcome{-1, 0};
    int first = 0;  // index of the first entry on the page
    for (;;) {
        const int shown = std::min(page_size, entries - first);
        const bool more = first + shown < entries;
        const int lowest = first == 0 ? 1 : 0;
        const int highest = more ? page_size + 1 : shown;
        int number;
        do {
            if (outcome.taken == words.size()) return outcome;
            number = reference_number(words[outcome.taken++].c_str());
        } while (number < lowest || number > highest);
        if (number == 0) {
            first = 0;
        } else if (more && number == page_size + 1) {
            first += page_size;
        } else {
            outcome.index = first + number - 1;
            return outcome;
        }
    }
}

std::vector<std::string> words_from(const std::vector<std::string>& words, size_t taken) {
    return as_c_strings(std::vector<std::string>(words.begin() + static_cast<long>(taken), words.end()));
}

// ---- The interpreter's line splitting ----

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string without(const std::string& text, bool drop_quotes) {
    std::string kept;
    for (char c : text) {
        if (!is_line_blank(c) && !(drop_quotes && c == '"')) kept += c;
    }
    return kept;
}

// ---- The DOS name translation ----

// The tree the names are resolved in: folders end in '/'. Several entries differ only in
// letter case, one is a file where a folder could be, and one host name holds a '\'.
std::vector<std::string> host_name_tree() {
    return {"Alpha/",         "ALPHA/",           "alpha/",           "Alpha/Doom.WAD",
            "Alpha/doom.wad", "Alpha/DOOM.wad",   "ALPHA/MAP01.WAD",  "alpha/sub/",
            "alpha/sub/E1M1.wad", "mods/",        "mods/Sub Dir/",    "mods/Sub Dir/a.deh",
            "mods/e;v|l$(x)/", "mods/e;v|l$(x)/Z.WAD", "UPPER.DEH",   "lower.wad",
            "odd\\name",      "Game.exe"};
}

// The entries of one folder of the tree ("" for its top) by their own names.
std::vector<std::string> tree_children(const std::vector<std::string>& tree, const std::string& folder) {
    std::vector<std::string> children;
    for (const std::string& entry : tree) {
        if (entry.size() <= folder.size() || entry.compare(0, folder.size(), folder) != 0) continue;
        std::string rest = entry.substr(folder.size());
        if (rest.back() == '/') rest.pop_back();
        if (rest.find('/') == std::string::npos) children.push_back(rest);
    }
    return children;
}

bool tree_has_folder(const std::vector<std::string>& tree, const std::string& folder) {
    return std::find(tree.begin(), tree.end(), folder) != tree.end();
}

bool is_dos_separator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> name_parts(const std::string& name, bool slash_only) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '/' || (!slash_only && c == '\\')) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// ---- The file list ----

// Compares the list with the model and with the nodes it had before: entries in order,
// one node per entry (the head alone for none), and no node ever moved.
std::string compare_list(const file_list* list, const std::vector<std::string>& model,
                         std::vector<const file_list*>* nodes) {
    if (model.empty()) {
        if (list->name) return "an empty list has a name in its head";
        if (list->next != nullptr) return "an empty list has a second node";
        return "";
    }
    std::vector<const file_list*> now;
    for (const file_list* node = list; node != nullptr; node = node->next) {
        if (now.size() > model.size()) return "the list has more nodes than entries";
        now.push_back(node);
    }
    if (now.size() != model.size()) {
        return "the list has " + std::to_string(now.size()) + " nodes for " +
               std::to_string(model.size()) + " entries";
    }
    for (size_t i = 0; i < now.size(); ++i) {
        if (!now[i]->name) return "entry " + std::to_string(i) + " has no name";
        if (*now[i]->name != model[i]) {
            return "entry " + std::to_string(i) + " is " + show(*now[i]->name) + ", not " +
                   show(model[i]);
        }
        if (i < nodes->size() && (*nodes)[i] != now[i]) {
            return "the node of entry " + std::to_string(i) + " moved";
        }
    }
    *nodes = now;
    return "";
}

}  // namespace

std::string check_menu(const uint8_t* data, size_t size) {
    const menu_setup setup = read_menu_setup(data, size);
    const uint8_t* input = data + std::min(size, menu_header_size);
    const size_t input_size = size - std::min(size, menu_header_size);
    const std::string text(reinterpret_cast<const char*>(input), input_size);
    const std::vector<std::string> words = scanf_words(text);

    for (const std::string& word : words) {
        if (word_to_number(word.c_str()) != reference_number(word.c_str())) {
            return "word_to_number(" + show(word.c_str()) + ") gave " +
                   std::to_string(word_to_number(word.c_str())) + ", not " +
                   std::to_string(reference_number(word.c_str()));
        }
    }
    // The conversion of a longer text, past the reader's 32 characters.
    if (!text.empty() && !is_scanf_space(static_cast<unsigned char>(text[0])) &&
        word_to_number(text.c_str()) != reference_number(text.c_str())) {
        return "word_to_number(" + show(text.c_str()) + ") gave " +
               std::to_string(word_to_number(text.c_str())) + ", not " +
               std::to_string(reference_number(text.c_str()));
    }

    // choose_number: the same answer, the same words taken, the same text written.
    swapped_streams streams;
    if (!swap_streams(input, input_size, &streams)) return "";  // the host refused: no verdict
    const int number =
        choose_number(setup.prompt, setup.max_tries, setup.lowest, setup.highest, setup.show_range);
    const std::vector<std::string> left = unread_words();
    const std::string written = restore_streams(&streams);
    const number_outcome expected = model_choose_number(setup, words);
    if (number != -1 && (number < setup.lowest || number > setup.highest)) {
        return "choose_number returned " + std::to_string(number) + " outside [" +
               std::to_string(setup.lowest) + ", " + std::to_string(setup.highest) + "]";
    }
    if (number != expected.result) {
        return "choose_number returned " + std::to_string(number) + ", not " +
               std::to_string(expected.result);
    }
    if (left != words_from(words, expected.taken)) {
        return "choose_number left " + show_words(left) + " unread, not " +
               show_words(words_from(words, expected.taken));
    }
    if (written != expected.written) {
        return "choose_number wrote " + show(written) + ", not " + show(expected.written);
    }

    // choose_option over a list of entries, or over no list at all.
    file_list* list = nullptr;
    std::vector<file_list*> nodes;
    if (!setup.no_list) {
        list = create_file_list();
        if (list == nullptr) return "";
        for (int i = 0; i < setup.entries; ++i) add_file(list, ("entry" + std::to_string(i)).c_str());
        for (file_list* node = list; node != nullptr; node = node->next) nodes.push_back(node);
    }
    if (!swap_streams(input, input_size, &streams)) {
        destroy(list);
        return "";
    }
    const file_list* chosen = choose_option(list, "Select a gameplay mod:\n", "Select a file: ",
                                            setup.page_size);
    const std::vector<std::string> option_left = unread_words();
    const std::string option_written = restore_streams(&streams);
    std::string failure;
    if (list == nullptr) {
        if (chosen != nullptr) failure = "choose_option with no list returned a node";
        else if (!option_written.empty()) failure = "choose_option with no list wrote " + show(option_written);
        else if (option_left != as_c_strings(words)) failure = "choose_option with no list read its input";
    } else {
        const option_outcome want = model_choose_option(setup.entries, setup.page_size, words);
        const auto found = std::find(nodes.begin(), nodes.end(), chosen);
        if (chosen != nullptr && found == nodes.end()) {
            failure = "choose_option returned a node that is not in the list";
        } else if (chosen == nullptr && want.index != -1) {
            failure = "choose_option returned none, not entry " + std::to_string(want.index);
        } else if (chosen != nullptr && found - nodes.begin() != want.index) {
            failure = "choose_option returned entry " + std::to_string(found - nodes.begin()) +
                      ", not " + std::to_string(want.index);
        } else if (option_left != words_from(words, want.taken)) {
            failure = "choose_option left " + show_words(option_left) + " unread, not " +
                      show_words(words_from(words, want.taken));
        }
    }
    destroy(list);
    return failure;
}

std::string check_split_line(const uint8_t* data, size_t size) {
    // The line ends at its first NUL, as the C string handed to the service does.
    const std::string line = std::string(reinterpret_cast<const char*>(data), size).c_str();
    std::vector<std::string> words = {"left over"};
    const bool any = platform_split_line(line.c_str(), &words);
    if (any != !words.empty()) return "the result does not tell whether there were words";

    std::string joined;
    size_t quoted_blanks = 0;
    for (const std::string& word : words) {
        if (word.find('"') != std::string::npos) return "the word " + show(word) + " holds a quote";
        for (char c : word) quoted_blanks += is_line_blank(c) ? 1 : 0;
        joined += word;
    }
    // Only a blank inside quotes stays in a word, and then it stays.
    size_t blanks_in_quotes = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (quoted && is_line_blank(c)) ++blanks_in_quotes;
    }
    if (quoted_blanks != blanks_in_quotes) {
        return "the words hold " + std::to_string(quoted_blanks) + " blanks, the quotes " +
               std::to_string(blanks_in_quotes);
    }
    // Nothing but quotes and blanks between words is dropped, and nothing is reordered.
    if (without(joined, false) != without(line, true)) {
        return "the words " + show_words(words) + " do not hold the line's characters in order";
    }
    // Without quotes the words are plainly the runs between blanks.
    if (line.find('"') == std::string::npos) {
        std::vector<std::string> runs;
        std::string run;
        for (char c : line) {
            if (is_line_blank(c)) {
                if (!run.empty()) runs.push_back(run);
                run.clear();
            } else {
                run += c;
            }
        }
        if (!run.empty()) runs.push_back(run);
        if (runs != words) return "the words " + show_words(words) + " are not the runs " + show_words(runs);
    }
    // Each word quoted and set apart by one blank reads back as the same words.
    std::string requoted;
    for (const std::string& word : words) requoted += (requoted.empty() ? "\"" : " \"") + word + "\"";
    std::vector<std::string> again;
    platform_split_line(requoted.c_str(), &again);
    if (again != words) {
        return "the words " + show_words(words) + " quoted again read as " + show_words(again);
    }
    return "";
}

bool make_host_name_tree() {
    for (const std::string& entry : host_name_tree()) {
        if (entry.back() == '/') {
            if (mkdir(entry.c_str(), 0755) != 0 && errno != EEXIST) return false;
        } else {
            const int fd = open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            close(fd);
        }
    }
    return true;
}

std::string check_host_name(const uint8_t* data, size_t size) {
    const std::string name = std::string(reinterpret_cast<const char*>(data), size).c_str();
    const std::string host = platform_host_name(name.c_str());

    // A name on drive C: or rooted at '\' or '/' lies in the game directory, the current one: its
    // host name is that directory's path and the host name of its path from there, "." and
    // ".." taken away first. On another drive, or leading out of C:, it has none.
    const bool lettered = name.size() >= 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (lettered && name[0] != 'C' && name[0] != 'c') {
        return host.empty() ? "" : "the name " + show(name) + " on another drive got the host name " + show(host);
    }
    if (lettered || (!name.empty() && is_dos_separator(name[0]))) {
        std::vector<std::string> inside;
        for (const std::string& part : name_parts(lettered ? name.substr(2) : name, false)) {
            if (part == ".") continue;
            if (part != "..") inside.push_back(part);
            else if (inside.empty()) return host.empty() ? "" : "the name " + show(name) + " leads out of C: yet got " + show(host);
            else inside.pop_back();
        }
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return "";
        std::string rel;
        for (const std::string& part : inside) rel += (rel.empty() ? "" : "\\") + part;
        // Behind ".\\" a first part such as "t:" is a folder's name, not a drive, as it is
        // behind the root.
        const std::string inner = platform_host_name((".\\" + rel).c_str());
        const std::string from_here = inner.substr(inner.size() < 2 ? 0 : 2);
        std::string expected = rel.empty() ? std::string(cwd) : std::string(cwd) + "/" + from_here;
        // Past what the OS takes in one path, the path from the game directory names the file.
        if (expected.size() + 1 >= PATH_MAX) expected = rel.empty() ? std::string(".") : from_here;
        // A closing separator still asks for a folder below the root.
        if (!rel.empty() && is_dos_separator(name.back()) && expected.back() != '/') expected += '/';
        if (host != expected) return "the host name of " + show(name) + " is " + show(host) + ", not " + show(expected);
        return "";
    }

    // A relative name starts at C:'s root too: one ".." more than the folders before it
    // leads out, and such a name has no host name either.
    int depth = 0;
    for (const std::string& part : name_parts(name, false)) {
        if (part == "..") --depth;
        else if (part != ".") ++depth;
        if (depth < 0) {
            return host.empty() ? "" : "the name " + show(name) + " leads out of C: yet got " + show(host);
        }
    }
    if (host.find('\\') != std::string::npos) return "the host name " + show(host) + " holds a '\\'";
    const std::vector<std::string> parts = name_parts(name, false);
    const std::vector<std::string> host_parts = name_parts(host, true);
    const bool rooted = !name.empty() && is_dos_separator(name[0]);
    if (rooted != (!host.empty() && host[0] == '/')) {
        return "the host name " + show(host) + " of " + show(name) + " changed where it starts";
    }
    if (parts.size() != host_parts.size()) {
        return "the host name " + show(host) + " of " + show(name) + " has other parts";
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!platform_same_text_ignoring_case(parts[i], host_parts[i])) {
            return "the host name " + show(host) + " of " + show(name) + " changed more than letter case";
        }
    }
    const bool trailing = !name.empty() && is_dos_separator(name.back());
    if (!parts.empty() && trailing != (host.back() == '/')) {
        return "the host name " + show(host) + " of " + show(name) + " lost or gained its closing separator";
    }

    // Inside the tree the exact choice is known: the part as spelled when it exists, else
    // the byte-wise smallest spelling that differs only in case, and from the first part
    // that does not exist on, the rest as written.
    if (rooted) return "";
    for (const std::string& part : parts) {
        if (part == "." || part == "..") return "";
    }
    const std::vector<std::string> tree = host_name_tree();
    std::string folder;  // the tree folder reached so far, "" or ending in '/'
    bool resolving = true;
    bool all_found = true;
    std::string expected;
    for (const std::string& part : parts) {
        std::string spelled = part;
        if (resolving) {
            const std::vector<std::string> children =
                folder.empty() || tree_has_folder(tree, folder) ? tree_children(tree, folder)
                                                                : std::vector<std::string>();
            std::string found;
            if (std::find(children.begin(), children.end(), part) != children.end()) {
                found = part;
            } else {
                for (const std::string& child : children) {
                    if (platform_same_text_ignoring_case(child, part) && (found.empty() || child < found)) found = child;
                }
            }
            if (found.empty()) {
                resolving = false;
                all_found = false;
            } else {
                spelled = found;
                folder += found + "/";
            }
        }
        expected += (expected.empty() ? "" : "/") + spelled;
    }
    if (trailing && !expected.empty()) expected += '/';
    if (host != expected) return "the host name of " + show(name) + " is " + show(host) + ", not " + show(expected);
    struct stat st;
    if (all_found && !parts.empty() && lstat(host.c_str(), &st) != 0) {
        // A trailing separator asks for a folder; a file then fairly fails to be found.
        if (!(trailing && errno == ENOTDIR)) return "the host name " + show(host) + " of existing parts does not exist";
    }
    return "";
}

std::string check_file_list(const uint8_t* data, size_t size) {
    if (size == 0) return "";
    // The first byte picks a list made by create_file_list or a head held in place, as
    // the driver holds its mod list.
    const bool held = (data[0] & 1) != 0;
    file_list held_head;
    file_list* list = held ? &held_head : create_file_list();
    if (list == nullptr) return "create_file_list gave none";

    std::vector<std::string> model;
    std::vector<const file_list*> nodes;
    std::string failure = compare_list(list, model, &nodes);
    std::string text;  // the caller's text, reused for every name as the directory scan does
    size_t at = 1;
    for (int operations = 0; at < size && operations < 512 && failure.empty(); ++operations) {
        const uint8_t op = data[at++];
        switch (op % 8) {
            case 4:  // the last name once more
                text = model.empty() ? std::string() : model.back();
                add_file(list, text.c_str());
                model.push_back(text);
                break;
            case 5:  // the empty text
                add_file(list, "");
                model.push_back("");
                break;
            case 6:  // no list: nothing happens anywhere
                add_file(nullptr, "ignored");
                destroy(nullptr);
                break;
            case 7:  // no name: the list stays as it is
                add_file(list, nullptr);
                break;
            default: {  // a new name of up to 31 bytes from the input; it ends at a NUL
                const size_t length = std::min(static_cast<size_t>(op >> 3), size - at);
                text.assign(reinterpret_cast<const char*>(data + at), length);
                at += length;
                add_file(list, text.c_str());
                model.push_back(text.c_str());
                break;
            }
        }
        // The list's copy must not follow the caller's text.
        text.assign(text.size(), '#');
        failure = compare_list(list, model, &nodes);
    }
    if (held) destroy(held_head.next);
    else destroy(list);
    return failure;
}

namespace {

// The text with a-z upper-cased, written apart from dos_upper.
std::string model_upper(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out;
}

// The 8.3 rule, written apart: at most one full stop, 1 to 8 name characters before it,
// 1 to 3 after it when there is one.
bool model_83(const std::string& name) {
    size_t dots = 0;
    size_t base = 0;
    size_t extension = 0;
    for (char c : name) {
        if (c == '.') {
            ++dots;
            continue;
        }
        if (!dos_is_name_character(c)) return false;
        ++(dots == 0 ? base : extension);
    }
    return dots <= 1 && base >= 1 && base <= 8 && extension <= 3 && (dots == 0 || extension >= 1);
}

}  // namespace

std::string check_dos_name(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string a = input.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    const std::string upper_a = dos_upper(a);
    const std::string upper_b = dos_upper(b);
    if (upper_a != model_upper(a) || upper_b != model_upper(b)) return "dos_upper changed more than a-z";
    if (dos_same_text_ignoring_case(a, b) != (upper_a == upper_b)) return "same text ignoring case disagrees with upper case";

    const bool a_first = dos_comes_first_in_name_order(a, b);
    const bool b_first = dos_comes_first_in_name_order(b, a);
    if (dos_comes_first_in_name_order(a, a)) return "a name comes before itself";
    if (a != b && a_first == b_first) return "two different names are not ordered one way";
    // The model: the upper-cased names before the last full stop, then the upper-cased
    // extensions, then the bytes.
    const size_t a_dot = std::min(a.rfind('.'), a.size());
    const size_t b_dot = std::min(b.rfind('.'), b.size());
    const std::string a_name = upper_a.substr(0, a_dot), b_name = upper_b.substr(0, b_dot);
    const std::string a_ext = upper_a.substr(a_dot), b_ext = upper_b.substr(b_dot);
    const bool model_first = a_name != b_name ? a_name < b_name : a_ext != b_ext ? a_ext < b_ext : a < b;
    if (a_first != model_first) return "name order is not name, then extension, upper-cased, then bytes";

    std::string joined;
    for (const std::string& part : dos_path_parts(a)) {
        if (part.empty() || part.find_first_of("\\/") != std::string::npos) return "a path part is empty or holds a separator";
        joined += part;
    }
    std::string bare;
    for (char c : a) {
        if (!dos_is_separator(c)) bare += c;
    }
    if (joined != bare) return "the path parts lose or move characters";

    const char drive = dos_drive_letter(a);
    if (drive != 0 && (a[0] != drive || a[1] != ':')) return "the drive letter is not the name's start";
    if (dos_is_path_word(a) != (a.find('\\') != std::string::npos || drive != 0)) return "path word rule";
    std::string from_c;
    const bool on_c = dos_path_on_drive_c(a, &from_c);
    const bool other_drive = drive != 0 && drive != 'C' && drive != 'c';
    if (on_c != (!other_drive && !dos_leads_outside(drive != 0 ? a.substr(2) : a))) {
        return "drive C: and leading outside disagree";
    }
    if (on_c) {
        for (const std::string& part : dos_path_parts(from_c)) {
            if (part == "." || part == "..") return "a path on drive C: keeps . or ..";
        }
        if (from_c.find('\\') != std::string::npos || from_c.find("//") != std::string::npos ||
            (!from_c.empty() && (from_c.front() == '/' || from_c.back() == '/'))) {
            return "a path on drive C: is not its parts joined by '/'";
        }
    }

    if (dos_is_83_name(a) != model_83(a)) return "the 8.3 rule disagrees with its model";
    if (dos_is_device(a) != dos_is_device(upper_a)) return "a device name depends on letter case";
    if (dos_is_device(a) && dos_is_device(a.substr(0, a.find('.')) + ".X") != true) return "a device name depends on its extension";
    if (dos_is_shell_command(a) != dos_is_shell_command(upper_a)) return "a shell command depends on letter case";
    if (dos_may_be_alias_of(a, b) && (!dos_looks_like_alias(a) || dos_is_83_name(b))) {
        return "an alias clash with a name that is no alias or with an 8.3 name";
    }
    const std::string extension = dos_alias_extension(b);
    const std::string stem = dos_alias_stem(b);
    if (extension.size() > 3 || extension.find(' ') != std::string::npos || stem.find(' ') != std::string::npos ||
        extension != dos_upper(extension) || stem != dos_upper(stem)) {
        return "an alias stem or extension DOSBox would not make";
    }
    for (char c : a) {
        if (dos_shell_reads(c) && !dos_line_unsafe(c)) return "a character the shell reads is safe on a line";
    }
    for (const std::string& word : dos_split_line(a)) {
        if (word.find('"') != std::string::npos) return "a word of a line holds a quote";
    }
    return "";
}
