// What the DOSBox session needs of the host: start, watch and stop one DOSBox, hold the
// signals that would end ZELK while it waits, and the files of the session's folders. One
// implementation per host (dosbox-posix.cc, dosbox-win32.cc); the session reaches the OS only
// through this.
#ifndef ZELK_DOSBOX_HOST_H
#define ZELK_DOSBOX_HOST_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Paths given to these functions are host paths, as the session builds them with '/'.

// The text of the last host failure of these functions, as the host words it.
std::string dos_host_error();

// What a path is, links followed; none when its status cannot be read.
enum class dos_host_kind { none, file, folder, other };
dos_host_kind dos_host_kind_of(const std::string& path);

// The host path of a name of the game directory (the current folder), found without regard
// to letter case where the host tells it apart; empty when it leads out of the game directory.
std::string dos_host_resolve(const std::string& dos_name);

// The entries of a folder's listing, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> dos_host_list(const std::string& folder);

// The first bytes of a plain file, at most count of them, read without waiting on a FIFO or
// a device; false when it cannot be read or is not a plain file.
bool dos_host_read_head(const std::string& path, size_t count, std::string* head);

// Makes a new folder of its own, only its owner let in, named as the pattern with its last
// six letters, "XXXXXX", made unique (a host whose DOSBox starts in a folder of its own gives
// it as an absolute path). False, with dos_host_error(), when it cannot.
bool dos_host_make_unique_folder(const std::string& pattern, std::string* made);
// A folder inside one of the session's, only its owner let in.
bool dos_host_make_folder(const std::string& path);
// The whole text written to a new or emptied file; false when not all of it was.
bool dos_host_write_file(const std::string& path, const std::string& text);
// The whole text of a file; false when it cannot be read.
bool dos_host_read_file(const std::string& path, std::string* text);
// At most most bytes of a file from offset on, fewer at its end, none past it; false when
// it cannot be read. A growing file is read so in bounded pieces.
bool dos_host_read_from(const std::string& path, uint64_t offset, size_t most, std::string* bytes);
// The size of a file in bytes; false when its status cannot be read.
bool dos_host_file_size(const std::string& path, uint64_t* size);
// Gives a file a second name in the same folder and drops the first, never replacing a file
// of that name: false, the file left where it was, when the name is taken.
bool dos_host_place_new(const std::string& from, const std::string& to);
// 64 bits from the host's source of randomness, which nothing that runs in DOSBox can
// foresee; false when the host gives none.
bool dos_host_random64(uint64_t* value);
// Moves a file to another name in the same folder at once, replacing what was there.
bool dos_host_rename(const std::string& from, const std::string& to);
bool dos_host_exists(const std::string& path);
void dos_host_remove_file(const std::string& path);
// Removes one of the session's scratch folders with everything in it: only a folder of this
// user's under one of ZELK's scratch names, reached through the folder that holds it, no
// link followed (a link under the name goes as the link itself).
void dos_host_remove_tree(const std::string& path);
// Ends, with their process groups, the processes of the game directory (the current folder)
// that were started with a configuration in the folder: what is left of the DOSBox of a run
// that was killed, where nothing ended it.
void dos_host_end_leftover_dosbox(const std::string& folder);

// After a DOS line: the line for stderr when the file system that holds the folder has no
// space left, since DOSBox drops the writes that do not fit and lets the DOS program believe
// they worked. program is the line's program, shown the folder as the user knows it. Empty
// when there is room, or when the host cannot tell.
std::string dos_host_space_problem(const std::string& folder, const std::string& program,
                                   const std::string& shown);

// Where a session's folder goes outside any game directory: the host's folder for
// temporary files.
std::string dos_host_temp_folder();
// The program to start for a name: a name holding a folder as it is, else the first one
// found on the host's search path; empty when there is no such program. Then, given
// not_executable, it tells whether a file of that name was found that cannot be started
// (no permission to run it, or not a plain file), as against none at all.
std::string dos_host_find_program(const std::string& name, bool* not_executable = nullptr);
// The DOSBox to start when ZELK_DOSBOX names none, from the host's usual places in turn;
// empty when there is none. *looked names the places (to follow "DOSBox was not found "),
// *get where DOSBox is to be had.
std::string dos_host_default_dosbox(std::string* looked, std::string* get);

