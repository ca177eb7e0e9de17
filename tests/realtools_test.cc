// Whole runs with the real DeuTex and Freedoom's DOOM II data, checked against DeuTex by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dos_game.h"
#include "e2e_game.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string DEUTEX = "/usr/games/deutex";
const std::string FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";
const std::vector<std::string> MAPS = {"map01.wad", "map02.wad", "map03.wad"};

struct lump {
    std::string name;
    std::string data;
};

struct wad_file {
    std::string kind;  // "PWAD" or "IWAD"
    std::vector<lump> lumps;
};

uint32_t little_endian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// A WAD's directory and lump contents: the header ("PWAD", lump count, directory offset),
// then 16-byte entries (file position, size, name of up to 8 characters padded with NULs).
std::optional<wad_file> read_wad(const std::string& path) {
    const std::optional<std::string> bytes = read_file(path);
    if (!bytes || bytes->size() < 12) {
        ADD_FAILURE() << path << ": no WAD header";
        return std::nullopt;
    }
    wad_file wad;
    wad.kind = bytes->substr(0, 4);
    const uint64_t count = little_endian(*bytes, 4);
    const uint64_t directory = little_endian(*bytes, 8);
    if (directory + count * 16 > bytes->size()) {
        ADD_FAILURE() << path << ": directory past the end of the file";
        return std::nullopt;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const size_t entry = static_cast<size_t>(directory + i * 16);
        const uint64_t position = little_endian(*bytes, entry);
        const uint64_t size = little_endian(*bytes, entry + 4);
        if (position + size > bytes->size()) {
            ADD_FAILURE() << path << ": lump " << i << " past the end of the file";
            return std::nullopt;
        }
        std::string name = bytes->substr(entry + 8, 8);
        name = name.substr(0, name.find('\0'));
        wad.lumps.push_back(
            {name, bytes->substr(static_cast<size_t>(position), static_cast<size_t>(size))});
    }
    return wad;
}

// The same kind and the same lumps in the same order; the first lump that differs, if any,
// is reported. DeuTex's own lump holds a time stamp, so only its name is compared.
void expect_same_lumps(const wad_file& made, const wad_file& expected, const std::string& how) {
    EXPECT_EQ(made.kind, expected.kind);
    ASSERT_EQ(made.lumps.size(), expected.lumps.size());
    for (size_t i = 0; i < made.lumps.size(); ++i) {
        const lump& got = made.lumps[i];
        const lump& want = expected.lumps[i];
        if (got.name != want.name || (got.name != "_DEUTEX_" && got.data != want.data)) {
            ADD_FAILURE() << "lump " << i << ": " << got.name << " (" << got.data.size()
                          << " bytes); " << how << " " << want.name << " (" << want.data.size()
                          << " bytes)";
            return;
        }
    }
}

// One entry of "deutex -wadir": name, size, and what DeuTex takes it for.
struct listed_entry {
    std::string name;
    std::string type;
};

std::vector<listed_entry> parse_wadir(const std::string& listing) {
    std::vector<listed_entry> entries;
    // Each entry line reads: name, blanks, size in digits, a tab, the type.
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        const size_t name_end = line.find(' ');
        if (name_end == 0 || name_end == std::string::npos) continue;
        const size_t size_start = line.find_first_not_of(' ', name_end);
        const size_t tab = line.find('\t', name_end);
        if (size_start == std::string::npos || tab == std::string::npos || size_start == tab) continue;
        const std::string size = line.substr(size_start, tab - size_start);
        if (size.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string name = line.substr(0, name_end);
        if (name.find_first_of(" \t") != std::string::npos) continue;
        entries.push_back({name, line.substr(tab + 1)});
    }
    return entries;
}

// DeuTex run in dir; it looks for its IWAD in iwad_dir (the DOOMWADDIR it is given, which
// it also names in its messages), by default dir itself.
run_result run_deutex(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& iwad_dir = "") {
    run_request request;
    request.program = DEUTEX;
    request.args = args;
    request.dir = dir;
    request.env = {{"DOOMWADDIR", iwad_dir.empty() ? dir : iwad_dir}};
    request.timeout_seconds = 60;
    return run_program(request);
}

