// Tests of the console menus: the pages written, the answers read from standard input, and
// what stays unread behind the answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "menu.h"
#include "merge_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

// Drives the console menus with scripted standard input and compares, byte for byte, the screens
// written, the entry chosen and the input left unread. run_menu does one round: it points stdin at
// a file holding the answers, captures the output around choose_file, then drains the rest of
// stdin. The expected screens come from page, prompt and range_error, and page itself is checked
// against two screens written out by hand. Standard input is shared by the whole program, so each
// round feeds it anew before the call.
const char* const MOD_TITLE = "Select a gameplay mod:\n";
const std::vector<std::string> NAMES = {"alpha", "bravo", "charlie", "delta", "echo",  "foxtrot",
                                        "golf",  "hotel", "india",   "juliet", "kilo"};

// count may be at most the 11 names held, since the end iterator is formed without a check.
std::vector<std::string> first_names(size_t count) {
    return std::vector<std::string>(NAMES.begin(), NAMES.begin() + static_cast<long>(count));
}

// Standard input reads the given bytes from a file of the scratch folder.
void feed_stdin(const scratch_dir& scratch, const std::string& input) {
    const std::string path = scratch.root + "/input";
    write_file(path, input);
    // Reopening the stdin stream itself lets the code under test read as usual. ASSERT_NE returns
    // from this helper alone, which is why the helper returns void.
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

// Whatever the code under test left unread.
std::string unread_stdin() {
    std::string text;
    // c is an int so that EOF stays distinct from every byte value. Reading through the same
    // stream also picks up what stdio has already buffered, which a read from the descriptor would
    // miss.
    for (int c; (c = std::fgetc(stdin)) != EOF;) text += static_cast<char>(c);
    return text;
}

// What one menu call leaves behind. The choice is kept as a position because the list is local to
// run_menu and a node pointer would outlive it.
struct menu_outcome {
    std::string out;
    std::string err;
    int chosen;  // index of the returned node in the list; -1 for none, -2 for a stranger
    std::string rest;
};

// Null names stand for a null list, which is a different case from an empty vector of names.
menu_outcome run_menu(const scratch_dir& scratch, const std::vector<std::string>* names,
                      const char* title, int page_size, const std::string& input) {
    const owned_list built(names != nullptr ? *names : std::vector<std::string>{});
    file_list* list = names != nullptr ? built.head : nullptr;
    feed_stdin(scratch, input);
    menu_outcome outcome;
    output_capture capture;
    const file_list* chosen = choose_file(list, title, page_size);
    // The capture ends before any expectation is checked, so a failure message cannot mix with the
    // menu's text.
    const captured output = capture.finish();
    outcome.out = output.out;
    outcome.err = output.err;
    outcome.rest = unread_stdin();
    // A node that is not null counts as a stranger until the walk below meets the same pointer.
    // Pointers are compared rather than names, so equal names could not hide a wrong node.
    outcome.chosen = chosen == nullptr ? -1 : -2;
    int index = 0;
    for (const file_list* node = list; node != nullptr; node = node->next, ++index) {
        if (node == chosen) outcome.chosen = index;
    }
    return outcome;
}

// The two spaces before the bracket are part of the exact comparison.
std::string prompt(int lowest, int highest) {
    return "Select a file:  [" + std::to_string(lowest) + "-" + std::to_string(highest) + "] ";
}

// A refused answer is followed by the prompt alone; the page is not drawn again.
std::string range_error(int lowest, int highest) {
    return selection_range(lowest, highest) + prompt(lowest, highest);
}

// Page number (from 1) of a menu over names, as the screen shows it, prompt included.
std::string page(const std::vector<std::string>& names, int number, int page_size = 5,
                 const std::string& title = MOD_TITLE) {
    std::string text = title + "\n";
    // number must be a page that exists. With 7 names and 5 to a page, page 2 runs from index 5 to
    // min(7, 10) = 7, so it shows foxtrot and golf as 1 and 2.
    const size_t first = static_cast<size_t>((number - 1) * page_size);
    const size_t end = std::min(names.size(), first + static_cast<size_t>(page_size));
    if (number > 1) text += "Page " + std::to_string(number) + "\n\n\t0. Start over\n";
    for (size_t i = first; i < end; ++i) {
        text += "\t" + std::to_string(i - first + 1) + ". " + names[i] + "\n";
    }
    // Exactly five names on a page of five give end == 5, so no Next Page line appears.
    const bool more = end < names.size();
    if (more) text += "\t" + std::to_string(page_size + 1) + ". Next Page\n";
    text += "\n";
    // 0 is an answer only after the first page, where it starts over. The highest answer is Next
    // Page if there is one, otherwise the last entry: 7 names give [1-6] and then [0-2].
    return text + prompt(number == 1 ? 1 : 0, more ? page_size + 1 : static_cast<int>(end - first));
}

// The worked example's two screens, byte for byte.
const std::string EXAMPLE_PAGE_1 =
    "Select a gameplay mod:\n"
    "\n"
    "\t1. alpha\n"
    "\t2. bravo\n"
    "\t3. charlie\n"
    "\t4. delta\n"
    "\t5. echo\n"
    "\t6. Next Page\n"
    "\n"
    "Select a file:  [1-6] ";
const std::string EXAMPLE_PAGE_2 =
    "Select a gameplay mod:\n"
    "\n"
    "Page 2\n"
    "\n"
    "\t0. Start over\n"
    "\t1. foxtrot\n"
    "\t2. golf\n"
    "\n"
    "Select a file:  [0-2] ";

class Menu : public testing::Test {
protected:
    // Runs before scratch_ is destroyed, so stdin no longer holds the input file by then, and
    // later reads meet end of input.
    void TearDown() override { std::freopen("/dev/null", "r", stdin); }
    scratch_dir scratch_;
};

TEST_F(Menu, WorkedExampleScreens) {
    const std::vector<std::string> names = first_names(7);
    // 6 is Next Page; 2 is then the second entry of page 2, index 5 + 2 - 1 = 6. The line end
    // after the 6 is skipped on the way to the next word, while the one after the 2 stays unread.
    const menu_outcome result = run_menu(scratch_, &names, MOD_TITLE, 5, "6\n2\n");
    EXPECT_EQ(result.out, EXAMPLE_PAGE_1 + EXAMPLE_PAGE_2);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.chosen, 6);
    EXPECT_EQ(result.rest, "\n");
    // The page helper the other cases use draws the same screens.
    EXPECT_EQ(page(names, 1), EXAMPLE_PAGE_1);
    EXPECT_EQ(page(names, 2), EXAMPLE_PAGE_2);
}

