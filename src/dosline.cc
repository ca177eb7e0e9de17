// The one line classifier and the check of a step's lines, the same on every host.
#include "dosline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dosbox-host.h"
#include "dosname.h"

namespace {

void report(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

// The host path of a program of the game directory as a line names it, from the current
// folder; empty when there is no such entry.
std::string program_path(const std::string& program) {
    const std::string host = dos_host_resolve(program);
    if (host.empty() || dos_host_kind_of(host) == dos_host_kind::none) return std::string();
    return "./" + host;
}

}  // namespace

line_plan classify_line(const char* line) {
    line_plan plan;
    if (line == nullptr) {
        plan.why = "command: empty command line";
        return plan;
    }
    if (std::strlen(line) > DOS_LINE_LIMIT) {
        plan.why = "command: line longer than 80 characters";
        return plan;
    }
    plan.words = dos_split_line(line);
    if (plan.words.empty()) {
        plan.why = "command: empty command line";
        return plan;
    }
    const std::string& program = plan.words[0];
    if (dos_same_text_ignoring_case(program, "copy")) {
        plan.kind = line_kind::copy;
        return plan;
    }
    if (dos_same_text_ignoring_case(program, "cls")) {
        plan.kind = line_kind::cls;
        return plan;
    }
    if (program.find_first_of("\\/") != std::string::npos) {
        plan.why = program + ": cannot run a program outside the current directory";
        return plan;
    }
    plan.program_path = program_path(program);
    if (plan.program_path.empty()) {
        plan.why = program + ": cannot start program: " + std::strerror(ENOENT);
        return plan;
    }
    plan.kind = dosbox_is_dos_program(plan.program_path.c_str()) ? line_kind::dos : line_kind::native;
    // The host takes a folder for a program only to fail; say so plainly before trying.
    if (plan.kind == line_kind::native && dos_host_kind_of(plan.program_path) == dos_host_kind::folder) {
        plan.why = program + ": cannot start program: " + std::strerror(EISDIR);
    }
    return plan;
}

bool dosline_program_is_dos(const std::string& program) {
    const std::string path = program_path(program);
    return !path.empty() && dosbox_is_dos_program(path.c_str());
}

size_t dosline_check_lines(dosbox_session* session, const std::vector<std::string>& lines) {
    size_t first_dos = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only a line that starts a DOS program of the game directory has more to be
        // checked now than when it runs; the rest is found when its turn comes, in the
        // state the step's lines before it leave.
        if (classify_line(lines[i].c_str()).kind != line_kind::dos) continue;
        std::string why;
        if (!dosbox_check_line(session, lines[i], &why)) {
            report(why);
            return i;
        }
        if (first_dos == lines.size()) first_dos = i;
    }
    // DOSBox itself is tried before the step's first line too, which may replace a file.
    std::string why;
    if (first_dos < lines.size() && !dosbox_ready_session(session, lines[first_dos], &why)) {
        report(why);
        return first_dos;
    }
    return lines.size();
}
