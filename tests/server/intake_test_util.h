// Helpers for tests that talk to a running central server over loopback: a storage seeded with
// password users, and raw client connections for the cases the client library never produces.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/version.h"
#include "protocol/records/session_records.h"
#include "server/login/login_service.h"
#include "server/storage/server_state.h"
#include "tests/server/server_test_util.h"

namespace vscm::testing_util {

struct SeedUser {
  std::string Name;
  std::string Password;
  std::string Group;                // "Admin", "FileServers" or another group, made when missing
  std::string Method = "Password";  // "Sso" users get no key
};

// Creates the storage of the server "VORLEN" under `location` with these password users.
inline void SeedServer(const std::filesystem::path& location, const std::vector<SeedUser>& users,
                       std::optional<OIDCConfiguration> provider = std::nullopt) {
  QuietServerLog();
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  ASSERT_TRUE(base.ok());
  ASSERT_TRUE(state.Open(ServerPaths::ForBase(*base), "VORLEN").ok());
  UserDatabase& db = state.store().user_database();
  for (const SeedUser& u : users) {
    if (db.FindUserGroupByName(u.Group) == nullptr) {
      ASSERT_TRUE(db.CreateUserGroup(u.Group).IsOk());
    }
    ASSERT_TRUE(
        db.CreateUser(u.Name, u.Name, u.Method, u.Group, {u.Group}, false, std::nullopt, false)
            .IsOk())
        << u.Name;
    if (u.Method != "Password") continue;
    state.store().SetUserKey(VorlenStringExtension::VorlenHashCode(u.Name),
                             *Crypto::GenerateVorlenKey(u.Password));
  }
  if (provider) {
    MutexLock lock(state.store().configuration_mutex());
    state.store().configuration().OIDC = provider;
    ASSERT_TRUE(state.store().SaveConfiguration());
  }
  ASSERT_TRUE(state.store().SaveUserDatabase());
  ASSERT_TRUE(state.store().SaveUserKeys());
}

// A client-side connection to the server that pins its certificate.
inline std::shared_ptr<TcpConnection> ConnectRaw(VorlenServer& server) {
  auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                 TcpConnectionTimeouts::Default);
  EXPECT_TRUE(c->SetUpAsClientSide("127.0.0.1", server.ListenerPort(), nullptr, false,
                                   server.certificate()->Sha256Thumbprint(), std::nullopt));
  return c;
}

// Sends and waits for the answer, which must be a T; null otherwise.
template <class T>
std::unique_ptr<T> Ask(TcpConnection& c, const Record& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto reply = c.SendRequest(request, timeout);
  if (!reply.ok() || !*reply) return nullptr;
  auto* typed = dynamic_cast<T*>(reply->get());
  if (typed == nullptr) return nullptr;
  reply->release();
  return std::unique_ptr<T>(typed);
}

inline std::unique_ptr<LoginResult> SendAuth(TcpConnection& c, const std::string& user) {
  Auth auth;
  auth.User = user;
  auth.Token = "Token";
  auth.ClientVersion = Version::Current();
  return Ask<LoginResult>(c, auth);
}

inline LogInChallengeResponseRequest PasswordAnswer(const LoginResult& login,
                                                    const std::string& login_name,
                                                    const std::string& password) {
  auto key = Crypto::GenerateVorlenKey(password);
  auto answer = LoginService::AnswerChallenge(login.PW->Challenge.value_or(""), login_name, *key);
  return LogInChallengeResponseRequest(answer.value_or("x"), std::nullopt);
}

// True once the connection is closed by the other end; waits at most 20 s.
inline bool WaitClosed(const TcpConnection& c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (c.Terminated() || c.Faulted() || !c.Connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A gate the worker waits at (through VorlenServerOptions::BeforeDispatch) until the test
// opens it; bounded, so a failing test cannot hang. Going out of scope opens it and waits for
// the waiters to leave, since a worker may not have woken yet when the test body ends.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    MutexLock lock(mu_);
    open_ = true;
    cv_.notify_all();
    cv_.wait_for(lock.native(), std::chrono::seconds(30),
                 [&]() VSCM_REQUIRES(mu_) { return inside_ == 0; });
  }

  void WaitHere() {
    MutexLock lock(mu_);
    ++waiting_;
    ++inside_;
    cv_.notify_all();
    cv_.wait_for(lock.native(), std::chrono::seconds(30),
                 [&]() VSCM_REQUIRES(mu_) { return open_; });
    --inside_;
    cv_.notify_all();
  }
  bool WaitUntilSomeoneWaits() {
    MutexLock lock(mu_);
    return cv_.wait_for(lock.native(), std::chrono::seconds(20),
                        [&]() VSCM_REQUIRES(mu_) { return waiting_ > 0; });
  }
  void Open() {
    MutexLock lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  int waiting_ VSCM_GUARDED_BY(mu_) = 0;  // ever entered
  int inside_ VSCM_GUARDED_BY(mu_) = 0;   // inside now
  bool open_ = false;
};

}  // namespace vscm::testing_util
