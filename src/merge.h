// The two merges of a game pack: the patches with DeHackEd, the WADs with DeuSF or DeuTex.
#ifndef ZELK_MERGE_H
#define ZELK_MERGE_H

#include "dosname.h"
#include "filelist.h"

struct platform_session;

// The output folder's name, ZELK_DIR, is dosname.h's: the driver makes it, the merges write
// into it, and the DOS session keeps its scratch folder there.

// What a merge step gives back: every line ran and succeeded; it had nothing to do (no
// list, an empty list, no tool) and ran nothing, silently; or it failed, after its own
// lines on stderr.
enum class merge_result { done, nothing_to_do, failed };

// Applies the patches with the patch tool and copies DOOMHACK.EXE into the output folder.
// The session is the run's (none: every line on its own).
merge_result merge_all_deh(const file_list* files, const char* tool, const char* out_name,
                           platform_session* session = nullptr);
// Merges the WADs into one in the output folder: copy, joins, append. A bad output name is
// a failure even with no WADs: it is judged before the list.
merge_result merge_all_wad(const file_list* files, const char* tool, const char* out_name,
                           platform_session* session = nullptr);

#endif
