// File lists, the folder scan and the mod search's count of one folder.
#ifndef ZELK_FILELIST_H
#define ZELK_FILELIST_H

#include <optional>
#include <string>
#include <string_view>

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

// DOS name order, the order of DIR /ON: the names before the last full stop compared byte
// by byte after a-z are upper-cased, then the extensions so, and two names equal that way
// by their bytes. True when a comes before b.
bool comes_first_in_name_order(std::string_view a, std::string_view b);

// Counts the entries of folder whose upper-cased names end in ext (".DEH", ".WAD") and,
// given a list, adds each as "FOLDER\NAME" (bare "NAME" for the folder "."), in DOS name
// order: the order in which patches apply and WADs merge must not hang on the order in
// which the file system happens to list a folder. An entry whose
// host name holds a '\' is neither counted nor added: read as a DOS name it would stand for
// another file. Each such entry that matches ext is reported with report_skipped_name.
int find_files(const char* folder, const char* ext, file_list* list);

// The mod search's test of one entry of the current directory, opened by its name exactly
// as the listing gave it: counts its ".DEH" entries into *patches and its ".WAD" entries
// into *wads from one listing, each as find_files counts it. Skipped entries are reported
// only when the folder counts neither, patches first: a mod's skipped entries are left to
// the scan of its pack. False, with nothing reported, when the entry is no folder or
// cannot be opened.
bool count_mod_files(const char* entry, int* patches, int* wads);

// The one line for exhausted memory, on stderr: add_file's, and every answer to it that
// needs a line.
void report_out_of_memory();

// The name as it can be shown on one line: control characters become '?'.
std::string printable(const char* name);
// One line on stderr: an entry of folder ("." for the current directory) is left out
// because its host name holds a '\'.
void report_skipped_name(const char* folder, const std::string& entry);

#endif
