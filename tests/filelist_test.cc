// Tests of the file list: its shape after each add, its own copies, and release of long lists.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "filelist.h"
#include "merge_game.h"

namespace {

size_t nodes_of(const file_list* list) {
    size_t count = 0;
    for (const file_list* node = list; node != nullptr; node = node->next) ++count;
    return count;
}

TEST(FileList, EveryAddKeepsTheListShape) {
    struct row {
        const char* what;
        std::vector<std::string> added;
    };
    const row rows[] = {
        {"fresh list", {}},
        {"first add fills the head", {"MOD\\A.WAD"}},
        {"adds keep their order", {"c", "a", "b"}},
        {"a duplicate is a second entry", {"same", "other", "same"}},
        {"the empty text is an entry", {""}},
        {"the empty text among others", {"x", "", "y"}},
        {"names longer than a short-string buffer", {std::string(300, 'L'), std::string(40, 'M')}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        file_list* list = create_file_list();
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->name.has_value());
        EXPECT_EQ(list->next, nullptr);

        // One reused buffer for every name, scribbled over after each add, as the folder
        // scan does with its path buffer: the list must hold copies.
        std::vector<char> buffer(512, '\0');
        for (const std::string& name : r.added) {
            std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
            add_file(list, buffer.data());
            std::memset(buffer.data(), '#', buffer.size() - 1);
        }

        EXPECT_EQ(entries_of(list), r.added);
        // n entries live on exactly n nodes; an empty list is the head alone.
        EXPECT_EQ(nodes_of(list), r.added.empty() ? 1u : r.added.size());
        EXPECT_EQ(list->name.has_value(), !r.added.empty());
        if (!r.added.empty()) {
            for (const file_list* node = list; node != nullptr; node = node->next) {
                EXPECT_TRUE(node->name.has_value());
            }
        }
        destroy(list);
    }
}

TEST(FileList, NoListMeansNothingIsDone) {
    const stream_capture capture = begin_capture(stderr);
    add_file(nullptr, "A.WAD");
    destroy(nullptr);
    EXPECT_EQ(end_capture(capture), "");
}

TEST(FileList, ManyAddsStayInOrder) {
    file_list* list = create_file_list();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        expected.push_back("MOD\\F" + std::to_string(i) + ".DEH");
        add_file(list, expected.back().c_str());
    }
    EXPECT_EQ(entries_of(list), expected);
    EXPECT_EQ(nodes_of(list), expected.size());
    destroy(list);
}

TEST(FileList, DestroyReleasesEmptyAndFilledListsUnderSanitizer) {
    // Leaks and double releases show only under the sanitizer build; here it must simply work.
    file_list* empty = create_file_list();
    ASSERT_NE(empty, nullptr);
    destroy(empty);

    file_list* three = create_file_list();
    ASSERT_NE(three, nullptr);
    add_file(three, "MOD\\ONE.WAD");
    add_file(three, "MOD\\TWO.WAD");
    add_file(three, "a name long enough to live on the heap, not inside the string");
    ASSERT_EQ(nodes_of(three), 3u);
    destroy(three);
}

// Releases the list on a thread with a small stack: a release that recursed once per node
// would run off its end long before the last node.
void* release_on_small_stack(void* list) {
    destroy(static_cast<file_list*>(list));
    return nullptr;
}

TEST(FileListDeathTest, ReleasingAHundredThousandEntriesDoesNotRecurse) {
    EXPECT_EXIT(
        {
            // Built by hand: appending 100,000 entries with add_file walks the list each time.
            file_list* head = create_file_list();
            if (head == nullptr) std::exit(2);
            head->name.emplace("ENTRY 0 OF A LONG LIST");
            file_list* last = head;
            for (int i = 1; i < 100000; ++i) {
                file_list* node = new file_list();
                node->name.emplace("ENTRY " + std::to_string(i) + " OF A LONG LIST");
                last->next = node;
                last = node;
            }
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, 256 * 1024);
            pthread_t thread;
            if (pthread_create(&thread, &attributes, release_on_small_stack, head) != 0)
                std::exit(3);
            pthread_join(thread, nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
