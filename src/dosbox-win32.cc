// The DOSBox session's host part on Windows: DOSBox started suspended in a Job Object that
// kills it when ZELK ends, the console events held by a control handler, waiting, and files.
// Names are in the ANSI code page, as the rest of ZELK's Windows build and DOSBox read them.
// rand_s is declared only when this comes before the C runtime's first header.
#ifndef _CRT_RAND_S
#define _CRT_RAND_S
#endif
#include <stdlib.h>

#include "dosbox-host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

// The running DOSBox and the Job Object that holds it and whatever it starts. The job is
// ZELK's only handle of it and is never inherited: when ZELK ends, however it ends, the
// system closes it and kill-on-close ends DOSBox.
struct dos_host_process {
    HANDLE process;
    HANDLE job;
};

// The console events held while the session waits: the control handler is installed for
// as long as the record lives.
struct dos_host_signals {
    int unused;
};

namespace {

// How often the host looks for a file or the end of DOSBox while it waits.
const DWORD poll_milliseconds = 1;
// How long a file DOSBox still holds open gets before the host gives up on it: measured,
// DOSBox lets go within 3 ms.
const DWORD sharing_retry_milliseconds = 500;
// How long a killed DOSBox gets to be gone before its handles are let go regardless.
const DWORD kill_wait_milliseconds = 5000;
// Below this much free space a file system counts as full: DOSBox drops what does not fit.
const ULONGLONG no_space_bytes = 64 * 1024;
// Ctrl-C's status, which cmd shows for a program that Ctrl-C ended.
const UINT control_c_exit = 0xC000013AU;

// The console event that came while held, plus one (0: none). The control handler runs on a
// thread of its own that the system starts, with no way to hand it a record of ours, so this
// one place is where it leaves what it saw.
std::atomic<int> pending_event{0};

BOOL WINAPI record_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    int none = 0;
    pending_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
    // After a close the system ends ZELK as soon as the handler returns: it waits here while
    // the session stops DOSBox and removes its folder, then ends ZELK itself.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

bool is_sharing_failure(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Tries a file call again while DOSBox still has the file open, for a short while.
template <typename Call>
bool with_retries(Call call) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (call()) return true;
        const DWORD error = GetLastError();
        if (!is_sharing_failure(error) || GetTickCount64() - start > sharing_retry_milliseconds) {
            SetLastError(error);
            return false;
        }
        Sleep(1);
    }
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

std::string backslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string forward_slashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::string folder_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// The absolute form of a path, '/' as separator; the path itself when it cannot be formed.
std::string absolute(const std::string& path) {
    std::vector<char> buffer(MAX_PATH * 4);
    const DWORD got = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (got == 0 || got >= buffer.size()) return path;
    return forward_slashes(std::string(buffer.data(), got));
}

bool is_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// One word of a command line, quoted so that the C runtime's split gives it back unchanged.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring text = L"\"";
    size_t slashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        text.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        text += c;
    }
    text.append(slashes * 2, L'\\');
    return text + L"\"";
}

// The host's environment with the changes put in place of the entries they name, as the
// block CreateProcessW takes: each entry ended by a NUL, the block by one more.
std::wstring changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Entries such as "=C:=C:\game" keep their leading '='.
        const size_t equals = text.find(L'=', 1);
        const std::wstring key = text.substr(0, equals);
        bool changed = false;
        for (const std::string& change : changes) {
            const std::wstring name = wide(change.substr(0, change.find('=')));
            changed = changed || CompareStringOrdinal(name.c_str(), -1, key.c_str(), -1, TRUE) == CSTR_EQUAL;
        }
        if (!changed) entries.push_back(text);
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    for (const std::string& change : changes) entries.push_back(wide(change));
    std::wstring out;
    for (const std::wstring& entry : entries) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

void close_process(dos_host_process* process) {
    if (process->job != nullptr) {
        TerminateJobObject(process->job, 1);
        CloseHandle(process->job);
        process->job = nullptr;
    }
    if (process->process != nullptr) {
        WaitForSingleObject(process->process, kill_wait_milliseconds);
        CloseHandle(process->process);
        process->process = nullptr;
    }
}

bool has_ended(const dos_host_process& process) {
    return process.process == nullptr || WaitForSingleObject(process.process, 0) == WAIT_OBJECT_0;
}

// The path the system gives an open entry, "\\?\" form; empty when it gives none.
std::string final_path(HANDLE handle) {
    std::vector<char> buffer(MAX_PATH * 4);
    const DWORD got = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    return got > 0 && got < buffer.size() ? std::string(buffer.data(), got) : std::string();
}

