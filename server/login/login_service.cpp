/*
 * Logs users in by a challenge and keeps two tables by user id: the count of logins with their
 * machine name, and the session whose key outlives a connection. A login request is checked for
 * version, user, certificate and machine, then answered with a password or identity-provider
 * challenge that is also kept in the connection's session. The response is checked against that
 * kept challenge, and success starts or extends the user's session. Each table has its own mutex,
 * while user records are used without a lock here.
 */
#include "server/login/login_service.h"

#include <algorithm>
#include <cctype>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/text.h"
#include "foundation/values/guid.h"
#include "foundation/values/version.h"

namespace vscm {
namespace {

std::string RandomText() { return Utils::ToBase64(Crypto::GenerateIV()); }

bool IsBlank(const std::optional<std::string>& s) {
  return !s || std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c); });
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool IsIdentityProviderMethod(const std::optional<std::string>& method) {
  return method && (*method == "Sso" || *method == "Open ID Connect");
}

}  // namespace

LoginService::LoginService(ServerStore& store, IdTokenValidator validator)
    : store_(store),
      validator_(std::move(validator)),
      log_(LogManager::GetLogger("[Server]")),
      now_([] { return DateTime::UtcNow(); }) {}

// Returns a copy, so that callers can use the settings after the lock is released. Settings
// without an authority or a client id count as none, and identity-provider logins are then
// refused.
std::optional<OIDCConfiguration> LoginService::UsableOidcSettings() {
  MutexLock lock(store_.configuration_mutex());
  const auto& oidc = store_.configuration().OIDC;
  if (!oidc || IsBlank(oidc->Authority) || IsBlank(oidc->ClientId)) return std::nullopt;
  return oidc;
}

