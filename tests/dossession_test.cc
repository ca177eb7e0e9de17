// The DOS session against what a DOS tool, a wrapper or a slow start does to it, in a real
// DOSBox with the assembly stand-ins: memory and PATH taken, a loop that stops, late starts,
// output as it comes and without end, escape sequences, forged files, a renamed D:\OUT.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos_game.h"
#include "dosbox.h"
#include "e2e_game.h"
#include "live_zelk.h"
#include "messages.h"
#include "scratch.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;
using seconds_since = std::chrono::duration<double>;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in built with nasm from tests/dos/NAME.asm.
std::string dos_image(const std::string& name) {
    return read_bytes(std::string(DOS_IMAGES_FOLDER) + "/" + name + ".COM");
}

#define REQUIRE_DOS_IMAGES()                                                                    \
    do {                                                                                        \
        REQUIRE_DOSBOX();                                                                       \
        if (std::string(DOS_IMAGES_FOLDER).empty()) {                                           \
            if (std::getenv("CI") != nullptr) FAIL() << "nasm is missing (CI is set)";          \
            GTEST_SKIP() << "nasm was not installed when the build was configured (package nasm)"; \
        }                                                                                       \
    } while (0)

void add_word(std::string* bytes, size_t value) {
    *bytes += static_cast<char>(value & 0xff);
    *bytes += static_cast<char>((value >> 8) & 0xff);
}

// A .COM image that makes the file name (a DOS path) holding text, as a forger does, and
// ends with 0 (1 when it cannot make it).
std::string file_maker(const std::string& name, const std::string& text) {
    const size_t code = 36;
    std::string b = std::string("\xB4\x3C\x31\xC9\xBA", 5);  // mov ah,3Ch; xor cx,cx; mov dx,name
    add_word(&b, 0x100 + code);
    b += std::string("\xCD\x21\x72\x14\x93\xB4\x40\xB9", 8);  // int 21h; jc fail; xchg bx,ax; mov ah,40h; mov cx,size
    add_word(&b, text.size());
    b += '\xBA';  // mov dx,text
    add_word(&b, 0x100 + code + name.size() + 1);
    b += std::string("\xCD\x21\xB4\x3E\xCD\x21\xB8\x00\x4C\xCD\x21", 11);  // write; close; exit 0
    b += std::string("\xB8\x01\x4C\xCD\x21", 5);                          // fail: exit 1
    return b + name + std::string(1, '\0') + text;
}

// A .COM image that renames the entry from to to (INT 21h AH=56h) and ends with 0.
std::string renamer(const std::string& from, const std::string& to) {
    const size_t code = 15;
    std::string b = std::string("\xB4\x56\xBA", 3);
    add_word(&b, 0x100 + code);
    b += '\xBF';
    add_word(&b, 0x100 + code + from.size() + 1);
    b += std::string("\xCD\x21\xB8\x00\x4C\xCD\x21", 7);
    return b + from + std::string(1, '\0') + to + std::string(1, '\0');
}

// NOPATH made to rename NEXT= instead of PATH=: the loop's counter is gone, so the loop
// calls a command file that never comes and takes no command again.
std::string next_remover() {
    std::string image = dos_image("NOPATH");
    const size_t pa = image.find("\x81\x3d" "PA");
    const size_t th = image.find("\x81\x7d\x02" "TH");
    if (pa == std::string::npos || th == std::string::npos) return "";
    image.replace(pa + 2, 2, "NE");
    image.replace(th + 3, 2, "XT");
    return image;
}

// --- DOS lines run in this process ---------------------------------------------------------

class DosSession : public dosbox_lines {
protected:
    void SetUp() override {
        dosbox_lines::SetUp();
        put_dos_game(scratch_, true, "m", {"a.deh"});
        make_dir(scratch_.at("zelk_dir"));
        setenv("ZELK_DOSBOX", put_counting_dosbox(scratch_).c_str(), 1);
    }
    const std::string patch_line = "dehacked.exe . -load C:\\M\\A.DEH";
    const std::string patch_said = said("dehacked", " . -load C:\\M\\A.DEH");
};

