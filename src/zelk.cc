// The driver: start-up, the mod search and menu, the game pack, the two merges' outcome.
#include "zelk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "filelist.h"
#include "fileutil.h"
#include "gameutil.h"
#include "hints.h"
#include "menu.h"
#include "merge.h"
#include "pathtext.h"
#include "platform.h"

namespace {

// The exit status of a run whose merge step failed or that built nothing.
constexpr int STATUS_STEP_FAILED = 2;

constexpr const char* PATCH_TOOL = "dehacked.exe";
constexpr const char* DEUSF = "deusf.exe";
constexpr const char* DEUTEX = "deutex.exe";

// The owners of what the driver holds, each released with its own destroyer however the
// run ends: the pack, the entries behind a list head held in place, the session of the
// command-line service and the lock on the output folder.
struct pack_release {
    void operator()(gamepack* pack) const { destroy_gamepack(pack, false); }
};
struct held_list_release {
    void operator()(file_list* head) const { destroy(head->next); }
};
struct session_release {
    void operator()(platform_session* session) const { platform_close_session(session); }
};
struct lock_release {
    void operator()(platform_lock* lock) const { platform_unlock_folder(lock); }
};
using pack_owner = std::unique_ptr<gamepack, pack_release>;
using held_list_owner = std::unique_ptr<file_list, held_list_release>;
using session_owner = std::unique_ptr<platform_session, session_release>;
using lock_owner = std::unique_ptr<platform_lock, lock_release>;

}  // namespace

gamepack* create_gamepack(char* text_1, char* text_2, char* text_3, file_list* deh_files,
                          file_list* wad_files) {
    return new (std::nothrow) gamepack{text_1, text_2, text_3, deh_files, wad_files};
}

void destroy_gamepack(gamepack* pack, bool release_texts) {
    if (pack == nullptr) return;
    destroy(pack->deh_files);
    destroy(pack->wad_files);
    if (release_texts) {
        std::free(pack->text_2);
        std::free(pack->text_3);
    }
    delete pack;
}

gamepack* convert_dir_to_gamepack(const char* dir) {
    if (dir == nullptr) return nullptr;
    file_list* deh_files = create_file_list();
    file_list* wad_files = create_file_list();
    gamepack* pack = create_gamepack(nullptr, nullptr, nullptr, deh_files, wad_files);
    if (pack == nullptr || deh_files == nullptr || wad_files == nullptr) {
        if (pack != nullptr) {
            destroy_gamepack(pack, false);
        } else {
            destroy(deh_files);
            destroy(wad_files);
        }
        return nullptr;
    }
    find_files(dir, ".DEH", pack->deh_files);
    find_files(dir, ".WAD", pack->wad_files);
    return pack;
}

namespace {

// What start-up hands to the mod selection and build.
struct run_setup {
    const char* patch_tool;
    const char* wad_tool;
    bool create_mode;
};

// A start-up step's answer when the run goes on; any other answer is the run's exit status.
constexpr int GO_ON = -1;

// Names matched in the one listing of the game directory that start-up makes: the tools, the
// game files, then the main WADs in the lower case that DeuTex opens.
constexpr size_t FOUND_GAME_FILES = 3;
constexpr size_t FOUND_LOWER_MAIN_WADS = FOUND_GAME_FILES + GAME_FILE_COUNT;
constexpr const char* LOWER_MAIN_WADS[] = {"doom.wad", "doom2.wad"};

void print_usage() {
    std::printf(
        "Usage: zelk [-c | -create]\n"
        "\n"
        "Builds a gameplay mod for DOOM or DOOM II. Run it from the game directory, which\n"
        "holds DOOM.EXE and DOOM.WAD (or DOOM2.EXE and DOOM2.WAD), dehacked.exe and\n"
        "deusf.exe or deutex.exe. Every folder there holding .DEH or .WAD files is a mod;\n"
        "pick one from the menu. ZELK writes the patched executable and the merged WAD\n"
        "into zelk_dir/, as ZELKMOD.EXE and ZELKMOD.WAD.\n"
        "\n"
        "  -c, -create   name the outputs after the mod folder (a name of 1 to 8\n"
        "                characters, no full stop, no blank)\n"
        "  -h, --help    show this text\n"
        "  --version     show the version\n"
        "\n"
        "Environment (DOS tools run in DOSBox on Linux):\n"
        "  ZELK_DOSBOX       the DOSBox program (default: dosbox on PATH)\n"
        "  ZELK_DOS_TIMEOUT  seconds a DOS line may take (default: 600)\n"
        "  ZELK_DOS_SESSION  line: one DOSBox for every DOS line (default: one a run)\n"
        "\n"
        "More in man zelk.\n");
}

// Help and version come before everything else: they probe nothing and make nothing.
int answer_help_or_version(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr) return GO_ON;
    const std::string first(argv[1]);
    if (platform_same_text_ignoring_case(first, "--help") ||
        platform_same_text_ignoring_case(first, "-h") || first == "/?") {
        print_usage();
        return 0;
    }
    if (platform_same_text_ignoring_case(first, "--version")) {
        std::printf("zelk %s\n", ZELK_VERSION);
        return 0;
    }
    return GO_ON;
}