// Answers a passed check with Ok and a challenge; this step alone logs nobody in. The two refusals
// after the count of logins is raised take it back, and a new exit below step 5 has to call
// RollbackLoggedInUserRefCount as well.
std::shared_ptr<LoginResult> LoginService::OnUserLoginRequest(RequestContext& context) {
  auto& request = static_cast<LoginRequest&>(context.OriginalRequest());
  const std::shared_ptr<TcpConnection> connection = context.Connection();

  // 1-2. The version gate.
  const Version& server_version = Version::Current();
  // A client that sent no version counts as 0.8.4. The check applies only from server version
  // 0.9.0 on, so an older server takes any client.
  Version client_version(server_version.ReleaseName, 0, 8, 4);
  if (connection && connection->ReceivedAuth() && connection->ReceivedAuth()->ClientVersion) {
    client_version = *connection->ReceivedAuth()->ClientVersion;
  }
  if (Version::IsVersionAtLeast(&server_version, 0, 9, 0) &&
      !Version::IsClientCompatibleWithServer(&client_version, &server_version)) {
    auto r = std::make_shared<LoginResult>(ResultCode::IncompatibleVersion);
    r->Msg = "Client version '" + client_version.ToString() +
             "' is incompatible with server version '" + server_version.ToString() + "'.";
    return r;
  }
  // 3. The user.
  UserDatabase& users = store_.user_database();
  User* user = IsBlank(request.Username) ? nullptr : users.FindUserByLoginName(*request.Username);
  if (user == nullptr) return std::make_shared<LoginResult>(ResultCode::InvalidCredentials);

  // 4. Certificate rules.
  const bool has_thumbprint = !IsBlank(user->CertificateThumbprint);
  if (user->MustProvideValidCertificate || has_thumbprint) {
    const Certificate* cert = request.Certificate.get();
    const std::string& who = context.User();
    auto refuse = [&](DiagTextId id, std::initializer_list<FormatArg> args) {
      DiagLogExtensions::DiagWarn(&log_, id, args);
      return std::make_shared<LoginResult>(ResultCode::InvalidCertificate);
    };
    if (cert == nullptr) {
      return refuse(DiagTextId::VorlenServer_Log_UserAttemptedToLogInButDidnTProvideAnyCertificate,
                    {who});
    }
    if (has_thumbprint &&
        !Utils::DoesCertificateSha256ThumbprintMatch(cert, *user->CertificateThumbprint)) {
      return refuse(
          DiagTextId::VorlenServer_Log_UserAttemptedToLogInWithACertificateThatHasAnInvalidThumbpri,
          {who});
    }
    if (user->MustProvideValidCertificate) {
      Status chain = VerifyCertificateChain(*cert, {});
      if (!chain.ok()) {
        auto r =
            refuse(DiagTextId::VorlenServer_Log_UserProvidedACertificateThatIsInvalidSubjectIssuer,
                   {who, cert->Subject(), cert->Issuer()});
        DiagLogExtensions::DiagWarn(&log_, DiagTextId::Common_Log_ChainElementSubjectStatus,
                                    {cert->Subject(), chain.message()});
        return r;
      }
    }
    DiagLogExtensions::DiagInfo(&log_, DiagTextId::VorlenServer_Log_UserProvidedAValidCertificate,
                                {who});
  }
  // 5. The per-user count of logins, bound to one machine name.
  const std::string machine = request.MachineName.value_or("");
  {
    MutexLock lock(logged_in_mu_);
    // All counted logins of a user share one machine name. Two logins from "PC1" give a RefCount
    // of 2, and one from "PC2" is refused until both are taken off the count and the entry is
    // gone.
    auto it = logged_in_.find(user->Id);
    if (it == logged_in_.end()) {
      logged_in_[user->Id] = LoggedInUser{user->Name.value_or(""), machine, user->Id, 1};
    } else if (it->second.MachineName != machine) {
      return std::make_shared<LoginResult>(ResultCode::UserLoggedInFromAnotherMachine);
    } else {
      ++it->second.RefCount;
    }
  }
  // 6.
  user->LastAccessTimeStamp = now_().ticks;

  auto session = context.Session();
  if (!IsIdentityProviderMethod(user->AuthMethod)) {
    // 7. Password challenge.
    std::optional<VorlenKey> key = store_.GetUserKey(user->Id);
    // A user without a stored key is treated like a failed encryption: the count is rolled back
    // and the answer is InvalidCredentials, the same as for an unknown user.
    Result<std::string> challenge =
        key ? Crypto::EncryptString(RandomText(), *key) : Status::Error("no key");
    if (!challenge.ok()) {
      RollbackLoggedInUserRefCount(user->Id);
      return std::make_shared<LoginResult>(ResultCode::InvalidCredentials);
    }
    auto r = std::make_shared<LoginResult>(ResultCode::Ok);
    r->PW = LoginResult::PasswordChallenge{*challenge};
    if (session) session->SetLoginChallenge(PendingLoginChallenge{r->PW, std::nullopt});
    return r;
  }
  // 8. Identity-provider challenge.
  const std::optional<OIDCConfiguration> settings = UsableOidcSettings();
  if (!settings) {
    RollbackLoggedInUserRefCount(user->Id);
    auto r = std::make_shared<LoginResult>(ResultCode::NotImplemented);
    r->SetMessage(UserTextId::OIDC_NotConfiguredOnServer, std::vector<std::string>());
    return r;
  }
  OIDCChallenge oidc;
  oidc.Authority = settings->Authority;
  oidc.ClientId = settings->ClientId;
  oidc.Scopes = settings->Scopes;
  oidc.AuthorizeEndpoint = settings->AuthorizeEndpoint;
  oidc.TokenEndpoint = settings->TokenEndpoint;
  oidc.RedirectUri = settings->RedirectUri;
  oidc.RequirePkce = settings->RequirePkce;
  oidc.Audience = IsBlank(settings->Audience) ? settings->ClientId : settings->Audience;
  oidc.UserNameClaim = IsBlank(settings->UserNameClaim) ? std::string("preferred_username")
                                                        : settings->UserNameClaim;
  oidc.Nonce = RandomText();
  // A user with an unexpired session also gets a text encrypted with that session's key. If the
  // encryption fails, the login goes on without this part and the nonce stays in force.
  if (auto live = LiveSession(user->Id)) {
    auto refresh = Crypto::EncryptString(RandomText(), live->SessionKey);
    if (refresh.ok()) {
      oidc.SessionId = live->SessionId;
      oidc.SessionRefreshChallenge = *refresh;
    }
  }
  auto r = std::make_shared<LoginResult>(ResultCode::Ok);
  r->OIDC = oidc;
  if (session) session->SetLoginChallenge(PendingLoginChallenge{std::nullopt, oidc});
  return r;
}

