// Path texts, the form in which a listed file reaches a tool, and the checks on the names a
// step hands to its tools, all made before the step's first line runs.
#ifndef ZELK_PATHTEXT_H
#define ZELK_PATHTEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "filelist.h"

// The longest absolute path DOS resolves; a longer one counts as unresolved.
constexpr size_t MAX_PATH_TEXT = 260;

// What a command line receives for one listed file.
struct path_text {
    std::string text;        // as it goes on the line, quoted when it holds a blank
    size_t resolved_length;  // length of the absolute path; 0 when it could not be resolved
    std::string refused;     // the name at fault when no command line can carry it safely;
                             // empty when the text can go on a line
};

// The path text of one listed entry: its absolute DOS path, else the entry itself when the
// platform cannot form one. For a DOS tool (in_dosbox), which runs in DOSBox with the game
// directory as drive C:, that is "C:\MOD\FILE" on every host; for a host's own tool it is
// the platform's absolute path (on POSIX hosts the same "C:\MOD\FILE", on Windows the real
// one). An entry that would lead out of the game directory, or that holds a character a line
// cannot carry, is refused.
path_text make_path_text(const char* entry, bool in_dosbox = false);

// The same for a line of the host's own (the copy of a step whose tool is a DOS program):
// false after one message on stderr when the text cannot be carried.
bool make_host_path_text(const char* entry, path_text* text);

// Everything about a step's files that is judged before its first line runs: each entry's
// path text, as make_path_text gives it, can be carried (into *texts, in list order), no two
// entries are one DOS name, and none is a FIFO, a device or a socket. False after one
// message on stderr.
bool check_step_files(const file_list* files, std::vector<path_text>* texts, bool in_dosbox = false);

// Refuses a name of the game directory (a tool, DOOMHACK.EXE) that two host entries answer
// to when letter case is ignored: DOS, and DOSBox, would take either of them for it, so the
// run could patch one file and copy the other. Names that lead to one file (a link beside
// what it links to) are no twins. False after one line on stderr naming both.
bool check_no_case_twin(const char* name);

// The output name rule (1 to 8 characters, no full stop), widened by what a command line
// cannot carry in a file name.
bool is_valid_out_name(const char* out_name);

#endif
