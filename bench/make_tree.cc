// Makes a benchmark game directory: no-op tools, a DOOM II set, mod folders and empty folders.
//
//   make_tree DIR FOLDERS MODS
//
// DIR must not exist. It gets dehacked.exe as a script that only writes DOOMHACK.EXE (a
// DeHackEd that writes none fails the step), deusf.exe as a link to /bin/true, DOOM2.EXE,
// DOOM2.WAD and DOOMHACK.EXE (which DeHackEd would leave), then MODS folders "modNNNNN" of
// 10 .DEH and 10 .WAD files each ("patchNN.deh", "levelNN.wad"), then FOLDERS - MODS empty
// folders "otherNNNNN", names such as players give them. The files of
// the first mod hold a few bytes; those of the others are hard links to them, so that a large
// tree costs directory entries only. Exits 1 with a message when something cannot be made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool fail(const std::string& what) {
    std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

bool put(const std::string& path, const char* bytes, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return fail(path);
    const bool written = write(fd, bytes, size) == static_cast<ssize_t>(size);
    if (close(fd) != 0 || !written) return fail(path);
    return true;
}

std::string numbered(const char* stem, int n, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%0*d", stem, digits, n);
    return text;
}

bool make_tree(const std::string& dir, int folders, int mods) {
    if (mkdir(dir.c_str(), 0755) != 0) return fail(dir);
    const char patcher[] = "#!/bin/sh\n: >DOOMHACK.EXE\n";
    if (!put(dir + "/dehacked.exe", patcher, sizeof patcher - 1) || chmod((dir + "/dehacked.exe").c_str(), 0755) != 0) {
        return fail("dehacked.exe");
    }
    if (symlink("/bin/true", (dir + "/deusf.exe").c_str()) != 0) return fail("deusf.exe");
    if (!put(dir + "/DOOM2.EXE", "MZ game\n", 8) || !put(dir + "/DOOM2.WAD", "IWAD\0\0\0\0\0\0\0\0", 12) ||
        !put(dir + "/DOOMHACK.EXE", "MZ patched\n", 11)) {
        return false;
    }
    const std::string first = dir + "/" + numbered("mod", 1, 5);
    for (int m = 1; m <= mods; ++m) {
        const std::string mod = dir + "/" + numbered("mod", m, 5);
        if (mkdir(mod.c_str(), 0755) != 0) return fail(mod);
        for (int f = 1; f <= 10; ++f) {
            for (const char* kind : {"patch", "level"}) {
                const bool patch = kind[0] == 'p';
                const std::string name = "/" + numbered(kind, f, 2) + (patch ? ".deh" : ".wad");
                if (m == 1) {
                    const bool made = patch ? put(mod + name, "Patch File for DeHackEd v3.0\n", 29)
                                            : put(mod + name, "PWAD\0\0\0\0\0\0\0\0", 12);
                    if (!made) return false;
                } else if (link((first + name).c_str(), (mod + name).c_str()) != 0) {
                    return fail(mod + name);
                }
            }
        }
    }
    for (int d = 1; d <= folders - mods; ++d) {
        const std::string other = dir + "/" + numbered("other", d, 5);
        if (mkdir(other.c_str(), 0755) != 0) return fail(other);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tree DIR FOLDERS MODS\n");
        return 2;
    }
    const int folders = std::atoi(argv[2]);
    const int mods = std::atoi(argv[3]);
    if (mods < 1 || folders < mods || folders > 99999) {
        std::fprintf(stderr, "make_tree: need 1 <= MODS <= FOLDERS <= 99999\n");
        return 2;
    }
    return make_tree(argv[1], folders, mods) ? 0 : 1;
}
