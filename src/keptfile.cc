// What a merge step keeps of an earlier run while it works, and the test of a whole WAD.
#include "keptfile.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

// What lies under a host path, links not followed; none when nothing does.
fs::file_status status_of(const std::string& host) {
    std::error_code ec;
    return fs::symlink_status(fs::path(host), ec);
}

bool is_there(const fs::file_status& status) {
    return fs::exists(status) && !fs::is_directory(status);
}

// Removes a file or link (never a folder); true when nothing lies there afterwards.
bool remove_file(const std::string& host) {
    if (!is_there(status_of(host))) return !fs::exists(status_of(host));
    std::error_code ec;
    fs::remove(fs::path(host), ec);
    return !ec;
}

bool move_file(const std::string& from, const std::string& to, std::string* why) {
    std::error_code ec;
    fs::rename(fs::path(from), fs::path(to), ec);
    if (ec && why != nullptr) *why = ec.message();
    return !ec;
}

uint32_t little_endian(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool keep_aside(const char* dos_name, bool only_writable, kept_file* file, std::string* why) {
    *file = kept_file();
    const std::string dos(dos_name);
    file->dos = dos;
    // A file a killed run left aside is the last good one: it comes back before anything.
    const std::string left = platform_host_name((dos + KEPT_SUFFIX).c_str());
    const std::string suffix(KEPT_SUFFIX);
    if (!left.empty() && left.size() > suffix.size() && is_there(status_of(left))) {
        const std::string home = left.substr(0, left.size() - suffix.size());
        if (remove_file(home)) move_file(left, home, nullptr);
    }
    file->host = platform_host_name(dos_name);
    if (file->host.empty()) return true;
    file->aside = file->host + KEPT_SUFFIX;
    const fs::file_status status = status_of(file->host);
    if (!is_there(status)) return true;
    file->was_there = true;
    const bool read_only = !fs::is_symlink(status) &&
                           (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    if (only_writable && read_only) return true;
    // Something of that name lies aside already (a folder): the file cannot go there.
    if (fs::exists(status_of(file->aside))) {
        if (why != nullptr) *why = file->aside + " is in the way";
        return false;
    }
    if (!move_file(file->host, file->aside, why)) return false;
    file->kept = true;
    return true;
}

bool put_back(const kept_file& file) {
    if (!file.kept) return true;
    // The step's file may be spelled otherwise than the kept one (DOSBox writes upper case).
    const std::string now = platform_host_name(file.dos.c_str());
    if (!now.empty() && !remove_file(now)) return false;
    if (!remove_file(file.host)) return false;
    return move_file(file.aside, file.host, nullptr);
}

void let_go(const kept_file& file) {
    if (file.kept) remove_file(file.aside);
}

bool is_whole_wad(const char* dos_name) {
    const std::string host = platform_host_name(dos_name);
    if (host.empty()) return false;
    // C's streams, not C++'s: these would set up the locale machinery, a good part of a
    // run's memory, for twelve bytes.
    std::FILE* in = std::fopen(host.c_str(), "rb");
    if (in == nullptr) return false;
    unsigned char header[12];
    const bool read = std::fread(header, 1, sizeof header, in) == sizeof header;
    std::fclose(in);
    if (!read) return false;
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(host), ec);
    if (ec) return false;
    const std::string magic(reinterpret_cast<const char*>(header), 4);
    if (magic != "PWAD" && magic != "IWAD") return false;
    // Both are signed in the format: a count or offset past 2^31 is no WAD's.
    const uint32_t lumps = little_endian(header + 4);
    const uint32_t directory = little_endian(header + 8);
    if (lumps > INT32_MAX || directory > INT32_MAX || directory < sizeof header) return false;
    return static_cast<uint64_t>(directory) + 16 * static_cast<uint64_t>(lumps) <=
           static_cast<uint64_t>(size);
}
