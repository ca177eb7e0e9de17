// Removal of ZELK's own leftovers and the lock file's open, through folder descriptors only.
#include "leftovers-posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dosname.h"

namespace {

bool is_folder_kind(leftover_kind kind) {
    return kind == leftover_kind::scratch_folder || kind == leftover_kind::tmp_scratch_folder;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in an open folder, "." and ".." left out, read through a descriptor of its own
// so that the folder's descriptor stays as it is. False when it cannot be listed.
bool list_names(int folder, std::vector<std::string>* names) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    const unique_dir dir(fdopendir(listing));
    if (!dir) {
        close(listing);
        return false;
    }
    errno = 0;
    while (struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    return errno == 0;
}

// Opens the entry as a folder, following no link, and only when it is still the one that
// was looked at (it may have been replaced since).
unique_fd open_subfolder(int folder, const std::string& name, const struct stat& seen) {
    unique_fd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!sub || fstat(sub.get(), &st) != 0 || !same_file(st, seen)) return unique_fd();
    return sub;
}

// Removes everything in an open folder through its descriptor: folders opened and emptied
// first, then removed; links, files and the rest unlinked, never followed. Entries of
// another owner or on another file system stay. False when anything stays.
bool empty_folder(int folder, dev_t device, uid_t owner) {
    std::vector<std::string> names;
    bool whole = list_names(folder, &names);
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) whole = false;
            continue;
        }
        if (st.st_uid != owner || st.st_dev != device) {
            whole = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const unique_fd sub = open_subfolder(folder, name, st);
            if (!sub || !empty_folder(sub.get(), device, owner) ||
                unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
                whole = false;
            }
        } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            whole = false;
        }
    }
    return whole;
}

removal removed_or_failed(int result) {
    if (result == 0) return removal::removed;
    return errno == ENOENT ? removal::absent : removal::failed;
}

}  // namespace

bool is_leftover_name(leftover_kind kind, const std::string& name) {
    switch (kind) {
        case leftover_kind::scratch_folder:
            return is_made_name(name, DOS_SCRATCH_PREFIX);
        case leftover_kind::tmp_scratch_folder:
            return is_made_name(name, DOS_TMP_SCRATCH_PREFIX);
        case leftover_kind::copy_temporary:
            return is_made_name(name, COPY_TEMP_PREFIX);
        case leftover_kind::lock_file:
            return name == LOCK_FILE_NAME;
    }
    return false;
}

unique_fd open_folder_nofollow(const std::string& path) {
    return unique_fd(open(path.empty() ? "." : path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

removal remove_leftover_at(int folder, const std::string& name, leftover_kind kind) {
    if (!is_leftover_name(kind, name)) return removal::left_alone;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? removal::absent : removal::failed;
    }
    const uid_t owner = geteuid();
    if (st.st_uid != owner) return removal::left_alone;
    // unlinkat without AT_REMOVEDIR takes no folder and follows no link: whatever bears the
    // name by now, at most that name goes.
    if (S_ISLNK(st.st_mode)) return removed_or_failed(unlinkat(folder, name.c_str(), 0));
    if (kind == leftover_kind::copy_temporary) {
        if (!S_ISREG(st.st_mode)) return removal::left_alone;
        return removed_or_failed(unlinkat(folder, name.c_str(), 0));
    }
    if (!is_folder_kind(kind) || !S_ISDIR(st.st_mode)) return removal::left_alone;
    const unique_fd scratch = open_subfolder(folder, name, st);
    if (!scratch) return errno == ENOENT ? removal::absent : removal::failed;
    if (!empty_folder(scratch.get(), st.st_dev, owner)) return removal::failed;
    return removed_or_failed(unlinkat(folder, name.c_str(), AT_REMOVEDIR));
}

removal remove_leftover(const std::string& path, leftover_kind kind) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (!is_leftover_name(kind, name)) return removal::left_alone;
    const unique_fd opened = open_folder_nofollow(folder.empty() ? "/" : folder);
    if (!opened) return errno == ENOENT ? removal::absent : removal::failed;
    return remove_leftover_at(opened.get(), name, kind);
}

removal_counts remove_leftovers_at(int folder, leftover_kind kind) {
    removal_counts counts;
    std::vector<std::string> names;
    if (!list_names(folder, &names)) ++counts.failed;
    for (const std::string& name : names) {
        if (!is_leftover_name(kind, name)) continue;
        switch (remove_leftover_at(folder, name, kind)) {
            case removal::removed: ++counts.removed; break;
            case removal::absent: break;
            case removal::left_alone: ++counts.left_alone; break;
            case removal::failed: ++counts.failed; break;
        }
    }
    return counts;
}

unique_fd open_lock_file_at(int folder, lock_open* how) {
    // What already bears the name is looked at first, so that no device is ever opened.
    struct stat seen;
    if (fstatat(folder, LOCK_FILE_NAME, &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode)) {
        *how = S_ISLNK(seen.st_mode) ? lock_open::is_link : lock_open::not_a_file;
        return unique_fd();
    }
    // No O_TRUNC: the file of a live run is opened as it is. O_NONBLOCK: a FIFO under the
    // name does not hold the open. Opened for writing, as NFS grants an exclusive lock
    // only on such a descriptor.
    unique_fd lock(openat(folder, LOCK_FILE_NAME,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock) {
        const int error = errno;
        struct stat st;
        // O_NOFOLLOW gives ELOOP for a link; a FIFO or a folder gives other errors.
        if (fstatat(folder, LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) *how = lock_open::is_link;
            else if (!S_ISREG(st.st_mode)) *how = lock_open::not_a_file;
            else *how = lock_open::failed;
        } else {
            *how = lock_open::failed;
        }
        errno = error;
        return lock;
    }
    struct stat st;
    if (fstat(lock.get(), &st) != 0) {
        *how = lock_open::failed;
        return unique_fd();
    }
    if (!S_ISREG(st.st_mode)) {
        *how = lock_open::not_a_file;
        return unique_fd();
    }
    const int flags = fcntl(lock.get(), F_GETFL);
    if (flags >= 0) fcntl(lock.get(), F_SETFL, flags & ~O_NONBLOCK);
    *how = lock_open::opened;
    return lock;
}

bool lock_file_is_named(int folder, int lock) {
    struct stat named;
    struct stat held;
    return fstatat(folder, LOCK_FILE_NAME, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(lock, &held) == 0 &&
           same_file(named, held);
}

removal remove_lock_file_at(int folder, int lock) {
    struct stat named;
    if (fstatat(folder, LOCK_FILE_NAME, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? removal::absent : removal::failed;
    }
    struct stat held;
    if (fstat(lock, &held) != 0) return removal::failed;
    if (!same_file(named, held) || named.st_uid != geteuid()) return removal::left_alone;
    // Removed while still locked, so that no other run holds a lock on this same file.
    return removed_or_failed(unlinkat(folder, LOCK_FILE_NAME, 0));
}

std::string lock_problem_line(lock_open how, const std::string& shown) {
    switch (how) {
        case lock_open::is_link:
            return shown + " is a symbolic link, not ZELK's lock file; ZELK leaves it alone: remove it (rm " +
                   shown + ")";
        case lock_open::not_a_file:
            return shown + " is not a plain file, so not ZELK's lock file; ZELK leaves it alone: move it away";
        case lock_open::opened:
        case lock_open::failed:
            break;
    }
    return "";
}
