// File lists, the folder scan, the console menus, the command runner and the file probe.
#ifndef ZELK_FILEUTIL_H
#define ZELK_FILEUTIL_H

#include <optional>
#include <string>
#include <vector>

// One node of a singly linked list of owned names, handled through its head. An empty
// list is a head with no name and no next; the first entry always lives in the head.
struct file_list {
    std::optional<std::string> name;
    file_list* next = nullptr;
};

// A new empty list, or none when memory is exhausted.
file_list* create_file_list();
// Appends a copy of name at the end of the list (walking from the head). On memory
// exhaustion writes its message to stderr and leaves the list as it was.
void add_file(file_list* list, const char* name);
// Releases every node and name of the list, the head too.
void destroy(file_list* list);

// Counts the entries of folder whose upper-cased names end in ext (".DEH", ".WAD") and,
// given a list, adds each as "FOLDER\NAME" (bare "NAME" for the folder ".").
int find_files(const char* folder, const char* ext, file_list* list);

// Reads numbers until one lies in [lowest, highest]; -1 when it gives up without one
// (after max_tries attempts when max_tries > 0, or at the end of standard input).
int choose_number(const char* prompt, int max_tries, int lowest, int highest, bool show_range);
// The paged, numbered menu over a list; returns the chosen node (owned by the list), or
// none when list is none or standard input ends before an answer.
file_list* choose_option(file_list* list, const char* title, const char* prompt, int page_size);
file_list* choose_file(file_list* list, const char* title, int page_size);
void clear_screen();

// Turns a word into a number as the menus read it: optional sign and leading digits,
// 0 when the word does not start that way, saturated at the 32-bit limits.
int word_to_number(const char* word);

// The name as it can be shown on one line of a terminal: control characters become '?'.
std::string printable_name(const char* name);

// Runs one command line; a non-zero status is reported on stdout and returned.
int run_command(const char* line);
// Runs the lines of one step in order, stopping at the first that fails; a non-zero status
// is reported for that line as run_command reports it. *ran tells how many lines ran.
int run_commands(const std::vector<std::string>& lines, size_t* ran);
bool does_file_exist(const char* name);

#endif