// How DOSBox's configuration names a host folder to mount: the path as it is where DOSBox
// starts in the game directory ("." stays "."), else its absolute path in the host's form.
std::string dos_host_mount_path(const std::string& folder);
// Whether this host can cut DOSBox's splash short (POSIX: one SIGINT at the right moment);
// where it cannot, every start is a plain one and gets a plain start's deadline.
bool dos_host_can_skip_splash();
// The files that hold DOSBox's own messages when it was started with log_file, its log
// first: log_file itself, or the files DOSBox writes on its own in the folder it was started
// in, which are then no strangers there.
std::vector<std::string> dos_host_log_files(const std::string& log_file);

using dos_host_clock = std::chrono::steady_clock;

// The signals, or console events, that would end ZELK, held back while a session waits on
// DOSBox or relays its output, so that the session can stop DOSBox and remove its folder
// first. Let go when the owner ends.
struct dos_host_signals;
struct dos_host_signals_release {
    void operator()(dos_host_signals* held) const;
};
using dos_held_signals = std::unique_ptr<dos_host_signals, dos_host_signals_release>;
// While they are held, a signal that stops ZELK from the terminal (Ctrl-Z, SIGTSTP, and
// SIGTTIN, SIGTTOU) stops the DOSBox started or waited on under them first, then ZELK;
// SIGCONT goes on to that DOSBox too, so both go on, also after a SIGSTOP from outside.
dos_held_signals dos_host_hold_signals();
// A held ending signal that has come, taken from the pending ones; 0 when none has. A stop
// met meanwhile is carried out.
int dos_host_take_signal(const dos_host_signals* held);
// The time ZELK and its DOSBox spent stopped (Ctrl-Z) since the signals were held; a time
// limit leaves it out.
dos_host_clock::duration dos_host_stopped_time(const dos_host_signals* held);
// Ends ZELK as the ending signal would have, stdout and stderr flushed.
[[noreturn]] void dos_host_end_as_signal(int signal_number);

// A started DOSBox, with whatever it started in turn. Its owner ending kills what is left of
// it and waits for it.
struct dos_host_process;
struct dos_host_process_release {
    void operator()(dos_host_process* process) const;
};
using dos_process = std::unique_ptr<dos_host_process, dos_host_process_release>;

// Starts the program with the arguments (the first is the program itself) in the current
// folder (on a host whose DOSBox logs into the folder it starts in: in log_file's folder,
// the log then being dos_host_log_files'), in a group of its own that can be ended whole, reading nothing, its output and its
// messages going to the log file. Its environment is the host's with each "NAME=value" of
// changes put in place of that name's entry. It and its group die with ZELK, however ZELK
// ends, also when the program started DOSBox in turn without becoming it. With skip_splash,
// DOSBox's splash is cut short with one SIGINT, which SDL turns into the quit event that
// DOSBox 0.74 ends its splash on, sent while ZELK waits on it (dos_host_wait) once it is
// safe; a DOSBox that ends before its loop first picks up a line should be started again
// without it. None, with the host's reason in *why, when it cannot be started.
dos_process dos_host_start(const std::vector<std::string>& arguments, const std::vector<std::string>& changes,
                           const std::string& log_file, const dos_host_signals* held, bool skip_splash,
                           std::string* why);

// Whether the process still runs; one that has ended is waited for and let go.
bool dos_host_running(dos_process* process);

// How a process found ended came to its end, as one phrase: "it ended with status 1", "it
// was killed by signal 9 (Killed)"; empty when it is not known to have ended (dos_host_wait
// keeps an ended process for it while it waits for a file).
std::string dos_host_end_description(const dos_process& process);

// How a wait on DOSBox ended.
enum class dos_wait_end { ready, exited, timed_out, signalled };
// Waits until the file exists (none given: never), the process has ended, the deadline
// passes or a held ending signal comes (*signal_number tells which). None is lost between
// two looks. A process that ended while the wait was for a file stays, ended, for
// dos_host_end_description, until the next wait or look lets it go; waiting for no file,
// it is let go at once. Time spent stopped meanwhile moves the deadline by as much.
dos_wait_end dos_host_wait(dos_process* process, const std::string& file, dos_host_clock::time_point deadline,
                           const dos_host_signals* held, int* signal_number);

// Asks the process and its group to end, as a terminal's close would.
void dos_host_terminate(const dos_process& process);
// Ends the process and its group at once, waits for it and lets it go.
void dos_host_kill(dos_process* process);

// Writes text to standard output without ever blocking on it, looking for an ending signal
// in between; a reader that takes nothing cannot keep ZELK from one. Gives the ending signal
// that came meanwhile, or 0.
int dos_host_write_output(const std::string& text, const dos_host_signals* held);

#endif
