// In-process helpers for the merge tests: the short game directory and output capture.
#include "merge_game.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "scratch.h"
#include "zelk.h"

namespace fs = std::filesystem;

namespace {

const char* const standin_knobs[] = {"STANDIN_LOG",      "STANDIN_FAIL_AT",  "STANDIN_FAIL_TOOL",
                                     "STANDIN_FAIL_STATUS", "STANDIN_CRASH_AT", "STANDIN_OUT",
                                     "STANDIN_ERR"};

void unset_knobs() {
    for (const char* knob : standin_knobs) unsetenv(knob);
}

std::string current_dir() {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return "";
    return buffer.data();
}

std::string read_all(int fd) {
    std::string bytes;
    if (lseek(fd, 0, SEEK_SET) != 0) return bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

int temp_fd() {
    char pattern[] = "/tmp/zelk-capture-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) unlink(pattern);
    return fd;
}

}  // namespace

merge_game::merge_game() {
    unset_knobs();
    old_cwd = current_dir();
    char pattern[] = "/tmp/zXXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
        ADD_FAILURE() << "cannot make the game directory: " << std::strerror(errno);
        return;
    }
    root = current_dir();
    log = root + "/standin.log";
    setenv("STANDIN_LOG", log.c_str(), 1);
    install_standin(root, "dehacked.exe");
    install_standin(root, "deusf.exe");
    write_file(host("DOOM2.EXE"), "GAME;");
    make_dir(host(ZELK_DIR), 0700);
}

merge_game::~merge_game() {
    unset_knobs();
    if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    if (root.empty()) return;
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::string merge_game::host(const std::string& rel) const {
    std::string path = root + "/" + rel;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::string merge_game::dos(const std::string& rel) const {
    std::string path = host(rel);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

void merge_game::put(const std::string& rel, const std::string& bytes) const {
    const fs::path path = host(rel);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    write_file(path.string(), bytes);
}

std::vector<std::vector<std::string>> merge_game::calls() const { return read_standin_log(log); }

std::string name_of_length(char stem, size_t length, const std::string& ext) {
    std::string name(1, stem);
    while (name.size() + ext.size() < length) name += 'X';
    return name + ext;
}

owned_list::owned_list(const std::vector<std::string>& entries) : head(create_file_list()) {
    for (const std::string& entry : entries) add_file(head, entry.c_str());
}

owned_list::~owned_list() { destroy(head); }

output_capture::output_capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_fd = temp_fd();
    err_fd = temp_fd();
    saved_out = dup(1);
    saved_err = dup(2);
    if (out_fd < 0 || err_fd < 0 || saved_out < 0 || saved_err < 0) {
        ADD_FAILURE() << "cannot capture the output: " << std::strerror(errno);
        return;
    }
    dup2(out_fd, 1);
    dup2(err_fd, 2);
}

output_capture::~output_capture() { finish(); }

captured output_capture::finish() {
    captured result;
    if (saved_out < 0) return result;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    saved_out = saved_err = -1;
    result.out = read_all(out_fd);
    result.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    out_fd = err_fd = -1;
    return result;
}

merge_outcome capture_merge_deh(const file_list* files, const char* tool, const char* out_name) {
    output_capture capture;
    const bool result = merge_all_deh(files, tool, out_name);
    return {result, capture.finish()};
}

merge_outcome capture_merge_wad(const file_list* files, const char* tool, const char* out_name) {
    output_capture capture;
    const bool result = merge_all_wad(files, tool, out_name);
    return {result, capture.finish()};
}
