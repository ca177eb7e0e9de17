// Tests of the command runner and the file probe, run in a scratch game folder with small
// shell scripts standing in for programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture.h"
#include "fileutil.h"
#include "scratch.h"

namespace {

// A scratch game folder that the test process works in, left again afterwards.
using Runner = in_scratch_game;

void put_script(const scratch_dir& scratch, const std::string& name, const std::string& body) {
    write_file(scratch.at(name), "#!/bin/sh\n" + body);
    set_mode(scratch.at(name), 0755);
}

TEST_F(Runner, StatusAndFailureLine) {
    put_script(scratch_, "ok.exe", "exit 0\n");
    put_script(scratch_, "one.exe", "exit 1\n");
    put_script(scratch_, "three.exe", "exit 3\n");
    struct row {
        const char* line;
        int status;
        std::string out;
    };
    const row rows[] = {
        {"ok.exe", 0, ""},
        {"ok.exe . -load a b ", 0, ""},
        {"ok.exe -append zelk_dir\\X.WAD\n", 0, ""},
        {"three.exe", 3, "Error: Command three.exe failed with error code 3.\n"},
        // A batch line ends in a blank, and its message stays on one line.
        {"one.exe . -load C:\\M\\A.DEH ",
         1, "Error: Command one.exe . -load C:\\M\\A.DEH  failed with error code 1.\n"},
        // A line ending in a newline keeps it inside the message.
        {"one.exe -join zelk_dir\\X.WAD a\n", 1,
         "Error: Command one.exe -join zelk_dir\\X.WAD a\n failed with error code 1.\n"},
        {"copy a b\n", 1, "Error: Command copy a b\n failed with error code 1.\n"},
        // A program that cannot be started at all.
        {"missing.exe x\n", -1, "Error: Command missing.exe x\n failed with error code -1.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("line \"") + r.line + "\"");
        const stream_capture out = begin_capture(stdout);
        const stream_capture err = begin_capture(stderr);
        const int status = run_command(r.line);
        const std::string err_text = end_capture(err);
        EXPECT_EQ(end_capture(out), r.out);
        EXPECT_EQ(status, r.status);
        // The interpreter may explain a failure on stderr; the runner's own line never goes there.
        EXPECT_EQ(err_text.find("Error: Command"), std::string::npos) << err_text;
        if (r.status == 0) {
            EXPECT_EQ(err_text, "");
        }
    }
}

TEST_F(Runner, WaitsForTheCommandAndKeepsOutputInOrder) {
    // The program's own output must follow what was written before it ran, and the failure
    // line must follow the program's output; the file shows the program had ended.
    put_script(scratch_, "slow.exe", "sleep 0.3\necho from the tool\ntouch done.txt\nexit 2\n");
    const stream_capture out = begin_capture(stdout);
    std::printf("before\n");
    const int status = run_command("slow.exe");
    const bool done = path_exists(scratch_.at("done.txt"));
    EXPECT_EQ(end_capture(out),
              "before\nfrom the tool\nError: Command slow.exe failed with error code 2.\n");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(done);
}

TEST_F(Runner, ExistenceProbe) {
    make_dir(scratch_.at("deusf.exe"));
    write_file(scratch_.at("locked.wad"), "no permission bits at all");
    set_mode(scratch_.at("locked.wad"), 0);
    write_file(scratch_.at(".hidden.deh"), "h");
    make_dir(scratch_.at("Sub"));
    write_file(scratch_.at("Sub/Game.Wad"), "w");
    write_file(scratch_.at("doom2.exe"), "e");
    struct row {
        const char* name;
        bool exists;
    };
    const row rows[] = {
        {"deusf.exe", true},         // a folder counts
        {"locked.wad", true},        // whatever its permission bits
        {".hidden.deh", true},
        {"DOOM2.EXE", true},         // another letter case
        {"Doom2.Exe", true},
        {"doom2.exe", true},
        {"Sub\\Game.Wad", true},
        {"SUB\\GAME.WAD", true},
        {"sub", true},
        {"Sub\\Missing.wad", false},
        {"Nodir\\Game.Wad", false},  // the folder part does not exist
        {"missing.exe", false},
        {"doom2.exe\\x", false},     // a file is no folder
    };
    for (const row& r : rows) {
        EXPECT_EQ(does_file_exist(r.name), r.exists) << "name \"" << r.name << "\"";
    }
    // An absolute name works too.
    EXPECT_TRUE(does_file_exist((scratch_.game + "/doom2.exe").c_str()));
    EXPECT_FALSE(does_file_exist((scratch_.root + "/nothing/doom2.exe").c_str()));
}

}  // namespace
