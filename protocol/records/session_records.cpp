/*
 * Gives the login, challenge and logout records their serialized members and their validity
 * checks, and defines how a certificate pointer passes through JSON. That conversion is lossy:
 * null survives both ways, while a real certificate is refused on writing and loses its content on
 * reading. The Certificate row of LoginRequest depends on it.
 */
#include "protocol/records/session_records.h"

#include "protocol/records/certificate_records.h"
#include "protocol/records/internal/request_checks.h"

namespace vscm {

void JsonTraits<std::shared_ptr<const Certificate>>::Write(
    JsonWriter& w, const std::shared_ptr<const Certificate>& v) {
  if (v == nullptr) {
    w.Null();
    return;
  }
  JsonTraits<JsonHandle>::Write(w, JsonHandle{1});  // refuses: a native handle has no JSON form
}

void JsonTraits<std::shared_ptr<const Certificate>>::Read(JsonReader& r,
                                                          std::shared_ptr<const Certificate>& v) {
  if (r.TryReadNull()) {
    v.reset();
    return;
  }
  // Parsing into a local moves the reader past the value. What was read is then dropped, so the
  // pointer tells only that a certificate was sent, not which one.
  CertificateRecord read;
  JsonTraits<CertificateRecord>::Read(r, read);
  v = Certificate::WithoutData();
}

bool LoginRequest::Validate() {
  // The certificate is tested for presence alone: JSON null leaves the pointer null and fails
  // here, however good the two names are.
  return Validation::IsValidLoginName(Username) && Validation::IsValidMachineName(MachineName) &&
         Certificate != nullptr;
}

bool LogInChallengeResponseRequest::Validate() {
  // SessionRefreshResponse is not examined, so code that uses it cannot rely on this check.
  return Validation::IsValidString(Response, 1, 16384);
}

bool LogOutRequest::Validate() { return Validation::IsValidString(Reason, 1, 256); }

VSCM_DEFINE_CONTRACT(LoginRequest, "VorlenSCM.LoginRequest", "VorlenSCM") {
  c.Member("Username", &LoginRequest::Username, kConstructorParameter);
  c.Member("MachineName", &LoginRequest::MachineName, kConstructorParameter);
  c.Member("Certificate", &LoginRequest::Certificate, kConstructorParameter);
}

// The plus sign joins outer and nested type name in the .NET manner and belongs to the contract
// name.
VSCM_DEFINE_CONTRACT(LoginResult::PasswordChallenge, "VorlenSCM.LoginResult+PasswordChallenge",
                     "VorlenSCM") {
  c.Member("Challenge", &LoginResult::PasswordChallenge::Challenge);
}

VSCM_DEFINE_CONTRACT(LoginResult, "VorlenSCM.LoginResult", "VorlenSCM") {
  c.Member("PW", &LoginResult::PW);
  c.Member("OIDC", &LoginResult::OIDC);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(LogInChallengeResponseRequest, "VorlenSCM.LogInChallengeResponseRequest",
                     "VorlenSCM") {
  c.Member("Response", &LogInChallengeResponseRequest::Response, kConstructorParameter);
  c.Member("SessionRefreshResponse", &LogInChallengeResponseRequest::SessionRefreshResponse,
           kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(LogInChallengeResponseResult, "VorlenSCM.LogInChallengeResponseResult",
                     "VorlenSCM") {
  c.Member("SessionId", &LogInChallengeResponseResult::SessionId);
  c.Member("SessionKey", &LogInChallengeResponseResult::SessionKey);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(LogOutRequest, "VorlenSCM.LogOutRequest", "VorlenSCM") {
  c.Member("Reason", &LogOutRequest::Reason, kConstructorParameter);
}

}  // namespace vscm
