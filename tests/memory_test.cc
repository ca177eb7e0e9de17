// Exhausted memory: the merges and the folder scan answer it with one line and carry on or
// fail as for any other fault, never throwing and never leaving a step half told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "capture.h"
#include "filelist.h"
#include "merge.h"
#include "merge_game.h"

namespace {

// Allocations this program may still make before the next one fails; -1: no limit.
long allocations_left = -1;

const std::string OUT_OF_MEMORY = "Error: Out of memory when building internal file structures.\n";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs call with memory running out after limit allocations; the limit is lifted afterwards.
template <typename Call>
auto with_allocations(long limit, Call call) {
    allocations_left = limit;
    auto result = call();
    allocations_left = -1;
    return result;
}

// One allocation as every form of new makes it; none once the limit is reached.
void* counted_allocation(std::size_t size) {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The POSIX platform's look-up of a name in any letter case holds its folder listing
// (opendir) without an owner, so a bad_alloc on its way through leaks the listing. Known and
// left to the platform's own owners for listings; a leak anywhere else still fails here.
// The full stack of each allocation, so that the suppression can tell that one by name.
extern "C" const char* __lsan_default_suppressions() { return "leak:match_entries\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

// Every form of new and delete, so that none comes from elsewhere (a sanitizer's runtime
// brings its own) and each block is freed as it was made.
void* operator new(std::size_t size) {
    void* block = counted_allocation(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

// Each merge, with memory running out at every allocation in turn: failed after the one line
// (and what the lines run before it said), or, once enough is left, exactly the full run.
TEST(OutOfMemory, EachMergeFailsWithTheOneLineOrRunsWhole) {
    for (const char* ext : {".DEH", ".WAD"}) {
        SCOPED_TRACE(ext);
        const bool patches = std::string(ext) == ".DEH";
        merge_outcome whole{merge_result::failed, {}};
        {
            merge_game game;
            for (const char* name : {"M/A", "M/B", "M/C"}) game.put(name + std::string(ext), "x;");
            owned_list files({std::string("M\\A") + ext, std::string("M\\B") + ext, std::string("M\\C") + ext});
            whole = patches ? capture_merge_deh(files.head, "dehacked.exe", nullptr)
                            : capture_merge_wad(files.head, "deusf.exe", nullptr);
            ASSERT_EQ(whole.result, merge_result::done);
        }
        bool reached_whole = false;
        // Every limit up to 200, where the checks and the first line lie, then every 7th.
        for (long limit = 0; limit < 5000 && !reached_whole; limit += limit < 200 ? 1 : 7) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(limit));
            merge_game game;
            for (const char* name : {"M/A", "M/B", "M/C"}) game.put(name + std::string(ext), "x;");
            owned_list files({std::string("M\\A") + ext, std::string("M\\B") + ext, std::string("M\\C") + ext});
            output_capture capture;
            const merge_result result = with_allocations(limit, [&] {
                return patches ? merge_all_deh(files.head, "dehacked.exe", nullptr)
                               : merge_all_wad(files.head, "deusf.exe", nullptr);
            });
            const captured output = capture.finish();
            if (result == merge_result::done) {
                EXPECT_EQ(output.out, whole.output.out);
                EXPECT_EQ(output.err, whole.output.err);
                reached_whole = true;
            } else {
                ASSERT_EQ(result, merge_result::failed);
                EXPECT_TRUE(ends_with(output.err, OUT_OF_MEMORY)) << output.err;
            }
        }
        EXPECT_TRUE(reached_whole);
    }
}

// The scan, likewise: the list keeps the entries added before the fault, in order, and a
// fault is told by the one line.
TEST(OutOfMemory, ScanKeepsWhatItAddedAndSaysSo) {
    merge_game game;
    for (const char* name : {"M/A.WAD", "M/B.WAD", "M/C.WAD"}) game.put(name, "x;");
    const std::vector<std::string> all = {"M\\A.WAD", "M\\B.WAD", "M\\C.WAD"};
    bool reached_whole = false;
    for (long limit = 0; limit < 2000 && !reached_whole; ++limit) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(limit));
        file_list* list = create_file_list();
        ASSERT_NE(list, nullptr);
        output_capture capture;
        const int count = with_allocations(limit, [&] { return find_files("M", ".WAD", list); });
        const captured output = capture.finish();
        const std::vector<std::string> entries = entries_of(list);
        destroy(list);
        ASSERT_LE(entries.size(), all.size());
        EXPECT_EQ(entries, std::vector<std::string>(all.begin(), all.begin() + entries.size()));
        if (!output.err.empty()) {
            // One line for each entry add_file could not add, or one for a scan cut short.
            std::string lines;
            while (lines.size() < output.err.size()) lines += OUT_OF_MEMORY;
            EXPECT_EQ(output.err, lines);
        } else if (entries.empty()) {
            // The platform could not open the listing: a folder it cannot open gives 0.
            EXPECT_EQ(count, 0);
        } else {
            EXPECT_EQ(entries, all);
            EXPECT_EQ(count, 3);
            reached_whole = true;
        }
    }
    EXPECT_TRUE(reached_whole);
}

}  // namespace
