// DOS names resolved to host paths on a POSIX host, whose file system tells letter case apart.
#ifndef ZELK_HOSTPATH_POSIX_H
#define ZELK_HOSTPATH_POSIX_H

#include <string>
#include <vector>

// The folder joined with a name by '/'; the empty folder is the current one.
std::string host_join(const std::string& folder, const std::string& name);

// The folder to hand to the OS for a host prefix; the empty prefix is the current one.
std::string host_folder_or_here(const std::string& folder);

// For each name, the entry of a host folder spelled exactly so, else the byte-wise smallest
// entry that differs from it only in letter case, so the pick never depends on the listing
// order; empty when there is none. One pass over the listing, which is not kept: only the
// best match of each name is. False when the folder cannot be read.
bool host_match_entries(const std::string& folder, const std::vector<std::string>& names,
                        std::vector<std::string>* found);

// The host spelling of one entry of a folder, as host_match_entries picks it; the exact one
// is asked for first, which spares the listing. False when there is none.
bool host_find_entry(const std::string& folder, const std::string& name, std::string* found);

// The host path that a DOS name refers to, resolved part by part without regard to letter
// case. "." and ".." go to the OS as they are; from the first part that does not exist on,
// the parts are kept as written.
std::string host_path(const std::string& name);

// The DOS name with '/' for each '\'. When the OS finds it, every part is spelled as on disk
// and host_path would give the same path, so it is tried first: that spares host_path's
// look-up of each part on every name that is already spelled right.
std::string host_as_written(const std::string& name);

// The host path of a word of a line. A word on drive C: ("C:\MOD\A.WAD", "c:/mod") or
// rooted at '\' or '/' lies in the game directory and becomes its absolute host path; any
// other word is resolved as written, relative to the game directory. False, with *why set,
// when the word names another drive or leads out of drive C:, whatever its form: the
// current folder is C:'s root, so a relative word climbs out as soon as "\..\x" would.
bool host_word_path(const std::string& word, std::string* host, std::string* why = nullptr);

#endif
