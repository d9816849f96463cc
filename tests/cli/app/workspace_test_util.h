// What the tests of the workspace commands share: the vscm program run in a directory of the
// test's choosing (workspaces are inferred from the current directory), and the stored
// workspace description read back.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/json_text.h"
#include "protocol/model/workspace_desc.h"
#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm::testing_util {

// Runs vscm in `directory` with the environment `env`.
inline ProgramRun RunVscmIn(const std::filesystem::path& directory,
                            const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  std::string line = "cd '" + directory.string() + "' && exec '" + VscmProgram() + "'";
  for (const std::string& a : args) {
    std::string quoted;
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += " '" + quoted + "'";
  }
  return RunProgram("/bin/sh", {"-c", line}, env);
}

// The description "workspaces/<name>.json" of that data directory; none when unreadable.
inline std::optional<WorkspaceDesc> StoredWorkspace(const std::string& appdata,
                                                    const std::string& name) {
  return Utils::DeserializeFromJsonString<WorkspaceDesc>(
      ReadFileText(std::filesystem::path(appdata) / "workspaces" / (name + ".json")));
}

// Exit code, standard output and standard error of one command line.
struct CommandCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// The last line of a text (without its line break).
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t at = t.find_last_of('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

inline void ExpectRun(const ProgramRun& run, const CommandCase& c) {
  std::string line;
  for (const std::string& a : c.args) line += a + " ";
  EXPECT_EQ(run.exit_code, c.exit_code) << line << run.err;
  EXPECT_EQ(run.out, c.out) << line;
  EXPECT_EQ(WithoutProgressFrames(run.err), c.err) << line;
}

}  // namespace vscm::testing_util
