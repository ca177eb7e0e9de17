// Free space of the file system that holds a folder, read with statvfs.
#include "space-posix.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

folder_space space_of_folder(const std::string& folder) {
    struct statvfs vfs;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return folder_space::unknown;
    // A read-only file system refuses writes outright, which DOS programs see; one that
    // tells no size (a pseudo file system) tells nothing either way.
    if ((vfs.f_flag & ST_RDONLY) != 0 || vfs.f_blocks == 0) return folder_space::room;
    const bool root = geteuid() == 0;
    const unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const unsigned long long free_blocks = root ? vfs.f_bfree : vfs.f_bavail;
    if (free_blocks * unit < no_space_bytes) return folder_space::none_left;
    // Some file systems (btrfs) tell no count of file entries at all.
    const unsigned long long free_entries = root ? vfs.f_ffree : vfs.f_favail;
    if (vfs.f_files != 0 && free_entries == 0) return folder_space::none_left;
    return folder_space::room;
}

std::string no_space_line(const std::string& program, const std::string& where) {
    return program + ": the file system of " + where +
           " has no space left: DOSBox drops writes that do not fit and lets the DOS program "
           "believe they worked";
}
