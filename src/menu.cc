// The console menus: the number reader and the paged, numbered menu over a file list.
#include "menu.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "filelist.h"
#include "platform.h"

int word_to_number(const char* word) {
    char* end = nullptr;
    long long value = std::strtoll(word, &end, 10);
    if (end == word) return 0;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int choose_number(const char* prompt, int max_tries, int lowest, int highest, bool show_range) {
    int tries = 0;
    for (;;) {
        if (prompt != nullptr) std::printf("%s ", prompt);
        if (show_range) std::printf("[%d-%d] ", lowest, highest);
        std::fflush(stdout);
        // One white-space-delimited word of at most 32 characters per attempt; the rest of
        // the input stays unread for the next attempt.
        char word[33];
        if (std::scanf("%32s", word) != 1) return -1;
        const int number = word_to_number(word);
        if (number < lowest || number > highest) {
            std::printf("Error: Selection must be between %d and %d.\n", lowest, highest);
        } else {
            return number;
        }
        ++tries;
        if (max_tries > 0 && tries >= max_tries) return -1;
    }
}

namespace {

// Writes a name as printable gives it, without a copy: the menus allocate nothing, so
// exhausted memory never reaches them.
void put_printable(const char* name) {
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        std::putchar(u < 0x20 || u == 0x7f ? '?' : u);
    }
}

}  // namespace

file_list* choose_option(file_list* list, const char* title, const char* prompt, int page_size) {
    if (list == nullptr) return nullptr;
    if (page_size < 1) page_size = 1;
    int page_number = 0;
    file_list* cursor = list;
    for (;;) {
        // The page's first entry: the k-th entry shown is k - 1 nodes behind it.
        file_list* const page = cursor;
        clear_screen();
        std::printf("%s\n", title != nullptr ? title : "Select a DeHackEd file:\n");
        const int lowest = page_number == 0 ? 1 : 0;
        if (page_number > 0) {
            std::printf("Page %d\n\n", page_number + 1);
            std::printf("\t0. Start over\n");
        }
        int shown = 0;
        while (cursor != nullptr && shown < page_size) {
            ++shown;
            // The entry stays as listed; only what reaches the terminal is made harmless.
            std::printf("\t%d. ", shown);
            if (cursor->name) put_printable(cursor->name->c_str());
            std::putchar('\n');
            cursor = cursor->next;
        }
        int highest = shown;
        if (cursor != nullptr) {
            std::printf("\t%d. Next Page\n", page_size + 1);
            highest = page_size + 1;
        }
        std::printf("\n");
        const int choice = choose_number(prompt, -1, lowest, highest, true);
        if (choice < lowest || choice > highest) return nullptr;  // input ended
        if (choice == 0) {
            cursor = list;
            page_number = 0;
        } else if (cursor != nullptr && choice == page_size + 1) {
            ++page_number;
        } else {
            file_list* chosen = page;
            for (int k = 1; k < choice; ++k) chosen = chosen->next;
            return chosen;
        }
    }
}

file_list* choose_file(file_list* list, const char* title, int page_size) {
    return choose_option(list, title, "Select a file: ", page_size);
}

void clear_screen() { platform_run("cls"); }
