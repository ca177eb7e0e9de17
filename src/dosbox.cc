// The DOSBox session, the same on every host: the configuration, the batch loop and the
// command files, the checks on what a line names, the errorlevels, the time limit and what a
// signal met while waiting does. The host part reaches the OS (dosbox-host.h).
#include "dosbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dosname.h"

namespace {

// The limit for one line when ZELK_DOS_TIMEOUT is not set: ten minutes.
const long long default_timeout_seconds = 600;
// How long DOSBox gets to end once asked before it is killed; it takes about 0.1 s, but a DOS
// program waiting for the keyboard keeps it from noticing at all.
const long stop_grace_milliseconds = 1000;
// How long the loop gets to leave once told to; it takes about 30 ms.
const long quit_grace_milliseconds = 2000;
// The longest host path DOSBox 0.74-3 mounts; a longer one overflows a buffer of its own.
const size_t max_mount_path = 238;
// How many of DOSBox's own last lines a failure shows.
const size_t dosbox_said_lines = 20;

// A .COM image that ends with errorlevel 255 (mov ax,4CFFh; int 21h). DOS leaves the
// errorlevel as it was when it cannot start a program, so this runs before every line.
const char reset_program[] = "ZELKRC.COM";
const unsigned char reset_image[] = {0xB8, 0xFF, 0x4C, 0xCD, 0x21};
const int not_started_level = 255;

void report(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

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
// ZELK_DOS_TIMEOUT is set but is no whole number of seconds from 1 on.
long long timeout_seconds(std::string* why) {
    const char* value = std::getenv("ZELK_DOS_TIMEOUT");
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    errno = 0;
    char* end = nullptr;
    long long seconds = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || value[0] < '0' || value[0] > '9') {
        *why = "ZELK_DOS_TIMEOUT=" + std::string(value) + " is not a whole number of seconds";
        return 0;
    }
    // Past a century the limit is as good as none, and the deadline cannot overflow.
    return std::min(seconds, 100LL * 365 * 24 * 3600);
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
// host's search path), else the host's usual places. Empty, with the reason in *why, when
// there is none.
std::string find_dosbox(std::string* why) {
    const char* chosen = std::getenv("ZELK_DOSBOX");
    std::string looked;
    std::string get;
    std::string found;
    if (chosen != nullptr && *chosen != '\0') {
        dos_host_default_dosbox(&looked, &get);
        found = dos_host_find_program(chosen);
        looked = "at ZELK_DOSBOX=" + std::string(chosen);
    } else {
        found = dos_host_default_dosbox(&looked, &get);
    }
    if (found.empty()) *why = "DOSBox was not found " + looked + " (" + get + ")";
    return found;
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

// The batch loop DOSBox runs for a whole session: it waits for D:\CMD\C<n>.BAT, n counted
// by NEXT, and calls it. RESCAN, with the drive current, makes DOSBox see the files the host
// made since it listed the folder; it also lets SIGTERM end DOSBox. DOS wants CRLF.
std::string loop_text() {
    return "@ECHO OFF\r\nSET NEXT=1\r\nC:\r\nCD \\\r\n:LOOP\r\nD:\r\nRESCAN\r\nC:\r\n"
           "IF EXIST D:\\QUIT.TXT GOTO END\r\n"
           "IF NOT EXIST D:\\CMD\\C%NEXT%.BAT GOTO LOOP\r\nRESCAN\r\n"
           "CALL D:\\CMD\\C%NEXT%.BAT\r\nC:\r\nGOTO LOOP\r\n:END\r\n";
}

// Command n: the line from C:\ on drive C:, whatever the line before left, after the
// errorlevel was set to 255; its output to D:\OUT\O<n>.TXT; its exact errorlevel caught by
// 256 ascending IF ERRORLEVEL tests (each true one overwrites RC). The result is published
// by the REN, the very last line: DOSBox reads a batch line by line, and the host removes
// this file as soon as the result is there.
std::string command_text(const std::string& text, unsigned long n) {
    const std::string number = std::to_string(n);
    std::string batch = "C:\r\nCD \\\r\nD:\\" + std::string(reset_program) + "\r\n" + text + " > D:\\OUT\\O" +
                        number + ".TXT\r\n";
    for (int level = 0; level <= 255; ++level) {
        batch += "IF ERRORLEVEL " + std::to_string(level) + " SET RC=" + std::to_string(level) + "\r\n";
    }
    batch += "ECHO " + number + " %RC%> D:\\R.TMP\r\nSET NEXT=" + std::to_string(n + 1) + "\r\n";
    return batch + "D:\r\nCD \\\r\nREN R.TMP R" + number + ".TXT\r\n";
}

// The configuration DOSBox runs with: no change of its priority (it renices its whole
// process group otherwise), full speed, no sound devices, and an autoexec that mounts the
// game directory (the current directory) as C: and the scratch folder as D: and runs the
// loop. Both paths are short: DOSBox overflows on long ones. "." goes as it is, any other
// path quoted, since it may hold blanks.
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

// Makes a scratch folder for a DOSBox with what it needs before it starts. In a game
// directory it lies in the output folder, as a dot name with a short path relative to the
// game directory, where the next run removes it should this one be killed; elsewhere (a
// line run outside any game directory) under TMPDIR. False with the reason in *why.
// The program that sets the errorlevel, as it goes onto D:.
std::string reset_text() {
    return std::string(reinterpret_cast<const char*>(reset_image), sizeof reset_image);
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
        *why = "DOSBox cannot mount the game directory " + game + " (DOSBox mounts no path over " +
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
    for (const char* folder : {"/CMD", "/OUT", "/TMP"}) {
        made_all = made_all && dos_host_make_folder(*scratch + folder);
    }
    if (!made_all || !dos_host_write_file(*scratch + "/LOOP.BAT", loop_text()) ||
        !dos_host_write_file(*scratch + "/" + reset_program, reset_text()) ||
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

// Lets the loop leave, so that DOSBox ends as a finished session does (stopped when it
// does not); then removes the scratch folder.
void quit_dosbox(dosbox_session* session, const dos_host_signals* held, int* signal_number) {
    if (session->dosbox) {
        dos_host_write_file(session->scratch + "/QUIT.TXT", "");
        if (dos_host_wait(&session->dosbox, "", after_milliseconds(quit_grace_milliseconds), held, signal_number) !=
            dos_wait_end::exited) {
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

// Starts DOSBox on the session's scratch folder, its own messages going to dosbox.log.
// False with the reason in *why.
bool start_dosbox(dosbox_session* session, const std::string& dosbox, const dos_host_signals* held,
                  std::string* why) {
    std::string error;
    session->dosbox = dos_host_start({dosbox, "-conf", session->scratch + "/dosbox.conf"},
                                     dosbox_environment(session->scratch), session->scratch + "/dosbox.log",
                                     held, false, &error);
    if (!session->dosbox) {
        *why = "cannot start DOSBox " + dosbox + ": " + error;
        return false;
    }
    session->next = 1;
    return true;
}

// The errorlevel in command n's result ("n level\r\n"), or -1 when it holds none.
int read_errorlevel(const std::string& path, unsigned long n) {
    std::string text;
    if (!dos_host_read_file(path, &text)) return -1;
    const std::string head = std::to_string(n) + " ";
    if (text.compare(0, head.size(), head) != 0) return -1;
    text = text.substr(head.size());
    const size_t end = text.find_first_not_of("0123456789");
    const std::string digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || text.find_first_not_of("\r\n", digits.size()) != std::string::npos) {
        return -1;
    }
    const int level = std::atoi(digits.c_str());
    return level <= 255 ? level : -1;
}

// What DOS wrote, as the host writes text: CRLF turned into LF. Gives the ending signal
// that came while it was written, or 0.
int copy_output(const std::string& path, const dos_host_signals* held) {
    std::string text;
    if (!dos_host_read_file(path, &text) || text.empty()) return 0;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    return dos_host_write_output(plain, held);
}

// The last lines of what DOSBox said, for a failure that only it can explain.
std::string last_lines(const std::string& text, size_t count) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (size_t seen = 0; at > 0; --at) {
        if (text[at - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(at);
}

// The settings and the DOSBox that a DOS line needs, read and found.
struct line_settings {
    long long seconds;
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

// Runs the text of a line in the session's DOSBox, started when there is none, and gives
// its errorlevel; -1 with one line for stderr in *why when it gives none. Alone (or with
// one DOSBox a line) the DOSBox ends with the line, as it does after any failure. A signal
// that would end ZELK and comes meanwhile ends DOSBox, the scratch folder and then ZELK.
int run_text(dosbox_session* session, const std::string& program, const std::string& text,
             const line_settings& settings, bool alone, std::string* why) {
    const dos_held_signals held = dos_host_hold_signals();
    if (!session->dosbox && !start_dosbox(session, settings.dosbox, held.get(), why)) {
        dos_host_remove_tree(session->scratch);
        session->scratch.clear();
        *why = program + ": " + *why;
        return -1;
    }

    // The command file appears whole: written aside, then renamed into the loop's sight.
    const unsigned long n = session->next;
    const std::string number = std::to_string(n);
    const std::string result_file = session->scratch + "/R" + number + ".TXT";
    const std::string output_file = session->scratch + "/OUT/O" + number + ".TXT";
    const std::string command_file = session->scratch + "/CMD/C" + number + ".BAT";
    const std::string aside = session->scratch + "/TMP/C.BAT";
    int status = -1;
    int signal_number = 0;
    // The program that sets the errorlevel is written again for each line: a DOS program
    // of the line before may have removed or changed it on D:.
    if (!dos_host_write_file(session->scratch + "/" + reset_program, reset_text()) ||
        !dos_host_write_file(aside, command_text(text, n)) || !dos_host_rename(aside, command_file)) {
        *why = refused(program) + "cannot write into the scratch folder " + session->scratch + ": " + dos_host_error();
        quit_dosbox(session, held.get(), &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        return -1;
    }
    const dos_host_clock::time_point deadline = after_milliseconds(settings.seconds * 1000LL);
    const dos_wait_end end = dos_host_wait(&session->dosbox, result_file, deadline, held.get(), &signal_number);
    if (end == dos_wait_end::signalled) end_run_for_signal(session, signal_number);

    if (end == dos_wait_end::ready) {
        status = read_errorlevel(result_file, n);
        signal_number = copy_output(output_file, held.get());
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        dos_host_remove_file(command_file);
        dos_host_remove_file(output_file);
        dos_host_remove_file(result_file);
        session->next = n + 1;
    } else if (end == dos_wait_end::timed_out) {
        stop_dosbox(session, held.get(), &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        signal_number = copy_output(output_file, held.get());
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        *why = program + ": the DOS program did not end within " + std::to_string(settings.seconds) +
              (settings.seconds == 1 ? " second" : " seconds") + "; DOSBox was stopped";
    } else {
        // DOSBox itself failed: what it said is all there is to go by.
        signal_number = copy_output(output_file, held.get());
        if (signal_number != 0) end_run_for_signal(session, signal_number);
        std::string said;
        dos_host_read_file(dos_host_log_of(session->scratch + "/dosbox.log"), &said);
        *why = program + ": DOSBox ended without the DOS program's exit status; DOSBox said:\n" +
              last_lines(said, dosbox_said_lines);
        while (!why->empty() && why->back() == '\n') why->pop_back();
    }
    // Output that could not be written (SIGPIPE) and signals that came meanwhile.
    signal_number = dos_host_take_signal(held.get());
    if (signal_number != 0) end_run_for_signal(session, signal_number);
    if (status < 0 || settings.per_line || alone) {
        if (status < 0 && session->dosbox) stop_dosbox(session, held.get(), &signal_number);
        quit_dosbox(session, held.get(), &signal_number);
        if (signal_number != 0) end_run_for_signal(session, signal_number);
    }
    return status;
}

// Whether an MZ file is a Windows program: its header's e_lfanew, the 32-bit little-endian
// number at 0x3C, points to "PE\0\0".
bool has_pe_header(const char* host_path) {
    std::string field;
    if (!dos_host_read_from(host_path, 0x3C, 4, &field) || field.size() != 4) return false;
    std::uint64_t offset = 0;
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
