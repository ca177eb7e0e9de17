// zelk in a real terminal under tmux: the cleared screen, page redraws and the closing line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos_game.h"
#include "e2e_game.h"
#include "scratch.h"

namespace {

const std::string TMUX = "/usr/bin/tmux";
const std::string SESSION = "zelk";

// Text as the terminal shows it: tabs expanded to the next multiple of 8 columns.
std::vector<std::string> screen_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string shown;
        for (char c : line) {
            if (c == '\t') {
                shown.append(8 - shown.size() % 8, ' ');
            } else {
                shown += c;
            }
        }
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        lines.push_back(shown);
    }
    return lines;
}

// One tmux server of our own, its socket inside the scratch folder (so it goes away with
// it), ended with everything in it when the value goes away.
struct tmux_server {
    std::string socket;

    explicit tmux_server(const scratch_dir& scratch) : socket(scratch.root + "/tmux.sock") {}
    ~tmux_server() { tmux({"kill-server"}); }
    tmux_server(const tmux_server&) = delete;
    tmux_server& operator=(const tmux_server&) = delete;

    run_result tmux(const std::vector<std::string>& args) const {
        run_request request;
        request.program = TMUX;
        request.args = {"-S", socket};
        request.args.insert(request.args.end(), args.begin(), args.end());
        return run_program(request);
    }

    // The visible pane, one entry per row, trailing blanks cut as tmux gives them.
    std::vector<std::string> pane() const {
        return screen_lines(tmux({"capture-pane", "-p", "-t", SESSION}).out);
    }

    void type(const std::string& keys) const { tmux({"send-keys", "-t", SESSION, keys, "Enter"}); }
};

// The pane for a failure message, without its empty rows at the bottom.
std::string shown(std::vector<std::string> lines) {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string text = "pane:\n";
    for (const std::string& line : lines) text += "|" + line + "\n";
    return text;
}

