// The progress display of a real sync as a terminal of 80 columns shows it (under tmux, with
// the raw bytes recorded beside the screen), as TERM=dumb and a redirected standard error get
// it, and a Ctrl-C that cancels a running (stalled) sync while the workspace stays usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/cli/app/synced_tree_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

const std::string kEllipsis = "\xE2\x80\xA6";

// File names long enough that no status line naming one fits in 80 columns; two large files,
// so that the display is redrawn while they arrive.
std::string LongName(char letter) { return "/" + std::string(110, letter) + ".bin"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Columns(const std::string& line) {
  size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lines of the frames in a recording that were cut to `columns` - 1 ("…" last), checking
// that no line of any frame is wider.
size_t CutLines(std::string frames, int columns) {
  for (size_t at = frames.find("\x1b[1A"); at != std::string::npos; at = frames.find("\x1b[1A")) {
    frames.replace(at, 4, "\n");
  }
  std::replace(frames.begin(), frames.end(), '\r', '\n');
  size_t cut = 0;
  for (std::string line : Lines(frames)) {
    EXPECT_LE(Columns(line), static_cast<size_t>(columns - 1)) << line;
    while (line.ends_with(" ")) line.pop_back();
    if (line.ends_with(kEllipsis)) {
      EXPECT_EQ(Columns(line), static_cast<size_t>(columns - 1)) << line;
      ++cut;
    }
  }
  return cut;
}

// The file server is reached through a proxy, so that a test can make the transfer last.
class SyncTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t large = 10 * 1024 * 1024 + 1;
    ASSERT_TRUE(server_.Start({{LongName('a'), large}, {LongName('b'), large}, {"/s.txt", 9}},
                              /*proxied=*/true));
  }

  // Runs `vscm <args>` in the workspace under tmux at 80 columns once the raw recording is
  // on; the screen when it ended ("EXIT:<code>" on its last line), the raw bytes in `raw`.
  std::string RunInTerminal(const std::string& args, const std::string& env, std::string* raw,
                            int columns = 80) {
    const fs::path go = dir_.path() / "go";
    const fs::path recording = dir_.path() / "raw.txt";
    fs::remove(go);
    fs::remove(recording);
    testing_util::TmuxSession tmux(dir_.path());
    const std::string command = "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; cd '" +
                                server_.Root().string() + "' && " + env + " VORLEN_SCM_APPDATA='" +
                                server_.AppData() + "' '" + testing_util::VscmProgram() + "' " +
                                args + "; echo EXIT:$?";
    EXPECT_TRUE(tmux.Start(command, columns));
    EXPECT_TRUE(tmux.PipeTo(recording));
    testing_util::WriteFile(go, "");
    EXPECT_TRUE(tmux.WaitFor("EXIT:", std::chrono::seconds(120))) << tmux.Screen();
    const std::string screen = tmux.Screen();
    // The recording catches up with the pane shortly after.
    for (int i = 0; i < 50 && Count(testing_util::ReadFileText(recording), "EXIT:") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *raw = testing_util::ReadFileText(recording);
    return screen;
  }

  testing_util::TempDir dir_;
  testing_util::SyncedTreeServer server_{dir_};
};

TEST_F(SyncTerminalTest, TheDisplayRedrawsInPlaceAndCutsLongLinesToTheWidth) {
  // The display draws every 100 ms: held this long, the transfer is on screen before it ends.
  server_.Proxy().hold_ms = 400;
  std::string raw;
  const std::string screen = RunInTerminal("sync", "TERM=xterm", &raw);
  ASSERT_NE(screen.find("Result: Ok"), std::string::npos) << screen;
  EXPECT_EQ(server_.Differences(server_.Root()), std::vector<std::string>());
  // It was redrawn, in place: after the first two lines no frame adds a line unless it first
  // went one up, and the closing line break is the only other one.
  const std::string display = raw.substr(0, raw.find("Result: "));
  EXPECT_GE(Count(display, "\r") - Count(display, "\r\n"), 1u) << display;  // the tty adds "\r"
  EXPECT_EQ(Count(display, "\n"), 2 + Count(display, "\x1b[1A")) << display;
  // The traffic line is on screen once, however often it changed.
  EXPECT_EQ(Count(screen, " received / "), 1u) << screen;
  // Nothing wraps: every line of every frame fits in 79 columns, a cut one ends in "…".
  for (const std::string& line : Lines(screen)) EXPECT_LE(Columns(line), 80u) << line;
  (void)CutLines(raw, 80);

  // In 50 columns the step "Receiving files from '127.0.0.1:<port>' (FS-DEFAULT)" no longer
  // fits: each frame shows its first 48 characters and "…".
  const std::string narrow = RunInTerminal("sync --force:true", "TERM=xterm", &raw, 50);
  ASSERT_NE(narrow.find("Result: Ok"), std::string::npos) << narrow;
  EXPECT_GE(CutLines(raw, 50), 1u) << raw;
  EXPECT_NE(narrow.find("Receiving files from '127.0.0.1:"), std::string::npos) << narrow;
}

TEST_F(SyncTerminalTest, DumbTerminalsAndRedirectedErrorsGetOneLine) {
  std::string raw;
  const std::string screen = RunInTerminal("sync", "TERM=dumb", &raw);
  ASSERT_NE(screen.find("Result: Ok"), std::string::npos) << screen;
  EXPECT_EQ(raw.find("\x1b[1A"), std::string::npos) << raw;
  // Every status text follows a carriage return on the one line the result line ends.
  const size_t result = raw.find("Result: Ok");
  ASSERT_NE(result, std::string::npos);
  const std::string display = raw.substr(0, result);
  EXPECT_TRUE(display.starts_with("\r")) << display;
  EXPECT_EQ(Count(display, "\n"), 1u) << display;  // tmux writes "\r\n" for the closing break

  // Standard error redirected: the same one line.
  const auto run = server_.Run({"sync", "--force:true"}, server_.Root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.err.starts_with("\r")) << run.err;
  EXPECT_TRUE(testing_util::LastLine(run.err).starts_with("Result: Ok")) << run.err;
  EXPECT_EQ(Count(run.err, "\n"), 2u) << run.err;
  EXPECT_EQ(run.err.find("\x1b"), std::string::npos);
}

// The proxy stops forwarding after the first MiB, so the sync is still running when the Ctrl-C
// arrives, however fast the machine.
class StalledSyncTerminalTest : public SyncTerminalTest {};

TEST_F(StalledSyncTerminalTest, CtrlCCancelsTheRunningSyncAndTheWorkspaceStaysUsable) {
  server_.Proxy().stall_replies_after = 1024 * 1024;
  testing_util::TmuxSession tmux(dir_.path());
  ASSERT_TRUE(tmux.Start("cd '" + server_.Root().string() + "' && VORLEN_SCM_APPDATA='" +
                             server_.AppData() + "' '" + testing_util::VscmProgram() +
                             "' sync; echo EXIT:$?",
                         80));
  ASSERT_TRUE(tmux.WaitFor(" received / ")) << tmux.Screen();
  for (int i = 0; i < 600 && server_.Proxy().stalled.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(server_.Proxy().stalled.load(), 1) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("EXIT:", std::chrono::seconds(120))) << tmux.Screen();
  const std::string screen = tmux.Screen();
  // The command reported the cancelled request and ended on its own.
  EXPECT_NE(screen.find("Result: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Result: Ok"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXIT:1"), std::string::npos) << screen;
  // The workspace loads again and the next sync completes the tree.
  server_.Proxy().stall_replies_after = -1;
  const auto run = server_.Run({"sync"}, server_.Root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(server_.Differences(server_.Root()), std::vector<std::string>());
}

}  // namespace
}  // namespace vscm
