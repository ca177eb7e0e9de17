// The driver and game pack building: the pack record and the patch and WAD merges.
#ifndef ZELK_ZELK_H
#define ZELK_ZELK_H

#include "dosname.h"
#include "fileutil.h"

// The output folder's name, ZELK_DIR, is dosname.h's.

// One mod: three reserved texts (malloc'd or none) and its two owned file lists.
struct gamepack {
    char* text_1;
    char* text_2;
    char* text_3;
    file_list* deh_files;
    file_list* wad_files;
};

gamepack* create_gamepack(char* text_1, char* text_2, char* text_3, file_list* deh_files,
                          file_list* wad_files);
void destroy_gamepack(gamepack* pack, bool release_texts);
gamepack* convert_dir_to_gamepack(const char* dir);

// Applies the patches with the patch tool and copies DOOMHACK.EXE into the output folder.
// The session is the run's (none: every line on its own).
bool merge_all_deh(const file_list* files, const char* tool, const char* out_name,
                   platform_session* session = nullptr);
// Merges the WADs into one in the output folder: copy, joins, append.
bool merge_all_wad(const file_list* files, const char* tool, const char* out_name,
                   platform_session* session = nullptr);

// The whole run, from the command line to the exit status.
int zelk_main(int argc, char** argv);

#endif
