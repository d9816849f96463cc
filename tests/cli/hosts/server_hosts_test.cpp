// The two host commands with redirected standard input, run in this process with stand-in
// servers: the start-up summary, every status line, the temporary administrator, and the
// orderly stop when the process is told to end (a real SIGTERM taken by the signal thread).
#include "cli/hosts/server_hosts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "cli/app/vscm.h"
#include "cli/console/console.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// Reports its statuses from a thread of its own. Once the host asked for the administrator
// account it writes the account to `record_to` when given, else ends the process's wait
// (SIGTERM).
class FakeCentralServer : public HostedCentralServer {
 public:
  explicit FakeCentralServer(StatusHandler on_status, std::string record_to = "")
      : record_to_(std::move(record_to)) {
    // The lambda copies the handler and captures no `this`, so the thread may start while the
    // object is still being built. Both statuses can therefore arrive before the factory has
    // handed the server over.
    reporter_ = std::thread([on_status] {
      on_status(Status::Initializing, "");
      on_status(Status::Running, "Requires admin");
    });
  }
  // Destroying a `std::thread` that is still joinable ends the process, so the reporter is joined
  // first. The destructor therefore blocks until the status handler has returned from both calls.
  ~FakeCentralServer() override { reporter_.join(); }
  // Takes ownership of the request and drops it on return, without answering it. The host learns
  // nothing about the outcome from this fake.
  void AddServerRequest(std::unique_ptr<CreateUserRequest> request) override {
    if (record_to_.empty()) {
      ::kill(::getpid(), SIGTERM);
      return;
    }
    // The fields are joined with slashes, so the terminal test reads "admin1/s3cret/kept". A
    // missing name or password is written as empty text rather than failing.
    testing_util::WriteFile(record_to_, request->UserName.value_or("") + "/" +
                                            request->Password.value_or("") + "/" +
                                            (request->TempUser ? "temp" : "kept"));
  }
  // The weights tell the two kinds of call apart in one number: a single waiting shutdown gives 1,
  // a second one gives 2, and a call that does not wait adds 100.
  void Shutdown(bool wait) override { *waited_shutdowns += wait ? 1 : 100; }

  // Shared so that a test can copy the pointer and still read the count once the server, which the
  // host then owns, is gone.
  std::shared_ptr<int> waited_shutdowns = std::make_shared<int>(0);

 private:
  std::string record_to_;
  std::thread reporter_;
};

// Plays a file server that connects at once. Its thread reports progress, both connection statuses
// and a blank sync text, and raises SIGTERM only after the last callback has returned, so every
// line is handed over before the host is told to stop.
class FakeFileServer : public HostedFileServer {
 public:
  explicit FakeFileServer(Callbacks callbacks) {
    reporter_ = std::thread([callbacks] {
      callbacks.progress("Preparing file server base path");
      callbacks.status(ConnectionStatus::Connecting);
      callbacks.status(ConnectionStatus::Connected);
      callbacks.sync(" ");
      ::kill(::getpid(), SIGTERM);
    });
  }
  ~FakeFileServer() override { reporter_.join(); }
  // `wait` is ignored here: the test checks only that the host shuts the server down exactly once.
  void Shutdown(bool wait) override { ++*shutdowns; }

  std::shared_ptr<int> shutdowns = std::make_shared<int>(0);

 private:
  std::thread reporter_;
};

class ServerHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a terminal on standard input the host would prompt for the administrator and nobody
    // would answer, so the tests are skipped instead of hanging.
    if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "needs redirected standard input";
    ::setenv("VORLEN_SCM_APPDATA", (dir_ / "appdata").c_str(), 1);
  }
  // Output is captured only for the length of the call. The two streams keep their text between
  // calls, so a test that runs a second command has to clear them itself.
  int Execute(VSCM& vscm, const std::vector<std::string>& args) {
    Console::ScopedRedirect redirect(out_, err_);
    return vscm.Execute(args);
  }

  testing_util::TempDir dir_;
  std::ostringstream out_, err_;
};

