// The commands of external tools without a workspace: how a template splits into arguments and
// takes its placeholders, which program a tool name resolves to (PATH only for a bare name,
// never the current folder), and the cancellable wait, without a time limit, for a program
// started through posix_spawn with an argument vector.
#include "workspace/merge/external_tool_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;
using namespace std::chrono_literals;

void WriteScript(const fs::path& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Sets an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the current folder for the life of the guard.
class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ExternalToolCommandTest, TemplatesSplitBeforePlaceholdersAreFilled) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"\"%FILE1%\" \"%FILE2%\"", {"one two", "x;y"}},
      {"%FILE1% %FILE2%", {"one two", "x;y"}},  // a value never splits
      {"-L \"%FILE1%\" --out=%FILE2%", {"-L", "one two", "--out=x;y"}},
      {"\"\" a", {"", "a"}},
      {"pre%FILE1%post", {"preone twopost"}},
      {"%FILE1%%FILE1%", {"one twoone two"}},
      {"%MISSING% \"unclosed text", {"%MISSING%", "unclosed text"}},
  };
  const ToolPlaceholders values{{"%FILE1%", "one two"}, {"%FILE2%", "x;y"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FillToolArguments(c.text, values), c.expected) << c.text;
  }
  // A value that holds a placeholder's name is not expanded again.
  EXPECT_EQ(ReplaceToolPlaceholders("%A% %B%", {{"%A%", "%B%"}, {"%B%", "b"}}), "b b");
  EXPECT_EQ(ReplaceToolPlaceholders("%A%", {{"%A%", "%A%x"}}), "%A%x");
}

TEST(ExternalToolCommandTest, BareNamesResolveThroughAbsolutePathFoldersOnly) {
  TempDir dir;
  WriteScript(dir / "bin/mergetool", "exit 0\n");
  WriteScript(dir / "cwd/mergetool", "exit 0\n");
  WriteScript(dir / "cwd/sub/tool", "exit 0\n");
  WriteFile(dir / "bin/notexec", "x");
  const std::string bin = (dir / "bin").string();
  CwdGuard cwd(dir / "cwd");
  struct Case {
    std::string path_env;
    std::string name;
    std::optional<std::string> expected;
  } cases[] = {
      {bin, "mergetool", bin + "/mergetool"},
      {"::" + bin + ":", "mergetool", bin + "/mergetool"},  // empty entries skipped
      {"", "mergetool", std::nullopt},                      // the current folder is not searched
      {".", "mergetool", std::nullopt},
      {"cwd-relative:" + std::string("."), "mergetool", std::nullopt},
      {bin, "notexec", std::nullopt},
      {bin, "  ", std::nullopt},
      {bin, "./mergetool", (dir / "cwd/mergetool").string()},  // a relative path holds a "/"
      {bin, "sub/tool", (dir / "cwd/sub/tool").string()},
      {bin, "missing/mergetool", std::nullopt},  // not looked up in PATH
      {bin, bin + "/mergetool", bin + "/mergetool"},
      {bin, bin + "/absent", std::nullopt},
  };
  for (const Case& c : cases) {
    EnvGuard path("PATH", c.path_env);
    EXPECT_EQ(ResolveToolExecutablePath(c.name), c.expected) << c.path_env << " / " << c.name;
  }
  EnvGuard path("PATH", bin);
  ::unsetenv("PATH");
  EXPECT_EQ(ResolveToolExecutablePath("mergetool"), std::nullopt);
}

TEST(ExternalToolCommandTest, ArgumentsReachTheProgramUninterpreted) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  WriteScript(dir / "tool", "out=\"$1\"; shift\nprintf '%s\\n' \"$#\" \"$@\" > \"$out\"\n");
  const std::string hostile = "a b \"q\" 'x'; touch " + (dir / "pwned").string() + " $(touch " +
                              (dir / "pwned2").string() + ") `id`";
  auto args = FillToolArguments("%OUT% %NAME%", {{"%OUT%", record.string()}, {"%NAME%", hostile}});
  auto outcome = RunToolAndWait((dir / "tool").string(), args, 10ms, nullptr, nullptr);
  ASSERT_TRUE(outcome.ok()) << outcome.status().message();
  EXPECT_EQ(outcome->end, ToolWaitEnd::kExited);
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(ReadFile(record), "1\n" + hostile + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

TEST(ExternalToolCommandTest, WaitEndsOnExitOrCancel) {
  TempDir dir;
  WriteScript(dir / "exit3", "exit 3\n");
  WriteScript(dir / "slow", "sleep 5\n");
  auto exited = RunToolAndWait((dir / "exit3").string(), {}, 10ms, nullptr, nullptr);
  ASSERT_TRUE(exited.ok());
  EXPECT_EQ(exited->end, ToolWaitEnd::kExited);
  EXPECT_EQ(exited->exit_code, 3);

  int polls = 0;
  auto cancelled = RunToolAndWait((dir / "slow").string(), {}, 10ms, [&] { return polls >= 3; },
                                  [&] { ++polls; });
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->end, ToolWaitEnd::kCancelled);
  EXPECT_EQ(polls, 3);  // the keep-alive step ran at every check

  auto missing = RunToolAndWait((dir / "absent").string(), {}, 10ms, nullptr, nullptr);
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace vscm::testing
