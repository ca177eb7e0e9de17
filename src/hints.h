// The lines after a fixed message that name the cause and the way out, where the fixed
// message alone would leave a user guessing.
#ifndef ZELK_HINTS_H
#define ZELK_HINTS_H

#include <string>
#include <vector>

// After the unknown-argument error: the options there are, and where help is.
void hint_at_help();

// After a missing tool's error, given the tool names probed in probe order: one line that
// names the current directory and the way out, or each of them that is a dangling link.
// wad_tool: the missing tool is the WAD tool, for which Debian's DeuTex is the Linux way out.
void hint_at_missing_tool(const std::vector<std::string>& names, bool wad_tool);

// After the no-game error, given the game files' entries as check_for_game_here takes them:
// for a main WAD without its executable, one line naming the executable ZELK needs.
void hint_at_missing_executable(const std::vector<std::string>& game_files);

// After the no-mod line: one line for each ZIP file of the game directory, with the command
// that unpacks it into a mod folder of its own, and one for each folder whose .DEH or .WAD
// files lie one folder deeper, naming that inner folder.
void hint_at_hidden_mods();

// Before the merges: one line naming the files of the chosen mod folder that are left out
// and why (BEX patches, archives, source port packages); nothing when there are none.
void report_unused_files(const char* mod);

// The end of a run without -c, given which steps had files to work on and which failed:
// when none failed, a closing line on stdout naming the outputs made in zelk_dir; otherwise
// one line on stderr naming the output each failed step did not make, and what was made.
void report_default_outputs(bool patches, bool patch_failed, bool wads, bool wad_failed);

#endif
