// zelk in a real terminal under tmux: the cleared screen, page redraws and the closing line.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Polls the pane until its top rows are these, for at most ten seconds; the last pane seen.
std::vector<std::string> wait_for_top(const tmux_server& server,
                                      const std::vector<std::string>& top) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> pane = server.pane();
    while (!starts_with(pane, top) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pane = server.pane();
    }
    return pane;
}

std::vector<std::string> wait_for_text(const tmux_server& server, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> pane = server.pane();
    while (!pane_holds(pane, text) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pane = server.pane();
    }
    return pane;
}

const std::vector<std::string> SEVEN = {"alpha", "bravo",   "charlie", "delta",
                                        "echo",  "foxtrot", "golf"};

// Seven one-WAD mods and zelk -c started in a 100 x 40 pane, after a line of junk that
// the first page must clear away. Returns the menu order.
std::vector<std::string> start_zelk(const scratch_dir& scratch, const tmux_server& server) {
    put_stand_in_game(scratch);
    for (const std::string& name : SEVEN) {
        make_dir(scratch.at(name));
        write_file(scratch.at(name + "/m.wad"), name + "\n");
    }
    const std::string command = "cd '" + scratch.game + "' && export STANDIN_LOG='" + scratch.log +
                                "' && printf 'JUNK\\n'; '" + ZELK_BINARY + "' -c; sleep 30";
    const run_result started =
        server.tmux({"new-session", "-d", "-s", SESSION, "-x", "100", "-y", "40", command});
    EXPECT_EQ(started.status, 0) << started.err;
    return listed_among(scratch.game, SEVEN);
}

TEST(Terminal, FirstPageIsDrawnOnACleanScreen) {
    E2E_REQUIRE_PATHS(TMUX);
    scratch_dir scratch;
    tmux_server server(scratch);
    const std::vector<std::string> order = start_zelk(scratch, server);
    ASSERT_EQ(order.size(), 7u);

    const std::vector<std::string> page1 = screen_lines(menu_screen(order, 0));
    const std::vector<std::string> pane = wait_for_top(server, page1);
    ASSERT_TRUE(starts_with(pane, page1)) << shown(pane);
    EXPECT_EQ(pane[0], "Select a gameplay mod:");
    EXPECT_FALSE(pane_holds(pane, "JUNK")) << shown(pane);
}

TEST(Terminal, NextPageAndStartOverRedrawTheScreen) {
    E2E_REQUIRE_PATHS(TMUX);
    scratch_dir scratch;
    tmux_server server(scratch);
    const std::vector<std::string> order = start_zelk(scratch, server);
    ASSERT_EQ(order.size(), 7u);
    const std::vector<std::string> page1 = screen_lines(menu_screen(order, 0));
    const std::vector<std::string> page2 = screen_lines(menu_screen(order, 1));
    ASSERT_TRUE(starts_with(wait_for_top(server, page1), page1));

    server.type("6");
    std::vector<std::string> pane = wait_for_top(server, page2);
    ASSERT_TRUE(starts_with(pane, page2)) << shown(pane);
    EXPECT_EQ(pane[2], "Page 2");
    // Nothing of the first page is left below the second.
    EXPECT_FALSE(pane_holds(pane, "Next Page")) << shown(pane);
    EXPECT_FALSE(pane_holds(pane, "[1-6]")) << shown(pane);

    server.type("0");
    pane = wait_for_top(server, page1);
    ASSERT_TRUE(starts_with(pane, page1)) << shown(pane);
    EXPECT_FALSE(pane_holds(pane, "Page 2")) << shown(pane);

    server.type("2");
    const std::string closing =
        "ZELK: Created files for " + order[1] + " in the zelk_dir subdirectory.";
    pane = wait_for_text(server, closing);
    ASSERT_TRUE(pane_holds(pane, closing)) << shown(pane);
    // The answer stands behind the prompt; two line breaks come before the closing line.
    const size_t prompt = page1.size() - 1;
    ASSERT_GT(pane.size(), prompt + 3);
    EXPECT_EQ(pane[prompt], page1.back() + " 2");
    EXPECT_EQ(pane[prompt + 1], "");
    EXPECT_EQ(pane[prompt + 2], "");
    EXPECT_EQ(pane[prompt + 3], closing);
    EXPECT_EQ(read_file(scratch.at("zelk_dir/" + order[1] + ".WAD")), order[1] + "\nAPPEND\n");
}

TEST(Terminal, AnAnswerOutOfRangeLeavesThePageInPlace) {
    E2E_REQUIRE_PATHS(TMUX);
    scratch_dir scratch;
    tmux_server server(scratch);
    const std::vector<std::string> order = start_zelk(scratch, server);
    ASSERT_EQ(order.size(), 7u);
    const std::vector<std::string> page1 = screen_lines(menu_screen(order, 0));
    ASSERT_TRUE(starts_with(wait_for_top(server, page1), page1));

    server.type("9");
    std::vector<std::string> after = page1;
    after.back() += " 9";
    after.push_back("Error: Selection must be between 1 and 6.");
    after.push_back(page1.back());
    std::vector<std::string> pane = wait_for_top(server, after);
    EXPECT_TRUE(starts_with(pane, after)) << shown(pane);

    server.type("1");
    const std::string closing =
        "ZELK: Created files for " + order[0] + " in the zelk_dir subdirectory.";
    pane = wait_for_text(server, closing);
    EXPECT_TRUE(pane_holds(pane, closing)) << shown(pane);
    after.back() += " 1";
    EXPECT_TRUE(starts_with(pane, after)) << shown(pane);
}

}  // namespace
