// The identity-provider step of a command-line sign-in: one token for the server's challenge,
// through the sign-in client with the front end's options (login hint, renewal, diagnostics).
// Kept in its own unit: the sign-in client's and the server client's headers each declare the
// token-handler types under the same names.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_token_result.h"

namespace vscm::SignIn {

// `diagnostics` receives each non-blank progress line (empty: none are shown). None when the
// sign-in failed without a result (a transport failure of the token request).
std::optional<OIDCTokenResult> AcquireOidcToken(
    std::string_view user, const OIDCChallenge& challenge, bool allow_refresh_token,
    const std::function<void(const std::string&)>& diagnostics, std::stop_token cancel);

// Loads and saves the process-wide identity-provider session store; false on failure.
bool LoadOidcSessionStore(const std::string& path);
bool SaveOidcSessionStore(const std::string& path);

}  // namespace vscm::SignIn