// The run drives itself to its end: "Requires admin" makes the host send a user request, the fake
// answers that request with SIGTERM, and the stop that follows lets `Execute` return 0.
TEST_F(ServerHostsTest, HostServerCreatesATemporaryAdminAndStopsInOrder) {
  VSCM vscm;
  // Stays null until the factory runs, so the later null check also proves that the host used the
  // factory.
  std::shared_ptr<int> shutdowns;
  vscm.SetServerFactories(
      {[&](const HostServerSettings& settings, HostedCentralServer::StatusHandler on_status,
           std::unique_ptr<HostedCentralServer>* server) {
         EXPECT_EQ(settings.name, "T1");
         auto made = std::make_unique<FakeCentralServer>(std::move(on_status));
         // The counter has to be taken before the move, which leaves `made` empty.
         shutdowns = made->waited_shutdowns;
         *server = std::move(made);
         return HostStart::kStarted;
       },
       nullptr});
  const std::string storage = (dir_ / "srv").string();
  // No default file-server options are passed, so the summary must show the defaults: port 8667
  // and the "FileServers" folder under the application data.
  EXPECT_EQ(Execute(vscm, {"host-server", "--servername:T1", "--serverport:9000",
                           "--serverlocation:" + storage}),
            0);
  const std::string out = out_.str();
  const std::string summary =
      "Starting Vorlen server host...\n  Name: T1\n  Server endpoint: localhost:9000\n"
      "  Default FS endpoint: localhost:8667\n  Server storage: " +
      storage + "\n  Default FS storage: " + (dir_ / "appdata").string() +
      "/FileServers\n[host-server] Initializing\n[host-server] Running - Requires admin\n";
  // Only the beginning is compared exactly. The user name after "admin-" is not fixed here, so the
  // rest is searched for in pieces.
  EXPECT_TRUE(out.starts_with(summary)) << out;
  EXPECT_NE(out.find("Created a temporary admin user.\nUsername: admin-"), std::string::npos);
  EXPECT_NE(out.find("Password file: " + storage + "/T1/temporary-admin.txt\n"), std::string::npos)
      << out;
  // The Ctrl-C hint belongs to a terminal; with redirected input it must not appear.
  EXPECT_EQ(out.find("Press Ctrl-C"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "srv" / "T1" / "temporary-admin.txt"));
  EXPECT_EQ(err_.str(), "");
  ASSERT_NE(shutdowns, nullptr);
  EXPECT_EQ(*shutdowns, 1);
}

TEST_F(ServerHostsTest, HostFileServerPrintsItsStatusesAndShutsDownOnce) {
  VSCM vscm;
  std::shared_ptr<int> shutdowns;
  vscm.SetServerFactories(
      {nullptr, [&](const HostFileServerSettings& settings, HostedFileServer::Callbacks callbacks,
                    std::unique_ptr<HostedFileServer>* server) {
         EXPECT_TRUE(settings.require_trusted_server_certificate);
         auto made = std::make_unique<FakeFileServer>(std::move(callbacks));
         shutdowns = made->shutdowns;
         *server = std::move(made);
         return HostStart::kStarted;
       }});
  EXPECT_EQ(Execute(vscm, {"host-file-server", "--server:h:8666", "--fsname:fs1", "--fspass:pw",
                           "--path:/fs"}),
            0);
  // The whole output is compared, so an extra or reordered line fails the test. The single blank
  // passed to `sync` has to come out as "<empty>", and the port not given as 8669.
  EXPECT_EQ(out_.str(),
            "No client certificate provided. Generated a self-signed certificate.\n"
            "Starting Vorlen file server host...\n"
            "  Vorlen server endpoint: h:8666\n"
            "  File server name: fs1\n"
            "  File server endpoint: localhost:8669\n"
            "  File server path: /fs\n"
            "  Require trusted server cert: True\n"
            "  Server certificate SHA-256 thumbprint: <none>\n"
            "[host-file-server] init: Preparing file server base path\n"
            "[host-file-server] status: Connecting\n"
            "[host-file-server] status: Connected\n"
            "[host-file-server] sync: <empty>\n");
  ASSERT_NE(shutdowns, nullptr);
  EXPECT_EQ(*shutdowns, 1);
}

