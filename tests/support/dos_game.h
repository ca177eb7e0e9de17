// Game directories with the DOS stand-in, for the tests that run DOS programs in DOSBox.
#ifndef ZELK_TESTS_DOS_GAME_H
#define ZELK_TESTS_DOS_GAME_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

#endif
