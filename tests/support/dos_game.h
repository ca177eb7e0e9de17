// Game directories with DOS programs, for the tests of the DOS route: runs of zelk with the DOS
// stand-in in a real DOSBox or with a fake dosbox, and DOS lines run in this process.
#ifndef ZELK_TESTS_DOS_GAME_H
#define ZELK_TESTS_DOS_GAME_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "dosbox.h"
#include "scratch.h"

// The DOS stand-in (tests/dos/standin.c, a .COM image) and the dosbox it runs in.
inline const std::string DOS_STANDIN = DOS_STANDIN_BINARY;
inline const std::string DOSBOX = "/usr/bin/dosbox";

// Why the DOS programs cannot run here (bcc or its libc missing at build time, or no
// dosbox), or an empty text when they can.
std::string dos_missing();

// Real-DOSBox tests: a failure in CI, where .ci/run installs the parts, otherwise a skip
// that names what is missing.
#define REQUIRE_DOSBOX()                                                          \
    do {                                                                          \
        const std::string dos_reason = dos_missing();                             \
        if (!dos_reason.empty()) {                                                \
            if (std::getenv("CI") != nullptr) FAIL() << dos_reason << " (CI is set)"; \
            GTEST_SKIP() << dos_reason;                                           \
        }                                                                         \
    } while (0)

using env_list = std::vector<std::pair<std::string, std::string>>;

// A file that is a DOS program to ZELK but is never meant to reach a real DOSBox.
inline const std::string DOS_STUB = "MZ stub\n";

// The line after a DOS line that gave errorlevel 255, after the program's name.
inline const std::string NOT_STARTED =
    "DOS gave errorlevel 255, as it does when it could not start the program\n";

// A game directory with dehacked.exe and deusf.exe as DOS programs (the DOS stand-in, or
// DOS_STUB for runs that never reach DOSBox), DOOM2.EXE holding "GAME\n", a DOOM2.WAD, and
// one mod folder holding files, each with its own name and "\n" as its bytes.
void put_dos_game(const scratch_dir& scratch, bool standin, const std::string& mod,
                  const std::vector<std::string>& files);

// The path text zelk puts on a line for a file of a mod, which DOS gets as it is.
std::string dos_path(const std::string& mod, const std::string& file);

// What the DOS stand-in prints for a call with that command tail.
std::string said(const std::string& tool, const std::string& tail);

// The DOS run every test of the route starts from: a scratch game directory made by
// put_dos_game with the stand-in's rules, and the environment of the run, HOME and TMPDIR
// private (private_home_and_tmp) plus what the test adds.
struct dos_run {
    scratch_dir scratch;
    env_list env;

    dos_run(bool standin, const std::string& mod, const std::vector<std::string>& files,
            const std::vector<std::pair<int, std::string>>& rules = {});
    dos_run(const dos_run&) = delete;
    dos_run& operator=(const dos_run&) = delete;

    // zelk in the game directory with args and env, answering "1" at the menu; 120 s at most.
    run_result run(const std::vector<std::string>& args = {}) const;
};

// zelk in the scratch game directory, answering "1" at the menu, with env; 120 s at most.
run_result run_dos_zelk(const scratch_dir& scratch, const std::vector<std::string>& args,
                        const env_list& env);

// A dosbox that counts its starts in the scratch root's "starts", then is the real one.
std::string put_counting_dosbox(const scratch_dir& scratch);
// How many times that dosbox was started.
size_t dosbox_starts(const scratch_dir& scratch);
// A dosbox that only notes in the scratch root's "started" that it was started.
std::string put_noting_dosbox(const scratch_dir& scratch);

// The scratch folders of DOS runs (".zelk-dos-...") in a folder.
std::vector<std::string> scratch_folders_in(const std::string& folder);

// Whether a process is gone, or is a zombie that only waits to be reaped; and the same,
// waited for up to seconds.
bool process_gone(int pid);
bool gone_within(int pid, int seconds);

// A fixture for DOS lines run in this process: the current directory is the scratch game
// directory; TMPDIR and the DOS variables are set for the test and given back afterwards;
// the session is ended at the end.
class dosbox_lines : public in_scratch_game {
protected:
    void SetUp() override;
    void TearDown() override;

    struct outcome {
        int status;
        captured output;
    };
    // One line in the fixture's session (none: a DOSBox of its own).
    outcome run(const std::string& line, bool in_session = true);
    // The up-front check of a line, its reason as a line of stderr.
    outcome check(const std::string& line);
    // The DOS scratch folders in the game directory's output folder.
    std::vector<std::string> scratch_folders() const;

    dosbox_session session_;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// Copies the DOS stand-in into the game directory under name (e.g. "dehacked.exe").
bool install_dos_standin(const scratch_dir& scratch, const std::string& name);

// The command tails the DOS stand-in recorded in the game directory's DOSLOG.TXT, one
// per call, in order; none when it was never called.
std::vector<std::string> dos_log(const scratch_dir& scratch);

// Makes the DOS stand-in's call n end with errorlevel status, or never return when
// status is "H" (DOSRULE.TXT: one "n status" line per rule).
void set_dos_rules(const scratch_dir& scratch, const std::vector<std::pair<int, std::string>>& rules);

// HOME and TMPDIR for a run: two empty folders of the scratch root, outside the game
// directory, so that a test can see that nothing was written or left there.
std::vector<std::pair<std::string, std::string>> private_home_and_tmp(const scratch_dir& scratch);
// The entries found in those two folders after a run ("home/x", "tmp/zelk-dos-..."): empty
// when the run wrote nothing to HOME and left nothing in TMPDIR.
std::vector<std::string> left_in_home_and_tmp(const scratch_dir& scratch);

// The ids of the processes whose command line holds text (a dosbox started with a -conf
// under a test's own TMPDIR, say); zombies are not counted.
std::vector<int> processes_holding(const std::string& text);

// The ids of the DOSBox processes (command lines holding "dosbox") whose current directory
// is the given game directory, where zelk starts them; zombies are not counted.
std::vector<int> dosbox_processes_in(const std::string& game_dir);

// A program of the scratch root's bin/ folder (made when missing) written as a shell
// script with body, standing in for dosbox through ZELK_DOSBOX; gives its path.
std::string put_fake_dosbox(const scratch_dir& scratch, const std::string& name, const std::string& body);

// A tmpfs mounted on a folder (made when missing) for the value's length, as a small disk
// that a test can fill up. mount_on gives why it could not be mounted, or "".
struct tmpfs_mount {
    std::string at;
    bool mounted = false;

    tmpfs_mount() = default;
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;
    ~tmpfs_mount();
    std::string mount_on(const std::string& folder, const std::string& options);
};

// Mounts the tmpfs or skips the test (only root can mount, and not in every container).
#define MOUNT_OR_SKIP(mount, folder, options)                              \
    do {                                                                   \
        const std::string mount_why = (mount).mount_on((folder), (options)); \
        if (!mount_why.empty()) GTEST_SKIP() << mount_why;                 \
    } while (0)

#endif