TEST_F(Menu, AnswersAndTheScreensTheyLeadTo) {
    const std::vector<std::string> seven = first_names(7);
    const std::vector<std::string> five = first_names(5);
    const std::vector<std::string> six = first_names(6);
    const std::vector<std::string> eleven = first_names(11);
    const std::vector<std::string> one = first_names(1);
    // Read as two words: the first is far out of range and the remaining digits, zeros and a 2,
    // count as 2. A first word of 32 digits, for example, leaves 00000002.
    const std::string forty_digits = "1234567890123456789012345678901200000002";
    struct row {
        const char* what;
        // A reference to one of the vectors above, which must outlive the table.
        const std::vector<std::string>& names;
        std::string input;
        std::string out;
        int chosen;
        std::string rest;
    };
    // A word without leading digits counts as 0, so abc is refused on the first page but starts
    // over on the second. Each word answers one prompt, even when several share a line: "6 2"
    // turns the page and then picks index 6. End of input gives no choice, wherever it comes.
    const row rows[] = {
        {"start over from page 2", seven, "6\n0\n4\n",
         page(seven, 1) + page(seven, 2) + page(seven, 1), 3, "\n"},
        {"five entries fill one page", five, "5\n", page(five, 1), 4, "\n"},
        {"six entries", six, "6\n1\n", page(six, 1) + page(six, 2), 5, "\n"},
        {"eleven entries, third page", eleven, "6\n6\n1\n",
         page(eleven, 1) + page(eleven, 2) + page(eleven, 3), 10, "\n"},
        {"eleven entries, last of the second page", eleven, "6\n5\n",
         page(eleven, 1) + page(eleven, 2), 9, "\n"},
        {"one entry", one, "1\n", page(one, 1), 0, "\n"},
        {"0 on the first page", seven, "0\n1\n", page(seven, 1) + range_error(1, 6), 0, "\n"},
        {"abc on the first page", seven, "abc\n2\n", page(seven, 1) + range_error(1, 6), 1, "\n"},
        {"abc on the second page starts over", seven, "6\nabc\n3\n",
         page(seven, 1) + page(seven, 2) + page(seven, 1), 2, "\n"},
        {"out of range on the second page", seven, "6\n-1\n3\n1\n",
         page(seven, 1) + page(seven, 2) + range_error(0, 2) + range_error(0, 2), 5, "\n"},
        {"3abc counts as 3", seven, "3abc\n", page(seven, 1), 2, "\n"},
        {"005 counts as 5", seven, "005\n", page(seven, 1), 4, "\n"},
        {"3 4 leaves the 4 unread", seven, "3 4\n", page(seven, 1), 2, " 4\n"},
        {"6 2 answers two pages", seven, "6 2\n", page(seven, 1) + page(seven, 2), 6, "\n"},
        {"9 2 gives one error", seven, "9 2\n", page(seven, 1) + range_error(1, 6), 1, "\n"},
        {"empty lines are skipped", seven, "\n\n   \n\t\n3\n", page(seven, 1), 2, "\n"},
        {"40 digits are two words", seven, forty_digits + "\n", page(seven, 1) + range_error(1, 6),
         1, "\n"},
        {"answer without a line end", seven, "2", page(seven, 1), 1, ""},
        {"end of input at once", seven, "", page(seven, 1), -1, ""},
        {"end of input after an error", seven, "9\n", page(seven, 1) + range_error(1, 6), -1, ""},
        {"end of input on the second page", seven, "6\n", page(seven, 1) + page(seven, 2), -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const menu_outcome result = run_menu(scratch_, &r.names, MOD_TITLE, 5, r.input);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.chosen, r.chosen);
        EXPECT_EQ(result.rest, r.rest);
    }
}

