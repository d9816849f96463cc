// OIDCConfiguration: the identity-provider settings the server keeps in its configuration and
// hands to clients for single sign-on, and that its token validation checks against.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/record_contract.h"

namespace vscm {

class OIDCConfiguration : public Record {
 public:
  static constexpr const char* kDefaultUserNameClaim = "preferred_username";
  static constexpr int32_t kDefaultClockSkewSeconds = 120;

  // Texts start empty, not null, so a new configuration writes every member.
  std::optional<std::string> Authority = std::string();
  std::optional<std::string> ClientId = std::string();
  // Blank means ClientId.
  std::optional<std::string> Audience = std::string();
  // Separated by blanks; blank means "openid profile email".
  std::optional<std::string> Scopes = std::string();
  std::optional<std::string> AuthorizeEndpoint = std::string();
  std::optional<std::string> TokenEndpoint = std::string();
  std::optional<std::string> RedirectUri = std::string();
  bool RequirePkce = true;
  // Blank means "preferred_username".
  std::optional<std::string> UserNameClaim = std::string(kDefaultUserNameClaim);
  std::optional<std::string> Issuer = std::string();
  int32_t ClockSkewSeconds = kDefaultClockSkewSeconds;

  VSCM_RECORD(OIDCConfiguration);
};

}  // namespace vscm
