// `vscm host-server` under tmux on a temporary folder, with its first administrator made at the
// prompt, and the vscm program run against it with a data directory of its own: what the tests
// of the administration commands share.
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

class HostedServerSession {
 public:
  explicit HostedServerSession(const TempDir& dir)
      : dir_(dir.path()),
        port_(std::to_string(testing::FreeLoopbackPort())),
        appdata_((dir_ / "appdata").string()),
        tmux_(dir_) {}

  // Starts the host and answers its prompts for the first administrator; false (with the
  // screen in the failure) when the host did not get that far.
  ::testing::AssertionResult Start(const std::string& admin, const std::string& password) {
    if (!tmux_.Start("VORLEN_SCM_APPDATA='" + appdata_ + "' '" + VscmProgram() +
                     "' host-server --serverlocation:'" + ServerLocation().string() +
                     "' --defaultfslocation:'" + (dir_ / "FileServers").string() +
                     "' --serverport:" + port_ +
                     " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort()))) {
      return ::testing::AssertionFailure() << "tmux did not start";
    }
    if (!tmux_.WaitFor("Enter a username:")) return ::testing::AssertionFailure() << Screen();
    for (const std::string& line : {admin, password, password}) {
      tmux_.Type(line);
      tmux_.SendKeys({"Enter"});
    }
    if (!tmux_.WaitFor("created user '" + admin + "' and assigned it to group 'Admin'")) {
      return ::testing::AssertionFailure() << Screen();
    }
    return ::testing::AssertionSuccess();
  }
  // Ctrl-C, as the owner stops the host.
  void Stop() { tmux_.SendKeys({"C-c"}); }

  ProgramRun Run(const std::vector<std::string>& args) { return RunVscm(args, Environment()); }
  // `login` to this server, accepting its certificate.
  ProgramRun LogIn(const std::string& user, const std::string& password) {
    return Run({"login", "--server:" + Endpoint(), "--user:" + user, "--pass:" + password,
                "--servercertthumbprint:ACCEPT"});
  }

  std::map<std::string, std::string> Environment() const {
    return {{"VORLEN_SCM_APPDATA", appdata_}};
  }
  std::string Endpoint() const { return "127.0.0.1:" + port_; }
  std::filesystem::path ServerLocation() const { return dir_ / "Servers"; }
  // The first stored file of that name below the server's location; empty when there is none.
  std::filesystem::path FindStored(const std::string& file_name) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ServerLocation())) {
      if (entry.path().filename() == file_name) return entry.path();
    }
    return {};
  }
  std::string Screen() { return tmux_.Screen(); }

 private:
  std::filesystem::path dir_;
  std::string port_;
  std::string appdata_;
  TmuxSession tmux_;
};

}  // namespace vscm::testing_util