// Each factory returns `kFailed` and leaves the server pointer unset. The command must then end
// with 1 and one line on the error stream, without waiting for a signal.
TEST_F(ServerHostsTest, FailedStartsEndTheCommand) {
  {
    VSCM vscm;
    vscm.SetServerFactories(
        {nullptr, [](const HostFileServerSettings&, HostedFileServer::Callbacks,
                     std::unique_ptr<HostedFileServer>*) { return HostStart::kFailed; }});
    EXPECT_EQ(Execute(vscm, {"host-file-server", "--server:h:1", "--fsname:fs1", "--fspass:pw"}),
              1);
    EXPECT_EQ(err_.str(), "Failed to initialize file server host.\n");
  }
  // Drops the first command's message, since the comparison below is with the complete error text.
  err_.str("");
  VSCM vscm;
  vscm.SetServerFactories({[](const HostServerSettings&, HostedCentralServer::StatusHandler,
                              std::unique_ptr<HostedCentralServer>*) { return HostStart::kFailed; },
                           nullptr});
  EXPECT_EQ(Execute(vscm, {"host-server", "--serverlocation:" + (dir_ / "srv").string()}), 1);
  EXPECT_EQ(err_.str(), "Failed to initialize server host.\n");
}

// Not a test of its own: the terminal test runs it under tmux. An interactive host-server with a
// stand-in server that needs its first administrator.
TEST(HostServerProbe, DISABLED_Interactive) {
  testing_util::TempDir dir;
  ::setenv("VORLEN_SCM_APPDATA", dir.path().c_str(), 1);
  VSCM vscm;
  // VSCM_PROBE_OUT must hold a non-empty path: with an empty one the fake would raise SIGTERM
  // instead of recording the account. With a path it only writes the file, and the host keeps
  // running until Ctrl-C.
  vscm.SetServerFactories(
      {[](const HostServerSettings&, HostedCentralServer::StatusHandler on_status,
          std::unique_ptr<HostedCentralServer>* server) {
         *server = std::make_unique<FakeCentralServer>(std::move(on_status),
                                                       std::getenv("VSCM_PROBE_OUT"));
         return HostStart::kStarted;
       },
       nullptr});
  const int code = vscm.Execute({"host-server"});
  // The exit code goes to the screen because the terminal test can only see it there, as "host
  // done: 0".
  Console::OutLine("host done: " + std::to_string(code));
}

