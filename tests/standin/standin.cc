// A stand-in for DeHackEd and DeuSF/DeuTex that logs each call and leaves visible effects.
//
// Installed into a scratch game directory as dehacked.exe, deusf.exe or deutex.exe.
//
// Modes, chosen by the arguments:
//   . -load P1 P2 ...    patch tool: every patch must exist (else exit 3); appends each
//                        patch's bytes, in order, to DOOMHACK.EXE in the current directory,
//                        which is first made from DOOM2.EXE or DOOM.EXE (any letter case;
//                        empty when neither is there) when it does not exist yet.
//   -join TARGET IN      WAD tool: both must exist (else exit 3); appends IN's bytes to TARGET.
//   -append TARGET       WAD tool: TARGET must exist (else exit 3); appends "APPEND\n".
//   anything else        message on stderr, exit 2.
// Arguments are host paths and are used as given.
//
// Log: every call, whatever its mode, first appends one record to the file named by the
// environment variable STANDIN_LOG (default "standin.log" in the current directory).
// A record (log_format.h) holds the program's name (argv[0] after its last '/' or '\'), then
// each argument. The file is written in binary mode.
//
// Failure injection, read from the environment:
//   STANDIN_FAIL_AT=k      the k-th call (records already in the log + 1) exits with
//                          STANDIN_FAIL_STATUS (default 1) after logging, doing no work.
//   STANDIN_FAIL_TOOL=deh|wad  count only the calls of that mode for STANDIN_FAIL_AT.
//   STANDIN_CRASH_AT=k     the k-th call (over all calls) calls std::abort() after logging.
//   STANDIN_CUT_AT=k       the k-th call, counted as STANDIN_FAIL_AT counts, does its work,
//                          then cuts its target (DOOMHACK.EXE, or the WAD) to its first 12
//                          bytes and ends 0, as a tool whose writes a full disk dropped.
//   STANDIN_OUT / STANDIN_ERR  text written to stdout / stderr on every call, after logging.
//
// Standard library only, so that the same source builds for Windows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "log_format.h"

namespace fs = std::filesystem;

namespace {

constexpr int STATUS_USAGE = 2;
constexpr int STATUS_MISSING = 3;
constexpr int STATUS_IO = 4;

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

// A positive call number from the environment, or 0 when unset or not a number.
long env_number(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return 0;
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    return (*end == '\0' && number > 0) ? number : 0;
}

std::string program_name(const char* argv0) {
    std::string name = argv0 != nullptr ? argv0 : "";
    std::string::size_type cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

enum class mode { patch, wad, bad };

mode mode_of(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "." && args[1] == "-load") return mode::patch;
    if (args.size() == 3 && args[0] == "-join") return mode::wad;
    if (args.size() == 2 && args[0] == "-append") return mode::wad;
    return mode::bad;
}

// The records already in the log, each as its arguments (the name dropped).
std::vector<std::vector<std::string>> read_log_args(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        split_log_record(line, &fields);
        if (!fields.empty()) fields.erase(fields.begin());
        records.push_back(fields);
    }
    return records;
}

bool append_record(const std::string& path, const std::string& name,
                   const std::vector<std::string>& args) {
    std::vector<std::string> fields = {name};
    fields.insert(fields.end(), args.begin(), args.end());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << log_record(fields);
    out.flush();
    return static_cast<bool>(out);
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::path(path), ec);
}

