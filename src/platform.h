// The platform layer: every call ZELK makes to the operating system, with DOS behaviour.
#ifndef ZELK_PLATFORM_H
#define ZELK_PLATFORM_H

#include <memory>
#include <string>
#include <vector>

#include "dosname.h"

// Names given to these functions are DOS names: '\' separates folders ('/' is taken too),
// and on a host whose file system tells letter case apart a name matches the entry spelled
// exactly so first, else an entry that differs from it only in letter case.

// Compares two texts without regard to the letter case of A-Z, as DOS compares names.
inline bool platform_same_text_ignoring_case(const std::string& a, const std::string& b) {
    return dos_same_text_ignoring_case(a, b);
}

// An open folder listing; its contents belong to the platform file.
struct platform_dir;

// Gives each of the standard descriptors 0, 1 and 2 that is closed the null device, so that
// no file ZELK or a tool opens later takes one of their numbers and receives console output.
// Called first thing, before anything is opened; false when the null device cannot be opened.
bool platform_open_standard_streams();

// A lock held on a folder for the whole run; its contents belong to the platform file.
struct platform_lock;

// Takes the exclusive lock of a folder through a lock file of ZELK's own in it, without
// waiting. The operating system lets go of it when the process ends, however it ends;
// programs the run starts do not hold it. None when it cannot be taken: *held_elsewhere
// then tells whether another process holds it, and *why (when given) holds one line for
// stderr when something else bears the lock file's name (a link, a folder), else "". The
// lock file is opened without following a link and without truncating it. A folder in
// which no file can be made gets a lock that holds nothing: no run can write its outputs
// there.
platform_lock* platform_lock_folder(const char* folder, bool* held_elsewhere, std::string* why = nullptr);
// Lets go of the lock and removes its file.
void platform_unlock_folder(platform_lock* lock);

// Removes what copies into a folder left behind when an earlier run was killed in the
// middle of one. Only while the folder's lock is held, so that no live copy is touched.
void platform_remove_copy_leftovers(const char* folder);

// True when a file (whatever its permission bits) or a folder of that name exists.
bool platform_exists(const char* name);

// Opens a folder for listing; none when it cannot be opened or is not a folder.
platform_dir* platform_open_dir(const char* name);
// Yields the next entry's bare name in the file system's own order ("." and ".." included);
// false when there are no more. Given may_be_folder, sets it false when the listing itself
// tells that the entry is no folder (a plain file, a FIFO and the like), true otherwise (a
// folder, a symbolic link, or an entry whose kind the listing does not tell).
bool platform_read_dir(platform_dir* dir, std::string* name, bool* may_be_folder = nullptr);
void platform_close_dir(platform_dir* dir);
// Opens an entry of the current directory's listing as a folder, by its host name exactly as
// the listing gave it: no '\' in it is read as a separator and no other letter case is
// tried. None when it is not a folder (or a link to one) or cannot be opened.
platform_dir* platform_open_listed_dir(const char* entry);

// For each bare name, the entry of the folder (a DOS name) that the name refers to: the one
// spelled exactly so, else the byte-wise smallest that differs from it only in letter case;
// empty when there is none. The folder is listed at most once for all of the names, and
// nothing else is asked of the file system, so that callers can test the entries' status
// one at a time in an order of their own. A host that itself matches names without regard
// to letter case may give each name back as it is and leave the answer to that test; so
// does a folder that exists but cannot be listed.
std::vector<std::string> platform_match_names(const char* folder,
                                              const std::vector<std::string>& names);

// Whether two names lead to one and the same file (a link and what it links to, say); false
// when either cannot be read.
bool platform_same_file(const char* a, const char* b);

// File status: false when it cannot be read; otherwise *is_dir tells whether it is a folder.
bool platform_stat(const char* name, bool* is_dir);

// True when the name is a FIFO, a device or a socket: something that a tool would wait on
// or read as a stream rather than as a file.
bool platform_is_special_file(const char* name);