// Makes sure that the output folder exists and can be listed; nothing in it is touched.
int make_output_folder() {
    platform_dir* out_dir = platform_open_dir(ZELK_DIR);
    if (out_dir == nullptr) {
        if (!platform_make_dir(ZELK_DIR, 0700)) {
            std::fprintf(stderr, "Error: Could not create %s subdirectory.\n", ZELK_DIR);
            return 1;
        }
        out_dir = platform_open_dir(ZELK_DIR);
        if (out_dir == nullptr) {
            std::fprintf(stderr, "Error: Could not open %s subdirectory.\n", ZELK_DIR);
            return 1;
        }
    }
    platform_close_dir(out_dir);
    return GO_ON;
}

int read_options(int argc, char** argv, bool* create_mode) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument(argv[i]);
        if (platform_same_text_ignoring_case(argument, "-create") ||
            platform_same_text_ignoring_case(argument, "-c")) {
            *create_mode = true;
        } else {
            std::fprintf(stderr, "Error: Unkown argument found at position %d: %s.\n", i, argv[i]);
            hint_at_help();
            return 1;
        }
    }
    return GO_ON;
}

int check_game(const std::vector<std::string>& game_files, const char* program, int* game) {
    *game = check_for_game_here(game_files);
    if (*game == GAME_NONE) {
        std::fprintf(stderr, "Error: Did not find a game in the current directory.\n");
        std::fprintf(stderr, "Make sure you run %s from your game directory.\n", program);
        // A source port's game directory holds the main WAD alone.
        hint_at_missing_executable(game_files);
        return 1;
    }
    if (*game == GAME_MIXED) {
        std::fprintf(stderr, "Error: Found multiple versions of games in the current directory.\n");
        std::fprintf(stderr,
                     "Make sure you run %s from your game directory, and only include.\n", program);
        std::fprintf(stderr,
                     "ONE set of game files (either DOOM.EXE and DOOM.WAD or DOOM2.EXE and "
                     "DOOM2.WAD).\n");
        // The fixed lines speak of several games even when one game's file is only missing.
        std::fprintf(stderr, "%s\n", explain_game_set(game_files).c_str());
        return 1;
    }
    return GO_ON;
}

// One run at a time in a game directory: two would write the same outputs. Only a run sure
// to go on takes the lock and clears what killed copies left.
int lock_output_folder(platform_lock** lock) {
    bool held_elsewhere = false;
    std::string why;
    *lock = platform_lock_folder(ZELK_DIR, &held_elsewhere, &why);
    if (*lock == nullptr) {
        if (held_elsewhere) {
            std::fprintf(stderr,
                         "Error: Another run of ZELK is already working in this game directory.\n");
        } else {
            std::fprintf(stderr, "Error: Could not lock %s subdirectory.\n", ZELK_DIR);
            // A link or a folder under the lock file's name is left alone; the user removes it.
            if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        }
        return 1;
    }
    platform_remove_copy_leftovers(ZELK_DIR);
    return GO_ON;
}

// Whether Debian's DeuTex (5.2.2) finds a main WAD to read: it opens these names, spelled
// so, in the game directory, in the folder DOOMWADDIR names (which it lower-cases whole),
// then in /usr/share/games/doom, and nowhere else; no option or variable leads it to
// DOOM2.WAD.
bool deutex_finds_a_main_wad() {
    const char* const names[] = {"doom.wad",     "doom2.wad",    "plutonia.wad", "tnt.wad",
                                 "freedoom.wad", "freedm.wad",   "blasphem.wad", "heretic.wad",
                                 "hexen.wad",    "strife1.wad",  "doompres.wad", "doom1.wad",
                                 "heretic1.wad", "strife0.wad",  "hacx.wad",     "chex3.wad"};
    std::vector<std::string> folders = {".", "/usr/share/games/doom"};
    const char* wad_dir = std::getenv("DOOMWADDIR");
    if (wad_dir != nullptr && *wad_dir != '\0') {
        std::string lower(wad_dir);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        folders.push_back(lower);
    }
    for (const std::string& folder : folders) {
        for (const char* name : names) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::path(folder) / name, ec)) return true;
        }
    }
    return false;
}