bool read_bytes(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool append_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
    out.flush();
    return static_cast<bool>(out);
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The entry of the current directory named like wanted in any letter case (the byte-wise
// smallest when there are several), or "" when none is a file.
std::string find_any_case(const std::string& wanted) {
    std::string found;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (upper(name) == wanted && is_file(name) && (found.empty() || name < found)) {
            found = name;
        }
    }
    return found;
}

int fail(const std::string& message, int status) {
    std::cerr << "standin: " << message << "\n";
    return status;
}

int run_patch(const std::vector<std::string>& args) {
    const std::vector<std::string> patches(args.begin() + 2, args.end());
    for (const std::string& patch : patches) {
        if (!is_file(patch)) return fail("patch file not found: " + patch, STATUS_MISSING);
    }
    const std::string target = "DOOMHACK.EXE";
    if (!is_file(target)) {
        std::string game = find_any_case("DOOM2.EXE");
        if (game.empty()) game = find_any_case("DOOM.EXE");
        std::string bytes;
        if (!game.empty() && !read_bytes(game, &bytes)) {
            return fail("cannot read " + game, STATUS_IO);
        }
        if (!append_bytes(target, bytes)) return fail("cannot write " + target, STATUS_IO);
    }
    for (const std::string& patch : patches) {
        std::string bytes;
        if (!read_bytes(patch, &bytes)) return fail("cannot read " + patch, STATUS_IO);
        if (!append_bytes(target, bytes)) return fail("cannot write " + target, STATUS_IO);
    }
    return 0;
}

int run_wad(const std::vector<std::string>& args) {
    const std::string& target = args[1];
    if (!is_file(target)) return fail("target WAD not found: " + target, STATUS_MISSING);
    std::string bytes = "APPEND\n";
    if (args[0] == "-join") {
        if (!is_file(args[2])) return fail("WAD file not found: " + args[2], STATUS_MISSING);
        if (!read_bytes(args[2], &bytes)) return fail("cannot read " + args[2], STATUS_IO);
    }
    if (!append_bytes(target, bytes)) return fail("cannot write " + target, STATUS_IO);
    return 0;
}

// Leaves only the first 12 bytes of a file (a WAD's header), and ends 0.
int cut_short(const std::string& target) {
    std::error_code ec;
    if (fs::file_size(target, ec) > 12 && !ec) fs::resize_file(target, 12, ec);
    if (ec) return fail("cannot cut " + target, STATUS_IO);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = program_name(argc > 0 ? argv[0] : nullptr);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string log_path = env_or("STANDIN_LOG", "standin.log");

    const std::vector<std::vector<std::string>> earlier = read_log_args(log_path);
    const mode this_mode = mode_of(args);
    if (!append_record(log_path, name, args)) return fail("cannot write log " + log_path, STATUS_IO);

    const std::string out_text = env_or("STANDIN_OUT", "");
    const std::string err_text = env_or("STANDIN_ERR", "");
    std::cout << out_text << std::flush;
    std::cerr << err_text << std::flush;

    const long call = static_cast<long>(earlier.size()) + 1;
    if (env_number("STANDIN_CRASH_AT") == call) std::abort();

    const std::string fail_tool = env_or("STANDIN_FAIL_TOOL", "");
    long counted = call;
    bool counts = true;
    if (fail_tool == "deh" || fail_tool == "wad") {
        const mode wanted = fail_tool == "deh" ? mode::patch : mode::wad;
        counts = this_mode == wanted;
        counted = 1;
        for (const std::vector<std::string>& record : earlier) {
            if (mode_of(record) == wanted) ++counted;
        }
    }
    if (counts && env_number("STANDIN_FAIL_AT") == counted) {
        return static_cast<int>(std::strtol(env_or("STANDIN_FAIL_STATUS", "1").c_str(), nullptr, 10));
    }

    const bool cut = counts && env_number("STANDIN_CUT_AT") == counted;
    switch (this_mode) {
        case mode::patch: {
            const int status = run_patch(args);
            return status == 0 && cut ? cut_short("DOOMHACK.EXE") : status;
        }
        case mode::wad: {
            const int status = run_wad(args);
            return status == 0 && cut ? cut_short(args[1]) : status;
        }
        case mode::bad: break;
    }
    std::string shown;
    for (const std::string& arg : args) shown += " [" + arg + "]";
    return fail("unexpected arguments:" + shown, STATUS_USAGE);
}
