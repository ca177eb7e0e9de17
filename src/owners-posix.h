// Owners of POSIX resources: a descriptor and a folder listing, each let go when its owner ends;
// and a whole write to a descriptor.
#ifndef ZELK_OWNERS_POSIX_H
#define ZELK_OWNERS_POSIX_H

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

// One open descriptor, closed when the owner ends; -1 when it holds none.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes the descriptor now, for a caller that wants close's answer: 0, or -1 with errno.
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

// An open folder listing, closed when the owner ends.
struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// Writes all of data, going on after an interrupted or a partial write; false on a failure,
// errno telling which.
inline bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

#endif
