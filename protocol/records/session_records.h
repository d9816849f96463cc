// The records of the sign-in exchange on a new connection: the server builds a LoginRequest
// from the connection's first command and answers with a LoginResult carrying a password or an
// identity-provider challenge; the client answers with a LogInChallengeResponseRequest and
// receives a LogInChallengeResponseResult that names its sign-in session. LogOutRequest ends a
// sign-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/oidc/oidc_challenge.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// The certificate a login request carries has no JSON form: an absent one is written as null
// (and left out as a member) and writing a present one fails. JSON null reads as no
// certificate; an object reads as a certificate that holds no data (CertificateRecord), so a
// peer can never hand the server a certificate of its own making.
template <>
struct JsonTraits<std::shared_ptr<const Certificate>> {
  static void Write(JsonWriter& w, const std::shared_ptr<const Certificate>& v);
  static void Read(JsonReader& r, std::shared_ptr<const Certificate>& v);
  static bool IsDefault(const std::shared_ptr<const Certificate>& v) { return v == nullptr; }
};

// The sign-in of the user named in a connection's first command. The server builds it itself
// (machine name "tmp", the TLS client certificate); no component sends it on a connection.
class LoginRequest : public UserRequest {
 public:
  // The machine name of every login request the server builds.
  static constexpr std::string_view kServerMachineName = "tmp";

  LoginRequest() = default;
  LoginRequest(std::optional<std::string> username, std::optional<std::string> machineName,
               std::shared_ptr<const vscm::Certificate> certificate)
      : Username(std::move(username)),
        MachineName(std::move(machineName)),
        Certificate(std::move(certificate)) {}
  bool Validate() override;

  std::optional<std::string> Username;     // login name of the user
  std::optional<std::string> MachineName;  // "tmp" when the server built the request
  // The client certificate of the TLS session; null when the client presented none.
  std::shared_ptr<const vscm::Certificate> Certificate;

  VSCM_REQUEST(LoginRequest);
};

// The server's answer to a connection's first command: on success exactly one challenge.
class LoginResult : public VorlenResult {
 public:
  struct PasswordChallenge {
    // Base64 of 16 random bytes, encrypted under the user's key as an AES string.
    std::optional<std::string> Challenge;
    VSCM_NESTED_RECORD(PasswordChallenge);
  };

  // What the client needs to obtain an identity token; declared with the sign-in client, which
  // sits below the protocol.
  using OIDCChallenge = ::vscm::OIDCChallenge;

  LoginResult() = default;
  explicit LoginResult(ResultCode code) : VorlenResult(code) {}

  std::optional<PasswordChallenge> PW;
  std::optional<OIDCChallenge> OIDC;

  VSCM_RECORD(LoginResult);
};

// The client's answer to the challenge of its LoginResult.
class LogInChallengeResponseRequest : public UserRequest {
 public:
  LogInChallengeResponseRequest() = default;
  LogInChallengeResponseRequest(std::optional<std::string> response,
                                std::optional<std::string> sessionRefreshResponse)
      : Response(std::move(response)), SessionRefreshResponse(std::move(sessionRefreshResponse)) {}
  bool Validate() override;

  // Password: the decrypted challenge, "-", the user name, encrypted under the user's key.
  // Identity provider: the identity token.
  std::optional<std::string> Response;
  // With a stored session key: the decrypted refresh challenge, "-", the user name, encrypted
  // under that key; otherwise absent.
  std::optional<std::string> SessionRefreshResponse;

  VSCM_REQUEST(LogInChallengeResponseRequest);
};

// The end of a sign-in: the session and its key, which the client keeps for a later refresh.
class LogInChallengeResponseResult : public VorlenResult {
 public:
  LogInChallengeResponseResult() = default;
  explicit LogInChallengeResponseResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> SessionId;  // a GUID in its 36-character form
  std::optional<VorlenKey> SessionKey;

  VSCM_RECORD(LogInChallengeResponseResult);
};

// Ends the sender's sign-in; answered with a plain VorlenResult. Nothing in the system sends it.
class LogOutRequest : public UserRequest {
 public:
  LogOutRequest() = default;
  explicit LogOutRequest(std::optional<std::string> reason) : Reason(std::move(reason)) {}
  bool Validate() override;

  std::optional<std::string> Reason;  // free text; the server does not read it

  VSCM_REQUEST(LogOutRequest);
};

}  // namespace vscm