// A resident program that keeps all memory, one that takes PATH out of the shell's
// environment and one that takes the loop's counter: each leaves a DOSBox in which the next
// line cannot run as it should. That line runs all the same, in the same DOSBox when it can,
// in one fresh DOSBox when it cannot, and it runs once.
TEST_F(DosSession, ToolThatBreaksTheLoopCostsTheNextLineNothing) {
    REQUIRE_DOS_IMAGES();
    struct row {
        const char* name;
        std::string image;
        std::string out;
        size_t starts;  // DOSBox starts for the tool's line and the next one
    };
    const row rows[] = {
        {"hogmem", dos_image("HOGMEM"), "resident with all memory\n", 2},
        {"nopath", dos_image("NOPATH"), "PATH removed\n", 1},
        {"nonext", next_remover(), "PATH removed\n", 2},
    };
    size_t starts = 0;
    size_t calls = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.image.empty());
        write_file(scratch_.at(std::string(r.name) + ".com"), r.image);
        const outcome tool = run(std::string(r.name) + ".com");
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(tool.output.out, r.out);
        EXPECT_EQ(tool.output.err, "");
        const auto before = std::chrono::steady_clock::now();
        const outcome next = run(patch_line);
        const double took = seconds_since(std::chrono::steady_clock::now() - before).count();
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.output.out, patch_said);
        EXPECT_EQ(next.output.err, "");
        // A loop that stopped is found within a few seconds, not at the line's limit.
        EXPECT_LT(took, 10.0);
        EXPECT_EQ(dos_log(scratch_).size(), ++calls);
        starts += r.starts;
        EXPECT_EQ(dosbox_starts(scratch_), starts);
        // The next tool starts in a DOSBox of its own.
        dosbox_end_session(&session_);
    }
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
}

// What a line prints shows while it runs: SLOWOUT prints, waits 2 s, prints again.
TEST(DosSessionRuns, OutputShowsWhileTheLineRuns) {
    REQUIRE_DOS_IMAGES();
    dos_run dos(true, "m", {"p.deh"});
    write_file(dos.scratch.at("dehacked.exe"), dos_image("SLOWOUT"));
    live_zelk live;
    ASSERT_TRUE(start_live(&live, dos.scratch, {}));
    ASSERT_TRUE(read_live(&live, "[1-1] "));
    ASSERT_EQ(write(live.in, "1\n", 2), 2);
    ASSERT_TRUE(read_live(&live, "first\n"));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(live.result.out.find("second"), std::string::npos);
    EXPECT_EQ(waitpid(live.pid, nullptr, WNOHANG), 0);
    ASSERT_TRUE(read_live(&live, "third\n"));
    const double later = seconds_since(std::chrono::steady_clock::now() - first).count();
    // The line waits 2 s between them: the first came less than half a second after its start.
    EXPECT_GT(later, 1.5);
    const run_result result = finish_live(&live, "");
    const std::string shown = menu_screen({"m"}, 0) + "first\nsecond\nthird\n";
    EXPECT_EQ(result.out.substr(0, shown.size()), shown);
    EXPECT_EQ(result.status, 2);  // SLOWOUT makes no DOOMHACK.EXE for the step's copy
}

// Escape sequences a tool prints are shown, not obeyed, and its last line, which has no
// newline, is ended before anything ZELK writes next.
TEST_F(DosSession, EscapesAreShownAndTheLastLineIsEnded) {
    REQUIRE_DOS_IMAGES();
    write_file(scratch_.at("escapes.com"), dos_image("ESCAPES"));
    const outcome o = run("escapes.com");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output.out, "before\n?]0;owned title??[2Jafter\nno newline\n");
    EXPECT_EQ(o.output.err, "");
}

