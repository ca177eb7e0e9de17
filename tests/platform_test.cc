// Tests of the POSIX platform layer: DOS name rules, folders, and the command interpreter.
#include "platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "e2e_game.h"
#include "scratch.h"

namespace {

// Records its arguments, one per line, into args.txt in the current directory.
const char* const recorder_script =
    "#!/bin/sh\n"
    ": > args.txt\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> args.txt; done\n";

// The entries of a folder exactly as readdir yields them.
std::vector<std::string> raw_listing(const std::string& path) {
    // A folder that cannot be opened gives an empty list. An open folder lists at least "." and
    // "..", so an empty result still tells a failure from an empty folder.
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// Drops the two dot entries by exact match, so names such as ".hidden" or ".zelk-lock" stay and a
// forgotten temporary still shows. The readdir order is kept; a test that compares with a fixed
// list of several names has to sort first.
std::vector<std::string> without_dots(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name != "." && name != "..") kept.push_back(name);
    }
    return kept;
}

// Lists a folder through the platform layer, to be set against raw_listing. A failed open gives a
// marker entry instead of an empty list, so it cannot pass for a folder that holds nothing.
std::vector<std::string> platform_listing(const char* name) {
    std::vector<std::string> names;
    platform_dir* dir = platform_open_dir(name);
    if (dir == nullptr) return {"<cannot open>"};
    std::string entry;
    while (platform_read_dir(dir, &entry)) names.push_back(entry);
    platform_close_dir(dir);
    return names;
}

// Every file and folder under path with contents and permission bits, to see that a
// failed command changed nothing and left nothing behind.
void take_snapshot(const std::string& path, const std::string& prefix,
                   std::map<std::string, std::string>* snapshot) {
    // The prefix grows with the depth and becomes the key: zelk_dir at the top is stored as
    // "zelk_dir/", the file in it as "zelk_dir/OLD.WAD". The closing slash also tells a folder
    // from a file of the same name.
    for (const std::string& name : without_dots(raw_listing(path))) {
        std::string full = path + "/" + name;
        struct stat st;
        // lstat describes a link itself, so a dangling link or one to a device is recorded as
        // special and not followed. Together with the S_ISREG test below it keeps the walk from
        // opening a FIFO, which would wait for a writer. An entry that cannot be examined is left
        // out.
        if (lstat(full.c_str(), &st) != 0) continue;
        // The mode is written in decimal, so 0644 reads as "420" when a comparison fails. The mask
        // keeps the set-id and sticky bits besides the nine permission bits.
        std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) {
            (*snapshot)[prefix + name + "/"] = mode;
            take_snapshot(full, prefix + name + "/", snapshot);
        } else if (S_ISREG(st.st_mode)) {
            (*snapshot)[prefix + name] = mode + ":" + read_file(full).value_or("<missing>");
        } else {
            (*snapshot)[prefix + name] = mode + ":<special>";
        }
    }
}

// Taken before and after a command and compared as whole maps. Equal maps mean the same names,
// kinds, modes and file contents; times, owners and link targets are not recorded, so a change in
// those goes unseen.
std::map<std::string, std::string> snapshot_of(const std::string& path) {
    std::map<std::string, std::string> snapshot;
    take_snapshot(path, "", &snapshot);
    return snapshot;
}

// A final newline adds no empty line, but an empty line before it is kept: "\nc\n" gives "" at
// start 0, then "c" at start 1, and the loop ends at 3. The tests need this to see an empty
// argument.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text without a closing newline still yields its last line: end becomes the size, and
        // start then lies one past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Changes the separators only; letters keep their case, so a caller that wants another case has to