bool pane_holds(const std::vector<std::string>& pane, const std::string& text) {
    for (const std::string& line : pane) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool starts_with(const std::vector<std::string>& pane, const std::vector<std::string>& top) {
    if (pane.size() < top.size()) return false;
    for (size_t i = 0; i < top.size(); ++i) {
        if (pane[i] != top[i]) return false;
    }
    return true;
}

// Polls the pane until its top rows are top and a row holds text, for at most ten
// seconds; the last pane seen.
std::vector<std::string> wait_for(const tmux_server& server, const std::vector<std::string>& top,
                                  const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> pane = server.pane();
    while (!(starts_with(pane, top) && pane_holds(pane, text)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pane = server.pane();
    }
    return pane;
}

std::vector<std::string> wait_for_top(const tmux_server& server,
                                      const std::vector<std::string>& top) {
    return wait_for(server, top, "");
}

std::vector<std::string> wait_for_text(const tmux_server& server, const std::string& text) {
    return wait_for(server, {}, text);
}

std::string closing_text(const std::string& mod) {
    return "ZELK: Created files for " + mod + " in the zelk_dir subdirectory.";
}

// Seven one-WAD mods and zelk -c started in a 100 x 40 pane, after a line of junk that
// the first page must clear away; every test starts once the first page is drawn.
class Terminal : public testing::Test {
protected:
    void SetUp() override {
        E2E_REQUIRE_PATHS(TMUX);
        order_ = put_seven_mods(scratch_);
        ASSERT_EQ(order_.size(), 7u);
        const std::string command = "cd '" + scratch_.game + "' && export STANDIN_LOG='" +
                                    scratch_.log + "' && printf 'JUNK\\n'; '" + ZELK_BINARY +
                                    "' -c; sleep 30";
        const run_result started =
            server_.tmux({"new-session", "-d", "-s", SESSION, "-x", "100", "-y", "40", command});
        ASSERT_EQ(started.status, 0) << started.err;
        page1_ = screen_lines(menu_screen(order_, 0));
        first_pane_ = wait_for_top(server_, page1_);
        ASSERT_TRUE(starts_with(first_pane_, page1_)) << shown(first_pane_);
    }

    scratch_dir scratch_;
    tmux_server server_{scratch_};
    std::vector<std::string> order_;
    std::vector<std::string> page1_;
    std::vector<std::string> first_pane_;  // the pane with the first page drawn
};

TEST_F(Terminal, FirstPageIsDrawnOnACleanScreen) {
    ASSERT_TRUE(starts_with(first_pane_, page1_)) << shown(first_pane_);
    EXPECT_EQ(first_pane_[0], "Select a gameplay mod:");
    EXPECT_FALSE(pane_holds(first_pane_, "JUNK")) << shown(first_pane_);
}

TEST_F(Terminal, NextPageAndStartOverRedrawTheScreen) {
    const std::vector<std::string> page2 = screen_lines(menu_screen(order_, 1));

    server_.type("6");
    std::vector<std::string> pane = wait_for_top(server_, page2);
    ASSERT_TRUE(starts_with(pane, page2)) << shown(pane);
    EXPECT_EQ(pane[2], "Page 2");
    // Nothing of the first page is left below the second.
    EXPECT_FALSE(pane_holds(pane, "Next Page")) << shown(pane);
    EXPECT_FALSE(pane_holds(pane, "[1-6]")) << shown(pane);

    server_.type("0");
    pane = wait_for_top(server_, page1_);
    ASSERT_TRUE(starts_with(pane, page1_)) << shown(pane);
    EXPECT_FALSE(pane_holds(pane, "Page 2")) << shown(pane);

    server_.type("2");
    const std::string closing = closing_text(order_[1]);
    pane = wait_for_text(server_, closing);
    ASSERT_TRUE(pane_holds(pane, closing)) << shown(pane);
    // The answer stands behind the prompt; two line breaks come before the closing line.
    const size_t prompt = page1_.size() - 1;
    ASSERT_GT(pane.size(), prompt + 3);
    EXPECT_EQ(pane[prompt], page1_.back() + " 2");
    EXPECT_EQ(pane[prompt + 1], "");
    EXPECT_EQ(pane[prompt + 2], "");
    EXPECT_EQ(pane[prompt + 3], closing);
    EXPECT_EQ(read_file(scratch_.at("zelk_dir/" + order_[1] + ".WAD")), order_[1] + "\nAPPEND\n");
}

TEST_F(Terminal, AnAnswerOutOfRangeLeavesThePageInPlace) {
    server_.type("9");
    std::vector<std::string> after = page1_;
    after.back() += " 9";
    after.push_back("Error: Selection must be between 1 and 6.");
    after.push_back(page1_.back());
    std::vector<std::string> pane = wait_for_top(server_, after);
    EXPECT_TRUE(starts_with(pane, after)) << shown(pane);

    server_.type("1");
    const std::string closing = closing_text(order_[0]);
    pane = wait_for_text(server_, closing);
    EXPECT_TRUE(pane_holds(pane, closing)) << shown(pane);
    after.back() += " 1";
    EXPECT_TRUE(starts_with(pane, after)) << shown(pane);
}

// Ctrl-C at zelk's terminal while a DOS program hangs in DOSBox: DOSBox ends, then zelk,
// as SIGINT ends it, and nothing is left behind.
TEST(TerminalDos, CtrlCEndsDosboxAndThenZelk) {
    E2E_REQUIRE_PATHS(TMUX);
    REQUIRE_DOSBOX();
    scratch_dir scratch;
    install_dos_standin(scratch, "dehacked.exe");
    install_dos_standin(scratch, "deusf.exe");
    write_file(scratch.at("DOOM2.EXE"), "GAME\n");
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
    make_dir(scratch.at("m"));
    write_file(scratch.at("m/p.deh"), "PATCH\n");
    set_dos_rules(scratch, {{1, "H"}});
    std::string exports;
    for (const auto& pair : private_home_and_tmp(scratch)) exports += " " + pair.first + "='" + pair.second + "'";
    // The shell's own trap leaves zelk with the default SIGINT and lets the shell report.
    const std::string command = "cd '" + scratch.game + "' && export" + exports + " && trap : INT; '" +
                                ZELK_BINARY + "'; echo \"zelk ended with $?\"; sleep 30";
    tmux_server server(scratch);
    const run_result started =
        server.tmux({"new-session", "-d", "-s", SESSION, "-x", "100", "-y", "40", command});
    ASSERT_EQ(started.status, 0) << started.err;
    std::vector<std::string> pane = wait_for_text(server, "Select a file:");
    ASSERT_TRUE(pane_holds(pane, "Select a file:")) << shown(pane);
    server.type("1");

    // The DOS program has started once it has logged its call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dos_log(scratch).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(dos_log(scratch).size(), 1u);
    ASSERT_FALSE(dosbox_processes_in(scratch.game).empty());
    server.tmux({"send-keys", "-t", SESSION, "C-c"});

    pane = wait_for_text(server, "zelk ended with");
    EXPECT_TRUE(pane_holds(pane, "zelk ended with 130")) << shown(pane);
    EXPECT_EQ(dosbox_processes_in(scratch.game), std::vector<int>{});
    EXPECT_EQ(left_in_home_and_tmp(scratch), std::vector<std::string>{});
}

// The state letters of the processes ('T' stopped).
std::string states_of(const std::vector<int>& pids) {
    std::string states;
    for (int pid : pids) {
        const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.has_value() ? stat->rfind(')') : std::string::npos;
        states += close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : '?';
    }
    return states;
}

// Ctrl-Z at a job-control shell in the middle of a DOS line stops DOSBox with zelk, longer
// than the line's limit; fg lets both go on, and the line ends as it would have.
TEST(TerminalDos, CtrlZStopsDosboxWithZelkAndFgGoesOn) {
    E2E_REQUIRE_PATHS(TMUX);
    REQUIRE_DOSBOX();
    if (std::string(DOS_IMAGES_FOLDER).empty()) GTEST_SKIP() << "nasm was not installed when the build was configured";
    scratch_dir scratch;
    // DeHackEd prints "first", waits 2 s, prints "second" and "third", and makes nothing.
    std::ifstream slow(std::string(DOS_IMAGES_FOLDER) + "/SLOWOUT.COM", std::ios::binary);
    write_file(scratch.at("dehacked.exe"), std::string(std::istreambuf_iterator<char>(slow), std::istreambuf_iterator<char>()));
    install_dos_standin(scratch, "deusf.exe");
    write_file(scratch.at("DOOM2.EXE"), "GAME\n");
    write_file(scratch.at("DOOM2.WAD"), "IWAD\n");
    make_dir(scratch.at("m"));
    write_file(scratch.at("m/p.deh"), "PATCH\n");
    tmux_server server(scratch);
    const run_result started =
        server.tmux({"new-session", "-d", "-s", SESSION, "-x", "100", "-y", "40", "/bin/bash --norc --noprofile"});
    ASSERT_EQ(started.status, 0) << started.err;
    std::string exports;
    for (const auto& pair : private_home_and_tmp(scratch)) exports += " " + pair.first + "='" + pair.second + "'";
    server.type("cd '" + scratch.game + "' && export" + exports + " ZELK_DOS_TIMEOUT=3; ( echo 1 | '" + ZELK_BINARY +
                "'; printf 'zelk %s %s\\n' ended $? )");
    std::vector<std::string> pane = wait_for_text(server, "first");
    ASSERT_TRUE(pane_holds(pane, "first")) << shown(pane);
    server.tmux({"send-keys", "-t", SESSION, "C-z"});
    pane = wait_for_text(server, "Stopped");
    ASSERT_TRUE(pane_holds(pane, "Stopped")) << shown(pane);
    const std::vector<int> dosbox = dosbox_processes_in(scratch.game);
    ASSERT_FALSE(dosbox.empty());
    EXPECT_EQ(states_of(dosbox), std::string(dosbox.size(), 'T'));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(states_of(dosbox), std::string(dosbox.size(), 'T'));
    server.type("fg");

    pane = wait_for_text(server, "zelk ended ");
    EXPECT_TRUE(pane_holds(pane, "second")) << shown(pane);
    EXPECT_TRUE(pane_holds(pane, "third")) << shown(pane);
    EXPECT_TRUE(pane_holds(pane, "dehacked.exe ended with status 0 but wrote no DOOMHACK.EXE.")) << shown(pane);
    EXPECT_FALSE(pane_holds(pane, "did not end within")) << shown(pane);
    EXPECT_TRUE(pane_holds(pane, "zelk ended 2")) << shown(pane);
    EXPECT_EQ(dosbox_processes_in(scratch.game), std::vector<int>{});
}

}  // namespace