// Creates a folder with a permission mode (ignored where the host has none).
bool platform_make_dir(const char* name, int mode);

// The absolute DOS path of a name, "." and ".." resolved, whether or not it exists, written
// with '/' as separator. On POSIX hosts the game directory (the current one) is drive C:, as
// DOSBox mounts it, so the path is "C:/" and the name's path from there; a name that would
// lead out of it, or that names another drive, gives false. On Windows it is the real
// absolute path. False when it cannot be formed. A name on a line of a DOS program takes the
// "C:/" form on every host (make_path_text).
bool platform_absolute_path(const char* name, std::string* path);

// Characters besides the blank that make the host's command interpreter split a word,
// so that a path text holding one must be quoted.
const char* platform_word_breakers();

// The two steps of the command-line service that turn its input into what the OS gets,
// open on their own so that the fuzz targets can drive them without running anything.
// The words of a line as the interpreter reads them (dos_split_line). False when the line
// holds no word.
bool platform_split_line(const char* line, std::vector<std::string>* words);
// The host path that a word of a line is handed on as: parts resolved without regard to
// letter case as far as they exist, the rest kept as written. A word on drive C: or rooted
// at '\' lies in the game directory and gets its absolute host path; empty when the word
// names another drive or leads out of drive C:.
std::string platform_host_name(const char* dos_name);

// What the command-line service keeps from one line to the next for a whole run: the DOSBox
// session that carries the run's DOS lines. The driver owns it, hands it
// down to every line of the run and closes it when the run ends, however it ends.
struct platform_session;

// A new session that holds nothing yet; none only when memory is exhausted.
platform_session* platform_open_session();
// Ends whatever the session holds (a DOSBox it started, its scratch folder) and releases it.
void platform_close_session(platform_session* session);

// Checks the lines of one step before the first of them runs, for everything that would
// make the service refuse one of them when its turn came (a name DOS cannot carry, a tool
// that cannot be started where it must run). Gives the index of the first line that would
// be refused, after one line on stderr that says why, or lines.size() when none would be.
size_t platform_check_lines(platform_session* session, const std::vector<std::string>& lines);

// Whether a program of the game directory, as a line would start it, finds the files it
// opens only under their names spelled exactly: a native program on a POSIX host. A DOS
// program (run in DOSBox) and any program on Windows find a name in any letter case.
bool platform_program_is_case_exact(const char* program);

// Whether a program of the game directory, as a line would start it, is a DOS program, which
// the service runs inside DOSBox, where the game directory is drive C:: an MZ file without a
// PE header, or a .COM image. False for a native program and for one that is missing.
bool platform_program_is_dos(const char* program);

// The command-line service: runs one line of at most 80 characters to completion and
// returns its exit status; -1 when the line cannot be run at all. Flushes stdout and
// stderr first, since the commands write to the same console. Given a session, a line
// that starts a DOS program may go to the DOS session the run already has (none: a DOS
// session of its own, for this one line).
// The POSIX interpreter's built-in copy leaves a target its owner can write, refuses to
// replace one its owner made read-only ("Access denied"), and when a signal that would end
// the process (SIGINT, SIGTERM, SIGHUP, and every other whose default is to end it) comes
// during the copy, removes its temporary file before the signal takes its course.
int platform_run(const char* line, platform_session* session = nullptr);

// Owners of the platform's handles, which let go of them however their holder's scope ends.
struct platform_dir_closer {
    void operator()(platform_dir* dir) const { platform_close_dir(dir); }
};
using platform_dir_owner = std::unique_ptr<platform_dir, platform_dir_closer>;
struct platform_lock_release {
    void operator()(platform_lock* lock) const { platform_unlock_folder(lock); }
};
using platform_lock_owner = std::unique_ptr<platform_lock, platform_lock_release>;
struct platform_session_closer {
    void operator()(platform_session* session) const { platform_close_session(session); }
};
using platform_session_owner = std::unique_ptr<platform_session, platform_session_closer>;

#endif