// add it itself.
std::string dos_form(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// What a line gave: its status and what it wrote to each stream.
struct line_result {
    // What platform_run returned: a program's own exit status, 128 plus the signal number for a
    // killed one, 1 for a copy that failed on its files, or -1 for a line that was refused.
    int status;
    std::string out;
    std::string err;
};

// A scratch game directory that the test works in; here is its path as getcwd gives it.
class Platform : public in_scratch_game {
protected:
    void SetUp() override {
        in_scratch_game::SetUp();
        // Tests compare this as plain text with the absolute paths that programs receive, so it
        // has to be the resolved form. The base SetUp must come first, since it provides the
        // scratch directory.
        here = real_path(scratch_.game);
    }

    // Runs a line with stdout and stderr captured apart; before_out is printed through
    // the stdio buffer first, as ZELK's own lines are.
    line_result run(const std::string& line, const char* before_out = nullptr) {
        // The capture has to begin before anything is printed, so that before_out lands in the
        // same place as the line's own output, and it is finished only once the line has returned.
        output_capture capture;
        if (before_out != nullptr) std::printf("%s", before_out);
        int status = platform_run(line.c_str());
        const captured output = capture.finish();
        return {status, output.out, output.err};
    }

    // Reads what recorder_script left. A missing args.txt gives an empty list, the same as a run
    // without arguments, so the caller must also check the status or the file itself. The script
    // empties the file at its start, so nothing adds up over several runs.
    std::vector<std::string> recorded_args() {
        return lines_of(read_file(here + "/args.txt").value_or(""));
    }

    std::string here;
};

using PlatformNames = Platform;
using PlatformRun = Platform;

// ---- Name rules and folders ----

TEST_F(PlatformNames, ExistsMatchesDosNamesWithoutRegardToCase) {
    write_file("File.Wad", "w");
    make_dir("Mod");
    make_dir("Mod/Sub");
    write_file("Mod/Sub/Deep.txt", "d");
    // Mode 0000 forbids opening the file, yet it must be found: to exist depends on the folder
    // that lists it, not on its own permission bits.
    write_file("locked.bin", "x", 0000);
    // The look-up follows links. This one leads to a file and so exists under either letter case,
    // while the next one leads nowhere and counts as missing.
    ASSERT_EQ(symlink("File.Wad", "link.exe"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    // The full host path with '\\' as separator. The look-up takes such a name from the host's
    // root, unlike the words of a command line, where a leading '\\' means the game directory.
    std::string absolute = dos_form(here) + "\\MOD\\SUB\\DEEP.TXT";

    struct row {
        std::string name;
        bool exists;
    };
    // A separator behind a name asks for a folder, so "MOD\\" exists and "FILE.WAD\\" does not.
    // Doubled separators count as one, and ".." steps back up after a folder was entered. A name
    // that is a mere prefix, like "File.Wa", does not match.
    const row rows[] = {
        {"File.Wad", true},
        {"FILE.WAD", true},
        {"file.wad", true},
        {"fILE.wAD", true},
        {"File.Wa", false},
        {"Mod", true},
        {"MOD", true},
        {"MOD\\SUB\\DEEP.TXT", true},
        {"mod/sub/deep.txt", true},
        {"Mod\\sub/DEEP.txt", true},
        {"MOD\\\\SUB\\DEEP.TXT", true},
        {"NOPE\\DEEP.TXT", false},
        {"MOD\\NOPE\\DEEP.TXT", false},
        {"FILE.WAD\\X", false},
        {"FILE.WAD\\", false},
        {"MOD\\", true},
        {"locked.bin", true},
        {"LOCKED.BIN", true},
        {"link.exe", true},
        {"LINK.EXE", true},
        {"dangling", false},
        {".\\FILE.WAD", true},
        {"MOD\\..\\FILE.WAD", true},
        {"mod\\sub\\..\\..\\file.wad", true},
        {absolute, true},
        {"\\", true},
        {"", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(platform_exists(r.name.c_str()), r.exists) << r.name;
    }
}

TEST_F(PlatformNames, StatTellsFoldersFromFiles) {
    write_file("File.Wad", "w");
    make_dir("Mod");
    make_dir("Mod/Sub");
    // Links are followed here too: a link to a folder must be reported as a folder, one to a file
    // as a file.
    ASSERT_EQ(symlink("Mod", "linkdir"), 0);
    ASSERT_EQ(symlink("File.Wad", "link.exe"), 0);

    struct row {
        const char* name;
        bool exists;
        bool is_dir;
    };
    const row rows[] = {
        {"MOD", true, true},
        {"mod\\SUB", true, true},
        {"FILE.WAD", true, false},
        {"LINKDIR", true, true},
        {"link.exe", true, false},
        {"nope", false, false},
        {"NOPE\\SUB", false, false},
    };
    for (const row& r : rows) {
        // Starts as the opposite of the expected answer, so a call that returns true without
        // setting it fails the row. For a missing name the value is not looked at.
        bool is_dir = !r.is_dir;
        EXPECT_EQ(platform_stat(r.name, &is_dir), r.exists) << r.name;
        if (r.exists) {
            EXPECT_EQ(is_dir, r.is_dir) << r.name;
        }
    }
}

TEST_F(PlatformNames, ExactSpellingFirstElseTheSmallestCaseVariant) {
    // Three folders that differ only in case, each with one file that carries the folder's
    // spelling, so the listing itself tells which folder was opened. This needs a host file system
    // that tells letter cases apart.
    for (const char* folder : {"mod", "Mod", "MOD"}) {
        make_dir(folder);
        write_file(std::string(folder) + "/in-" + folder, "");
    }
    EXPECT_EQ(without_dots(platform_listing("mod")), std::vector<std::string>{"in-mod"});
    EXPECT_EQ(without_dots(platform_listing("Mod")), std::vector<std::string>{"in-Mod"});
    EXPECT_EQ(without_dots(platform_listing("MOD")), std::vector<std::string>{"in-MOD"});
    // "MOD" < "Mod" < "mod" byte by byte.
    EXPECT_EQ(without_dots(platform_listing("mOD")), std::vector<std::string>{"in-MOD"});
    EXPECT_EQ(without_dots(platform_listing("moD")), std::vector<std::string>{"in-MOD"});

    // The same pick serves the command interpreter.
    write_file("doom2.wad", "lower");
    write_file("Doom2.wad", "mixed");
    write_file("DOOM2.WAD", "upper");
    // No file is spelled "dOOM2.wAD", so the smallest variant, "DOOM2.WAD", is read and gives
    // "upper". The second copy finds its exact spelling and must take that one, although
    // "DOOM2.WAD" sorts before it.
    line_result r = run("copy dOOM2.wAD picked.bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("picked.bin"), "upper");
    r = run("copy doom2.wad exact.bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("exact.bin"), "lower");
}

TEST_F(PlatformNames, ListingFollowsReaddirWithDotEntries) {
    for (const char* name : {"b.wad", "A.DEH", ".hidden", "zelk_dir", "m"}) write_file(name, "");
    make_dir("Sub");
    write_file("Sub/x.wad", "");

    std::vector<std::string> listed = platform_listing(".");
    // Compared unsorted on purpose: the platform layer must hand the entries on in readdir's own
    // order, without sorting or filtering. Nothing changes in the folder between the two listings,
    // so the order holds.
    EXPECT_EQ(listed, raw_listing("."));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "."), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), ".."), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), ".hidden"), listed.end());
    // Five files, the folder Sub and the two dot entries make eight; x.wad lies one level down and
    // must not be counted.
    EXPECT_EQ(listed.size(), 8u);

    EXPECT_EQ(platform_listing("SUB"), raw_listing("Sub"));
    EXPECT_EQ(platform_listing(dos_form(here).c_str()), raw_listing("."));

    EXPECT_EQ(platform_open_dir("b.wad"), nullptr);
    EXPECT_EQ(platform_open_dir("missing"), nullptr);
    std::string name;
    // A null folder has no entries to read and may be closed, so code whose open failed can run
    // through the same loop and clean-up.
    EXPECT_FALSE(platform_read_dir(nullptr, &name));
    platform_close_dir(nullptr);
}

