/*
 * Decides whether a token result counts as a success and binds its fields to the names of its
 * record contract.
 */
#include "foundation/oidc/oidc_token_result.h"

#include "foundation/oidc/internal/ascii_text.h"

namespace vscm {

bool IsBlank(const std::optional<std::string>& text) {
  return !text.has_value() || internal::IsBlankText(*text);
}

// The flag alone is not enough, because a result read from a file could have it set and still lack
// the identity token.
bool OIDCTokenResult::HasSucceeded() const { return Success && !IsBlank(IdToken); }

VSCM_DEFINE_CONTRACT(OIDCTokenResult, "VorlenSCM.Common.OIDCTokenResult", "VorlenSCM") {
  c.Member("Success", &OIDCTokenResult::Success);
  c.Member("Error", &OIDCTokenResult::Error);
  c.Member("ErrorCode", &OIDCTokenResult::ErrorCode);
  c.Member("IdToken", &OIDCTokenResult::IdToken);
  c.Member("AccessToken", &OIDCTokenResult::AccessToken);
  c.Member("RefreshToken", &OIDCTokenResult::RefreshToken);
  c.Member("ExpiresAt", &OIDCTokenResult::ExpiresAt);
}

}  // namespace vscm
