// Tests of the removal of ZELK's leftovers (the DOS session's scratch folder included), the
// lock file's open and the free-space check, called directly, with links planted under
// ZELK's names and small tmpfs mounts filled up.
#include "leftovers-posix.h"
#include "space-posix.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "dosbox-host.h"
#include "dos_game.h"
#include "platform.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Every entry under a folder, links not followed: "dir", "link -> TARGET", "file BYTES" or
// "other", keyed by the path from the folder. Entries under skip (a path from the folder)
// are left out, so that a test can compare all but the place it works in.
std::map<std::string, std::string> snapshot(const std::string& folder, const std::string& skip = "") {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string at = it->path().lexically_relative(folder).string();
        if (!skip.empty() && (at == skip || at.compare(0, skip.size() + 1, skip + "/") == 0)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) found[at] = "link -> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec)) found[at] = "dir";
        else if (it->is_regular_file(ec)) found[at] = "file " + read_file(it->path().string()).value_or("?");
        else found[at] = "other";
    }
    return found;
}

bool exists_unfollowed(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Someone else: the other-owner cases chown to this user, which only root can.
const uid_t OTHER_USER = 4242;

// A game directory with zelk_dir, and beside it a folder "victim" (a file and a folder
// with a file) that no removal may touch.
class Removal : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_dir(scratch_.at("zelk_dir")));
        ASSERT_TRUE(make_dir(victim_));
        ASSERT_TRUE(write_file(victim_ + "/keep.txt", "keep\n"));
        ASSERT_TRUE(make_dir(victim_ + "/sub"));
        ASSERT_TRUE(write_file(victim_ + "/sub/inner.txt", "inner\n"));
        ASSERT_TRUE(write_file(scratch_.at("DOOM2.EXE"), "GAME\n"));
        zelk_dir_ = open_folder_nofollow(scratch_.at("zelk_dir"));
        ASSERT_TRUE(zelk_dir_) << std::strerror(errno);
    }

    // All that lies outside zelk_dir, and zelk_dir itself.
    std::map<std::string, std::string> outside() const { return snapshot(scratch_.root, "game/zelk_dir"); }

    scratch_dir scratch_;
    const std::string victim_ = scratch_.root + "/victim";
    unique_fd zelk_dir_;
};

TEST(LeftoverNames, OnlyTheExactFormOfEachKind) {
    struct row {
        leftover_kind kind;
        std::vector<std::string> yes;
        std::vector<std::string> no;
    };
    const row rows[] = {
        {leftover_kind::scratch_folder,
         {".zelk-dos-AAAAAA", ".zelk-dos-q1W2e3", ".zelk-dos-000000"},
         {".zelk-dos-AAAAA", ".zelk-dos-AAAAAAA", ".zelk-dos-AA_AAA", ".zelk-dos-AAAAA.", ".ZELK-DOS-AAAAAA",
          "zelk-dos-AAAAAA", ".zelk-dos-", ".zelk-copy-AAAAAA", ".zelk-dos-AA/AAA"}},
        {leftover_kind::tmp_scratch_folder,
         {"zelk-dos-AAAAAA", "zelk-dos-9zZ9zZ"},
         {".zelk-dos-AAAAAA", "zelk-dos-AAAAA", "zelk-dos-AAAAAA~", "ZELK-DOS-AAAAAA"}},
        {leftover_kind::copy_temporary,
         {".zelk-copy-Ab12Cd", ".zelk-copy-zzzZZZ"},
         {".zelk-copy-Ab12C", ".zelk-copy-Ab12Cde", ".zelk-copy-Ab 2Cd", ".ZELK-COPY-Ab12Cd", "zelk-copy-Ab12Cd",
          ".zelk-dos-Ab12Cd"}},
        {leftover_kind::lock_file, {".zelk-lock"}, {".ZELK-LOCK", ".zelk-lock~", "zelk-lock", ".zelk-lock "}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        for (const std::string& name : r.yes) EXPECT_TRUE(is_leftover_name(r.kind, name)) << name;
        for (const std::string& name : r.no) EXPECT_FALSE(is_leftover_name(r.kind, name)) << name;
    }
}

// A link under each of ZELK's names, to a folder by its absolute path, to "../.." (the
// scratch root, which holds the game directory and the victim) and to a file, is removed
// as a link by each way in, and what it leads to stays as it was.
TEST_F(Removal, ALinkUnderEachNameGoesAsALinkAndWhatItLeadsToStays) {
    struct name_row {
        leftover_kind kind;
        std::string name;
    };
    const name_row names[] = {{leftover_kind::scratch_folder, ".zelk-dos-AAAAAA"},
                              {leftover_kind::tmp_scratch_folder, "zelk-dos-AAAAAA"},
                              {leftover_kind::copy_temporary, ".zelk-copy-Ab12Cd"},
                              {leftover_kind::lock_file, ".zelk-lock"}};
    const std::vector<std::string> targets = {victim_, "../..", victim_ + "/keep.txt", "../../victim/sub",
                                              scratch_.root + "/nowhere"};
    enum class way { at, sweep, by_path };
    const std::string zelk_dir = scratch_.at("zelk_dir");
    const std::map<std::string, std::string> before = outside();
    for (const name_row& n : names) {
        for (const std::string& target : targets) {
            for (way w : {way::at, way::sweep, way::by_path}) {
                SCOPED_TRACE(n.name + " -> " + target + " way " + std::to_string(static_cast<int>(w)));
                const std::string link = zelk_dir + "/" + n.name;
                ASSERT_TRUE(make_symlink(target, link));
                if (w == way::at) {
                    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), n.name, n.kind), removal::removed);
                } else if (w == way::sweep) {
                    const removal_counts counts = remove_leftovers_at(zelk_dir_.get(), n.kind);
                    EXPECT_EQ(counts.removed, 1u);
                    EXPECT_EQ(counts.left_alone + counts.failed, 0u);
                } else {
                    EXPECT_EQ(remove_leftover(link, n.kind), removal::removed);
                }
                EXPECT_FALSE(exists_unfollowed(link));
                EXPECT_EQ(outside(), before);
                unlink(link.c_str());
            }
        }
    }
}

