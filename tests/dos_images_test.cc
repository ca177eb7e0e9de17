// The DOS programs ZELK writes to D: as bytes: each equals what nasm builds from its source,
// and each does its work in the real DOSBox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dos_game.h"
#include "scratch.h"

namespace {

// The included text is the list of bytes itself, so the array takes its size from the file.
const unsigned char flusher_image[] = {
#include "../dos/flusher.inc"
};
const unsigned char level_image[] = {
#include "../dos/zelkel.inc"
};

// Binary mode keeps each CR LF as it is. A file that cannot be opened reads as no bytes, which
// callers must tell apart from a real result themselves.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string images_missing() {
    if (std::string(DOS_IMAGES_FOLDER).empty()) return "nasm was not installed when the build was configured (package nasm)";
    return "";
}

TEST(DosImages, BytesAreWhatNasmBuildsFromTheirSources) {
    if (!images_missing().empty()) GTEST_SKIP() << images_missing();
    // The name is used in messages about the sources, image is the file to read from the build
    // folder, and bytes is the checked-in copy.
    struct image_case {
        const char* name;
        const char* image;
        std::string bytes;
    };
    // The strings are built from begin and end, not from a pointer, because a program image may
    // hold zero bytes and a C string would stop at the first.
    const image_case cases[] = {
        {"flusher", "FLUSHER.COM", std::string(std::begin(flusher_image), std::end(flusher_image))},
        {"zelkel", "ZELKEL.COM", std::string(std::begin(level_image), std::end(level_image))},
    };
    for (const image_case& c : cases) {
        const std::string built = read_bytes(std::string(DOS_IMAGES_FOLDER) + "/" + c.image);
        // This stops at an image that is absent or empty, before the comparison could blame the
        // .inc file for it.
        ASSERT_FALSE(built.empty()) << c.name;
        EXPECT_EQ(built, c.bytes) << "dos/" << c.name << ".inc is not the image of dos/" << c.name
                                  << ".asm: rebuild it as dos/README.md says";
    }
}

