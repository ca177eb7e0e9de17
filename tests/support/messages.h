// The fixed texts zelk prints, byte for byte, for the tests to expect them from one place.
#ifndef ZELK_TESTS_MESSAGES_H
#define ZELK_TESTS_MESSAGES_H

#include <string>

// --- Start-up ---

inline const std::string NO_DEHACKED = "Error: No DEHACKED.EXE found.\n";
inline const std::string NO_WAD_TOOL = "Error: No DEUSF.EXE or DEUTEX.EXE found.\n";
inline const std::string CANNOT_CREATE = "Error: Could not create zelk_dir subdirectory.\n";
// Another run holds the game directory's lock.
inline const std::string ANOTHER_RUN =
    "Error: Another run of ZELK is already working in this game directory.\n";
inline const std::string CANNOT_LOCK = "Error: Could not lock zelk_dir subdirectory.\n";
// The line after CANNOT_LOCK when a symbolic link, or a folder or the like, bears the lock
// file's name.
inline const std::string LOCK_IS_LINK =
    "zelk_dir/.zelk-lock is a symbolic link, not ZELK's lock file; ZELK leaves it alone: remove it "
    "(rm zelk_dir/.zelk-lock)\n";
inline const std::string LOCK_NOT_A_FILE =
    "zelk_dir/.zelk-lock is not a plain file, so not ZELK's lock file; ZELK leaves it alone: move it "
    "away\n";
// A run that prints this has passed every start-up step (no mod folder is present).
inline const std::string NO_MODS = "Didn't find any folders with WAD or DeHackEd files in them.\n";

// The line after NO_DEHACKED or NO_WAD_TOOL: dir is the current directory as getcwd gives it.
inline std::string no_dehacked_hint(const std::string& dir) {
    return "ZELK looked in " + dir +
           " and found no dehacked.exe there: run ZELK in the game directory, beside the game "
           "and its tools.\n";
}
inline std::string no_wad_tool_hint(const std::string& dir) {
    return "ZELK looked in " + dir +
           " and found neither deusf.exe nor deutex.exe there: run ZELK in the game directory; "
           "on Linux, Debian's DeuTex serves as deutex.exe: ln -s /usr/games/deutex deutex.exe\n";
}
// Instead, for tools that are listed but lead to no file: names as they lie ("deutex.exe",
// "deusf.exe and deutex.exe"), deutex the name DeuTex is to take.
inline std::string dangling_dehacked_hint(const std::string& dir) {
    return "dehacked.exe in " + dir + " is a dangling link, to no file: point it at DeHackEd.\n";
}
inline std::string dangling_wad_tool_hint(const std::string& names, const std::string& dir,
                                          bool one, const std::string& deutex = "deutex.exe") {
    return names + " in " + dir + (one ? " is a dangling link" : " are dangling links") +
           ", to no file: " + (one ? "point it" : "point one") +
           " at the WAD tool; on Linux, Debian's DeuTex serves: ln -sf /usr/games/deutex " +
           deutex + "\n";
}

// program is the name zelk was started under (its argv[0]).
inline std::string no_game(const std::string& program) {
    return "Error: Did not find a game in the current directory.\n"
           "Make sure you run " + program + " from your game directory.\n";
}

// The line after no_game for a main WAD (as it lies here) without its executable exe.
inline std::string no_exe_hint(const std::string& wad, const std::string& exe) {
    return wad + " is here but " + exe + " is not: ZELK patches the DOS game's executable, so put " +
           exe + " beside it.\n";
}
inline std::string no_exe_for_either_hint(const std::string& doom_wad, const std::string& doom2_wad) {
    return doom_wad + " and " + doom2_wad +
           " are here, but neither DOOM.EXE nor DOOM2.EXE: ZELK patches the DOS game's "
           "executable, so put the game's DOOM.EXE or DOOM2.EXE beside its WAD.\n";
}

inline std::string mixed_game(const std::string& program) {
    return "Error: Found multiple versions of games in the current directory.\n"
           "Make sure you run " + program + " from your game directory, and only include.\n"
           "ONE set of game files (either DOOM.EXE and DOOM.WAD or DOOM2.EXE and DOOM2.WAD).\n";
}

// The line after mixed_game that names the game file at fault and what to do, one per kind
// of fault. name is the file as it lies in the game directory.
inline std::string both_games_hint(const std::string& doom, const std::string& doom2) {
    return "Both " + doom + " and " + doom2 +
           " are here: keep one game's files in this directory and move the other's out.\n";
}
inline std::string no_doom_wad_hint(const std::string& exe) {
    return exe + " is here but DOOM.WAD is not: put DOOM's main WAD beside it as doom.wad.\n";
}
inline std::string no_doom2_wad_hint(const std::string& exe) {
    return exe + " is here but DOOM2.WAD is not: put DOOM II's main WAD beside it as doom2.wad.\n";
}
inline std::string shareware_hint(const std::string& wad) {
    return wad + " (shareware DOOM) is here: ZELK needs DOOM.WAD or DOOM2.WAD, so move " + wad +
           " out of this directory.\n";
}