bool copy_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "copy " << from << " to " << to << ": " << ec.message();
    return !ec;
}

class RealTools : public testing::Test {
protected:
    // The levels of Freedoom's DOOM II, one PWAD per map, extracted once for all tests.
    static void SetUpTestSuite() {
        if (!missing_paths({DEUTEX, FREEDOOM2}).empty()) return;
        levels_ = std::make_unique<scratch_dir>();
        make_dir(levels_->root + "/iwad");
        make_symlink(FREEDOOM2, levels_->root + "/iwad/doom2.wad");
        make_dir(levels_->root + "/out");  // DeuTex writes into it but does not make it
        const run_result result =
            run_deutex(levels_->root, {"-doom2", "iwad", "-dir", "out", "-levels", "-xtract"});
        if (result.status != 0) {
            problem_ = "deutex -xtract failed with " + std::to_string(result.status) + ": " +
                       result.out + result.err;
        }
        extracted_ = levels_->root + "/out/levels";
    }

    static void TearDownTestSuite() { levels_.reset(); }

    // A game directory for the real DeuTex: deutex.exe is the installed program, the
    // stand-in (or the DOS stand-in, run in DOSBox) is DeHackEd, and the IWAD lies there
    // under iwad_name. Its mod folder m holds a patch and the maps; gives the maps in the
    // folder's listing order.
    static std::vector<std::string> put_real_game(const scratch_dir& scratch,
                                                  const std::string& iwad_name, bool dos_dehacked = false) {
        make_symlink(DEUTEX, scratch.at("deutex.exe"));
        if (dos_dehacked) install_dos_standin(scratch, "dehacked.exe");
        else install_standin(scratch.game, "dehacked.exe");
        write_file(scratch.at("DOOM2.EXE"), "GAME\n");
        if (iwad_name == "doom2.wad") {
            copy_file(FREEDOOM2, scratch.at(iwad_name));
        } else {
            write_file(scratch.at(iwad_name), "IWAD\n");
        }
        make_dir(scratch.at("m"));
        write_file(scratch.at("m/p.deh"), "PATCH\n");
        for (const std::string& map : MAPS)
            copy_file(extracted_ + "/" + map, scratch.at("m/" + map));
        return listed_with_extension(scratch.at("m"), ".WAD");
    }

    static run_result run_real_zelk(const scratch_dir& scratch, bool stdout_closed = false) {
        run_request request = zelk_request(scratch, {}, "1\n", {{"DOOMWADDIR", scratch.game}});
        request.timeout_seconds = 60;
        request.stdout_closed = stdout_closed;
        return run_program(request);
    }

    static inline std::unique_ptr<scratch_dir> levels_;
    static inline std::string extracted_;
    static inline std::string problem_;
};

#define REQUIRE_REAL_TOOLS()                                         \
    do {                                                             \
        E2E_REQUIRE_PATHS(DEUTEX, FREEDOOM2);                        \
        ASSERT_EQ(RealTools::problem_, "");                          \
        for (const std::string& map : MAPS) {                        \
            ASSERT_TRUE(path_exists(extracted_ + "/" + map)) << map; \
        }                                                            \
    } while (0)