TEST_F(Menu, TitlesPageSizesAndNamesAsStored) {
    const std::vector<std::string> three = first_names(3);
    // A percent sign must not act as a format, an empty name still takes a number and can be
    // chosen, and a backslash is printed unchanged.
    const std::vector<std::string> odd = {"100%s done", "", "MOD\\A.WAD"};
    struct row {
        const char* what;
        const std::vector<std::string>& names;
        const char* title;
        int page_size;
        std::string input;
        std::string out;
        int chosen;
    };
    // Next Page is always page size + 1: with size 2, answer 3 turns the page and 1 then picks
    // charlie, index 2. The blank line under the title comes from the title's own line end, so
    // "Pick one" has none.
    const row rows[] = {
        {"no title", three, nullptr, 5, "2\n", page(three, 1, 5, "Select a DeHackEd file:\n"), 1},
        {"title without a line end", three, "Pick one", 5, "3\n",
         "Pick one\n\t1. alpha\n\t2. bravo\n\t3. charlie\n\n" + prompt(1, 3), 2},
        {"page size 1", three, MOD_TITLE, 1, "2\n2\n1\n",
         page(three, 1, 1) + page(three, 2, 1) + page(three, 3, 1), 2},
        {"page size 2, next page is 3", three, MOD_TITLE, 2, "3\n1\n",
         MOD_TITLE + std::string("\n\t1. alpha\n\t2. bravo\n\t3. Next Page\n\n") + prompt(1, 3) +
             MOD_TITLE + "\nPage 2\n\n\t0. Start over\n\t1. charlie\n\n" + prompt(0, 1),
         2},
        {"names are written as stored", odd, MOD_TITLE, 5, "2\n",
         MOD_TITLE + std::string("\n\t1. 100%s done\n\t2. \n\t3. MOD\\A.WAD\n\n") + prompt(1, 3), 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const menu_outcome result = run_menu(scratch_, &r.names, r.title, r.page_size, r.input);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.chosen, r.chosen);
        EXPECT_EQ(result.rest, "\n");
    }
}

