// ZELK's own leftovers (scratch folders, copy temporaries, the lock file), opened and removed
// through the descriptor of their folder, never by following a symbolic link.
#ifndef ZELK_LEFTOVERS_POSIX_H
#define ZELK_LEFTOVERS_POSIX_H

#include <cstddef>
#include <string>

#include "owners-posix.h"

// The entries ZELK leaves in a folder, each of one exact name form, the one dosname.h gives
// ("six" below: six letters A-Z, a-z or digits, as mkstemp and mkdtemp fill them in).
enum class leftover_kind {
    scratch_folder,      // ".zelk-dos-" and six: a DOS session's scratch folder in zelk_dir
    tmp_scratch_folder,  // "zelk-dos-" and six: one made under TMPDIR, outside a game directory
    copy_temporary,      // ".zelk-copy-" and six: a file the host's copy writes before its rename
    lock_file,           // ".zelk-lock": the file a run locks its output folder with
};

// Whether a bare name has exactly the form of that kind of leftover.
bool is_leftover_name(leftover_kind kind, const std::string& name);

// Opens a folder for the calls below; a symbolic link as the path's last part is not
// followed (the open fails with ELOOP or ENOTDIR). Not open when it cannot be opened.
unique_fd open_folder_nofollow(const std::string& path);

// What became of one entry.
enum class removal {
    removed,     // gone: a folder with everything in it, a file, or a symbolic link as a link
    absent,      // there was no entry of that name
    left_alone,  // not ZELK's: another form or kind of file, another owner, or a live lock file
    failed,      // ZELK's, but the system refused (part of a folder may be gone)
};

// Removes one leftover of the open folder, the name looked at with fstatat and never
// followed. Only an entry that this user (the effective user) owns and whose name has the
// kind's form is touched. A symbolic link under such a name is removed as a link. Scratch
// folders are removed with all they hold: each folder opened with openat and O_NOFOLLOW,
// listed through its descriptor, and its entries removed with unlinkat; an entry of another
// owner or on another file system stays, and so does the folder that holds it. A copy
// temporary must be a plain file. A plain file named as the lock file may be another run's
// live lock and is left alone (remove_lock_file_at removes it for its holder); only a link
// under that name is removed.
removal remove_leftover_at(int folder, const std::string& name, leftover_kind kind);

// The same for a path: its folder opened with open_folder_nofollow, its last part removed.
removal remove_leftover(const std::string& path, leftover_kind kind);

struct removal_counts {
    size_t removed = 0;
    size_t left_alone = 0;
    size_t failed = 0;
};

// Removes every leftover of a kind in the open folder, as remove_leftover_at does; entries
// of other names are not looked at.
removal_counts remove_leftovers_at(int folder, leftover_kind kind);

// How the lock file's open went.
enum class lock_open {
    opened,      // a plain file, made when missing, nothing truncated
    is_link,     // a symbolic link bears the name: nothing opened, nothing touched
    not_a_file,  // a folder, a FIFO or the like bears the name: nothing touched
    failed,      // the system refused; errno tells why
};

// Opens the lock file of the open folder for reading and writing, making it (mode 0600)
// when missing. Follows no link, truncates nothing, waits for no FIFO; close-on-exec.
unique_fd open_lock_file_at(int folder, lock_open* how);

// Whether the lock file's name in the folder still leads to the open file (and not to one
// that replaced it), without following a link.
bool lock_file_is_named(int folder, int lock);

// Removes the lock file for the run that holds it: only while its name still leads to the
// open file, which this user owns; anything else under the name is left alone.
removal remove_lock_file_at(int folder, int lock);

// The line that says why a lock file could not be opened for a refusal that is no
// failure of the system ("" for opened and failed). shown is the lock file's name as the
// user would type it ("zelk_dir/.zelk-lock").
std::string lock_problem_line(lock_open how, const std::string& shown);

#endif
