/*
 * Binds the fields of OIDCChallenge to their member names in its record contract, one line for
 * each field.
 */
#include "foundation/oidc/oidc_challenge.h"

namespace vscm {

// The names are plain strings beside the member pointers: renaming a C++ field leaves its contract
// name unchanged, and a new field needs its own line.
VSCM_DEFINE_CONTRACT(OIDCChallenge, "VorlenSCM.LoginResult+OIDCChallenge", "VorlenSCM") {
  c.Member("Authority", &OIDCChallenge::Authority);
  c.Member("ClientId", &OIDCChallenge::ClientId);
  c.Member("Audience", &OIDCChallenge::Audience);
  c.Member("Scopes", &OIDCChallenge::Scopes);
  c.Member("AuthorizeEndpoint", &OIDCChallenge::AuthorizeEndpoint);
  c.Member("TokenEndpoint", &OIDCChallenge::TokenEndpoint);
  c.Member("RedirectUri", &OIDCChallenge::RedirectUri);
  c.Member("RequirePkce", &OIDCChallenge::RequirePkce);
  c.Member("Nonce", &OIDCChallenge::Nonce);
  c.Member("UserNameClaim", &OIDCChallenge::UserNameClaim);
  c.Member("SessionId", &OIDCChallenge::SessionId);
  c.Member("SessionRefreshChallenge", &OIDCChallenge::SessionRefreshChallenge);
}

}  // namespace vscm
