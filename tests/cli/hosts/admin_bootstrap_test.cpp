// The first administrator of a new server with redirected input: a temporary account with
// random credentials, queued as the server's own request, its password kept in an owner-only
// file and never printed.
#include "cli/hosts/admin_bootstrap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "cli/console/console.h"
#include "protocol/results/validation.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// Records the requests the bootstrap queues.
class RecordingServer : public HostedCentralServer {
 public:
  // The notification comes after the lock is released, so a woken waiter does not run straight
  // into a mutex that is still held. The push itself stays under the lock because the waiting test
  // may read the vector from another thread.
  void AddServerRequest(std::unique_ptr<CreateUserRequest> request) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(request));
    }
    cv_.notify_all();
  }
  void Shutdown(bool) override {}
  // The first request, waiting at most `limit` for it.
  const CreateUserRequest* WaitForRequest(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is checked before any sleep, so a request queued earlier is found at once, and
    // a limit of 0 turns the call into a plain poll.
    cv_.wait_for(lock, limit, [this] { return !requests_.empty(); });
    // The pointer is borrowed: the vector keeps ownership and nothing is ever removed, so it stays
    // valid as long as the server object does, even if later pushes move the unique_ptrs.
    return requests_.empty() ? nullptr : requests_.front().get();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<CreateUserRequest>> requests_;
};

TEST(AdminBootstrapTest, TemporaryAdministratorWithRedirectedInput) {
  testing_util::TempDir dir;
  RecordingServer server;
  std::ostringstream out, err;
  {
    // Declared before the bootstrap, so it is destroyed after it, and whatever the bootstrap
    // prints up to its end still lands in the streams.
    Console::ScopedRedirect redirect(out, err);
    AdminBootstrap bootstrap;
    bootstrap.Start(server, /*input_redirected=*/true, (dir / "VORLEN").string());
    ASSERT_NE(server.WaitForRequest(std::chrono::seconds(30)), nullptr);
    bootstrap.Stop();
  }
  // The wait above already saw a request, so polling with 0 seconds cannot return null here.
  const CreateUserRequest& request = *server.WaitForRequest(std::chrono::seconds(0));
  ASSERT_TRUE(request.UserName.has_value() && request.Password.has_value());
  EXPECT_TRUE(Validation::IsValidUsername(*request.UserName)) << *request.UserName;
  EXPECT_EQ(request.Password->size(), 24u);
  EXPECT_EQ(request.LoginName, request.UserName);
  EXPECT_EQ(request.AuthMethod, "Password");
  EXPECT_FALSE(request.RequiresCertificate);
  EXPECT_FALSE(request.CertificateThumbprint.has_value());
  EXPECT_EQ(request.UserGroupName, "Admin");
  EXPECT_EQ(request.Groups, (std::vector<std::string>{"Admin"}));
  EXPECT_TRUE(request.TempUser);

  const std::filesystem::path file = dir / "VORLEN" / "temporary-admin.txt";
  EXPECT_EQ(out.str(), "\n\nCreated a temporary admin user.\nUsername: " + *request.UserName +
                           "\nPassword file: " + file.string() + "\n\n");
  EXPECT_EQ(out.str().find(*request.Password), std::string::npos);
  EXPECT_EQ(testing_util::ReadFile(file),
            "Username: " + *request.UserName + "\nPassword: " + *request.Password + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AdminBootstrapTest, StopEndsThePendingWaitWithoutARequest) {
  RecordingServer server;
  AdminBootstrap bootstrap;
  // Stop follows at once, so the bootstrap is ended before it has queued anything; the poll below
  // must then find an empty list.
  bootstrap.Start(server, /*input_redirected=*/true, "/nonexistent");
  bootstrap.Stop();
  EXPECT_EQ(server.WaitForRequest(std::chrono::seconds(0)), nullptr);
  EXPECT_NE(AdminBootstrap::MakeTemporaryUserName(), AdminBootstrap::MakeTemporaryUserName());
}

}  // namespace
}  // namespace vscm
