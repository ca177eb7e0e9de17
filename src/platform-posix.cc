// The platform layer's OS services on POSIX hosts: DOS names found in any letter case,
// folders, files and the run's lock. The command-line service is in interp-posix.cc.
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dosname.h"
#include "layer.h"
#include "hostpath-posix.h"
#include "leftovers-posix.h"
#include "owners-posix.h"

struct platform_dir {
    unique_dir dir;
};


bool platform_open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the null device gets this very number.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

// The output folder as the run reached it, and its lock file held open and locked; neither
// is open for a lock that holds nothing.
struct platform_lock {
    unique_fd folder;
    unique_fd file;
};

namespace {

}  // namespace

platform_lock* platform_lock_folder(const char* folder, bool* held_elsewhere, std::string* why) {
    if (held_elsewhere != nullptr) *held_elsewhere = false;
    if (why != nullptr) why->clear();
    if (folder == nullptr) return nullptr;
    try {
        const std::string folder_path = host_path(folder);
        // The folder as the outputs reach it: a link to a folder is followed, as the copies
        // into it follow it. The lock file is reached through this descriptor alone.
        unique_fd dir(open(host_folder_or_here(folder_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return nullptr;
        // A run that ends removes the file it locked, so the lock taken counts only when it
        // is on the file that still bears the name; else the file was replaced meanwhile and
        // the new one is tried. A few rounds settle any such race.
        for (int round = 0; round < 16; ++round) {
            // Close-on-exec, so that a tool left running after ZELK was killed does not keep
            // the lock; no link followed, nothing truncated.
            lock_open how = lock_open::failed;
            unique_fd file = open_lock_file_at(dir.get(), &how);
            if (!file && how == lock_open::failed && (errno == EROFS || errno == EACCES) &&
                faccessat(dir.get(), ".", W_OK, 0) != 0) {
                // No file can be made in the folder, so neither can this run's outputs (each
                // copy first makes one): there is nothing to keep apart, and the copies say why.
                return new platform_lock{unique_fd(), unique_fd()};
            }
            if (!file) {
                if (why != nullptr) *why = lock_problem_line(how, host_join(folder_path, LOCK_FILE_NAME));
                return nullptr;
            }
            if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
                if (held_elsewhere != nullptr) *held_elsewhere = errno == EWOULDBLOCK;
                return nullptr;
            }
            if (lock_file_is_named(dir.get(), file.get())) {
                return new platform_lock{std::move(dir), std::move(file)};
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

void platform_unlock_folder(platform_lock* lock) {
    if (lock == nullptr) return;
    // Removed while still locked (the descriptors close after), so that no other run holds
    // a lock on this same file.
    if (lock->file) remove_lock_file_at(lock->folder.get(), lock->file.get());
    delete lock;
}

bool platform_exists(const char* name) {
    if (name == nullptr) return false;
    struct stat st;
    return stat(host_as_written(name).c_str(), &st) == 0 || stat(host_path(name).c_str(), &st) == 0;
}

platform_dir* platform_open_dir(const char* name) {
    if (name == nullptr) return nullptr;
    unique_dir dir(opendir(host_as_written(name).c_str()));
    if (!dir) dir.reset(opendir(host_path(name).c_str()));
    if (!dir) return nullptr;
    return new_record<platform_dir>(std::move(dir));
}

bool platform_read_dir(platform_dir* dir, std::string* name, bool* may_be_folder) {
    if (dir == nullptr || name == nullptr) return false;
    struct dirent* entry = readdir(dir->dir.get());
    if (entry == nullptr) return false;
    *name = entry->d_name;
    if (may_be_folder != nullptr) {
        const unsigned char type = entry->d_type;
        *may_be_folder = type != DT_REG && type != DT_FIFO && type != DT_CHR && type != DT_BLK &&
                         type != DT_SOCK;
    }
    return true;
}

platform_dir* platform_open_listed_dir(const char* entry) {
    if (entry == nullptr || *entry == '\0') return nullptr;
    // A listed name is one bare host name: it goes to the OS as it is.
    unique_dir dir(opendir(entry));
    if (!dir) return nullptr;
    return new_record<platform_dir>(std::move(dir));
}

std::vector<std::string> platform_match_names(const char* folder,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> found(names.size());
    // A folder that can be entered but not listed still lets its entries be probed: each
    // name is then its own answer, spelled exactly so.
    if (folder != nullptr && !host_match_entries(host_path(folder), names, &found) && errno == EACCES) {
        found = names;
    }
    return found;
}

void platform_close_dir(platform_dir* dir) {
    delete dir;
}

bool platform_same_file(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    struct stat first;
    struct stat second;
    return stat(host_path(a).c_str(), &first) == 0 && stat(host_path(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool platform_stat(const char* name, bool* is_dir) {
    if (name == nullptr) return false;
    struct stat st;
    if (stat(host_as_written(name).c_str(), &st) != 0 && stat(host_path(name).c_str(), &st) != 0) {
        return false;
    }
    if (is_dir != nullptr) *is_dir = S_ISDIR(st.st_mode);
    return true;
}

bool platform_is_special_file(const char* name) {
    if (name == nullptr) return false;
    struct stat st;
    if (stat(host_as_written(name).c_str(), &st) != 0 && stat(host_path(name).c_str(), &st) != 0) {
        return false;
    }
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
           S_ISSOCK(st.st_mode);
}

bool platform_make_dir(const char* name, int mode) {
    if (name == nullptr) return false;
    return mkdir(host_path(name).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool platform_absolute_path(const char* name, std::string* path) {
    if (name == nullptr || path == nullptr) return false;
    std::string from_c;
    if (!dos_path_on_drive_c(name, &from_c)) return false;
    *path = "C:/" + from_c;
    return true;
}