TEST_F(PlatformNames, MatchNamesPicksAsTheLookUpDoesFromOneListing) {
    write_file("doom2.wad", "");
    write_file("Doom2.wad", "");
    write_file("DOOM2.EXE", "");
    write_file("Deutex.exe", "");
    ASSERT_EQ(symlink("nowhere", "dehacked.exe"), 0);  // matched: its status is the caller's
    make_dir("GAMES");
    make_dir("GAMES/Doom");
    write_file("GAMES/Doom/doom.exe", "");
    const std::vector<std::string> names = {"DOOM2.WAD", "doom2.wad", "DOOM2.EXE", "deutex.exe",
                                            "dehacked.exe", "DOOM.EXE", "doom2.wa"};
    // The answer has one place for each name asked, in the same order, with "" where nothing
    // matches. "DOOM2.WAD" has no exact spelling here, so it gets "Doom2.wad", which sorts before
    // "doom2.wad"; "doom2.wa" is only a prefix and gets "".
    EXPECT_EQ(platform_match_names(".", names),
              (std::vector<std::string>{"Doom2.wad", "doom2.wad", "DOOM2.EXE", "Deutex.exe",
                                        "dehacked.exe", "", ""}));
    EXPECT_EQ(platform_match_names(dos_form(here).c_str(), {"doom2.exe"}),
              std::vector<std::string>{"DOOM2.EXE"});
    // The folder's own name follows the DOS rules as well: either letter case, '\\' between the
    // parts and a closing separator.
    EXPECT_EQ(platform_match_names("games\\doom\\", {"DOOM.EXE", "DOOM2.EXE"}),
              (std::vector<std::string>{"doom.exe", ""}));
    // A missing or null folder still gives one "" for each name, so a caller may index the result
    // without checking its size.
    EXPECT_EQ(platform_match_names("missing", {"DOOM.EXE"}), std::vector<std::string>{""});
    EXPECT_EQ(platform_match_names(nullptr, {"DOOM.EXE"}), std::vector<std::string>{""});
}