// An empty file gives 0 and a missing one -1, so a result of 0 or more means the file exists. The
// waiting loops below rely on this.
long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Starts the real DOSBox headless in a group of its own, with folder d as D: and
// D:\RUN.BAT as its autoexec; the pid, or -1.
pid_t start_dosbox(const std::string& d) {
    // RUN.BAT is started with CALL so that control comes back to the exit line; a batch file
    // started without it would not return, and DOSBox would stay open.
    if (!write_file(d + "/dosbox.conf",
                    "[sdl]\npriority=normal,normal\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                    "[midi]\nmpu401=none\nmididevice=none\n[autoexec]\nmount d \"" + d +
                        "\"\nD:\nCALL D:\\RUN.BAT\nexit\n")) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first. The
        // tests end DOSBox by killing that group.
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // With HOME in the scratch folder, DOSBox does not use the settings of the user who runs
        // the tests.
        setenv("HOME", d.c_str(), 1);
        execl(DOSBOX.c_str(), "dosbox", "-conf", (d + "/dosbox.conf").c_str(), static_cast<char*>(nullptr));
        // A failed exec is not seen by the parent, which already has a valid pid; the test then
        // waits out its 20 s. _exit leaves alone the buffers and exit handlers inherited from the
        // test process.
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

// A program that prints, waits 2 s and prints again, behind the flusher and behind a tool
// that hooks INT 21h itself: its first line is on the host while it still waits; without
// the flusher it is not.
TEST(DosImages, FlusherHandsOutputToTheHostWhileTheProgramRuns) {
    if (!images_missing().empty()) GTEST_SKIP() << images_missing();
    if (size_of(DOSBOX) < 0) GTEST_SKIP() << "missing: " << DOSBOX << " (package dosbox)";
    // before holds the batch lines that run ahead of the program, and streamed says whether its
    // first line should arrive early.
    struct run_case {
        const char* before;
        const char* program;
        bool streamed;
    };
    // The second case also starts the flusher twice, so a repeated start must not lose or double
    // any output. The last case is the control without it.
    for (const run_case& c : {run_case{"D:\\FLUSHER.COM\r\n", "SLOWOUT.COM", true},
                              run_case{"D:\\FLUSHER.COM\r\nD:\\FLUSHER.COM\r\n", "HOOK21.COM", true},
                              run_case{"", "SLOWOUT.COM", false}}) {
        SCOPED_TRACE(std::string(c.before) + c.program);
        scratch_dir scratch;
        const std::string d = scratch.game;
        ASSERT_TRUE(write_file(d + "/FLUSHER.COM", std::string(std::begin(flusher_image), std::end(flusher_image))));
        ASSERT_TRUE(write_file(d + "/" + c.program, read_bytes(std::string(DOS_IMAGES_FOLDER) + "/" + c.program)));
        // E.TXT is written only after the program has returned, so its appearance marks the end of
        // the run.
        ASSERT_TRUE(write_file(d + "/RUN.BAT", std::string("@ECHO OFF\r\n") + c.before + "D:\\" + c.program +
                                                   " > D:\\O.TXT\r\nECHO done> D:\\E.TXT\r\n"));
        const pid_t pid = start_dosbox(d);
        // The pid has to be checked before the kill below: with -1, kill(-pid) would be aimed at
        // process 1.
        ASSERT_GT(pid, 0);
        using clock = std::chrono::steady_clock;
        const clock::time_point start = clock::now();
        clock::time_point first;
        bool seen = false;
        while (size_of(d + "/E.TXT") < 0 && clock::now() - start < std::chrono::seconds(20)) {
            // Seven bytes are the length of "first\r\n", so the time is taken once the whole first
            // line is on the host.
            if (!seen && size_of(d + "/O.TXT") >= 7) {
                seen = true;
                first = clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const clock::time_point ended = clock::now();
        // Output may arrive together with the end, between two looks. It is then counted as seen
        // at the end, which makes the lead 0 ms.
        if (!seen && size_of(d + "/O.TXT") >= 7) {
            seen = true;
            first = ended;
        }
        // DOSBox is killed and reaped before the assertion on E.TXT, so a run that hangs leaves no
        // process behind.
        kill(-pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        ASSERT_GE(size_of(d + "/E.TXT"), 0) << "the batch did not end within 20 s";
        const std::string expected = std::string("first\r\nsecond\r\n") + (c.program == std::string("SLOWOUT.COM") ? "third\r\n" : "");
        EXPECT_EQ(read_bytes(d + "/O.TXT"), expected);
        ASSERT_TRUE(seen);
        const long long ahead = std::chrono::duration_cast<std::chrono::milliseconds>(ended - first).count();
        // The program waits 2 s between lines, so a first line seen at 300 ms and an end at 2300
        // ms give a lead of 2000. The limits of 1500 and 500 leave room for a slow host.
        if (c.streamed) EXPECT_GT(ahead, 1500) << "the first line reached the host only " << ahead << " ms before the end";
        else EXPECT_LT(ahead, 500) << "without the flusher DOSBox held the first line back only until " << ahead << " ms before the end";
    }
}

// ZELKEL after a program that ends with k writes "<its tail> k" into a new D:\R.TMP, blanks
// around the tail dropped, and ends with k itself: a second ZELKEL reads k again.
TEST(DosImages, LevelWriterGivesTheExactErrorlevelAndKeepsIt) {
    if (size_of(DOSBOX) < 0) GTEST_SKIP() << "missing: " << DOSBOX << " (package dosbox)";
    scratch_dir scratch;
    const std::string d = scratch.game;
    ASSERT_TRUE(write_file(d + "/ZELKEL.COM", std::string(std::begin(level_image), std::end(level_image))));
    // The values cover one, two and three digits with the steps 9 to 10 and 99 to 100, the top bit
    // at 128, and both ends of the byte.
    const int levels[] = {0, 1, 7, 9, 10, 99, 100, 128, 200, 254, 255};
    std::string batch = "@ECHO OFF\r\n";
    for (int k : levels) {
        const std::string name = "L" + std::to_string(k);
        // mov ax,4C00h+k; int 21h
        ASSERT_TRUE(write_file(d + "/" + name + ".COM", std::string{'\xB8', static_cast<char>(k), '\x4C', '\xCD', '\x21'}));
        // Each R.TMP is renamed at once because the next ZELKEL writes the same name. The second
        // ZELKEL can see the level only if REN leaves it unchanged.
        batch += "D:\\" + name + ".COM\r\nD:\\ZELKEL.COM   " + std::to_string(k) + " 0123456789ABCDEF  \r\nREN D:\\R.TMP " +
                 name + ".TXT\r\nD:\\ZELKEL.COM again\r\nREN D:\\R.TMP A" + std::to_string(k) + ".TXT\r\n";
    }
    ASSERT_TRUE(write_file(d + "/RUN.BAT", batch + "ECHO done> D:\\E.TXT\r\n"));
    const pid_t pid = start_dosbox(d);
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    // The 20 s are for the whole batch, which runs three programs for each level.
    while (size_of(d + "/E.TXT") < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_GE(size_of(d + "/E.TXT"), 0) << "the batch did not end within 20 s";
    for (int k : levels) {
        const std::string level = std::to_string(k);
        // For k = 7 the first file must hold "7 0123456789ABCDEF 7": the leading 7 comes from the
        // tail and the last from the errorlevel. The second file must hold "again 7".
        EXPECT_EQ(read_bytes(d + "/L" + level + ".TXT"), level + " 0123456789ABCDEF " + level + "\r\n");
        EXPECT_EQ(read_bytes(d + "/A" + level + ".TXT"), "again " + level + "\r\n");
    }
}

}  // namespace
