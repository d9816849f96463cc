// Masked input as a terminal shows it: the probe below runs under tmux, keys are typed into it,
// and the screen and the collected text are checked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/console/console.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// Not a test of its own: the terminal test starts it in tmux. It prompts, reads one masked line
// and writes what it read to the file named by VSCM_PROBE_OUT.
TEST(ConsoleProbe, DISABLED_ReadMaskedLine) {
  Console::Out() << "Enter password: " << std::flush;
  const auto text = Console::ReadUserInput(true);
  testing_util::WriteFile(std::getenv("VSCM_PROBE_OUT"), text.value_or("<none>"));
  Console::OutLine("read done");
}

TEST(ConsoleTerminalTest, MaskedInputEchoesStarsAndEditsWithBackspace) {
  testing_util::TempDir dir;
  const std::string out = (dir / "typed.txt").string();
  const std::string tests = std::string(std::getenv("VSCM_BUILD_DIR")) + "/tests/cli_tests";
  testing_util::TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start("VSCM_PROBE_OUT='" + out + "' '" + tests +
                         "' --gtest_also_run_disabled_tests "
                         "--gtest_filter=ConsoleProbe.DISABLED_ReadMaskedLine"));
  ASSERT_TRUE(tmux.WaitFor("Enter password:")) << tmux.Screen();
  tmux.Type("sex");
  tmux.SendKeys({"BSpace"});
  tmux.SendKeys({"C-a"});   // control keys are ignored,
  tmux.SendKeys({"Left"});  // and so are whole escape sequences
  tmux.Type("crét");
  ASSERT_TRUE(tmux.WaitFor("Enter password: ******")) << tmux.Screen();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("read done")) << tmux.Screen();
  EXPECT_EQ(testing_util::ReadFile(out), "secrét");
  const std::string screen = tmux.Screen();
  EXPECT_EQ(screen.find("sec"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter password: ******\n"), std::string::npos) << screen;
}

}  // namespace
}  // namespace vscm
