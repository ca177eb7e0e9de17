// The DOSBox session, the same on every host: the configuration, the batch loop and the
// command files, the checks on what a line names, the errorlevels, the time limit and what a
// signal met while waiting does. The host part reaches the OS (dosbox-host.h).
#include "dosbox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dosname.h"
#include "layer.h"

namespace {

// The limit for one line when ZELK_DOS_TIMEOUT is not set: ten minutes.
const long default_timeout_seconds = 600;
// How long DOSBox gets to end once asked before it is killed; it takes about 0.1 s, but a DOS
// program waiting for the keyboard keeps it from noticing at all.
const long stop_grace_milliseconds = 1000;
// How long the loop gets to leave once told to; it takes about 30 ms.
const long quit_grace_milliseconds = 2000;
// The longest host path DOSBox 0.74-3 mounts; a longer one overflows a buffer of its own.
const size_t max_mount_path = 238;
// How many of DOSBox's own last lines a failure shows, and how many bytes at most.
const size_t dosbox_said_lines = 20;
const size_t dosbox_said_bytes = 4096;
// The longest ZELK_DOS_TIMEOUT: one day.
const long longest_timeout_seconds = 24 * 3600;
// How long a DOSBox gets from its start to its loop's first command: with the splash
// skipped it takes about 0.1 s (0.3 s on a loaded machine), with the splash about 0.7 s (up to
// about 2 s loaded, and under Wine), which a start whose skip the host gave up on still takes.
const long splash_skipped_start_milliseconds = 3000;
const long start_milliseconds = 10000;
// How long a running loop gets to take a command: it takes a few milliseconds, 50 at most
// on a loaded machine.
const long pickup_milliseconds = 3000;
// How often the session looks at a running line's output.
const long tail_milliseconds = 25;
// What the scratch folder may hold of one line's output, and the piece read at a time.
const uint64_t output_cap_bytes = 4 * 1024 * 1024;
const size_t output_piece_bytes = 64 * 1024;

// A .COM image that ends with errorlevel 255 (mov ax,4CFFh; int 21h). DOS leaves the
// errorlevel as it was when it cannot start a program, so this runs before every line.
const char reset_program[] = "ZELKRC.COM";
const unsigned char reset_image[] = {0xB8, 0xFF, 0x4C, 0xCD, 0x21};
const int not_started_level = 255;
// Its twin that ends with 0 (mov ax,4C00h; int 21h): with both, a line whose DOS can start
// no program (all memory kept by a resident one) is found before it runs.
const char zero_program[] = "ZELK0.COM";
const unsigned char zero_image[] = {0xB8, 0x00, 0x4C, 0xCD, 0x21};
// The resident program that makes DOSBox pass a program's output to the host file as it
// comes: after each write to standard output it seeks the handle (dos/flusher.asm).
const char flusher_program[] = "FLUSHER.COM";
const unsigned char flusher_image[] = {
#include "../dos/flusher.inc"
};
// The program that writes a line's result into D:\R.TMP: its tail "n t", a blank and the
// errorlevel the line left; it ends with that errorlevel (dos/zelkel.asm).
const char level_program[] = "ZELKEL.COM";
// What writes the result when a line leaves DOS no memory to start ZELKEL (a resident
// tool): "n t" as %1 %2, and the errorlevel caught by 256 ascending IF ERRORLEVEL tests.
const char ladder_batch[] = "LADDER.BAT";
const unsigned char level_image[] = {
#include "../dos/zelkel.inc"
};
// The folders of the scratch drive D:, each holding only what ZELK put there.
const char* const scratch_folders[] = {"CMD", "OUT", "PICK", "TMP"};

// Quotes a word that holds a blank, so that it reaches DOS as one word again.
std::string dos_word(const std::string& word) {
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) return "\"" + word + "\"";
    return word;
}

// Checks one path part that DOS would look up in a host folder (empty: the part does not
// exist there, so there is nothing DOS could mistake it for). Gives the host entry it names
// in *entry (empty when none), or false with the reason, naming the part as the host lists it.
bool check_part(const std::string& folder, const std::string& part, std::string* entry,
                std::string* why) {
    entry->clear();
    std::vector<std::string> twins;
    std::vector<std::string> entries = folder.empty() ? std::vector<std::string>() : dos_host_list(folder);
    for (const std::string& name : entries) {
        if (dos_same_text_ignoring_case(name, part)) twins.push_back(name);
    }
    std::sort(twins.begin(), twins.end());
    if (twins.size() == 1) *entry = twins[0];
    const std::string shown = entry->empty() ? part : *entry;
    if (!dos_is_83_name(part)) {
        *why = shown + " is not a DOS 8.3 name";
        return false;
    }
    if (dos_is_device(part)) {
        *why = shown + " is the name of a DOS device, which DOS opens instead of a file";
        return false;
    }
    if (twins.size() > 1) {
        std::string all;
        for (const std::string& twin : twins) all += (all.empty() ? "" : " and ") + twin;
        *why = all + " are one name to DOS, which ignores letter case";
        return false;
    }
    if (dos_looks_like_alias(part)) {
        std::sort(entries.begin(), entries.end());
        for (const std::string& name : entries) {
            if (dos_may_be_alias_of(part, name)) {
                *why = shown + " may be the name DOSBox gives " + name + " in the same folder";
                return false;
            }
        }
    }
    return true;
}