// The response must decrypt to the challenge's text, a hyphen and the login name: for "abc" and
// user "ann" that is "abc-ann". Letter case counts, also in the login name. A missing key or a
// text that cannot be decrypted makes a wrong answer, not an error.
bool LoginService::ValidateChallenge(const User& user, std::string_view challenge,
                                     std::string_view response, const VorlenKey* key) {
  if (key == nullptr) return false;
  auto expected = Crypto::DecryptString(challenge, key);
  auto given = Crypto::DecryptString(response, key);
  if (!expected.ok() || !given.ok() || !*expected || !*given) return false;
  return **given == **expected + "-" + user.LoginName.value_or("");
}

// The other side of ValidateChallenge: builds the response it accepts, provided that key and
// login_name are those of the user. Returns nothing when the challenge cannot be decrypted or the
// answer cannot be encrypted.
std::optional<std::string> LoginService::AnswerChallenge(std::string_view challenge,
                                                         std::string_view login_name,
                                                         const VorlenKey& key) {
  auto plain = Crypto::DecryptString(challenge, &key);
  if (!plain.ok() || !*plain) return std::nullopt;
  auto answer = Crypto::EncryptString(**plain + "-" + std::string(login_name), key);
  if (!answer.ok()) return std::nullopt;
  return *answer;
}

// Works out valid from the challenge kept in the session, then either refuses or opens the user's
// session. With no challenge pending valid stays false, so a response sent out of turn gets
// InvalidCredentials.
std::shared_ptr<LogInChallengeResponseResult> LoginService::OnUserLoginChallengeResponseRequest(
    RequestContext& context) {
  auto& request = static_cast<LogInChallengeResponseRequest&>(context.OriginalRequest());
  User* user =
      context.User().empty() ? nullptr : store_.user_database().FindUserByLoginName(context.User());
  if (user == nullptr) {
    return std::make_shared<LogInChallengeResponseResult>(ResultCode::InvalidCredentials);
  }
  auto session = context.Session();
  std::optional<PendingLoginChallenge> pending = session ? session->LoginChallenge() : std::nullopt;
  bool valid = false;
  if (pending && pending->Password) {
    std::optional<VorlenKey> key = store_.GetUserKey(user->Id);
    valid = ValidateChallenge(*user, pending->Password->Challenge.value_or(""),
                              request.Response.value_or(""), key ? &*key : nullptr);
  } else if (pending && pending->Oidc) {
    const std::optional<OIDCConfiguration> settings = UsableOidcSettings();
    if (settings && validator_) {
      std::string token = Trim(request.Response.value_or(""));
      // A leading "Bearer " is 7 characters long and is dropped in any letter case, so "Bearer
      // abc" gives "abc". The length test keeps shorter tokens whole.
      if (token.size() >= 7) {
        std::string head = token.substr(0, 7);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (head == "bearer ") token = Trim(token.substr(7));
      }
      std::string nonce = pending->Oidc->Nonce.value_or("");
      if (pending->Oidc->SessionRefreshChallenge && request.SessionRefreshResponse) {
        // The session key is read under the lock; the validation runs without it.
        std::optional<UserSession> live = LiveSession(user->Id);
        if (live && ValidateChallenge(*user, *pending->Oidc->SessionRefreshChallenge,
                                      *request.SessionRefreshResponse, &live->SessionKey)) {
          // A correct answer shows that the client holds the key of the live session, and only
          // then is the nonce dropped. A wrong one is no refusal by itself: the token is still
          // checked, with the nonce.
          nonce.clear();
        }
      }
      std::optional<std::string> reason;
      valid = validator_(token, &*settings, context.User(), nonce, &reason);
    }
  }
  if (!valid) {
    auto r = std::make_shared<LogInChallengeResponseResult>(ResultCode::InvalidCredentials);
    r->Msg = std::string(kDisconnect);
    // The challenge stays in place after a wrong answer, so the client may try again until the
    // count reaches kMaxWrongAnswers.
    if (session && pending && session->RecordWrongAnswer() >= kMaxWrongAnswers) {
      // Too many guesses on one connection: it is closed once this answer went out.
      context.AfterResultSent = [](RequestContext& c, const VorlenResult&) {
        if (auto conn = c.Connection()) conn->Close();
      };
    }
    return r;
  }
  UserSession current;
  {
    MutexLock lock(session_mu_);
    const std::string end_point = context.Connection() ? context.Connection()->EndPoint() : "";
    auto it = sessions_.find(user->Id);
    // An expired session is replaced by one with a new id and key, while a live one keeps both.
    // LastLogin is set in either case, so each completed login starts the lifetime anew.
    if (it != sessions_.end() &&
        now_().ticks - it->second.LastLogin.ticks > kSessionLifetimeTicks) {
      sessions_.erase(it);
      it = sessions_.end();
    }
    if (it == sessions_.end()) {
      UserSession fresh;
      fresh.SessionId = Guid::NewGuid().ToString();
      fresh.UserName = user->Name.value_or("");
      fresh.SessionKey = *Crypto::GenerateVorlenKey(RandomText());
      it = sessions_.emplace(user->Id, std::move(fresh)).first;
    }
    it->second.LastLogin = now_();
    it->second.EndPoint = end_point;
    current = it->second;
  }
  if (session) {
    // Clearing the challenge lets other commands through at intake. From here the session goes by
    // the user's Name and not the login name, because later requests find the user by the hash of
    // that name.
    session->SetLoginChallenge(std::nullopt);
    session->SetUser(user->Name.value_or(""));
  }
  auto r = std::make_shared<LogInChallengeResponseResult>(ResultCode::Ok);
  r->SessionId = current.SessionId;
  r->SessionKey = current.SessionKey;
  return r;
}

