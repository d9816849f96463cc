// OIDCTokenValidator: decides whether an OpenID Connect id token proves the user who answers an
// identity-provider login challenge. It checks the token's signature against the provider's
// published keys, its issuer, audience and lifetime, the challenge's nonce and the user-name
// claim. Discovery documents and key sets are fetched once per metadata address and cached for
// the life of the process (OidcConfigurationManager).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/model/oidc_configuration.h"
#include "server/identity/oidc_configuration_manager.h"

namespace vscm {

class OIDCTokenValidator {
 public:
  // The reason texts of a refused token, in the order the checks run.
  static constexpr std::string_view kMissingTokenOrConfiguration =
      "Missing token or configuration.";
  static constexpr std::string_view kMissingAuthorityOrClientId =
      "OIDC configuration missing Authority/ClientId.";
  static constexpr std::string_view kManagerInitializationFailed =
      "Failed to initialize OIDC configuration manager.";
  static constexpr std::string_view kMetadataLoadFailedPrefix = "Failed to load OIDC metadata: ";
  static constexpr std::string_view kTokenValidationFailedPrefix = "Token validation failed: ";
  static constexpr std::string_view kInvalidNonce = "Invalid nonce.";
  static constexpr std::string_view kUserDoesNotMatchRequester =
      "Token user does not match requester.";
  // "Token missing '" + claim type + "' claim."
  static std::string MissingClaimReason(std::string_view claim_type);

  // The discovery address of an authority: the authority itself when it already names
  // "/.well-known/openid-configuration" (in any case), else the authority without trailing "/"
  // followed by that suffix. Blank (after trimming) gives none.
  static std::optional<std::string> MetadataAddress(std::string_view authority);

  // The process-wide manager of the authority's metadata address (exact comparison), created
  // on first use without fetching anything. None for a blank authority. Shared by every
  // validation of that address; safe for concurrent use.
  static std::shared_ptr<OidcConfigurationManager> GetOidcManager(std::string_view authority);

  // True when `id_token` is a valid token of the provider `settings` describe for `requester`
  // (compared ignoring case) and, unless `expected_nonce` is blank, carries that nonce. On false
  // `*reason` (when not null) receives one of the reason texts above; on true it is reset.
  // `settings` may be null. Blocks while the provider's metadata is fetched (bounded by the
  // manager's time limits). May run on any thread.
  static bool ValidateIdToken(std::string_view id_token, const OIDCConfiguration* settings,
                              std::string_view requester, std::string_view expected_nonce,
                              std::optional<std::string>* reason);
};

}  // namespace vscm
