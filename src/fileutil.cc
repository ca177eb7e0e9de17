// The command runner and the file probe.
#include "fileutil.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace {

void report_command_status(const char* line, int status) {
    if (status == 0) return;
    std::printf("Error: Command %s failed with error code %d.\n", line, status);
    // The step's own messages follow on stderr: a shared pipe must show them after this.
    std::fflush(stdout);
}

}  // namespace

int run_command(const char* line, platform_session* session) {
    const int status = platform_run(line, session);
    report_command_status(line, status);
    return status;
}

size_t check_commands(const std::vector<std::string>& lines, platform_session* session) {
    const size_t refused = platform_check_lines(session, lines);
    if (refused < lines.size()) report_command_status(lines[refused].c_str(), -1);
    return refused;
}

bool does_file_exist(const char* name) { return name != nullptr && platform_exists(name); }
