// OIDCTokenResult: the outcome of one token acquisition from an OpenID Connect identity
// provider, as returned by the sign-in client and kept in the token cache.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/record_contract.h"
#include "foundation/values/date_time.h"

namespace vscm {

struct OIDCTokenResult {
  // The identity provider issued an identity token.
  bool Success = false;
  // A user-facing text of the failure; null on success. Never stored.
  std::optional<std::string> Error;
  // The identity provider's error code, or "account_selection_required" after a user mismatch;
  // often null. Never stored.
  std::optional<std::string> ErrorCode;
  // The identity token (a JSON Web Token).
  std::optional<std::string> IdToken;
  std::optional<std::string> AccessToken;   // when issued
  std::optional<std::string> RefreshToken;  // when issued
  // When the identity token expires; zero means not set.
  DateTimeOffset ExpiresAt;

  // Success is set and IdToken is not blank.
  bool HasSucceeded() const;

  VSCM_NESTED_RECORD(OIDCTokenResult);
};

// True when `text` is null, empty or white space only.
bool IsBlank(const std::optional<std::string>& text);

}  // namespace vscm
