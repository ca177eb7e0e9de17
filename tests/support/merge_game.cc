// In-process helpers: file lists, the game directory of the merge tests, captured merges.
#include "merge_game.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_game.h"
#include "scratch.h"
#include "merge.h"

namespace {

const char* const standin_knobs[] = {"STANDIN_LOG",      "STANDIN_FAIL_AT",  "STANDIN_FAIL_TOOL",
                                     "STANDIN_FAIL_STATUS", "STANDIN_CRASH_AT", "STANDIN_CUT_AT", "STANDIN_OUT",
                                     "STANDIN_ERR"};

void unset_knobs() {
    for (const char* knob : standin_knobs) unsetenv(knob);
}

}  // namespace

merge_game::merge_game() {
    unset_knobs();
    // An empty game path means the scratch directory could not be made: nothing is entered or
    // written, and root stays empty.
    if (scratch.game.empty()) return;
    root = real_path(scratch.game);
    log = scratch.log;
    inside.emplace(root);
    setenv("STANDIN_LOG", log.c_str(), 1);
    install_standin(root, "dehacked.exe");
    install_standin(root, "deusf.exe");
    write_file(host("DOOM2.EXE"), "GAME;");
    make_dir(host(ZELK_DIR), 0700);
}

merge_game::~merge_game() {
    unset_knobs();
    inside.reset();
}

// A length too small for stem and ext is not refused: 'A', 3 and ".DEH" give the five characters
// "A.DEH".
std::string name_of_length(char stem, size_t length, const std::string& ext) {
    std::string name(1, stem);
    while (name.size() + ext.size() < length) name += 'X';
    return name + ext;
}

std::string put_of_length(const merge_game& game, const std::string& folder, char stem,
                          size_t length, const std::string& ext, const std::string& bytes) {
    const std::string prefix = game.dos(folder) + "\\";
    // At least the stem must fit: for folder MOD the prefix "C:\MOD\" takes 7 and ".DEH" 4, so 11
    // is refused and 12 gives "A.DEH".
    if (length <= prefix.size() + ext.size()) {
        ADD_FAILURE() << "path text of " << length << " too short for " << prefix << " and " << ext;
        return "";
    }
    const std::string entry = folder + "\\" + name_of_length(stem, length - prefix.size(), ext);
    EXPECT_EQ(game.dos(entry).size(), length);
    game.put(entry, bytes);
    return entry;
}

std::vector<std::string> entries_of(const file_list* list) {
    std::vector<std::string> names;
    for (const file_list* node = list; node != nullptr; node = node->next) {
        if (node->name) names.push_back(*node->name);
    }
    return names;
}

owned_list::owned_list(const std::vector<std::string>& entries) : head(create_file_list()) {
    for (const std::string& entry : entries) add_file(head, entry.c_str());
}

owned_list::~owned_list() { destroy(head); }

void expect_interpreter_line_then(const std::string& err, const std::string& head,
                                  const std::string& ours) {
    const std::string::size_type end = err.find('\n');
    // The assertion leaves this function when there is no newline, so end + 1 below is a valid
    // start.
    ASSERT_NE(end, std::string::npos) << err;
    EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
    EXPECT_EQ(err.substr(end + 1), ours);
}

void PrintTo(merge_result result, std::ostream* out) {
    switch (result) {
        case merge_result::done: *out << "done"; return;
        case merge_result::nothing_to_do: *out << "nothing to do"; return;
        case merge_result::failed: *out << "failed"; return;
    }
}

merge_outcome capture_merge_deh(const file_list* files, const char* tool, const char* out_name) {
    output_capture capture;
    // The merge runs between the capture's start and finish(), so its output lands in the outcome.
    const merge_result result = merge_all_deh(files, tool, out_name);
    return {result, capture.finish()};
}

merge_outcome capture_merge_wad(const file_list* files, const char* tool, const char* out_name) {
    output_capture capture;
    const merge_result result = merge_all_wad(files, tool, out_name);
    return {result, capture.finish()};
}
