// The driver and the game pack record: one mod's two file lists, and the whole run.
#ifndef ZELK_ZELK_H
#define ZELK_ZELK_H

#include "filelist.h"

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

// The whole run, from the command line to the exit status.
int zelk_main(int argc, char** argv);

#endif
