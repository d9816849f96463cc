// A central server hosted by `vscm host-server` under tmux on loopback, its first administrator
// "admin1" made at the prompt, and the vscm program run against it with a data directory of
// its own: what the administration command tests start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

class HostedServerForCommands {
 public:
  static constexpr const char* kAdmin = "admin1";
  static constexpr const char* kAdminPassword = "s3cret-pw";

  explicit HostedServerForCommands(const TempDir& dir)
      : dir_(dir.path()),
        port_(std::to_string(testing::FreeLoopbackPort())),
        appdata_((dir_ / "appdata").string()),
        tmux_(dir_) {}
  ~HostedServerForCommands() { tmux_.SendKeys({"C-c"}); }

  // Starts the host and answers its prompts for the first administrator.
  ::testing::AssertionResult Start() {
    if (!tmux_.Start("VORLEN_SCM_APPDATA='" + appdata_ + "' '" + VscmProgram() +
                     "' host-server --serverlocation:'" + (dir_ / "Servers").string() +
                     "' --defaultfslocation:'" + (dir_ / "FileServers").string() +
                     "' --serverport:" + port_ +
                     " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort()))) {
      return ::testing::AssertionFailure() << "tmux did not start";
    }
    if (!tmux_.Answer("Enter a username:", kAdmin) ||
        !tmux_.Answer("Enter password:", kAdminPassword) ||
        !tmux_.Answer("Repeat password:", kAdminPassword)) {
      return ::testing::AssertionFailure() << Screen();
    }
    if (!tmux_.WaitFor("created user 'admin1' and assigned it to group 'Admin'")) {
      return ::testing::AssertionFailure() << Screen();
    }
    return ::testing::AssertionSuccess();
  }
  std::string Screen() { return tmux_.Screen(); }

  // Runs vscm with the data directory of `appdata` ("" for the shared one).
  ProgramRun Run(const std::vector<std::string>& args, const std::string& appdata = "") {
    return RunVscm(args, {{"VORLEN_SCM_APPDATA", appdata.empty() ? appdata_ : appdata}});
  }
  ProgramRun LogIn(const std::string& user, const std::string& password) {
    return Run({"login", "--server:127.0.0.1:" + port_, "--user:" + user, "--pass:" + password,
                "--servercertthumbprint:ACCEPT"});
  }
  // Signed in as "carol" (password "carol-pw"), a member of "Staff" only, who has no server
  // Admin right; true when every step worked.
  bool LogInAsNonAdministrator() {
    return Run({"create-user-group", "--group:Staff"}).exit_code == 0 &&
           Run({"create-user", "--username:carol", "--loginname:carol", "--auth:password",
                "--password:carol-pw", "--group:Staff"})
                   .exit_code == 0 &&
           LogIn("carol", "carol-pw").exit_code == 0;
  }

  // The text of the first stored file of that name under the server's storage; "" for none.
  std::string StoredFile(const std::string& name) const {
    return FileText(Find(dir_ / "Servers", name));
  }
  // Everything the program logged through the shared data directory.
  std::string Log() const { return FileText(std::filesystem::path(appdata_) / "logs/VSCM.log"); }

 private:
  static std::filesystem::path Find(const std::filesystem::path& root, const std::string& name) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().filename() == name) return entry.path();
    }
    return {};
  }
  static std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string port_;
  std::string appdata_;
  TmuxSession tmux_;
};

}  // namespace vscm::testing_util
