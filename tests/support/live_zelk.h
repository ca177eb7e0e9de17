// A zelk run started in the background, so that a test can act while it waits at the menu.
#ifndef ZELK_TESTS_LIVE_ZELK_H
#define ZELK_TESTS_LIVE_ZELK_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "scratch.h"

// The running zelk and the ends of its three pipes (-1 once closed); result gathers what
// it wrote and, after finish_live, its status.
struct live_zelk {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    run_result result;
};

// Starts zelk in the game directory with STANDIN_LOG set and no other STANDIN_* variable.
bool start_live(live_zelk* run, const scratch_dir& scratch, const std::vector<std::string>& args);

// Reads both streams until stdout holds text (true) or both have ended (false); 20 s at most.
bool read_live(live_zelk* run, const std::string& text);

// Gives zelk its answer, reads what is left and waits for its end.
run_result finish_live(live_zelk* run, const std::string& input);

#endif