// Checks a path word of a DOS line: drive C: (the game directory) or none, every part a
// name DOS can carry and cannot take for another entry. False with the reason in *why.
bool check_path_word(const std::string& word, std::string* why) {
    std::string rest = word;
    if (dos_drive_letter(rest) != 0) {
        if (rest[0] != 'C' && rest[0] != 'c') {
            *why = word + " names drive " + dos_upper(rest.substr(0, 1)) +
                   ":, but the game directory, drive C:, is the only drive a line can name";
            return false;
        }
        rest = rest.substr(2);
    }
    // The current folder of every line is the root of C:, so rooted and relative words
    // both start from the game directory.
    std::vector<std::string> host = {"."};
    bool exists = true;
    for (const std::string& part : dos_path_parts(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            if (host.size() == 1) {
                *why = word + " lies outside the game directory, drive C:";
                return false;
            }
            host.pop_back();
            continue;
        }
        std::string folder;
        for (const std::string& step : host) folder += (folder.empty() ? "" : "/") + step;
        std::string entry;
        if (!check_part(exists ? folder : std::string(), part, &entry, why)) return false;
        exists = !entry.empty();
        host.push_back(exists ? entry : part);
    }
    return true;
}

// Whether the program of a line is a file of the game directory that DOS can name and
// start; false with the reason, one line for stderr, in *why.
bool check_program(const std::string& name, std::string* why) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        *why = name + ": cannot run a program outside the current directory";
        return false;
    }
    const std::string host = dos_host_resolve(name);
    const dos_host_kind kind = dos_host_kind_of(host);
    if (kind == dos_host_kind::none) {
        *why = name + ": cannot start program: " + dos_host_error();
        return false;
    }
    std::string entry;
    std::string problem;
    const size_t dot = host.find('.');
    const std::string extension = dot == std::string::npos ? "" : dos_upper(host.substr(dot + 1));
    if (kind != dos_host_kind::file) problem = host + " is not a file";
    else if (!check_part(".", name, &entry, &problem)) {
    } else if (extension != "EXE" && extension != "COM") problem = "DOS starts only .EXE and .COM files, not " + host;
    else if (dos_is_shell_command(host.substr(0, dot))) problem = "DOS's shell would run its own command " + dos_upper(host.substr(0, dot));
    if (!problem.empty()) *why = name + ": cannot run in DOSBox: " + problem;
    return problem.empty();
}

// Turns a line into the text DOS gets: its words joined by single blanks. False, with the
// reason (one line for stderr) in *why, when the line cannot reach DOS as it means.
bool prepare_line(const std::string& line, std::string* program, std::string* text, std::string* why) {
    const std::vector<std::string> words = dos_split_line(line);
    if (words.empty()) {
        *why = "command: empty command line";
        return false;
    }
    *program = words[0];
    const std::string refused = words[0] + ": cannot run in DOSBox: ";
    for (const std::string& word : words) {
        for (char c : word) {
            if (dos_shell_reads(c)) {
                *why = refused + "the line holds a character that DOS's shell reads itself";
                return false;
            }
        }
    }
    if (!check_program(words[0], why)) return false;
    *text = dos_word(words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string problem;
        if (dos_is_path_word(word) && !check_path_word(word, &problem)) {
            *why = refused + problem;
            return false;
        }
        *text += " " + dos_word(word);
    }
    return true;
}

// The time limit for one line, in seconds; 0, with the reason in *why, when
// ZELK_DOS_TIMEOUT is set but is no whole number of seconds, or one outside 1 to a day.
long timeout_seconds(std::string* why) {
    const char* value = std::getenv("ZELK_DOS_TIMEOUT");
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    const std::string text = value;
    const std::string digits = text[0] == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        *why = "ZELK_DOS_TIMEOUT=" + dos_shown_text(text) + " is not a whole number of seconds";
        return 0;
    }
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(first);
    long seconds = 0;
    if (text[0] != '-' && significant.size() <= 6) seconds = std::strtol(significant.c_str(), nullptr, 10);
    if (seconds < 1 || seconds > longest_timeout_seconds) {
        *why = "ZELK_DOS_TIMEOUT=" + text + " is outside the range of 1 to " +
               std::to_string(longest_timeout_seconds) + " seconds (one day)";
        return 0;
    }
    return seconds;
}

// How the DOS lines of a run share DOSBox, from ZELK_DOS_SESSION: false for one DOSBox
// for the run ("run", the default), true for one a line ("line"); any other value gives
// false with the reason in *why.
bool one_dosbox_a_line(bool* per_line, std::string* why) {
    const char* value = std::getenv("ZELK_DOS_SESSION");
    *per_line = false;
    if (value == nullptr || *value == '\0' || dos_same_text_ignoring_case(value, "run")) return true;
    if (dos_same_text_ignoring_case(value, "line")) {
        *per_line = true;
        return true;
    }
    *why = "ZELK_DOS_SESSION=" + std::string(value) + " is neither line (one DOSBox a line) nor run (one DOSBox a run)";
    return false;
}

// The dosbox to start: ZELK_DOSBOX when set (a name without a folder is looked up on the
// host's search path), else the host's usual places (dos_host_default_dosbox). Empty, with
// the reason in *why, when there is none.
std::string find_dosbox(std::string* why) {
    const char* chosen = std::getenv("ZELK_DOSBOX");
    const bool from_variable = chosen != nullptr && *chosen != '\0';
    std::string looked;
    std::string get;
    const std::string by_default = dos_host_default_dosbox(&looked, &get);
    if (!from_variable && !by_default.empty()) return by_default;
    const std::string name = from_variable ? chosen : "dosbox";
    const std::string found = from_variable ? dos_host_find_program(name) : std::string();
    if (!found.empty()) return found;
    // A name with a folder is there as it is, or not at all.
    if (name.find('/') != std::string::npos) {
        const dos_host_kind kind = dos_host_kind_of(name);
        if (kind == dos_host_kind::file) {
            *why = "ZELK_DOSBOX=" + dos_shown_text(name) +
                   " is not executable: give it execute permission, or name DOSBox itself";
            return "";
        }
        if (kind != dos_host_kind::none) {
            *why = "ZELK_DOSBOX=" + dos_shown_text(name) + " is not a program but " +
                   (kind == dos_host_kind::folder ? "a folder" : "neither a file nor a folder");
            return "";
        }
    }
    *why = "DOSBox was not found " + (from_variable ? "at ZELK_DOSBOX=" + dos_shown_text(name) : looked) +
           " (" + get + ")";
    return "";
}

