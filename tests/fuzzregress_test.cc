// Replays the fuzz targets' seed inputs and every failing input they found through the same checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

// The saved inputs lie beside the sources: fuzz/corpus/TARGET (the seeds) and
// fuzz/crashes/TARGET (inputs that once failed, kept so that they never fail again).
fs::path fuzz_folder() { return fs::path(__FILE__).parent_path().parent_path() / "fuzz"; }

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string run_check(const std::string& target, const std::string& bytes) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (target == "menu") return check_menu(data, bytes.size());
    if (target == "split_line") return check_split_line(data, bytes.size());
    if (target == "host_name") return check_host_name(data, bytes.size());
    if (target == "file_list") return check_file_list(data, bytes.size());
    if (target == "dos_name") return check_dos_name(data, bytes.size());
    return "no check named " + target;
}

// The host-name check resolves names in a tree in the current directory: a fresh one under
// /tmp for the test's length, and the old directory again afterwards.
struct tree_dir {
    fs::path old;
    fs::path root;

    tree_dir() : old(fs::current_path()) {
        char pattern[] = "/tmp/zelk-fuzzregress-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root = pattern;
        fs::current_path(root);
    }
    ~tree_dir() {
        std::error_code error;
        fs::current_path(old, error);
        if (!root.empty()) fs::remove_all(root, error);
    }
};

// Every saved input of one target must pass that target's check.
void replay(const std::string& target) {
    const std::vector<fs::path> seeds = files_in(fuzz_folder() / "corpus" / target);
    // Without its seeds the test would pass on nothing at all.
    ASSERT_FALSE(seeds.empty()) << "no seed inputs in " << (fuzz_folder() / "corpus" / target);
    std::vector<fs::path> inputs = seeds;
    for (const fs::path& crash : files_in(fuzz_folder() / "crashes" / target)) inputs.push_back(crash);

    tree_dir tree;
    ASSERT_FALSE(tree.root.empty()) << "cannot make a scratch folder";
    ASSERT_TRUE(make_host_name_tree());
    for (const fs::path& input : inputs) {
        EXPECT_EQ(run_check(target, read_bytes(input)), "") << "input " << input;
    }
}

TEST(FuzzRegress, MenuInputs) { replay("menu"); }
TEST(FuzzRegress, SplitLineInputs) { replay("split_line"); }
TEST(FuzzRegress, HostNameInputs) { replay("host_name"); }
TEST(FuzzRegress, DosNameInputs) { replay("dos_name"); }
TEST(FuzzRegress, FileListInputs) { replay("file_list"); }

}  // namespace
