// Tests of the folder scan and the game pack built from a mod folder, in scratch folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "e2e_game.h"
#include "filelist.h"
#include "merge_game.h"
#include "messages.h"
#include "platform.h"
#include "scratch.h"
#include "zelk.h"

namespace {

bool is_empty_list(const file_list* list) {
    return list != nullptr && !list->name && list->next == nullptr;
}

// A scratch game directory that the test process works in, left again afterwards.
using Scan = in_scratch_game;

// One entry of the mod folder and what each scan must make of it ("" when it must not match).
struct entry_row {
    const char* name;
    bool folder;
    const char* as_deh;
    const char* as_wad;
};

const entry_row MOD_ENTRIES[] = {
    {"patch.deh", false, "PATCH.DEH", ""},
    {"B.Deh", false, "B.DEH", ""},
    {"c.DEH", false, "C.DEH", ""},
    {"e1m1.wad", false, "", "E1M1.WAD"},
    {"sub.WAD", true, "", "SUB.WAD"},           // a folder matches like a file
    {".WAD", false, "", ".WAD"},                // the extension alone
    {"WAD", false, "", ""},                     // three letters
    {"MAPWAD", false, "", ""},                  // no dot before the letters
    {"x.WADS", false, "", ""},                  // goes on after the extension
    {"x.wad.bak", false, "", ""},
    {"caf\xc3\xa9.wad", false, "", "CAF\xc3\xa9.WAD"},  // only a to z change
    {"readme.txt", false, "", ""},
};

void make_mod_folder(const scratch_dir& scratch, const std::string& folder) {
    make_dir(scratch.at(folder));
    for (const entry_row& row : MOD_ENTRIES) {
        const std::string path = scratch.at(folder + "/" + row.name);
        if (row.folder) {
            make_dir(path);
            write_file(path + "/inner.deh", "not scanned: the scan stays in one folder");
        } else {
            write_file(path, row.name);
        }
    }
}

// The names the scan must add, in DOS name order of the stored names, behind the prefix:
// matches maps a stored name to the name it must be listed under.
std::vector<std::string> in_name_order(const std::string& host_folder,
                                       const std::map<std::string, std::string>& matches,
                                       const std::string& prefix) {
    std::vector<std::string> stored;
    for (const std::string& entry : listing_order(host_folder)) {
        if (matches.count(entry) != 0) stored.push_back(entry);
    }
    std::vector<std::string> names;
    for (const std::string& entry : in_dos_name_order(stored)) {
        names.push_back(prefix + matches.at(entry));
    }
    return names;
}

std::vector<std::string> expected_matches(const std::string& host_folder, bool deh,
                                          const std::string& prefix) {
    std::map<std::string, std::string> matches;
    for (const entry_row& row : MOD_ENTRIES) {
        const std::string match = deh ? row.as_deh : row.as_wad;
        if (!match.empty()) matches[row.name] = match;
    }
    return in_name_order(host_folder, matches, prefix);
}

TEST_F(Scan, MatchesByUpperCasedExtensionInNameOrder) {
    make_mod_folder(scratch_, "mod");
    struct row {
        const char* ext;
        bool deh;
    };
    for (const row& r : {row{".DEH", true}, row{".WAD", false}}) {
        SCOPED_TRACE(r.ext);
        const owned_list list({});
        ASSERT_NE(list.head, nullptr);
        const stream_capture out = begin_capture(stdout);
        const stream_capture err = begin_capture(stderr);
        const int count = find_files("mod", r.ext, list.head);
        EXPECT_EQ(end_capture(err), "");
        EXPECT_EQ(end_capture(out), "");
        const std::vector<std::string> expected =
            expected_matches(scratch_.at("mod"), r.deh, "mod\\");
        EXPECT_EQ(entries_of(list.head), expected);
        EXPECT_EQ(count, static_cast<int>(expected.size()));
    }
}

TEST_F(Scan, ListsInDosNameOrderWhateverOrderTheFilesWereMadeIn) {
    // Made in reverse order. Plain byte order would put "B.wad" before "a.wad" and "_x.wad"
    // before "b2.wad"; DOS compares the names with a-z upper-cased. Case twins keep their bytes'
    // order; a name that is the start of another comes first.
    const std::vector<std::string> made = {"_x.wad", "b2.wad", "B.wad", "b.WAD", "a.wad",
                                           "A10.wad", "a1.wad", "1base.wad", "2music.WAD"};
    make_dir(scratch_.at("mod"));
    for (auto name = made.rbegin(); name != made.rend(); ++name) {
        write_file(scratch_.at("mod/" + *name), *name);
    }
    const owned_list list({});
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(find_files("mod", ".WAD", list.head), 9);
    EXPECT_EQ(entries_of(list.head),
              (std::vector<std::string>{"mod\\1BASE.WAD", "mod\\2MUSIC.WAD", "mod\\A.WAD",
                                        "mod\\A1.WAD", "mod\\A10.WAD", "mod\\B.WAD", "mod\\B.WAD",
                                        "mod\\B2.WAD", "mod\\_X.WAD"}));
    // The case twins in their bytes' order: "B.wad" (0x42) before "b.WAD".
    const owned_list twins({});
    ASSERT_NE(twins.head, nullptr);
    write_file(scratch_.at("mod/B.deh"), "upper");
    write_file(scratch_.at("mod/b.deh"), "lower");
    find_files("mod", ".DEH", twins.head);
    EXPECT_EQ(entries_of(twins.head), (std::vector<std::string>{"mod\\B.DEH", "mod\\B.DEH"}));
    EXPECT_TRUE(comes_first_in_name_order("B.deh", "b.deh"));
    EXPECT_FALSE(comes_first_in_name_order("b.deh", "B.deh"));
    EXPECT_TRUE(comes_first_in_name_order("A.WAD", "a1.wad"));
    EXPECT_FALSE(comes_first_in_name_order("a.wad", "a.wad"));
}

TEST_F(Scan, DehAndWadScansOfOneFolderShareNoEntry) {
    make_mod_folder(scratch_, "mod");
    const owned_list deh({});
    const owned_list wad({});
    ASSERT_NE(deh.head, nullptr);
    ASSERT_NE(wad.head, nullptr);
    EXPECT_EQ(find_files("mod", ".DEH", deh.head), 3);
    EXPECT_EQ(find_files("mod", ".WAD", wad.head), 4);
    const std::vector<std::string> deh_names = entries_of(deh.head);
    std::set<std::string> common(deh_names.begin(), deh_names.end());
    for (const std::string& name : entries_of(wad.head)) EXPECT_EQ(common.count(name), 0u) << name;
}

TEST_F(Scan, CurrentFolderGivesBareNames) {
    make_mod_folder(scratch_, "mod");
    ASSERT_EQ(chdir("mod"), 0);
    const owned_list list({});
    ASSERT_NE(list.head, nullptr);
    const int count = find_files(".", ".WAD", list.head);
    const std::vector<std::string> expected = expected_matches(".", false, "");
    EXPECT_EQ(entries_of(list.head), expected);
    EXPECT_EQ(count, 4);
    for (const std::string& name : entries_of(list.head)) {
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    }
}

TEST_F(Scan, FolderPartIsCopiedAsGiven) {
    make_dir(scratch_.at("MixedCase"));
    write_file(scratch_.at("MixedCase/level.wad"), "w");
    make_dir(scratch_.at("outer"));
    make_dir(scratch_.at("outer/inner"));
    write_file(scratch_.at("outer/inner/fix.deh"), "d");
    struct row {
        const char* folder;
        const char* ext;
        const char* entry;
    };
    const row rows[] = {
        {"MixedCase", ".WAD", "MixedCase\\LEVEL.WAD"},
        // Another letter case still opens the folder, and the name stays as given.
        {"mixedcase", ".WAD", "mixedcase\\LEVEL.WAD"},
        {"MIXEDCASE", ".WAD", "MIXEDCASE\\LEVEL.WAD"},
        {"outer\\inner", ".DEH", "outer\\inner\\FIX.DEH"},
        {"OUTER\\Inner", ".DEH", "OUTER\\Inner\\FIX.DEH"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        const owned_list list({});
        ASSERT_NE(list.head, nullptr);
        EXPECT_EQ(find_files(r.folder, r.ext, list.head), 1);
        EXPECT_EQ(entries_of(list.head), std::vector<std::string>{r.entry});
    }
}

TEST_F(Scan, CountOnlyLeavesNoTrace) {
    make_mod_folder(scratch_, "mod");
    const std::vector<std::string> before = listing_order(scratch_.at("mod"));
    const stream_capture out = begin_capture(stdout);
    const stream_capture err = begin_capture(stderr);
    const int deh = find_files("mod", ".DEH", nullptr);
    const int wad = find_files("mod", ".WAD", nullptr);
    EXPECT_EQ(end_capture(err), "");
    EXPECT_EQ(end_capture(out), "");
    EXPECT_EQ(deh, 3);
    EXPECT_EQ(wad, 4);
    EXPECT_EQ(listing_order(scratch_.at("mod")).size(), before.size());
}

TEST_F(Scan, FolderWithoutMatchesGivesZeroAndKeepsTheListEmpty) {
    make_dir(scratch_.at("empty"));
    make_dir(scratch_.at("other"));
    write_file(scratch_.at("other/notes.txt"), "n");
    write_file(scratch_.at("plain.wad"), "a file, not a folder");
    for (const char* folder : {"empty", "other", "missing", "plain.wad", "missing\\deeper"}) {
        SCOPED_TRACE(folder);
        const owned_list list({});
        ASSERT_NE(list.head, nullptr);
        const stream_capture out = begin_capture(stdout);
        const stream_capture err = begin_capture(stderr);
        EXPECT_EQ(find_files(folder, ".WAD", list.head), 0);
        EXPECT_EQ(find_files(folder, ".DEH", nullptr), 0);
        EXPECT_EQ(end_capture(err), "");
        EXPECT_EQ(end_capture(out), "");
        EXPECT_TRUE(is_empty_list(list.head));
    }
}

// What the mod search's count of a folder gives and writes: counts and stderr.
struct mod_count {
    bool opened;
    int patches;
    int wads;
    std::string err;
};

bool operator==(const mod_count& a, const mod_count& b) {
    return a.opened == b.opened && a.patches == b.patches && a.wads == b.wads && a.err == b.err;
}

std::ostream& operator<<(std::ostream& os, const mod_count& c) {
    return os << (c.opened ? "opened" : "not opened") << ", " << c.patches << " patches, "
              << c.wads << " WADs, stderr \"" << c.err << "\"";
}

TEST_F(Scan, ModCountGivesWhatTheTwoCountOnlyScansGive) {
    make_mod_folder(scratch_, "full");
    make_dir(scratch_.at("empty"));
    // Names holding a '\': a patch besides means the WAD scan would never run.
    make_dir(scratch_.at("patchy"));
    for (const char* name : {"a\\b.DEH", "P.DEH", "c\\d.WAD", "E.WAD", "f\\g.TXT"}) {
        write_file(scratch_.at(std::string("patchy/") + name), "x");
    }
    make_dir(scratch_.at("wadsonly"));
    for (const char* name : {"a\\b.DEH", "c\\d.wad", "E.WAD", "..\\h.WAD"}) {
        write_file(scratch_.at(std::string("wadsonly/") + name), "x");
    }
    make_symlink("full", scratch_.at("linked"));
    make_symlink("nowhere", scratch_.at("dangling"));
    write_file(scratch_.at("file.WAD"), "a file, not a folder");
    ASSERT_EQ(mkfifo(scratch_.at("fifo").c_str(), 0644), 0);

    for (const char* folder :
         {"full", "empty", "patchy", "wadsonly", "linked", "dangling", "file.WAD", "fifo", "nosuch"}) {
        SCOPED_TRACE(folder);
        // The driver's test as it reads with two scans: the WAD count only without patches.
        mod_count two_scans{false, 0, 0, ""};
        {
            const stream_capture err = begin_capture(stderr);
            bool is_dir = false;
            two_scans.opened = platform_stat(folder, &is_dir) && is_dir;
            if (two_scans.opened) {
                two_scans.patches = find_files(folder, ".DEH", nullptr);
                if (two_scans.patches == 0) two_scans.wads = find_files(folder, ".WAD", nullptr);
            }
            two_scans.err = end_capture(err);
        }
        mod_count one{false, -1, -1, ""};
        const stream_capture out = begin_capture(stdout);
        const stream_capture err = begin_capture(stderr);
        one.opened = count_mod_files(folder, &one.patches, &one.wads);
        one.err = end_capture(err);
        EXPECT_EQ(end_capture(out), "");
        if (!one.opened) one.patches = one.wads = 0;
        // A mod's skipped names are left to the scan of its pack: each is said once a run.
        if (one.patches > 0 || one.wads > 0) two_scans.err.clear();
        // The WAD count matters only without patches; the one listing takes it anyway.
        if (one.patches > 0) {
            EXPECT_EQ(one.wads, find_files(folder, ".WAD", nullptr));
            one.wads = 0;
        }
        EXPECT_EQ(one, two_scans);
    }
    // A folder of skipped names alone is no mod: its names are said here, in the scans'
    // order, patches first.
    make_dir(scratch_.at("skipsonly"));
    for (const char* name : {"a\\b.DEH", "c\\d.wad", "..\\h.WAD", "f\\g.TXT"}) {
        write_file(scratch_.at(std::string("skipsonly/") + name), "x");
    }
    mod_count skips_only{false, -1, -1, ""};
    const stream_capture err = begin_capture(stderr);
    skips_only.opened = count_mod_files("skipsonly", &skips_only.patches, &skips_only.wads);
    skips_only.err = end_capture(err);
    const std::string lines = skipped_name("a\\b.DEH", "skipsonly") +
                              skipped_name("..\\h.WAD", "skipsonly") +
                              skipped_name("c\\d.wad", "skipsonly");
    EXPECT_EQ(skips_only, (mod_count{true, 0, 0, lines}));
}

TEST_F(Scan, PackOfAFolderListsItsPatchesAndWads) {
    make_dir(scratch_.at("wadsonly"));
    write_file(scratch_.at("wadsonly/maps.wad"), "w");
    write_file(scratch_.at("wadsonly/Sounds.WAD"), "w");
    write_file(scratch_.at("wadsonly/info.txt"), "t");
    make_dir(scratch_.at("modname"));
    write_file(scratch_.at("modname/patch.deh"), "d");
    write_file(scratch_.at("modname/MORE.DEH"), "d");

    struct row {
        const char* folder;
        std::map<std::string, std::string> deh;
        std::map<std::string, std::string> wad;
    };
    const row rows[] = {
        {"wadsonly", {}, {{"maps.wad", "MAPS.WAD"}, {"Sounds.WAD", "SOUNDS.WAD"}}},
        {"modname", {{"patch.deh", "PATCH.DEH"}, {"MORE.DEH", "MORE.DEH"}}, {}},
        // Not an openable folder: still a pack, with two empty lists.
        {"nosuch", {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        gamepack* pack = convert_dir_to_gamepack(r.folder);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(pack->text_1, nullptr);
        EXPECT_EQ(pack->text_2, nullptr);
        EXPECT_EQ(pack->text_3, nullptr);
        ASSERT_NE(pack->deh_files, nullptr);
        ASSERT_NE(pack->wad_files, nullptr);
        EXPECT_EQ(is_empty_list(pack->deh_files), r.deh.empty());
        EXPECT_EQ(is_empty_list(pack->wad_files), r.wad.empty());
        const std::string prefix = std::string(r.folder) + "\\";
        const std::string host = scratch_.at(r.folder);
        EXPECT_EQ(entries_of(pack->deh_files),
                  r.deh.empty() ? std::vector<std::string>{} : in_name_order(host, r.deh, prefix));
        EXPECT_EQ(entries_of(pack->wad_files),
                  r.wad.empty() ? std::vector<std::string>{} : in_name_order(host, r.wad, prefix));
        destroy_gamepack(pack, false);
    }
}

TEST(GamePack, NoFolderGivesNoPack) { EXPECT_EQ(convert_dir_to_gamepack(nullptr), nullptr); }

TEST(GamePack, DestroyOfNoPackDoesNothing) {
    destroy_gamepack(nullptr, false);
    destroy_gamepack(nullptr, true);
}

// A pack holding three texts and two lists of three entries each.
gamepack* make_full_pack(char* text_1, char* text_2, char* text_3) {
    file_list* deh = create_file_list();
    file_list* wad = create_file_list();
    for (const char* name : {"M\\A.DEH", "M\\B.DEH", "M\\C.DEH"}) add_file(deh, name);
    for (const char* name : {"M\\A.WAD", "M\\B.WAD", "M\\C.WAD"}) add_file(wad, name);
    gamepack* pack = create_gamepack(text_1, text_2, text_3, deh, wad);
    if (pack != nullptr) {
        EXPECT_EQ(pack->text_1, text_1);
        EXPECT_EQ(pack->text_2, text_2);
        EXPECT_EQ(pack->text_3, text_3);
        EXPECT_EQ(pack->deh_files, deh);
        EXPECT_EQ(pack->wad_files, wad);
    }
    return pack;
}

// Which texts destroy_gamepack releases shows under the sanitizer build as a leak, a double
// release or a use after release; the glibc heap checks catch a double release as well.
TEST(GamePack, ReleasingTextsFreesTheSecondAndThirdOnly) {
    char* text_1 = strdup("first reserved text");
    gamepack* pack = make_full_pack(text_1, strdup("second reserved text"),
                                    strdup("third reserved text"));
    ASSERT_NE(pack, nullptr);
    destroy_gamepack(pack, true);
    // text_1 still belongs to us: it must be intact and ours to release.
    text_1[0] = 'F';
    EXPECT_STREQ(text_1, "First reserved text");
    std::free(text_1);
}

TEST(GamePack, KeepingTextsTouchesNone) {
    char* texts[3] = {strdup("one"), strdup("two"), strdup("three")};
    gamepack* pack = make_full_pack(texts[0], texts[1], texts[2]);
    ASSERT_NE(pack, nullptr);
    destroy_gamepack(pack, false);
    texts[1][0] = 'T';
    EXPECT_STREQ(texts[1], "Two");
    for (char* text : texts) std::free(text);
}

TEST(GamePack, ReleasingTextsThatAreNone) {
    gamepack* pack = make_full_pack(nullptr, nullptr, nullptr);
    ASSERT_NE(pack, nullptr);
    destroy_gamepack(pack, true);
}

}  // namespace
