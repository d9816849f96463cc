// OIDCChallenge: what a client needs to obtain an identity token for a login, as the server
// sends it in a login result (LoginResult::OIDCChallenge): the identity provider's settings and
// the values that bind the answer to this sign-in.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/record_contract.h"

namespace vscm {

struct OIDCChallenge {
  std::optional<std::string> Authority;          // the identity provider's authority
  std::optional<std::string> ClientId;           // registered at the identity provider
  std::optional<std::string> Audience;           // expected audience of the identity token
  std::optional<std::string> Scopes;             // the scopes to request, as one text
  std::optional<std::string> AuthorizeEndpoint;  // null: taken from the discovery document
  std::optional<std::string> TokenEndpoint;      // null: taken from the discovery document
  std::optional<std::string> RedirectUri;        // where the loopback listener waits
  bool RequirePkce = true;                       // add a PKCE code challenge
  std::optional<std::string> Nonce;              // the identity token must carry it
  // The claim that must equal the user's login name.
  std::optional<std::string> UserNameClaim = std::string("preferred_username");
  std::optional<std::string> SessionId;                // the user's current server session
  std::optional<std::string> SessionRefreshChallenge;  // with SessionId

  VSCM_NESTED_RECORD(OIDCChallenge);
};

}  // namespace vscm
