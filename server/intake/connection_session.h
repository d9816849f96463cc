// ConnectionSession: what the central server keeps about one authenticated client connection:
// whether one of its requests is in flight, the user it acts for, and the login challenge it
// must answer before anything else.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/net/tcp_connection.h"
#include "foundation/threading/mutex.h"
#include "protocol/records/session_records.h"

namespace vscm {

// The challenge a connection must answer: exactly one of the two.
struct PendingLoginChallenge {
  std::optional<LoginResult::PasswordChallenge> Password;
  std::optional<LoginResult::OIDCChallenge> Oidc;
};

class ConnectionSession {
 public:
  ConnectionSession(std::weak_ptr<TcpConnection> connection, std::string user)
      : connection_(std::move(connection)), user_(std::move(user)) {}

  // 1 while a request of the connection is pending: set by compare-and-set on receipt, cleared
  // by exchange once its result was sent.
  std::atomic<int32_t> RequestInFlight{0};
  // Held while a result is sent and the flag cleared, and by the intake around its
  // compare-and-set: a client that sends its next request as soon as the result arrives is never
  // taken for one with two requests in flight.
  std::mutex& ResultMutex() { return result_mu_; }

  // Null once the connection is gone.
  std::shared_ptr<TcpConnection> Connection() const { return connection_.lock(); }

  // The acting user: the name given at connection, then the user's own name after login.
  std::string User() const {
    MutexLock lock(mu_);
    return user_;
  }
  void SetUser(std::string user) {
    MutexLock lock(mu_);
    user_ = std::move(user);
  }

  std::optional<PendingLoginChallenge> LoginChallenge() const {
    MutexLock lock(mu_);
    return challenge_;
  }
  bool HasLoginChallenge() const {
    MutexLock lock(mu_);
    return challenge_.has_value();
  }
  // A new challenge also starts a new count of wrong answers.
  void SetLoginChallenge(std::optional<PendingLoginChallenge> challenge) {
    MutexLock lock(mu_);
    challenge_ = std::move(challenge);
    wrong_answers_ = 0;
  }
  // Counts a wrong answer to the pending challenge; the count so far.
  int RecordWrongAnswer() {
    MutexLock lock(mu_);
    return ++wrong_answers_;
  }

 private:
  std::weak_ptr<TcpConnection> connection_;
  std::mutex result_mu_;
  mutable Mutex mu_;
  std::string user_ VSCM_GUARDED_BY(mu_);
  std::optional<PendingLoginChallenge> challenge_ VSCM_GUARDED_BY(mu_);
  int wrong_answers_ VSCM_GUARDED_BY(mu_) = 0;
};

}  // namespace vscm
