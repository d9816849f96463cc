#include "protocol/model/oidc_configuration.h"

namespace vscm {

// RequirePkce and ClockSkewSeconds are always written, so that false and 0 survive a reload
// instead of coming back as the constructor's true and 120.
VSCM_DEFINE_CONTRACT(OIDCConfiguration, "VorlenSCM.OIDCConfiguration", "VorlenSCM") {
  c.Member("Authority", &OIDCConfiguration::Authority);
  c.Member("ClientId", &OIDCConfiguration::ClientId);
  c.Member("Audience", &OIDCConfiguration::Audience);
  c.Member("Scopes", &OIDCConfiguration::Scopes);
  c.Member("AuthorizeEndpoint", &OIDCConfiguration::AuthorizeEndpoint);
  c.Member("TokenEndpoint", &OIDCConfiguration::TokenEndpoint);
  c.Member("RedirectUri", &OIDCConfiguration::RedirectUri);
  c.Member("RequirePkce", &OIDCConfiguration::RequirePkce, kNeverIgnore);
  c.Member("UserNameClaim", &OIDCConfiguration::UserNameClaim);
  c.Member("Issuer", &OIDCConfiguration::Issuer);
  c.Member("ClockSkewSeconds", &OIDCConfiguration::ClockSkewSeconds, kNeverIgnore);
}

}  // namespace vscm