// The merged WAD of a run in scratch against DeuTex's own view of it and against the same
// steps by hand, with the maps extracted in the folder's listing order.
void expect_merged_by_hand(const scratch_dir& scratch, const std::vector<std::string>& order,
                           const std::string& extracted) {
    // What DeuTex itself finds in the result: every map of the mod, sprites and flats.
    const run_result wadir = run_deutex(scratch.game, {"-wadir", "zelk_dir/ZELKMOD.WAD"});
    ASSERT_EQ(wadir.status, 0) << wadir.out << wadir.err;
    const std::vector<listed_entry> listed = parse_wadir(wadir.out);
    for (const std::string& map : MAPS) {
        const std::string name = upper_case(map.substr(0, 5));
        const std::string type = "Level Map " + std::to_string(std::stoi(map.substr(3, 2)));
        bool found = false;
        for (const listed_entry& entry : listed)
            found = found || (entry.name == name && entry.type == type);
        EXPECT_TRUE(found) << name << " as " << type;
    }
    size_t sprites = 0;
    size_t flats = 0;
    for (const listed_entry& entry : listed) {
        if (entry.type.rfind("Sprite", 0) == 0) ++sprites;
        if (entry.type == "Flat") ++flats;
    }
    EXPECT_GT(sprites, 100u);
    EXPECT_GT(flats, 100u);

    // The same steps by hand: copy the first, join the others in the same order, append.
    scratch_dir hand;
    make_symlink(FREEDOOM2, hand.at("doom2.wad"));
    ASSERT_TRUE(copy_file(extracted + "/" + order[0], hand.at("T.WAD")));
    for (size_t i = 1; i < order.size(); ++i) {
        const run_result join =
            run_deutex(hand.game, {"-join", "T.WAD", extracted + "/" + order[i]});
        ASSERT_EQ(join.status, 0) << join.out << join.err;
    }
    const run_result append = run_deutex(hand.game, {"-append", "T.WAD"});
    ASSERT_EQ(append.status, 0) << append.out << append.err;

    const std::optional<wad_file> made = read_wad(scratch.at("zelk_dir/ZELKMOD.WAD"));
    const std::optional<wad_file> expected = read_wad(hand.at("T.WAD"));
    ASSERT_TRUE(made && expected);
    EXPECT_EQ(made->kind, "PWAD");
    expect_same_lumps(*made, *expected, "by hand");
    ASSERT_EQ(listed.size(), made->lumps.size());
    for (size_t i = 0; i < made->lumps.size(); ++i) {
        if (listed[i].name != made->lumps[i].name) {
            ADD_FAILURE() << "lump " << i << ": " << made->lumps[i].name << ", listed as "
                          << listed[i].name;
            break;
        }
    }
    // The maps come in listing order.
    std::vector<std::string> maps_in_result;
    for (const lump& entry : made->lumps) {
        const std::string& n = entry.name;
        if (n.size() == 5 && n.compare(0, 3, "MAP") == 0 && std::isdigit(static_cast<unsigned char>(n[3])) &&
            std::isdigit(static_cast<unsigned char>(n[4])))
            maps_in_result.push_back(entry.name);
    }
    std::vector<std::string> maps_in_order;
    for (const std::string& map : order) maps_in_order.push_back(upper_case(map.substr(0, 5)));
    EXPECT_EQ(maps_in_result, maps_in_order);
}

TEST_F(RealTools, MergedWadIsWhatDeuTexMakesByHand) {
    REQUIRE_REAL_TOOLS();
    scratch_dir scratch;
    // The folder's listing order decides which map is the base and in which order the
    // others are joined.
    const std::vector<std::string> order = put_real_game(scratch, "doom2.wad");
    ASSERT_EQ(order.size(), MAPS.size());

    const run_result result = run_real_zelk(scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string menu = menu_screen({"m"}, 0);
    EXPECT_EQ(result.out.substr(0, menu.size()), menu);
    EXPECT_EQ(result.out.find("Error: "), std::string::npos) << result.out;
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")),
              (std::vector<std::string>{"ZELKMOD.EXE", "ZELKMOD.WAD"}));
    EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.EXE")), "GAME\nPATCH\n");

    expect_merged_by_hand(scratch, order, extracted_);
}

