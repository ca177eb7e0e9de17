// The DOS stand-in in scratch game directories, its log and rules, DOS runs of zelk, fake
// dosboxes, and traces of DOSBox runs.
#include "dos_game.h"

#include <dirent.h>
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string dos_missing() {
    if (DOS_STANDIN.empty()) {
        return "the DOS stand-in was not built: bcc (package bcc) or its C library (package "
               "elks-libc) was missing when the build was configured";
    }
    if (!path_exists(DOS_STANDIN)) return "missing: " + DOS_STANDIN;
    if (!path_exists(DOSBOX)) return "missing: " + DOSBOX + " (package dosbox)";
    return "";
}

bool install_dos_standin(const scratch_dir& scratch, const std::string& name) {
    std::error_code ec;
    fs::copy_file(DOS_STANDIN, scratch.at(name), fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot install the DOS stand-in as " << name << ": " << ec.message();
    return !ec;
}

std::vector<std::string> dos_log(const scratch_dir& scratch) {
    std::vector<std::string> tails;
    std::ifstream in(scratch.at("DOSLOG.TXT"), std::ios::binary);
    // A call without arguments still counts, as an empty entry, because getline also yields empty
    // lines.
    for (std::string line; std::getline(in, line);) tails.push_back(line);
    return tails;
}

void set_dos_rules(const scratch_dir& scratch, const std::vector<std::pair<int, std::string>>& rules) {
    std::string text;
    // The pair {2, "H"} becomes the line "2 H".
    for (const auto& rule : rules) text += std::to_string(rule.first) + " " + rule.second + "\n";
    write_file(scratch.at("DOSRULE.TXT"), text);
}

std::vector<std::pair<std::string, std::string>> private_home_and_tmp(const scratch_dir& scratch) {
    for (const char* folder : {"/home", "/tmp"}) {
        // Folders that exist are kept with their contents, so a second call for the same scratch
        // directory gives the same paths and clears nothing.
        if (!is_folder(scratch.root + folder)) make_dir(scratch.root + folder);
    }
    return {{"HOME", scratch.root + "/home"}, {"TMPDIR", scratch.root + "/tmp"}};
}

std::vector<std::string> left_in_home_and_tmp(const scratch_dir& scratch) {
    std::vector<std::string> left;
    for (const std::string folder : {"home", "tmp"}) {
        for (const std::string& name : list_dir(scratch.root + "/" + folder)) left.push_back(folder + "/" + name);
    }
    return left;
}

// Walks the numeric entries of /proc and searches each raw command line. The arguments there are
// separated by NUL bytes, so a text that spans two arguments with a space between them is not
// found.
std::vector<int> processes_holding(const std::string& text) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (struct dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while it is read gives ESRCH, which the stream throws.
        std::string command;
        try {
            std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
            command.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // A zombie has an empty command line.
        if (command.find(text) != std::string::npos) found.push_back(std::stoi(pid));
    }
    closedir(proc);
    return found;
}

std::vector<int> dosbox_processes_in(const std::string& game_dir) {
    std::vector<int> found;
    std::error_code ec;
    // The cwd link in /proc holds a resolved path, so a game directory reached through a symlink
    // would never compare equal without this.
    const fs::path game = fs::canonical(game_dir, ec);
    if (ec) return found;
    for (int pid : processes_holding("dosbox")) {
        const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        // A process that has ended since the listing, or whose link cannot be read, is passed
        // over.
        if (!ec && cwd == game) found.push_back(pid);
    }
    return found;
}

std::string put_fake_dosbox(const scratch_dir& scratch, const std::string& name, const std::string& body) {
    const std::string bin = scratch.root + "/bin";
    if (!is_folder(bin)) make_dir(bin);
    const std::string path = bin + "/" + name;
    write_file(path, "#!/bin/sh\n" + body);
    set_mode(path, 0755);
    return path;
}

void put_dos_game(const scratch_dir& scratch, bool standin, const std::string& mod,
                  const std::vector<std::string>& files) {
    for (const std::string tool : {"dehacked.exe", "deusf.exe"}) {
        if (standin) install_dos_standin(scratch, tool);
        else write_file(scratch.at(tool), DOS_STUB);
    }
    write_file(scratch.at("DOOM2.EXE"), "GAME\n");
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
    make_dir(scratch.at(mod));
    for (const std::string& file : files) write_file(scratch.at(mod + "/" + file), file + "\n");
}

std::string dos_path(const std::string& mod, const std::string& file) {
    std::string upper = file;
    // Only the file name is raised to upper case: mod "mymod" with "a.wad" gives C:\mymod\A.WAD.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return "C:\\" + mod + "\\" + upper;
}

std::string said(const std::string& tool, const std::string& tail) {
    // The tail follows the colon directly, so a space before the first argument has to be part of
    // tail.
    return "DOS " + tool + ":" + tail + "\n";
}

dos_run::dos_run(bool standin, const std::string& mod, const std::vector<std::string>& files,
                 const std::vector<std::pair<int, std::string>>& rules) {
    put_dos_game(scratch, standin, mod, files);
    // Without rules no DOSRULE.TXT is written at all.
    if (!rules.empty()) set_dos_rules(scratch, rules);
    env = private_home_and_tmp(scratch);
}

run_result dos_run::run(const std::vector<std::string>& args) const {
    return run_dos_zelk(scratch, args, env);
}

run_result run_dos_zelk(const scratch_dir& scratch, const std::vector<std::string>& args,
                        const env_list& env) {
    run_request request = zelk_request(scratch, args, "1\n", env);
    request.timeout_seconds = 120;
    return run_program(request);
}

std::string put_counting_dosbox(const scratch_dir& scratch) {
    // Each start appends one newline, which dosbox_starts counts. exec then replaces the shell, so
    // the real dosbox keeps the process id and its exit status reaches the caller.
    return put_fake_dosbox(scratch, "dosbox",
                           "echo >>'" + scratch.root + "/starts'\nexec " + DOSBOX + " \"$@\"\n");
}

size_t dosbox_starts(const scratch_dir& scratch) {
    // No file yet means no start, hence 0.
    const std::string starts = read_file(scratch.root + "/starts").value_or("");
    return static_cast<size_t>(std::count(starts.begin(), starts.end(), '\n'));
}

std::string put_noting_dosbox(const scratch_dir& scratch) {
    return put_fake_dosbox(scratch, "dosbox", "touch '" + scratch.root + "/started'\n");
}

std::vector<std::string> scratch_folders_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : list_dir(folder)) {
        if (name.rfind(".zelk-dos-", 0) == 0) found.push_back(name);
    }
    return found;
}