// A scratch folder with links in it (absolute and relative, to folders and files, out of
// the game directory), nested folders, a FIFO and a folder without permission bits goes
// whole; nothing it linked to is touched.
TEST_F(Removal, AScratchFolderGoesWholeWithoutFollowingWhatItHolds) {
    struct row {
        leftover_kind kind;
        std::string folder;  // the folder that holds the scratch folder
        std::string name;
        bool by_path;
    };
    ASSERT_TRUE(make_dir(scratch_.root + "/tmp"));
    const row rows[] = {{leftover_kind::scratch_folder, scratch_.at("zelk_dir"), ".zelk-dos-Q1w2E3", false},
                        {leftover_kind::scratch_folder, scratch_.at("zelk_dir"), ".zelk-dos-Q1w2E3", true},
                        {leftover_kind::tmp_scratch_folder, scratch_.root + "/tmp", "zelk-dos-Q1w2E3", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder + "/" + r.name);
        const std::string top = r.folder + "/" + r.name;
        ASSERT_TRUE(make_dir(top, 0700));
        ASSERT_TRUE(make_symlink(victim_, top + "/D"));
        ASSERT_TRUE(make_symlink("../..", top + "/UP"));
        ASSERT_TRUE(make_symlink(victim_ + "/keep.txt", top + "/F.TXT"));
        ASSERT_TRUE(write_file(top + "/dosbox.conf", "[sdl]\n"));
        ASSERT_TRUE(make_dir(top + "/CMD"));
        ASSERT_TRUE(make_dir(top + "/CMD/DEEP"));
        ASSERT_TRUE(write_file(top + "/CMD/DEEP/C1.BAT", "REM\r\n"));
        ASSERT_TRUE(make_symlink("../../../../victim", top + "/CMD/DEEP/BACK"));
        ASSERT_TRUE(make_symlink("../../../../victim/keep.txt", top + "/CMD/DEEP/BACK.TXT"));
        ASSERT_EQ(mkfifo((top + "/CMD/PIPE").c_str(), 0600), 0);
        ASSERT_TRUE(make_dir(top + "/SHUT"));
        ASSERT_TRUE(write_file(top + "/SHUT/X", "x"));
        if (geteuid() == 0) {
            ASSERT_TRUE(set_mode(top + "/SHUT", 0));
        }
        const std::string holder = fs::path(r.folder).lexically_relative(scratch_.root).string();
        const std::map<std::string, std::string> before = snapshot(scratch_.root, holder);

        const unique_fd folder = open_folder_nofollow(r.folder);
        ASSERT_TRUE(folder);
        EXPECT_EQ(r.by_path ? remove_leftover(top, r.kind) : remove_leftover_at(folder.get(), r.name, r.kind),
                  removal::removed);
        EXPECT_FALSE(exists_unfollowed(top));
        EXPECT_EQ(snapshot(scratch_.root, holder), before);
        EXPECT_EQ(snapshot(victim_).size(), 3u);
    }
}