// DeuTex opens the main WAD under its lower-case name only, so a main WAD that lies here in
// another letter case alone would fail the WAD step, inside DeuTex. When DeuTex finds no
// main WAD at all, the run stops before anything is touched; otherwise the run goes on, with
// the line that says how to mend it.
int warn_of_main_wad_case(const std::vector<std::string>& found, int game) {
    const size_t which = game == GAME_DOOM ? 0 : 1;
    const std::string& lower = found[FOUND_LOWER_MAIN_WADS + which];
    if (lower.empty() || lower == LOWER_MAIN_WADS[which]) return GO_ON;
    const bool stops = !deutex_finds_a_main_wad();
    if (stops) {
        std::fprintf(stderr,
                     "Error: deutex.exe cannot find the main WAD in the current directory.\n");
    }
    std::fprintf(stderr,
                 "deutex.exe opens the main WAD only as %s, and here it is %s; rename it: "
                 "mv %s %s\n",
                 LOWER_MAIN_WADS[which], printable(lower.c_str()).c_str(),
                 printable(lower.c_str()).c_str(), LOWER_MAIN_WADS[which]);
    return stops ? 1 : GO_ON;
}

// Start-up: the tools, the output folder, the options, the game, then the lock. The names of
// the tools and of the game files are matched in one listing of the game directory; each
// entry found is then probed in the order of the checks below.
int start_up(int argc, char** argv, run_setup* setup, platform_lock** lock) {
    const int answered = answer_help_or_version(argc, argv);
    if (answered != GO_ON) return answered;
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "zelk";

    std::vector<std::string> probed = {PATCH_TOOL, DEUSF, DEUTEX};
    probed.insert(probed.end(), std::begin(GAME_FILE_NAMES), std::end(GAME_FILE_NAMES));
    probed.insert(probed.end(), std::begin(LOWER_MAIN_WADS), std::end(LOWER_MAIN_WADS));
    const std::vector<std::string> found = platform_match_names(".", probed);
    if (found[0].empty() || !does_file_exist(found[0].c_str())) {
        std::fprintf(stderr, "Error: No DEHACKED.EXE found.\n");
        hint_at_missing_tool({PATCH_TOOL}, false);
        return 1;
    }
    setup->patch_tool = PATCH_TOOL;
    if (!found[1].empty() && does_file_exist(found[1].c_str())) {
        setup->wad_tool = DEUSF;
    } else if (!found[2].empty() && does_file_exist(found[2].c_str())) {
        setup->wad_tool = DEUTEX;
    } else {
        std::fprintf(stderr, "Error: No DEUSF.EXE or DEUTEX.EXE found.\n");
        hint_at_missing_tool({DEUSF, DEUTEX}, true);
        return 1;
    }
    // A DOS directory cannot hold a tool twice: the line could start either program.
    if (!check_no_case_twin(setup->patch_tool) || !check_no_case_twin(setup->wad_tool)) return 1;

    int status = make_output_folder();
    if (status == GO_ON) status = read_options(argc, argv, &setup->create_mode);
    int game = GAME_NONE;
    const std::vector<std::string> game_files(found.begin() + FOUND_GAME_FILES,
                                              found.begin() + FOUND_LOWER_MAIN_WADS);
    if (status == GO_ON) status = check_game(game_files, program, &game);
    // DeHackEd patches the game's executable and the WAD tool reads its main WAD: a twin of
    // either would let a DOS tool take the other file.
    if (status == GO_ON && (!check_no_case_twin(game == GAME_DOOM ? "DOOM.EXE" : "DOOM2.EXE") ||
                            !check_no_case_twin(game == GAME_DOOM ? "DOOM.WAD" : "DOOM2.WAD"))) {
        status = 1;
    }
    // Only a DeuTex that opens names as spelled misses a main WAD in another letter case.
    if (status == GO_ON && std::strcmp(setup->wad_tool, DEUTEX) == 0 &&
        platform_program_is_case_exact(found[2].c_str())) {
        status = warn_of_main_wad_case(found, game);
    }
    if (status == GO_ON) status = lock_output_folder(lock);
    return status;
}

