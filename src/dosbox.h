// The DOSBox session, the same on every host: DOS lines carried out inside a headless
// DOSBox. The host part (dosbox-host.h) starts, watches and stops it.
#ifndef ZELK_DOSBOX_H
#define ZELK_DOSBOX_H

#include <string>

#include "dosbox-host.h"

// True when the file holds a program that only DOS can run: it starts with "MZ" or "ZM"
// (an .EXE) and has no PE header (which makes it a Windows program), or it is a .COM image,
// which is any file that is neither empty, nor an ELF file, nor a script starting with "#!".
// False when it cannot be read or is not a plain file.
bool dosbox_is_dos_program(const char* host_path);

// The DOSBox that carries the DOS lines of a run. The game directory (the current
// directory) is its drive C:, and a scratch folder its drive D:, in which a batch loop waits
// for one command file a line. Started before a step's first DOS line runs (or by that
// line, when nothing readied it); a line stopped at the time limit ends it, and the next DOS
// line starts a new one. A plain record: the caller owns it and hands it to every DOS line
// of the run, then ends it with dosbox_end_session.
struct dosbox_session {
    dos_process dosbox;         // the running DOSBox; none when there is none
    std::string scratch;        // the scratch folder as DOSBox is given it; empty when none
    unsigned long next = 1;     // the number of the next command the loop waits for
    bool fresh = false;         // the DOSBox's loop has taken no command yet
    dos_host_clock::time_point started;  // when that DOSBox was started
    // Whether DOSBox is started with its splash skipped: until one so started ends or
    // stalls before its loop's first command, then never again in the run.
    bool skip_splash = true;
};

// Whether the session has a DOSBox started (it may have ended since).
bool dosbox_is_started(const dosbox_session* session);

// Checks a DOS line before its step starts, for everything that would make
// dosbox_run_line refuse it: a word DOS cannot carry (not a DOS 8.3 name, a DOS device, a
// name DOSBox could take for another entry of its folder, another drive, a character DOS's
// shell reads itself), a program DOS cannot start, a bad ZELK_DOS_TIMEOUT or
// ZELK_DOS_SESSION, no DOSBox, or no scratch folder to be had. False, with one line for
// stderr in *why. Given a session, the scratch folder it makes is kept for the session.
bool dosbox_check_line(dosbox_session* session, const std::string& line, std::string* why);

// Makes sure that the session's DOSBox runs and carries out lines, starting it when there
// is none (or when the one it had has ended), so that a DOSBox that fails is found before a
// step's first line, the host's copy included, and not after it. Given the step's first DOS
// line, already checked with dosbox_check_line. With no session or with one DOSBox a line
// there is nothing to start ahead. False, with one line for stderr in *why.
bool dosbox_ready_session(dosbox_session* session, const std::string& line, std::string* why);

// Runs one DOS line in the session's DOSBox (started when there is none) with drive C: and
// its root folder current, and gives its errorlevel. What the line writes to DOS's standard
// output reaches stdout while it runs, CRLF turned into LF and control characters but tab
// and newline shown as '?', a last line without a newline ended. A line that
// dosbox_check_line refuses, DOSBox missing or failing, a line that has not ended
// ZELK_DOS_TIMEOUT seconds (600 when unset) after the loop took it, one that writes more
// output than ZELK keeps (4 MiB), and a file on the scratch drive that ZELK did not write
// each give -1 with one line on stderr; a line failed so ends the session's DOSBox. A loop
// that no longer takes commands, or a DOS that can start no program, gets a fresh DOSBox
// for the line, which never ran. With ZELK_DOS_SESSION=line, or with
// no session, the line gets a DOSBox of its own. A signal that would end ZELK and reaches it
// meanwhile ends DOSBox, removes the scratch folder and then ends ZELK as it would have.
// DOSBox comes from ZELK_DOSBOX, else from the host's usual places (dos_host_default_dosbox).
int dosbox_run_line(dosbox_session* session, const std::string& line);

// Ends the session's DOSBox, if any, and removes its scratch folder.
void dosbox_end_session(dosbox_session* session);

// Removes the scratch folders that runs killed with SIGKILL left in a folder (the output
// folder, in which the scratch folders of runs in a game directory are made). Only while
// the folder's lock is held, so that no live session's folder is touched.
void dosbox_remove_leftovers(const std::string& host_folder);

#endif