// DeHackEd for DOS, run in DOSBox, beside the native DeuTex: the same outputs.
TEST_F(RealTools, DosDehackedBesideNativeDeuTex) {
    REQUIRE_REAL_TOOLS();
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    const std::vector<std::string> order = put_real_game(scratch, "doom2.wad", true);
    ASSERT_EQ(order.size(), MAPS.size());

    const run_result result = run_real_zelk(scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The DOS stand-in's line on stdout comes right after the menu, before DeuTex's own.
    const std::string menu = menu_screen({"m"}, 0) + "DOS dehacked: . -load C:\\m\\P.DEH\n";
    EXPECT_EQ(result.out.substr(0, menu.size()), menu);
    EXPECT_EQ(result.out.find("Error: "), std::string::npos) << result.out;
    EXPECT_EQ(dos_log(scratch), std::vector<std::string>{" . -load C:\\m\\P.DEH"});
    EXPECT_EQ(read_file(scratch.at("zelk_dir/ZELKMOD.EXE")), "GAME\nPATCH\n");
    expect_merged_by_hand(scratch, order, extracted_);
}

// With stdout closed, DeuTex would take the target WAD it opens for its console and write
// its lines into it; the null device in its place leaves the merge whole.
TEST_F(RealTools, ClosedStandardOutputLeavesTheMergeAsANormalRunMakesIt) {
    REQUIRE_REAL_TOOLS();
    scratch_dir normal;
    scratch_dir closed;
    const std::vector<std::string> order = put_real_game(normal, "doom2.wad");
    ASSERT_EQ(put_real_game(closed, "doom2.wad"), order);

    const run_result normal_run = run_real_zelk(normal);
    ASSERT_EQ(normal_run.status, 0) << normal_run.err;
    const run_result closed_run = run_real_zelk(closed, true);
    EXPECT_EQ(closed_run.out, "");
    EXPECT_EQ(closed_run.err, "");
    EXPECT_EQ(closed_run.status, 0);

    EXPECT_EQ(list_dir(closed.at("zelk_dir")),
              (std::vector<std::string>{"ZELKMOD.EXE", "ZELKMOD.WAD"}));
    EXPECT_EQ(read_file(closed.at("zelk_dir/ZELKMOD.EXE")), "GAME\nPATCH\n");
    const std::optional<wad_file> made = read_wad(closed.at("zelk_dir/ZELKMOD.WAD"));
    const std::optional<wad_file> expected = read_wad(normal.at("zelk_dir/ZELKMOD.WAD"));
    ASSERT_TRUE(made && expected);
    EXPECT_EQ(made->kind, "PWAD");
    expect_same_lumps(*made, *expected, "in a normal run");
}

// ZELK finds DOOM2.WAD in any letter case; DeuTex looks for lower case only, here and in
// DOOMWADDIR, and fails. The run stops at start-up, before anything is touched; a
// DOOMWADDIR that holds doom2.wad lets DeuTex, and the run, work.
TEST_F(RealTools, DeuTexWithoutItsIwadStopsTheRunAtStartUp) {
    REQUIRE_REAL_TOOLS();
    if (!deutex_default_main_wad().empty()) {
        GTEST_SKIP() << "DeuTex finds " << deutex_default_main_wad() << " on this machine";
    }
    scratch_dir scratch;
    const std::vector<std::string> order = put_real_game(scratch, "DOOM2.WAD");
    ASSERT_EQ(order.size(), MAPS.size());

    // DeuTex's own words for the same failure, looking in the same place.
    scratch_dir hand;
    ASSERT_TRUE(copy_file(extracted_ + "/" + order[0], hand.at("T.WAD")));
    const run_result join =
        run_deutex(hand.game, {"-join", "T.WAD", extracted_ + "/" + order[1]}, scratch.game);
    ASSERT_EQ(join.status, 2);

    const run_result result = run_real_zelk(scratch);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, main_wad_stop("doom2.wad", "DOOM2.WAD"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(scratch.at("zelk_dir")), std::vector<std::string>{});
    EXPECT_EQ(read_standin_log(scratch.log), std::vector<std::vector<std::string>>{});

    // The Freedoom IWAD as doom2.wad in the folder DOOMWADDIR names, by a path in lower
    // case: DeuTex lower-cases the whole of it.
    make_dir(scratch.root + "/iwads");
    ASSERT_TRUE(make_symlink(FREEDOOM2, scratch.root + "/iwads/doom2.wad"));
    run_request request = zelk_request(scratch, {}, "1\n", {{"DOOMWADDIR", "../iwads"}});
    request.timeout_seconds = 60;
    const run_result found = run_program(request);
    EXPECT_EQ(found.err, main_wad_case_hint("doom2.wad", "DOOM2.WAD"));
    EXPECT_EQ(found.status, 0);
    const std::optional<wad_file> merged = read_wad(scratch.at("zelk_dir/ZELKMOD.WAD"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->kind, "PWAD");
}

}  // namespace
