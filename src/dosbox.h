// Running DOS programs on a POSIX host: DOS lines carried out inside a headless DOSBox.
#ifndef ZELK_DOSBOX_H
#define ZELK_DOSBOX_H

#include <cstddef>
#include <string>
#include <vector>

// True when the file holds a program that only DOS can run: it starts with "MZ" or "ZM"
// (an .EXE), or it is a .COM image, which is any file that is neither an ELF file nor a
// script starting with "#!". False when it cannot be read or is not a plain file.
bool dosbox_is_dos_program(const char* host_path);

// What one DOSBox session gave back.
struct dosbox_result {
    size_t lines_run;  // lines tried in order: those that gave 0, then the one that did not;
                       // 0 when nothing started
    int status;        // the errorlevel of the last line tried; -1 when it gave none
};

// Runs DOS lines, in order, in one headless DOSBox session with the current directory
// (the game directory) as C:, which is also the current drive and folder. Each line's
// first word names a DOS program of the game directory; absolute paths under the game
// directory are handed on from C:\. The run stops at the first line whose errorlevel is
// not 0. What each started line wrote to DOS's standard output is copied to stdout, in
// order, with CRLF turned into LF.
//
// A line that cannot be carried over to DOS (a path part that is not a DOS 8.3 name, a
// path outside the game directory, a character that DOS's shell would read itself) is
// refused, and the session carries only the lines before it; the refusal is told once
// they have all given 0, as if each line had run on its own. Such a line, DOSBox missing,
// a session that does not end within the time limit (ZELK_DOS_TIMEOUT seconds, 600 when
// unset, once for each line) and a DOSBox that ends without an errorlevel each give
// status -1 with one line on stderr. A SIGINT, SIGTERM or SIGHUP
// that reaches ZELK meanwhile ends DOSBox and then ZELK, as that signal would have.
// DOSBox comes from ZELK_DOSBOX, else from PATH.
dosbox_result dosbox_run_lines(const std::vector<std::string>& lines);

#endif
