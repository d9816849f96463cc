// LoginService: the two-step login of the central server. A login finds the user by login name,
// applies the version gate and the client-certificate rules, counts the login per user and
// machine, and answers with a challenge: a random text encrypted under the user's key, or the
// settings of an identity-provider sign-in with a nonce. The connection stays gated until the
// challenge response proves the password or carries a valid identity token; a correct answer
// creates or renews the user's session, whose key lets an identity-provider client resume
// without a fresh nonce.
//
// Sessions live in memory only; one unused for 30 days is dropped, and its refresh then needs a
// full sign-in. A connection that answers its challenge wrongly five times is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/crypto.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/date_time.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/records/session_records.h"
#include "server/intake/request_context.h"
#include "server/storage/server_store.h"

namespace vscm {

// Decides an identity token for `requester` against the identity-provider settings; an empty
// `expected_nonce` expects none. On false `reason` may receive why (it is not passed on).
using IdTokenValidator = std::function<bool(
    std::string_view id_token, const OIDCConfiguration* settings, std::string_view requester,
    std::string_view expected_nonce, std::optional<std::string>* reason)>;

class LoginService {
 public:
  struct LoggedInUser {
    std::string Name;
    std::string MachineName;
    int32_t Id = 0;
    int32_t RefCount = 0;
  };
  struct UserSession {
    std::string SessionId;
    std::string UserName;
    std::string EndPoint;
    VorlenKey SessionKey;
    DateTime LastLogin;
  };

  static constexpr int kMaxWrongAnswers = 5;
  static constexpr int64_t kSessionLifetimeTicks = 30 * kTicksPerDay;
  static constexpr std::string_view kDisconnect = "Disconnect";

  // `store` is owned by the server and outlives the service. Without `validator` every identity
  // token is refused.
  LoginService(ServerStore& store, IdTokenValidator validator);

  // Login (0x2000): a LoginResult with a challenge, or the refusal. Sets the connection's
  // pending challenge.
  std::shared_ptr<LoginResult> OnUserLoginRequest(RequestContext& context);
  // Challenge response (0x2001).
  std::shared_ptr<LogInChallengeResponseResult> OnUserLoginChallengeResponseRequest(
      RequestContext& context);
  // Logout (0x2002): counts the login down and marks the connection for closing.
  std::shared_ptr<VorlenResult> OnUserLogOutRequest(RequestContext& context);

  // The decrypted response equals the decrypted challenge + "-" + the user's login name.
  static bool ValidateChallenge(const User& user, std::string_view challenge,
                                std::string_view response, const VorlenKey* key);
  // What a client answers to a challenge (tests and tools).
  static std::optional<std::string> AnswerChallenge(std::string_view challenge,
                                                    std::string_view login_name,
                                                    const VorlenKey& key);

  void RollbackLoggedInUserRefCount(int32_t user_id);
  std::optional<LoggedInUser> FindLoggedInUser(int32_t user_id) const;
  std::optional<UserSession> FindSession(int32_t user_id) const;
  // Drops the sessions and login counts of a user (deleted, or its secret changed).
  void ForgetUser(int32_t user_id);
  // Test hook: the current time of session ageing.
  void SetClockForTesting(std::function<DateTime()> now) { now_ = std::move(now); }

 private:
  std::optional<UserSession> LiveSession(int32_t user_id);
  // A copy of the identity-provider settings, taken under the configuration lock; none when they
  // lack an authority or a client id.
  std::optional<OIDCConfiguration> UsableOidcSettings();

  ServerStore& store_;
  IdTokenValidator validator_;
  LogManager::AotLog& log_;
  std::function<DateTime()> now_;

  mutable Mutex logged_in_mu_;
  std::map<int32_t, LoggedInUser> logged_in_ VSCM_GUARDED_BY(logged_in_mu_);
  mutable Mutex session_mu_;
  std::map<int32_t, UserSession> sessions_ VSCM_GUARDED_BY(session_mu_);
};

}  // namespace vscm
