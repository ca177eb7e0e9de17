// The DOS route without a real DOSBox: lines refused before DOSBox starts, fake dosboxes that
// fail or send signals, how DOSBox is started, leftovers of killed runs, and which files are
// DOS programs.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos_game.h"
#include "dosbox.h"
#include "e2e_game.h"
#include "messages.h"
#include "scratch.h"

namespace {

using contents = std::vector<std::pair<std::string, std::string>>;

// --- Whole runs that never reach a real DOSBox --------------------------------------------

TEST(DosRefusals, NamesThatAreNotDos83StopTheLineBeforeDosboxStarts) {
    struct row {
        std::string folder;
        std::vector<std::string> files;
        bool folder_refused;  // else each line's own file is
    };
    // Each kept short enough for its lines to fit in 80 characters.
    const row rows[] = {
        {"longfoldername", {"a.deh"}, true},
        {"my mod", {"a.deh", "a.wad", "b.wad"}, true},
        {"dots", {"two.dots.deh"}, false},
        {"m", {"ninechars.wad", "eightch.x.wad"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        dos_run dos(false, r.folder, r.files);
        dos.env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(dos.scratch));

        const run_result result = dos.run();

        const std::vector<std::string> patches = listed_with_extension(dos.scratch.at(r.folder), ".DEH");
        const std::vector<std::string> wads = listed_with_extension(dos.scratch.at(r.folder), ".WAD");
        // zelk quotes a path that holds a blank.
        const std::string quote = r.folder.find(' ') != std::string::npos ? "\"" : "";
        const auto refused = [&](const std::string& tool, const std::string& file) {
            return tool + ": cannot run in DOSBox: " + (r.folder_refused ? r.folder : file) +
                   " is not a DOS 8.3 name\n";
        };
        std::string out = menu_screen({r.folder}, 0);
        std::string err;
        if (!patches.empty()) {
            out += command_failed("dehacked.exe . -load " + quote + dos_path(r.folder, patches[0]) +
                                      quote + " ",
                                  -1);
            err += refused("dehacked.exe", patches[0]) + PATCH_ERROR;
        }
        if (!wads.empty()) {
            out += command_failed("deusf.exe -join zelk_dir\\ZELKMOD.WAD " + quote +
                                      dos_path(r.folder, wads[1]) + quote + "\n",
                                  -1);
            err += refused("deusf.exe", wads[1]) + JOIN_ERROR;
        }
        // The steps that failed made nothing; the other had no files.
        err += not_made_line(!patches.empty(), !wads.empty());
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, 2);  // a step failed
        EXPECT_FALSE(path_exists(dos.scratch.root + "/started"));
        EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
    }
}

TEST(DosRefusals, MissingOrFailingDosboxGivesMinusOneWithOneClearLine) {
    struct row {
        const char* name;
        std::string dosbox;  // ZELK_DOSBOX; a name without '/' is looked up on PATH
        std::string fake;    // body of a fake dosbox put in bin/ under that name, if any
        std::string err;     // before the merge's own lines
    };
    const row rows[] = {
        {"none on PATH", "", "", "dehacked.exe: cannot run in DOSBox: DOSBox was not found on PATH (Debian package dosbox)\n"},
        {"ZELK_DOSBOX names no file", "/nonexistent/dosbox", "",
         "dehacked.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox "
         "(Debian package dosbox)\n"},
        {"ZELK_DOSBOX names no program on PATH", "nosuchbox", "",
         "dehacked.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=nosuchbox (Debian package dosbox)\n"},
        // A DOSBox that gives no errorlevel back: what it said is shown.
        {"dosbox on PATH fails", "", "echo 'dosbox: cannot start'; echo 'video failed' >&2; exit 1",
         "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said:\n"
         "dosbox: cannot start\nvideo failed\nThen it ended with status 1.\n"},
        {"ZELK_DOSBOX found on PATH fails", "fakebox", "echo 'no status'",
         "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said:\nno status\n"
         "Then it ended with status 0.\n"},
        // What DOSBox said is shown, not obeyed, and a few kilobytes of it at most.
        {"dosbox says escapes", "", "printf 'one\\r\\n\\033]0;title\\007\\033[2Jtwo\\tthree\\n'; exit 1",
         "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said:\n"
         "one\n?]0;title??[2Jtwo\tthree\nThen it ended with status 1.\n"},
        {"dosbox says megabytes without a newline", "", "i=0; while [ $i -lt 3000 ]; do printf '%01000d' 0; i=$((i+1)); done; exit 1",
         "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said:\n" +
             std::string(4096, '0') + "\nThen it ended with status 1.\n"},
        {"dosbox says nothing", "", "exit 1",
         "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said nothing and it ended with status 1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_run dos(false, "m", {"p.deh"});
        if (!r.fake.empty()) put_fake_dosbox(dos.scratch, r.dosbox.empty() ? "dosbox" : r.dosbox, r.fake + "\n");
        dos.env.emplace_back("ZELK_DOSBOX", r.dosbox);
        dos.env.emplace_back("PATH", dos.scratch.root + "/bin");

        const run_result result = dos.run();

        EXPECT_EQ(result.out,
                  menu_screen({"m"}, 0) +
                      command_failed("dehacked.exe . -load " + dos_path("m", "p.deh") + " ", -1));
        EXPECT_EQ(result.err, r.err + PATCH_ERROR + not_made_line(true, false));
        EXPECT_EQ(result.status, 2);  // a step failed
        EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
    }
}

// Signals that reach zelk while DOSBox runs: a fake dosbox sends one to zelk, its parent,
// and then waits; a stubborn one ignores SIGTERM as well.
TEST(DosSignalRelay, EndDosboxThenZelkAsTheSignalWould) {
    struct row {
        int signal_number;
        bool stubborn;
    };
    const row rows[] = {{SIGINT, false},  {SIGTERM, false},   {SIGHUP, false},  {SIGINT, true},
                        {SIGQUIT, false}, {SIGUSR1, false},   {SIGUSR2, false}, {SIGALRM, false},
                        {SIGPIPE, false}, {SIGVTALRM, false}, {SIGXFSZ, false}, {SIGRTMIN + 2, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.signal_number) + (r.stubborn ? " stubborn" : ""));
        dos_run dos(false, "m", {"p.deh"});
        const std::string pid_file = dos.scratch.root + "/fake.pid";
        dos.env.emplace_back("ZELK_DOSBOX",
                             put_fake_dosbox(dos.scratch, "dosbox",
                                             std::string(r.stubborn ? "trap '' TERM\n" : "") + "echo $$ > '" +
                                             pid_file + "'\nkill -" + std::to_string(r.signal_number) +
                                             " $PPID\nwhile :; do sleep 1; done\n"));

        const run_result result = dos.run();

        EXPECT_EQ(result.signal, r.signal_number);
        EXPECT_EQ(result.out, menu_screen({"m"}, 0));
        EXPECT_EQ(result.err, "");
        const std::optional<std::string> pid = read_file(pid_file);
        ASSERT_TRUE(pid.has_value());
        EXPECT_EQ(kill(std::stoi(*pid), 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(list_dir(dos.scratch.at("zelk_dir")), std::vector<std::string>{".zelk-lock"});
        EXPECT_EQ(left_in_home_and_tmp(dos.scratch), std::vector<std::string>{});
    }
}


// Everything known before a step is checked before its first line, the copy included: an
// earlier merged WAD stays as it was.
TEST(DosRefusals, RefusalBeforeTheCopyKeepsTheEarlierMergedWad) {
    struct row {
        const char* what;
        std::string folder;
        std::vector<std::string> files;
        env_list env;
        std::string err;  // the refusal line
        bool dosbox_fails = false;  // a dosbox that says why and exits before running a line
    };
    const row rows[] = {
        {"a later WAD is no 8.3 name", "m", {"a.wad", "ninechars.wad"}, {},
         "deusf.exe: cannot run in DOSBox: ninechars.wad is not a DOS 8.3 name\n"},
        {"a later WAD is a device", "m", {"a.wad", "aux.wad"}, {},
         "deusf.exe: cannot run in DOSBox: aux.wad is the name of a DOS device, which DOS opens instead of a file\n"},
        {"no DOSBox", "m", {"a.wad", "b.wad"}, {{"ZELK_DOSBOX", "/nonexistent/dosbox"}},
         "deusf.exe: cannot run in DOSBox: DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox (Debian package dosbox)\n"},
        {"a bad time limit", "m", {"a.wad", "b.wad"}, {{"ZELK_DOS_TIMEOUT", "soon"}},
         "deusf.exe: cannot run in DOSBox: ZELK_DOS_TIMEOUT=soon is not a whole number of seconds\n"},
        {"a bad session kind", "m", {"a.wad", "b.wad"}, {{"ZELK_DOS_SESSION", "step"}},
         "deusf.exe: cannot run in DOSBox: ZELK_DOS_SESSION=step is neither line (one DOSBox a line) nor run (one DOSBox a run)\n"},
        {"a DOSBox that fails", "m", {"a.wad", "b.wad"}, {},
         "DOSBox ended before its batch loop took a command, so deusf.exe never ran; DOSBox said:\n"
         "Exit to error: Could not initialize video\nThen it ended with status 1.\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dos_run dos(false, r.folder, r.files);
        make_dir(dos.scratch.at("zelk_dir"));
        write_file(dos.scratch.at("zelk_dir/ZELKMOD.WAD"), "GOOD\n");
        if (r.dosbox_fails) {
            dos.env.emplace_back("ZELK_DOSBOX", put_fake_dosbox(dos.scratch, "dosbox",
                                                            "echo 'Exit to error: Could not initialize video'\nexit 1\n"));
        } else if (r.env.empty() || r.env[0].first != "ZELK_DOSBOX") {
            dos.env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(dos.scratch));
        }
        for (const auto& pair : r.env) dos.env.push_back(pair);

        const run_result result = dos.run();

        const std::vector<std::string> wads = listed_with_extension(dos.scratch.at(r.folder), ".WAD");
        EXPECT_EQ(result.err, r.err + JOIN_ERROR + not_made_line(false, true));
        EXPECT_EQ(result.out, menu_screen({r.folder}, 0) +
                                  command_failed("deusf.exe -join zelk_dir\\ZELKMOD.WAD " +
                                                     dos_path(r.folder, wads[1]) + "\n",
                                                 -1));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(read_file(dos.scratch.at("zelk_dir/ZELKMOD.WAD")), "GOOD\n");
        EXPECT_FALSE(path_exists(dos.scratch.root + "/started"));
        EXPECT_EQ(scratch_folders_in(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
    }
}

// A mod folder named like a device, in create mode: the output name, the first path on the
// join line, is one too.
TEST(DosRefusals, DeviceNamedModFolderInCreateMode) {
    dos_run dos(false, "aux", {"p.deh", "a.wad", "b.wad"});
    dos.env.emplace_back("ZELK_DOSBOX", put_noting_dosbox(dos.scratch));
    const run_result result = dos.run({"-c"});
    const std::string device = " is the name of a DOS device, which DOS opens instead of a file\n";
    EXPECT_EQ(result.err, "dehacked.exe: cannot run in DOSBox: aux" + device + PATCH_ERROR +
                              "deusf.exe: cannot run in DOSBox: aux.WAD" + device + JOIN_ERROR);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(path_exists(dos.scratch.root + "/started"));
    EXPECT_EQ(list_dir(dos.scratch.at("zelk_dir")), std::vector<std::string>{});
}

// --- DOS lines run in this process, with a fake dosbox or none ---------------------------

using DosboxChecks = dosbox_lines;

// Names on a DOS line that DOS would take for something else, or cannot name, and the
// settings a DOS line needs: each refused by the check and by the run alike, with -1 and one
// line, before DOSBox starts.
TEST_F(DosboxChecks, LinesThatCannotReachDosStartNothing) {
    setenv("ZELK_DOSBOX", put_fake_dosbox(scratch_, "dosbox", "touch '" + scratch_.root + "/started'\n").c_str(), 1);
    put_dos_game(scratch_, false, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    make_dir(scratch_.at("longfoldername"));
    write_file(scratch_.at("readme.txt"), DOS_STUB);
    write_file(scratch_.at("exit.com"), DOS_STUB);
    write_file(scratch_.at("longprogram.exe"), DOS_STUB);
    write_file(scratch_.at("m/a+b.deh"), "x\n");
    for (const std::string twin : {"twin", "TWIN"}) {
        make_dir(scratch_.at(twin));
        write_file(scratch_.at(twin + "/a.deh"), twin + "\n");
    }
    // Devices of DOSBox, as files and as folders, in any case and with any extension.
    for (const std::string device : {"nul.deh", "Con.wad", "aux", "PRN.txt", "com1.deh", "com2", "lpt1.wad",
                                     "emmxxxx0.deh", "mscd001.wad"}) {
        write_file(scratch_.at("m/" + device), "x\n");
    }
    make_dir(scratch_.at("lpt1"));
    // A real name that is also DOSBox's alias of a long one beside it.
    make_dir(scratch_.at("modxyz~1"));
    make_dir(scratch_.at("modxyzlongname"));
    write_file(scratch_.at("m/plain~1.wad"), "x\n");
    write_file(scratch_.at("m/plainlong.wad"), "x\n");
    const std::string good = "dehacked.exe . -load C:\\m\\A.DEH ";
    struct row {
        std::string line;
        std::string err;
        std::vector<std::pair<std::string, std::string>> env = {};
    };
    const std::string refused = "dehacked.exe: cannot run in DOSBox: ";
    const std::string device = " is the name of a DOS device, which DOS opens instead of a file\n";
    const row rows[] = {
        {"dehacked.exe . -load C:\\LONGFOLDERNAME\\A.DEH", refused + "longfoldername is not a DOS 8.3 name\n"},
        {"dehacked.exe . -load C:\\M\\A+B.DEH", refused + "a+b.deh is not a DOS 8.3 name\n"},
        {"dehacked.exe . -load \\twin\\A.DEH", refused + "TWIN and twin are one name to DOS, which ignores letter case\n"},
        {"dehacked.exe . -load C:\\M\\NUL.DEH", refused + "nul.deh" + device},
        {"dehacked.exe . -load C:\\M\\CON.WAD", refused + "Con.wad" + device},
        {"dehacked.exe . -load C:\\M\\AUX", refused + "aux" + device},
        {"dehacked.exe . -load m\\prn.txt", refused + "PRN.txt" + device},
        {"dehacked.exe . -load C:\\M\\COM1.DEH C:\\M\\COM2", refused + "com1.deh" + device},
        {"dehacked.exe . -load C:\\M\\LPT1.WAD", refused + "lpt1.wad" + device},
        {"dehacked.exe . -load C:\\LPT1\\A.WAD", refused + "lpt1" + device},
        {"dehacked.exe . -load C:\\M\\EMMXXXX0.DEH", refused + "emmxxxx0.deh" + device},
        {"dehacked.exe . -load C:\\M\\MSCD001.WAD", refused + "mscd001.wad" + device},
        // Named as a new file (an output name) too.
        {"dehacked.exe -join zelk_dir\\aux.WAD C:\\M\\A.DEH", refused + "aux.WAD" + device},
        {"dehacked.exe . -load C:\\MODXYZ~1\\A.DEH", refused + "modxyz~1 may be the name DOSBox gives modxyzlongname in the same folder\n"},
        {"dehacked.exe . -load C:\\M\\PLAIN~1.WAD", refused + "plain~1.wad may be the name DOSBox gives plainlong.wad in the same folder\n"},
        {"dehacked.exe . -load D:\\M\\A.DEH", refused + "D:\\M\\A.DEH names drive D:, but the game directory, drive C:, is the only drive a line can name\n"},
        {"dehacked.exe . -load ..\\A.DEH", refused + "..\\A.DEH lies outside the game directory, drive C:\n"},
        {"dehacked.exe . -load m\\A.DEH>D:\\X", refused + "the line holds a character that DOS's shell reads itself\n"},
        {"dehacked.exe %PATH%", refused + "the line holds a character that DOS's shell reads itself\n"},
        {"readme.txt", "readme.txt: cannot run in DOSBox: DOS starts only .EXE and .COM files, not readme.txt\n"},
        {"EXIT.COM", "EXIT.COM: cannot run in DOSBox: DOS's shell would run its own command EXIT\n"},
        {"longprogram.exe", "longprogram.exe: cannot run in DOSBox: longprogram.exe is not a DOS 8.3 name\n"},
        {"nosuch.exe", "nosuch.exe: cannot start program: No such file or directory\n"},
        {good, refused + "ZELK_DOS_TIMEOUT=0 is outside the range of 1 to 86400 seconds (one day)\n",
         {{"ZELK_DOS_TIMEOUT", "0"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=86401 is outside the range of 1 to 86400 seconds (one day)\n",
         {{"ZELK_DOS_TIMEOUT", "86401"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=12345678901234567890 is outside the range of 1 to 86400 seconds (one day)\n",
         {{"ZELK_DOS_TIMEOUT", "12345678901234567890"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=-5 is outside the range of 1 to 86400 seconds (one day)\n",
         {{"ZELK_DOS_TIMEOUT", "-5"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=10s is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "10s"}}},
        {good, refused + "ZELK_DOS_TIMEOUT=+5 is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "+5"}}},
        // A control character in the value is shown, not sent to the terminal.
        {good, refused + "ZELK_DOS_TIMEOUT=?[2J is not a whole number of seconds\n", {{"ZELK_DOS_TIMEOUT", "\x1b[2J"}}},
        {good, refused + "ZELK_DOS_SESSION=step is neither line (one DOSBox a line) nor run (one DOSBox a run)\n",
         {{"ZELK_DOS_SESSION", "step"}}},
        {good, refused + "DOSBox was not found at ZELK_DOSBOX=/nonexistent/dosbox (Debian package dosbox)\n",
         {{"ZELK_DOSBOX", "/nonexistent/dosbox"}}},
        {good, refused + "ZELK_DOSBOX=" + scratch_.at("readme.txt") +
                   " is not executable: give it execute permission, or name DOSBox itself\n",
         {{"ZELK_DOSBOX", scratch_.at("readme.txt")}}},
        {good, refused + "ZELK_DOSBOX=" + scratch_.at("m") + " is not a program but a folder\n",
         {{"ZELK_DOSBOX", scratch_.at("m")}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<std::pair<std::string, std::optional<std::string>>> before;
        for (const auto& pair : r.env) {
            const char* value = getenv(pair.first.c_str());
            before.emplace_back(pair.first, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            setenv(pair.first.c_str(), pair.second.c_str(), 1);
        }
        const outcome checked = check(r.line);
        const outcome o = run(r.line);
        for (const auto& pair : before) {
            if (pair.second.has_value()) setenv(pair.first.c_str(), pair.second->c_str(), 1);
            else unsetenv(pair.first.c_str());
        }
        EXPECT_EQ(checked.status, -1);
        EXPECT_EQ(checked.output.err, r.err);
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.output.out, "");
        EXPECT_EQ(o.output.err, r.err);
        EXPECT_FALSE(path_exists(scratch_.root + "/started"));
    }
    // Names that DOSBox leaves to be plain files pass.
    for (const std::string plain : {"com3.deh", "lpt2.wad", "clock$.deh", "nullx.deh"}) {
        write_file(scratch_.at("m/" + plain), "x\n");
        EXPECT_EQ(check("dehacked.exe . -load C:\\M\\" + upper_case(plain)).status, 0) << plain;
    }
    dosbox_end_session(&session_);
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

// How DOSBox is started, as a fake one sees it: headless, in the game directory, HOME and its
// configuration in the scratch folder inside the output folder, in a process group of its
// own, reading nothing. It gives no result, so the line fails with what it said.
TEST_F(DosboxChecks, DosboxStartsHeadlessWithShortPathsInAGroupOfItsOwn) {
    put_dos_game(scratch_, false, "m", {"a.deh"});
    make_dir(scratch_.at("zelk_dir"));
    const std::string seen = scratch_.root + "/seen";
    setenv("ZELK_DOSBOX",
           put_fake_dosbox(scratch_, "dosbox",
                           "d=$(dirname \"$2\")\n"
                           "{ echo \"$#:$1:$2\"; echo \"$HOME\"; pwd\n"
                           "  echo \"$SDL_VIDEODRIVER $SDL_AUDIODRIVER\"\n"
                           "  echo \"$(cut -d' ' -f5 /proc/$$/stat) $$ $(readlink /proc/$$/fd/0)\"\n"
                           "  (cd \"$d\" && LC_ALL=C ls); } > '" + seen + "'\n"
                           "cp \"$2\" \"$d/LOOP.BAT\" \"$d/ZELKRC.COM\" '" + scratch_.root + "/'\n"
                           "for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22; do echo \"said $n\"; done\n")
               .c_str(),
           1);

    const outcome o = run("dehacked.exe . -load C:\\M\\A.DEH");

    EXPECT_EQ(o.status, -1);
    std::string last20;
    for (int n = 3; n <= 22; ++n) last20 += "said " + std::to_string(n) + "\n";
    EXPECT_EQ(o.output.err, "DOSBox ended before its batch loop took a command, so dehacked.exe never ran; DOSBox said:\n" + last20 +
                                "Then it ended with status 0.\n");
    std::vector<std::string> lines;
    {
        const std::string text = read_file(seen).value_or("");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    ASSERT_EQ(lines.size(), 17u) << read_file(seen).value_or("");
    EXPECT_EQ(lines[0].rfind("2:-conf:zelk_dir/.zelk-dos-", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "/dosbox.conf");
    const std::string folder = lines[0].substr(8, lines[0].size() - 8 - 12);
    EXPECT_EQ(lines[1], folder);  // HOME is the scratch folder
    EXPECT_EQ(lines[2], real_path(scratch_.game));
    EXPECT_EQ(lines[3], "dummy dummy");
    const size_t blank = lines[4].find(' ');
    EXPECT_EQ(lines[4].substr(0, blank), lines[4].substr(blank + 1, lines[4].rfind(' ') - blank - 1));
    EXPECT_EQ(lines[4].substr(lines[4].rfind(' ') + 1), "/dev/null");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"CMD", "FLUSHER.COM", "LADDER.BAT", "LOOP.BAT", "OUT", "PICK", "TMP", "ZELK0.COM", "ZELKEL.COM",
                                        "ZELKRC.COM", "dosbox.conf", "dosbox.log"}));

    const std::string config = read_file(scratch_.root + "/dosbox.conf").value_or("");
    EXPECT_NE(config.find("\nmount c .\nmount d \"" + folder + "\"\nCALL D:\\LOOP.BAT\nexit\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\npriority=normal,normal\n"), std::string::npos) << config;
    EXPECT_EQ(read_file(scratch_.root + "/ZELKRC.COM"), std::string("\xb8\xff\x4c\xcd\x21", 5));
    const std::string loop = read_file(scratch_.root + "/LOOP.BAT").value_or("");
    // DOS wants CRLF: no LF stands alone.
    for (size_t at = loop.find('\n'); at != std::string::npos; at = loop.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && loop[at - 1] == '\r') << "at byte " << at;
    }
    EXPECT_FALSE(dosbox_is_started(&session_));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch_), std::vector<std::string>{});
}

// A killed run's scratch folder goes at the next run's start-up; only names of that form.
TEST(DosLeftovers, ScratchFoldersOfKilledRunsAreRemoved) {
    scratch_dir scratch;
    const std::string out = scratch.at("zelk_dir");
    make_dir(out);
    make_dir(out + "/.zelk-dos-Ab12Cd");
    write_file(out + "/.zelk-dos-Ab12Cd/dosbox.conf", "x");
    make_dir(out + "/.zelk-dos-Ab12Cd/CMD");
    make_dir(out + "/.zelk-dos-toolong1");
    write_file(out + "/zelk-dos-Ab12Cd", "x");
    write_file(out + "/ZELKMOD.WAD", "x");
    dosbox_remove_leftovers(out);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{".zelk-dos-toolong1", "ZELKMOD.WAD", "zelk-dos-Ab12Cd"}));
}

// The host's file calls the session's checks rest on: a placed file never replaces one,
// a read from an offset is bounded, and tokens differ.
TEST(DosHost, PlacesWithoutReplacingReadsInBoundedPiecesAndGivesFreshTokens) {
    scratch_dir scratch;
    const std::string a = scratch.at("A.BAT");
    const std::string b = scratch.at("B.BAT");
    const std::string c = scratch.at("C.BAT");
    write_file(a, "mine");
    write_file(b, "planted");
    EXPECT_FALSE(dos_host_place_new(a, b));
    EXPECT_EQ(read_file(a), std::string("mine"));
    EXPECT_EQ(read_file(b), std::string("planted"));
    EXPECT_TRUE(dos_host_place_new(a, c));
    EXPECT_FALSE(path_exists(a));
    EXPECT_EQ(read_file(c), std::string("mine"));

    write_file(a, "0123456789");
    std::string bytes;
    const struct {
        uint64_t offset;
        size_t most;
        std::string got;
    } reads[] = {{0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {20, 4, ""}, {3, 0, ""}};
    for (const auto& r : reads) {
        EXPECT_TRUE(dos_host_read_from(a, r.offset, r.most, &bytes)) << r.offset;
        EXPECT_EQ(bytes, r.got) << r.offset;
    }
    EXPECT_FALSE(dos_host_read_from(scratch.at("missing"), 0, 4, &bytes));
    uint64_t size = 0;
    EXPECT_TRUE(dos_host_file_size(a, &size));
    EXPECT_EQ(size, 10u);

    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_TRUE(dos_host_random64(&first));
    ASSERT_TRUE(dos_host_random64(&second));
    EXPECT_NE(first, second);
}

// An MZ header whose e_lfanew (the 32-bit little-endian number at 0x3C) is at, and whose
// file holds signature there.
std::string mz_with_header_at(uint32_t at, const std::string& signature) {
    std::string bytes = "MZ";
    bytes.resize(0x3C, '\0');
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((at >> (8 * i)) & 0xFF);
    if (bytes.size() < at) bytes.resize(at, '\0');
    return bytes + signature;
}

TEST(DosPrograms, AreTheFilesNeitherEmptyNorElfNorScriptsNorWindowsPrograms) {
    scratch_dir scratch;
    struct row {
        const char* name;
        std::string bytes;
        bool dos;
    };
    const row rows[] = {
        // A PE header makes an MZ file a Windows program, wherever e_lfanew puts it.
        {"pe.exe", mz_with_header_at(0x80, std::string("PE\0\0", 4)), false},
        {"farpe.exe", mz_with_header_at(0x10000, std::string("PE\0\0", 4) + "rest"), false},
        // Anything else there leaves it a DOS program: a 16-bit NE header, a PE signature cut
        // short, e_lfanew past the end or cut short itself.
        {"ne.exe", mz_with_header_at(0x80, "NE\x05\x0a"), true},
        {"cutpe.exe", mz_with_header_at(0x80, "PE"), true},
        {"past.exe", mz_with_header_at(0x80, ""), true},
        {"short.exe", std::string("MZ") + std::string(0x3C, '\0') + "\x40", true},
        {"exe.exe", "MZ\x90\x00", true},
        {"old.exe", "ZM", true},
        {"com.com", std::string("\xb4\x4c\xcd\x21", 4), true},
        {"text.exe", "just some text\n", true},
        {"one.com", "M", true},
        {"empty.com", "", false},
        {"elf.exe", "\x7f" "ELF\x02\x01", false},
        {"script.exe", "#!/bin/sh\nexit 0\n", false},
    };
    for (const row& r : rows) {
        write_file(scratch.at(r.name), r.bytes);
        EXPECT_EQ(dosbox_is_dos_program(scratch.at(r.name).c_str()), r.dos) << r.name;
    }
    EXPECT_FALSE(dosbox_is_dos_program(scratch.at("missing.exe").c_str()));
    ASSERT_EQ(mkfifo(scratch.at("fifo.exe").c_str(), 0644), 0);
    EXPECT_FALSE(dosbox_is_dos_program(scratch.at("fifo.exe").c_str()));
    EXPECT_FALSE(dosbox_is_dos_program(STANDIN_BINARY));
}

}  // namespace