// A tool that waits for a key: its prompt shows at once and is ended by a newline before
// ZELK's line about the limit; nothing answers it.
TEST_F(DosSession, PromptShowsAndTheLimitEndsTheWait) {
    REQUIRE_DOS_IMAGES();
    write_file(scratch_.at("waitkey.com"), dos_image("WAITKEY"));
    setenv("ZELK_DOS_TIMEOUT", "2", 1);
    const outcome o = run("waitkey.com");
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.output.out, "Press any key to continue\n");
    EXPECT_EQ(o.output.err, "waitkey.com: the DOS program did not end within 2 seconds; DOSBox was stopped\n");
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
}

// Files a tool writes on D: that ZELK did not: each fails the line with one line naming it,
// and the next line runs in a fresh DOSBox as if nothing had been.
TEST_F(DosSession, ForgedFilesOnTheScratchDriveFailTheLine) {
    REQUIRE_DOS_IMAGES();
    struct row {
        const char* name;
        std::string image;
        std::string err;
    };
    const std::string stopped = "; DOSBox was stopped\n";
    const row rows[] = {
        // The next command file, which reports the next line done without running it.
        {"plantcmd", file_maker("D:\\CMD\\C2.BAT", "ECHO 2 0> D:\\R2.TXT\r\n"),
         "plantcmd.com: found D:\\CMD\\C2.BAT on the scratch drive, which ZELK did not write" + stopped},
        // Its own result, before the line has ended.
        {"plantres", file_maker("D:\\R1.TXT", "1 0\r\n"),
         "plantres.com: found D:\\R1.TXT on the scratch drive, which ZELK did not write" + stopped},
        // The next line's result.
        {"plantnxt", file_maker("D:\\R2.TXT", "2 0\r\n"),
         "plantnxt.com: found D:\\R2.TXT on the scratch drive, which ZELK did not write" + stopped},
        // The loop itself, which DOSBox reads as it goes.
        {"ownloop", file_maker("D:\\LOOP.BAT", "@ECHO OFF\r\n"),
         "ownloop.com: D:\\LOOP.BAT, ZELK's batch loop, was changed" + stopped},
        // The folder of the lines' output, renamed while the line writes into it.
        {"movedout", renamer("D:\\OUT", "D:\\XOUT"),
         "movedout.com: D:\\OUT, a folder of ZELK's on the scratch drive, was removed or renamed" + stopped},
    };
    size_t calls = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(scratch_.at(std::string(r.name) + ".com"), r.image);
        const outcome forged = run(std::string(r.name) + ".com");
        EXPECT_EQ(forged.status, -1);
        EXPECT_EQ(forged.output.out, "");
        EXPECT_EQ(forged.output.err, r.err);
        EXPECT_FALSE(dosbox_is_started(&session_));
        EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
        const outcome next = run(patch_line);
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.output.out, patch_said);
        EXPECT_EQ(next.output.err, "");
        EXPECT_EQ(dos_log(scratch_).size(), ++calls);
    }
}

// A DOSBox killed while a line runs: the line fails with what DOSBox said, and the next
// line gets a new DOSBox.
TEST_F(DosSession, DosboxThatDiesDuringALineSaysWhatItSaid) {
    REQUIRE_DOSBOX();
    set_dos_rules(scratch_, {{1, "H"}});
    const std::string dying = "(sleep 1.5; kill -KILL $$) &\nexec " + DOSBOX + " \"$@\"\n";
    setenv("ZELK_DOSBOX", put_fake_dosbox(scratch_, "dyingbox", dying).c_str(), 1);
    const outcome o = run(patch_line);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.output.out, patch_said);
    // Killed, DOSBox never wrote out what it had buffered; how it ended follows on the same
    // line where the host can tell.
    const std::string head = "dehacked.exe: DOSBox ended without the DOS program's exit status; DOSBox said nothing";
    EXPECT_EQ(o.output.err.substr(0, head.size()), head);
    EXPECT_EQ(o.output.err.find('\n'), o.output.err.size() - 1) << o.output.err;
    EXPECT_FALSE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    setenv("ZELK_DOSBOX", put_counting_dosbox(scratch_).c_str(), 1);
    const outcome next = run(patch_line);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.output.err, "");
}

