// The command runner and the file probe.
#ifndef ZELK_FILEUTIL_H
#define ZELK_FILEUTIL_H

#include <cstddef>
#include <string>
#include <vector>

struct platform_session;

// Runs one command line; a non-zero status is reported on stdout and returned. Given the
// run's session, a DOS line may go to the DOS session the run already has.
int run_command(const char* line, platform_session* session = nullptr);
// Checks the lines of one step before the first of them runs. Gives the index of the first
// line that the service would refuse, reported (after the service's own line on stderr) as
// run_command reports the status -1, or lines.size() when every line can run.
size_t check_commands(const std::vector<std::string>& lines, platform_session* session);
bool does_file_exist(const char* name);

#endif