bool process_gone(int pid) {
    const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.has_value()) return true;
    // The program name stands in parentheses and may itself hold a ")", so the last one is
    // searched for. In "42 (a) b) Z 1" it is at index 8 and the state letter at 10.
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

bool gone_within(int pid, int seconds) {
    // Twenty looks a second, 50 ms apart: 3 seconds give up to 60 looks, and 0 seconds gives false
    // without looking.
    for (int i = 0; i < seconds * 20; ++i) {
        if (process_gone(pid)) return true;
        usleep(50000);
    }
    return false;
}

void dosbox_lines::SetUp() {
    in_scratch_game::SetUp();
    for (const char* name : {"TMPDIR", "ZELK_DOSBOX", "ZELK_DOS_TIMEOUT", "ZELK_DOS_SESSION"}) {
        const char* value = getenv(name);
        // The value is copied because a later setenv may invalidate the pointer from getenv.
        // nullopt keeps an unset variable apart from an empty one, so TearDown knows which to
        // unset.
        kept_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const auto& pair : private_home_and_tmp(scratch_)) {
        // HOME stays as it is for this process; only its folder is made.
        if (pair.first == "TMPDIR") setenv("TMPDIR", pair.second.c_str(), 1);
    }
    unsetenv("ZELK_DOSBOX");
    unsetenv("ZELK_DOS_TIMEOUT");
    unsetenv("ZELK_DOS_SESSION");
}

void dosbox_lines::TearDown() {
    // Ended first, while the test's environment and game directory are still in place.
    dosbox_end_session(&session_);
    for (const auto& pair : kept_) {
        if (pair.second.has_value()) setenv(pair.first.c_str(), pair.second->c_str(), 1);
        else unsetenv(pair.first.c_str());
    }
    in_scratch_game::TearDown();
}

dosbox_lines::outcome dosbox_lines::run(const std::string& line, bool in_session) {
    // Starts before the line runs and ends only once the status is known, so the output of the
    // whole call is collected.
    output_capture capture;
    const int status = dosbox_run_line(in_session ? &session_ : nullptr, line);
    return {status, capture.finish()};
}

dosbox_lines::outcome dosbox_lines::check(const std::string& line) {
    output_capture capture;
    std::string why;
    const bool fine = dosbox_check_line(&session_, line, &why);
    // The reason comes back through why instead of being printed, so it is added after the capture
    // has ended. A refused line has status -1.
    captured output = capture.finish();
    if (!fine) output.err += why + "\n";
    return {fine ? 0 : -1, output};
}

std::vector<std::string> dosbox_lines::scratch_folders() const {
    if (!is_folder(scratch_.at("zelk_dir"))) return {};
    return scratch_folders_in(scratch_.at("zelk_dir"));
}

std::string tmpfs_mount::mount_on(const std::string& folder, const std::string& options) {
    at = folder;
    struct stat st;
    // The folder is made only when nothing exists at that path.
    if (stat(folder.c_str(), &st) != 0 && !make_dir(folder)) return "cannot make " + folder;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
    }
    // Set only after a successful mount, so the destructor never unmounts something this value did
    // not mount.
    mounted = true;
    return "";
}

tmpfs_mount::~tmpfs_mount() {
    // MNT_DETACH takes the mount out of the tree at once even if a process still has files open
    // there; a plain unmount would fail as busy.
    if (mounted) umount2(at.c_str(), MNT_DETACH);
}
