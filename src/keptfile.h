// What a merge step keeps of an earlier run while it works, and the test of a whole WAD.
#ifndef ZELK_KEPTFILE_H
#define ZELK_KEPTFILE_H

#include <string>

// The name an earlier file has while a step works: beside it, the file's name and this.
constexpr const char* KEPT_SUFFIX = ".zelk-earlier";

// A file that a step's lines write, as it stood before the step's first line.
struct kept_file {
    std::string dos;         // its DOS name, as the step's lines give it
    std::string host;        // the file's host path, as the step's lines reach it
    std::string aside;       // its host path while the step works
    bool was_there = false;  // a file (or link) lay there when the step began
    bool kept = false;       // and it was moved aside
};

// Before a step's first line: the file that dos_name names moves aside, so that the step
// starts as if it had never been made. A folder stays where it is. With only_writable, so
// does a file its owner made read-only: the copy refuses to replace it, as it always has.
// A kept file that a killed run left aside is put back first: it is the last good one.
// False, with *why, when a file that was to move could not.
bool keep_aside(const char* dos_name, bool only_writable, kept_file* file, std::string* why);
// After a failed step: what the step left under the name goes, and the kept file is put
// back as it was. False when it could not be put back (it then stays aside, and the next
// step that writes that name puts it back).
bool put_back(const kept_file& file);
// After a step that succeeded: the kept file goes.
void let_go(const kept_file& file);

// Whether the file that dos_name names is a whole WAD: "PWAD" or "IWAD", a lump count and a
// directory that lies inside the file. False when it cannot be read.
bool is_whole_wad(const char* dos_name);

#endif
