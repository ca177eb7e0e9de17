// Whether the file system that holds a folder has room left, for the checks after a DOS line.
#ifndef ZELK_SPACE_POSIX_H
#define ZELK_SPACE_POSIX_H

#include <string>

// Below this many bytes free for this user a file system counts as full: DOSBox drops the
// writes that do not fit, which leaves a little of the space behind, and its own files of
// the line are removed afterwards.
const unsigned long long no_space_bytes = 64 * 1024;

enum class folder_space {
    room,      // room left, or a file system that takes no writes anyway (read-only, or sizeless)
    none_left, // fewer than no_space_bytes free, or no free file entry (inode) left
    unknown,   // statvfs failed; errno tells why
};

// How much room the file system holding the folder has for this user: as root the blocks
// and entries kept back for root count too, since root's writes may use them.
folder_space space_of_folder(const std::string& folder);

// The one line for stderr when a DOS line ended on a full file system: program is the
// line's program as it wrote it, where the folder as the user knows it ("the game
// directory", "zelk_dir").
std::string no_space_line(const std::string& program, const std::string& where);

#endif