// With deutex.exe as the WAD tool, the main WAD found only in another letter case (here, its
// name as it lies in the game directory); lower is "doom.wad" or "doom2.wad".
inline std::string main_wad_case_hint(const std::string& lower, const std::string& here) {
    return "deutex.exe opens the main WAD only as " + lower + ", and here it is " + here +
           "; rename it: mv " + here + " " + lower + "\n";
}

// The same when DeuTex can find no main WAD at all: the run stops before anything is touched.
inline std::string main_wad_stop(const std::string& lower, const std::string& here) {
    return "Error: deutex.exe cannot find the main WAD in the current directory.\n" +
           main_wad_case_hint(lower, here);
}

// position counts from 1, as the command line does: the fixed line alone.
inline std::string unknown_argument_line(int position, const std::string& text) {
    return "Error: Unkown argument found at position " + std::to_string(position) + ": " + text +
           ".\n";
}
// The line after it.
inline const std::string HELP_HINT =
    "ZELK takes only -c or -create, in any letter case; zelk --help shows what they do.\n";
// What a run writes for an unknown argument.
inline std::string unknown_argument(int position, const std::string& text) {
    return unknown_argument_line(position, text) + HELP_HINT;
}

// --- The mod search and the scan ---

// An entry left out because its host name holds a '\': name as shown (control characters
// as '?'), folder the mod folder it lies in, empty for the game directory itself.
inline std::string skipped_name(const std::string& name, const std::string& folder = "") {
    return "Skipped " + name + (folder.empty() ? "" : " in " + folder) +
           ": a name holding a backslash cannot be read as a DOS name.\n";
}

// The lines after NO_MODS: a ZIP file of the game directory, with the command that unpacks
// it (words quoted as the shell needs them), and a folder whose mod lies one folder deeper.
inline std::string zip_hint(const std::string& zip, const std::string& zip_word,
                            const std::string& folder_word) {
    return zip + " is an archive, and ZELK finds mods only in folders; unpack it into a mod "
           "folder of its own with: unzip " + zip_word + " -d " + folder_word + "\n";
}
inline std::string nested_hint(const std::string& outer, const std::string& inner) {
    return outer + " holds no .DEH or .WAD files itself, but its folder " + inner +
           " does: move the files of " + inner + " up into " + outer + ".\n";
}

// Before the merges: the files of the chosen mod that are not used; parts are the groups,
// each its names and its reason in brackets.
inline std::string unused_files(const std::string& mod, const std::string& parts) {
    return "Files of " + mod + " that ZELK does not use: " + parts + ".\n";
}
inline std::string bex_part(const std::string& names, bool one) {
    return names + (one ? " (DeHackEd reads only .DEH patches; a BEX patch needs a Boom-compatible "
                          "port)"
                        : " (DeHackEd reads only .DEH patches; BEX patches need a Boom-compatible "
                          "port)");
}
inline std::string archive_part(const std::string& names, bool one) {
    return names + (one ? " (an archive: unpack it into a mod folder of its own)"
                        : " (archives: unpack each into a mod folder of its own)");
}
inline std::string package_part(const std::string& names, bool one) {
    return names + (one ? " (a source port's package, which DOS DOOM cannot load)"
                        : " (source ports' packages, which DOS DOOM cannot load)");
}

// --- The menu ---

inline const std::string INPUT_ENDED = "Error: Standard input ended before a mod was chosen.\n";

inline std::string selection_range(int lowest, int highest) {
    return "Error: Selection must be between " + std::to_string(lowest) + " and " +
           std::to_string(highest) + ".\n";
}

// --- Building the mod ---

// line is the command line as it was run, its closing blank or newline included.
inline std::string command_failed(const std::string& line, const std::string& code) {
    return "Error: Command " + line + " failed with error code " + code + ".\n";
}

inline std::string command_failed(const std::string& line, int code) {
    return command_failed(line, std::to_string(code));
}

// name is the file's entry as the line would carry it ("MOD\\A.WAD").
inline std::string name_refused(const std::string& name) {
    return "Error: The name " + name + " cannot be put on a command line.\n";
}

// The line after a path text that does not fit where it stands: its length and the most.
inline std::string path_length_hint(const std::string& path, size_t most) {
    return "The path " + path + " is " + std::to_string(path.size()) +
           " characters long, and at most " + std::to_string(most) +
           " fit on this line: shorten the folder's or the file's name.\n";
}

// path is the path text as the line would carry it, quotes included; after the head
// "dehacked.exe . -load " and its closing blank, 58 characters fit.
inline std::string patch_path_too_long(const std::string& path) {
    return "Error: The path " + path + " is too long for a DeHackEd command line.\n" +
           path_length_hint(path, 58);
}