// A DOSBox that never reaches its loop is stopped at the start's own deadline and named.
TEST_F(DosSession, DosboxThatNeverReachesItsLoopIsNamed) {
    REQUIRE_DOSBOX();
    setenv("ZELK_DOSBOX", put_fake_dosbox(scratch_, "stuckbox", "echo stuck\nexec sleep 60\n").c_str(), 1);
    setenv("ZELK_DOS_TIMEOUT", "1", 1);
    const auto before = std::chrono::steady_clock::now();
    const outcome o = run(patch_line);
    const double took = seconds_since(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.output.out, "");
    EXPECT_EQ(o.output.err, "DOSBox did not start: its batch loop took no command within 10 seconds of its start, "
                            "so dehacked.exe never ran; DOSBox was stopped\n");
    // The splash-skipped start (2 s), then the plain one (10 s); not the line's limit.
    EXPECT_LT(took, 16.0);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
}

// --- Whole runs ----------------------------------------------------------------------------

struct mode_run {
    run_result result;
    std::vector<std::string> log;
    contents outputs;
    size_t starts;
};

// A mod "m" with a patch and two WADs in create mode, DeHackEd played by the image, in one
// DOSBox a line or one for the run.
mode_run run_with_dehacked(const std::string& image, bool per_line) {
    dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"});
    write_file(dos.scratch.at("dehacked.exe"), image);
    dos.env.emplace_back("ZELK_DOSBOX", put_counting_dosbox(dos.scratch));
    dos.env.emplace_back("ZELK_DOS_SESSION", per_line ? "line" : "run");
    mode_run run;
    run.result = dos.run({"-c"});
    run.log = dos_log(dos.scratch);
    run.outputs = folder_contents(dos.scratch.at("zelk_dir"));
    run.starts = dosbox_starts(dos.scratch);
    EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
    return run;
}

// A resident program that keeps all memory, then the joins: one DOSBox for the run gives
// what one DOSBox a line gives, the WAD whole.
TEST(DosSessionRuns, ResidentToolThenJoinsGiveInRunModeWhatLineModeGives) {
    REQUIRE_DOS_IMAGES();
    const mode_run alone = run_with_dehacked(dos_image("HOGMEM"), true);
    const mode_run shared = run_with_dehacked(dos_image("HOGMEM"), false);
    EXPECT_EQ(shared.result.out, alone.result.out);
    EXPECT_EQ(shared.result.err, alone.result.err);
    EXPECT_EQ(shared.result.status, alone.result.status);
    EXPECT_EQ(shared.log, alone.log);
    EXPECT_EQ(shared.outputs, alone.outputs);
    EXPECT_NE(alone.result.out.find("resident with all memory\n"), std::string::npos) << alone.result.out;
    EXPECT_EQ(alone.log, (std::vector<std::string>{" -join zelk_dir\\m.WAD " + dos_path("m", "B.WAD"),
                                                   " -append zelk_dir\\m.WAD"}));
    ASSERT_EQ(shared.outputs.size(), 1u);
    EXPECT_EQ(shared.outputs[0], (std::pair<std::string, std::string>{"m.WAD", "a.wad\nb.wad\nAPPEND\n"}));
    EXPECT_EQ(alone.starts, 3u);
    EXPECT_EQ(shared.starts, 2u);  // the join found DOS without memory and took a fresh DOSBox
}