// Takes one login off the count. The entry in sessions_ stays, so a later login within its
// lifetime can still get a refresh challenge.
std::shared_ptr<VorlenResult> LoginService::OnUserLogOutRequest(RequestContext& context) {
  log_.Info("User '" + context.User() + "' logged out.");
  {
    MutexLock lock(logged_in_mu_);
    auto it = logged_in_.find(VorlenStringExtension::VorlenHashCode(context.User()));
    if (it != logged_in_.end() && --it->second.RefCount <= 0) logged_in_.erase(it);
  }
  // The answer still goes out; then the connection ends.
  context.AfterResultSent = [](RequestContext& c, const VorlenResult&) {
    if (auto conn = c.Connection()) conn->Close();
  };
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

void LoginService::RollbackLoggedInUserRefCount(int32_t user_id) {
  MutexLock lock(logged_in_mu_);
  auto it = logged_in_.find(user_id);
  if (it == logged_in_.end()) return;
  if (it->second.RefCount <= 1) {
    logged_in_.erase(it);
  } else {
    --it->second.RefCount;
  }
}

std::optional<LoginService::LoggedInUser> LoginService::FindLoggedInUser(int32_t user_id) const {
  MutexLock lock(logged_in_mu_);
  auto it = logged_in_.find(user_id);
  if (it == logged_in_.end()) return std::nullopt;
  return it->second;
}

std::optional<LoginService::UserSession> LoginService::FindSession(int32_t user_id) const {
  MutexLock lock(session_mu_);
  auto it = sessions_.find(user_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Expiry is noticed on lookup: an old session is erased here and reported as none, while
// FindSession would still return it. The copy lets the caller use the key without holding
// session_mu_.
std::optional<LoginService::UserSession> LoginService::LiveSession(int32_t user_id) {
  MutexLock lock(session_mu_);
  auto it = sessions_.find(user_id);
  if (it == sessions_.end()) return std::nullopt;
  if (now_().ticks - it->second.LastLogin.ticks > kSessionLifetimeTicks) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

// The two locks are taken one after the other and not together, so no order between them has to be
// kept.
void LoginService::ForgetUser(int32_t user_id) {
  {
    MutexLock lock(logged_in_mu_);
    logged_in_.erase(user_id);
  }
  MutexLock lock(session_mu_);
  sessions_.erase(user_id);
}

}  // namespace vscm
