// The DOS rules for names and lines.
#include "dosname.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Leaves the locale out of it and touches a-z alone, so bytes above 0x7f pass unchanged.
// Upper-casing, equality and name order all go through it, and so agree on which letters are the
// same.
char upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name without its leading full stops.
std::string without_leading_dots(const std::string& name) {
    // For an empty name or one of full stops alone the search gives npos. The min turns that into
    // the size, for which substr returns an empty string instead of throwing.
    return name.substr(std::min(name.find_first_not_of('.'), name.size()));
}

}  // namespace

std::string made_name_pattern(const std::string& prefix) {
    return prefix + std::string(MADE_NAME_LETTERS, 'X');
}

bool is_made_name(const std::string& name, const std::string& prefix) {
    // The length must match exactly: with ".zelk-copy-" (11 characters) only a name of 17 gets as
    // far as the loop. The prefix is compared with its letter case.
    if (name.size() != prefix.size() + MADE_NAME_LETTERS || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!is_letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::vector<std::string> dos_split_line(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a quoted empty word counts: copy "" b gives three
    // words, the second one empty.
    bool in_word = false;
    bool quoted = false;
    // Up to the first NUL, as a C string would end.
    for (const char* p = line.c_str(); *p != '\0'; ++p) {
        const char c = *p;
        if (c == '"') {
            // A quote may open or close inside a word without ending it: a"b c"d becomes the one
            // word ab cd.
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

std::vector<std::string> dos_path_parts(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        // Steps over the separator. After the last part this is size + 1, which still ends the
        // loop.
        start = end + 1;
    }
    return parts;
}

char dos_drive_letter(const std::string& name) {
    return name.size() >= 2 && is_letter(name[0]) && name[1] == ':' ? name[0] : 0;
}

bool dos_is_path_word(const std::string& word) {
    return word.find('\\') != std::string::npos || dos_drive_letter(word) != 0;
}

bool dos_path_on_drive_c(const std::string& name, std::string* from_c) {
    const char drive = dos_drive_letter(name);
    if (drive != 0 && drive != 'C' && drive != 'c') return false;
    std::vector<std::string> parts;
    // The drive is cut off before splitting, and a leading separator yields no part, so C:A, C:\A
    // and A all give the same result.
    for (const std::string& part : dos_path_parts(drive != 0 ? name.substr(2) : name)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." at the root is refused, not ignored: A\..\..\B fails at its second "..",
            // although a name follows.
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Reached only on success, so a false return leaves *from_c as it was. C:\A\.\B\..\D.TXT gives
    // A/D.TXT; the root itself gives true with an empty text.
    from_c->clear();
    for (const std::string& part : parts) {
        if (!from_c->empty()) *from_c += '/';
        *from_c += part;
    }
    return true;
}

bool dos_leads_outside(const std::string& path) {
    int depth = 0;
    for (const std::string& part : dos_path_parts(path)) {
        if (part == "..") {
            // Tested at each step and not at the end, since a later folder would hide the way out:
            // A\..\..\B goes 1, 0, -1 and is reported there.
            if (--depth < 0) return true;
        } else if (part != ".") {
            ++depth;
        }
    }
    return false;
}

std::string dos_upper(std::string text) {
    for (char& c : text) c = upper_char(c);
    return text;
}

bool dos_same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper_char(a[i]) != upper_char(b[i])) return false;
    }
    return true;
}

namespace {

// Below 0 when a comes first with a-z upper-cased, above 0 when b does, 0 when equal that way;
// a text that is the start of the other comes first.
int compare_upper_cased(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not the
        // host's char is signed.
        const unsigned char x = static_cast<unsigned char>(upper_char(a[i]));
        const unsigned char y = static_cast<unsigned char>(upper_char(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool dos_comes_first_in_name_order(std::string_view a, std::string_view b) {
    // The name before the last full stop first, then the extension, as DOS keeps them apart:
    // so A.WAD comes before A-B.WAD although '-' is below '.'.
    const size_t a_dot = std::min(a.rfind('.'), a.size());
    // A name without a full stop gets its size here, which makes its extension part empty.
    // Otherwise that part keeps its full stop, so A comes before A.TXT.
    const size_t b_dot = std::min(b.rfind('.'), b.size());
    const int names = compare_upper_cased(a.substr(0, a_dot), b.substr(0, b_dot));
    if (names != 0) return names < 0;
    const int extensions = compare_upper_cased(a.substr(a_dot), b.substr(b_dot));
    if (extensions != 0) return extensions < 0;
    // Settles names that differ in letter case alone, such as a.wad and A.WAD, so their order is
    // fixed. Identical names give false, as a sort's strict ordering needs.
    return a < b;
}

bool dos_is_name_character(char c) {
    if (is_letter(c) || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminator of its list, so NUL has to be ruled out first.
    return c != '\0' && std::strchr("!#$&'()-@^_`{}~", c) != nullptr;
}

bool dos_is_83_name(const std::string& name) {
    // Splits at the first full stop, which leaves a second one in the extension, where the
    // character check refuses it: A.B.C has the extension B.C, short enough but not allowed.
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    // A full stop must be followed by something: README passes, README. does not.
    if (dot != std::string::npos && extension.empty()) return false;
    for (char c : base + extension) {
        if (!dos_is_name_character(c)) return false;
    }
    return true;
}

bool dos_is_device(const std::string& name) {
    // Only what stands before the first full stop counts, so nul.txt is a device too.
    const std::string base = dos_upper(name.substr(0, name.find('.')));
    for (const char* device : {"NUL", "CON", "AUX", "PRN", "COM1", "COM2", "LPT1", "EMMXXXX0", "MSCD001"}) {
        if (base == device) return true;
    }
    return false;
}

bool dos_looks_like_alias(const std::string& name) {
    const std::string base = name.substr(0, name.find('.'));
    const size_t tilde = base.rfind('~');
    // At least one digit must follow the last '~' and nothing else up to the full stop: FOO~12.TXT
    // passes, FOO~.TXT and FOO~1A.TXT do not.
    return tilde != std::string::npos && tilde + 1 < base.size() &&
           base.find_first_not_of("0123456789", tilde + 1) == std::string::npos;
}

std::string dos_alias_stem(const std::string& long_name) {
    std::string stem;
    // Later full stops and the extension stay in: "My File.text" gives MYFILE.TEXT.
    // dos_may_be_alias_of compares only the start of this.
    for (char c : without_leading_dots(long_name)) {
        if (c != ' ') stem += c;
    }
    return dos_upper(stem);
}

std::string dos_alias_extension(const std::string& long_name) {
    const std::string name = without_leading_dots(long_name);
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return extension;
    for (char c : name.substr(dot + 1)) {
        // Blanks are skipped before counting, so they use up none of the three places: "t e x t"
        // gives TEX.
        if (c != ' ' && extension.size() < 3) extension += c;
    }
    return dos_upper(extension);
}

bool dos_may_be_alias_of(const std::string& name, const std::string& long_name) {
    if (!dos_looks_like_alias(name) || dos_is_83_name(long_name)) return false;
    const size_t dot = name.find('.');
    const std::string extension = dos_upper(dot == std::string::npos ? "" : name.substr(dot + 1));
    // Searching backwards from the full stop passes over any '~' in the extension; with no full
    // stop, dot is npos and the search starts at the end. The form check above guarantees that a
    // '~' is found.
    const std::string base = dos_upper(name.substr(0, name.rfind('~', dot)));
    // A prefix test, because an alias holds only the start of the stem: MYFILE~1.TXT may stand for
    // "My File Name.txt", whose stem is MYFILENAME.TXT. The digits are not compared, and a base
    // with nothing before its '~' fits any stem.
    return dos_alias_extension(long_name) == extension &&
           dos_alias_stem(long_name).compare(0, base.size(), base) == 0;
}

bool dos_shell_reads(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The unsigned value keeps bytes from 0x80 up from passing for control characters where char
    // is signed. NUL is caught by the first test, before strchr could match its terminator.
    return u < 0x20 || u == 0x7f || std::strchr("<>|%", c) != nullptr;
}

std::string dos_shown_text(const std::string& text, const char* kept) {
    std::string shown = text;
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        // NUL is replaced whatever kept holds, since strchr would find it at the end of kept. Each
        // byte is swapped for one other, so the length stays the same.
        if ((u < 0x20 || u == 0x7f) && (c == '\0' || std::strchr(kept, c) == nullptr)) c = '?';
    }
    return shown;
}

bool dos_line_unsafe(char c) {
    return dos_shell_reads(c) || std::strchr("\"&^", c) != nullptr;
}

bool dos_is_shell_command(const std::string& base) {
    // The whole text is compared, so the caller must take off the extension first: dir matches,
    // DIR.EXE does not.
    const std::string name = dos_upper(base);
    for (const char* command :
         {"ATTRIB", "CALL", "CD", "CHDIR", "CHOICE", "CLS", "COPY", "DATE", "DEL", "DELETE", "DIR",
          "ECHO", "ERASE", "EXIT", "GOTO", "HELP", "IF", "LH", "LOADHIGH", "MD", "MKDIR", "PATH",
          "PAUSE", "RD", "REM", "REN", "RENAME", "RESCAN", "RMDIR", "SET", "SHIFT", "SUBST", "TIME",
          "TYPE", "VER"}) {
        if (name == command) return true;
    }
    return false;
}
