// The one line classifier of the command-line service, the same on every host: whether a line
// is a built-in, a DOS program for DOSBox, a program the host runs, or refused, and why; and
// the check of a step's lines before the first one runs.
#ifndef ZELK_DOSLINE_H
#define ZELK_DOSLINE_H

#include <cstddef>
#include <string>
#include <vector>

#include "dosbox.h"

// What a line is, as the service would run it.
enum class line_kind {
    refused,  // no program to run: why says what is wrong
    copy,     // the built-in copy
    cls,      // the built-in cls
    dos,      // a DOS program of the game directory, which DOSBox runs
    native,   // a program of the game directory that the host runs
};

struct line_plan {
    line_kind kind = line_kind::refused;
    std::vector<std::string> words;
    std::string program_path;  // a program's host path, from the current folder
    std::string why;           // the line for stderr when the line cannot run
};

// Says what a line is and whether the service can run it, in the order in which the service
// meets the faults: no line, one over 80 characters, no word, the built-ins, a program named
// with a folder, a program the game directory does not hold, a folder. A DOS or native
// program whose line cannot run keeps its kind and gets why: the DOS session has checks of
// its own, which dosline_check_lines makes.
line_plan classify_line(const char* line);

// Whether a program of the game directory, named as a line starts it, is a DOS program.
bool dosline_program_is_dos(const std::string& program);

// Checks the lines of one step before the first of them runs: each DOS line as DOSBox would
// refuse it, then DOSBox itself, started ahead for the step's first DOS line. Gives the
// index of the first line that would be refused, after one line on stderr that says why, or
// lines.size() when none would be.
size_t dosline_check_lines(dosbox_session* session, const std::vector<std::string>& lines);

#endif