// Entries whose name or kind of file is not ZELK's form stay, whichever kind is swept for;
// so does a plain file named as the lock file, which may be a live run's lock.
TEST_F(Removal, EntriesOfAnotherFormStay) {
    const std::string zelk_dir = scratch_.at("zelk_dir");
    ASSERT_TRUE(write_file(zelk_dir + "/.zelk-dos-AAAAAA", "a file under a scratch name"));
    ASSERT_TRUE(make_dir(zelk_dir + "/.zelk-copy-Ab12Cd"));
    ASSERT_TRUE(write_file(zelk_dir + "/.zelk-copy-Ab12Cd/inside", "a folder under a copy name"));
    ASSERT_EQ(mkfifo((zelk_dir + "/.zelk-copy-Zz99Zz").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(zelk_dir + "/.zelk-lock", "a live lock"));
    ASSERT_TRUE(make_dir(zelk_dir + "/.zelk-dos-AAAAA"));
    ASSERT_TRUE(make_dir(zelk_dir + "/.ZELK-DOS-AAAAAA"));
    ASSERT_TRUE(make_symlink(victim_, zelk_dir + "/.zelk-dos-AAAAAAA"));
    ASSERT_TRUE(make_symlink(victim_, zelk_dir + "/zelk-copy-Ab12Cd"));
    ASSERT_TRUE(write_file(zelk_dir + "/ZELKMOD.WAD", "PWAD"));
    const std::map<std::string, std::string> before = snapshot(scratch_.root);

    for (leftover_kind kind : {leftover_kind::scratch_folder, leftover_kind::tmp_scratch_folder,
                               leftover_kind::copy_temporary, leftover_kind::lock_file}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const removal_counts counts = remove_leftovers_at(zelk_dir_.get(), kind);
        EXPECT_EQ(counts.removed, 0u);
        EXPECT_EQ(counts.failed, 0u);
    }
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-dos-AAAAAA", leftover_kind::scratch_folder),
              removal::left_alone);
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-copy-Ab12Cd", leftover_kind::copy_temporary),
              removal::left_alone);
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-lock", leftover_kind::lock_file), removal::left_alone);
    // A name not of the kind's form is not even looked at.
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), "ZELKMOD.WAD", leftover_kind::copy_temporary), removal::left_alone);
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-dos-BBBBBB", leftover_kind::scratch_folder), removal::absent);
    EXPECT_EQ(snapshot(scratch_.root), before);
}

// Entries of another owner stay, at the top and inside a scratch folder of this user's;
// the folder that holds one stays with it, all else in it goes.
TEST_F(Removal, EntriesOfAnotherOwnerStay) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string zelk_dir = scratch_.at("zelk_dir");
    ASSERT_TRUE(make_dir(zelk_dir + "/.zelk-dos-Other1"));
    ASSERT_TRUE(write_file(zelk_dir + "/.zelk-dos-Other1/theirs", "theirs"));
    ASSERT_EQ(chown((zelk_dir + "/.zelk-dos-Other1").c_str(), OTHER_USER, OTHER_USER), 0);
    ASSERT_TRUE(make_symlink(victim_, zelk_dir + "/.zelk-dos-Other2"));
    ASSERT_EQ(lchown((zelk_dir + "/.zelk-dos-Other2").c_str(), OTHER_USER, OTHER_USER), 0);
    ASSERT_TRUE(write_file(zelk_dir + "/.zelk-copy-Other3", "theirs"));
    ASSERT_EQ(chown((zelk_dir + "/.zelk-copy-Other3").c_str(), OTHER_USER, OTHER_USER), 0);
    const std::map<std::string, std::string> before = snapshot(scratch_.root);

    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-dos-Other1", leftover_kind::scratch_folder),
              removal::left_alone);
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-dos-Other2", leftover_kind::scratch_folder),
              removal::left_alone);
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-copy-Other3", leftover_kind::copy_temporary),
              removal::left_alone);
    EXPECT_EQ(remove_leftovers_at(zelk_dir_.get(), leftover_kind::scratch_folder).left_alone, 2u);
    EXPECT_EQ(snapshot(scratch_.root), before);

    // Inside this user's own scratch folder.
    const std::string mine = zelk_dir + "/.zelk-dos-Mine00";
    ASSERT_TRUE(make_dir(mine));
    ASSERT_TRUE(make_dir(mine + "/OUT"));
    ASSERT_TRUE(write_file(mine + "/OUT/theirs", "theirs"));
    ASSERT_EQ(chown((mine + "/OUT/theirs").c_str(), OTHER_USER, OTHER_USER), 0);
    ASSERT_TRUE(write_file(mine + "/OUT/O1.TXT", "mine"));
    ASSERT_TRUE(write_file(mine + "/LOOP.BAT", "mine"));
    EXPECT_EQ(remove_leftover_at(zelk_dir_.get(), ".zelk-dos-Mine00", leftover_kind::scratch_folder), removal::failed);
    EXPECT_EQ(list_dir(mine), std::vector<std::string>{"OUT"});
    EXPECT_EQ(list_dir(mine + "/OUT"), std::vector<std::string>{"theirs"});
}