// A host path that the autoexec can mount: a double quote or a control character would
// break its line, a '%' would be read as a variable, and a path that long overflows DOSBox.
bool can_mount(const std::string& path) {
    if (path.size() > max_mount_path) return false;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '%') return false;
    }
    return true;
}

// The batch loop DOSBox runs for a whole session. It starts the flusher once, then takes
// command n (counted by NEXT) by calling D:\CMD\C<n>.BAT, which does nothing while the file
// is missing, until a command sets QUIT. Before each call it puts back what a DOS program
// may have changed: PATH, COMSPEC, the drive and folder; and RESCAN, named by its full path,
// makes DOSBox see the files the host made on D: since it listed it. The call alone keeps
// the loop going when no program can start. DOS wants CRLF.
std::string loop_text() {
    return "@ECHO OFF\r\nD:\\" + std::string(flusher_program) +
           "\r\nSET NEXT=1\r\nSET QUIT=\r\n:LOOP\r\nSET PATH=Z:\\\r\nSET COMSPEC=Z:\\COMMAND.COM\r\n"
           "D:\r\nCD \\\r\nZ:\\RESCAN.COM\r\nC:\r\nCD \\\r\nCALL D:\\CMD\\C%NEXT%.BAT\r\n"
           "IF \"%QUIT%\"==\"\" GOTO LOOP\r\n";
}

// A token as the command files carry it: sixteen hexadecimal digits.
std::string token_text(uint64_t token) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 60; shift >= 0; shift -= 4) text += digits[(token >> shift) & 15];
    return text;
}

// Command n with its token t. It announces that the loop took it, "n t" renamed into
// D:\PICK\P<n>.TXT, and moves NEXT on, so that it never runs twice. Then the start check:
// ZELK0 must give 0 and ZELKRC 255, else DOS can start no program and the result is
// "n t NOSTART". Else the line from C:\ on drive C:, after RESCAN there (the host may have
// made the line's files since the loop's last look), the errorlevel set to 255 first, its
// output to D:\OUT\O<n>.TXT, and ZELKEL, given "n t", writes the result "n t level" with
// the exact errorlevel; when it could not start and so made no D:\R.TMP, LADDER.BAT writes
// it, slower. The result is published by the REN, the very last
// line: DOSBox reads a batch line by line, and the host removes this file as soon as the
// result is there.
std::string command_text(const std::string& text, unsigned long n, const std::string& t) {
    const std::string number = std::to_string(n);
    const std::string tag = number + " " + t;
    std::string batch = "D:\r\nCD \\PICK\r\nECHO " + tag + "> P.TMP\r\nREN P.TMP P" + number +
                        ".TXT\r\nSET NEXT=" + std::to_string(n + 1) + "\r\nD:\\" + zero_program +
                        "\r\nIF ERRORLEVEL 1 GOTO NOSTART\r\nC:\r\nCD \\\r\nZ:\\RESCAN.COM\r\nD:\\" + reset_program +
                        "\r\nIF NOT ERRORLEVEL 255 GOTO NOSTART\r\n" + text +
                        " > D:\\OUT\\O" + number + ".TXT\r\nD:\\" + level_program + " " + tag +
                        "\r\nIF NOT EXIST D:\\R.TMP CALL D:\\" + ladder_batch + " " + tag + "\r\nGOTO DONE\r\n:NOSTART\r\nECHO " + tag + " NOSTART> D:\\R.TMP\r\n:DONE\r\n";
    return batch + "D:\r\nCD \\\r\nREN R.TMP R" + number + ".TXT\r\n";
}

// The command that ends the loop.
std::string quit_text() {
    return "SET QUIT=1\r\n";
}

// The configuration DOSBox runs with: no change of its priority (it renices its whole
// process group otherwise), full speed, no sound devices, and an autoexec that mounts the
// game directory (the current directory) as C: and the scratch folder as D: and runs the
// loop, each as dos_host_mount_path names it. Both paths are short: DOSBox overflows on
// long ones. "." goes as it is, any other path quoted, since it may hold blanks.
std::string config_text(const std::string& game, const std::string& scratch) {
    return "[sdl]\npriority=normal,normal\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[midi]\nmpu401=none\nmididevice=none\n"
           "[autoexec]\n"
           "mount c " + (game == "." ? game : "\"" + game + "\"") + "\n"
           "mount d \"" + scratch + "\"\n"
           "CALL D:\\LOOP.BAT\n"
           "exit\n";
}

// The DOS programs of D: as they go onto it.
std::string image_text(const unsigned char* image, size_t size) {
    return std::string(reinterpret_cast<const char*>(image), size);
}
std::string ladder_text() {
    std::string batch;
    for (int level = 0; level <= 255; ++level) {
        batch += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\r\n";
    }
    return batch + "ECHO %1 %2 %RC%> D:\\R.TMP\r\n";
}
std::string reset_text() {
    return image_text(reset_image, sizeof reset_image);
}