TEST(HostServerTerminalTest, FirstAdministratorIsAskedForAndCtrlCStopsTheHost) {
  testing_util::TempDir dir;
  const std::string out = (dir / "account.txt").string();
  // The path of this test program itself, so VSCM_BUILD_DIR must be set. A second copy of it runs
  // inside tmux, where standard input is a terminal.
  const std::string tests = std::string(std::getenv("VSCM_BUILD_DIR")) + "/tests/cli_tests";
  testing_util::TmuxSession tmux(dir.path());
  // Both flags are needed: the filter picks the probe alone, and Google Test passes over a
  // DISABLED_ test unless told to run those too.
  ASSERT_TRUE(tmux.Start("VSCM_PROBE_OUT='" + out + "' '" + tests +
                         "' --gtest_also_run_disabled_tests "
                         "--gtest_filter=HostServerProbe.DISABLED_Interactive"));
  ASSERT_TRUE(tmux.WaitFor("Vorlen server is running. Press Ctrl-C to stop.")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("No Admin users exist. Please create one.")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Enter a username:", "root1")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Enter password:", "first")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Repeat password:", "other")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Passwords do not match!")) << tmux.Screen();
  // "first" and "other" both have five letters, hence five asterisks each. After a mismatch the
  // host starts over at the user name, not at the password.
  ASSERT_TRUE(
      tmux.WaitFor("Enter a username: root1\nEnter password: *****\nRepeat password: "
                   "*****\n\nPasswords do not match!\nEnter a username:"))
      << tmux.Screen();
  // The 2 stands for the second showing of each prompt, as the first one is still on the screen
  // and would otherwise match at once.
  ASSERT_TRUE(tmux.Answer("Enter a username:", "admin1", 2)) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Enter password:", "s3cret", 2)) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Repeat password:", "s3cret", 2)) << tmux.Screen();
  // The account is written by another process some time after the last Enter, so the file is
  // polled, for 30 seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The probe writes the file in place: wait for its content, not just its name.
  while ((!std::filesystem::exists(out) || testing_util::ReadFile(out).empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // "kept" means `TempUser` was false: an account typed in by a person is not a temporary one.
  EXPECT_EQ(testing_util::ReadFile(out), "admin1/s3cret/kept");
  EXPECT_EQ(tmux.Screen().find("s3cret"), std::string::npos) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("Stopping Vorlen server host...")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("host done: 0")) << tmux.Screen();
}

// The real server behind the prompt: a name or password it would refuse is refused at the
// prompt with its rule, and the prompt comes again, so the host never stays without an
// administrator.
TEST(HostServerTerminalTest, ARefusedFirstAdministratorIsToldWhyAndAskedAgain) {
  testing_util::TempDir dir;
  testing_util::TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start("VORLEN_SCM_APPDATA='" + (dir / "appdata").string() + "' '" +
                         testing_util::VscmProgram() + "' host-server --serverlocation:'" +
                         (dir / "Servers").string() + "' --defaultfslocation:'" +
                         (dir / "FileServers").string() +
                         "' --serverport:" + std::to_string(testing::FreeLoopbackPort()) +
                         " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort())));
  // "bob" has three characters, one below the minimum, and is refused before any password is asked
  // for.
  ASSERT_TRUE(tmux.Answer("Enter a username:", "bob")) << tmux.Screen();
  ASSERT_TRUE(
      tmux.WaitFor("Invalid username 'bob': 4 to 64 characters: letters, digits and . _ "
                   "@ -\n\nEnter a username:"))
      << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Enter a username:", "admin1", 2)) << tmux.Screen();
  // "pw" is too short as well, but the rule is reported only after the repeated entry, and the
  // host then goes back to the user name.
  ASSERT_TRUE(tmux.Answer("Enter password:", "pw")) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Repeat password:", "pw")) << tmux.Screen();
  ASSERT_TRUE(
      tmux.WaitFor("Invalid password: 4 to 64 characters: letters, digits, blanks and . _ "
                   "-"))
      << tmux.Screen();
  // The counts differ because the prompts were shown unequally often: "bob", "admin1" and this
  // answer make three user names, while "pw" was the only earlier password.
  ASSERT_TRUE(tmux.Answer("Enter a username:", "admin1", 3)) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Enter password:", "s3cret-pw", 2)) << tmux.Screen();
  ASSERT_TRUE(tmux.Answer("Repeat password:", "s3cret-pw", 2)) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("created user 'admin1' and assigned it to group 'Admin'"))
      << tmux.Screen();
  // This failure text would mean that a refused account had got past the prompt and been turned
  // down by the server.
  EXPECT_EQ(tmux.Screen().find("ProcessAdminRequest FAILED"), std::string::npos) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  EXPECT_TRUE(tmux.WaitFor("Stopping Vorlen server host...")) << tmux.Screen();
}

}  // namespace
}  // namespace vscm
