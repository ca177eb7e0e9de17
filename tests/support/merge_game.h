// In-process helpers: file lists built and read, and for the merge tests a game directory
// to work in and merges with their output captured.
#ifndef ZELK_TESTS_MERGE_GAME_H
#define ZELK_TESTS_MERGE_GAME_H

#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "fileutil.h"

// A game directory made with mkdtemp("/tmp/zXXXXXX"). Path texts of exact lengths need no
// short root: the game directory is drive C:, so a path text is "C:\" and the path from
// there, however long the host path above it is. The test process works inside it while
// the value lives: the current directory, the stand-in tools
// dehacked.exe and deusf.exe, the game file DOOM2.EXE (bytes "GAME;"), the folder zelk_dir
// and STANDIN_LOG pointing at standin.log in it. Every STANDIN_* knob starts unset and is
// unset again at the end. The directory is removed with everything in it.
struct merge_game {
    std::string root;  // host path of the game directory, as getcwd gives it
    std::string log;   // host path of the stand-in's log
    std::string old_cwd;

    merge_game();
    ~merge_game();
    merge_game(const merge_game&) = delete;
    merge_game& operator=(const merge_game&) = delete;

    // Host path of a name inside the game directory; '\' in rel counts as a separator.
    std::string host(const std::string& rel) const;
    // The path text ZELK makes for rel: "C:\" and rel, with every '/' turned into '\'.
    std::string dos(const std::string& rel) const;
    // Writes a file inside the game directory, making its folders first.
    void put(const std::string& rel, const std::string& bytes) const;
    // The stand-in's calls so far: each record is the tool's name, then its arguments.
    std::vector<std::vector<std::string>> calls() const;
};

// A name of exactly length characters: stem letter, then 'X's, then ext ("A", 10, ".DEH"
// gives "AXXXXX.DEH").
std::string name_of_length(char stem, size_t length, const std::string& ext);

// Puts bytes in a file "<folder>\<name>" of the game directory whose path text is exactly
// length characters, name being built by name_of_length; gives its entry.
std::string put_of_length(const merge_game& game, const std::string& folder, char stem,
                          size_t length, const std::string& ext, const std::string& bytes);

// The entries of a list read as every reader reads them: follow next, keep the named nodes.
std::vector<std::string> entries_of(const file_list* list);

// A file list built with add_file from the entries, destroyed with the value.
struct owned_list {
    file_list* head;
    explicit owned_list(const std::vector<std::string>& entries);
    ~owned_list();
    owned_list(const owned_list&) = delete;
    owned_list& operator=(const owned_list&) = delete;
};

// err is one line of the command interpreter's own, then exactly ours. That line's wording
// belongs to the interpreter, so only its start, head, is held.
void expect_interpreter_line_then(const std::string& err, const std::string& head,
                                  const std::string& ours);

// One merge call with its output captured.
struct merge_outcome {
    bool result;
    captured output;
};
merge_outcome capture_merge_deh(const file_list* files, const char* tool, const char* out_name);
merge_outcome capture_merge_wad(const file_list* files, const char* tool, const char* out_name);

#endif