TEST_F(Menu, NoListWritesAndReadsNothing) {
    const menu_outcome result = run_menu(scratch_, nullptr, MOD_TITLE, 5, "1\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.chosen, -1);
    EXPECT_EQ(result.rest, "1\n");

    // run_menu has drained stdin, so it is fed again for the direct call to choose_option.
    feed_stdin(scratch_, "1\n");
    const stream_capture out = begin_capture(stdout);
    const file_list* chosen = choose_option(nullptr, MOD_TITLE, "Pick:", 5);
    EXPECT_EQ(end_capture(out), "");
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(unread_stdin(), "1\n");
}

TEST_F(Menu, ChooseOptionUsesItsOwnPrompt) {
    const owned_list list({"alpha"});
    feed_stdin(scratch_, "1\n");
    const stream_capture out = begin_capture(stdout);
    const file_list* chosen = choose_option(list.head, "T\n", "Which one?", 5);
    EXPECT_EQ(end_capture(out), "T\n\n\t1. alpha\n\nWhich one? [1-1] ");
    EXPECT_EQ(chosen, list.head);
}

TEST_F(Menu, ChooseNumberAttemptsAndLimits) {
    const std::string error_1_3 = selection_range(1, 3);
    struct row {
        const char* prompt;
        // Counts refused answers; 0 sets no limit, as the row with three refusals before a 3
        // shows.
        int max_tries;
        int lowest;
        int highest;
        bool show_range;
        std::string input;
        // -1 both when the tries run out and at end of input.
        int result;
        std::string out;
        std::string rest;
    };
    // When the tries run out, no further prompt is written and later answers stay unread. A null
    // prompt also drops the space before the range. -99999999999 is clamped to INT_MIN, which that
    // row's range admits. In the last row the search for a third word consumes the line end, so
    // nothing is left.
    const row rows[] = {
        {"Pick", 2, 1, 3, false, "0\n9\n2\n", -1, "Pick " + error_1_3 + "Pick " + error_1_3, "\n2\n"},
        {"Pick", 3, 1, 3, true, "0\n9\n2\n", 2,
         "Pick [1-3] " + error_1_3 + "Pick [1-3] " + error_1_3 + "Pick [1-3] ", "\n"},
        {nullptr, 1, 1, 3, true, "4\n1\n", -1, "[1-3] " + error_1_3, "\n1\n"},
        {nullptr, 0, 1, 3, false, "0\n0\n0\n3\n", 3, error_1_3 + error_1_3 + error_1_3, "\n"},
        {nullptr, 0, -5, -1, true, "0\n-3\n", -3,
         "[-5--1] " + selection_range(-5, -1) + "[-5--1] ", "\n"},
        {"Q", 0, INT_MIN, INT_MAX, true, "-99999999999\n", INT_MIN, "Q [-2147483648-2147483647] ",
         "\n"},
        {"Pick", -1, 1, 3, false, "", -1, "Pick ", ""},
        {"Pick", 5, 1, 3, false, "0 0\n", -1, "Pick " + error_1_3 + "Pick " + error_1_3 + "Pick ",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("input \"" + r.input + "\"");
        feed_stdin(scratch_, r.input);
        const stream_capture out = begin_capture(stdout);
        const int result = choose_number(r.prompt, r.max_tries, r.lowest, r.highest, r.show_range);
        EXPECT_EQ(end_capture(out), r.out);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(unread_stdin(), r.rest);
    }
}

TEST(WordToNumber, SignAndLeadingDigits) {
    struct row {
        const char* word;
        int number;
    };
    // Digits count up to the first other character, so 12-3 gives 12, and a word with none gives
    // 0. Values beyond int stop at its limits instead of wrapping: 2147483648 gives INT_MAX. The
    // pairs around each limit pin the exact edge.
    const row rows[] = {
        {"abc", 0},
        {"3abc", 3},
        {"007", 7},
        {"-2", -2},
        {"+5", 5},
        {"-", 0},
        {"+", 0},
        {"", 0},
        {"0", 0},
        {"12-3", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"1234567890123456789012345678901234567890", INT_MAX},
        {"-1234567890123456789012345678901234567890", INT_MIN},
    };
    for (const row& r : rows) {
        EXPECT_EQ(word_to_number(r.word), r.number) << "word \"" << r.word << "\"";
    }
}

}  // namespace
