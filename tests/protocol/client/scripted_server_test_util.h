// ScriptedServer: a small stand-in for the central server over loopback TLS, speaking the real
// frames. It answers the first command (Auth) with a password challenge under the user's key,
// checks the challenge response as the server does, and then hands every request to the test's
// script, which answers with a record, stays silent, or sends Pings while it works.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/json/json_text.h"
#include "foundation/json/type_info.h"
#include "foundation/net/ping.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_listener.h"
#include "protocol/records/session_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm::testing {

class ScriptedServer {
 public:
  // Sends a Ping on the connection of the request being answered.
  using Pinger = std::function<void()>;
  // The answer to one request after login; null stays silent.
  using Script = std::function<std::unique_ptr<Record>(const Record& request, const Pinger& ping)>;

  explicit ScriptedServer(std::shared_ptr<const Certificate> certificate)
      : listener_("ScriptedServer", 0, std::move(certificate)) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) { return OnAuth(c); };
    worker_ = std::thread([this] { Work(); });
  }
  ~ScriptedServer() {
    listener_.Stop();
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool Start() { return listener_.Start(); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(listener_.LocalPort()); }

  void AddUser(const std::string& name, const VorlenKey& key) {
    std::lock_guard lock(mu_);
    keys_[name] = key;
  }
  void set_script(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  // Sends what `prelude` gives for a request (null: nothing) on its connection before the
  // script's answer, as a server does that uses a connection for an event before it answers.
  using Prelude = std::function<std::unique_ptr<Record>(const Record& request)>;
  void set_prelude(Prelude prelude) {
    std::lock_guard lock(mu_);
    prelude_ = std::move(prelude);
  }
  // Answers Auth with this record instead of a challenge (e.g. a refusal).
  void set_auth_reply(std::unique_ptr<Record> reply) {
    std::lock_guard lock(mu_);
    auth_reply_ = std::move(reply);
  }

  // Answers the challenge response instead of the password check (identity-provider logins).
  using ChallengeScript =
      std::function<std::unique_ptr<Record>(const LogInChallengeResponseRequest& response)>;
  void set_challenge_script(ChallengeScript script) {
    std::lock_guard lock(mu_);
    challenge_script_ = std::move(script);
  }

  // Auth commands received, one per connection that got past TLS and sent one.
  int auth_count() const {
    std::lock_guard lock(mu_);
    return auth_count_;
  }
  // The full type name and JSON text of each request given to the script, in order.
  struct Received {
    std::string type;
    std::string json;
  };
  std::vector<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  struct Job {
    std::shared_ptr<TcpConnection> connection;
    std::unique_ptr<Record> record;
  };
  struct Session {
    std::string user;
    std::string challenge;
    bool logged_in = false;
  };

  bool OnAuth(TcpConnection& c) {
    const Auth* auth = c.ReceivedAuth();
    std::shared_ptr<TcpConnection> self = c.shared_from_this();
    {
      std::lock_guard lock(mu_);
      ++auth_count_;
    }
    Session session;
    session.user = auth != nullptr ? auth->User.value_or("") : "";
    session.challenge = Utils::ToBase64(Crypto::SecureRandomBytes(16));
    VorlenKey key = Crypto::GenerateRandomVorlenKey();  // unknown users get a challenge too
    {
      std::lock_guard lock(mu_);
      if (auto it = keys_.find(session.user); it != keys_.end()) key = it->second;
      sessions_[self.get()] = session;
    }
    // The handler lives in the connection: a weak reference avoids a cycle.
    c.set_OnReceiveCommand([this, weak = std::weak_ptr<TcpConnection>(self)](
                               TcpConnection&, std::unique_ptr<Record> r) {
      auto connection = weak.lock();
      if (connection == nullptr) return;
      {
        std::lock_guard lock(mu_);
        jobs_.push_back({std::move(connection), std::move(r)});
      }
      cv_.notify_all();
    });
    bool refused = false;
    {
      std::lock_guard lock(mu_);
      refused = auth_reply_ != nullptr;
      if (refused) c.SendCommand(*auth_reply_);
    }
    if (!refused) {
      LoginResult challenge;
      challenge.PW.emplace();
      challenge.PW->Challenge = Crypto::EncryptString(session.challenge, key).value();
      c.SendCommand(challenge);
    }
    return true;
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (auto* response = dynamic_cast<LogInChallengeResponseRequest*>(job.record.get())) {
        AnswerChallenge(*job.connection, *response);
        continue;
      }
      Script script;
      Prelude prelude;
      {
        std::lock_guard lock(mu_);
        const TypeInfo& info = job.record->GetTypeInfo();
        received_.push_back({info.full_name(), Utils::SerializeJson(*job.record).value()});
        script = script_;
        prelude = prelude_;
      }
      auto connection = job.connection;
      if (std::unique_ptr<Record> first = prelude ? prelude(*job.record) : nullptr) {
        connection->SendCommand(*first);
      }
      Pinger ping = [connection] { connection->SendCommand(Ping()); };
      std::unique_ptr<Record> reply = script ? script(*job.record, ping) : nullptr;
      if (reply != nullptr) connection->SendCommand(*reply);
    }
  }

  void AnswerChallenge(TcpConnection& c, const LogInChallengeResponseRequest& response) {
    Session session;
    VorlenKey key;
    ChallengeScript script;
    {
      std::lock_guard lock(mu_);
      script = challenge_script_;
    }
    if (script) {
      if (auto reply = script(response)) c.SendCommand(*reply);
      return;
    }
    {
      std::lock_guard lock(mu_);
      session = sessions_[&c];
      auto it = keys_.find(session.user);
      if (it == keys_.end()) {
        c.SendCommand(VorlenResult(ResultCode::InvalidCredentials));
        c.Close();
        return;
      }
      key = it->second;
    }
    auto text = Crypto::DecryptString(response.Response.value_or(""), &key);
    if (!text.ok() || !text->has_value() || **text != session.challenge + "-" + session.user) {
      c.SendCommand(VorlenResult(ResultCode::InvalidCredentials, "Disconnect"));
      c.Close();
      return;
    }
    c.SendCommand(LogInChallengeResponseResult(ResultCode::Ok));
  }

  TcpConnectionListener listener_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, VorlenKey> keys_;
  std::map<const TcpConnection*, Session> sessions_;
  std::deque<Job> jobs_;
  Script script_;
  Prelude prelude_;
  ChallengeScript challenge_script_;
  std::unique_ptr<Record> auth_reply_;
  int auth_count_ = 0;
  std::vector<Received> received_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vscm::testing
