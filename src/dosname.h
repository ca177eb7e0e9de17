// The DOS rules for names and lines, and the names ZELK gives its own files: pure text, no
// file system and no OS behind them.
#ifndef ZELK_DOSNAME_H
#define ZELK_DOSNAME_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest command line DOS takes, and so the longest line ZELK writes or runs.
constexpr size_t DOS_LINE_LIMIT = 80;

// The output folder, directly under the game directory.
constexpr const char* ZELK_DIR = "zelk_dir";

// What a run makes in a folder and removes again, which a run that was killed leaves
// behind: one of these prefixes, then MADE_NAME_LETTERS letters or digits that make it
// unique. The copy's temporary file beside its target, a DOS session's scratch folder in
// the output folder, and one made in the host's folder for temporary files when a DOS line
// runs outside any game directory.
constexpr const char* COPY_TEMP_PREFIX = ".zelk-copy-";
constexpr const char* DOS_SCRATCH_PREFIX = ".zelk-dos-";
constexpr const char* DOS_TMP_SCRATCH_PREFIX = "zelk-dos-";
// The file a run locks its output folder with.
constexpr const char* LOCK_FILE_NAME = ".zelk-lock";
constexpr size_t MADE_NAME_LETTERS = 6;
// The pattern for such a name, its letters still "XXXXXX", as mkstemp and mkdtemp take it.
std::string made_name_pattern(const std::string& prefix);
// Whether a name is one made so with the prefix.
bool is_made_name(const std::string& name, const std::string& prefix);

// The words of a line as a DOS command line reads them: split at blanks, tabs and newlines,
// a double-quoted stretch kept in one word and the quotes dropped; a quote left open runs to
// the end of the line, as cmd takes it. Empty when the line holds no word.
std::vector<std::string> dos_split_line(const std::string& line);

// The text as it may be shown on a terminal without driving it: every control character
// (below 0x20, and DEL) but those in kept becomes '?', as the menu shows names.
std::string dos_shown_text(const std::string& text, const char* kept = "");

// Whether c separates the parts of a DOS path: '\', and '/' taken too.
inline bool dos_is_separator(char c) { return c == '\\' || c == '/'; }

// The parts of a path split at '\' and '/', empty parts (doubled separators) dropped.
std::vector<std::string> dos_path_parts(const std::string& path);

// The drive letter a name starts with ("C:..."), as written, or 0 when it names none.
char dos_drive_letter(const std::string& name);

// Whether a word of a line is a path that the host must resolve: one that holds a '\' or
// starts with a drive letter.
bool dos_is_path_word(const std::string& word);

// The game directory is drive C: and the current folder its root, so a name rooted at '\'
// and one relative to the current folder both lead from the root. The parts from there,
// joined by '/', with "." and ".." resolved; false when the name is on another drive or
// would lead out of drive C:.
bool dos_path_on_drive_c(const std::string& name, std::string* from_c);

// Whether a path relative to a folder, read as DOS reads it, leads out of that folder: one
// ".." more than the folders before it.
bool dos_leads_outside(const std::string& path);

// The text with a-z upper-cased, as DOS stores names; every other byte kept.
std::string dos_upper(std::string text);

// Compares two texts without regard to the letter case of A-Z, as DOS compares names.
bool dos_same_text_ignoring_case(const std::string& a, const std::string& b);

// DOS name order, the order of DIR /ON: the names before the last full stop compared byte
// by byte after a-z are upper-cased, then the extensions so, and two names equal that way
// by their bytes. True when a comes before b.
bool dos_comes_first_in_name_order(std::string_view a, std::string_view b);

// Whether c may stand in a DOS name: letters, digits and !#$&'()-@^_`{}~.
bool dos_is_name_character(char c);

// A DOS 8.3 name: a base of 1 to 8 characters, then optionally a full stop and an extension
// of 1 to 3, in the characters DOS allows in names. Any other name DOSBox shows only under
// an alias of its own making, which cannot be foreseen.
bool dos_is_83_name(const std::string& name);

// The devices of DOSBox 0.74-3 that a name opens instead of a file, whatever the extension
// and the folder (measured: COM3, COM4, LPT2, LPT3, CLOCK$ are plain files there).
bool dos_is_device(const std::string& name);

// Whether a name has the form of a DOSBox alias: a base ending in '~' and digits.
bool dos_looks_like_alias(const std::string& name);
// The start of a long name as DOSBox begins its alias: upper case, blanks and leading full
// stops dropped.
std::string dos_alias_stem(const std::string& long_name);
// The extension that DOSBox gives the alias of a long name: leading full stops dropped,
// then up to three characters after the last full stop, upper case; empty when none.
std::string dos_alias_extension(const std::string& long_name);
// Whether name, an alias in form, may be the alias DOSBox gives long_name (an entry that is
// no 8.3 name) in the same folder: same extension, and its stem begins with name's base.
bool dos_may_be_alias_of(const std::string& name, const std::string& long_name);

// Whether DOS's shell reads c itself on a command line: a control character, DEL, or one of
// < > | %. A word holding one would not reach the program as written.
bool dos_shell_reads(char c);
// Whether c would change what a command line does on any host (DOS's shell or cmd), or
// cannot stand in a DOS name: what DOS's shell reads, and " & ^.
bool dos_line_unsafe(char c);

// Commands of DOS's shell (DOSBox's): a program named like one runs the command instead.
// Given the base of a name, in any letter case.
bool dos_is_shell_command(const std::string& base);

#endif
