// The DOS stand-in in scratch game directories, its log and rules, and traces of DOSBox runs.
#include "dos_game.h"

#include <dirent.h>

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
    for (std::string line; std::getline(in, line);) tails.push_back(line);
    return tails;
}

void set_dos_rules(const scratch_dir& scratch, const std::vector<std::pair<int, std::string>>& rules) {
    std::string text;
    for (const auto& rule : rules) text += std::to_string(rule.first) + " " + rule.second + "\n";
    write_file(scratch.at("DOSRULE.TXT"), text);
}

std::vector<std::pair<std::string, std::string>> private_home_and_tmp(const scratch_dir& scratch) {
    for (const char* folder : {"/home", "/tmp"}) {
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

std::vector<int> processes_holding(const std::string& text) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (struct dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // A zombie has an empty command line.
        if (command.find(text) != std::string::npos) found.push_back(std::stoi(pid));
    }
    closedir(proc);
    return found;
}

std::vector<int> dosbox_processes_in(const std::string& game_dir) {
    std::vector<int> found;
    std::error_code ec;
    const fs::path game = fs::canonical(game_dir, ec);
    if (ec) return found;
    for (int pid : processes_holding("dosbox")) {
        const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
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