// The DOS session removes its own scratch folder by the path it made it with: the folder
// that holds it is reached as then (a TMPDIR that is a link included), the scratch folder
// itself never followed; a path of no scratch folder's name is left alone.
TEST_F(Removal, TheSessionsScratchFolderGoesWithoutFollowingALink) {
    const std::string real_tmp = scratch_.root + "/realtmp";
    ASSERT_TRUE(make_dir(real_tmp));
    ASSERT_TRUE(make_symlink(real_tmp, scratch_.root + "/tmp"));
    enum class planted { link_to_victim, link_up, folder_with_links };
    struct row {
        std::string path;  // as the session gives it
        planted what;
        bool goes;
    };
    const row rows[] = {{scratch_.at("zelk_dir/.zelk-dos-AAAAAA"), planted::link_to_victim, true},
                        {scratch_.at("zelk_dir/.zelk-dos-AAAAAA"), planted::link_up, true},
                        {scratch_.at("zelk_dir/.zelk-dos-AAAAAA"), planted::folder_with_links, true},
                        {scratch_.root + "/tmp/zelk-dos-Q1w2E3", planted::folder_with_links, true},
                        {scratch_.root + "/tmp/zelk-dos-Q1w2E3", planted::link_up, true},
                        {scratch_.at("zelk_dir/notmine"), planted::folder_with_links, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " " + std::to_string(static_cast<int>(r.what)));
        switch (r.what) {
            case planted::link_to_victim: ASSERT_TRUE(make_symlink(victim_, r.path)); break;
            case planted::link_up: ASSERT_TRUE(make_symlink("../..", r.path)); break;
            case planted::folder_with_links:
                ASSERT_TRUE(make_dir(r.path, 0700));
                ASSERT_TRUE(make_symlink(victim_, r.path + "/D"));
                ASSERT_TRUE(make_symlink(victim_ + "/keep.txt", r.path + "/F.TXT"));
                break;
        }
        const std::map<std::string, std::string> before = snapshot(scratch_.root);
        dos_host_remove_tree(r.path);
        std::map<std::string, std::string> expected = before;
        if (r.goes) {
            const std::string at = fs::path(fs::canonical(fs::path(r.path).parent_path()) / fs::path(r.path).filename())
                                       .lexically_relative(fs::canonical(scratch_.root))
                                       .string();
            for (auto it = expected.begin(); it != expected.end();) {
                it = it->first == at || it->first.compare(0, at.size() + 1, at + "/") == 0 ? expected.erase(it)
                                                                                            : std::next(it);
            }
        }
        EXPECT_EQ(snapshot(scratch_.root), expected);
        EXPECT_EQ(exists_unfollowed(r.path), !r.goes);
        std::error_code ec;
        fs::remove_all(r.path, ec);
    }
}

// A removal by path opens the folder part without following a link: a scratch folder seen
// through a linked folder stays.
TEST_F(Removal, ByPathTheFolderIsNotReachedThroughALink) {
    ASSERT_TRUE(make_dir(victim_ + "/.zelk-dos-AAAAAA"));
    ASSERT_TRUE(make_symlink(victim_, scratch_.at("zelk_dir/linked")));
    const std::map<std::string, std::string> before = snapshot(scratch_.root);
    EXPECT_EQ(remove_leftover(scratch_.at("zelk_dir/linked/.zelk-dos-AAAAAA"), leftover_kind::scratch_folder),
              removal::failed);
    EXPECT_EQ(snapshot(scratch_.root), before);
}

