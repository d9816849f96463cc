// A fixture for the administration tests of the server-wide settings: a real server on loopback
// with a server administrator "root", a plain user "alice" and the repository "Proj", the stored
// files to compare against, the process log, and the events the server raised on its file
// servers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/threading/mutex.h"
#include "protocol/records/file_server_link_records.h"
#include "tests/server/intake_test_util.h"

namespace vscm::testing_util {

class SettingsAdminTest : public ::testing::Test {
 protected:
  // Runs before the server starts; seeds stored state beyond the users.
  virtual void Seed(ServerState& state) { (void)state; }

  void SetUp() override {
    SeedServer(dir_.path(), {{"root", "root-secret", "Admin"},
                             {"alice", "alice-secret", "Staff"},
                             {"sso-sam", "", "Staff", "Sso"}});
    paths_ = ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    {
      ServerState state;
      ASSERT_TRUE(state.Open(paths_, "VORLEN").ok());
      Seed(state);
    }
    ASSERT_TRUE(SaveRepositoryDescription(paths_, "Proj"));
    Start();
  }

  void Start() {
    VorlenServerOptions options;
    options.BeforeDispatch = [this](RequestContext& context) {
      if (auto* e = dynamic_cast<RaiseEventOnFileServersRequest*>(&context.OriginalRequest())) {
        MutexLock lock(events_mu_);
        events_.push_back(e->EventName.value_or(""));
      }
    };
    server_ = std::make_unique<StartedServer>(TestServerParams(dir_.path()), std::move(options));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    root_ = Client("root");
    alice_ = Client("alice");
  }
  void Restart() {
    root_.reset();
    alice_.reset();
    server_->Stop();
    server_.reset();
    Start();
  }
  VorlenServer& server() { return *server_->Server; }

  std::unique_ptr<VorlenClient> Client(const std::string& user, std::string password = "") {
    if (password.empty()) password = user + "-secret";
    return LogInClient(server(), user, password, &last_login_);
  }
  // Sends a request on the client's logged-in connection and gives the answer's code.
  static ResultCode Send(VorlenClient& client, const Record& request) {
    auto r = Ask<VorlenResult>(*client.Connection(), request);
    return r ? r->Code : ResultCode::Failed;
  }
  static ResultCode CodeOf(const VorlenClient::AnyResult& r) {
    return r ? r->Code : ResultCode::Failed;
  }
  // Runs a request the way the server's own code does (internal, acting as "Admin").
  ResultCode SendInternal(std::unique_ptr<VorlenRequest> request) {
    auto context = std::make_shared<RequestContext>("Admin", std::move(request));
    context->IsInternal = true;
    server().AddRequest(context);
    if (!context->WaitCompleted(std::chrono::seconds(20))) return ResultCode::Timeout;
    return context->Result() ? context->Result()->Code : ResultCode::Failed;
  }

  static std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string LogText() { return Text(QuietServerLog().string()); }
  template <class T>
  static T StoredRecord(const std::string& path) {
    auto read = Utils::DeserializeFromJsonString<T>(Text(path));
    EXPECT_TRUE(read.has_value()) << path;
    if (!read) return T();
    return std::move(*read);
  }
  std::vector<std::string> Events() {
    MutexLock lock(events_mu_);
    return events_;
  }

  TempDir dir_;
  ServerPaths paths_;
  // Declared before the server, so they outlive it: its worker records events until it stops.
  Mutex events_mu_;
  std::vector<std::string> events_ VSCM_GUARDED_BY(events_mu_);
  std::unique_ptr<StartedServer> server_;
  std::unique_ptr<VorlenClient> root_;
  std::unique_ptr<VorlenClient> alice_;
  ResultCode last_login_ = ResultCode::Failed;
};

}  // namespace vscm::testing_util