// Writes the two programs of the start check and the result's writers again: a DOS program
// of the line before may have removed or changed them on D:.
bool write_check_programs(const std::string& scratch) {
    return dos_host_write_file(scratch + "/" + reset_program, reset_text()) &&
           dos_host_write_file(scratch + "/" + zero_program, image_text(zero_image, sizeof zero_image)) &&
           dos_host_write_file(scratch + "/" + level_program, image_text(level_image, sizeof level_image)) &&
           dos_host_write_file(scratch + "/" + ladder_batch, ladder_text());
}

// Makes a scratch folder for a DOSBox with what it needs before it starts. In a game
// directory it lies in the output folder, as a dot name with a short path relative to the
// game directory, where the next run removes it should this one be killed; elsewhere (a
// line run outside any game directory) in the host's folder for temporary files. False
// with the reason in *why.
bool make_scratch(std::string* scratch, std::string* why) {
    const std::string output = dos_host_resolve(ZELK_DIR);
    std::string pattern;
    bool under_tmp = false;
    if (dos_host_kind_of(output) == dos_host_kind::folder) {
        pattern = output + "/" + made_name_pattern(DOS_SCRATCH_PREFIX);
    } else {
        pattern = dos_host_temp_folder() + "/zelk-dos-XXXXXX";
        under_tmp = true;
    }
    if (!dos_host_make_unique_folder(pattern, scratch)) {
        *why = "cannot make a scratch folder " + pattern + ": " + dos_host_error();
        return false;
    }
    const std::string game = dos_host_mount_path(".");
    const std::string mounted = dos_host_mount_path(*scratch);
    if (!can_mount(game)) {
        *why = "DOSBox cannot mount the game directory " + dos_shown_text(game) + " (DOSBox mounts no path over " +
               std::to_string(max_mount_path) + " characters, nor one with '\"' or '%')";
        dos_host_remove_tree(*scratch);
        scratch->clear();
        return false;
    }
    if (!can_mount(mounted)) {
        *why = "DOSBox cannot mount the scratch folder " + mounted +
               (under_tmp ? " (DOSBox mounts no path over " + std::to_string(max_mount_path) +
                                " characters, nor one with '\"' or '%'): set TMPDIR to a short folder"
                          : std::string());
        dos_host_remove_tree(*scratch);
        scratch->clear();
        return false;
    }
    bool made_all = true;
    for (const char* folder : scratch_folders) {
        made_all = made_all && dos_host_make_folder(*scratch + "/" + folder);
    }
    if (!made_all || !dos_host_write_file(*scratch + "/LOOP.BAT", loop_text()) || !write_check_programs(*scratch) ||
        !dos_host_write_file(*scratch + "/" + flusher_program, image_text(flusher_image, sizeof flusher_image)) ||
        !dos_host_write_file(*scratch + "/dosbox.conf", config_text(game, mounted))) {
        *why = "cannot write into the scratch folder " + *scratch + ": " + dos_host_error();
        dos_host_remove_tree(*scratch);
        scratch->clear();
        return false;
    }
    return true;
}

