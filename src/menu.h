// The console menus: the number reader and the paged, numbered menu over a file list.
#ifndef ZELK_MENU_H
#define ZELK_MENU_H

#include "filelist.h"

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

#endif
