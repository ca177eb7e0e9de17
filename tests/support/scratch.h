// Helpers for black-box tests: scratch game directories, running programs, reading results.
#ifndef ZELK_TESTS_SCRATCH_H
#define ZELK_TESTS_SCRATCH_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under /tmp, removed with everything in it when the value goes away.
// root is the folder itself; game is root/game, the game directory the tests run in;
// log is root/standin.log, outside the game directory so that it never shows in a listing.
struct scratch_dir {
    std::string root;
    std::string game;
    std::string log;

    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // A name inside the game directory ("MOD/A.WAD" gives game + "/MOD/A.WAD").
    std::string at(const std::string& name) const;
};

// A fresh folder made from a mkdtemp pattern ("/tmp/zelk-test-XXXXXX") with an empty folder
// game_name in it: its path, or empty (and a test failure) when it cannot be made.
std::string make_scratch_root(const std::string& pattern, const std::string& game_name);
// Removes such a folder with everything in it; an empty path is left alone. Folders a test
// took the permission bits from get the owner's back first, so that removal works also
// when the suite does not run as root.
void remove_scratch_root(const std::string& root);

// File helpers; paths are host paths. Each returns false (and records a test failure)
// when the host refuses.
bool write_file(const std::string& path, const std::string& bytes);
bool make_dir(const std::string& path, int mode = 0755);
bool make_symlink(const std::string& target, const std::string& link);
bool set_mode(const std::string& path, int mode);
// Copies the stand-in tool into dir under name (e.g. "deusf.exe"), mode 0755.
bool install_standin(const std::string& dir, const std::string& name);

// The permission bits of a file or folder (symlinks not followed), or -1 when it is missing.
int file_mode(const std::string& path);
bool is_folder(const std::string& path);
bool path_exists(const std::string& path);
// A file's bytes, or none when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// A folder's entries without "." and "..", sorted byte-wise; empty when it cannot be read.
std::vector<std::string> list_dir(const std::string& path);
// A folder's entries in list_dir's order, each with its bytes ("<unreadable>" when they
// cannot be read), so that a run's outputs are compared in one check.
std::vector<std::pair<std::string, std::string>> folder_contents(const std::string& dir);

// The entries of a folder in the order readdir gives them, "." and ".." left out. The menu
// and the folder scan do not follow it (they use DOS name order); tests that build their
// expectations from a listing start from this one.
std::vector<std::string> listing_order(const std::string& dir);

// The stand-in's log: one record per call, the program's name first, then its arguments.
// A missing log gives no records.
std::vector<std::vector<std::string>> read_standin_log(const std::string& path);

// A fixture for tests of the code in this process: a scratch_dir whose game directory is
// the current directory during the test; the one before is given back afterwards.
class in_scratch_game : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    scratch_dir scratch_;
    std::string old_dir_;
};

// How the child's standard input is set up.
enum class stdin_kind { bytes, dev_null, closed };

struct run_request {
    std::string program;                 // host path of the program to start
    std::optional<std::string> argv0;    // argv[0]; the program's path when none
    std::vector<std::string> args;       // argv[1] ...
    std::string dir;                     // working directory of the child
    stdin_kind input = stdin_kind::bytes;
    std::string stdin_bytes;             // fed through a pipe, then closed (stdin_kind::bytes)
    bool stdout_closed = false;          // started with descriptor 1 closed: out stays empty
    bool stderr_closed = false;          // started with descriptor 2 closed: err stays empty
    std::vector<std::pair<std::string, std::string>> env;  // added to, or replacing, ours
    int timeout_seconds = 20;
};

struct run_result {
    std::string out;         // everything written to stdout, byte for byte
    std::string err;         // everything written to stderr, byte for byte
    int status = -1;         // exit status; 128 + signal when killed; -1 when never ran
    int signal = 0;          // the signal that ended the child, 0 when it exited
    bool timed_out = false;  // killed after timeout_seconds (also recorded as a test failure)
};

// Starts the program with fork/exec and waits for it, collecting both streams apart.
// Variables named STANDIN_* in our own environment are not passed on, so only the
// request decides how the stand-ins behave.
run_result run_program(const run_request& request);

// The request of run_zelk, for a test that sets more of it before run_program.
run_request zelk_request(const scratch_dir& scratch, const std::vector<std::string>& args = {},
                         const std::string& stdin_bytes = "",
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs the built zelk in the scratch game directory with STANDIN_LOG set to scratch.log,
// argv[0] being the binary's absolute path.
run_result run_zelk(const scratch_dir& scratch, const std::vector<std::string>& args,
                    const std::string& stdin_bytes = "",
                    const std::vector<std::pair<std::string, std::string>>& env = {});

#endif