// What DOSBox's environment changes: headless, and whatever DOSBox or its libraries keep
// under HOME stays in the scratch folder.
std::vector<std::string> dosbox_environment(const std::string& scratch) {
    return {"HOME=" + scratch, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
}

dos_host_clock::time_point after_milliseconds(long long milliseconds) {
    return dos_host_clock::now() + std::chrono::milliseconds(milliseconds);
}

// A deadline that moves on by the time ZELK and DOSBox spend stopped after it was set.
struct moving_deadline {
    dos_host_clock::time_point at;
    dos_host_clock::duration stopped;  // the stopped time when it was set
};

moving_deadline deadline_after(dos_host_clock::time_point from, long long milliseconds, const dos_host_signals* held) {
    return {from + std::chrono::milliseconds(milliseconds), dos_host_stopped_time(held)};
}

dos_host_clock::time_point when(const moving_deadline& deadline, const dos_host_signals* held) {
    return deadline.at + (dos_host_stopped_time(held) - deadline.stopped);
}

// "1 second", "3 seconds".
std::string seconds_text(long seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Ends DOSBox and its group: asked to end, then killed when it is still there after the
// grace time, or at once when an ending signal comes meanwhile (*signal_number then tells
// which).
void stop_dosbox(dosbox_session* session, const dos_host_signals* held, int* signal_number) {
    if (!session->dosbox) return;
    dos_host_terminate(session->dosbox);
    if (dos_host_wait(&session->dosbox, "", after_milliseconds(stop_grace_milliseconds), held, signal_number) !=
        dos_wait_end::exited) {
        dos_host_kill(&session->dosbox);
    }
}

// Lets the loop leave, by a command that sets QUIT, so that DOSBox ends as a finished
// session does (stopped when it does not); then removes the scratch folder.
void quit_dosbox(dosbox_session* session, const dos_host_signals* held, int* signal_number) {
    if (session->dosbox) {
        const std::string aside = session->scratch + "/TMP/Q.BAT";
        const std::string command_file = session->scratch + "/CMD/C" + std::to_string(session->next) + ".BAT";
        const bool told = dos_host_write_file(aside, quit_text()) && dos_host_place_new(aside, command_file);
        if (!told || dos_host_wait(&session->dosbox, "", after_milliseconds(quit_grace_milliseconds), held,
                                   signal_number) != dos_wait_end::exited) {
            int later = 0;
            stop_dosbox(session, held, &later);
            if (*signal_number == 0) *signal_number = later;
        }
    }
    if (!session->scratch.empty()) dos_host_remove_tree(session->scratch);
    session->scratch.clear();
}

// Ends DOSBox at once, removes the scratch folder, and ends ZELK as the signal would have.
[[noreturn]] void end_run_for_signal(dosbox_session* session, int signal_number) {
    dos_host_kill(&session->dosbox);
    if (!session->scratch.empty()) dos_host_remove_tree(session->scratch);
    session->scratch.clear();
    dos_host_end_as_signal(signal_number);
}

// Whether the session's next DOSBox starts with its splash cut short: where the host can, and
// until a start so failed in this run.
bool skipping_splash(const dosbox_session* session) {
    return session->skip_splash && dos_host_can_skip_splash();
}

// Starts DOSBox on the session's scratch folder, its own messages going to dosbox.log, its
// splash skipped unless that failed before in the run. False with the reason in *why.
bool start_dosbox(dosbox_session* session, const std::string& dosbox, const dos_host_signals* held,
                  std::string* why) {
    std::string error;
    session->dosbox = dos_host_start({dosbox, "-conf", session->scratch + "/dosbox.conf"},
                                     dosbox_environment(session->scratch), session->scratch + "/dosbox.log",
                                     held, skipping_splash(session), &error);
    if (!session->dosbox) {
        *why = "cannot start DOSBox " + dosbox + ": " + error;
        return false;
    }
    session->next = 1;
    session->fresh = true;
    session->started = dos_host_clock::now();
    return true;
}

// The last lines of a text.
std::string last_lines(const std::string& text, size_t count) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (size_t seen = 0; at > 0; --at) {
        if (text[at - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(at);
}

// What DOSBox said, for a failure that only it can explain: the last lines of its log, a
// few kilobytes at most, shown as text, and how it ended (empty when unknown).
std::string dosbox_said(const dosbox_session* session, const std::string& ended) {
    const std::string log = dos_host_log_files(session->scratch + "/dosbox.log")[0];
    uint64_t size = 0;
    std::string text;
    if (dos_host_file_size(log, &size)) {
        dos_host_read_from(log, size > dosbox_said_bytes ? size - dosbox_said_bytes : 0, dosbox_said_bytes, &text);
    }
    std::string said;
    for (char c : last_lines(text, dosbox_said_lines)) {
        if (c != '\r') said += c;
    }
    said = dos_shown_text(said, "\t\n");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (said.empty()) return "; DOSBox said nothing" + (ended.empty() ? std::string() : " and " + ended);
    return "; DOSBox said:\n" + said + (ended.empty() ? std::string() : "\nThen " + ended + ".");
}

// A line's output as it is relayed: its file, how much of it was read, a CR held back
// until the next byte tells whether it ends a line, and whether a line is left open.
struct relayed_output {
    std::string path;
    uint64_t read = 0;
    bool cr = false;
    bool open_line = false;
};

// What DOS wrote, as the host shows text: CRLF turned into LF, other control characters
// but tab shown as '?'.
std::string shown_output(const std::string& bytes, relayed_output* out) {
    std::string plain;
    plain.reserve(bytes.size());
    for (char c : bytes) {
        if (out->cr) {
            out->cr = false;
            if (c == '\n') {
                plain += '\n';
                continue;
            }
            plain += '\r';
        }
        if (c == '\r') out->cr = true;
        else plain += c;
    }
    return dos_shown_text(plain, "\t\n");
}

// Writes what was shown; gives the ending signal that came meanwhile, or 0.
int show_output(const std::string& text, relayed_output* out, const dos_host_signals* held) {
    if (text.empty()) return 0;
    out->open_line = text.back() != '\n';
    return dos_host_write_output(text, held);
}

// Relays what the line wrote since the last look, in pieces of bounded size, up to the
// cap; *over tells that it wrote more. Gives the ending signal that came meanwhile, or 0.
int relay_output(relayed_output* out, const dos_host_signals* held, bool* over) {
    for (;;) {
        std::string bytes;
        if (!dos_host_read_from(out->path, out->read, output_piece_bytes, &bytes) || bytes.empty()) return 0;
        const bool whole = bytes.size() == output_piece_bytes;
        if (out->read + bytes.size() > output_cap_bytes) {
            bytes.resize(static_cast<size_t>(output_cap_bytes - out->read));
            *over = true;
        }
        out->read += bytes.size();
        const int signal_number = show_output(shown_output(bytes, out), out, held);
        if (signal_number != 0 || *over || !whole) return signal_number;
    }
}

// Ends what a line showed: a CR held back is shown, and a last line without a newline
// ended, so that ZELK's next line starts a line of its own.
int finish_output(relayed_output* out, const dos_host_signals* held) {
    std::string text = out->cr ? "?" : "";
    out->cr = false;
    if (out->open_line || !text.empty()) text += "\n";
    out->open_line = false;
    return show_output(text, out, held);
}

// A file the loop writes (a pickup or a result), a line of a few words: read, its line
// end dropped. False when it cannot be read.
bool read_loop_file(const std::string& path, std::string* text) {
    if (!dos_host_read_from(path, 0, 128, text)) return false;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return true;
}

// The first thing on the scratch drive that ZELK did not put there, or that a DOS program
// changed, as a failing line says it; empty when there is none. Between lines its folders
// are empty.
std::string stranger_on_drive(const std::string& scratch) {
    for (const char* folder : scratch_folders) {
        if (dos_host_kind_of(scratch + "/" + folder) != dos_host_kind::folder) {
            return std::string("D:\\") + folder + ", a folder of ZELK's on the scratch drive, was removed or renamed";
        }
    }
    std::vector<std::string> own = {"CMD",         "OUT",        "PICK",         "TMP",      "LOOP.BAT",
                                    reset_program, zero_program, flusher_program, level_program, ladder_batch, "dosbox.conf"};
    // And what holds DOSBox's own messages, as the host has it written.
    for (const std::string& log : dos_host_log_files(scratch + "/dosbox.log")) {
        own.push_back(log.substr(log.find_last_of('/') + 1));
    }
    // The folders first: a planted command file the loop ran at once may have left more.
    std::vector<std::string> places;
    for (const char* folder : scratch_folders) places.push_back(std::string(folder) + "\\");
    places.push_back("");
    for (const std::string& place : places) {
        std::string host = scratch;
        if (!place.empty()) host += "/" + place.substr(0, place.size() - 1);
        std::vector<std::string> names = dos_host_list(host);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (place.empty() && std::find(own.begin(), own.end(), name) != own.end()) continue;
            return "found D:\\" + place + dos_shown_text(name) + " on the scratch drive, which ZELK did not write";
        }
    }
    // DOSBox reads the loop from its file line by line as it goes: a changed one would run.
    const std::string loop = loop_text();
    std::string now;
    if (!dos_host_read_from(scratch + "/LOOP.BAT", 0, loop.size() + 1, &now) || now != loop) {
        return "D:\\LOOP.BAT, ZELK's batch loop, was changed";
    }
    return "";
}

// The settings and the DOSBox that a DOS line needs, read and found.
struct line_settings {
    long seconds;
    bool per_line;
    std::string dosbox;
};

bool read_settings(line_settings* settings, std::string* why) {
    settings->seconds = timeout_seconds(why);
    if (settings->seconds == 0) return false;
    if (!one_dosbox_a_line(&settings->per_line, why)) return false;
    settings->dosbox = find_dosbox(why);
    return !settings->dosbox.empty();
}

// How a line refused on its way to DOSBox begins.
std::string refused(const std::string& program) {
    return program + ": cannot run in DOSBox: ";
}

// A DOS line as it goes to DOSBox: its program, the text DOS gets, and the settings.
struct dos_line {
    std::string program;
    std::string text;
    line_settings settings;
};

// What every DOS line goes through first, checked, run or readied: the line turned into
// DOS's text and the settings read. False with one line for stderr in *why.
bool begin_line(const std::string& line, dos_line* dos, std::string* why) {
    if (!prepare_line(line, &dos->program, &dos->text, why)) return false;
    std::string reason;
    if (!read_settings(&dos->settings, &reason)) {
        *why = refused(dos->program) + reason;
        return false;
    }
    return true;
}

// Makes the session's scratch folder when it has none. False with one line for stderr.
bool ensure_scratch(dosbox_session* session, const std::string& program, std::string* why) {
    if (!session->scratch.empty()) return true;
    std::string reason;
    if (make_scratch(&session->scratch, &reason)) return true;
    *why = refused(program) + reason;
    return false;
}

// How one try of a line in a DOSBox ended.
enum class attempt {
    done,          // the line ran and gave its errorlevel
    failed,        // *why says why
    fresh_dosbox,  // the line never ran, and a fresh DOSBox may run it; *why says why if not
    plain_start,   // a DOSBox started with its splash skipped did not reach its loop
};

// Whether the file system of the game directory, or else of the output folder, has no space
// left: the line for stderr, or empty.
std::string space_problem(const std::string& program) {
    std::string problem = dos_host_space_problem(".", program, "the game directory");
    if (problem.empty()) problem = dos_host_space_problem(dos_host_resolve(ZELK_DIR), program, ZELK_DIR);
    return problem;
}

// Tries the line once in the session's DOSBox, started when there is none: the folder
// check, the command file with a fresh token, its pickup under its deadline, its output
// relayed while it runs under the time limit, and its result checked against the token.
attempt run_attempt(dosbox_session* session, const std::string& program, const std::string& text,
                    const line_settings& settings, const dos_host_signals* held, relayed_output* out,
                    int* status, std::string* why) {
    int signal_number = 0;
    if (!session->dosbox && !start_dosbox(session, settings.dosbox, held, why)) {
        *why = program + ": " + *why;
        return attempt::failed;
    }
    const std::string& scratch = session->scratch;
    const unsigned long n = session->next;
    const std::string number = std::to_string(n);
    const std::string command_name = "D:\\CMD\\C" + number + ".BAT";
    const std::string pickup_name = "D:\\PICK\\P" + number + ".TXT";
    const std::string result_name = "D:\\R" + number + ".TXT";
    const std::string command_file = scratch + "/CMD/C" + number + ".BAT";
    const std::string pickup_file = scratch + "/PICK/P" + number + ".TXT";
    const std::string result_file = scratch + "/R" + number + ".TXT";
    *out = relayed_output();
    out->path = scratch + "/OUT/O" + number + ".TXT";
    const std::string stopped = "; DOSBox was stopped";
    const std::string full = ", as when the disk of the scratch folder " + scratch + " is full" + stopped;

    std::string stranger = stranger_on_drive(scratch);
    if (!stranger.empty()) {
        *why = program + ": " + stranger + stopped;
        return attempt::failed;
    }
    // The token is made only now, after the line before has ended: no DOS program saw it.
    uint64_t token = 0;
    if (!dos_host_random64(&token)) {
        *why = refused(program) + "the host gave no random number for the line's token: " + dos_host_error();
        return attempt::failed;
    }
    const std::string tag = number + " " + token_text(token);
    const std::string aside = scratch + "/TMP/C.BAT";
    if (!write_check_programs(scratch) || !dos_host_write_file(aside, command_text(text, n, token_text(token)))) {
        *why = refused(program) + "cannot write into the scratch folder " + scratch + ": " + dos_host_error();
        return attempt::failed;
    }
    // Placed without replacing: a command file planted meanwhile is never overwritten.
    if (!dos_host_place_new(aside, command_file)) {
        *why = dos_host_exists(command_file)
                   ? program + ": found " + command_name + " on the scratch drive, which ZELK did not write" + stopped
                   : refused(program) + "cannot write into the scratch folder " + scratch + ": " + dos_host_error();
        return attempt::failed;
    }

    // The pickup: a fresh DOSBox's start has a deadline of its own; a running loop takes a
    // command in milliseconds.
    const bool fresh = session->fresh;
    const long start_limit = skipping_splash(session) ? splash_skipped_start_milliseconds : start_milliseconds;
    const moving_deadline pickup = fresh ? deadline_after(session->started, start_limit, held)
                                         : deadline_after(dos_host_clock::now(), pickup_milliseconds, held);
    for (;;) {
        const dos_host_clock::time_point limit = when(pickup, held);
        const dos_wait_end end = dos_host_wait(&session->dosbox, pickup_file,
                                               std::min(limit, after_milliseconds(tail_milliseconds)), held,
                                               &signal_number);
        if (end == dos_wait_end::signalled) end_run_for_signal(session, signal_number);
        if (end == dos_wait_end::ready) break;
        if (end == dos_wait_end::exited) {
            const std::string ended = dos_host_end_description(session->dosbox);
            if (fresh && skipping_splash(session)) return attempt::plain_start;
            *why = "DOSBox ended before its batch loop took " + std::string(fresh ? "a command" : "the line") +
                   ", so " + program + " never ran" + dosbox_said(session, ended);
            return fresh ? attempt::failed : attempt::fresh_dosbox;
        }
        if (dos_host_clock::now() < when(pickup, held)) continue;
        // No DOS program of the line has run: DOSBox is ended at once, before its loop can
        // take the line after all.
        dos_host_kill(&session->dosbox);
        if (dos_host_exists(pickup_file)) {
            *why = program + ": DOSBox's batch loop took the line only after its deadline" + stopped;
            return attempt::failed;
        }
        if (fresh && skipping_splash(session)) return attempt::plain_start;
        if (fresh) {
            *why = "DOSBox did not start: its batch loop took no command within " + seconds_text(start_limit / 1000) +
                   " of its start, so " + program + " never ran" + stopped;
            return attempt::failed;
        }
        *why = "DOSBox's batch loop took no command within " + seconds_text(pickup_milliseconds / 1000) +
               ", in a fresh DOSBox too, so " + program + " never ran" + stopped;
        return attempt::fresh_dosbox;
    }
    session->fresh = false;
    std::string picked;
    if (!read_loop_file(pickup_file, &picked) || picked.empty()) {
        *why = program + ": DOSBox left " + pickup_name + " empty or unreadable" + full;
        return attempt::failed;
    }
    if (picked != tag) {
        *why = program + ": found " + pickup_name + " on the scratch drive, which ZELK did not write" + stopped;
        return attempt::failed;
    }

    // The line runs: its output relayed as it comes, its limit counted from the pickup.
    const moving_deadline limit = deadline_after(dos_host_clock::now(), settings.seconds * 1000LL, held);
    bool over = false;
    dos_wait_end end;
    for (;;) {
        end = dos_host_wait(&session->dosbox, result_file,
                            std::min(when(limit, held), after_milliseconds(tail_milliseconds)), held, &signal_number);
        if (end == dos_wait_end::signalled) end_run_for_signal(session, signal_number);
        signal_number = relay_output(out, held, &over);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        if (over || end != dos_wait_end::timed_out || dos_host_clock::now() >= when(limit, held)) break;
    }
    if (over) {
        stop_dosbox(session, held, &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        *why = program + ": the DOS program wrote more than " + std::to_string(output_cap_bytes / (1024 * 1024)) +
               " MiB of output, more than ZELK keeps of one line" + stopped;
        return attempt::failed;
    }
    if (end == dos_wait_end::exited) {
        *why = program + ": DOSBox ended without the DOS program's exit status" +
               dosbox_said(session, dos_host_end_description(session->dosbox));
        return attempt::failed;
    }
    if (end == dos_wait_end::timed_out) {
        stop_dosbox(session, held, &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        signal_number = relay_output(out, held, &over);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        *why = program + ": the DOS program did not end within " + seconds_text(settings.seconds) + stopped;
        return attempt::failed;
    }

    std::string result;
    if (!read_loop_file(result_file, &result) || result.empty()) {
        *why = space_problem(program);
        if (why->empty()) *why = program + ": DOSBox left the result " + result_name + " empty or unreadable" + full;
        return attempt::failed;
    }
    const std::string level = result.compare(0, tag.size() + 1, tag + " ") == 0 ? result.substr(tag.size() + 1) : "";
    if (level == "NOSTART") {
        *why = program + ": DOS could start no program, in a fresh DOSBox too, so " + program + " never ran" + stopped;
        return attempt::fresh_dosbox;
    }
    if (level.empty() || level.size() > 3 || level.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(level.c_str()) > 255) {
        *why = program + ": found " + result_name + " on the scratch drive, which ZELK did not write" + stopped;
        return attempt::failed;
    }
    // A full disk: DOSBox dropped what did not fit and the program ended as if it had all been
    // written. Looked at before the line's own files go, which frees a little.
    const std::string no_room = space_problem(program);
    if (!no_room.empty()) {
        *why = no_room;
        return attempt::failed;
    }
    for (const std::string& file : {command_file, pickup_file, result_file, out->path}) dos_host_remove_file(file);
    session->next = n + 1;
    // What the line left on D: that ZELK did not write fails it.
    stranger = stranger_on_drive(scratch);
    if (!stranger.empty()) {
        *why = program + ": " + stranger + stopped;
        return attempt::failed;
    }
    *status = std::atoi(level.c_str());
    return attempt::done;
}

// Runs the text of a line in the session's DOSBox, started when there is none, and gives
// its errorlevel; -1 with one line for stderr in *why when it gives none. A line that never
// ran gets one fresh DOSBox; a DOSBox started with its splash skipped that does not reach
// its loop is started again without. Alone (or with one DOSBox a line) the DOSBox ends
// with the line, as it does after any failure. A signal that would end ZELK and comes
// meanwhile ends DOSBox, the scratch folder and then ZELK.
int run_text(dosbox_session* session, const std::string& program, const std::string& text,
             const line_settings& settings, bool alone, std::string* why) {
    const dos_held_signals held = dos_host_hold_signals();
    relayed_output out;
    int status = -1;
    int signal_number = 0;
    bool retried = false;
    attempt end = attempt::failed;
    for (;;) {
        if (!ensure_scratch(session, program, why)) {
            end = attempt::failed;
            break;
        }
        end = run_attempt(session, program, text, settings, held.get(), &out, &status, why);
        if (end == attempt::plain_start) {
            session->skip_splash = false;
        } else if (end == attempt::fresh_dosbox && !retried) {
            retried = true;
        } else {
            break;
        }
        // This DOSBox and its folder go, at once: no DOS program of the line has run. A fresh
        // one runs the line.
        why->clear();
        dos_host_kill(&session->dosbox);
        dos_host_remove_tree(session->scratch);
        session->scratch.clear();
    }
    signal_number = finish_output(&out, held.get());
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    // Output that could not be written (SIGPIPE) and signals that came meanwhile.
    signal_number = dos_host_take_signal(held.get());
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    if (end != attempt::done || settings.per_line || alone) {
        if (end != attempt::done && session->dosbox) stop_dosbox(session, held.get(), &signal_number);
        quit_dosbox(session, held.get(), &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
    }
    return end == attempt::done ? status : -1;
}

// Whether an MZ file is a Windows program: its header's e_lfanew, the 32-bit little-endian
// number at 0x3C, points to "PE\0\0".
bool has_pe_header(const char* host_path) {
    std::string field;
    if (!dos_host_read_from(host_path, 0x3C, 4, &field) || field.size() != 4) return false;
    uint64_t offset = 0;
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<unsigned char>(field[i]);
    std::string signature;
    return dos_host_read_from(host_path, offset, 4, &signature) && signature == std::string("PE\0\0", 4);
}

}  // namespace

bool dosbox_is_dos_program(const char* host_path) {
    std::string head;
    if (host_path == nullptr || !dos_host_read_head(host_path, 4, &head)) return false;
    const size_t got = head.size();
    // DOS starts no empty file; the host says plainly that it cannot either.
    if (got == 0) return false;
    if (got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) {
        return !has_pe_header(host_path);
    }
    if (got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return false;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return false;
    return true;
}

bool dosbox_is_started(const dosbox_session* session) {
    return session != nullptr && session->dosbox != nullptr;
}

bool dosbox_check_line(dosbox_session* session, const std::string& line, std::string* why) {
    dos_line dos;
    if (!begin_line(line, &dos, why)) return false;
    if (session != nullptr) return ensure_scratch(session, dos.program, why);
    // With no session the scratch folder is only tried.
    dosbox_session trial;
    const bool made = ensure_scratch(&trial, dos.program, why);
    if (made) dos_host_remove_tree(trial.scratch);
    return made;
}

int dosbox_run_line(dosbox_session* session, const std::string& line) {
    std::fflush(stdout);
    std::fflush(stderr);
    dosbox_session own;
    const bool alone = session == nullptr;
    if (alone) session = &own;

    dos_line dos;
    std::string why;
    if (!begin_line(line, &dos, &why) || !ensure_scratch(session, dos.program, &why)) {
        report(why);
        return -1;
    }
    why.clear();
    const int status = run_text(session, dos.program, dos.text, dos.settings, alone, &why);
    if (!why.empty()) report(why);
    if (status == not_started_level) {
        report(dos.program + ": DOS gave errorlevel 255, as it does when it could not start the program");
    }
    return status;
}

bool dosbox_ready_session(dosbox_session* session, const std::string& line, std::string* why) {
    dos_line dos;
    if (!begin_line(line, &dos, why)) return false;
    if (session == nullptr || dos.settings.per_line) return true;
    // A DOSBox that has ended since the last line is replaced with a new one.
    if (session->dosbox && !dos_host_running(&session->dosbox)) {
        dos_host_remove_tree(session->scratch);
        session->scratch.clear();
    }
    if (session->dosbox) return true;
    if (!ensure_scratch(session, dos.program, why)) return false;
    // Any errorlevel at all shows that DOSBox started and its loop runs lines.
    return run_text(session, dos.program, "REM", dos.settings, false, why) >= 0;
}

void dosbox_end_session(dosbox_session* session) {
    if (session == nullptr || (!session->dosbox && session->scratch.empty())) return;
    const dos_held_signals held = dos_host_hold_signals();
    int signal_number = 0;
    quit_dosbox(session, held.get(), &signal_number);
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    signal_number = dos_host_take_signal(held.get());
    if (signal_number != 0) dos_host_end_as_signal(signal_number);
}

void dosbox_remove_leftovers(const std::string& host_folder) {
    const std::string folder = host_folder.empty() ? "." : host_folder;
    for (const std::string& name : dos_host_list(folder)) {
        if (is_made_name(name, DOS_SCRATCH_PREFIX)) dos_host_remove_tree(folder + "/" + name);
    }
}
