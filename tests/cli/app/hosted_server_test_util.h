// A central server hosted by `vscm host-server` under tmux on a temporary folder and loopback
// ports, its first administrator made at the prompt, and the vscm program run against it with a
// data directory of its own: what the tests of the administration commands share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

// The whole file; empty when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostedServerForCommands {
 public:
  static constexpr const char* kAdmin = "admin1";
  static constexpr const char* kAdminPassword = "s3cret-pw";

  explicit HostedServerForCommands(const TempDir& dir)
      : dir_(dir.path()),
        port_(std::to_string(testing::FreeLoopbackPort())),
        fs_port_(std::to_string(testing::FreeLoopbackPort())),
        appdata_((dir_ / "appdata").string()),
        tmux_(dir_) {}
  ~HostedServerForCommands() { Stop(); }

  // Starts the host and answers its prompts for the first administrator; a failure (with the
  // screen) when the host did not get that far.
  ::testing::AssertionResult Start(const std::string& admin = kAdmin,
                                   const std::string& password = kAdminPassword) {
    if (!tmux_.Start("VORLEN_SCM_APPDATA='" + appdata_ + "' '" + VscmProgram() +
                     "' host-server --serverlocation:'" + ServerLocation().string() +
                     "' --defaultfslocation:'" + (dir_ / "FileServers").string() +
                     "' --serverport:" + port_ + " --defaultfsport:" + fs_port_)) {
      return ::testing::AssertionFailure() << "tmux did not start";
    }
    if (!tmux_.Answer("Enter a username:", admin) || !tmux_.Answer("Enter password:", password) ||
        !tmux_.Answer("Repeat password:", password)) {
      return ::testing::AssertionFailure() << Screen();
    }
    if (!tmux_.WaitFor("created user '" + admin + "' and assigned it to group 'Admin'")) {
      return ::testing::AssertionFailure() << Screen();
    }
    started_ = true;
    return ::testing::AssertionSuccess();
  }
  // Ctrl-C, as the owner stops the host.
  void Stop() {
    if (started_) tmux_.SendKeys({"C-c"});
    started_ = false;
  }
  std::string Screen() { return tmux_.Screen(); }

  // Runs vscm with the data directory of `appdata` ("" for the shared one).
  ProgramRun Run(const std::vector<std::string>& args, const std::string& appdata = "") {
    return RunVscm(args, {{"VORLEN_SCM_APPDATA", appdata.empty() ? appdata_ : appdata}});
  }
  // `login` to this server, accepting its certificate.
  ProgramRun LogIn(const std::string& user, const std::string& password) {
    return Run({"login", "--server:" + Endpoint(), "--user:" + user, "--pass:" + password,
                "--servercertthumbprint:ACCEPT"});
  }
  // Signed in as the first administrator, with the repository "Game" made (its map "Game-main"
  // comes with it); a failure says which step.
  ::testing::AssertionResult LogInWithRepository() {
    ProgramRun run = LogIn(kAdmin, kAdminPassword);
    if (run.exit_code != 0) return ::testing::AssertionFailure() << "login\n" << Lines(run);
    run = Run({"create-repo", "--repository:Game"});
    if (run.exit_code != 0) return ::testing::AssertionFailure() << "create-repo\n" << Lines(run);
    return ::testing::AssertionSuccess();
  }
  // `create-workspace` of `name` at `root` on "Game-main", with the data directory of `appdata`
  // ("" for the shared one); the folder is not made here. A failure shows the run.
  ::testing::AssertionResult CreateWorkspace(const std::string& name,
                                             const std::filesystem::path& root,
                                             const std::string& appdata = "") {
    const ProgramRun run = Run(
        {"create-workspace", "--name:" + name, "--path:" + root.string(), "--repomap:Game-main"},
        appdata);
    if (run.exit_code != 0) return ::testing::AssertionFailure() << name << "\n" << Lines(run);
    return ::testing::AssertionSuccess();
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

  std::map<std::string, std::string> Environment() const {
    return {{"VORLEN_SCM_APPDATA", appdata_}};
  }
  std::string Endpoint() const { return "127.0.0.1:" + port_; }
  // The data port of the hosted "FS-DEFAULT".
  const std::string& FileServerPort() const { return fs_port_; }
  const std::string& AppData() const { return appdata_; }
  std::filesystem::path ServerLocation() const { return dir_ / "Servers"; }
  // The first stored file of that name below the server's location; empty when there is none.
  std::filesystem::path FindStored(const std::string& file_name) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ServerLocation())) {
      if (entry.path().filename() == file_name) return entry.path();
    }
    return {};
  }
  // The text of that stored file; "" for none.
  std::string StoredFile(const std::string& name) const { return ReadFileText(FindStored(name)); }
  // Everything the program logged through the shared data directory.
  std::string Log() const {
    return ReadFileText(std::filesystem::path(appdata_) / "logs/VSCM.log");
  }

 private:
  std::filesystem::path dir_;
  std::string port_;
  std::string fs_port_;
  std::string appdata_;
  TmuxSession tmux_;
  bool started_ = false;
};

}  // namespace vscm::testing_util
