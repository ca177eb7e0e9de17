// Running the Windows build under Wine: one Wine prefix per test program, short scratch
// game folders, and the conversions between host paths and what Windows programs see.
#ifndef ZELK_TESTS_WINE_SESSION_H
#define ZELK_TESTS_WINE_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scratch.h"

// What the Wine tests of one test program share.
struct wine_session {
    std::string win_build;    // absolute folder holding zelk.exe, standin.exe and probe.exe
    std::string wine;         // the wine64 loader
    std::string prefix;       // the WINEPREFIX the programs run in
    bool own_prefix = false;  // made by this program, and removed again at its end
    std::string problem;      // why the Wine tests cannot run; empty when they can
    bool must_run = false;    // under CI a problem fails the tests instead of skipping them
    std::string dosbox;       // DOSBox for Windows (ZELK_WIN_DOSBOX), as a host path
    std::string dos_problem;  // why the tests that need DOSBox cannot run; empty when they can
};

// Reads ZELK_WIN_BUILD (the cross build's folder) and ZELK_WINEPREFIX (a prefix made by the
// caller for a whole run, used and left as it is; without it a fresh one is made under
// /tmp), then starts the prefix's wineserver for the whole program and lets the prefix
// finish its first start, which takes seconds. CI being set makes a problem binding.
// ZELK_WIN_DOSBOX names the dosbox.exe of scripts/build-dosbox-win for the tests that run
// DOS programs; its absence is their own problem, not the others'.
wine_session start_wine_session();
// Stops the wineserver of a prefix made by start_wine_session and removes the prefix.
void stop_wine_session(wine_session* session);

// A fresh game folder with a short path, so that the texts of paths under drive Z: stay
// well within the 80 characters of a command line: root is /tmp/wXXXXXX, game root/g.
// Removed when it goes away.
inline const char* const WINE_SCRATCH = "/tmp/wXXXXXX";
inline const char* const WINE_GAME = "g";

// A name inside the game folder as Windows programs under Wine see it: drive Z: is the
// host's root, and '\' the separator ("MOD\\A.WAD" gives "Z:\\tmp\\wXXXXXX\\g\\MOD\\A.WAD").
std::string windows_name(const scratch_dir& game, const std::string& name);

// A host path under drive Z:, as Wine shows it to Windows programs.
std::string z_drive_path(const std::string& host_path);

// Copies one program of the Windows build (e.g. "standin.exe") into dir under name.
bool install_windows_program(const wine_session& session, const std::string& program,
                             const std::string& dir, const std::string& name);

// Runs a program of the Windows build (e.g. "zelk.exe") under Wine, started by its own
// path, in the game folder, with STANDIN_LOG set to the game's log and env added.
run_result run_windows(const wine_session& session, const scratch_dir& game,
                       const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_bytes = "",
                       const std::vector<std::pair<std::string, std::string>>& env = {});

// Starts a program of the Windows build under Wine as run_windows does, but without waiting,
// stdout and stderr on /dev/null, stdin reading stdin_bytes (then its end) or /dev/null, and
// env added to Wine's: its host process id, or -1.
int start_windows(const wine_session& session, const scratch_dir& game, const std::string& program,
                  const std::vector<std::string>& args, const std::string& stdin_bytes = "",
                  const std::vector<std::pair<std::string, std::string>>& env = {});
// Ends a process started so with SIGKILL and reaps it.
void kill_started(int pid);
// Text written by a Windows program in text mode, with every "\r\n" turned into "\n".
// The C runtime writes each "\n" to a pipe as "\r\n", and cmd ends its own lines so too;
// a bare "\n" or a lone "\r" is recorded as a test failure, so nothing else is hidden.
std::string unix_lines(const std::string& text);

// What keeps the DOS tests under Wine from running: no Wine, no DOSBox for Windows, or no DOS
// stand-in (no bcc); empty when nothing does.
std::string wine_dos_problem(const wine_session& session);

// The one Wine prefix of a test program, made once before its first test (its first start
// takes seconds) and removed after its last. Each Wine test program adds it once, at
// namespace scope: wine_environment* const wine = add_wine_environment();
class wine_environment : public testing::Environment {
public:
    void SetUp() override { session = start_wine_session(); }
    void TearDown() override { stop_wine_session(&session); }
    wine_session session;
};
inline wine_environment* add_wine_environment() {
    return static_cast<wine_environment*>(testing::AddGlobalTestEnvironment(new wine_environment));
}

#endif