// A file opened for reading, shared with whoever else has it open; none when it cannot be.
// DOSBox may still hold a file it has just written: measured, it lets go within 3 ms.
HANDLE open_for_reading(const std::string& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    with_retries([&] {
        file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    return file;
}

// An entry opened as itself (a link as the link) with the access asked for, when the system
// names it as expected; else none. DOSBox may still hold a file it has just used: measured,
// it lets go within 3 ms.
HANDLE open_as_named(const std::string& path, DWORD access, const std::string& expected) {
    HANDLE entry = INVALID_HANDLE_VALUE;
    const bool opened = with_retries([&] {
        entry = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return entry != INVALID_HANDLE_VALUE;
    });
    if (!opened) return INVALID_HANDLE_VALUE;
    const std::string named = final_path(entry);
    if (named.empty() || CompareStringOrdinal(wide(named).c_str(), -1, wide(expected).c_str(), -1, TRUE) != CSTR_EQUAL) {
        CloseHandle(entry);
        return INVALID_HANDLE_VALUE;
    }
    return entry;
}

// Removes one entry and, when it is a folder, what it holds, through handles of the entry
// itself, and only when the system names it as expected: an entry reached through a link
// to somewhere else is left alone, since Wine shows a link to a file as the file itself and
// would remove what it leads to. A link, which shows FILE_ATTRIBUTE_REPARSE_POINT, is
// removed as a link and never descended into.
void remove_entry(const std::string& path, const std::string& expected) {
    // Listed first, with a handle that asks for no DELETE access: the listing's own open
    // would be refused beside one that does.
    HANDLE entry = open_as_named(path, FILE_READ_ATTRIBUTES, expected);
    FILE_ATTRIBUTE_TAG_INFO kind = {};
    if (entry == INVALID_HANDLE_VALUE) return;
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &kind, sizeof kind)) {
        CloseHandle(entry);
        return;
    }
    if ((kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((backslashes(path) + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != "..") remove_entry(path + "/" + name, expected + "\\" + name);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    CloseHandle(entry);

    entry = open_as_named(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, expected);
    if (entry == INVALID_HANDLE_VALUE) return;
    // A read-only file cannot be removed until it is writable again.
    if ((kind.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = kind.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO gone = {TRUE};
    with_retries([&] { return SetFileInformationByHandle(entry, FileDispositionInfo, &gone, sizeof gone) != 0; });
    CloseHandle(entry);
}

}  // namespace

std::string dos_host_error() {
    const DWORD error = GetLastError();
    char* text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size > 0 && text != nullptr ? std::string(text, size) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

dos_host_kind dos_host_kind_of(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return dos_host_kind::none;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return dos_host_kind::folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? dos_host_kind::other : dos_host_kind::file;
}

// Windows finds a name in any letter case itself: a relative name goes on as it is, one on
// drive C: or rooted at '\' from the game directory's absolute path.
std::string dos_host_resolve(const std::string& dos_name) {
    std::string rest = dos_name;
    const bool on_drive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
    if (on_drive) {
        if (rest[0] != 'C' && rest[0] != 'c') return std::string();
        rest = rest.substr(2);
    }
    // The current folder is drive C:'s root: count the parts so that ".." cannot climb out.
    long depth = 0;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return std::string();
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    const bool rooted = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!on_drive && !rooted) return forward_slashes(rest);
    return absolute(".") + "/" + forward_slashes(rest.substr(rooted ? 1 : 0));
}

std::vector<std::string> dos_host_list(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((backslashes(folder) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool dos_host_read_from(const std::string& path, std::uint64_t offset, size_t most, std::string* bytes) {
    const HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Only a file on a disk can be a program image; a device or a pipe is left to the host.
    bool read_all = GetFileType(file) == FILE_TYPE_DISK;
    LARGE_INTEGER size = {};
    read_all = read_all && GetFileSizeEx(file, &size);
    bytes->clear();
    if (read_all && offset < static_cast<std::uint64_t>(size.QuadPart)) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        read_all = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
        bytes->assign(most, '\0');
        size_t done = 0;
        while (read_all && done < most) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(most - done, 1 << 20));
            read_all = ReadFile(file, &(*bytes)[done], want, &got, nullptr) != 0;
            if (got == 0) break;
            done += got;
        }
        bytes->resize(done);
    }
    CloseHandle(file);
    return read_all;
}

bool dos_host_read_head(const std::string& path, size_t count, std::string* head) {
    return dos_host_read_from(path, 0, count, head);
}

bool dos_host_make_unique_folder(const std::string& pattern, std::string* made) {
    const size_t letters = 6;
    if (pattern.size() < letters || pattern.compare(pattern.size() - letters, letters, "XXXXXX") != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern.substr(0, pattern.size() - letters);
        uint64_t random = 0;
        if (!dos_host_random64(&random)) random = GetTickCount64() ^ GetCurrentProcessId();
        for (size_t i = 0; i < letters; ++i) {
            name += alphabet[random % (sizeof alphabet - 1)];
            random /= sizeof alphabet - 1;
        }
        if (CreateDirectoryA(name.c_str(), nullptr)) {
            // DOSBox starts in this folder, so every path it is given must be absolute.
            *made = absolute(name);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool dos_host_make_folder(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool dos_host_write_file(const std::string& path, const std::string& text) {
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool opened = with_retries([&] {
        file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (!opened) return false;
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(file, text.data() + done, want, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
    }
    const bool closed = CloseHandle(file) != 0;
    return closed && done == text.size();
}

bool dos_host_read_file(const std::string& path, std::string* text) {
    const HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    text->clear();
    char buffer[4096];
    DWORD got = 0;
    bool read_all = true;
    while ((read_all = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        text->append(buffer, got);
    }
    CloseHandle(file);
    return read_all;
}

bool dos_host_rename(const std::string& from, const std::string& to) {
    return with_retries([&] { return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
}

bool dos_host_place_new(const std::string& from, const std::string& to) {
    return with_retries([&] { return MoveFileExA(from.c_str(), to.c_str(), 0) != 0; });
}

bool dos_host_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void dos_host_remove_file(const std::string& path) {
    // DOSBox may still read the command file that has just run.
    with_retries([&] { return DeleteFileA(path.c_str()) != 0; });
}

void dos_host_remove_tree(const std::string& path) {
    const std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    const HANDLE parent = CreateFileA(folder_of(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE) return;
    const std::string expected = final_path(parent) + "\\" + name;
    CloseHandle(parent);
    remove_entry(path, expected);
}

bool dos_host_random64(uint64_t* value) {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool dos_host_file_size(const std::string& path, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

std::string dos_host_space_problem(const std::string& folder, const std::string& program,
                                   const std::string& shown) {
    ULARGE_INTEGER free_bytes = {};
    const std::string where = backslashes(absolute(folder.empty() ? "." : folder)) + "\\";
    if (!GetDiskFreeSpaceExA(where.c_str(), &free_bytes, nullptr, nullptr)) return std::string();
    if (free_bytes.QuadPart >= no_space_bytes) return std::string();
    return program + ": the file system of " + shown +
           " has no space left: DOSBox drops writes that do not fit and lets the DOS program believe they worked";
}

// DOSBox starts in the scratch folder, so the game directory goes to it by its full path.
std::string dos_host_mount_path(const std::string& folder) {
    return backslashes(absolute(folder));
}

// With -noconsole DOSBox writes its messages to stdout.txt in the folder it started in, and
// an empty stderr.txt beside it.
std::vector<std::string> dos_host_log_files(const std::string& log_file) {
    return {folder_of(log_file) + "/stdout.txt", folder_of(log_file) + "/stderr.txt"};
}

std::string dos_host_temp_folder() {
    char buffer[MAX_PATH + 1];
    const DWORD got = GetTempPathA(sizeof buffer, buffer);
    std::string folder = got > 0 && got < sizeof buffer ? std::string(buffer, got) : std::string(".");
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return forward_slashes(folder);
}

// A name with a folder as it is; else each folder of PATH in turn, the name as given and,
// when it has no extension, with ".exe". Windows starts any file: only a folder of that name
// is found but cannot be started.
std::string dos_host_find_program(const std::string& name, bool* not_executable) {
    if (not_executable != nullptr) *not_executable = false;
    if (name.find_first_of("\\/:") != std::string::npos) {
        if (is_file(name)) return name;
        if (not_executable != nullptr) *not_executable = dos_host_kind_of(name) == dos_host_kind::folder;
        return std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    const bool bare = name.find('.') == std::string::npos;
    size_t start = 0;
    while (start < folders.size()) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) continue;
        const std::string candidate = folder + "\\" + name;
        if (is_file(candidate)) return candidate;
        if (bare && is_file(candidate + ".exe")) return candidate + ".exe";
    }
    return std::string();
}

std::string dos_host_default_dosbox(std::string* looked, std::string* get) {
    *get = "get the DOSBox 0.74-3 installer from https://www.dosbox.com";
    std::vector<std::string> places;
    const std::string on_path = dos_host_find_program("dosbox.exe");
    if (!on_path.empty()) return on_path;
    char module[MAX_PATH * 4];
    const DWORD got = GetModuleFileNameA(nullptr, module, sizeof module);
    std::string beside;
    if (got > 0 && got < sizeof module) beside = backslashes(folder_of(std::string(module, got))) + "\\dosbox.exe";
    if (!beside.empty() && is_file(beside)) return beside;
    const std::string here = backslashes(absolute(".")) + "\\dosbox.exe";
    if (is_file(here)) return here;
    const char* programs = std::getenv("ProgramFiles(x86)");
    const std::string installed =
        programs != nullptr && *programs != '\0' ? std::string(programs) + "\\DOSBox-0.74-3\\DOSBox.exe" : std::string();
    if (!installed.empty() && is_file(installed)) return installed;
    *looked = "on PATH (dosbox.exe), beside zelk.exe" + (beside.empty() ? std::string() : " (" + beside + ")") +
              ", in the game directory (" + here + ")" +
              (installed.empty() ? std::string() : " or at " + installed);
    return std::string();
}

void dos_host_signals_release::operator()(dos_host_signals* held) const {
    SetConsoleCtrlHandler(record_event, FALSE);
    delete held;
    // An event that came and was not taken ends ZELK now, as it would have.
    const int event = pending_event.exchange(0);
    if (event != 0) dos_host_end_as_signal(event);
}

dos_held_signals dos_host_hold_signals() {
    dos_held_signals held(new dos_host_signals{0});
    pending_event.store(0);
    SetConsoleCtrlHandler(record_event, TRUE);
    return held;
}

int dos_host_take_signal(const dos_host_signals*) {
    return pending_event.exchange(0);
}

dos_host_clock::duration dos_host_stopped_time(const dos_host_signals*) {
    return dos_host_clock::duration::zero();
}

void dos_host_end_as_signal(int) {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(control_c_exit);
}

void dos_host_process_release::operator()(dos_host_process* process) const {
    close_process(process);
    delete process;
}

// No signal reaches a windowless DOSBox here: it always shows its splash.
bool dos_host_can_skip_splash() { return false; }

dos_process dos_host_start(const std::vector<std::string>& arguments, const std::vector<std::string>& changes,
                           const std::string& log_file, const dos_host_signals*, bool, std::string* why) {
    if (arguments.empty()) {
        *why = "no program to start";
        return dos_process();
    }
    // -noconsole: no console window, and DOSBox's messages go to stdout.txt in the folder it
    // starts in, the scratch folder, never the game directory.
    std::wstring line;
    for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + quoted(wide(argument));
    line += L" -noconsole";
    const std::wstring program = wide(arguments[0]);
    const std::wstring folder = wide(backslashes(absolute(folder_of(log_file))));
    std::wstring environment = changed_environment(changes);

    dos_process started(new dos_host_process{nullptr, nullptr});
    started->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (started->job == nullptr ||
        !SetInformationJobObject(started->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *why = dos_host_error();
        return dos_process();
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in the job, so that nothing it starts can escape it; it inherits
    // no handle of ZELK's, the job's and the lock's above all.
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &environment[0],
                        folder.c_str(), &startup, &info)) {
        *why = dos_host_error();
        return dos_process();
    }
    started->process = info.hProcess;
    if (!AssignProcessToJobObject(started->job, info.hProcess)) {
        *why = dos_host_error();
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        return dos_process();
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return started;
}

std::string dos_host_end_description(const dos_process& process) {
    if (!process || process->process == nullptr || !has_ended(*process)) return std::string();
    DWORD status = 0;
    if (!GetExitCodeProcess(process->process, &status)) return std::string();
    return "it ended with status " + std::to_string(static_cast<unsigned long>(status));
}

bool dos_host_running(dos_process* process) {
    if (!*process) return false;
    if (!has_ended(**process)) return true;
    process->reset();
    return false;
}

dos_wait_end dos_host_wait(dos_process* process, const std::string& file, dos_host_clock::time_point deadline,
                           const dos_host_signals*, int* signal_number) {
    for (;;) {
        if (!file.empty() && dos_host_exists(file)) return dos_wait_end::ready;
        if (!*process || has_ended(**process)) {
            process->reset();
            return !file.empty() && dos_host_exists(file) ? dos_wait_end::ready : dos_wait_end::exited;
        }
        const int event = pending_event.exchange(0);
        if (event != 0) {
            *signal_number = event;
            return dos_wait_end::signalled;
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - dos_host_clock::now()).count();
        if (left <= 0) return dos_wait_end::timed_out;
        WaitForSingleObject((*process)->process, static_cast<DWORD>(std::min<long long>(left, poll_milliseconds)));
    }
}

// Windows has no gentle request that a windowless DOSBox heeds: the job is ended at once.
void dos_host_terminate(const dos_process& process) {
    if (process && process->job != nullptr) TerminateJobObject(process->job, 1);
}

void dos_host_kill(dos_process* process) {
    process->reset();
}

int dos_host_write_output(const std::string& text, const dos_host_signals* held) {
    std::fflush(stdout);
    const size_t chunk = 4096;
    for (size_t done = 0; done < text.size(); done += chunk) {
        const int event = dos_host_take_signal(held);
        if (event != 0) return event;
        const size_t size = std::min(chunk, text.size() - done);
        if (std::fwrite(text.data() + done, 1, size, stdout) != size) break;
        std::fflush(stdout);
    }
    return 0;
}