inline const std::string NAMING_ERROR =
    "Error: Could not create the requested files.\n"
    "A file naming error occurred.\n"
    "This is an internal error.\n";
inline const std::string PATCH_ERROR =
    "Error: Could not apply the DeHackEd patches.\n"
    "Check for DeHackEd errors.\n";
inline const std::string EXE_COPY_ERROR = "Error: Could not copy the modified Game EXE.\n";
inline const std::string WAD_COPY_ERROR = "Error: Could create the merged WAD files.\n";
inline const std::string JOIN_ERROR = "Error: DeuSF failed to merge the WAD files.\n";
inline const std::string APPEND_ERROR =
    "Error: Could not create the final merged WAD.\n"
    "Check for DeuSF errors.\n";
inline const std::string FIT_ERROR =
    "Error: Could not fit the DeuSF command on the command line.\n"
    "Try loading fewer WAD files.\n";

// The line before a step's error when a DOS line left the file system of where ("the game
// directory", "zelk_dir") full; program is the line's program.
inline std::string no_space(const std::string& program, const std::string& where) {
    return program + ": the file system of " + where +
           " has no space left: DOSBox drops writes that do not fit and lets the DOS program believe they "
           "worked\n";
}
// The host copy's line when the disk it writes to is full.
inline const std::string COPY_NO_SPACE = "copy: cannot write zelk_dir\\ZELKMOD.EXE: No space left on device\n";

// The line after the naming errors of a run in create mode: once, after both steps. fault
// says what is wrong with the folder's name ("it has 13 characters").
inline std::string folder_name_hint(const std::string& folder, const std::string& fault) {
    return "The folder name " + folder + " cannot name the outputs of -c (" + fault +
           "): rename the folder to 1 to 8 characters, with no full stop and no blank, or run "
           "without -c.\n";
}

// A step with nothing to do whose output an earlier run left in zelk_dir: file is the
// output's name ("ZELKMOD.EXE"), mod the folder chosen.
inline std::string earlier_exe_note(const std::string& file, const std::string& mod) {
    return file + " in zelk_dir is left from an earlier run: " + mod +
           " has no .DEH files; play it with the game's own executable.\n";
}
inline std::string earlier_wad_note(const std::string& file, const std::string& mod) {
    return file + " in zelk_dir is left from an earlier run: " + mod +
           " has no .WAD files; play it without that WAD.\n";
}

// The line after a step that failed once its lines had begun, when the output in zelk_dir
// is an earlier run's: file is its name ("ZELKMOD.WAD"), step "patch" or "WAD".
inline std::string earlier_output_line(const std::string& file, const std::string& step) {
    return file + " in zelk_dir is from an earlier run: this run's " + step + " step failed.\n";
}

// A patch tool that ended 0 without writing DOOMHACK.EXE.
inline std::string no_doomhack_line(const std::string& tool) {
    return "Error: " + tool + " ended with status 0 but wrote no DOOMHACK.EXE.\n";
}

// A WAD tool that ended 0 but left a merge of whole WADs cut: target as the lines name it.
inline std::string cut_wad_line(const std::string& tool, const std::string& target) {
    return "Error: " + tool + " ended with status 0 but left " + target +
           " no whole WAD: its header or directory is cut off.\n";
}

// The fixed lines of a WAD path text that does not fit, and the hint after them.
inline std::string fit_error(const std::string& path, size_t most) {
    return FIT_ERROR + path_length_hint(path, most);
}

// The closing line of a run without -c whose steps all went well, on stdout: exe and wad
// tell which outputs were made (a step with no files makes none).
inline std::string default_closing_line(bool exe = true, bool wad = true) {
    const std::string made = exe && wad ? "ZELKMOD.EXE and ZELKMOD.WAD" : exe ? "ZELKMOD.EXE"
                                                                             : "ZELKMOD.WAD";
    return "\n\nZELK: Created " + made + " in the zelk_dir subdirectory.\n";
}

// Instead, the last line on stderr of a run without -c in which a step failed; other_made:
// the other step made its output.
inline std::string not_made_line(bool patch_failed, bool wad_failed, bool other_made = false) {
    const std::string exe = "the patch step failed and did not make ZELKMOD.EXE";
    const std::string wad = "the WAD step failed and did not make ZELKMOD.WAD";
    std::string line = patch_failed && wad_failed ? exe + ", and " + wad
                       : patch_failed             ? exe
                                                  : wad;
    line[0] = 'T';
    if (other_made && !(patch_failed && wad_failed)) {
        line += patch_failed ? "; zelk_dir now holds ZELKMOD.WAD from this run"
                             : "; zelk_dir now holds ZELKMOD.EXE from this run";
    }
    return line + ".\n";
}

// The closing line of a run in create mode.
inline std::string closing_line(const std::string& mod) {
    return "\n\nZELK: Created files for " + mod + " in the zelk_dir subdirectory.\n";
}

#endif
