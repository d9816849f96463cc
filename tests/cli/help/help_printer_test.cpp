// Every help text against its golden file, through the program's own dispatch: the global help
// for a command line without a command word, and `<command> --help` for each command.
#include "cli/help/help_printer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "cli/app/vscm.h"
#include "cli/console/console.h"
#include "cli/help/command_help_texts.h"
#include "foundation/files/application_data_path.h"
#include "foundation/values/version.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// The compiler names this file relative to the build directory.
std::filesystem::path GoldenDir() {
  std::filesystem::path here(__FILE__);
  if (here.is_relative()) here = std::filesystem::path(std::getenv("VSCM_BUILD_DIR")) / here;
  return here.parent_path() / "golden";
}

struct Captured {
  int code;
  std::string out;
  std::string err;
};

// One command line run in this process, with the console captured, on a data directory of its
// own: the process keeps the first directory it resolved, so an earlier test's environment (and
// its saved login) would otherwise decide what `logout` finds.
Captured RunInProcess(const std::vector<std::string>& args) {
  static testing_util::TempDir appdata;
  std::string error;
  EXPECT_TRUE(Utils::SetApplicationDataPathPathOverride(appdata.path().string(), &error)) << error;
  std::ostringstream out, err;
  Console::ScopedRedirect redirect(out, err);
  VSCM vscm;
  const int code = vscm.Execute(args);
  return {code, out.str(), err.str()};
}

std::string Golden(const std::string& name) {
  const std::filesystem::path file = GoldenDir() / (name + ".txt");
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  return testing_util::ReadFile(file);
}

TEST(HelpPrinterTest, GlobalHelpMatchesGolden) {
  std::string expected = Golden("global");
  const std::string marker = "@VERSION@";
  expected.replace(expected.find(marker), marker.size(), Version::Current().ToString());
  for (const auto& args : {std::vector<std::string>{}, {"--help"}, {"--workspace:w"}}) {
    const Captured run = RunInProcess(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST(HelpPrinterTest, EveryCommandHelpMatchesGolden) {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();
  ASSERT_EQ(commands.size(), 60u);
  std::set<std::string> with_help;
  for (const CommandHelpText& help : CommandHelpTexts())
    with_help.insert(std::string(help.command));
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(with_help.contains(name));
    // Help is printed instead of running the command: nothing is checked or started.
    const Captured run = RunInProcess({name, "--help", "--serverport:0", "--file:x"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, Golden(name));
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(with_help.size(), commands.size());
}

TEST(HelpPrinterTest, HelpFlagFormsAndCase) {
  EXPECT_EQ(RunInProcess({"--h", "LOGOUT"}).out, Golden("logout"));
  EXPECT_EQ(RunInProcess({"Logout", "--help:true"}).out, Golden("logout"));
  // --h:false asks for no help: the command runs.
  const Captured run = RunInProcess({"logout", "--h:false"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Not logged in.\n");
}

TEST(HelpPrinterTest, GlobalRowsPadToTheirColumns) {
  std::ostringstream out, err;
  Console::ScopedRedirect redirect(out, err);
  Help::PrintGlobalCommand("login", "d");
  Help::PrintGlobalCommand("edit-workspace-settings", "d");
  Help::PrintGlobalCommand("a-name-longer-than-the-column", "d");
  Help::PrintGlobalOption("--x", "d");
  EXPECT_EQ(out.str(),
            "    login                    d\n"
            "    edit-workspace-settings  d\n"
            "    a-name-longer-than-the-column  d\n"
            "    --x                              d\n");
}

}  // namespace
}  // namespace vscm
