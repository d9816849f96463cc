// The client certificate every command presents, seen from the real server hosted by
// `vscm host-server`: one certificate kept in the user's data directory serves command after
// command, and a damaged one is replaced by the next command; a command that fails before it
// needs the certificate still ends cleanly while the certificate is being read or made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/files/kept_client_certificate.h"
#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

// How often the server logged a connection that presented this certificate.
int Presented(const testing_util::HostedServerForCommands& host, const std::string& thumbprint) {
  const std::string log = host.Log();
  const std::string mark = "Client cert=" + thumbprint;
  int n = 0;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
  return n;
}

std::string KeptThumbprint(const testing_util::HostedServerForCommands& host) {
  auto kept = KeptClientCertificate::LoadOrCreateIn(host.AppData() + "/");
  return kept.ok() ? (*kept)->Sha256Thumbprint() : "";
}

TEST(KeptClientCertificateCommandsTest, CommandsPresentTheKeptCertificateAndReplaceADamagedOne) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start());
  auto login = host.LogIn(host.kAdmin, host.kAdminPassword);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const fs::path file = fs::path(host.AppData()) / KeptClientCertificate::kFileName;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string first = KeptThumbprint(host);
  ASSERT_EQ(first.size(), 64u);
  const int after_login = Presented(host, first);
  EXPECT_GE(after_login, 1);

  for (int i = 0; i < 2; ++i) {
    auto run = host.Run({"list-repos"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_EQ(Presented(host, first), after_login + 2);

  testing_util::WriteFile(file, "damaged");
  auto run = host.Run({"list-repos"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string second = KeptThumbprint(host);
  EXPECT_NE(second, first);
  EXPECT_EQ(Presented(host, second), 1);
  EXPECT_EQ(Presented(host, first), after_login + 2);
}

// Without its saved login a command fails at the workspace load, before the sign-in waits for
// the certificate; the process must not end under the thread still reading or making it.
TEST(KeptClientCertificateCommandsTest, ACommandFailingBeforeTheSignInEndsCleanly) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.LogInWithRepository());
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  ASSERT_TRUE(host.CreateWorkspace("work1", root));
  fs::remove(fs::path(host.AppData()) / "token");
  const fs::path kept = fs::path(host.AppData()) / KeptClientCertificate::kFileName;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) fs::remove(kept);  // made anew, the slow way, or read as kept
    auto run = host.Run({"status", "--workspace:work1"});
    EXPECT_EQ(run.exit_code, 1) << testing_util::Lines(run);
    EXPECT_NE(run.err.find("The workspace has no server address."), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vscm