TEST_F(PlatformNames, ListedEntriesOpenByTheirHostNameAlone) {
    // A single folder whose name contains a backslash, beside a real path a/b. Each holds a
    // different file, so the listing shows whether the backslash was read as part of the name or
    // as a separator.
    make_dir("a\\b");
    write_file("a\\b/in-a-b", "");
    make_dir("a");
    make_dir("a/b");
    write_file("a/b/in-a-slash-b", "");
    make_dir("Sub");
    write_file("file", "");
    ASSERT_EQ(symlink("Sub", "link"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);

    // No '\' is a separator and no other letter case is tried.
    platform_dir* dir = platform_open_listed_dir("a\\b");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> inside;
    std::string name;
    while (platform_read_dir(dir, &name)) inside.push_back(name);
    platform_close_dir(dir);
    EXPECT_EQ(without_dots(inside), std::vector<std::string>{"in-a-b"});
    // "sub" is refused although "Sub" exists, since only the exact host name counts here. The FIFO
    // must be refused at once; a plain open for reading would wait for a writer.
    for (const char* refused : {"sub", "file", "fifo", "missing", ""}) {
        EXPECT_EQ(platform_open_listed_dir(refused), nullptr) << refused;
    }
    dir = platform_open_listed_dir("link");
    EXPECT_NE(dir, nullptr);
    platform_close_dir(dir);

    // The listing's hint: only what is surely no folder is marked so.
    dir = platform_open_dir(".");
    ASSERT_NE(dir, nullptr);
    std::map<std::string, bool> hints;
    // The hint is filled in for each entry read. A link is marked true because it may lead to a
    // folder, so true means that the entry is worth opening, not that the open will succeed.
    bool may_be_folder = false;
    while (platform_read_dir(dir, &name, &may_be_folder)) hints[name] = may_be_folder;
    platform_close_dir(dir);
    EXPECT_FALSE(hints["file"]);
    EXPECT_FALSE(hints["fifo"]);
    EXPECT_TRUE(hints["Sub"]);
    EXPECT_TRUE(hints["link"]);
    EXPECT_TRUE(hints["a\\b"]);
}

TEST_F(PlatformNames, MakeDirUsesTheModeAndTheNameRules) {
    // Mode 0700 gives nothing to the group or to others, so a usual umask such as 022 or 077 takes
    // nothing from it and the exact mode can be checked.
    ASSERT_TRUE(platform_make_dir("zelk_dir", 0700));
    struct stat st;
    ASSERT_EQ(stat("zelk_dir", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that is there already counts as a failure, so a true result means that this call
    // made it.
    EXPECT_FALSE(platform_make_dir("zelk_dir", 0700));
    EXPECT_FALSE(platform_make_dir("ZELK_DIR", 0700));  // the same name to DOS
    EXPECT_FALSE(platform_make_dir("NOPE\\NEW", 0700));

    make_dir("mod");
    // The parent is found whatever its case, so "MOD" leads into the existing "mod", while the new
    // last part keeps the letters given. The checks below make sure that no second folder "MOD"
    // came into being.
    EXPECT_TRUE(platform_make_dir("MOD\\New", 0700));
    EXPECT_TRUE(path_exists("mod/New"));
    EXPECT_FALSE(path_exists("MOD"));
}

// ---- The run's lock and what killed copies left ----

TEST_F(PlatformNames, FolderLockHasOneHolderAtATime) {
    make_dir("zelk_dir");
    // Starts as true, so the call has to clear it when it gets the lock.
    bool held = true;
    platform_lock* first = platform_lock_folder("ZELK_DIR", &held);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(held);
    struct stat st;
    ASSERT_EQ(lstat("zelk_dir/.zelk-lock", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Locks taken through two opens of the file shut each other out, also in one process.
    EXPECT_EQ(platform_lock_folder("zelk_dir", &held), nullptr);
    // A null lock with held set means that another holder has it; a null lock with held false
    // means that the lock could not be taken for some other reason. Callers need the flag to tell
    // the two apart.
    EXPECT_TRUE(held);

    // Unlocking also removes the file, which leaves the folder without a trace of the run, and the
    // lock can be taken anew at once.
    platform_unlock_folder(first);
    EXPECT_FALSE(path_exists("zelk_dir/.zelk-lock"));
    platform_lock* again = platform_lock_folder("zelk_dir", &held);
    EXPECT_NE(again, nullptr);
    EXPECT_FALSE(held);
    platform_unlock_folder(again);
    platform_unlock_folder(nullptr);
}

TEST_F(PlatformNames, FolderLockRefusesWhatIsNotItsOwnFile) {
    make_dir("zelk_dir");
    // The link in the row below leads here. Its content is part of the snapshot, so a lock that
    // followed the link and emptied or changed this file would show.
    write_file("elsewhere", "kept");
    enum class planted { nothing, symlink, folder, fifo };
    struct row {
        const char* what;
        std::string folder;
        planted lock_name;  // what stands at zelk_dir/.zelk-lock
    };
    const row rows[] = {{"missing folder", "nope", planted::nothing},
                        {"symbolic link", "zelk_dir", planted::symlink},
                        {"folder", "zelk_dir", planted::folder},
                        {"FIFO", "zelk_dir", planted::fifo}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one folder, so whatever the last row put under the lock's name has to go
        // before the next is set up.
        remove_tree("zelk_dir/.zelk-lock");
        int made = 0;
        switch (r.lock_name) {
            case planted::nothing: break;
            // A relative link target is resolved from the folder that holds the link, so
            // "../elsewhere" is the file beside zelk_dir.
            case planted::symlink: made = symlink("../elsewhere", "zelk_dir/.zelk-lock"); break;
            case planted::folder: made = mkdir("zelk_dir/.zelk-lock", 0755); break;
            // Opening a FIFO for reading or for writing alone waits for the other end, so a lock
            // that opens it in the plain way would hang here instead of being refused.
            case planted::fifo: made = mkfifo("zelk_dir/.zelk-lock", 0600); break;
        }
        ASSERT_EQ(made, 0);
        const std::map<std::string, std::string> before = snapshot_of(".");
        bool held = true;
        EXPECT_EQ(platform_lock_folder(r.folder.c_str(), &held), nullptr);
        // Nobody holds these locks, so the failure must not be reported as another run in
        // progress.
        EXPECT_FALSE(held);
        EXPECT_EQ(snapshot_of("."), before);
    }
}

TEST_F(PlatformNames, CopyLeftoversAreTheCopysOwnNamesOnly) {
    make_dir("zelk_dir");
    // What goes is exactly ".zelk-copy-" followed by six letters or digits. The names to keep miss
    // this by one thing each: five or seven characters, a '_' or '.' among the six, another letter
    // case, no leading dot, or no ending.
    const std::vector<std::string> gone = {".zelk-copy-Ab12Cd", ".zelk-copy-000000",
                                           ".zelk-copy-zzzZZZ"};
    const std::vector<std::string> kept = {
        ".zelk-copy-Ab12C", ".zelk-copy-Ab12Cde", ".zelk-copy-Ab_2Cd", ".zelk-copy-Ab12C.",
        ".ZELK-COPY-Ab12Cd", "zelk-copy-Ab12Cd", ".zelk-copy-", "ZELKMOD.WAD"};
    for (const std::string& name : gone) write_file("zelk_dir/" + name, "left");
    for (const std::string& name : kept) write_file("zelk_dir/" + name, "mine");
    write_file(".zelk-copy-Ab12Cd", "beside the folder");

    // The folder is found without regard to case, while the names inside it must match letter for
    // letter. The file of the same name beside the folder shows that the clean-up stays inside the
    // folder.
    platform_remove_copy_leftovers("ZELK_DIR");
    std::vector<std::string> listed = without_dots(raw_listing("zelk_dir"));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(path_exists(".zelk-copy-Ab12Cd"));
}

TEST_F(PlatformNames, AbsolutePathIsOnDriveCLexicalAndKeepsTheLettersGiven) {
    // The game directory, the current one, is drive C: and its root.
    make_dir("MOD");
    struct row {
        std::string name;
        std::string path;  // empty: refused, since it leads out of C: or lies on another drive
    };
    // The path is worked out from the text alone: "NOPE\\..\\B.WAD" is accepted though NOPE does
    // not exist, and "mod" stays in lower case beside the real MOD. "MOD\\..\\..\\B.WAD" goes one
    // level down and two up, past the root, so it is refused. Only the root itself keeps a closing
    // slash.
    const row rows[] = {
        {"A.WAD", "C:/A.WAD"},
        {"MOD\\A.WAD", "C:/MOD/A.WAD"},
        {"mod/x\\y.wad", "C:/mod/x/y.wad"},
        {"MOD\\\\A.WAD", "C:/MOD/A.WAD"},
        {".", "C:/"},
        {"", "C:/"},
        {".\\A.WAD", "C:/A.WAD"},
        {"NOPE\\..\\B.WAD", "C:/B.WAD"},
        {"MOD\\.\\SUB\\..\\C.WAD", "C:/MOD/C.WAD"},
        {"\\", "C:/"},
        {"/", "C:/"},
        {"\\usr\\..\\etc\\.\\Passwd", "C:/etc/Passwd"},
        {"/Usr/Share/", "C:/Usr/Share"},
        {"C:\\MOD\\A.WAD", "C:/MOD/A.WAD"},
        {"c:/mod/a.wad", "C:/mod/a.wad"},
        {"c:MOD", "C:/MOD"},
        {"..", ""},
        {"..\\B.WAD", ""},
        {"MOD\\..\\..\\B.WAD", ""},
        {"\\..\\x", ""},
        {"C:\\..", ""},
        {"D:\\A.WAD", ""},
        {"z:", ""},
    };
    for (const row& r : rows) {
        // A value no row expects, so a call that succeeds without writing the path is caught.
        // After a refusal the value is not checked.
        std::string path = "<unset>";
        EXPECT_EQ(platform_absolute_path(r.name.c_str(), &path), !r.path.empty()) << r.name;
        if (!r.path.empty()) {
            EXPECT_EQ(path, r.path) << r.name;
        }
    }
}

// ---- The built-in copy ----

TEST_F(PlatformRun, CopyCreatesOrReplacesTheDestination) {
    // Five bytes with mode 0640, copied over a longer file of mode 0600: an old tail left behind
    // or an old mode kept would both show.
    write_file("A.WAD", "alpha", 0640);

    struct row {
        std::string line;
        std::vector<std::string> zelk_dir;  // what the folder holds afterwards
        std::string target;
    };
    // A folder as destination gets the file under the source's stored name, so "copy a.wad
    // ZELK_DIR\\" makes "A.WAD". A file that is replaced keeps its own spelling: "old.wad" writes
    // to "OLD.WAD" and adds no second file.
    const row rows[] = {
        {"copy A.WAD zelk_dir\\NEW.WAD", {"NEW.WAD", "OLD.WAD"}, "zelk_dir/NEW.WAD"},
        {"copy A.WAD zelk_dir\\OLD.WAD \n", {"OLD.WAD"}, "zelk_dir/OLD.WAD"},
        {"COPY a.wad ZELK_DIR\\old.wad", {"OLD.WAD"}, "zelk_dir/OLD.WAD"},
        {"copy A.WAD zelk_dir", {"A.WAD", "OLD.WAD"}, "zelk_dir/A.WAD"},
        {"copy a.wad ZELK_DIR\\", {"A.WAD", "OLD.WAD"}, "zelk_dir/A.WAD"},
        {"copy C:\\A.WAD zelk_dir\\ABS.WAD\n", {"ABS.WAD", "OLD.WAD"}, "zelk_dir/ABS.WAD"},
        {"copy \\a.wad C:\\ZELK_DIR\\ROOT.WAD", {"OLD.WAD", "ROOT.WAD"}, "zelk_dir/ROOT.WAD"},
        {"copy c:/A.WAD c:zelk_dir", {"A.WAD", "OLD.WAD"}, "zelk_dir/A.WAD"},
        {"copy \"A.WAD\" \"zelk_dir\\Two Words.wad\"", {"OLD.WAD", "Two Words.wad"},
         "zelk_dir/Two Words.wad"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row states the whole content of the folder, so it has to start with nothing but
        // OLD.WAD.
        remove_tree("zelk_dir");
        make_dir("zelk_dir");
        write_file("zelk_dir/OLD.WAD", "a much longer old content", 0600);

        line_result result = run(r.line);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(r.target), "alpha");
        struct stat st;
        ASSERT_EQ(stat(r.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        std::vector<std::string> listed = without_dots(raw_listing("zelk_dir"));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, r.zelk_dir);
        EXPECT_EQ(read_file("A.WAD"), "alpha");
    }
}

// The game directory is all of drive C:, whatever form a name takes: a relative name that
// climbs above it, one rooted at '/', or one on another drive names no file of it.
TEST_F(PlatformRun, CopyKeepsToTheGameDirectory) {
    write_file("A.WAD", "alpha", 0640);
    make_dir("zelk_dir");
    const std::string lines[] = {
        "copy ..\\A.WAD zelk_dir\\NEW.WAD", "copy A.WAD ..\\NEW.WAD",
        "copy zelk_dir\\..\\..\\A.WAD zelk_dir", "copy ../A.WAD zelk_dir",
        "copy A.WAD .\\..\\zelk_dir", "copy D:A.WAD zelk_dir", "copy A.WAD d:\\",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        line_result result = run(line);
        // A name outside the game directory refuses the whole line with -1, whereas a copy that
        // was tried and failed gives 1.
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, "");
        // A search from the back limited to position 0 is a test for the start of the text; the
        // rest of the message is left open, but it must be a single line.
        EXPECT_EQ(result.err.rfind("copy: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        EXPECT_EQ(without_dots(raw_listing("zelk_dir")), std::vector<std::string>{});
    }
    // Rooted at '/', a name lies in the game directory, as one rooted at '\\' does.
    EXPECT_EQ(run("copy /A.WAD /zelk_dir\\NEW.WAD").status, 0);
    EXPECT_EQ(read_file("zelk_dir/NEW.WAD"), "alpha");
}

// A read-only source (a mod copied from a CD) must not make the copy read-only: the tools
// that join into it later write it in place.
TEST_F(PlatformRun, CopyIsWritableByItsOwnerWhateverTheSourceMode) {
    make_dir("zelk_dir");
    struct row {
        mode_t source;
        mode_t copy;
    };
    // The copy's mode is the source's with the owner's write bit added: 0444 | 0200 is 0644, and
    // 0000 becomes 0200. Modes that have the bit already stay as they are. Reading a file of mode
    // 0000 takes a user whom the mode bits do not stop, such as root.
    const row rows[] = {{0444, 0644}, {0400, 0600}, {0555, 0755}, {0000, 0200},
                        {0640, 0640}, {0755, 0755}, {0604, 0604}};
    for (const row& r : rows) {
        // The trace prints the mode in decimal, so 0444 shows as 292.
        SCOPED_TRACE(r.source);
        write_file("zelk_dir/OLD.WAD", "old", 0644);
        write_file("SRC.WAD", "source", r.source);
        // Each round needs one target that is missing and one that exists, so that both creating
        // and replacing are tested with the same source mode.
        remove("zelk_dir/NEW.WAD");
        for (const char* target : {"zelk_dir\\NEW.WAD", "zelk_dir\\OLD.WAD"}) {
            EXPECT_EQ(run(std::string("copy SRC.WAD ") + target).status, 0) << target;
        }
        for (const char* target : {"zelk_dir/NEW.WAD", "zelk_dir/OLD.WAD"}) {
            struct stat st;
            ASSERT_EQ(stat(target, &st), 0) << target;
            EXPECT_EQ(st.st_mode & 07777, r.copy) << target;
            EXPECT_EQ(read_file(target), "source") << target;
        }
        remove("SRC.WAD");
    }
}

TEST_F(PlatformRun, FailedCopyReportsAndLeavesEverythingAsItWas) {
    write_file("A.WAD", "alpha");
    make_dir("zelk_dir");
    write_file("zelk_dir/OLD.WAD", "old");
    // Targets their owner made read-only, whoever else may write them.
    write_file("zelk_dir/RO.WAD", "read-only", 0444);
    // Renaming a new file over an old one asks for write permission on the folder, not on the
    // file. The refusal of these targets therefore has to come from a look at the owner's write
    // bit, and OTHERS.WAD shows that the bits of group and others do not count.
    write_file("zelk_dir/RX.EXE", "read-only program", 0555);
    write_file("zelk_dir/OTHERS.WAD", "others may write", 0466);
    make_dir("LOCKED");
    write_file("LOCKED/A.WAD", "read-only", 0400);
    make_dir("MOD");
    // A folder in the way of the final rename: the temporary copy is made, then must go.
    make_dir("BUSY");
    make_dir("BUSY/A.WAD");
    write_file("BUSY/A.WAD/keep", "k");
    // As a source it has to be turned down by its type, since reading it would wait for a writer.
    ASSERT_EQ(mkfifo("PIPE", 0644), 0);
    // The file opens well, but its first bytes stand for memory at address 0, which is normally
    // not mapped, so the first read fails. The snapshot records the link without following it.
    ASSERT_EQ(symlink("/proc/self/mem", "MEM"), 0);

    struct row {
        std::string line;
        std::string err;
    };
    // Messages repeat the name as it was typed, with its case and separators. "copy
    // zelk_dir\\OLD.WAD ZELK_DIR" is a copy onto itself because the folder plus the source's name
    // is the source again.
    const row rows[] = {
        {"copy", "copy: expected a source and a destination\n"},
        {"copy A.WAD", "copy: expected a source and a destination\n"},
        {"copy A.WAD B.WAD C.WAD", "copy: expected a source and a destination\n"},
        {"copy NOPE.WAD zelk_dir\\X.WAD", "copy: cannot read NOPE.WAD: No such file or directory\n"},
        {"copy NOPE\\A.WAD X.WAD", "copy: cannot read NOPE\\A.WAD: No such file or directory\n"},
        {"copy MOD zelk_dir\\X.WAD", "copy: cannot read MOD: Is a directory\n"},
        {"copy PIPE zelk_dir\\X.WAD", "copy: cannot read PIPE: Not a regular file\n"},
        {"copy A.WAD A.WAD", "copy: A.WAD cannot be copied onto itself\n"},
        {"copy a.wad A.WAD", "copy: a.wad cannot be copied onto itself\n"},
        {"copy zelk_dir\\OLD.WAD ZELK_DIR", "copy: zelk_dir\\OLD.WAD cannot be copied onto itself\n"},
        {"copy A.WAD NOPE\\X.WAD", "copy: cannot write NOPE\\X.WAD: No such file or directory\n"},
        // A closing separator asks for a folder, in every form of the name.
        {"copy A.WAD NOPE\\", "copy: cannot write NOPE\\: No such file or directory\n"},
        {"copy A.WAD C:\\NOPE\\", "copy: cannot write C:\\NOPE\\: No such file or directory\n"},
        {"copy A.WAD \\NOPE/", "copy: cannot write \\NOPE/: No such file or directory\n"},
        {"copy A.WAD BUSY", "copy: cannot write BUSY: Is a directory\n"},
        {"copy A.WAD zelk_dir\\RO.WAD", "copy: cannot write zelk_dir\\RO.WAD: Access denied\n"},
        {"copy A.WAD ZELK_DIR\\ro.wad \n", "copy: cannot write ZELK_DIR\\ro.wad: Access denied\n"},
        {"copy A.WAD zelk_dir\\RX.EXE", "copy: cannot write zelk_dir\\RX.EXE: Access denied\n"},
        {"copy A.WAD zelk_dir\\OTHERS.WAD",
         "copy: cannot write zelk_dir\\OTHERS.WAD: Access denied\n"},
        {"copy A.WAD LOCKED", "copy: cannot write LOCKED: Access denied\n"},
        // Reading this file fails part way, after the temporary copy was begun.
        {"copy MEM zelk_dir\\OLD.WAD", "copy: cannot read MEM: Input/output error\n"},
    };
    // One snapshot serves all rows, since none of them may change anything. Comparing it after
    // each row also finds a temporary copy that was left behind.
    const std::map<std::string, std::string> before = snapshot_of(".");
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        line_result result = run(r.line);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(snapshot_of("."), before);
    }
}

// ---- cls ----

TEST_F(PlatformRun, ClsWritesNothingIntoAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const stream_redirect into_pipe = redirect_stream(stdout, fds[1]);
    int status = platform_run("cls");
    // The command is known in either case, and further words on the line are ignored.
    int extra = platform_run("CLS now please\n");
    restore_stream(into_pipe);
    // The last write end has to be closed before the read: an empty pipe with a writer left would
    // keep the read waiting, while without one it returns 0, which proves that nothing was
    // written.
    close(fds[1]);
    char buffer[64];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(got, 0);
}

TEST_F(PlatformRun, ClsClearsATerminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    // The other end can be opened only after grantpt and unlockpt have succeeded, which the
    // condition above makes sure of.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const stream_redirect into_terminal = redirect_stream(stdout, slave);
    int status = platform_run("cls");
    restore_stream(into_terminal);
    close(slave);
    // Without blocking, a cls that wrote nothing fails the check on got instead of hanging the
    // test.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[64];
    ssize_t got = read(master, buffer, sizeof buffer);
    close(master);
    EXPECT_EQ(status, 0);
    // This has to stop the test: a negative count turned into size_t below would ask for an
    // enormous string.
    ASSERT_GT(got, 0);
    // The two ANSI sequences move the cursor to the top left corner and clear the screen.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "\033[H\033[2J");
}

// ---- Programs ----

TEST_F(PlatformRun, ProgramGetsDosPathsAsHostPaths) {
    write_file("rec.sh", recorder_script, 0755);
    make_dir("Mod");
    make_dir("Mod/Sub");
    write_file("Mod/Sub/File.Wad", "");
    make_dir("zelk_dir");
    // Parts that exist take their stored letters and the rest stay as typed: "mod\\nope\\X.wad"
    // becomes "Mod/nope/X.wad" because only Mod is there. Relative words stay relative, and a word
    // that names nothing passes through unchanged.
    line_result r = run("REC.SH MOD\\SUB\\FILE.WAD . zelk_dir\\NEW.WAD mod\\nope\\X.wad a/b plain");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"Mod/Sub/File.Wad", ".", "zelk_dir/NEW.WAD",
                                                          "Mod/nope/X.wad", "a/b", "plain"}));

    // A word on drive C:, or rooted at '\\', lies in the game directory: the program gets
    // its absolute host path.
    for (const std::string word : {"C:\\mod\\sub\\file.wad", "c:/MOD/Sub/FILE.WAD",
                                   "\\MOD\\SUB\\FILE.WAD", "/MOD\\SUB\\FILE.WAD",
                                   "C:MOD\\SUB\\FILE.WAD",
                                   "c:\\mod\\nope\\..\\sub\\file.wad"}) {
        SCOPED_TRACE(word);
        r = run("rec.sh . -load " + word + " ");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recorded_args(),
                  (std::vector<std::string>{".", "-load", here + "/Mod/Sub/File.Wad"}));
    }
    // The root of the drive becomes the game directory's path without a closing slash.
    r = run("rec.sh C:\\");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{here}));

    // Another drive, or a path out of C:, is no file of this game directory: the line fails.
    write_file("args.txt", "untouched");
    for (const std::string word : {"D:\\MOD\\A.WAD", "d:/x", "C:\\..\\x", "\\..\\..\\etc",
                                   "..\\x", "Mod\\..\\..\\x", ".\\..\\etc"}) {
        SCOPED_TRACE(word);
        r = run("rec.sh . -load " + word + " ");
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("rec.sh: cannot run: " + word, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        // The recorder empties args.txt before anything else, so the old text still standing there
        // proves that the program was not started.
        EXPECT_EQ(read_file("args.txt"), std::string("untouched"));
    }
}

TEST_F(PlatformRun, WordsSplitAtBlanksAndQuotesHoldBlanks) {
    write_file("rec.sh", recorder_script, 0755);
    make_dir("MOD");
    write_file("MOD/Two Words.wad", "");

    struct row {
        std::string line;
        std::vector<std::string> args;
    };
    // Spaces, tabs and newlines separate words. Quotes may begin inside a word and join it, so x"y
    // z"w is one argument, "xy zw"; an empty pair gives an empty argument; an open quote runs to
    // the end of the line with its blanks.
    const row rows[] = {
        {"rec.sh a  b", {"a", "b"}},
        {"rec.sh\ta\nb \n", {"a", "b"}},
        {"rec.sh   ", {}},
        {"rec.sh \"a b\" c", {"a b", "c"}},
        {"rec.sh \"\" c", {"", "c"}},
        {"rec.sh x\"y z\"w", {"xy zw"}},
        {"rec.sh \"mod\\two words.WAD\"", {"MOD/Two Words.wad"}},
        {"rec.sh \"open quote  ", {"open quote  "}},
        {"\"rec.sh\" q", {"q"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // Without this, a line that ran nothing could pass on the arguments recorded by the row
        // before.
        unlink("args.txt");
        line_result result = run(r.line);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(recorded_args(), r.args);
    }
}

TEST_F(PlatformRun, ExitStatusesAndSignalsComeBack) {
    write_file("exit.sh", "#!/bin/sh\nexit \"$1\"\n", 0755);
    // The script sends the signal to itself, $$ being its own process number, so it ends by the
    // signal and not by an exit.
    write_file("kill.sh", "#!/bin/sh\nkill -\"$1\" $$\n", 0755);
    struct row {
        const char* line;
        int status;
    };
    // Exit statuses come back unchanged up to 255, the largest that fits. Signals are moved up by
    // 128, so 9 gives 137 and 15 gives 143.
    const row rows[] = {
        {"exit.sh 0", 0}, {"exit.sh 1", 1}, {"exit.sh 3", 3}, {"EXIT.SH 255", 255},
        {"kill.sh 9", 128 + 9}, {"kill.sh 15", 128 + 15},
    };
    for (const row& r : rows) {
        line_result result = run(r.line);
        EXPECT_EQ(result.status, r.status) << r.line;
        EXPECT_EQ(result.out, "") << r.line;
        EXPECT_EQ(result.err, "") << r.line;
    }
}

TEST_F(PlatformRun, LinesThatCannotRunGiveMinusOneAndRunNothing) {
    write_file("rec.sh", recorder_script, 0755);
    write_file("plain.sh", recorder_script, 0644);
    write_file("text.exe", "just some text\n", 0755);
    // The script is there and may be executed, but its interpreter is missing. The system reports
    // that with the same error as a missing program, hence the message the row expects.
    write_file("badinterp.sh", "#!/nonexistent/sh\n", 0755);
    make_dir("MOD");
    write_file("MOD/rec.sh", recorder_script, 0755);
    // "rec.sh " has 7 characters, and 74 more make 81, one over the limit.
    std::string long_line = "rec.sh " + std::string(74, 'x');
    ASSERT_EQ(long_line.size(), 81u);

    struct row {
        std::string line;
        std::string err;
    };
    const row rows[] = {
        {"nope.exe", "nope.exe: cannot start program: No such file or directory\n"},
        // On PATH but not in the current directory.
        {"true", "true: cannot start program: No such file or directory\n"},
        {"plain.sh a", "plain.sh: cannot start program: Permission denied\n"},
        // Neither ELF nor a script: a DOS .COM image, which needs DOSBox, here missing.
        {"text.exe", "text.exe: cannot run in DOSBox: DOSBox was not found at "
                     "ZELK_DOSBOX=/nonexistent/dosbox (Debian package dosbox)\n"},
        {"badinterp.sh", "badinterp.sh: cannot start program: No such file or directory\n"},
        {"MOD", "MOD: cannot start program: Is a directory\n"},
        {"MOD\\rec.sh a", "MOD\\rec.sh: cannot run a program outside the current directory\n"},
        {"./rec.sh a", "./rec.sh: cannot run a program outside the current directory\n"},
        {"/bin/true", "/bin/true: cannot run a program outside the current directory\n"},
        {"", "command: empty command line\n"},
        {" \t\n", "command: empty command line\n"},
        {long_line, "command: line longer than 80 characters\n"},
    };
    // Points to a place where no DOSBox is, so the row for text.exe gives the same message on
    // hosts that have one installed and on those that do not.
    ASSERT_EQ(setenv("ZELK_DOSBOX", "/nonexistent/dosbox", 1), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        line_result result = run(r.line);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
        // The recorder writes into its current directory, so both places are checked: here, and in
        // MOD in case a program was started from there.
        EXPECT_FALSE(path_exists("args.txt"));
        EXPECT_FALSE(path_exists("MOD/args.txt"));
    }
    unsetenv("ZELK_DOSBOX");
    // Eighty characters are still a line.
    std::string longest = long_line.substr(0, 80);
    // Cut to 80, the line has the 7 characters of "rec.sh " and 73 of the argument, and it must
    // run with nothing lost.
    line_result result = run(longest);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(recorded_args(), std::vector<std::string>{std::string(73, 'x')});
}

TEST_F(PlatformRun, NoShellReadsTheLine) {
    write_file("rec.sh", recorder_script, 0755);
    struct row {
        std::string line;
        std::vector<std::string> args;
    };
    // Only blanks split these lines, so shell signs stay part of the words around them. Single
    // quotes do not group either: 'a b' arrives as the two words "'a" and "b'".
    const row rows[] = {
        {"rec.sh a;touch pwned b|touch pwned c&&touch pwned &", {"a;touch", "pwned", "b|touch", "pwned",
                                                                 "c&&touch", "pwned", "&"}},
        {"rec.sh $(touch pwned) `touch pwned` >pwned", {"$(touch", "pwned)", "`touch", "pwned`",
                                                         ">pwned"}},
        {"rec.sh $HOME %PATH% 'a b' * ~", {"$HOME", "%PATH%", "'a", "b'", "*", "~"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        line_result result = run(r.line);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(recorded_args(), r.args);
        // A shell would have made this file, by one of the touch commands or by the redirection,
        // so its absence shows that none read the line.
        EXPECT_FALSE(path_exists("pwned"));
    }
}

TEST_F(PlatformRun, ProgramSharesStreamsAndEnvironmentInOrder) {
    write_file("talk.sh",
               "#!/bin/sh\n"
               "echo \"child $ZELK_PLATFORM_PROBE\"\n"
               "echo \"child error\" >&2\n",
               0755);
    ASSERT_EQ(setenv("ZELK_PLATFORM_PROBE", "inherited", 1), 0);
    // Captured output goes to no terminal, so the first text would normally still wait in the
    // stdio buffer. It comes out ahead of the child's line only if the buffer is flushed before
    // the program starts.
    line_result r = run("talk.sh", "parent first, ");
    // Removed at once so that later tests in the same process do not inherit it.
    unsetenv("ZELK_PLATFORM_PROBE");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "parent first, child inherited\n");
    EXPECT_EQ(r.err, "child error\n");
}

}  // namespace