// A wrapper that starts DOSBox late, with a short limit: the start is not the line's.
// A DOSBox that ends before its loop's first command when started with the splash skipped
// is started again without, and nothing is said.
TEST(DosSessionRuns, LateOrFailedStartsAreNotCountedAgainstTheLine) {
    REQUIRE_DOSBOX();
    struct row {
        const char* name;
        std::string body;
        size_t starts;
    };
    const row rows[] = {
        {"late", "sleep 1.5\n", 1},
        {"first start fails", "[ -e \"$0.failed\" ] || { touch \"$0.failed\"; exit 3; }\n", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_run dos(true, "m", {"p.deh", "a.wad", "b.wad"});
        dos.env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(dos.scratch, "dosbox",
                                                            "echo >>'" + dos.scratch.root + "/starts'\n" + r.body +
                                                                "exec " + DOSBOX + " \"$@\"\n"));
        dos.env.emplace_back("ZELK_DOS_TIMEOUT", "2");
        const run_result result = dos.run({"-c"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, menu_screen({"m"}, 0) + said("dehacked", " . -load " + dos_path("m", "p.deh")) +
                                  said("deusf", " -join zelk_dir\\m.WAD " + dos_path("m", "B.WAD")) +
                                  said("deusf", " -append zelk_dir\\m.WAD") + closing_line("m"));
        EXPECT_GE(dosbox_starts(dos.scratch), r.starts);
        EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
    }
}

// The largest a process has been, from /proc; 0 when it is gone.
long peak_kilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The size of the largest output file of a DOS line in a folder's scratch folders.
long long largest_output(const std::string& folder) {
    long long most = 0;
    for (const std::string& scratch : scratch_folders_in(folder)) {
        for (const std::string& name : list_dir(folder + "/" + scratch + "/OUT")) {
            std::ifstream in(folder + "/" + scratch + "/OUT/" + name, std::ios::binary | std::ios::ate);
            if (in) most = std::max<long long>(most, static_cast<long long>(in.tellg()));
        }
    }
    return most;
}

// A tool that prints without end: its output streams to stdout, the scratch folder keeps
// at most the cap of it, and ZELK stays small; past the cap the line fails and says so.
TEST(DosSessionRuns, EndlessOutputIsCappedAndZelkStaysSmall) {
    REQUIRE_DOS_IMAGES();
    dos_run dos(true, "m", {"p.deh"});
    write_file(dos.scratch.at("dehacked.exe"), dos_image("ENDLESS"));
    live_zelk live;
    ASSERT_TRUE(start_live(&live, dos.scratch, {}));
    ASSERT_TRUE(read_live(&live, "[1-1] "));
    std::atomic<bool> done(false);
    long peak = 0;
    long long stored = 0;
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak, peak_kilobytes(live.pid));
            stored = std::max(stored, largest_output(dos.scratch.at("zelk_dir")));
            usleep(20000);
        }
    });
    const run_result result = finish_live(&live, "1\n");
    done = true;
    watch.join();
    const long long cap = 4 * 1024 * 1024;
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "dehacked.exe: the DOS program wrote more than 4 MiB of output, more than ZELK keeps of "
                          "one line; DOSBox was stopped\n" + PATCH_ERROR + not_made_line(true, false));
    const std::string menu = menu_screen({"m"}, 0);
    const std::string failed = command_failed("dehacked.exe . -load " + dos_path("m", "p.deh") + " ", -1);
    ASSERT_GT(result.out.size(), menu.size() + failed.size());
    EXPECT_EQ(result.out.substr(0, menu.size()), menu);
    EXPECT_EQ(result.out.substr(result.out.size() - failed.size()), failed);
    const size_t shown = result.out.size() - menu.size() - failed.size();
    EXPECT_GT(shown, static_cast<size_t>(cap * 3 / 4));  // the CRs dropped
    EXPECT_LE(shown, static_cast<size_t>(cap + 1));       // and the newline that ends the last line
    EXPECT_GT(peak, 0);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer's shadow memory alone is more than that: only a plain build is held to it.
    EXPECT_LT(peak, 16 * 1024) << "kilobytes";
#endif
    EXPECT_LE(stored, cap + 1024 * 1024);
    EXPECT_EQ(dosbox_processes_in(dos.scratch.game), std::vector<int>{});
    EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
}

}  // namespace
