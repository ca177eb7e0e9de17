// The two merges of a game pack: the patches with DeHackEd, the WADs with DeuSF or DeuTex.
#include "merge.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "fileutil.h"
#include "keptfile.h"
#include "pathtext.h"
#include "platform.h"

namespace {

// Every command line fits the DOS limit of 80 characters.
constexpr size_t MAX_LINE = DOS_LINE_LIMIT;
// Room the WAD fit test reserves besides the path text.
constexpr size_t WAD_FIT_ALLOWANCE = 26;

// The line after a path text that does not fit: how long it is, how much fits where it
// stands, and what the user can change.
void report_path_length(const std::string& text, size_t most) {
    std::fprintf(stderr,
                 "The path %s is %zu characters long, and at most %zu fit on this line: shorten "
                 "the folder's or the file's name.\n",
                 printable(text.c_str()).c_str(), text.size(), most);
}

void report_naming_error() {
    std::fprintf(stderr, "Error: Could not create the requested files.\n");
    std::fprintf(stderr, "A file naming error occurred.\n");
    std::fprintf(stderr, "This is an internal error.\n");
}

void report_patch_error() {
    std::fprintf(stderr, "Error: Could not apply the DeHackEd patches.\n");
    std::fprintf(stderr, "Check for DeHackEd errors.\n");
}

// The step's output in zelk_dir, with the DOS name its lines give it.
std::string output_in_zelk_dir(const std::string& file) {
    return std::string(ZELK_DIR) + '\\' + file;
}

// The line after a step that failed once its lines had begun, when the file in zelk_dir is
// an earlier run's: it must not be taken for this run's.
void report_earlier_output(const std::string& file, const char* step) {
    std::fprintf(stderr, "%s in %s is from an earlier run: this run's %s step failed.\n",
                 printable(file.c_str()).c_str(), ZELK_DIR, step);
}

// A step that failed once its lines had begun: its output in zelk_dir, kept aside, is put back,
// and the line follows when the earlier file is there as it was. One that was not kept aside
// (its owner made it read-only) is as it was when the line that failed came before any line
// that writes it (replaced false).
void restore_output(const kept_file& output, bool replaced, const std::string& file,
                    const char* step) {
    const bool earlier = output.kept ? put_back(output) : output.was_there && !replaced;
    if (earlier) report_earlier_output(file, step);
}

// A patch step that failed: DOOMHACK.EXE of an earlier run comes back, and the line about
// the output follows when an earlier one lies in zelk_dir. Before the copy (output none)
// nothing has touched that output.
merge_result fail_patch_step(const kept_file& hack, const kept_file* output,
                             const std::string& exe_name, bool named_badly) {
    put_back(hack);
    if (named_badly) return merge_result::failed;
    if (output != nullptr) {
        restore_output(*output, false, exe_name, "patch");
    } else if (does_file_exist(output_in_zelk_dir(exe_name).c_str())) {
        report_earlier_output(exe_name, "patch");
    }
    return merge_result::failed;
}

// merge_all_deh without its answer to exhausted memory.
merge_result merge_patches(const file_list* files, const char* tool, const char* out_name,
                           platform_session* session) {
    if (files == nullptr || !files->name || tool == nullptr) return merge_result::nothing_to_do;
    const std::string head = std::string(tool) + " . -load ";

    // Every path text is checked before the first line runs: one that cannot be carried, or
    // cannot fit on a line even alone, would otherwise be cut or leave a line of the head alone.
    // A DOS tool runs in DOSBox, where the game directory is drive C:.
    std::vector<path_text> texts;
    if (!check_step_files(files, &texts, platform_program_is_dos(tool)) || !check_no_case_twin("DOOMHACK.EXE")) {
        return merge_result::failed;
    }
    for (const path_text& text : texts) {
        if (head.size() + text.text.size() + 1 > MAX_LINE) {
            std::fprintf(stderr, "Error: The path %s is too long for a DeHackEd command line.\n",
                         text.text.c_str());
            report_path_length(text.text, MAX_LINE - head.size() - 1);
            return merge_result::failed;
        }
    }

    // The batches: a line is closed only when the next path text would take it past 80.
    std::vector<std::string> lines;
    std::string line = head;
    for (const path_text& text : texts) {
        if (line.size() + text.text.size() + 1 > MAX_LINE) {
            lines.push_back(line);
            line = head;
        }
        line += text.text;
        line += ' ';
    }
    lines.push_back(line);
    const size_t batches = lines.size();

    // The copy line; a bad output name is reported only after DeHackEd has run.
    std::string copy_line = "copy DOOMHACK.EXE ";
    copy_line += ZELK_DIR;
    copy_line += '\\';
    const bool named_badly = out_name != nullptr && !is_valid_out_name(out_name);
    copy_line += out_name != nullptr ? std::string(out_name) + ".EXE\n" : "ZELKMOD.EXE\n";
    if (!named_badly) lines.push_back(copy_line);

    // Whatever the service would refuse is found before DeHackEd runs at all.
    const size_t refused = check_commands(lines, session);
    if (refused < batches) {
        report_patch_error();
        return merge_result::failed;
    }
    if (refused < lines.size()) {
        std::fprintf(stderr, "Error: Could not copy the modified Game EXE.\n");
        return merge_result::failed;
    }

    // DeHackEd patches the DOOMHACK.EXE it finds, so one of an earlier run would carry that
    // run's patches into this one's: it waits aside, and DeHackEd makes a new one from the
    // game's executable. Put back when the step fails; gone when it succeeds.
    kept_file earlier_hack;
    std::string why;
    if (!keep_aside("DOOMHACK.EXE", false, &earlier_hack, &why)) {
        std::fprintf(stderr, "Error: Could not move DOOMHACK.EXE of an earlier run aside (%s).\n",
                     printable(why.c_str()).c_str());
        return merge_result::failed;
    }
    const std::string exe_name = out_name != nullptr ? std::string(out_name) + ".EXE" : "ZELKMOD.EXE";

    for (size_t i = 0; i < batches; ++i) {
        if (run_command(lines[i].c_str(), session) != 0) {
            report_patch_error();
            return fail_patch_step(earlier_hack, nullptr, exe_name, named_badly);
        }
    }
    // A tool that ends 0 without writing (a cut download, a stand-in that does nothing) would
    // leave nothing to copy but an earlier run's file: none is there any more.
    if (!does_file_exist("DOOMHACK.EXE")) {
        std::fprintf(stderr, "Error: %s ended with status 0 but wrote no DOOMHACK.EXE.\n",
                     printable(tool).c_str());
        return fail_patch_step(earlier_hack, nullptr, exe_name, named_badly);
    }
    if (named_badly) {
        report_naming_error();
        return fail_patch_step(earlier_hack, nullptr, exe_name, named_badly);
    }
    // The output waits aside while the copy replaces it, and comes back if the copy fails.
    kept_file output;
    keep_aside(output_in_zelk_dir(exe_name).c_str(), true, &output, nullptr);
    if (run_command(copy_line.c_str(), session) != 0) {
        std::fprintf(stderr, "Error: Could not copy the modified Game EXE.\n");
        return fail_patch_step(earlier_hack, &output, exe_name, named_badly);
    }
    let_go(earlier_hack);
    let_go(output);
    return merge_result::done;
}

// merge_all_wad without its answer to exhausted memory.
merge_result merge_wads(const file_list* files, const char* tool, const char* out_name,
                        platform_session* session) {
    // The output name is settled first, before the list is looked at.
    std::string wad_name = "ZELKMOD.WAD";
    if (out_name != nullptr) {
        if (!is_valid_out_name(out_name)) {
            report_naming_error();
            return merge_result::failed;
        }
        wad_name = std::string(out_name) + ".WAD";
    }
    if (files == nullptr || !files->name || tool == nullptr) return merge_result::nothing_to_do;
    const std::string target = std::string(ZELK_DIR) + '\\' + wad_name;

    // A DOS tool runs in DOSBox, where the game directory is drive C:; the copy of the first
    // WAD is the host's own, so it takes the host's path text.
    const bool in_dosbox = platform_program_is_dos(tool);
    std::vector<path_text> texts;
    if (!check_step_files(files, &texts, in_dosbox)) return merge_result::failed;
    if (in_dosbox && !make_host_path_text(files->name->c_str(), &texts[0])) return merge_result::failed;

    // Every line is made and judged before the first one runs: the copy replaces the target,
    // so a later line found too long then would leave half a merge in place of a good one.
    std::vector<std::string> lines;
    size_t index = 0;
    for (const file_list* node = files; node != nullptr && node->name; node = node->next) {
        const path_text& text = texts[index];
        if (index == 0) {
            lines.push_back("copy " + text.text + " " + target + " \n");
        } else {
            lines.push_back(std::string(tool) + " -join " + target + " " + text.text + "\n");
        }
        // The fixed allowance, and the whole line: a line past 80 characters would be cut.
        const size_t longer = std::max(node->name->size(), text.resolved_length);
        if (longer + WAD_FIT_ALLOWANCE + 1 > MAX_LINE || lines.back().size() > MAX_LINE) {
            std::fprintf(stderr, "Error: Could not fit the DeuSF command on the command line.\n");
            std::fprintf(stderr, "Try loading fewer WAD files.\n");
            // The most is the lesser of the fixed allowance (quotes come on top of it) and
            // what the rest of this very line leaves. A listed name longer than its own path
            // (one full of ".\\") is judged by the allowance alone; one that could not be
            // resolved stands on the line itself.
            const size_t allowance = MAX_LINE - WAD_FIT_ALLOWANCE - 1;
            if (text.resolved_length > 0 && node->name->size() > allowance &&
                node->name->size() >= text.resolved_length) {
                report_path_length(*node->name, allowance);
                return merge_result::failed;
            }
            const size_t bare = text.resolved_length > 0 ? text.resolved_length : node->name->size();
            const size_t quotes = text.text.size() > bare ? text.text.size() - bare : 0;
            const size_t rest = lines.back().size() - text.text.size();
            report_path_length(text.text, std::min(allowance + quotes, MAX_LINE - rest));
            return merge_result::failed;
        }
        ++index;
    }
    lines.push_back(std::string(tool) + " -append " + target + "\n");

    // What the service would refuse is found before the copy replaces the target, too.
    const size_t refused = check_commands(lines, session);
    size_t failed = refused;
    kept_file output;
    bool whole_inputs = false;
    if (refused == lines.size()) {
        // Only a merge of whole WADs can be judged whole: a tool's own formats are its own.
        whole_inputs = true;
        for (const file_list* node = files; node != nullptr && node->name; node = node->next) {
            if (!is_whole_wad(node->name->c_str())) whole_inputs = false;
        }
        // The target of an earlier run waits aside, to come back if the step fails.
        keep_aside(target.c_str(), true, &output, nullptr);
        for (size_t i = 0; failed == lines.size() && i < lines.size(); ++i) {
            if (run_command(lines[i].c_str(), session) != 0) failed = i;
        }
    }
    if (failed == lines.size()) {
        if (!whole_inputs || is_whole_wad(target.c_str())) {
            let_go(output);
            return merge_result::done;
        }
        // A tool that believed its writes went through (a full disk under DOSBox) ends 0.
        std::fprintf(stderr,
                     "Error: %s ended with status 0 but left %s no whole WAD: its header or "
                     "directory is cut off.\n",
                     printable(tool).c_str(), target.c_str());
        restore_output(output, true, wad_name, "WAD");
        return merge_result::failed;
    }
    if (failed == 0) {
        std::fprintf(stderr, "Error: Could create the merged WAD files.\n");
    } else if (failed + 1 < lines.size()) {
        std::fprintf(stderr, "Error: DeuSF failed to merge the WAD files.\n");
    } else {
        std::fprintf(stderr, "Error: Could not create the final merged WAD.\n");
        std::fprintf(stderr, "Check for DeuSF errors.\n");
    }
    if (refused == lines.size()) restore_output(output, failed > 0, wad_name, "WAD");
    return merge_result::failed;
}

}  // namespace

// Exhausted memory ends a step as any failure does, after the one line for it: nothing of the
// step's later lines runs.
merge_result merge_all_deh(const file_list* files, const char* tool, const char* out_name,
                           platform_session* session) {
    try {
        return merge_patches(files, tool, out_name, session);
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return merge_result::failed;
    }
}

merge_result merge_all_wad(const file_list* files, const char* tool, const char* out_name,
                           platform_session* session) {
    try {
        return merge_wads(files, tool, out_name, session);
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return merge_result::failed;
    }
}