// The mod search: every folder under the game directory that holds patches or WADs, in DOS
// name order. False, after its message, when the game directory cannot be listed.
bool find_mod_folders(std::vector<std::string>* mod_names) {
    platform_dir* game_dir = platform_open_dir(".");
    if (game_dir == nullptr) {
        std::fprintf(stderr, "Error: Could not open current directory.\n");
        return false;
    }
    // The whole listing first, with what it tells of each entry, then the entries in DOS
    // name order: a menu, and lines about skipped names, in the file system's own order
    // would reshuffle whenever a folder was added and differ between two copies of one
    // game directory.
    // The names one after another, each ended by '\0', and for each entry one number: where
    // its name starts, with the top bit set when the listing leaves open that it is a
    // folder. A string and a record for each of many thousand entries would be several
    // MiB. A listing's names cannot come near 2 GiB.
    constexpr uint32_t folder_bit = 0x80000000u;
    std::string names;
    std::vector<uint32_t> entries;
    std::string entry;
    bool may_be_folder = true;
    while (platform_read_dir(game_dir, &entry, &may_be_folder)) {
        if (platform_same_text_ignoring_case(entry, ZELK_DIR)) continue;
        if (entry == "." || entry == "..") continue;
        entries.push_back(static_cast<uint32_t>(names.size()) | (may_be_folder ? folder_bit : 0));
        names.append(entry.c_str(), entry.size() + 1);
    }
    platform_close_dir(game_dir);
    std::sort(entries.begin(), entries.end(), [&names](uint32_t a, uint32_t b) {
        return comes_first_in_name_order(names.c_str() + (a & ~folder_bit), names.c_str() + (b & ~folder_bit));
    });
    // The mods are kept as positions in names until the listing is let go: a string each
    // while it is still held would double the peak.
    std::vector<uint32_t> mods;
    for (const uint32_t listed : entries) {
        const char* name = names.c_str() + (listed & ~folder_bit);
        // Read as a DOS name, the entry's '\' would be separators: it would stand for
        // another folder, even one outside the game directory. It is never opened.
        if (std::strchr(name, '\\') != nullptr) {
            report_skipped_name(".", name);
            continue;
        }
        // The listing tells most entries that are no folder. Opening the others is the folder
        // test: it fails for any entry whose status cannot be read or that is no folder.
        if ((listed & folder_bit) == 0) continue;
        int patches = 0;
        int wads = 0;
        if (!count_mod_files(name, &patches, &wads)) continue;
        if (patches > 0 || wads > 0) mods.push_back(listed & ~folder_bit);
    }
    std::vector<uint32_t>().swap(entries);
    mod_names->reserve(mod_names->size() + mods.size());
    for (const uint32_t at : mods) mod_names->emplace_back(names.c_str() + at);
    return true;
}

// The output a step would have written, when it had nothing to do and an earlier run left
// that file in zelk_dir: a note, so that the file is not taken for this mod's.
void note_earlier_output(const char* mod_name, const char* out_name, const char* extension,
                         const char* inputs, const char* way_out) {
    const std::string file = std::string(out_name != nullptr ? out_name : "ZELKMOD") + extension;
    if (!does_file_exist((std::string(ZELK_DIR) + '\\' + file).c_str())) return;
    std::fprintf(stderr, "%s in %s is left from an earlier run: %s has no %s files; %s.\n",
                 printable(file.c_str()).c_str(), ZELK_DIR, printable(mod_name).c_str(),
                 inputs, way_out);
}

// Why a folder's name cannot name the outputs, in a few words.
std::string out_name_fault(const std::string& name) {
    if (name.size() > 8) return "it has " + std::to_string(name.size()) + " characters";
    if (name.find('.') != std::string::npos) return "it holds a full stop";
    if (name.find(' ') != std::string::npos) return "it holds a blank";
    return "it holds a character that a command line cannot carry";
}