// ---- The lock file ----

TEST_F(Removal, LockFileIsMadeOrOpenedAsItIsAndRemovedByItsHolder) {
    const std::string lock_path = scratch_.at("zelk_dir/.zelk-lock");
    for (bool there_before : {false, true}) {
        SCOPED_TRACE(there_before ? "an earlier file" : "no file");
        if (there_before) {
            ASSERT_TRUE(write_file(lock_path, "left by a killed run\n"));
        }
        lock_open how = lock_open::failed;
        const unique_fd lock = open_lock_file_at(zelk_dir_.get(), &how);
        ASSERT_TRUE(lock) << std::strerror(errno);
        EXPECT_EQ(how, lock_open::opened);
        EXPECT_EQ(read_file(lock_path), std::optional<std::string>(there_before ? "left by a killed run\n" : ""));
        if (!there_before) {
            EXPECT_EQ(file_mode(lock_path), 0600);
        }
        EXPECT_NE(fcntl(lock.get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(lock.get(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_TRUE(lock_file_is_named(zelk_dir_.get(), lock.get()));
        EXPECT_EQ(remove_lock_file_at(zelk_dir_.get(), lock.get()), removal::removed);
        EXPECT_FALSE(exists_unfollowed(lock_path));
        EXPECT_EQ(remove_lock_file_at(zelk_dir_.get(), lock.get()), removal::absent);
    }
}

// Whatever bears the lock file's name and is no plain file is neither opened, followed nor
// replaced: the open says which, and everything stays as it was.
TEST_F(Removal, LockFileNameThatIsNoPlainFileIsLeftAlone) {
    const std::string lock_path = scratch_.at("zelk_dir/.zelk-lock");
    enum class planted { link, folder, fifo };
    struct row {
        planted what;
        std::string target;  // of the link
        lock_open how;
    };
    const row rows[] = {{planted::link, victim_ + "/keep.txt", lock_open::is_link},
                        {planted::link, victim_, lock_open::is_link},
                        {planted::link, "../..", lock_open::is_link},
                        {planted::link, "../../victim/new.txt", lock_open::is_link},
                        {planted::folder, "", lock_open::not_a_file},
                        {planted::fifo, "", lock_open::not_a_file}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.target.empty() ? std::to_string(static_cast<int>(r.what)) : r.target);
        switch (r.what) {
            case planted::link: ASSERT_TRUE(make_symlink(r.target, lock_path)); break;
            case planted::folder: ASSERT_TRUE(make_dir(lock_path)); break;
            case planted::fifo: ASSERT_EQ(mkfifo(lock_path.c_str(), 0600), 0); break;
        }
        const std::map<std::string, std::string> before = snapshot(scratch_.root);
        lock_open how = lock_open::opened;
        const unique_fd lock = open_lock_file_at(zelk_dir_.get(), &how);
        EXPECT_FALSE(lock);
        EXPECT_EQ(how, r.how);
        EXPECT_EQ(snapshot(scratch_.root), before);
        std::error_code ec;
        fs::remove(lock_path, ec);
    }
}

// The holder removes the name only while it leads to the file it holds.
TEST_F(Removal, LockFileReplacedUnderItsNameStays) {
    const std::string lock_path = scratch_.at("zelk_dir/.zelk-lock");
    struct row {
        const char* what;
        bool link;  // the name replaced by a link to the held file, else by another file
    };
    for (const row& r : {row{"another file", false}, row{"a link to the held file", true}}) {
        SCOPED_TRACE(r.what);
        lock_open how = lock_open::failed;
        const unique_fd lock = open_lock_file_at(zelk_dir_.get(), &how);
        ASSERT_TRUE(lock);
        ASSERT_EQ(rename(lock_path.c_str(), scratch_.at("zelk_dir/held").c_str()), 0);
        if (r.link) {
            ASSERT_TRUE(make_symlink("held", lock_path));
        } else {
            ASSERT_TRUE(write_file(lock_path, "another run's"));
        }
        const std::map<std::string, std::string> before = snapshot(scratch_.root);
        EXPECT_FALSE(lock_file_is_named(zelk_dir_.get(), lock.get()));
        EXPECT_EQ(remove_lock_file_at(zelk_dir_.get(), lock.get()), removal::left_alone);
        EXPECT_EQ(snapshot(scratch_.root), before);
        unlink(lock_path.c_str());
        unlink(scratch_.at("zelk_dir/held").c_str());
    }
    if (geteuid() != 0) return;
    // A lock file of another user's killed run is used, and left for them.
    ASSERT_TRUE(write_file(lock_path, ""));
    ASSERT_EQ(chown(lock_path.c_str(), OTHER_USER, OTHER_USER), 0);
    lock_open how = lock_open::failed;
    const unique_fd lock = open_lock_file_at(zelk_dir_.get(), &how);
    ASSERT_TRUE(lock);
    EXPECT_EQ(remove_lock_file_at(zelk_dir_.get(), lock.get()), removal::left_alone);
    EXPECT_TRUE(exists_unfollowed(lock_path));
}

TEST(LockFileLines, NameTheEntryAndTheWayOut) {
    EXPECT_EQ(lock_problem_line(lock_open::is_link, "zelk_dir/.zelk-lock"),
              "zelk_dir/.zelk-lock is a symbolic link, not ZELK's lock file; ZELK leaves it alone: remove it "
              "(rm zelk_dir/.zelk-lock)");
    EXPECT_EQ(lock_problem_line(lock_open::not_a_file, "zelk_dir/.zelk-lock"),
              "zelk_dir/.zelk-lock is not a plain file, so not ZELK's lock file; ZELK leaves it alone: move it "
              "away");
    EXPECT_EQ(lock_problem_line(lock_open::opened, "zelk_dir/.zelk-lock"), "");
    EXPECT_EQ(lock_problem_line(lock_open::failed, "zelk_dir/.zelk-lock"), "");
}

// ---- Free space ----

// Writes a file until the file system refuses; true when it ended with ENOSPC.
bool fill_up(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOSPC;
    const std::string chunk(4096, 'x');
    ssize_t done;
    while ((done = write(fd, chunk.data(), chunk.size())) > 0) {
    }
    const int error = errno;
    close(fd);
    return done < 0 && error == ENOSPC;
}

off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Makes an empty file; false when the file system refuses (no test failure).
bool make_empty_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The game directory current for the test's length.
struct in_folder {
    std::string before;
    explicit in_folder(const std::string& folder) : before(fs::current_path().string()) {
        fs::current_path(folder);
    }
    ~in_folder() { fs::current_path(before); }
};

TEST(FreeSpace, AFullFileSystemHasNoneLeftAndOneWithRoomHasRoom) {
    scratch_dir scratch;
    tmpfs_mount disk;
    MOUNT_OR_SKIP(disk, scratch.root + "/disk", "size=1m");
    EXPECT_EQ(space_of_folder(disk.at), folder_space::room);
    ASSERT_TRUE(fill_up(disk.at + "/fill"));
    EXPECT_EQ(space_of_folder(disk.at), folder_space::none_left);
    // A few blocks freed, fewer than the margin, is still full.
    ASSERT_EQ(truncate((disk.at + "/fill").c_str(), file_size(disk.at + "/fill") - 3 * 4096), 0);
    EXPECT_EQ(space_of_folder(disk.at), folder_space::none_left);
    ASSERT_EQ(unlink((disk.at + "/fill").c_str()), 0);
    EXPECT_EQ(space_of_folder(disk.at), folder_space::room);
    // The folders outside it are on a file system of their own.
    EXPECT_EQ(space_of_folder(scratch.game), folder_space::room);
    errno = 0;
    EXPECT_EQ(space_of_folder(scratch.root + "/missing"), folder_space::unknown);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FreeSpace, NoFileEntryLeftIsNoSpaceLeft) {
    scratch_dir scratch;
    tmpfs_mount disk;
    MOUNT_OR_SKIP(disk, scratch.root + "/disk", "size=1m,nr_inodes=8");
    int made = 0;
    while (made < 100 && make_empty_file(disk.at + "/f" + std::to_string(made))) ++made;
    ASSERT_LT(made, 100);
    EXPECT_EQ(space_of_folder(disk.at), folder_space::none_left);
}

TEST(FreeSpace, AReadOnlyFileSystemCountsAsRoom) {
    scratch_dir scratch;
    tmpfs_mount disk;
    MOUNT_OR_SKIP(disk, scratch.root + "/disk", "size=1m");
    ASSERT_TRUE(fill_up(disk.at + "/fill"));
    ASSERT_EQ(mount("tmpfs", disk.at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(space_of_folder(disk.at), folder_space::room);
}

TEST(FreeSpace, TheLineNamesTheCause) {
    EXPECT_EQ(no_space_line("dehacked.exe", "the game directory"),
              "dehacked.exe: the file system of the game directory has no space left: DOSBox drops writes that do "
              "not fit and lets the DOS program believe they worked");
    EXPECT_EQ(no_space_line("deusf.exe", "zelk_dir"),
              "deusf.exe: the file system of zelk_dir has no space left: DOSBox drops writes that do not fit and "
              "lets the DOS program believe they worked");
}

// The host's copy onto a full file system says so in its one line, and leaves no
// temporary file behind.
TEST(FreeSpace, TheHostCopyOntoAFullFileSystemSaysNoSpaceLeft) {
    scratch_dir scratch;
    tmpfs_mount disk;
    MOUNT_OR_SKIP(disk, scratch.at("zelk_dir"), "size=1m");
    ASSERT_TRUE(write_file(scratch.at("DOOMHACK.EXE"), std::string(2 * 1024 * 1024, 'M')));
    const in_folder game(scratch.game);
    output_capture capture;
    const int status = platform_run("copy DOOMHACK.EXE zelk_dir\\ZELKMOD.EXE");
    const captured got = capture.finish();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "copy: cannot write zelk_dir\\ZELKMOD.EXE: No space left on device\n");
    EXPECT_EQ(list_dir(disk.at), std::vector<std::string>{});
}

// DOSBox on a full game directory: the DOS stand-in makes DOOMHACK.EXE from a DOOM2.EXE
// bigger than the room left. With zelk_dir on a file system of its own the DOS program ends
// 0 and the file is cut off; with zelk_dir on the same one DOSBox cannot even write the
// line's result. Either way the check after the line finds the game directory's file system
// full, and the line fails with the line that says so.
TEST(FreeSpace, DosboxDropsWhatDoesNotFitAndTheCheckSeesTheFullDisk) {
    REQUIRE_DOSBOX();
    const size_t game_size = 1200016;
    struct row {
        const char* what;
        bool own_zelk_dir;  // zelk_dir a tmpfs of its own
        int status;
    };
    for (const row& r : {row{"zelk_dir elsewhere", true, -1}, row{"zelk_dir on the same disk", false, -1}}) {
        SCOPED_TRACE(r.what);
        scratch_dir scratch;
        tmpfs_mount disk;
        MOUNT_OR_SKIP(disk, scratch.game, "size=2m");
        tmpfs_mount output;
        if (r.own_zelk_dir) {
            MOUNT_OR_SKIP(output, scratch.at("zelk_dir"), "size=8m");
        } else {
            ASSERT_TRUE(make_dir(scratch.at("zelk_dir")));
        }
        ASSERT_TRUE(install_dos_standin(scratch, "dehacked.exe"));
        ASSERT_TRUE(write_file(scratch.at("DOOM2.EXE"), std::string(game_size, 'G')));
        ASSERT_TRUE(write_file(scratch.at("DOOM2.WAD"), "IWAD"));
        ASSERT_TRUE(make_dir(scratch.at("mod")));
        ASSERT_TRUE(write_file(scratch.at("mod/p.deh"), "p\n"));
        ASSERT_EQ(space_of_folder(scratch.game), folder_space::room);

        const in_folder game(scratch.game);
        platform_session* session = platform_open_session();
        ASSERT_NE(session, nullptr);
        output_capture capture;
        const int status = platform_run("dehacked.exe . -load C:\\mod\\P.DEH", session);
        const folder_space game_space = space_of_folder(".");
        const folder_space output_space = space_of_folder("zelk_dir");
        platform_close_session(session);
        const captured got = capture.finish();

        EXPECT_EQ(status, r.status) << got.err;
        EXPECT_EQ(got.err, no_space_line("dehacked.exe", "the game directory") + "\n");
        EXPECT_LT(file_size("DOOMHACK.EXE"), static_cast<off_t>(game_size));
        EXPECT_EQ(game_space, folder_space::none_left);
        EXPECT_EQ(output_space, r.own_zelk_dir ? folder_space::room : folder_space::none_left);
    }
}

}  // namespace