// Builds the chosen mod: the pack, then both merges whatever the first one gave.
int build_mod(const run_setup& setup, const char* mod_name) {
    pack_owner pack(convert_dir_to_gamepack(mod_name));
    if (pack == nullptr) {
        std::fprintf(stderr, "Wasn't able to create a game pack.\n");
        std::fprintf(stderr, "This is an internal error.\n");
        return 1;
    }
    const char* out_name = setup.create_mode ? mod_name : nullptr;
    const session_owner session(platform_open_session());
    if (session == nullptr) {
        report_out_of_memory();
        return 1;
    }
    const bool has_patches = pack->deh_files != nullptr && pack->deh_files->name;
    const bool has_wads = pack->wad_files != nullptr && pack->wad_files->name;
    const bool named_badly = out_name != nullptr && !is_valid_out_name(out_name);
    // A step that had nothing to do is no failure; a bad output name is one in either step,
    // and the WAD step reports it even with no WADs.
    const merge_result patches =
        merge_all_deh(pack->deh_files, setup.patch_tool, out_name, session.get());
    const merge_result wads =
        merge_all_wad(pack->wad_files, setup.wad_tool, out_name, session.get());
    pack.reset();
    // The merges call a bad name an internal error; it is the folder's, and is said once.
    if (named_badly) {
        std::fprintf(stderr,
                     "The folder name %s cannot name the outputs of -c (%s): rename the folder "
                     "to 1 to 8 characters, with no full stop and no blank, or run without -c.\n",
                     printable(mod_name).c_str(), out_name_fault(mod_name).c_str());
    }

    // The folder was chosen from a listing made before the menu: it may have been emptied since.
    if (!has_patches && !has_wads) {
        std::fprintf(stderr, "Error: The folder %s holds no .DEH or .WAD files any more.\n",
                     printable(mod_name).c_str());
        return STATUS_STEP_FAILED;
    }
    if (!named_badly && patches == merge_result::nothing_to_do) {
        note_earlier_output(mod_name, out_name, ".EXE", ".DEH", "play it with the game's own executable");
    }
    if (!named_badly && wads == merge_result::nothing_to_do) {
        note_earlier_output(mod_name, out_name, ".WAD", ".WAD", "play it without that WAD");
    }
    // Without -c the outputs keep their default names: the run ends naming what it made.
    if (!setup.create_mode) {
        report_default_outputs(has_patches, patches == merge_result::failed, has_wads,
                               wads == merge_result::failed);
    }
    if (patches == merge_result::failed || wads == merge_result::failed) return STATUS_STEP_FAILED;

    if (setup.create_mode) {
        std::printf("\n\nZELK: Created files for %s in the %s subdirectory.\n", mod_name, ZELK_DIR);
    }
    return 0;
}

// Mod selection and build: the mod search, the menu, then the chosen mod's two merges.
int select_and_build(const run_setup& setup) {
    std::vector<std::string> mod_names;
    if (!find_mod_folders(&mod_names)) return 1;
    file_list mods;
    const held_list_owner release_mods(&mods);
    // Each name is added behind the last node: add_file walks from the node it is given, so
    // the search does not walk the whole list again for every mod.
    file_list* last = &mods;
    for (const std::string& name : mod_names) {
        add_file(last, name.c_str());
        while (last->next != nullptr) last = last->next;
    }
    if (!mods.name) {
        std::fprintf(stderr, "Didn't find any folders with WAD or DeHackEd files in them.\n");
        hint_at_hidden_mods();
        return 1;
    }

    file_list* chosen = choose_file(&mods, "Select a gameplay mod:\n", 5);
    if (chosen == nullptr) {
        std::fprintf(stderr, "Error: Standard input ended before a mod was chosen.\n");
        return 1;
    }
    report_unused_files(chosen->name->c_str());
    return build_mod(setup, chosen->name->c_str());
}

// The whole run up to its exit status: 1 for a failure before the merges, 2 when a step
// failed or nothing was built, 0 when every step that ran succeeded (or help was asked for).
int run_zelk(int argc, char** argv) {
    run_setup setup{nullptr, nullptr, false};
    platform_lock* taken = nullptr;
    const int status = start_up(argc, argv, &setup, &taken);
    const lock_owner lock(taken);
    if (status != GO_ON) return status;
    return select_and_build(setup);
}

}  // namespace

int zelk_main(int argc, char** argv) {
    // Before anything is opened: a closed standard stream would hand its number to the next
    // file opened, and a tool would write its console lines into that file.
    if (!platform_open_standard_streams()) {
        std::fprintf(stderr,
                     "Error: Could not open the null device for a closed standard stream.\n");
        return 1;
    }
    // Exhausted memory in the driver itself: the one line, and the run ends as a failure
    // before the merges does. What the driver holds is released on the way out.
    int status = 1;
    try {
        status = run_zelk(argc, argv);
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
    }
    // Output that never arrived must not pass for a run that went well.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Error: Could not write to standard output.\n");
        if (status == 0) status = STATUS_STEP_FAILED;
    }
    return status;
}
